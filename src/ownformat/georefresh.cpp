// Version 5 and 6 parts over time: rebuilds for changing connectivity, new block ranges, and
// the coordinate refresh (with the two-step blend) for changing coordinates.
#include "ownformat/georefresh.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>

#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "server/flags.h"


namespace {

constexpr const char* REFRESH_FN = "update_corvexa_coords";

// A null slot counts as no dataset part, so callers can test Parts[s] with this before they read
// any of its fields.
bool dataset_part(const PART* p) { return p && p->part_kind == 0 && p->pframe_instance == 0; }
// A part whose gui_part_num is not a valid part number has no entry in Actpart to look up and
// counts as active.
bool active(const PART* p) {
  return !valid_part_number(p->gui_part_num) || Actpart[p->gui_part_num];
}

// Opens the geometry file of a model step; null when it cannot be named or opened.
FILE* open_step_file(int step, char path[FILENAME_BUF]) {
  // Emptied first, so that a caller that prints the path after fix_name has failed finds a
  // terminated string.
  path[0] = '\0';
  int tset = get_tset_index(0, 0);
  if (fix_name(Modl_geom_name, step, path, tset, T1file.modl_geom_set) == -1) return nullptr;
  fix_filename_path(path);
  // Binary mode serves ASCII files too: the readers work with byte offsets, which a text mode that
  // translates line ends would shift.
  return fopen(path, "rb");
}

// Has to run on a step's file before coordinates are read from it, since the readers find their
// data through the offsets. Gives 0 or a failure code.
int refresh_offsets(GeomStream* fp, int step) {
  return vesk_geometry() ? al_update_corvexa_parts_coords(fp, step) : update_corvexa_parts_coords(fp, step);
}

// open_step_file, reporting a failure as "<what>:\n<path>".
FILE* open_step_or_report(int step, const char* what, char path[FILENAME_BUF]) {
  FILE* f = open_step_file(step, path);
  if (!f) {
    // The path is cut to 150 characters to leave room for the text before it.
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%s:\n%.150s", what, path);
    CX_FAIL(CXE_OPEN, REFRESH_FN, Cx_err_msg);
  }
  return f;
}

// The global coordinates of a step into Gcoords, through a fresh index of its part lines; false
// (reported) when the file cannot be opened or indexed.
bool load_step_coords(int step, const char* what, char path[FILENAME_BUF]) {
  FILE* f = open_step_or_report(step, what, path);
  if (!f) return false;
  bool ok;
  {
    // GeomStream only borrows the FILE and has no destructor that closes it, so the fclose below
    // is needed whether or not the refresh succeeded.
    GeomStream gs(f, BinC, SwapBytes != 0);
    ok = refresh_offsets(&gs, step) == 0;
    if (ok) load_global_coords(&gs);
  }
  fclose(f);
  return ok;
}

// Vesk: every unstructured dataset part reads its own coordinates of the step (mode 1) or blends
// those of the step after (mode 0). 0, or the failure (also set in Cx_err).
int vesk_step_coords(int step, int mode, float frac, const char* what, char path[FILENAME_BUF]) {
  FILE* f = open_step_or_report(step, what, path);
  if (!f) return Cx_err;
  int rc;
  {
    GeomStream gs(f, BinC, SwapBytes != 0);
    rc = refresh_offsets(&gs, step);
    if (!rc) rc = al_update_corvexa_unstructured_parts_coords(&gs, 0, mode, frac);
  }
  fclose(f);
  // Cx_err is written only on failure, so a success here does not wipe out an error set earlier.
  if (rc) Cx_err = rc;
  return rc;
}

// One block component of the file's format into vals.
int block_component(GeomStream* fp, int row, int comp, std::vector<float>* vals) {
  return vesk_geometry() ? vesk_readers().block_coords(fp, row, comp, vals) : get_corvexa_block_data(fp, row, comp, vals);
}

// The comparisons are negated so that a limit that is NaN gives way: with *lo NaN and v 2, v >=
// *lo is false and the limit becomes 2, where a plain v < *lo would leave it NaN for good.
void widen_extents(float x, float y, float z) {
  float v[3] = {x, y, z};
  float* lo[3] = {&EXmin, &EYmin, &EZmin};
  float* hi[3] = {&EXmax, &EYmax, &EZmax};
  for (int c = 0; c < 3; ++c) {
    if (!(v[c] >= *lo[c])) *lo[c] = v[c];
    if (!(v[c] <= *hi[c])) *hi[c] = v[c];
  }
}

// Puts the saved offsets of one step's file back. The files of the two steps may differ in
// their part count, so the table is grown to hold them.
bool put_offsets(const std::vector<int32_t>& ptrs) {
  const int n = static_cast<int>(ptrs.size());
  // The table only grows. With fewer offsets than entries, the entries past n keep their old
  // values, and Geom_ptrs_size changes only after the reallocation has succeeded.
  if (Geom_ptrs_size < n) {
    if (!D1REALLOC(Geom_ptrs, static_cast<size_t>(Geom_ptrs_size), static_cast<size_t>(n), REFRESH_FN)) return false;
    Geom_ptrs_size = n;
  }
  std::copy(ptrs.begin(), ptrs.end(), Geom_ptrs);
  return true;
}

}  // namespace

