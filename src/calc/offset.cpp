// Values of a variable at points moved off a part's surface along its normal: each node of a
// surface part's tria3, tria6 and quad4 elements is moved by the distance, the moved point is
// located in the model's volume parts (the first from scratch, turning the direction once when
// that point lies outside; later ones walking from the last element found), and the value found
// there is written at the node (or at the element, for a per-element source). A volume part
// moves the nodes of its border faces along their mean face normal, turned into the part, and
// looks the points up in itself.
#include <cstdio>

#include "calc/calccmd.h"
#include "calc/pfunc.h"
#include "elements/border.h"
#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/shape.h"
#include "elements/varvalues.h"
#include "elements/walk.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/smooth.h"
#include "server/vecutil.h"
#include "traces/skin.h"

namespace {

constexpr int OFFSET_MAX_NODES = 21;  // node buffers of one element or face
constexpr int SURFACE_PARTS = 1;      // a planar part (or lines only)
constexpr int CURVED_PARTS = 2;       // a curved surface

// Writes the located values of the source at node `node` or element (type, elem) of the result.
void write_values(PVAR* res, int loc, int source_type, int node, int type, int elem, const float* vals) {
  const int width = source_type == SCALAR ? 1 : 3;
  float* out = nullptr;
  float* imag = nullptr;
  if (loc == PER_NODE) {
    if (!res->rn || !res->rn->v) return;
    out = res->rn->v + (source_type == TENSOR ? 9 : width) * node;
    if (source_type != TENSOR && res->in && res->in->v) imag = res->in->v + width * node;
  } else {
    if (!res->re || !res->re->e[type]) return;
    out = res->re->e[type][elem];
    if (source_type != TENSOR && res->ie && res->ie->e[type]) imag = res->ie->e[type][elem];
  }
  if (source_type == TENSOR) {
    for (int k = 0; k < 6; ++k) out[k] = vals[k];
  } else {
    for (int k = 0; k < width; ++k) out[k] = vals[k];
    if (imag)
      for (int k = 0; k < width; ++k) imag[k] = vals[width + k];
  }
  if (out[0] == Undef_value)
    res->undef = 1;
  else
    res->defined = 1;
}

// Border faces of the types walked for offsets, in border order: fn(type, face, parent index of
// the face in the border parent map, its node numbers in the part).
template <class Fn>
void for_each_offset_face(const PART* p, Fn fn) {
  int first = 0;  // faces of the types before, bar2 on
  for (int t = Bar02; t < NBORD_TYPES; ++t) {
    bool walked = t == Tri03 || t == Tri06 || t == Qua04;
    for (int e = 0; walked && p->ele_con_border[t] && e < p->nbord[t]; ++e) {
      int nodes[OFFSET_MAX_NODES];
      const int* row = p->ele_con_border[t][e];
      bool ok = true;
      for (int k = 0; k < Conmany[t]; ++k) {
        int b = row[k];
        ok = ok && b >= 1 && b <= p->nbord_nodes;
        nodes[k] = ok ? p->border_map[b] : 0;
        ok = ok && nodes[k] >= 1 && nodes[k] <= p->nnode;
      }
      if (ok) fn(t, e, first + e, nodes);
    }
    first += p->nbord[t];
  }
}

void face_coords(const PART* p, int n, const int* nodes, float xyz[3][OFFSET_MAX_NODES]) {
  for (int k = 0; k < n; ++k)
    for (int a = 0; a < 3; ++a) xyz[a][k] = p->coords[a][nodes[k]];
}

}  // namespace

int get_plane_normal(int n, const float coords[3][OFFSET_MAX_NODES], float normal[3]) {
  if (n < 3) return -1;
  for (int i = 1; i + 1 < n && i + 1 < OFFSET_MAX_NODES; ++i) {
    const float pts[9] = {coords[0][0], coords[1][0], coords[2][0], coords[0][i],     coords[1][i],
                          coords[2][i], coords[0][i + 1], coords[1][i + 1], coords[2][i + 1]};
    float c[4];
    if (points_to_coefficients(pts, c) != 1) continue;
    normal[0] = c[0];
    normal[1] = c[1];
    normal[2] = c[2];
    normlz(normal);
    return 1;
  }
  return -1;
}

