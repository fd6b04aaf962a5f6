// "query points line surface" of many points through servers with and without a worker pool: the
// replies are bit for bit the same, for points inside elements, on shared faces, edges and nodes
// (in runs, so that walks follow walks), on the block's own faces and outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/querycase.h"

using namespace corvexa_test;

namespace {

// It is also the side length of the block, set in SetUp, which makes the elements unit cubes with
// faces at whole coordinates.
constexpr int N = 12;  // unit elements per direction

// Point i takes xyz[3i] to xyz[3i + 2] and parts[i], so the number of parts is the number of
// points.
struct Request {
  std::vector<float> xyz;
  std::vector<int> parts;
};

// kind 0: anywhere, partly outside the block; 1..3: one, two or three coordinates on element
// faces, exactly or within the test's tolerance; 4: on the block's own faces.
float coordinate(std::mt19937& rng, int kind, int axis) {
  std::uniform_real_distribution<float> any(-1.0f, N + 1.0f);
  std::uniform_real_distribution<float> inside(0.0f, static_cast<float>(N));
  std::uniform_int_distribution<int> plane(1, N - 1);
  static constexpr float kOffsets[] = {0.0f, 0.002f, -0.002f, 0.0049f, -0.0049f, 0.006f};
  std::uniform_int_distribution<int> offset(0, 5);
  if (kind == 0) return any(rng);
  if (kind == 4) return axis == 0 ? (rng() % 2 ? 0.0f : static_cast<float>(N)) : inside(rng);
  if (axis < kind) return static_cast<float>(plane(rng)) + kOffsets[offset(rng)];
  return inside(rng);
}

Request make_request(int points, unsigned seed, int part) {
  std::mt19937 rng(seed);
  Request r;
  int kind = 0, left = 0;
  for (int i = 0; i < points; ++i) {
    // A new run starts when the last is used up: 1 to 4 points for kind 0, 1 to 6 for the others.
    if (left == 0) {
      kind = static_cast<int>(rng() % 5);
      left = kind == 0 ? 1 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % 6);
    }
    --left;
    for (int a = 0; a < 3; ++a) r.xyz.push_back(coordinate(rng, kind, a));
    r.parts.push_back(part);
  }
  return r;
}

// One dataset on disk serves both servers, which differ only in their thread setting. Each start()
// overwrites clients_, so the test uses the part numbers of the server started last for both.
class PooledProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("probes_pool");
    c_.nx = c_.ny = c_.nz = N;
    c_.lx = c_.ly = c_.lz = static_cast<float>(N);
    c_.bar_part = true;
    write_query_case(dir_, c_);
  }
  std::unique_ptr<ServerSession> start(const char* threads) {
    ServerOptions o;
    o.env = {{"CORVEXA7_MAX_THREADS", threads}};
    auto s = std::make_unique<ServerSession>(o);
    // A server that cannot open the case is reported with its error text and returned as null; the
    // caller has to check before using it.
    if (!open_query_case(*s, dir_, c_, &clients_)) {
      ADD_FAILURE() << s->stderr_text();
      return nullptr;
    }
    return s;
  }
  // The server reads the fields in this order and answers with one float per point.
  static std::vector<float> ask(ServerSession& s, const Request& r, int var) {
    s.command("query points line surface");
    s.send_int(static_cast<int>(r.parts.size()));
    s.send_floats(r.xyz);
    s.send_ints(r.parts);
    s.send_int(var);
    return s.recv_floats();
  }
  static void finish(ServerSession& s) {
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }

  std::string dir_;
  QueryCase c_;
  std::vector<int> clients_;
};

// Comparing bytes is stricter than ==, which takes 0 and -0 as equal. The sizes are compared first
// so that memcmp stays within both arrays.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(PooledProbes, AnswerAsTheSingleThreadedWorker) {
  auto plain = start("0");
  auto pooled = start("4");
  ASSERT_TRUE(plain && pooled);
  const int grid = clients_[0], bars = clients_[1];
  struct Case {
    const char* name;
    Request request;
    int var;
  };
  Request line;
  for (int i = 0; i < 6000; ++i) {
    // t runs from -0.5 to 12.5 in steps of about 0.002, so the line starts and ends outside the
    // block and many successive points share an element.
    const float t = -0.5f + (N + 1.0f) * static_cast<float>(i) / 5999.0f;
    line.xyz.insert(line.xyz.end(), {t, 0.5f * t + 3.0f, static_cast<float>(N) - t});
    line.parts.push_back(grid);
  }
  Request mixed = make_request(5000, 11, grid);
  // Every seventh point asks for the bar part, so the part changes within one request.
  for (size_t i = 0; i < mixed.parts.size(); i += 7) mixed.parts[i] = bars;
  // The cases run in this order on the same two sessions, so each request meets what the previous
  // one left in the server.
  const std::vector<Case> cases = {
      {"element values", make_request(9000, 1, grid), QV_EF},
      {"vector magnitudes", make_request(9000, 2, grid), QV_VEL},
      {"node scalars", make_request(6000, 3, grid), QV_F},
      {"again from the last hit", make_request(6000, 4, grid), QV_EF},
      {"two parts listed", mixed, QV_EF},
      {"close points along a line", line, QV_VEL},
      {"below the pool's size", make_request(300, 5, grid), QV_VEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> want = ask(*plain, c.request, c.var);
    const std::vector<float> got = ask(*pooled, c.request, c.var);
    ASSERT_EQ(want.size(), c.request.parts.size());
    int defined = 0, first_diff = -1;
    for (size_t i = 0; i < want.size(); ++i) {
      defined += want[i] != -1.2345e-10f;
      // Only the first differing point is kept, for the failure message below.
      if (first_diff < 0 && std::memcmp(&want[i], &got[i], sizeof(float)) != 0) first_diff = static_cast<int>(i);
    }
    EXPECT_TRUE(same_bits(want, got)) << "first difference at point " << first_diff;
    // The requests reach inside and outside the block.
    EXPECT_GT(defined, static_cast<int>(want.size()) / 2);
    // Together with the lower bound this keeps the comparison from passing on undefined values
    // alone.
    EXPECT_LT(defined, static_cast<int>(want.size()));
  }
  finish(*plain);
  finish(*pooled);
}

}  // namespace
