// The "estetread_data" archive section: the block's counts, the last part request, titles and
// file name, the scalar and vector lists and the whole step index, so a restored session goes on
// reading the results file without a new scan. Nothing is written or read for other formats.
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/bkupio.h"
#include "model/part.h"
#include "model/vars.h"
#include "readers/estetread.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"

namespace {

constexpr const char* SECTION = "estetread_bkup";
constexpr int RESERVED_FIRST = 14, RESERVED_LAST = 31;  // header words kept as read
constexpr int64_t MAX_LIST = MAX_MAXVARS;               // scalar and vector list lengths

int32_t Reserved[EST_BKUP_HEADER] = {};  // reserved header words of the last restore

void put_field(char* at, const char* text, size_t field) { memcpy(at, text, strnlen(text, field)); }

int save(FILE* file) {
  BkupIo io(file, SECTION);
  if (!io.put_f32(EST_BKUP_VERSION)) return -1;
  if (Numparts < 1) return io.put_i32(0) ? 1 : -1;
  int32_t w[EST_BKUP_HEADER] = {};
  for (int k = RESERVED_FIRST; k <= RESERVED_LAST; ++k) w[k] = Reserved[k];
  w[5] = Reserved[5];
  w[0] = Dsize;
  w[1] = Coors;
  w[2] = Im[0], w[3] = Im[1], w[4] = Im[2];
  w[6] = Estet_ncells;
  for (int k = 0; k < 6; ++k) w[7 + k] = Estet_ijk_range[k];
  w[13] = Estet_iblank_option;
  w[32] = Estet_part_id;
  w[33] = Nbv1;
  w[34] = Nbv2;
  char texts[EST_BKUP_TEXTS] = {};
  put_field(texts, Estet_title1, EST_TITLE_LEN);
  put_field(texts + EST_TITLE_LEN, Estet_title2, EST_TITLE_LEN);
  put_field(texts + 2 * EST_TITLE_LEN, Estet_fname, EST_FNAME_LEN);
  if (!io.put_i32(1) || !io.put_i32s(w, EST_BKUP_HEADER) || !io.put_bytes(texts, sizeof texts)) return -1;
  // the list lengths are the variable summary's; entries the lists do not hold go out as -1
  for (int k = 0; k < Vsum.numfilsca; ++k)
    if (!io.put_i32(k < static_cast<int>(Estscan.size()) ? Estscan[k] : -1)) return -1;
  if (Dsize > 0 && !io.put_i32(0)) return -1;
  for (int v = 0; v < Vsum.numfilvec; ++v)
    for (int c = 0; c < 3; ++c)
      if (!io.put_i32(v < static_cast<int>(Estvecn.size()) ? Estvecn[v][c] : -1)) return -1;
  if (!io.put_i32s(Estet_step_indexed, EST_MAX_STEPS)) return -1;
  for (int64_t p : Estet_step_offset)
    if (!io.put_word(p, "step position")) return -1;
  for (const auto& row : Estet_var_offset)
    for (int64_t p : row)
      if (!io.put_word(p, "variable position")) return -1;
  return 1;
}

int restore(FILE* file) {
  BkupIo io(file, SECTION);
  float version = 0.0f;
  int32_t has = 0;
  if (!io.get_f32(&version) || !io.get_i32(&has)) return -1;
  if (has == 0) return 1;
  int32_t w[EST_BKUP_HEADER] = {};
  char texts[EST_BKUP_TEXTS] = {};
  if (!io.get_i32s(w, EST_BKUP_HEADER) || !io.get_bytes(texts, sizeof texts)) return -1;
  const int64_t ns = Vsum.numfilsca, nv = Vsum.numfilvec;
  if (ns < 0 || ns > MAX_LIST || nv < 0 || nv > MAX_LIST) return io.bad("variable list length out of range"), -1;
  const int64_t dsize = w[0];
  int64_t ij = 0, ijk = 0;
  if (dsize < 0 || w[2] < 0 || w[3] < 0 || w[4] < 0 || __builtin_mul_overflow(static_cast<int64_t>(w[2]), w[3], &ij) ||
      __builtin_mul_overflow(ij, static_cast<int64_t>(w[4]), &ijk) || ijk != dsize)
    return io.bad("block size out of range"), -1;
  // the cell records of such a block must be countable as the control record's are
  if ((w[2] + int64_t{1}) * (w[3] + int64_t{1}) * (w[4] + int64_t{1}) > INT32_MAX)
    return io.bad("cell count out of range"), -1;
  if (w[33] < 0 || w[34] < 0 || int64_t{w[33]} + w[34] > EST_MAX_VARS) return io.bad("variable count out of range"), -1;
  if (!io.fits(ns, 4)) return io.bad("scalar list beyond the section"), -1;
  std::vector<int32_t> scal(static_cast<size_t>(ns));
  if (!io.get_i32s(scal.data(), scal.size())) return -1;
  if (dsize > 0) {
    int32_t flag = 0;
    if (!io.get_i32(&flag)) return -1;
    if (flag == 1) {
      if (!io.fits(dsize + 1, 4)) return io.bad("reserved values beyond the section"), -1;
      if (!io.skip(4 * static_cast<size_t>(dsize + 1))) return -1;
    }
  }
  if (!io.fits(3 * nv + 2 * EST_MAX_STEPS + EST_MAX_STEPS * EST_VARS_PER_STEP, 4))
    return io.bad("vector list or step index beyond the section"), -1;
  std::vector<int32_t> vec(static_cast<size_t>(3 * nv));
  std::vector<int32_t> flags(EST_MAX_STEPS), steps(EST_MAX_STEPS);
  std::vector<int32_t> vars(static_cast<size_t>(EST_MAX_STEPS) * EST_VARS_PER_STEP);
  if (!io.get_i32s(vec.data(), vec.size()) || !io.get_i32s(flags.data(), flags.size()) ||
      !io.get_i32s(steps.data(), steps.size()) || !io.get_i32s(vars.data(), vars.size()))
    return -1;
  for (int32_t p : steps)
    if (p < 0) return io.bad("step position out of range"), -1;
  for (int32_t p : vars)
    if (p < 0) return io.bad("variable position out of range"), -1;

  // The name stays as the client gave it, so that a later save writes the same bytes; without
  // its file the session stays as it was.
  char fname[EST_FNAME_LEN + 1] = {};
  memcpy(fname, texts + 2 * EST_TITLE_LEN, EST_FNAME_LEN);
  char path[FILENAME_BUF + 1] = {};
  snprintf(path, sizeof path, "%s", fname);
  fix_filename_path(path);
  int st = 0;
  FILE* reopened = path[0] ? cx_fopen(path, 'r', &st) : nullptr;
  if (!reopened) return -1;

  // Everything read and checked: the reader takes it over.
  for (int k = 0; k < EST_BKUP_HEADER; ++k) Reserved[k] = w[k];
  Dsize = static_cast<int>(dsize);
  Coors = w[1];
  Im[0] = w[2], Im[1] = w[3], Im[2] = w[4];
  Estet_ncells = w[6];
  for (int k = 0; k < 6; ++k) Estet_ijk_range[k] = w[7 + k];
  Estet_iblank_option = w[13];
  Estet_part_id = w[32];
  Nbv1 = w[33];
  Nbv2 = w[34];
  memcpy(Estet_title1, texts, EST_TITLE_LEN);
  Estet_title1[EST_TITLE_LEN - 1] = '\0';
  memcpy(Estet_title2, texts + EST_TITLE_LEN, EST_TITLE_LEN);
  Estet_title2[EST_TITLE_LEN - 1] = '\0';
  memcpy(Estet_fname, fname, sizeof Estet_fname);
  Estscan.assign(scal.begin(), scal.end());
  Estvecn.assign(static_cast<size_t>(nv), {-1, -1, -1});
  for (int64_t v = 0; v < nv; ++v)
    for (int c = 0; c < 3; ++c) Estvecn[v][c] = vec[3 * v + c];
  estet_start_afresh();
  for (int s = 0; s < EST_MAX_STEPS; ++s) {
    Estet_step_indexed[s] = flags[s] ? 1 : 0;
    Estet_step_offset[s] = steps[s];
    for (int v = 0; v < EST_VARS_PER_STEP; ++v) Estet_var_offset[s][v] = vars[static_cast<size_t>(s) * EST_VARS_PER_STEP + v];
  }
  estet_keep_step_index();
  estet_close_file();
  Estet_file = reopened;
  cx_rewind(Estet_file);
  return 1;
}

}  // namespace

int estetread_bkup(FILE* file, int mode) {
  if (Data_format != DF_ESTET || !file) return 1;
  if (mode == 0) return save(file);
  if (mode == 2) return restore(file);
  return 1;
}
