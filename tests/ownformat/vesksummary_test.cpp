// Vesk summary in-process: the Vesk fields of the part rows (node counts, coordinate offsets,
// block kinds), n-sided sections, id lines, extents from the header or from the coordinates,
// the block readers of the three kinds, the boundary list and the later passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"
#include "veskwriter.h"

using namespace corvexa_test;

namespace {

// A named set of writer options, so that one test body can run over several ways of storing the
// same model and SCOPED_TRACE can tell which one failed.
struct StorageCase {
  const char* name;
  WriteOptions o;
};
// The order matters: some tests pick entry 0 (plain ASCII) and entry 4 (Fortran binary) by index,
// so new storages belong at the end.
const StorageCase kStorages[] = {
    {"ascii_lf", WriteOptions{}},
    {"ascii_crlf", WriteOptions{.crlf = true}},
    {"ascii_trailing_blanks", WriteOptions{.trailing_blanks = 2}},
    {"c_binary", WriteOptions{.storage = Storage::CBinary}},
    {"fortran_binary", WriteOptions{.storage = Storage::FortranBinary}},
};

// Translates the writer's storage into the code the readers take through BinC or a GeomStream.
// Whatever is neither ASCII nor C binary counts as Fortran binary.
int storage_code(const WriteOptions& o) {
  return o.storage == Storage::Ascii ? STORAGE_ASCII
                                     : o.storage == Storage::CBinary ? STORAGE_C_BINARY : STORAGE_FORTRAN_BINARY;
}

// Builds the word by shifts, so the result does not depend on the host's byte order: bytes 41 20
// 00 00 give 0x41200000, which is 10.0f. The cast to unsigned char keeps bytes above 0x7f from
// being sign-extended into the bits above them. Four bytes must be there from `at` on.
float be_float(const std::string& b, size_t at) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u = (u << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// The first x value written at a coordinate offset.
float value_at(const std::string& bytes, const WriteOptions& o, int32_t off) {
  // The offset names the start of the coordinate record. In ASCII that is a 12-character number;
  // in Fortran binary a 4-byte record length comes first and has to be stepped over. The binary
  // branch reads big-endian only.
  size_t at = static_cast<size_t>(off);
  if (o.storage == Storage::Ascii) return std::stof(bytes.substr(at, 12));
  return be_float(bytes, at + (o.storage == Storage::FortranBinary ? 4 : 0));
}

class VeskSummary : public ::testing::Test {
 protected:
  // The readers work on process-wide globals that outlive a test, so each test starts by setting
  // them here. SwapBytes = 1 goes with the big-endian files the writer makes by default; a test
  // that writes little-endian has to change it itself.
  void SetUp() override {
    dir_ = make_temp_dir("vesksummary");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    All_Local = 1;
    SwapBytes = 1;
    Node_labels = Element_labels = Ignore_node = Ignore_element = 0;
    init_bnd_list();
  }
  void TearDown() override { All_Local = 0; }
  // Writes the model into the test directory and runs the first pass over it. BinC has to be set
  // before the call, as the summary gets no storage argument, and the file name goes in without
  // its directory, which is in Data_path. The bytes stay in bytes_ so that a test can check
  // offsets against them. Returns the summary's status, 0 on success.
  int summarize(const VeskModel& m, const WriteOptions& o, const std::string& file = "g.geo") {
    bytes_ = write_vesk(m, o);
    write_file(dir_ + "/" + file, bytes_);
    BinC = storage_code(o);
    Cx_err = 0;
    return al_corvexa_geometry_summary(file.c_str(), 1, 0);
  }
  // A later pass over another file, as the builders and refreshes run it.
  int later_pass(const VeskModel& m, const WriteOptions& o) {
    // A name of its own leaves g.geo, the file of the first pass, untouched. The rows and lists in
    // the globals are kept as well: the pass runs on top of what summarize() left.
    write_file(dir_ + "/later.geo", write_vesk(m, o));
    FILE* f = fopen((dir_ + "/later.geo").c_str(), "rb");
    if (!f) return -1;
    GeomStream gs(f, storage_code(o), true);
    Cx_err = 0;
    int rc = al_summarize_open(&gs, 0, 0);
    fclose(f);
    return rc;
  }
  // Runs fn on the summarized file, open.
  template <class F>
  int with_file(const WriteOptions& o, F fn, const std::string& file = "g.geo") {
    // The stream is opened as big-endian, so this helper does not fit files written with
    // big_endian = false. Returns -1 if the file cannot be opened, otherwise what fn returns.
    FILE* f = fopen((dir_ + "/" + file).c_str(), "rb");
    if (!f) return -1;
    GeomStream gs(f, storage_code(o), true);
    int rc = fn(&gs);
    fclose(f);
    return rc;
  }
  std::string dir_;
  std::string bytes_;
};

}  // namespace

TEST_F(VeskSummary, RowsKeepNodeCountsAndCoordinateOffsets) {
  for (const StorageCase& c : kStorages) {
    for (const char* node_kind : {"assign", "given", "ignore"}) {
      SCOPED_TRACE(std::string(c.name) + " node id " + node_kind);
      VeskModel m = vesk_two_parts_7_and_3();
      m.header = {std::string("node id ") + node_kind, "element id off"};
      // The ids are filled in for all three kinds while the expected offsets stay the same, so a
      // pass that took id records for coordinates would not find the first x values 10 and -1
      // below.
      for (VeskPart& p : m.parts)
        for (int n = 0; n < p.nnodes(); ++n) p.node_ids.push_back(500 + n);
      ASSERT_EQ(summarize(m, c.o), 0);
      ASSERT_EQ(Numparts_available, 2);
      EXPECT_EQ(Largest_ext_part_number, 7);
      EXPECT_EQ(Pbuild[1].vesk_nnodes, 14);
      EXPECT_EQ(Pbuild[2].vesk_nnodes, 4);
      EXPECT_EQ(Pbuild[1].iblank, 0);
      EXPECT_FLOAT_EQ(value_at(bytes_, c.o, Pbuild[1].vesk_coord_offset), 10.0f);
      EXPECT_FLOAT_EQ(value_at(bytes_, c.o, Pbuild[2].vesk_coord_offset), -1.0f);
      EXPECT_STREQ(Gen_desc[0], "vesk geometry");
      EXPECT_STREQ(Gen_desc[1], "second line");
      EXPECT_STREQ(Gen_desc[3], (std::string("node id ") + node_kind).c_str());
      EXPECT_STREQ(Gen_desc[4], "element id off");
      EXPECT_EQ(Zomp2d, 0);
      // dataset-query table
      ASSERT_EQ(Num_elem_types, 2);
      EXPECT_STREQ(Elem_desc[0], "tria3");
      // 12 triangles in the first part and one element of another type in the second make the
      // total of 13.
      EXPECT_EQ(Num_of_type[0], 12);
      EXPECT_EQ(Tot_num_elements, 13);
      // 14 nodes of part 7 plus 4 of part 3.
      EXPECT_EQ(Number_lunodes, 18) << "the per-part coordinates of both parts";
    }
  }
}

TEST_F(VeskSummary, NsidedSectionsAndEmptySections) {
  for (const StorageCase& c : kStorages) {
    for (const char* elem_kind : {"off", "given"}) {
      SCOPED_TRACE(std::string(c.name) + " element id " + elem_kind);
      VeskModel m = vesk_two_parts_7_and_3();
      m.header = {"node id assign", std::string("element id ") + elem_kind};
      VeskPart& p = m.parts[0];
      // Polygons of 3, 5 and 2 nodes take 3 + 5 + 2 = 10 connectivity entries, so the next section
      // can be found only by summing the node counts. The empty sections after them check that a
      // zero or negative count does not throw the reader off its place.
      p.sections = {VeskSection{"nsided", {1, 2, 3}, {1, 2, 3, 1, 2, 3, 4, 5, 6, 7}, {3, 5, 2}},
                    VeskSection{"nsided", {}, {}, {}},
                    VeskSection{"nsided", {4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {12}},
                    VeskSection{"hexa20", {}, {}, {}},
                    VeskSection{"tria3", {}, {}, {}, -4}};
      ASSERT_EQ(summarize(m, c.o), 0);
      // The three n-sided sections add up: 3 + 0 + 1 elements.
      EXPECT_EQ(Pbuild[1].count[15], 4);
      EXPECT_EQ(Pbuild[1].count[3], 0) << "a negative count is an empty section";
      // The second part comes after all these sections, so its count is right only if each of them
      // was passed over at its true length.
      EXPECT_EQ(Pbuild[2].count[5], 1);
    }
  }
}

TEST_F(VeskSummary, IdLinesBeyondFiveAreAppliedButNotKept) {
  VeskModel m = vesk_two_parts_7_and_3();
  // Seven lines, of which Gen_desc keeps the first five in entries 3 to 7. The last line of each
  // sort decides the setting: "element id assign" gives 1 and "node id given" gives 2, though
  // neither text is kept.
  m.header = {"node id off", "element id off", "node id off", "element id off", "node id assign",
              "element id assign", "node id given"};
  for (VeskPart& p : m.parts)
    for (int n = 0; n < p.nnodes(); ++n) p.node_ids.push_back(n + 1);
  ASSERT_EQ(summarize(m, WriteOptions{}), 0);
  EXPECT_STREQ(Gen_desc[7], "node id assign");
  EXPECT_EQ(Node_labels, 2);
  EXPECT_EQ(Element_labels, 1);
  // no id lines: the settings stay
  m.header = {};
  for (VeskPart& p : m.parts) p.node_ids.clear();
  // Values other than the 2 and 1 left by the first summary, so the check can tell settings left
  // alone from settings put back.
  Node_labels = 1;
  Element_labels = 0;
  ASSERT_EQ(summarize(m, WriteOptions{}), 0);
  EXPECT_EQ(Node_labels, 1);
  EXPECT_EQ(Element_labels, 0);
}

TEST_F(VeskSummary, ExtentsFromTheHeaderOrFromEveryCoordinate) {
  for (const StorageCase& c : kStorages) {
    SCOPED_TRACE(c.name);
    VeskModel m = vesk_two_parts_7_and_3();
    m.header.push_back("extents");
    // Ranges the coordinates of the parts do not have, so they can only come from the header. They
    // are exact in binary and in few decimal digits, which allows the comparison without
    // tolerance.
    const float e[6] = {-10, 20, -30.5f, 40, 0.25f, 0.75f};
    memcpy(m.extents, e, sizeof e);
    ASSERT_EQ(summarize(m, c.o), 0);
    EXPECT_EQ(std::vector<float>({EXmin, EXmax, EYmin, EYmax, EZmin, EZmax}), std::vector<float>(e, e + 6));

    // without the section the summary leaves them zero, and they are computed from the parts
    m.header.pop_back();
    // One block of each kind, with and without iblank values, so the extents pass has to step over
    // the values where they are present.
    m.parts.push_back(vesk_three_blocks(true).parts[0]);
    m.parts.push_back(vesk_three_blocks(false).parts[1]);
    m.parts.push_back(vesk_three_blocks(true).parts[2]);
    // New labels 22, 23 and 24 keep the blocks apart from parts 7 and 3 and from each other.
    for (size_t k = 2; k < m.parts.size(); ++k) m.parts[k].label = static_cast<int>(k) + 20;
    ASSERT_EQ(summarize(m, c.o), 0);
    EXPECT_EQ(std::vector<float>({EXmin, EXmax, EYmin, EYmax, EZmin, EZmax}), std::vector<float>(6, 0.0f));
    // The second round starts from the extents of the first and must give the same result.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(with_file(c.o, [](GeomStream* fp) { return al_get_extents_open(fp); }), 0);
      // parts: x -1..16, y -3..6, z 2..3; blocks: x 0..8 (uniform 1..1.5), y 2..23, z -5..7
      EXPECT_EQ(std::vector<float>({EXmin, EXmax, EYmin, EYmax, EZmin, EZmax}),
                std::vector<float>({-1, 16, -3, 23, -5, 7}));
    }
  }
}

// The writer's two right-aligned fields keep their places however the minimum and maximum
// compare: a positive minimum ahead of a negative maximum keeps the maximum's sign.
TEST_F(VeskSummary, ExtentsLinesOfEverySignOrder) {
  // Several pairs have a minimum above their maximum. They are no real ranges: the reader must
  // hand back each field as written, without sorting or checking.
  const float cases[][6] = {
      {1, -1, 2.5f, -3, 0.5f, -0.25f},
      {-1, 1, -2.5f, -3, 0, 0},
      {12345.5f, -0.001f, 1e-20f, -1e20f, 7, 7},
  };
  for (const StorageCase& c : kStorages) {
    for (const auto& e : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << e[0] << " " << e[1]);
      VeskModel m = vesk_two_parts_7_and_3();
      m.header.push_back("extents");
      memcpy(m.extents, e, sizeof m.extents);
      ASSERT_EQ(summarize(m, c.o), 0);
      const std::vector<float> got = {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax};
      for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(got[static_cast<size_t>(k)], e[k]) << k;
    }
  }
}

