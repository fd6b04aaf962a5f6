/*
 * Samples a lattice of points inside the parents, joins the hits into quads and triangles, and
 * fills the new part with the parents' values. The temporary array TA.nid.p runs through the whole
 * build: it first flags the lattice nodes that were located, then the added boundary nodes as
 * well, and at last becomes the map from old to new node numbers. Running CLIP_LOC records let
 * each search start from the last hit. Order matters: variable lists and search structures come
 * before locations and transfers, node and element counts before the value storage sized by them,
 * and boundary nodes before the cells that look them up.
 */
#include "clip/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/varvalues.h"
#include "elements/walk.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr int SEARCH_SLOT = 0;           // search bracket of the main thread
constexpr int EDGE_ENTRY_INTS = 4;       // edge table entry: key, node, key2, next
constexpr int64_t NODE_NUMBER_MAX = INT32_MAX - 1;  // node numbers and the entry 0 must fit int32
constexpr const char* GRID_DESCRIPTION = "Clip_grid";
constexpr int GRID_PART_KIND = 2;

// A borrowed list of variable slots; the memory belongs to Vsum or to the Carried that holds the
// list.
struct VarList {
  int n;
  const int* v;
};

// The variables a transfer walks: the active lists, or realtime mode's one variable.
struct Carried {
  // In realtime mode a list points at the member one of this same object, so a copied Carried
  // would still refer to the original.
  VarList list[3];  // scalars, vectors, tensors
  int one;
};

// Index k means the same kind in all three-entry arrays here: lists, gather buffers and holds.
// Changing the order means changing carried_lists too.
constexpr int List_type[3] = {SCALAR, VECTOR, TENSOR};
constexpr int List_stride[3] = {VALUES_SCALAR, VALUES_VECTOR, VALUES_TENSOR};

// Fills the three lists in place without copying slots. A list that Vsum does not have counts as
// empty, so callers can loop without null checks.
void carried_lists(int realtime, int var, Carried* c) {
  c->one = var;
  if (!realtime) {
    c->list[0] = {Vsum.scalis ? Vsum.numlissca : 0, Vsum.scalis};
    c->list[1] = {Vsum.veclis ? Vsum.numlisvec : 0, Vsum.veclis};
    c->list[2] = {Vsum.tenlis ? Vsum.numlisten : 0, Vsum.tenlis};
    return;
  }
  for (auto& l : c->list) l = {0, nullptr};
  // A variable that realtime mode cannot carry leaves all three lists empty, and the build then
  // makes geometry without values.
  if (!clip_realtime_var(var)) return;
  for (int k = 0; k < 3; ++k)
    if (Vars[var]->type == List_type[k]) c->list[k] = {1, &c->one};
}

// Gather buffers of get_var_values, sized from the lists of each call.
std::vector<float> Gather[3];

// Buffers grow and are not shrunk, and an empty list still gets room for one value. The returned
// pointer holds until a longer list of the same kind makes the vector reallocate, so a prepared
// Transfer must not be used after a later prepare with longer lists.
float* gather_buffer(int k, int n) {
  size_t need = static_cast<size_t>(n > 0 ? n : 1) * static_cast<size_t>(List_stride[k]);
  if (Gather[k].size() < need) Gather[k].resize(need);
  return Gather[k].data();
}

// Real and imaginary destination of one value on the target, null where it has none.
void node_dest(PVAR* tp, int v, int node, int floats, float** dst, float** dst_im) {
  *dst = tp->rn && tp->rn->v ? tp->rn->v + static_cast<size_t>(node) * floats : nullptr;
  *dst_im = complex_var(v) && tp->in && tp->in->v ? tp->in->v + static_cast<size_t>(node) * floats : nullptr;
}

// Element values are reached through one row pointer per element of the type, unlike node values,
// which lie in one block indexed by node number times floats.
void elem_dest(PVAR* tp, int v, int type, int row, float** dst, float** dst_im) {
  *dst = tp->re && tp->re->e[type] ? tp->re->e[type][row] : nullptr;
  *dst_im = complex_var(v) && tp->ie && tp->ie->e[type] ? tp->ie->e[type][row] : nullptr;
}

// Target storage of v at location loc, or null.
PVAR* target_pvar(const PART* target, int v, int loc) {
  // The location must match as well: a per-element variable asked for at PER_NODE gives null, and
  // the transfer then skips it.
  int l = -1;
  if (!var_and_pvar_exists(target, v, &l) || l != loc) return nullptr;
  return target->va[v];
}

bool source_holds(const PART* source, int v, int loc) {
  int l = -1;
  return source && var_and_pvar_exists(source, v, &l) && l == loc;
}

// Values at located points onto nodes (loc PER_NODE) or element rows of one target. What does
// not change from point to point (the carried lists, the target's storage of each, whether the
// last source part holds each) is looked up once.
struct Transfer {
  // The start value -2 of source_slot equals neither a parent slot nor the -1 of a missed
  // location, so the first point always fills holds.
  int loc;
  int realtime;
  PART* target = nullptr;
  Carried c{};
  float* buf[3] = {};
  std::vector<PVAR*> tp[3];
  int source_slot = -2;
  std::vector<char> holds[3];
};

