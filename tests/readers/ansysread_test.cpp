// Release-5 binary results files: the record layer and the element decoding in-process, the model
// reading and the parts per material in-process and through the real server ("set data type" 7,
// "read geom", "dataset info", "seekpart info", "return xyz given node" / "given elem").
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/elemtables.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"
#include "server/threads.h"
#include "support/ansyswriter.h"
#include "support/partdigest.h"
#include "support/harness.h"
#include "support/linkfields.h"

using namespace corvexa_test;

namespace {

// ---- element decoding -----------------------------------------------------------------------

struct DecodeCase {
  // One decoding example: a routine and its raw row of node numbers against the element type and
  // node list expected. The text names the case in each failure message.
  const char* what;
  int routine;
  // A row may be shorter than width; the test pads it with zeros up to width.
  std::vector<int> row;   // the element's node numbers, zero-filled to the row width
  int width;              // Max_type_nodes
  int type;               // -1: left out
  // Expected nodes in the order of the decoded type, with repeated nodes already dropped; empty
  // for an element that is left out.
  std::vector<int> nodes;
};

// Numbers 1 to n, so that the value at position p is p + 1.
std::vector<int> seq(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// Twenty distinct nodes with the given positions made equal to another position.
std::vector<int> twenty(std::initializer_list<std::pair<int, int>> same) {
  // Positions count from 0 while the numbers start at 1: the pair {3, 2} turns the 4 at position 3
  // into the 3 that stands at position 2. The pairs apply in the order given.
  std::vector<int> v = seq(20);
  for (auto [k, to] : same) v[static_cast<size_t>(k)] = v[static_cast<size_t>(to)];
  return v;
}
// Picks entries by position counted from 0, for naming the nodes that a collapsed row should keep.
std::vector<int> at(const std::vector<int>& v, std::initializer_list<int> pos) {
  std::vector<int> out;
  for (int p : pos) out.push_back(v[static_cast<size_t>(p)]);
  return out;
}

// Each case is decoded twice, once with a node buffer and once counting only, and both calls must
// agree on count and type.
TEST(AnsysDecode, EveryRuleGivesItsShapeAndNodes) {
  // A twenty-node row collapsed to a wedge: positions 3 and 10 repeat node 3, 7 and 14 repeat node
  // 7, and 19 repeats node 19. Dropping those five leaves the fifteen nodes of Pen15.
  const std::vector<int> pen15 = twenty({{3, 2}, {10, 2}, {7, 6}, {14, 6}, {19, 18}});
  // Ten positions repeat another node here: 3 and 10 become node 3, 19 becomes node 19 and seven
  // more become node 5. What remains is 1 2 3 5 9 10 12 17 18 19, the ten nodes of Tet10.
  const std::vector<int> tet10 =
      twenty({{3, 2}, {10, 2}, {5, 4}, {6, 4}, {7, 4}, {12, 4}, {13, 4}, {14, 4}, {15, 4}, {19, 18}});
  // The whole upper face and its edges shrink to node 5, so seven of the twenty positions fall
  // away and thirteen stay.
  const std::vector<int> pyr13 = twenty({{5, 4}, {6, 4}, {7, 4}, {12, 4}, {13, 4}, {14, 4}, {15, 4}});
  const DecodeCase cases[] = {
      {"SOLID45 tetra", 45, {1, 2, 3, 3, 5, 5, 5, 5}, 8, Tet04, {1, 2, 3, 5}},
      {"SOLID45 wedge", 45, {1, 2, 3, 3, 5, 6, 7, 7}, 8, Pen06, {1, 2, 3, 5, 6, 7}},
      {"SOLID45 brick", 45, seq(8), 8, Hex08, seq(8)},
      {"PLANE82 triangle", 82, {1, 2, 3, 3, 5, 6, 3, 8}, 8, Tri06, {1, 2, 3, 5, 6, 8}},
      {"PLANE82 four nodes", 82, {1, 2, 3, 4, 0, 0, 0, 0}, 8, Qua04, {1, 2, 3, 4}},
      {"PLANE82 four nodes degenerate", 82, {1, 2, 3, 3, 0, 0, 0, 0}, 8, Tri03, {1, 2, 3}},
      {"PLANE82 eight nodes", 82, seq(8), 8, Qua08, seq(8)},
      {"rule -1 three", 2, {1, 2, 3, 0, 0, 0}, 6, Tri03, {1, 2, 3}},
      {"rule -1 six", 2, seq(6), 6, Tri06, seq(6)},
      {"rule -2 four", 92, {1, 2, 3, 4, 0, 6, 7, 8, 9, 10}, 10, Tet04, {1, 2, 3, 4}},
      {"rule -2 ten", 92, seq(10), 10, Tet10, seq(10)},
      {"rule -3 wedge", 5, {1, 2, 3, 3, 5, 6, 7, 7}, 8, Pen06, {1, 2, 3, 5, 6, 7}},
      {"rule -3 brick", 5, seq(8), 8, Hex08, seq(8)},
      {"rule -4 triangle", 13, {1, 2, 3, 3}, 4, Tri03, {1, 2, 3}},
      {"rule -4 quad", 13, seq(4), 4, Qua04, seq(4)},
      {"rule -5 brick", 30, seq(8), 8, Hex08, seq(8)},
      {"rule -6 tetra", 49, {1, 2, 3, 3, 5}, 5, Tet04, {1, 2, 3, 5}},
      {"rule -6 pyramid", 49, seq(5), 5, Pyr05, seq(5)},
      {"rule -7 quad8", 53, seq(8), 8, Qua08, seq(8)},
      {"rule -8 tetra", 73, {1, 2, 3, 3, 5, 5, 5, 5}, 8, Tet04, {1, 2, 3, 5}},
      {"rule -8 pyramid", 73, {1, 2, 3, 4, 5, 5, 5, 5}, 8, Pyr05, {1, 2, 3, 4, 5}},
      {"rule -8 wedge", 73, {1, 2, 3, 3, 5, 6, 7, 7}, 8, Pen06, {1, 2, 3, 5, 6, 7}},
      {"rule -8 brick", 73, seq(8), 8, Hex08, seq(8)},
      {"rule -9 eight-node wedge", 90, {1, 2, 3, 3, 5, 6, 7, 7}, 20, Pen06, {1, 2, 3, 5, 6, 7}},
      {"rule -9 penta15", 90, pen15, 20, Pen15, at(pen15, {0, 1, 2, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18})},
      {"rule -9 hexa20", 90, seq(20), 20, Hex20, seq(20)},
      {"rule -10 eight-node pyramid", 95, {1, 2, 3, 4, 5, 5, 5, 5}, 20, Pyr05, {1, 2, 3, 4, 5}},
      {"rule -10 tetra10", 95, tet10, 20, Tet10, at(tet10, {0, 1, 2, 4, 8, 9, 11, 16, 17, 18})},
      {"rule -10 penta15", 95, pen15, 20, Pen15, at(pen15, {0, 1, 2, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18})},
      {"rule -10 pyramid13", 95, pyr13, 20, Pyr13, at(pyr13, {0, 1, 2, 3, 4, 8, 9, 10, 11, 16, 17, 18, 19})},
      {"rule -10 hexa20", 95, seq(20), 20, Hex20, seq(20)},
      {"rule -10 row narrower than twenty", 95, seq(8), 8, Hex08, seq(8)},
      {"rule -11 collapsed", 171, {1, 2, 3, 3, 0, 0, 3}, 8, Tri03, {1, 2, 3}},
      {"rule -11 zero corner", 171, {1, 2, 0, 4}, 4, Tri03, {1, 2, 0}},
      {"rule -11 quad", 171, seq(4), 4, Qua04, seq(4)},
      {"fixed tetra", 72, seq(4), 4, Tet04, seq(4)},
      {"fixed bar", 1, {5, 6}, 2, Bar02, {5, 6}},
      {"fixed point", 0, {9}, 1, Point, {9}},
      {"unsupported 62", 62, seq(8), 8, -1, {}},
      {"beyond the table", 352, seq(8), 8, -1, {}},
      {"negative routine", -1, seq(8), 8, -1, {}},
  };
  // The decoder takes its rows from the global tables and not from arguments, so the test hands it
  // a table of one element whose row is this local array.
  int32_t row[ANSYS_MAX_TYPE_NODES];
  int32_t* rows[1] = {row};
  int32_t** saved_nodes = Elem_nodes;
  int saved_width = Max_type_nodes, saved_count = Ansys_num_elements;
  Elem_nodes = rows;
  Ansys_num_elements = 1;
  for (const DecodeCase& c : cases) {
    std::fill(row, row + ANSYS_MAX_TYPE_NODES, -7);  // beyond the width must not be read
    // The zero padding matters for the wide rules: routine 90 with eight numbers in a width of 20
    // is expected as a Pen06, while the same routine with all twenty filled gives Pen15 or Hex20.
    for (int k = 0; k < c.width; ++k) row[k] = k < static_cast<int>(c.row.size()) ? c.row[static_cast<size_t>(k)] : 0;
    Max_type_nodes = c.width;
    // Starting at -1 shows a result that was not written. A left-out element must set count to 0,
    // not merely leave it; its type is not looked at.
    int count = -1, type = -1;
    int nodes[ANSYS_MAX_TYPE_NODES];
    decode_ansys_element(c.routine, 0, &count, &type, nodes, 1);
    if (c.type < 0) {
      EXPECT_EQ(count, 0) << c.what;
      continue;
    }
    ASSERT_EQ(count, 1) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    // Conmany gives the number of nodes of a type, so only that many entries of the buffer are
    // compared; the rest may hold anything.
    std::vector<int> got(nodes, nodes + Conmany[type]);
    EXPECT_EQ(got, c.nodes) << c.what;
    int count0 = -1, type0 = -1;
    // With a null node buffer and a last argument of 0 the decoder has nowhere to write nodes, yet
    // must still report count and type.
    decode_ansys_element(c.routine, 0, &count0, &type0, nullptr, 0);
    EXPECT_EQ(count0, 1) << c.what << ": counting without nodes";
    EXPECT_EQ(type0, c.type) << c.what;
  }
  // The globals go back to their former values because rows and row end with this function.
  Elem_nodes = saved_nodes;
  Max_type_nodes = saved_width;
  Ansys_num_elements = saved_count;
}

// Spot checks of single entries, then one rule that each entry of the type table has to meet.
TEST(AnsysDecode, RoutineTablesHoldTheirNamesAndValues) {
  struct Name {
    int routine;
    const char* text;
  } names[] = {{0, " "},           {45, "SOLID45"},  {82, "PLANE82"},     {62, "???62"},  {6, "???6 "},
               {172, "???172"},    {171, "CONTACT171"}, {1, "LINK1"},     {63, "SHELL63"}, {95, "SOLID95"},
               {106, "VISCO106"},  {36, "SOURC36"},  {170, "TARGET170"},  {174, "CONTACT174"}};
  for (const Name& n : names) EXPECT_STREQ(Routine_names[n.routine], n.text) << n.routine;
  // A value of 0 or more is the element type itself: routine 72 holds 7 and its four nodes decode
  // as Tet04. A value from -1 to -11 selects a rule that looks at the node row, and
  // ROUTINE_UNSUPPORTED leaves the element out.
  struct Value {
    int routine, value;
  } values[] = {{0, 0},  {351, 0},  {1, 1},   {350, 1},   {239, 2},   {48, 3},   {141, 5},   {72, 7},
                {142, 13}, {284, -1}, {275, -2}, {5, -3},  {106, -4}, {107, -5}, {49, -6}, {108, -7},
                {96, -8}, {90, -9},  {95, -10}, {174, -11}, {62, ROUTINE_UNSUPPORTED}, {170, ROUTINE_UNSUPPORTED}};
  for (const Value& v : values) EXPECT_EQ(Routine_type_table[v.routine], v.value) << v.routine;
  for (int r = 0; r < ANSYS_ROUTINES; ++r) {
    int v = Routine_type_table[r];
    // Types 4 and 6 lie inside the numeric range but must not appear in the table, so a plain
    // range check would not be enough.
    EXPECT_TRUE((v >= 0 && v <= Hex20 && v != 4 && v != 6) || (v >= -11 && v <= -1) || v == ROUTINE_UNSUPPORTED)
        << r;
  }
}

// The name is built by cutting the path at its last dot and adding .var, or by adding .var when
// there is no dot.
TEST(AnsysNames, SelectionFileSitsBesideTheResultsFile) {
  struct Case {
    const char* path;
    // The last dot is searched in the whole path, directories included. For "run.1/beam" that is
    // the dot in "run.1", which gives "run.var" outside the directory.
    const char* want;
  } cases[] = {{"beam", "beam.var"}, {"run.1/beam.rst", "run.1/beam.var"}, {"run.1/beam", "run.var"},
               {"a.b.rth", "a.b.var"}};
  for (const Case& c : cases) {
    char out[FILENAME_BUF];
    ansys_var_file_name(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.path;
  }
  // No dot here, so .var is appended: FILENAME_BUF - 3 characters plus 4 plus the closing zero
  // make FILENAME_BUF + 2 bytes, two more than the buffer has.
  std::string long_name(FILENAME_BUF - 3, 'x');
  char out[FILENAME_BUF];
  ansys_var_file_name(long_name.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "") << "a name that does not fit names no file";
}

// ---- record layer -----------------------------------------------------------------------------

class AnsysRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("ansysrec");
    // SwapBytes is a global that these tests change, so its value is kept here and put back in
    // TearDown for the tests that follow in the same process.
    saved_swap_ = SwapBytes;
  }
  void TearDown() override {
    SwapBytes = saved_swap_;
    ansys_open_file("");
  }
  // Opens bytes as the results file.
  void open(const std::string& bytes) {
    // Each call rewrites the same file and opens it again. A failing ASSERT in here leaves only
    // this helper; the calling test carries on with its next line.
    std::string path = dir_ + "/rec.rst";
    write_file(path, bytes);
    ASSERT_TRUE(ansys_open_file(path.c_str()));
  }
  std::string dir_;
  int saved_swap_ = 1;
};

// Both records have the same byte length, 404 = 4 + 100 * 4 = 4 + 50 * 8, so only the type word
// after the length tells integers from doubles.
TEST_F(AnsysRecords, IntegerAndDoubleRecordsInEitherByteOrder) {
  for (int swapped = 0; swapped <= 1; ++swapped) {
    SwapBytes = swapped;
    std::vector<int32_t> ints;
    for (int i = 0; i < 100; ++i) ints.push_back(i * 7 - 3);
    // Multiples of 0.25 near 1e10 are exact in a double, which allows the comparison for equality
    // below.
    std::vector<double> dbls;
    for (int i = 0; i < 50; ++i) dbls.push_back(0.25 * i - 1e10);
    std::string bytes = ansys_int_record(ints, swapped) + ansys_double_record(dbls, swapped);
    open(bytes);
    // Positions count 4-byte words, not bytes. The first record takes 1 length word, 1 type word,
    // 100 integers and 1 trailer word, so the next one starts at 103.
    int pos = 0, count = 0;
    ASSERT_EQ(binrd(&pos, &count), 1);
    EXPECT_EQ(count, 100) << "length 404 holds 100 integers";
    EXPECT_EQ(Ivect_count, 100);
    EXPECT_EQ(pos, 103);
    EXPECT_EQ(std::vector<int32_t>(Ivect, Ivect + 100), ints);
    ASSERT_EQ(binrd(&pos, &count), 1);
    EXPECT_EQ(count, 50) << "length 404 holds 50 doubles";
    // A record of doubles resets the integer count, so the integers of the record before it no
    // longer count as current.
    EXPECT_EQ(Ivect_count, 0);
    EXPECT_EQ(std::vector<double>(Dpvect, Dpvect + 50), dbls);
  }
}

TEST_F(AnsysRecords, BuffersGrowAndNeverShrink) {
  SwapBytes = 0;
  std::vector<int32_t> big(300, 5), small(10, 9);
  std::string bytes = ansys_int_record(big, false);
  // Bytes to words: 300 integers with length, type word and trailer are 303 words, so the short
  // record starts at word 303.
  int second = static_cast<int>(bytes.size() / 4);
  bytes += ansys_int_record(small, false);
  open(bytes);
  int pos = 0, count = 0;
  ASSERT_EQ(binrd(&pos, &count), 1);
  // Remembered so that the second, much shorter record can be seen to leave the capacity as it is.
  int cap = Ivect_size;
  EXPECT_GE(cap, 300);
  pos = second;
  ASSERT_EQ(binrd(&pos, &count), 1);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(Ivect_size, cap) << "a shorter record keeps the larger buffer";
  EXPECT_EQ(Ivect[0], 9);
}

TEST_F(AnsysRecords, BrokenRecordsAreRefused) {
  SwapBytes = 0;
  // Writes a word in this machine's byte order, which is what the reader expects with SwapBytes at
  // 0.
  auto word = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  std::string good = ansys_int_record({1, 2, 3}, false);
  std::string bad_trailer = good;
  // The trailer repeats the length in front, 4 + 3 * 4 = 16 here; any other value there breaks the
  // record.
  memcpy(&bad_trailer[bad_trailer.size() - 4], "\x01\x00\x00\x00", 4);
  // A length counts the type word and the payload. Length 10 leaves 6 bytes, which is no whole
  // number of integers; length 16 with type word 0 leaves 12 bytes, one and a half doubles.
  struct Case {
    const char* what;
    std::string bytes;
    int pos;
    // Tells when the refusal comes. A wrong trailer is noticed only after the payload was taken,
    // so the count is already 3; the other cases are refused before the count is touched.
    int count_after;  // -5: unchanged from the -5 passed in
  } cases[] = {
      {"trailer differs from the length", bad_trailer, 0, 3},
      {"negative type word", word(16) + word(-1) + word(1) + word(2) + word(3) + word(16), 0, -5},
      {"length below 4", word(3) + word(1) + word(3), 0, -5},
      {"length not whole integers", word(10) + word(1) + word(1) + word(2) + word(10), 0, -5},
      {"length not whole doubles", word(16) + word(0) + std::string(12, '\0') + word(16), 0, -5},
      {"record past the end of the file", word(4 + 4 * 1000) + word(1) + word(1) + word(2) + word(3), 0, -5},
      {"huge length", word(0x7ffffff0) + word(1) + std::string(16, '\0'), 0, -5},
      {"negative position", good, -1, -5},
      {"position past the end", good, 1000, -5},
  };
  for (const Case& c : cases) {
    open(c.bytes);
    // The integer buffer may grow only for the trailer case, whose three integers really are read,
    // hence the bound of 3. A length such as 0x7ffffff0 must not lead to an allocation.
    int before = Ivect_size;
    int pos = c.pos, count = -5;
    EXPECT_EQ(binrd(&pos, &count), -1) << c.what;
    EXPECT_EQ(count, c.count_after) << c.what;
    // A refused record leaves the position where it was.
    EXPECT_EQ(pos, c.pos) << c.what;
    EXPECT_LE(Ivect_size, std::max(before, 3)) << c.what << ": nothing sized from a refused length";
  }
}

// Each of the two byte orders on file is opened under both settings: the file mode is 1 where they
// agree and -1 where they differ.
TEST_F(AnsysRecords, FileModeAndTextWordsFollowTheSwapSetting) {
  AnsysModel m = ansys_hex_row(1);
  for (int written = 0; written <= 1; ++written) {
    open(write_ansys(m, written).bytes);
    for (int swap = 0; swap <= 1; ++swap) {
      SwapBytes = swap;
      EXPECT_EQ(ansys_file_mode(), swap == written ? 1 : -1) << written << swap;
    }
    SwapBytes = written;
    int pos = 0, count = 0;
    ASSERT_EQ(binrd(&pos, &count), 1);
    char text[8];
    // Four characters of the version share one integer word, so they went through the same byte
    // reversal as the numbers. exinc4 has to give them back in reading order for both kinds of
    // file.
    exinc4(Ivect + 9, text, 1);
    EXPECT_STREQ(text, " 5.5") << "file order whatever the byte order";
  }
}

// ---- model reading in-process --------------------------------------------------------------

class AnsysModelRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("ansysmodel");
    saved_swap_ = SwapBytes;
    // read() writes its files in the reversed byte order, so the reader must be set to reverse as
    // well.
    SwapBytes = 1;
    // Makes the temporary directory the file path, which is why the tests pass bare names to
    // read_ansys.
    which_path(const_cast<char*>(dir_.c_str()), 1);
  }
  void TearDown() override { SwapBytes = saved_swap_; }
  // Writes the model and reads it back in one step; the result is the status of read_ansys, 0 for
  // success.
  int read(const AnsysModel& m, const std::string& name = "model.rst") {
    write_file(dir_ + "/" + name, write_ansys(m, true).bytes);
    return read_ansys(name.c_str(), 1);
  }
  // Null for a slot past the last part. Only the upper end is checked, so slot must not be
  // negative.
  const PART* part(int slot) const { return slot < Numparts ? Parts[slot] : nullptr; }
  std::string dir_;
  int saved_swap_ = 1;
};

