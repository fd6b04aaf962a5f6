/*
 * Builds parts out of existing ones: a copy of one part, an extract that merges several parents,
 * and a subset picked by lists of node and element ids in a text. Extracts and subsets share a
 * scheme: take an emptied slot, count nodes and elements in one pass, allocate once, then fill in
 * a second pass that must walk the same sources in the same order. Part nodes are numbered from 1
 * and element rows from 0 throughout. The two subset passes hand their state over through the
 * file-wide SB and scratch arrays, so only one subset can be built at a time. Border and feature
 * representations are noted before a rebuild and made again at its end.
 */
#include "derived/extract.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "derived/feature.h"
#include "elements/border.h"
#include "model/partdims.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/hash.h"
#include "server/tempmem.h"

namespace {

constexpr const char* REPORT_FILE = "extract";
constexpr int CELL_NODES = 8;         // room for structured_cell_nodes
constexpr int UNSTRUCTURED_TYPES = 15;  // types 0..14: what extracts and subsets take
constexpr int NODE_HASH = 0;          // hash table of node ids
constexpr int ELEM_HASH = 1;          // hash table of element ids
constexpr int NODE_HASH_INTS = 3;     // key, node, next
constexpr int ELEM_HASH_INTS = 4;     // key, type, row, next

// A macro so that __LINE__ names the place that failed. errno is saved first, before the later
// statements can change it, and Cx_err is set here, which is why copy_part_internal can return
// Cx_err straight after it.
#define EXT_FAIL(func, detail)                                       \
  do {                                                               \
    int ext_errno_ = errno;                                          \
    Cx_err = CXE_MEMORY;                                             \
    cx_report_error((func), REPORT_FILE, __LINE__, (detail), ext_errno_); \
  } while (0)

bool node_ids_on() { return Node_labels != 0 && Ignore_node == 0; }
bool elem_ids_on() { return Element_labels != 0 && Ignore_element == 0; }

PART* part_at(int slot) { return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr; }

// Slot of a part record, -1 when it is in none.
int slot_of(const PART* p) {
  // The record's own number gives the quick route, but it counts only if the table points back at
  // this very record. Otherwise the scratch slot is tried and then the slots in use, one by one.
  if (!p) return -1;
  if (valid_part_number(p->gui_part_num)) {
    int s = Part_cross[p->gui_part_num];
    if (s >= 0 && Parts[s] == p) return s;
  }
  if (Parts[SCRATCH_SLOT] == p) return SCRATCH_SLOT;
  for (int s = 0; s < Numparts; ++s)
    if (Parts[s] == p) return s;
  return -1;
}


// Variables with values (not constants), slots 1..highest; with `active` only the active ones.
template <class F>
void for_each_var(bool active, F&& f) {
  // Slot 0 is not visited. Both bounds are tested so that a highest slot beyond the allocated
  // records is not read. The callback receives the slot and the number of floats in one value,
  // which callers use as the stride when they copy.
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* r = vars_record(v);
    if (!r || !r->used || (active && !r->active) || var_type_floats(r->type) == 0) continue;
    f(v, var_type_floats(r->type));
  }
}
template <class F>
void for_each_active_var(F&& f) {
  for_each_var(true, f);
}

// Location at which the part holds v (PER_NODE or PER_ELEM), -1 when it does not.
int held_at(const PART* p, int v) {
  int loc = -1;
  // A location other than the two handled here also counts as not held, so callers need only
  // compare with PER_NODE or PER_ELEM.
  if (!p || !var_and_pvar_exists(p, v, &loc)) return -1;
  return loc == PER_NODE || loc == PER_ELEM ? loc : -1;
}

// Per-node values of v from node `from` of (S, sslot) to node `to` of (D, dslot).
void copy_node_value(const PART* S, int sslot, int from, PART* D, int dslot, int to, int v, int nf) {
  const PVAR* a = S->va[v];
  PVAR* b = D->va[v];
  if (!a || !b || !a->rn || !a->rn->v || !b->rn || !b->rn->v) return;
  // Node numbers index the value array directly, so each must lie below its slot's capacity;
  // otherwise the target keeps what it had. With nf = 3, node 4 occupies floats 12 to 14.
  if (from >= pvar_node_cap(sslot, v) || to >= pvar_node_cap(dslot, v)) return;
  std::copy(a->rn->v + static_cast<size_t>(from) * nf, a->rn->v + static_cast<size_t>(from + 1) * nf,
            b->rn->v + static_cast<size_t>(to) * nf);
}

// Element id of row r of type t, -1 when the part has none for it.
int elem_id(int slot, int t, int r) {
  const PART* p = Parts[slot];
  // A row past the allocated ids gets -1 as well, so callers may pass any non-negative row or
  // structured cell index without checking first.
  const int cap = Palloc[slot] ? Palloc[slot]->eleid[t] : 0;
  return p->eleid[t] && r < cap ? p->eleid[t][r] : -1;
}

void set_description(PART* p, const char* text) {
  // The whole field is cleared so that nothing of a longer earlier text stays behind the new
  // terminator. Text that does not fit is cut.
  memset(p->description, 0, sizeof p->description);
  snprintf(p->description, sizeof p->description, "%s", text ? text : "");
}

// Usable cells of a structured part in cell order.
std::vector<int> usable_cells(int slot) {
  std::vector<int> cells;
  const PART* p = part_at(slot);
  // Empty for an unstructured part too. The position in the result is the row the cell gets in a
  // copy and the value is the cell's index in the source: usable cells 0, 2 and 5 become rows 0, 1
  // and 2.
  if (!p || p->structure == 0) return cells;
  int nodes[CELL_NODES];
  for (int c = 0; c < p->ncells; ++c)
    if (structured_cell_nodes(slot, p->cell_type, c, nodes, 0) == 1) cells.push_back(c);
  return cells;
}

// Representations a rebuilt part had, to be made again after the refill.
struct Reps {
  bool border = false;
  bool feature = false;
  float angle = 0.0f;
  int var = 0;
  float factor = 0.0f;
};
Reps note_reps(const PART* p) {
  Reps r;
  // A representation counts as present when it has nodes, so this has to run before the part is
  // emptied and its counts are reset.
  r.border = p->nbord_nodes > 0;
  r.feature = p->nfeat_nodes > 0;
  r.angle = p->feature_angle;
  r.var = p->feature_var;
  r.factor = p->feature_factor;
  return r;
}
void remake_reps(int slot, const Reps& r) {
  if (r.border) create_border(slot);
  if (r.feature) create_feature(slot, r.angle, r.var, r.factor);
}

