// The measured/particle part: one node per particle at the current measured time, blended
// between the two bracketing steps, with the particles paired by id when they change.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "reading/datafile.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr const char* MEAS_DESCRIPTION = "Measured/particle Part";

// Left-step ids of the last pairing; they must outlive the scratch slots.
std::vector<int32_t> Pair_left_ids;

// Clearing the pointer makes a second call on the same file harmless, which the shared failure
// paths rely on.
void close_file(FILE** fp) {
  if (*fp) meas_fclose(*fp);
  *fp = nullptr;
}

// Grows the pairing table to rows, keeping its contents; Cx_err.
int grow_between(int rows, const char* make_msg, const char* grow_msg) {
  // The table does not shrink, so Between_alloc can exceed the rows in use; Meas_number_between
  // holds the current count.
  if (rows <= Between_alloc) return Cx_err;
  int32_t** cols[3] = {&Between_info.id, &Between_info.left, &Between_info.right};
  // Each grown column is stored at once, but Between_alloc rises after the third. If the second
  // fails, the count still names a size that all three columns hold. On first use the pointers are
  // null and realloc acts as malloc.
  for (int32_t** c : cols) {
    auto* p = static_cast<int32_t*>(realloc(*c, static_cast<size_t>(rows) * sizeof(int32_t)));
    if (!p) {
      CX_FAIL(CXE_MEMORY, "get_measured_step_info", Between_alloc ? grow_msg : make_msg);
      return CXE_MEMORY;
    }
    *c = p;
  }
  Between_alloc = rows;
  return Cx_err;
}

// Builds a table in which row j stands for left particle j. Nn_meas_right = -1 is the signal by
// which create_measured_part takes the left step without blending; the right column just repeats
// the left index to stay in range.
int left_only_rows(int nl, const char* make_msg, const char* grow_msg) {
  Nn_meas_right = -1;
  Meas_number_between = nl;
  if (grow_between(nl, make_msg, grow_msg) != 0) return Cx_err;
  for (int j = 0; j < nl; ++j) {
    Between_info.id[j] = Pair_left_ids[static_cast<size_t>(j)];
    Between_info.left[j] = j;
    Between_info.right[j] = j;
  }
  return 0;
}

// Reads a step's ids after its header into ids; the count, or -1 after a report (file closed).
int read_step_ids(int step, int side, std::vector<int32_t>* ids, const char* side_name) {
  FILE* fp = nullptr;
  char label[MEAS_LABEL_BUF];
  int n = 0;
  if (read_meas_headers(0, side, &fp, step, label, &n) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Reading 1st 3 header lines of (%s) meas file(%d) for nids:\n%.100s", side_name,
             step, Meas_geom_name);
    CX_ERROR("get_measured_step_info", Cx_err_msg);
    close_file(&fp);
    return -1;
  }
  ids->assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n > 0 && read_meas_node_ids(fp, n, ids->data()) != 0) {
    CX_ERROR("get_measured_step_info", "Reading the measure-file node ids");
    close_file(&fp);
    return -1;
  }
  close_file(&fp);
  return n;
}

// Reads one step's coordinates (3 per particle) after opening it; Cx_err, file closed.
int read_step_coords(FILE* fp, int n, int mode, int slot, std::vector<float>* xyz) {
  // At least one float is reserved, so an empty step still hands over a valid pointer. Closing fp
  // is left to the caller.
  xyz->assign(static_cast<size_t>(n > 0 ? 3 * n : 1), 0.0f);
  int rc = read_meas_coords(fp, mode, slot, n, xyz->data());
  return rc;
}

}  // namespace

// Brings the pairing table to the current measured time. Between_step remembers the time it was
// built for, so a repeated call at the same time returns without opening a file. Success is 0 even
// when there is nothing to pair, so callers also look at Meas_number_between.
int get_measured_step_info() {
  float cur = get_tspan_cur_step(0, 1);
  int s = 0;
  float f = 0.0f;
  if (cur == Undef_value || get_current_tstep(0, 1, &s, &f) != 0) {
    // Forgets the cached time, so the pairing is rebuilt once a time is defined again.
    Between_step = -1.0f;
    return 0;
  }
  if (cur == Between_step) return 0;
  Between_step = cur;
  Meas_number_between = 0;
  int nl = read_step_ids(s, 1, &Pair_left_ids, "left");
  if (nl < 0) return Cx_err;
  Nn_meas_left = nl;
  if (nl < 1) return 0;
  // With changing coordinates alone, particles match by position and just the left ids are needed;
  // create_measured_part sets the counts itself.
  if (Mgeom_change == 1 && Node_labels) return 0;
  // A fraction within the tolerance counts as lying on the left step, which saves reading the
  // right one.
  if (f <= Remainder_tol)
    return left_only_rows(nl, "Allocating Between_info for some left - no right",
                          "ReAllocating Between_info for some left - no right");
  const TSET* ts = get_tset_ptr(0, 1);
  // past the last step there is no right file to open
  if (!ts || s + 1 >= ts->n_steps) return left_only_rows(nl, "Allocating Between_info", "ReAllocating Between_info");
  std::vector<int32_t> right;
  int nr = read_step_ids(s + 1, 2, &right, "right");
  if (nr < 0) return Cx_err;
  if (nr < 1) return left_only_rows(nl, "Allocating Between_info", "ReAllocating Between_info");
  Nn_meas_right = nr;
  // Room is made for the larger count before pairing: 5 left and 8 right particles need 8 rows.
  if (grow_between(nl > nr ? nl : nr, "Allocating Between_info for some left and right",
                   "ReAllocating Between_info for some left and right") != 0)
    return Cx_err;
  Meas_number_between = pair_measured_ids(Pair_left_ids.data(), nl, right.data(), nr, Between_info.id,
                                          Between_info.left, Between_info.right);
  return 0;
}

