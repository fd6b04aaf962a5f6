// Summary pass over generated geometry files of versions 5 and 6: part-building rows, label map,
// extents, iblank summaries and the failures of broken files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"
#include "model/bndparts.h"
#include "ownformat/geom.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// The crlf and trailing_blanks members are nonzero only in rows with ascii storage; the binary
// rows leave both off.
struct StorageCase {
  const char* name;
  Storage storage;
  bool crlf;
  int trailing_blanks;
};

// The order matters: BinaryDescriptionsEndAtALineFeed picks entries 3 and 4 by index and relies on
// them being the two binary storages, so a new row belongs at the end.
const StorageCase kStorages[] = {
    {"ascii_lf", Storage::Ascii, false, 0},
    {"ascii_crlf", Storage::Ascii, true, 0},
    {"ascii_trailing_blanks", Storage::Ascii, false, 2},
    {"c_binary", Storage::CBinary, false, 0},
    {"fortran_binary", Storage::FortranBinary, false, 0},
};

// The summary pass reports through process-wide globals (Pbuild, the extents, BinC and so on),
// which the tests read straight after a call. A later pass overwrites them, so check one result
// before starting the next.
class Summary : public ::testing::Test {
 protected:
  // Globals outlive a test, so the ones that steer a pass are put back here. SwapBytes = 1 goes
  // with the big-endian words that the tests write by default; a test that changes one has to
  // change the other.
  void SetUp() override {
    dir_ = make_temp_dir("geomsummary");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    SwapBytes = 1;
    Cx_err = 0;
    Node_labels = Element_labels = Ignore_node = Ignore_element = 0;
    Zomp2d_zval = ZOMP2D_UNKNOWN;
  }
  // Writes the model and runs a first pass; returns the status.
  int summarize(const GeomModel& m, const WriteOptions& o, const std::string& file = "g.geo") {
    // The file is written under dir_, but the pass gets only the bare name; Data_path, set in
    // SetUp, supplies the directory. Cx_err is cleared each time because many tests run several
    // passes and an earlier failure must not carry over.
    write_file(dir_ + "/" + file, write_geometry(m, o));
    Cx_err = 0;
    return corvexa_geometry_summary(file.c_str(), 1, 0);
  }
  // For bytes the model writer would not produce, such as edited counts or cut files. Each call
  // overwrites raw.geo.
  int summarize_bytes(const std::string& bytes) {
    write_file(dir_ + "/raw.geo", bytes);
    Cx_err = 0;
    return corvexa_geometry_summary("raw.geo", 1, 0);
  }
  std::string dir_;
};

WriteOptions opts(const StorageCase& c) {
  WriteOptions o;
  o.storage = c.storage;
  o.crlf = c.crlf;
  o.trailing_blanks = c.trailing_blanks;
  return o;
}

}  // namespace

