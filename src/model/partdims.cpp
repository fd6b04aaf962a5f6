// Dimensionality of parts, the plane through three points, defined/undefined flags of a
// variable's storage, removal of undefined elements and the cull of client part lists.
#include "model/partdims.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iso/isosurf.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"


namespace {

// A slot of -1, which find_part gives for an unknown number, or one past the table yields null, so
// callers test one pointer for both a bad slot and an empty one.
PART* part_at(int slot) { return (slot >= 0 && slot < MAXPART1) ? Parts[slot] : nullptr; }


// The value that stands for a node or element of a variable: scalar, x of a vector, T11.
inline bool undefined(float v) { return v == Undef_value; }

// Also the stride between nodes in nodal storage. An unknown variable gives 0, which callers take
// as nothing to do.
int floats_of(int v) {
  const FVAR* f = vars_record(v);
  return f ? var_type_floats(f->type) : 0;
}

// Storage of v on the part: per node (loc 4) or per element (loc 1); null when there is none.
PVAR* storage(PART* p, int v, int* loc) {
  *loc = -1;
  if (!var_and_pvar_exists(p, v, loc)) return nullptr;
  return p->va[v];
}

// Entries the storage of v on the part holds: nodes (with entry 0) and rows of type t. Storage
// left from an earlier build of the part can be shorter than the part's current counts.
int nodes_held(int slot, int v) {
  // Without a capacity record the answer is 0, so the callers' index tests then fail for every
  // node and no value is read. The test against Vsum.alloc keeps v inside the capacity table
  // itself.
  const PALLOC* pa = Palloc[slot];
  return pa && pa->num_nodes_va && v < Vsum.alloc ? pa->num_nodes_va[v] : 0;
}
int rows_held(int slot, int t, int v) {
  const PALLOC* pa = Palloc[slot];
  return pa && pa->num_elems_va[t] && v < Vsum.alloc ? pa->num_elems_va[t][v] : 0;
}

}  // namespace

// A direction with at most one plane is flat. A 5 x 1 x 7 block has one flat direction, so twod
// becomes 2 and d2_dirs {0, 2}; a 1 x 1 x 9 block gives twod 1 and {2, -1}.
void set_d2_dirs(int slot) {
  PART* p = part_at(slot);
  if (!p || p->structure == 0) return;
  bool flat[3];
  int nflat = 0;
  for (int d = 0; d < 3; ++d) {
    flat[d] = p->ijk[d].count <= 1;
    nflat += flat[d];
  }
  if (nflat == 0) {
    p->twod = 0;
    p->d2_dirs[0] = p->d2_dirs[1] = -1;
  } else if (nflat == 1) {
    p->twod = 2;
    int k = 0;
    for (int d = 0; d < 3; ++d)
      if (!flat[d]) p->d2_dirs[k++] = d;
  } else if (nflat == 2) {
    p->twod = 1;
    for (int d = 0; d < 3; ++d)
      if (!flat[d]) p->d2_dirs[0] = d;
    p->d2_dirs[1] = -1;
  }
}

