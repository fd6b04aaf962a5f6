/*
 * Builds element parts, skin parts and variables directly in the part store, without reading
 * files. Element positions start as natural node coordinates, go through an affine map and become
 * part nodes, so a natural point has a known physical place to test against. Vectors passed in are
 * indexed from 0 while part nodes count from 1, hence the shifts by one. For skins, make_skin_part
 * comes first; the search structure and the neighbour links both read the wedges it stores.
 */
#include "support/elemfixture.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "elements/search.h"
#include "elements/shape.h"
#include "elements/refelem.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

namespace corvexa_test {

void set_machine_tolerances() {
  Machine_Eps = 1.192093e-7f;
  Machine_Eps_SQ = static_cast<double>(Machine_Eps) * Machine_Eps;
  Machine_Eps_Double = 2.220446e-16;
}

void ElementTest::SetUp() {
  set_machine_tolerances();
  reset_part_store();
  reset_var_table();
}

void ElementTest::TearDown() {
  reset_part_store();
  reset_var_table();
}

Vec3 Affine::apply(const Vec3& x) const {
  Vec3 y{};
  for (int i = 0; i < 3; ++i) y[i] = a[i][0] * x[0] + a[i][1] * x[1] + a[i][2] * x[2] + b[i];
  return y;
}

Affine identity_map() { return Affine{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}}; }

Affine random_affine(std::mt19937& rng, double scale, double offset) {
  std::uniform_real_distribution<double> u(-1, 1), sc(0.5, 2);
  // Rotation from a random unit quaternion.
  double q[4];
  double n = 0;
  // Points outside the unit ball are redrawn, which makes every direction equally likely; so are
  // those near the centre, where the division below would magnify rounding errors.
  do {
    n = 0;
    for (double& c : q) {
      c = u(rng);
      n += c * c;
    }
  } while (n < 1e-3 || n > 1);
  // n is the squared length, so its root brings q to length 1; without that the matrix below would
  // not be a pure rotation.
  for (double& c : q) c /= std::sqrt(n);
  double w = q[0], x = q[1], y = q[2], z = q[3];
  double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  double s[3] = {sc(rng) * scale, sc(rng) * scale, sc(rng) * scale};
  Affine m{};
  for (int i = 0; i < 3; ++i) {
    // Each scale multiplies a column, so the element is stretched along its own axes before it is
    // turned. With positive scales the determinant is their product and the element is not
    // mirrored.
    for (int j = 0; j < 3; ++j) m.a[i][j] = rot[i][j] * s[j];
    m.b[i] = u(rng) * offset;
  }
  return m;
}

namespace {
// Relies on the order of the type constants: up to Bar03 one natural coordinate, up to Qua08 two,
// above that three.
int natural_dims(int type) { return type <= Bar03 ? 1 : type <= Qua08 ? 2 : 3; }
}  // namespace

std::vector<Vec3> place_element(int type, const Affine& m, double distortion, std::mt19937* rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Vec3> pts;
  for (int k = 0; k < Conmany[type]; ++k) {
    Vec3 n{Ref_node_rst[type][k][0], Ref_node_rst[type][k][1], Ref_node_rst[type][k][2]};
    // Nodes move only along the element's own coordinates, so a distorted triangle or quad stays
    // flat. A null rng or zero distortion keeps the exact positions.
    if (rng && distortion > 0)
      for (int a = 0; a < natural_dims(type); ++a) n[a] += distortion * u(*rng);
    pts.push_back(m.apply(n));
  }
  return pts;
}

Vec3 natural_to_physical(int type, const std::vector<Vec3>& nodes, double r, double s, double t) {
  double w[SHAPE_MAX_NODES + 1];
  shape_weights(type, r, s, t, w);
  Vec3 p{};
  // Weights count from 1, so node k of the vector takes w[k + 1].
  for (int k = 0; k < Conmany[type]; ++k)
    for (int c = 0; c < 3; ++c) p[c] += w[k + 1] * nodes[k][c];
  return p;
}

Vec3 random_natural_inside(int type, std::mt19937& rng) {
  std::uniform_real_distribution<double> u01(0, 1), u11(-1, 1);
  switch (type) {
    case Tri03:
    case Tri06: {
      double r, s;
      // Redrawing pairs beyond the slanted edge keeps the points evenly spread over the triangle;
      // r = 0.7 with s = 0.6 is rejected, for instance.
      do {
        r = u01(rng);
        s = u01(rng);
      } while (r + s > 1);
      return {r, s, 0};
    }
    case Tet04:
    case Tet10: {
      double r, s, t;
      // About one draw in six passes, the share of the unit cube that the tetrahedron fills.
      do {
        r = u01(rng);
        s = u01(rng);
        t = u01(rng);
      } while (r + s + t > 1);
      return {r, s, t};
    }
    case Pen06:
    case Pen15: {
      double r, s;
      do {
        r = u01(rng);
        s = u01(rng);
      } while (r + s > 1);
      return {r, s, u11(rng)};
    }
    case Qua04:
    case Qua08: return {u11(rng), u11(rng), 0};
    default: return {u11(rng), u11(rng), u11(rng)};
  }
}

