// Version-4 geometry files in the three forms: a generated model of polygons and solids (form
// and byte order chosen by the first byte), every three further input bytes overwriting one
// byte, a final byte cutting it short, read first (with its change-file exchange) and then as
// a re-read. With bit 32 of the first byte the model is a sheet of quads whose lists span
// several of the reader's pieces, changed and cut anywhere. Whatever the reader accepts must
// stay inside its lists and banks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "drop_parts.h"
#include "fuzzbytes.h"
#include "linkdrive.h"
#include "readers/zomp4read.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/zompwriter.h"

namespace {

// The form, byte order and 2d marker the first byte picks.
corvexa_test::Zomp4File picked(uint8_t pick) {
  using corvexa_test::ZompForm;
  corvexa_test::Zomp4File z;
  const ZompForm forms[3] = {ZompForm::Ascii, ZompForm::CBinary, ZompForm::FortranBinary};
  z.form = forms[pick % 3];
  z.order = pick & 4 ? corvexa_test::Endian::Little : corvexa_test::Endian::Big;
  z.marker_2d = pick & 8;
  return z;
}

std::string base_file(uint8_t pick) {
  corvexa_test::Zomp4File z = picked(pick);
  for (float zc : {0.0f, 1.0f})
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) z.nodes.push_back({float(x), float(y), zc});
  z.nodes.push_back({0.5f, 0.5f, 2.0f});
  z.polygons = {{1, 2, 3, 4}, {1, 2, 6, 5}, {5, 6, 7, 8}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8},
                {5, 6, 9},    {6, 7, 9},    {7, 8, 9},    {8, 5, 9},    {1, 2},       {1, 2, 3, 4, 5, 6}};
  z.labels = {1, 1, 2, 1, 1, 1, 3, 3, 3, 3, 4097, 0};
  z.solids = {{1, 2, 3, 4, 5, 6}, {3, 7, 8, 9, 10}, {7, 8, 9, 10}};
  return corvexa_test::zomp4_file(z);
}

// A sheet of 120 x 80 quads in three parts: its polygon list, coordinates and labels each fill
// more than one piece of a read.
std::string sheet_file(uint8_t pick) {
  corvexa_test::Zomp4File z = picked(pick);
  constexpr int NX = 120, NY = 80;
  for (int j = 0; j <= NY; ++j)
    for (int i = 0; i <= NX; ++i) z.nodes.push_back({float(i), float(j), 0.0f});
  for (int j = 0; j < NY; ++j)
    for (int i = 0; i < NX; ++i) {
      const int a = j * (NX + 1) + i + 1;
      z.polygons.push_back({a, a + 1, a + NX + 2, a + NX + 1});
      z.labels.push_back(1 + (j * 3) / NY);
    }
  return corvexa_test::zomp4_file(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_zomp4_geom_" + std::to_string(getpid()) + ".geo";
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  if (pick & 32 ? !write_mutated_wide(in, sheet_file(pick), path) : !write_mutated(in, base_file(pick), path))
    return 0;
  Data_path[0] = '\0';
  Geom_change = 0;
  SwapBytes = pick & 4 ? 0 : 1;
  // The client's answer to the first read: no change file (withheld for the by-hand time-out
  // check, so the read waits).
  const int32_t no_change = 0;
  const size_t answer = fuzz_link::hold_link() ? 0 : sizeof no_change;
  fuzz_run_handler(reinterpret_cast<const uint8_t*>(&no_change), answer, 0, true, [pick] {
    const int rc = readzomp4_geom(path.c_str(), 1);
    if (rc == 0 && (pick & 16)) {
      Geom_change = 2;
      readzomp4_geom(path.c_str(), 0);
      Geom_change = 0;
    }
  });
  fuzz_drop_parts();
  return 0;
}