// Rows count from 1, and an unknown row or a missing table gives 0. Mode 1 counts cells, any other
// mode nodes: a 4 x 3 x 1 block has 12 nodes and 3 * 2 * 1 = 6 cells.
int size_corvexa_block(int row, int mode) {
  if (!Pbuild || row < 1 || row > Numparts_available) return 0;
  int d[3];
  for (int k = 0; k < 3; ++k) d[k] = Pbuild[row].count[k] < 1 ? 1 : Pbuild[row].count[k];
  if (mode == 1) {
    int cells = 1;
    // A direction with a single node still counts as one layer of cells; a factor of 0 would make
    // every flat block empty.
    for (int k = 0; k < 3; ++k) cells *= d[k] > 1 ? d[k] - 1 : 1;
    return cells;
  }
  return d[0] * d[1] * d[2];
}

// Only ASCII files and the single-file case get their offsets set again for the step. For other
// files this returns 0 and leaves Geom_ptrs as it stands.
int update_corvexa_parts_coords(GeomStream* fp, int step) {
  bool single = Data_format == 10 && T1file.single_file && T1file.modl_geom_set > 0;
  if (fp->storage() == STORAGE_ASCII || single) return set_corvexa_geometry_pointers(fp, 0, step);
  return 0;
}

int update_corvexa_parts_conn(const char* name, int step) { return rebuild_parts_conn(name, step, v6_readers(), true); }

// Describes the present dataset parts in a BuildRequest by their file labels, rescans the new
// file, fits the block ranges to the new dimensions and builds from the request. Labels are kept
// instead of rows because a part's row is looked up again after the rescan. A file that cannot be
// opened returns CXE_OPEN without a report here.
int rebuild_parts_conn(const char* name, int step, const PartReaders& rd, bool extents) {
  BuildRequest req;
  // Records for each direction whether the part covered its whole block before the rescan; entry i
  // belongs to req.slabels[i].
  struct Whole {
    bool dim[3];
  };
  std::vector<Whole> whole;
  std::vector<int> sel;
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = Parts[s];
    if (!dataset_part(p)) continue;
    if (p->structure == 0) {
      req.ulabels.push_back(p->file_lab_num);
      req.uclients.push_back(p->gui_part_num);
      continue;
    }
    req.slabels.push_back(p->file_lab_num);
    req.sclients.push_back(p->gui_part_num);
    int bd[3] = {0, 0, 0};
    // The old dimensions must be taken before the rescan, as they decide whether a range spanned
    // the whole block: with 10 nodes in a direction that is 0 to 9.
    pbuild_block_dims(p->file_seq_num, &bd[0], &bd[1], &bd[2]);
    Whole w{};
    for (int d = 0; d < 3; ++d) {
      w.dim[d] = p->ijk[d].min == 0 && p->ijk[d].max == bd[d] - 1;
      req.ranges[3 * d].push_back(p->ijk[d].min);
      req.ranges[3 * d + 1].push_back(p->ijk[d].max);
      req.ranges[3 * d + 2].push_back(p->ijk[d].step);
    }
    whole.push_back(w);
    req.iblank_sel.push_back(p->iblank_sel);
  }
  char path[FILENAME_BUF] = {};
  snprintf(path, sizeof path, "%s", name);
  fix_filename_path(path);
  FILE* f = fopen(path, "rb");
  if (!f) return CXE_OPEN;
  GeomStream gs(f, BinC, SwapBytes != 0);
  int status = 0;
  bool gathered = !req.ulabels.empty() || !req.slabels.empty();
  // With no parts at all the file is still rescanned, but nothing is built. If parts exist and
  // none is a dataset part, the file is closed unread and the status stays 0.
  if (gathered || Numparts == 0) {
    status = rd.rescan(&gs, step);
    if (!status && gathered && extents) status = get_corvexa_extents(&gs, 0);
    if (!status && gathered) {
      for (size_t i = 0; i < req.slabels.size(); ++i) {
        int bd[3] = {0, 0, 0};
        int row = convert_part_num("file_lab_num", req.slabels[i], "file_seq_num");
        // A block that is not found in the new file keeps its old range in the request.
        if (row < 1 || !pbuild_block_dims(row, &bd[0], &bd[1], &bd[2])) continue;
        for (int d = 0; d < 3; ++d) {
          int top = bd[d] - 1 < 0 ? 0 : bd[d] - 1;
          int& mn = req.ranges[3 * d][i];
          int& mx = req.ranges[3 * d + 1][i];
          // A whole range follows the block, a partial one is only cut. If 10 nodes become 6, 0 to
          // 9 turns into 0 to 5, 2 to 8 into 2 to 5, and 7 to 9 into 5 to 5. If they become 20,
          // the whole range grows to 0 to 19 and 2 to 8 stays.
          if (whole[i].dim[d]) {
            mn = 0;
            mx = top;
          } else {
            if (mx > top) mx = top;
            if (mn > top) mn = top;
          }
        }
      }
      status = build_parts_with(req, 0, &gs, step, rd);
    }
  }
  fclose(f);
  return status;
}

