// Mesh-plus-results datasets: the measured results layout, both mesh parsers (record versions,
// block and line modes, node orders, prisms, P1 map), and the "read geom" exchange through the
// real server with its failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/elemtables.h"
#include "ownformat/geom.h"
#include "readers/n3sread.h"
#include "reading/geomnames.h"
#include "support/archivefile.h"
#include "support/harness.h"
#include "support/n3swriter.h"
#include "support/readerkit.h"

using namespace corvexa_test;

namespace {

// The format number a ReaderSession is opened with, as 2 is for neutral files.
constexpr int FORMAT_N3S = 3;

// ---- layout and parsers, called directly -------------------------------------------------------

FILE* file_of(const std::string& text) {
  // Puts text into an unnamed temporary file and leaves it at its first byte, ready for a parser.
  // The caller closes it.
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

// Starts with as many vertices as nodes and a single section of kind 4. Tests that need values at
// vertices lower nump1 and change loc afterwards. The counts must fit the mesh that is read
// together with it.
N3sResults scalar_results(int nump2, int nelem, int ntyp) {
  N3sResults r;
  r.ntyp = ntyp;
  r.nump1 = r.nump2 = nump2;
  r.nelem = nelem;
  r.nscal = 1;
  N3sSection s;
  s.kind = 4;
  s.name = "PRESSION";
  s.loc = 2;
  r.sections.push_back(s);
  return r;
}

TEST(N3sLayout, MeasuredOffsetsEqualTheWritten) {
  for (bool crlf : {false, true}) {
    for (bool v3 : {false, true}) {
      N3sResults r = scalar_results(16, 3, 13);
      r.crlf = crlf;
      r.version3 = v3;
      // Ten vertices, sixteen nodes and three elements are all different, so a section measured
      // with another count gets another length.
      r.nump1 = 10;
      N3sSection a;
      a.kind = 1, a.name = "U", a.loc = 0;
      N3sSection b;
      b.kind = 22, b.name = "T", b.loc = 1;
      r.sections = {a, r.sections[0], b};
      r.times = {0.0f, 1.0f};
      N3sLayout lay;
      FILE* f = file_of(n3s_results(r, &lay));
      // n3s_read_header is called without the steps that normally come before it, so the version
      // and the line-end length have to be set by hand to match the text.
      N3sver = v3;
      N3s_eol_len = crlf ? 2 : 1;
      // Kinds count from 1 and a position of 0 means absent. The table outlives each pass of the
      // loops, so old entries are cleared first.
      for (int v = 1; v <= N3S_KINDS; ++v) N3s_var_pos[v] = 0;
      int dim = 0;
      ASSERT_TRUE(n3s_read_header(f, &dim));
      fclose(f);
      EXPECT_EQ(N3s_first_sect, lay.first_sect);
      EXPECT_EQ(N3s_step_len, lay.step_len);
      // The reader keeps lengths by kind and the writer keeps them by order in the file: kinds 1,
      // 4 and 22 are the first, second and third section.
      EXPECT_EQ(N3s_sect_len[1], lay.sect_len[0]);
      EXPECT_EQ(N3s_sect_len[4], lay.sect_len[1]);
      EXPECT_EQ(N3s_sect_len[22], lay.sect_len[2]);
      // Positions count from 1, so the second section of a step has position 2.
      EXPECT_EQ(N3s_var_pos[4], 2);
      EXPECT_EQ(N3s_var_loc[22], 1);
      EXPECT_EQ(N3s_p1_data, 1);
      EXPECT_STREQ(N3s_var_names[4], "PRESSION");
      EXPECT_EQ(N3s_var_kind[4], 0);
      EXPECT_STREQ(Res_desc[2], "The title");
      EXPECT_STREQ(N3s_global_names[4], "G5");
    }
  }
  // 16 values: two full lines, two line ends
  EXPECT_EQ(n3s_value_bytes(16, 1), 162);
  EXPECT_EQ(n3s_value_bytes(16, 2), 164);
  // Each value takes ten characters, eight to a line. Ten values are 100 characters on one full
  // line and one begun line, which makes 102 with two line ends.
  EXPECT_EQ(n3s_value_bytes(10, 1), 102);
}

TEST(N3sLayout, BadCountsAndPlacesAreRefused) {
  N3sResults r = scalar_results(4, 1, 13);
  r.nump1 = 5;  // more vertices than nodes
  FILE* f = file_of(n3s_results(r));
  int dim = 0;
  N3sver = 0, N3s_eol_len = 1;
  EXPECT_FALSE(n3s_read_header(f, &dim));
  fclose(f);
  // a section announced beyond the end of the file
  r = scalar_results(4, 1, 13);
  std::string text = n3s_results(r);
  // The section's announcement stays in place while the last 20 bytes of its values are gone, so
  // the length it promises reaches past the end.
  text.resize(text.size() - 20);
  f = file_of(text);
  EXPECT_FALSE(n3s_read_header(f, &dim));
  fclose(f);
}

// Runs the element parser on one record of a type; the stored row.
std::vector<int> parse_one(const std::string& type, int sys_type, bool v3, std::vector<int> nodes, int comments = 0) {
  N3sMesh m;
  m.version3 = v3;
  m.type = type;
  // The element parser starts at the first byte of the file, so nothing may stand before the
  // element record.
  m.heading.clear();
  m.elements.push_back({0, nodes});
  std::string text = n3s_mesh(m);
  N3s_mesh_file = file_of(text);
  N3sver = v3, N3s_eol_len = 1, Comments_within = comments;
  // An element node above the node count is refused. Thirty covers the largest number used below,
  // which is 20; the 99 in one case stands in fields that are not read.
  Nump2 = Nump1 = 30;
  N3s_nelem = 1;
  N3s_elem_type = sys_type;
  N3s_p1_data = 0;
  // Two rows, because elements count from 1 and row 0 stays unused.
  Elements.assign(2 * static_cast<size_t>(n3s_row_width()), 0);
  Elemcol.assign(2, 0);
  std::vector<int> colact(N3S_MAX_COLOURS, 0);
  int nc = 1;
  EXPECT_EQ(readn3s_elements(&nc, colact.data(), nullptr), 0);
  fclose(N3s_mesh_file);
  N3s_mesh_file = nullptr;
  Comments_within = 0;
  // Starts in the second row and skips its first entry, so that just the node numbers are
  // returned.
  return std::vector<int>(Elements.begin() + n3s_row_width() + 1, Elements.end());
}

TEST(N3sElements, NodeOrdersAndPrisms) {
  // Mode 0 reads in blocks and mode 1 line by line. Both must store the same rows.
  for (int mode : {0, 1}) {
    // The older file goes round the triangle, corner and mid-side node in turn. The stored row has
    // the corners first, so fields 1, 3, 5 come before 2, 4, 6.
    EXPECT_EQ(parse_one("tri6", Tri06, false, {11, 12, 13, 14, 15, 16}, mode), (std::vector<int>{11, 13, 15, 12, 14, 16}));
    EXPECT_EQ(parse_one("tet4", Tet04, false, {1, 2, 3, 4}, mode), (std::vector<int>{1, 3, 2, 4}));
    // Version 3 keeps the order of the file, where the older layout above exchanges the second and
    // third node.
    EXPECT_EQ(parse_one("tet4", Tet04, true, {1, 2, 3, 4}, mode), (std::vector<int>{1, 2, 3, 4}));
    std::vector<int> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(i);
    EXPECT_EQ(parse_one("hexa20", Hex20, false, twenty, mode),
              (std::vector<int>{1, 3, 8, 6, 13, 15, 20, 18, 2, 5, 7, 4, 14, 17, 19, 16, 9, 10, 12, 11}));
    // file order 1 2 4 3 ... : system order 1 2 3 4 5 5 6 6 is the first pattern
    EXPECT_EQ(parse_one("hexa8", Hex08, false, {1, 2, 4, 3, 5, 5, 6, 6}, mode), (std::vector<int>{1, 5, 2, 4, 6, 3, 0, 0}));
    // version-3 tria3: fields 4 to 6 are not read
    EXPECT_EQ(parse_one("tri3", Tri03, true, {4, 5, 6, 99, 99, 99}, mode), (std::vector<int>{4, 5, 6}));
  }
  // patterns 2 and 5 both hold: the second is taken
  int row[9] = {0, 1, 1, 3, 3, 5, 5, 7, 8};
  // Entry 0 is no node, and the pairs sit in entries 1 and 2, 3 and 4, 5 and 6. The eight nodes
  // become the two triangles 1, 5, 5 and 3, 8, 7, and the last two entries are set to zero.
  n3s_collapse_hexa(row);
  EXPECT_EQ(std::vector<int>(row + 1, row + 9), (std::vector<int>{1, 5, 5, 3, 8, 7, 0, 0}));
}

// ---- through the real server -----------------------------------------------------------------

struct N3sReply {
  // A value of -1 means the server did not send the field, since the exchange stops early when a
  // file is refused or the mesh fails.
  int mesh = -1, results = -1, p1 = -1, kperio = -1;
  std::vector<float> pasper;
  std::vector<int> colours, kinds, code_counts;
  std::vector<std::vector<int>> codes;
  std::vector<std::string> names;
  ReaderGeomReply tail;
};

// Receives the fields in exactly the order and number the server sends them. A field too many or
// too few would put the rest of the session out of step, so a new field has to be added at its
// place here.
N3sReply read_n3s(ReaderSession& rs, const std::string& mesh, const std::string& results) {
  N3sReply r;
  r.tail = rs.read_geom(mesh, [&](ServerSession& s) {
    s.send_string(results);
    r.mesh = s.recv_int();
    r.results = s.recv_int();
    // When either file is refused nothing more comes for this dataset, but read_geom still
    // collects the closing status.
    if (r.mesh || r.results) return;
    r.p1 = s.recv_int();
    if (r.p1) return;
    r.kperio = s.recv_int();
    // The kind of periodicity decides how many numbers follow: three floats for 1, one for 2 and
    // none otherwise.
    if (r.kperio == 1)
      for (int k = 0; k < 3; ++k) r.pasper.push_back(s.recv_float());
    if (r.kperio == 2) r.pasper.push_back(s.recv_float());
    const int nc = s.recv_int();
    r.colours = s.recv_ints();
    EXPECT_EQ(nc, static_cast<int>(r.colours.size()));
    const int nk = s.recv_int();
    r.kinds = s.recv_ints();
    EXPECT_EQ(nk, static_cast<int>(r.kinds.size()));
    r.code_counts = s.recv_ints();
    // One list of codes follows for each kind received above, so the kinds must be read first.
    for (size_t k = 0; k < r.kinds.size(); ++k) r.codes.push_back(s.recv_ints());
    // Twenty names come whatever the dataset holds, with a blank for an absent kind. Kind k is at
    // index k - 1, so "PRESSION" of kind 4 is names[3].
    for (int k = 1; k <= 20; ++k) r.names.push_back(s.recv_string());
  });
  return r;
}

// A small mesh of the type: nodes on a line, every element on nodes 1..n.
N3sMesh mesh_of(const std::string& type, bool v3, int nodes) {
  // Needs at least as many nodes as the type has, because the element takes nodes 1 to n and a
  // number beyond the last node is refused by the reader.
  N3sMesh m;
  m.type = type;
  m.version3 = v3;
  for (int i = 1; i <= nodes; ++i) {
    N3sNode n;
    n.x = static_cast<float>(i), n.y = 2.0f * i, n.z = v3 ? 0.5f : 1.0f;
    m.nodes.push_back(n);
  }
  std::vector<int> conn;
  for (int i = 1; i <= n3s_type_nodes(type); ++i) conn.push_back(i);
  m.elements.push_back({0, conn});
  return m;
}

class N3sServer : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("n3sgeom"); }
  void put(const std::string& name, const std::string& text) { write_file(dir_ + "/" + name, text); }
  // Files named Corv_* in the session's temporary directory.
  int temp_files() {
    // Counts the entries of tmp_, which the test has to set before. A directory that cannot be
    // opened counts as holding none.
    int n = 0;
    DIR* d = opendir(tmp_.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("Corv_", 0) == 0;
    closedir(d);
    return n;
  }
  std::string dir_, tmp_;
};

TEST_F(N3sServer, ExchangeOfEveryTypeAndLineEnd) {
  struct Case {
    std::string type;
    int ntyp;
    bool v3;
    int dim;
  } cases[] = {{"tri3", 13, true, 2},    {"tri6", 14, true, 2},  {"tet4", 17, true, 3},  {"tet10", 18, true, 3},
               {"quad4", 10, false, 2},  {"quad8", 9, false, 2}, {"hexa8", 11, false, 3}, {"hexa20", 12, false, 3},
               {"tri6", 14, false, 2},   {"tet10", 18, false, 3}};
  for (bool crlf : {false, true}) {
    // One session reads the ten types in a row, so anything kept from the previous dataset, such
    // as its row width or version, would spoil the next.
    ReaderSession rs(FORMAT_N3S, dir_);
    ASSERT_TRUE(rs.ok());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.type + (c.v3 ? " v3" : " old") + (crlf ? " crlf" : " lf"));
      const int nn = n3s_type_nodes(c.type);
      N3sMesh m = mesh_of(c.type, c.v3, nn);
      m.crlf = crlf;
      // The two nodes get codes 2 and 5 and the others keep 0. The server answers with the sorted
      // list of distinct codes, 0, 2, 5, which needs a type of at least three nodes.
      m.nodes[0].codes[4] = 2;
      m.nodes[1].codes[4] = 5;
      N3sResults r = scalar_results(nn, 1, c.ntyp);
      r.version3 = c.v3, r.crlf = crlf, r.dim = c.dim;
      r.kperio = 1;
      r.pasper = {1.5f, 0.0f, -2.0f};
      put("m.mesh", n3s_mesh(m));
      put("r.res", n3s_results(r));
      N3sReply g = read_n3s(rs, "m.mesh", "r.res");
      EXPECT_EQ(g.tail.accepted, 0);
      EXPECT_EQ(g.mesh, 0);
      EXPECT_EQ(g.results, 0);
      EXPECT_EQ(g.p1, 0);
      EXPECT_EQ(g.kperio, 1);
      EXPECT_EQ(g.pasper, (std::vector<float>{1.5f, 0.0f, -2.0f}));
      EXPECT_EQ(g.colours, (std::vector<int>{0}));
      EXPECT_EQ(g.kinds, (std::vector<int>{4}));
      EXPECT_EQ(g.code_counts, (std::vector<int>{3}));
      ASSERT_EQ(g.codes.size(), 1u);
      EXPECT_EQ(g.codes[0], (std::vector<int>{0, 2, 5}));
      ASSERT_EQ(g.names.size(), 20u);
      EXPECT_EQ(g.names[3], "PRESSION");
      EXPECT_EQ(g.names[0], " ");
      EXPECT_EQ(g.tail.geom_change, 0);
      EXPECT_EQ(g.tail.node_labels, 2);
      EXPECT_EQ(g.tail.element_labels, 2);
      EXPECT_EQ(g.tail.status, 0);
    }
  }
}

