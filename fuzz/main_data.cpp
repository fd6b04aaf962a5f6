// The "main_data" section restore on a fresh server's section with the input written over one
// region of it (the first byte picks the int block, a definition table, the expressions, the
// recompute order or the data files; the rest of the input goes there, and a second byte above
// 127 also cuts the section after it). A section that restores is saved again.
#include <cstdint>
#include <string>

#include "archive/maindata.h"
#include "sectionfuzz.h"

namespace {

constexpr size_t kDefsAt = 386904;              // derived-variable tables of a section without lines
constexpr size_t kPartsAt = kDefsAt + 3 * 1200;  // derived parts
constexpr size_t kMathAt = kPartsAt + 20000;     // expressions
constexpr size_t kOrderAt = kMathAt + 1200;      // recompute order
constexpr size_t kFilesAt = kOrderAt + 47204;    // data-file flag
constexpr size_t kRegions[] = {4, kDefsAt, kPartsAt, kMathAt, kOrderAt, kFilesAt};

const std::string& fresh_section() {
  static const std::string bytes = saved_section(main_bkup);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  restore_overlaid(main_bkup, fresh_section(), kRegions, sizeof kRegions / sizeof kRegions[0], data, size);
  return 0;
}
