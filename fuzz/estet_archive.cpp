// Archive section of the structured results reader: a section saved after reading a generated
// file and building a part is restored with the input written over one of its regions (header,
// texts, lists, step index); whatever the restore accepts must then read values in bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sectionfuzz.h"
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
const std::string& dataset_section() {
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
    for (int& c : Part_cross) c = -1;
    if (readestet_geom("a.res") != 0 || estet_reread_grid() != 0) return std::string();
    if (estet_part_builder(1, 0, 2, 1, 0, 2, 1, 0, 1, 1, 1) != 0) return std::string();
    Estscan = {3, 2, -1, -1};
    Estvecn = {{0, -1, 1}};
    Vsum.numfilsca = 2;
    Vsum.numfilvec = 1;
    for (int s = 0; s < 3; ++s) estet_index_step(s);
    return ::saved_section(estetread_bkup);
  }();
  return section;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& s = dataset_section();
  if (s.size() < 168000 + 577) return 0;
  const size_t index = s.size() - 168000;  // step flags, then step and variable positions
  const size_t regions[] = {0, 8, 8 + 4 * 7, 148, 148 + 162, 565, 577, index, index + 4000, index + 8000, s.size() - 80};
  Data_format = 4;
  Vsum.numfilsca = 2;
  Vsum.numfilvec = 1;
  restore_overlaid(estetread_bkup, s, regions, sizeof regions / sizeof regions[0], data, size);
  if (Estet_file) {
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
  return 0;
}
