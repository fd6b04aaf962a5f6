// Structured results files: the record readers (control checks, names and titles, coordinate
// kinds, indicators, the step index), the block parts built on request (node maps, iblank
// options, cell states, rebuilds, refusals), and the "read geom" and part exchanges through the
// real server.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "estetwriter.h"
#include "geomsession.h"
#include "harness.h"
#include "linkpair.h"
#include "model/bndparts.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "readers/estetread.h"
#include "readerkit.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// Selects the reader under test in both halves of the tests: the fixture puts it in Data_format
// and calls the reader directly, with a LinkPair catching the replies, while the server tests pass
// it to ReaderSession and send the same requests as commands.
constexpr int FORMAT_ESTET = 4;

// ---- records and parts, in this process ---------------------------------------------------

class EstetInProcess : public ::testing::Test {
 protected:
  // The reader keeps its state in globals, so each test sets path, format and byte order itself
  // and empties the boundary list and part table that an earlier test in this process may have
  // filled. SwapBytes 1 goes with a big-endian file; CoordinateKindsAndByteOrders switches the two
  // together.
  void SetUp() override {
    dir_ = make_temp_dir("estetgeom");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = FORMAT_ESTET;
    SwapBytes = 1;
    init_bnd_list();
    clear_parts();
  }
  void TearDown() override {
    clear_parts();
    stop_estet_parts();
    estet_close_file();
  }
  // Deletes from the end of the table, because Numparts shrinks as parts go. delete_part takes the
  // client's number, not the slot, hence gui_part_num; an empty slot passes -1.
  void clear_parts() {
    while (Numparts > 0) {
      PART* p = Parts[Numparts - 1];
      delete_part(p ? p->gui_part_num : -1, nullptr);
      // If the last slot still holds the same part, the deletion did nothing, and going on would
      // loop forever.
      if (Numparts > 0 && Parts[Numparts - 1] == p) break;
    }
    // -1 marks a client number without a part, which is how part() tells an absent part from slot
    // 0.
    for (int& s : Part_cross) s = -1;
  }
  // "read geom" through the hook: the replies after the status, and the hook's result.
  std::vector<int> read(const EstetLayout& l, int* result = nullptr, const std::string& name = "block.res") {
    // The layout becomes a real file first, since readestet_geom takes a name relative to
    // Data_path. The link must exist before the call because the reader sends its replies while it
    // runs.
    write_file(dir_ + "/" + name, write_estet(l));
    LinkPair link;
    int rc = readestet_geom(name.c_str());
    if (result) *result = rc;
    std::vector<int> out;
    out.push_back(link.recv_int());
    // IM, JM, KM and the indicator summary follow only a status of 0. Asking for them after a
    // failure would wait for words that were not sent, so a failed read gives a vector of one
    // element.
    if (out[0] == 0)
      for (int k = 0; k < 4; ++k) out.push_back(link.recv_int());
    return out;
  }
  // Queues the whole request before the handler runs: part number, then min, max and step for i, j
  // and k counted from 1, then the iblank option. The reply is 0 for a part built, 1 for a refused
  // request and -1 when the grid cannot be read again.
  int create(int part, const std::vector<int>& ranges, int option) {
    LinkPair link;
    link.send_int(part);
    link.send_ints(ranges);
    link.send_int(option);
    create_estet_part();
    return link.recv_int();
  }
  // Goes through Part_cross on each call, so a test sees the part now registered under that
  // number, also after an update has rebuilt it.
  PART* part(int client) {
    int slot = Part_cross[client];
    return slot >= 0 ? Parts[slot] : nullptr;
  }
  std::string dir_;
};

// Needs s no longer than n: the subtraction is unsigned and would wrap to a huge count.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