// Runs 5 storages by 4 node modes by 4 element modes, 80 passes in all. The expected rows are the
// same in each; only BinC, the node label flags and the description line that names the mode
// differ.
TEST_F(Summary, TwoPartsLabelled7And3InEveryStorageAndIdMode) {
  const char* modes[] = {"off", "assign", "given", "ignore"};
  for (const StorageCase& sc : kStorages) {
    for (const char* nm : modes) {
      for (const char* em : modes) {
        SCOPED_TRACE(std::string(sc.name) + " node " + nm + " element " + em);
        GeomModel m = model_two_parts_7_and_3();
        m.node_mode = nm;
        m.element_mode = em;
        m.node_ids = {101, 102, 103, 104, 105};
        ASSERT_EQ(summarize(m, opts(sc)), 0);
        EXPECT_EQ(BinC, sc.storage == Storage::Ascii ? 0 : sc.storage == Storage::CBinary ? 1 : 2);
        EXPECT_EQ(Numparts_available, 2);
        EXPECT_EQ(Largest_ext_part_number, 7);
        // The map is indexed by part label, so its size is the largest label plus one: 7 + 1 = 8.
        ASSERT_EQ(Extpn_to_filepn_size, 8);
        std::vector<int> map(Extpn_to_filepn, Extpn_to_filepn + 8);
        // Values are part positions in the file, counted from 1, with 0 for a label no part has.
        // Label 7 comes first in the file and label 3 second, hence map[7] = 1 and map[3] = 2.
        EXPECT_EQ(map, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 1}));
        EXPECT_EQ(Pbuild[1].label, 7);
        EXPECT_STREQ(Pbuild[1].desc, "left wing");
        EXPECT_EQ(Pbuild[1].kind, PBUILD_UNSTRUCTURED);
        EXPECT_EQ(Pbuild[1].count[3], 3);  // two tria3 sections appended
        EXPECT_EQ(Pbuild[1].iblank, IBLANK_NONE);
        EXPECT_EQ(Pbuild[2].label, 3);
        // The substitute name uses the part's position, 2, and not its label, 3.
        EXPECT_STREQ(Pbuild[2].desc, "Part 2");
        // For an unstructured row count is indexed by element type: 1 is bar2, 3 is tria3 and 5 is
        // quad4.
        EXPECT_EQ(Pbuild[2].count[5], 1);
        EXPECT_EQ(Pbuild[2].count[1], 2);
        EXPECT_EQ(Number_unodes, 5);
        EXPECT_FLOAT_EQ(EXmin, 0.0f);
        EXPECT_FLOAT_EQ(EXmax, 2.0f);
        EXPECT_FLOAT_EQ(EYmin, -1.0f);
        EXPECT_FLOAT_EQ(EYmax, 1.0f);
        EXPECT_FLOAT_EQ(EZmin, 0.5f);
        EXPECT_FLOAT_EQ(EZmax, 0.5f);
        // "given" and "ignore" both find ids in the file and yield 2; only Ignore_node tells them
        // apart.
        int want_n = std::string(nm) == "off" ? 0 : std::string(nm) == "assign" ? 1 : 2;
        EXPECT_EQ(Node_labels, want_n);
        EXPECT_EQ(Ignore_node, std::string(nm) == "ignore" ? 1 : 0);
        EXPECT_STREQ(Gen_desc[0], "generated geometry");
        EXPECT_STREQ(Gen_desc[3], (std::string("node id ") + nm).c_str());
      }
    }
  }
}

TEST_F(Summary, ElementTableAndPlanarModel) {
  ASSERT_EQ(summarize(model_two_parts_7_and_3(), WriteOptions{}), 0);
  ASSERT_EQ(Num_elem_types, 3);  // bar2, tria3, quad4 in type order
  EXPECT_STREQ(Elem_desc[0], "bar2");
  // Num_of_type runs parallel to Elem_desc and holds just the types present, so its index is a
  // table row and not the type index used in Pbuild's count.
  EXPECT_EQ(Num_of_type[0], 2);
  EXPECT_STREQ(Elem_desc[1], "tria3");
  EXPECT_EQ(Num_of_type[1], 3);
  EXPECT_STREQ(Elem_desc[2], "quad4");
  EXPECT_EQ(Tot_num_elements, 6);
  EXPECT_EQ(Zomp2d, 1);
  EXPECT_FLOAT_EQ(Zomp2d_zval, 0.5f);

  GeomModel m = model_two_parts_7_and_3();
  // Lifts the z of the first node from 0.5 to 0.75; one node off the plane is enough to end the
  // planar case.
  m.xyz[2] = 0.75f;
  ASSERT_EQ(summarize(m, WriteOptions{}), 0);
  EXPECT_EQ(Zomp2d, 0);
}

