// The isosurface commands and the isosurface part maker.
#include "iso/isocmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "calc/compval.h"
#include "clip/realtime.h"
#include "clip/sever.h"
#include "derived/feature.h"
#include "elements/border.h"
#include "iso/isofield.h"
#include "iso/isogen.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr const char* CMD_SOURCE = "main.cpp";  // the makers' reports name the server's main source

// Copies errno before anything else runs, so the report carries the allocation's own error and not
// one set by a later call.
void cmd_fail(const char* func, int line, const char* detail) {
  const int e = errno;
  Cx_err = CXE_MEMORY;
  cx_report_error(func, CMD_SOURCE, line, detail, e);
}

// Turns a client part number into its index in Parts. A result of 0 or more does not prove the
// part exists, so callers also test Parts[s].
int slot_of(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }

// Null for a number out of range, a part without a definition, or a definition of another kind
// such as an isovolume (23), so the change commands act on isosurface records alone.
CPART_DEF* iso_definition(int client) {
  if (client < 0 || client >= CPART_ENTRIES) return nullptr;
  CPART_DEF* d = How_computed_parts[client];
  return d && d->w[0] == ISO_PART_KIND ? d : nullptr;
}

// Rebuilds from the stored definition at `level`.
int rebuild(int mode, const CPART_DEF* d, int client, float level) {
  // A null parent array or a count of zero or less gives an empty range. The -1 added next is not
  // counted as a parent: three stored parents make four entries, and 3 is passed on.
  std::vector<int> parents(d->parents, d->parents + (d->parents && d->w[1] > 0 ? d->w[1] : 0));
  parents.push_back(-1);
  float m[ISO_MATRIX_FLOATS];
  for (int i = 0; i < ISO_MATRIX_FLOATS; ++i) m[i] = cpart_float(d, 60 + i);
  // The level comes from the caller, not from float word 17, which lets a dragged level be shown
  // while the stored one stays as it was.
  return iso_surf(mode, static_cast<int>(parents.size()) - 1, parents.data(), client, d->w[4], d->w[5],
                  cpart_float(d, 14), cpart_float(d, 15), cpart_float(d, 16), level, d->w[6], m);
}

// Keeps, in order, the parents that exist and (unless the field is a coordinate) hold var.
int keep_parents(int count, const int* received, int fkind, int var, int* kept) {
  // The caller must give kept room for count entries, since every parent may pass.
  int nk = 0;
  for (int i = 0; i < count; ++i) {
    const int s = slot_of(received[i]);
    if (s < 0 || !Parts[s]) continue;
    int loc = -1;
    // Field kind 2 is computed from coordinates, so its parents need not hold any variable.
    if (fkind != 2 && !var_and_pvar_exists(Parts[s], var, &loc)) continue;
    kept[nk++] = received[i];
  }
  return nk;
}

// The definition record of a part built by a command, joined to the recompute order, with its
// parents; null when it cannot be had.
CPART_DEF* define_part(int client, bool is_new, int nk, const int* kept) {
  // Only a new part raises the count; redefining an existing one must not count it twice.
  if (is_new) ++Numcompp;
  add_variable_to_order(NCLASS_PART, client);
  // A record left from an earlier definition is reused, and its words are overwritten by the
  // caller.
  if (!How_computed_parts[client]) allocate_new_variable(client, NCLASS_PART);
  CPART_DEF* d = How_computed_parts[client];
  return d && set_cpart_parents(d, nk, kept) == 1 ? d : nullptr;
}

