// A second dataset read in the same session through the real server: nothing the first one
// left behind (cached step places, reader kinds, part numbers) decides how the second is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casesession.h"
#include "fieldcase.h"
#include "geomsession.h"
#include "harness.h"
#include "stepdataset.h"

using namespace corvexa_test;

namespace {

constexpr int kSlotQq = 1;  // the case file's first variable

// Reads the step dataset of dir, builds its plate, activates "qq"; the plate's client number.
int open_steps(ServerSession& s, const std::string& dir) {
  if (!read_case_files(s, dir, "steps.case", "plate.geo")) return -1;
  BuiltParts b = create_parts(s, {STEP_PLATE_LABEL});
  if (b.status != 0 || b.clients.size() != 1) return -1;
  s.command("add scalar");
  s.send_int(kSlotQq);
  if (s.recv_int() != 0) return -1;
  return b.clients[0];
}

}  // namespace

// All steps in one file: the places of the steps found in the first dataset's files are not
// those of the second's, whose lines are longer.
TEST(NextDataset, SingleFileStepsAreFoundAnewInTheNextCase) {
  const std::string a = make_temp_dir("nextcase_a"), b = make_temp_dir("nextcase_b");
  write_step_dataset(a, true);
  WriteOptions wide;
  wide.trailing_blanks = 7;
  wide.crlf = true;
  write_step_dataset(b, true, wide);
  ServerSession s;
  ASSERT_TRUE(s.start());
  int part = -1;
  for (const std::string& dir : {a, b}) {
    SCOPED_TRACE(dir);
    if (part > 0) {
      // the client lets go of the first dataset's part before it reads the next
      s.command("delete");
      s.send_int(part);
    }
    part = open_steps(s, dir);
    ASSERT_GT(part, 0) << s.stderr_text();
    for (int step : {2, 1, 0}) {
      field_update(s, static_cast<float>(step));
      std::vector<float> v = field_node_values(s, part, kSlotQq, false);
      ASSERT_EQ(v.size(), static_cast<size_t>(STEP_PLATE_NODES + 1)) << step << s.stderr_text();
      for (int n = 1; n <= STEP_PLATE_NODES; ++n) EXPECT_EQ(v[static_cast<size_t>(n)], step_qq(n, step)) << step;
    }
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// A "read geom" that cannot open its file is no new dataset: the parts built before keep their
// client numbers and go on answering.
TEST(NextDataset, AFailedReadGeomLeavesThePartsTheirNumbers) {
  const std::string dir = make_temp_dir("nextcase_fail");
  write_step_dataset(dir, false);
  ServerSession s;
  ASSERT_TRUE(s.start());
  const int part = open_steps(s, dir);
  ASSERT_GT(part, 0) << s.stderr_text();
  const PartExtents before = part_extents(s, part);
  ASSERT_EQ(before.status, 0);
  ASSERT_EQ(before.nodes, STEP_PLATE_NODES);
  s.command("read geom");
  s.send_string("missing.geo");
  s.send_int(0);
  ASSERT_EQ(s.recv_int(), 0);
  EXPECT_NE(s.recv_int(), 0) << "the summary's status";
  for (int k = 0; k < 5; ++k) s.recv_int();  // match flag, geometry change, labels, status
  const PartExtents after = part_extents(s, part);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.nodes, before.nodes);
  EXPECT_EQ(after.box, before.box);
  EXPECT_EQ(field_node_values(s, part, kSlotQq, false).size(), static_cast<size_t>(STEP_PLATE_NODES + 1));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
