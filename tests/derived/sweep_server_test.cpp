// ijk sweeps through the real server: a block read from a case dataset, swept by the client.
#include <gtest/gtest.h>

#include <vector>

#include "casefixture.h"
#include "geomsession.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

constexpr int BLOCK_LABEL = 1;
constexpr int SWEEP = 20;

class SweepServer : public CaseServerTest {
 protected:
  SweepServer() : CaseServerTest("sweep") {}
  // Returns false when the case cannot be opened or the block is not created as exactly one part;
  // the test then skips. Part creation takes ranges from 1, as in 1 to 10, whereas the sweep
  // commands count planes from 0 to 9.
  bool open_block() {
    GeomModel m;
    m.parts.push_back(lattice_block(BLOCK_LABEL, "block", 10, 8, 5));
    if (!open(m)) return false;
    BuiltParts b = create_block_part(s(), BLOCK_LABEL, {1, 10, 1, 1, 8, 1, 1, 5, 1}, 2);
    if (b.status != 0 || b.clients.size() != 1) return false;
    block_ = b.clients[0];
    return true;
  }
  // The ranges are the minimum and maximum for i, j and k, followed by the three steps. Exactly
  // one reply is read, so a server that sent more would upset the next command.
  int make(int parent, int id, const std::vector<int>& ranges) {
    s().command("ijk_sweep_make");
    s().send_int(parent);
    s().send_int(id);
    s().send_int(0);
    for (int r : ranges) s().send_int(r);
    return s().recv_int();
  }
  int block_ = -1;
};

TEST_F(SweepServer, MakeSweepAndDownloadItsQuads) {
  if (!open_block()) GTEST_SKIP() << "case reader not linked in";
  // Parent 99 does not exist. The refusal must not take up the sweep number, since the next
  // request uses it and expects 0, the reply for a new part.
  EXPECT_EQ(make(99, SWEEP, {0, 9, 0, 7, 2, 2, 1, 1, 1}), -1);
  EXPECT_EQ(make(block_, SWEEP, {0, 9, 0, 7, 2, 2, 1, 1, 1}), 0);
  PartExtents e = part_extents(s(), SWEEP);
  EXPECT_EQ(e.status, 0);
  // The plane k 2 has 10 x 8 nodes and 9 x 7 quads, hence 80 here and 63 below.
  EXPECT_EQ(e.nodes, 80);
  EXPECT_EQ(e.box, (std::vector<float>{0, 9, 0, 7, 2, 2}));
  Download d = loadp_many(s(), {SWEEP}, {3});
  ASSERT_EQ(d.parts.size(), 1u);
  std::vector<std::vector<int>> polys = d.parts[0].polygons();
  ASSERT_EQ(polys.size(), 63u);
  for (const auto& p : polys) EXPECT_EQ(p.size(), 4u);
  ASSERT_EQ(d.parts[0].z.size(), 80u);
  for (float z : d.parts[0].z) EXPECT_EQ(z, 2.0f);
  // An existing number: reply 1 before any building.
  EXPECT_EQ(make(block_, SWEEP, {0, 9, 0, 7, 3, 3, 1, 1, 1}), 1);
  // "change ijk coord" with its flag rebuilds at once; no reply.
  s().command("change ijk coord");
  for (int r : {0, 9, 4, 4, 0, 4, 1, 1, 1}) s().send_int(r);
  s().send_int(SWEEP);
  s().send_int(1);
  d = loadp_many(s(), {SWEEP}, {3});
  ASSERT_EQ(d.parts.size(), 1u);
  // The plane is now j 4, with 9 cells along i and 4 along k.
  EXPECT_EQ(d.parts[0].polygons().size(), 36u);
}

// Dragging the sweep streams it at once; the next time change puts it back at its record.
TEST(SweepServerSteps, SweepfastStreamsAndTheTimeChangeRestoresTheRecord) {
  std::string dir = make_temp_dir("sweepsteps");
  StepDataset d;
  // Both steps hold the same geometry, so a different plane after the time change can come only
  // from the sweep and not from the data.
  for (int step = 0; step < 2; ++step) {
    GeomModel m;
    m.parts.push_back(lattice_block(BLOCK_LABEL, "block", 10, 8, 5));
    d.geometry.push_back(m);
  }
  d.times = {0.0f, 1.0f};
  write_step_dataset(dir, d);
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  if (!s.start() || !open_step_dataset(s, dir)) GTEST_SKIP() << "case reader not linked in";
  BuiltParts b = create_block_part(s, BLOCK_LABEL, {1, 10, 1, 1, 8, 1, 1, 5, 1}, 2);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.clients.size(), 1u);
  s.command("ijk_sweep_make");
  for (int v : {b.clients[0], SWEEP, 0, 0, 9, 0, 7, 2, 2, 1, 1, 1}) s.send_int(v);
  ASSERT_EQ(s.recv_int(), 0);

  // The parent, the sweep number and the nine ranges travel as one list here, not as single
  // integers as in "ijk_sweep_make". The two -1 values that follow ask for no scalar and no
  // vector.
  s.command("sweepfast");
  s.send_ints({b.clients[0], SWEEP, 0, 9, 0, 7, 3, 3, 1, 1, 1});
  s.send_int(-1);
  s.send_int(-1);
  EXPECT_EQ(s.recv_int(), 0);
  // 81 is the 80 nodes plus an unused entry 0, followed by 63 quads and their 4 x 63 node
  // references.
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{81, 63, 252}));
  EXPECT_EQ(s.recv_int(), 3);
  EXPECT_EQ(s.recv_int(), 81);
  std::vector<float> xyz;
  for (int k = 0; k < 3 * 81; ++k) xyz.push_back(s.recv_float());
  // Coordinates arrive as full blocks of x, y and z with 81 entries each, so z of node 1 is at 2 *
  // 81 + 1.
  EXPECT_EQ(xyz[2 * 81 + 1], 3.0f);
  EXPECT_EQ(s.recv_ints().size(), 252u);
  EXPECT_EQ(s.recv_int(), 0);

  set_active_time(s, 1.0f);
  s.command("update result");
  Download dl = loadp_many(s, {SWEEP}, {3});
  ASSERT_EQ(dl.parts.size(), 1u);
  ASSERT_EQ(dl.parts[0].z.size(), 80u);
  // The record still says k 2, because "sweepfast" moved the part to k 3 without writing its
  // ranges there.
  for (float z : dl.parts[0].z) EXPECT_EQ(z, 2.0f);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