// Reads the parent count, the parents and the part number. A count outside 0..MAXPART, or an
// array of another length, marks the request bad; its parents are drained, so the next command
// starts in step. -1 when the link broke or the array could not be had (reported); the request
// is read to its end all the same.
int read_parent_request(const char* func, bool* bad, int** received, int* count, int* client) {
  int n = 0;
  *received = nullptr;
  *count = 0;
  if (ccrint(Isockt, 1, &n)) return -1;
  const bool fits = n >= 0 && n <= MAXPART;
  if (!fits) {
    *bad = true;
    Cx_err = CXE_MAXDIM;
    cx_report_error(func, CMD_SOURCE, __LINE__, "Number of parents out of range", 0);
  }
  // At least one element is asked for, so a null result means a failed allocation and never an
  // empty parent list.
  int* r = D1CALLOC(int, static_cast<size_t>(fits && n > 0 ? n : 1), func);
  if (!r) {
    cmd_fail(func, __LINE__, "Allocating (int*) to_be_clipped");
    // Without an array the parents are read with a capacity of 0 and the part number after them,
    // which leaves the link at the start of the next command.
    int dump = 0, cnt = 0;
    ccrinn(Isockt, 1, &dump, 0, &cnt);
    ccrint(Isockt, 1, client);
    return -1;
  }
  if (ccrinn(Isockt, 1, r, fits ? n : 0, count) != 0) *bad = true;
  if (ccrint(Isockt, 1, client)) {
    std::free(r);
    return -1;
  }
  // Catches a count that is in range but disagrees with the array: 3 announced and 2 received is a
  // bad request. On a return of 0 the caller owns the array and must free it, even when bad is
  // set.
  if (*count != n) *bad = true;
  *received = r;
  return 0;
}

}  // namespace

// Gives each parent the same level, prepares the field, then empties the part and has the
// generator refill it. With no parents only the field is prepared and the result is 1. A failed
// preparation returns -1.
int iso_surf(int mode, int np, int* parents, int client, int fkind, int var, float x, float y, float z, float level,
             int frame, float* matrix) {
  if (np < 0) np = 0;
  float* levels = D1CALLOC(float, static_cast<size_t>(np > 0 ? np : 1), "value_list");
  if (!levels) return -1;
  for (int i = 0; i < np; ++i) levels[i] = level;
  // Parents deleted since the definition was made are skipped.
  std::vector<int> slots(static_cast<size_t>(np) + 1, -1);
  for (int i = 0; i < np; ++i) slots[static_cast<size_t>(i)] = slot_of(parents[i]);
  int field = -1, iso_var = -1;
  if (iso_prepare_field(np, slots.data(), fkind, var, x, y, z, frame, matrix, 0, np, levels, &field, &iso_var) != 1) {
    std::free(levels);
    return -1;
  }
  int rc = 1;
  if (np > 0) {
    if (vars_cinch_into_lists(0) == -1) {
      std::free(levels);
      return -1;
    }
    // Emptied only once the field and the variable lists are ready; the failure returns above
    // never reach this step.
    empty_part_for_regeneration(slot_of(client));
    static const float none[3] = {0, 0, 0};
    rc = iso_generate(mode, 0, none, none, none, np, parents, client, field, iso_var, levels);
  }
  std::free(levels);
  // Looked up again because the generator may have created the part, which had no slot before. The
  // labels below are set whatever rc says.
  const int s = slot_of(client);
  if (np > 0 && s >= 0 && Parts[s]) {
    PART* p = Parts[s];
    p->gui_part_num = client;
    p->part_kind = ISO_PART_KIND;
    std::snprintf(p->description, DESCRIPTION_LEN, "%s", ISO_PART_DESCRIPTION);
  }
  return rc;
}