// A new slot at Numparts for client number `number`; -1 after the messages.
int new_part_slot(int number) {
  if (Numparts > MAXPART - 1) {
    printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
    printf("==>Part allocation error\n");
    return -1;
  }
  // Nothing is registered until the allocation has succeeded, so a failure leaves Numparts and
  // Part_cross as they were.
  if (parts_alloc(Numparts) != 1) {
    printf("==>Part allocation error\n");
    return -1;
  }
  int slot = Numparts;
  // Cross table and record must name each other, since slot_of accepts its quick route only when
  // they agree.
  Part_cross[number] = slot;
  ++Numparts;
  Parts[slot]->gui_part_num = number;
  return slot;
}

// The slot of a derived part to build: a new one, or the existing part emptied with its
// representations noted. -1 when none can be had.
int derived_slot(int number, Reps* reps) {
  // A negative entry means the number has no part yet; then *reps keeps its defaults and
  // remake_reps does nothing later.
  int slot = Part_cross[number];
  if (slot < 0) return new_part_slot(number);
  *reps = note_reps(Parts[slot]);
  zero_part(number, &slot);
  return slot;
}

// Fields every extracted and subset part starts with.
void set_derived_fields(PART* p, int number, int kind) {
  p->gui_part_num = number;
  p->part_kind = kind;
  p->nsided_on = 0;
  p->structure = 0;
  p->file_lab_num = 0;
  p->file_seq_num = 0;
  p->file_block = 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  if (p->srchg) p->srchg->nelems = 0;
  p->geom_step = -1.0f;
  p->nbord_nodes = 0;
  p->nfeat_nodes = 0;
  p->n3s_extract = Data_format == DF_N3S ? 1 : 0;
  // The sizing pass of extract_part adds to these counts, so they have to start from zero.
  p->nnode = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = 0;
}

// A failed build leaves the part without content.
int empty_part(int slot) {
  // The slot and its number stay registered; only the counts go, here and in the matching Origs
  // record. The -1 lets a caller fail with a single return statement.
  PART* p = Parts[slot];
  p->nnode = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = 0;
  if (Origs[slot]) {
    Origs[slot]->nnode = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) Origs[slot]->ne[t] = 0;
  }
  return -1;
}

// Storage of the node and element counts already set on the part: coordinates, node ids (with
// `ids` or when node ids are on), rows and element ids of every type with elements, and the
// variables at the locations given per slot (-1 none). false after the reports.
bool alloc_merged_part(int slot, bool ids, const std::vector<int>& vloc, const char* func) {
  PART* p = Parts[slot];
  // Nodes count from 1, so per-node arrays get one entry more than there are nodes: 4 nodes need 5
  // entries, with entry 0 unused. Rows count from 0 and need no extra entry.
  if (p->nnode > 0) {
    if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return false;
    if ((ids || node_ids_on()) && inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 1) != 1) return false;
  }
  for (int t = 0; t < UNSTRUCTURED_TYPES; ++t) {
    if (p->ne[t] <= 0) continue;
    if (inpart_alloc(slot, ELECON, t, p->ne[t], Conmany[t], 1) != 1) return false;
    if ((ids || elem_ids_on()) && inpart_alloc(slot, ELEID, t, p->ne[t], 0, 1) != 1) return false;
  }
  // The index into vloc is the variable slot. A nodal variable is passed over when the part has no
  // nodes, because there is nothing to store, and this is not treated as a failure.
  for (size_t v = 0; v < vloc.size(); ++v) {
    if (vloc[v] < 0) continue;
    if (vloc[v] == PER_NODE && p->nnode == 0) continue;
    if (inpvar_alloc(slot, 0, static_cast<int>(v), vloc[v], 1) != 1) {
      EXT_FAIL(func, vloc[v] == PER_NODE ? "Allocating new part's nodal variable"
                                         : "Allocating new part's variable PER_ELEM");
      return false;
    }
  }
  // Origs repeats the counts of the part, so it is brought in line only after every allocation has
  // worked.
  if (Origs[slot]) {
    Origs[slot]->nnode = p->nnode;
    for (int t = 0; t < UNSTRUCTURED_TYPES; ++t) Origs[slot]->ne[t] = p->ne[t];
  }
  return true;
}

void finish_merged_part(int slot, const std::vector<int>& vloc) {
  // Belongs after the fill: it is the last step on geometry and variables before the
  // representations are made again.
  set_twod(slot);
  for (size_t v = 0; v < vloc.size(); ++v)
    if (vloc[v] >= 0) set_def_undef(slot, static_cast<int>(v));
}

}  // namespace

// ---- part copy ------------------------------------------------------------------------------

