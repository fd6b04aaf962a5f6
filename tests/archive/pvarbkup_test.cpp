// Per-part variable records: presence rules, the step as a truncated int, the value arrays by
// location and type, reuse of existing storage and refused records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/pvarbkup.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Parts and Vars are global tables, so the fixture clears them on both sides of a test. The
// helpers pass records through temporary files, which lets a test check or alter the raw bytes
// between a save and a restore.
class PvarRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    reset_time_state();
  }
  void TearDown() override {
    reset_part_store();
    reset_var_table();
  }
  // Bytes of the record of vindx on the slot's part.
  static std::string saved(int slot, int vindx) {
    // The record starts at offset 0 of a fresh file, so ftell after the save gives its length. The
    // checks are EXPECT because gtest's ASSERT macros need a function returning void.
    FILE* f = tmpfile();
    EXPECT_EQ(pvar_bkup_save(f, "read_bkup:", Parts[slot], vindx), 1);
    long n = ftell(f);
    std::string out(static_cast<size_t>(n), '\0');
    rewind(f);
    EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    fclose(f);
    return out;
  }
  // Returns the restore's result code. When given, used receives the stream position after the
  // call, which is the number of bytes consumed.
  static int restored(int slot, int vindx, const std::string& bytes, long* used = nullptr) {
    FILE* f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    // Messages of refused records are kept out of the test output unless PVAR_DEBUG is set in the
    // environment.
    testing::internal::CaptureStderr();
    int rc = pvar_bkup_restore(f, "read_bkup:", Parts[slot], 0, vindx, 8.0f);
    std::string err = testing::internal::GetCapturedStderr();
    if (getenv("PVAR_DEBUG")) fprintf(stdout, "%s", err.c_str());
    if (used) *used = ftell(f);
    fclose(f);
    return rc;
  }
  // Word k starts at byte 4 * k, so k = 1 reads bytes 4 to 7; memcpy avoids an unaligned read.
  static int32_t word(const std::string& b, size_t k) {
    int32_t v = 0;
    memcpy(&v, b.data() + 4 * k, 4);
    return v;
  }
  // An inactive file variable saves as absent, so tests that need values set the flag here. A
  // result that is not above 0 is returned without touching Vars.
  static int active_var(const char* name, int type, int vref) {
    int v = add_file_var(name, type, vref);
    if (v > 0) Vars[v]->active = 1;
    return v;
  }
};

