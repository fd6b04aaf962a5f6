// Time-change update of geometry, variables and constants.
#include "results/update.h"

#include <cstdio>
#include <cstring>

#include "calc/compval.h"
#include "derived/period.h"
#include "elements/border.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "results/varlists.h"
#include "server/errors.h"

namespace {

constexpr const char* DETAIL_GEOM = "changing model and/or measured geometry";
constexpr const char* DETAIL_TRANSIENT = "changing transient model and/or measured geometry";
constexpr const char* DETAIL_PATHLINE = "changing transient model and/or measured geometry for pathline";
constexpr const char* DETAIL_PATHLINES = "changing transient model and/or measured geometry for pathlines";
constexpr const char* DETAIL_MEASURED = "updating measured part";

// Periodic pre-pass record, kept from pass 0 to pass 1 of one update.
struct PeriodicRecord {
  int any = 0;            // some part is in a periodic frame
  int count = 0;          // Numparts when pass 0 ran
  int frames[MAXPART] = {};  // per part slot, the frame number of a recorded part
};
PeriodicRecord Periodic;

bool measured(const PART* p) { return p->part_kind == PART_KIND_MEASURED; }

// Which constants a reload takes: file constants read anew, or computed ones re-marked only.
enum class ConstantReload { FileValues, ComputedOnly };

void reload_constant(int v, const FVAR* f, ConstantReload mode) {
  if (mode == ConstantReload::ComputedOnly) {
    if (f->origin == VORIG_COMPUTED) add_constant(v, 0, 0, 1);
    return;
  }
  // a constant with both sides takes its model value
  if (f->origin & VORIG_MODEL) add_constant(v, 0, 0, 1);
  else if (f->origin & VORIG_MEASURED) add_constant(v, 1, 0, 1);
}

// Every active non-derived scalar, vector and tensor, and the active constants as mode says.
// Each load reports its own failures; none stops the reload.
void reload_active_variables(ConstantReload mode) {
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->used || !f->active) continue;
    if (f->type == SCALAR || f->type == VECTOR || f->type == TENSOR) {
      if (!is_computed(f->type, v)) act_fvar(v, FVAR_DATASET_PARTS);
    } else if (f->type == CONSTANT) {
      reload_constant(v, f, mode);
    }
  }
}

// Recompute result 1 is success (0); anything else goes back to the caller.
int recompute(int n, int* list) {
  int r = re_compute(n, list, 0);
  return r == 1 ? 0 : r;
}

// A refresh failure: its code in Cx_err and one report of the update.
int refresh_failed(int rc, const char* func, const char* detail) {
  Cx_err = rc;
  CX_ERROR(func, detail);
  return rc;
}

// What a re-read leaves stale on a part: the planar normal and the border; with a connectivity
// re-read also the neighbour maps and the feature lines.
void invalidate_part(PART* p, bool connectivity) {
  p->plane_normal_set = 0;
  clear_border_counts(p);
  if (connectivity) {
    p->map_built = 0;
    p->nsided_map_built = 0;
    p->nfeat_nodes = 0;
  }
}

bool listed_slot_ok(int slot) { return slot >= 0 && slot < Numparts && Parts[slot]; }

// Every non-measured part waits for a step to be defined.
void mark_pending() {
  for (int s = 0; s < Numparts; ++s)
    if (Parts[s] && !measured(Parts[s])) Parts[s]->update_pending = 1;
}

// The formats whose connectivity can change over time.
bool conn_format(int format) {
  switch (format) {
    case DF_OWN5: case DF_PLOT3D: case DF_ZOMP4: case DF_MOVIE: case DF_FASTUNS: case DF_CASE: case DF_USERD:
      return true;
    default:
      return false;
  }
}

// The path of the step's model geometry (the plug-in takes the name as it is).
void step_geometry_path(int step, char path[FILENAME_BUF]) {
  path[0] = '\0';
  if (Data_format == DF_USERD) {
    snprintf(path, FILENAME_BUF, "%s", Modl_geom_name);
    return;
  }
  fix_name(Modl_geom_name, step, path, Tym.modl_geom_tset, T1file.modl_geom_set);
}

// Refreshes the active measured parts that are no periodic copies; the first failure is reported
// and returned, else rc.
int refresh_measured(int rc, const char* func) {
  if (Mgeom_change == 0) return rc;
  for (int s = 0; s < Numparts; ++s) {
    PART* p = Parts[s];
    if (!p || !measured(p) || p->pframe_instance != 0 || !update_part_active(p)) continue;
    int r = Part_builders.create_measured_part(s, 1);
    if (r != 0) return refresh_failed(r, func, DETAIL_MEASURED);
  }
  return rc;
}