TEST_F(N3sServer, FilesRefusedByTheirFirstWordsAndColumns) {
  ReaderSession rs(FORMAT_N3S, dir_);
  ASSERT_TRUE(rs.ok());
  N3sResults r = scalar_results(3, 1, 13);
  put("r.res", n3s_results(r));
  N3sResults lower = r;
  lower.ntyp_label = "ntyp";
  std::string shifted = n3s_results(lower);
  // "ntyp" from column 4
  const size_t at = shifted.find("ntyp");
  // Takes away the character before the label and puts a blank behind it. The label moves one
  // column to the left while the rest of the line keeps its columns.
  shifted.erase(at - 1, 1);
  shifted.insert(at + 3, " ");
  put("shifted.res", shifted);
  put("lower.res", n3s_results(lower));
  N3sMesh m = mesh_of("tri3", false, 3);
  m.heading.clear();
  put("plain.mesh", n3s_mesh(m));  // unmarked node 1: first word "1"
  put("ten.mesh", "10 something\n");
  put("neg.mesh", "-1 something\n");
  struct Case {
    std::string mesh, results;
    int mesh_status, results_status;
  } cases[] = {{"plain.mesh", "r.res", 0, 0},    {"plain.mesh", "lower.res", 0, 0}, {"ten.mesh", "r.res", 1, 0},
               {"neg.mesh", "r.res", 1, 0},      {"plain.mesh", "shifted.res", 0, 1},
               {"none.mesh", "none.res", 1, 1},  {"plain.mesh", std::string(300, 'x'), 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh + " " + c.results.substr(0, 20));
    // No node is marked as a vertex, so the file begins with the bare node number 1, the first
    // word that is accepted here; 10 and -1 are refused.
    for (auto& n : m.nodes) n.vertex = false;
    put("plain.mesh", n3s_mesh(m));
    N3sReply g = read_n3s(rs, c.mesh, c.results);
    EXPECT_EQ(g.tail.accepted, 0);
    EXPECT_EQ(g.mesh, c.mesh_status);
    // The two files are judged separately: a refused mesh does not hide the state of the results
    // file, and with both missing both answers are 1.
    EXPECT_EQ(g.results, c.results_status);
    EXPECT_EQ(g.tail.status, c.mesh_status || c.results_status ? 2 : 0);
    EXPECT_EQ(g.tail.node_labels, 2);
  }
}

