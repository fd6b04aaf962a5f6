// The "main_data" section restore on a fresh server's section with the input written over one
// region of it (the first byte picks the int block, a definition table, the expressions, the
// recompute order or the data files; the rest of the input goes there, and a second byte above
// 127 also cuts the section after it). A section that restores is saved again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/maindata.h"
#include "memfile.h"

namespace {

constexpr size_t kDefsAt = 386904;              // derived-variable tables of a section without lines
constexpr size_t kPartsAt = kDefsAt + 3 * 1200;  // derived parts
constexpr size_t kMathAt = kPartsAt + 20000;     // expressions
constexpr size_t kOrderAt = kMathAt + 1200;      // recompute order
constexpr size_t kFilesAt = kOrderAt + 47204;    // data-file flag
constexpr size_t kRegions[] = {4, kDefsAt, kPartsAt, kMathAt, kOrderAt, kFilesAt};

const std::string& fresh_section() {
  static const std::string bytes = [] {
    std::string out;
    FILE* f = tmpfile();
    if (f && main_bkup(f, 0) == 1) {
      long n = ftell(f);
      out.resize(static_cast<size_t>(n));
      rewind(f);
      if (fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    }
    if (f) fclose(f);
    return out;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || fresh_section().empty()) return 0;
  std::string section = fresh_section();
  size_t at = kRegions[data[0] % (sizeof kRegions / sizeof kRegions[0])];
  size_t n = size - 2;
  if (at + n > section.size()) section.resize(at + n);
  section.replace(at, n, reinterpret_cast<const char*>(data + 2), n);
  if (data[1] > 127) section.resize(at + n);
  FILE* f = fuzz_memfile("main_data", reinterpret_cast<const uint8_t*>(section.data()), section.size());
  if (!f) return 0;
  if (main_bkup(f, 2) == 1) {
    FILE* out = tmpfile();
    if (out) {
      main_bkup(out, 0);
      fclose(out);
    }
  }
  fclose(f);
  return 0;
}
