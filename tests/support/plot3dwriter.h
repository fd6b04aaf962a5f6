// Writer of PLOT3D grid files for the reader's tests: ASCII, C binary or Fortran binary; one to
// three dimensions; one or many zones; with or without iblank values; floats or doubles; either
// byte order; Fortran records that may hold more bytes than their values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

enum class P3dForm { Ascii = 0, CBinary = 1, Fortran = 2 };

struct P3dZone {
  int i = 1, j = 1, k = 1;
  std::vector<float> x, y, z;   // i fastest, then j, then k
  std::vector<int32_t> iblank;  // one per node when the grid is iblanked
};

struct P3dGridSpec {
  P3dForm form = P3dForm::CBinary;
  int dims = 3;               // coordinates and sizes per zone: 1, 2 or 3
  bool multi = false;         // the file begins with the zone count
  bool iblanked = false;
  bool doubles = false;       // binary coordinates as 8-byte doubles
  bool big_endian = true;     // the server's default "swapbytes" reads big-endian files
  int record_pad = 0;         // extra bytes at the end of every Fortran record
  std::vector<P3dZone> zones;
};

// A zone of i x j x k nodes whose coordinates are x = i0 + 1.5 * i + zone offset, y = 2 * j + 0.25,
// z = 3 * k + 0.5 (so every value has a fraction), iblank values from `ib` (repeated over the
// nodes) or none when `ib` is empty.
P3dZone make_p3d_zone(int i, int j, int k, float offset = 0.0f, const std::vector<int32_t>& ib = {});

std::string write_plot3d_grid(const P3dGridSpec& spec);

}  // namespace corvexa_test