// Material 1: two bricks; material 2: one element of routine 62; material 3: a quad (PLANE82 in
// its four-node form) and a wedge (SOLID45 collapsed), sharing node 2 and 3 with material 1.
AnsysModel three_materials() {
  AnsysModel m = ansys_hex_row(2);
  // An element's type is the number in the first field, and the second field is the routine: type
  // 1 is routine 45, type 2 routine 82 and type 3 the unsupported 62.
  m.types = {AnsysElementType{1, 45, 8, 8}, AnsysElementType{2, 82, 8, 4}, AnsysElementType{3, 62, 8, 8}};
  AnsysElement skip;
  skip.mat = 2;
  skip.type = 3;
  // The numbers 50, 60 and 70 differ from the elements' places in the file, so a mix-up of index
  // and number shows in eleid.
  skip.number = 50;
  skip.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
  AnsysElement quad;
  quad.mat = 3;
  quad.type = 2;
  quad.number = 60;
  quad.nodes = {2, 3, 6, 5, 0, 0, 0, 0};
  AnsysElement wedge;
  wedge.mat = 3;
  wedge.type = 1;
  wedge.number = 70;
  // Nodes 3 and 9 stand twice, which collapses the brick to a wedge on 1 2 3 7 8 9.
  wedge.nodes = {1, 2, 3, 3, 7, 8, 9, 9};
  m.elements.push_back(skip);
  m.elements.push_back(quad);
  m.elements.push_back(wedge);
  return m;
}

