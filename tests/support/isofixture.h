// Generated parents for the iso-cell and iso-polygon tests: unit lattices of n^3 cells made of
// one volume type (hexa8 whole or as hexa20, tetra4 or tetra10 and penta6 by consistent splits, pyramid5 around a centre
// node), n^2 sheets of quad4 or tria3, bar2 chains; and node fields filled from a function.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvexa_test {

// A lattice part of `type` (Hex08, Hex20, Tet04, Tet10, Pen06, Pyr05, Qua04, Tri03, Bar02) of n
// cells per side, every element positively oriented; nodes at integer points (pyramid centres and
// the mid-edge nodes of the quadratic types at halves).
// Returns the slot or -1.
int make_iso_lattice(int client, int type, int n);
// A per-node scalar on the part from f(x, y, z); its variable slot or -1.
int add_node_field(int slot, const std::function<float(float, float, float)>& f);
// A per-node scalar of independent uniform values in [0, 1) from `seed`.
int add_random_field(int slot, unsigned seed);

// The part a client number names, as floats: node count, coordinates, then for bar2, tria3 and
// n-sided polygons the count and the rows; two parts are the same surface when these are equal.
std::vector<float> iso_part_dump(int client);

// A fresh directory that TMPDIR points at while the object lives (for the parked iso-cell lists);
// on destruction its files and itself are removed and TMPDIR is put back.
class ScopedTmpdir {
 public:
  ScopedTmpdir() = default;
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
  ~ScopedTmpdir();
  // Makes the directory from a name prefix under /tmp; false when it cannot be made.
  bool make(const char* prefix);
  const std::string& path() const { return dir_; }

 private:
  std::string dir_, old_;
  bool had_ = false;
};

}  // namespace corvexa_test
