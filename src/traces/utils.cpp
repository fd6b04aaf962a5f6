// Seed order and pathline time frames.
#include "traces/utils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/errors.h"

// Sorts seeds through an index and keeps two time steps of each part in memory for pathlines, the
// earlier one in the prev_ fields and vb, the later one in the current fields and va.
// init_time_frame loads the first pair, next_time_frame moves the pair on by one exchange and one
// load, and end_time_frame clears the previous marks and reloads the time saved at the start.
// Geom_change decides how much is exchanged: 2 the whole geometry, 1 the coordinates, otherwise
// just the variables. The calls must come in that order, as they share the part tables,
// Search_global_time and the saved time.
float Ts_old_time = 0.0f;
float Ts_old_step = 0.0f;

// Fills index with the order and leaves values in place: 3, 1, 2 gives 1, 2, 0. Equal values keep
// their input order. With count 0 or less, index is not touched.
void f_sort(int count, const float* values, int* index) {
  if (count <= 0) return;
  std::iota(index, index + count, 0);
  if (count == 1) return;
  std::stable_sort(index, index + count, [values](int a, int b) { return values[a] < values[b]; });
}

namespace {

constexpr int SEARCH_SELECTOR_NONE[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};

template <class T>
void swap2(T& a, T& b) {
  std::swap(a, b);
}

// A separate copy of the part's coordinates for the previous step, with the current capacity;
// keep/keep_cap: an own array of an earlier framing, reused when large enough.
bool own_prev_coords(int slot, float** keep, int keep_cap) {
  PART* p = Parts[slot];
  PALLOC* pa = Palloc[slot];
  if (!p->coords) return true;
  // Room for nnode + 1 entries at least, the length copied below: 8 nodes with a recorded capacity
  // of 0 give 9.
  int cap = pa->coords > p->nnode + 1 ? pa->coords : p->nnode + 1;
  if (keep && keep_cap >= cap) {
    for (int a = 0; a < 3; ++a) memcpy(keep[a], p->coords[a], sizeof(float) * static_cast<size_t>(p->nnode + 1));
    p->prev_coords = keep;
    // share_current has just stored the current array's capacity here, so the kept array's own
    // capacity must be put back.
    pa->prev_coords = keep_cap;
    return true;
  }
  // Too small to reuse. The caller passes keep only when it differs from the current coordinates,
  // so this cannot free the live array.
  if (keep) {
    for (int a = 0; a < 3; ++a) free(keep[a]);
    free(keep);
  }
  float** rows = static_cast<float**>(calloc(3, sizeof(float*)));
  if (!rows) {
    CX_FAIL(CXE_MEMORY, "swap_time_frame_buffers", D2FASTCALLOC_ROW_FAILED);
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    rows[a] = static_cast<float*>(calloc(static_cast<size_t>(cap), sizeof(float)));
    if (!rows[a]) {
      // Only rows before a were obtained. prev_coords still refers to the current array after a
      // failure, not to the freed one.
      for (int b = 0; b < a; ++b) free(rows[b]);
      free(rows);
      CX_FAIL(CXE_MEMORY, "swap_time_frame_buffers", D2FASTCALLOC_BLOCK_FAILED);
      return false;
    }
    if (p->coords[a]) memcpy(rows[a], p->coords[a], sizeof(float) * static_cast<size_t>(p->nnode + 1));
  }
  p->prev_coords = rows;
  pa->prev_coords = cap;
  return true;
}

// The previous copy takes the current arrays by reference (fixed geometry, first exchange).
void share_current(int slot) {
  PART* p = Parts[slot];
  PALLOC* pa = Palloc[slot];
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    p->prev_ne[t] = p->ne[t];
    p->prev_ele_con[t] = p->ele_con[t];
    pa->prev_ele_con[t] = pa->ele_con[t];
  }
  p->prev_nnode = p->nnode;
  // From here both steps name one array, owned once. With Geom_change 1 own_prev_coords replaces
  // this pointer straight away; otherwise the two steps go on sharing it.
  p->prev_coords = p->coords;
  pa->prev_coords = pa->coords;
  p->prev_ncells = p->ncells;
  p->prev_nshown = p->nshown;
  for (int d = 0; d < 3; ++d) p->prev_ijk[d] = p->ijk[d];
  p->prev_iblank = p->iblank;
  pa->prev_iblank = pa->iblank;
  if (p->map_built) {
    p->prev_map_built = p->map_built;
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      p->prev_ele_map_c[t] = p->ele_map_c[t];
      p->prev_ele_map_t[t] = p->ele_map_t[t];
      pa->prev_ele_map_c[t] = pa->ele_map_c[t];
      pa->prev_ele_map_t[t] = pa->ele_map_t[t];
    }
  }
  p->prev_srchg = p->srchg;
  pa->prev_srchg_elems = pa->srchg_elems;
  pa->prev_srchg_qxyz[0] = pa->srchg_qxyz[0];
  pa->prev_srchg_qxyz[1] = pa->srchg_qxyz[1];
}

