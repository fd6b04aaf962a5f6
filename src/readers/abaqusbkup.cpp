// The "abaqusread_data" archive section: the results file's path, form and release, the
// increment offsets of every step and the eigen-mode offsets, so a restored session reads values
// again without a new scan. Nothing is written or read unless the ABAQUS format is active.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "archive/bkupio.h"
#include "model/timesets.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "readers/abaqusread.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr const char* SECTION = "abaqusread_bkup";
constexpr float ABAQUS_DATA_VERSION = 8.0f;
constexpr int ABAQUS_PATH_BYTES = 255;  // results file path field

// Returns 1 on success and -1 on a failed write. The order and width of the fields are the format
// itself: restore reads them back in the same sequence, so a change here needs the same change
// there.
int save(FILE* file) {
  BkupIo io(file, SECTION);
  if (!io.put_f32(ABAQUS_DATA_VERSION)) return -1;
  // With no results file open, the section ends after this 0, and restore then returns 1 without
  // touching the reader's state.
  if (!Abaqus_file) return io.put_i32(0) ? 1 : -1;
  if (!io.put_i32(1) || !io.put_i32(Replace) || !io.put_f32(Abaqus_version)) return -1;
  const int n = get_tset_nsteps(0, 0);
  for (int k = 0; k < n; ++k) {
    // Every step gets a word, 0 where the table is missing or too short, because restore expects
    // exactly one per step.
    int64_t off = Times_offsets && k < Times_offsets_count ? Times_offsets[k] : 0;
    if (!io.put_word(off, "Times_offsets")) return -1;
  }
  char path[ABAQUS_PATH_BYTES] = {};
  // Copies at most 254 characters into the zeroed field, so a NUL always ends it.
  memcpy(path, Abaqus_fil_path, strnlen(Abaqus_fil_path, ABAQUS_PATH_BYTES - 1));
  if (!io.put_bytes(path, sizeof path) || !io.put_i32(Abaqus_max_elemid) || !io.put_i32(Abaqus_form) ||
      !io.put_word(Abaqus_mode_disp_offset, "Abaqus_mode_disp_offset") ||
      !io.put_word(Abaqus_mode_stride, "Abaqus_mode_stride"))
    return -1;
  return 1;
}

// Everything is read and checked, and the results file opened, before any global changes; a return
// of -1 therefore leaves the reader as it was.
int restore(FILE* file) {
  BkupIo io(file, SECTION);
  float version = 0.0f;
  int32_t has_file = 0;
  if (!io.get_f32(&version) || !io.get_i32(&has_file)) return -1;
  if (has_file == 0) return 1;
  if (has_file != 1) return io.bad("file flag is neither 0 nor 1"), -1;
  int32_t replace = 0;
  float release = 0.0f;
  if (!io.get_i32(&replace) || !io.get_f32(&release)) return -1;
  // The step count is not stored in this section, so time set 0 must already hold the saved number
  // of steps, or the path and later words would be read from the wrong place.
  const int n = get_tset_nsteps(0, 0);
  // Checked before the vector is sized: 10 steps need 40 bytes left in the section.
  if (n < 0 || !io.fits(n, 4)) return io.bad("increment offsets beyond the section"), -1;
  std::vector<int32_t> offs(static_cast<size_t>(n));
  char path[ABAQUS_PATH_BYTES + 1] = {};
  int32_t w[4];
  if (!io.get_i32s(offs.data(), offs.size()) || !io.get_bytes(path, ABAQUS_PATH_BYTES) || !io.get_i32s(w, 4))
    return -1;
  if (w[1] != ABAQUS_ASCII && w[1] != ABAQUS_BINARY) return io.bad("results file form is neither 0 nor 2"), -1;
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "File could not be opened!\n");
    return -1;
  }
  int64_t* table = nullptr;
  if (n > 0) {
    table = D1CALLOC(int64_t, static_cast<size_t>(n), "Times_offsets");
    if (!table) {
      fclose(f);
      return -1;
    }
    for (int k = 0; k < n; ++k) table[k] = offs[static_cast<size_t>(k)];
  }
  free(Times_offsets);
  Times_offsets = table;
  Times_offsets_count = n;
  Replace = replace;
  Abaqus_version = release;
  snprintf(Abaqus_fil_path, FILENAME_BUF, "%s", path);
  Abaqus_max_elemid = w[0];
  // Closes the previous stream while Abaqus_file still points to it; the new one is assigned only
  // afterwards.
  close_abaqus_file();
  Abaqus_file = f;
  Abaqus_form = w[1];
  // Must follow the assignment, as it rewinds Abaqus_file; it also drops buffered data and any
  // pending seek.
  rewind_abaqus_file();
  Abaqus_buf_loaded = 0;
  Abaqus_mode_disp_offset = w[2];
  Abaqus_mode_stride = w[3];
  return 1;
}

}  // namespace

int abaqusread_bkup(FILE* file, int mode) {
  if (Data_format != DF_ABAQUS) return 1;
  if (mode == BKUP_MODE_SAVE) return save(file);
  if (mode == BKUP_MODE_RESTORE) return restore(file);
  return 1;
}
