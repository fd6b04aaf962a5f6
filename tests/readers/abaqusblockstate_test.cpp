// ABAQUS binary records read in place inside a block: whatever record of the block ends an
// increment, and however the reader state is changed from outside between records, the next
// record is the one a fresh block read would give.
#include <gtest/gtest.h>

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

}  // namespace