void exchange_all(int slot) {
  PART* p = Parts[slot];
  PALLOC* pa = Palloc[slot];
  ORIG* o = Origs[slot];
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    // Counts are copied one way and then zeroed, because the arrays that land in the current
    // fields hold an older step until the next load fills them.
    p->prev_ne[t] = p->ne[t];
    swap2(p->ele_con[t], p->prev_ele_con[t]);
    // Capacities travel with their pointers; left behind, they would describe the other buffer and
    // mislead later size checks.
    swap2(pa->ele_con[t], pa->prev_ele_con[t]);
    p->ne[t] = 0;
    if (o) o->ne[t] = 0;
  }
  p->prev_nnode = p->nnode;
  swap2(p->coords, p->prev_coords);
  swap2(pa->coords, pa->prev_coords);
  p->nnode = 0;
  if (o) o->nnode = 0;
  if (p->structure != 0) {
    for (int d = 0; d < 3; ++d) p->prev_ijk[d] = p->ijk[d];
    p->prev_ncells = p->ncells;
    p->prev_nshown = p->nshown;
    if (p->structure == 2) {
      swap2(p->iblank, p->prev_iblank);
      swap2(pa->iblank, pa->prev_iblank);
    }
  }
  if (p->map_built) {
    p->prev_map_built = p->map_built;
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      swap2(p->ele_map_c[t], p->prev_ele_map_c[t]);
      swap2(p->ele_map_t[t], p->prev_ele_map_t[t]);
      swap2(pa->ele_map_c[t], pa->prev_ele_map_c[t]);
      swap2(pa->ele_map_t[t], pa->prev_ele_map_t[t]);
    }
    // The map arrays now in the current fields belong to an older step, so they no longer count as
    // built.
    p->map_built = 0;
    p->nsided_map_built = 0;
  }
  swap2(p->srchg, p->prev_srchg);
  swap2(pa->srchg_elems, pa->prev_srchg_elems);
  swap2(pa->srchg_qxyz[0], pa->prev_srchg_qxyz[0]);
  swap2(pa->srchg_qxyz[1], pa->prev_srchg_qxyz[1]);
}

// A variable record may exist with neither array allocated, which counts as no storage.
bool has_storage(const PVAR* pv) { return pv && (pv->rn || pv->re); }

int exchange_vars(int slot) {
  PART* p = Parts[slot];
  PALLOC* pa = Palloc[slot];
  // A part without both variable tables has nothing to exchange, and this counts as success.
  if (!p->va || !p->vb) return 1;
  for (int v = 0; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    swap2(p->va[v], p->vb[v]);
    if (pa->num_nodes_va && pa->num_nodes_vb) swap2(pa->num_nodes_va[v], pa->num_nodes_vb[v]);
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (pa->num_elems_va[t] && pa->num_elems_vb[t]) swap2(pa->num_elems_va[t][v], pa->num_elems_vb[t][v]);
      if (pa->num_enods_va[t] && pa->num_enods_vb[t]) swap2(pa->num_enods_va[t][v], pa->num_enods_vb[t][v]);
    }
    // On a first exchange the loaded values move to vb and va may come back empty. Storage at the
    // variable's own location, or per node when it has no record, is then requested for the coming
    // load.
    if (has_storage(p->vb[v]) && !has_storage(p->va[v])) {
      const FVAR* f = vars_record(v);
      int loc = f ? static_cast<int>(f->vref) : PER_NODE;
      if (inpvar_alloc(slot, 0, v, loc, 1) != 1) return -1;
    }
  }
  return 1;
}