// Returns -1 when the link breaks or memory runs out, and 0 for a request that is malformed or has
// nothing to build, so a bad request does not look like a lost connection.
int iso_surf_comm() {
  int fkind = 0, var = 0, frame = 0, got = 0;
  float x = 0, y = 0, z = 0, level = 0;
  float m[ISO_MATRIX_FLOATS] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Every argument is read even when one is malformed, so the next command starts in step.
  bool bad = false;
  if (ccrint(Isockt, 1, &fkind) || ccrint(Isockt, 1, &var) || ccrflt(Isockt, 1, &x) || ccrflt(Isockt, 1, &y) ||
      ccrflt(Isockt, 1, &z) || ccrflt(Isockt, 1, &level) || ccrint(Isockt, 1, &frame))
    return -1;
  if (ccrfln(Isockt, 1, m, ISO_MATRIX_FLOATS, &got) != 0 || got != ISO_MATRIX_FLOATS) bad = true;
  int* received = nullptr;
  int count = 0, client = -1;
  if (read_parent_request("iso_surf_comm", &bad, &received, &count, &client) != 0) return -1;
  if (bad) {
    std::free(received);
    return 0;
  }
  int* kept = D1CALLOC(int, static_cast<size_t>(count > 0 ? count : 1), "iso_surf_comm");
  if (!kept) {
    cmd_fail("iso_surf_comm", __LINE__, "Allocating (int*) filter_list");
    std::free(received);
    return -1;
  }
  // Only the parents kept here reach the builder and the stored definition.
  const int nk = keep_parents(count, received, fkind, var, kept);
  std::free(received);
  if (!valid_part_number(client)) {
    std::free(kept);
    return 0;
  }
  int s = slot_of(client);
  const bool is_new = s < 0 || !Parts[s];
  // A number in use by another kind of part is cleared before it becomes an isosurface.
  if (!is_new && Parts[s]->part_kind != ISO_PART_KIND) zero_part(client, &s);
  if (nk == 0) {
    std::free(kept);
    return 0;
  }
  // An existing part is not rebuilt here: its definition is replaced below, and the geometry
  // follows at the next rebuild.
  if (is_new) iso_surf(0, nk, kept, client, fkind, var, x, y, z, level, frame, m);
  s = slot_of(client);
  if (s >= 0 && Parts[s]) {
    CPART_DEF* d = define_part(client, is_new, nk, kept);
    if (d) {
      // These word positions are shared with rebuild, which reads them back: 4 to 6 for field
      // kind, variable and frame, 14 to 16 for the floats x, y and z, and 60 to 75 for the matrix.
      // Change both places together.
      d->w[0] = ISO_PART_KIND;
      d->w[4] = fkind;
      d->w[5] = var;
      d->w[6] = frame;
      cpart_set_float(d, 14, x);
      cpart_set_float(d, 15, y);
      cpart_set_float(d, 16, z);
      cpart_set_float(d, 17, level);
      for (int i = 0; i < ISO_MATRIX_FLOATS; ++i) cpart_set_float(d, 60 + i, m[i]);
    }
  }
  std::free(kept);
  return 0;
}

int change_iso_value() {
  float level = 0;
  int client = -1, redo = 0;
  if (ccrflt(Isockt, 1, &level) || ccrint(Isockt, 1, &client) || ccrint(Isockt, 1, &redo)) return -1;
  CPART_DEF* d = iso_definition(client);
  if (!d) return 0;  // no isosurface of that number: nothing to change
  // Stored even without redo, so a later rebuild from the definition uses the new level.
  cpart_set_float(d, 17, level);
  if (redo) rebuild(0, d, client, level);
  return 0;
}

int iso_fast_change() {
  int client = -1;
  float level = 0;
  if (ccrint(Isockt, 1, &client) || ccrflt(Isockt, 1, &level)) return -1;
  const CPART_DEF* d = iso_definition(client);
  // Mode 1 builds the fast version, and the definition keeps its old level. The reply of 1 below
  // is sent whether or not anything was rebuilt, so a client waiting for it is always answered.
  if (d && slot_of(client) >= 0) rebuild(1, d, client, level);
  return ccsint(Isockt, 1);
}

