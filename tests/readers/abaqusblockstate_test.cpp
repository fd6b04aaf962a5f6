// ABAQUS binary records read in place inside a block: whatever record of the block ends an
// increment, and however the reader state is changed from outside between records, the next
// record is the one a fresh block read would give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "readers/abaqusread.h"
#include "server/flags.h"
#include "support/abaqusfixture.h"
#include "support/abaquswriter.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

AbaqusRec reals(int key, int n, double base) {
  AbaqusRec r{key, {}};
  for (int k = 0; k < n; ++k) r.fields.push_back(af_real(base + k));
  return r;
}

class BlockState : public AbaqusFileTest {
 protected:
  int next(int64_t* pos, std::vector<double>* values = nullptr) {
    int key = -1;
    EXPECT_EQ(next_abaqus_record(&key, pos), 1);
    if (values) {
      int ni = 0, nr = 0, nt = 0;
      get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_);
      values->assign(reals_, reals_ + nr);
    }
    return key;
  }
};

// The end of an increment as the block's first record, after one, after several, and as the
// last record that fits: a stray record after it in the block is never read.
TEST_F(BlockState, AnEndOfIncrementAnywhereInABlockEndsIt) {
  for (int before : {0, 1, 5, 168}) {
    SCOPED_TRACE(before);
    std::vector<AbaqusRec> recs;
    for (int k = 0; k < before; ++k) recs.push_back(reals(2, 1, k));
    recs.push_back(reals(2001, 1, 9.0));
    recs.push_back(reals(2000, 2, 5.0));
    std::vector<int64_t> pos;
    std::string bytes = abaqus_binary(recs, {}, &pos);
    const size_t after_end = 4 + 24 * static_cast<size_t>(before + 1);
    if (after_end + 24 <= 4 + 4096) {
      const std::string stray = abaqus_binary({reals(77, 1, 3.0)});
      bytes.replace(after_end, 24, stray.substr(4, 24));
    }
    open(bytes);
    int64_t p = 0;
    for (int k = 0; k < before; ++k) ASSERT_EQ(next(&p), 2);
    std::vector<double> v;
    ASSERT_EQ(next(&p, &v), 2001);
    EXPECT_EQ(v, (std::vector<double>{9.0}));
    ASSERT_EQ(next(&p, &v), 2000);
    EXPECT_EQ(p, 4096);
    EXPECT_EQ(v, (std::vector<double>{5.0, 6.0}));
  }
}

// Between two records read in place: the buffer flag cleared, a seek back, the byte order turned.
TEST_F(BlockState, StateChangedBetweenRecordsIsHonoured) {
  std::vector<AbaqusRec> recs;
  for (int k = 0; k < 20; ++k) recs.push_back(reals(2, 2, 10.0 * k));
  std::vector<int64_t> pos;
  open(abaqus_binary(recs, {}, &pos));
  int64_t p = 0;
  std::vector<double> v;
  next(&p);
  next(&p);
  // A seek to a stored position in the same block reads that record again.
  ASSERT_EQ(seek_abaqus_record(Abaqus_file, pos[1], SEEK_SET, Abaqus_form), 0);
  next(&p, &v);
  EXPECT_EQ(p, pos[1]);
  EXPECT_EQ(v, (std::vector<double>{10.0, 11.0}));
  // A rewind goes back to the first record.
  rewind_abaqus_file();
  next(&p, &v);
  EXPECT_EQ(p, pos[0]);
  EXPECT_EQ(v, (std::vector<double>{0.0, 1.0}));
  // With the flag cleared from outside (as a pass's start does), a block is read at the file's
  // current offset: the next block, which does not exist here, ends the file.
  Abaqus_buf_loaded = 0;
  int key = 0;
  EXPECT_EQ(next_abaqus_record(&key, &p), ABAQUS_EOF);
  // The byte order turned between two records read in place: the next length word is read the
  // other way, which no record of the file fits, so it is not taken in place and the record is refused.
  rewind_abaqus_file();
  next(&p);
  SwapBytes = 0;
  EXPECT_EQ(next_abaqus_record(&key, &p), ABAQUS_MALFORMED);
}

// ---- Runs: records of one length and key in a row, read one after another in place ----

// An element record: its id, type name and nodes.
AbaqusRec element(int id) { return {1900, {af_int(id), af_text("C3D8"), af_int(id + 1), af_int(id + 2), af_int(id + 3)}}; }