TEST_F(EstetInProcess, NamesRecordsAndCoordinatePositions) {
  // Going from 9 to 10 variables moves the coordinates from byte 1624 to 2432, 808 bytes for one
  // more variable, so both counts are checked. Two of the variables are cell variables in each
  // case.
  for (int nv : {9, 10}) {
    SCOPED_TRACE(nv);
    EstetLayout l = estet_block(2, 2, 2, nv - 2, 2, 1);
    l.names.back() = "LAST NAME";
    l.units.back() = "m/s";
    ASSERT_EQ(read(l)[0], 0);
    ASSERT_EQ(estet_seek_coords(), 0);
    EXPECT_EQ(cx_ftell(Estet_file), nv == 9 ? 1624 : 2432);
    // The tables get one entry per variable before estet_read_names fills them. The last entry is
    // checked as well as the first, to show that names and units stay paired up to the end.
    Namevar.assign(nv, {});
    Unitvar.assign(nv, {});
    ASSERT_EQ(estet_read_names(), nv);
    EXPECT_STREQ(Namevar[0].data(), "V1");
    EXPECT_STREQ(Unitvar[0].data(), "u1");
    EXPECT_STREQ(Namevar[nv - 1].data(), "LAST NAME");
    EXPECT_STREQ(Unitvar[nv - 1].data(), "m/s");
    EXPECT_STREQ(Estet_title1, "first title\n");
    EXPECT_STREQ(Estet_title2, "second title\n");
  }
}

// The block's cells are the one element kind: kinds an earlier data set counted are dropped.
TEST_F(EstetInProcess, ElementSummaryCountsTheCellsAlone) {
  // Counts left from some earlier data set, planted so that the zero checks below can fail if the
  // reader only adds its own.
  Num_of_type[8] = 12;
  Num_of_type[3] = 4;
  ASSERT_EQ(read(estet_block(3, 3, 2, 1, 0, 1))[0], 0);
  EXPECT_EQ(Num_elem_types, 1);
  // 3 x 3 x 2 nodes enclose 2 x 2 x 1 = 4 cells.
  EXPECT_EQ(Tot_num_elements, 4);
  EXPECT_EQ(Num_of_type[0], 4);
  EXPECT_STREQ(Elem_desc[0], "Original cells");
  for (int k = 1; k < ELEM_DESC_ROWS; ++k) EXPECT_EQ(Num_of_type[k], 0) << k;
}

TEST_F(EstetInProcess, TitlesAndFieldsLoseTheirBlanks) {
  struct Case {
    std::string title, title_out, name, name_out;
  } cases[] = {
      {std::string(80, 'T'), std::string(78, 'T') + "\n", "  ABCDEFGH      ", "ABCDEFGH"},
      {padded("abc", 80), "abc\n", "X", "X"},
      {std::string(80, ' '), "\n", std::string(16, ' '), ""},
  };
  // A full title of 80 characters comes out as 78 plus a newline, which with the terminator fills
  // 80 bytes. A blank title shrinks to the newline alone, and a blank name to an empty string.
  // Blanks go from both ends of a name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title_out);
    EstetLayout l = estet_block(2, 2, 1, 1, 0, 0);
    l.title1 = c.title;
    l.title2 = c.title;
    l.names = {c.name};
    ASSERT_EQ(read(l)[0], 0);
    Namevar.assign(1, {});
    Unitvar.assign(1, {});
    ASSERT_EQ(estet_read_names(), 1);
    EXPECT_EQ(std::string(Estet_title1), c.title_out);
    EXPECT_EQ(std::string(Estet_title2), c.title_out);
    EXPECT_EQ(std::string(Namevar[0].data()), c.name_out);
  }
  // A writable array, since the function shifts the text in place.
  char text[] = "   lead";
  kill_leading_spaces(text);
  EXPECT_STREQ(text, "lead");
}

