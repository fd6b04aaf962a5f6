// PLOT3D zone parts over time: coordinates reloaded from each step's grid (blended between two
// steps' grids at a fractional time), iblanked parts rebuilt with the new step's cell states, and
// the rebuild with new ranges of "update struct parts".
#include <cstdio>
#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "readers/plot3dread.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

// Opens the grid of `step` in place of the open one. A step whose grid cannot be opened leaves no
// grid open and no step recorded, so that the next update tries again.
int switch_grid_step(int step, const char* fn) {
  cx_fclose(Grid_file);
  Grid_file = nullptr;
  Loaded_zone = -1;
  Grid_step = -1;
  if (open_plot3d_grid_step(step) != 0 || !Grid_file) {
    cx_fclose(Grid_file);
    Grid_file = nullptr;
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Opening the grid file of step %d", step);
    CX_FAIL(CXE_OPEN, fn, Cx_err_msg);
    return CXE_OPEN;
  }
  Grid_step = step;
  return 0;
}

// The grid of `step` open again after a blend read the next step's; false when it cannot be.
bool reopen_own_step(int step) {
  cx_fclose(Grid_file);
  Grid_file = nullptr;
  if (open_plot3d_grid_step(step) == 0 && Grid_file) return true;
  cx_fclose(Grid_file);
  Grid_file = nullptr;
  Grid_step = -1;
  return false;
}

bool zone_part(const PART* p) { return p && p->part_kind == 0 && p->pframe_instance == 0 && p->file_block; }

}  // namespace

int check_zone_loaded(int zone) {
  if (zone == Loaded_zone) return 0;
  if (zone < 0 || zone >= Num_zones || !NNsize) return CXE_READ;
  const int n = NNsize[zone] + 1;
  if (temp_alloc(T_COORD, 3, n, 1) != 1) {
    printf("E> Error allocating T_COORD\n");
    fflush(stdout);
    return CXE_MEMORY;
  }
  Loaded_zone = -1;
  if (int rc = load_plot3d_zone(zone); rc != 0) return rc;
  Loaded_zone = zone;
  if (Geom_change != 1) return 0;
  int step = 0;
  float frac = 0.0f;
  if (get_current_tstep(0, 0, &step, &frac) == UNDEF_TSTEP) {
    CX_FAIL(CXE_CONDITION, "check_zone_loaded", "Time step must be defined for this data format");
    return 0;
  }
  if (frac <= Remainder_tol) return 0;
  if (temp_alloc(T_SCAL2, 3 * n, 0, 1) != 1) {
    printf("E> Error allocating T_SCAL2 for transient coordinates\n");
    fflush(stdout);
    return 0;
  }
  float* keep = TA.scal2.p;
  float* const* xyz = TA.coord.p;
  for (int c = 0; c < 3; ++c) memcpy(keep + static_cast<size_t>(c) * n, xyz[c], sizeof(float) * n);
  cx_fclose(Grid_file);
  Grid_file = nullptr;
  bool next = open_plot3d_grid_step(step + 1) == 0 && Grid_file && load_plot3d_zone(zone) == 0;
  if (!reopen_own_step(step)) Loaded_zone = -1;
  for (int c = 0; c < 3; ++c) {
    const float* mine = keep + static_cast<size_t>(c) * n;
    float* row = xyz[c];
    // a next step that cannot be read leaves the step's own coordinates
    for (int i = 0; i < n; ++i) row[i] = next ? frac * row[i] + (1.0f - frac) * mine[i] : mine[i];
  }
  return 0;
}

