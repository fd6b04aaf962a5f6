#include "casesession.h"

#include <gtest/gtest.h>

namespace corvexa_test {

// Reads a generated case dataset of format 10 through the server up to the end of "read geom";
// false when the case reader is not linked in.
bool open_case_dataset(ServerSession& s, const std::string& dir, const GeomModel& m) {
  write_file(dir + "/model.geo", write_geometry(m, WriteOptions{}));
  write_file(dir + "/data.case", write_case(CaseSpec{.geometry = "model.geo", .match = ""}));
  s.command("set data type");
  s.send_int(10);
  s.command("set file path");
  s.send_string(dir);
  s.command("read casefile");
  s.send_string("data.case");
  if (s.recv_int() == -1) return false;
  s.recv_string();
  s.recv_string();
  s.command("read geom");
  s.send_string("model.geo");
  s.send_int(0);
  if (s.recv_int() != 0) return false;
  // The summary of the parts in the file: status, cap flag, counts, map and one row per part.
  if (s.recv_int() == 0) {
    if (s.recv_int() == 1) s.recv_int();
    int unstructured = s.recv_int(), structured = s.recv_int();
    if (unstructured + structured > 0) {
      s.recv_int();
      s.recv_ints();
      for (int i = 0; i < unstructured + structured; ++i) {
        s.recv_int();
        s.recv_string();
        s.recv_int();
        s.recv_ints();
        s.recv_int();
      }
    }
  }
  for (int k = 0; k < 5; ++k) s.recv_int();  // match flag, geometry change, labels, status
  return s.ok();
}

// "create corvexa parts" for file labels; the client numbers the server gives them.
std::vector<int> create_parts(ServerSession& s, const std::vector<int>& labels) {
  s.command("create corvexa parts");
  s.send_int(static_cast<int>(labels.size()));
  s.send_int(0);
  s.send_ints(labels);
  int n = s.recv_int();
  std::vector<int> numbers = s.recv_ints();
  std::vector<int> second = s.recv_ints();
  int status = s.recv_int();
  EXPECT_EQ(n, static_cast<int>(labels.size()));
  EXPECT_EQ(status, 0);
  s.command("stop corvexa parts");
  (void)second;
  return numbers;
}

std::vector<int> create_block_parts(ServerSession& s, const std::vector<BlockRange>& blocks) {
  s.command("create corvexa parts");
  s.send_int(static_cast<int>(blocks.size()));
  s.send_int(1);
  std::vector<int> labels;
  for (const BlockRange& b : blocks) labels.push_back(b.label);
  s.send_ints(labels);
  for (const BlockRange& b : blocks) {
    s.send_ints(b.range);
    s.send_int(b.iblank_sel);
  }
  int n = s.recv_int();
  std::vector<int> numbers = s.recv_ints();
  s.recv_ints();
  int status = s.recv_int();
  EXPECT_EQ(n, static_cast<int>(blocks.size()));
  EXPECT_EQ(status, 0);
  s.command("stop corvexa parts");
  return numbers;
}

}  // namespace corvexa_test
