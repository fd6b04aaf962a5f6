// Geometry hook over generated results files with mutated words: the first bytes pick the model
// and the byte orders, every further six bytes overwrite one word (position, value), and a final
// odd byte cuts the file short.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "readers/ansysread.h"
#include "reading/filename.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/ansyswriter.h"

namespace {

constexpr int kRoutines[] = {45, 82, 95, 92, 63, 62, 171, 1, 0, 90, 73, 5, 2, 49, 13, 72};

const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_ansys_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  corvexa_test::AnsysModel m = corvexa_test::ansys_hex_row(1 + data[0] % 4);
  m.types[0].routine = kRoutines[(data[0] >> 2) % (sizeof kRoutines / sizeof kRoutines[0])];
  if (data[1] & 1) m.elements[0].mat = 7;
  if (data[1] & 2) m.nodes[2].ax = 30.0;
  const bool swapped = (data[1] & 4) != 0;
  corvexa_test::AnsysImage img = corvexa_test::write_ansys(m, swapped);
  corvexa_test::ansys_mutate(&img, data + 2, size - 2);
  const std::string path = work_dir() + "/m.rst";
  if (!corvexa_test::ansys_write_file(path, img)) return 0;
  char dir[FILENAME_BUF];
  snprintf(dir, sizeof dir, "%s", work_dir().c_str());
  which_path(dir, 1);
  SwapBytes = (data[1] & 8) ? !swapped : swapped;
  Cx_err = 0;
  read_ansys("m.rst", 1);
  return 0;
}
