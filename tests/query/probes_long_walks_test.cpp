// "query points line surface" of many far-apart points in a long block, where many walks between
// successive points are longer than the walk may go: one large request answers bit for bit as
// the same points sent in small requests (which walk every step), cut at element centres so that
// each small request starts where the large one stood.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/querycase.h"

using namespace corvexa_test;

namespace {

constexpr int NX = 150, NY = 4, NZ = 4;  // unit elements per direction
constexpr int POINTS = 6000;
constexpr int CUT_EVERY = 500;           // small requests of this many points (under the large size)

// kind 0: anywhere, partly outside the block; 1..3: that many coordinates on element faces,
// exactly or within the test's tolerance; element centres where a small request starts.
std::vector<float> make_points(unsigned seed) {
  std::mt19937 rng(seed);
  const float n[3] = {NX, NY, NZ};
  static constexpr float kOffsets[] = {0.0f, 0.002f, -0.002f, 0.0049f, -0.0049f, 0.006f};
  std::vector<float> xyz;
  for (int i = 0; i < POINTS; ++i) {
    const int kind = static_cast<int>(rng() % 4);
    for (int a = 0; a < 3; ++a) {
      std::uniform_real_distribution<float> any(-1.0f, n[a] + 1.0f), inside(0.0f, n[a]);
      std::uniform_int_distribution<int> plane(1, static_cast<int>(n[a]) - 1), cell(0, static_cast<int>(n[a]) - 1);
      float v;
      if (i % CUT_EVERY == 0)
        v = static_cast<float>(cell(rng)) + 0.5f;
      else if (kind == 0)
        v = any(rng);
      else if (a < kind)
        v = static_cast<float>(plane(rng)) + kOffsets[rng() % 6];
      else
        v = inside(rng);
      xyz.push_back(v);
    }
  }
  return xyz;
}

TEST(ProbesLongWalks, OneLargeRequestAnswersAsSmallOnes) {
  const std::string dir = make_temp_dir("probes_long");
  const QueryCase c{NX, NY, NZ, NX, NY, NZ};
  write_query_case(dir, c);
  ServerSession s;
  std::vector<int> clients;
  ASSERT_TRUE(open_query_case(s, dir, c, &clients)) << s.stderr_text();
  auto ask = [&s](const float* xyz, int count, int part, int var) {
    s.command("query points line surface");
    s.send_int(count);
    s.send_floats(std::vector<float>(xyz, xyz + 3 * count));
    s.send_ints(std::vector<int>(static_cast<size_t>(count), part));
    s.send_int(var);
    return s.recv_floats();
  };
  struct Case {
    const char* name;
    unsigned seed;
    int var;
  } cases[] = {{"element values", 1, QV_EF}, {"node scalars", 2, QV_F}, {"vector magnitudes", 3, QV_VEL}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<float> xyz = make_points(k.seed);
    const std::vector<float> whole = ask(xyz.data(), POINTS, clients[0], k.var);
    ASSERT_EQ(whole.size(), static_cast<size_t>(POINTS));
    int defined = 0;
    for (int first = 0; first < POINTS; first += CUT_EVERY) {
      const std::vector<float> part = ask(&xyz[static_cast<size_t>(3 * first)], CUT_EVERY, clients[0], k.var);
      ASSERT_EQ(part.size(), static_cast<size_t>(CUT_EVERY));
      for (int i = 0; i < CUT_EVERY; ++i) {
        ASSERT_EQ(std::memcmp(&part[static_cast<size_t>(i)], &whole[static_cast<size_t>(first + i)], sizeof(float)), 0)
            << "point " << first + i << ": " << part[static_cast<size_t>(i)] << " against "
            << whole[static_cast<size_t>(first + i)];
        defined += part[static_cast<size_t>(i)] != -1.2345e-10f;
      }
    }
    // The points reach inside and outside the block.
    EXPECT_GT(defined, POINTS / 2);
    EXPECT_LT(defined, POINTS);
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