double reversed(double v) {
  unsigned char b[8];
  memcpy(b, &v, 8);
  for (int k = 0; k < 4; ++k) std::swap(b[k], b[7 - k]);
  double r;
  memcpy(&r, b, 8);
  return r;
}

class Runs : public AbaqusFileTest {
 protected:
  struct Got {
    int rc = 0, key = -1;
    int64_t pos = -1;
    std::vector<int32_t> ints;
    std::vector<double> reals;
    std::vector<std::string> texts;
  };
  Got next(bool decode = true) {
    Got g;
    g.rc = next_abaqus_record(&g.key, &g.pos);
    if (decode && g.rc == 1) this->decode(&g);
    return g;
  }
  void decode(Got* g) {
    int ni = 0, nr = 0, nt = 0;
    get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_);
    g->ints.assign(ints_, ints_ + ni);
    g->reals.assign(reals_, reals_ + nr);
    g->texts.assign(texts_, texts_ + nt);
  }
};

// Runs of every record size up to a few blocks: the records that end a block exactly, cross its
// end or leave a gap too small for another all keep their positions and values.
TEST_F(Runs, RunsOverBlockEnds) {
  for (int n : {1, 2, 3, 4, 5, 9, 13, 60}) {
    SCOPED_TRACE(n);
    std::vector<AbaqusRec> recs;
    const int count = 3 * ABAQUS_BLOCK_BYTES / (8 * (n + 2)) + 2;
    for (int k = 0; k < count; ++k) recs.push_back(reals(2, n, 1000.0 * k));
    recs.push_back(reals(2001, 1, 0.0));
    std::vector<int64_t> pos;
    open(abaqus_binary(recs, {}, &pos));
    for (int k = 0; k < count; ++k) {
      Got g = next();
      ASSERT_EQ(g.rc, 1) << k;
      ASSERT_EQ(g.key, 2) << k;
      ASSERT_EQ(g.pos, pos[static_cast<size_t>(k)]) << k;
      ASSERT_EQ(g.reals.size(), static_cast<size_t>(n)) << k;
      EXPECT_EQ(g.reals.front(), 1000.0 * k) << k;
      EXPECT_EQ(g.reals.back(), 1000.0 * k + n - 1) << k;
    }
    EXPECT_EQ(next().key, 2001);
    EXPECT_EQ(next().rc, ABAQUS_EOF);
  }
}

// An end of increment read in place: a copy of it right after it in the block, with the same
// length and key, is never read.
TEST_F(Runs, AnEndOfIncrementEndsTheBlockInARun) {
  std::vector<AbaqusRec> recs = {reals(2, 1, 0.5), reals(2001, 1, 1.0), reals(2000, 2, 5.0)};
  std::vector<int64_t> pos;
  std::string bytes = abaqus_binary(recs, {}, &pos);
  const std::string copy = abaqus_binary({reals(2001, 1, 7.0)});
  bytes.replace(static_cast<size_t>(abaqus_file_offset(pos[1])) + 24, 24, copy.substr(4, 24));
  open(bytes);
  EXPECT_EQ(next().key, 2);
  Got end = next();
  EXPECT_EQ(end.key, 2001);
  EXPECT_EQ(end.reals, (std::vector<double>{1.0}));
  Got after = next();
  EXPECT_EQ(after.key, 2000);
  EXPECT_EQ(after.pos, pos[2]);
  EXPECT_EQ(after.pos, 4096);
  EXPECT_EQ(after.reals, (std::vector<double>{5.0, 6.0}));
}

