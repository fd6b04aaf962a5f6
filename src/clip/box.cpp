/*
 * Builds the box clip part by selecting whole elements of the parents, or loose nodes when no
 * element qualifies, and copying them with ids and values. build_box_part turns two corners into
 * bounds, picks the slot and hands over to make_box_part, which chooses the mode, counts,
 * allocates and then fills. The counting and filling passes must apply the same test in the same
 * parent order, because the arrays are sized from the counts. Both passes share the T_FLINT marks,
 * which are set up afresh for each parent since node numbers are local to it.
 */
#include "clip/box.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "clip/grid.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"

namespace {

constexpr const char* BOX_DESCRIPTION = "Clip_box";
constexpr int BOX_PART_KIND = 25;
constexpr int BOX_LAST_TYPE = Hex20;  // n-sided elements are never taken
constexpr int MAX_CELL_NODES = 8;     // hexa8 cells of structured blocks
// One below INT32_MAX so that nnode + 1 still fits an int: 2147483646 nodes need 2147483647
// entries.
constexpr int64_t BOX_COUNT_MAX = INT32_MAX - 1;  // counts and node numbers with the entry 0

// Calls f(type, index, nodes) for every element of the parent the box may take: types point to
// hexa20 of an unstructured part, usable cells of a structured one. Stops when f returns false.
template <class F>
void for_each_box_element(int pslot, F&& f) {
  const PART* p = Parts[pslot];
  if (p->structure != 0) {
    int ct = p->cell_type;
    // The range test comes first, as it guards the Conmany index. Cells with more than 8 nodes
    // would overrun the nodes buffer below, so such a part yields nothing.
    if (ct < Point || ct > BOX_LAST_TYPE || Conmany[ct] > MAX_CELL_NODES) return;
    // Reused for every cell, so f must copy the node numbers it wants to keep beyond its call.
    int nodes[MAX_CELL_NODES];
    for (int cell = 0; cell < p->ncells; ++cell)
      if (structured_cell_nodes(pslot, ct, cell, nodes, 0) == 1 && !f(ct, cell, nodes)) return;
    return;
  }
  for (int t = Point; t <= BOX_LAST_TYPE; ++t) {
    if (!p->ele_con[t]) continue;
    for (int e = 0; e < p->ne[t]; ++e)
      if (!f(t, e, p->ele_con[t][e])) return;
  }
}

bool parent_has_elem_ids(const PART* p) {
  if (p->structure != 0) return p->cell_type >= Point && p->cell_type <= BOX_LAST_TYPE && p->eleid[p->cell_type];
  for (int t = Point; t <= BOX_LAST_TYPE; ++t)
    if (p->eleid[t]) return true;
  return false;
}

bool node_inside(const PART* p, int node, const BOX_BOUNDS* b) {
  for (int a = 0; a < 3; ++a) {
    float x = p->coords[a][node];
    // Strict comparisons make the bounds part of the box: with lo = 2, a node at x = 2 is inside
    // and so is not taken by an outside clip.
    if (!b->lo_open[a] && x < b->lo[a]) return false;
    if (!b->hi_open[a] && x > b->hi[a]) return false;
  }
  return true;
}

int mark_size(int pslot) {
  if (temp_alloc(T_FLINT, Parts[pslot]->nnode + 1, 0, 1) != 1) return -1;
  return 1;
}

bool box_var_carried(int realtime, int var, int v) {
  // A realtime build carries at most the one variable being shown, and only if it is per element;
  // a full build carries every active per-element variable that has float components.
  if (realtime) return v == var && clip_realtime_var(var) && Vars[var]->vref == PER_ELEM;
  const FVAR* f = vars_record(v);
  return f && f->used && f->active && f->type != CONSTANT && f->vref == PER_ELEM && var_type_floats(f->type) > 0;
}

}  // namespace