// The file list takes the header lines of a Vesk geometry record by record: the record of the
// six extents numbers is no text, and the lines after it are still the file's own records.
TEST_F(VeskSummary, FileListHeaderLinesKeepToTheirRecords) {
  for (const StorageCase& c : kStorages) {
    SCOPED_TRACE(c.name);
    VeskModel m = vesk_two_parts_7_and_3();
    m.header = {"node id given", "element id given", "extents"};
    write_file(dir_ + "/g.geo", write_vesk(m, c.o));
    BinC = storage_code(c.o);
    Binc_set = 1;
    // Starts from an empty list, so that entry 0 and a counter of 1 belong to this file.
    free_q_files();
    int counter = 0;
    ASSERT_EQ(load_dataset_query(0, 0, "g.geo", BinC, &counter), 1);
    ASSERT_EQ(counter, 1);
    ASSERT_EQ(Q_files[0].num_desc, QFILE_VESK_LINES);
    std::vector<std::string> lines;
    for (int k = 0; k < QFILE_VESK_LINES; ++k) lines.push_back(Q_files[0].desc[k]);
    const bool binary = c.o.storage != Storage::Ascii;
    const size_t first = binary ? 1 : 0;  // binary files begin with their storage record
    EXPECT_EQ(lines[first], m.desc1);
    EXPECT_EQ(lines[first + 1], m.desc2);
    EXPECT_EQ(lines[first + 2], "node id given");
    EXPECT_EQ(lines[first + 3], "element id given");
    EXPECT_EQ(lines[first + 4], "extents");
    // With the storage record at 0, "extents" is entry 5, its numbers are entry 6 and the first
    // part begins at entry 7. The number record still takes an entry, but an empty one.
    if (binary) {
      EXPECT_EQ(lines[6], "") << "the numbers of the extents record";
      EXPECT_EQ(lines[7], "part");
    }
    free_q_files();
  }
  Binc_set = 0;
}