int iso_surf_realtime_load() {
  int client = -1, sv = -1, vv = -1;
  if (ccrint(Isockt, 1, &client) || ccrint(Isockt, 1, &sv) || ccrint(Isockt, 1, &vv)) return -1;
  const int s = slot_of(client);
  int counts[3] = {0, 0, 0};
  if (s >= 0 && Parts[s]) {
    // Node numbers start at 1, so the arrays have an extra entry 0. A part of 50 nodes and 80
    // triangles gives the counts 51, 80 and 240.
    counts[0] = Parts[s]->nnode + 1;
    counts[1] = Parts[s]->ne[Tri03];
    counts[2] = 3 * Parts[s]->ne[Tri03];
  }
  // Without triangles no stream follows, so the counts are sent on their own here.
  if (counts[1] == 0) return ccsinn(Isockt, counts, 3) ? -1 : 0;
  // The counts go out with the stream, in its write.
  const int var = sv != -1 ? sv : vv;
  // sv is preferred over vv; when both are -1, var is -1 too.
  if (download_realtime_part_after(counts, 3, s, var, Tri03, counts[0], counts[1], counts[2]) != 0)
    cx_report_error("iso_surf_realtime_load", CMD_SOURCE, __LINE__, "", 0);
  return 0;
}

int sort_iso_list_comm() {
  int client = -1;
  // The part number is read only to keep the link in step with the next command.
  if (ccrint(Isockt, 1, &client)) return -1;
  return ccsint(Isockt, 1);
}

// Rebuilds in place: it notes whether the part had a border and feature lines, sets its counts to
// zero, runs the cutter and then makes those two again. Levels are a single pair for all parents,
// unlike iso_surf, which passes one per parent.
int iso_solid(int np, int* parents, int client, int fkind, int var, float x, float y, float z, float* levels,
              int frame, float* matrix, int cut_option, int cut_kind) {
  if (np < 0) np = 0;
  std::vector<int> slots(static_cast<size_t>(np) + 1, -1);
  for (int i = 0; i < np; ++i) slots[static_cast<size_t>(i)] = slot_of(parents[i]);
  int field = -1, iso_var = -1;
  if (iso_prepare_field(np, slots.data(), fkind, var, x, y, z, frame, matrix, 1, ISOVOL_LEVELS, levels, &field,
                        &iso_var) != 1)
    return -1;
  if (np == 0) return 1;
  if (vars_cinch_into_lists(0) == -1) return -1;
  bool had_border = false, had_feature = false;
  float angle = 0.0f, factor = 0.0f;
  int fvar = 0;
  int s = slot_of(client);
  if (s >= 0 && Parts[s]) {
    PART* p = Parts[s];
    // Must be read before the counts below are zeroed, or the border and feature lines would not
    // come back after the rebuild.
    had_border = p->nbord_nodes > 0;
    had_feature = p->nfeat_nodes > 0;
    angle = p->feature_angle;
    fvar = p->feature_var;
    factor = p->feature_factor;
    p->nnode = 0;
    p->nbord_nodes = 0;
    p->nfeat_nodes = 0;
    for (int t = 0; t < NBORD_TYPES; ++t) p->nbord[t] = 0;
    for (int t = 0; t < NFEAT_TYPES; ++t) p->nfeat[t] = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = 0;
    if (Origs[s]) {
      Origs[s]->nnode = 0;
      for (int t = 0; t < DEFINED_TYPES; ++t) Origs[s]->ne[t] = 0;
    }
  }
  // Failures are reported by the cutter; the part keeps what it made.
  iso_solid_cutter(cut_option, cut_kind, np, parents, client, field, levels);
  s = slot_of(client);
  // A cut that made no part still counts as done, since the cutter reports its own failures.
  if (s < 0 || !Parts[s]) return 1;
  PART* p = Parts[s];
  p->gui_part_num = client;
  p->part_kind = ISOVOL_PART_KIND;
  std::snprintf(p->description, DESCRIPTION_LEN, "%s", ISOVOL_PART_DESCRIPTION);
  // The highest number is held inside the allocated table: highest 12 with alloc 10 gives 9.
  // Numbers start at 1, and constants are skipped.
  const int hi = Vsum.highest < Vsum.alloc ? Vsum.highest : Vsum.alloc - 1;
  for (int v = 1; v <= hi; ++v) {
    const FVAR* f = vars_record(v);
    if (f && f->active && f->type != CONSTANT) set_def_undef(s, v);
  }
  // Made last, because both are derived from the elements the cutter has just written.
  if (had_border) create_border(s);
  if (had_feature) create_feature(s, angle, fvar, factor);
  return 1;
}

