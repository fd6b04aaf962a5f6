// Tetrahedral grids with tagged boundary triangles read into parts: the three storages in either
// byte order, the storage test, the change file, count checks, the tag parts' numbering and
// local nodes, bad connectivity, the element summary and planar flag; then through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "linkpair.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "readers/fastunsread.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/fastwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// The 16-bit value 1 is stored as the bytes 1 0 when the low byte comes first and as 0 1
// otherwise, so the first byte alone tells the host's order.
bool little_endian_host() {
  const uint16_t one = 1;
  unsigned char b[2];
  memcpy(b, &one, 2);
  return b[0] == 1;
}
// The "swapbytes" setting that reads a file of this byte order.
int swap_for(Endian order) { return (order == Endian::Big) == little_endian_host() ? 1 : 0; }

// The reader leaves its results in process globals, so every test resets them before and after and
// works in a directory of its own. The helpers run one read, then find parts by client number or
// turn their local connectivity back into grid node numbers.
class FastGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("fastgeom");
    // The reads are given bare file names, so the data path has to point at the directory that
    // read() writes into.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_part_store();
    reset_time_state();
    // Matches the default byte order of layout_of; a test that writes the other order has to set
    // SwapBytes itself.
    SwapBytes = swap_for(Endian::Big);
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    Cx_alloc_fail_after = 0;
  }
  void TearDown() override {
    // Disarmed before the cleanup, so that a failure count still set by an aborted test cannot act
    // on it.
    Cx_alloc_fail_after = 0;
    free_q_files();
    fastuns_free_grid();
    reset_part_store();
    SwapBytes = 1;
  }
  // "read geom" of a written grid through the hook: the change-file flag (and name) as the client
  // sends them; the status. Checks that the exchange was taken whole.
  int read(const std::string& bytes, const std::string& change = "", const std::string& name = "g.fgrid") {
    write_file(dir_ + "/" + name, bytes);
    return read_name(name, change);
  }
  // Runs the reader on a name that need not have a file behind it, which read() cannot do. The
  // client's words are queued before the call because the reader takes them while it runs: 0 alone
  // for no change file, or 1 followed by the name. The status is returned and the printed text
  // stays in out_ for exact comparison.
  int read_name(const std::string& name, const std::string& change = "") {
    LinkPair link;
    link.send_int(change.empty() ? 0 : 1);
    if (!change.empty()) link.send_string(change);
    link.send_int(4242);  // the next command's first word
    testing::internal::CaptureStdout();
    // Armed right before the call and disarmed right after it, so that the count applies to the
    // reader's allocations and not to those of the link or of fetching the captured output.
    Cx_alloc_fail_after = fail_after_;
    const int rc = readfastuns_geom(name.c_str(), 1);
    Cx_alloc_fail_after = 0;
    out_ = testing::internal::GetCapturedStdout();
    // The word queued behind the exchange is read back. Had the reader stopped after the flag, the
    // name would still be waiting here and next would not be 4242. The check runs for refused
    // reads too.
    int next = 0;
    EXPECT_EQ(ccrint(Isockt, 1, &next), 0);
    EXPECT_EQ(next, 4242) << "the change-file exchange was not taken whole";
    return rc;
  }
  // Gives nullptr both for a number outside the valid range and for one whose Part_cross entry is
  // negative, so a test can ask for a part that may not exist.
  PART* part(int client) {
    const int slot = valid_part_number(client) ? Part_cross[client] : -1;
    return slot >= 0 ? Parts[slot] : nullptr;
  }
  // Connectivity of a part's elements of one type in grid node numbers.
  std::vector<std::vector<int>> grid_rows(const PART* p, int type) {
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < p->ne[type]; ++r) {
      std::vector<int> row;
      // ele_con holds the part's own node numbers, counted from 1, and fnode_map gives the grid's
      // number for each. With a map of 4, 6, 9 the row 3 1 2 comes back as 9 4 6.
      for (int c = 0; c < Conmany[type]; ++c) row.push_back(p->fnode_map[p->ele_con[type][r][c]]);
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<int> ids(const PART* p, int type) { return std::vector<int>(p->eleid[type], p->eleid[type] + p->ne[type]); }
  std::string dir_;
  std::string out_;
  int fail_after_ = 0;  // the allocation of the read that fails (0 none)
};

// Fields other than storage and order keep their FastLayout defaults; a caller that needs another
// line length or separator changes the returned copy.
FastLayout layout_of(FastStorage s, Endian order = Endian::Big) {
  FastLayout l;
  l.storage = s;
  l.order = order;
  return l;
}

