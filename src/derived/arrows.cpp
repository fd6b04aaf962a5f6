/*
 * Answers socket requests for vector arrows, element centres and tensor glyphs of parts. Each
 * handler reads its whole request, makes the border or feature representation if needed, walks the
 * part's elements or nodes and sends positions with the values found there. Values at an element
 * centre are gathered for all scalar and vector variables at once in the shared scratch TA.scal
 * and TA.scal2, so those must be sized before a walk and hold one element at a time. Replies that
 * announce a total walk twice, first to count and then to fill; both walks must visit the same
 * elements in the same order.
 */
#include "derived/arrows.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "calc/eigen.h"
#include "derived/feature.h"
#include "elements/border.h"
#include "elements/snormal.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr int MEASURED_KIND = 12;      // measured-particle part
constexpr int REP_BORDER = 1;
constexpr int REP_FEATURE = 2;
constexpr int REP_FULL = 3;
constexpr int REP_BOX = 5;
constexpr int MAX_ELEM_NODES = 20;     // hexa20
constexpr int TENSOR_FLOATS = 9;       // stored floats of a tensor
constexpr float MIN_SURFACE_VECTOR = 1e-6f;  // shorter vectors give no projected arrow

PART* part_of(int slot) { return slot >= 0 && slot < MAXPART ? Parts[slot] : nullptr; }

// Clamped to the allocated table, and 0 when there is no table, so loops from 1 to this value then
// do nothing.
int highest_var() { return Vars ? std::max(0, std::min(Vsum.highest, Vsum.alloc - 1)) : 0; }

bool in_var_range(int v) { return v >= 1 && v <= highest_var(); }

// When this holds, a full walk visits the n-sided rows alone and leaves out the part's other
// element types.
bool nsided_walk(const PART* p) { return Do_nsided && p->nsided_on && p->ne[Nsided] > 0; }

// The border or feature representation a walk needs, made when the part has none yet.
void ensure_rep(int slot, int rep) {
  // A node count of 0 is taken to mean not made yet. Other representations need no preparation,
  // and an empty part slot is ignored.
  PART* p = part_of(slot);
  if (!p) return;
  if (rep == REP_BORDER && p->nbord_nodes == 0) create_border(slot);
  if (rep == REP_FEATURE && p->nfeat_nodes == 0) create_feature(slot, p->feature_angle, p->feature_var, p->feature_factor);
}

// Element types a walk visits, with their counts; how many types.
int walk_types(const PART* p, int rep, int first_type, int types[DEFINED_TYPES], int counts[DEFINED_TYPES]) {
  // A type without connectivity is listed with count 0 rather than left out, so callers can loop
  // over the counts without testing pointers. Border and feature are tested first, so they win
  // over n-sided rows and structured cells.
  int n = 0;
  if (rep == REP_BORDER) {
    for (int t = first_type; t <= End2D; ++t) types[n] = t, counts[n++] = p->ele_con_border[t] ? p->nbord[t] : 0;
  } else if (rep == REP_FEATURE) {
    for (int t = first_type; t <= End1D; ++t) types[n] = t, counts[n++] = p->ele_con_feature[t] ? p->nfeat[t] : 0;
  } else if (nsided_walk(p)) {
    types[n] = Nsided, counts[n++] = p->ele_con[Nsided] ? p->ne[Nsided] : 0;
  } else if (p->structure == 0) {
    for (int t = first_type; t <= End3D; ++t) types[n] = t, counts[n++] = p->ele_con[t] ? p->ne[t] : 0;
  } else {
    // A structured part has one cell type, and its k runs over all cells, including the hidden
    // ones that the walks must skip themselves.
    types[n] = p->cell_type, counts[n++] = p->ncells;
  }
  return n;
}

// Border and feature elements are excluded because their k counts elements of that representation,
// not cells, and so cannot index iblank.
bool blanked(const PART* p, int rep, int k) {
  return p->structure == 2 && rep != REP_BORDER && rep != REP_FEATURE && p->iblank && cell_state(p->iblank, k) == CELL_HIDDEN;
}