void get_offset_node_value(int k, const int* nodes, const float coords[3][OFFSET_MAX_NODES], const float normal[3],
                           float distance, float* sign, int mode, int slot, int* hint_type, int* hint_elem,
                           int* hint_part, int nsearch, const int* search, PART*, int source, int result, int loc,
                           int type, int elem) {
  auto moved = [&](float out[3]) {
    for (int a = 0; a < 3; ++a) out[a] = coords[a][k] + normal[a] * *sign * distance;
  };
  float P[3];
  moved(P);
  const int own[1] = {slot};
  const int n = mode == 0 ? nsearch : 1;
  const int* list = mode == 0 ? search : own;
  double weights[SHAPE_MAX_NODES + 1];
  double vec[3];
  int part = *hint_part, e = *hint_elem, t = *hint_type;
  int found;
  if (part < 0 || e < 0 || t < 0) {
    found = search_global(P[0], P[1], P[2], n, list, &part, 0, &e, &t, weights, -1, vec, nullptr, 0, 0);
    if (found != 1 && mode == 0) {
      *sign = -*sign;
      moved(P);
      found = search_global(P[0], P[1], P[2], n, list, &part, 0, &e, &t, weights, -1, vec, nullptr, 0, 0);
    }
  } else {
    found = search_from(P[0], P[1], P[2], n, list, &part, 0, &e, &t, weights, -1, vec, 1, 0, 0);
  }
  if (found != 1) return;
  *hint_part = part;
  *hint_elem = e;
  *hint_type = t;
  const FVAR* src = vars_record(source);
  PVAR* res = calc_storage(slot, result);
  if (!src || !res) return;
  float vals[VALUES_VECTOR] = {};
  const int mask = PER_NODE | PER_ELEM;
  if (src->type == SCALAR)
    get_var_values(part, e, t, weights, mask, 1, &source, vals, 0, nullptr, nullptr, 0, nullptr, nullptr);
  else if (src->type == VECTOR)
    get_var_values(part, e, t, weights, mask, 0, nullptr, nullptr, 1, &source, vals, 0, nullptr, nullptr);
  else
    get_var_values(part, e, t, weights, mask, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, &source, vals);
  write_values(res, loc, src->type, nodes[k], type, elem, vals);
}

namespace {

// A volume part: the nodes of its border faces move into the part along their mean face normal.
void offset_in_volume(PART* p, int slot, int source, float distance, int result, int loc) {
  int stored = -1;
  if (!var_and_pvar_exists(p, source, &stored) || stored != loc) return;  // looked up in this part
  if (p->nbord_nodes == 0) create_border(slot);
  if (p->nbord_nodes == 0 || !p->border_map) return;
  if (p->structure == 0) build_map(p, 0, 0);
  if (init_plist_search_global(1, &slot, nullptr, 0) != 1)
    printf("Error initializing the search global strucutres...\n");
  if (smooth_begin(p->nnode) != 1) return;  // reported; no node normals to move along
  for_each_offset_face(p, [&](int t, int, int, const int* nodes) {
    float xyz[3][OFFSET_MAX_NODES];
    face_coords(p, Conmany[t], nodes, xyz);
    float normal[3] = {0.0f, 0.0f, 0.0f};
    if (get_plane_normal(Conmany[t], xyz, normal) != 1) normal[0] = normal[1] = normal[2] = 0.0f;
    for (int k = 0; k < Conmany[t]; ++k) smooth_add(normal, nodes[k]);
  });
  smooth_them(p->nnode);
  const float d = static_cast<float>(n_direction(slot));
  int hint_type = -1, hint_elem = -1, hint_part = -1;
  float sign = 1.0f;
  for_each_offset_face(p, [&](int t, int, int index, const int* nodes) {
    int ptype = t, pelem = 0;
    if (loc == PER_ELEM) unpack_elem_border_map(p, index, &ptype, &pelem);
    float xyz[3][OFFSET_MAX_NODES];
    face_coords(p, Conmany[t], nodes, xyz);
    for (int k = 0; k < Conmany[t]; ++k) {
      float normal[3] = {0.0f, 0.0f, 0.0f};
      if (smooth_get_by_node(normal, nodes[k]) > 0)
        for (float& c : normal) c *= d;
      else
        normal[0] = normal[1] = normal[2] = 0.0f;
      get_offset_node_value(k, nodes, xyz, normal, distance, &sign, 1, slot, &hint_type, &hint_elem, &hint_part, 0,
                            nullptr, p, source, result, loc, ptype, pelem);
    }
  });
}

}  // namespace