// Everything a built part holds, for comparing reads of one grid.
struct PartImage {
  // The images are filled by position, so a new field has to go in at the matching place in the
  // initializer as well.
  std::string desc;
  int number, nnode;
  std::vector<std::vector<int>> rows;
  std::vector<int> ids;
  std::vector<float> x, y, z;
  // Compares field by field and floats without tolerance, so a value that differs in its last
  // digit between two storages counts as a difference.
  bool operator==(const PartImage&) const = default;
};

// One grid is written in each layout of the table, and the parts read from it are compared with
// those of the first case. One tetrahedron and five triangles with three different tags give four
// parts.
TEST_F(FastGeom, EveryStorageAndByteOrderBuildsTheSameParts) {
  FastGrid g = fast_one_tet({7, 3, 7, 3, 5});
  // 0.5, 1.25 and -3 are exact in binary but 1e-3 is not, so the text form has to carry enough
  // digits to come back as the same float.
  g.x = {0.5f, 1.25f, -3.0f, 1e-3f};
  struct Case {
    FastStorage storage;
    Endian order;
    int64_t data_word;
    int per_line;
    std::string sep, eol;
  };
  const Case cases[] = {
      {FastStorage::Ascii, Endian::Big, -1, 0, " ", "\n"},
      {FastStorage::Ascii, Endian::Big, -1, 1, " ", "\n"},
      {FastStorage::Ascii, Endian::Big, -1, 5, "\t  ", "\r\n"},
      {FastStorage::CBinary, Endian::Big, -1, 0, " ", "\n"},
      {FastStorage::CBinary, Endian::Little, -1, 0, " ", "\n"},
      {FastStorage::Fortran, Endian::Big, -1, 0, " ", "\n"},
      {FastStorage::Fortran, Endian::Little, -1, 0, " ", "\n"},
      {FastStorage::Fortran, Endian::Big, 7, 0, " ", "\n"},  // the data record's word is not used
  };
  std::vector<PartImage> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "storage " << static_cast<int>(c.storage) << " little " << (c.order == Endian::Little)
                                    << " per line " << c.per_line);
    reset_part_store();
    FastLayout l = layout_of(c.storage, c.order);
    l.data_word = c.data_word;
    l.per_line = c.per_line;
    l.sep = c.sep;
    l.eol = c.eol;
    // The setting has to follow the order of the file about to be read, since the table switches
    // between big and little endian.
    SwapBytes = swap_for(c.order);
    ASSERT_EQ(read(fast_grid(g, l)), 0);
    EXPECT_EQ(Fast_storage, static_cast<int>(c.storage));
    const int64_t header_end = static_cast<int64_t>(fast_grid(g, l).find(c.eol));
    // Where the coordinates begin. A C binary header is three 4-byte counts, 12 bytes. In Fortran
    // form a length word stands on both sides of those counts, 4 + 12 + 4, and the opening word of
    // the data record brings it to 24. In text it is the end of the first line, the position of
    // the '\r' when lines end in "\r\n".
    EXPECT_EQ(Fast_coord_offset, c.storage == FastStorage::CBinary ? 12 : c.storage == FastStorage::Fortran ? 24 : header_end);
    ASSERT_NE(Q_files, nullptr);
    ASSERT_EQ(Num_q_files, 1);
    EXPECT_STREQ(Q_files[0].path, "g.fgrid");
    ASSERT_EQ(Q_files[0].num_desc, 1);
    // The list entry describes the grid by its counts of nodes, triangles and tetrahedra.
    EXPECT_STREQ(Q_files[0].desc[0], "4 5 1");
    EXPECT_EQ(Number_unodes, 4);
    EXPECT_EQ(Fast_coords_held, 0) << "no change file: the coordinates are not kept";
    ASSERT_EQ(Numparts, 4);
    std::vector<PartImage> images;
    for (int s = 0; s < Numparts; ++s) {
      const PART* p = Parts[s];
      // Each part of this grid holds elements of one kind, so a part without tetrahedra is a
      // triangle part.
      const int type = p->ne[Tet04] ? Tet04 : Tri03;
      PartImage im{p->description, p->gui_part_num, p->nnode, grid_rows(p, type), ids(p, type), {}, {}, {}};
      // Part coordinates are stored from index 1, hence the loop up to and including nnode.
      for (int k = 1; k <= p->nnode; ++k) {
        im.x.push_back(p->coords[0][k]);
        im.y.push_back(p->coords[1][k]);
        im.z.push_back(p->coords[2][k]);
      }
      images.push_back(im);
    }
    // The volume part uses the four nodes in grid order, so its x values are the grid's own. This
    // ties the images to the input and not just to each other.
    EXPECT_EQ(images[0].x, (std::vector<float>{0.5f, 1.25f, -3.0f, 1e-3f}));
    if (first.empty())
      first = images;
    else
      EXPECT_EQ(images, first);
  }
}

