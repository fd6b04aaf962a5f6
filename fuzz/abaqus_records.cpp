// Feeds arbitrary bytes to the ABAQUS record layer in both forms (the first byte decides the form
// and the byte order), reading and decoding every record and seeking back to the positions seen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "readers/abaqusread.h"
#include "server/flags.h"

// The layer's messages go to standard output; keep them out of the fuzzer's log.
static FILE* const Quiet = freopen("/dev/null", "w", stdout);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SwapBytes = data[0] & 1;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (bytes.empty()) bytes.push_back(0);
  FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!fp) return 0;
  open_abaqus_stream(fp);
  static int32_t ints[ABAQUS_MAX_WORDS];
  static double reals[ABAQUS_MAX_WORDS];
  static char texts[ABAQUS_MAX_WORDS][ABAQUS_TEXT_LEN];
  std::vector<int64_t> seen;
  for (int pass = 0; pass < 2; ++pass) {
    for (int guard = 0; guard < 10000; ++guard) {
      int key = 0;
      int64_t pos = 0;
      int rc = next_abaqus_record(&key, &pos);
      if (rc == 1 || rc == ABAQUS_EOF) {
        int ni, nr, nt;
        get_abaqus_record_data(&ni, &nr, &nt, ints, reals, texts);
        if (pass == 0 && rc == 1) seen.push_back(pos);
      }
      if (rc != 1) break;
    }
    if (seen.empty()) break;
    int64_t back = seen[seen.size() / 2];
    seek_abaqus_record(Abaqus_file, Abaqus_form == ABAQUS_BINARY ? back : back - 3, SEEK_SET, Abaqus_form);
  }
  close_abaqus_file();
  return 0;
}