// Search structures for time t after a load, rebuilt when stale.
void refresh_search(float t, int nparts, const int* plist) {
  // With fixed geometry one build serves all times, and -1 marks that none has been made.
  // Otherwise a time different from the last one built for triggers a rebuild.
  bool rebuild = Geom_change == 0 ? Search_global_time == -1.0f : t != Search_global_time;
  if (!rebuild) return;
  if (init_plist_search_global(nparts, plist, SEARCH_SELECTOR_NONE, 1) == -1)
    printf("Error while initializing search global structures...\n");
  Search_global_time = t;
}

void build_maps(int nparts, const int* plist, bool refresh) {
  for (int i = 0; i < nparts; ++i) {
    PART* p = Parts[plist[i]];
    if (!p || p->structure != 0) continue;
    // An exchange can bring an older step's map arrays into the current fields; they are released
    // before the new map is built.
    if (refresh) free_map(p);
    build_map(p, 0, 0);
  }
}

}  // namespace

int swap_time_frame_buffers(int nparts, const int* plist) {
  for (int i = 0; i < nparts; ++i) {
    int slot = plist[i];
    PART* p = Parts[slot];
    if (!p || !Palloc[slot]) continue;
    if (Geom_change == 2) {
      exchange_all(slot);
    } else if (Geom_change == 1) {
      // prev_nnode 0 marks the first exchange since reset_time_frames; later exchanges only swap
      // the two coordinate arrays.
      if (p->prev_nnode == 0) {
        // Taken before share_current overwrites the pointer. If it equals coords it is merely a
        // shared reference and must be neither reused nor freed.
        float** keep = p->prev_coords != p->coords ? p->prev_coords : nullptr;
        int keep_cap = Palloc[slot]->prev_coords;
        share_current(slot);
        // The earlier step keeps coordinates of its own: the load of the later step rewrites
        // the current array.
        if (!own_prev_coords(slot, keep, keep_cap)) return -1;
        if (p->map_built) {
          // Both flags stay 0 through the next load; init_time_frame then points the current
          // fields at the shared maps and sets the flags again.
          p->map_built = 0;
          p->prev_map_built = 0;
        }
      }
      swap2(p->coords, p->prev_coords);
      swap2(Palloc[slot]->coords, Palloc[slot]->prev_coords);
    } else if (p->prev_nnode == 0) {
      share_current(slot);
    }
    // Variables are exchanged whatever Geom_change says, since their values differ between steps
    // even on fixed geometry. A failure returns at once, with earlier parts already exchanged.
    if (exchange_vars(slot) != 1) return -1;
  }
  // Success is 1 here, while the frame functions below that call this return 0 for success.
  return 1;
}

int load_time_frame_step(float t, int nparts, const int* plist, int ncomp, int* complist) {
  // The active time must be set before the update, which receives no time of its own.
  set_active_time_backside(t);
  return update_results_transient(ncomp, complist, nparts, const_cast<int*>(plist));
}