TEST_F(EstetInProcess, StepIndexFollowsTheRecords) {
  // Without cell variables a step is 20 bytes followed by one record per node variable. With two
  // of them, longer records follow the node records, so offsets can no longer be multiples of one
  // record size.
  for (int nbv2 : {0, 2}) {
    SCOPED_TRACE(nbv2);
    EstetLayout l = estet_block(3, 2, 2, 3, nbv2, 3);
    ASSERT_EQ(read(l)[0], 0);
    // indexing a later step first indexes the earlier ones
    ASSERT_EQ(estet_index_step(2), 0);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Estet_step_indexed[s], 1);
    // The file holds steps 0 to 2. Failing on step 3 must leave its flag at 0, or a later seek
    // would trust an offset that was never found.
    EXPECT_EQ(estet_index_step(3), CXE_READ);
    EXPECT_EQ(Estet_step_indexed[3], 0);
    const int64_t first = estet_first_step_at(l), step = estet_step_bytes(l);
    if (nbv2 == 0) {
      // 12 nodes of 4 bytes plus 8 bytes of record framing make 56, so a step takes 20 + 3 * 56 =
      // 188 bytes.
      EXPECT_EQ(step, 20 + 3 * (4 * 12 + 8));
    }
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(Estet_step_offset[s], first + s * step);
      EXPECT_EQ(Estet_var_offset[s][0], first + s * step + 20);
      // Position of the last variable. With nbv2 0 that is index 2, after two node records. With
      // nbv2 2 it is index 4, after three node records and one cell record; a cell record holds
      // (3+1) * (2+1) * (2+1) = 36 values, one more than the nodes along each axis.
      EXPECT_EQ(Estet_var_offset[s][3 + nbv2 - 1], first + s * step + 20 + 2 * (4 * 12 + 8) +
                                                        (nbv2 ? 4 * 12 + 8 + 4 * 36 + 8 : 0));
    }
    ASSERT_EQ(estet_seek_step(1), 0);
    EXPECT_EQ(cx_ftell(Estet_file), first + step);
    // Seeking to the last slot the index has room for runs off the end of this short file and
    // reports a read error.
    EXPECT_EQ(estet_seek_step(EST_MAX_STEPS - 1), CXE_READ);
  }
}

TEST_F(EstetInProcess, CoordinateKindsAndByteOrders) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big);
    SwapBytes = big ? 1 : 0;
    EstetLayout cyl = estet_block(2, 2, 2, 1, 0, 0);
    // Kind 0 is cylindrical: a holds radii, b angles in radians and c heights. Node 3 has radius 2
    // and angle pi/2, so it lands at x 0, y 2.
    cyl.coors = 0;
    cyl.big_endian = big;
    cyl.a = {1.0f, 2.0f};
    cyl.b = {0.0f, static_cast<float>(M_PI / 2)};
    cyl.c = {5.0f, 6.0f};
    ASSERT_EQ(read(cyl)[0], 0);
    EXPECT_EQ(Estet_coords_loaded, 0);  // lines stay in the file until a part needs them
    ASSERT_EQ(read_coordinates(1), 0);
    EXPECT_FLOAT_EQ(Xcoore[0], 1.0f);
    EXPECT_FLOAT_EQ(Ycoore[0], 0.0f);
    EXPECT_FLOAT_EQ(Zcoore[0], 5.0f);
    // The float nearest pi/2 has a cosine that is not quite 0, hence a tolerance instead of
    // equality.
    EXPECT_NEAR(Xcoore[3], 0.0f, 1e-6f);  // i 1, j 1
    EXPECT_FLOAT_EQ(Ycoore[3], 2.0f);
    EXPECT_FLOAT_EQ(Zcoore[7], 6.0f);
    EXPECT_FLOAT_EQ(EXmax, 2.0f);
    EXPECT_FLOAT_EQ(EYmax, 2.0f);
    EXPECT_FLOAT_EQ(EZmin, 5.0f);

    EstetLayout cur = estet_block(2, 1, 2, 1, 0, 0);
    // Kind 2 stores x, y and z for each node, so the lists have 2 * 1 * 2 = 4 entries and not one
    // per grid line.
    cur.coors = 2;
    cur.big_endian = big;
    cur.a = {1, 2, 3, 4};
    cur.b = {-1, -2, -3, -4};
    cur.c = {0.5f, 0.5f, 9, 9};
    ASSERT_EQ(read(cur)[0], 0);
    EXPECT_EQ(Estet_coords_loaded, 1);  // a point per node is resident at once
    EXPECT_EQ(Ycoore[3], -4.0f);
    EXPECT_FLOAT_EQ(EXmin, 1.0f);
    EXPECT_FLOAT_EQ(EYmin, -4.0f);
    EXPECT_FLOAT_EQ(EZmax, 9.0f);
  }
}