int load_plot3d_part_coords(int slot) {
  if (slot < 0 || slot >= Numparts || !Parts[slot]) return 0;
  if (check_node_map(slot) == -1) return 0;
  PART* p = Parts[slot];
  p->map_built = 0;
  p->nsided_map_built = 0;
  const int n = p->nnode + 1;
  if (!p->coords) {
    if (inpart_alloc(slot, PCOORD, 0, 3, n, 1) != 1) return CXE_MEMORY;
  } else if ((p->part_kind == 0 && Geom_change) || (p->part_kind == 12 && Mgeom_change)) {
    if (inpart_alloc(slot, PCOORD, 0, 3, n, 0) != 1) return CXE_MEMORY;
  }
  const int zone = p->file_lab_num - 1;
  if (int rc = check_zone_loaded(zone); rc != 0) return rc;
  const int64_t zn = NNsize[zone];
  const bool map = p->node_map_flag && p->fnode_map;
  float* const* xyz = TA.coord.p;
  for (int v = 1; v < n; ++v) {
    const int64_t f = map ? p->fnode_map[v] : v;
    if (f < 1 || f > zn) continue;
    for (int c = 0; c < 3; ++c) p->coords[c][v] = xyz[c][f - 1];
    widen_model_extents(p->coords[0][v], p->coords[1][v], p->coords[2][v], false);
  }
  return 0;
}

int update_plot3d_coords(int all, int count, const int* slots, int step) {
  const float cur = get_tspan_cur_step(0, 0);
  if (step != Grid_step) {
    if (int rc = switch_grid_step(step, "update_plot3d_coords"); rc != 0) return rc;
  }
  // the scratch zone may hold another time of this step; it is read once per update
  Loaded_zone = -1;
  std::vector<int> list;
  if (all) {
    for (int s = 0; s < Numparts; ++s) list.push_back(s);
  } else {
    for (int i = 0; slots && i < count; ++i)
      if (slots[i] >= 0 && slots[i] < Numparts) list.push_back(slots[i]);
  }
  for (int s : list) {
    PART* p = Parts[s];
    if (!zone_part(p) || !update_part_active(p) || p->geom_step == cur) continue;
    if (int rc = load_plot3d_part_coords(s); rc != 0) return rc;
    p->geom_step = cur;
  }
  return 0;
}

int update_plot3d_conn_by_parts(int count, const int* parts, const int* const ranges[P3D_RANGE_VALUES]) {
  static const char* const fn = "update_plot3d_conn_by_parts";
  const int step = static_cast<int>(get_tspan_cur_step(0, 0));
  if (step != Grid_step) {
    if (int rc = switch_grid_step(step, fn); rc != 0) return rc;
  }
  const int keep = Zone_request.iblank;
  int status = 0;
  for (int k = 0; parts && k < count; ++k) {
    const int client = parts[k];
    if (!valid_part_number(client) || Part_cross[client] < 0 || Part_cross[client] >= Numparts) continue;
    const PART* p = Parts[Part_cross[client]];
    // only zone parts of the dataset are built from the grid
    if (!p || p->part_kind != 0 || !p->file_block) continue;
    int r[P3D_RANGE_VALUES];
    for (int v = 0; v < P3D_RANGE_VALUES; ++v) r[v] = ranges[v][k];
    Zone_request.iblank = p->iblank_sel;
    status = build_plot3d_zone_part(client, p->file_lab_num - 1, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7],
                                    r[8], 0);
  }
  Zone_request.iblank = keep;
  return status;
}

int update_plot3d_parts_conn() {
  std::vector<int> clients;
  std::vector<int> r[P3D_RANGE_VALUES];
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = Parts[s];
    if (!zone_part(p) || p->structure != 2) continue;
    const int row = p->file_seq_num;
    if (!Pbuild || row < 1 || row > Numparts_available) continue;
    clients.push_back(p->gui_part_num);
    for (int d = 0; d < 3; ++d) {
      const IJK_RANGE& g = p->ijk[d];
      const int top = Pbuild[row].count[d] - 1 < 0 ? 0 : Pbuild[row].count[d] - 1;
      int mn = g.min, mx = g.max;
      if (mn == 0 && mx == top) {
        mx = top;
      } else {
        if (mx > top) mx = top;
        if (mn > top) mn = top;
      }
      r[3 * d].push_back(mn);
      r[3 * d + 1].push_back(mx);
      r[3 * d + 2].push_back(g.step);
    }
  }
  if (clients.empty()) return 0;
  const int* rp[P3D_RANGE_VALUES];
  for (int v = 0; v < P3D_RANGE_VALUES; ++v) rp[v] = r[v].data();
  return update_plot3d_conn_by_parts(static_cast<int>(clients.size()), clients.data(), rp);
}