// The reader state changed in the middle of a run, between two records or between a record and
// its decode: what follows is what it is outside a run.
TEST_F(Runs, StateChangedInsideARunIsHonoured) {
  struct Case {
    const char* what;
    std::function<void(const std::vector<int64_t>&)> change;
    int rc;           // of the next record
    int64_t pos;      // its position, -1 for the record after the last one read
    double first;     // its first value
  };
  const std::vector<Case> cases = {
      {"seek back", [](const std::vector<int64_t>& p) { seek_abaqus_record(Abaqus_file, p[1], SEEK_SET, Abaqus_form); }, 1, 1, 10.0},
      {"rewind", [](const std::vector<int64_t>&) { rewind_abaqus_file(); }, 1, 0, 0.0},
      {"flag cleared", [](const std::vector<int64_t>&) { Abaqus_buf_loaded = 0; }, ABAQUS_EOF, 0, 0.0},
      {"byte order turned", [](const std::vector<int64_t>&) { SwapBytes = 0; }, ABAQUS_MALFORMED, 0, 0.0},
      {"nothing", [](const std::vector<int64_t>&) {}, 1, -1, 40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwapBytes = 1;
    std::vector<AbaqusRec> recs;
    for (int k = 0; k < 20; ++k) recs.push_back(reals(2, 2, 10.0 * k));
    std::vector<int64_t> pos;
    open(abaqus_binary(recs, {}, &pos));
    for (int k = 0; k < 4; ++k) ASSERT_EQ(next().pos, pos[static_cast<size_t>(k)]);
    c.change(pos);
    Got g = next();
    ASSERT_EQ(g.rc, c.rc);
    if (g.rc != 1) continue;
    EXPECT_EQ(g.pos, c.pos < 0 ? pos[4] : pos[static_cast<size_t>(c.pos)]);
    EXPECT_EQ(g.reals, (std::vector<double>{c.first, c.first + 1.0}));
  }
  // The byte order turned between a record and its decode: the decode reads the words the new way.
  std::vector<AbaqusRec> recs;
  for (int k = 0; k < 6; ++k) recs.push_back({1901, {af_int(k + 1), af_real(0.5 * k), af_real(2.0), af_real(-3.0)}});
  open(abaqus_binary(recs));
  for (int k = 0; k < 4; ++k) next();
  Got g = next(false);
  ASSERT_EQ(g.rc, 1);
  SwapBytes = 0;
  decode(&g);
  EXPECT_EQ(g.ints, (std::vector<int32_t>{5 << 24}));
  EXPECT_EQ(g.reals, (std::vector<double>{reversed(2.0), reversed(2.0), reversed(-3.0)}));
}

// A run that reaches its block's end, with the record that crosses into the next block (or starts
// it) and the one after it changed in each way a run must notice: every record keeps its own key,
// position and values, and the records after the crossing decode as their own.
TEST_F(Runs, ARunGoesOnAcrossABlockEndOnlyWithItsOwnHeader) {
  // Label and reals, or reals only; one word count whose records cross a block's end, two whose
  // records fill it exactly.
  auto record = [](int key, int n, int k) {
    AbaqusRec r{key, {}};
    for (int w = 0; w < n; ++w)
      r.fields.push_back(key == 1901 && w == 0 ? af_int(k + 1) : af_real(100.0 * k + w));
    return r;
  };
  enum Change { NONE, OTHER_KEY, OTHER_LENGTH, NEXT_OTHER_KEY, ORDER_BEFORE_DECODE, FLAG_CLEARED };
  const char* const names[] = {"none", "other key", "other length", "next other key", "order before decode",
                               "flag cleared"};
  for (int key : {1901, 2}) {
    for (int n : {4, 6, 2, 14}) {
      for (Change change : {NONE, OTHER_KEY, OTHER_LENGTH, NEXT_OTHER_KEY, ORDER_BEFORE_DECODE, FLAG_CLEARED}) {
        SCOPED_TRACE(testing::Message() << "key " << key << ", " << n << " words, " << names[change]);
        SwapBytes = 1;
        const int stride = 8 * (n + 2);
        const int per_block = ABAQUS_BLOCK_BYTES / stride;
        // The first record not wholly in the first block, for each of the first three blocks' ends.
        std::vector<int> crossing;
        for (int b = 1; b <= 3; ++b) crossing.push_back(b * ABAQUS_BLOCK_BYTES / stride);
        const int count = 3 * per_block + 10;
        std::vector<AbaqusRec> recs;
        for (int k = 0; k < count; ++k) {
          const bool at = std::find(crossing.begin(), crossing.end(), k) != crossing.end();
          const bool after = std::find(crossing.begin(), crossing.end(), k - 1) != crossing.end();
          const int other = key == 1901 ? 2 : 1901;
          if ((at && change == OTHER_KEY) || (after && change == NEXT_OTHER_KEY)) recs.push_back(record(other, n, k));
          else if (at && change == OTHER_LENGTH) recs.push_back(record(key, n + 1, k));
          else recs.push_back(record(key, n, k));
        }
        std::vector<int64_t> pos;
        const std::string bytes = abaqus_binary(recs, {}, &pos);
        // With the flag cleared after the record that follows the first crossing, the reader
        // reads on from the block after that record's: as a seek to that block's start reads.
        const size_t cleared_after = static_cast<size_t>(crossing[0]) + 1;
        Got cleared;
        if (change == FLAG_CLEARED) {
          open(bytes);
          const int64_t block_after = (pos[cleared_after] / ABAQUS_BLOCK_BYTES + 1) * ABAQUS_BLOCK_BYTES;
          ASSERT_EQ(seek_abaqus_record(Abaqus_file, block_after, SEEK_SET, Abaqus_form), 0);
          cleared = next();
        }
        open(bytes);
        for (int k = 0; k < count; ++k) {
          const bool at = std::find(crossing.begin(), crossing.end(), k) != crossing.end();
          if (change == FLAG_CLEARED && k == static_cast<int>(cleared_after) + 1) {
            Abaqus_buf_loaded = 0;
            Got g = next();
            EXPECT_EQ(g.rc, cleared.rc);
            EXPECT_EQ(g.key, cleared.key);
            EXPECT_EQ(g.pos, cleared.pos);
            EXPECT_EQ(g.ints, cleared.ints);
            EXPECT_EQ(g.reals, cleared.reals);
            break;
          }
          Got g = next(false);
          ASSERT_EQ(g.rc, 1) << k;
          const AbaqusRec& want = recs[static_cast<size_t>(k)];
          ASSERT_EQ(g.key, want.key) << k;
          ASSERT_EQ(g.pos, pos[static_cast<size_t>(k)]) << k;
          const bool turned = change == ORDER_BEFORE_DECODE && (at || std::find(crossing.begin(), crossing.end(), k - 1) != crossing.end());
          if (turned) SwapBytes = 0;
          decode(&g);
          SwapBytes = 1;
          std::vector<int32_t> ints;
          std::vector<double> values;
          for (size_t w = 0; w < want.fields.size(); ++w) {
            const bool label = want.key == 1901 && w == 0;
            const double v = label ? 0.0 : 100.0 * k + static_cast<double>(w);
            if (label) ints.push_back(turned ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(k + 1))) : k + 1);
            else values.push_back(turned ? reversed(v) : v);
          }
          EXPECT_EQ(g.ints, ints) << k;
          EXPECT_EQ(g.reals, values) << k;
          EXPECT_TRUE(g.texts.empty()) << k;
        }
      }
    }
  }
}