TEST_F(EstetInProcess, IndicatorsAndTheirSummary) {
  struct Case {
    std::vector<int32_t> stored, resident;
    int summary, boundaries;
  } cases[] = {
      {{1, -1, 0, 4, 4, 4}, {-1, 1, 0, 4, 4, 4}, 2, 1},
      {{7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7}, 3, 0},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0},
      {{-1, -1, 4, -1, -1, -1}, {1, 1, 4, 1, 1, 1}, 1, 1},
  };
  // In memory the sign of 1 and -1 is swapped against the file: stored -1 becomes 1, the active
  // node, and stored 1 becomes -1. Other values pass unchanged. In the first case {1, -1, 0, 4, 4,
  // 4} becomes {-1, 1, 0, 4, 4, 4}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    // The list is global and the loop reads several files, so it is emptied for N_Bnd to count
    // this case alone. Three nodes with 4 still give one entry, and 7 gives none.
    init_bnd_list();
    EstetLayout l = estet_block(3, 2, 1, 1, 0, 0);
    l.indic = c.stored;
    std::vector<int> r = read(l);
    ASSERT_EQ(r[0], 0);
    // r holds status, IM, JM, KM and then the summary, so index 4 is the summary.
    EXPECT_EQ(r[4], c.summary);
    EXPECT_EQ(Pindic, std::vector<int>(c.resident.begin(), c.resident.end()));
    ASSERT_EQ(N_Bnd, c.boundaries);
    if (c.boundaries) {
      EXPECT_STREQ(Bnd_list[0], "Symmetry (4)");
    }
  }
}

TEST_F(EstetInProcess, ControlRecordIsCheckedBeforeAnythingIsSized) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int32_t>> words;
  } cases[] = {
      {"IM 0", {{0, 0}}},
      {"KM negative", {{2, -3}}},
      {"Nbv1 negative", {{7, -1}}},
      {"Nbv2 negative", {{8, -1}}},
      {"35 variables", {{7, 35}}},
      {"nodes beyond 32 bits", {{1, 1 << 30}}},
      {"dimensions whose product overflows", {{0, INT_MAX}, {1, INT_MAX}, {2, INT_MAX}}},
  };
  // Each case overwrites words of a valid control record, given as index and value: 0 to 2 are IM,
  // JM and KM, 7 and 8 the two variable counts. JM 1 << 30 makes 3 * 2^30 * 2 nodes, more than 32
  // bits hold; three times INT_MAX overflows 64 bits too, so the product cannot simply be formed
  // and then compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EstetLayout l = estet_block(3, 2, 2, 1, 0, 1);
    l.control_words = c.words;
    int rc = 0;
    EXPECT_EQ(read(l, &rc), std::vector<int>{EST_STATUS_BAD});
    EXPECT_EQ(rc, EST_STATUS_BAD);
    // Dsize 0 shows that no node count was taken over from the bad record.
    EXPECT_EQ(Dsize, 0);
  }
  // a file that ends inside its indicator record
  std::string bytes = write_estet(estet_block(3, 2, 2, 1, 0, 0));
  write_file(dir_ + "/short.res", bytes.substr(0, bytes.size() - 8));
  LinkPair link;
  EXPECT_EQ(readestet_geom("short.res"), EST_STATUS_BAD);
  EXPECT_EQ(link.recv_int(), EST_STATUS_BAD);
  // a missing file
  LinkPair again;
  // Hook result and reply differ here: the caller gets the file error CXE_OPEN, the client its own
  // status code. A bad file gives the same code in both.
  EXPECT_EQ(readestet_geom("absent.res"), CXE_OPEN);
  EXPECT_EQ(again.recv_int(), EST_STATUS_NO_FILE);
}