TEST_F(N3sServer, VersionTextAndMovingCoordinates) {
  ReaderSession rs(FORMAT_N3S, dir_);
  ASSERT_TRUE(rs.ok());
  N3sMesh m = mesh_of("tri3", true, 3);
  put("m.mesh", n3s_mesh(m));
  // "3 " is no version-3 text: the older record layout then fails on the version-3 records
  N3sResults r = scalar_results(3, 1, 13);
  r.version3 = true;
  r.dim = 2;
  r.version = "3 ";
  put("r.res", n3s_results(r));
  // The code 7 comes twice, first in the middle of the exchange, where it ends the list of fields,
  // and again as the closing status.
  N3sReply g = read_n3s(rs, "m.mesh", "r.res");
  EXPECT_EQ(g.p1, 7);
  EXPECT_EQ(g.tail.status, 7);
  // kinds 23 and 25 present: the geometry moves; the next dataset without them: static
  r.version = "3.1";
  N3sSection x;
  x.kind = 23, x.name = "X";
  N3sSection z;
  z.kind = 25, z.name = "Z";
  r.sections.push_back(x);
  r.sections.push_back(z);
  r.nscal = 3;
  put("r.res", n3s_results(r));
  g = read_n3s(rs, "m.mesh", "r.res");
  EXPECT_EQ(g.p1, 0);
  EXPECT_EQ(g.tail.geom_change, 1);
  // The two coordinate kinds switch geom_change on but are not listed among the kinds, where only
  // the pressure remains.
  EXPECT_EQ(g.kinds, (std::vector<int>{4}));
  // Drops the coordinate sections again within the same session, so the flag has to fall back to 0
  // and not stay from the previous dataset.
  r.sections.resize(1);
  r.nscal = 1;
  put("r.res", n3s_results(r));
  g = read_n3s(rs, "m.mesh", "r.res");
  EXPECT_EQ(g.tail.geom_change, 0);
  EXPECT_EQ(g.tail.status, 0);
}

