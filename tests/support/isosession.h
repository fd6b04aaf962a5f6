// Client side of isosurfaces for end-to-end tests: the "isosurf" request, and everything the
// client downloads of the surface part.
#pragma once

#include <vector>

#include "harness.h"

namespace corvexa_test {

// "isosurf" of field kind `kind` (0: the variable `var`; 2: the x coordinate, `var` -1) at
// `level` in the identity frame, of the parents, into client part `part`. Sends only.
void send_isosurf(ServerSession& s, int kind, int var, float level, const std::vector<int>& parents, int part);

// A part as the client gets it: the "loadp_many" nodes (x row, y row, z row) and polygons, then
// per active variable of "load results" its two header ints and its real values.
struct SurfaceDownload {
  std::vector<float> xyz;
  std::vector<std::vector<int>> polys;
  std::vector<std::vector<float>> values;
  bool operator==(const SurfaceDownload&) const = default;
};
SurfaceDownload download_surface(ServerSession& s, int part);

}  // namespace corvexa_test