int copy_part_internal(int sslot, int dslot, int dnum, int developed, const char* description) {
  // Returns 0 on success and a Cx_err code on failure, unlike copy_one_part_to_another with its 1
  // and -1. Elements and their values come first, then nodes and theirs. A failure midway returns
  // at once and leaves in D whatever was already copied, so the caller must not treat D as
  // complete.
  const char* F = "copy_part_internal";
  PART* S = part_at(sslot);
  PART* D = part_at(dslot);
  if (!S || !D || S == D) {
    Cx_err = CXE_CONDITION;
    cx_report_error(F, REPORT_FILE, __LINE__, "Copying a missing part or a part onto itself", 0);
    return Cx_err;
  }
  D->gui_part_num = dnum;
  D->file_lab_num = S->file_lab_num;
  D->file_seq_num = S->file_seq_num;
  D->file_block = S->file_block;
  D->sweep_parent = S->sweep_parent;
  D->part_kind = S->part_kind;
  D->nsided_on = S->nsided_on;

  // A developed copy is always unstructured, whatever its source is, so the cell type and IJK
  // ranges are carried over only for a plain copy.
  const bool structured = !developed && S->structure != 0;
  if (!developed) {
    set_description(D, description);
    D->structure = S->structure;
    if (structured) {
      D->cell_type = S->cell_type;
      D->ncells = S->ncells;
      D->nshown = S->nshown;
      const PALLOC* sa = Palloc[sslot];
      for (int d = 0; d < 3; ++d) {
        const IJK_RANGE& q = S->ijk[d];
        IJK_RANGE& r = D->ijk[d];
        r.min = q.min;
        r.max = q.max;
        r.step = q.step;
        r.count = q.count;
        if (q.count > 0) {
          if (inpart_alloc(dslot, IJK_GRID, d, q.count, 0, 1) != 1) {
            EXT_FAIL(F, "Allocating new part's IJK_GRID");
            return Cx_err;
          }
          // The copy length is the smaller of what the range needs and what the source has
          // allocated, so a short source array is not read past its end. The same guard is used
          // for rgrid, iblank and fnode_map below.
          int n = std::min(q.count, sa ? sa->ijk_grid[d] : 0);
          if (q.grid && n > 0) std::copy(q.grid, q.grid + n, r.grid);
        }
        // This array is indexed by the IJK value itself, from 0 to max, hence its size: a max of
        // 10 needs 11 entries, however few the step leaves in the grid array.
        if (q.max + 1 > 0) {
          if (inpart_alloc(dslot, IJK_RGRID, d, q.max + 1, 0, 1) != 1) {
            EXT_FAIL(F, "Allocating new part's IJK_RGRID");
            return Cx_err;
          }
          int n = std::min(q.max + 1, sa ? sa->ijk_rgrid[d] : 0);
          if (q.rgrid && n > 0) std::copy(q.rgrid, q.rgrid + n, r.rgrid);
        }
      }
      if (S->structure == 2) {
        if (inpart_alloc(dslot, IBLANKING, 0, S->nnode + 1, 0, 1) != 1) {
          EXT_FAIL(F, "Allocating new part's IBLANKING");
          return Cx_err;
        }
        int n = std::min(S->nnode + 1, sa ? sa->iblank : 0);
        if (S->iblank && n > 0) std::copy(S->iblank, S->iblank + n, D->iblank);
      }
    }
    D->d2_dirs[0] = S->d2_dirs[0];
    D->d2_dirs[1] = S->d2_dirs[1];
    D->iblank_sel = S->iblank_sel;
  } else {
    // The source's first characters, so "-DEV" always fits the field.
    char text[DESCRIPTION_LEN];
    // The precision limits how much of the source description is read, so a long one loses its
    // tail and not the suffix.
    snprintf(text, sizeof text, "%.*s-DEV", DEV_DESC_KEEP, S->description);
    set_description(D, text);
    D->structure = 0;
  }
  D->twod = S->twod;
  D->map_built = 0;
  D->nsided_map_built = 0;
  D->feature_angle = S->feature_angle;
  D->feature_var = S->feature_var;
  D->feature_factor = S->feature_factor;
  D->pframe_num = S->pframe_num;
  D->pframe_instances = S->pframe_instances;

  // Elements: an unstructured source row by row, a structured one by its usable cells.
  std::vector<int> cells;
  // Differs from `structured` above: a developed copy of a structured source still has to take its
  // elements from cells, although the result itself is unstructured.
  const bool from_cells = S->structure != 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) D->ne[t] = 0;
  if (from_cells) {
    cells = usable_cells(sslot);
    const int ct = S->cell_type;
    const int nu = static_cast<int>(cells.size());
    if (nu > 0 && ct >= 0 && ct < UNSTRUCTURED_TYPES) {
      if (inpart_alloc(dslot, ELECON, ct, nu, Conmany[ct], 1) != 1) {
        EXT_FAIL(F, "Allocating new part's structured ELECON");
        return Cx_err;
      }
      int nodes[CELL_NODES];
      for (int r = 0; r < nu; ++r) {
        structured_cell_nodes(sslot, ct, cells[static_cast<size_t>(r)], nodes, 0);
        // The rows are written out even when the copy stays structured, so D carries explicit
        // connectivity for its usable cells only, and D->ne counts those instead of all cells.
        std::copy(nodes, nodes + Conmany[ct], D->ele_con[ct][r]);
      }
      D->ne[ct] = nu;
      if (elem_ids_on() && S->eleid[ct]) {
        if (inpart_alloc(dslot, ELEID, ct, nu, 0, 1) != 1) {
          EXT_FAIL(F, "Allocating new part's structured ELEID");
          return Cx_err;
        }
        for (int r = 0; r < nu; ++r) {
          // Ids are stored per source cell, so they are looked up by cell index and not by row.
          // With usable cells 0, 2 and 5, row 1 takes the id of cell 2.
          int c = cells[static_cast<size_t>(r)];
          D->eleid[ct][r] = elem_id(sslot, ct, c);
        }
      }
    }
  } else {
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      const int n = S->ne[t];
      if (n <= 0 || !S->ele_con[t]) continue;
      // n-sided rows {m, nodes} keep their own width.
      const int scols = t == Nsided ? std::max(S->ele_con_cols[Nsided], 1) : Conmany[t];
      if (inpart_alloc(dslot, ELECON, t, n, scols, 1) != 1) {
        EXT_FAIL(F, "Allocating new part's unstructured ELECON");
        return Cx_err;
      }
      for (int r = 0; r < n; ++r) {
        const int32_t* row = S->ele_con[t][r];
        int k = scols;
        // Entry 0 holds the node count m, so m + 1 integers are meaningful. In a row 9 wide, a
        // count of 5 copies 6 integers; a count of 20 is held to 9 and a negative one to 1, so the
        // copy stays inside the row.
        if (t == Nsided) k = std::clamp(row[0] + 1, 1, scols);
        std::copy(row, row + k, D->ele_con[t][r]);
      }
      D->ne[t] = n;
      if (elem_ids_on() && S->eleid[t]) {
        if (inpart_alloc(dslot, ELEID, t, n, 0, 1) != 1) {
          EXT_FAIL(F, "Allocating new part's unstructured ELEID");
          return Cx_err;
        }
        std::copy(S->eleid[t], S->eleid[t] + n, D->eleid[t]);
      }
    }
  }
  if (Origs[dslot])
    for (int t = 0; t < DEFINED_TYPES; ++t) Origs[dslot]->ne[t] = D->ne[t];

  auto copy_words = [](const PVAR* a, PVAR* b) {
    // Only the averaged bit follows the source; the other flags of the target are its own and are
    // kept.
    b->vflags = static_cast<uint16_t>((b->vflags & ~PV_AVERAGED) | (a->vflags & PV_AVERAGED));
    b->defined = a->defined;
    b->undef = a->undef;
    b->step = a->step;
  };
  bool failed = false;
  for_each_active_var([&](int v, int nf) {
    // The loop cannot be left from inside the callback, so after a failure the remaining calls
    // return at once and the flag is tested when the loop is over.
    if (failed || held_at(S, v) != PER_ELEM) return;
    if (inpvar_alloc(dslot, 0, v, PER_ELEM, 1) != 1 || !D->va[v] || !D->va[v]->re) {
      EXT_FAIL(F, "Allocating new part's variable PER_ELEM");
      failed = true;
      return;
    }
    const PVAR* a = S->va[v];
    PVAR* b = D->va[v];
    copy_words(a, b);
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (D->ne[t] <= 0 || !a->re || !a->re->e[t] || !b->re->e[t]) continue;
      // Source and target can have different capacities, and for a structured source the row read
      // is not the row written, so each side is checked against its own.
      const int scap = pvar_elem_cap(sslot, t, v), dcap = pvar_elem_cap(dslot, t, v);
      for (int r = 0; r < D->ne[t] && r < dcap; ++r) {
        // A structured copy's row r is the source's usable cell r.
        int from = from_cells ? cells[static_cast<size_t>(r)] : r;
        if (from >= scap) continue;
        std::copy(a->re->e[t][from], a->re->e[t][from] + nf, b->re->e[t][r]);
      }
    }
  });
  if (failed) return Cx_err;

  // Border and feature elements are not copied. Zero counts mark them as absent, while the feature
  // angle, variable and factor copied earlier remain available for making them anew.
  for (int t = 0; t < NBORD_TYPES; ++t) D->nbord[t] = 0;
  for (int t = 0; t < NFEAT_TYPES; ++t) D->nfeat[t] = 0;
  D->nbord_nodes = 0;
  D->nfeat_nodes = 0;
  D->geom_step = S->geom_step;
  D->nnode = S->nnode;
  if (Origs[dslot]) Origs[dslot]->nnode = D->nnode;
  D->node_map_flag = S->node_map_flag;
  // A source without nodes is still a successful copy; coordinates, ids and nodal variables have
  // nothing to hold.
  if (D->nnode == 0) return 0;

  const int nn = D->nnode;
  if (inpart_alloc(dslot, PCOORD, 0, 3, nn + 1, 1) != 1) {
    EXT_FAIL(F, "Allocating new part's PRTCOORD");
    return Cx_err;
  }
  // Starts at entry 1 because node numbers do; entry 0 carries no node.
  if (S->coords)
    for (int a = 0; a < 3; ++a) std::copy(S->coords[a] + 1, S->coords[a] + nn + 1, D->coords[a] + 1);
  if (node_ids_on()) {
    if (inpart_alloc(dslot, NODEID, 0, nn + 1, 0, 1) != 1) {
      EXT_FAIL(F, "Allocating new part's NODEID");
      return Cx_err;
    }
    // When ids are on, the target always gets an id array; -1 stands for no id if the source has
    // none.
    for (int n = 1; n <= nn; ++n) D->nodeid[n] = S->nodeid ? S->nodeid[n] : -1;
  }
  if (S->node_map_flag && S->fnode_map) {
    if (inpart_alloc(dslot, FNODE_MAP, 0, nn + 1, 0, 1) != 1) {
      EXT_FAIL(F, "Allocating new part's FNODE_MAP");
      return Cx_err;
    }
    int n = std::min(nn + 1, Palloc[sslot] ? Palloc[sslot]->fnode_map : 0);
    if (n > 0) std::copy(S->fnode_map, S->fnode_map + n, D->fnode_map);
  }
  for_each_active_var([&](int v, int nf) {
    if (failed || held_at(S, v) != PER_NODE) return;
    if (inpvar_alloc(dslot, 0, v, PER_NODE, 1) != 1 || !D->va[v] || !D->va[v]->rn) {
      EXT_FAIL(F, "Allocating new part's nodal variable");
      failed = true;
      return;
    }
    copy_words(S->va[v], D->va[v]);
    for (int n = 1; n <= nn; ++n) copy_node_value(S, sslot, n, D, dslot, n, v, nf);
  });
  return failed ? Cx_err : 0;
}

