// Feeds arbitrary bytes to the measured readers: a step's geometry file in every storage (header,
// ids, coordinates) and the measured results file of "read meas".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

// 65536 particles, which caps ids at 256 KiB and xyz at 768 KiB with 4-byte values.
constexpr int MAX_FUZZ_PARTICLES = 1 << 16;  // the arrays the fuzzer may size

// The lambda runs on the first call only, so a process keeps one directory; /tmp itself stands in
// when mkdtemp fails.
const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_measured_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Mode "wb" truncates, so no bytes of a longer earlier input stay behind the new ones.
void put(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = fopen((work_dir() + "/" + name).c_str(), "wb");
  if (!f) return;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (!Tym.set[0]) alloc_init_tsets(0, TSET_GIVEN);
  if (!Tym.set[1]) alloc_init_tsets(1, TSET_GIVEN);
  Tym.meas_geom_tset = 0;
  snprintf(Data_path, FILENAME_BUF, "%s", work_dir().c_str());
  SwapBytes = (mode >> 2) & 1;
  Cx_err = 0;
  if (mode & 0x80) {
    put("m.res", data, size);
    read_measured_file("m.res");
    return 0;
  }
  put("p.mgeo", data, size);
  snprintf(Meas_geom_name, FILENAME_BUF, "p.mgeo");
  get_file_format_set_globals(Meas_geom_name);
  // Set after the format call so that the input decides the storage: mode 0x05 gives 5 % 3 = 2,
  // and its bit 2 turns SwapBytes on.
  MbinC = mode % 3;
  FILE* fp = nullptr;
  char label[MEAS_LABEL_BUF];
  int n = 0;
  if (read_meas_headers(0, 1, &fp, 0, label, &n) == 0 && n > 0 && n <= MAX_FUZZ_PARTICLES) {
    std::vector<int> ids(static_cast<size_t>(n));
    std::vector<float> xyz(3 * static_cast<size_t>(n));
    // Both reads start where the header read stopped, so the coordinates do not depend on how far
    // the id read got.
    long pos = ftell(fp);
    read_meas_node_ids(fp, n, ids.data());
    fseek(fp, pos, SEEK_SET);
    read_meas_coords(fp, 1, 0, n, xyz.data());
  }
  meas_fclose(fp);
  return 0;
}