// A record taken in place by a loader's own calls between two records of a run: the next record
// and its decode are the run's again, not the one taken.
TEST_F(Runs, RecordsTakenInPlaceBetweenRunRecords) {
  const std::vector<std::pair<const char*, std::function<bool()>>> takes = {
      {"one record", [] { return abaqus_next_in_block(2, 2) != nullptr; }},
      {"a run of records", [] {
         const unsigned char* words[4];
         return abaqus_run_in_block(2, 2, words, 4) == 1;
       }},
  };
  for (const auto& [what, take] : takes) {
    SCOPED_TRACE(what);
    std::vector<AbaqusRec> recs;
    for (int k = 0; k < 4; ++k) recs.push_back(element(10 * k));
    recs.push_back(reals(2, 2, 7.0));
    for (int k = 4; k < 8; ++k) recs.push_back(element(10 * k));
    std::vector<int64_t> pos;
    open(abaqus_binary(recs, {}, &pos));
    for (int k = 0; k < 4; ++k) ASSERT_EQ(next().ints.front(), 10 * k);
    ASSERT_TRUE(take());
    for (int k = 4; k < 8; ++k) {
      Got g = next();
      ASSERT_EQ(g.key, 1900);
      EXPECT_EQ(g.pos, pos[static_cast<size_t>(k) + 1]);
      EXPECT_EQ(g.ints, (std::vector<int32_t>{10 * k, 10 * k + 1, 10 * k + 2, 10 * k + 3}));
      EXPECT_EQ(g.texts, (std::vector<std::string>{"C3D8    "}));
      EXPECT_TRUE(g.reals.empty());
    }
  }
}

