// Scratch pool: growth and zeroing rules of the 1-D slots, the 2-D coordinate slot, the character
// buffer, the hash-table storage slots, the free commands and the failure reports.
#include "server/tempmem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/errors.h"
#include "server/hash.h"

namespace {

// empty_pool passes each of these codes to t_free. A code left out would carry its contents from
// one test into the next. The hash storage codes are absent because t_free does not handle them.
const int All_codes[] = {T_COORD,   T_NEWID, T_NID,    T_SCAL5,  T_SCAL3,  T_SCAL4,  T_TMPELECON, T_SCAL,
                         T_SCAL7,   T_SCAL8, T_SCAL6,  T_SCAL2,  T_GCOORD, T_SCLR,   T_SPARE17,   T_VCTR,
                         T_SPARE19, T_FLINT, T_DCOMP1, T_DCOMP2, T_DCOMP3, T_DCOMP4, T_DCOMP5,    T_DCOMP6,
                         T_SPARE27, T_INT1,  T_INT2,   T_INT3,   T_INT4,   T_INT5,   T_SPARE33,   T_SHORT1};

// Empties every slot, including the ones t_free leaves alone.
void empty_pool() {
  for (int code : All_codes) t_free(code);
  // t_free ignores these three slots, so they are released directly. Each is reset to {} as well,
  // since empty_pool runs again before the next test and would otherwise free the same pointer
  // twice.
  free(TA.dcomp6.p);
  TA.dcomp6 = {};
  free(TA.spare33.p);
  TA.spare33 = {};
  free(TA.short1.p);
  TA.short1 = {};
  for (int t = 0; t < HASH_TABLE_COUNT; ++t) t_free_hash_table(t);
}

// The pool, the error flag and the failure counter are globals shared by all tests. The fixture
// empties the pool on both sides of a test, so no test depends on what ran before it.
class Pool : public ::testing::Test {
 protected:
  void SetUp() override {
    empty_pool();
    Cx_err = 0;
    // 0 switches the injected failures off; a value n above 0 makes the n-th allocation from then
    // on fail.
    Cx_alloc_fail_after = 0;
  }
  void TearDown() override {
    empty_pool();
    // Reset here too, because a failed ASSERT can leave a test while a failure is still armed.
    Cx_alloc_fail_after = 0;
  }
  // Reads the pointer anew on each call, since a growth may move the block and leave an earlier
  // copy dangling.
  static float* scal() { return TA.scal.p; }
};

// Builds the head of a report up to the line number, which is left out so that edits to the
// reporting source do not break the tests.
std::string report_of(const char* func) { return std::string("\nE> ") + func + "()\n  in read.cpp at line "; }

TEST_F(Pool, RequestThatFitsAllocatesNothingAndZeroesOnlyTheRequest) {
  ASSERT_EQ(temp_alloc(T_SCAL, 100, 0, 1), 1);
  float* first = scal();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(first[i], 0.0f);
  for (int i = 0; i < 100; ++i) first[i] = 7.0f;

  // The arguments are code, count, columns and zero flag. 50 fits in the 100 already held, so
  // block and capacity stay, and without the flag the old values stay too.
  ASSERT_EQ(temp_alloc(T_SCAL, 50, 0, 0), 1);
  EXPECT_EQ(scal(), first);
  EXPECT_EQ(TA.scal.n, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(first[i], 7.0f) << i;

  // With the flag set, only the 50 requested entries are cleared; entries 50 to 99 keep their 7.
  ASSERT_EQ(temp_alloc(T_SCAL, 50, 0, 1), 1);
  EXPECT_EQ(scal(), first);
  EXPECT_EQ(TA.scal.n, 100);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(first[i], 0.0f) << i;
  for (int i = 50; i < 100; ++i) EXPECT_EQ(first[i], 7.0f) << i;
}

TEST_F(Pool, GrowthIsExactAndKeepsOrClearsTheOldEntries) {
  struct Case {
    int zero;
    // Applies to the ten entries present before the growth. The ten added ones are zero with
    // either flag.
    float expect_old;
  } cases[] = {{0, 3.5f}, {1, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zero);
    // The slot is emptied so that each round really grows from 10 to 20; in the second round the
    // 20 entries left over would already satisfy the first request.
    t_free(T_SCAL);
    ASSERT_EQ(temp_alloc(T_SCAL, 10, 0, 0), 1);
    for (int i = 0; i < 10; ++i) scal()[i] = 3.5f;
    ASSERT_EQ(temp_alloc(T_SCAL, 20, 0, c.zero), 1);
    // The capacity becomes exactly the 20 requested, with no reserve added.
    EXPECT_EQ(TA.scal.n, 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(scal()[i], c.expect_old) << i;
    for (int i = 10; i < 20; ++i) EXPECT_EQ(scal()[i], 0.0f) << i;
  }
}

TEST_F(Pool, EveryFieldOfARecordIsZeroed) {
  struct Case {
    int code;
    // Size of one entry in bytes. For T_GCOORD it is 12, so five entries take 60 bytes; clearing
    // three must zero the first 36 and leave 24 at 0xAB.
    size_t entry;
  } cases[] = {{T_NEWID, 4},  {T_SCAL6, 4},   {T_GCOORD, 12}, {T_VCTR, 12},   {T_SPARE19, 12},
               {T_DCOMP3, 8}, {T_SPARE33, 8}, {T_SHORT1, 2},  {T_SPARE17, 4}, {T_FLINT, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ta_entry_size(c.code), c.entry);
    ASSERT_EQ(temp_alloc(c.code, 5, 0, 0), 1);
    // The pointer stays valid for the checks below because the later request for 3 fits in the 5
    // held and moves nothing.
    unsigned char* bytes = static_cast<unsigned char*>(ta_pointer(c.code));
    memset(bytes, 0xAB, 5 * c.entry);
    ASSERT_EQ(temp_alloc(c.code, 3, 0, 1), 1);
    for (size_t i = 0; i < 3 * c.entry; ++i) ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = 3 * c.entry; i < 5 * c.entry; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
  }
}

// A count of zero or below is refused, and for the coordinate slot either dimension being zero is
// enough. The name in the report depends on the slot, so each case carries its own.
TEST_F(Pool, ZeroRequestIsRefusedUnderTheSlotsReportName) {
  struct Case {
    int code;
    int count;
    int columns;
    const char* name;
  } cases[] = {{T_NID, 0, 0, "TA_D1"},         {T_GCOORD, 0, 0, "TA_D1_SLOOP"}, {T_SCLR, 0, 0, "TA_D1_STR"},
               {T_SPARE33, 0, 0, "TA_D1_STR"}, {T_VCTR, 0, 0, "TA_D1_SLOOP"},   {T_COORD, 0, 5, "TA_D2FAST"},
               {T_COORD, 3, 0, "TA_D2FAST"},   {T_DCOMP1, -4, 0, "TA_D1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The slot is filled first, so the test can show that a refused request keeps the old block
    // and its capacity. For the 1-D slots the column argument plays no part: the capacity is 4
    // entries, not 16.
    ASSERT_EQ(temp_alloc(c.code, 4, 4, 1), 1);
    void* before = ta_pointer(c.code);
    Cx_err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(temp_alloc(c.code, c.count, c.columns, 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Cx_err, 1);
    EXPECT_EQ(ta_pointer(c.code), before);
    EXPECT_EQ(ta_capacity(c.code), 4);
    EXPECT_NE(err.find(report_of(c.name)), std::string::npos) << err;
    EXPECT_NE(err.find("  Error allocating memory.\n  Allocating zero memory: "), std::string::npos) << err;
  }
}

TEST_F(Pool, CoordinateSlotReshapesToTheRequest) {
  ASSERT_EQ(temp_alloc(T_COORD, 3, 100, 0), 1);
  EXPECT_EQ(TA.coord.rows, 3);
  EXPECT_EQ(TA.coord.cols, 100);
  // Each value encodes its own position, so an entry that lands in the wrong row or column after a
  // reshape is noticed: row 2, column 5 holds 2005.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 100; ++j) TA.coord.p[i][j] = static_cast<float>(1000 * i + j);

  // Only the columns outgrow the slot here. The data must be laid out again, because row 1 began
  // at offset 100 of the block and now begins at 200.
  ASSERT_EQ(temp_alloc(T_COORD, 3, 200, 0), 1);
  ASSERT_EQ(TA.coord.rows, 3);
  ASSERT_EQ(TA.coord.cols, 200);
  for (int i = 0; i < 3; ++i) {
    // The rows lie in one contiguous block and p[i] points to the start of row i, so the distance
    // between rows must equal the current column count.
    EXPECT_EQ(TA.coord.p[i], TA.coord.p[0] + 200 * i);
    for (int j = 0; j < 100; ++j) ASSERT_EQ(TA.coord.p[i][j], static_cast<float>(1000 * i + j));
    for (int j = 100; j < 200; ++j) ASSERT_EQ(TA.coord.p[i][j], 0.0f);
  }

  // Now the rows outgrow the slot. Columns 50 to 199 are dropped, rows 0 to 2 keep their first 50
  // values, and the new row 3 is zero.
  ASSERT_EQ(temp_alloc(T_COORD, 4, 50, 0), 1);
  ASSERT_EQ(TA.coord.rows, 4);
  ASSERT_EQ(TA.coord.cols, 50);  // the columns shrink to the request
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(TA.coord.p[i], TA.coord.p[0] + 50 * i);
    for (int j = 0; j < 50; ++j) ASSERT_EQ(TA.coord.p[i][j], i < 3 ? static_cast<float>(1000 * i + j) : 0.0f);
  }

  float** rows = TA.coord.p;
  float* block = TA.coord.p[0];
  // Two rows of 50 fit in both dimensions, so neither the row pointers nor the block may move, and
  // the shape stays 4 by 50.
  ASSERT_EQ(temp_alloc(T_COORD, 2, 50, 0), 1);
  EXPECT_EQ(TA.coord.p, rows);
  EXPECT_EQ(TA.coord.p[0], block);
  EXPECT_EQ(TA.coord.rows, 4);
  EXPECT_EQ(TA.coord.cols, 50);
  EXPECT_EQ(TA.coord.p[1][49], 1049.0f);

  ASSERT_EQ(temp_alloc(T_COORD, 2, 40, 1), 1);  // zeroes the requested rectangle only
  EXPECT_EQ(TA.coord.p[1][39], 0.0f);
  EXPECT_EQ(TA.coord.p[1][40], 1040.0f);
  EXPECT_EQ(TA.coord.p[2][0], 2000.0f);

  ASSERT_EQ(temp_alloc(T_COORD, 5, 60, 1), 1);  // a growth with zero clears everything
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 60; ++j) ASSERT_EQ(TA.coord.p[i][j], 0.0f);
}

TEST_F(Pool, FreeEmptiesASlotAndLeavesTheKeptCodesAlone) {
  ASSERT_EQ(temp_alloc(T_SCAL, 8, 0, 0), 1);
  for (int i = 0; i < 8; ++i) scal()[i] = 1.0f;
  t_free(T_SCAL);
  EXPECT_EQ(TA.scal.p, nullptr);
  EXPECT_EQ(TA.scal.n, 0);
  t_free(T_SCAL);  // an empty slot stays empty
  EXPECT_EQ(TA.scal.n, 0);
  // A block allocated into an empty slot is zero even without the zero flag; the earlier ones must
  // not reappear.
  ASSERT_EQ(temp_alloc(T_SCAL, 8, 0, 0), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(scal()[i], 0.0f);

  ASSERT_EQ(temp_alloc(T_COORD, 2, 2, 0), 1);
  t_free(T_COORD);
  EXPECT_EQ(TA.coord.p, nullptr);
  EXPECT_EQ(TA.coord.rows, 0);
  EXPECT_EQ(TA.coord.cols, 0);

  // For these three codes t_free does nothing: pointer and capacity must survive the call.
  for (int code : {T_DCOMP6, T_SPARE33, T_SHORT1}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(temp_alloc(code, 4, 0, 0), 1);
    void* p = ta_pointer(code);
    t_free(code);
    EXPECT_EQ(ta_pointer(code), p);
    EXPECT_EQ(ta_capacity(code), 4);
  }

  // A request for 4 gives 5 entries in the table's storage, which is why 5 is expected below; the
  // next test asks for 6 and gets 7 buckets.
  ASSERT_NE(init_hash_table(0, 4, 3), nullptr);
  int32_t* heads = TA.hash_table0.p;
  for (int code : {T_HASH_TABLE, T_HASH_MEM, T_HASH_AVAIL}) {
    t_free(code);
    EXPECT_EQ(temp_alloc(code, 10, 0, 0), -1);  // hash storage is not served here
  }
  EXPECT_EQ(TA.hash_table0.p, heads);
  EXPECT_EQ(TA.hash_table0.n, 5);
}

TEST_F(Pool, FreeCommandsReleaseTheirOwnSlots) {
  // Each code is released by one of the two commands or by neither, never by both. A slot moved
  // from one command to the other needs its flags changed here.
  struct Case {
    int code;
    bool geom_frees;
    bool var_frees;
  } cases[] = {
      {T_COORD, true, false},   {T_GCOORD, true, false},    {T_NEWID, true, false},
      {T_NID, true, false},     {T_TMPELECON, true, false}, {T_SPARE27, true, false},
      {T_INT1, true, false},    {T_INT2, true, false},      {T_INT3, true, false},
      {T_INT4, true, false},    {T_INT5, true, false},      {T_SCAL2, false, true},
      {T_SCAL3, false, true},   {T_SCAL4, false, true},     {T_SCAL5, false, true},
      {T_SCAL6, false, true},   {T_SCAL7, false, true},     {T_SCAL8, false, true},
      {T_SCLR, false, true},    {T_SPARE17, false, true},   {T_VCTR, false, true},
      {T_SPARE19, false, true}, {T_DCOMP1, false, true},    {T_DCOMP2, false, true},
      {T_DCOMP3, false, true},  {T_DCOMP4, false, true},    {T_DCOMP5, false, true},
      {T_SCAL, false, false},   {T_FLINT, false, false},    {T_DCOMP6, false, false},
      {T_SHORT1, false, false}, {T_SPARE33, false, false},
  };
  for (int command = 0; command < 2; ++command) {
    SCOPED_TRACE(command == 0 ? "free_geom_temps" : "free_var_temps");
    // Refills whatever the previous round released; slots still held already satisfy the request.
    // The column count 3 matters for T_COORD only, and ta_capacity reports its rows, so 6 is
    // expected for every code.
    for (const Case& c : cases) ASSERT_EQ(temp_alloc(c.code, 6, 3, 0), 1);
    for (int t = 0; t < HASH_TABLE_COUNT; ++t) ASSERT_NE(init_hash_table(t, 6, 3), nullptr);
    TA.scal.p[5] = 42.0f;
    if (command == 0)
      free_geom_temps();
    else
      free_var_temps();
    for (const Case& c : cases) {
      bool freed = command == 0 ? c.geom_frees : c.var_frees;
      EXPECT_EQ(ta_pointer(c.code) == nullptr, freed) << c.code;
      EXPECT_EQ(ta_capacity(c.code), freed ? 0 : 6) << c.code;
    }
    EXPECT_EQ(TA.scal.p[5], 42.0f);
    for (int t = 0; t < HASH_TABLE_COUNT; ++t) {
      // Only the geometry command touches hash storage, and only that of tables 0 and 1; the
      // variable command leaves all tables alone.
      bool freed = command == 0 && t < 2;
      for (int code : {T_HASH_TABLE, T_HASH_MEM, T_HASH_AVAIL})
        EXPECT_EQ(ta_hash_slot(code, t)->p == nullptr, freed) << t << " " << code;
      // The bucket count remains 7 even where the storage was just released, so it does not tell
      // whether a table still holds memory.
      EXPECT_EQ(Hash_tables[t].buckets, 7);  // descriptors stay
    }
  }
}

TEST_F(Pool, CharacterBufferHoldsOneMoreByte) {
  // The fixture does not reset the character buffer, so this test empties it before it checks a
  // first allocation.
  free(CB.Cbuf);
  CB = {};
  ASSERT_EQ(cbuf_alloc(80), 1);
  EXPECT_EQ(CB.size, 80);
  // A size of 80 means 81 usable bytes, indices 0 to 80, and the first allocation zeroes them all.
  for (int i = 0; i <= 80; ++i) EXPECT_EQ(CB.Cbuf[i], 0);
  memset(CB.Cbuf, 'x', 81);
  char* p = CB.Cbuf;
  ASSERT_EQ(cbuf_alloc(40), 1);
  EXPECT_EQ(CB.Cbuf, p);
  EXPECT_EQ(CB.size, 80);
  EXPECT_EQ(CB.Cbuf[80], 'x');
  ASSERT_EQ(cbuf_alloc(200), 1);
  EXPECT_EQ(CB.size, 200);
  // The growth must copy the extra byte as well: index 80 was the last of the 81 old bytes, so
  // copying only CB.size bytes would lose it.
  EXPECT_EQ(CB.Cbuf[80], 'x');
  CB.Cbuf[200] = '\0';  // the extra byte is there

  testing::internal::CaptureStderr();
  EXPECT_EQ(cbuf_alloc(0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nE> TA_D1_CHAR()\n  in read.cpp at line "), std::string::npos) << err;
  EXPECT_NE(err.find("Allocating zero memory: "), std::string::npos) << err;
  EXPECT_EQ(CB.size, 200);
}

// An injected failure on the first allocation, on a growth, and on each half of the coordinate
// slot: the reports in order, -1, Cx_err 1, and a slot that says what it holds.
TEST_F(Pool, AllocationFailuresReportAndLeaveAConsistentSlot) {
  // The coordinate slot makes two allocations, the value block and then the row pointers, so 1 or
  // 2 in fail_after selects which half fails. The 1-D slots make one.
  struct Case {
    const char* what;
    int code;
    int first_rows, first_cols;  // 0: the slot starts empty
    int rows, cols;
    int fail_after;  // which allocation of the failing call fails
    std::vector<std::string> reports;
    const char* extra_line;
  } cases[] = {
      {"1-D first",
       T_NID,
       0,
       0,
       10,
       0,
       1,
       {"TA_D1()", "D1CALLOC memory allocation failed.: ", "TA_D1()", "Allocating (type*) memory: "},
       nullptr},
      {"1-D growth",
       T_VCTR,
       5,
       0,
       10,
       0,
       1,
       {"TA_D1_SLOOP()", "D1REALLOC memory reallocation failed.: ", "TA_D1_SLOOP()",
        "ReAllocating (type*) memory: "},
       nullptr},
      {"coord first block",
       T_COORD,
       0,
       0,
       3,
       7,
       1,
       {"TA_D2FAST()", "D2FASTCALLOC(row*col) memory allocation failed.: ", "Allocating (type*) memory: "},
       nullptr},
      {"coord first rows",
       T_COORD,
       0,
       0,
       3,
       7,
       2,
       {"TA_D2FAST()", "D2FASTCALLOC(row) memory allocation failed.: ", "Allocating (type*) memory: "},
       nullptr},
      {"coord growth block",
       T_COORD,
       2,
       4,
       3,
       7,
       1,
       {"TA_D2FAST()", "D2FASTREALLOC(row*col) memory reallocation failed.: ", "  row = 3 col = 7\n",
        "ReAllocating (type*) memory: "},
       "  row = 3 col = 7\n"},
      {"coord growth rows",
       T_COORD,
       2,
       4,
       3,
       7,
       2,
       {"TA_D2FAST()", "D2FASTREALLOC(ptemp) memory reallocation failed.: ", "ReAllocating (type*) memory: "},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    empty_pool();
    if (c.first_rows > 0) {
      ASSERT_EQ(temp_alloc(c.code, c.first_rows, c.first_cols, 0), 1);
      // The mark goes into the last element of the old shape, 2 by 4 here and five records of
      // three below, so a truncated copy would be noticed.
      if (c.code == T_COORD)
        TA.coord.p[1][3] = 9.0f;
      else
        TA.vctr.p[4][2] = 9.0f;
    }
    void* before = ta_pointer(c.code);
    Cx_err = 0;
    // Armed only after the set-up allocation, which would otherwise use up the count before the
    // call under test.
    Cx_alloc_fail_after = c.fail_after;
    testing::internal::CaptureStderr();
    EXPECT_EQ(temp_alloc(c.code, c.rows, c.cols, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(Cx_err, 1);
    // Each search starts behind the previous match, so the reports must come in the listed order,
    // and a name listed twice must really be printed twice.
    size_t at = 0;
    for (const std::string& r : c.reports) {
      size_t found = err.find(r, at);
      ASSERT_NE(found, std::string::npos) << r << "\n" << err;
      at = found + r.size();
    }
    EXPECT_NE(err.find("Cannot allocate memory"), std::string::npos) << err;
    // A failed first allocation must leave an empty slot. That includes the case where the value
    // block was obtained and only the row pointers failed.
    if (c.first_rows == 0) {
      EXPECT_EQ(ta_pointer(c.code), nullptr);
      EXPECT_EQ(ta_capacity(c.code), 0);
      if (c.code == T_COORD) {
        EXPECT_EQ(TA.coord.cols, 0);
      }
    } else {
      // The old block is kept with its capacity and contents.
      EXPECT_EQ(ta_pointer(c.code), before);
      EXPECT_EQ(ta_capacity(c.code), c.first_rows);
      if (c.code == T_COORD) {
        EXPECT_EQ(TA.coord.cols, c.first_cols);
        // This read goes through the row pointers, so it also shows that they still lead to the
        // old data when the block had been grown before the second allocation failed.
        EXPECT_EQ(TA.coord.p[1][3], 9.0f);
      } else {
        EXPECT_EQ(TA.vctr.p[4][2], 9.0f);
      }
    }
    // The slot serves the next request normally.
    ASSERT_EQ(temp_alloc(c.code, c.rows, c.cols, 0), 1);
    EXPECT_EQ(ta_capacity(c.code), c.rows);
  }
}

TEST_F(Pool, CharacterBufferFailuresKeepWhatItHeld) {
  free(CB.Cbuf);
  CB = {};
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cbuf_alloc(10), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TA_D1_CHAR()"), std::string::npos);
  EXPECT_NE(err.find("D1CALLOC memory allocation failed.: "), std::string::npos) << err;
  EXPECT_NE(err.find("Allocating (type*) memory: "), std::string::npos) << err;
  EXPECT_EQ(CB.Cbuf, nullptr);
  EXPECT_EQ(CB.size, 0);

  ASSERT_EQ(cbuf_alloc(10), 1);
  // Nine characters and the terminator make 10 bytes, which fit in the 11 available.
  memcpy(CB.Cbuf, "kept text", 10);
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cbuf_alloc(1000), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D1REALLOC memory reallocation failed.: "), std::string::npos) << err;
  EXPECT_NE(err.find("ReAllocating (type*) memory: "), std::string::npos) << err;
  // After the failed growth the size must still be the old 10; a size of 1000 would let later
  // requests be accepted without memory behind them.
  EXPECT_EQ(CB.size, 10);
  EXPECT_STREQ(CB.Cbuf, "kept text");
}

TEST_F(Pool, HashStorageSlotsAreSeparatePerTableAndCode) {
  // The arguments are code, count, table and zero flag. Each pair of code and table has its own
  // slot, so these two requests must leave the other slots at 0.
  ASSERT_EQ(temp_alloc_hash_table(T_HASH_TABLE, 4, 1, 0), 1);
  ASSERT_EQ(temp_alloc_hash_table(T_HASH_MEM, 9, 2, 0), 1);
  EXPECT_EQ(TA.hash_mem2.n, 9);
  EXPECT_EQ(TA.hash_table1.n, 4);
  for (int t = 0; t < HASH_TABLE_COUNT; ++t)
    for (int code : {T_HASH_TABLE, T_HASH_MEM, T_HASH_AVAIL}) {
      bool held = (t == 2 && code == T_HASH_MEM) || (t == 1 && code == T_HASH_TABLE);
      EXPECT_EQ(ta_hash_slot(code, t)->n, held ? (t == 2 ? 9 : 4) : 0) << t << " " << code;
    }
  // Values start at 1, so a kept entry cannot be mistaken for a cleared one.
  for (int i = 0; i < 9; ++i) TA.hash_mem2.p[i] = i + 1;
  ASSERT_EQ(temp_alloc_hash_table(T_HASH_MEM, 12, 2, 0), 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(TA.hash_mem2.p[i], i + 1);
  for (int i = 9; i < 12; ++i) EXPECT_EQ(TA.hash_mem2.p[i], 0);
  // 5 fits in 12, so the capacity stays. Entries 0 to 4 are cleared, and entry 5 still holds 5 + 1
  // = 6.
  ASSERT_EQ(temp_alloc_hash_table(T_HASH_MEM, 5, 2, 1), 1);
  EXPECT_EQ(TA.hash_mem2.n, 12);
  EXPECT_EQ(TA.hash_mem2.p[4], 0);
  EXPECT_EQ(TA.hash_mem2.p[5], 6);

  // A code that is not hash storage and a table number of 4 are both refused with -1. Table 3 is
  // accepted, so the next call fails because of its count of 0 and is reported.
  EXPECT_EQ(temp_alloc_hash_table(T_NID, 5, 2, 0), -1);
  EXPECT_EQ(temp_alloc_hash_table(T_HASH_MEM, 5, 4, 0), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(temp_alloc_hash_table(T_HASH_AVAIL, 0, 3, 1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TA_D1()"), std::string::npos);
  EXPECT_NE(err.find("Allocating zero memory"), std::string::npos);

  t_free_hash_table(1);
  EXPECT_EQ(TA.hash_table1.p, nullptr);
  // Releasing an empty table again must change nothing.
  t_free_hash_table(1);
  EXPECT_EQ(TA.hash_table1.n, 0);
  // A table number out of range is ignored, and the storage of table 2 keeps its 12 entries.
  t_free_hash_table(7);
  EXPECT_EQ(TA.hash_mem2.n, 12);
}

}  // namespace