TEST_F(FastGeom, BlockGridReadsAlikeInAsciiAndBinary) {
  // 12 nodes: the C binary header 12 20 12 and the first x pass the Fortran test first
  ASSERT_EQ(read(fast_grid(fast_block(2, 1, 1), layout_of(FastStorage::CBinary))), 0);
  EXPECT_EQ(Fast_storage, STORAGE_FORTRAN_BINARY);
  // The leading 12 is taken as the length word of a Fortran header, so the counts move up by one
  // word and the 20 triangles are read as the node count.
  EXPECT_EQ(Fast_nnodes, 20);

  // This block has 4 x 2 x 2 = 16 nodes. Its first word is therefore not 12, and the C binary file
  // can be compared with the text one.
  const FastGrid g = fast_block(3, 1, 1);
  FastLayout a = layout_of(FastStorage::Ascii);
  a.per_line = 7;
  std::vector<std::vector<std::vector<int>>> rows;
  std::vector<std::vector<float>> xs;
  for (const FastLayout& l : {layout_of(FastStorage::CBinary), a}) {
    reset_part_store();
    ASSERT_EQ(read(fast_grid(g, l)), 0);
    ASSERT_EQ(Numparts, 7);
    rows.push_back(grid_rows(Parts[0], Tet04));
    xs.push_back(std::vector<float>(Parts[1]->coords[0] + 1, Parts[1]->coords[0] + 1 + Parts[1]->nnode));
  }
  // Three cells of six tetrahedra each.
  EXPECT_EQ(rows[0].size(), 18u);
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_EQ(xs[1], xs[0]);
}

TEST_F(FastGeom, TagPartsByIncreasingTagWithTheirNumbersAndIds) {
  ASSERT_EQ(read(fast_grid(fast_one_tet({7, 3, 7, 3, 5}), layout_of(FastStorage::CBinary))), 0);
  ASSERT_EQ(Numparts, 4);
  const char* descs[] = {"Tet Domain", "Tri_tag 3", "Tri_tag 5", "Tri_tag 7"};
  // The domain part takes client number 1; the tags 3, 5 and 7 are free and serve directly as
  // client numbers.
  const int numbers[] = {1, 3, 5, 7};
  for (int s = 0; s < 4; ++s) {
    EXPECT_STREQ(Parts[s]->description, descs[s]);
    EXPECT_EQ(Parts[s]->gui_part_num, numbers[s]);
    // Part_cross leads from the client number to the slot, and slots are filled by increasing tag
    // after the domain part.
    EXPECT_EQ(Part_cross[numbers[s]], s);
    EXPECT_EQ(Parts[s]->node_map_flag, 1);
  }
  PART* tet = part(1);
  EXPECT_EQ(tet->ne[Tet04], 1);
  EXPECT_EQ(ids(tet, Tet04), std::vector<int>{6}) << "tetrahedra follow the 5 triangles";
  EXPECT_EQ(grid_rows(tet, Tet04), (std::vector<std::vector<int>>{{1, 2, 3, 4}}));
  EXPECT_EQ(tet->twod, 0);
  EXPECT_EQ(tet->file_lab_num, 0);
  // file order within a tag: faces cycle (1 3 2) (1 2 4) (2 3 4) (1 4 3) (1 3 2)
  EXPECT_EQ(ids(part(3), Tri03), (std::vector<int>{2, 4}));
  EXPECT_EQ(grid_rows(part(3), Tri03), (std::vector<std::vector<int>>{{1, 2, 4}, {1, 4, 3}}));
  EXPECT_EQ(ids(part(5), Tri03), std::vector<int>{5});
  EXPECT_EQ(ids(part(7), Tri03), (std::vector<int>{1, 3}));
  EXPECT_EQ(part(7)->file_lab_num, 7);
  // The Origs entry shares the part's slot and has to carry the same counts. Triangles (1 3 2) and
  // (2 3 4) touch nodes 1 to 4, hence the 4 nodes.
  EXPECT_EQ(Origs[Part_cross[7]]->ne[Tri03], 2);
  EXPECT_EQ(Origs[Part_cross[7]]->nnode, 4);
  EXPECT_EQ(Origs[Part_cross[1]]->ne[Tet04], 1);

  reset_part_store();
  // Tag 1 finds number 1 held by the domain part and moves to 2. That pushes tag 2 to 3 and tag 3
  // to 4.
  ASSERT_EQ(read(fast_grid(fast_one_tet({1, 2, 3}), layout_of(FastStorage::CBinary))), 0);
  ASSERT_EQ(Numparts, 4);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(Parts[s]->gui_part_num, s + 1) << "a taken tag number moves to the next free one";
  // The description and file_lab_num keep the tag of the file even where the client number had to
  // move.
  EXPECT_STREQ(part(2)->description, "Tri_tag 1");
  EXPECT_EQ(part(2)->file_lab_num, 1);
}