// Records of every short word count and a few longer ones, of the three common layouts, in both
// byte orders: the first of a run, the records of the run and a record after it decode each word
// from its own place, and nothing past the counts is written.
TEST_F(Runs, EveryWordCountOfTheCommonLayoutsInBothOrders) {
  struct Layout {
    int key;
    int ints_first;  // leading integer words (the rest are reals), -1 all integers
  };
  const Layout layouts[] = {{2, 0}, {1901, 1}, {1502, -1}};
  for (bool big : {true, false}) {
    for (const Layout& l : layouts) {
      for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(testing::Message() << "big " << big << " key " << l.key << " words " << n);
        SwapBytes = big ? 1 : 0;
        auto value = [](int rec, int w) { return (rec + 1) * 1.0e3 + w / 7.0 - 0.3; };
        auto label = [](int rec, int w) { return (rec + 1) * 100000 + w * 257 - 3; };
        auto is_int = [&](int w) { return l.ints_first < 0 || w < l.ints_first; };
        std::vector<AbaqusRec> recs;
        for (int r = 0; r < 4; ++r) {
          AbaqusRec rec{l.key, {}};
          for (int w = 0; w < n; ++w) rec.fields.push_back(is_int(w) ? af_int(label(r, w)) : af_real(value(r, w)));
          recs.push_back(rec);
        }
        recs.push_back(reals(2, n + 1, -5.0));
        open(abaqus_binary(recs, AbaqusBinaryOptions{.big_endian = big}));
        for (int r = 0; r < 4; ++r) {
          std::fill(std::begin(ints_), std::end(ints_), -77);
          std::fill(std::begin(reals_), std::end(reals_), -77.0);
          Got g = next();
          ASSERT_EQ(g.rc, 1);
          ASSERT_EQ(g.key, l.key);
          std::vector<int32_t> want_ints;
          std::vector<double> want_reals;
          for (int w = 0; w < n; ++w) {
            if (is_int(w)) want_ints.push_back(label(r, w));
            else want_reals.push_back(value(r, w));
          }
          EXPECT_EQ(g.ints, want_ints) << r;
          EXPECT_EQ(g.reals, want_reals) << r;
          EXPECT_TRUE(g.texts.empty()) << r;
          EXPECT_EQ(ints_[want_ints.size()], -77) << r;
          EXPECT_EQ(reals_[want_reals.size()], -77.0) << r;
        }
        Got after = next();
        ASSERT_EQ(after.key, 2);
        std::vector<double> want;
        for (int w = 0; w <= n; ++w) want.push_back(-5.0 + w);
        EXPECT_EQ(after.reals, want);
      }
    }
  }
}

// Runs of a file in the other byte order decode the same with the processor's wider instructions
// and without them: labels and reals, or reals only, of every word count with a decode of its own
// and a longer one, each value from its own word.
TEST_F(Runs, RunsOfTheOtherOrderDecodeTheSameWithOrWithoutTheWideSwap) {
  SwapBytes = 1;
  for (bool wide : {false, true}) {
    for (int key : {2, 1901}) {
      for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(testing::Message() << "wide " << wide << " key " << key << " words " << n);
        abaqus_wide_digits(wide);
        auto value = [](int rec, int w) { return -(rec + 1) * 1.0e5 + w * 0.1 + 1.0 / 3.0; };
        std::vector<AbaqusRec> recs;
        for (int r = 0; r < 5; ++r) {
          AbaqusRec rec{key, {}};
          for (int w = 0; w < n; ++w) rec.fields.push_back(key == 1901 && w == 0 ? af_int(-7 * r - 1) : af_real(value(r, w)));
          recs.push_back(rec);
        }
        open(abaqus_binary(recs));
        for (int r = 0; r < 5; ++r) {
          std::fill(std::begin(reals_), std::end(reals_), -77.0);
          Got g = next();
          ASSERT_EQ(g.rc, 1);
          std::vector<int32_t> want_ints;
          std::vector<double> want_reals;
          for (int w = 0; w < n; ++w) {
            if (key == 1901 && w == 0) want_ints.push_back(-7 * r - 1);
            else want_reals.push_back(value(r, w));
          }
          EXPECT_EQ(g.ints, want_ints) << r;
          EXPECT_EQ(g.reals, want_reals) << r;
          EXPECT_EQ(reals_[want_reals.size()], -77.0) << r;
        }
      }
    }
  }
  abaqus_wide_digits(true);
}

