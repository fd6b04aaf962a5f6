// Cell shapes of iblanked blocks: typing a cell from its corner classes, the collapse rows of the
// partial pieces, their faces, and the neighbours of a cell from ijk arithmetic.
//
// Faces of the partial pieces are derived once from the collapse rows: a convex piece's faces
// are the planes through its kept cube corners that leave every other kept corner on one side;
// the one concave piece (the cube less a corner pyramid) is assembled from its cube faces and the
// pyramid's inner sides. Every face turns counter-clockwise seen from outside.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "model/structured.h"
#include "reading/formats.h"
#include "reading/front.h"

const int Corner_tet_nodes[8][8] = {
    {0, 0, 0, 0, 4, 5, 5, 7}, {3, 3, 3, 3, 4, 6, 6, 7}, {1, 1, 1, 1, 4, 5, 6, 6}, {2, 2, 2, 2, 5, 5, 6, 7},
    {0, 1, 1, 3, 4, 4, 4, 4}, {0, 0, 2, 3, 7, 7, 7, 7}, {0, 1, 2, 2, 5, 5, 5, 5}, {1, 1, 2, 3, 6, 6, 6, 6}};
const int Corner_cut_nodes[8][8] = {
    {0, 1, 2, 3, 5, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 6}, {0, 1, 2, 3, 4, 4, 6, 7}, {0, 1, 2, 3, 4, 5, 7, 7},
    {1, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 2, 4, 5, 6, 7}, {0, 0, 2, 3, 4, 5, 6, 7}, {0, 1, 3, 3, 4, 5, 6, 7}};
const int Face_pyramid_nodes[3][8][8] = {
    {{0, 1, 1, 0, 4, 5, 7, 7},
     {3, 2, 2, 3, 4, 6, 6, 7},
     {0, 1, 1, 0, 4, 5, 6, 6},
     {3, 2, 2, 3, 5, 5, 6, 7},
     {0, 1, 3, 3, 4, 5, 5, 4},
     {0, 0, 2, 3, 7, 6, 6, 7},
     {0, 1, 2, 2, 4, 5, 5, 4},
     {1, 1, 2, 3, 7, 6, 6, 7}},
    {{0, 0, 3, 3, 4, 5, 5, 7},
     {0, 0, 3, 3, 4, 6, 6, 7},
     {1, 1, 2, 2, 4, 5, 6, 6},
     {1, 1, 2, 2, 5, 5, 6, 7},
     {0, 1, 1, 3, 4, 4, 7, 7},
     {0, 0, 2, 3, 4, 4, 7, 7},
     {0, 1, 2, 2, 5, 5, 6, 6},
     {1, 1, 2, 3, 5, 5, 6, 6}},
    {{0, 0, 0, 0, 4, 5, 6, 7},
     {3, 3, 3, 3, 4, 5, 6, 7},
     {1, 1, 1, 1, 4, 5, 6, 7},
     {2, 2, 2, 2, 4, 5, 6, 7},
     {0, 1, 2, 3, 4, 4, 4, 4},
     {0, 1, 2, 3, 7, 7, 7, 7},
     {0, 1, 2, 3, 5, 5, 5, 5},
     {0, 1, 2, 3, 6, 6, 6, 6}}};
const int Edge_prism_nodes[3][4][8] = {
    {{0, 0, 3, 3, 4, 5, 6, 7}, {1, 1, 2, 2, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 4, 7, 7}, {0, 1, 2, 3, 5, 5, 6, 6}},
    {{0, 1, 1, 0, 4, 5, 6, 7}, {3, 2, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 5, 4}, {0, 1, 2, 3, 7, 6, 6, 7}},
    {{0, 1, 1, 3, 4, 5, 5, 7}, {0, 2, 2, 3, 4, 6, 6, 7}, {0, 1, 2, 2, 4, 5, 6, 6}, {1, 1, 2, 3, 5, 5, 6, 7}}};
const int Edge_prism_select[3][8] = {{0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 0, 1, 2, 3, 2, 3}, {0, 1, 2, 3, 0, 1, 2, 3}};
const int Quad_triangle_nodes[4][4] = {{0, 1, 3, 3}, {0, 2, 2, 3}, {0, 1, 2, 0}, {3, 1, 2, 3}};
const int Hexa_cell_faces[6][4] = {{4, 7, 3, 0}, {7, 6, 2, 3}, {6, 5, 1, 2}, {5, 4, 0, 1}, {0, 3, 2, 1}, {4, 5, 6, 7}};
const int Quad_cell_edges[4][2] = {{0, 3}, {3, 2}, {2, 1}, {1, 0}};
const int Corner_to_local[8] = {4, 7, 5, 6, 0, 3, 1, 2};
const int Local_to_corner[8] = {4, 6, 7, 5, 0, 2, 3, 1};