TEST_F(EstetInProcess, WholeBlockAndSteppedParts) {
  EstetLayout l = estet_block(3, 2, 1, 1, 0, 0);
  // Uneven spacing, so a node given the wrong line's coordinate cannot match by chance.
  l.a = {0.0f, 1.5f, 4.0f};
  std::vector<int> r = read(l);
  ASSERT_EQ(r, (std::vector<int>{0, 3, 2, 1, 1}));
  EXPECT_EQ(Estet_ncells, 0);
  // KM is 1, so the part is a surface of 2 x 1 quadrilaterals instead of hexahedra. It covers the
  // whole block, part and block numbering agree, and no node map is needed.
  ASSERT_EQ(create(1, {1, 3, 1, 1, 2, 1, 1, 1, 1}, 2), 0);
  PART* p = part(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nnode, 6);
  EXPECT_EQ(p->cell_type, Qua04);
  EXPECT_EQ(p->ncells, 2);
  EXPECT_EQ(p->ne[Qua04], 2);
  EXPECT_EQ(p->node_map_flag, 0);
  EXPECT_EQ(p->structure, 2);
  EXPECT_EQ(p->file_seq_num, 1);
  // Part arrays count nodes from 1, the grid lines from 0, with i running fastest: node 5 takes
  // a[1] and b[1].
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(p->nodeid[n], n);
    EXPECT_EQ(p->coords[0][n], l.a[(n - 1) % 3]);
    EXPECT_EQ(p->coords[1][n], l.b[(n - 1) / 3]);
  }
  // i 2..IM step 2: planes 1 and 2, a node map into the block
  ASSERT_EQ(create(2, {2, 3, 2, 1, 2, 1, 1, 1, 1}, 2), 0);
  p = part(2);
  ASSERT_NE(p, nullptr);
  // From i 2 a step of 2 would pass the maximum 3, yet the end plane is kept, giving i 2 and 3 for
  // each of two j, 4 nodes. The last one is block node 3 + 3 * 1 = 6.
  EXPECT_EQ(p->nnode, 4);
  ASSERT_EQ(p->node_map_flag, 1);
  EXPECT_EQ(p->fnode_map[1], 2);
  EXPECT_EQ(p->fnode_map[4], 6);
  EXPECT_EQ(p->nodeid[1], 2);
  EXPECT_EQ(size_estet_block(1), 6);
}

TEST_F(EstetInProcess, IblankOptionsAndCellStates) {
  EstetLayout l = estet_block(3, 3, 2, 1, 0, 0);
  l.indic.assign(18, -1);  // active
  l.indic[4] = 0;          // one blanked node in each k plane
  l.indic[13] = 0;
  ASSERT_EQ(read(l)[0], 0);
  // Option 2 shows every node whatever its indicator, while the blank values still travel with the
  // part.
  ASSERT_EQ(create(1, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 2), 0);
  PART* p = part(1);
  for (int c = 0; c < p->ncells; ++c) EXPECT_EQ(cell_state(p->iblank, c), CELL_PLAIN);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_EQ(p->nodeid[n], n);
  EXPECT_EQ(p->iblank[5].value, 0);
  EXPECT_EQ(p->iblank[1].value, 1);
  // option 1 hides the blanked nodes; every cell touches node 5, so none is plainly shown
  ASSERT_EQ(create(2, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 1), 0);
  p = part(2);
  EXPECT_EQ(p->nodeid[5], -1);
  EXPECT_EQ(p->nodeid[14], -1);
  EXPECT_EQ(p->nodeid[1], 1);
  for (int c = 0; c < p->ncells; ++c) EXPECT_EQ(cell_state(p->iblank, c), CELL_PARTIAL);

  clear_parts();
  EstetLayout zeros = estet_block(2, 2, 2, 1, 0, 0);
  zeros.indic.assign(8, 0);
  ASSERT_EQ(read(zeros)[0], 0);
  // With all nodes blanked, option 1 hides the only cell as well: its label is -1 and nothing
  // counts as shown.
  ASSERT_EQ(create(3, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 1), 0);
  p = part(3);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(p->nodeid[n], -1);
  EXPECT_EQ(p->eleid[Hex08][0], -1);
  EXPECT_EQ(p->nshown, 0);
  // Option 0 is the reverse choice and shows the blanked nodes, so the same block now appears in
  // full.
  ASSERT_EQ(create(4, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 0), 0);
  p = part(4);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(p->nodeid[n], n);
  EXPECT_EQ(cell_state(p->iblank, 0), CELL_PLAIN);
  EXPECT_EQ(p->eleid[Hex08][0], 1);
}

