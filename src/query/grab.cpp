/*
 * Reads single values at a time by turning the time into a step and a fraction, reading one or two
 * steps through the reader of the current Data_format, and blending them. The three public reads
 * differ only in the one-step reader they hand to blended and in the time set they ask for.
 * Formats with a shared file leave it open between reads, and two process-wide flags record
 * whether it was open beforehand. reset_grab_files must therefore follow the last read of a query.
 */
#include "query/grab.h"

#include <cstdio>

#include "model/activetime.h"
#include "model/timesets.h"
#include "plugins/userd_vars.h"
#include "readers/abaqusread.h"
#include "readers/ansysread.h"
#include "readers/estetread.h"
#include "readers/fastunsread.h"
#include "readers/fidapread.h"
#include "readers/n3sread.h"
#include "readers/plot3dread.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/nodevalue.h"
#include "server/errors.h"
#include "server/flags.h"

// The initialiser is positional and must follow the field order of GRAB_HOOKS. The FIDAP, N3S and
// ESTET hooks have identical types, so a swapped pair would still compile.
GRAB_HOOKS default_grab_hooks() {
  return GRAB_HOOKS{open_fidap_file, get_fidap_node_value, null_fidap,          open_n3s_resufile,
                    get_n3s_node_value, null_n3sr,        open_est_file,       get_est_node_value,
                    null_est,        get_abaqus_node_value};
}

GRAB_HOOKS Grab_hooks = default_grab_hooks();

int Grab_open_pending = 1;
int Grab_file_was_open = 0;

namespace {

// The whole step, the fraction toward the next and the next step of time t in v's set.
bool step_of(float t, int var, int side, int* s, float* f, int* next) {
  float step = 0.0f;
  if (time_to_step(t, var, side, &step) == UNDEF_TSTEP || step == Undef_value) return false;
  const TSET* ts = get_tset_ptr(var, side);
  // Without a set or steps, last is 0. With five steps, 2.25 gives s 2, f 0.25 and next 3, while 4
  // gives next 4, so the blend never asks for a step past the end. A negative step reads step 0
  // and leaves f negative.
  const int last = ts && ts->n_steps > 0 ? ts->n_steps - 1 : 0;
  *s = step >= 0.0f ? static_cast<int>(step) : 0;
  *f = step - static_cast<float>(*s);
  *next = *s < last ? *s + 1 : *s;
  return true;
}

// Only the first successful open of a query counts: later ones would find the file open because of
// the query itself.
void note_open(int was_open) {
  if (!Grab_open_pending) return;
  if (was_open) Grab_file_was_open = 1;
  Grab_open_pending = 0;
}

// One node value at one step by data format; first: the first read of this value (the shared
// files are noted, and later reads of N3S and ESTET use the file the first one left open).
float node_at_step(int slot, int type, int node, int var, int imag, float wx, float wy, float wz, int step, bool first) {
  // Carries the N3S or ESTET file from the first read to the second. Each first read assigns it
  // again, so a pointer from an earlier query is not reused; if that open fails, both reads give
  // 0.
  static FILE* shared = nullptr;
  float v = 0.0f;
  switch (Data_format) {
    case DF_OWN5:
    case DF_ZOMP4:
    case DF_MOVIE:
      if (FILE* f = open_var_file_zomp(var, step, imag)) {
        v = get_zomp_node_value(node, var, wx, wy, wz, step, f);
        fclose(f);
      }
      break;
    case DF_PLOT3D:
      if (FILE* f = open_plot3d_file(var, step)) {
        v = get_plot3d_node_value(slot, node, var, wx, wy, wz, step, f);
        fclose(f);
      }
      break;
    case DF_FIDAP:
      if (Grab_hooks.fidap_open && Grab_hooks.fidap_get) {
        int was_open = 0;
        // Asked for on both reads and not closed here; closing is left to reset_grab_files.
        if (FILE* f = Grab_hooks.fidap_open(&was_open)) {
          v = Grab_hooks.fidap_get(node, var, wx, wy, wz, step, f);
          if (first) note_open(was_open);
        }
      }
      break;
    case DF_N3S:
    case DF_ESTET: {
      auto open = Data_format == DF_N3S ? Grab_hooks.n3s_open : Grab_hooks.est_open;
      auto get = Data_format == DF_N3S ? Grab_hooks.n3s_get : Grab_hooks.est_get;
      if (!open || !get) break;
      if (first) {
        int was_open = 0;
        shared = open(&was_open);
        if (shared) note_open(was_open);
      }
      if (shared) v = get(node, var, wx, wy, wz, step, shared);
      break;
    }
    case DF_ANSYS:
      // No file is opened here for ANSYS, nor for ABAQUS below; their readers are passed a null
      // file.
      v = get_ansys_node_value(node, var, wx, wy, wz, step, nullptr);
      break;
    case DF_ABAQUS:
      if (Grab_hooks.abaqus_get) v = Grab_hooks.abaqus_get(node, var, wx, wy, wz, step, nullptr);
      break;
    case DF_FASTUNS:
      {
        FILE* f = open_fastuns_file(var, step);
        v = get_fastuns_node_value(node, var, wx, wy, wz, step, f);
        if (f) fclose(f);
      }
      break;
    case DF_CASE:
      if (FILE* f = open_var_file_zomp(var, step, imag)) {
        // The 0 is the measured argument, which elem_at_step passes on from its caller.
        v = get_corvexa6_node_value(slot, type, node, var, 0, imag, wx, wy, wz, step, f);
        fclose(f);
      }
      break;
    case DF_USERD:
      v = get_userd_node_value(slot, node, var, wx, wy, wz, step);
      break;
    default:
      break;
  }
  return v;
}

// Measured particles take this path whatever Data_format is.
float meas_at_step(int node, int var, float wx, float wy, float wz, int step) {
  float v = 0.0f;
  if (FILE* f = open_var_file_meas(var, step)) {
    v = get_zomp_node_value(node, var, wx, wy, wz, step, f);
    fclose(f);
  }
  return v;
}

// Only the CASE and USERD formats read element values; the others give 0. USERD uses neither
// measured nor imag.
float elem_at_step(int slot, int type, int row, int var, int measured, int imag, const float w[3], int step) {
  float v = 0.0f;
  if (Data_format == DF_CASE) {
    if (FILE* f = open_var_file_zomp(var, step, imag)) {
      v = get_corvexa6_node_value(slot, type, row, var, measured, imag, w[0], w[1], w[2], step, f);
      fclose(f);
    }
  } else if (Data_format == DF_USERD) {
    v = get_userd_elem_value(slot, type, row, var, w[0], w[1], w[2], step);
  }
  return v;
}

// The value at t from a reader of one step, blended with the next step above the tolerance.
template <typename Read>
int blended(float t, int var, int side, float* value, Read read) {
  int s = 0, next = 0;
  float f = 0.0f;
  if (!step_of(t, var, side, &s, &f, &next)) return GRAB_NO_STEP;
  // Step s must be read first and flagged as such, since that read opens the shared file the next
  // one relies on.
  float v = read(s, true);
  if (f > Remainder_tol) {
    const float w = read(next, false);
    // Linear blend: v 10, w 14 and f 0.25 give 11. At or below the tolerance the second read is
    // skipped and v stands as read.
    v = (w - v) * f + v;
  }
  *value = v;
  return Cx_err;
}

}  // namespace

