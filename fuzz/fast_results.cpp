// Results description and value files of tetrahedral grids: a generated description and a
// solution or function file (storage and form chosen by the first byte), every three further input
// bytes overwriting one byte of either, a final byte cutting the value file short. The scan runs
// on the description and the column reader on the value file; what they accept must stay within
// the value array and the description tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fastunsread.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/fastwriter.h"

namespace {

constexpr int kNodes = 16;

const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_fastres_XXXXXX";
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

void save(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

const char kDescription[] =
    "# run\nfree\n2 1 2\n3\n0.0 0.5\n 1.0\n1 1\ngrid*\nq*.q Q 1 Density\nf*.f F 2\nq*.q S 2 3 4 Momentum\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = work_dir();
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  corvexa_test::FastLayout l;
  l.storage = static_cast<corvexa_test::FastStorage>(pick % 3);
  const bool function = (pick >> 2) & 1;
  corvexa_test::FastValues v;
  v.function = function;
  v.fixed12 = (pick >> 3) & 1;
  const int ncols = function ? 1 + (pick >> 4) % 4 : 5;
  for (int c = 0; c < ncols; ++c) {
    std::vector<float> col;
    for (int i = 0; i < kNodes; ++i) col.push_back(static_cast<float>(c * 100 + i));
    v.columns.push_back(col);
  }
  std::string values = corvexa_test::fast_values(v, l);
  std::string desc = kDescription;
  while (in.n >= 3) {
    const uint8_t where = in.u8();
    const size_t at = static_cast<size_t>(in.u8()) * 4 + (where >> 1);
    const uint8_t value = in.u8();
    std::string& target = (where & 1) ? values : desc;
    target[at % target.size()] = static_cast<char>(value);
  }
  if (in.n) values.resize(values.size() * in.u8() / 256);
  save(dir + "/run.desc", desc);
  save(dir + "/q1.q", values);
  Fast_storage = l.storage == corvexa_test::FastStorage::Ascii ? 0 : l.storage == corvexa_test::FastStorage::CBinary ? 1 : 2;
  Fast_do_free = (pick >> 6) & 1;
  Number_unodes = kNodes;
  SwapBytes = 1;
  Cx_err = 0;
  readfastuns_resu("run.desc");
  free_q_files();
  vars_free_all();
  std::vector<float> out(3 * (kNodes + 1), 0.0f);
  FILE* f = fopen((dir + "/q1.q").c_str(), "rb");
  if (f) {
    const int want[3] = {(pick >> 5) % 6, 2, 5};
    fastuns_read_columns(f, function, want, 3, out.data(), false);
    rewind(f);
    fastuns_read_columns(f, function, want, 1, out.data(), false);
    fclose(f);
  }
  Cx_err = 0;
  return 0;
}