// Returns 1 with a*x + b*y + c*z + d = 0 in co, or -1 when the points span no plane. Points
// (0,0,2), (1,0,2), (0,1,2) give 0, 0, 1, -2, which is z = 2.
int points_to_coefficients(const float pt[9], float co[4]) {
  float x1 = pt[0], y1 = pt[1], z1 = pt[2];
  float x2 = pt[3], y2 = pt[4], z2 = pt[5];
  float x3 = pt[6], y3 = pt[7], z3 = pt[8];
  co[0] = y1 * (z2 - z3) + y2 * (z3 - z1) + y3 * (z1 - z2);
  co[1] = z1 * (x2 - x3) + z2 * (x3 - x1) + z3 * (x1 - x2);
  co[2] = x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2);
  co[3] = -(x1 * (y2 * z3 - y3 * z2) + x2 * (y3 * z1 - y1 * z3) + x3 * (y1 * z2 - y2 * z1));
  // Rounding residue becomes exact zero, because the tests below compare with 0.0f.
  float eps = 10.0f * Machine_Eps;
  for (int k = 0; k < 4; ++k)
    if (std::fabs(co[k]) <= eps) co[k] = 0.0f;
  float a = co[0], b = co[1], c = co[2];
  if (a == 0.0f && b == 0.0f && c == 0.0f) return -1;
  float div;
  if (a == 0.0f && b == 0.0f) {
    div = c;
  } else {
    // The divisor cannot be zero here: if a is zero, b is not, and the next test then picks b or a
    // larger c.
    div = a;
    if (b != 0.0f && (a == 0.0f || std::fabs(b) > std::fabs(a))) {
      div = b;
      if (c != 0.0f && std::fabs(c) > std::fabs(b)) div = c;
    }
  }
  // Dividing by the magnitude keeps the sign of the normal, which follows the order of the points:
  // 0, 0, -4, 8 becomes 0, 0, -1, 2.
  float m = std::fabs(div);
  for (int k = 0; k < 4; ++k) co[k] /= m;
  return 1;
}

// Leaves twod at 0 for volumes, 1 for parts of points and bars or surfaces lying in one plane, and
// 2 for other surfaces. The cheap tests on counts come first; coordinates are read only when those
// do not settle it.
void set_twod(int slot) {
  PART* p = part_at(slot);
  if (!p) return;
  if (p->structure == 0) {
    for (int t = Beg3D; t <= End3D; ++t)
      if (p->ne[t] > 0) {
        p->twod = 0;
        return;
      }
  } else {
    set_d2_dirs(slot);
    // A block with no flat direction (0) or with two (1) has its answer already. One that arrives
    // with 2 may still drop to 1 below if its nodes lie in a plane.
    if (p->twod != 2) return;
  }
  if (p->structure == 0) {
    int low = p->ne[Point] + p->ne[Bar02] + p->ne[Bar03];
    bool higher = false;
    for (int t = Tri03; t <= Hex20; ++t)
      if (p->ne[t] != 0) higher = true;
    if (low >= 1 && !higher) {
      p->twod = 1;
      return;
    }
  }
  // With Zomp2d set, whatever reaches this point counts as flat without a look at its coordinates.
  if (Zomp2d) {
    p->twod = 1;
    return;
  }
  if (p->structure != 0 && p->ncells == 0) {
    p->twod = 2;
    return;
  }
  float co[4];
  bool found = false;
  if (p->coords && p->nnode >= 3) {
    float pts[9];
    for (int c = 0; c < 3; ++c) pts[c] = p->coords[c][1];
    // Node 1 stays fixed while pairs of neighbouring nodes are tried until three are not in line.
    // If nodes 1 to 3 are collinear and 4 is off the line, j = 2 fails and j = 3 finds the plane.
    for (int j = 2; j + 1 <= p->nnode; ++j) {
      for (int c = 0; c < 3; ++c) {
        pts[3 + c] = p->coords[c][j];
        pts[6 + c] = p->coords[c][j + 1];
      }
      if (points_to_coefficients(pts, co) == 1) {
        found = true;
        break;
      }
    }
  }
  // Missing coordinates, fewer than three nodes and nodes all in line end here too.
  if (!found) {
    p->twod = 2;
    return;
  }
  for (int n = 1; n <= p->nnode; ++n) {
    // Summed in double so that large terms cancel without float rounding. For the plane z = 2, a
    // node at z = 2.0005 leaves 0.0005 and passes, while one at 2.002 makes the part 2.
    double e = static_cast<double>(co[0]) * p->coords[0][n] + static_cast<double>(co[1]) * p->coords[1][n] +
               static_cast<double>(co[2]) * p->coords[2][n] + co[3];
    if (std::fabs(e) > TWOD_TOLERANCE) {
      p->twod = 2;
      return;
    }
  }
  p->twod = 1;
}

