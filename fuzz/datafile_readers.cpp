// Feeds arbitrary bytes to the binary record readers and the line reader, in every storage and
// swap mode, through a memory-backed stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "reading/datafile.h"
#include "reading/textline.h"
#include "server/flags.h"

// Replays the input through one of four reader routes, in a storage and byte-swap mode picked by
// its first byte. That byte is reused: mod 3 sets BinC, bit 2 sets SwapBytes and bits 3-4 pick the
// route, so 13 gives BinC 1, swapping on and the integer and array route. The loop ends at end of
// stream, after 64 steps, or when a checked read fails and sets step to 64.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  corvexa_storage_of_bytes(data, size);
  FILE* fp = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
  if (!fp) return 0;
  if (size == 0) fgetc(fp);
  BinC = mode % 3;
  SwapBytes = (mode >> 2) & 1;
  std::vector<int32_t> ints(64);
  std::vector<float> flts(192);
  std::vector<double> dbls(64);
  char rec[80];
  char line[LINE_BUF];
  char words[PARSE_WORDS][LINE_BUF];
  for (int step = 0; step < 64 && !feof_test(fp); ++step) {
    int32_t n = 0;
    switch ((mode >> 3) % 4) {
      case 0:
        if (bin_aline(fp, rec, BinC) != 0) step = 64;
        parse_line(rec, words);
        break;
      case 1:
        if (bin_int(fp, &n) != 0) step = 64;
        {
          // The unsigned cast keeps a negative n from giving a negative count: -1 becomes 60. The
          // range 0 to 64 fits ints and dbls, and flts has room for three floats per count.
          int count = static_cast<int>(static_cast<uint32_t>(n) % 65u);
          bin_intarray(fp, ints.data(), count);
          bin_crd(fp, flts.data(), count);
          bin_dblarray(fp, dbls.data(), count);
        }
        break;
      case 2:
        if (bufgets(fp, line) != 0) step = 64;
        parse_line(line, words);
        is_element(words[0]);
        replace_illegal(line);
        break;
      default:
        extra_chars(fp, mode % 90);
        if (bufgets(fp, line) != 0) step = 64;
        break;
    }
  }
  found_to_be_ascii(fp);
  fclose(fp);
  return 0;
}
