// Reads arbitrary bytes as an ABAQUS results file (and, when the first byte asks, the rest split
// into a printed output file) through the whole model reading: release, counts, sets, parts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/part.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "readers/abaqusread.h"
#include "server/flags.h"

static FILE* const Quiet = freopen("/dev/null", "w", stdout);

static void put(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, n, f);
  fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string dir = [] {
    char tmpl[] = "/tmp/corvexa_fuzz_abaqusXXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
  SwapBytes = data[0] & 1;
  size_t split = (data[0] & 2) ? (size - 1) / 2 : size - 1;
  put(dir + "/f.fil", data + 1, split);
  if (data[0] & 2) put(dir + "/f.dat", data + 1 + split, size - 1 - split);
  else unlink((dir + "/f.dat").c_str());
  read_abaqus("f.fil", 1);
  close_abaqus_file();
  free_q_files();
  for (int s = Numparts - 1; s >= 0; --s) delete_part_internal(s, Parts[s] ? Parts[s]->gui_part_num : -1);
  return 0;
}