int init_time_frame(float tb, float te, int var, int nparts, const int* plist, int* lo, int* hi, int ncomp,
                    int* complist) {
  // Saved before any load changes the active time, so that end_time_frame can return to it.
  Ts_old_time = get_tspan_cur_time(var, 0);
  Ts_old_step = get_tspan_cur_step(var, 0);
  const TSET* ts = get_tset_ptr(var, 0);
  if (!ts || ts->n_steps < 1 || !ts->sim_times || tb < ts->sim_times[0] || tb > ts->sim_times[ts->n_steps - 1]) {
    CX_FAIL(CXE_CONDITION, "init_time_frame", "time not bounded by the available time steps");
    return CXE_CONDITION;
  }
  int n = ts->n_steps;
  const float* T = ts->sim_times;
  // The last step at or before tb. With steps 0, 1, 2, 3 and tb 1.5 this is index 1.
  int l = 0;
  for (int k = 0; k < n; ++k)
    if (T[k] <= tb) l = k;
  // Finds the last step before te; the next line moves one further, up to the last index. With
  // steps 0, 1, 2, 3, te 2.5 gives 3 and te 2 gives 2. If no step lies before te, h becomes the
  // last index.
  int h = -1;
  for (int k = 0; k < n; ++k)
    if (T[k] < te) h = k;
  h = h < 0 ? n - 1 : std::min(h + 1, n - 1);
  *lo = l;
  *hi = h;
  int rc = load_time_frame_step(T[l], nparts, plist, ncomp, complist);
  if (rc != 0) return rc;
  // Search data and maps are made while the earlier step is still current, so the exchange below
  // carries them to the previous side.
  refresh_search(T[l], nparts, plist);
  build_maps(nparts, plist, false);
  if (swap_time_frame_buffers(nparts, plist) != 1) return CXE_MEMORY;
  // When tb falls on the last step there is no later one, and the same step fills both sides.
  float t2 = l < n - 1 ? T[l + 1] : T[l];
  rc = load_time_frame_step(t2, nparts, plist, ncomp, complist);
  if (rc != 0) return rc;
  refresh_search(t2, nparts, plist);
  if (Geom_change == 2) {
    build_maps(nparts, plist, false);
  } else {
    // Without a full geometry change the connectivity is common to both steps, so the current
    // fields take the maps already built for the earlier step.
    for (int i = 0; i < nparts; ++i) {
      PART* p = Parts[plist[i]];
      if (!p || p->structure != 0 || p->map_built) continue;
      for (int t = 0; t < DEFINED_TYPES; ++t) {
        p->ele_map_c[t] = p->prev_ele_map_c[t];
        p->ele_map_t[t] = p->prev_ele_map_t[t];
        Palloc[plist[i]]->ele_map_c[t] = Palloc[plist[i]]->prev_ele_map_c[t];
        Palloc[plist[i]]->ele_map_t[t] = Palloc[plist[i]]->prev_ele_map_t[t];
      }
      p->map_built = 1;
      p->prev_map_built = 1;
    }
  }
  return 0;
}

int next_time_frame(int nparts, const int* plist, int var, int* lo, int inc, int ncomp, int* complist) {
  *lo += inc;
  // The later step becomes the previous one, so a single load completes the new pair: lo 3 with
  // inc 1 becomes 4, and step 5 is loaded.
  if (swap_time_frame_buffers(nparts, plist) != 1) return CXE_MEMORY;
  const TSET* ts = get_tset_ptr(var, 0);
  // Tested after the move: with 6 steps, lo 4 and inc 1, lo becomes 5, step 6 does not exist, and
  // the caller gets CXE_CONDITION with the exchange already done.
  if (!ts || *lo + inc < 0 || *lo + inc >= ts->n_steps) return CXE_CONDITION;
  float t = ts->sim_times[*lo + inc];
  int rc = load_time_frame_step(t, nparts, plist, ncomp, complist);
  if (rc != 0) return rc;
  refresh_search(t, nparts, plist);
  if (Geom_change == 2) build_maps(nparts, plist, true);
  return 0;
}

void reset_time_frames() {
  for (int s = 0; s < Numparts; ++s) {
    PART* p = Parts[s];
    if (!p) continue;
    for (int t = 0; t < DEFINED_TYPES; ++t) p->prev_ne[t] = 0;
    // Makes the next exchange count as a first one. The previous arrays are not freed, so a
    // separate coordinate array can be reused by the next framing.
    p->prev_nnode = 0;
    p->geom_step = -1.0f;
  }
}

int end_time_frame(int ncomp, int* complist, int nparts, const int* plist) {
  // The marks are cleared before the reload, so the parts start the reload without a previous
  // step; the update's own code is what the caller gets.
  reset_time_frames();
  set_active_time_backside(Ts_old_time);
  printf("\n");
  return update_results_transient(ncomp, complist, nparts, plist);
}