TEST_F(EstetInProcess, StopReleasesOnceAndCreateRereads) {
  EstetLayout l = estet_block(2, 2, 2, 1, 0, 0);
  ASSERT_EQ(read(l)[0], 0);
  // Reading the geometry leaves the indicators resident, but the coordinates of a line grid arrive
  // only with the first part.
  EXPECT_EQ(Estet_pindic_loaded, 1);
  ASSERT_EQ(create(1, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 2), 0);
  EXPECT_EQ(Estet_coords_loaded, 1);
  stop_estet_parts();
  EXPECT_EQ(Estet_coords_loaded, 0);
  EXPECT_EQ(Estet_pindic_loaded, 0);
  // A second stop finds nothing to release and must do no harm, as clients may repeat the command.
  stop_estet_parts();
  EXPECT_EQ(part(1)->coords[0][8], 1.0f);  // the part keeps its copy
  ASSERT_EQ(create(2, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 2), 0);
  EXPECT_EQ(Estet_coords_loaded, 1);
  EXPECT_EQ(part(2)->coords[2][8], 1.0f);
  // a grid that cannot be read again: reply -1, nothing built
  stop_estet_parts();
  // The arrays were released just above, so create has to go back to the file, and the handle put
  // in place here is at the end of an empty one.
  estet_close_file();
  write_file(dir_ + "/block.res", "");
  int st = 0;
  Estet_file = cx_fopen((dir_ + "/block.res").c_str(), 'r', &st);
  EXPECT_EQ(create(3, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 2), -1);
  EXPECT_EQ(part(3), nullptr);
}

TEST_F(EstetInProcess, RefusedRequestsBuildNothing) {
  EstetLayout l = estet_block(3, 2, 2, 1, 0, 0);
  ASSERT_EQ(read(l)[0], 0);
  // The one valid part. It occupies number 7 for the duplicate case and must come through all
  // refusals unchanged with its 3 * 2 * 2 = 12 nodes.
  ASSERT_EQ(create(7, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2), 0);
  struct Case {
    const char* what;
    int part;
    std::vector<int> r;
    int option;
  } cases[] = {
      {"number in use", 7, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2},
      {"number 0", 0, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2},
      {"number 5000", 5000, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2},
      {"i from 0", 8, {0, 3, 1, 1, 2, 1, 1, 2, 1}, 2},
      {"j beyond JM", 8, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 2},
      {"k min above max", 8, {1, 3, 1, 1, 2, 1, 2, 1, 1}, 2},
      {"step 0", 8, {1, 3, 0, 1, 2, 1, 1, 2, 1}, 2},
      {"option 3", 8, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 3},
      {"eight values", 8, {1, 3, 1, 1, 2, 1, 1, 2}, 2},
  };
  // Every case departs from a valid request in one point, so a wrong acceptance names the check at
  // fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(create(c.part, c.r, c.option), 1);
    EXPECT_EQ(Numparts, 1);
  }
  EXPECT_EQ(part(7)->nnode, 12);
}

TEST_F(EstetInProcess, UpdateRebuildsEachPartWithItsOwnSelection) {
  EstetLayout l = estet_block(3, 3, 1, 1, 0, 0);
  l.indic.assign(9, -1);
  l.indic[0] = 0;
  ASSERT_EQ(read(l)[0], 0);
  ASSERT_EQ(create(1, {1, 3, 1, 1, 3, 1, 1, 1, 1}, 0), 0);
  ASSERT_EQ(create(2, {1, 3, 1, 1, 3, 1, 1, 1, 1}, 1), 0);
  // Neither part was built with 2. The update must use each part's own selection and put this
  // global back afterwards.
  Estet_iblank_option = 2;
  stop_estet_parts();
  // new ranges: i 1..2 for both (0-based, as the handler passes them)
  std::vector<int> parts = {1, 2, 99};
  // One array for each limit, indexed by part, in the order min, max, step for i, then j, then k.
  // All steps are 1 and share an array. i 0..1, j 0..2 and k 0 give 2 * 3 = 6 nodes.
  std::vector<int> imin(3, 0), imax(3, 1), step(3, 1), jmin(3, 0), jmax(3, 2), kmin(3, 0), kmax(3, 0);
  const int* const ranges[9] = {imin.data(), imax.data(), step.data(), jmin.data(), jmax.data(),
                                step.data(), kmin.data(), kmax.data(), step.data()};
  // The grid was released above, so this also reads it again. Number 99 has no part and is passed
  // over without failing the call.
  EXPECT_EQ(update_estet_conn_by_parts(3, parts.data(), ranges), 0);
  EXPECT_EQ(Estet_iblank_option, 2);
  PART* a = part(1);
  PART* b = part(2);
  EXPECT_EQ(a->nnode, 6);
  EXPECT_EQ(b->nnode, 6);
  EXPECT_EQ(a->iblank_sel, 0);
  EXPECT_EQ(b->iblank_sel, 1);
  EXPECT_EQ(a->nodeid[1], 1);   // selection 0 keeps the blanked node
  EXPECT_EQ(b->nodeid[1], -1);  // selection 1 hides it
  EXPECT_EQ(a->nodeid[2], -1);  // and selection 0 hides the active ones
  // The part no longer spans all of i, so its nodes need a map into the block.
  EXPECT_EQ(a->node_map_flag, 1);
  // a range outside the block leaves the part as it was and fails the update
  imax[0] = 3;
  EXPECT_NE(update_estet_conn_by_parts(1, parts.data(), ranges), 0);
  EXPECT_EQ(part(1)->nnode, 6);
}