TEST_F(VeskSummary, ExtentsOfLongCoordinateRecordsInBothByteOrders) {
  // lengths around the vector widths, the extremes anywhere in the record
  for (int n : {1, 7, 8, 15, 16, 17, 33, 1003}) {
    for (bool big : {true, false}) {
      SCOPED_TRACE(testing::Message() << n << (big ? " big-endian" : " little-endian"));
      VeskModel m;
      m.header = {"node id off", "element id off"};
      VeskPart p;
      p.label = 1;
      // A fixed seed for each length gives the same coordinates on every run and in both byte
      // orders.
      uint32_t seed = 12345u + static_cast<uint32_t>(n);
      auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 20000, so the values run from -50 to 150 in steps of 0.01.
        return static_cast<float>((seed >> 8) % 20001) / 100.0f - 50.0f;
      };
      std::vector<float> lo(3, 1e30f), hi(3, -1e30f);
      for (int v = 0; v < n; ++v) {
        // The shifts put x in 950 to 1150, y in -50 to 150 and z in -750 to -550. The ranges do
        // not overlap, so a mixed-up component shows at once.
        float c[3] = {next() + 1000.0f, next(), next() - 700.0f};
        p.x.push_back(c[0]);
        p.y.push_back(c[1]);
        p.z.push_back(c[2]);
        for (int a = 0; a < 3; ++a) {
          lo[static_cast<size_t>(a)] = std::min(lo[static_cast<size_t>(a)], c[a]);
          hi[static_cast<size_t>(a)] = std::max(hi[static_cast<size_t>(a)], c[a]);
        }
      }
      m.parts = {p};
      for (Storage st : {Storage::CBinary, Storage::FortranBinary}) {
        WriteOptions o{.storage = st, .big_endian = big};
        // The byte order is set twice, in the global for the summary and in the stream for the
        // extents pass; both must match the file.
        SwapBytes = big ? 1 : 0;
        ASSERT_EQ(summarize(m, o), 0);
        FILE* f = fopen((dir_ + "/g.geo").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        GeomStream gs(f, storage_code(o), big);
        ASSERT_EQ(al_get_extents_open(&gs), 0);
        fclose(f);
        // Exact comparison is right here, since binary files carry the floats bit for bit.
        EXPECT_EQ(std::vector<float>({EXmin, EYmin, EZmin}), lo);
        EXPECT_EQ(std::vector<float>({EXmax, EYmax, EZmax}), hi);
      }
    }
  }
  SwapBytes = 1;
}