// Caches the target's PVAR pointers, so it belongs after the value storage has been allocated. A
// slot without a part leaves target null, which turns run_transfer into a no-op.
void prepare_transfer(Transfer& t, int loc, int realtime, int slot, int var) {
  t.loc = loc;
  t.realtime = realtime;
  t.target = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  if (!t.target) return;
  carried_lists(realtime, var, &t.c);
  for (int k = 0; k < 3; ++k) {
    t.buf[k] = gather_buffer(k, t.c.list[k].n);
    t.tp[k].resize(static_cast<size_t>(t.c.list[k].n));
    for (int i = 0; i < t.c.list[k].n; ++i) t.tp[k][i] = target_pvar(t.target, t.c.list[k].v[i], loc);
  }
}

// Writes one located point's values to node or row `index`. With no source part the gather call is
// skipped and holds is false throughout, so clip_put_value writes undefined values and does not
// read the stale buffers.
void run_transfer(Transfer& t, int index, int eltype, int pslot, int elem, int type, const double* weights) {
  if (!t.target) return;
  const PART* source = pslot >= 0 && pslot < MAXPART1 ? Parts[pslot] : nullptr;
  // Which variables a parent holds is looked up again when the parent slot changes; neighbouring
  // samples mostly fall in the same parent.
  if (pslot != t.source_slot) {
    t.source_slot = pslot;
    for (int k = 0; k < 3; ++k) {
      t.holds[k].resize(static_cast<size_t>(t.c.list[k].n));
      for (int i = 0; i < t.c.list[k].n; ++i) t.holds[k][i] = source_holds(source, t.c.list[k].v[i], t.loc);
    }
  }
  const Carried& c = t.c;
  if (source)
    get_var_values(pslot, elem, type, weights, t.loc, c.list[0].n, c.list[0].v, t.buf[0], c.list[1].n, c.list[1].v,
                   t.buf[1], c.list[2].n, c.list[2].v, t.buf[2]);
  for (int k = 0; k < 3; ++k) {
    int vtype = List_type[k];
    int comps = vtype == TENSOR ? VALUES_TENSOR : var_type_floats(vtype);
    for (int i = 0; i < c.list[k].n; ++i) {
      int v = c.list[k].v[i];
      PVAR* tp = t.tp[k][i];
      if (!tp) continue;
      float *dst = nullptr, *dst_im = nullptr;
      if (t.loc == PER_NODE)
        node_dest(tp, v, index, var_type_floats(vtype), &dst, &dst_im);
      else
        elem_dest(tp, v, eltype, index, &dst, &dst_im);
      // Value i starts i strides into the buffer, its real components first and the imaginary ones
      // straight after them, hence src + comps. Tensors have no imaginary part.
      const float* src = t.buf[k] + static_cast<size_t>(i) * List_stride[k];
      clip_put_value(tp, vtype, dst, dst_im, src, vtype == TENSOR ? nullptr : src + comps, t.holds[k][i] != 0);
    }
  }
}

// One-off form that repeats the look-ups for each call. The sampling loop prepares one Transfer
// and runs it per node instead.
void transfer_located(int loc, int index, int eltype, int realtime, int pslot, int elem, int type,
                      const double* weights, int slot, int var) {
  Transfer t;
  prepare_transfer(t, loc, realtime, slot, var);
  run_transfer(t, index, eltype, pslot, elem, type, weights);
}

}  // namespace

// ---- running location and search structures ----

void clip_loc_reset(CLIP_LOC* loc) {
  // With found at 0 the next clip_locate takes the global search and does not walk from an element
  // of an earlier build.
  loc->found = 0;
  loc->part = loc->elem = loc->type = -1;
  for (double& w : loc->weights) w = 0.0;
}