TEST_F(EstetInProcess, BlockSizeCountsEmptyDimensionsAsOne) {
  ASSERT_EQ(read(estet_block(10, 1, 5, 1, 0, 0))[0], 0);
  // 10 * 1 * 5 nodes. Counting cells instead would give 0 for a flat block. There is one block, so
  // number 2 has size 0.
  EXPECT_EQ(size_estet_block(1), 50);
  EXPECT_EQ(size_estet_block(2), 0);
}

// ---- through the real server ----------------------------------------------------------------

struct GeomExchange {
  std::vector<int> head;  // 0, status, then IM, JM, KM and the summary on success
  ReaderGeomReply tail;
};

GeomExchange read_geom(ReaderSession& rs, const std::string& name) {
  GeomExchange g;
  // The callback runs in the middle of the exchange and takes just the words this format sends;
  // read_geom of the session handles what comes before and after them.
  g.tail = rs.read_geom(name, [&](ServerSession& s) {
    int status = s.recv_int();
    g.head.push_back(status);
    if (status == 0)
      for (int k = 0; k < 4; ++k) g.head.push_back(s.recv_int());
  });
  // The accepted word arrives first but is known only once the call returns, so it is put in front
  // afterwards.
  g.head.insert(g.head.begin(), g.tail.accepted);
  return g;
}

TEST(EstetServer, ReadGeomOfEveryCoordinateKindAndByteOrder) {
  for (int coors : {0, 1, 2})
    for (int nv : {9, 10})
      for (bool big : {true, false}) {
        SCOPED_TRACE(testing::Message() << "coors " << coors << " vars " << nv << " big " << big);
        std::string dir = make_temp_dir("estetsrv");
        EstetLayout l = estet_block(4, 3, 2, nv - 3, 3, 1);
        l.coors = coors;
        l.big_endian = big;
        // A point per node needs 4 * 3 * 2 = 24 values in each list. All nodes may share one
        // point, as reading does not judge the shape of the grid.
        if (coors == 2) {
          l.a.assign(24, 1.0f);
          l.b.assign(24, 2.0f);
          l.c.assign(24, 3.0f);
        }
        l.indic.assign(24, -1);
        l.indic[5] = 0;
        write_file(dir + "/run.res", write_estet(l));
        ReaderSession rs(FORMAT_ESTET, dir);
        ASSERT_TRUE(rs.ok());
        // The byte order has to reach the server before the file is read, since the control record
        // already depends on it.
        rs.s().command("swapbytes");
        rs.s().send_int(big ? 1 : 0);
        GeomExchange g = read_geom(rs, "run.res");
        // Accepted, status 0, the three dimensions, then summary 2 because one node is blanked
        // among active ones.
        EXPECT_EQ(g.head, (std::vector<int>{0, 0, 4, 3, 2, 2}));
        EXPECT_EQ(g.tail.geom_change, 0);
        EXPECT_EQ(g.tail.node_labels, 1);
        EXPECT_EQ(g.tail.element_labels, 1);
        EXPECT_EQ(g.tail.status, 0);
      }
}