// Part nodes of element k of type t in representation rep; their count (0 when unusable).
int element_nodes(int slot, int rep, int t, int k, int nodes[MAX_ELEM_NODES + 1]) {
  // Returns -1 for a valid n-sided row, so callers must tell three cases apart: negative, 0 and a
  // real count.
  const PART* p = part_of(slot);
  if (!p || t < 0 || t >= DEFINED_TYPES) return 0;
  if (t == Nsided) {
    if (rep == REP_BORDER || rep == REP_FEATURE || !p->ele_con[Nsided] || k < 0 || k >= p->ne[Nsided]) return 0;
    return -1;  // the caller reads the n-sided row itself
  }
  const int m = Conmany[t];
  if (rep == REP_BORDER) {
    if (t > End2D || !p->ele_con_border[t] || !p->border_map || k >= p->nbord[t]) return 0;
    // Border connectivity holds border node numbers; border_map turns them into part node numbers,
    // which index coords and the nodal values. Feature elements go through feature_map the same
    // way.
    for (int i = 0; i < m; ++i) nodes[i] = p->border_map[p->ele_con_border[t][k][i]];
  } else if (rep == REP_FEATURE) {
    if (t > End1D || !p->ele_con_feature[t] || !p->feature_map || k >= p->nfeat[t]) return 0;
    for (int i = 0; i < m; ++i) nodes[i] = p->feature_map[p->ele_con_feature[t][k][i]];
  } else if (p->structure != 0) {
    if (structured_cell_nodes(slot, t, k, nodes, 0) != 1) return 0;
  } else {
    if (!p->ele_con[t] || k >= p->ne[t]) return 0;
    for (int i = 0; i < m; ++i) nodes[i] = p->ele_con[t][k][i];
  }
  // Node numbers start at 1. One number outside 1..nnode rejects the whole element, so callers can
  // index coords with the result.
  for (int i = 0; i < m; ++i)
    if (nodes[i] < 1 || nodes[i] > p->nnode) return 0;
  return m;
}

// The element whose own values apply to element k of type t of a representation.
void owner_element(const PART* p, int rep, int t, int k, int* ot, int* ok) {
  *ot = t;
  *ok = k;
  if (rep != REP_BORDER && rep != REP_FEATURE) return;
  // The representation maps use one running index over all types. With 4 elements of type 0 and 10
  // of type 1, element 3 of type 2 has index 4 + 10 + 3 = 17.
  int before = 0;
  for (int u = 0; u < t; ++u) before += rep == REP_BORDER ? p->nbord[u] : p->nfeat[u];
  if (rep == REP_BORDER)
    unpack_elem_border_map(p, before + k, ot, ok);
  else
    unpack_elem_feature_map(p, before + k, ot, ok);
}

// Per-element row of values of v for element (t, k), or null.
const float* elem_values(const PART* p, int v, int t, int k) {
  if (t < 0 || t >= DEFINED_TYPES || k < 0 || !p->va || !p->va[v] || !p->va[v]->re) return nullptr;
  float** rows = p->va[v]->re->e[t];
  return rows ? rows[k] : nullptr;
}

// The array is indexed by node number times components: a vector at node 5 starts at float 15.
const float* node_values(const PART* p, int v) {
  if (!p->va || !p->va[v] || !p->va[v]->rn) return nullptr;
  return p->va[v]->rn->v;
}

// One variable to gather: its number, where it is held (PER_NODE or PER_ELEM), 1 or 3 components,
// and whether its values may be Undef_value.
struct Concerned {
  int v, loc, comps;
  bool undef;
};

// Scalar and vector variables held on the part per node or per element.
std::vector<Concerned>& concerned_vars(const PART* p) {
  // The list is static so its storage is reused when it is rebuilt for each element. The returned
  // reference is overwritten by the next call, so do not keep it.
  static std::vector<Concerned> list;
  list.clear();
  for (int v = 1; v <= highest_var(); ++v) {
    int loc = -1;
    if (!var_and_pvar_exists(p, v, &loc) || (loc != PER_NODE && loc != PER_ELEM)) continue;
    const FVAR* f = Vars[v];
    if (f->type != SCALAR && f->type != VECTOR) continue;
    list.push_back({v, loc, f->type == VECTOR ? 3 : 1, f->undef != 0});
  }
  return list;
}

// Scratch is laid out by variable number: scalar 4 sits at scalcenter[4], vector 4 at
// veccenter[12..14].
float* value_slot(const Concerned& c, float* veccenter, float* scalcenter) {
  return c.comps == 3 ? veccenter + 3 * c.v : scalcenter + c.v;
}

// Undefined is sticky: once the sum or an added value carries the marker in component 0, the sum
// keeps it there. Nodes 2, Undef_value, 3 therefore give an undefined mean, not 2.5.
void add_value(const Concerned& c, float* sum, const float* value) {
  if (c.undef && (sum[0] == Undef_value || value[0] == Undef_value)) {
    sum[0] = Undef_value;
    for (int i = 1; i < c.comps; ++i)
      if (value[0] != Undef_value) sum[i] += value[i];
    return;
  }
  for (int i = 0; i < c.comps; ++i) sum[i] += value[i];
}

// Must follow add_value, which leaves plain partial sums in the later components of an undefined
// vector; here the marker is spread over all of them instead of being divided.
void divide_value(const Concerned& c, float* sum, float m) {
  if (c.undef && sum[0] == Undef_value) {
    for (int i = 0; i < c.comps; ++i) sum[i] = Undef_value;
    return;
  }
  for (int i = 0; i < c.comps; ++i) sum[i] /= m;
}