// Follows the numbering through its three levels: local node in the part, index in the model's
// node order, and node number on file.
TEST_F(AnsysModelRead, OnePartPerMaterialWithLocalNodes) {
  ASSERT_EQ(read(three_materials()), 0);
  EXPECT_EQ(Ansys_model_read, 1);
  ASSERT_EQ(Numparts, 2) << "routine 62 adds nothing, so material 2 has no part";
  EXPECT_STREQ(part(0)->description, "Material type 1");
  EXPECT_STREQ(part(1)->description, "Material type 3");
  EXPECT_EQ(part(0)->ne[Hex08], 2);
  EXPECT_EQ(part(1)->ne[Qua04], 1);
  EXPECT_EQ(part(1)->ne[Pen06], 1);
  EXPECT_EQ(part(0)->nnode, 12);
  EXPECT_EQ(part(1)->nnode, 8) << "nodes 1 2 3 5 6 7 8 9";
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = part(s);
    // Part_cross leads from the number a client uses back to the slot, so the two must be inverse
    // to each other.
    EXPECT_EQ(Part_cross[p->gui_part_num], s);
    EXPECT_EQ(p->file_lab_num, p->gui_part_num);
    EXPECT_EQ(p->node_map_flag, 1);
    EXPECT_EQ(Origs[s]->nnode, p->nnode);
    for (int t = 0; t < DEFINED_TYPES; ++t) EXPECT_EQ(Origs[s]->ne[t], p->ne[t]);
    // every local node carries its file number and the coordinates of that file node
    for (int l = 1; l <= p->nnode; ++l) {
      // fnode_map gives the index in the model's node order and nodeid the number on file. Idtonod
      // turns that number into the index again, so both ways must meet. Entry 0 is unused; local
      // nodes start at 1.
      int idx = p->fnode_map[l];
      ASSERT_GE(idx, 1);
      ASSERT_LE(idx, Number_unodes);
      EXPECT_EQ(Idtonod[p->nodeid[l]], idx);
      // Strictly rising indices also prove that no file node was taken into a part twice.
      if (l > 1) {
        EXPECT_LT(p->fnode_map[l - 1], idx) << "local numbers follow the node order";
      }
    }
    for (int t = 0; t < DEFINED_TYPES; ++t)
      for (int e = 0; e < p->ne[t]; ++e)
        for (int c = 0; c < Conmany[t]; ++c) {
          // Connectivity holds local numbers of the part, so a value above nnode would point past
          // its node arrays.
          EXPECT_GE(p->ele_con[t][e][c], 1);
          EXPECT_LE(p->ele_con[t][e][c], p->nnode);
        }
  }
  // the shared file node 2 (x 1, y 0, z 0) stands in both parts under its own number
  for (int s = 0; s < 2; ++s) {
    const PART* p = part(s);
    int found = 0;
    for (int l = 1; l <= p->nnode; ++l)
      if (p->nodeid[l] == 2) {
        ++found;
        EXPECT_EQ(p->coords[0][l], 1.0f);
        EXPECT_EQ(p->coords[1][l], 0.0f);
      }
    EXPECT_EQ(found, 1) << s;
  }
  // the wedge keeps nodes 1 2 3 7 8 9 in order, under their file numbers
  const PART* p3 = part(1);
  std::vector<int> wedge;
  // Two steps from the element to the file: ele_con gives the local node and nodeid its number on
  // file.
  for (int c = 0; c < 6; ++c) wedge.push_back(p3->nodeid[p3->ele_con[Pen06][0][c]]);
  EXPECT_EQ(wedge, (std::vector<int>{1, 2, 3, 7, 8, 9}));
  EXPECT_EQ(p3->eleid[Pen06][0], 70);
  EXPECT_EQ(p3->eleid[Qua04][0], 60);
  EXPECT_EQ(part(0)->eleid[Hex08][1], 2);
  // statistics: SOLID45, PLANE82 and the unsupported routine, by routine row
  EXPECT_EQ(Tot_num_elements, 5);
  EXPECT_EQ(Num_elem_types, 3);
  // The row is the routine minus one, so routine 45 stands in row 44. Its count of 3 is the two
  // bricks and the wedge, which is a SOLID45 too.
  EXPECT_STREQ(Elem_desc[44], "SOLID45");
  EXPECT_EQ(Num_of_type[44], 3);
  EXPECT_STREQ(Elem_desc[81], "PLANE82");
  EXPECT_STREQ(Elem_desc[61], "???62");
  EXPECT_EQ(Node_labels, 1);
  EXPECT_EQ(Element_labels, 1);
}

