// ijk sweeps through the real server: a block read from a case dataset, swept by the client.
#include <gtest/gtest.h>

#include <vector>

#include "casefixture.h"
#include "geomsession.h"

using namespace corvexa_test;

namespace {

constexpr int BLOCK_LABEL = 1;
constexpr int SWEEP = 20;

class SweepServer : public CaseServerTest {
 protected:
  SweepServer() : CaseServerTest("sweep") {}
  bool open_block() {
    GeomModel m;
    m.parts.push_back(lattice_block(BLOCK_LABEL, "block", 10, 8, 5));
    if (!open(m)) return false;
    BuiltParts b = create_block_part(s(), BLOCK_LABEL, {1, 10, 1, 1, 8, 1, 1, 5, 1}, 2);
    if (b.status != 0 || b.clients.size() != 1) return false;
    block_ = b.clients[0];
    return true;
  }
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
  EXPECT_EQ(make(99, SWEEP, {0, 9, 0, 7, 2, 2, 1, 1, 1}), -1);
  EXPECT_EQ(make(block_, SWEEP, {0, 9, 0, 7, 2, 2, 1, 1, 1}), 0);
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
  EXPECT_EQ(d.parts[0].polygons().size(), 36u);
}

}  // namespace