// The byte order turned between a run record and its decode, for the three common layouts, word
// counts with a decode of their own and longer ones, and files of both orders: every word is read
// the new way.
TEST_F(Runs, ByteOrderTurnedBeforeTheDecodeOfEveryLayout) {
  struct Layout {
    int key;
    int ints_first;  // leading integer words (the rest are reals), -1 all integers
  };
  const Layout layouts[] = {{2, 0}, {1901, 1}, {1502, -1}};
  auto turned_int = [](int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); };
  for (bool big : {true, false}) {
    for (const Layout& l : layouts) {
      for (int n : {1, 2, 4, 7, 8, 20}) {
        SCOPED_TRACE(testing::Message() << "big " << big << " key " << l.key << " words " << n);
        auto is_int = [&](int w) { return l.ints_first < 0 || w < l.ints_first; };
        auto label = [](int rec, int w) { return (rec + 1) * 1000 + w; };
        auto value = [](int rec, int w) { return rec * 10.0 + w / 4.0 + 0.125; };
        std::vector<AbaqusRec> recs;
        for (int r = 0; r < 5; ++r) {
          AbaqusRec rec{l.key, {}};
          for (int w = 0; w < n; ++w) rec.fields.push_back(is_int(w) ? af_int(label(r, w)) : af_real(value(r, w)));
          recs.push_back(rec);
        }
        SwapBytes = big ? 1 : 0;
        open(abaqus_binary(recs, AbaqusBinaryOptions{.big_endian = big}));
        for (int r = 0; r < 3; ++r) ASSERT_EQ(next().key, l.key);
        Got g = next(false);
        ASSERT_EQ(g.rc, 1);
        SwapBytes = big ? 0 : 1;
        decode(&g);
        std::vector<int32_t> want_ints;
        std::vector<double> want_reals;
        for (int w = 0; w < n; ++w) {
          if (is_int(w)) want_ints.push_back(turned_int(label(3, w)));
          else want_reals.push_back(reversed(value(3, w)));
        }
        EXPECT_EQ(g.ints, want_ints);
        ASSERT_EQ(g.reals.size(), want_reals.size());
        for (size_t k = 0; k < want_reals.size(); ++k)
          EXPECT_EQ(memcmp(&g.reals[k], &want_reals[k], sizeof(double)), 0) << k;
      }
    }
  }
}

// Header words whose unused half differs from the run's, in the length word or the key word, in
// the middle of a run: every record still reads with its own position and values.
TEST_F(Runs, HeaderPaddingThatDiffersInsideARun) {
  for (int word : {0, 1}) {
    for (int at : {1, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "word " << word << " record " << at);
      std::vector<AbaqusRec> recs;
      for (int k = 0; k < 10; ++k) recs.push_back(reals(2, 3, 100.0 * k));
      recs.push_back(reals(2001, 1, 0.0));
      std::vector<int64_t> pos;
      std::string bytes = abaqus_binary(recs, {}, &pos);
      const size_t pad = static_cast<size_t>(abaqus_file_offset(pos[static_cast<size_t>(at)])) + 8 * word + 4;
      bytes.replace(pad, 4, "\x5A\xA5\x01\xFE");
      open(bytes);
      for (int k = 0; k < 10; ++k) {
        Got g = next();
        ASSERT_EQ(g.rc, 1) << k;
        ASSERT_EQ(g.key, 2) << k;
        EXPECT_EQ(g.pos, pos[static_cast<size_t>(k)]) << k;
        EXPECT_EQ(g.reals, (std::vector<double>{100.0 * k, 100.0 * k + 1, 100.0 * k + 2})) << k;
      }
      EXPECT_EQ(next().key, 2001);
    }
  }
}