int get_part_coord_extents(int slot) {
  const PART* p = Parts[slot];
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int i = 1; p && p->coords && i <= p->nnode; ++i)
    for (int a = 0; a < 3; ++a) {
      float v = p->coords[a][i];
      // The first node seeds both limits. With x values from -3 to -1, a maximum starting at 0
      // would otherwise stay 0. A part without nodes yields zero extents.
      if (i == 1 || v < lo[a]) lo[a] = v;
      if (i == 1 || v > hi[a]) hi[a] = v;
    }
  set_model_extents(lo, hi);
  return 1;
}

// With flag 0, id is a client part number and a new part is made for it; otherwise id is the slot
// of an existing part to refresh. Both then load coordinates for the current time: from the left
// step alone, or blended from two steps through the pairing table.
int create_measured_part(int id, int flag) {
  static const char* const FN = "create_measured_part";
  int slot = id;
  if (flag == 0) {
    // refused before anything is made: the number must name a free client part
    if (!valid_part_number(id) || id < 1 || Part_cross[id] >= 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid measured part number %d", id);
      CX_FAIL(CXE_CONDITION, FN, Cx_err_msg);
      return CXE_CONDITION;
    }
    if (get_file_format_set_globals(Meas_geom_name) != 0) {
      CX_ERROR(FN, "Determining measured-file format");
      return Cx_err;
    }
    if (Numparts > MAXPART - 1 || parts_alloc(Numparts) != 1) {
      CX_FAIL(CXE_MEMORY, FN, "Allocating measured part");
      return CXE_MEMORY;
    }
    // The slot is counted once parts_alloc has succeeded, so a failed allocation leaves Numparts
    // unchanged.
    slot = Numparts++;
    Part_cross[id] = slot;
    PART* p = Parts[slot];
    p->gui_part_num = id;
    p->file_lab_num = 0;
    p->file_seq_num = 0;
    p->twod = 1;
    p->part_kind = MEAS_PART_KIND;
    snprintf(p->description, DESCRIPTION_LEN, "%s", MEAS_DESCRIPTION);
    Mp_xnum = id;
    Mp_inum = slot;
    Meas_part_made[0] = 2;
    Meas_part_made[1] = -1;
  }
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) {
    CX_FAIL(CXE_UNDEF_TERM, FN, "Undefined measured part");
    return Cx_err;
  }
  PART* p = Parts[slot];
  // The ids and pairing must be current before coordinates are read, because the row count sizes
  // the part and the rows select which coordinates to blend.
  if (Mgeom_change == 2 || (Mgeom_change == 1 && Node_labels)) {
    if (get_measured_step_info() != 0) {
      CX_ERROR(FN, "getting measured step info");
      return Cx_err;
    }
  }
  float cur = get_tspan_cur_step(0, 1);
  // Without a defined time the part stays in place, empty and marked as pending, instead of being
  // reported as an error.
  p->update_pending = cur == Undef_value ? 1 : 0;
  if (cur == Undef_value || (Mgeom_change == 2 && Meas_number_between == 0)) {
    p->nnode = 0;
    if (Origs[slot]) Origs[slot]->nnode = 0;
    Number_mnodes = 0;
    p->geom_step = cur;
    return 0;
  }
  // A refresh at an unchanged time has nothing to do. The test comes after the empty-part case, so
  // a part that lost its time or its pairs is still emptied.
  if (flag == 1 && p->geom_step == cur) return Cx_err;
  p->geom_step = cur;
  int s = 0;
  float f = 0.0f;
  if (get_current_tstep(0, 1, &s, &f) != 0) {
    CX_FAIL(CXE_CONDITION, FN, "Not sure if this should ever happen???");
    return CXE_CONDITION;
  }
  Meas_left_only = f <= Remainder_tol ? 1 : 0;
  const TSET* ts = get_tset_ptr(0, 1);
  // at the last step there is no right step: the part is the left step alone
  if (!ts || s + 1 >= ts->n_steps) Meas_left_only = 1;
  const int client = p->gui_part_num;
  auto fail = [&](FILE** fp, const char* detail) {
    close_file(fp);
    // The code is kept across delete_part and put back afterwards, so the caller sees the original
    // cause. A failure that left Cx_err at 0 is turned into a read error, as 0 would pass for
    // success. delete_part gets a copy of the slot to work on.
    int code = Cx_err ? Cx_err : CXE_READ;
    int sl = slot;
    delete_part(client, &sl);
    Cx_err = code;
    CX_ERROR(FN, detail);
    return code;
  };
  FILE* fp = nullptr;
  char label[MEAS_LABEL_BUF];
  int nl = 0;
  if (read_meas_headers(1, 1, &fp, s, label, &nl) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Reading 1st 3 header lines of (left) meas file(%d) for coords:\n%.100s", s,
             Meas_geom_name);
    return fail(&fp, Cx_err_msg);
  }
  // Static geometry and the left-only signal need no blend. Storage is allocated before the read
  // here, since nothing afterwards copies xyz into the part; the blend below reads both steps
  // first and fills the part itself.
  if (Mgeom_change == 0 || Nn_meas_right < 0) {
    if (alloc_meas_cbuf_coords_nids(slot, nl) != 0)
      return fail(&fp, "Allocating meas Cbuf, Coords &/or Nodeids (from left)");
    std::vector<float> xyz;
    if (read_step_coords(fp, nl, 0, slot, &xyz) != 0) return fail(&fp, "Reading meas-geom coords (from left)");
    close_file(&fp);
  } else {
    std::vector<float> left, right;
    if (read_step_coords(fp, nl, 1, slot, &left) != 0) return fail(&fp, "Reading meas-geom coords (from left)");
    close_file(&fp);
    // With the left step alone, nr keeps the left count, so the assignment of the counts below
    // holds in both cases.
    int nr = nl;
    if (!Meas_left_only) {
      if (read_meas_headers(1, 2, &fp, s + 1, label, &nr) != 0) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Reading 1st 3 header lines of (right) meas file(%d) for coords:\n%.100s",
                 s + 1, Meas_geom_name);
        return fail(&fp, Cx_err_msg);
      }
      if (read_step_coords(fp, nr, 2, slot, &right) != 0) return fail(&fp, "Reading meas-geom coords (from right)");
      close_file(&fp);
    }
    if (Mgeom_change == 1) {
      // Coordinates that change without a pairing are matched by position, particle j with
      // particle j, which needs equal counts on both sides.
      if (!Meas_left_only && nl != nr) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid left(%d) != right(%d) changing measured coords", nl, nr);
        CX_FAIL(CXE_CONDITION, FN, Cx_err_msg);
        return CXE_CONDITION;
      }
      Meas_number_between = Nn_meas_left = Nn_meas_right = nr;
    }
    if (alloc_meas_cbuf_coords_nids(slot, Meas_number_between) != 0)
      return fail(&fp, "Allocating meas Cbuf, Coords &/or Nodeids (from both)");
    for (int i = 1; i <= p->nnode; ++i) {
      // Part nodes count from 1, while pairing rows and coordinate triples count from 0.
      int j = i - 1;
      int L = j, R = j;
      if (Mgeom_change == 2) {
        L = Between_info.left[j];
        R = Between_info.right[j];
        if (Node_labels) p->nodeid[i] = Between_info.id[j];
      } else if (Node_labels) {
        p->nodeid[i] = j < static_cast<int>(Pair_left_ids.size()) ? Pair_left_ids[static_cast<size_t>(j)] : 0;
      }
      // pairing rows index steps that were read with these counts; never beyond them
      if (L < 0 || L >= nl || (!Meas_left_only && (R < 0 || R >= nr))) {
        CX_FAIL(CXE_CHECK, FN, "Measured pairing out of step range");
        return CXE_CHECK;
      }
      for (int a = 0; a < 3; ++a) {
        float l = left[static_cast<size_t>(3 * L + a)];
        // Linear blend: left 2, right 6 and f 0.25 give 2 + 4 * 0.25 = 3. Row L = 2 takes its
        // values from entries 6 to 8. With Meas_left_only set, right is empty and must not be
        // indexed.
        p->coords[a][i] = Meas_left_only ? l : l + (right[static_cast<size_t>(3 * R + a)] - l) * f;
      }
    }
  }
  // One entry more than the nodes, because entry 0 is unused.
  if (inpart_alloc(slot, FNODE_MAP, 0, p->nnode + 1, 0, 1) != 1) {
    CX_ERROR(FN, "Allocating FNODE_MAP");
    return Cx_err;
  }
  p->node_map_flag = 1;
  // Node i maps to value i. load_fvar_inpvar recognises such a map and copies per-node values
  // without going through it.
  for (int i = 1; i <= p->nnode; ++i) p->fnode_map[i] = i;
  return Cx_err;
}

int create_meas_geom() {
  int id = 0;
  // The client part number is read first; if that fails, -1 is returned and no status is sent. A
  // failed creation, in contrast, still sends its status, so the client gets a reply.
  if (ccrint(Isockt, 1, &id)) return -1;
  int status = create_measured_part(id, 0);
  return ccsint(Isockt, status);
}