TEST_F(VeskSummary, ExtentsOfTheCurrentStepsFileAfterACaseRead) {
  VeskModel m = vesk_two_parts_7_and_3();
  write_file(dir_ + "/model.geo", write_vesk(m, WriteOptions{.storage = Storage::CBinary}));
  write_file(dir_ + "/data.case", write_vesk_case("model.geo"));
  // Returns 1 on success, unlike the summary functions, which return 0.
  ASSERT_EQ(readcorvexa_casefile("data.case"), 1);
  EXPECT_EQ(All_Local, 1);
  EXPECT_EQ(BinC, STORAGE_C_BINARY);
  ASSERT_EQ(al_corvexa_geometry_summary(Modl_geom_name, 1, 0), 0);
  for (int pass = 0; pass < 2; ++pass) {
    // Takes no stream: the file has to be found from what the case read and the summary left in
    // the globals.
    ASSERT_EQ(al_get_extents(), 0);
    EXPECT_EQ(std::vector<float>({EXmin, EXmax, EYmin, EYmax, EZmin, EZmax}),
              std::vector<float>({-1, 16, -3, 6, 2, 3}));
  }
  // a case file without the Vesk word clears the choice
  write_file(dir_ + "/v6.case", "FORMAT\ntype: corvexa\n\nGEOMETRY\nmodel: model.geo\n");
  readcorvexa_casefile("v6.case");
  EXPECT_EQ(All_Local, 0);
  EXPECT_FALSE(vesk_geometry());
}

