// Skin part construction: surface triangles (quads split around a centre node), smoothed node
// normals, a wedge layer of one thickness on both sides, shrunk while an offset face turns over.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "elements/border.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/smooth.h"
#include "server/vecutil.h"
#include "traces/skin.h"

namespace {

// Turns a part's surface into a thin layer of six-node wedges kept in a second PART.
// build_skin_part prepares that PART and picks the source: the border faces of a volume part, or
// the part's own faces when twod is set. build_layer then makes triangles, coordinates, thickness,
// normals, wedges and the normal field in that fixed order, later stages reading arrays the
// earlier ones left in the skin. With n surface nodes, numbered from 1, nodes 1..n end up as the
// lower layer and n+1..2n as the upper one, the surface lying midway.
constexpr int NORMAL_PER_NODE = 1;
constexpr int NORMAL_ONE = 2;

// Indexed like the nodes, from 1; build_layer sizes each axis n + 1, or 2 when a planar part has
// one normal in entry 1.
struct Normals {
  std::vector<double> n[3];  // entries 1..N (or entry 1 only, one normal)
};

bool unstructured_surface(const PART* p) { return p->structure == 0; }

// Quads to split: structured parents count their shown cells.
int quad_count(const PART* p) { return p->structure ? p->nshown : p->ne[Qua04] + p->ne[Qua08]; }

// Border face offset of a border type in the numbering of the border parent map.
int border_offset(const PART* p, int type) {
  // The faces of a type start after those of the lower-numbered types: with 5 faces in the first
  // type and 10 in the second, the third starts at 15.
  int k = 0;
  for (int t = Bar02; t < type; ++t) k += p->nbord[t];
  return k;
}

void empty_skin(PART* s) {
  s->nnode = 0;
  s->ne[Pen06] = 0;
  s->ne[Tri03] = 0;
}

void default_normal(double* n) { n[0] = n[1] = n[2] = SKIN_DEFAULT_NORMAL; }

}  // namespace

// Returns 1 on success, also for a part without faces, and -1 when an allocation fails. Tri03 gets
// the triangles, Bar02 the parent type and element of the same triangle row, Qua04 the corners of
// the split quads, from which centre positions and normals are later averaged. ntri is the size
// reserved; the rows really filled are counted in nt.
int make_skin_triangles(PART* skin, int slot, int ns, int nq, int border) {
  PART* p = Parts[slot];
  int ntri = 4 * nq;
  if (border)
    ntri += p->nbord[Tri03] + p->nbord[Tri06];
  else if (unstructured_surface(p))
    ntri += p->ne[Tri03] + p->ne[Tri06];
  skin->ne[Tri03] = 0;
  if (ntri == 0) return 1;
  if (skinpart_alloc(skin, slot, ELECON, Tri03, ntri, 3, 1) != 1) return -1;
  if (nq > 0 && skinpart_alloc(skin, slot, ELECON, Qua04, nq, 4, 1) != 1) return -1;
  if (skinpart_alloc(skin, slot, ELECON, Bar02, ntri, 2, 1) != 1) return -1;
  int** tri = skin->ele_con[Tri03];
  int** par = skin->ele_con[Bar02];
  int** qc = skin->ele_con[Qua04];
  int nt = 0, q = 0;
  auto add = [&](int a, int b, int c, int type, int elem) {
    tri[nt][0] = a;
    tri[nt][1] = b;
    tri[nt][2] = c;
    par[nt][0] = type;
    par[nt][1] = elem;
    ++nt;
  };
  auto add_quad = [&](const int* c4, int type, int elem) {
    // Centre nodes are numbered after the ns surface nodes, in quad order: with ns = 100 the first
    // quad gets node 101, the second 102. make_skin_coords and the normal code rely on the same
    // numbering.
    int c = ns + 1 + q;
    add(c4[0], c4[1], c, type, elem);
    add(c4[1], c4[2], c, type, elem);
    add(c4[2], c4[3], c, type, elem);
    add(c4[3], c4[0], c, type, elem);
    for (int k = 0; k < 4; ++k) qc[q][k] = c4[k];
    ++q;
  };
  if (border) {
    for (int t : Tris) {
      int off = border_offset(p, t);
      for (int e = 0; e < p->nbord[t]; ++e) {
        int type = 0, elem = 0;
        unpack_elem_border_map(p, off + e, &type, &elem);
        const int* r = p->ele_con_border[t][e];
        add(r[0], r[1], r[2], type, elem);
      }
    }
    for (int t : Quas) {
      int off = border_offset(p, t);
      for (int e = 0; e < p->nbord[t] && q < nq; ++e) {
        int type = 0, elem = 0;
        unpack_elem_border_map(p, off + e, &type, &elem);
        add_quad(p->ele_con_border[t][e], type, elem);
      }
    }
  } else if (unstructured_surface(p)) {
    for (int t : Tris)
      for (int e = 0; e < p->ne[t]; ++e) add(p->ele_con[t][e][0], p->ele_con[t][e][1], p->ele_con[t][e][2], t, e);
    for (int t : Quas)
      for (int e = 0; e < p->ne[t] && q < nq; ++e) add_quad(p->ele_con[t][e], t, e);
  } else {
    int nodes[8];
    for (int cell = 0; cell < p->ncells && q < nq; ++cell)
      if (structured_cell_nodes(slot, Qua04, cell, nodes, 0) == 1) add_quad(nodes, Qua04, cell);
  }
  skin->ne[Tri03] = nt;
  return 1;
}