int copy_one_part_to_another(int source, int dest, int developed, const char* description) {
  const char* F = "copy_one_part_to_another";
  // The source slot is found and checked before the destination is touched, so a refused request
  // changes no part. Returns 1 on success and -1 otherwise.
  int sslot = find_part(source);
  if (sslot < 0 || !Parts[sslot] || !valid_part_number(dest) || source == dest) {
    // Emptying the destination first would empty the source as well.
    Cx_err = CXE_CONDITION;
    cx_report_error(F, REPORT_FILE, __LINE__, "Copying a missing part or a part onto itself", 0);
    return -1;
  }
  int dslot = Part_cross[dest];
  if (dslot < 0) {
    dslot = new_part_slot(dest);
    if (dslot < 0) {
      Cx_err = CXE_MEMORY;
      cx_report_error(F, REPORT_FILE, __LINE__, "Allocating a new part", errno);
      return -1;
    }
  } else {
    zero_part(dest, &dslot);
  }
  if (copy_part_internal(sslot, dslot, dest, developed, description) != 0) {
    cx_report_error(F, REPORT_FILE, __LINE__, "Coping the old-to-new internal part struct", errno);
    return -1;
  }
  return 1;
}

// ---- element values -------------------------------------------------------------------------

void ext_elem_pvars(PART* src, int src_type, int src_row, PART* dst, int dst_type, int dst_row) {
  // Copies the values of one element to another, possibly of a different type, for the variables
  // both parts hold per element. Bad arguments or missing storage are passed over in silence, and
  // the target row then keeps its values. Border and feature elements use this to take over the
  // values of the element they came from.
  if (!src || !dst || src_type < 0 || src_type >= DEFINED_TYPES || dst_type < 0 || dst_type >= DEFINED_TYPES ||
      src_row < 0 || dst_row < 0)
    return;
  // Capacities are kept by slot and not in the record, so a record that sits in no slot cannot be
  // checked and is refused.
  const int ss = slot_of(src), ds = slot_of(dst);
  if (ss < 0 || ds < 0) return;
  // Inactive variables too: rows moved within a part must not leave their values behind.
  for_each_var(false, [&](int v, int nf) {
    if (held_at(src, v) != PER_ELEM || held_at(dst, v) != PER_ELEM) return;
    const PVAR* a = src->va[v];
    PVAR* b = dst->va[v];
    if (!a->re->e[src_type] || !b->re->e[dst_type]) return;
    if (src_row >= pvar_elem_cap(ss, src_type, v) || dst_row >= pvar_elem_cap(ds, dst_type, v)) return;
    b->defined = a->defined;
    b->undef = a->undef;
    const float* from = a->re->e[src_type][src_row];
    std::copy(from, from + nf, b->re->e[dst_type][dst_row]);
  });
}

// ---- extracted parts ------------------------------------------------------------------------

namespace {

enum class Rep { FULL, BORDER, FEATURE };

// What the sizing pass found out about one parent. The fill pass works from this record instead of
// deciding again, so both passes agree on representation, node count and cells.
struct Parent {
  int slot;
  Rep rep;
  int nodes;               // representation nodes it gives
  std::vector<int> cells;  // usable cells of a structured parent in full mode
};

// Mode 1 asks for the border and mode 2 for the features. Mode 0 leaves it to the part: one with
// twod 0 gives its border, any other its own elements. Every other mode takes the elements as they
// are.
Rep rep_of(const PART* p, int mode) {
  if (mode == 1) return Rep::BORDER;
  if (mode == 2) return Rep::FEATURE;
  if (mode == 0) return p->twod == 0 ? Rep::BORDER : Rep::FULL;
  return Rep::FULL;
}

// Part node of representation node k.
int rep_node(const PART* p, Rep rep, int k) {
  // Returns 0 when the map is missing. Nodes start at 1, so the fill pass sees 0 as no node and
  // skips it.
  if (rep == Rep::BORDER) return p->border_map ? p->border_map[k] : 0;
  if (rep == Rep::FEATURE) return p->feature_map ? p->feature_map[k] : 0;
  return k;
}

}  // namespace