int update_corvexa_structured_conn_by_parts(int count, const int* parts, int step, const int* const ranges[9]) {
  return rebuild_structured_by_parts(count, parts, step, ranges, v6_readers());
}

int rebuild_structured_by_parts(int count, const int* parts, int step, const int* const ranges[9],
                                const PartReaders& rd) {
  BuildRequest req;
  for (int i = 0; i < count; ++i) {
    int c = parts[i];
    // The number must be checked before it indexes Part_cross, where a negative entry means there
    // is no slot in Parts.
    if (!valid_part_number(c) || Part_cross[c] < 0) continue;
    const PART* p = Parts[Part_cross[c]];
    if (!p || p->part_kind != 0 || p->structure == 0) continue;
    // k counts the parts accepted so far, so a skipped part uses up no entry of ranges.
    size_t k = req.slabels.size();
    req.slabels.push_back(p->file_lab_num);
    req.sclients.push_back(c);
    req.iblank_sel.push_back(p->iblank_sel);
    for (int v = 0; v < IJK_RANGE_VALUES; ++v) req.ranges[v].push_back(ranges[v][k]);
  }
  char path[FILENAME_BUF];
  int tset = get_tset_index(0, 0);
  if (fix_name(Modl_geom_name, step, path, tset, T1file.modl_geom_set) == -1) return Cx_err;
  fix_filename_path(path);
  FILE* f = fopen(path, "rb");
  if (!f) return CXE_OPEN;
  GeomStream gs(f, BinC, SwapBytes != 0);
  int status = 0;
  if (!req.slabels.empty()) {
    status = rd.rescan(&gs, step);
    if (!status) status = build_parts_with(req, 0, &gs, step, rd);
  }
  fclose(f);
  return status;
}