int pf_offset_variable(PART* p, int source, float distance, int result) {
  const int slot = p && p->gui_part_num >= 0 ? Part_cross[p->gui_part_num] : -1;
  const FVAR* src = vars_record(source);
  if (slot < 0 || !src) return 0;
  const int loc = static_cast<int>(src->vref);
  if (loc != PER_NODE && loc != PER_ELEM) return 0;
  if (p->twod == 0) {
    offset_in_volume(p, slot, source, distance, result, loc);
    return 0;
  }
  if (p->twod != SURFACE_PARTS && p->twod != CURVED_PARTS) return 0;
  if (p->nnode <= 0) return 0;
  static int search[MAXPART1];
  int nsearch = 0;
  for (int s = 0; s < Numparts && s < MAXPART1; ++s) {
    PART* q = Parts[s];
    if (!q || q->twod != 0 || q->nnode <= 0) continue;
    if (q->structure == 0) build_map(q, 0, 0);
    search[nsearch++] = s;
  }
  if (nsearch == 0) return 5;
  if (init_plist_search_global(nsearch, search, nullptr, 0) != 1)
    printf("Error initializing the search global structures...\n");
  int hint_type = -1, hint_elem = -1, hint_part = -1;
  float sign = 1.0f;
  float normal[3];
  bool have_normal = false;
  auto visit = [&](int type, int e, int n, const int* nodes) {
    float xyz[3][OFFSET_MAX_NODES];
    face_coords(p, n, nodes, xyz);
    if (p->twod == CURVED_PARTS || !have_normal) have_normal = get_plane_normal(n, xyz, normal) == 1;
    if (!have_normal) return;
    for (int k = 0; k < n; ++k)
      get_offset_node_value(k, nodes, xyz, normal, distance, &sign, 0, slot, &hint_type, &hint_elem, &hint_part,
                            nsearch, search, p, source, result, loc, type, e);
  };
  if (p->structure == 0) {
    for (int t : {Tri03, Tri06, Qua04})
      for (int e = 0; p->ele_con[t] && e < p->ne[t]; ++e) visit(t, e, Conmany[t], p->ele_con[t][e]);
  } else {
    const int t = p->cell_type;
    for (int c = 0; c < p->ncells && Conmany[t] <= 8; ++c) {
      int nodes[8];
      if (structured_cell_nodes(slot, t, c, nodes, 0) == 1) visit(t, c, Conmany[t], nodes);
    }
  }
  return 0;
}

namespace {

constexpr int KIND_OFFSET = 60;
constexpr int W7 = 0;   // src word 7: a scalar source
constexpr int W10 = 3;  // src word 10: a vector source

// The source's record exists and it is active; its in-use flag is not asked. A tensor source is
// refused: its result could get no definition.
bool offset_source_refused(const CALC_INPUTS& in) {
  const FVAR* f = in.var[0] >= 1 ? vars_record(in.var[0]) : nullptr;
  return !f || !f->active || (f->type != SCALAR && f->type != VECTOR);
}

CALC_COMMAND offset_command() {
  CALC_COMMAND c = {"compute_offset_variable", KIND_OFFSET, NCLASS_SCALAR, {CI_LOOSE}, true, false, false,
                    offset_source_refused,
                    [](const CALC_INPUTS& in, int v, PART* p) { pf_offset_variable(p, in.var[0], in.fconst, v); },
                    [](NCV_DEF* d, const CALC_INPUTS& in) {
                      d->src[vars_record(in.var[0])->type == SCALAR ? W7 : W10] = in.var[0];
                      d->fparm[0] = in.fconst;
                    }};
  c.class_of = [](const CALC_INPUTS& in) {
    const FVAR* f = in.var[0] >= 1 ? vars_record(in.var[0]) : nullptr;
    return f && f->type == VECTOR ? NCLASS_VECTOR : NCLASS_SCALAR;
  };
  c.setup = [](const CALC_INPUTS& in, FVAR* f) {
    const FVAR* s = vars_record(in.var[0]);
    f->vref = s->vref;
    f->undef = s->undef;
    f->modl.tset = s->modl.tset;
  };
  return c;
}
const CALC_COMMAND OffsetCommand = offset_command();

// The source lives on the volume parts, not on the part written: only its record is asked for.
int offset_row(int v, const NCV_DEF* d, int source) {
  if (source < 1 || !vars_record(source)) return 0;
  const int r = ncv_for_each_part(v, d, {}, {}, false, false, [&](int slot) {
    pf_offset_variable(Parts[slot], source, d->fparm[0], v);
    return 1;
  });
  smooth_end();
  return r;
}

int offset_scalar_row(int v, NCV_DEF* d, int) { return offset_row(v, d, d->src[W7]); }
int offset_vector_row(int v, NCV_DEF* d, int) { return offset_row(v, d, d->src[W10]); }

const NcvRowRegistrar offset_rows[] = {
    {KIND_OFFSET, NCLASS_SCALAR, {offset_scalar_row, nullptr}},
    {KIND_OFFSET, NCLASS_VECTOR, {offset_vector_row, nullptr}},
};

}  // namespace

int compute_offset_variable() {
  const int r = run_calc_command(OffsetCommand);
  smooth_end();
  return r;
}