bool add_elements(int slot, int type, const std::vector<std::vector<int>>& rows) {
  PART* p = Parts[slot];
  int old = p->ne[type];
  int ne = old + static_cast<int>(rows.size());
  if (ne == 0) return true;
  // The request is for the total count, old and new, since the new rows go in after the existing
  // ones.
  if (inpart_alloc(slot, ELECON, type, ne, Conmany[type], 0) != 1) return false;
  // Entries beyond the type's node count are dropped; a short row leaves its remaining entries
  // unwritten here.
  for (size_t e = 0; e < rows.size(); ++e)
    for (size_t j = 0; j < rows[e].size() && j < static_cast<size_t>(Conmany[type]); ++j)
      p->ele_con[type][old + e][j] = rows[e][j];
  p->ne[type] = ne;
  return true;
}

int make_element_part(int client, int type, const std::vector<Vec3>& nodes) {
  int nn = static_cast<int>(nodes.size());
  int slot = add_test_part(client, nn);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  if (inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) != 1) return -1;
  for (int n = 1; n <= nn; ++n)
    for (int c = 0; c < 3; ++c) p->coords[c][n] = static_cast<float>(nodes[n - 1][c]);
  std::vector<int> row;
  // The single element takes the first Conmany[type] nodes; further nodes stay free for
  // add_elements.
  for (int k = 1; k <= Conmany[type] && k <= nn; ++k) row.push_back(k);
  if (!add_elements(slot, type, {row})) return -1;
  p->twod = type >= Tet04 ? 0 : 1;
  return slot;
}

namespace {
// The block form the part store releases: one block behind row pointers.
int32_t** block_rows(int rows, int cols) {
  // a[0] owns all the entries and the other rows only point into it: with 6 columns, row 2 starts
  // at entry 12. rows must be at least 1, as a[0] is set unconditionally.
  auto** a = static_cast<int32_t**>(calloc(static_cast<size_t>(rows), sizeof(int32_t*)));
  a[0] = static_cast<int32_t*>(calloc(static_cast<size_t>(rows) * cols, sizeof(int32_t)));
  for (int i = 1; i < rows; ++i) a[i] = a[0] + static_cast<size_t>(i) * cols;
  return a;
}
}  // namespace

bool make_skin_part(int slot, const std::vector<Vec3>& nodes, const std::vector<std::array<int, 6>>& wedges) {
  if (parts_skin_alloc(slot) != 1) return false;
  PART* skin = Parts[slot]->skin;
  skin->gui_part_num = slot;
  int nn = static_cast<int>(nodes.size());
  skin->nnode = nn;
  skin->coords = static_cast<float**>(calloc(3, sizeof(float*)));
  for (int c = 0; c < 3; ++c) {
    skin->coords[c] = static_cast<float*>(calloc(static_cast<size_t>(nn) + 1, sizeof(float)));
    for (int n = 1; n <= nn; ++n) skin->coords[c][n] = static_cast<float>(nodes[n - 1][c]);
  }
  int ne = static_cast<int>(wedges.size());
  skin->ne[Pen06] = ne;
  skin->ele_con[Pen06] = block_rows(ne, Conmany[Pen06]);
  for (int e = 0; e < ne; ++e)
    for (int k = 0; k < 6; ++k) skin->ele_con[Pen06][e][k] = wedges[e][k];
  // The connectivity was allocated here and not through the store's allocator, so the recorded
  // size is brought in line by hand.
  if (Salloc[slot]) Salloc[slot]->ele_con[Pen06] = ne;
  return true;
}

bool give_skin_search(int slot, int scratch_client) {
  PART* skin = Parts[slot]->skin;
  std::vector<Vec3> nodes;
  for (int n = 1; n <= skin->nnode; ++n) nodes.push_back({skin->coords[0][n], skin->coords[1][n], skin->coords[2][n]});
  int tmp = make_element_part(scratch_client, Pen06, nodes);
  if (tmp < 0) return false;
  PART* t = Parts[tmp];
  // make_element_part has already put one wedge on the first six nodes; setting the count to 0
  // lets add_elements write the real wedges from row 0.
  t->ne[Pen06] = 0;
  std::vector<std::vector<int>> rows;
  for (int e = 0; e < skin->ne[Pen06]; ++e) rows.emplace_back(skin->ele_con[Pen06][e], skin->ele_con[Pen06][e] + 6);
  if (!add_elements(tmp, Pen06, rows) || init_search_global(t, 0) != 1) return false;
  // The structure changes owner: with the scratch part's pointer cleared, deleting that part
  // cannot release what the skin now uses.
  skin->srchg = t->srchg;
  t->srchg = nullptr;
  int gone = -1;
  delete_part(scratch_client, &gone);
  return true;
}

