// Client side of the geometry download for end-to-end tests: "loadp_many" with its whole reply
// decoded (datasets are opened and parts built with the case-session helpers).
#pragma once

#include <string>
#include <vector>

#include "casesession.h"
#include "datasetwriter.h"
#include "harness.h"

namespace corvexa_test {

// One part's geometry as the download sent it.
struct PartGeometry {
  std::vector<float> x, y, z;
  std::vector<std::vector<int>> chunk_starts;  // per chunk
  std::vector<std::vector<int>> chunk_refs;
  // Every polygon of the stream, its references cut by the starts.
  std::vector<std::vector<int>> polygons() const;
};

struct Download {
  std::vector<int> missing, modes, nodes, polys, refs, structured;
  std::vector<PartGeometry> parts;  // one per requested part; empty for those that sent nothing
};

// "loadp_many" for the parts and modes (displacements -1, factors 0, angles 30).
Download loadp_many(ServerSession& s, const std::vector<int>& numbers, const std::vector<int>& modes);

// Appends a node to a model; its 1-based number.
int add_node(GeomModel& m, float x, float y, float z);

// nx x ny x nz unit hexa8 cells moved by dx along x, as one unstructured part of the model
// (its nodes appended, i fastest).
GeomPart hexa_grid_part(GeomModel& m, int label, int nx, int ny, int nz, float dx = 0.0f);

}  // namespace corvexa_test