// Reserves both layers at once, 2n + 1 entries with entry 0 unused, but sets 1..n alone.
// make_skin_wedges fills the rest and finally moves 1..n off the surface too.
int make_skin_coords(PART* skin, int slot, int ns, int n, int border) {
  PART* p = Parts[slot];
  if (skinpart_alloc(skin, slot, PCOORD, 0, 3, 2 * n + 1, 1) != 1) return -1;
  float** x = skin->coords;
  for (int i = 1; i <= ns; ++i) {
    int src = border ? p->border_map[i] : i;
    for (int d = 0; d < 3; ++d) x[d][i] = p->coords[d][src];
  }
  int nq = n - ns;
  int** qc = skin->ele_con[Qua04];
  for (int q = 0; q < nq && qc; ++q)
    for (int d = 0; d < 3; ++d) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += x[d][qc[q][k]];
      x[d][ns + 1 + q] = sum * 0.25f;
    }
  return 1;
}

// Mean extent of the triangles' bounding boxes, averaged over the three axes. A single triangle
// (0,0,0), (3,0,0), (0,3,0) has extents 3, 3 and 0 and gives 2. Dtlimit_skin is the lower bound.
float get_skin_thickness(PART* skin) {
  int nt = skin->ne[Tri03];
  // No triangles: no wedges will read the thickness; take the limit rather than a mean of nothing.
  if (nt <= 0) return Dtlimit_skin;
  double ext[3] = {0.0, 0.0, 0.0};
  for (int t = 0; t < nt; ++t) {
    const int* r = skin->ele_con[Tri03][t];
    for (int d = 0; d < 3; ++d) {
      float lo = skin->coords[d][r[0]], hi = lo;
      for (int k = 1; k < 3; ++k) {
        float v = skin->coords[d][r[k]];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
      ext[d] += hi - lo;
    }
  }
  float t0 = static_cast<float>((ext[0] / nt + ext[1] / nt + ext[2] / nt) / 3.0);
  return t0 < Dtlimit_skin ? Dtlimit_skin : t0;
}

// Returns 0 with a unit normal in out, or 1 with out untouched when the corners are degenerate.
// Edge 0-1 is paired with each further corner in turn, so a quad whose first three nodes are
// collinear can still get its normal from the fourth.
int get_element_normal(PART* skin, int type, int elem, float* out) {
  const int* r = skin->ele_con[type][elem];
  int last = type == Tri03 ? 2 : Conmany[type] - 1;
  for (int k = 2; k <= last; ++k) {
    float e1[3], e2[3], n[3];
    for (int d = 0; d < 3; ++d) {
      e1[d] = skin->coords[d][r[1]] - skin->coords[d][r[0]];
      e2[d] = skin->coords[d][r[k]] - skin->coords[d][r[0]];
    }
    // Both edges are normalised first, so the length test below judges the angle between them
    // rather than the size of the element.
    normlz(e1);
    normlz(e2);
    cross_prod(e1, e2, n);
    double len = std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                           static_cast<double>(n[2]) * n[2]);
    if (len > Machine_Eps_Double) {
      for (int d = 0; d < 3; ++d) out[d] = static_cast<float>(n[d] / len);
      return 0;
    }
  }
  return 1;
}