// Merges the chosen representation of each parent into one unstructured part. A missing modes
// array means mode 0 for every parent, and parents that cannot be found are skipped. Returns 1, or
// -1 on failure; if storage runs out, the part remains registered but empty.
int extract_part(int n, int* parents, int* modes, int number) {
  const char* F = "extract_part";
  if (vars_cinch_into_lists(0) != 1) return -1;
  if (!valid_part_number(number) || n < 0 || (n > 0 && !parents)) return -1;
  Reps reps;
  const int slot = derived_slot(number, &reps);
  if (slot < 0) return -1;
  PART* T = Parts[slot];
  set_derived_fields(T, number, 20);

  // Sizing pass.
  std::vector<Parent> list;
  char desc[DESCRIPTION_LEN] = "Extract of parts: ";
  for (int i = 0; i < n; ++i) {
    const int ps = find_part(parents[i]);
    // The part itself is no parent: a rebuild would read what it refills.
    if (ps < 0 || !Parts[ps] || ps == slot) continue;
    // The length is measured again for each parent because snprintf reports what it wanted to
    // write, not what fitted. Parents 3 and 7 give "Extract of parts: 3,7,".
    size_t used = strlen(desc);
    if (i < EXTRACT_DESC_PARENTS)
      snprintf(desc + used, sizeof desc - used, "%d,", parents[i]);
    else if (i == EXTRACT_DESC_PARENTS)
      snprintf(desc + used, sizeof desc - used, "...");
    PART* S = Parts[ps];
    Parent par{ps, rep_of(S, modes ? modes[i] : 0), 0, {}};
    if (par.rep == Rep::BORDER) {
      // The counts are read right below, so the representation has to exist first. This means that
      // an extract can create a border on its parent; the feature branch does likewise.
      if (S->nbord_nodes == 0) create_border(ps);
      par.nodes = S->nbord_nodes;
      for (int t = 0; t < NBORD_TYPES; ++t) T->ne[t] += S->nbord[t];
    } else if (par.rep == Rep::FEATURE) {
      if (S->nfeat_nodes == 0) create_feature(ps, S->feature_angle, S->feature_var, S->feature_factor);
      par.nodes = S->nfeat_nodes;
      for (int t = 0; t < NFEAT_TYPES; ++t) T->ne[t] += S->nfeat[t];
    } else {
      par.nodes = S->nnode;
      if (S->structure == 0) {
        for (int t = 0; t < UNSTRUCTURED_TYPES; ++t) T->ne[t] += S->ne[t];
      } else if (S->nshown != 0 && S->cell_type >= 0 && S->cell_type < UNSTRUCTURED_TYPES) {
        par.cells = usable_cells(ps);
        T->ne[S->cell_type] += static_cast<int>(par.cells.size());
      }
    }
    if (par.nodes < 0) par.nodes = 0;
    // Nodes are not merged between parents: two parents with 4 and 6 nodes give 10, even where
    // coordinates coincide.
    T->nnode += par.nodes;
    list.push_back(std::move(par));
  }

  // Each variable as its first holding parent holds it.
  std::vector<int> vloc(static_cast<size_t>(std::max(Vsum.alloc, 0)), -1);
  for_each_active_var([&](int v, int) {
    for (const Parent& par : list) {
      int loc = held_at(Parts[par.slot], v);
      if (loc >= 0) {
        vloc[static_cast<size_t>(v)] = loc;
        break;
      }
    }
  });
  if (!alloc_merged_part(slot, false, vloc, F)) return empty_part(slot);

  // Fill pass.
  int base = 0;
  int rows[UNSTRUCTURED_TYPES] = {0};
  // base is the number of nodes taken by earlier parents. If the first gave 4 nodes, node 1 of the
  // second becomes node 5, and a row {1, 2, 3} becomes {5, 6, 7}.
  for (const Parent& par : list) {
    PART* S = Parts[par.slot];
    const int ps = par.slot;
    for (int k = 1; k <= par.nodes; ++k) {
      int sn = rep_node(S, par.rep, k);
      // A node without a valid source is skipped, but its place base + k stays reserved. Closing
      // the gap would shift every later node away from the rows that refer to it.
      if (sn < 1 || sn > S->nnode || !S->coords) continue;
      for (int a = 0; a < 3; ++a) T->coords[a][base + k] = S->coords[a][sn];
      if (T->nodeid && S->nodeid) T->nodeid[base + k] = S->nodeid[sn];
    }
    for_each_active_var([&](int v, int nf) {
      // Only one location per variable is possible in the new part. If the first holder has it per
      // node, a later parent holding it per element contributes no values; ext_elem_pvars applies
      // the same rule the other way round.
      if (vloc[static_cast<size_t>(v)] != PER_NODE || held_at(S, v) != PER_NODE) return;
      for (int k = 1; k <= par.nodes; ++k) {
        int sn = rep_node(S, par.rep, k);
        if (sn >= 1 && sn <= S->nnode) copy_node_value(S, ps, sn, T, slot, base + k, v, nf);
      }
    });
    auto put = [&](int t, const int32_t* nodes, int id, int ptype, int pelem) {
      if (rows[t] >= T->ne[t]) return;  // sized by the same walk; never past the rows
      int r = rows[t]++;
      // Border and feature rows count in representation nodes, which is the numbering the
      // coordinates above were stored in, so adding base is enough for them as well as for full
      // rows.
      for (int j = 0; j < Conmany[t]; ++j) T->ele_con[t][r][j] = nodes[j] + base;
      if (T->eleid[t]) T->eleid[t][r] = id;
      // A negative type means that no parent element is known; the row is kept, but its
      // per-element values are not filled from the parent.
      if (ptype >= 0) ext_elem_pvars(S, ptype, pelem, T, t, r);
    };
    if (par.rep == Rep::BORDER) {
      int k = 0;  // parent-map number: bar2 onwards in type order
      for (int t = 0; t < NBORD_TYPES; ++t)
        for (int r = 0; r < S->nbord[t]; ++r) {
          int pt = -1, pe = -1;
          if (t >= Bar02 && S->elem_border_parent_eltyp) {
            unpack_elem_border_map(S, k++, &pt, &pe);
            // Sides of collapsed structured cells name their cell under a code of their own.
            if (pt >= BORDER_DEGEN_CODE) pt = S->cell_type;
          }
          put(t, S->ele_con_border[t][r], -1, pt, pe);
        }
    } else if (par.rep == Rep::FEATURE) {
      for (int t = 0; t < NFEAT_TYPES; ++t)
        for (int r = 0; r < S->nfeat[t]; ++r) {
          int pt = -1, pe = -1;
          if (S->elem_feature_parent_eltyp) unpack_elem_feature_map(S, feature_elem_number(S, t, r), &pt, &pe);
          put(t, S->ele_con_feature[t][r], -1, pt, pe);
        }
    } else if (S->structure == 0) {
      for (int t = 0; t < UNSTRUCTURED_TYPES; ++t)
        for (int r = 0; S->ele_con[t] && r < S->ne[t]; ++r) put(t, S->ele_con[t][r], elem_id(ps, t, r), t, r);
    } else {
      const int ct = S->cell_type;
      int nodes[CELL_NODES];
      // Uses the list made while sizing, so the rows match the space reserved. Connectivity goes
      // by the cell's nodes, while id and values are looked up by the cell index.
      for (int c : par.cells) {
        structured_cell_nodes(ps, ct, c, nodes, 0);
        put(ct, nodes, elem_id(ps, ct, c), ct, c);
      }
    }
    base += par.nodes;
  }
  set_description(T, desc);
  finish_merged_part(slot, vloc);
  // Comes last, because borders and features are derived from the finished part.
  remake_reps(slot, reps);
  return 1;
}

