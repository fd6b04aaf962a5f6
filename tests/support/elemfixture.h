// Single elements of every type placed in space, skin-wedge parts and variables on them, for the
// tests of the point-in-element test, point location and values at a point.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace corvexa_test {

using Vec3 = std::array<double, 3>;

// Machine tolerances as start-up measures them (unit tests do not run start-up).
void set_machine_tolerances();

// Tests of the element code start and end with an empty part store and variable table, and
// with the machine tolerances set.
class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// x -> a x + b.
struct Affine {
  double a[3][3];
  double b[3];
  Vec3 apply(const Vec3& x) const;
};
Affine identity_map();
// A random well-conditioned map: rotation times scales in [0.5, 2] times `scale`, offset up to `offset`.
Affine random_affine(std::mt19937& rng, double scale, double offset);

// Node points of one element of `type`: the natural node positions (those of the shape
// functions), each moved by up to `distortion` in natural units along the element's own
// coordinates, then mapped by m.
std::vector<Vec3> place_element(int type, const Affine& m, double distortion, std::mt19937* rng);
// The physical point at natural (r, s, t) of an element with these node points.
Vec3 natural_to_physical(int type, const std::vector<Vec3>& nodes, double r, double s, double t);
// A uniform random natural point of the type's reference domain.
Vec3 random_natural_inside(int type, std::mt19937& rng);

// A part of `client` holding one element of `type` with nodes 1..n at these points; its slot.
int make_element_part(int client, int type, const std::vector<Vec3>& nodes);
// A part of `client` with one element of `type` per map, each on nodes of its own at the
// natural node positions under its map (mid-side nodes at the edge midpoints); its slot.
int make_mapped_part(int client, int type, const std::vector<Affine>& maps);
// The node points of such an element under m.
std::vector<Vec3> mapped_nodes(int type, const Affine& m);
// Adds further elements of one type to an unstructured part: rows of 1-based node numbers.
bool add_elements(int slot, int type, const std::vector<std::vector<int>>& rows);

// A skin part on the part in `slot`: nodes (1-based in the order given) and penta6 wedges.
bool make_skin_part(int slot, const std::vector<Vec3>& nodes, const std::vector<std::array<int, 6>>& wedges);

// Gives the skin part of the part in `slot` a search structure built on a scratch part of the same
// nodes and wedges (the skin-part allocator belongs to the surface traces). False when it fails.
bool give_skin_search(int slot, int scratch_client);

// Links side s1 of wedge e1 and side s2 of wedge e2 in the skin part's neighbour map (made, all
// -1, on first use) and marks the map current.
void link_skin_wedges(int slot, int e1, int s1, int e2, int s2);

// A model-file variable of type (SCALAR, VECTOR, TENSOR) and location on the part (skin 1: on its
// skin part), values from fn(node or element index, component). complex: also imaginary values
// from fn_im. Returns the variable slot or -1.
using ValueFn = std::function<float(int index, int component)>;
int add_part_variable(int slot, int skin, int type, int location, const ValueFn& fn, bool complex = false,
                      const ValueFn& fn_im = nullptr);

}  // namespace corvexa_test
