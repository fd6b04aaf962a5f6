// Client side of the geometry download for end-to-end tests: "loadp_many" with its whole reply
// decoded (datasets are opened and parts built with the case-session helpers).
#pragma once

#include <functional>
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
// The same with a feature angle per part.
Download loadp_many(ServerSession& s, const std::vector<int>& numbers, const std::vector<int>& modes,
                    const std::vector<float>& angles);

// "minm" of one part: status 0 with its node count and (x, y, z) minimum and maximum, or the
// status alone.
struct PartExtents {
  int status = -1;
  int nodes = -1;
  std::vector<float> box;  // xmin, xmax, ymin, ymax, zmin, zmax
};
PartExtents part_extents(ServerSession& s, int part);

// Appends a node to a model; its 1-based number.
int add_node(GeomModel& m, float x, float y, float z);

// nx x ny x nz unit hexa8 cells moved by dx along x, as one unstructured part of the model
// (its nodes appended, i fastest).
GeomPart hexa_grid_part(GeomModel& m, int label, int nx, int ny, int nz, float dx = 0.0f);

// Section keyword of an element type.
const char* type_word(int type);
// A section of one element type, connectivity in global node numbers, ids 1 to the count.
ElemSection section(int type, std::vector<int> conn);
// A part of the given sections.
GeomPart section_part(int label, const std::string& desc, std::vector<ElemSection> sections);

// A block part of ni x nj x nk nodes, node (i, j, k) at (i, j, k); iblanked, with the nodes
// for which `blanked` holds given iblank 0, when `blanked` is given.
GeomPart lattice_block(int label, const std::string& desc, int ni, int nj, int nk,
                       const std::function<bool(int, int, int)>& blanked = nullptr);

// A label download as it came: the entries of each chunk, then every entry's position
// (x, y, z) and label.
struct LabelDownload {
  std::vector<int> chunks;
  std::vector<float> xyz;
  std::vector<int> labels;
};
// Reads label chunks (k, k rows of three floats, k labels) up to the closing 0, from the real
// server or an in-process link.
template <class Link>
LabelDownload recv_label_chunks(Link& l) {
  LabelDownload d;
  for (int k = l.recv_int(); k > 0; k = l.recv_int()) {
    d.chunks.push_back(k);
    int rows = l.recv_int(), cols = l.recv_int();
    if (rows != k || cols != 3) {
      d.chunks.push_back(-1);
      return d;
    }
    for (int i = 0; i < 3 * k; ++i) d.xyz.push_back(l.recv_float());
    std::vector<int> labels = l.recv_ints();
    d.labels.insert(d.labels.end(), labels.begin(), labels.end());
  }
  return d;
}
// The rows of three floats of a "shrink" reply after its count n (nothing when n is 0).
template <class Link>
std::vector<float> recv_centres(Link& l, int n) {
  std::vector<float> c;
  if (n <= 0) return c;
  int rows = l.recv_int(), cols = l.recv_int();
  if (rows != n || cols != 3) return c;
  for (int i = 0; i < 3 * n; ++i) c.push_back(l.recv_float());
  return c;
}

}  // namespace corvexa_test