int iso_solid_comm() {
  int fkind = 0, var = 0, kind = 0, frame = 0, got = 0, nlev = 0;
  float x = 0, y = 0, z = 0;
  float lv[ISOVOL_LEVELS] = {0, 0};
  float m[ISO_MATRIX_FLOATS] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Every argument is read even when one is malformed, so the next command starts in step.
  bool bad = false;
  if (ccrint(Isockt, 1, &fkind) || ccrint(Isockt, 1, &var) || ccrflt(Isockt, 1, &x) || ccrflt(Isockt, 1, &y) ||
      ccrflt(Isockt, 1, &z) || ccrint(Isockt, 1, &kind))
    return -1;
  if (ccrfln(Isockt, 1, lv, ISOVOL_LEVELS, &nlev) != 0 || nlev != ISOVOL_LEVELS) bad = true;
  if (ccrint(Isockt, 1, &frame)) return -1;
  if (ccrfln(Isockt, 1, m, ISO_MATRIX_FLOATS, &got) != 0 || got != ISO_MATRIX_FLOATS) bad = true;
  int* received = nullptr;
  int count = 0, client = -1;
  if (read_parent_request("iso_solid_comm", &bad, &received, &count, &client) != 0) return -1;
  // Only the variable, weighted components and frame coordinates are fields.
  if (fkind < 0 || fkind > 2) bad = true;
  // Tested only after the whole request is read, so refusing it leaves the link in step.
  if (bad || !valid_part_number(client)) {
    std::free(received);
    return 0;
  }
  // A band is put in rising order, so 5 and 2 become 2 and 5. For the "above" kind the pair is
  // always swapped, because the cutter compares with levels[0] and the bound arrives second. Other
  // kinds keep the received order.
  if (kind == CUT_ISO_BAND ? lv[0] > lv[1] : kind == CUT_ISO_ABOVE) std::swap(lv[0], lv[1]);
  int* kept = D1CALLOC(int, static_cast<size_t>(count > 0 ? count : 1), "iso_solid_comm");
  if (!kept) {
    cmd_fail("iso_solid_comm", __LINE__, "Allocating (int*) list_of_parents");
    std::free(received);
    return -1;
  }
  const int nk = keep_parents(count, received, fkind, var, kept);
  std::free(received);
  int s = slot_of(client);
  const bool is_new = s < 0 || !Parts[s];
  if (!is_new && Parts[s]->part_kind != ISOVOL_PART_KIND) zero_part(client, &s);
  if (nk == 0) {
    std::free(kept);
    return 0;
  }
  if (is_new) {
    // iso_solid may change the levels it is given, so it works on a copy and the definition below
    // stores the untouched pair.
    float work[ISOVOL_LEVELS] = {lv[0], lv[1]};
    iso_solid(nk, kept, client, fkind, var, x, y, z, work, frame, m, CUT_ISOVOLUME, kind);
  }
  s = slot_of(client);
  if (s >= 0 && Parts[s]) {
    CPART_DEF* d = define_part(client, is_new, nk, kept);
    if (d) {
      d->w[0] = ISOVOL_PART_KIND;
      d->w[4] = fkind;
      d->w[5] = var;
      d->w[6] = frame;
      // Words 7 and 8 and float word 18 are used by isovolumes only; the other positions match the
      // isosurface record.
      d->w[7] = CUT_ISOVOLUME;
      d->w[8] = kind;
      cpart_set_float(d, 14, x);
      cpart_set_float(d, 15, y);
      cpart_set_float(d, 16, z);
      cpart_set_float(d, 17, lv[0]);
      cpart_set_float(d, 18, lv[1]);
      for (int i = 0; i < ISO_MATRIX_FLOATS; ++i) cpart_set_float(d, 60 + i, m[i]);
    }
  }
  std::free(kept);
  return 0;
}