namespace {

constexpr int IDENTITY8[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr int IDENTITY4[4] = {0, 1, 2, 3};
// Triangle corner lists of a case-7 quad cell, by corner.
constexpr int QUAD_TRIANGLE_CORNERS[4][3] = {{0, 3, 1}, {0, 3, 2}, {0, 2, 1}, {3, 2, 1}};


// Corner number helpers: corner c has offsets (c & 1, c >> 1 & 1, c >> 2 & 1) along i, j, k.
inline int class_index(int c) { return 4 * (c & 1) + 2 * ((c >> 1) & 1) + ((c >> 2) & 1); }
inline int axis_bit(int a) { return 1 << a; }  // axis 0 i -> 1, 1 j -> 2, 2 k -> 4
inline int axis_block(int axis) { return axis == 2 ? 1 : axis == 4 ? 2 : 0; }
inline int opposite(int c) { return c ^ 7; }
inline int popcount3(int x) { return (x & 1) + ((x >> 1) & 1) + ((x >> 2) & 1); }

DEGEN_CODE code(int cas, int corner = 0, int axis = 0) { return make_degen_code(cas, corner, axis); }

bool partial_gate(int blanked) {
  if (blanked == 0) return false;
  int f = Data_format;
  return (f == DF_PLOT3D || f == DF_CASE || f == DF_USERD) && Block_Partial_Cells == 0;
}

// ---- faces of the pieces ----

struct Face {
  int n;
  int v[4];
};
using FaceList = std::vector<Face>;

std::array<int, 3> local_xyz(int local) {
  int c = Local_to_corner[local];
  return {c & 1, (c >> 1) & 1, (c >> 2) & 1};
}

std::array<int, 3> sub(std::array<int, 3> a, std::array<int, 3> b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
std::array<int, 3> cross(std::array<int, 3> a, std::array<int, 3> b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
int dot(std::array<int, 3> a, std::array<int, 3> b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Orders the points of one plane around their centre so their right-hand normal is `normal`.
Face ordered_face(std::vector<int> pts, std::array<int, 3> normal) {
  // Centre times the point count keeps everything in integers.
  int n = static_cast<int>(pts.size());
  std::array<int, 3> c{0, 0, 0};
  for (int p : pts) {
    auto x = local_xyz(p);
    for (int a = 0; a < 3; ++a) c[a] += x[a];
  }
  auto rel = [&](int p) {
    auto x = local_xyz(p);
    return std::array<int, 3>{x[0] * n - c[0], x[1] * n - c[1], x[2] * n - c[2]};
  };
  int first = pts[0];
  std::vector<int> rest(pts.begin() + 1, pts.end());
  // Walk counter-clockwise about the normal: repeatedly take the point that every other
  // remaining point lies to the left of.
  std::vector<int> order{first};
  while (!rest.empty()) {
    int cur = order.back();
    for (size_t k = 0; k < rest.size(); ++k) {
      bool ok = true;
      for (size_t m = 0; m < rest.size() && ok; ++m) {
        if (m == k) continue;
        auto e = sub(rel(rest[k]), rel(cur));
        auto f = sub(rel(rest[m]), rel(cur));
        if (dot(cross(e, f), normal) < 0) ok = false;
      }
      if (ok) {
        order.push_back(rest[k]);
        rest.erase(rest.begin() + static_cast<long>(k));
        break;
      }
    }
  }
  Face face{n, {-1, -1, -1, -1}};
  for (int k = 0; k < n && k < 4; ++k) face.v[k] = order[k];
  return face;
}

// Faces of the convex hull of a set of cube corners (local numbers).
FaceList hull_faces(const std::vector<int>& kept) {
  FaceList faces;
  std::vector<std::vector<int>> seen;
  int n = static_cast<int>(kept.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c) {
        auto pa = local_xyz(kept[a]), pb = local_xyz(kept[b]), pc = local_xyz(kept[c]);
        auto nrm = cross(sub(pb, pa), sub(pc, pa));
        if (nrm == std::array<int, 3>{0, 0, 0}) continue;
        int pos = 0, neg = 0;
        std::vector<int> on;
        for (int m = 0; m < n; ++m) {
          int s = dot(nrm, sub(local_xyz(kept[m]), pa));
          if (s > 0) ++pos;
          if (s < 0) ++neg;
          if (s == 0) on.push_back(kept[m]);
        }
        if (pos && neg) continue;
        std::sort(on.begin(), on.end());
        if (std::find(seen.begin(), seen.end(), on) != seen.end()) continue;
        seen.push_back(on);
        if (pos) nrm = {-nrm[0], -nrm[1], -nrm[2]};  // outward: away from the kept points
        faces.push_back(ordered_face(on, nrm));
      }
  std::stable_sort(faces.begin(), faces.end(), [](const Face& x, const Face& y) { return x.n > y.n; });
  return faces;
}

std::vector<int> distinct(const int* row, int n) {
  std::vector<int> v(row, row + n);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Outward normal of a triangle of cube corners that faces away from `inside` (a point given
// in doubled coordinates so a cube centre is representable).
Face oriented_triangle(int a, int b, int c, std::array<int, 3> inside2) {
  auto pa = local_xyz(a), pb = local_xyz(b), pc = local_xyz(c);
  auto nrm = cross(sub(pb, pa), sub(pc, pa));
  std::array<int, 3> pa2{2 * pa[0], 2 * pa[1], 2 * pa[2]};
  if (dot(nrm, sub(inside2, pa2)) > 0) return Face{3, {a, c, b, -1}};
  return Face{3, {a, b, c, -1}};
}

// The cube less the pyramid whose base is the face through corner r normal to axis a (bit
// index ax) and whose apex is the corner across from r along a.
FaceList cube_less_pyramid(int ax, int r) {
  FaceList faces;
  int bit = 1 << ax;
  int apex = r ^ bit;
  int rbase = r & bit;  // offset of the base face along a
  std::array<int, 3> centre2{1, 1, 1};
  // Cube faces by (axis, side), with their four corner numbers.
  auto face_corners = [](int axis, int side) {
    std::vector<int> cs;
    for (int c = 0; c < 8; ++c)
      if (((c >> axis) & 1) == side) cs.push_back(c);
    return cs;
  };
  auto to_local = [](const std::vector<int>& cs) {
    std::vector<int> l;
    for (int c : cs) l.push_back(Corner_to_local[c]);
    return l;
  };
  auto cube_face = [&](int axis, int side) {
    std::array<int, 3> nrm{0, 0, 0};
    nrm[axis] = side ? 1 : -1;
    return ordered_face(to_local(face_corners(axis, side)), nrm);
  };
  // The face opposite the base.
  faces.push_back(cube_face(ax, rbase ? 0 : 1));
  std::vector<Face> tris;
  for (int axis = 0; axis < 3; ++axis) {
    if (axis == ax) continue;
    for (int side = 0; side < 2; ++side) {
      bool holds_apex = ((apex >> axis) & 1) == side;
      if (!holds_apex) {
        faces.push_back(cube_face(axis, side));
        continue;
      }
      // The cube face less the pyramid's triangle: the corner of the face beside the apex on the
      // far side, the apex, and the base corner below that far corner.
      int g = apex ^ (1 << (3 - ax - axis));  // across from the apex within this face, off the base
      int eg = g ^ bit;
      tris.push_back(oriented_triangle(Corner_to_local[apex], Corner_to_local[g], Corner_to_local[eg], centre2));
      // Orientation must face out of the cube through this face.
      Face& t = tris.back();
      std::array<int, 3> out{0, 0, 0};
      out[axis] = side ? 1 : -1;
      auto p0 = local_xyz(t.v[0]), p1 = local_xyz(t.v[1]), p2 = local_xyz(t.v[2]);
      if (dot(cross(sub(p1, p0), sub(p2, p0)), out) < 0) std::swap(t.v[1], t.v[2]);
    }
  }
  for (const Face& t : tris) faces.push_back(t);
  // The pyramid's sides inside the cube: apex with the base edges that lie in no cube face
  // through the apex. Outward of the remaining solid is into the pyramid.
  std::vector<int> base;
  for (int c = 0; c < 8; ++c)
    if ((c & bit) == rbase) base.push_back(c);
  std::array<int, 3> pyr2{0, 0, 0};
  {
    // Doubled centroid-ish interior point of the pyramid: base centre pulled towards the apex.
    auto pa = local_xyz(Corner_to_local[apex]);
    std::array<int, 3> bc{0, 0, 0};
    for (int c : base) {
      auto x = local_xyz(Corner_to_local[c]);
      for (int k = 0; k < 3; ++k) bc[k] += x[k];
    }
    for (int k = 0; k < 3; ++k) pyr2[k] = bc[k] + 2 * pa[k];  // 4*base centre + 2*apex, scaled by 6
  }
  for (size_t x = 0; x < base.size(); ++x)
    for (size_t y = x + 1; y < base.size(); ++y) {
      int e0 = base[x], e1 = base[y];
      if (popcount3(e0 ^ e1) != 1) continue;  // base edges only
      int along = (e0 ^ e1) == 1 ? 0 : (e0 ^ e1) == 2 ? 1 : 2;
      int other = 3 - ax - along;
      // The edge lies in a cube face through the apex when it shares the apex's offset along
      // the remaining axis.
      if (((e0 >> other) & 1) == ((apex >> other) & 1)) continue;
      int a = Corner_to_local[apex], b = Corner_to_local[e0], c = Corner_to_local[e1];
      auto p0 = local_xyz(a), p1 = local_xyz(b), p2 = local_xyz(c);
      auto nrm = cross(sub(p1, p0), sub(p2, p0));
      std::array<int, 3> p06{6 * p0[0], 6 * p0[1], 6 * p0[2]};
      // Normal must point into the pyramid (the removed part).
      if (dot(nrm, sub(pyr2, p06)) < 0)
        faces.push_back(Face{3, {a, c, b, -1}});
      else
        faces.push_back(Face{3, {a, b, c, -1}});
    }
  return faces;
}

FaceList edges_of(const std::vector<int>& pts) {
  FaceList f;
  int n = static_cast<int>(pts.size());
  for (int k = 0; k < n; ++k) f.push_back(Face{2, {pts[k], pts[(k + 1) % n], -1, -1}});
  return f;
}

// Face table: index by case (12), mode (2), axis block (3), corner (8).
struct FaceTable {
  FaceList f[NUM_CELL_CASES][2][3][8];
};

const FaceTable& face_table() {
  static const FaceTable table = [] {
    FaceTable t;
    for (int cas = 0; cas < NUM_CELL_CASES; ++cas)
      for (int mode = 0; mode < 2; ++mode)
        for (int blk = 0; blk < 3; ++blk)
          for (int corner = 0; corner < 8; ++corner) {
            int axis = 1 << blk;
            DEGEN_CODE c = make_degen_code(cas, corner, axis);
            FaceList& out = t.f[cas][mode][blk][corner];
            if (cas >= 10) {
              if ((cas == 10) == (mode == 1)) out.push_back(Face{2, {0, 1, -1, -1}});
              continue;
            }
            if (cas >= 7) {
              if (cas == 7) {
                int row = mode ? 3 - (corner & 3) : (corner & 3);
                out = edges_of(distinct(Quad_triangle_nodes[row], 4));
              } else if ((cas == 9) == (mode == 0)) {
                for (const auto& e : Quad_cell_edges) out.push_back(Face{2, {e[0], e[1], -1, -1}});
              }
              continue;
            }
            if ((cas == 4 && mode == 1) || (cas == 6 && mode == 0)) {
              out = cube_less_pyramid(blk, corner);
              continue;
            }
            int local[8];
            if (degen_code_node_map(c, local, mode) != 1) continue;
            out = hull_faces(distinct(local, 8));
          }
    return t;
  }();
  return table;
}

const FaceList& faces_of(DEGEN_CODE c, int out_mode) {
  int cas = degen_case(c);
  if (cas >= NUM_CELL_CASES) cas = 0;
  int corner = degen_corner(c);
  if (cas >= 7 && cas <= 9) corner &= 3;
  return face_table().f[cas][out_mode ? 1 : 0][axis_block(degen_axis(c))][corner];
}

}  // namespace

DEGEN_CODE type_structured_cell_3D(const int classes[8]) {
  int cls[8];  // by corner number
  int z = 0, blanked_mask = 0;
  for (int c = 0; c < 8; ++c) {
    cls[c] = classes[class_index(c)];
    if (cls[c] == 0) {
      ++z;
      blanked_mask |= 1 << c;
    }
  }
  auto is1 = [&](int c) { return cls[c] == 1; };
  if (partial_gate(z)) return code(0);
  if (z == 0) return code(1);
  if (z == 1) {
    int c = __builtin_ctz(static_cast<unsigned>(blanked_mask));
    int nb1 = 0, fd1 = 0;
    int fd_axis_one = -1, fd_axis_not = -1;
    for (int a = 0; a < 3; ++a) {
      if (is1(c ^ (1 << a))) ++nb1;
      int d = c ^ (7 & ~(1 << a));  // the face diagonal that keeps c's offset along a
      if (is1(d)) {
        ++fd1;
        fd_axis_one = a;
      } else {
        fd_axis_not = a;
      }
    }
    int opp = opposite(c);
    if (Data_format != DF_ESTET) {
      if (nb1 == 3 || fd1 == 3) return code(3, c);
      if (is1(opp)) return fd1 > 0 ? code(3, c) : code(2, opp);
      return code(0);
    }
    if (fd1 == 3) return code(3, c);
    if (!is1(opp)) return code(0);
    if (fd1 == 0) return code(2, opp);
    if (fd1 == 2) return code(6, c, axis_bit(fd_axis_not));
    int a = fd_axis_one;
    int d = c ^ (7 & ~(1 << a));
    return code(5, d & ~(1 << a), axis_bit(a));
  }
  if (z == 2) {
    int p = __builtin_ctz(static_cast<unsigned>(blanked_mask));
    int q = 31 - __builtin_clz(static_cast<unsigned>(blanked_mask));
    int diff = p ^ q;
    int nd = popcount3(diff);
    if (nd == 1) {
      int a = __builtin_ctz(static_cast<unsigned>(diff));
      int others = 7 & ~diff;
      int o0 = p ^ others, o1 = q ^ others;
      if (is1(o0) || is1(o1)) {
        int end = (o0 >> a) & 1 ? o1 : o0;
        return code(5, end, axis_bit(a));
      }
      return code(0);
    }
    if (nd == 2) {
      int a = __builtin_ctz(static_cast<unsigned>(7 & ~diff));
      // s and t: the face's other corners; s', t' across from them along a.
      int s = p ^ (diff & -diff), t = q ^ (diff & -diff);
      int s2 = s ^ (1 << a), t2 = t ^ (1 << a);
      if (is1(s2) != is1(t2)) return code(2, is1(s2) ? s2 : t2);
      return code(0);
    }
    return code(0);
  }
  if (z == 3) {
    for (int a = 0; a < 3; ++a)
      for (int side = 0; side < 2; ++side) {
        int on_face = 0, f = -1;
        for (int c = 0; c < 8; ++c)
          if (((c >> a) & 1) == side) {
            if (blanked_mask & (1 << c))
              ++on_face;
            else
              f = c;
          }
        if (on_face == 3) {
          int r = f ^ (1 << a);
          return is1(r) ? code(4, r, axis_bit(a)) : code(0);
        }
      }
    for (int c = 0; c < 8; ++c) {
      int nbrs = (1 << (c ^ 1)) | (1 << (c ^ 2)) | (1 << (c ^ 4));
      if (blanked_mask == nbrs) return is1(opposite(c)) ? code(2, opposite(c)) : code(0);
    }
    return code(0);
  }
  if (z == 4) {
    for (int c = 0; c < 8; ++c) {
      int set = (1 << c) | (1 << (c ^ 1)) | (1 << (c ^ 2)) | (1 << (c ^ 4));
      if (blanked_mask == set) return is1(opposite(c)) ? code(2, opposite(c)) : code(0);
    }
    return code(0);
  }
  return code(0);
}

DEGEN_CODE type_structured_cell_2D(const int classes[4]) {
  int z = 0, blanked = -1;
  for (int m = 0; m < 4; ++m)
    if (classes[m] == 0) {
      ++z;
      blanked = m;
    }
  if (z == 0) return code(9);
  if (partial_gate(z)) return code(8);
  if (z >= 2) return code(8);
  int da = blanked >> 1, db = blanked & 1;
  if (Data_format == DF_ESTET) {
    bool all_other = true;
    for (int m = 0; m < 4; ++m)
      if (m != blanked && classes[m] != 3) all_other = false;
    if (all_other) return code(8);
  }
  return code(7, (1 - da) + 2 * (1 - db));
}

DEGEN_CODE type_structured_cell_1D(const int classes[2]) {
  return code(classes[0] != 0 && classes[1] != 0 ? 11 : 10);
}

int degen_code_node_map(DEGEN_CODE c, int local[8], int out_mode) {
  int cas = degen_case(c);
  int corner = degen_corner(c);
  int blk = axis_block(degen_axis(c));
  const int* row = nullptr;
  int n = 8;
  switch (cas) {
    case 0: row = out_mode ? IDENTITY8 : nullptr; break;
    case 1: row = out_mode ? nullptr : IDENTITY8; break;
    case 2: row = out_mode ? Corner_cut_nodes[corner] : Corner_tet_nodes[corner]; break;
    case 3: row = out_mode ? Corner_tet_nodes[corner] : Corner_cut_nodes[corner]; break;
    case 4: row = out_mode ? Corner_cut_nodes[corner] : Face_pyramid_nodes[blk][corner]; break;
    case 5:
      row = Edge_prism_nodes[blk][Edge_prism_select[blk][out_mode ? 7 - corner : corner]];
      break;
    case 6: row = out_mode ? Face_pyramid_nodes[blk][corner] : Corner_cut_nodes[corner]; break;
    case 7:
      n = 4;
      row = Quad_triangle_nodes[out_mode ? 3 - (corner & 3) : (corner & 3)];
      break;
    case 8:
      n = 4;
      row = out_mode ? IDENTITY4 : nullptr;
      break;
    case 9:
      n = 4;
      row = out_mode ? nullptr : IDENTITY4;
      break;
    default: row = nullptr; break;
  }
  if (!row) return -1;
  for (int m = 0; m < n; ++m) local[m] = row[m];
  return 1;
}

int get_struct_cell_degen_code(int slot, int cell, int local[8], int prev) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
  const PART* p = Parts[slot];
  const IBLANK* ib = prev ? p->prev_iblank : p->iblank;
  if (!ib || cell_state(ib, cell) != CELL_PARTIAL) return -1;
  return degen_code_node_map(cell_degen_code(ib, cell), local, p->iblank_sel == 0);
}

int get_number_degen_faces(DEGEN_CODE c, int out_mode) {
  static const int in_counts[NUM_CELL_CASES] = {0, 6, 4, 7, 5, 5, 7, 3, 0, 4, 0, 1};
  static const int out_counts[NUM_CELL_CASES] = {6, 0, 7, 4, 7, 5, 5, 3, 4, 0, 1, 0};
  int cas = degen_case(c);
  if (cas >= NUM_CELL_CASES) return 0;
  return out_mode ? out_counts[cas] : in_counts[cas];
}

int get_degen_face_nodes(int face, const int* nodes, DEGEN_CODE c, int out_mode, int face_nodes[4]) {
  face_nodes[2] = -1;
  face_nodes[3] = -1;
  const FaceList& fl = faces_of(c, out_mode);
  if (face < 0 || face >= static_cast<int>(fl.size())) return 0;
  const Face& f = fl[static_cast<size_t>(face)];
  for (int k = 0; k < f.n; ++k) face_nodes[k] = nodes[f.v[k]];
  return f.n;
}

int get_degen_quad_nodes(const int nodes[4], DEGEN_CODE c, int out_mode, int corners[4]) {
  for (int k = 0; k < 4; ++k) corners[k] = 0;
  int cas = degen_case(c);
  if (cas == 7) {
    int row = out_mode ? 3 - (degen_corner(c) & 3) : (degen_corner(c) & 3);
    for (int k = 0; k < 3; ++k) corners[k] = nodes[QUAD_TRIANGLE_CORNERS[row][k]];
    return 3;
  }
  if ((cas == 9 && !out_mode) || (cas == 8 && out_mode)) {
    for (int k = 0; k < 4; ++k) corners[k] = nodes[k];
    return 4;
  }
  return 0;
}

namespace {

struct Counts {
  int n[3];
};

Counts plane_counts(const PART* p, int prev) {
  const IJK_RANGE* r = prev ? p->prev_ijk : p->ijk;
  Counts c;
  for (int d = 0; d < 3; ++d) c.n[d] = r[d].count > 0 ? r[d].count : 1;
  return c;
}

// Cell counts of the first and second spanning direction of a surface block.
void quad_counts(const PART* p, const Counts& c, int* c1, int* c2) {
  int dirs[2] = {-1, -1}, k = 0;
  for (int d = 0; d < 3 && k < 2; ++d)
    if (c.n[d] > 1) dirs[k++] = d;
  *c1 = dirs[0] >= 0 ? c.n[dirs[0]] - 1 : 0;
  *c2 = dirs[1] >= 0 ? c.n[dirs[1]] - 1 : 0;
  (void)p;
}

bool hidden(const PART* p, int cell, int prev) {
  if (p->structure != 2) return false;
  const IBLANK* ib = prev ? p->prev_iblank : p->iblank;
  return ib && cell_state(ib, cell) == CELL_HIDDEN;
}

}  // namespace

void structured_element_neighbors(int slot, int cell, int* nb, int prev) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  const PART* p = Parts[slot];
  int t = p->cell_type;
  int count = t == Hex08 ? 6 : t == Qua04 ? 4 : 2;
  for (int m = 0; m < count; ++m) nb[m] = -1;
  Counts c = plane_counts(p, prev);
  if (t == Hex08) {
    int ci = c.n[0] - 1, cj = c.n[1] - 1, ck = c.n[2] - 1;
    if (ci < 1 || cj < 1 || ck < 1) return;
    int layer = ci * cj;
    if (cell % ci != 0) nb[0] = cell - 1;
    if (cell % ci != ci - 1) nb[1] = cell + 1;
    if (cell % layer >= ci) nb[2] = cell - ci;
    if (cell % layer < ci * (cj - 1)) nb[3] = cell + ci;
    if (cell >= layer) nb[4] = cell - layer;
    if (cell < layer * (ck - 1)) nb[5] = cell + layer;
  } else if (t == Qua04) {
    int c1, c2;
    quad_counts(p, c, &c1, &c2);
    if (c1 < 1 || c2 < 1) return;
    if (cell % c1 != 0) nb[0] = cell - 1;
    if (cell % c1 != c1 - 1) nb[1] = cell + 1;
    if (cell >= c1) nb[2] = cell - c1;
    if (cell < c1 * (c2 - 1)) nb[3] = cell + c1;
  } else if (t == Bar02) {
    int n = prev ? p->prev_ncells : p->ncells;
    if (cell > 0) nb[0] = cell - 1;
    if (cell < n - 1) nb[1] = cell + 1;
  }
}

int neighbor_out_face(int slot, int cell_type, int cell, int side, int prev) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
  const PART* p = Parts[slot];
  Counts c = plane_counts(p, prev);
  int nb = -1;
  if (cell_type == Hex08) {
    int ci = c.n[0] - 1, cj = c.n[1] - 1, ck = c.n[2] - 1;
    if (ci < 1 || cj < 1 || ck < 1) return -1;
    int layer = ci * cj;
    switch (side) {
      case 0: nb = cell % ci != 0 ? cell - 1 : -1; break;
      case 1: nb = cell % layer < ci * (cj - 1) ? cell + ci : -1; break;
      case 2: nb = cell % ci != ci - 1 ? cell + 1 : -1; break;
      case 3: nb = cell % layer >= ci ? cell - ci : -1; break;
      case 4: nb = cell >= layer ? cell - layer : -1; break;
      case 5: nb = cell < layer * (ck - 1) ? cell + layer : -1; break;
      default: return -1;
    }
  } else if (cell_type == Qua04) {
    int c1, c2;
    quad_counts(p, c, &c1, &c2);
    if (c1 < 1 || c2 < 1) return -1;
    switch (side) {
      case 0: nb = cell % c1 != 0 ? cell - 1 : -1; break;
      case 1: nb = cell < c1 * (c2 - 1) ? cell + c1 : -1; break;
      case 2: nb = cell % c1 != c1 - 1 ? cell + 1 : -1; break;
      case 3: nb = cell >= c1 ? cell - c1 : -1; break;
      default: return -1;
    }
  } else if (cell_type == Bar02) {
    int n = prev ? p->prev_ncells : p->ncells;
    if (cell < n - 1)
      nb = cell + 1;
    else if (cell > 0)
      nb = cell - 1;
  } else {
    return -1;
  }
  if (nb >= 0 && hidden(p, nb, prev)) return -1;
  return nb;
}