int grab_node_value(int slot, int type, int node, int var, int imag, float wx, float wy, float wz, float time,
                    float* value) {
  return blended(time, var, 0, value, [&](int step, bool first) {
    return node_at_step(slot, type, node, var, imag, wx, wy, wz, step, first);
  });
}

// Side 1 selects the measured time set for the step lookup; grab_node_value uses side 0.
int grab_meas_node_value(int node, int var, float wx, float wy, float wz, float time, float* value) {
  return blended(time, var, 1, value, [&](int step, bool) { return meas_at_step(node, var, wx, wy, wz, step); });
}

// Zeroes *value before the time lookup, so the caller finds 0 on GRAB_NO_STEP, whereas the two
// node reads leave it untouched.
int grab_elem_value(int slot, int type, int row, int var, int measured, int imag, const float weights[3], float time,
                    float* value) {
  *value = 0.0f;
  return blended(time, var, measured ? 1 : 0, value, [&](int step, bool) {
    return elem_at_step(slot, type, row, var, measured, imag, weights, step);
  });
}

void reset_grab_files() {
  // A file that was already open before the query stays open for whoever opened it. The null hook
  // is also called when the query opened nothing, because the flag is then still 0.
  if (!Grab_file_was_open) {
    if (Data_format == DF_FIDAP && Grab_hooks.fidap_null) Grab_hooks.fidap_null(1);
    if (Data_format == DF_N3S && Grab_hooks.n3s_null) Grab_hooks.n3s_null(1);
    if (Data_format == DF_ESTET && Grab_hooks.est_null) Grab_hooks.est_null(1);
  }
  // Rearms note_open, so the first open of the next query is recorded afresh.
  Grab_open_pending = 1;
  Grab_file_was_open = 0;
}