void link_skin_wedges(int slot, int e1, int s1, int e2, int s2) {
  PART* skin = Parts[slot]->skin;
  int ne = skin->ne[Pen06];
  if (!skin->ele_map_c[Pen06]) {
    skin->ele_map_c[Pen06] = block_rows(Facen[Pen06], ne);
    auto** t = static_cast<int16_t**>(calloc(static_cast<size_t>(Facen[Pen06]), sizeof(int16_t*)));
    t[0] = static_cast<int16_t*>(calloc(static_cast<size_t>(Facen[Pen06]) * ne, sizeof(int16_t)));
    for (int i = 1; i < Facen[Pen06]; ++i) t[i] = t[0] + static_cast<size_t>(i) * ne;
    skin->ele_map_t[Pen06] = t;
    // The zeros from calloc would read as links to wedge 0, so every side starts at -1, no
    // neighbour.
    for (int sd = 0; sd < Facen[Pen06]; ++sd)
      for (int e = 0; e < ne; ++e) skin->ele_map_c[Pen06][sd][e] = skin->ele_map_t[Pen06][sd][e] = -1;
  }
  // The map is indexed by side, then wedge, and links go both ways: e1 = 0, s1 = 2, e2 = 1, s2 = 4
  // sets [2][0] to 1 and [4][1] to 0.
  skin->ele_map_c[Pen06][s1][e1] = e2;
  skin->ele_map_t[Pen06][s1][e1] = Pen06;
  skin->ele_map_c[Pen06][s2][e2] = e1;
  skin->ele_map_t[Pen06][s2][e2] = Pen06;
  skin->map_built = 1;
}

std::vector<Vec3> mapped_nodes(int type, const Affine& m) {
  std::vector<Vec3> placed = place_element(type, m, 0, nullptr);
  // The pyramid's natural positions of its apex edge middles are not the edge midpoints.
  if (type == Pyr13)
    for (int k = 9; k <= 12; ++k)
      for (int c = 0; c < 3; ++c) placed[k][c] = 0.5 * (placed[k - 9][c] + placed[4][c]);
  return placed;
}

int make_mapped_part(int client, int type, const std::vector<Affine>& maps) {
  std::vector<Vec3> nodes;
  std::vector<std::vector<int>> rows;
  for (const Affine& m : maps) {
    std::vector<int> row;
    for (const Vec3& v : mapped_nodes(type, m)) {
      nodes.push_back(v);
      // Taken after the push, the size is the node's 1-based number: the second of two hexa8
      // elements gets 9 to 16.
      row.push_back(static_cast<int>(nodes.size()));
    }
    rows.push_back(row);
  }
  if (rows.empty()) return -1;
  int slot = make_element_part(client, type, nodes);
  if (slot < 0) return -1;
  // The first row is already in the part, made by make_element_part from the first nodes; adding
  // it again would duplicate the element.
  rows.erase(rows.begin());
  if (!rows.empty() && !add_elements(slot, type, rows)) return -1;
  return slot;
}

int add_part_variable(int slot, int skin, int type, int location, const ValueFn& fn, bool complex,
                      const ValueFn& fn_im) {
  // The counter is not reset between tests, so generated names stay distinct within one process.
  static int serial = 0;
  int v = add_file_var("v" + std::to_string(++serial), type, location);
  if (v < 0) return -1;
  if (complex) Vars[v]->modl.i_info = 1;
  if (inpvar_alloc(slot, skin, v, location, 1) != 1) return -1;
  PART* p = skin ? Parts[slot]->skin : Parts[slot];
  PVAR* pv = p->va[v];
  int nf = var_type_floats(type);
  auto fill = [&](bool im, const ValueFn& f) {
    if (location == PER_NODE) {
      float* vals = (im ? pv->in : pv->rn)->v;
      for (int n = 1; n <= p->nnode; ++n)
        for (int c = 0; c < nf; ++c) vals[static_cast<size_t>(n) * nf + c] = f(n, c);
      return;
    }
    // Elements are numbered over the types in order; element-node values take index
    // element * 100 + local node (1-based).
    int index = 0;
    // index runs on across types: if the first type present has 3 elements, the next begins at 3.
    // Types without elements or rows are skipped and use up no numbers.
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      float** rows = (im ? pv->ie : pv->re)->e[t];
      if (p->ne[t] <= 0 || !rows) continue;
      for (int e = 0; e < p->ne[t]; ++e, ++index) {
        if (location == PER_ELEM) {
          for (int c = 0; c < nf; ++c) rows[e][c] = f(index, c);
        } else {
          // Local nodes start at 1, leaving the first nf floats of a row unused; node 2 of element
          // 4 gets f(402, c).
          for (int j = 1; j <= Conmany[t]; ++j)
            for (int c = 0; c < nf; ++c) rows[e][j * nf + c] = f(index * 100 + j, c);
        }
      }
    }
  };
  fill(false, fn);
  // Imaginary values are filled only if the allocation provided storage for them; without fn_im
  // they repeat the real ones.
  if (complex && pv->in ? true : (complex && pv->ie != nullptr)) fill(true, fn_im ? fn_im : fn);
  return v;
}

}  // namespace corvexa_test