TEST_F(N3sServer, ColoursPartnersAndBadData) {
  ReaderSession rs(FORMAT_N3S, dir_);
  ASSERT_TRUE(rs.ok());
  N3sMesh m = mesh_of("tri3", false, 4);
  for (auto& n : m.nodes) n.colour = 3;
  m.nodes[0].partner = 4;
  m.elements = {{0, {1, 2, 3}}, {7, {2, 3, 4}}};
  N3sResults r = scalar_results(4, 2, 13);
  r.kperio = 2;
  r.pasper = {30.0f, 0, 0};
  put("m.mesh", n3s_mesh(m));
  put("r.res", n3s_results(r));
  N3sReply g = read_n3s(rs, "m.mesh", "r.res");
  EXPECT_EQ(g.p1, 0);
  EXPECT_EQ(g.pasper, (std::vector<float>{30.0f}));
  // Node and element colours go into one sorted list without repeats: 3 from the nodes, 0 and 7
  // from the elements.
  EXPECT_EQ(g.colours, (std::vector<int>{0, 3, 7}));
  // a colour of 500, an element node beyond the nodes, a code of 6
  N3sMesh bad = m;
  // Each copy differs from the good mesh in a single value, so the code 7 can be put down to that
  // value alone.
  bad.nodes[1].colour = 500;
  N3sMesh far = m;
  far.elements[1].nodes[2] = 5;
  N3sMesh code = m;
  code.nodes[2].codes[4] = 6;
  for (const N3sMesh* b : {&bad, &far, &code}) {
    put("b.mesh", n3s_mesh(*b));
    g = read_n3s(rs, "b.mesh", "r.res");
    EXPECT_EQ(g.p1, 7);
    EXPECT_EQ(g.tail.status, 7);
    EXPECT_EQ(g.tail.node_labels, 2);
  }
  // the session goes on: a good dataset reads again
  g = read_n3s(rs, "m.mesh", "r.res");
  EXPECT_EQ(g.tail.status, 0);
}