TEST_F(FastGeom, LocalNodesFollowIncreasingGridNumbers) {
  FastGrid g;
  // Grid node k + 1 gets x = k and y = 10 k, so a coordinate shows which node it was copied from.
  for (int k = 0; k < 10; ++k) {
    g.x.push_back(static_cast<float>(k));
    g.y.push_back(static_cast<float>(10 * k));
    g.z.push_back(0.0f);
  }
  // The nodes are not in increasing order. Numbering them by first appearance would give the local
  // row 1 2 3 instead of the expected 3 1 2.
  g.tris = {{9, 4, 6}};
  g.tags = {42};
  ASSERT_EQ(read(fast_grid(g, layout_of(FastStorage::Fortran))), 0);
  ASSERT_EQ(Numparts, 1) << "triangles only: no volume part";
  PART* p = part(42);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nnode, 3);
  EXPECT_EQ(std::vector<int>(p->ele_con[Tri03][0], p->ele_con[Tri03][0] + 3), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(std::vector<int>(p->nodeid + 1, p->nodeid + 4), (std::vector<int>{4, 6, 9}));
  EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 4), (std::vector<int>{4, 6, 9}));
  // Nodes 4, 6 and 9 have x one less than their number: 3, 5 and 8.
  EXPECT_EQ(std::vector<float>(p->coords[0] + 1, p->coords[0] + 4), (std::vector<float>{3, 5, 8}));
  EXPECT_EQ(std::vector<float>(p->coords[1] + 1, p->coords[1] + 4), (std::vector<float>{30, 50, 80}));
  EXPECT_EQ(ids(p, Tri03), std::vector<int>{1});
  EXPECT_EQ(p->twod, 1);
  EXPECT_EQ(Num_elem_types, 1);
  EXPECT_STREQ(Elem_desc[Tri03], "3-noded triangles");
  EXPECT_EQ(Num_of_type[Tri03], 1);
  EXPECT_EQ(Num_of_type[Tet04], 0);
}