TEST_F(VeskSummary, BlockComponentsOfTheThreeKinds) {
  for (const StorageCase& c : kStorages) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(summarize(vesk_three_blocks(true), c.o), 0);
    EXPECT_EQ(Pbuild[1].vesk_block_kind, VESK_CURVILINEAR);
    EXPECT_EQ(Pbuild[2].vesk_block_kind, VESK_RECTILINEAR);
    EXPECT_EQ(Pbuild[3].vesk_block_kind, VESK_UNIFORM);
    EXPECT_EQ(Number_bnodes, 6 + 12 + 12);
    std::vector<std::vector<float>> got[4];
    for (int r = 1; r <= 3; ++r)
      for (int comp = 0; comp < 3; ++comp) {
        // Each call leaves its component in TA.scal, so the values are copied out before the next
        // one. They start at index 1, whereas the iblank values in TA.newid further down start at
        // 0.
        ASSERT_EQ(with_file(c.o, [&](GeomStream* fp) { return al_get_corvexa_block_data(fp, r, comp); }), 0);
        int n = Pbuild[r].count[0] * Pbuild[r].count[1] * Pbuild[r].count[2];
        got[r].emplace_back(TA.scal.p + 1, TA.scal.p + 1 + n);
      }
    VeskModel m = vesk_three_blocks(true);
    EXPECT_EQ(got[1][0], m.parts[0].block.x);
    EXPECT_EQ(got[1][1], m.parts[0].block.y);
    EXPECT_EQ(got[1][2], m.parts[0].block.z);
    // rectilinear 2 x 3 x 2: node (a, b, c) at (x[a], y[b], z[c]); uniform 2 x 2 x 3 from (1, 2, 3)
    // by (0.5, 1, 2)
    for (int cc = 0, v = 0; cc < 2; ++cc)
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 2; ++a, ++v) {
          // The first index runs fastest, v = a + 2 * (b + 3 * cc): node 7 is a = 1, b = 0, cc = 1
          // and lies at (x[1], y[0], z[1]).
          EXPECT_EQ(got[2][0][static_cast<size_t>(v)], m.parts[1].block.x[static_cast<size_t>(a)]);
          EXPECT_EQ(got[2][1][static_cast<size_t>(v)], m.parts[1].block.y[static_cast<size_t>(b)]);
          EXPECT_EQ(got[2][2][static_cast<size_t>(v)], m.parts[1].block.z[static_cast<size_t>(cc)]);
        }
    for (int cc = 0, v = 0; cc < 3; ++cc)
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a, ++v) {
          // Origin plus index times step, with v = a + 2 * b + 4 * cc: node 9 is a = 1, b = 0, cc
          // = 2, at (1.5, 2, 7).
          EXPECT_EQ(got[3][0][static_cast<size_t>(v)], 1 + 0.5f * static_cast<float>(a));
          EXPECT_EQ(got[3][1][static_cast<size_t>(v)], 2.0f + static_cast<float>(b));
          EXPECT_EQ(got[3][2][static_cast<size_t>(v)], 3 + 2.0f * static_cast<float>(cc));
        }
    // the iblank values behind the coordinates of each kind
    for (int r = 1; r <= 3; ++r) {
      ASSERT_EQ(with_file(c.o, [&](GeomStream* fp) { return al_get_corvexa_block_data_iblanking(fp, r); }), 0);
      const std::vector<int>& want = m.parts[static_cast<size_t>(r - 1)].block.iblank;
      EXPECT_EQ(std::vector<int>(TA.newid.p, TA.newid.p + want.size()), want) << r;
    }
  }
}