// The archive's colour number is how many colours are in use, not one past the largest: node
// colour 3 with element colours 0 and 7 are three. An archive of an older build that holds the
// colour count there restores all the same.
TEST_F(N3sServer, ArchiveHeaderHoldsTheNumberOfColoursInUse) {
  tmp_ = make_temp_dir("n3stmp");
  const std::vector<std::pair<std::string, std::string>> env = {{"TMPDIR", tmp_}, {"BACKUP_TEST_SECT", "n3sread_data"}};
  // 8 bytes and eleven 4-byte slots make 52, where the colour number begins.
  constexpr size_t kColourSlot = 8 + 4 * 11;  // after the version, the mesh flag and slots 0 to 10
  N3sMesh m = mesh_of("tri3", false, 4);
  for (auto& n : m.nodes) n.colour = 3;
  m.elements = {{0, {1, 2, 3}}, {7, {2, 3, 4}}};
  put("m.mesh", n3s_mesh(m));
  put("r.res", n3s_results(scalar_results(4, 2, 13)));
  std::string saved;
  {
    ReaderSession rs(FORMAT_N3S, dir_, env);
    ASSERT_TRUE(rs.ok());
    ASSERT_EQ(read_n3s(rs, "m.mesh", "r.res").colours, (std::vector<int>{0, 3, 7}));
    ASSERT_EQ(rs.read_result("r.res").second, 0);
    saved = save_one_section(rs.s(), dir_);
    ASSERT_GT(saved.size(), kColourSlot + 4);
    EXPECT_EQ(get_i32(saved, kColourSlot), 3);
    rs.finish();
  }
  std::string older = saved;
  std::string eight;
  // Eight is the largest colour, 7, plus one.
  put_i32(eight, 8);
  older.replace(kColourSlot, 4, eight);
  ReaderSession fresh(FORMAT_N3S, dir_, env);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(restore_one_section(fresh.s(), dir_, "n3sread_data", older), (std::vector<int>{1, 1}));
  // The restored number is written out again as it was read; it is not recounted to 3.
  EXPECT_EQ(save_one_section(fresh.s(), dir_), older);
  fresh.finish();
}