// A loader's run after a record: the records that follow with its length and key words, up to
// its limit, wherever the first that differs stands (the run is looked at two records at a
// time); as a span or as a list of words, and the next record read is the first after the run.
TEST_F(Runs, ALoadersRunEndsAtTheFirstOtherHeader) {
  const struct Break {
    const char* what;
    AbaqusRec rec;
  } breaks[] = {{"another key", reals(11, 2, -1.0)}, {"another length", reals(2, 3, -1.0)}};
  for (const Break& b : breaks)
    for (int same = 1; same <= 10; ++same)  // the run takes its header from its first record
      for (int max : {1, 4, 5, 100})
        for (bool span : {true, false}) {
          SCOPED_TRACE(testing::Message() << b.what << ", " << same << " alike, max " << max
                                          << (span ? ", span" : ", list"));
          std::vector<AbaqusRec> recs = {reals(2, 2, 0.0)};
          for (int k = 1; k <= same; ++k) recs.push_back(reals(2, 2, k));
          recs.push_back(b.rec);
          recs.push_back(reals(2001, 1, 0.0));
          std::vector<int64_t> pos;
          open(abaqus_binary(recs, {}, &pos));
          ASSERT_EQ(next().key, 2);
          const unsigned char* words[128];
          int n;
          if (span) {
            const unsigned char* first = nullptr;
            int stride = 0;
            n = abaqus_run_span(2, 2, max, &first, &stride);
            for (int j = 0; j < n; ++j) words[j] = first + static_cast<ptrdiff_t>(j) * stride;
          } else {
            n = abaqus_run_in_block(2, 2, words, max);
          }
          const int want = std::min(same, max);
          ASSERT_EQ(n, want);
          for (int j = 0; j < n; ++j) {
            EXPECT_EQ(abaqus_word_real(words[j], SwapBytes), j + 1.0) << j;
            EXPECT_EQ(abaqus_word_real(words[j] + 8, SwapBytes), j + 2.0) << j;
          }
          Got g = next();
          ASSERT_EQ(g.rc, 1);
          ASSERT_FALSE(g.reals.empty());
          EXPECT_EQ(g.pos, pos[static_cast<size_t>(want) + 1]);
          if (want < same) {
            EXPECT_EQ(g.key, 2);
            EXPECT_EQ(g.reals.front(), want + 1.0);
          } else {
            EXPECT_EQ(g.key, b.rec.key);
            EXPECT_EQ(g.reals.front(), -1.0);
          }
        }
}

// A marker that is wrong in any one block of a file some read-ahead chunks long, whether the
// block lies whole in a chunk or across two: every record before the block reads with its
// position and values, and the first record that needs the block is refused (at a record's
// start as a failed block, inside one as malformed).
TEST_F(Runs, AWrongMarkerInAnyBlockStopsTheRecordsThere) {
  const int records = 3584;  // 48-byte records: 42 blocks, about 170 KB
  std::vector<AbaqusRec> recs;
  for (int k = 0; k < records; ++k) recs.push_back(reals(2, 4, 10.0 * k));
  std::vector<int64_t> pos;
  const std::string good = abaqus_binary(recs, {}, &pos);
  const int blocks = static_cast<int>(good.size() / ABAQUS_BLOCK_FILE_BYTES);
  struct Case {
    const char* what;
    bool trail;
    uint32_t value;
  };
  const Case cases[] = {{"lead too large", false, 5000},  {"lead short", false, 4095},
                        {"lead negative", false, 0xFFFFFFFFu}, {"trail short", true, 4095},
                        {"trail longer", true, 4097},     {"trail zero", true, 0}};
  for (const Case& c : cases) {
    for (int b = 0; b < blocks; ++b) {
      SCOPED_TRACE(testing::Message() << c.what << ", block " << b);
      std::string bytes = good;
      const size_t at = static_cast<size_t>(b) * ABAQUS_BLOCK_FILE_BYTES + (c.trail ? 4 + ABAQUS_BLOCK_BYTES : 0);
      for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(c.value >> (24 - 8 * i));
      open(bytes);
      const int64_t block_start = static_cast<int64_t>(b) * ABAQUS_BLOCK_BYTES;
      int k = 0;
      for (; pos[static_cast<size_t>(k)] + 48 <= block_start; ++k) {
        Got g = next();
        ASSERT_EQ(g.rc, 1) << k;
        ASSERT_EQ(g.pos, pos[static_cast<size_t>(k)]) << k;
        ASSERT_EQ(g.reals, (std::vector<double>{10.0 * k, 10.0 * k + 1, 10.0 * k + 2, 10.0 * k + 3})) << k;
      }
      EXPECT_EQ(next().rc, pos[static_cast<size_t>(k)] == block_start ? ABAQUS_BLOCK_FAILED : ABAQUS_MALFORMED) << k;
    }
  }
  // Untouched, the same file reads to its end.
  open(good);
  for (int k = 0; k < records; ++k) {
    Got g = next();
    ASSERT_EQ(g.rc, 1) << k;
    ASSERT_EQ(g.pos, pos[static_cast<size_t>(k)]) << k;
    ASSERT_EQ(g.reals.front(), 10.0 * k) << k;
  }
  EXPECT_EQ(next().rc, ABAQUS_EOF);
}

}  // namespace
