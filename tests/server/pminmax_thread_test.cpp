// Parallel minimum and maximum against a plain sequential scan, over pool sizes, run lengths,
// strides and filters, with undefined values mixed in.
#include "model/part.h"
#include "model/structured.h"
#include "server/flags.h"
#include "server/pminmax.h"
#include "server/threads.h"

#include <gtest/gtest.h>

#include "support/partfixture.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Node acceptance of the test part, and which thread asked about each node.
std::vector<char> Shown;
std::vector<pthread_t> Asked_by;

int test_accept(int, int node) {
  if (node >= 0 && node < static_cast<int>(Asked_by.size())) Asked_by[node] = pthread_self();
  return Shown.at(node);
}

struct Fixture {
  std::vector<float> values;     // n items at stride
  std::vector<IBLANK> iblank;
};

// Random run of n items: values in [-1000, 1000), about one in six undefined, about one in four
// nodes hidden and one in four cells hidden. Hidden items carry planted extremes so that a filter
// that lets them through shows.
Fixture make_fixture(int n, int stride, int components, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> val(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int> die(0, 23);
  Fixture f;
  f.values.assign(static_cast<size_t>(n) * stride + components, 0.0f);
  f.iblank.resize(n);
  Shown.assign(n, 1);
  Asked_by.assign(n, pthread_t{});
  for (int i = 0; i < n; i++) {
    int roll = die(rng);
    Shown[i] = roll % 4 != 0;
    f.iblank[i].value = static_cast<int32_t>(rng() % 3);
    uint32_t state = roll % 4 == 1 ? 0u : 1u + rng() % 3;
    f.iblank[i].cell = (static_cast<uint32_t>(rng()) & ~3u) | state;
    for (int c = 0; c < components; c++) {
      float v = val(rng);
      if (!Shown[i] || state == 0) v = (i % 2) ? 1e6f : -1e6f;
      f.values[static_cast<size_t>(i) * stride + c] = v;
    }
    if (die(rng) < 4) f.values[static_cast<size_t>(i) * stride] = Undef_value;
  }
  return f;
}

bool passes(const Fixture& f, int filter, int i) {
  if (filter == MINMAX_IBLANK) return Shown[i] != 0;
  if (filter == MINMAX_CELL) return (f.iblank[i].cell & 3u) != 0;
  return true;
}

// The caller's start: the first defined item (as the callers do, whether or not it is filtered).
int first_defined(const Fixture& f, int n, int stride) {
  for (int i = 0; i < n; i++)
    if (f.values[static_cast<size_t>(i) * stride] != Undef_value) return i;
  return -1;
}

void sequential_scalar(const Fixture& f, int n, int stride, int filter, float& lo, float& hi) {
  for (int i = 0; i < n; i++) {
    if (!passes(f, filter, i)) continue;
    float v = f.values[static_cast<size_t>(i) * stride];
    if (v == Undef_value) continue;
    if (v < lo)
      lo = v;
    else if (v > hi)
      hi = v;
  }
}

float magnitude(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void sequential_vector(const Fixture& f, int n, int stride, int filter, float lo[4], float hi[4]) {
  for (int i = 0; i < n; i++) {
    if (!passes(f, filter, i)) continue;
    const float* v = &f.values[static_cast<size_t>(i) * stride];
    if (v[0] == Undef_value) continue;
    float comp[4] = {v[0], v[1], v[2], magnitude(v)};
    for (int c = 0; c < 4; c++) {
      if (comp[c] < lo[c])
        lo[c] = comp[c];
      else if (comp[c] > hi[c])
        hi[c] = comp[c];
    }
  }
}

class Minmax : public testing::Test {
 protected:
  void SetUp() override {
    saved_threshold_ = Minmax_min_per_thread;
    Minmax_min_per_thread = 0;   // every run goes to the pool unless a test says otherwise
    Minmax_node_accept = test_accept;
  }
  void TearDown() override {
    adjust_thread_pool(0);
    Minmax_min_per_thread = saved_threshold_;
    Minmax_node_accept = nullptr;
  }
  int saved_threshold_ = 0;
};

const int kLengths[] = {1, 2, 3, 10, 17, 1000, 4099};
const int kFilters[] = {MINMAX_PLAIN, MINMAX_IBLANK, MINMAX_CELL};

TEST_F(Minmax, ScalarEqualsSequentialScanForEveryPoolSizeLengthStrideAndFilter) {
  unsigned seed = 1;
  for (int threads = 1; threads <= 16; threads++) {
    ASSERT_EQ(adjust_thread_pool(threads), threads);
    for (int n : kLengths) {
      for (int stride : {1, 3}) {
        Fixture f = make_fixture(n, stride, 1, seed++);
        int start = first_defined(f, n, stride);
        if (start < 0) continue;
        for (int filter : kFilters) {
          float lo = f.values[static_cast<size_t>(start) * stride], hi = lo;
          float want_lo = lo, want_hi = hi;
          sequential_scalar(f, n, stride, filter, want_lo, want_hi);
          ASSERT_EQ(p_minmax_scalar(0, f.values.data(), n, stride, filter, f.iblank.data(), &lo, &hi, threads), 1);
          ASSERT_EQ(lo, want_lo) << threads << " threads, n " << n << ", stride " << stride << ", filter " << filter;
          ASSERT_EQ(hi, want_hi) << threads << " threads, n " << n << ", stride " << stride << ", filter " << filter;
        }
      }
    }
  }
}

TEST_F(Minmax, VectorEqualsSequentialScanForEveryPoolSizeLengthStrideAndFilter) {
  unsigned seed = 1000;
  for (int threads = 1; threads <= 16; threads++) {
    ASSERT_EQ(adjust_thread_pool(threads), threads);
    for (int n : kLengths) {
      for (int stride : {3, 4}) {
        Fixture f = make_fixture(n, stride, 3, seed++);
        int start = first_defined(f, n, stride);
        if (start < 0) continue;
        for (int filter : kFilters) {
          const float* s = &f.values[static_cast<size_t>(start) * stride];
          float lo[4] = {s[0], s[1], s[2], magnitude(s)};
          float hi[4] = {lo[0], lo[1], lo[2], lo[3]};
          float want_lo[4], want_hi[4];
          for (int c = 0; c < 4; c++) want_lo[c] = lo[c], want_hi[c] = hi[c];
          sequential_vector(f, n, stride, filter, want_lo, want_hi);
          ASSERT_EQ(p_minmax_vector3(0, f.values.data(), n, stride, filter, f.iblank.data(), &lo[0], &hi[0], &lo[1],
                                     &hi[1], &lo[2], &hi[2], &lo[3], &hi[3], threads),
                    1);
          for (int c = 0; c < 4; c++) {
            ASSERT_EQ(lo[c], want_lo[c]) << "component " << c << ", " << threads << " threads, n " << n << ", filter "
                                         << filter;
            ASSERT_EQ(hi[c], want_hi[c]) << "component " << c << ", " << threads << " threads, n " << n << ", filter "
                                         << filter;
          }
        }
      }
    }
  }
}

// Long plain runs where the undefined value would be the smallest (all data positive) or the
// largest (all data negative) value, or where NaNs and signed zeros are mixed in: the undefined
// value must still never come out as a bound, and NaNs never count.
TEST_F(Minmax, PlainRunsWhereTheUndefinedValueWouldBeABound) {
  struct Case {
    const char* name;
    float low, high;   // value range of the data
    int undef_every;   // every k-th value undefined (0: none)
    bool nans;
  };
  const Case cases[] = {
      {"positive", 1.0f, 50.0f, 7, false},
      {"negative", -50.0f, -1.0f, 5, false},
      {"positive, undefined seldom", 0.5f, 2.0f, 301, false},
      {"mixed sign with NaNs", -3.0f, 3.0f, 11, true},
      {"tiny around zero", -1e-9f, 1e-9f, 3, true},
  };
  const int lengths[] = {255, 256, 257, 1024, 4109};
  for (const auto& c : cases) {
    for (int n : lengths) {
      std::mt19937 rng(n);
      std::uniform_real_distribution<float> val(c.low, c.high);
      std::vector<float> v(n);
      for (int i = 0; i < n; i++) {
        v[i] = val(rng);
        if (c.nans && i % 13 == 4) v[i] = std::nanf("");
        if (c.nans && i % 17 == 6) v[i] = (i % 2) ? 0.0f : -0.0f;
        if (c.undef_every && i % c.undef_every == 1) v[i] = Undef_value;
      }
      Fixture f;
      f.values = v;
      for (int threads : {0, 1, 3, 8}) {
        ASSERT_EQ(adjust_thread_pool(threads), threads);
        float lo = v[0], hi = v[0], want_lo = lo, want_hi = hi;
        sequential_scalar(f, n, 1, MINMAX_PLAIN, want_lo, want_hi);
        p_minmax_scalar(0, v.data(), n, 1, MINMAX_PLAIN, nullptr, &lo, &hi, threads);
        EXPECT_EQ(lo, want_lo) << c.name << ", n " << n << ", " << threads << " threads";
        EXPECT_EQ(hi, want_hi) << c.name << ", n " << n << ", " << threads << " threads";
        EXPECT_NE(lo, Undef_value) << c.name;
        EXPECT_NE(hi, Undef_value) << c.name;
      }
    }
  }
}

// Node filtering through the part store's own iblank selection: a structured part whose hidden
// nodes carry the extremes.
TEST_F(Minmax, IblankedPartOfThePartStoreHidesItsNodes) {
  Minmax_node_accept = nullptr;
  constexpr int n = 3000;
  corvexa_test::reset_part_store();
  const int slot = corvexa_test::add_test_part(1, n);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(inpart_alloc(slot, IBLANKING, 0, n + 1, 0, 1), 1);
  PART* part = Parts[slot];
  part->structure = 2;
  std::vector<float> values(n);
  for (int i = 0; i < n; i++) {
    values[i] = static_cast<float>((i * 7919) % 1000);
    part->iblank[i].value = (i % 5 == 0) ? 0 : 1;
  }
  values[10] = -5000.0f;   // blanked node: hidden under selection 1
  values[20] = 5000.0f;    // blanked node: hidden under selection 1
  values[21] = -7000.0f;   // in node: hidden under selection 0
  struct Case {
    int selection;
    int start;           // a shown item
    float lo, hi;        // expected bound, or NAN where it is only compared with the scan
  };
  const Case cases[] = {{1, 1, -7000.0f, NAN}, {0, 5, -5000.0f, 5000.0f}, {2, 1, -7000.0f, 5000.0f}};
  for (int threads : {0, 4}) {
    ASSERT_EQ(adjust_thread_pool(threads), threads);
    for (const auto& c : cases) {
      part->iblank_sel = c.selection;
      float lo = values[c.start], hi = lo, want_lo = lo, want_hi = hi;
      for (int i = 0; i < n; i++) {
        if (!accept_iblanked_node(slot, i)) continue;
        if (values[i] < want_lo)
          want_lo = values[i];
        else if (values[i] > want_hi)
          want_hi = values[i];
      }
      p_minmax_scalar(slot, values.data(), n, 1, MINMAX_IBLANK, part->iblank, &lo, &hi, threads);
      EXPECT_EQ(lo, want_lo) << "selection " << c.selection << ", " << threads << " threads";
      EXPECT_EQ(hi, want_hi) << "selection " << c.selection << ", " << threads << " threads";
      EXPECT_EQ(lo, c.lo) << "selection " << c.selection;
      if (!std::isnan(c.hi)) {
        EXPECT_EQ(hi, c.hi) << "selection " << c.selection;
      }
      if (c.selection == 1) {
        EXPECT_LT(hi, 1000.0f);
      }
    }
  }
  corvexa_test::reset_part_store();
}

// Which pool thread scans which items: the node filter records who asked.
TEST_F(Minmax, SlicesGiveTheLastThreadTheRest) {
  struct Case {
    int n, threads;
    std::vector<int> owner;   // pool thread expected to scan item i
  };
  const Case cases[] = {
      {10, 3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 2}},
      {2, 3, {2, 2}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6}},
      {9, 4, {0, 0, 1, 1, 2, 2, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(adjust_thread_pool(c.threads), c.threads);
    Fixture f = make_fixture(c.n, 1, 1, 7);
    Shown.assign(c.n, 1);
    float lo = 0.0f, hi = 0.0f;
    p_minmax_scalar(0, f.values.data(), c.n, 1, MINMAX_IBLANK, nullptr, &lo, &hi, c.threads);
    for (int i = 0; i < c.n; i++)
      EXPECT_TRUE(pthread_equal(Asked_by[i], Pool_threads[c.owner[i]]))
          << "n " << c.n << " over " << c.threads << ": item " << i;
  }
}

TEST_F(Minmax, EmptyPoolAndShortRunsScanOnTheMainThread) {
  struct Case {
    int threads, threshold, n;
  };
  const Case cases[] = {{0, 0, 500}, {0, 100, 500}, {2, 100, 199}, {3, 1000, 2999}};
  for (const auto& c : cases) {
    ASSERT_EQ(adjust_thread_pool(c.threads), c.threads);
    Minmax_min_per_thread = c.threshold;
    Fixture f = make_fixture(c.n, 1, 1, 99);
    int start = first_defined(f, c.n, 1);
    ASSERT_GE(start, 0);
    for (int filter : kFilters) {
      float lo = f.values[start], hi = lo, want_lo = lo, want_hi = hi;
      sequential_scalar(f, c.n, 1, filter, want_lo, want_hi);
      p_minmax_scalar(0, f.values.data(), c.n, 1, filter, f.iblank.data(), &lo, &hi, c.threads);
      EXPECT_EQ(lo, want_lo);
      EXPECT_EQ(hi, want_hi);
    }
    Fixture g = make_fixture(c.n, 1, 1, 99);
    Shown.assign(c.n, 1);
    float lo = 0.0f, hi = 0.0f;
    p_minmax_scalar(0, g.values.data(), c.n, 1, MINMAX_IBLANK, nullptr, &lo, &hi, c.threads);
    for (int i = 0; i < c.n; i++) ASSERT_TRUE(pthread_equal(Asked_by[i], pthread_self())) << i;
  }
}

TEST_F(Minmax, AllUndefinedOrEmptyRunLeavesTheStartValues) {
  ASSERT_EQ(adjust_thread_pool(4), 4);
  std::vector<float> undef(3 * 50, Undef_value);
  std::vector<IBLANK> iblank(50, IBLANK{1, 2});
  for (int n : {0, 1, 50}) {
    float lo = -3.0f, hi = 8.0f;
    p_minmax_scalar(0, undef.data(), n, 1, MINMAX_PLAIN, nullptr, &lo, &hi, 4);
    EXPECT_EQ(lo, -3.0f);
    EXPECT_EQ(hi, 8.0f);
    float v[8] = {-1, 1, -2, 2, -3, 3, 0, 4};
    p_minmax_vector3(0, undef.data(), n, 3, MINMAX_CELL, iblank.data(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                     &v[6], &v[7], 4);
    EXPECT_EQ(std::vector<float>(v, v + 8), (std::vector<float>{-1, 1, -2, 2, -3, 3, 0, 4}));
  }
}

// Only x decides whether a vector is skipped; an undefined y still takes part in the y pair.
TEST_F(Minmax, VectorWithUndefinedYStillCounts) {
  ASSERT_EQ(adjust_thread_pool(3), 3);
  const int n = 30;
  std::vector<float> v(3 * n);
  for (int i = 0; i < n; i++) {
    v[3 * i] = 1.0f + i;
    v[3 * i + 1] = 5.0f + i;
    v[3 * i + 2] = -1.0f;
  }
  v[3 * 20 + 1] = Undef_value;
  v[3 * 25] = Undef_value;       // skipped whole
  v[3 * 25 + 1] = -500.0f;
  float mm[8] = {1, 1, 5, 5, -1, -1, 0, 0};
  mm[6] = mm[7] = std::sqrt(1.0f + 25.0f + 1.0f);
  p_minmax_vector3(0, v.data(), n, 3, MINMAX_PLAIN, nullptr, &mm[0], &mm[1], &mm[2], &mm[3], &mm[4], &mm[5], &mm[6],
                   &mm[7], 3);
  EXPECT_EQ(mm[0], 1.0f);
  EXPECT_EQ(mm[1], 30.0f);
  EXPECT_EQ(mm[2], Undef_value);
  EXPECT_EQ(mm[3], 5.0f + 29);
}

// The reductions count on every pool thread, so a thread count that is not the pool size must
// neither hang nor leave part of the run unscanned.
TEST_F(Minmax, ThreadCountDifferentFromThePoolStillScansEverything) {
  ASSERT_EQ(adjust_thread_pool(3), 3);
  Fixture f = make_fixture(1000, 1, 1, 5);
  int start = first_defined(f, 1000, 1);
  for (int threads : {1, 2, 7, 0}) {
    float lo = f.values[start], hi = lo, want_lo = lo, want_hi = hi;
    sequential_scalar(f, 1000, 1, MINMAX_PLAIN, want_lo, want_hi);
    p_minmax_scalar(0, f.values.data(), 1000, 1, MINMAX_PLAIN, nullptr, &lo, &hi, threads);
    EXPECT_EQ(lo, want_lo) << threads;
    EXPECT_EQ(hi, want_hi) << threads;
  }
}

}  // namespace