void copy_value(const Concerned& c, float* out, const float* value) {
  bool u = c.undef && value[0] == Undef_value;
  for (int i = 0; i < c.comps; ++i) out[i] = u ? Undef_value : value[i];
}

// Visits the glyph set of a part: node glyphs hand (node, -1, -1), element glyphs (0, t, k).
template <class Visit>
void walk_glyphs(int slot, int rep, int loc, Visit&& visit) {
  // Takes no fraction, so every call with the same arguments gives the same glyphs in the same
  // order, as long as the part is unchanged. tensor_glyph_comm relies on that to number them.
  const PART* p = part_of(slot);
  if (loc == PER_NODE) {
    if (rep == REP_BORDER) {
      for (int j = 1; j <= p->nbord_nodes && p->border_map; ++j) visit(p->border_map[j], -1, -1);
    } else if (rep == REP_FEATURE) {
      for (int j = 1; j <= p->nfeat_nodes && p->feature_map; ++j) visit(p->feature_map[j], -1, -1);
    } else {
      for (int n = 1; n <= p->nnode; ++n) visit(n, -1, -1);
    }
    return;
  }
  int types[DEFINED_TYPES], counts[DEFINED_TYPES];
  // Starts at Beg1D, so element types below it get no glyph, unlike walk_part_elements, which
  // starts at type 0.
  int nt = walk_types(p, rep, Beg1D, types, counts);
  for (int i = 0; i < nt; ++i) {
    int nodes[MAX_ELEM_NODES + 1];
    for (int k = 0; k < counts[i]; ++k) {
      if (p->structure != 0 && rep != REP_BORDER && rep != REP_FEATURE) {
        if (p->structure == 2 && p->iblank && cell_state(p->iblank, k) == CELL_HIDDEN) continue;
        // Cells that yield no nodes are dropped here, before the visit, so they are missing from
        // the count as well as from the fill.
        if (structured_cell_nodes(slot, types[i], k, nodes, 0) != 1) continue;
      }
      visit(0, types[i], k);
    }
  }
}

// Mean of an element's nodes; false when the element has no usable nodes.
bool element_centre(int slot, int rep, int t, int k, float centre[3]) {
  const PART* p = part_of(slot);
  // Cleared before the node lookup, so the centre stays at 0, 0, 0 when element_nodes returns 0.
  centre[0] = centre[1] = centre[2] = 0.0f;
  int nodes[MAX_ELEM_NODES + 1];
  int m = element_nodes(slot, rep, t, k, nodes);
  if (m == 0) return false;
  const int32_t* row = m < 0 ? p->ele_con[Nsided][k] : nodes;
  // An n-sided row stores its node count in entry 0, with the node numbers after it.
  const int count = m < 0 ? row[0] : m;
  const int32_t* first = m < 0 ? row + 1 : row;
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    int n = first[i];
    if (n < 1 || n > p->nnode) return false;
    for (int c = 0; c < 3; ++c) centre[c] += p->coords[c][n];
  }
  for (int c = 0; c < 3; ++c) centre[c] /= static_cast<float>(count);
  return true;
}

bool surface_type(int t) { return (t >= Tri03 && t <= Qua08) || t == Nsided; }

// One chunked arrow stream.
struct ArrowStream {
  float pos[ARROW_CHUNK][3];
  float vec[ARROW_CHUNK][3];
  float col[ARROW_CHUNK];
  int n = 0;
  void flush() {
    // An empty chunk must not be sent: a count of 0 is what ends the arrow reply.
    if (n == 0) return;
    float* prow[ARROW_CHUNK];
    float* vrow[ARROW_CHUNK];
    // ccsfl2 is handed one pointer per row, so the fixed arrays get row tables first.
    for (int i = 0; i < n; ++i) prow[i] = pos[i], vrow[i] = vec[i];
    ccsint(Isockt, n);
    ccsfl2(Isockt, prow, n, 3);
    ccsfl2(Isockt, vrow, n, 3);
    ccsfln(Isockt, col, n);
    n = 0;
  }
  // Flushing as soon as the chunk is full keeps n below ARROW_CHUNK on entry, so the write above
  // never overruns. The last partial chunk needs an explicit flush from the caller.
  void store(const float p[3], const float v[3], float c) {
    for (int i = 0; i < 3; ++i) pos[n][i] = p[i], vec[n][i] = v[i];
    col[n++] = c;
    if (n == ARROW_CHUNK) flush();
  }
};

bool per_node_vector(const PART* p, int v) {
  int loc = -1;
  return v >= 0 && var_and_pvar_exists(p, v, &loc) && loc == PER_NODE && Vars[v]->type == VECTOR && node_values(p, v);
}

