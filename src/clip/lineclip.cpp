/*
 * Turns evenly spaced points on a line into a part of bar elements covering the stretches inside
 * the parent parts. build_line_clip_part chooses the slot and takes the flag array in T_NID, then
 * model_lineclip_points fills coordinates, flags and variable values at full sample size. Back in
 * the builder, the flags decide which segments stay and then turn into new node numbers. Nodes
 * count from 1 and elements from 0.
 */
#include "clip/lineclip.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "clip/grid.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/errors.h"
#include "server/tempmem.h"

namespace {

constexpr const char* LINE_DESCRIPTION = "Clip_line";
constexpr int LINE_PART_KIND = 3;
constexpr int64_t SAMPLE_COUNT_MAX = INT32_MAX - 1;  // sample numbers with the entry 0 must fit int32

// The keep tests ask only for zero or nonzero, so the value for dropped samples must be 0 and both
// kept kinds nonzero.
constexpr int32_t FLAG_OUT = 0;
constexpr int32_t FLAG_IN = 1;
constexpr int32_t FLAG_BOUNDARY = 2;

void node_point(const PART* p, int node, float out[3]) {
  for (int a = 0; a < 3; ++a) out[a] = p->coords[a][node];
}

void set_node_point(PART* p, int node, const float pt[3]) {
  for (int a = 0; a < 3; ++a) p->coords[a][node] = pt[a];
}

}  // namespace

// Starts clip_bisect from the element that holds the inside point: the location is filled in by
// hand and marked found. Callers must pass the inside point first, whichever way the line crosses
// the boundary.
int bisect_line_boundary_point(const float inside[3], const float outside[3], float out[3], int nparts,
                               const int* plist, int part, int elem, int type) {
  CLIP_LOC loc{};
  clip_loc_reset(&loc);
  loc.found = 1;
  loc.part = part;
  loc.elem = elem;
  loc.type = type;
  clip_bisect(inside, outside, out, nparts, plist, &loc);
  return 1;
}

int model_lineclip_points(int nflag, int slot, int* flagin, int nparents, const int* parents, int id, int newpart,
                          int n, float* p1, float* p2, int realtime, int var) {
  if (nflag < n + 1 || nparents <= 0 || !parents) return 0;
  std::vector<int> slots(static_cast<size_t>(nparents));
  int np = clip_parent_slots(nparents, parents, slots.data());
  if (np == 0) return 0;
  const int* pl = slots.data();

  if (newpart) {
    if (parts_alloc(slot) != 1) return 1;
    ++Numparts;
    Part_cross[id] = slot;
  } else {
    int s = -1;
    zero_part(id, &s);
  }
  PART* p = Parts[slot];
  set_clip_part_header(p, id, LINE_PART_KIND, LINE_DESCRIPTION);
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1) {
    CX_ERROR("model_lineclip_points", "Allocating PRTCOORD");
    return Cx_err;
  }
  if (inpart_alloc(slot, ELECON, Bar02, n - 1, Conmany[Bar02], 1) != 1) {
    CX_ERROR("model_lineclip_points", "Allocating ELECON");
    return Cx_err;
  }
  // Storage is sized from the counts: every sample and segment.
  p->nnode = n;
  p->ne[Bar02] = n - 1;
  if (!realtime && vars_cinch_into_lists(0) < 0) return Cx_err;
  if (alloc_clip_var_storage(slot, realtime, var, 1) != 1) return 1;
  int elem_flag = 0, node_flag = 0;
  find_clip_var_locations(realtime, var, &elem_flag, &node_flag);

  if (Zomp2d) p1[2] = p2[2] = Zomp2d_zval;
  double step[3];
  // The step is a double and is later multiplied by i - 1, so rounding does not pile up along the
  // line. n must be at least 2. With n = 5 from 0 to 1 the step is 0.25 and sample 3 lies at 0.5.
  for (int a = 0; a < 3; ++a) step[a] = (static_cast<double>(p2[a]) - p1[a]) / (n - 1);
  if (Zomp2d) step[2] = 0.0;

  prepare_clip_search(np, pl, var);

  // Pass 1: sample, locate, find the crossings.
  CLIP_LOC run{};
  clip_loc_reset(&run);
  for (int i = 1; i <= n; ++i) {
    float pt[3];
    for (int a = 0; a < 3; ++a) pt[a] = static_cast<float>(p1[a] + (i - 1) * step[a]);
    set_node_point(p, i, pt);
    if (clip_locate(&run, pt, np, pl, 0)) {
      CLIP_LOC at = run;
      // The line enters here. Sample i is located again with the last argument 1, and that element
      // serves the bisection, the sample's values and the start of the next search. If this fails,
      // node i - 1 keeps its sampled place but still counts as a boundary point.
      if (i > 1 && flagin[i - 1] == FLAG_OUT) {
        CLIP_LOC exact = run;
        if (clip_locate(&exact, pt, np, pl, 1)) {
          at = exact;
          float prev[3], out[3];
          node_point(p, i - 1, prev);
          bisect_line_boundary_point(pt, prev, out, np, pl, exact.part, exact.elem, exact.type);
          set_node_point(p, i - 1, out);
        }
        flagin[i - 1] = FLAG_BOUNDARY;
      }
      flagin[i] = FLAG_IN;
      if (node_flag) set_grid_node_values(i, realtime, at.part, at.elem, at.type, at.weights, slot, var);
      run = at;
    } else if (i > 1 && flagin[i - 1] == FLAG_IN) {
      float prev[3];
      node_point(p, i - 1, prev);
      // The line leaves here. run has just been used for the failed search of pt, so the last
      // inside point is located afresh from a reset record.
      CLIP_LOC exact{};
      clip_loc_reset(&exact);
      if (clip_locate(&exact, prev, np, pl, 1)) {
        float out[3];
        bisect_line_boundary_point(prev, pt, out, np, pl, exact.part, exact.elem, exact.type);
        set_node_point(p, i, out);
      }
      flagin[i] = FLAG_BOUNDARY;
    } else {
      flagin[i] = FLAG_OUT;
    }
  }

  // Pass 2: the boundary points' values; one that no search locates gets the undefined values.
  for (int i = 1; i <= n; ++i) {
    if (flagin[i] != FLAG_BOUNDARY || !node_flag) continue;
    float pt[3];
    node_point(p, i, pt);
    int found = clip_locate(&run, pt, np, pl, 0);
    if (node_flag) set_grid_node_values(i, realtime, found ? run.part : -1, run.elem, run.type, run.weights, slot, var);
  }

  // Pass 3: per-element values at the kept segments' midpoints, under the final element numbers.
  if (elem_flag) {
    clip_loc_reset(&run);
    int k = 0;
    for (int j = 1; j < n; ++j) {
      // k advances only for segments with both ends flagged, the same test in the same order as in
      // build_line_clip_part, so values and connectivity rows agree in number.
      if (!flagin[j] || !flagin[j + 1]) continue;
      float a[3], b[3], mid[3];
      node_point(p, j, a);
      node_point(p, j + 1, b);
      for (int c = 0; c < 3; ++c) mid[c] = (a[c] + b[c]) * 0.5f;
      int found = clip_locate(&run, mid, np, pl, 0);
      set_grid_elem_values(k++, realtime, found ? run.part : -1, run.elem, run.type, run.weights, slot, var, Bar02);
    }
  }
  return 0;
}

