// Client side of the geometry exchanges for end-to-end tests: opening a generated case dataset,
// building its parts, and "loadp_many" with its whole reply decoded.
#pragma once

#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"

namespace corvexa_test {

// Reads a generated case dataset of format 10 through the server up to the end of "read geom";
// false when the case reader is not linked in.
bool open_case_dataset(ServerSession& s, const std::string& dir, const GeomModel& m);
// "create corvexa parts" for file labels of unstructured parts; the client numbers given back.
std::vector<int> create_parts(ServerSession& s, const std::vector<int>& labels);
// The same for one structured part: 1-based ranges (min, max, step per direction) and the
// iblank selection.
std::vector<int> create_block_part(ServerSession& s, int label, const std::vector<int>& ranges, int sel);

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

}  // namespace corvexa_test