void box_bounds(const float p0[3], const float p1[3], BOX_BOUNDS* b) {
  for (int a = 0; a < 3; ++a) {
    // The undefined value is a marker tested by exact equality, so callers must store Undef_value
    // itself, not a computed number near it.
    bool u0 = p0[a] == Undef_value, u1 = p1[a] == Undef_value;
    b->lo[a] = b->hi[a] = 0.0f;
    if (u0 && u1) {
      b->lo_open[a] = b->hi_open[a] = true;
    } else if (u0) {
      // With one corner undefined there is nothing to sort: p0 always means the lower side and p1
      // the upper. An undefined p0 with p1 = 3 takes all x up to 3.
      b->lo_open[a] = true;
      b->hi_open[a] = false;
      b->hi[a] = p1[a];
    } else if (u1) {
      b->lo_open[a] = false;
      b->hi_open[a] = true;
      b->lo[a] = p0[a];
    } else {
      b->lo_open[a] = b->hi_open[a] = false;
      // The corners may come in either order: p0 = 5 and p1 = 2 give lo = 2 and hi = 5.
      b->lo[a] = p0[a] < p1[a] ? p0[a] : p1[a];
      b->hi[a] = p0[a] < p1[a] ? p1[a] : p0[a];
    }
  }
}

int test_node_in_box(int pslot, int node, int inside, const BOX_BOUNDS* b) {
  const PART* p = Parts[pslot];
  // A node number outside 1..nnode fails both the inside and the outside test. An element naming
  // such a node is therefore never taken, which keeps the later mark[] indexing in range.
  if (node < 1 || node > p->nnode) return 0;
  return node_inside(p, node, b) == (inside != 0) ? 1 : 0;
}

int test_elem_in_box(int pslot, int type, const int* nodes, int inside, const BOX_BOUNDS* b) {
  // All nodes must agree, so an element with nodes on both sides of a bound belongs to neither the
  // inside nor the outside clip.
  for (int k = 0; k < Conmany[type]; ++k)
    if (!test_node_in_box(pslot, nodes[k], inside, b)) return 0;
  return 1;
}

void copy_box_elem_values(int realtime, const PART* parent, PART* box, int pslot, int type, int elem, int var) {
  (void)pslot;
  // In realtime the loop runs for var alone. With var = -1 it makes one pass at v = -1, which the
  // v < 0 guard skips.
  int first = realtime ? var : 1, last = realtime ? var : Vsum.highest;
  for (int v = first; v <= last && v < Vsum.alloc; ++v) {
    if (v < 0 || !box_var_carried(realtime, var, v)) continue;
    int loc = -1;
    if (!var_and_pvar_exists(box, v, &loc) || loc != PER_ELEM) continue;
    PVAR* tp = box->va[v];
    // The row is the number of elements stored so far, so this must run before the caller
    // increments ne[type].
    int row = box->ne[type];
    float* dst = tp->re && tp->re->e[type] ? tp->re->e[type][row] : nullptr;
    bool cplx = complex_var(v) != 0;
    float* dst_im = cplx && tp->ie && tp->ie->e[type] ? tp->ie->e[type][row] : nullptr;
    // Stays null when the parent lacks the variable per element or has no values for this type;
    // clip_put_value is then told that there is no source value.
    const float *src = nullptr, *src_im = nullptr;
    int ploc = -1;
    if (var_and_pvar_exists(parent, v, &ploc) && ploc == PER_ELEM) {
      const PVAR* sp = parent->va[v];
      src = sp->re && sp->re->e[type] ? sp->re->e[type][elem] : nullptr;
      src_im = cplx && sp->ie && sp->ie->e[type] ? sp->ie->e[type][elem] : nullptr;
    }
    clip_put_value(tp, Vars[v]->type, dst, dst_im, src, src_im, src != nullptr);
  }
}