TEST_F(PvarRecords, AbsentRecordsAreASingleZero) {
  int slot = add_test_part(1, 4);
  ASSERT_GE(slot, 0);
  int inactive = add_file_var("inactive", SCALAR, PER_NODE);
  int enod = active_var("enod", SCALAR, PER_ENOD);
  int cnst = vars_merge_file(CONSTANT, "c", VORIG_MODEL, PER_CASE, 1, 1, "c.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_GT(inactive, 0);
  ASSERT_GT(enod, 0);
  ASSERT_GT(cnst, 0);
  // Both variables get storage, so their single zero comes from the inactive flag and the PER_ENOD
  // location, not from missing arrays.
  ASSERT_EQ(inpvar_alloc(slot, 0, inactive, PER_NODE, 1), 1);
  ASSERT_EQ(inpvar_alloc(slot, 0, enod, PER_ENOD, 1), 1);
  for (int v : {inactive, enod, cnst, 250}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(saved(slot, v), std::string(4, '\0'));
    long used = 0;
    EXPECT_EQ(restored(slot, v, std::string(4, '\0'), &used), 1);
    // Only the presence word may be consumed, or whatever follows in the stream would be read from
    // the wrong place.
    EXPECT_EQ(used, 4);
  }
}

TEST_F(PvarRecords, FieldVariableByItsLocationBits) {
  int slot = add_test_part(1, 3);
  ASSERT_GE(vars_merge_field(SCALAR, PER_NODE, nullptr), 0);
  ASSERT_EQ(inpvar_alloc(slot, 0, Vfindex, PER_NODE, 1), 1);
  // Unlike a file variable, the field variable is saved even while inactive.
  Vars[Vfindex]->active = 0;
  for (int n = 0; n <= 3; ++n) Parts[slot]->va[Vfindex]->rn->v[n] = 1.5f * static_cast<float>(n);
  std::string b = saved(slot, Vfindex);
  // Nodes count from 1 and the unused entry 0 is stored too: nnode 3 gives 24 + 16 = 40 bytes.
  ASSERT_EQ(b.size(), 6u * 4 + 4u * 4) << "header and nnode + 1 floats";
  EXPECT_EQ(word(b, 0), 1);
  EXPECT_EQ(word(b, 1), PER_NODE);
}

TEST_F(PvarRecords, StepTruncatesAndValuesComeBack) {
  int slot = add_test_part(1, 5);
  int v = active_var("p", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
  PVAR* p = Parts[slot]->va[v];
  for (int n = 1; n <= 5; ++n) p->rn->v[n] = static_cast<float>(10 * n);
  p->defined = 1;
  p->undef = 1;
  struct Case {
    float step, back;
  };
  for (Case c : {Case{2.7f, 2.0f}, Case{-1.0f, -1.0f}, Case{0.0f, 0.0f}}) {
    SCOPED_TRACE(c.step);
    p->step = c.step;
    std::string b = saved(slot, v);
    ASSERT_EQ(b.size(), 6u * 4 + 6u * 4);
    // The values and flags are spoiled first, so a match afterwards must come from the record.
    // Using p after the restore relies on the part keeping the same PVAR.
    for (int n = 1; n <= 5; ++n) p->rn->v[n] = -7.0f;
    p->defined = p->undef = 0;
    EXPECT_EQ(restored(slot, v, b), 1);
    EXPECT_EQ(p->step, c.back);
    EXPECT_EQ(p->defined, 1);
    EXPECT_EQ(p->undef, 1);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(p->rn->v[n], static_cast<float>(10 * n));
  }
  // nnode -1 carries no node values.
  Parts[slot]->nnode = -1;
  // The value count is nnode + 1, here 0, which leaves just the six header words.
  EXPECT_EQ(saved(slot, v).size(), 6u * 4);
}

TEST_F(PvarRecords, PerElementVectorCarriesOneItemPerElement) {
  int slot = add_test_part(1, 8);
  Parts[slot]->ne[Tri03] = 10;
  Parts[slot]->ne[Qua04] = 5;
  int v = active_var("u", VECTOR, PER_ELEM);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  PVAR* p = Parts[slot]->va[v];
  for (int e = 0; e < 10; ++e) p->re->e[Tri03][e][1] = static_cast<float>(e);
  for (int e = 0; e < 5; ++e) p->re->e[Qua04][e][2] = static_cast<float>(100 + e);
  std::string b = saved(slot, v);
  // Elements count from 0, so there is no spare entry: 10 + 5 elements of three floats take 180
  // bytes after the header.
  ASSERT_EQ(b.size(), 6u * 4 + 15u * 12);
  // Restored into a part whose storage is larger: reused, zeroed, overwritten.
  Parts[slot]->ne[Tri03] = 20;
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 0), 1);
  float** rows = p->re->e[Tri03];
  // Row 15 lies beyond the 10 saved rows, so only clearing the whole storage can turn its 9 into
  // 0.
  p->re->e[Tri03][15][0] = 9.0f;
  // The count returns to the one the record was saved with, while the storage keeps its 20 rows.
  Parts[slot]->ne[Tri03] = 10;
  EXPECT_EQ(restored(slot, v, b), 1);
  EXPECT_EQ(p->re->e[Tri03], rows);
  EXPECT_EQ(p->re->e[Tri03][15][0], 0.0f);
  for (int e = 0; e < 10; ++e) EXPECT_EQ(p->re->e[Tri03][e][1], static_cast<float>(e));
  for (int e = 0; e < 5; ++e) EXPECT_EQ(p->re->e[Qua04][e][2], static_cast<float>(100 + e));
}

TEST_F(PvarRecords, RefusedRecords) {
  int slot = add_test_part(1, 5);
  int v = active_var("p", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
  std::string good = saved(slot, v);
  int cnst = vars_merge_file(CONSTANT, "c", VORIG_MODEL, PER_CASE, 1, 1, "c.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  // Each call patches a fresh copy of the good record, so a case differs from it in one word only.
  auto with_word = [&](size_t k, int32_t value) {
    std::string b = good;
    memcpy(&b[4 * k], &value, 4);
    return b;
  };
  // The record claims to be present, which a constant or an unused slot cannot accept; the lone
  // zero is accepted for a constant.
  EXPECT_EQ(restored(slot, cnst, good), -1) << "a constant";
  EXPECT_EQ(restored(slot, 280, good), -1) << "a slot not in use";
  EXPECT_EQ(restored(slot, v, with_word(0, 2)), -1) << "presence 2";
  EXPECT_EQ(restored(slot, v, with_word(1, 8)), -1) << "location bits 8";
  // PER_ELEM is a valid location in itself, but this variable was added as PER_NODE.
  EXPECT_EQ(restored(slot, v, with_word(1, PER_ELEM)), -1) << "not the variable's location";
  // The cuts fall inside the presence word, inside the third header word, right after the header
  // and one byte before the end of the 48-byte record.
  for (size_t cut : {size_t{2}, size_t{10}, size_t{24}, good.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(restored(slot, v, good.substr(0, cut)), -1);
  }
}

}  // namespace