// With mflag 0 the weights are ignored and the components summed; otherwise the result is the
// weighted magnitude. For (3, 4, 0) that is 7, or 5 with weights of 1.
float colour_formula(const float xyz[3], int mflag, float wx, float wy, float wz) {
  if (mflag == 0) wx = wy = wz = 1.0f;
  float a = wx * xyz[0], b = wy * xyz[1], c = wz * xyz[2];
  return mflag == 0 ? a + b + c : std::sqrt(a * a + b * b + c * c);
}

bool size_centre_scratch(const char* func) {
  const int h = highest_var() + 1;  // at least slot 0, also before any variable exists
  if (temp_alloc(T_SCAL, h, 0, 1) != 1) {
    CX_ERROR(func, "Allocating scalcenter");
    return false;
  }
  if (temp_alloc(T_SCAL2, 3 * h, 0, 1) != 1) {
    CX_ERROR(func, "Allocating veccenter");
    return false;
  }
  return true;
}

// Gives the untyped context its callable type back, so a lambda can be used through the plain
// function pointer of walk_part_elements.
template <class Fn>
void trampoline(void* ctx, int t, int k) {
  (*static_cast<Fn*>(ctx))(t, k);
}

template <class Fn>
int walk(int slot, int rep, float fraction, int32_t& seed, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  // The callable is passed by address, which is enough because walk_part_elements uses it only
  // until it returns.
  return walk_part_elements(slot, rep, fraction, seed, &trampoline<F>, &fn);
}

}  // namespace

// Measured parts are always shown in full, whatever was asked. A request of 0 means full for parts
// with twod set and border for the others; any other value is kept.
int settle_download_rep(int slot, int rep) {
  const PART* p = part_of(slot);
  if (!p) return rep;
  if (p->part_kind == MEASURED_KIND) return REP_FULL;
  if (rep == 0) return p->twod != 0 ? REP_FULL : REP_BORDER;
  return rep;
}

int walk_part_elements(int slot, int rep, float fraction, int32_t& seed, void (*take)(void*, int, int), void* ctx) {
  const PART* p = part_of(slot);
  if (!p) return 0;
  int types[DEFINED_TYPES], counts[DEFINED_TYPES];
  int nt = walk_types(p, rep, 0, types, counts);
  // With a null take the elements are only counted. Repeating a walk with the same seed, fraction
  // and representation selects the same elements.
  int taken = 0;
  for (int i = 0; i < nt; ++i) {
    for (int k = 0; k < counts[i]; ++k) {
      if (blanked(p, rep, k)) continue;
      // Hidden cells are skipped before a number is drawn, and a fraction of 1 or more draws none.
      // Moving this test would change which elements a given seed selects.
      if (fraction < 1.0f && erand0(seed) > fraction) continue;
      ++taken;
      if (take) take(ctx, types[i], k);
    }
  }
  return taken;
}

void element_center_values(int slot, int t, int k, float centre[3], float* veccenter, float* scalcenter, int rep) {
  centre[0] = centre[1] = centre[2] = 0.0f;
  const int h = highest_var();
  // Sums are accumulated in place, so what the previous element left must be cleared. It also
  // makes each early return below yield zeros.
  for (int v = 0; v <= h; ++v) scalcenter[v] = veccenter[3 * v] = veccenter[3 * v + 1] = veccenter[3 * v + 2] = 0.0f;
  const PART* p = part_of(slot);
  if (!p) return;
  const std::vector<Concerned>& vars = concerned_vars(p);
  int nodes[MAX_ELEM_NODES + 1];
  int m = element_nodes(slot, rep, t, k, nodes);
  if (m == 0) return;
  // Values held per element come from the owning element, while nodal values and the centre use
  // the nodes of the element being shown.
  int ot = t, ok = k;
  owner_element(p, rep, t, k, &ot, &ok);
  const int32_t* row = m < 0 ? p->ele_con[Nsided][k] + 1 : nodes;
  const int count = m < 0 ? p->ele_con[Nsided][k][0] : m;
  if (count <= 0) return;
  // All nodes are checked before anything is added, so a bad row leaves centre and values at zero
  // rather than half summed.
  for (int i = 0; i < count; ++i)
    if (row[i] < 1 || row[i] > p->nnode) return;
  for (const Concerned& c : vars) {
    float* out = value_slot(c, veccenter, scalcenter);
    if (c.loc == PER_ELEM) {
      // An n-sided element's own value is its mean over its nodes: the value itself.
      if (const float* e = elem_values(p, c.v, ot, ok)) copy_value(c, out, e);
      continue;
    }
    const float* vals = node_values(p, c.v);
    if (!vals) continue;
    for (int i = 0; i < count; ++i) add_value(c, out, vals + static_cast<size_t>(row[i]) * c.comps);
    divide_value(c, out, static_cast<float>(count));
  }
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) centre[c] += p->coords[c][row[i]];
  for (int c = 0; c < 3; ++c) centre[c] /= static_cast<float>(count);
}