TEST_F(FastGeom, StorageTestAndUnreadableFiles) {
  const std::string ascii = fast_grid(fast_one_tet({}), layout_of(FastStorage::Ascii));
  // The grid text has to fit into the 90 text bytes of the shorter case, or that case would hold a
  // cut grid.
  ASSERT_LT(ascii.size(), 90u);
  struct Case {
    std::string what, bytes;
    int status, storage;
  };
  const Case cases[] = {
      // 90 text bytes of 100 are not enough: the words then pass the binary count test and the
      // counts ask for far more than the file holds
      {"90 text bytes", fast_probe_bytes(ascii, 90), FAST_BAD_DATA, STORAGE_C_BINARY},
      {"91 text bytes", fast_probe_bytes(ascii, 91), 0, STORAGE_ASCII},
      {"empty file", "", FAST_BAD_DATA, STORAGE_ASCII},
      {"binary words failing every count test", std::string("\xff\xff\xff\xff\0\0\0\0\0\0\0\0\x01\x02", 14), FAST_UNKNOWN_STORAGE, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_part_store();
    // 9 is a marker. A table entry of -1 expects it to survive, meaning that a failed storage test
    // leaves the last known storage alone.
    Fast_storage = 9;
    // The named change file does not exist, so each case also checks that its name is taken from
    // the link even when the grid is refused.
    EXPECT_EQ(read(c.bytes, "nochange.txt"), c.status);
    EXPECT_EQ(Fast_storage, c.storage == -1 ? 9 : c.storage);
    EXPECT_EQ(Numparts, c.status == 0 ? 1 : 0);
    EXPECT_EQ(Fast_coords_held, 0);
  }
  // A missing file and an empty name end with the same status as contents of no known storage,
  // again after the exchange has been taken.
  EXPECT_EQ(read_name("missing.fgrid", "nochange.txt"), FAST_UNKNOWN_STORAGE);
  EXPECT_EQ(read_name("", "x"), FAST_UNKNOWN_STORAGE);
  // a change-file name of 256 characters is drained and taken as none
  write_file(dir_ + "/g.fgrid", fast_grid(fast_one_tet({1}), layout_of(FastStorage::CBinary)));
  EXPECT_EQ(read_name("g.fgrid", std::string(256, 'c')), 0);
  EXPECT_EQ(Geom_change, 0);
}

TEST_F(FastGeom, ChangeFileSetsWhatTheArraysKeep) {
  struct Case {
    std::string what;
    std::vector<std::string> comments;
    std::string data;
    bool write;
    int change;
  };
  // The third integer decides and the two before it play no part: 1 gives Geom_change 2, 2 gives 1
  // and 3 gives 0. A file without three integers counts as no change.
  const Case cases[] = {
      {"connectivity changes", {"# a comment", "", "   "}, "0 0 1", true, 2},
      {"coordinates change", {}, "5 7 2", true, 1},
      {"other code", {}, "1 1 3", true, 0},
      {"two integers", {"#"}, "5 7", true, 0},
      {"comments only", {"# one", "# two"}, "#", true, 0},
      {"missing file", {}, "", false, 0},
  };
  const std::string grid = fast_grid(fast_one_tet({2, 2}), layout_of(FastStorage::CBinary));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_part_store();
    // The directory is shared by the cases, so the previous case's file must go before the
    // missing-file case can test anything.
    std::remove((dir_ + "/change.txt").c_str());
    if (c.write) write_file(dir_ + "/change.txt", fast_change_file(c.comments, c.data));
    ASSERT_EQ(read(grid, "change.txt"), 0);
    EXPECT_EQ(Geom_change, c.change);
    // Coordinates are kept for either kind of change, while the connectivity and tag arrays below
    // are kept for code 2 alone.
    EXPECT_EQ(Fast_coords_held, c.change ? 1 : 0);
    EXPECT_EQ(Xcoord != nullptr, c.change != 0);
    EXPECT_EQ(Tri_info != nullptr, c.change == 2);
    EXPECT_EQ(Tri_tags != nullptr, c.change == 2);
    EXPECT_EQ(Tet_info != nullptr, c.change == 2);
    if (c.change == 2) {
      EXPECT_EQ(Tri_info[1][0], 1);
      EXPECT_EQ(Tri_info[1] - Tri_info[0], 3) << "rows view one block";
      // These arrays are indexed from 0 although the node numbers in them count from 1: entry 1
      // belongs to the second triangle.
      EXPECT_EQ(Tri_tags[1], 2);
      EXPECT_EQ(Tet_info[0][3], 4);
    }
    if (c.change) {
      // The fourth node, at index 3 here and not at 4 as in a part's coords.
      EXPECT_EQ(Zcoord[3], 1.0f);
    }
  }
}