// Unstructured parts share one read of the step's coordinates, while each block part opens the
// files for itself. Outside the Vesk unstructured path, geom_step is compared with the current
// step so that a part already brought to it is not done again. The result is Cx_err, so an error
// left from before the call is returned too.
int update_corvexa_coords(int all, int count, const int* slots, int step, float frac) {
  std::vector<int> list;
  if (all) {
    for (int s = 0; s < Numparts; ++s) list.push_back(s);
  } else {
    for (int i = 0; i < count; ++i)
      if (slots[i] >= 0 && slots[i] < Numparts) list.push_back(slots[i]);
  }
  int nu = 0, nb = 0;
  for (int s : list) {
    if (!dataset_part(Parts[s])) continue;
    if (Parts[s]->structure == 0)
      ++nu;
    else
      ++nb;
  }
  float cur = get_tspan_cur_step(0, 0);
  // A fraction within the tolerance counts as lying on the step, and the file of step + 1 is then
  // never opened.
  bool blend = frac > Remainder_tol;
  char path[FILENAME_BUF];
  if (Numparts == 0) {
    FILE* f = open_step_or_report(step, "Opening file", path);
    if (!f) return Cx_err;
    GeomStream gs(f, BinC, SwapBytes != 0);
    refresh_offsets(&gs, step);
    fclose(f);
    return Cx_err;
  }
  const bool vesk = vesk_geometry();
  if (nu > 0 && vesk) {
    // The order matters: mode 1 sets the coordinates of the left step, and mode 0 then blends the
    // later step into them.
    if (vesk_step_coords(step, 1, 0.0f, "Opening left file", path)) return Cx_err;
    if (blend && vesk_step_coords(step + 1, 0, frac, "Opening geometry file", path)) return Cx_err;
  } else if (nu > 0) {
    if (!load_step_coords(step, "Opening left file", path)) return Cx_err;
    if (blend) {
      // The copy is needed because loading the later step overwrites Gcoords.
      std::vector<float> earlier = Gcoords;
      if (!load_step_coords(step + 1, "Opening geometry file", path)) return Cx_err;
      // Entry i must mean the same node in both steps, so only lists of equal length are blended.
      // With frac 0.25, values 2 and 6 give 0.75 * 2 + 0.25 * 6 = 3.
      if (Gcoords.size() == earlier.size())
        for (size_t i = 0; i < Gcoords.size(); ++i) Gcoords[i] = (1.0f - frac) * earlier[i] + frac * Gcoords[i];
    }
    size_t n = Gcoords.size() / 3;
    // The extents take in every node of the list, including those that no selected part uses.
    for (size_t g = 0; g < n; ++g) widen_extents(Gcoords[3 * g], Gcoords[3 * g + 1], Gcoords[3 * g + 2]);
    for (int s : list) {
      PART* p = Parts[s];
      if (!dataset_part(p) || p->structure != 0 || !active(p) || p->geom_step == cur) continue;
      // a node map that points past the list read would index outside it
      bool fits = true;
      if (p->fnode_map)
        for (int v = 1; v <= p->nnode && fits; ++v) fits = p->fnode_map[v] >= 1 && static_cast<size_t>(p->fnode_map[v]) <= n;
      // The part keeps its old coordinates and its old geom_step, so a later call tries it again.
      if (!fits) continue;
      update_crd_components_from(p, Gcoords.data());
      p->geom_step = cur;
    }
  }
  if (nb > 0) {
    for (int s : list) {
      PART* p = Parts[s];
      if (!dataset_part(p) || p->structure == 0 || !active(p) || p->geom_step == cur) continue;
      // Vesk parts take the step only once all three components were read
      if (!vesk) p->geom_step = cur;
      int row = p->file_seq_num;
      int failed = 0;
      FILE* left = open_step_or_report(step, "Opening left geometry file", path);
      if (!left) return Cx_err;
      GeomStream gl(left, BinC, SwapBytes != 0);
      if (refresh_offsets(&gl, step)) {
        fclose(left);
        return Cx_err;
      }
      // Copied because refreshing the offsets for the right file writes to the same table. Rows
      // count from 1, hence the extra entry.
      std::vector<int32_t> ptrs_left(Geom_ptrs, Geom_ptrs + Numparts_available + 1), ptrs_right;
      FILE* right = nullptr;
      std::unique_ptr<GeomStream> gr;
      if (blend) {
        right = open_step_or_report(step + 1, "Opening right geometry file", path);
        if (!right) {
          fclose(left);
          return Cx_err;
        }
        gr = std::make_unique<GeomStream>(right, BinC, SwapBytes != 0);
        if (refresh_offsets(gr.get(), step + 1)) {
          fclose(right);
          fclose(left);
          return Cx_err;
        }
        ptrs_right.assign(Geom_ptrs, Geom_ptrs + Numparts_available + 1);
      }
      for (int c = 0; c < 3; ++c) {
        std::vector<float> vals, later;
        // Both files are read through the one Geom_ptrs table, so the offsets are switched before
        // each read; otherwise the right file's offsets would be used on the left file. Without a
        // blend the table still holds the left ones.
        if (blend && !put_offsets(ptrs_left)) {
          fclose(left);
          fclose(right);
          return Cx_err;
        }
        int rc = block_component(&gl, row, c, &vals);
        if (blend) {
          if (!put_offsets(ptrs_right)) {
            fclose(left);
            fclose(right);
            return Cx_err;
          }
          int rc2 = block_component(gr.get(), row, c, &later);
          // The left file's failure takes precedence over the right one's.
          if (!rc) rc = rc2;
          if (later.size() == vals.size())
            for (size_t i = 0; i < vals.size(); ++i) vals[i] = (1.0f - frac) * vals[i] + frac * later[i];
        }
        // entry 0 carries no value; a node map past the block would read outside it
        std::vector<float> from1(vals.size() + 1, 0.0f);
        // Shifts the values up by one to match the 1-based node map: vals[0] becomes from1[1].
        std::copy(vals.begin(), vals.end(), from1.begin() + 1);
        // A component that came back with fewer values than the part has nodes is not applied, and
        // the part keeps its old values for it.
        bool fits = vals.size() >= static_cast<size_t>(p->nnode);
        if (p->node_map_flag && p->fnode_map)
          for (int v = 1; v <= p->nnode && fits; ++v)
            fits = p->fnode_map[v] >= 1 && static_cast<size_t>(p->fnode_map[v]) <= vals.size();
        if (fits) update_coord_component(p, from1.data(), c);
        if (rc && !failed) failed = rc;
      }
      fclose(left);
      if (right) fclose(right);
      // Leaving before geom_step is set means that the next call reads this part again.
      if (vesk && failed) {
        Cx_err = failed;
        return Cx_err;
      }
      if (vesk) p->geom_step = cur;
    }
  }
  return Cx_err;
}
