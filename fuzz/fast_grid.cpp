// Tetrahedral grids with tagged triangles: a generated grid (storage, byte order and change code
// chosen by the first byte), every three further input bytes overwriting one of its bytes, a final
// byte cutting it short, goes through the storage test, the reading steps and the part builder.
// Whatever they accept must index only within the grid's arrays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drop_parts.h"
#include "fuzzbytes.h"
#include "readers/fastunsread.h"
#include "reading/geomnames.h"
#include "server/flags.h"
#include "support/fastwriter.h"

namespace {

const std::string& grid_path() {
  static std::string path = [] {
    char tmpl[] = "/tmp/fuzz_fastgrid_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(fd >= 0 ? tmpl : "");
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  corvexa_test::FastLayout l;
  l.storage = static_cast<corvexa_test::FastStorage>(pick % 3);
  l.order = (pick >> 2) & 1 ? corvexa_test::Endian::Little : corvexa_test::Endian::Big;
  l.per_line = (pick >> 3) & 3;
  corvexa_test::FastGrid g = corvexa_test::fast_block(2, 1, 1);
  g.tags[3] = 4999;
  std::string bytes = corvexa_test::fast_grid(g, l);
  while (in.n >= 3) {
    const uint8_t where = in.u8();
    const size_t at = static_cast<size_t>(in.u8()) * 256 + where;
    const uint8_t value = in.u8();
    bytes[at % bytes.size()] = static_cast<char>(value);
  }
  if (in.n) bytes.resize(bytes.size() * in.u8() / 256);
  const std::string& path = grid_path();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  SwapBytes = l.order == corvexa_test::Endian::Big ? 1 : 0;
  Geom_change = (pick >> 5) % 3;
  const int storage = fastuns_storage_of(path.c_str());
  if (storage >= 0) {
    Fast_storage = storage;
    fastuns_read_grid(path.c_str(), 1);
  }
  fuzz_drop_parts();
  for (int& n : Part_numbers_client) n = -1;
  fastuns_free_grid();
  return 0;
}