// Sets both flags from the values the elements really use and returns undef. When there is no
// storage to judge it returns 0 and leaves the flags alone. eliminate_undefined_elements acts only
// if both flags are set, so this has to run before it.
int set_def_undef(int slot, int v) {
  PART* p = part_at(slot);
  if (!p) return 0;
  int loc;
  PVAR* pv = storage(p, v, &loc);
  if (!pv) return 0;
  int nf = floats_of(v);
  if (nf == 0) return 0;
  bool def = false, und = false;
  auto note = [&](float x) {
    if (undefined(x))
      und = true;
    else
      def = true;
  };
  const int nodes_have = nodes_held(slot, v);
  auto element = [&](int t, int e, const int* nodes) {
    if (loc == PER_NODE) {
      for (int k = 0; k < Conmany[t]; ++k) {
        int n = nodes[k];
        // Nodes beyond the part or its storage count as neither defined nor undefined.
        if (n < 0 || n > p->nnode || n >= nodes_have) continue;
        // Values lie node by node, so for a vector (nf = 3) node 5 is judged by v[15], its x.
        note(pv->rn->v[static_cast<size_t>(n) * nf]);
      }
    } else if (pv->re->e[t] && e < rows_held(slot, t, v)) {
      note(pv->re->e[t][e][0]);
    }
  };
  if (p->structure != 0) {
    int nodes[8];
    for (int c = 0; c < p->ncells && !(def && und); ++c)
      if (structured_cell_nodes(slot, p->cell_type, c, nodes, 0) != -1) element(p->cell_type, c, nodes);
  } else {
    for (int t = 0; t <= Hex20 && !(def && und); ++t)
      for (int e = 0; e < p->ne[t] && p->ele_con[t] && !(def && und); ++e) element(t, e, p->ele_con[t][e]);
  }
  pv->defined = def ? 1 : 0;
  pv->undef = und ? 1 : 0;
  return pv->undef;
}

namespace {

// Moves row `from` of a block array down to row `to` (same width), when the array has the row.
template <class T>
void move_row(T** rows, int width, int from, int to) {
  // The contents move, not the row pointers, so each pointer keeps its own place in the block.
  if (rows && from != to) memmove(rows[to], rows[from], static_cast<size_t>(width) * sizeof(T));
}

}  // namespace

