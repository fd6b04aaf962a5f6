// Movie files: a generated file (line end chosen by the first byte), every three further input
// bytes overwriting one byte of it, a final byte cutting it short, read into parts first and
// then again as a re-read while the connectivity changes. Whatever the reader accepts must
// stay inside its lists.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "drop_parts.h"
#include "fuzzbytes.h"
#include "readers/movieread.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "support/zompwriter.h"

namespace {

std::string base_file(uint8_t pick) {
  corvexa_test::MovieFile m;
  for (int i = 0; i < 9; ++i) m.nodes.push_back({float(i), float(i % 2), 0.0f});
  m.elements = {{1, 2, 3}, {2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 9}};
  m.ranges = {{1, 3}, {2, 5}};
  m.line_end = pick & 1 ? " \r" : "";
  return corvexa_test::movie_file(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_zomp_movie_" + std::to_string(getpid()) + ".geo";
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  if (!write_mutated(in, base_file(pick), path)) return 0;
  Data_path[0] = '\0';
  Geom_change = 0;
  if (readmovie_geom(path.c_str(), 1) == 0 && (pick & 2)) {
    Geom_change = 2;
    readmovie_geom(path.c_str(), 0);
    Geom_change = 0;
  }
  fuzz_drop_parts();
  return 0;
}