TEST_F(VeskSummary, OtherIblankValuesAreRegisteredAsBoundaries) {
  VeskModel m = vesk_three_blocks(true);
  // Only the 7 is added here; the 5 expected below is already in the blocks of the model.
  m.parts[1].block.iblank[4] = 7;
  ASSERT_EQ(summarize(m, WriteOptions{.storage = Storage::FortranBinary}), 0);
  EXPECT_EQ(Pbuild[1].iblank, IBLANK_ONLY_IN);
  EXPECT_EQ(Pbuild[2].iblank, IBLANK_BOTH);
  EXPECT_EQ(Pbuild[3].iblank, IBLANK_NONE);
  std::vector<int> values(Bnd_map, Bnd_map + N_Bnd);
  // Sorted because the order of registration is not part of the check. The comparison does require
  // that each value is listed just once.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{5, 7}));
}

// An empty ASCII description leaves the row's text as it was; an empty binary one clears it.
TEST_F(VeskSummary, EmptyDescriptionsOfALaterPass) {
  struct Case {
    StorageCase storage;
    const char* kept;
  };
  for (const Case& c : {Case{kStorages[0], "first text"}, Case{kStorages[4], ""}}) {
    SCOPED_TRACE(c.storage.name);
    VeskModel m = vesk_two_parts_7_and_3();
    m.parts[0].desc = "first text";
    ASSERT_EQ(summarize(m, c.storage.o), 0);
    ASSERT_STREQ(Pbuild[1].desc, "first text");
    VeskModel later = m;
    later.parts[0].desc = "";
    ASSERT_EQ(later_pass(later, c.storage.o), 0);
    EXPECT_STREQ(Pbuild[1].desc, c.kept);
  }
}