void build_line_clip_part(int nparents, const int* parents, int id, int n, float* p1, float* p2, int realtime,
                          int var) {
  if (!valid_part_number(id)) return;
  if (n < 2) n = 2;
  if (static_cast<int64_t>(n) > SAMPLE_COUNT_MAX) {
    printf("Error allocating T_NID for flagin in build_line_clip_part\n");
    CX_FAIL(CXE_MEMORY, "build_line_clip_part", D1CALLOC_FAILED);
    return;
  }
  bool existing = Part_cross[id] != -1;
  int slot = existing ? Part_cross[id] : Numparts;
  if (temp_alloc(T_NID, n + 1, 0, 1) != 1) {
    printf("Error allocating T_NID for flagin in build_line_clip_part\n");
    return;
  }
  if (model_lineclip_points(n + 1, slot, TA.nid.p, nparents, parents, id, existing ? 0 : 1, n, p1, p2, realtime,
                            var) != 0)
    return;
  // With no usable parent a new part was never made and Part_cross[id] is still -1, so there is
  // nothing to compact.
  if (slot >= MAXPART || !Parts[slot] || Part_cross[id] != slot) return;
  PART* p = Parts[slot];
  int32_t* flag = TA.nid.p;

  int ne = 0;
  // Rows are collected with sample numbers while the flags still say in or out. Five samples with
  // 3 and 4 inside have flags 0 2 1 1 2 and give the rows 2-3, 3-4 and 4-5.
  for (int j = 1; j < n; ++j) {
    if (!flag[j] || !flag[j + 1]) continue;
    p->ele_con[Bar02][ne][0] = j;
    p->ele_con[Bar02][ne][1] = j + 1;
    ++ne;
  }
  p->ne[Bar02] = ne;
  if (Origs[slot]) Origs[slot]->ne[Bar02] = ne;

  int m = 0;
  // From here flag[j] is the new number of node j, or 0 if it is dropped: 0 2 1 1 2 becomes 0 1 2
  // 3 4, and the row 2-3 is then rewritten to 1-2.
  for (int j = 1; j <= n; ++j) flag[j] = flag[j] ? ++m : 0;
  if (p->nnode > n) p->nnode = n;
  compact_grid_nodes(slot, flag, realtime, var);
  if (ne > 0) renumber_clip_rows(p, Bar02, flag);
  if (!realtime) set_twod(slot);
}
