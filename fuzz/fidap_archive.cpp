// Archive section of the neutral-file reader: a section saved after reading a generated file,
// every three input bytes overwriting one of its bytes, a final byte cutting it short, is
// restored; whatever the restore accepts must then read values in bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fidapread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/errors.h"
#include "support/fidapwriter.h"

namespace {

// The section of a small dataset, written once.
const std::string& saved_section() {
  // The lambda runs on the first call only and its result is kept for the whole run. A failure is
  // kept as well: it yields an empty string, and every later input then returns at once.
  static std::string section = [] {
    char tmpl[] = "/tmp/fuzz_fidapbk_XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string dir = d ? d : "/tmp";
    corvexa_test::FidapFile f = corvexa_test::fidap_quad_grid(2, 1);
    for (int s = 0; s < 3; ++s) {
      corvexa_test::FidapStep st;
      st.time = s;
      corvexa_test::FidapBlock p;
      p.title = "PRESSURE";
      p.values.assign(6, 1.0 + s);
      corvexa_test::FidapBlock v;
      v.title = "VELOCITY";
      v.values.assign(18, 2.0 + s);
      st.blocks = {p, v};
      f.steps.push_back(st);
    }
    FILE* out = fopen((dir + "/a.fdneut").c_str(), "wb");
    if (!out) return std::string();
    const std::string bytes = corvexa_test::fidap_file(f);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
    char path[FILENAME_BUF];
    snprintf(path, sizeof path, "%s", dir.c_str());
    which_path(path, 1);
    alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
    Data_format = 2;
    if (read_fidap7("a.fdneut", 1) != 0) return std::string();
    FILE* t = tmpfile();
    if (!t) return std::string();
    fidapread_bkup(t, 0);
    std::string s;
    rewind(t);
    // c stays an int until it has been compared with EOF, so a 0xFF byte in the section does not
    // end the copy early.
    for (int c = fgetc(t); c != EOF; c = fgetc(t)) s += static_cast<char>(c);
    fclose(t);
    return s;
  }();
  return section;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // This is a copy, so the overwrites of one input do not reach the section the next one starts
  // from.
  std::string s = saved_section();
  if (s.empty()) return 0;
  FuzzBytes in{data, size};
  while (in.n >= 3) {
    const size_t at = (static_cast<size_t>(in.u8()) << 8 | in.u8()) % s.size();
    s[at] = static_cast<char>(in.u8());
  }
  // The remainder is at most size - 1, so at least one byte stays: with 100 bytes and a cut byte
  // of 130, 30 go and 70 are left. A second leftover byte is ignored.
  if (in.n >= 1) s.resize(s.size() - in.u8() % s.size());
  FILE* t = tmpfile();
  if (!t) return 0;
  fwrite(s.data(), 1, s.size(), t);
  rewind(t);
  Data_format = 2;
  Cx_err = 0;
  const int rc = fidapread_bkup(t, 2);
  fclose(t);
  if (rc != 1) return 0;
  // Three floats for each of Number_unodes + 1 entries and three more, so 6 nodes give 24. The
  // cast comes before the addition, which is then done in size_t.
  std::vector<float> vals(3 * (static_cast<size_t>(Number_unodes) + 1) + 3);
  for (int b = 0; b < 3; ++b)
    for (int step = 0; step < 3; ++step) {
      readfidap_scal(b, vals.data(), step, 0.5f);
      readfidap_vect(b, vals.data(), step, 0.5f);
    }
  int was = 0;
  FILE* h = open_fidap_file(&was);
  for (int v = 0; v < Vsum.alloc; ++v) get_fidap_node_value(3, v, 0, 0, 0, 2, h);
  null_fidap(1);
  Cx_err = 0;
  return 0;
}