// Three reads in a row, because the planar flag and the rotation angles must come from the current
// file and not stay from the one before.
TEST_F(AnsysModelRead, PlanarityAndRotationAngles) {
  AnsysModel flat = ansys_hex_row(1);
  for (AnsysNode& n : flat.nodes) n.z = 2.5;
  flat.types[0].routine = 63;  // a shell: a quad of the first four nodes
  ASSERT_EQ(read(flat), 0);
  EXPECT_EQ(Zomp2d, 1);
  EXPECT_EQ(Has_euler, 0);
  EXPECT_EQ(Euler_angles, nullptr);
  EXPECT_EQ(EZmin, 2.5f);
  EXPECT_EQ(EZmax, 2.5f);

  AnsysModel rotated = ansys_hex_row(1);
  // Index 3 is the fourth node. The angles are kept in rows counted from 1, so its ay must turn up
  // in row 4, column 1.
  rotated.nodes[3].ay = 90.0;
  ASSERT_EQ(read(rotated), 0);
  EXPECT_EQ(Zomp2d, 0);
  EXPECT_EQ(EXmax, 1.0f);
  ASSERT_EQ(Has_euler, 1);
  ASSERT_NE(Euler_angles, nullptr);
  EXPECT_EQ(Euler_angles[1][1], 0.0) << "earlier nodes keep zeros";
  EXPECT_EQ(Euler_angles[4][1], 90.0);

  // a second file with one z only is planar again
  ASSERT_EQ(read(flat), 0);
  EXPECT_EQ(Zomp2d, 1);
  EXPECT_EQ(Has_euler, 0);
}

TEST_F(AnsysModelRead, ElementsWithoutRecordOrWithoutNodesAreLeftOut) {
  AnsysModel m = ansys_hex_row(3);
  // The second brick keeps its place in the element index but has no record behind it.
  m.elements[1].present = false;
  m.nodes.erase(m.nodes.begin());  // node 1 is named by element 1 only
  // One node is gone but the highest number stays 16, so the header's upper limit and the number
  // of nodes now differ.
  m.max_node = 16;
  ASSERT_EQ(read(m), 0);
  ASSERT_EQ(Numparts, 1);
  EXPECT_EQ(Parts[0]->ne[Hex08], 1) << "only the third brick has a record and all its nodes";
  EXPECT_EQ(Parts[0]->eleid[Hex08][0], 3);
  EXPECT_EQ(Parts[0]->nnode, 8);
}

TEST_F(AnsysModelRead, SeveralElementTypesInOnePartAndAnEmptySlot) {
  AnsysModel m = ansys_hex_row(2);
  // The second type is the empty slot, and the bar uses the third. This shows that type numbers
  // are kept and do not close up over the gap.
  m.types = {AnsysElementType{1, 45, 8, 8}, AnsysElementType{2, 1, 2, 2, false}, AnsysElementType{3, 1, 2, 2}};
  AnsysElement bar;
  bar.type = 3;
  bar.number = 9;
  bar.nodes = {1, 2};
  m.elements.push_back(bar);
  AnsysElement none;
  none.type = 2;  // its slot is empty: no node numbers, a point-type routine 0... left out
  none.number = 10;
  m.elements.push_back(none);
  ASSERT_EQ(read(m), 0);
  ASSERT_EQ(Numparts, 1);
  EXPECT_EQ(Parts[0]->ne[Hex08], 2);
  EXPECT_EQ(Parts[0]->ne[Bar02], 1);
  EXPECT_EQ(Parts[0]->ne[Point], 0) << "an element without nodes names no model node";
  // Types count from 1 and this table from 0, so entry 1 belongs to the empty type 2.
  EXPECT_EQ(Nodes_per_type[1], 0);
}

// One broken file, reached either by changing the model before it is written or by changing the
// finished bytes. Either function may be null.
struct FailCase {
  const char* what;
  int status;
  // Checked by the server test only, which looks for the messages in the order of the table.
  const char* message;  // on standard output
  void (*model)(AnsysModel*);
  void (*image)(AnsysImage*);
};

using M = AnsysModel*;
using I = AnsysImage*;
// Mostly one change per case to a model of two bricks and twelve nodes, so that the reading gets
// as far as the section under test.
const FailCase kFailures[] = {
    {"release 4", 7, "Not an Ansys 5.* file!\n", [](M m) { m->version = " 4.4"; }, nullptr},
    {"not a results file", 7, "File is not an Ansys results file!\n", [](M m) { m->file_code = 13; }, nullptr},
    {"first word not 404", 7, "File reading problems!\n", [](M m) { m->header_words = 30; }, nullptr},
    {"geometry header of 12 words", 7, "Error occurred reading geometry header!\n",
     [](M m) { m->geom_header_words = 12; }, nullptr},
    {"node count beyond the file", 7, "Error occurred reading geometry header!\n",
     [](M m) { m->geom_nodes = 100000000; }, nullptr},
    {"element count beyond the file", 7, "Error occurred reading geometry header!\n",
     [](M m) { m->geom_elements = 900000000; }, nullptr},
    {"highest node beyond the limit", 7, "Error occurred reading results header!\n",
     [](M m) { m->max_node = (1 << 28) + 1; }, nullptr},
    {"equivalence table longer than the node count", 7, "Error occurred reading results header!\n",
     [](M m) { m->num_nodes = 3; }, nullptr},
    {"no element types", 7, "No element type data\n", [](M m) { m->geom_types = 0; }, nullptr},
    {"type index shorter than its count", 7, "Error reading the elem type data\n", [](M m) { m->geom_types = 2; },
     nullptr},
    {"21 nodes per element", 7, "Error reading the elem type data\n", [](M m) { m->types[0].nodes = 21; }, nullptr},
    {"no elements", 7, "No element data\n", [](M m) { m->geom_elements = 0; }, nullptr},
    {"element index shorter than its count", 7, "Error reading the element data\n",
     [](M m) { m->geom_elements = 3; }, nullptr},
    {"material 5000", 7, "Error reading the element data\n", [](M m) { m->elements[1].mat = 5000; }, nullptr},
    {"negative material", 7, "Error reading the element data\n", [](M m) { m->elements[0].mat = -1; }, nullptr},
    {"element node above the highest", 7, "Error reading the element data\n",
     [](M m) { m->elements[0].nodes[3] = 13; }, nullptr},
    {"negative element node", 7, "Error reading the element data\n", [](M m) { m->elements[0].nodes[0] = -4; },
     nullptr},
    {"element record shorter than its nodes", 7, "Error reading the element data\n",
     [](M m) { m->elements[0].nodes.resize(5); }, nullptr},
    {"no nodes", 7, "No nodal location data\n", [](M m) { m->geom_nodes = 0; }, nullptr},
    {"node record shorter than the node count", 7, "Error reading the nodal data\n", [](M m) { m->geom_nodes = 13; },
     nullptr},
    {"node number above the highest", 7, "Error reading the nodal data\n",
     [](M m) {
       // The limit is set to 12 beside the number 40, so the node lies above the highest number
       // that the header gives.
       m->nodes[4].number = 40;
       m->max_node = 12;
     },
     nullptr},
    {"node record trailer differs", 7, "Error reading the nodal data\n", nullptr,
     [](I img) { img->put_word(static_cast<int>(img->bytes.size() / 4) - 1, 12); }},
    {"truncated file", 7, "Error reading the nodal data\n", nullptr,
     [](I img) { img->bytes.resize(img->bytes.size() - 20); }},
    {"results header cut off", 7, "Error occurred reading results header!\n", nullptr,
     [](I img) { img->bytes.resize(103 * 4 + 30); }},
};