// The header counts are overridden while the data stays that of one tetrahedron, so the counts
// disagree with the file's size. In the last case 4 nodes and 40 tetrahedra ask for 12 + 160 = 172
// values, or 344 bytes at two bytes each, far more than the text holds.
TEST_F(FastGeom, CountsTheFileCannotHoldAreRefusedBeforeSizing) {
  struct Case {
    std::string what;
    FastStorage storage;
    int32_t n, t, e;
    int status;
  };
  const Case cases[] = {
      {"negative nodes", FastStorage::Ascii, -4, 0, 1, FAST_BAD_DATA},
      {"negative triangles", FastStorage::Ascii, 4, -1, 1, FAST_BAD_DATA},
      {"negative tetrahedra", FastStorage::Ascii, 4, 0, -1, FAST_BAD_DATA},
      // binary counts that are negative already fail the storage test
      {"binary negative triangles", FastStorage::CBinary, 4, -1, 1, FAST_UNKNOWN_STORAGE},
      // ... or pass it in another storage: words 12 4 0 make a C binary grid of 12 nodes
      {"Fortran negative tetrahedra", FastStorage::Fortran, 4, 0, -1, FAST_BAD_DATA},
      {"binary nodes beyond the file", FastStorage::CBinary, 400000000, 0, 1, FAST_BAD_DATA},
      {"binary tetrahedra beyond the file", FastStorage::Fortran, 4, 0, 2, FAST_BAD_DATA},
      {"ASCII values beyond two bytes each", FastStorage::Ascii, 4, 0, 40, FAST_BAD_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_part_store();
    FastGrid g = fast_one_tet({});
    g.nnodes = c.n;
    g.ntris = c.t;
    g.ntets = c.e;
    ASSERT_EQ(read(fast_grid(g, layout_of(c.storage))), c.status);
    EXPECT_EQ(Numparts, 0);
    // The null arrays and the zero flag show that the refusal came without leaving any grid
    // storage behind.
    EXPECT_EQ(Xcoord, nullptr);
    EXPECT_EQ(Fast_coords_held, 0);
    EXPECT_EQ(Tet_info, nullptr);
  }
  // a short header
  EXPECT_EQ(read("3 0\n"), FAST_BAD_DATA);
  EXPECT_EQ(read(std::string("\0\0\0\x0c\0\0\0\x04\0\0\0\0\0\0\0\x01", 16)), FAST_BAD_DATA) << "Fortran header without its closing word";
  // an ASCII grid whose last value is missing keeps a 0 there: a bad tetrahedron
  reset_part_store();
  ASSERT_EQ(read("4 0 1\n 1 2 3 4  5 6 7 8  9 10 11 12\n1 2 3 4\n"), 0);
  EXPECT_EQ(Numparts, 1);
  EXPECT_EQ(read("4 0 1\n1 2 3 4 5 6 7 8 9 10 11 12 1 2 3                                    "), FAST_BAD_TETRA);
  // There is no reset between the two reads, so the one part counted is still that of the complete
  // grid; the refused one added none.
  EXPECT_EQ(Numparts, 1);
}

TEST_F(FastGeom, AsciiValuesMissingOrUnreadableStayZero) {
  // every value from "abc" on is left as it was: the last z and the triangle stay 0
  write_file(dir_ + "/keep.txt", "0 0 1\n");
  ASSERT_EQ(read("2 1 0\n1 2 3 4 5 abc 1 2 2 9                \n", "keep.txt"), 0);
  // Values come as every x, then every y, then every z. For two nodes 1 2 are x, 3 4 are y and 5
  // is the first z, so the unreadable word falls on the second z.
  EXPECT_EQ(Zcoord[0], 5.0f);
  EXPECT_EQ(Zcoord[1], 0.0f);
  EXPECT_EQ(Tri_info[0][0], 0);
  EXPECT_EQ(Tri_tags[0], 0);
  ASSERT_EQ(Numparts, 1);
  // The tag also stayed 0, and the part made for tag 0 remains although its single triangle was
  // dropped.
  EXPECT_EQ(Parts[0]->ne[Tri03], 0) << "a triangle of node 0 is left out";
  EXPECT_NE(out_.find("Bad triangle connectivity - skipping triangle 0\n                              of part 0\n"), std::string::npos);
}

TEST_F(FastGeom, BadTetrahedronLeavesNoPart) {
  // 0 and 5 lie just outside the valid node numbers 1 to 4.
  for (int bad : {0, 5}) {
    SCOPED_TRACE(bad);
    reset_part_store();
    FastGrid g = fast_one_tet({1, 2});
    // Added behind a good tetrahedron, so the message has to name number 1, counted from 0.
    g.tets.push_back({1, 2, bad, 4});
    ASSERT_EQ(read(fast_grid(g, layout_of(FastStorage::CBinary))), FAST_BAD_TETRA);
    EXPECT_EQ(out_, "\nBad tetra connectivity - tetra 1)\nHas nodes: 1 2 " + std::to_string(bad) + " 4\nData File is Corrupt!\n\n");
    EXPECT_EQ(Numparts, 0);
    // The whole grid is given up, the tag parts included, and the number handed to the domain part
    // must be released.
    EXPECT_EQ(Part_cross[1], -1);
    int num = -1;
    get_avail_part_number(&num);
    EXPECT_EQ(num, 1) << "the domain's client number is free again";
  }
}

// Two reasons to skip a triangle are mixed here: a node outside the grid for triangle 1, and a tag
// that gets no part, 5000 or -1, for triangles 3 and 4.
TEST_F(FastGeom, BadTrianglesAreLeftOutOfTheirParts) {
  FastGrid g = fast_one_tet({4, 4, 4, 5000, -1});
  g.tris[1] = {1, 5, 3};   // node n + 1
  ASSERT_EQ(read(fast_grid(g, layout_of(FastStorage::CBinary))), 0);
  const std::string tail = "Chances are that your data file is corrupt!!!\n\n";
  // The tag messages come before the node message, although triangle 1 stands earlier in the file.
  // Numbers in the messages count from 0.
  EXPECT_EQ(out_, "\nBad triangle connectivity - skipping triangle 3\n                              of part 5000\n" + tail +
                      "\nBad triangle connectivity - skipping triangle 4\n                              of part -1\n" + tail +
                      "\nBad triangle connectivity - skipping triangle 1\n                              of part 4\n" + tail);
  ASSERT_EQ(Numparts, 2);
  PART* p = part(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ne[Tri03], 2);
  EXPECT_EQ(Origs[Part_cross[4]]->ne[Tri03], 2);
  // Ids keep the place in the file, so dropping the second triangle leaves a gap, 1 and 3, instead
  // of renumbering.
  EXPECT_EQ(ids(p, Tri03), (std::vector<int>{1, 3}));
  EXPECT_EQ(grid_rows(p, Tri03), (std::vector<std::vector<int>>{{1, 3, 2}, {2, 3, 4}}));
}

TEST_F(FastGeom, ElementSummaryAndPlanarFlag) {
  // kinds an earlier data set counted are not counted again
  Num_of_type[Hex08] = 7;
  Num_of_type[Tri03] = 9;
  FastGrid tets = fast_one_tet({});
  ASSERT_EQ(read(fast_grid(tets, layout_of(FastStorage::CBinary))), 0);
  EXPECT_EQ(Num_elem_types, 1);
  EXPECT_STREQ(Elem_desc[Tet04], "4-noded tetras");
  EXPECT_EQ(Tot_num_elements, 1);
  // Exactly one kind may have a count, which also catches left-overs in kinds not named here.
  EXPECT_EQ(std::count_if(std::begin(Num_of_type), std::end(Num_of_type), [](int c) { return c > 0; }), 1);
  EXPECT_EQ(Num_of_type[Hex08], 0);
  EXPECT_EQ(Num_of_type[Tri03], 0);
  EXPECT_EQ(Numparts, 1);
  EXPECT_EQ(Zomp2d, 0);
  EXPECT_EQ(EZmax, 1.0f);

  reset_part_store();
  FastGrid both = fast_one_tet({3});
  ASSERT_EQ(read(fast_grid(both, layout_of(FastStorage::CBinary))), 0);
  EXPECT_EQ(Num_elem_types, 2);
  EXPECT_STREQ(Elem_desc[Tri03], "3-noded triangles");
  EXPECT_EQ(Tot_num_elements, 2);

  // neither: no part and the summary as it was
  reset_part_store();
  FastGrid none;
  none.x = {1, 2};
  none.y = {3, 4};
  none.z = {5, 5};
  // Put back to unknown so that the 5 expected below has to come from this read.
  Zomp2d_zval = ZOMP2D_UNKNOWN;
  ASSERT_EQ(read(fast_grid(none, layout_of(FastStorage::CBinary))), 0);
  EXPECT_EQ(Numparts, 0);
  // Still 2 from the grid before: a grid without elements does not touch the summary.
  EXPECT_EQ(Num_elem_types, 2);
  EXPECT_EQ(Zomp2d, 1);
  EXPECT_EQ(Zomp2d_zval, 5.0f);
  EXPECT_EQ(EXmin, 1.0f);
  EXPECT_EQ(EYmax, 4.0f);
  // With z at both 5 and 6 the nodes no longer share a plane, so the flag has to go back to 0.
  none.z = {5, 6};
  ASSERT_EQ(read(fast_grid(none, layout_of(FastStorage::CBinary))), 0);
  EXPECT_EQ(Zomp2d, 0);
}

// Makes the first allocation of a read fail, then the second, and so on. Each read must end in the
// memory status or in success, with no other status accepted.
TEST_F(FastGeom, FailedAllocationsEndWithStatusOne) {
  const std::string grid = fast_grid(fast_one_tet({1}), layout_of(FastStorage::CBinary));
  write_file(dir_ + "/change.txt", "0 0 2\n");
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    reset_part_store();
    // Handed on by read_name, which arms the global around the reader call.
    fail_after_ = k;
    testing::internal::CaptureStderr();
    const int rc = read(grid, "change.txt");
    const std::string err = testing::internal::GetCapturedStderr();
    fail_after_ = 0;
    if (rc == FAST_MEMORY) {
      EXPECT_NE(err.find("memory"), std::string::npos) << err;
    }
    EXPECT_TRUE(rc == 0 || rc == FAST_MEMORY) << rc;
    if (k == 1) {
      EXPECT_EQ(rc, FAST_MEMORY) << "the file list";
    }
    // Success is taken as the end of the allocations worth trying.
    if (rc == 0) break;
  }
}