// Marks first, then packs each type in place, since packing overwrites rows the marking must read.
// A part with only undefined values is left whole, because defined is then 0.
void eliminate_undefined_elements(int slot, int v) {
  PART* p = part_at(slot);
  if (!p || p->structure != 0) return;  // blocks keep their lattice
  int loc;
  PVAR* pv = storage(p, v, &loc);
  if (!pv || !pv->defined || !pv->undef) return;
  int nf = floats_of(v);
  if (nf == 0) return;
  std::vector<std::vector<char>> drop(DEFINED_TYPES);
  bool any = false;
  const int nodes_have = nodes_held(slot, v);
  for (int t = 0; t <= Hex20; ++t) {
    if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
    const int rows_have = rows_held(slot, t, v);
    drop[t].assign(static_cast<size_t>(p->ne[t]), 0);
    for (int e = 0; e < p->ne[t]; ++e) {
      bool bad = false;
      if (loc == PER_NODE) {
        // One undefined node is enough to drop the element.
        for (int k = 0; k < Conmany[t] && !bad; ++k) {
          int n = p->ele_con[t][e][k];
          if (n >= 0 && n <= p->nnode && n < nodes_have && undefined(pv->rn->v[static_cast<size_t>(n) * nf])) bad = true;
        }
      } else if (pv->re->e[t] && e < rows_have) {
        bad = undefined(pv->re->e[t][e][0]);
      }
      if (bad) {
        drop[t][static_cast<size_t>(e)] = 1;
        any = true;
      }
    }
  }
  if (!any) return;
  PALLOC* pa = Palloc[slot];
  int highest = Vsum.highest;
  for (int t = 0; t <= Hex20; ++t) {
    // Types skipped by the marking pass have an empty list and nothing to pack.
    if (drop[t].empty()) continue;
    int kept = 0;
    int sides = Facen[t];
    for (int e = 0; e < p->ne[t]; ++e) {
      if (drop[t][static_cast<size_t>(e)]) continue;
      // Of elements 0 to 4 with 1 and 3 dropped, 0 stays, 2 moves to 1 and 4 to 2, and the count
      // becomes 3. As kept never passes e, no row is overwritten before it has moved.
      if (e != kept) {
        move_row(p->ele_con[t], p->ele_con_cols[t] > 0 ? p->ele_con_cols[t] : Conmany[t], e, kept);
        if (p->eleid[t]) p->eleid[t][kept] = p->eleid[t][e];
        // Neighbour maps are indexed [side][element].
        if (p->ele_map_c[t] && pa && pa->ele_map_c[t] > e)
          for (int s = 0; s < sides && s < p->ele_map_c_rows[t]; ++s) p->ele_map_c[t][s][kept] = p->ele_map_c[t][s][e];
        if (p->ele_map_t[t] && pa && pa->ele_map_t[t] > e)
          for (int s = 0; s < sides && s < p->ele_map_t_rows[t]; ++s) p->ele_map_t[t][s][kept] = p->ele_map_t[t][s][e];
        // Per-element values of every variable the part holds per element, real and imaginary.
        for (int w = 0; w <= highest && p->va && w < Vsum.alloc; ++w) {
          PVAR* q = p->va[w];
          const FVAR* f = vars_record(w);
          if (!q || !f || !f->used) continue;
          int wf = var_type_floats(f->type);
          if (wf == 0) continue;
          int cols = 1;
          // A row can hold several values per element: 4 vector values are 12 floats, and all of
          // them must move together.
          if (pa && pa->num_enods_va[t]) cols = pa->num_enods_va[t][w] > 0 ? pa->num_enods_va[t][w] : 1;
          // Storage left from an earlier build may have fewer rows than the part: only its own
          // rows move.
          if (e >= rows_held(slot, t, w)) continue;
          for (PVEL* el : {q->re, q->ie})
            if (el && el->e[t]) memmove(el->e[t][kept], el->e[t][e], static_cast<size_t>(cols) * wf * sizeof(float));
        }
      }
      ++kept;
    }
    // Lowered only after the type is packed, because the loop above runs to the old count.
    p->ne[t] = kept;
  }
  // The neighbour maps name elements by index, which just changed.
  p->map_built = 0;
  // Nodal values were not touched and may still be undefined at nodes no element uses, so only
  // per-element storage loses the flag.
  if (loc == PER_ELEM) pv->undef = 0;
}

// Drops client numbers that have no part or whose part_kind equals kind, keeping the order of the
// rest. With 9 unknown, {4, 9, 7} becomes {4, 7, -1} and count 2. The return value is Cx_err, not
// the count.
int cull_from_ext_plist(int* count, int* list, int order, int kind) {
  int n = *count;
  int i = 0;
  while (i < n) {
    int c = list[i];
    int s = find_part(c);
    bool gone = s < 0 || !part_at(s) || part_at(s)->part_kind == kind;
    if (gone) {
      for (int k = i; k < n - 1; ++k) list[k] = list[k + 1];
      list[n - 1] = -1;
      --n;
      // i stays put, as the next entry has just moved into this place.
      continue;
    }
    ++i;
  }
  *count = n;
  if (order && n >= 2) {
    // A failed ordering is only reported; the culled list and its count stand.
    if (order_largest_parts_first(n, list) != 0)
      cx_report_error("cull_from_ext_plist", "isosurf", __LINE__, "ordering largest external parts first", 0);
  }
  return Cx_err;
}