// ---- subset parts ---------------------------------------------------------------------------

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-blind search for a lower-case word in [from, end); null when absent.
const char* find_word(const char* from, const char* end, const char* word) {
  // A plain substring search with no regard for word boundaries, so "nodes" is also found in
  // "NODES:". Only the text is lowered; a word with capitals in it would never match.
  const size_t n = strlen(word);
  for (const char* p = from; p + n <= end; ++p) {
    size_t k = 0;
    while (k < n && lower(p[k]) == word[k]) ++k;
    if (k == n) return p;
  }
  return nullptr;
}

// Past a keyword (up to the next blank) and the blanks after it.
const char* skip_keyword(const char* p, const char* end) {
  while (p < end && !is_blank(*p)) ++p;
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// The first of the words found in [from, end), or end.
const char* first_of(const char* from, const char* end, std::initializer_list<const char*> words) {
  // Returning end for no match lets the result serve directly as the limit of a field or list.
  const char* best = end;
  for (const char* w : words) {
    const char* at = find_word(from, end, w);
    if (at && at < best) best = at;
  }
  return best;
}

// The leading digits after leading blanks; false when there are none or they exceed int32.
bool leading_number(const char* s, const char* e, int64_t* out) {
  while (s < e && is_blank(*s)) ++s;
  const char* d = s;
  while (d < e && is_digit(*d)) ++d;
  if (d == s) return false;
  // Parsed in 64 bits so that values just above the int32 range are still seen and refused:
  // 2147483647 passes and 2147483648 does not. Longer digit strings fail in from_chars itself.
  int64_t v = 0;
  auto r = std::from_chars(s, d, v);
  if (r.ec != std::errc() || v > INT32_MAX) return false;
  *out = v;
  return true;
}

// One number of an item: digits and blanks only, at least one digit.
bool item_number(const char* s, const char* e, int64_t* out) {
  // The dash of a range must be split off by the caller, since it is refused here. Blanks may
  // surround the number, but reading stops after the first run of digits, so "12 34" yields 12.
  for (const char* p = s; p < e; ++p)
    if (!is_digit(*p) && !is_blank(*p)) return false;
  return leading_number(s, e, out);
}

// State of one subset build, shared by its two passes.
struct SubsetBuild {
  // The counting pass sets the switches and totals, subset_part sets vloc between the passes, and
  // the filling pass advances filled and rows up to the sizes allocated. Totals are 64-bit so that
  // they can be compared with the int32 limit before they are narrowed.
  bool use_nodes = false;
  bool use_elems = false;
  int64_t nnode = 0;
  int64_t ne[UNSTRUCTURED_TYPES] = {};
  std::vector<int> vloc;
  // Filling pass.
  int filled = 0;
  int rows[UNSTRUCTURED_TYPES] = {};
  int described = 0;
  char desc[DESCRIPTION_LEN] = {};
};
SubsetBuild SB;

// The numbers of a list in TA slot `code`; their count, -1 when they cannot be had.
int64_t list_numbers(const char* list, int len, int code) {
  int64_t n = subset_count_items(list, len);
  if (n < 0) return -1;
  // Sized from the count of the same list, with one entry to spare, so even a list without valid
  // numbers has an array behind it.
  if (temp_alloc(code, static_cast<int>(n) + 1, 0, 0) != 1) return -1;
  subset_read_items(list, len, static_cast<int32_t*>(ta_pointer(code)));
  return n;
}

void describe_block(int number) {
  size_t used = strlen(SB.desc);
  // The first part goes without a comma and later ones follow one. After SUBSET_DESC_PARTS names a
  // single ",..." is added, and from then on only the counter moves.
  if (SB.described == 0)
    snprintf(SB.desc + used, sizeof SB.desc - used, "%d", number);
  else if (SB.described < SUBSET_DESC_PARTS)
    snprintf(SB.desc + used, sizeof SB.desc - used, ",%d", number);
  else if (SB.described == SUBSET_DESC_PARTS)
    snprintf(SB.desc + used, sizeof SB.desc - used, ",...");
  ++SB.described;
}

}  // namespace

// Turns line ends into commas and reduces each run of commas to its first, in place and without
// changing the length. "1\n\n2\n" first becomes "1,,2," and then "1, 2 ": the extra comma is
// blanked, and so is the last one, because nothing follows it.
void subset_normalise(char* text) {
  if (!text) return;
  for (char* p = text; *p; ++p)
    if (*p == '\n') *p = ',';
  for (char* p = text; *p;) {
    if (*p != ',') {
      ++p;
      continue;
    }
    char* q = p + 1;
    for (;;) {
      while (is_blank(*q)) ++q;
      if (*q == ',') {
        *q++ = ' ';
        continue;
      }
      if (*q == '\0') *p = ' ';
      break;
    }
    p = q;
  }
}

// Reads the next block, in the order part_num, nodes, elems:, where either list may be absent. The
// lists are returned as pointers into text with lengths, not as terminated strings, and stay null
// with length 0 when absent. *pos moves to the end of the block, ready for the next call. Returns
// -1 when no block is left and 0 when the field does not begin with a digit.
int subset_block(int* pos, const char* text, const char** nodes, int* nodes_len, const char** elems,
                 int* elems_len) {
  *nodes = *elems = nullptr;
  *nodes_len = *elems_len = 0;
  const char* end = text + strlen(text);
  const char* start = text + std::clamp(*pos, 0, static_cast<int>(end - text));
  const char* kw = find_word(start, end, "part_num");
  if (!kw) {
    *pos = static_cast<int>(end - text);
    return -1;
  }
  const char* field = skip_keyword(kw, end);
  // For "part_num 3, nodes 1-4, elems: 7" the field is "3, ", the node list "1-4, " with length 5,
  // and the element list "7". A trailing comma only makes an empty item, which subset_item
  // ignores.
  const char* field_end = first_of(field, end, {"nodes", "elems:", "part_num"});
  // Leading digits of the field's first characters; too large a number is kept out of range.
  int64_t number = 0;
  for (const char* d = field; d < std::min(field_end, field + SUBSET_PARTNUM_CHARS) && is_digit(*d); ++d)
    number = std::min<int64_t>(number * 10 + (*d - '0'), INT32_MAX);
  const char* p = field_end;
  // The limit just found may belong to any of the keywords, so finding the word exactly at p tells
  // whether this one comes next.
  if (p < end && find_word(p, end, "nodes") == p) {
    const char* ns = skip_keyword(p, end);
    p = first_of(ns, end, {"elems:", "part_num"});
    *nodes = ns;
    *nodes_len = static_cast<int>(p - ns);
  }
  if (p < end && find_word(p, end, "elems:") == p) {
    const char* es = skip_keyword(p, end);
    p = first_of(es, end, {"part_num"});
    *elems = es;
    *elems_len = static_cast<int>(p - es);
  }
  *pos = static_cast<int>(p - text);
  return static_cast<int>(number);
}