// Changing the bytes last allows damage inside or across records. Cutting to 103 * 4 + 30 bytes
// keeps the first record of 103 words whole and leaves 30 bytes of what follows.
AnsysImage failing_image(const FailCase& c) {
  AnsysModel m = ansys_hex_row(2);
  if (c.model) c.model(&m);
  AnsysImage img = write_ansys(m, true);
  if (c.image) c.image(&img);
  return img;
}

TEST_F(AnsysModelRead, BrokenFilesGiveTheirStatus) {
  for (const FailCase& c : kFailures) {
    write_file(dir_ + "/bad.rst", failing_image(c).bytes);
    EXPECT_EQ(read_ansys("bad.rst", 1), c.status) << c.what;
    // A refused file must also clear the flag left by a successful read, since the failures run
    // one after another in one process.
    EXPECT_EQ(Ansys_model_read, 0) << c.what;
  }
  // A file that does not exist has a status of its own, 2, apart from the 7 of a file with wrong
  // contents.
  EXPECT_EQ(read_ansys("missing.rst", 1), 2);
}

// ---- record passes over slices -----------------------------------------------------------------

// FNV-1a 64 of everything a model read leaves behind: the status and what it printed, the parts
// (client numbers taken as their order), the summary, extents and planar flag, the model tables
// and the record buffers.
uint64_t model_state_digest(int rc, const std::string& said) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 1099511628211ull;
  };
  mix(&rc, sizeof rc);
  mix(said.data(), said.size());
  // The client numbers are replaced by slot + 1 while the part store is digested and then put
  // back, because Part_cross is indexed by the real ones. Two reads that differ only in these
  // numbers get the same digest.
  std::vector<int> numbers;
  for (int s = 0; s < Numparts; ++s) {
    numbers.push_back(Parts[s]->gui_part_num);
    Parts[s]->gui_part_num = Parts[s]->file_lab_num = s + 1;
  }
  const uint64_t parts = part_store_digest();
  for (int s = 0; s < Numparts; ++s) Parts[s]->gui_part_num = Parts[s]->file_lab_num = numbers[static_cast<size_t>(s)];
  mix(&parts, sizeof parts);
  // The buffer sizes are included, so reading on a pool has to leave the same capacities as
  // reading in order, not just the same model.
  const int scalars[] = {Numparts, Number_unodes, Tot_num_elements, Num_elem_types, Zomp2d, Has_euler,
                         Ivect_count, Ivect_size, Dpvect_size, Ansys_model_read};
  mix(scalars, sizeof scalars);
  mix(Num_of_type, sizeof Num_of_type);
  // Only the text up to its end is mixed in; bytes behind the closing zero do not count.
  for (const auto& d : Elem_desc) mix(d, strnlen(d, sizeof d));
  const float ext[7] = {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax, Zomp2d_zval};
  mix(ext, sizeof ext);
  // Indexed by node number from 0 to the highest one, hence one entry more than that number.
  if (Idtonod) mix(Idtonod, sizeof(int32_t) * (static_cast<size_t>(Rst_max_node) + 1));
  if (Etype) mix(Etype, sizeof(int32_t) * static_cast<size_t>(Ansys_num_elements));
  // The rows are reached through pointers, so they are hashed one by one; hashing the table itself
  // would take in addresses that change from run to run.
  if (Elem_nodes && Max_type_nodes > 0)
    for (int e = 0; e < Ansys_num_elements; ++e) mix(Elem_nodes[e], sizeof(int32_t) * static_cast<size_t>(Max_type_nodes));
  if (Ivect) mix(Ivect, sizeof(int32_t) * static_cast<size_t>(Ivect_count));
  // Rows of three doubles counted from 1, so the size includes the unused row 0.
  if (Has_euler && Euler_angles) mix(Euler_angles, sizeof(double[3]) * (static_cast<size_t>(Number_unodes) + 1));
  return h;
}

// A brick that a pool of three cuts into three slices of elements and of nodes, with what the
// slices must combine as the in-order pass does: -0 against +0 at the bounds, a NaN starting a
// slice, a node number given twice (the later node keeps it), elements without a record (the
// last one too) or of an unknown type.
struct SlicedCase {
  const char* what;
  bool swapped;
  void (*model)(AnsysModel&);
  void (*image)(AnsysImage&);
  // Cases that must end in the same state share a value: the first two differ only in byte order
  // on file, and the two late node numbers fail alike whether the number is 0 or too high.
  uint64_t digest;
};

constexpr int kSliceX = 40, kSliceY = 40, kSliceZ = 31;  // 49600 elements, 53792 nodes
// A third of 49600 elements is about 16533 and a third of 53792 nodes about 17930, so 21000 lies
// in the second third of both.
constexpr int kLateElement = 21000, kLateNode = 21000;  // in the middle slice

AnsysModel sliced_brick(const SlicedCase& c) {
  AnsysModel m = ansys_hex_brick(kSliceX, kSliceY, kSliceZ);
  // -0 and +0 compare equal, so which of them becomes a bound depends on the order of the
  // comparisons. The digest hashes the bytes of the bounds and would show the other sign.
  m.nodes[0].y = -0.0;
  m.nodes[17930].x = -0.0;
  // 53792 / 3 is 17930 rounded down, which puts this node at a slice start. Comparisons with NaN
  // are false, so bounds that begin with it would not take in the later nodes.
  m.nodes[17930].z = std::nan("");
  // Both nodes carry the same number but fall in different slices, so the slices must be combined
  // in file order for the later one to win.
  m.nodes[53000].number = m.nodes[4].number;
  m.elements[20000].present = false;
  m.elements.back().present = false;
  m.elements[25000].type = 7;
  // Runs of 7000 elements take the materials 1, 2, 3, 1 and so on. The runs do not end at the
  // slices: the first cut, near 16533, falls inside the run from 14000 to 20999.
  for (size_t e = 0; e < m.elements.size(); ++e) m.elements[e].mat = 1 + static_cast<int>(e / 7000) % 3;
  // The change of the case comes last and may overwrite what was set above.
  if (c.model) c.model(m);
  return m;
}

// Word 0 of an element record is its length and word 1 the type word. With 18 integers behind them
// the trailer is word 20, which is the word the trailer case changes.
void put_element_word(AnsysImage& img, int element, int word, int32_t value) {
  img.put_word(img.at.elem_records[static_cast<size_t>(element)] + word, value);
}

// Where a case changes the element index, elem_index + 2 + e steps over the length and type words
// of that record to the entry of element e.
const SlicedCase kSliced[] = {
    {"clean, reversed order", true, nullptr, nullptr, 0x775e80e775fc6f0aull},
    {"clean, this machine's order", false, nullptr, nullptr, 0x775e80e775fc6f0aull},
    {"one material holding every element", true,
     [](AnsysModel& m) {
       // Undoes the missing records and the three materials, so all 49600 elements have a record
       // and one material.
       for (AnsysElement& e : m.elements) {
         e.mat = 4;
         e.present = true;
       }
     },
     nullptr, 0x57ce080c995698abull},
    {"planar after the unknown z", true,
     [](AnsysModel& m) {
       // Every z is set anew, the NaN of node 17930 too. The first ten nodes alone lie away from z
       // 2.
       for (size_t k = 0; k < m.nodes.size(); ++k) m.nodes[k].z = k < 10 ? 123456.0 : 2.0;
     },
     nullptr, 0xbd668ae0f3cac011ull},
    {"rotation angles from a late node", true, [](AnsysModel& m) { m.nodes[kLateNode].az = 5.0; }, nullptr,
     0x2190cde0e203a959ull},
    {"late node number 0", true, [](AnsysModel& m) { m.nodes[kLateNode].number = 0; }, nullptr,
     0xd6d35d25241995c7ull},
    {"late node number past the highest", true,
     [](AnsysModel& m) {
       // The limit is fixed at 53792 first, so the number 53793 lies exactly one past it.
       m.max_node = static_cast<int>(m.nodes.size());
       m.nodes[kLateNode].number = m.max_node + 1;
     },
     nullptr, 0xd6d35d25241995c7ull},
    {"late element node past the highest", true, [](AnsysModel& m) { m.elements[kLateElement].nodes[2] = 1 << 27; },
     nullptr, 0x8e79b61cd8c9380ull},
    {"late element material past the last", true, [](AnsysModel& m) { m.elements[kLateElement].mat = 5000; }, nullptr,
     0x46b9fa972296fec8ull},
    {"late element record of doubles", true, nullptr, [](AnsysImage& img) { put_element_word(img, kLateElement, 1, 0); },
     0x1ab2aad96044c430ull},
    {"late element trailer", true, nullptr, [](AnsysImage& img) { put_element_word(img, kLateElement, 20, 7); },
     0x100475d713165814ull},
    {"late element length past the file", true, nullptr,
     [](AnsysImage& img) { put_element_word(img, kLateElement, 0, 0x7ffffff0); }, 0x11e0885454ad2adbull},
    {"late element index entry past the file", true, nullptr,
     [](AnsysImage& img) { img.put_word(img.at.elem_index + 2 + kLateElement, 0x3fffffff); }, 0x11e0885454ad2adbull},
};