TEST_F(Summary, IblankSummariesAndBlockExtents) {
  struct Case {
    std::vector<int> iblank;  // empty: a plain block
    int kind;
    int summary;
  };
  // A value of 1 counts as in, 0 as out, and 5 as a boundary type that is neither. So a block of
  // only 5s is still PBUILD_IBLANKED but sums up to IBLANK_NONE, the same summary as a plain
  // block.
  const Case cases[] = {
      {{1, 1, 1, 1, 1, 1, 1}, PBUILD_IBLANKED, IBLANK_ONLY_IN},
      {{0, 1, 5, 1, 0, 1, 1, 1, 1, 1, 1, 0}, PBUILD_IBLANKED, IBLANK_BOTH},
      {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, PBUILD_IBLANKED, IBLANK_NONE},
      {{0, 0, 0, 0, 0, 0, 0}, PBUILD_IBLANKED, IBLANK_ONLY_OUT},
      {{}, PBUILD_BLOCK, IBLANK_NONE},
  };
  std::vector<std::vector<int>> sets;
  for (const Case& c : cases) sets.push_back(c.iblank);
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    // Emptied for each storage, so that the count of one below comes from this pass alone. Type 5
    // occurs in two of the blocks.
    init_bnd_list();
    GeomModel m = model_blocks(sets);
    ASSERT_EQ(summarize(m, opts(sc)), 0);
    ASSERT_EQ(N_Bnd, 1) << "boundary type 5 registered once";
    EXPECT_EQ(Bnd_map[0], 5);
    ASSERT_EQ(Numparts_available, 5);
    for (size_t r = 0; r < 5; ++r) {
      SCOPED_TRACE(r);
      // Rows start at 1, so case r is found in row r + 1.
      const PBUILD& row = Pbuild[r + 1];
      EXPECT_EQ(row.kind, cases[r].kind);
      EXPECT_EQ(row.iblank, cases[r].summary);
      // In a block row the first three counts are the i, j and k dimensions, not element counts.
      // These blocks are lines of nodes, with j = k = 1.
      EXPECT_EQ(row.count[0], m.parts[r].block.i);
      EXPECT_EQ(row.count[1], 1);
      EXPECT_EQ(row.count[2], 1);
    }
    EXPECT_EQ(Number_unodes, 0);
    // Block nodes are counted apart from unstructured ones. The last 7 is the plain block, which
    // has no iblank values to take its length from.
    EXPECT_EQ(Number_bnodes, 7 + 12 + 11 + 7 + 7);
    // blocks only: x spans 10 .. 56, y 0 .. -11, z 1 .. 5
    EXPECT_FLOAT_EQ(EXmin, 10.0f);
    EXPECT_FLOAT_EQ(EXmax, 56.0f);
    EXPECT_FLOAT_EQ(EYmin, -11.0f);
    EXPECT_FLOAT_EQ(EYmax, 0.0f);
    EXPECT_FLOAT_EQ(EZmin, 1.0f);
    EXPECT_FLOAT_EQ(EZmax, 5.0f);
    ASSERT_EQ(Num_elem_types, 1);
    EXPECT_STREQ(Elem_desc[0], "Orig Cells");
    // A line of n nodes has n - 1 cells, and a dimension of 1 does not bring the product to zero:
    // 7 nodes give 6 cells, 12 give 11.
    EXPECT_EQ(Tot_num_elements, 6 + 11 + 10 + 6 + 6);
  }
}

TEST_F(Summary, LabelsAboveTheOfferedRangeAndNoParts) {
  GeomModel many = model_many_labels(6000);
  ASSERT_EQ(summarize(many, WriteOptions{.storage = Storage::CBinary}), 0);
  EXPECT_EQ(Numparts_available, 6000);
  EXPECT_EQ(Largest_ext_part_number, 6000);
  EXPECT_EQ(Extpn_to_filepn[6000], 6000);

  GeomModel none = model_two_parts_7_and_3();
  // This pass follows one with 6000 parts, so the checks also show that the earlier part count and
  // largest label do not survive. With no parts the largest label is -1, and so is the converted
  // number.
  none.parts.clear();
  ASSERT_EQ(summarize(none, WriteOptions{}), 0);
  EXPECT_EQ(Numparts_available, 0);
  EXPECT_EQ(Largest_ext_part_number, -1);
  EXPECT_EQ(convert_part_num("file_lab_num", 1, "file_seq_num"), -1);
}

TEST_F(Summary, DescriptionsAreCutAt49Characters) {
  GeomModel m = model_two_parts_7_and_3();
  m.parts[0].desc = std::string(60, 'd');
  // A description of blanks alone counts as empty and gets the substitute name.
  m.parts[1].desc = "   ";
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    ASSERT_EQ(summarize(m, opts(sc)), 0);
    EXPECT_EQ(std::string(Pbuild[1].desc), std::string(49, 'd'));
    EXPECT_STREQ(Pbuild[2].desc, "Part 2");
  }
}

// A binary description record ends at its first line feed; what follows it is not kept.
TEST_F(Summary, BinaryDescriptionsEndAtALineFeed) {
  GeomModel m = model_two_parts_7_and_3();
  // The leading blank is dropped too, leaving "wing". In the next part nothing precedes the line
  // feed, so the description is empty and the substitute applies.
  m.parts[0].desc = " wing\ntail";
  m.parts[1].desc = "\nfin";
  // Binary storages only: in an ascii file the line feed would end the line and "tail" would be
  // read as the next one.
  for (const StorageCase& sc : {kStorages[3], kStorages[4]}) {
    SCOPED_TRACE(sc.name);
    ASSERT_EQ(summarize(m, opts(sc)), 0);
    EXPECT_STREQ(Pbuild[1].desc, "wing");
    EXPECT_STREQ(Pbuild[2].desc, "Part 2");
  }
}