// Adds one item, a number or a range, to the count. "3-5" adds three numbers and "4 - 6" works
// too, while "7-3", "-5" and "1-2-3" are ignored and do not fail the list. With store, values
// needs room for the whole range behind *count.
void subset_item(const char* item, int64_t* count, int32_t* values, bool store) {
  const char* end = item + strlen(item);
  const char* dash = strchr(item, '-');
  int64_t a = 0, b = 0;
  if (!dash) {
    if (!item_number(item, end, &a)) return;
    b = a;
  } else if (!item_number(item, dash, &a) || !item_number(dash + 1, end, &b) || a > b) {
    return;
  }
  if (store)
    for (int64_t x = a; x <= b; ++x) values[*count + (x - a)] = static_cast<int32_t>(x);
  *count += b - a + 1;
}

namespace {

// Walks the items of a list copied into CB; false when CB cannot hold it or the numbers run past
// the limit.
bool walk_items(const char* list, int len, int64_t* count, int32_t* values, bool store) {
  *count = 0;
  if (len <= 0 || !list) return true;
  if (cbuf_alloc(len) != 1) return false;
  char* buf = CB.Cbuf;
  // The items are cut by writing terminators over the commas. Doing that on a copy leaves the text
  // whole for the next read, which each list needs several times.
  memcpy(buf, list, static_cast<size_t>(len));
  buf[len] = '\0';
  for (char* item = buf;;) {
    char* comma = strchr(item, ',');
    if (comma) *comma = '\0';
    subset_item(item, count, values, store);
    // Tested after every item, so the total is stopped soon after it passes the limit and before
    // anyone allocates for it.
    if (*count > SUBSET_MAX_NUMBERS) return false;
    if (!comma) break;
    item = comma + 1;
  }
  return true;
}

}  // namespace

// Gives the size subset_read_items needs for the same list, or -1 when the walk fails.
int64_t subset_count_items(const char* list, int len) {
  int64_t n = 0;
  return walk_items(list, len, &n, nullptr, false) ? n : -1;
}

// The array must have been sized by subset_count_items on the same list; no size is passed, so
// nothing is checked here.
int subset_read_items(const char* list, int len, int32_t* values) {
  int64_t n = 0;
  walk_items(list, len, &n, values, true);
  return static_cast<int>(n);
}

