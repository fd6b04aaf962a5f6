// Archive section "measured_data": the measured template, the measured state and the pairing.
#include <cstdlib>
#include <cstring>

#include "archive/bkupio.h"
#include "model/timesets.h"
#include "reading/datafile.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "server/errors.h"
#include "server/tempmem.h"

namespace {

constexpr float MEASURED_SECTION_VERSION = 8.0f;
constexpr int STATE_INTS = 14;
constexpr const char* SECTION = "measured_bkup";

// Decides for both directions whether the three pairing columns follow the state words. A restore
// must get the answer the save got, so it asks after Between_alloc is back, and the time set
// behind Tym.meas_geom_tset must be in place by then.
bool pairing_stored() {
  const int id = Tym.meas_geom_tset;
  const TSET* ts = id >= 0 && id < MAX_SETS ? Tym.set[id] : nullptr;
  return ts && ts->n_steps >= 1 && Between_alloc != 0;
}

// The order is the archive layout. The null entry holds a place: it is written as 0 and ignored on
// restore. Between_alloc must stay at index 12, where restore looks for the row count before it
// assigns the globals.
int* const State[STATE_INTS] = {&Meas_number_between, &Mgeom_change, &Mp_inum,           &Mp_xnum,
                                &Nn_meas_left,        &Nn_meas_right, &Number_mnodes,    nullptr,
                                &Meas_part_made[0],   &Meas_part_made[1], &Meas_left_only, &MbinC,
                                &Between_alloc,       &Cos_blocked_measured};

int save(BkupIo& io) {
  int32_t words[STATE_INTS];
  for (int k = 0; k < STATE_INTS; ++k) words[k] = State[k] ? *State[k] : 0;
  if (!io.put_f32(MEASURED_SECTION_VERSION) || !io.put_bytes(Meas_geom_name, FILENAME_BUF) ||
      !io.put_i32s(words, STATE_INTS))
    return -1;
  if (pairing_stored()) {
    const size_t n = static_cast<size_t>(Between_alloc);
    if (!io.put_i32s(Between_info.id, n) || !io.put_i32s(Between_info.left, n) || !io.put_i32s(Between_info.right, n))
      return -1;
  }
  return 1;
}

constexpr int64_t CBUF_AHEAD_MAX = 64LL << 20;  // bytes of text buffer grown ahead at a restore

int restore(BkupIo& io) {
  float version = 0.0f;
  int32_t words[STATE_INTS];
  if (!io.get_f32(&version) || !io.get_bytes(Meas_geom_name, FILENAME_BUF)) return -1;
  // The name comes from the file as raw bytes, so the terminator is forced before string functions
  // see it.
  Meas_geom_name[FILENAME_BUF - 1] = '\0';
  if (!io.get_i32s(words, STATE_INTS)) return -1;
  // the pairing rows must fit what is left before anything is sized by them
  const int rows = words[12];
  if (rows < 0 || !io.fits(3LL * rows, 4)) return io.bad("measured pairing rows"), -1;
  for (int k = 0; k < STATE_INTS; ++k)
    if (State[k]) *State[k] = words[k];
  if (MbinC == STORAGE_ASCII && Number_mnodes != 0) {
    // The count comes from the file: the text buffer is grown ahead only within a bound; the
    // measured reader grows it further when a file needs it.
    int64_t need = static_cast<int64_t>(MEAS_ASCII_BYTES_PER) * Number_mnodes;
    if (Number_mnodes < 0) {
      fputs("Error getting Cbuf\n", stdout);
      return -1;
    }
    // The product is formed in 64 bits and the bound is tested first, so the cast to int cannot
    // lose digits.
    if (need <= CBUF_AHEAD_MAX && cbuf_alloc(static_cast<int>(need)) != 1) {
      fputs("Error getting Cbuf\n", stdout);
      return -1;
    }
  }
  if (pairing_stored()) {
    const size_t n = static_cast<size_t>(Between_alloc);
    // New columns are obtained before the old ones are released. If one is refused, the old
    // pointers remain and Between_alloc becomes 0, so the next grow_between call reallocates them.
    BETWEEN_INFO fresh{static_cast<int32_t*>(calloc(n, 4)), static_cast<int32_t*>(calloc(n, 4)),
                       static_cast<int32_t*>(calloc(n, 4))};
    if (!fresh.id || !fresh.left || !fresh.right) {
      free(fresh.id);
      free(fresh.left);
      free(fresh.right);
      Between_alloc = 0;
      return io.no_memory(), -1;
    }
    free(Between_info.id);
    free(Between_info.left);
    free(Between_info.right);
    Between_info = fresh;
    if (!io.get_i32s(Between_info.id, n) || !io.get_i32s(Between_info.left, n) ||
        !io.get_i32s(Between_info.right, n))
      return -1;
  }
  return 1;
}

}  // namespace

// Mode 0 saves and mode 2 restores; other modes report success without touching the file.
int measured_bkup(FILE* file, int mode) {
  BkupIo io(file, SECTION);
  if (mode == 0) return save(io);
  if (mode == 2) return restore(io);
  return 1;
}
