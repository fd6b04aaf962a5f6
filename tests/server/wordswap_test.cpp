// Byte reversal of word arrays: every length through the wide, the 4-word and the one-word loops,
// from starts on no particular boundary, touching nothing outside the words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "server/wordswap.h"

TEST(WordSwap, EveryLengthAndStartReversesEachWordAndNothingElse) {
  for (int64_t n = 0; n <= 70; ++n) {
    for (size_t shift = 0; shift < 4; ++shift) {
      SCOPED_TRACE(testing::Message() << n << " words from byte " << shift);
      // The 12 spare bytes are 4 in front, up to 3 of shift and at least 5 behind, so a stray
      // write at either end lands on 0xA5 filler.
      std::vector<uint8_t> buf(static_cast<size_t>(n) * 4 + 12, 0xA5);
      uint8_t* at = buf.data() + 4 + shift;
      // Neighbouring bytes differ, so a wrong order shows: word 0 is 1, 8, 15, 22 and has to
      // become 22, 15, 8, 1.
      for (int64_t i = 0; i < n * 4; ++i) at[i] = static_cast<uint8_t>(i * 7 + 1);
      reverse_words(at, n);
      for (int64_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
          ASSERT_EQ(at[i * 4 + b], static_cast<uint8_t>((i * 4 + 3 - b) * 7 + 1)) << "word " << i << " byte " << b;
      for (size_t k = 0; k < 4 + shift; ++k) ASSERT_EQ(buf[k], 0xA5) << "before the words";
      for (size_t k = 4 + shift + static_cast<size_t>(n) * 4; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xA5) << "past them";
    }
  }
}

TEST(WordSwap, TwiceIsTheOriginalAndFloatsComeBackBitForBit) {
  std::vector<float> v(1000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * -0.37f + 1e-30f;
  v[3] = -0.0f;
  std::vector<float> w = v;
  reverse_words(w.data(), static_cast<int64_t>(w.size()));
  uint32_t u;
  // The bits are copied out rather than compared as a float; 0x80000000 reversed is 0x00000080.
  memcpy(&u, &w[3], 4);
  EXPECT_EQ(u, 0x00000080u);  // -0 reversed
  reverse_words(w.data(), static_cast<int64_t>(w.size()));
  // Comparing memory also tells -0 from +0, which a float comparison would not.
  EXPECT_EQ(0, memcmp(v.data(), w.data(), v.size() * sizeof(float)));
}