TEST_F(VeskSummary, LaterPassesStayInsideTheFirstPassesLists) {
  for (const StorageCase& c : {kStorages[0], kStorages[4]}) {
    SCOPED_TRACE(c.name);
    VeskModel m = vesk_two_parts_7_and_3();
    ASSERT_EQ(summarize(m, c.o), 0);
    // the same parts moved: offsets and counts are rewritten
    VeskModel moved = m;
    moved.parts[0].x.push_back(99);
    moved.parts[0].y.push_back(99);
    moved.parts[0].z.push_back(99);
    // The new triangle uses node 15, the one just added, and brings its own id, so nodes go from
    // 14 to 15 and triangles from 12 to 13.
    moved.parts[0].sections[0].conn.insert(moved.parts[0].sections[0].conn.end(), {1, 2, 15});
    moved.parts[0].sections[0].ids.push_back(1);
    EXPECT_EQ(later_pass(moved, c.o), 0);
    EXPECT_EQ(Pbuild[1].vesk_nnodes, 15);
    EXPECT_EQ(Pbuild[1].count[3], 13);
    struct Case {
      const char* name;
      VeskModel m;
    };
    VeskModel more = m;
    more.parts.push_back(m.parts[1]);
    // Label 2 lies below the largest label 7, so the number of parts alone is what goes beyond the
    // first pass.
    more.parts.back().label = 2;
    VeskModel higher = m;
    // Here the number of parts fits, but label 8 lies beyond the label map, which ends at 7.
    higher.parts[1].label = 8;
    VeskModel negative = m;
    negative.parts[1].label = -1;
    for (const Case& k : {Case{"more_parts", more}, Case{"label_above_largest", higher}, Case{"negative", negative}}) {
      // A model that does not fit is refused with status 7, and the lists keep their sizes: 3 rows
      // for two parts, as rows count from 1, and 8 map entries for labels 0 to 7.
      EXPECT_EQ(later_pass(k.m, c.o), 7) << k.name;
      EXPECT_EQ(Pbuild_rows, 3) << k.name;
      EXPECT_EQ(Extpn_to_filepn_size, 8) << k.name;
    }
    // an iblanked block's values stay unread on a later pass
    ASSERT_EQ(summarize(vesk_three_blocks(true), c.o), 0);
    EXPECT_EQ(later_pass(vesk_three_blocks(true), c.o), 0);
    // After a first pass over the same blocks this row holds IBLANK_ONLY_IN; the later pass sets
    // it to none.
    EXPECT_EQ(Pbuild[1].iblank, IBLANK_NONE);
  }
}
