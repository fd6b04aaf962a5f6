/*
 * Cuts a structured part out of chosen i, j, k planes of a structured parent and answers the
 * client commands that make, change and stream such parts. extract_sweep_part is the common
 * builder: it fits the requested range to the parent, copies node data while noting in fnode_map
 * which parent node each sweep node came from, then averages element values through that map. The
 * nine range words and the parent number are kept in the part's definition record, from which a
 * rebuild can repeat the cut. Streaming walks the built cells twice, first to size the shared
 * temporary arrays in TA and then to fill them, so nothing may change the part between the walks.
 */
#include "derived/sweep.h"

#include "derived/partdef.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "calc/compval.h"
#include "derived/partdef.h"
#include "iso/isofield.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "results/geomdl.h"
#include "server/ccp.h"
#include "server/tempmem.h"
#include "server/server.h"

namespace {

constexpr int STATUS_BUILT = 0;
constexpr int STATUS_MEMORY = 1;
constexpr int STATUS_PARENT = 5;
constexpr int MAX_CELL_CORNERS = 8;
constexpr int NODE_LABELS_KEPT = 1;  // Node_labels: ids given and used
constexpr int NODE_LABELS_FILE = 2;  // ids in the file, used unless ignored

// The parent plane at or below block index b (the parent's minimum is always one).
int snap_to_parent_plane(const IJK_RANGE& r, int b) {
  // Without a reverse table there is no way to tell planes from skipped indices, so the minimum
  // stands in for every index.
  if (!r.rgrid) return r.min;
  while (b > r.min && r.rgrid[b] < 0) --b;
  return b;
}

// Requested range of one direction clamped into the parent's, on its planes.
void clamp_direction(const IJK_RANGE& r, int* mn, int* mx, int* st) {
  // Both ends are brought into the parent's range before snapping, because the snap indexes rgrid
  // directly. With parent planes 1, 3, 5, 7, 9 and a request of 4 to 12, the ends become 4 and 9,
  // and the snap then moves 4 down to 3.
  if (*mn > r.max) *mn = r.max;
  if (*mx > r.max) *mx = r.max;
  if (*mx < r.min) *mx = r.min;
  if (*mn < r.min) *mn = r.min;
  *mn = snap_to_parent_plane(r, *mn);
  *mx = snap_to_parent_plane(r, *mx);
  // A step below 1 counts as 1. The request counts parent planes while the result counts block
  // indices, so a step of 2 on a parent that itself has step 2 becomes 4.
  if (*st < 1) *st = 1;
  *st *= r.step < 1 ? 1 : r.step;
}

// Turns a block index into the parent's zero-based plane number; an index outside the table or
// between planes falls back to plane 0, so the result can go straight into a node number.
int plane_of(const IJK_RANGE& r, int b) {
  int p = r.rgrid && b >= 0 && b <= r.max ? r.rgrid[b] : -1;
  return p < 0 ? 0 : p;
}

// An empty direction counts as one plane, which keeps products of plane counts usable as divisors
// and loop limits.
int planes(const IJK_RANGE& r) { return r.count < 1 ? 1 : r.count; }

// Decides whether a variable goes into the sweep: with single set it must be var itself, and in
// either case it must be in use, active and of a type that has floats per node or element.
// Constants are left out.
bool carried(int single, int var, int v) {
  if (single && v != var) return false;
  const FVAR* f = vars_record(v);
  return f && f->used && f->active && f->type != CONSTANT && var_type_floats(f->type) > 0;
}

// True when the part has a store for v at exactly this location; l stays -1 if the lookup does not
// set it.
bool holds(const PART* p, int v, int loc) {
  int l = -1;
  return var_and_pvar_exists(p, v, &l) && l == loc;
}

// Parent cell number of block cell (i, j, k) over the parent's spanning directions.
int parent_cell_number(const PART* p, const int idx[3], const int n[3]) {
  // Cells number i fastest, with one cell fewer than planes in each direction. For 3 planes each
  // way, cell (1, 0, 1) is 1 + 2 * (0 + 2 * 1) = 5.
  if (p->cell_type == Hex08) return idx[0] + (n[0] - 1) * (idx[1] + (n[1] - 1) * idx[2]);
  // A flat parent spans two of the three directions, so the number is built from those; with one
  // spanning direction it is the index along that line, and with none it is 0.
  int d0 = p->d2_dirs[0], d1 = p->d2_dirs[1];
  if (d0 < 0 || d0 > 2) return 0;
  if (d1 < 0 || d1 > 2) return idx[d0];
  return idx[d0] + (n[d0] - 1) * idx[d1];
}

}  // namespace

