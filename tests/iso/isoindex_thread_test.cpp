// The bucket index of a resident iso-cell list: at every level and pool size it gives exactly the
// positions a plain walk of the list finds spanning the level, in list order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "iso/isocut.h"
#include "iso/isosurf.h"
#include "server/threads.h"

namespace {

std::vector<int> walked(float level) {
  std::vector<int> at;
  for (int i = 0; i < N_isocells; ++i) {
    const ISOCELL_LIST& r = Isocell[i];
    if (r.cell >= 0 && r.min <= level && level <= r.max) at.push_back(i);
  }
  return at;
}

struct Lists {
  const char* name;
  std::vector<ISOCELL_LIST> recs;
};

// Narrow ranges over a wide field (most records far from a level), wide ones, ranges on a few
// shared values, records no level spans, and a long list most of whose records span the middle
// levels (more positions than are joined on the calling thread).
std::vector<Lists> lists() {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  std::vector<Lists> out;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f), w(0.0f, 0.2f);
  Lists narrow{"narrow", {}}, wide{"wide", {}}, steps{"steps", {}}, odd{"odd", {}}, flat{"flat", {}};
  for (int i = 0; i < 20000; ++i) {
    const float a = u(rng);
    narrow.recs.push_back({i, a, a + w(rng)});
    const float b = u(rng), c = u(rng);
    wide.recs.push_back({i, std::min(b, c), std::max(b, c)});
    const float s = std::round(u(rng)), t = s + std::round(w(rng) * 10.0f);
    steps.recs.push_back({i, s, t});
    flat.recs.push_back({i, 1.5f, 1.5f});
  }
  for (int i = 0; i < 5000; ++i) {
    switch (i % 8) {
      case 0: odd.recs.push_back({-1, 0.0f, 1.0f}); break;  // unusable cell
      case 1: odd.recs.push_back({i, nan, 1.0f}); break;
      case 2: odd.recs.push_back({i, 0.0f, nan}); break;
      case 3: odd.recs.push_back({i, 1.0f, 0.0f}); break;  // range not in order
      case 4: odd.recs.push_back({i, -inf, 0.5f}); break;
      case 5: odd.recs.push_back({i, 0.25f, inf}); break;
      default: {
        const float a = u(rng);
        odd.recs.push_back({i, a, a + w(rng)});
      }
    }
  }
  Lists many{"many", {}};
  for (int i = 0; i < 150000; ++i) {
    const float a = w(rng);
    many.recs.push_back(i % 5 == 3 ? ISOCELL_LIST{i, 2.0f + a, 2.5f + a} : ISOCELL_LIST{i, -1.0f - a, 1.0f + a});
  }
  for (Lists* l : {&narrow, &wide, &steps, &odd, &flat, &many}) out.push_back(*l);
  return out;
}

TEST(IsoIndex, SpansTheLevelsAWalkFindsAtEveryPoolSize) {
  const float nan = std::nanf("");
  for (const Lists& l : lists()) {
    const int n = static_cast<int>(l.recs.size());
    ASSERT_EQ(init_isocell_lists(n), 1);
    std::copy(l.recs.begin(), l.recs.end(), Isocell);
    N_isocells = n;
    // Levels off and on record bounds, at the field's ends, beyond them and not a number.
    std::vector<float> levels = {-10.0f, -3.0f, -1.0f, 0.0f, 0.1f, 0.25f, 0.5f, 1.0f, 1.5f, 2.0f, 2.9f, 10.0f, nan};
    for (int i = 0; i < n; i += n / 23) levels.push_back(l.recs[i].min), levels.push_back(l.recs[i].max);
    for (int T : {0, 2, 7}) {
      adjust_thread_pool(T);
      iso_index_forget();
      EXPECT_EQ(iso_span_indexed(levels[0], T < 1 ? 1 : T), nullptr) << "the first level walks the list";
      for (float level : levels) {
        const std::vector<int> want = walked(level);
        const std::vector<int>* got = iso_span_indexed(level, T < 1 ? 1 : T);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, want) << l.name << " at " << level << " with " << T << " pool threads";
      }
    }
    adjust_thread_pool(0);
  }
  free_current_isocell_lists(1);
}

// The index keeps each slice's places of a bucket for the pool size it was made at; made at one
// size and asked at another it searches them instead. Lists shorter than a word per slice leave
// slices empty.
TEST(IsoIndex, MadeAtOnePoolSizeSpansTheLevelsAWalkFindsAtAnother) {
  struct Case {
    int n, made_at, asked_at;
  };
  const Case cases[] = {{20000, 7, 2}, {20000, 2, 7}, {20000, 1, 7}, {20000, 7, 1},
                        {130, 7, 7},   {130, 7, 2},   {63, 7, 7},    {64 * 9 + 1, 8, 8}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f), w(0.0f, 0.5f);
  for (const Case& c : cases) {
    ASSERT_EQ(init_isocell_lists(c.n), 1);
    for (int i = 0; i < c.n; ++i) {
      const float a = u(rng);
      Isocell[i] = ISOCELL_LIST{i % 17 == 5 ? -1 : i, a, a + w(rng)};
    }
    N_isocells = c.n;
    adjust_thread_pool(std::max(c.made_at, c.asked_at));
    iso_index_forget();
    ASSERT_EQ(iso_span_indexed(0.0f, c.made_at), nullptr) << "the first level walks the list";
    for (int T : {c.made_at, c.asked_at, c.made_at})
      for (float level : {-2.5f, -1.0f, 0.0f, 0.3f, 1.75f, 3.2f}) {
        const std::vector<int>* got = iso_span_indexed(level, T);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, walked(level)) << c.n << " records made at " << c.made_at << " asked at " << T << " level "
                                       << level;
      }
    adjust_thread_pool(0);
  }
  free_current_isocell_lists(1);
}

}  // namespace