// The common body of both geometry refreshes; slots null for all parts.
int refresh_geometry(int nparts, const int* slots, const char* func) {
  const bool all = slots == nullptr;
  int rc = Cx_err;
  int step = 0;
  float frac = 0.0f;
  if (get_current_tstep(0, 0, &step, &frac) == STEP_UNDEFINED) {
    mark_pending();
    return refresh_measured(rc, func);
  }
  auto for_each_part = [&](bool connectivity) {
    auto touch = [&](int s) {
      PART* p = Parts[s];
      if (p && !measured(p) && update_part_active(p)) invalidate_part(p, connectivity);
    };
    if (all) {
      for (int s = 0; s < Numparts; ++s) touch(s);
    } else {
      for (int i = 0; i < nparts; ++i)
        if (listed_slot_ok(slots[i])) touch(slots[i]);
    }
  };
  if (conn_format(Data_format) && Geom_change == 2) {
    char path[FILENAME_BUF];
    step_geometry_path(step, path);
    int r = fmt_conn_reread(path, step, frac);
    if (r != 0) return all ? r : (Cx_err ? Cx_err : r);
    for_each_part(true);
    rc = 0;
  } else if (all || Geom_change == 1) {
    int r = all ? update_changing_coords(step, frac) : update_changing_coords_by_parts(nparts, slots, step, frac);
    if (r != 0) return refresh_failed(r, func, all ? DETAIL_TRANSIENT : DETAIL_PATHLINES);
    rc = 0;
    if (Geom_change == 1) for_each_part(false);
  }
  return refresh_measured(rc, func);
}

}  // namespace

bool update_part_active(const PART* p) {
  return !valid_part_number(p->gui_part_num) || Actpart[p->gui_part_num] != 0;
}

void update_periodic_after_time_update(int pass) {
  if (pass == 0) {
    // stale frame numbers of an earlier update must not refresh a frame
    Periodic = PeriodicRecord{};
    const int n = Numparts < MAXPART ? Numparts : MAXPART;
    for (int s = 0; s < n && !Periodic.any; ++s)
      if (Parts[s] && Parts[s]->pframe_num > 0) Periodic.any = 1;
    if (!Periodic.any) return;
    Periodic.count = n;
    for (int s = 0; s < n; ++s) {
      const PART* p = Parts[s];
      if (p && (p->part_kind == PART_KIND_DATASET || measured(p)) && update_part_active(p))
        Periodic.frames[s] = p->pframe_num;
    }
    return;
  }
  if (!Periodic.any) return;
  if (Geom_change == 2) Part_builders.pframe_update(Periodic.count, Periodic.frames);
  else if (Geom_change == 1) Part_builders.pframe_coord_only_update(Periodic.count, Periodic.frames);
}

int update_changing_coords(int step, float frac) {
  if (Geom_change != 1) return 0;
  PendingCxErr pending;
  return fmt_coord_update_all(step, frac);
}

int update_changing_coords_by_parts(int nparts, const int* slots, int step, float frac) {
  if (Geom_change != 1 || nparts <= 0 || !slots) return 0;
  PendingCxErr pending;
  return fmt_coord_update_parts(nparts, slots, step, frac);
}

int changing_geometry() { return refresh_geometry(0, nullptr, "changing_geometry"); }

int changing_geometry_transient(int nparts, const int* slots) {
  static const int none = 0;
  return refresh_geometry(nparts > 0 ? nparts : 0, slots ? slots : &none, "changing_geometry_transient");
}

int update_results() {
  update_periodic_after_time_update(0);
  int rc = changing_geometry();
  if (rc != 0) return refresh_failed(rc, "update_results", DETAIL_GEOM);
  reload_active_variables(ConstantReload::FileValues);
  update_periodic_after_time_update(1);
  return recompute(Computed_order_num, &Computed_order_array[0][0]);
}

int update_results_no_computed() {
  reload_active_variables(ConstantReload::ComputedOnly);
  return 0;
}

int update_some_results(int count, const int* vars, const int* classes, int ncomp, int* complist) {
  update_periodic_after_time_update(0);
  int rc = changing_geometry();
  if (rc != 0) return refresh_failed(rc, "update_some_results", DETAIL_GEOM);
  int last = 0;
  for (int i = 0; vars && classes && i < count; ++i) {
    const int v = vars[i], c = classes[i];
    const FVAR* f = v >= 1 && v <= Vsum.highest ? vars_record(v) : nullptr;
    if (!f || !f->used || !f->active) continue;
    if (c == NCLASS_SCALAR || c == NCLASS_VECTOR || c == NCLASS_TENSOR)
      last = act_fvar(v, Geom_change == 0 ? FVAR_ALL_PARTS : FVAR_DATASET_PARTS);
    else if (c == NCLASS_CONSTANT)
      last = add_constant(v, 0, 0, 1);
  }
  update_periodic_after_time_update(1);
  if (ncomp != 0) return recompute(ncomp, complist);
  return last;
}

int update_results_transient(int ncomp, int* complist, int nparts, const int* slots) {
  update_periodic_after_time_update(0);
  if (Geom_change != 0 || Mgeom_change != 0) {
    int rc = changing_geometry_transient(nparts, slots);
    if (rc != 0) return refresh_failed(rc, "update_results_transient", DETAIL_PATHLINE);
  }
  reload_active_variables(ConstantReload::ComputedOnly);
  update_periodic_after_time_update(1);
  return recompute(ncomp, complist);
}

int update_results_select_computed(int ncomp, int* complist) {
  update_periodic_after_time_update(0);
  int rc = changing_geometry();
  if (rc != 0) return refresh_failed(rc, "update_results_select_computed", DETAIL_TRANSIENT);
  reload_active_variables(ConstantReload::ComputedOnly);
  update_periodic_after_time_update(1);
  return recompute(ncomp, complist);
}
