// Structured results files: a generated file (coordinate kind, variable counts, cell variables
// and byte order chosen by the first byte), every three further input bytes overwriting one of
// its bytes, a final byte cutting it short, goes through "read geom", the record readers, the
// step index and the value hooks. Whatever they accept must stay within the arrays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "readers/estetread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/estetwriter.h"

namespace {

const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_estet_XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string out = d ? d : "/tmp";
    snprintf(Data_path, sizeof Data_path, "%s", out.c_str());
    return out;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = work_dir();
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  const int nbv2 = pick & 1 ? 2 : 0;
  const int nbv1 = pick & 2 ? 8 : 2;
  corvexa_test::EstetLayout l = corvexa_test::estet_block(3, 2 + (pick >> 6), 2, nbv1, nbv2, 2);
  l.coors = (pick >> 2) % 3;
  if (l.coors == 2) {
    const size_t n = static_cast<size_t>(corvexa_test::estet_nodes(l));
    l.a.assign(n, 1.0f), l.b.assign(n, 2.0f), l.c.assign(n, 3.0f);
  }
  l.big_endian = (pick >> 4) & 1;
  std::string bytes = corvexa_test::write_estet(l);
  while (in.n >= 3) {
    const size_t at = (static_cast<size_t>(in.u8()) << 8 | in.u8()) % bytes.size();
    bytes[at] = static_cast<char>(in.u8());
  }
  if (in.n >= 1) bytes.resize(bytes.size() - in.u8() % bytes.size());
  FILE* f = fopen((dir + "/f.res").c_str(), "wb");
  if (!f) return 0;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  Isockt = -1;
  Data_format = 4;
  SwapBytes = l.big_endian ? 1 : 0;
  if (readestet_geom("f.res") == 0) {
    Namevar.assign(static_cast<size_t>(Nbv1 + Nbv2), {});
    Unitvar.assign(static_cast<size_t>(Nbv1 + Nbv2), {});
    estet_read_names();
    estet_reread_grid();
    Estscan.clear();
    for (int v = 0; v < Nbv1 + Nbv2; ++v) Estscan.push_back(v);
    Estvecn = {{0, -1, Nbv1 + Nbv2 - 1}};
    std::vector<float> a(static_cast<size_t>(Dsize) + 1), b(3 * (static_cast<size_t>(Dsize) + 1));
    for (int step = 0; step < 3; ++step) {
      for (int r = 0; r < Nbv1 + Nbv2; ++r) readestet_scal(r, a.data(), step, 0.5f);
      readestet_vect(0, b.data(), step, 0.5f);
      float v = 0.0f;
      if (estet_index_step(step) == 0)
        for (int fv = 0; fv < Nbv1 + Nbv2; ++fv)
          for (int node : {1, Dsize}) estet_node_value(step, fv, node, &v);
    }
  }
  stop_estet_parts();
  estet_close_file();
  return 0;
}
