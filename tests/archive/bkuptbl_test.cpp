// The section table: rows, order, flags, the formats of the reader rows and what an absent
// handler does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "reading/formats.h"
#include "reading/front.h"

// The position in the table is the order of the sections in an archive, so the rows are compared
// by index and not just looked up by name.
TEST(BkupTbl, RowsInArchiveOrderWithTheirFormats) {
  struct Row {
    const char* name;
    std::vector<int> formats;
  };
  const std::vector<Row> rows = {
      {"main_data", {}},         {"block_data", {}},          {"results_data", {}},
      {"read_data", {}},         {"measured_data", {}},       {"n3sread_data", {DF_N3S}},
      {"estetread_data", {DF_ESTET}}, {"abaqusread_data", {DF_ABAQUS}}, {"fidapread_data", {DF_FIDAP}},
      {"ansysread_data", {DF_ANSYS}}, {"plot3dread_data", {DF_PLOT3D}}, {"fastunsread_data", {DF_FASTUNS}},
      {"geom_data", {DF_OWN5, DF_CASE}}, {"hash_data", {}},    {"userd_data", {DF_USERD}},
      {"endline_data", {}},
  };
  // Fatal on a mismatch, because the loop reads rows[k] for each table index.
  ASSERT_EQ(rows.size(), static_cast<size_t>(BKUP_SECTIONS));
  for (int k = 0; k < BKUP_SECTIONS; ++k) {
    SCOPED_TRACE(rows[k].name);
    EXPECT_STREQ(Bkup_tbl[k].name, rows[k].name);
    EXPECT_EQ(Bkup_tbl[k].flags, 1);
    ASSERT_EQ(Bkup_tbl[k].nformats, static_cast<int>(rows[k].formats.size()));
    for (int f = 0; f < Bkup_tbl[k].nformats; ++f) EXPECT_EQ(Bkup_tbl[k].formats[f], rows[k].formats[f]);
    EXPECT_EQ(bkup_find_section(rows[k].name), &Bkup_tbl[k]);
    // Strictly shorter than the field, which leaves room for the terminating zero.
    EXPECT_LT(strlen(Bkup_tbl[k].name), static_cast<size_t>(BKUP_NAME_FIELD));
  }
  EXPECT_STREQ(Bkup_tbl[BKUP_SECTIONS].name, "");
  EXPECT_EQ(Bkup_tbl[BKUP_SECTIONS].handler, nullptr);
  // The table ends with a row whose name is empty; a lookup must not return that end row as a
  // section.
  EXPECT_EQ(bkup_find_section(""), nullptr);
  EXPECT_EQ(bkup_find_section("nosuch"), nullptr);
  // The built sections are linked in.
  for (const char* linked : {"block_data", "hash_data", "geom_data", "endline_data"})
    EXPECT_NE(bkup_find_section(linked)->handler, nullptr) << linked;
}

TEST(BkupTbl, AbsentHandlersOfInactiveReadersHaveNoDataOthersFail) {
  // Rows built by hand with a null handler, so the result does not depend on which handlers are
  // linked in.
  BkupRow reader{"n3sread_data", nullptr, 1, 1, {DF_N3S, 0}};
  BkupRow common{"measured_data", nullptr, 1, 0, {0, 0}};
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // Data_format is global and shared with other tests, so it is put back at the end.
  int saved = Data_format;
  Data_format = DF_CASE;
  // Another format is active, so this reader can have nothing to save and its absence counts as
  // success. The row without formats belongs to every session and must fail.
  EXPECT_EQ(bkup_call_section(&reader, f, BKUP_MODE_SAVE), 1);
  EXPECT_EQ(bkup_call_section(&reader, f, BKUP_MODE_RESTORE), 1);
  EXPECT_EQ(ftell(f), 0) << "nothing written or read";
  EXPECT_EQ(bkup_call_section(&common, f, BKUP_MODE_SAVE), -1);
  EXPECT_EQ(bkup_call_section(&common, f, BKUP_MODE_RESTORE), -1);
  Data_format = DF_N3S;
  EXPECT_EQ(bkup_call_section(&reader, f, BKUP_MODE_SAVE), -1) << "its format is active";
  // Succeeds without writing: this section consists of its name field alone.
  EXPECT_EQ(endline_bkup(f, BKUP_MODE_SAVE), 1);
  EXPECT_EQ(ftell(f), 0);
  Data_format = saved;
  fclose(f);
}
