// Word helpers of the geometry readers: byte reversal of whole sections and the range check of
// node numbers, at lengths around the vector widths and with the bad value anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "ownformat/geomstream.h"

TEST(GeomWords, ReverseWordsAtEveryLength) {
  for (int64_t n : {0, 1, 7, 8, 9, 16, 17, 100}) {
    std::vector<uint32_t> v(static_cast<size_t>(n) + 1, 0xDEADBEEFu);
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = 0x01020304u + static_cast<uint32_t>(i);
    reverse_words(v.data(), n);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], __builtin_bswap32(0x01020304u + static_cast<uint32_t>(i))) << n;
    EXPECT_EQ(v[static_cast<size_t>(n)], 0xDEADBEEFu) << "nothing past the words";
  }
}

TEST(GeomWords, FirstIntOutsideFindsTheFirstBadValue) {
  struct Case {
    int64_t n, bad_at;
    int32_t bad;
  };
  const Case cases[] = {{1, -1, 0},  {8, -1, 0},  {8, 0, 0},      {8, 7, 11},      {9, 8, -5},
                        {40, 37, 0}, {40, 16, 11}, {40, 5, INT_MIN}, {40, 39, INT_MAX}, {3, 2, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " bad at " << c.bad_at);
    std::vector<int32_t> v(static_cast<size_t>(c.n));
    for (int64_t i = 0; i < c.n; ++i) v[static_cast<size_t>(i)] = static_cast<int32_t>(1 + i % 10);
    if (c.bad_at >= 0) v[static_cast<size_t>(c.bad_at)] = c.bad;
    EXPECT_EQ(first_int_outside(v.data(), c.n, 1, 10), c.bad_at);
    // a second bad value later does not hide the first
    if (c.bad_at >= 0 && c.bad_at + 1 < c.n) {
      v[static_cast<size_t>(c.n - 1)] = 99;
      EXPECT_EQ(first_int_outside(v.data(), c.n, 1, 10), c.bad_at);
    }
  }
  int32_t all[4] = {INT_MIN, 0, 5, INT_MAX};
  EXPECT_EQ(first_int_outside(all, 4, INT_MIN, INT_MAX), -1);
}

// Shares of a pooled pass over fresh arrays, on addresses only (nothing is touched): every entry
// of every run in exactly one share, each advised huge page one share listed before any other,
// the rest in chunks that never straddle the chunk grid. Runs on huge pages of their own take the
// pages their ends lie on whole, clipped to the run, and leave no chunks.
TEST(PageShares, CoverEveryRunOnceWithWholeHugePagesFirst) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20, kChunk = uintptr_t{64} << 10;
  constexpr uintptr_t kAt = uintptr_t{1} << 40;  // a huge-page boundary
  struct Run {
    uintptr_t base;
    int64_t n;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    int huge;  // whole huge pages expected
    bool own_pages = false;
  };
  const Case cases[] = {
      {"one entry", {{kAt + 16, 1}}, 0},
      {"no entries", {{kAt + 16, 0}}, 0},
      {"below the advice size, on a boundary", {{kAt, 524287}}, 0},
      {"exactly one huge page", {{kAt, 524288}}, 1},
      {"over the advice size, no whole page inside", {{kAt + 4, 524290}}, 0},
      {"a 10^6 node list past a boundary", {{kAt + 16, 1000001}}, 0},
      {"a 10^6 node list across a boundary", {{kAt + kHuge / 2 + 16, 1000001}}, 1},
      {"three runs of 3 huge pages and ends", {{kAt + 0x1230, 1600000}, {kAt + 9 * kHuge + 8, 1600000}, {kAt + 20 * kHuge - 4, 1600000}}, 7},
      {"a small run beside a large one", {{kAt + 64, 3000}, {kAt + 3 * kHuge + kHuge / 4, 1000000}}, 1},
      {"own pages: a 10^6 node list after entry 0", {{kAt + 4, 1000000}}, 2, true},
      {"own pages: two lists", {{kAt + 4, 1000000}, {kAt + 2 * kHuge + 4, 1000000}}, 4, true},
      {"own pages: exactly one huge page", {{kAt, 524288}}, 1, true},
      {"own pages, below the advice size", {{kAt + 4, 3000}}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const void*> bases;
    std::vector<int64_t> counts;
    for (const Run& r : c.runs) {
      bases.push_back(reinterpret_cast<const void*>(r.base));
      counts.push_back(r.n);
    }
    const std::vector<PageShare> shares =
        fresh_page_shares(bases.data(), counts.data(), static_cast<int>(c.runs.size()), c.own_pages);
    int huge = 0;
    bool small_seen = false;
    std::vector<std::vector<PageShare>> per_run(c.runs.size());
    for (const PageShare& s : shares) {
      ASSERT_GE(s.run, 0);
      ASSERT_LT(s.run, static_cast<int>(c.runs.size()));
      ASSERT_LT(s.first, s.last);
      const Run& run = c.runs[static_cast<size_t>(s.run)];
      const uintptr_t a = run.base + 4 * static_cast<uintptr_t>(s.first);
      const uintptr_t z = run.base + 4 * static_cast<uintptr_t>(s.last);
      const uintptr_t page = a & ~(kHuge - 1), end = run.base + 4 * static_cast<uintptr_t>(run.n);
      const bool own_huge = c.own_pages && 4 * static_cast<uintptr_t>(run.n) >= kHuge &&
                            a == std::max(page, run.base) && z == std::min(page + kHuge, end);
      if ((a % kHuge == 0 && z - a == kHuge) || own_huge) {
        EXPECT_FALSE(small_seen) << "huge page after a small share";
        ++huge;
      } else {
        EXPECT_FALSE(c.own_pages && 4 * static_cast<uintptr_t>(run.n) >= kHuge) << "a chunk on the run's own pages";
        small_seen = true;
        EXPECT_LE(z - a, kChunk);
        EXPECT_EQ(a / kChunk, (z - 1) / kChunk) << "a small share straddles the chunk grid";
      }
      per_run[static_cast<size_t>(s.run)].push_back(s);
    }
    EXPECT_EQ(huge, c.huge);
    for (size_t r = 0; r < c.runs.size(); ++r) {
      std::vector<PageShare>& v = per_run[r];
      std::sort(v.begin(), v.end(), [](const PageShare& x, const PageShare& y) { return x.first < y.first; });
      int64_t next = 0;
      for (const PageShare& s : v) {
        EXPECT_EQ(s.first, next) << "run " << r;
        next = s.last;
      }
      EXPECT_EQ(next, c.runs[r].n) << "run " << r;
    }
  }
}
