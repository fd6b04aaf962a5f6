// Client-side steps shared by end-to-end tests: read a generated case dataset through the server
// and have it build parts, as the graphical client does.
#pragma once

#include <string>
#include <vector>

#include "support/datasetwriter.h"
#include "support/harness.h"

namespace corvexa_test {

// Writes model.geo and data.case into dir and reads them through the server up to the end of
// "read geom"; false when a step fails (e.g. the case reader is not linked in).
bool open_case_dataset(ServerSession& s, const std::string& dir, const GeomModel& m,
                       const WriteOptions& o = WriteOptions{});
// The same steps for a dataset already written into dir.
bool read_case_files(ServerSession& s, const std::string& dir, const std::string& case_name,
                     const std::string& geometry);


struct BuiltParts {
  std::vector<int> clients;  // client numbers the server gave
  std::vector<int> labels;   // their file labels
  int status = -1;
};

// "create corvexa parts" for unstructured file labels, then "stop corvexa parts".
BuiltParts create_parts(ServerSession& s, const std::vector<int>& labels);

// The same for structured blocks: each file label with its nine range words (i, j, k minimum,
// maximum and step, 1-based) and its iblank selection.
struct BlockRange {
  int label;
  std::vector<int> range;
  int iblank_sel;
};
BuiltParts create_block_parts(ServerSession& s, const std::vector<BlockRange>& blocks);
inline BuiltParts create_block_part(ServerSession& s, int label, const std::vector<int>& range, int iblank_sel) {
  return create_block_parts(s, {{label, range, iblank_sel}});
}

}  // namespace corvexa_test