TEST(EstetServer, ReadGeomFailures) {
  std::string dir = make_temp_dir("estetsrv");
  EstetLayout l = estet_block(3, 2, 2, 1, 0, 1);
  l.im = 0;
  write_file(dir + "/zero.res", write_estet(l));
  ReaderSession rs(FORMAT_ESTET, dir);
  ASSERT_TRUE(rs.ok());
  // Even after a failure the label and change words still follow, so the client stays in step and
  // the same session can take the next request. The status inside the exchange is 1, the final one
  // 2.
  GeomExchange missing = read_geom(rs, "missing.res");
  EXPECT_EQ(missing.head, (std::vector<int>{0, 1}));
  EXPECT_EQ(missing.tail.geom_change, 0);
  EXPECT_EQ(missing.tail.node_labels, 1);
  EXPECT_EQ(missing.tail.element_labels, 1);
  EXPECT_EQ(missing.tail.status, 2);
  GeomExchange zero = read_geom(rs, "zero.res");
  EXPECT_EQ(zero.head, (std::vector<int>{0, 7}));
  EXPECT_EQ(zero.tail.status, 7);
}

TEST(EstetServer, PartsDownloadAndUpdate) {
  std::string dir = make_temp_dir("estetsrv");
  write_file(dir + "/run.res", write_estet(estet_block(3, 2, 1, 1, 0, 2)));
  ReaderSession rs(FORMAT_ESTET, dir);
  ASSERT_TRUE(rs.ok());
  ASSERT_EQ(read_geom(rs, "run.res").head, (std::vector<int>{0, 0, 3, 2, 1, 1}));
  ServerSession& s = rs.s();
  auto create = [&](int part, const std::vector<int>& r) {
    s.command("create estet part");
    s.send_int(part);
    s.send_ints(r);
    s.send_int(2);
    return s.recv_int();
  };
  EXPECT_EQ(create(1, {1, 3, 1, 1, 2, 1, 1, 1, 1}), 0);
  // Number 1 is taken and, in the next call, a step of 0 is invalid; both answer 1 and leave
  // number 2 free for the later request.
  EXPECT_EQ(create(1, {1, 3, 1, 1, 2, 1, 1, 1, 1}), 1);
  EXPECT_EQ(create(2, {1, 3, 0, 1, 2, 1, 1, 1, 1}), 1);
  s.command("stop estet parts");
  s.command("stop estet parts");
  EXPECT_EQ(create(2, {2, 3, 1, 1, 2, 1, 1, 1, 1}), 0);
  Download d = loadp_many(s, {1, 2}, {1, 1});
  ASSERT_EQ(d.parts.size(), 2u);
  EXPECT_EQ(d.parts[0].x.size(), 6u);
  EXPECT_EQ(d.parts[1].x.size(), 4u);
  // EXPECT does not end the test, so the size is checked again before the first element is read.
  // Part 2 starts at i 2, whose coordinate is 1.
  if (d.parts[1].x.size() == 4u) {
    EXPECT_EQ(d.parts[1].x[0], 1.0f);
  }
  EXPECT_EQ(rs.read_result("run.res"), (std::pair<int, int>{0, 0}));
  // "update struct parts": part 1 to i 1..2
  s.command("update struct parts");
  // The request is the number of parts, their client numbers, then nine range values counted from
  // 1. The reply is 1 on success and -1 on failure, unlike the 0 and 1 of create.
  s.send_int(1);
  s.send_ints({1});
  s.send_ints({1, 2, 1, 1, 2, 1, 1, 1, 1});
  EXPECT_EQ(s.recv_int(), 1);
  d = loadp_many(s, {1}, {1});
  ASSERT_EQ(d.parts.size(), 1u);
  EXPECT_EQ(d.parts[0].x.size(), 4u);
  // a range beyond the block: the update fails and the part stays
  s.command("update struct parts");
  s.send_int(1);
  s.send_ints({1});
  // i 4 lies beyond IM 3. The download afterwards must still give the 4 nodes of the previous
  // update.
  s.send_ints({1, 4, 1, 1, 2, 1, 1, 1, 1});
  EXPECT_EQ(s.recv_int(), -1);
  d = loadp_many(s, {1}, {1});
  ASSERT_EQ(d.parts.size(), 1u);
  EXPECT_EQ(d.parts[0].x.size(), 4u);
  EXPECT_TRUE(s.ok());
}

}  // namespace
