// Word helpers of the geometry readers: byte reversal of whole sections and the range check of
// node numbers, at lengths around the vector widths and with the bad value anywhere.
#include <gtest/gtest.h>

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