// Source 0 colours by a scalar, 1 by a vector and 2 by the node's coordinates. Any other source
// leaves value untouched, so the caller must initialise it.
void arrow_node_color(int slot, int node, int mflag, float wx, float wy, float wz, int source, int var, float* value) {
  const PART* p = part_of(slot);
  if (!p) return;
  if (source == 0 || source == 1) {
    int loc = -1;
    const int want = source == 0 ? SCALAR : VECTOR;
    if (var < 0 || !var_and_pvar_exists(p, var, &loc) || loc != PER_NODE || Vars[var]->type != want) {
      *value = 0.0f;
      return;
    }
    const float* vals = node_values(p, var);
    if (!vals) {
      *value = 0.0f;
      return;
    }
    if (source == 0) {
      *value = vals[node];
      return;
    }
    const float* v = vals + 3 * static_cast<size_t>(node);
    *value = v[0] == Undef_value ? Undef_value : colour_formula(v, mflag, wx, wy, wz);
  } else if (source == 2) {
    float xyz[3] = {p->coords[0][node], p->coords[1][node], p->coords[2][node]};
    *value = colour_formula(xyz, mflag, wx, wy, wz);
  }
}

void arrow_center_color(const float centre[3], const float* veccenter, const float* scalcenter, int mflag, float wx,
                        float wy, float wz, int source, int var, float* value) {
  // Needs scratch filled by element_center_values for the same element. The variable's type is not
  // tested: a vector asked for as a scalar reads a scalcenter slot that was only cleared, giving
  // 0.
  if (source == 0 || source == 1) {
    if (!in_var_range(var)) {
      *value = 0.0f;
      return;
    }
    if (source == 0) {
      *value = scalcenter[var];
      return;
    }
    const float* v = veccenter + 3 * var;
    *value = v[0] == Undef_value ? Undef_value : colour_formula(v, mflag, wx, wy, wz);
  } else if (source == 2) {
    *value = colour_formula(centre, mflag, wx, wy, wz);
  }
}