TEST_F(Summary, StorageIsDetectedForEachNewDataset) {
  GeomModel m = model_two_parts_7_and_3();
  // Each of the three passes changes storage, so a BinC kept from the file before would show up at
  // once.
  ASSERT_EQ(summarize(m, WriteOptions{.storage = Storage::FortranBinary}, "a.geo"), 0);
  EXPECT_EQ(BinC, 2);
  ASSERT_EQ(summarize(m, WriteOptions{}, "b.geo"), 0);
  EXPECT_EQ(BinC, 0);
  EXPECT_EQ(Pbuild[1].label, 7);
  ASSERT_EQ(summarize(m, WriteOptions{.storage = Storage::CBinary}, "c.geo"), 0);
  EXPECT_EQ(BinC, 1);
}

TEST_F(Summary, ByteOrderFollowsTheSwapSwitch) {
  GeomModel m = model_two_parts_7_and_3();
  // With the switch at 0 words are taken as stored, so the file has to be written little-endian.
  SwapBytes = 0;
  ASSERT_EQ(summarize(m, WriteOptions{.storage = Storage::CBinary, .big_endian = false}), 0);
  EXPECT_EQ(Largest_ext_part_number, 7);
  EXPECT_FLOAT_EQ(EXmax, 2.0f);
  // the same file read with reversal on sees nonsense counts and fails rather than misreads
  EXPECT_NE(summarize(m, WriteOptions{.storage = Storage::CBinary, .big_endian = true}), 0) << "control";
  SwapBytes = 1;
  EXPECT_EQ(summarize(m, WriteOptions{.storage = Storage::CBinary, .big_endian = true}), 0);
}

TEST_F(Summary, BrokenFilesFailWithTheirCodes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(GeomModel&);
    int status;
  };
  // The label limits are 32767 for 15 bits and 2147483647 for an int. 40000 passes the second and
  // fails the first; 99999999999 fails both.
  const Case cases[] = {
      {"negative_label", [](GeomModel& m) { m.parts[0].label_text = "-4"; }, CXE_BUFFERED},
      {"label_beyond_15_bits", [](GeomModel& m) { m.parts[0].label_text = "40000"; }, CXE_BUFFERED},
      {"label_overflowing_int", [](GeomModel& m) { m.parts[0].label_text = "99999999999"; }, CXE_BUFFERED},
      {"unknown_section", [](GeomModel& m) { m.parts[0].sections[0].type = "hexa9"; }, 7},
      {"block_dims_overflow",
       [](GeomModel& m) {
         // The sections make way for a block of 100000 cubed, 10^15 nodes; even two of the
         // dimensions multiply to 10^10, beyond 32 bits.
         m.parts[1].sections.clear();
         m.parts[1].has_block = true;
         m.parts[1].block.i = 100000;
         m.parts[1].block.j = 100000;
         m.parts[1].block.k = 100000;
       },
       3},
  };
  for (const StorageCase& sc : kStorages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sc.name) + " " + c.name);
      GeomModel m = model_two_parts_7_and_3();
      c.change(m);
      EXPECT_EQ(summarize(m, opts(sc)), c.status);
    }
  }
}

TEST_F(Summary, MalformedCountsAndTruncationFailWithReadError) {
  std::string good = write_geometry(model_two_parts_7_and_3(), WriteOptions{});
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  std::string neg_nodes = good;
  // The line feeds on both sides keep the search from matching a 5 inside another number.
  neg_nodes.replace(neg_nodes.find("\n5\n"), 3, "\n-5\n");
  std::string neg_elems = good;
  neg_elems.replace(neg_elems.find("tria3\n2\n"), 8, "tria3\n-2\n");
  std::string no_coords = good;
  // The replacement has the same length, so only the keyword changes and all later bytes stay in
  // place.
  no_coords.replace(no_coords.find("coordinates"), 11, "koordinates");
  const Case cases[] = {
      {"negative_node_count", neg_nodes, 3},
      {"negative_element_count", neg_elems, 3},
      {"no_coordinates_line", no_coords, 3},
      {"truncated_in_nodes", good.substr(0, good.find("part") - 20), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize_bytes(c.bytes), c.status);
  }
  // Run again so that the check of Ptrs_time directly follows a failure at the coordinates line,
  // not the truncated file that ended the loop.
  EXPECT_EQ(summarize_bytes(no_coords), 3);
  EXPECT_FLOAT_EQ(Ptrs_time, PTRS_TIME_NONE);

  // binary counts far beyond the file fail instead of sizing buffers from them
  GeomModel b = model_blocks({{0, 1, 1, 1, 1, 1, 1}});
  std::string bin = write_geometry(b, WriteOptions{.storage = Storage::CBinary});
  // The block line fills an 80-byte record, and the i dimension is the word right after it.
  size_t dims = bin.find("block iblanked") + 80;
  // Big-endian 0x10000000, or 268435456 nodes in i where the file holds 7.
  const unsigned char big[4] = {0x10, 0, 0, 0};
  memcpy(&bin[dims], big, 4);
  EXPECT_EQ(summarize_bytes(bin), 3);

  // Called directly because summarize would create the file first. A file that cannot be found
  // gives 2, distinct from the read error 3.
  EXPECT_EQ(corvexa_geometry_summary("none.geo", 1, 0), 2);
}

