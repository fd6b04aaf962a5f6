// Client steps shared by end-to-end tests that read a generated own-format case dataset.
#pragma once

#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"

namespace corvexa_test {

// Writes the model as "model.geo" with "data.case" into dir and reads it through the server (format
// 10) up to the end of "read geom"; false when the case reader is not linked in.
bool open_case_dataset(ServerSession& s, const std::string& dir, const GeomModel& m);
// "create corvexa parts" for file labels; the client numbers the server gives them.
std::vector<int> create_parts(ServerSession& s, const std::vector<int>& labels);
// The same for structured blocks: each file label with its nine range words (i, j, k minimum,
// maximum and step, 1-based) and its iblank selection. Expects one part per block and status 0.
struct BlockRange {
  int label;
  std::vector<int> range;
  int iblank_sel;
};
std::vector<int> create_block_parts(ServerSession& s, const std::vector<BlockRange>& blocks);

}  // namespace corvexa_test
