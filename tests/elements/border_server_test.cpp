// Borders through the real server: the pool build against the serial one in "loadp_many" mode 1,
// "remove_boundary_for_group" on blocks sharing a face, "shared border removal" switching it off,
// "float hash digits", and a malformed group list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"

using namespace corvexa_test;

namespace {

// A server with `threads` pool threads and the model read; its part labels built.
struct Session {
  std::string dir;
  std::unique_ptr<ServerSession> s;
  Session(const GeomModel& m, const std::vector<int>& labels, const std::string& threads) {
    dir = make_temp_dir("borders");
    ServerOptions o;
    o.workdir = dir;
    o.env = {{"CORVEXA7_MAX_THREADS", threads}};
    s = std::make_unique<ServerSession>(o);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(open_case_dataset(*s, dir, m));
    EXPECT_EQ(create_parts(*s, labels).clients, labels);
  }
  ~Session() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
};

// The faces of a downloaded part as sorted corner-coordinate lists, as a sorted list.
std::vector<std::vector<float>> face_set(const PartGeometry& g) {
  std::vector<std::vector<float>> out;
  for (const std::vector<int>& poly : g.polygons()) {
    std::vector<std::vector<float>> corners;
    for (int r : poly) {
      size_t k = static_cast<size_t>(r - 1);
      corners.push_back({g.x.at(k), g.y.at(k), g.z.at(k)});
    }
    std::sort(corners.begin(), corners.end());
    std::vector<float> flat;
    for (const auto& c : corners) flat.insert(flat.end(), c.begin(), c.end());
    out.push_back(flat);
  }
  std::sort(out.begin(), out.end());
  return out;
}

GeomModel two_blocks_sharing_a_face() {
  GeomModel m;
  m.parts = {hexa_grid_part(m, 1, 4, 4, 4), hexa_grid_part(m, 2, 4, 4, 4, 4.0f)};
  return m;
}

void remove_boundary(ServerSession& s, const std::vector<int>& parts, int mode) {
  s.command("remove_boundary_for_group");
  s.send_ints(parts);
  s.send_int(mode);
  s.send_float(0.0f);
}

// "float hash digits": the setting before, then the value as received.
std::pair<int, int> hash_digits(ServerSession& s, int value) {
  s.command("float hash digits");
  int before = s.recv_int();
  s.send_int(value);
  return {before, s.recv_int()};
}

}  // namespace

TEST(BorderServer, PoolBorderDownloadsLikeTheSerialOne) {
  GeomModel m;
  m.parts = {hexa_grid_part(m, 1, 20, 10, 10)};
  Download serial, pooled;
  {
    Session a(m, {1}, "0");
    serial = loadp_many(*a.s, {1}, {1});
  }
  {
    Session b(m, {1}, "2");
    pooled = loadp_many(*b.s, {1}, {1});
  }
  ASSERT_EQ(serial.parts.size(), 1u);
  ASSERT_EQ(pooled.parts.size(), 1u);
  EXPECT_EQ(serial.polys[0], 2 * (20 * 10 + 20 * 10 + 10 * 10));
  EXPECT_EQ(pooled.modes, serial.modes);
  EXPECT_EQ(pooled.nodes, serial.nodes);
  EXPECT_EQ(pooled.polys, serial.polys);
  EXPECT_EQ(pooled.refs, serial.refs);
  EXPECT_EQ(pooled.parts[0].x, serial.parts[0].x);
  EXPECT_EQ(face_set(pooled.parts[0]), face_set(serial.parts[0]));
}

TEST(BorderServer, GroupRemovalTakesTheSharedFaceFromBothBlocks) {
  Session a(two_blocks_sharing_a_face(), {1, 2}, "0");
  ServerSession& s = *a.s;
  Download before = loadp_many(s, {1, 2}, {1, 1});
  EXPECT_EQ(before.polys, (std::vector<int>{96, 96}));
  EXPECT_EQ(before.nodes, (std::vector<int>{98, 98}));
  remove_boundary(s, {1, 2}, 0);
  Download after = loadp_many(s, {1, 2}, {1, 1});
  EXPECT_EQ(after.polys, (std::vector<int>{80, 80}));
  EXPECT_EQ(after.nodes, (std::vector<int>{98, 98}));
  for (const PartGeometry& g : after.parts)
    for (const std::vector<float>& f : face_set(g)) {
      bool on_shared = f[0] == 4.0f && f[3] == 4.0f && f[6] == 4.0f && f[9] == 4.0f;
      EXPECT_FALSE(on_shared);
    }
  // A mode outside 0..2 and an over-long list do nothing; the link stays in step.
  EXPECT_EQ(hash_digits(s, 4), (std::pair<int, int>{4, 4}));
  remove_boundary(s, {1, 2}, 3);
  remove_boundary(s, std::vector<int>(5001, 1), 0);
  EXPECT_EQ(hash_digits(s, 5), (std::pair<int, int>{4, 5}));
}

TEST(BorderServer, SwitchedOffRemovalChangesNothing) {
  Session a(two_blocks_sharing_a_face(), {1, 2}, "0");
  ServerSession& s = *a.s;
  s.command("shared border removal");
  s.send_int(0);
  EXPECT_EQ(loadp_many(s, {1, 2}, {1, 1}).polys, (std::vector<int>{96, 96}));
  remove_boundary(s, {1, 2}, 0);
  EXPECT_EQ(loadp_many(s, {1, 2}, {1, 1}).polys, (std::vector<int>{96, 96}));
  s.command("shared border removal");
  s.send_int(1);
  remove_boundary(s, {1, 2}, 1);
  EXPECT_EQ(loadp_many(s, {1, 2}, {1, 1}).polys, (std::vector<int>{80, 80}));
}

TEST(BorderServer, HashDigitsReplyTheSettingBeforeAndTheValueReceived) {
  Session a(two_blocks_sharing_a_face(), {1, 2}, "0");
  ServerSession& s = *a.s;
  struct Step {
    int send, before;
  };
  const Step steps[] = {{1, 4}, {20, 2}, {6, 14}, {6, 6}};
  for (const Step& st : steps) EXPECT_EQ(hash_digits(s, st.send), (std::pair<int, int>{st.before, st.send}));
}