// Finds the block of parent cells from the lowest and highest parent node among the sweep cell's
// corners. It relies on fnode_map being filled, and on parent nodes numbering i fastest, so that
// these two nodes are opposite corners of the block.
float sweep_cell_average(int pslot, int sslot, int cell, int v, int c) {
  const PART* P = Parts[pslot];
  const PART* S = Parts[sslot];
  int corners[MAX_CELL_CORNERS];
  if (structured_cell_nodes(sslot, S->cell_type, cell, corners, 0) != 1 || !S->fnode_map) return 0.0f;
  int m = -1, M = -1;
  for (int k = 0; k < Conmany[S->cell_type]; ++k) {
    int pn = S->fnode_map[corners[k]];
    if (m < 0 || pn < m) m = pn;
    if (M < 0 || pn > M) M = pn;
  }
  int n[3] = {planes(P->ijk[0]), planes(P->ijk[1]), planes(P->ijk[2])};
  // Node numbers start at 1, so 1 is taken off before they are split into plane numbers. With 5
  // planes each way, node 63 gives 62, which is planes (2, 2, 2).
  int lo[3] = {(m - 1) % n[0], ((m - 1) / n[0]) % n[1], (m - 1) / (n[0] * n[1])};
  // The cell between planes a and a + 1 has index a, so the last cell below the high plane is one
  // less than that plane. Corner nodes 1 and 63 thus cover cells 0 to 1 in each direction, eight
  // in total.
  int hi[3] = {(M - 1) % n[0] - 1, ((M - 1) / n[0]) % n[1] - 1, (M - 1) / (n[0] * n[1]) - 1};
  for (int d = 0; d < 3; ++d) {
    // The last cell index is two below the plane count; a direction with a single plane has just
    // index 0.
    int top = n[d] > 1 ? n[d] - 2 : 0;
    for (int* x : {&lo[d], &hi[d]}) *x = *x < 0 ? 0 : *x > top ? top : *x;
    // Where the sweep cell is flat, both corners share a plane and hi comes out one below lo.
    // Swapping them takes the layers on both sides: plane 2 of 5 gives lo 2 and hi 1, hence layers
    // 1 and 2. On the parent's outer planes the clamp has already made them equal, leaving one
    // layer.
    if (hi[d] < lo[d]) std::swap(lo[d], hi[d]);
  }
  const PVAR* pv = P->va[v];
  float** rows = pv && pv->re ? pv->re->e[P->cell_type] : nullptr;
  if (!rows) return 0.0f;
  float sum = 0.0f;
  int count = 0;
  int idx[3];
  for (idx[2] = lo[2]; idx[2] <= hi[2]; ++idx[2])
    for (idx[1] = lo[1]; idx[1] <= hi[1]; ++idx[1])
      for (idx[0] = lo[0]; idx[0] <= hi[0]; ++idx[0]) {
        int pc = parent_cell_number(P, idx, n);
        // Cell numbers outside the parent's count have no row to read and do not enter the mean.
        if (pc < 0 || pc >= P->ncells) continue;
        sum += rows[pc][c];
        ++count;
      }
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

// Fills the rows of S that extract_sweep_part has allocated, so it must run after the cell counts,
// the element store and fnode_map are in place. It does nothing unless both parts hold v per
// element.
void sweep_elem_pvars(int pslot, int sslot, int v) {
  PART* S = Parts[sslot];
  if (!holds(Parts[pslot], v, PER_ELEM) || !holds(S, v, PER_ELEM)) return;
  float** rows = S->va[v]->re->e[S->cell_type];
  if (!rows) return;
  int nf = var_type_floats(Vars[v]->type);
  for (int cell = 0; cell < S->ncells; ++cell)
    for (int c = 0; c < nf; ++c) rows[cell][c] = sweep_cell_average(pslot, sslot, cell, v, c);
}

int extract_sweep_part(int id, int parent, int imin, int imax, int jmin, int jmax, int kmin, int kmax, int istep,
                       int jstep, int kstep, int newpart, int single, int var) {
  bool labels = Node_labels == NODE_LABELS_KEPT || (Node_labels == NODE_LABELS_FILE && !Ignore_node);
  // A part cannot be its own parent, because a rebuild clears the sweep's slot before reading from
  // the parent.
  if (!valid_part_number(id) || !valid_part_number(parent) || parent == id) return STATUS_PARENT;
  int ps = Part_cross[parent];
  if (ps < 0 || !Parts[ps]) return STATUS_PARENT;
  const PART* P = Parts[ps];
  int mn[3] = {imin, jmin, kmin}, mx[3] = {imax, jmax, kmax}, st[3] = {istep, jstep, kstep};
  // A parent without structure has no planes to clamp to; it is turned down further on, once the
  // slot has been labelled.
  if (P->structure != 0)
    for (int d = 0; d < 3; ++d) clamp_direction(P->ijk[d], &mn[d], &mx[d], &st[d]);

  int slot = -1;
  if (newpart) {
    // A new sweep needs an unused number, and one already taken is reported with the same status
    // as a failed allocation.
    if (Part_cross[id] != -1) return STATUS_MEMORY;
    // New parts go in the slot after the last one. The number and Numparts are changed only once
    // the allocation has succeeded, so a failure leaves both as they were.
    slot = Numparts;
    if (parts_alloc(slot) != 1) return STATUS_MEMORY;
    Part_cross[id] = slot;
    ++Numparts;
  } else {
    slot = Part_cross[id];
    if (slot < 0 || !Parts[slot]) return STATUS_PARENT;
    // A rebuild empties the existing part and builds again under the same number. The slot is
    // passed by address, so S is looked up from it afterwards.
    zero_part(id, &slot);
  }
  PART* S = Parts[slot];
  // The parent is looked up again, so that no pointer taken before the slot was allocated or
  // cleared is used from here on.
  P = Parts[ps];
  S->gui_part_num = id;
  S->twod = 1;
  S->map_built = S->nsided_map_built = 0;
  S->sweep_parent = parent;
  S->part_kind = SWEEP_PART_KIND;
  snprintf(S->description, DESCRIPTION_LEN, "sweep from block %d", parent);
  // By now the slot exists and carries the sweep's kind and parent, so this return leaves a part
  // without geometry under the number, for which ijk_sweep_make_comm still stores a record.
  if (P->structure == 0) return STATUS_PARENT;

  S->structure = P->structure;
  S->iblank_sel = P->iblank_sel;
  S->file_lab_num = P->file_lab_num;
  S->file_seq_num = P->file_seq_num;
  // The planes must be set up before any store is allocated, since the node count read below sizes
  // them.
  if (setup_ijk(slot, mn[0], mx[0], st[0], mn[1], mx[1], st[1], mn[2], mx[2], st[2], 0) != 1) return STATUS_MEMORY;
  int zero = newpart ? 1 : 0;
  int nn = S->nnode;
  bool ids = labels && P->nodeid;
  // Node stores get nn + 1 entries because node numbers start at 1.
  if (inpart_alloc(slot, PCOORD, 0, 3, nn + 1, zero) != 1) return STATUS_MEMORY;
  if (P->structure == 2 && inpart_alloc(slot, IBLANKING, 0, nn + 1, 0, zero) != 1) return STATUS_MEMORY;
  if (ids && inpart_alloc(slot, NODEID, 0, nn + 1, 0, zero) != 1) return STATUS_MEMORY;

  std::vector<int> node_vars, elem_vars;
  int highest = single ? var : Vsum.highest;
  // With single set the loop runs at most once, for var; a var of -1 fails the first test and
  // carries nothing.
  for (int v = single ? var : 1; v >= 0 && v <= highest && v < Vsum.alloc; ++v) {
    if (!carried(single, var, v)) continue;
    if (Vars[v]->vref == PER_NODE && holds(P, v, PER_NODE)) {
      if (inpvar_alloc(slot, 0, v, PER_NODE, zero) != 1) return STATUS_MEMORY;
      node_vars.push_back(v);
    } else if (Vars[v]->vref == PER_ELEM && holds(P, v, PER_ELEM)) {
      // Element variables are only noted here. Their stores are sized by the cells, which are not
      // counted until the nodes have been copied.
      elem_vars.push_back(v);
    }
  }
  // The map back to parent nodes is needed just for averaging, so it is left out when there are no
  // element variables.
  if (!elem_vars.empty() && inpart_alloc(slot, FNODE_MAP, 0, nn + 1, 0, 0) != 1) return STATUS_MEMORY;
  S = Parts[slot];

  const IJK_RANGE* sr = S->ijk;
  const IJK_RANGE* pr = P->ijk;
  int sn[3] = {planes(sr[0]), planes(sr[1]), planes(sr[2])};
  int pn[3] = {planes(pr[0]), planes(pr[1]), planes(pr[2])};
  for (int pk = 0; pk < sn[2]; ++pk)
    for (int pj = 0; pj < sn[1]; ++pj)
      for (int pi = 0; pi < sn[0]; ++pi) {
        // A sweep plane leads to its block index through grid, and that index to the parent's
        // plane through rgrid. This works although both parts number their planes from 0.
        int bi = sr[0].grid[pi], bj = sr[1].grid[pj], bk = sr[2].grid[pk];
        // With parent plane counts (5, 4, 3), planes (2, 1, 1) give (1 * 4 + 1) * 5 + 2 + 1 = node
        // 28.
        int from = (plane_of(pr[2], bk) * pn[1] + plane_of(pr[1], bj)) * pn[0] + plane_of(pr[0], bi) + 1;
        int to = (pk * sn[1] + pj) * sn[0] + pi + 1;
        // Keeps the reads below within the parent's node arrays.
        if (from > P->nnode) from = P->nnode;
        for (int a = 0; a < 3; ++a) S->coords[a][to] = P->coords[a][from];
        if (ids) S->nodeid[to] = P->nodeid[from];
        if (!elem_vars.empty()) S->fnode_map[to] = from;
        if (P->structure == 2 && P->iblank) S->iblank[to].value = P->iblank[from].value;
        for (int v : node_vars) {
          int nf = var_type_floats(Vars[v]->type);
          const PVAR* src = P->va[v];
          PVAR* dst = S->va[v];
          // Components lie next to each other, nf floats per node. The index is widened before
          // multiplying so that large parts do not overflow an int.
          for (int c = 0; c < nf; ++c) dst->rn->v[static_cast<size_t>(to) * nf + c] = src->rn->v[static_cast<size_t>(from) * nf + c];
          // The second value store is copied only where parent and sweep both have one.
          if (src->in && src->in->v && dst->in && dst->in->v)
            for (int c = 0; c < nf; ++c)
              dst->in->v[static_cast<size_t>(to) * nf + c] = src->in->v[static_cast<size_t>(from) * nf + c];
        }
      }

  // Spanning directions left from an earlier range are dropped before the new ones are worked out.
  S->d2_dirs[0] = S->d2_dirs[1] = -1;
  set_d2_dirs(slot);
  set_structured_cell_counts(slot);
  for (int v : node_vars) {
    S->va[v]->defined = P->va[v]->defined;
    S->va[v]->undef = P->va[v]->undef;
  }
  set_twod(slot);
  // Element stores get a row per cell, shown or not: cells are addressed by their number.
  for (int v : elem_vars)
    if (inpvar_alloc(slot, 0, v, PER_ELEM, 1) != 1) return STATUS_MEMORY;
  // The cell words depend on the iblank values copied above. Afterwards ne counts the shown cells,
  // while ncells still covers all of them, which is why element rows are addressed by cell number.
  if (P->structure == 2 && S->iblank && set_struct_cell_words(slot) == 1) S->ne[S->cell_type] = S->nshown;
  for (int v : elem_vars) {
    sweep_elem_pvars(ps, slot, v);
    S->va[v]->defined = P->va[v]->defined;
    S->va[v]->undef = P->va[v]->undef;
  }
  // The counts in Origs are brought in line with the new geometry.
  if (Origs[slot]) {
    Origs[slot]->nnode = S->nnode;
    Origs[slot]->ne[S->cell_type] = S->ne[S->cell_type];
  }
  S->geom_step = get_tspan_cur_step(0, 0);
  zero_out_iso_save_stuff(slot);
  return STATUS_BUILT;
}

CPART_DEF* record_derived_part(int id, int kind, int nparents, const int* parents, bool is_new) {
  if (nparents < 0) nparents = 0;
  // At least one int is asked for, since calloc of zero bytes may return null and would then look
  // like a failure. The list is passed on to store_derived_record and is not freed here.
  int32_t* list = static_cast<int32_t*>(calloc(static_cast<size_t>(std::max(nparents, 1)), sizeof(int32_t)));
  if (!list) return nullptr;
  std::copy(parents, parents + nparents, list);
  // the part moves to the end of the order also when it existed: its parents may be newer
  return store_derived_record(DerivedRecordStep{id, kind, is_new, true, false}, nparents, list);
}

namespace {

constexpr int SWEEP_RANGE_WORDS = 9;   // i, j, k minimum and maximum, then the three steps
constexpr int SWEEP_PARENT_WORD = 4;
constexpr int SWEEP_RANGE_WORD = 5;

// The record of sweep `id` after a command left a part under the number.
void store_sweep_record(int id, int parent, const int ranges[SWEEP_RANGE_WORDS], bool is_new) {
  CPART_DEF* d = record_derived_part(id, SWEEP_PART_KIND, 1, &parent, is_new);
  if (!d) return;
  d->w[SWEEP_PARENT_WORD] = parent;
  for (int k = 0; k < SWEEP_RANGE_WORDS; ++k) d->w[SWEEP_RANGE_WORD + k] = ranges[k];
  // The kind is set on the part as well, because sweep_record accepts a number only when part and
  // record agree on it.
  int slot = Part_cross[id];
  if (slot >= 0 && Parts[slot]) Parts[slot]->part_kind = SWEEP_PART_KIND;
}

// The sweep record of `id` when a sweep part stands under it, else null.
CPART_DEF* sweep_record(int id) {
  if (!valid_part_number(id) || Part_cross[id] < 0 || !Parts[Part_cross[id]]) return nullptr;
  if (Parts[Part_cross[id]]->part_kind != SWEEP_PART_KIND) return nullptr;
  CPART_DEF* d = How_computed_parts[id];
  return d && d->w[0] == SWEEP_PART_KIND ? d : nullptr;
}

}  // namespace

int rebuild_sweep_from_record(int id) {
  CPART_DEF* d = sweep_record(id);
  if (!d) return STATUS_PARENT;
  const int32_t* r = d->w + SWEEP_RANGE_WORD;
  // The stored words go in unclamped and in the builder's argument order; newpart 0 keeps the slot
  // and single 0 carries the active variables.
  return extract_sweep_part(id, d->w[SWEEP_PARENT_WORD], r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 0, 0,
                            0);
}

// "ijk_sweep_make": parent, new number, one unused int, the nine range words.
int ijk_sweep_make_comm() {
  int parent = -1, id = -1, unused = 0, ranges[SWEEP_RANGE_WORDS] = {};
  // The whole request is read before anything is checked, so a refusal leaves no unread words in
  // front of the next command.
  ccrint(Isockt, 1, &parent);
  ccrint(Isockt, 1, &id);
  ccrint(Isockt, 1, &unused);
  for (int& r : ranges) ccrint(Isockt, 1, &r);
  if (!valid_part_number(parent) || Part_cross[parent] < 0 || !valid_part_number(id)) return ccsint(Isockt, -1);
  if (parent == id) return ccsint(Isockt, STATUS_PARENT);
  bool is_new = Part_cross[id] < 0;
  if (is_new) {
    int status = extract_sweep_part(id, parent, ranges[0], ranges[1], ranges[2], ranges[3], ranges[4], ranges[5],
                                    ranges[6], ranges[7], ranges[8], 1, 0, 0);
    ccsint(Isockt, status);
  } else {
    // A number already in use is answered with 1 and not extracted here; its record below still
    // takes the new parent and ranges.
    ccsint(Isockt, 1);
    int slot = Part_cross[id];
    if (Parts[slot] && Parts[slot]->structure == 0) zero_part_internal(slot, 0);
  }
  // The record depends on a part being under the number, not on the extraction's status.
  if (Part_cross[id] >= 0) store_sweep_record(id, parent, ranges, is_new);
  return 0;
}

// "change ijk coord": the nine range words, the sweep's number, a rebuild flag. No reply.
int change_sweep_ijk() {
  int ranges[SWEEP_RANGE_WORDS] = {}, id = -1, rebuild = 0;
  for (int& r : ranges) ccrint(Isockt, 1, &r);
  ccrint(Isockt, 1, &id);
  ccrint(Isockt, 1, &rebuild);
  CPART_DEF* d = sweep_record(id);
  if (!d) return 0;
  // The ranges are kept as asked for. The builder clamps its own copies, so a later rebuild can
  // reach further if the parent has gained planes.
  for (int k = 0; k < SWEEP_RANGE_WORDS; ++k) d->w[SWEEP_RANGE_WORD + k] = ranges[k];
  if (rebuild) rebuild_sweep_from_record(id);
  return 0;
}

namespace {

constexpr int SWEEPFAST_REQUEST = 11;  // parent, sweep, nine range words
constexpr int QUAD_FACE_NODES = 4;     // only 4-node shapes are streamed

// First drawn polygon of a type in the polygon tables.
int first_polygon(int type) {
  int p = 0;
  for (int t = 0; t < type; ++t) p += Elecount[t];
  return p;
}

// Walks the primitives a sweep streams, cell by cell: emit(cell, nodes, count) for each.
template <class F>
void for_each_sweep_primitive(int slot, F&& emit) {
  // Both passes of sweep_fast_comm depend on this walk giving the same primitives in the same
  // order each time, as the first pass sizes the arrays that the second fills.
  const PART* S = Parts[slot];
  int t = S->cell_type;
  if (t != Bar02 && t != Qua04 && t != Hex08) return;
  int nodes[MAX_CELL_NODES], shape[MAX_DEGEN_FACES * MAX_DEGEN_FACE_NODES], counts[MAX_DEGEN_FACES];
  int start = first_polygon(t);
  for (int cell = 0; cell < S->ncells; ++cell) {
    if (structured_cell_nodes(slot, t, cell, nodes, 0) != 1) continue;
    if (S->structure != 2 || !S->iblank || cell_state(S->iblank, cell) == CELL_PLAIN) {
      for (int p = 0; p < Elecount[t]; ++p) {
        int prim[QUAD_FACE_NODES], n = 0;
        // Offset bounds the polygon's entries in Order, and each entry picks a cell node. The cap
        // on n keeps prim from overrunning.
        for (int q = Offset[start + p]; q < Offset[start + p + 1] && n < QUAD_FACE_NODES; ++q)
          prim[n++] = nodes[Order[q]];
        emit(cell, prim, n);
      }
      continue;
    }
    int np = collapsed_cell_polygons(S, cell, nodes, shape, counts);
    // Polygons lie packed in shape, so the position moves on by every count, also for those not
    // emitted: counts 4, 3, 4 start at 0, 4 and 7, and the middle one is skipped.
    for (int f = 0, at = 0; f < np; at += counts[f++])
      if (counts[f] == QUAD_FACE_NODES) emit(cell, shape + at, counts[f]);
  }
}

}  // namespace

// "sweepfast": the request array, the scalar and vector slots; the rebuilt sweep streamed back.
int sweep_fast_comm() {
  int req[SWEEPFAST_REQUEST] = {}, got = 0, svar = -1, vvar = -1;
  int rc = ccrinn(Isockt, 1, req, SWEEPFAST_REQUEST, &got);
  // The two slots are read before the array's result is judged, which keeps the connection in step
  // when the request is refused.
  if (ccrint(Isockt, 1, &svar) != 0 || ccrint(Isockt, 1, &vvar) != 0) return -1;
  int parent = req[0], id = req[1];
  if (rc != 0 || got != SWEEPFAST_REQUEST || !valid_part_number(parent) || Part_cross[parent] < 0 || !sweep_record(id))
    return ccsint(Isockt, -1);
  // An unused slot is -1, so the larger one is the variable asked for, or -1 when there is none.
  int var = svar > vvar ? svar : vvar;
  int status = extract_sweep_part(id, parent, req[2], req[3], req[4], req[5], req[6], req[7], req[8], req[9], req[10],
                                  0, 1, var);
  int slot = Part_cross[id];
  if (slot < 0 || !Parts[slot]) return ccsint(Isockt, -1);
  PART* S = Parts[slot];
  int loc = -1;
  // A slot outside -1..300 counts as one the sweep does not hold.
  bool held = var >= 0 && var <= MAX_MAXVARS && var_and_pvar_exists(S, var, &loc);
  // A variable the sweep lacks changes the status, but the geometry is still streamed, without
  // values.
  if (var != -1 && !held) status = -1;
  if (ccsint(Isockt, status) != 0) return -1;

  int64_t prims = 0, refs = 0;
  if (S->nnode > 0)
    for_each_sweep_primitive(slot, [&](int, const int*, int n) {
      ++prims;
      refs += n;
    });
  int vtype = held ? Vars[var]->type : CONSTANT;
  bool elem_values = held && loc == PER_ELEM && (vtype == SCALAR || vtype == VECTOR);
  bool node_values = held && loc == PER_NODE && (vtype == SCALAR || vtype == VECTOR);
  // The reply holds 32-bit counts; anything larger is sent as an empty sweep.
  if (prims > INT32_MAX || refs > INT32_MAX) prims = refs = 0;
  // Temporary arrays are had before the header goes out, so that a failed allocation can still be
  // told to the client as zero primitives.
  if (prims > 0 && elem_values) {
    bool ok = vtype == SCALAR ? temp_alloc(T_SCLR, static_cast<int>(prims), 0, 0) == 1
                              : temp_alloc(T_VCTR, static_cast<int>(prims), 0, 0) == 1;
    if (!ok) {
      printf(vtype == SCALAR ? "E> Error allocating T_SCLR\n" : "E> Error allocating T_VCTR\n");
      prims = refs = 0;
    }
  }
  if (prims > 0 && temp_alloc(T_NID, static_cast<int>(refs), 0, 1) != 1) {
    printf("E> Error allocating T_NID\n");
    prims = refs = 0;
  }
  // Node arrays are sent whole, including entry 0, so the streamed node numbers index them
  // directly.
  int header[3] = {S->nnode + 1, static_cast<int>(prims), static_cast<int>(refs)};
  if (ccsinn(Isockt, header, 3) != 0) return -1;
  if (prims == 0) return 0;

  int32_t* out = TA.nid.p;
  int64_t at = 0, k = 0;
  const PVAR* pv = held ? S->va[var] : nullptr;
  // Values advance with k, one per primitive, so the six faces of a hexahedral cell repeat that
  // cell's value.
  for_each_sweep_primitive(slot, [&](int cell, const int* nodes, int n) {
    for (int q = 0; q < n; ++q) out[at++] = nodes[q];
    if (elem_values) {
      const float* v = pv->re->e[S->cell_type][cell];
      if (vtype == SCALAR)
        TA.sclr.p[k] = v[0];
      else
        for (int c = 0; c < 3; ++c) TA.vctr.p[k][c] = v[c];
    }
    ++k;
  });
  // The client gets coordinates, then the node list, then a 0, and finally one set of values, per
  // node or per primitive.
  if (ccsfl2(Isockt, S->coords, 3, S->nnode + 1) != 0) return -1;
  if (ccsinn(Isockt, out, static_cast<int>(refs)) != 0 || ccsint(Isockt, 0) != 0) return -1;
  if (node_values)
    return vtype == SCALAR ? ccsnscl(Isockt, pv->rn->v, S->nnode + 1) : ccsnvec(Isockt, pv->rn->v, S->nnode + 1);
  if (elem_values)
    return vtype == SCALAR ? ccsnscl(Isockt, TA.sclr.p, static_cast<int>(prims))
                           : ccsnvec(Isockt, &TA.vctr.p[0][0], static_cast<int>(prims));
  return 0;
}