namespace {

// Fills nm and tells through mode how to index it. Unless planar is set, smooth_begin must have
// run before; smooth_end is called here. Only border surfaces are turned by sign, the -1 or 1 from
// n_direction.
bool make_skin_normals(PART* skin, int n, int ns, int nq, int* mode, int sign, Normals& nm, int border, int planar) {
  int nt = skin->ne[Tri03];
  if (planar) {
    double one[3];
    default_normal(one);
    float f[3];
    for (int t = 0; t < nt; ++t)
      if (get_element_normal(skin, Tri03, t, f) == 0) {
        for (int d = 0; d < 3; ++d) one[d] = f[d];
        break;
      }
    for (int d = 0; d < 3; ++d) nm.n[d][1] = one[d];
    *mode = NORMAL_ONE;
    return true;
  }
  for (int t = 0; t < nt; ++t) {
    float f[3];
    if (get_element_normal(skin, Tri03, t, f) != 0) f[0] = f[1] = f[2] = SKIN_DEFAULT_NORMAL;
    for (int k = 0; k < 3; ++k) smooth_add(f, skin->ele_con[Tri03][t][k]);
  }
  smooth_them(n);
  for (int i = 1; i <= n; ++i) {
    float f[3];
    int count = smooth_get_by_node(f, i);
    double v[3];
    if (count == 0 || (f[0] == 0.0f && f[1] == 0.0f && f[2] == 0.0f)) {
      default_normal(v);
      if (count != 0 && border)
        for (double& c : v) c *= sign;
    } else {
      for (int d = 0; d < 3; ++d) v[d] = border ? f[d] * static_cast<double>(sign) : f[d];
    }
    for (int d = 0; d < 3; ++d) nm.n[d][i] = v[d];
  }
  smooth_end();
  *mode = NORMAL_PER_NODE;
  // Centre nodes take the unit mean of their quad's corners in place of the smoothed value, so
  // this has to follow the loop that finishes the corner normals.
  int** qc = skin->ele_con[Qua04];
  for (int q = 0; q < nq && qc; ++q) {
    double m[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 4; ++k)
      for (int d = 0; d < 3; ++d) m[d] += nm.n[d][qc[q][k]];
    for (double& c : m) c *= 0.25;
    double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (len < Machine_Eps)
      default_normal(m);
    else
      for (double& c : m) c /= len;
    for (int d = 0; d < 3; ++d) nm.n[d][ns + 1 + q] = m[d];
  }
  return true;
}

// Position of surface node i moved by s * t along its normal.
void offset_skin_node(int node, const float* p, const Normals& nm, int mode, float* out, float t, int side) {
  double s = side == 0 ? 1.0 : -1.0;
  int k = mode == NORMAL_ONE ? 1 : node;
  for (int d = 0; d < 3; ++d) out[d] = static_cast<float>(p[d] + s * t * nm.n[d][k]);
}

// One thickness t serves the whole skin, so a single folding wedge thins the layer everywhere.
// Each side in turn is tried as the upper layer against the unmoved surface in nodes 1..n, and at
// the end the layers are set to +t and -t. surf must be a copy, since that last step overwrites
// nodes 1..n.
bool make_skin_wedges(PART* skin, int slot, int planar, int mode, int n, const Normals& nm, float t0,
                      const std::vector<float> surf[3]) {
  int nt = skin->ne[Tri03];
  float** x = skin->coords;
  auto place = [&](int side_layer, float t, int side) {
    for (int i = 1; i <= n; ++i) {
      float p[3] = {surf[0][i], surf[1][i], surf[2][i]}, o[3];
      offset_skin_node(i, p, nm, mode, o, t, side);
      for (int d = 0; d < 3; ++d) x[d][side_layer + i] = o[d];
    }
  };
  auto make_rows = [&]() {
    if (nt > 0 && skinpart_alloc(skin, slot, ELECON, Pen06, nt, 6, 1) != 1) return false;
    for (int w = 0; w < nt; ++w) {
      const int* r = skin->ele_con[Tri03][w];
      int* o = skin->ele_con[Pen06][w];
      for (int k = 0; k < 3; ++k) {
        o[k] = r[k];
        o[k + 3] = r[k] + n;
      }
    }
    return true;
  };
  skin->nnode = 2 * n;
  skin->ne[Pen06] = 0;
  if (planar) {
    place(n, t0, 0);
    place(0, t0, 1);
    if (!make_rows()) return false;
    skin->ne[Pen06] = nt;
    return true;
  }
  // After a cut, t_base is the thickness one shrink step above t, so the first trial for the next
  // wedge equals t and a wedge that opens there changes nothing. If SKIN_SHRINK were 0.5, a wedge
  // folded at 1 and 0.5 but open at 0.25 would leave t = 0.25 and t_base = 0.5.
  float t = t0, t_base = t0;
  bool rows_made = false;
  for (int side = 0; side < 2; ++side) {
    double s = side == 0 ? 1.0 : -1.0;
    bool first = true;
    for (;;) {
      // When the first pass lowers t, a second one places the layer again without testing, and
      // then the loop ends.
      float t_pass = t;
      place(n, t_pass, side);
      if (first) {
        if (!rows_made) {
          if (!make_rows()) return false;
          rows_made = true;
        }
        skin->ne[Pen06] = 0;
        for (int w = 0; w < nt; ++w) {
          skin->ne[Pen06]++;
          const int* r = skin->ele_con[Pen06][w];
          if (!(t_pass > Dtlimit_skin) || test_wedge_fold(r, x) >= 0.0) continue;
          float tc[3][7];
          float* rows[3] = {tc[0], tc[1], tc[2]};
          // Trial thicknesses are tested on a private copy of the six nodes, so the other wedges
          // are still judged on the layer placed at t_pass.
          for (int k = 0; k < 6; ++k)
            for (int d = 0; d < 3; ++d) tc[d][k] = x[d][r[k]];
          static const int scratch_nodes[6] = {0, 1, 2, 3, 4, 5};
          float t_c = t_base, t_prev = t_c;
          bool unfolded = false;
          while (t_c > Dtlimit_skin) {
            t_prev = t_c;
            t_c = SKIN_SHRINK * t_c;
            for (int k = 0; k < 3; ++k)
              for (int d = 0; d < 3; ++d) tc[d][k + 3] = static_cast<float>(surf[d][r[k]] + s * t_c * nm.n[d][r[k]]);
            if (test_wedge_fold(scratch_nodes, rows) >= 0.0) {
              unfolded = true;
              break;
            }
          }
          if (unfolded && t_c < t && t_c > Dtlimit_skin) {
            t_base = t_prev;
            t = t_c;
          }
        }
        first = false;
      }
      if (t == t_pass) break;
    }
  }
  place(n, t, 0);
  place(0, t, 1);
  return true;
}

// Needs the Qua04 rows, while the triangle rows may be gone. Node i starts at v[3 * i], and both
// layers get the same normals, so a value interpolated in a wedge does not vary across the layer.
bool store_skin_normals(PART* skin, int slot, const Normals& nm, int ns, int nq, int n, int planar) {
  skin->nnode = 2 * n;
  if (inpvar_alloc_field(slot, 1, VECTOR, PER_NODE, nullptr, 1) != 1) return false;
  PVAR* f = skin->va ? skin->va[Vfindex] : nullptr;
  if (!f || !f->rn || !f->rn->v) return false;
  float* v = f->rn->v;
  if (planar) {
    for (int i = 1; i <= 2 * n; ++i)
      for (int d = 0; d < 3; ++d) v[3 * i + d] = static_cast<float>(nm.n[d][1]);
    return true;
  }
  for (int i = 1; i <= ns; ++i)
    for (int d = 0; d < 3; ++d) v[3 * i + d] = static_cast<float>(nm.n[d][i]);
  int** qc = skin->ele_con[Qua04];
  for (int q = 0; q < nq && qc; ++q)
    for (int d = 0; d < 3; ++d) {
      // The centre stores the plain mean here, not the unit vector used for offsetting: two
      // corners with (1,0,0) and two with (0,1,0) give (0.5,0.5,0) instead of (0.707,0.707,0).
      double m = 0.0;
      for (int k = 0; k < 4; ++k) m += nm.n[d][qc[q][k]];
      v[3 * (ns + 1 + q) + d] = static_cast<float>(m * 0.25);
    }
  for (int i = 1; i <= n; ++i)
    for (int d = 0; d < 3; ++d) v[3 * (n + i) + d] = v[3 * i + d];
  return true;
}

// Triangles, coordinates, normals, wedges and the normal field; false leaves the skin empty.
bool build_layer(PART* skin, int slot, int ns, int nq, int border, int planar, int sign) {
  int n = ns + nq;
  if (make_skin_triangles(skin, slot, ns, nq, border) != 1) return false;
  if (make_skin_coords(skin, slot, ns, n, border) != 1) return false;
  float t0 = get_skin_thickness(skin);
  Normals nm;
  for (auto& r : nm.n) r.assign(planar ? 2 : static_cast<size_t>(n) + 1, 0.0);
  int mode = 0;
  // No return lies between this call and the smooth_end in make_skin_normals, so the smoothing is
  // closed again on each path.
  if (!planar && smooth_begin(n) != 1) return false;
  make_skin_normals(skin, n, ns, nq, &mode, sign, nm, border, planar);
  std::vector<float> surf[3];
  for (int d = 0; d < 3; ++d) surf[d].assign(skin->coords[d], skin->coords[d] + n + 1);
  if (!make_skin_wedges(skin, slot, planar, mode, n, nm, t0, surf)) return false;
  skinpart_dealloc(skin, slot, ELECON, Tri03);
  skin->ne[Tri03] = 0;
  return store_skin_normals(skin, slot, nm, ns, nq, n, planar);
}

}  // namespace