TEST_F(N3sServer, CommentsInsideSectionsInLineMode) {
  ReaderSession rs(FORMAT_N3S, dir_);
  ASSERT_TRUE(rs.ok());
  // The command is followed by one number, and 1 switches line mode on. It holds for the session,
  // so both meshes below are read line by line.
  rs.s().command("painfull n3s");
  rs.s().send_int(1);
  for (bool v3 : {false, true}) {
    N3sMesh m = mesh_of(v3 ? "tet4" : "hexa20", v3, v3 ? 4 : 20);
    m.comments_inside = true;
    m.before_elements = "C elements follow";
    m.before_colours = "C colours follow";
    // With node colour 2 and element colour 0 the list must be 0, 2. A comment line taken for data
    // would change it or make the read fail.
    for (auto& n : m.nodes) n.colour = 2;
    N3sResults r = scalar_results(v3 ? 4 : 20, 1, v3 ? 17 : 12);
    r.version3 = v3;
    put("m.mesh", n3s_mesh(m));
    put("r.res", n3s_results(r));
    N3sReply g = read_n3s(rs, "m.mesh", "r.res");
    EXPECT_EQ(g.p1, 0);
    EXPECT_EQ(g.colours, (std::vector<int>{0, 2}));
    EXPECT_EQ(g.tail.status, 0);
  }
}