int vector_arrows() {
  int32_t seed = ERAND_START;
  int loc = 0, part = -1, vvar = -1, dvar = -1, cflag = 0, mflag = 0, source = -1, cvar = -1, rep = 0, proj = 0;
  float dfac = 0.0f, wx = 0.0f, wy = 0.0f, wz = 0.0f, offset = 0.0f, fraction = 1.0f;
  // The reads short-circuit in request order, so this order is the wire format. A failed read
  // returns -1 without sending a reply.
  if (ccrint(Isockt, 1, &loc) || ccrint(Isockt, 1, &part) || ccrint(Isockt, 1, &vvar) || ccrint(Isockt, 1, &dvar) ||
      ccrflt(Isockt, 1, &dfac) || ccrint(Isockt, 1, &cflag) || ccrint(Isockt, 1, &mflag) || ccrflt(Isockt, 1, &wx) ||
      ccrflt(Isockt, 1, &wy) || ccrflt(Isockt, 1, &wz) || ccrint(Isockt, 1, &source) || ccrint(Isockt, 1, &cvar) ||
      ccrint(Isockt, 1, &rep) || ccrint(Isockt, 1, &proj) || ccrflt(Isockt, 1, &offset) ||
      ccrflt(Isockt, 1, &fraction))
    return -1;
  const int slot = find_part(part);
  const PART* p = part_of(slot);
  const bool centres = loc == 2;
  int vloc = -1;
  // Node arrows need the vector per node. Centre arrows accept either location, but vvar must be
  // in range because it indexes the scratch.
  bool held = p && vvar >= 0 && var_and_pvar_exists(p, vvar, &vloc) && Vars[vvar]->type == VECTOR;
  if (held && !centres) held = per_node_vector(p, vvar);
  if (held && centres) held = in_var_range(vvar);
  if (!held) {
    ccsint(Isockt, 0);
    return 0;
  }
  rep = settle_download_rep(slot, rep);
  // Static storage keeps the chunk arrays off the stack, but it outlives the call, hence the reset
  // of n.
  static ArrowStream stream;
  stream.n = 0;
  if (!centres) {
    const bool disp = dvar != -1 && per_node_vector(p, dvar);
    const float* vv = node_values(p, vvar);
    const float* dv = disp ? node_values(p, dvar) : nullptr;
    // Node arrows cover all nodes of the part; the representation matters only for centre arrows.
    for (int n = 1; n <= p->nnode; ++n) {
      if (fraction < 1.0f && erand0(seed) > fraction) continue;
      float pos[3], vec[3], col = 0.0f;
      for (int c = 0; c < 3; ++c) {
        pos[c] = p->coords[c][n];
        if (dv) pos[c] += dfac * dv[3 * static_cast<size_t>(n) + c];
        vec[c] = vv[3 * static_cast<size_t>(n) + c];
      }
      // The marker in the first component stands for the whole vector, so it is copied to the
      // others before sending.
      if (vec[0] == Undef_value) vec[1] = vec[2] = Undef_value;
      if (cflag != 0) arrow_node_color(slot, n, mflag, wx, wy, wz, source, cvar, &col);
      stream.store(pos, vec, col);
    }
    stream.flush();
    ccsint(Isockt, 0);
    return 0;
  }
  if (!size_centre_scratch("vector_arrows")) {
    ccsint(Isockt, 0);
    return 0;
  }
  // Has to come before the walk, which takes its element counts from the representation.
  ensure_rep(slot, rep);
  const bool disp = in_var_range(dvar);
  const int border = rep == REP_BORDER ? 1 : 0;
  walk(slot, rep, fraction, seed, [&](int t, int k) {
    float* veccenter = TA.scal2.p;
    float* scalcenter = TA.scal.p;
    float centre[3], pos[3], vec[3], col = 0.0f, normal[3];
    element_center_values(slot, t, k, centre, veccenter, scalcenter, rep);
    for (int c = 0; c < 3; ++c) {
      pos[c] = centre[c];
      if (disp) pos[c] += dfac * veccenter[3 * dvar + c];
      vec[c] = veccenter[3 * vvar + c];
    }
    if (vec[0] == Undef_value) vec[1] = vec[2] = Undef_value;
    if (cflag != 0) arrow_center_color(centre, veccenter, scalcenter, mflag, wx, wy, wz, source, cvar, &col);
    const int nsided = t == Nsided ? 1 : 0;
    // get_simple_normal returning 0 means the normal is usable; starting at 1 means no normal yet.
    int g = 1;
    if (offset != 0.0f) {
      g = get_simple_normal(slot, t, k, border, normal, nsided);
      if (g == 0)
        for (int c = 0; c < 3; ++c) pos[c] += offset * normal[c];
    }
    if (proj == 0 || !surface_type(t)) {
      stream.store(pos, vec, col);
      return;
    }
    // With a nonzero offset the normal was already computed above. If there is none, a surface
    // element gets no projected arrow at all.
    if (offset == 0.0f) g = get_simple_normal(slot, t, k, border, normal, nsided);
    if (g != 0) return;
    // The normal is turned to the vector's side, so s below is not negative. The offset has
    // already been applied along the original direction.
    float d = vec[0] * normal[0] + vec[1] * normal[1] + vec[2] * normal[2];
    if (d < 0.0f)
      for (float& c : normal) c = -c;
    float len = std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
    // Written as a negated comparison so that a NaN length is dropped too, before the division by
    // len.
    if (!(len > MIN_SURFACE_VECTOR)) return;
    // Length of the vector along the normal. Vector (3, 0, 4) with normal (0, 0, 1) has len 5 and
    // s = 0.8 * 5 = 4, giving tangential (3, 0, 0) and normal (0, 0, 4).
    float s = ((vec[0] / len) * normal[0] + (vec[1] / len) * normal[1] + (vec[2] / len) * normal[2]) * len;
    // Projection 2 sends the tangential arrow, 1 the normal one, and 3 both, so one element can
    // add two arrows.
    if (proj == 2 || proj == 3) {
      float tan[3] = {vec[0] - s * normal[0], vec[1] - s * normal[1], vec[2] - s * normal[2]};
      stream.store(pos, tan, col);
    }
    if (proj == 1 || proj == 3) {
      float nor[3] = {s * normal[0], s * normal[1], s * normal[2]};
      stream.store(pos, nor, col);
    }
  });
  stream.flush();
  ccsint(Isockt, 0);
  return 0;
}