// Dot product of the normals of triangles 0-1-2 and 3-4-5. A negative value means that the offset
// face has turned over; zero, as for a collapsed face, passes as unfolded in make_skin_wedges. x
// is indexed by axis, then by the node numbers in w.
double test_wedge_fold(const int* w, float* const* x) {
  double a[3], b[3], c[3], e[3], n1[3], n2[3];
  for (int d = 0; d < 3; ++d) {
    a[d] = static_cast<double>(x[d][w[1]]) - x[d][w[0]];
    b[d] = static_cast<double>(x[d][w[2]]) - x[d][w[0]];
    c[d] = static_cast<double>(x[d][w[4]]) - x[d][w[3]];
    e[d] = static_cast<double>(x[d][w[5]]) - x[d][w[3]];
  }
  cross_prod_double(a, b, n1);
  cross_prod_double(c, e, n2);
  return dot_prod_double(n1, n2);
}

// Takes the sign for the border normals from one volume element: -1 when the normal of its base
// corners points towards the fourth picked node, else 1. The tetrahedron (0,0,0), (1,0,0),
// (0,1,0), (0,0,1) has base normal (0,0,1) and dot product 1, giving -1.
int n_direction(int slot) {
  PART* p = Parts[slot];
  int nodes[20];
  const int* row = nullptr;
  int pick[4] = {0, 1, 2, 3};
  if (p->structure) {
    for (int cell = 0; cell < p->ncells && p->nshown > 0; ++cell)
      if (structured_cell_nodes(slot, Hex08, cell, nodes, 0) == 1) {
        row = nodes;
        break;
      }
    // With a four-cornered base, nodes 0, 1 and 3 span it and node 4 lies off it.
    pick[2] = 3;
    pick[3] = 4;
  } else {
    static const int order[8] = {Tet04, Tet10, Hex08, Hex20, Pen06, Pen15, Pyr05, Pyr13};
    for (int t : order)
      if (p->ne[t] > 0 && p->ele_con[t]) {
        row = p->ele_con[t][0];
        if (t == Hex08 || t == Hex20 || t == Pyr05 || t == Pyr13) {
          pick[2] = 3;
          pick[3] = 4;
        }
        break;
      }
  }
  if (!row) {
    printf("PROB: Trouble determining direction for skin on part %d\n", p->gui_part_num);
    fflush(stdout);
    return 1;
  }
  double q[4][3];
  for (int k = 0; k < 4; ++k)
    for (int d = 0; d < 3; ++d) q[k][d] = p->coords[d][row[pick[k]]];
  double a[3], b[3], c[3], n[3];
  for (int d = 0; d < 3; ++d) {
    a[d] = q[1][d] - q[0][d];
    b[d] = q[2][d] - q[0][d];
    c[d] = q[3][d] - q[0][d];
  }
  cross_prod_double(a, b, n);
  return dot_prod_double(n, c) >= 0.0 ? -1 : 1;
}