int locate_clip_point(int prev, const float point[3], int nparts, const int* plist, int* part, int* elem, int* type,
                      double* weights, int exact) {
  double vec[3] = {0.0, 0.0, 0.0};
  if (!prev) {
    int skin[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
    return search_global(point[0], point[1], point[2], nparts, plist, part, 0, elem, type, weights, -1, vec, skin,
                         SEARCH_SLOT, exact) == 1
               ? 1
               : 0;
  }
  return search_from(point[0], point[1], point[2], nparts, plist, part, 0, elem, type, weights, -1, vec, 1,
                     SEARCH_SLOT, exact) == 1
             ? 1
             : 0;
}

// The record is input and output at once. After a miss found is 0, so the next point costs a
// global search; after a hit it walks from that element.
int clip_locate(CLIP_LOC* loc, const float point[3], int nparts, const int* plist, int exact) {
  loc->found = locate_clip_point(loc->found, point, nparts, plist, &loc->part, &loc->elem, &loc->type, loc->weights,
                                 exact);
  return loc->found;
}

// Unknown or empty client numbers are skipped without a message, and a number listed twice yields
// its slot twice.
int clip_parent_slots(int nclients, const int* clients, int* slots) {
  int n = 0;
  for (int k = 0; k < nclients; ++k) {
    int id = clients[k];
    if (!valid_part_number(id) || Part_cross[id] == -1) continue;
    int s = Part_cross[id];
    if (s < 0 || s >= MAXPART || !Parts[s]) continue;
    slots[n++] = s;
    if (Parts[s]->structure == 0) build_map(Parts[s], 0, 0);
  }
  return n;
}

void prepare_clip_search(int nparts, const int* slots, int var) {
  float now = get_tspan_cur_time(var, 0);
  // A stored time of -1 stands for never built. With a moving geometry, a stored time of 2.0 and a
  // current time of 3.0 ask for a full rebuild, and a second call at 3.0 does not.
  int full = (Geom_change == 0 && Search_global_time == -1.0f) || (Geom_change != 0 && Search_global_time != now);
  int skin[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
  if (init_plist_search_global(nparts, slots, skin, full) < 0)
    printf("Error while initializing the search global structures...\n");
  if (full) Search_global_time = now;
}

// Keeps a located and b not located while the gap halves. The length is halved rather than
// measured again, which fixes the number of steps: a segment of length 1 with a tolerance of 1e-6
// takes 20 halvings. A segment already within the tolerance returns a unchanged.
void clip_bisect(const float a_in[3], const float b_in[3], float out[3], int nparts, const int* plist, CLIP_LOC* loc) {
  float a[3] = {a_in[0], a_in[1], a_in[2]};
  float b[3] = {b_in[0], b_in[1], b_in[2]};
  double dx = static_cast<double>(b[0] - a[0]), dy = static_cast<double>(b[1] - a[1]);
  double dz = static_cast<double>(b[2] - a[2]);
  double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  CLIP_LOC last = *loc;  // the last location that held a point
  // The caller vouches that a lies in the element of *loc. Setting found to 1 makes the first
  // midpoint walk from there.
  last.found = 1;
  while (len > static_cast<double>(Machine_Eps)) {
    float m[3] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
    *loc = last;
    // The record is put back to the last hit before each try, so a miss does not send the next
    // midpoint to the global search.
    if (clip_locate(loc, m, nparts, plist, 1)) {
      memcpy(a, m, sizeof a);
      last = *loc;
    } else {
      memcpy(b, m, sizeof b);
    }
    len *= 0.5;
  }
  *loc = last;
  memcpy(out, a, sizeof a);
}

int bisect_boundary_point(const float a[3], const float b[3], float out[3], int nparts, const int* plist,
                          CLIP_LOC* loc) {
  clip_bisect(a, b, out, nparts, plist, loc);
  return 1;
}

// ---- variables and value transfer ----

bool clip_realtime_var(int var) {
  const FVAR* f = var >= 0 ? vars_record(var) : nullptr;
  return f && f->used && f->active && f->type != CONSTANT && var_type_floats(f->type) > 0;
}

namespace {

// Calls f(slot, record) for every carried variable until f returns false; false then.
template <class F>
bool each_carried(int realtime, int var, F&& f) {
  // Slots without a record are skipped and do not count as a failure.
  Carried c{};
  carried_lists(realtime, var, &c);
  for (const VarList& l : c.list)
    for (int i = 0; i < l.n; ++i) {
      const FVAR* rec = vars_record(l.v[i]);
      if (rec && !f(l.v[i], rec)) return false;
    }
  return true;
}

}  // namespace

void find_clip_var_locations(int realtime, int var, int* elem_flag, int* node_flag) {
  *elem_flag = *node_flag = 0;
  // This rebuild changes the lists that carried_lists reads, so it must run before storage is
  // allocated or a transfer is prepared.
  if (!realtime && vars_cinch_into_lists(0) < 0) return;
  each_carried(realtime, var, [&](int, const FVAR* f) {
    if (f->vref == PER_ELEM) *elem_flag = 1;
    if (f->vref == PER_NODE) *node_flag = 1;
    return true;
  });
}

// Stops at the first variable that fails; storage already given to earlier ones stays. Sizes
// follow the part's node and element counts, so those must be set first.
int alloc_clip_var_storage(int slot, int realtime, int var, int zero) {
  bool ok = each_carried(realtime, var, [&](int v, const FVAR* f) {
    return inpvar_alloc(slot, 0, v, static_cast<int>(f->vref), zero) == 1;
  });
  return ok ? 1 : -1;
}

void set_clip_part_header(PART* p, int id, int kind, const char* description) {
  p->gui_part_num = id;
  p->file_lab_num = p->file_seq_num = 0;
  p->structure = 0;
  p->cell_type = 0;
  p->ncells = p->nshown = 0;
  p->part_kind = kind;
  p->twod = 1;
  snprintf(p->description, DESCRIPTION_LEN, "%s", description);
}

// Without a destination nothing is written and no flag is raised. Both flags can come from one
// call: a parent that holds the variable but has an undefined value there sets defined and undef.
void clip_put_value(PVAR* target, int type, float* dst, float* dst_im, const float* src, const float* src_im,
                    bool held) {
  if (!dst) return;
  int floats = var_type_floats(type);
  if (!held || !src) {
    const float* u = type == SCALAR ? &Undef_sclr : type == VECTOR ? Undef_vctr : Undef_tnsr;
    for (int c = 0; c < floats; ++c) dst[c] = u[c];
    if (dst_im && type != TENSOR)
      for (int c = 0; c < floats; ++c) dst_im[c] = u[c];
    target->undef = 1;
    return;
  }
  int comps = type == TENSOR ? VALUES_TENSOR : floats;
  for (int c = 0; c < comps; ++c) dst[c] = src[c];
  // Runs for tensors alone, whose stored width exceeds the components that are moved.
  for (int c = comps; c < floats; ++c) dst[c] = 0.0f;
  if (dst_im && type != TENSOR) {
    // A complex target fed from a source without an imaginary part gets Undef_value there, not
    // zero.
    for (int c = 0; c < comps; ++c) dst_im[c] = src_im ? src_im[c] : Undef_value;
  }
  target->defined = 1;
  // The first real component alone decides whether the value counts as undefined.
  if (src[0] == Undef_value) target->undef = 1;
}

void set_grid_node_values(int node, int realtime, int pslot, int elem, int type, const double* weights, int slot,
                          int var) {
  transfer_located(PER_NODE, node, -1, realtime, pslot, elem, type, weights, slot, var);
}

void set_grid_elem_values(int row, int realtime, int pslot, int elem, int type, const double* weights, int slot,
                          int var, int eltype) {
  transfer_located(PER_ELEM, row, eltype, realtime, pslot, elem, type, weights, slot, var);
}

// Source and target may be the same part, as when a boundary node takes the values of its inside
// lattice node. No location is needed, since stored values are copied directly.
void copy_node_values(int realtime, const PART* source, PART* target, int target_node, int source_node, int var) {
  if (!target) return;
  Carried c{};
  carried_lists(realtime, var, &c);
  for (int k = 0; k < 3; ++k) {
    int vtype = List_type[k];
    int floats = var_type_floats(vtype);
    for (int i = 0; i < c.list[k].n; ++i) {
      int v = c.list[k].v[i];
      PVAR* tp = target_pvar(target, v, PER_NODE);
      if (!tp) continue;
      float *dst = nullptr, *dst_im = nullptr;
      node_dest(tp, v, target_node, floats, &dst, &dst_im);
      bool held = source_holds(source, v, PER_NODE) && source->va[v]->rn && source->va[v]->rn->v;
      const float* src = held ? source->va[v]->rn->v + static_cast<size_t>(source_node) * floats : nullptr;
      const PVAR* sp = held ? source->va[v] : nullptr;
      const float* src_im = sp && complex_var(v) && sp->in && sp->in->v
                                ? sp->in->v + static_cast<size_t>(source_node) * floats
                                : nullptr;
      clip_put_value(tp, vtype, dst, dst_im, src, src_im, held);
    }
  }
}

// ---- node compaction ----

void compact_grid_nodes(int slot, const int32_t* map, int realtime, int var) {
  // Going upwards in place is safe because no node moves above its own number, so a target slot
  // has already been read or dropped. With map entries 1, 0, 2 for nodes 1 to 3, node 3 moves to 2
  // and kept ends at 2. The nonzero entries must rise with the node number, as the last one
  // becomes the count.
  PART* p = Parts[slot];
  int kept = 0;
  Carried c{};
  carried_lists(realtime, var, &c);
  for (int node = 1; node <= p->nnode; ++node) {
    int to = map[node];
    if (to == 0) continue;
    kept = to;
    if (to == node) continue;
    for (int a = 0; a < 3; ++a) p->coords[a][to] = p->coords[a][node];
    for (int k = 0; k < 3; ++k) {
      int floats = var_type_floats(List_type[k]);
      for (int i = 0; i < c.list[k].n; ++i) {
        PVAR* tp = target_pvar(p, c.list[k].v[i], PER_NODE);
        if (!tp) continue;
        for (PVNO* vals : {tp->rn, tp->in}) {
          if (!vals || !vals->v) continue;
          memmove(vals->v + static_cast<size_t>(to) * floats, vals->v + static_cast<size_t>(node) * floats,
                  sizeof(float) * static_cast<size_t>(floats));
        }
      }
    }
  }
  p->nnode = kept;
  if (Origs[slot]) Origs[slot]->nnode = kept;
}

// Rows may name kept nodes only; a dropped node would turn into number 0. The row count of the
// type must be final before this runs.
void renumber_clip_rows(PART* part, int type, const int32_t* map) {
  for (int e = 0; e < part->ne[type]; ++e)
    for (int k = 0; k < Conmany[type]; ++k) part->ele_con[type][e][k] = map[part->ele_con[type][e][k]];
}

// ---- the grid ----

namespace {

bool in_flag(const int32_t* flag, int node) { return flag[node] == 1; }

// Cell k's corners K0..K3.
void cell_corners(int c, int k, int K[4]) {
  // Each row has c nodes but c - 1 cells, so k / (c - 1) adds one skipped node per finished row.
  // With c = 4, cell 4 is the second cell of the second row: K0 = 4 + 1 + 1 = 6, then 7, 11 and
  // 10, going round the cell. c must be at least 2.
  K[0] = k + k / (c - 1) + 1;
  K[1] = K[0] + 1;
  K[2] = K[0] + c + 1;
  K[3] = K[0] + c;
}

// Boundary node of the cut edge between lattice nodes a and b (the inside end when the table
// lacks it, which only a failed table set-up leaves).
int edge_node(int a, int b) {
  // The smaller number goes first, as when the node was entered, so both cells sharing the edge
  // find the same node whichever way they run along it.
  int lo = a < b ? a : b, hi = a < b ? b : a, node = 0;
  if (hash_for_sever(lo, 0, &node, hi) == 1) return node;
  return TA.nid.p[a] == 1 ? a : b;
}

// Midpoint of a diagonal cell's two inside corners.
void diagonal_centre(const PART* p, int n1, int n2, float out[3]) {
  for (int a = 0; a < 3; ++a) out[a] = (p->coords[a][n1] + p->coords[a][n2]) * 0.5f;
}

// Does no bounds check: the caller must have reserved the row and must pass as many nodes as the
// type has.
void put_row(PART* p, int type, int row, std::initializer_list<int> nodes) {
  int k = 0;
  for (int n : nodes) p->ele_con[type][row][k++] = n;
}

// Empties the element rows of a build that ends early, so no row names a node it never got.
void drop_grid_elements(int slot) {
  PART* p = Parts[slot];
  p->ne[Tri03] = p->ne[Qua04] = 0;
  if (Origs[slot]) Origs[slot]->ne[Tri03] = Origs[slot]->ne[Qua04] = 0;
}

}  // namespace

// Makes the part, its storage and the lattice samples. TA.nid.p must already be there with c*d + 1
// zeroed entries, because hits are flagged in it.
int setup_grid_part(GRID_BUILD* g, float* p0, float* p1, float* p2) {
  int64_t n = static_cast<int64_t>(g->c) * g->d;
  int nq = (g->c - 1) * (g->d - 1);
  bool existing = valid_part_number(g->id) && Part_cross[g->id] != -1;
  if (existing) {
    int s = -1;
    zero_part(g->id, &s);
  } else {
    // A new part takes the slot at the end of the list. Numparts and the cross table change after
    // the allocation succeeds, so a failure here registers no part.
    if (parts_alloc(g->slot) != 1) return 1;
    ++Numparts;
    Part_cross[g->id] = g->slot;
  }
  PART* p = Parts[g->slot];
  set_clip_part_header(p, g->id, GRID_PART_KIND, GRID_DESCRIPTION);
  p->nnode = static_cast<int>(n);
  // One entry more than the nodes, because node numbers start at 1.
  if (inpart_alloc(g->slot, PCOORD, 0, 3, static_cast<int>(n + 1), 1) != 1) return 1;
  if (inpart_alloc(g->slot, ELECON, Qua04, nq, Conmany[Qua04], 1) != 1) return 1;
  // Set to the full number of cells for now, since the value storage below is sized from it; the
  // build writes the true count later.
  p->ne[Qua04] = nq;
  if ((g->elem_flag || g->node_flag) && alloc_clip_var_storage(g->slot, g->realtime, g->var, 1) != 1) return 1;
  if (Zomp2d) p0[2] = p1[2] = p2[2] = Zomp2d_zval;
  float di[3], dj[3];
  for (int a = 0; a < 3; ++a) {
    // The three points are successive corners: P0 to P1 carries the c samples, P1 to P2 the d
    // samples. For P0 (0,0,0), P1 (3,0,0), P2 (3,2,0), c = 4 and d = 3 both steps are 1, and node
    // 7 (i = 2, j = 1) lies at (2,1,0).
    di[a] = (p1[a] - p0[a]) / static_cast<float>(g->c - 1);
    dj[a] = (p2[a] - p1[a]) / static_cast<float>(g->d - 1);
  }
  prepare_clip_search(g->nparents, g->parents, g->var);
  clip_loc_reset(&g->run);
  Transfer values;
  if (g->node_flag) prepare_transfer(values, PER_NODE, g->realtime, g->slot, g->var);
  for (int j = 0; j < g->d; ++j)
    for (int i = 0; i < g->c; ++i) {
      int node = g->c * j + i + 1;
      float pt[3];
      for (int a = 0; a < 3; ++a) {
        pt[a] = p0[a] + static_cast<float>(i) * di[a] + static_cast<float>(j) * dj[a];
        p->coords[a][node] = pt[a];
      }
      // A missed sample keeps its coordinates and a flag of 0. Its coordinates are still needed as
      // the outside end of cut edges.
      if (!clip_locate(&g->run, pt, g->nparents, g->parents, 0)) continue;
      TA.nid.p[node] = 1;
      if (g->node_flag) run_transfer(values, node, -1, g->run.part, g->run.elem, g->run.type, g->run.weights);
    }
  return 0;
}

// Needs the grown coordinates, flags and value storage and an empty hash table 0. It applies the
// same test as the count in build_plane_part, so the numbers given out end exactly at the reserved
// total.
void make_grid_edge_nodes(GRID_BUILD* g) {
  PART* p = Parts[g->slot];
  int c = g->c, d = g->d;
  auto one_edge = [&](int n1, int n2, int node) {
    const int32_t* flag = TA.nid.p;
    // Just one end is flagged on a cut edge, and a becomes that inside end whichever way the edge
    // runs.
    int a = flag[n1] == 1 ? n1 : n2, b = a == n1 ? n2 : n1;
    float pa[3] = {p->coords[0][a], p->coords[1][a], p->coords[2][a]};
    float pb[3] = {p->coords[0][b], p->coords[1][b], p->coords[2][b]};
    float out[3] = {pa[0], pa[1], pa[2]};
    // The bisection needs a located start. If the inside end is not found again under the exact
    // search, the new node stays on that end and copies its values.
    if (!clip_locate(&g->run2, pa, g->nparents, g->parents, 1)) {
      if (g->node_flag) copy_node_values(g->realtime, p, p, node, a, g->var);
    } else {
      bisect_boundary_point(pa, pb, out, g->nparents, g->parents, &g->run2);
      // Locates the final point once more for the element and weights used by the transfer. A miss
      // passes slot -1, which gives undefined values.
      clip_locate(&g->run2, out, g->nparents, g->parents, 0);
      if (g->node_flag) {
        const CLIP_LOC& r = g->run2;
        set_grid_node_values(node, g->realtime, r.found ? r.part : -1, r.elem, r.type, r.weights, g->slot, g->var);
      }
    }
    for (int k = 0; k < 3; ++k) p->coords[k][node] = out[k];
    int lo = a < b ? a : b, hi = a < b ? b : a;
    hash_for_sever(lo, 1, &node, hi);
  };
  auto cut = [&](int n1, int n2) { return (TA.nid.p[n1] == 1) != (TA.nid.p[n2] == 1); };
  int next = c * d + 1;
  // Edges along the first direction are numbered row by row but computed column by column: a
  // row's cut edges usually lie on opposite sides of the parents, so in row order every walk
  // would start a whole row away and end in the global search. Where a point is found does not
  // depend on where its walk starts.
  struct CutEdge {
    int n1, n2, node;
  };
  std::vector<CutEdge> along;
  for (int j = 0; j < d; ++j)
    for (int i = 0; i < c - 1; ++i)
      if (cut(c * j + i + 1, c * j + i + 2)) along.push_back({c * j + i + 1, c * j + i + 2, next++});
  // Numbers were handed out before sorting, so only the order of work changes. With c = 4, edges
  // starting at nodes 2 and 6 share column 1 and stay in row order.
  std::stable_sort(along.begin(), along.end(),
                   [c](const CutEdge& x, const CutEdge& y) { return (x.n1 - 1) % c < (y.n1 - 1) % c; });
  for (const CutEdge& e : along) one_edge(e.n1, e.n2, e.node);
  for (int i = 0; i < c; ++i)
    for (int j = 0; j < d - 1; ++j)
      if (cut(c * j + i + 1, c * j + i + 1 + c)) one_edge(c * j + i + 1, c * j + i + 1 + c, next++);
}

// Picks the rows by how many corners are inside and which ones. Cells must come in the same order
// as in the counting pass, since the recorded diagonal outcomes are used up one by one.
void make_grid_cell_elements(GRID_BUILD* g, int k, int* nquad, int* ntria, int64_t* next_diag) {
  PART* p = Parts[g->slot];
  const int32_t* flag = TA.nid.p;
  int K[4];
  cell_corners(g->c, k, K);
  bool in0 = in_flag(flag, K[0]), in1 = in_flag(flag, K[1]), in2 = in_flag(flag, K[2]), in3 = in_flag(flag, K[3]);
  int m = in0 + in1 + in2 + in3;
  if (m == 0) return;
  auto quad = [&](std::initializer_list<int> n) { put_row(p, Qua04, (*nquad)++, n); };
  auto tria = [&](std::initializer_list<int> n) { put_row(p, Tri03, (*ntria)++, n); };
  if (m == 4) {
    quad({K[0], K[1], K[2], K[3]});
    return;
  }
  // Boundary nodes by side: B between K0 and K1, R between K1 and K2, T between K3 and K2, L
  // between K0 and K3. A side that is not cut stays -1, and no case below uses it.
  int B = -1, R = -1, T = -1, L = -1;
  if (in0 != in1) B = edge_node(K[0], K[1]);
  if (in1 != in2) R = edge_node(K[1], K[2]);
  if (in3 != in2) T = edge_node(K[3], K[2]);
  if (in0 != in3) L = edge_node(K[0], K[3]);
  if (m == 1) {
    if (in0) tria({K[0], B, L});
    if (in1) tria({K[1], B, R});
    if (in2) tria({K[2], T, R});
    if (in3) tria({K[3], L, T});
    return;
  }
  // One corner is cut off, leaving a five-sided piece split into a quad and a triangle. With K0
  // outside, the quad K1 K2 L B and the triangle K2 K3 L share the side from K2 to L.
  if (m == 3) {
    if (!in0) quad({K[1], K[2], L, B}), tria({K[2], K[3], L});
    if (!in1) quad({K[2], K[3], B, R}), tria({K[3], K[0], B});
    if (!in2) quad({K[3], K[0], R, T}), tria({K[0], K[1], R});
    if (!in3) quad({K[0], K[1], T, L}), tria({K[1], K[2], T});
    return;
  }
  if (in0 && in1) return quad({K[0], K[1], R, L});
  if (in1 && in2) return quad({K[1], K[2], T, B});
  if (in2 && in3) return quad({K[2], K[3], L, R});
  if (in3 && in0) return quad({K[3], K[0], B, T});
  // Two opposite corners are inside, which leaves open whether they are connected. A located
  // centre joins them by two quads along the diagonal; otherwise each corner gets its own
  // triangle. The position advances in both cases to stay in step with the recorded outcomes.
  bool found = *next_diag < g->ndiag && g->diag[*next_diag] != 0;
  ++*next_diag;
  if (in1) {
    if (found)
      quad({K[1], K[3], L, B}), quad({K[3], K[1], R, T});
    else
      tria({K[1], R, B}), tria({K[3], L, T});
  } else {
    if (found)
      quad({K[0], K[2], T, L}), quad({K[2], K[0], B, R});
    else
      tria({K[0], B, L}), tria({K[2], T, R});
  }
}

void build_plane_part(int nparents, const int* parents, int id, int c, int d, float* p0, float* p1, float* p2,
                      int realtime, int var) {
  if (nparents <= 0 || !parents || !valid_part_number(id)) return;
  std::vector<int> slots(static_cast<size_t>(nparents));
  int np = clip_parent_slots(nparents, parents, slots.data());
  if (np == 0) return;
  // The steps divide by c - 1 and d - 1, and so does the cell numbering.
  if (c < 2) c = 2;
  if (d < 2) d = 2;
  // Counted in 64 bits because the product can pass int32: 50000 by 50000 samples make 2.5 billion
  // nodes.
  int64_t n = static_cast<int64_t>(c) * d;
  int64_t ncells = static_cast<int64_t>(c - 1) * (d - 1);
  if (n > NODE_NUMBER_MAX) {
    printf("Error allocating T_NID for flagin in build_plane_part\n");
    CX_FAIL(CXE_MEMORY, "build_plane_part", D1CALLOC_FAILED);
    return;
  }
  int slot = Part_cross[id] != -1 ? Part_cross[id] : Numparts;
  if (temp_alloc(T_NID, static_cast<int>(n + 1), 0, 1) != 1) {
    printf("Error allocating T_NID for flagin in build_plane_part\n");
    return;
  }
  GRID_BUILD g{};
  g.slot = slot;
  g.id = id;
  g.c = c;
  g.d = d;
  g.realtime = realtime;
  g.var = var;
  g.nparents = np;
  g.parents = slots.data();
  // Goes before the set-up, which uses the flags to decide on value storage and transfers.
  find_clip_var_locations(realtime, var, &g.elem_flag, &g.node_flag);
  if (setup_grid_part(&g, p0, p1, p2) != 0) {
    if (Parts[slot]) drop_grid_elements(slot);
    return;
  }
  PART* p = Parts[slot];

  // Cut edges along both directions.
  int64_t w = 0;
  {
    const int32_t* flag = TA.nid.p;
    // Each lattice edge whose ends differ in the flag will need one extra node. This total sizes
    // the coordinates, the flags and the edge table.
    for (int j = 0; j < d; ++j)
      for (int i = 0; i < c - 1; ++i) w += (flag[c * j + i + 1] == 1) != (flag[c * j + i + 2] == 1);
    for (int i = 0; i < c; ++i)
      for (int j = 0; j < d - 1; ++j) w += (flag[c * j + i + 1] == 1) != (flag[c * j + i + 1 + c] == 1);
  }

  int nquad = 0, ntria = 0;
  std::vector<uint8_t> diag;
  // Without cut edges the samples are all inside or all outside, so whole cells suffice.
  // SimpleGrid and realtime mode accept the stepped border and leave out partly covered cells.
  if (w == 0 || SimpleGrid || realtime) {
    for (int k = 0; k < static_cast<int>(ncells); ++k) {
      int K[4];
      cell_corners(c, k, K);
      const int32_t* flag = TA.nid.p;
      if (flag[K[0]] == 1 && flag[K[1]] == 1 && flag[K[2]] == 1 && flag[K[3]] == 1)
        put_row(p, Qua04, nquad++, {K[0], K[1], K[2], K[3]});
    }
  } else {
    if (n + w > NODE_NUMBER_MAX || inpart_alloc(slot, PCOORD, 0, 3, static_cast<int>(n + w + 1), 0) != 1) {
      fprintf(stderr, "Error allocating memory for additional grid nodes\n");
      drop_grid_elements(slot);
      return;
    }
    int total = static_cast<int>(n + w);
    // Set before the value storage is resized, so that the boundary nodes get room for values too.
    p->nnode = total;
    if (!init_hash_table(0, static_cast<int>(w), EDGE_ENTRY_INTS)) {
      CX_ERROR("build_plane_part", "Allocating edge intersection hash table");
      drop_grid_elements(slot);
      return;
    }
    // Passes 0 where the first allocation passed 1, since the lattice flags gathered so far are
    // read again below.
    if (temp_alloc(T_NID, total + 1, 0, 0) != 1) {
      printf("Error increasing T_NID for flagin in build_plane_part\n");
      drop_grid_elements(slot);
      return;
    }
    // Boundary nodes count as inside, so the numbering at the end keeps them.
    for (int k = static_cast<int>(n) + 1; k <= total; ++k) TA.nid.p[k] = 1;

    // Counting pass; a diagonal cell's outcome is kept for the element pass.
    clip_loc_reset(&g.run2);
    // One quad per cell is reserved already, so only a joined diagonal cell needs an extra one.
    // Cells with one or three corners inside add a triangle; a separated diagonal cell adds two.
    int64_t tri_count = 0, extra_quads = 0;
    for (int k = 0; k < static_cast<int>(ncells); ++k) {
      int K[4];
      cell_corners(c, k, K);
      const int32_t* flag = TA.nid.p;
      bool in[4] = {flag[K[0]] == 1, flag[K[1]] == 1, flag[K[2]] == 1, flag[K[3]] == 1};
      int m = in[0] + in[1] + in[2] + in[3];
      if (m == 1 || m == 3) {
        ++tri_count;
      } else if (m == 2 && in[0] == in[2]) {
        float centre[3];
        if (in[0])
          diagonal_centre(p, K[0], K[2], centre);
        else
          diagonal_centre(p, K[1], K[3], centre);
        int found = clip_locate(&g.run2, centre, np, g.parents, 1);
        diag.push_back(static_cast<uint8_t>(found));
        if (found)
          ++extra_quads;
        else
          tri_count += 2;
      }
    }
    // Borrowed from the vector, which must not grow or go away while g is in use.
    g.diag = diag.data();
    g.ndiag = static_cast<int64_t>(diag.size());
    bool fail = false;
    if (tri_count > 0) {
      fail = inpart_alloc(slot, ELECON, Tri03, static_cast<int>(tri_count), Conmany[Tri03], 1) != 1;
      if (!fail) p->ne[Tri03] = static_cast<int>(tri_count);
    }
    if (!fail && extra_quads > 0) {
      fail = inpart_alloc(slot, ELECON, Qua04, static_cast<int>(ncells + extra_quads), Conmany[Qua04], 0) != 1;
      if (!fail) p->ne[Qua04] = static_cast<int>(ncells + extra_quads);
    }
    if (fail) {
      fprintf(stderr, "Error allocating memory for additional grid elements\n");
      drop_grid_elements(slot);
      return;
    }
    // Resized without zeroing, because the sampled node values are already stored.
    if ((g.elem_flag || g.node_flag) && alloc_clip_var_storage(slot, realtime, var, 0) != 1) {
      drop_grid_elements(slot);
      return;
    }
    // Must precede the element pass, which looks the boundary nodes up in the edge table.
    make_grid_edge_nodes(&g);
    int64_t next_diag = 0;
    for (int k = 0; k < static_cast<int>(ncells); ++k) make_grid_cell_elements(&g, k, &nquad, &ntria, &next_diag);
  }
  // Replaces the reserved counts with the rows really written; the loops below rely on these.
  p->ne[Tri03] = ntria;
  p->ne[Qua04] = nquad;
  if (Origs[slot]) {
    Origs[slot]->ne[Tri03] = ntria;
    Origs[slot]->ne[Qua04] = nquad;
  }

  // Kept nodes in order, moved down in place.
  int32_t* map = TA.nid.p;
  int next = 0;
  // Turns the flags into new numbers in the same array: 1, 0, 1, 1 becomes 1, 0, 2, 3. From here
  // on it can no longer be read as flags. Located nodes are kept even when no cell uses them.
  for (int node = 1; node <= p->nnode; ++node) map[node] = map[node] == 1 ? ++next : 0;
  compact_grid_nodes(slot, map, realtime, var);
  for (int t = Tri03; t <= Qua04; ++t)
    if (p->ele_con[t]) renumber_clip_rows(p, t, map);

  // Runs after compaction, as the centres are averaged from moved coordinates through renumbered
  // rows. A centre that is not located gives its element undefined values.
  if (g.elem_flag) {
    clip_loc_reset(&g.run2);
    for (int t = Tri03; t <= Qua04; ++t)
      for (int e = 0; e < p->ne[t]; ++e) {
        float centre[3] = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < Conmany[t]; ++k)
          for (int a = 0; a < 3; ++a) centre[a] += p->coords[a][p->ele_con[t][e][k]];
        for (float& x : centre) x /= static_cast<float>(Conmany[t]);
        const CLIP_LOC& r = g.run2;
        int found = clip_locate(&g.run2, centre, np, g.parents, 0);
        set_grid_elem_values(e, realtime, found ? r.part : -1, r.elem, r.type, r.weights, slot, var, t);
      }
  }
  // Realtime mode skips this step, so the part keeps the dimensionality written by
  // set_clip_part_header.
  if (!realtime) {
    set_twod(slot);
    p->nbord_nodes = 0;
    p->nfeat_nodes = 0;
  }
}
