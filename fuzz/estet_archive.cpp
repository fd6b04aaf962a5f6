// Archive section of the structured results reader: a section saved after reading a generated
// file and building a part, every three input bytes overwriting one of its bytes, a final byte
// cutting it short, is restored; whatever the restore accepts must then read values in bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "model/part.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/estetread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/estetwriter.h"

namespace {

// The section of a small dataset, written once.
const std::string& saved_section() {
  static std::string section = [] {
    char tmpl[] = "/tmp/fuzz_estetbk_XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string dir = d ? d : "/tmp";
    snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
    corvexa_test::EstetLayout l = corvexa_test::estet_block(3, 3, 2, 3, 1, 3);
    const std::string bytes = corvexa_test::write_estet(l);
    FILE* out = fopen((dir + "/a.res").c_str(), "wb");
    if (!out) return std::string();
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
    Isockt = -1;
    Data_format = 4;
    SwapBytes = 1;
    if (readestet_geom("a.res") != 0 || estet_reread_grid() != 0) return std::string();
    if (estet_part_builder(1, 0, 2, 1, 0, 2, 1, 0, 1, 1, 1) != 0) return std::string();
    Estscan = {3, 2, -1, -1};
    Estvecn = {{0, -1, 1}};
    Vsum.numfilsca = 2;
    Vsum.numfilvec = 1;
    for (int s = 0; s < 3; ++s) estet_index_step(s);
    FILE* t = tmpfile();
    if (!t) return std::string();
    estetread_bkup(t, 0);
    std::string s;
    rewind(t);
    for (int c = fgetc(t); c != EOF; c = fgetc(t)) s += static_cast<char>(c);
    fclose(t);
    return s;
  }();
  return section;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s = saved_section();
  if (s.empty()) return 0;
  FuzzBytes in{data, size};
  while (in.n >= 3) {
    const size_t at = (static_cast<size_t>(in.u8()) << 8 | in.u8()) % s.size();
    s[at] = static_cast<char>(in.u8());
  }
  if (in.n >= 1) s.resize(s.size() - in.u8() % s.size());
  FILE* t = tmpfile();
  if (!t) return 0;
  fwrite(s.data(), 1, s.size(), t);
  rewind(t);
  Data_format = 4;
  Vsum.numfilsca = 2;
  Vsum.numfilvec = 1;
  if (estetread_bkup(t, 2) == 1 && Estet_file) {
    std::vector<float> a(static_cast<size_t>(Number_unodes) + 1), b(3 * (static_cast<size_t>(Number_unodes) + 1));
    for (int step = 0; step < 3; ++step) {
      for (int r = 0; r < 2; ++r) readestet_scal(r, a.data(), step, 0.5f);
      readestet_vect(0, b.data(), step, 0.5f);
      float v = 0.0f;
      for (int f = 0; f < Nbv1 + Nbv2; ++f) estet_node_value(step, f, 1, &v);
    }
    estet_reread_grid();
    stop_estet_parts();
  }
  fclose(t);
  return 0;
}