// Returns 5 for a bad slot, 1 when an allocation fails and 0 otherwise, also for an existing skin
// that is kept and for one left empty. A rebuild deletes the old skin, so pointers to it must be
// fetched again.
int build_skin_part(int slot, int rebuild) {
  if (slot < 0 || slot >= MAXPART || !Parts[slot]) return 5;
  PART* p = Parts[slot];
  if (p->skin) {
    if (!rebuild) return 0;
    delete_skin_part(slot, p->skin);
    p->skin = nullptr;
  }
  if (parts_skin_alloc(slot) != 1 || !p->skin) return 1;
  PART* s = p->skin;
  s->gui_part_num = slot;
  skin_mode(s) = SKIN_MODE_SURFACE;
  s->nsided_on = 0;
  snprintf(s->description, DESCRIPTION_LEN, "Skin of internal %d", slot);
  s->map_built = s->nsided_map_built = 0;
  s->twod = 0;
  // The counts of one wedge, six nodes and one Pen06, stand while the variables are allocated,
  // because those arrays are scratch for a single wedge. The real counts follow in build_layer.
  s->nnode = 6;
  skin_side_fixed(s) = 0;
  skin_side(s) = 1;
  skin_offset(s) = 0.0f;
  skin_refill(s) = 0;
  s->ne[Pen06] = 1;
  for (int v = 1; v <= Vsum.highest; ++v) {
    int loc = -1;
    if (var_and_pvar_exists(p, v, &loc) && (loc == PER_NODE || loc == PER_ELEM))
      if (inpvar_alloc(slot, 1, v, loc, 1) != 1) return 1;
  }
  s->ne[Pen06] = 0;
  bool built = false;
  if (p->twod == 0) {
    if (p->nbord_nodes == 0) create_border(slot);
    int ns = p->nbord_nodes, nq = p->nbord[Qua04] + p->nbord[Qua08];
    if (ns != 0) built = build_layer(s, slot, ns, nq, 1, 0, n_direction(slot));
  } else {
    int ns = p->nnode, nq = quad_count(p);
    // twod == 2 selects a smoothed normal per node; other nonzero values are treated as flat, with
    // one normal.
    if (ns != 0) built = build_layer(s, slot, ns, nq, 0, p->twod == 2 ? 0 : 1, 1);
  }
  if (!built) empty_skin(s);
  skinpart_dealloc(s, slot, ELECON, Tri03);
  s->ne[Tri03] = 0;
  return 0;
}