// Run twice over the same text, first counting into SB, then filling. Both runs share the code
// that matches and marks, which is what keeps the sizes and the fill in step. Returns 1, or -1
// when a table, a list or scratch memory cannot be had.
int subset_pass(char* text, int slot, int counting) {
  PART* T = Parts[slot];
  if (counting) {
    // The switches are fixed here for both passes, so the filling pass uses the same lists that
    // were counted.
    SB.use_nodes = node_ids_on();
    SB.use_elems = elem_ids_on();
    SB.nnode = 0;
    for (int64_t& c : SB.ne) c = 0;
  } else {
    SB.filled = 0;
    for (int& r : SB.rows) r = 0;
    SB.described = 0;
    snprintf(SB.desc, sizeof SB.desc, "Subset of parts: ");
  }
  int pos = 0;
  for (;;) {
    const char *nl = nullptr, *el = nullptr;
    int nll = 0, ell = 0;
    const int number = subset_block(&pos, text, &nl, &nll, &el, &ell);
    // Ends the walk both when no block is left and when a block has no usable number; blocks after
    // such a one are not read.
    if (number < 1) break;
    // A number too large to be a part is skipped and the walk goes on. The part being built is
    // left out too, since it would be read while it is refilled.
    const int ps = number < MAXPART ? find_part(number) : -1;
    if (ps < 0 || !Parts[ps] || ps == slot) continue;
    PART* S = Parts[ps];
    if (!counting) describe_block(number);
    const bool structured = S->structure != 0;
    const int ct = S->cell_type;
    int64_t total = 0;
    for (int t = 0; t < UNSTRUCTURED_TYPES; ++t) total += S->ne[t];
    const bool want_nodes = SB.use_nodes && nll > 0 && S->nnode > 0;
    const bool want_elems = SB.use_elems && ell > 0 && (structured ? S->ncells > 0 : total > 0);
    if (!structured && want_nodes) {
      // Unstructured parts are searched by stored id, so a table is filled for this block: the
      // third argument of hash_for_ids is the node with flag 1 and receives it with flag 0. Nodes
      // with a negative id cannot be listed. Structured parts need no table, because their ids are
      // positions.
      if (!init_hash_table(NODE_HASH, S->nnode, NODE_HASH_INTS)) return -1;
      const int cap = Palloc[ps] ? Palloc[ps]->nodeid : 0;
      for (int n = 1; S->nodeid && n <= S->nnode && n < cap; ++n) {
        int value = n;
        if (S->nodeid[n] >= 0) hash_for_ids(S->nodeid[n], 1, &value);
      }
    }
    if (!structured && want_elems) {
      if (total > INT32_MAX || !init_hash_table(ELEM_HASH, static_cast<int>(total), ELEM_HASH_INTS)) return -1;
      for (int t = 0; t < UNSTRUCTURED_TYPES; ++t)
        for (int r = 0; r < S->ne[t]; ++r) {
          int id = elem_id(ps, t, r), a = t, b = r;
          if (id >= 0) hash_for_elems(id, 1, &a, &b);
        }
    }
    const int64_t nn = want_nodes ? list_numbers(nl, nll, T_INT1) : 0;
    const int64_t en = want_elems ? list_numbers(el, ell, T_INT2) : 0;
    if (nn < 0 || en < 0) return -1;
    // One entry per node of the source, and it must start as zeros: entries nobody marks are read
    // as not chosen.
    if (temp_alloc(T_INT3, S->nnode + 1, 0, 1) != 1) return -1;
    int32_t* listed = TA.int1.p;
    int32_t* mark = TA.int3.p;
    int cell[CELL_NODES];
    // Listed nodes become their node numbers (0 unmatched).
    for (int64_t i = 0; i < nn; ++i) {
      int id = listed[i], m = 0;
      if (structured) {
        // In a structured part, listed node 5 is node 5, while listed element 5 below is cell 4,
        // since cells count from 0.
        if (id >= 1 && id <= S->nnode) m = id;
      } else if (hash_for_ids(id, 0, &m) != 1) {
        m = 0;
      }
      listed[i] = m;
      if (m > 0) mark[m] = 1;
    }
    std::vector<std::pair<int, int>> chosen;  // (type, row) of matched listed elements
    for (int64_t i = 0; i < en; ++i) {
      const int id = TA.int2.p[i];
      if (structured) {
        const int c = id - 1;
        if (c < 0 || c >= S->ncells || ct < 0 || ct >= UNSTRUCTURED_TYPES ||
            structured_cell_nodes(ps, ct, c, cell, 0) != 1)
          continue;
        for (int k = 0; k < Conmany[ct]; ++k)
          if (cell[k] >= 1 && cell[k] <= S->nnode) mark[cell[k]] = 1;
        chosen.emplace_back(ct, c);
      } else {
        int t = 0, r = 0;
        if (hash_for_elems(id, 0, &t, &r) != 1 || t < 0 || t >= UNSTRUCTURED_TYPES || r < 0 || r >= S->ne[t] ||
            !S->ele_con[t])
          continue;
        // A row with any node out of range is dropped whole, before anything is marked, so it
        // neither indexes outside mark nor leaves nodes behind without their element.
        bool ok = true;
        for (int k = 0; k < Conmany[t]; ++k) ok = ok && S->ele_con[t][r][k] >= 1 && S->ele_con[t][r][k] <= S->nnode;
        if (!ok) continue;
        for (int k = 0; k < Conmany[t]; ++k) mark[S->ele_con[t][r][k]] = 1;
        chosen.emplace_back(t, r);
      }
    }
    if (counting) {
      // Nodes count once each, point elements once per listed entry. Listing nodes 5, 5, 6 and an
      // element on nodes 6, 7 gives 3 nodes, 3 points and 1 element.
      for (int n = 1; n <= S->nnode; ++n) SB.nnode += mark[n] ? 1 : 0;
      for (int64_t i = 0; i < nn; ++i) SB.ne[Point] += listed[i] > 0 ? 1 : 0;
      for (const auto& [t, r] : chosen) ++SB.ne[t];
      continue;
    }
    // Filling: the block's nodes in part order after the nodes already filled.
    for (int n = 1; n <= S->nnode; ++n) {
      if (!mark[n]) continue;
      // Guards the allocated size. Clearing the mark makes the variable and point loops below
      // treat the node as not chosen.
      if (SB.filled >= T->nnode) {
        mark[n] = 0;
        continue;
      }
      const int to = ++SB.filled;
      // From here on mark holds the node's number in the new part instead of a flag. If 10 nodes
      // are already filled and nodes 4 and 9 are marked, they become 11 and 12.
      mark[n] = to;
      if (S->coords)
        for (int a = 0; a < 3; ++a) T->coords[a][to] = S->coords[a][n];
      if (SB.use_nodes && S->nodeid && T->nodeid) T->nodeid[to] = S->nodeid[n];
    }
    for_each_active_var([&](int v, int nf) {
      if (SB.vloc[static_cast<size_t>(v)] != PER_NODE || held_at(S, v) != PER_NODE) return;
      for (int n = 1; n <= S->nnode; ++n)
        if (mark[n] > 0) copy_node_value(S, ps, n, T, slot, mark[n], v, nf);
    });
    for (int64_t i = 0; i < nn; ++i) {
      const int m = listed[i];
      if (m <= 0 || mark[m] <= 0 || SB.rows[Point] >= T->ne[Point]) continue;
      const int r = SB.rows[Point]++;
      T->ele_con[Point][r][0] = mark[m];
      // A point made from a listed node carries that node's id as its element id.
      if (T->eleid[Point] && SB.use_elems && S->nodeid) T->eleid[Point][r] = S->nodeid[m];
    }
    for (const auto& [t, sr] : chosen) {
      if (SB.rows[t] >= T->ne[t]) continue;
      const int r = SB.rows[t]++;
      const int32_t* from = S->ele_con[t] && !structured ? S->ele_con[t][sr] : nullptr;
      if (structured) {
        structured_cell_nodes(ps, ct, sr, cell, 0);
        from = cell;
      }
      // The marks turn source node numbers into new ones, which is why all nodes of a chosen
      // element were marked together with it.
      for (int k = 0; k < Conmany[t]; ++k) T->ele_con[t][r][k] = mark[from[k]];
      if (T->eleid[t] && SB.use_elems) {
        const int id = elem_id(ps, t, sr);
        // A structured part without element ids gets the cell position counted from 1, the same
        // number by which the list selected it.
        T->eleid[t][r] = structured && !S->eleid[t] ? sr + 1 : id;
      }
      ext_elem_pvars(S, t, sr, T, t, r);
    }
  }
  if (!counting) {
    set_description(T, SB.desc);
    set_twod(slot);
  }
  return 1;
}

// Builds a part from the blocks in text, which is changed in place by subset_normalise. The
// parents array only decides where each variable is held; which nodes and elements are taken is up
// to the part numbers in the text. Returns 1, or -1 on failure, with the part left empty if a
// pass, a size check or an allocation fails.
int subset_part(int n, int* parents, int number, char* text) {
  const char* F = "subset_part";
  if (vars_cinch_into_lists(0) != 1) return -1;
  if (!valid_part_number(number) || !text || n < 0 || (n > 0 && !parents)) return -1;
  Reps reps;
  const int slot = derived_slot(number, &reps);
  if (slot < 0) return -1;
  PART* T = Parts[slot];
  set_derived_fields(T, number, 24);
  subset_normalise(text);
  if (subset_pass(text, slot, 1) != 1) return empty_part(slot);
  // One below the int32 limit, because per-node arrays are allocated with nnode + 1 entries.
  if (SB.nnode > INT32_MAX - 1) return empty_part(slot);
  T->nnode = static_cast<int>(SB.nnode);
  for (int t = 0; t < UNSTRUCTURED_TYPES; ++t) {
    if (SB.ne[t] > INT32_MAX) return empty_part(slot);
    T->ne[t] = static_cast<int>(SB.ne[t]);
  }
  // Has to be ready before the allocation and the filling pass, which both go by it. As in
  // extract_part, the first parent that holds a variable decides its location.
  SB.vloc.assign(static_cast<size_t>(std::max(Vsum.alloc, 0)), -1);
  for_each_active_var([&](int v, int) {
    for (int i = 0; i < n; ++i) {
      const int ps = find_part(parents[i]);
      if (ps < 0 || ps == slot) continue;
      const int loc = held_at(Parts[ps], v);
      if (loc >= 0) {
        SB.vloc[static_cast<size_t>(v)] = loc;
        break;
      }
    }
  });
  // Ids are requested regardless of the label switches, so node and element id arrays are
  // allocated for every subset that has nodes and elements.
  if (!alloc_merged_part(slot, true, SB.vloc, F)) return empty_part(slot);
  if (subset_pass(text, slot, 0) != 1) return empty_part(slot);
  finish_merged_part(slot, SB.vloc);
  remake_reps(slot, reps);
  return 1;
}