// Each file is read twice, without a pool and on a pool of three, and everything the two reads
// leave behind is compared.
TEST_F(AnsysModelRead, SlicedRecordPassesLeaveWhatTheInOrderPassLeaves) {
  const int pool = get_max_threads();
  for (const SlicedCase& c : kSliced) {
    AnsysImage img = write_ansys(sliced_brick(c), c.swapped);
    if (c.image) c.image(img);
    write_file(dir_ + "/sliced.rst", img.bytes);
    uint64_t digest[2] = {};
    for (int run = 0; run < 2; ++run) {
      adjust_thread_pool(run == 0 ? 0 : 3);
      SwapBytes = c.swapped;
      // The printed text is part of the compared state: a pool must not repeat or reorder
      // messages.
      testing::internal::CaptureStdout();
      const int rc = read_ansys("sliced.rst", 1);
      const std::string said = testing::internal::GetCapturedStdout();
      digest[run] = model_state_digest(rc, said);
    }
    // Two separate checks: this one tells that the result itself changed and prints the new value,
    // the next that the pool and the plain pass disagree.
    EXPECT_EQ(digest[0], c.digest) << c.what << ": digest now 0x" << std::hex << digest[0];
    EXPECT_EQ(digest[1], digest[0]) << c.what << ": on the pool";
  }
  adjust_thread_pool(pool);
}

// n elements of one routine, each on `per` nodes of its own (numbers e * per + 1 ..).
AnsysModel separate_elements(int routine, int per, int n) {
  // No node is shared, so each node number belongs to one element and one corner, and a row taken
  // from another model is recognised at once.
  AnsysModel m;
  m.types = {AnsysElementType{1, routine, per, per}};
  for (int e = 0; e < n; ++e) {
    AnsysElement el;
    el.number = 100 + e;
    for (int c = 0; c < per; ++c) el.nodes.push_back(e * per + c + 1);
    m.elements.push_back(el);
  }
  // The coordinates are derived from the node number, so x and z alone tell which node they belong
  // to: node 4 lies at x 2, z -8.
  for (int k = 1; k <= n * per; ++k) m.nodes.push_back(AnsysNode{static_cast<double>(k), 0.5 * k, 1.0, -2.0 * k});
  return m;
}

TEST_F(AnsysModelRead, ModelsReadInTurnKeepTheirOwnRowsAndNodes) {
  // rows narrower or wider, more or fewer, than the model read before them
  struct Turn {
    int routine, per, n, type;
  } turns[] = {{45, 8, 6, Hex08}, {95, 20, 4, Hex20}, {1, 2, 6, Bar02}, {95, 20, 6, Hex20}, {45, 8, 3, Hex08}};
  for (const Turn& t : turns) {
    SCOPED_TRACE(testing::Message() << "routine " << t.routine << ", " << t.n << " elements");
    ASSERT_EQ(read(separate_elements(t.routine, t.per, t.n)), 0);
    ASSERT_EQ(Max_type_nodes, t.per);
    // The raw table is checked before the part, so that rows overlapping after a change of width
    // are found here.
    for (int e = 0; e < t.n; ++e)
      for (int c = 0; c < t.per; ++c) ASSERT_EQ(Elem_nodes[e][c], e * t.per + c + 1);
    ASSERT_EQ(Numparts, 1);
    const PART* p = part(0);
    ASSERT_EQ(p->ne[t.type], t.n);
    ASSERT_EQ(p->nnode, t.n * t.per);
    for (int e = 0; e < t.n; ++e) {
      EXPECT_EQ(p->eleid[t.type][e], 100 + e);
      for (int c = 0; c < t.per; ++c) {
        // All nodes are used and stand in number order, so local number, model index and file
        // number are the same here.
        const int l = p->ele_con[t.type][e][c];
        ASSERT_EQ(p->nodeid[l], e * t.per + c + 1);
        EXPECT_EQ(p->fnode_map[l], l);
        EXPECT_EQ(p->coords[0][l], 0.5f * static_cast<float>(l));
        EXPECT_EQ(p->coords[2][l], -2.0f * static_cast<float>(l));
      }
    }
  }
}

// A read after a model of the same sizes with a record for every element: the model tables are
// reused, so what a refused
// read leaves in them must not depend on the model before it. Entries it does not reach read as
// cleared; the element index stands when it was read, and the equivalences a short record gives
// are followed by cleared entries. A read refused before the elements leaves their tables alone.
struct LeftCase {
  const char* what;
  int status;
  void (*model)(AnsysModel&);
  void (*image)(AnsysImage&);
  // A refusal at an element keeps the types of the elements before it and no later one, on the
  // pool as well, where later elements may already have been looked at.
  int types_until;   // Etype holds the records' type numbers before this element, 0 from it
  bool index_read;   // Elem_ptrs holds the index record (else all 0)
  int equiv_until;   // Nodal_equiv holds node numbers 1 .. this, 0 past it (-1: all 0)
  bool before_elements = false;  // the element tables are the first model's
};

constexpr int kLeftElements = kSliceX * kSliceY * kSliceZ;
constexpr int kLeftNodes = (kSliceX + 1) * (kSliceY + 1) * (kSliceZ + 1);
// Lies before kLateElement, so a read refused there has already passed it, and its type entry must
// still be 0.
constexpr int kNoRecord = 20000;  // an element without record in every model read second

// Each entry states how far the three tables are filled after the read; beyond that point they
// must be zero.
const LeftCase kLeft[] = {
    {"clean", 0, nullptr, nullptr, kLeftElements, true, kLeftNodes},
    {"element index of doubles", 7, nullptr, [](AnsysImage& img) { img.put_word(img.at.elem_index + 1, 0); }, 0, false,
     kLeftNodes},
    {"first element material past the last", 7, [](AnsysModel& m) { m.elements[0].mat = 5000; }, nullptr, 0, true,
     kLeftNodes},
    {"first element without record", 0, [](AnsysModel& m) { m.elements[0].present = false; }, nullptr,
     kLeftElements, true, kLeftNodes},
    {"first element node past the highest", 7, [](AnsysModel& m) { m.elements[0].nodes[5] = 1 << 27; }, nullptr, 0,
     true, kLeftNodes},
    {"late element material past the last", 7, [](AnsysModel& m) { m.elements[kLateElement].mat = 5000; }, nullptr,
     kLateElement, true, kLeftNodes},
    {"late element node past the highest", 7, [](AnsysModel& m) { m.elements[kLateElement].nodes[2] = 1 << 27; },
     nullptr, kLateElement, true, kLeftNodes},
    {"late element trailer", 7, nullptr, [](AnsysImage& img) { put_element_word(img, kLateElement, 20, 7); },
     kLateElement, true, kLeftNodes},
    {"late record too long for the buffer, then one without record", 0,
     [](AnsysModel& m) {
       // One record of more than 60000 words among records of 18. The read still succeeds, and the
       // element five places on, which has no record, must not pick up a type from it.
       m.elements[kLateElement].nodes.resize(60000, 0);
       m.elements[kLateElement + 5].present = false;
     },
     nullptr, kLeftElements, true, kLeftNodes},
    {"equivalence record of half the nodes", 0,
     [](AnsysModel& m) {
       // The entries map each node to itself up to 26896, half of the 53792 nodes. The other half
       // must read as 0 although the table covers all nodes.
       for (int k = 1; k <= kLeftNodes / 2; ++k) m.nodal_equiv.push_back(k);
     },
     nullptr, kLeftElements, true, kLeftNodes / 2},
    {"equivalence record longer than the node count", 7, [](AnsysModel& m) { m.num_nodes = kLeftNodes / 2; },
     nullptr, kLeftElements, true, -1, true},
};

