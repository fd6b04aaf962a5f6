// Archive section and coordinate files of tetrahedral grids: a section saved from a small grid
// state (coordinates held or not, chosen by the first byte) and a coordinate file of that grid,
// every three further input bytes overwriting one byte of either, a final byte cutting the
// section short. The restore must refuse or accept it without reading beyond what it sized, and
// the coordinate update must read the mutated file within the grid's arrays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzbytes.h"
#include "model/timesets.h"
#include "readers/fastunsread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/fastwriter.h"

namespace {

const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_fastbk_XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    char path[FILENAME_BUF];
    snprintf(path, sizeof path, "%s", s.c_str());
    which_path(path, 1);
    alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
    return s;
  }();
  return dir;
}

std::string saved_section(bool held) {
  Data_format = 9;
  fastuns_free_grid();
  Fast_nnodes = 16;
  Fast_ntris = 3;
  Fast_ntets = 2;
  Fast_storage = 1;
  Fast_coord_offset = 12;
  snprintf(Fast_scal_file[3], FAST_TEMPLATE_LEN, "%s", "q**.q");
  Fast_scal_type[3][0] = 'Q';
  if (held) fastuns_hold_coords("fuzz");
  FILE* t = tmpfile();
  if (!t) return std::string();
  fastunsread_bkup(t, 0);
  std::string s;
  rewind(t);
  for (int c = fgetc(t); c != EOF; c = fgetc(t)) s += static_cast<char>(c);
  fclose(t);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = work_dir();
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  static const std::string sections[2] = {saved_section(false), saved_section(true)};
  std::string s = sections[pick & 1];
  corvexa_test::FastLayout l;
  l.storage = static_cast<corvexa_test::FastStorage>((pick >> 1) % 3);
  std::string coords = corvexa_test::fast_grid(corvexa_test::fast_block(3, 1, 1), l);
  if (s.empty()) return 0;
  while (in.n >= 3) {
    const uint8_t where = in.u8();
    const size_t at = (static_cast<size_t>(in.u8()) << 8 | where) >> 1;
    const uint8_t value = in.u8();
    std::string& target = (where & 1) ? coords : s;
    target[at % target.size()] = static_cast<char>(value);
  }
  if (in.n) s.resize(s.size() - in.u8() % s.size());
  FILE* t = tmpfile();
  if (!t) return 0;
  fwrite(s.data(), 1, s.size(), t);
  rewind(t);
  Data_format = 9;
  Geom_change = (pick >> 3) % 3;
  Cx_err = 0;
  const int rc = fastunsread_bkup(t, 2);
  fclose(t);
  if (rc == 1) {
    FILE* f = fopen((dir + "/coords").c_str(), "wb");
    if (f) {
      fwrite(coords.data(), 1, coords.size(), f);
      fclose(f);
      snprintf(Modl_geom_name, FILENAME_BUF, "%s", "coords");
      SwapBytes = (pick >> 5) & 1;
      update_fastuns_coords(1, 0, nullptr, 0, (pick >> 6) ? 0.5f : 0.0f);
    }
  }
  fastuns_free_grid();
  Cx_err = 0;
  return 0;
}