int make_box_part(int slot, int nparents, const int* parents, int id, int newpart, const BOX_BOUNDS* b, int inside,
                  int realtime, int var) {
  if (nparents <= 0 || !parents || !valid_part_number(id)) return 0;
  std::vector<int> slots;
  // Parents without a live part are dropped. A number listed twice stays twice, and its elements
  // are then copied twice.
  for (int k = 0; k < nparents; ++k)
    if (valid_part_number(parents[k]) && Part_cross[parents[k]] != -1 && Parts[Part_cross[parents[k]]])
      slots.push_back(Part_cross[parents[k]]);
  // Leaving before zero_part keeps an existing clip part as it was when no parent is usable.
  if (slots.empty()) return 0;

  if (!newpart) {
    int s = -1;
    zero_part(id, &s);
  } else {
    if (parts_alloc(slot) != 1) return 1;
    // The new part enters the count and the cross table only once its slot has been allocated.
    ++Numparts;
    Part_cross[id] = slot;
  }
  PART* p = Parts[slot];
  set_clip_part_header(p, id, BOX_PART_KIND, BOX_DESCRIPTION);
  for (int t = Point; t <= BOX_LAST_TYPE; ++t) p->ne[t] = 0;

  // One mode holds for all parents: a single qualifying element anywhere means that no parent adds
  // loose nodes.
  bool element_mode = false;
  for (int ps : slots) {
    for_each_box_element(ps, [&](int type, int, const int* nodes) {
      element_mode = test_elem_in_box(ps, type, nodes, inside, b) == 1;
      // Returning false ends the walk at the first qualifying element.
      return !element_mode;
    });
    if (element_mode) break;
  }

  // Counting pass.
  int64_t count[DEFINED_TYPES] = {};
  // Summed in 64 bits so that the limit test sees the true total over all parents, not a wrapped
  // one.
  int64_t nodes_total = 0;
  bool node_ids = false, elem_ids = false;
  for (int ps : slots) {
    const PART* pp = Parts[ps];
    if (mark_size(ps) != 1) return 1;
    int32_t* mark = TA.flint.p;
    if (pp->nodeid) node_ids = true;
    if (parent_has_elem_ids(pp)) elem_ids = true;
    if (element_mode) {
      for_each_box_element(ps, [&](int type, int, const int* nodes) {
        if (test_elem_in_box(ps, type, nodes, inside, b) == 1) {
          ++count[type];
          // Set rather than incremented, so a node shared by eight hexas counts once in the sum
          // below.
          for (int k = 0; k < Conmany[type]; ++k) mark[nodes[k]] = 1;
        }
        return true;
      });
      for (int n = 1; n <= pp->nnode; ++n) nodes_total += mark[n];
    } else {
      for (int n = 1; n <= pp->nnode; ++n) nodes_total += test_node_in_box(ps, n, inside, b);
    }
  }
  bool too_many = nodes_total > BOX_COUNT_MAX;
  for (int64_t c : count) too_many = too_many || c > BOX_COUNT_MAX;
  if (too_many) {
    CX_FAIL(CXE_MEMORY, "make_box_part", D1CALLOC_FAILED);
    return 1;
  }

  // Allocation.
  bool part_elem_ids = elem_ids && !Ignore_element;
  bool part_node_ids = node_ids && !Ignore_node;
  for (int t = Point; t <= BOX_LAST_TYPE; ++t) {
    if (count[t] == 0) {
      // A rebuilt part may still hold an id array from its former contents, which must not outlive
      // the elements.
      if (p->eleid[t]) inpart_dealloc(slot, ELEID, t);
      continue;
    }
    if (inpart_alloc(slot, ELECON, t, static_cast<int>(count[t]), Conmany[t], 1) != 1) return 1;
    if (part_elem_ids) {
      if (inpart_alloc(slot, ELEID, t, static_cast<int>(count[t]), 0, 1) != 1) return 1;
    } else if (p->eleid[t]) {
      inpart_dealloc(slot, ELEID, t);
    }
    p->ne[t] = static_cast<int>(count[t]);
  }
  if (!part_node_ids && p->nodeid) inpart_dealloc(slot, NODEID, 0);
  if (nodes_total != 0) {
    p->nnode = static_cast<int>(nodes_total);
    if (Origs[slot]) Origs[slot]->nnode = p->nnode;
    // Node numbers start at 1, so each of the three axis arrays has an unused entry 0.
    if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return 1;
    if (part_node_ids && inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 1) != 1) return 1;
    if (!realtime && vars_cinch_into_lists(0) < 0) return Cx_err;
    if (alloc_clip_var_storage(slot, realtime, var, 1) != 1) return 1;
  }

  // Filling pass.
  for (int t = Point; t <= BOX_LAST_TYPE; ++t) p->ne[t] = 0;
  // Runs on across the parents: if the first gives 10 nodes, the second starts at 11.
  int next = 1;
  for (int ps : slots) {
    const PART* pp = Parts[ps];
    if (mark_size(ps) != 1) return 1;
    int first_row[DEFINED_TYPES];
    // Remembers where this parent's rows begin, for the renumbering at the end of the loop.
    for (int t = 0; t < DEFINED_TYPES; ++t) first_row[t] = p->ne[t];
    if (element_mode) {
      for_each_box_element(ps, [&](int type, int index, const int* nodes) {
        if (test_elem_in_box(ps, type, nodes, inside, b) != 1) return true;
        int row = p->ne[type];
        int32_t* mark = TA.flint.p;
        for (int k = 0; k < Conmany[type]; ++k) {
          // These are still the parent's own node numbers; the new ones are known only after all
          // its marked nodes have been numbered.
          p->ele_con[type][row][k] = nodes[k];
          mark[nodes[k]] = 1;
        }
        if (part_elem_ids) p->eleid[type][row] = pp->eleid[type] ? pp->eleid[type][index] : -1;
        copy_box_elem_values(realtime, pp, p, ps, type, index, var);
        ++p->ne[type];
        return true;
      });
    } else {
      int32_t* mark = TA.flint.p;
      for (int n = 1; n <= pp->nnode; ++n) mark[n] = test_node_in_box(ps, n, inside, b);
    }
    int32_t* mark = TA.flint.p;
    for (int n = 1; n <= pp->nnode; ++n) {
      if (!mark[n]) continue;
      // The mark changes from a flag to the new node number. With next = 11 and parent nodes 4, 7
      // and 9 marked, they become 11, 12 and 13, and an element on 9 and 4 is rewritten to 13 and
      // 11.
      mark[n] = next;
      for (int a = 0; a < 3; ++a) p->coords[a][next] = pp->coords[a][n];
      if (part_node_ids) p->nodeid[next] = pp->nodeid ? pp->nodeid[n] : -1;
      copy_node_values(realtime, pp, p, next, n, var);
      ++next;
    }
    // Only rows from first_row on are renumbered. Earlier rows already hold final numbers, and a
    // second mapping through this parent's marks would corrupt them.
    if (element_mode)
      for (int t = Point; t <= BOX_LAST_TYPE; ++t)
        for (int e = first_row[t]; e < p->ne[t]; ++e)
          for (int k = 0; k < Conmany[t]; ++k) p->ele_con[t][e][k] = mark[p->ele_con[t][e][k]];
  }
  if (Origs[slot])
    for (int t = Point; t <= BOX_LAST_TYPE; ++t) Origs[slot]->ne[t] = p->ne[t];
  return 0;
}

void build_box_part(int nparents, const int* parents, int id, const float p0[3], const float p1[3], int inside,
                    int realtime, int var) {
  if (!valid_part_number(id)) return;
  BOX_BOUNDS b{};
  box_bounds(p0, p1, &b);
  bool existing = Part_cross[id] != -1;
  // A new part goes into the first slot after the ones in use; make_box_part then raises Numparts.
  int slot = existing ? Part_cross[id] : Numparts;
  make_box_part(slot, nparents, parents, id, existing ? 0 : 1, &b, inside, realtime, var);
  // The table is looked up again because a build without usable parents adds no part. Realtime
  // builds skip this step.
  if (!realtime && Part_cross[id] != -1 && Parts[Part_cross[id]]) {
    PART* p = Parts[Part_cross[id]];
    set_twod(Part_cross[id]);
    p->nbord_nodes = 0;
    p->nfeat_nodes = 0;
  }
}