TEST_F(N3sServer, P1FileOfMidSideNodesIsRemovedAtExit) {
  tmp_ = make_temp_dir("n3stmp");
  // Set before the session starts, because the server takes its environment from this process when
  // it is launched.
  setenv("TMPDIR", tmp_.c_str(), 1);
  {
    ReaderSession rs(FORMAT_N3S, dir_);
    ASSERT_TRUE(rs.ok());
    N3sMesh m = mesh_of("tri6", false, 6);
    // Indices 1, 3 and 5 are nodes 2, 4 and 6. Three vertices are left, which is what nump1 is set
    // to below.
    for (int i = 1; i < 6; i += 2) m.nodes[static_cast<size_t>(i)].vertex = false;
    N3sResults r = scalar_results(6, 1, 14);
    r.nump1 = 3;
    r.sections[0].loc = 1;
    put("m.mesh", n3s_mesh(m));
    put("r.res", n3s_results(r));
    N3sReply g = read_n3s(rs, "m.mesh", "r.res");
    EXPECT_EQ(g.p1, 0);
    EXPECT_EQ(g.tail.status, 0);
    ASSERT_EQ(temp_files(), 1);
    DIR* d = opendir(tmp_.c_str());
    std::string name;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("Corv_", 0) == 0) name = e->d_name;
    closedir(d);
    std::string bytes = read_file(tmp_ + "/" + name);
    // Two numbers for each of the nodes 0 to 6, where the pair of node 0 is unused: 2 * 7 * 4 = 56
    // bytes.
    ASSERT_EQ(bytes.size(), 2 * 7 * sizeof(int32_t));
    std::vector<int32_t> p1(14);
    memcpy(p1.data(), bytes.data(), bytes.size());
    // older tria6 file order 1 4 2 5 3 6: nodes 1, 3, 5 are the corners, 2, 4, 6 mid-side
    EXPECT_EQ(p1, (std::vector<int32_t>{0, 0, 1, 0, 1, 2, 2, 0, 2, 3, 3, 0, 3, 1}));
    struct stat st;
    ASSERT_EQ(stat((tmp_ + "/" + name).c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // version-3 tetra10: corners numbered in node order, mid-side nodes hold their ends; the
    // same file is rewritten
    N3sMesh t = mesh_of("tet10", true, 10);
    // The corners come first in the record and are not the lowest node numbers, so vertex numbers
    // and node numbers cannot be mixed up unnoticed.
    t.elements[0].nodes = {2, 4, 6, 8, 1, 3, 5, 7, 9, 10};
    N3sResults tr = scalar_results(10, 1, 18);
    tr.version3 = true;
    tr.nump1 = 4;
    tr.sections[0].loc = 1;
    put("t.mesh", n3s_mesh(t));
    put("t.res", n3s_results(tr));
    g = read_n3s(rs, "t.mesh", "t.res");
    EXPECT_EQ(g.p1, 0);
    ASSERT_EQ(temp_files(), 1);
    // Opens the name found before the second read, which proves that the same file was used again.
    bytes = read_file(tmp_ + "/" + name);
    ASSERT_EQ(bytes.size(), 2 * 11 * sizeof(int32_t));
    p1.resize(22);
    memcpy(p1.data(), bytes.data(), bytes.size());
    // corners 2 4 6 8 get 1 2 3 4; node 1 (slot 5) lies between slots 1 and 2: nodes 2 and 4
    EXPECT_EQ(p1[2 * 2], 1);
    EXPECT_EQ(p1[2 * 8], 4);
    EXPECT_EQ(p1[2 * 1], 1);
    EXPECT_EQ(p1[2 * 1 + 1], 2);
    // node 10 (slot 10) between slots 4 and 3: nodes 8 and 6
    EXPECT_EQ(p1[2 * 10], 4);
    EXPECT_EQ(p1[2 * 10 + 1], 3);
    // Ends the server while the directory is still there, so the count below sees what its exit
    // left behind.
    rs.finish();
  }
  EXPECT_EQ(temp_files(), 0);
  // Later tests in this process would otherwise start their servers with this directory.
  unsetenv("TMPDIR");
}

}  // namespace