AnsysModel left_brick() {
  AnsysModel m = ansys_hex_brick(kSliceX, kSliceY, kSliceZ);
  m.elements[kNoRecord].present = false;
  return m;
}

TEST_F(AnsysModelRead, RefusedReadsLeaveTablesAsClearedOnesWould) {
  const int pool = get_max_threads();
  // Here every element has a record, so the first read fills the type and position of each one.
  // Any entry not cleared afterwards shows as a leftover.
  const AnsysModel first = ansys_hex_brick(kSliceX, kSliceY, kSliceZ);
  const AnsysImage first_img = write_ansys(first, true);
  write_file(dir_ + "/clean.rst", first_img.bytes);
  for (int threads : {0, 3}) {
    adjust_thread_pool(threads);
    for (const LeftCase& c : kLeft) {
      SCOPED_TRACE(testing::Message() << c.what << ", pool of " << threads);
      testing::internal::CaptureStdout();
      // Repeated before each case, so that no case starts from the tables of the one before.
      ASSERT_EQ(read_ansys("clean.rst", 1), 0);
      AnsysModel m = left_brick();
      if (c.model) c.model(m);
      AnsysImage img = write_ansys(m, true);
      if (c.image) c.image(img);
      write_file(dir_ + "/left.rst", img.bytes);
      const int rc = read_ansys("left.rst", 1);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(rc, c.status);
      // Stops here on a mismatch, since the loops below index the tables up to kLeftElements.
      ASSERT_EQ(Ansys_num_elements, kLeftElements);
      // A read refused before the elements is compared with the first model, whose tables must
      // still stand; otherwise the second one is the measure.
      const AnsysModel& em = c.before_elements ? first : m;
      const AnsysImage& ei = c.before_elements ? first_img : img;
      int wrong_type = -1, wrong_ptr = -1;
      // Running downwards, the last mismatch stored is the lowest one, so the message names the
      // first wrong element while the loop reports once and not thousands of times.
      for (int e = kLeftElements - 1; e >= 0; --e) {
        const AnsysElement& el = em.elements[static_cast<size_t>(e)];
        const int type = e < c.types_until && el.present ? el.type : 0;
        if (Etype[e] != type) wrong_type = e;
        const int ptr = c.index_read ? ei.at.elem_records[static_cast<size_t>(e)] : 0;
        if (Elem_ptrs[e] != ptr) wrong_ptr = e;
      }
      EXPECT_EQ(wrong_type, -1) << "first element of a wrong type number";
      EXPECT_EQ(wrong_ptr, -1) << "first element of a wrong record position";
      // In the case refused for its equivalence record the header gives only half the nodes, so
      // just that many entries and entry 0 are looked at.
      const int entries = (c.equiv_until < 0 ? kLeftNodes / 2 : kLeftNodes) + 1;
      int wrong_equiv = -1;
      for (int k = entries - 1; k >= 0; --k)
        if (Nodal_equiv[k] != (k >= 1 && k <= c.equiv_until ? k : 0)) wrong_equiv = k;
      EXPECT_EQ(wrong_equiv, -1) << "first wrong equivalence entry";
    }
  }
  adjust_thread_pool(pool);
}

// Every part array entry the build gives no value to (entry 0, rows past the kept elements, all of
// a build that fails) holds zero, also when the heap hands back dirty blocks.
void expect_unset_entries_zero(const char* when) {
  SCOPED_TRACE(when);
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = Parts[s];
    const PALLOC* pa = Palloc[s];
    // After a build that failed a slot may lack its part or its allocation record; there is
    // nothing to compare then.
    if (!p || !pa) continue;
    int wrong = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      // Runs over the allocated rows and not only the used ones, since the rows past ne are the
      // ones that may hold old heap contents.
      for (int r = 0; p->ele_con[t] && r < pa->ele_con[t]; ++r) {
        bool zero = true, numbers = true;
        for (int c = 0; c < Conmany[t]; ++c) {
          const int32_t v = p->ele_con[t][r][c];
          zero &= v == 0;
          numbers &= v >= 1 && v <= Number_unodes;
        }
        // Rows past the kept elements must be all zero. A kept row is either all zero or all valid
        // node numbers, so a row filled halfway counts as wrong. The limit is the model's node
        // count, not that of the part.
        wrong += r >= p->ne[t] ? !zero : !(zero || numbers);
      }
      // The bound 1 << 20 is far above the element numbers here but below the fill pattern:
      // 0x5a5a5a5a is 1515870810 as an integer.
      for (int r = 0; p->eleid[t] && r < pa->eleid[t]; ++r)
        wrong += r >= p->ne[t] ? p->eleid[t][r] != 0 : p->eleid[t][r] < 0 || p->eleid[t][r] > 1 << 20;
    }
    // Written as a negated <= so that a NaN counts as wrong too. The fill pattern read as a float
    // is about 1.5e16, well past the 1e3 allowed.
    for (int l = 0; p->coords && l < pa->coords; ++l)
      for (int c = 0; c < 3; ++c) wrong += l == 0 ? p->coords[c][l] != 0.0f : !(std::fabs(p->coords[c][l]) <= 1e3f);
    for (int l = 0; p->nodeid && l < pa->nodeid; ++l)
      wrong += l == 0 ? p->nodeid[l] != 0 : p->nodeid[l] < 0 || p->nodeid[l] > Rst_max_node;
    if (p->fnode_map && pa->fnode_map >= 1) wrong += p->fnode_map[0] != 0;
    EXPECT_EQ(wrong, 0) << "part in slot " << s;
  }
}

TEST_F(AnsysModelRead, PartArraysHoldZerosWhereTheBuildGaveNoValue) {
  AnsysModel m = ansys_hex_brick(12, 10, 9);
  // 1080 bricks in runs of 300 alternate between two materials: material 1 gets 300 + 300 = 600
  // and material 2 gets 300 + 180 = 480.
  for (size_t e = 0; e < m.elements.size(); ++e) m.elements[e].mat = 1 + static_cast<int>(e / 300) % 2;
  // elements on these nodes are left out: rows past the kept ones in both parts
  m.nodes.erase(m.nodes.begin() + 700);
  m.nodes.erase(m.nodes.begin() + 30);
  const int pool = get_max_threads();
  // big blocks from the heap, every new block filled with a pattern as a recycled one would be
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // glibc fills new blocks with the complement of this byte, 0x5a, and freed ones with the byte
  // itself. Blocks from calloc still read as zero.
  mallopt(M_PERTURB, 0xa5);
  for (const int threads : {0, 3}) {
    adjust_thread_pool(threads);
    SCOPED_TRACE(testing::Message() << "pool of " << threads);
    ASSERT_EQ(read(m), 0);
    ASSERT_EQ(Numparts, 2);
    // Fewer than the 600 bricks of material 1, which confirms that this part really has rows past
    // its kept elements.
    EXPECT_LT(Parts[0]->ne[Hex08], 600);
    expect_unset_entries_zero("built");
    // each allocation of the read failing in turn, until the read allocates fewer
    for (int n = 1; n < 400; ++n) {
      t_free(T_FLINT);  // the scratch map is then made by this read, and can fail in it
      // A countdown: the n-th allocation from here fails and the counter then stands at 0. With n
      // rising from 1, each allocation of the read gets its turn.
      Cx_alloc_fail_after = n;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int rc = read(m);
      testing::internal::GetCapturedStderr();
      testing::internal::GetCapturedStdout();
      // Must be taken before the counter is reset on the next line. A counter still above 0 means
      // the read made fewer than n allocations and ran through.
      const bool failed = Cx_alloc_fail_after == 0;
      Cx_alloc_fail_after = 0;
      if (!failed) {
        EXPECT_EQ(rc, 0);
        // Guards the loop itself: at least ten different allocations must have failed before a
        // read gets through.
        EXPECT_GT(n, 10) << "the failures stopped early";
        break;
      }
      // The status is not checked here; what matters is that whatever parts remain hold no unset
      // entries.
      expect_unset_entries_zero(("allocation " + std::to_string(n) + " failing").c_str());
    }
  }
  mallopt(M_PERTURB, 0);
  // 128 KiB is the value glibc starts with.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  adjust_thread_pool(pool);
}