TEST(PbuildRow, ByteImageHasTheFixedLayout) {
  PBUILD row;
  row.label = 42;
  strcpy(row.desc, "wing");
  row.kind = PBUILD_IBLANKED;
  // Every count differs, so one stored in the wrong slot is noticed.
  for (int t = 0; t < PBUILD_COUNTS; ++t) row.count[t] = 100 + t;
  row.iblank = IBLANK_BOTH;
  row.vesk_nnodes = 7;
  row.vesk_block_kind = 2;
  row.vesk_coord_offset = 999;
  unsigned char b[PBUILD_ROW_BYTES];
  pbuild_row_to_bytes(row, b);
  // Copies the word out instead of casting the pointer, as the byte array need not be aligned for
  // an int32_t.
  auto at = [&b](int off) {
    int32_t v;
    memcpy(&v, b + off, 4);
    return v;
  };
  EXPECT_EQ(at(0), 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 4), "wing");
  EXPECT_EQ(at(84), PBUILD_IBLANKED);
  EXPECT_EQ(at(88), 100);
  // The 16 counts fill bytes 88 to 151: the last is at 88 + 60 = 148, and iblank follows at 152.
  EXPECT_EQ(at(88 + 15 * 4), 115);
  EXPECT_EQ(at(152), IBLANK_BOTH);
  EXPECT_EQ(at(156), 7);
  EXPECT_EQ(at(160), 2);
  EXPECT_EQ(at(164), 999);
  PBUILD back;
  pbuild_row_from_bytes(b, &back);
  EXPECT_EQ(back.label, 42);
  EXPECT_STREQ(back.desc, "wing");
  EXPECT_EQ(back.count[15], 115);
  EXPECT_EQ(back.vesk_coord_offset, 999);
}

TEST_F(Summary, Version5GeometryIsTheDatasetsFirstFile) {
  Data_format = 0;  // no client link here: no results file is named
  ASSERT_EQ(summarize(model_two_parts_7_and_3(), WriteOptions{.storage = Storage::CBinary}, "v5.geo"), 0);
  ASSERT_EQ(Num_q_files, 1);
  // The path is kept as the bare name passed in, without the directory from Data_path.
  EXPECT_STREQ(Q_files[0].path, "v5.geo");
  EXPECT_GT(Q_files[0].size, 0);
  EXPECT_EQ(Geom_change, 0);
  Data_format = 10;
}

TEST_F(Summary, ElementSectionsReachingPastTheEndFail) {
  // a count far beyond the data is refused where the section is passed, so that no part is
  // later sized from it
  std::string ascii = write_geometry(model_two_parts_7_and_3(), WriteOptions{});
  // Only the count grows, from 2 to 100000000; no element data is added.
  ascii.replace(ascii.find("tria3\n2\n"), 8, "tria3\n100000000\n");
  EXPECT_EQ(summarize_bytes(ascii), 3);

  for (Storage st : {Storage::CBinary, Storage::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(st));
    std::string bin = write_geometry(model_two_parts_7_and_3(), WriteOptions{.storage = st});
    // The count follows the 80-byte type record. In Fortran storage two 4-byte record markers lie
    // between them, the one closing the type record and the one opening the count's, hence 8 more.
    size_t count = bin.find("tria3") + 80 + (st == Storage::FortranBinary ? 8 : 0);
    const unsigned char big[4] = {0x05, 0xF5, 0xE1, 0x00};  // 100000000, stored big-endian
    memcpy(&bin[count], big, 4);
    EXPECT_EQ(summarize_bytes(bin), 3);
  }
  // the same files with their own counts still read
  EXPECT_EQ(summarize(model_two_parts_7_and_3(), WriteOptions{}), 0);
  // The two tria3 sections hold 2 and 1 elements.
  EXPECT_EQ(Pbuild[1].count[3], 3);
}