namespace {

// Reads a request's part list; false when it was refused (the surplus drained).
bool recv_part_list(std::vector<int>& list) {
  // The list is sized to the limit to receive into, then cut to the number that arrived; a refused
  // list ends up empty.
  list.assign(MAX_LISTED_PARTS, 0);
  int got = 0;
  if (ccrinn(Isockt, 1, list.data(), MAX_LISTED_PARTS, &got) != 0 || got < 0 || got > MAX_LISTED_PARTS) {
    list.clear();
    return false;
  }
  list.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace

int center_of_elements() {
  int n = 0;
  if (ccrint(Isockt, 1, &n)) return -1;
  std::vector<int> plist, repold;
  // Both lists and the fraction are read before any check, so a refused request is still consumed
  // in full and the next one starts at the right place.
  bool ok_parts = recv_part_list(plist);
  bool ok_reps = recv_part_list(repold);
  float fraction = 1.0f;
  if (ccrflt(Isockt, 1, &fraction)) return -1;
  if (!ok_parts || !ok_reps || n < 0 || n > MAX_LISTED_PARTS || static_cast<int>(plist.size()) != n ||
      static_cast<int>(repold.size()) != n) {
    ccsint(Isockt, 0);
    return 0;
  }
  if (!size_centre_scratch("center_of_elements")) {
    ccsint(Isockt, 0);
    return 0;
  }
  // Unknown parts are dropped from pplist, but many_node keeps n entries filled from the front. If
  // the second of three parts is missing, the counts read first, third, 0.
  std::vector<int> pplist, repnew, many_node(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    int slot = find_part(plist[static_cast<size_t>(i)]);
    if (slot < 0 || !part_of(slot)) continue;
    pplist.push_back(slot);
    repnew.push_back(repold[static_cast<size_t>(i)]);
  }
  for (size_t j = 0; j < pplist.size(); ++j) ensure_rep(pplist[j], repnew[j]);
  int32_t seed = ERAND_START;
  int64_t total = 0;
  for (size_t j = 0; j < pplist.size(); ++j) {
    many_node[j] = walk_part_elements(pplist[j], repnew[j], fraction, seed, nullptr, nullptr);
    total += many_node[j];
  }
  // The reply holds three floats per centre, and that number must still fit an int.
  if (total > INT32_MAX / 3) {
    CX_FAIL(CXE_MAXDIM, "center_of_elements", "more centres than one reply holds");
    ccsint(Isockt, 0);
    return 0;
  }
  float* rows = total > 0 ? static_cast<float*>(std::calloc(static_cast<size_t>(total) * 3, sizeof(float))) : nullptr;
  if (total > 0 && (!rows || cx_alloc_should_fail())) {
    std::free(rows);
    CX_FAIL(CXE_MEMORY, "center_of_elements-1", D2FASTCALLOC_BLOCK_FAILED);
    ccsint(Isockt, 0);
    return 0;
  }
  ccsint(Isockt, static_cast<int>(total));
  // With no centres the reply ends after the total; neither rows nor per-part counts follow.
  if (total == 0) return 0;
  // Restarting the seed makes the fill draw the same numbers as the count, so it selects the same
  // elements and fills exactly the rows announced.
  seed = ERAND_START;
  int64_t at = 0;
  for (size_t j = 0; j < pplist.size(); ++j) {
    const int slot = pplist[j], rep = repnew[j];
    walk(slot, rep, fraction, seed, [&](int t, int k) {
      if (at >= total) return;
      element_center_values(slot, t, k, rows + 3 * at, TA.scal2.p, TA.scal.p, rep);
      ++at;
    });
  }
  ccsfl2_s3(Isockt, rows, static_cast<int>(total), 3);
  ccsinn(Isockt, many_node.data(), n);
  std::free(rows);
  return 0;
}

// Writes the three eigenvectors of glyph i into nine blocks of N floats in TA.scal, which must
// hold 9 * N floats. Component c of glyph i is at c * N + i.
void glyph_eigenvectors(int slot, int variable, int location, int index, int type, int i, int N) {
  const PART* p = part_of(slot);
  float* out = TA.scal.p;
  if (!p || !out) return;
  const float* t = nullptr;
  if (location == PER_NODE) {
    const float* vals = node_values(p, variable);
    if (vals && index >= 1 && index <= p->nnode) t = vals + static_cast<size_t>(index) * TENSOR_FLOATS;
  } else {
    t = elem_values(p, variable, type, index);
  }
  if (!t) return;
  // The matrices are used from index 1, so row and column 0 stay unused.
  float a[4][4] = {}, d[4] = {}, v[4][4] = {};
  // The tensor is taken as symmetric: the first six stored floats are 11, 22, 33, 12, 13, 23, and
  // the remaining three are not read.
  a[1][1] = t[0], a[2][2] = t[1], a[3][3] = t[2];
  a[1][2] = a[2][1] = t[3];
  a[1][3] = a[3][1] = t[4];
  a[2][3] = a[3][2] = t[5];
  int nrot = 0;
  eigen(a, d, v, &nrot);
  for (int j = 1; j <= 3; ++j) {
    float e[3] = {v[1][j], v[2][j], v[3][j]};
    // An eigenvector's sign is arbitrary, so its first nonzero component is given the sign of the
    // eigenvalue. For eigenvalue -2 and (0, 0.6, 0.8) the 0.6 decides, and (0, -0.6, -0.8) is
    // stored.
    float c = e[0] != 0.0f ? e[0] : (e[1] != 0.0f ? e[1] : e[2]);
    if ((d[j] > 0.0f && c < 0.0f) || (d[j] < 0.0f && c > 0.0f))
      for (float& x : e) x = -x;
    // Vector j fills blocks 3(j - 1) to 3(j - 1) + 2, so the y component of the second vector goes
    // to block 4.
    for (int q = 0; q < 3; ++q) out[static_cast<size_t>(3 * (j - 1) + q) * N + i] = e[q];
  }
}

int tensor_glyph_comm() {
  int var = -1, n = 0;
  if (ccrint(Isockt, 1, &var) || ccrint(Isockt, 1, &n)) return -1;
  std::vector<int> parts, reps;
  bool ok_parts = recv_part_list(parts);
  bool ok_reps = recv_part_list(reps);
  if (!ok_parts || !ok_reps || parts.size() != reps.size()) {
    // Here -1 reports a refused request. A valid request without glyphs answers 1 and then 0.
    ccsint(Isockt, -1);
    return 0;
  }
  int vloc = -1;
  if (!var_exists(var, &vloc) || var <= 0 || Vars[var]->type != TENSOR) {
    std::printf("E> tensor variable does not exist for glyph node processing\n");
    std::fflush(stdout);
    ccsint(Isockt, -1);
    return 0;
  }
  struct GlyphPart {
    int slot, rep, loc;
  };
  std::vector<GlyphPart> gp;
  for (size_t i = 0; i < parts.size(); ++i) {
    int slot = find_part(parts[i]);
    if (slot < 0 || !part_of(slot) || reps[i] == REP_BOX) continue;
    int loc = -1;
    if (!var_used_act_pvar_exists(slot, var, &loc) || (loc != PER_NODE && loc != PER_ELEM)) continue;
    // Settled once and kept in gp, so the count and all later passes use the same representation.
    reps[i] = settle_download_rep(slot, reps[i]);
    ensure_rep(slot, reps[i]);
    gp.push_back({slot, reps[i], loc});
  }
  int64_t count = 0;
  for (const GlyphPart& g : gp) walk_glyphs(g.slot, g.rep, g.loc, [&](int, int, int) { ++count; });
  if (count * TENSOR_FLOATS > INT32_MAX) {
    CX_FAIL(CXE_MAXDIM, "tensor_glyph_comm", "more glyphs than one reply holds");
    ccsint(Isockt, -1);
    return 0;
  }
  const int N = static_cast<int>(count);
  // One buffer serves both stages: its first N floats carry each coordinate in turn, then all nine
  // blocks carry eigenvectors.
  if (N > 0 && temp_alloc(T_SCAL, TENSOR_FLOATS * N, 0, 1) != 1) {
    std::printf("E> Error allocating T_SCAL for tensor glyph node downloading\n");
    std::fflush(stdout);
    ccsint(Isockt, -1);
    return 0;
  }
  ccsint(Isockt, 1);
  ccsint(Isockt, N);
  if (N == 0) return 0;
  // Every glyph in reply order with its number i; the same walk as the count.
  auto each_glyph = [&](auto&& fn) {
    int i = 0;
    for (const GlyphPart& g : gp)
      walk_glyphs(g.slot, g.rep, g.loc, [&](int node, int t, int k) {
        // The number i runs on across parts, and the test against N keeps writes inside the
        // buffer.
        if (i < N) fn(g, part_of(g.slot), node, t, k, i++);
      });
  };
  // The glyphs are walked once per axis, and each axis is sent before the next overwrites it. This
  // must be finished before the eigenvectors reuse the buffer.
  for (int c = 0; c < 3; ++c) {
    float* out = TA.scal.p;
    each_glyph([&](const GlyphPart& g, const PART* p, int node, int t, int k, int i) {
      if (node > 0) {
        out[i] = node <= p->nnode ? p->coords[c][node] : 0.0f;
        return;
      }
      float centre[3];
      element_centre(g.slot, g.rep, t, k, centre);
      out[i] = centre[c];
    });
    ccsfln(Isockt, out, N);
  }
  each_glyph([&](const GlyphPart& g, const PART* p, int node, int t, int k, int i) {
    if (node > 0) {
      glyph_eigenvectors(g.slot, var, PER_NODE, node, 0, i, N);
      return;
    }
    int ot = t, ok = k;
    // A border or feature element has no tensor row of its own, so the row of the element it was
    // taken from is used.
    owner_element(p, g.rep, t, k, &ot, &ok);
    glyph_eigenvectors(g.slot, var, PER_ELEM, ok, ot, i, N);
  });
  for (int c = 0; c < TENSOR_FLOATS; ++c) ccsfln(Isockt, TA.scal.p + static_cast<size_t>(c) * N, N);
  return 0;
}