// ---- through the real server -------------------------------------------------------------

TEST(FastGeomServer, ReadGeomBuildsThePartsAtOnce) {
  const std::string dir = make_temp_dir("fastgeomserver");
  FastGrid g = fast_block(3, 1, 1);
  write_file(dir + "/big.fgrid", fast_grid(g, layout_of(FastStorage::Fortran, Endian::Big)));
  write_file(dir + "/little.fgrid", fast_grid(g, layout_of(FastStorage::CBinary, Endian::Little)));
  FastLayout a = layout_of(FastStorage::Ascii);
  a.per_line = 7;
  write_file(dir + "/text.fgrid", fast_grid(g, a));
  write_file(dir + "/change.txt", fast_change_file({"# not moving"}, "1 1 3"));
  write_file(dir + "/empty.fgrid", "");
  // The returned callback runs after the argument's lifetime may have ended, so it holds its own
  // copy of the name. An empty name stands for no change file and sends the flag alone.
  auto with_change = [](const std::string& name) {
    return [name](ServerSession& s) {
      s.send_int(name.empty() ? 0 : 1);
      if (!name.empty()) s.send_string(name);
    };
  };
  // The domain part and the six faces of the block. The domain holds number 1, so the tags 1 to 6
  // appear as 2 to 7.
  const std::vector<int> numbers = {1, 2, 3, 4, 5, 6, 7};
  const std::vector<int> modes(numbers.size(), 3);
  std::vector<Download> downloads;
  for (const std::string name : {"big.fgrid", "text.fgrid", "little.fgrid"}) {
    SCOPED_TRACE(name);
    ReaderSession r(9, dir);
    ASSERT_TRUE(r.ok());
    r.s().command("use part numbers");
    r.s().send_ints(std::vector<int>(MAXPART, -1));
    // The server runs with its own settings, so the little-endian file needs an explicit command;
    // the other two are read with the setting the server starts with.
    if (name == "little.fgrid") {
      r.s().command("swapbytes");
      r.s().send_int(little_endian_host() ? 0 : 1);
    }
    // The text grid alone names a change file. Its code 3 means no change, so the replies checked
    // below are alike for the three grids.
    ReaderGeomReply rep = r.read_geom(name, with_change(name == "text.fgrid" ? "change.txt" : ""));
    EXPECT_EQ(rep.accepted, 0);
    EXPECT_EQ(rep.geom_change, 0);
    EXPECT_EQ(rep.node_labels, 1);
    EXPECT_EQ(rep.element_labels, 1);
    EXPECT_EQ(rep.status, 0) << r.s().stderr_text() << r.s().stdout_text();
    downloads.push_back(loadp_many(r.s(), numbers, modes));
    ASSERT_EQ(downloads.back().parts.size(), numbers.size());
    if (name == "big.fgrid") {
      PartExtents e = part_extents(r.s(), 1);
      EXPECT_EQ(e.status, 0);
      EXPECT_EQ(e.nodes, 16);
      EXPECT_EQ(e.box, (std::vector<float>{0, 3, 0, 1, 0, 1}));
      // unreadable grids still take the change file: the next command is answered
      EXPECT_EQ(r.read_geom("missing.fgrid", with_change("change.txt")).status, 3);
      EXPECT_EQ(r.read_geom("empty.fgrid", with_change("change.txt")).status, 7);
      // A name of 300 characters is too long to be used but must still be drained from the
      // connection; the grid then reads as if none had been named.
      EXPECT_EQ(r.read_geom("big.fgrid", with_change(std::string(300, 'n'))).status, 0);
      EXPECT_TRUE(r.ok());
    }
  }
  const Download& d = downloads[0];
  EXPECT_EQ(d.parts[0].x.size(), 16u) << "Tet Domain: every node";
  EXPECT_EQ(d.parts[1].x.size(), 4u) << "Tri_tag 1: the x- face";
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{0, 0, 0, 0}));
  // The big-endian Fortran grid is the reference that the text and little-endian downloads have to
  // match.
  for (size_t k = 1; k < downloads.size(); ++k)
    for (size_t p = 0; p < numbers.size(); ++p) {
      EXPECT_EQ(downloads[k].parts[p].x, d.parts[p].x);
      EXPECT_EQ(downloads[k].parts[p].z, d.parts[p].z);
      EXPECT_EQ(downloads[k].parts[p].polygons(), d.parts[p].polygons());
    }
}

}  // namespace