// ---- through the real server ------------------------------------------------------------------


struct GeomReply {
  // The five integers of the reply in the order they arrive; -1 marks one that was not received.
  int accepted = -1, geom_change = -1, node_labels = -1, element_labels = -1, status = -1;
};

class AnsysServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("ansysserver");
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    // The data type and the path have to be known to the server before "read geom" can find a file
    // by its bare name.
    s().command("set data type");
    s().send_int(7);
    s().command("set file path");
    s().send_string(dir_);
  }
  void TearDown() override {
    // No second "Exit" when the session did not start, was lost or was already ended by finish().
    if (!s_ || !s_->ok() || finished_) return;
    s_->command("Exit");
    EXPECT_EQ(s_->wait_exit(), 0);
  }
  ServerSession& s() { return *s_; }
  GeomReply read_geom(const std::string& name) {
    GeomReply g;
    s().command("read geom");
    s().send_string(name);
    s().send_int(0);
    // All five replies must be taken off the link, wanted or not, or the next command would read
    // them as its own answer.
    g.accepted = s().recv_int();
    g.geom_change = s().recv_int();
    g.node_labels = s().recv_int();
    g.element_labels = s().recv_int();
    g.status = s().recv_int();
    return g;
  }
  // Ends the session and gives what the server wrote on standard output.
  std::string finish() {
    // The output is collected only after the server has ended, so text still buffered in it is not
    // missed. Nothing may be sent to the session afterwards.
    s().command("Exit");
    EXPECT_EQ(s().wait_exit(), 0);
    finished_ = true;
    return s().stdout_text();
  }
  std::string dir_;
  std::unique_ptr<ServerSession> s_;
  bool finished_ = false;
};

TEST_F(AnsysServer, ReadsTheModelAndReportsTheDataset) {
  AnsysModel m = three_materials();
  m.machine = "machine-name";
  m.job = "jobname1";
  // Twelve characters, of which the reply shows the first eight; the title below loses its blanks
  // at both ends.
  m.user = "abcdefghijkl";
  m.title = "  Beam model  ";
  m.subtitle = "second line";
  write_file(dir_ + "/beam.rst", write_ansys(m, true).bytes);
  GeomReply g = read_geom("beam.rst");
  EXPECT_EQ(g.accepted, 0);
  EXPECT_EQ(g.geom_change, 0) << "left as it was";
  EXPECT_EQ(g.node_labels, 1);
  EXPECT_EQ(g.element_labels, 1);
  ASSERT_EQ(g.status, 0);

  s().command("dataset info");
  std::vector<float> ext;
  for (int k = 0; k < 6; ++k) ext.push_back(s().recv_float());
  // Minimum and maximum in turn for x, y and z: two unit bricks in a row along x.
  EXPECT_EQ(ext, (std::vector<float>{0, 2, 0, 1, 0, 1}));
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 12) << "model nodes";
  // Values that are not checked still have to be received to reach the element count.
  for (int k = 0; k < 3; ++k) s().recv_int();
  EXPECT_EQ(s().recv_int(), 5) << "elements";
  ASSERT_EQ(s().recv_int(), 3) << "element kinds";
  std::vector<std::pair<std::string, int>> kinds;
  for (int k = 0; k < 3; ++k) {
    std::string name = recv_field(s()).text();
    kinds.emplace_back(name, s().recv_int());
  }
  // The kind of routine 62 is listed although its element is in no part, and the wedge counts
  // under SOLID45.
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, int>>{{"SOLID45", 3}, {"???62", 1}, {"PLANE82", 1}}));
  ASSERT_EQ(s().recv_int(), 1) << "one data file";
  EXPECT_EQ(recv_field(s()).text(), "beam.rst");
  s().recv_int();
  s().recv_int();
  int lo = s().recv_int();
  EXPECT_GT(lo, 0);
  recv_field(s());
  ASSERT_EQ(s().recv_int(), 6);
  std::vector<std::string> lines;
  for (int l = 0; l < 6; ++l) lines.push_back(recv_field(s()).text());
  EXPECT_EQ(lines, (std::vector<std::string>{"Revision 5.5", "Machine: machine-name", "Job: jobname1",
                                             "User: abcdefgh", "Beam model", "second line"}));

  // the parts: material 1 and material 3, nodes looked up by their file numbers
  s().command("seekpart info");
  s().send_int(1);
  s().send_int(0);
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 12);
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{Hex08}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{2}));
  s().recv_floats();
  s().recv_floats();
  s().command("seekpart info");
  // Parts are numbered by order and not by material: client part 2 holds material 3, as material 2
  // gave no part.
  s().send_int(2);
  s().send_int(0);
  ASSERT_EQ(s().recv_int(), 1);
  s().recv_int();
  s().recv_int();
  EXPECT_EQ(s().recv_int(), 8);
  ASSERT_EQ(s().recv_int(), 2);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{Qua04, Pen06}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 1}));
  s().recv_floats();
  s().recv_floats();
  // Node 3 is a different local node in each part, yet its file number must lead to the same
  // point.
  for (int client : {1, 2}) {
    s().command("return xyz given node");
    s().send_int(3);  // file node 3 at (2, 0, 0), in both parts
    s().send_int(client);
    ASSERT_EQ(s().recv_int(), 1) << client;
    EXPECT_EQ(s().recv_floats(), (std::vector<float>{2, 0, 0})) << client;
  }
  std::string out = finish();
  EXPECT_NE(out.find("-->File mode is Native or External\n**> Ansys Version:  5.5\n"), std::string::npos) << out;
}

// All broken files go through one session, so each one also shows that the server outlived the one
// before.
TEST_F(AnsysServer, BrokenFilesGiveTheirStatusAndMessage) {
  std::vector<std::string> expected;
  int k = 0;
  for (const FailCase& c : kFailures) {
    std::string name = "bad" + std::to_string(k++) + ".rst";
    write_file(dir_ + "/" + name, failing_image(c).bytes);
    GeomReply g = read_geom(name);
    EXPECT_EQ(g.status, c.status) << c.what;
    expected.push_back(c.message);
  }
  EXPECT_EQ(read_geom("missing.rst").status, 2);
  // the server still answers
  s().command("dataset info");
  for (int i = 0; i < 6; ++i) s().recv_float();
  EXPECT_TRUE(s().ok());
  std::string out = finish();
  // The search goes on behind the last match. Several cases print the same text, and each must
  // find an occurrence of its own, in the order the files were read.
  size_t from = 0;
  for (const std::string& msg : expected) {
    size_t at = out.find(msg, from);
    EXPECT_NE(at, std::string::npos) << msg;
    if (at != std::string::npos) from = at + msg.size();
  }
  EXPECT_EQ(out.find("**> Ansys Version:  4.4"), std::string::npos) << "no version line for release 4";
}

// The same file is refused, accepted and refused again as the setting changes, so the setting is
// taken anew for each read.
TEST_F(AnsysServer, ByteOrderFollowsSwapbytes) {
  write_file(dir_ + "/native.rst", write_ansys(ansys_hex_row(1), false).bytes);
  EXPECT_EQ(read_geom("native.rst").status, 7) << "start-up setting reverses every word";
  s().command("swapbytes");
  s().send_int(0);
  EXPECT_EQ(read_geom("native.rst").status, 0);
  s().command("swapbytes");
  s().send_int(1);
  EXPECT_EQ(read_geom("native.rst").status, 7);
  std::string out = finish();
  EXPECT_NE(out.find("File reading problems!\n"), std::string::npos);
}

TEST_F(AnsysServer, SelectionFileBesideTheResultsFileIsAnnounced) {
  write_file(dir_ + "/run.1/beam.rst", write_ansys(ansys_hex_row(1), true).bytes);
  write_file(dir_ + "/run.1/beam.var", "rotation 1\n");
  // An empty file is enough: the announcement depends on the file being there, not on its
  // contents.
  write_file(dir_ + "/run.var", "");
  write_file(dir_ + "/run.1/beam", write_ansys(ansys_hex_row(1), true).bytes);
  EXPECT_EQ(read_geom("run.1/beam.rst").status, 0);
  // The name has no extension, so the last dot is the one in the directory and the selection file
  // is run.var, one level up.
  EXPECT_EQ(read_geom("run.1/beam").status, 0);
  std::string out = finish();
  EXPECT_NE(out.find("-->Found and using " + dir_ + "/run.1/beam.var\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-->Found and using " + dir_ + "/run.var\n"), std::string::npos) << out;
}

}  // namespace
