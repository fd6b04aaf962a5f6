// Mesh-plus-results datasets: parts by colour and by boundary code (whole elements, each side
// once, chained edges, prisms), the side keys, and through the real server "create n3s part"
// and "stop n3s parts" with the parked mesh file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "model/elemtables.h"
#include "model/part.h"
#include "readers/n3sread.h"
#include "support/archivefile.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/n3sload.h"
#include "support/n3swriter.h"
#include "support/partfixture.h"
#include "support/readerkit.h"

using namespace corvexa_test;

namespace {

constexpr int FORMAT_N3S = 3;

// ---- the builder on meshes set up in memory ---------------------------------------------------

struct Mesh {
  int type = Tri03;
  std::vector<std::array<float, 3>> xyz;  // node 1 first
  std::vector<int> nodcol;
  std::vector<std::vector<int>> elems;    // system order; a shorter row of a hexa8 mesh is a prism
  std::vector<int> elemcol;
  std::vector<std::array<int, N3S_BC_ROW>> bc;
};

void install(const Mesh& m) {
  N3s_elem_type = m.type;
  Nump2 = Nump1 = static_cast<int>(m.xyz.size());
  N3s_nelem = static_cast<int>(m.elems.size());
  const size_t n = static_cast<size_t>(Nump2) + 1;
  for (auto& v : Nodes) v.assign(n, 0.0f);
  Nodcol.assign(n, 0);
  Bc.assign(n * N3S_BC_ROW, 0);
  for (size_t i = 0; i < m.xyz.size(); ++i) {
    for (int k = 0; k < 3; ++k) Nodes[k][i + 1] = m.xyz[i][static_cast<size_t>(k)];
    if (i < m.nodcol.size()) Nodcol[i + 1] = m.nodcol[i];
    if (i < m.bc.size())
      for (int k = 0; k < N3S_BC_ROW; ++k) Bc[(i + 1) * N3S_BC_ROW + static_cast<size_t>(k)] = m.bc[i][static_cast<size_t>(k)];
  }
  const size_t w = static_cast<size_t>(n3s_row_width());
  Elements.assign((static_cast<size_t>(N3s_nelem) + 1) * w, 0);
  Elemcol.assign(static_cast<size_t>(N3s_nelem) + 1, 0);
  for (size_t e = 0; e < m.elems.size(); ++e) {
    for (size_t i = 0; i < m.elems[e].size(); ++i) Elements[(e + 1) * w + 1 + i] = m.elems[e][i];
    if (e < m.elemcol.size()) Elemcol[e + 1] = m.elemcol[e];
  }
  N3s_mesh_loaded = 1;
}

// n x n unit squares of two tria3 each, the diagonals alternating so that no diagonal joins two
// boundary nodes (n even); boundary nodes colour 3, elements colour 1.
Mesh tria_square(int n) {
  Mesh m;
  m.type = Tri03;
  auto id = [n](int i, int j) { return j * (n + 1) + i + 1; };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      m.xyz.push_back({static_cast<float>(i), static_cast<float>(j), 0.0f});
      m.nodcol.push_back(i == 0 || j == 0 || i == n || j == n ? 3 : 0);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      if ((i + j) % 2 == 0) {
        m.elems.push_back({a, b, c});
        m.elems.push_back({a, c, d});
      } else {
        m.elems.push_back({a, b, d});
        m.elems.push_back({b, c, d});
      }
      m.elemcol.push_back(1), m.elemcol.push_back(1);
    }
  return m;
}

// n^3 unit hexa8 cells; boundary nodes colour 3, elements colour 1.
Mesh hexa_box(int n) {
  Mesh m;
  m.type = Hex08;
  auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        m.xyz.push_back({static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
        const bool b = i == 0 || j == 0 || k == 0 || i == n || j == n || k == n;
        m.nodcol.push_back(b ? 3 : 0);
      }
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        m.elems.push_back({id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                           id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)});
        m.elemcol.push_back(1);
      }
  return m;
}

// n x n x 1 cubes of six tetra4 each around the cube diagonal; only the nodes of the bottom
// plane have colour 3.
Mesh tetra_box(int n) {
  Mesh m;
  m.type = Tet04;
  auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        m.xyz.push_back({static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
        m.nodcol.push_back(k == 0 ? 3 : 0);
      }
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (const auto& p : perms) {
        int at[3] = {i, j, 0};
        std::vector<int> tet = {id(at[0], at[1], at[2])};
        for (int s = 0; s < 3; ++s) {
          ++at[p[s]];
          tet.push_back(id(at[0], at[1], at[2]));
        }
        m.elems.push_back(tet);
        m.elemcol.push_back(1);
      }
  return m;
}

class N3sBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    N3s_add_constants = 0;
    for (int& c : Changing_coords) c = 0;
    Bc_codes.clear();
    Num_bc_codes = 0;
  }
  void TearDown() override {
    reset_part_store();
    n3s_release_mesh();
  }
  // Builds a part by colour (codes empty) or by the codes of a kind; its record or null.
  PART* build(int client, int select, std::vector<int> codes = {}, int* status = nullptr) {
    N3s_part_num = client;
    N3s_part_select = select;
    Bc_codes = codes;
    Num_bc_codes = static_cast<int>(codes.size());
    const int rc = n3s_part_builder();
    if (status) *status = rc;
    else EXPECT_EQ(rc, 0);
    const int slot = find_part(client);
    return slot >= 0 ? Parts[slot] : nullptr;
  }
  // Rows of a type in mesh node numbers, each sorted.
  static std::vector<std::vector<int>> rows(const PART* p, int type) {
    std::vector<std::vector<int>> out;
    for (int r = 0; r < p->ne[type]; ++r) {
      std::vector<int> row;
      for (int c = 0; c < Conmany[type]; ++c) row.push_back(p->fnode_map[p->ele_con[type][r][c]]);
      std::sort(row.begin(), row.end());
      out.push_back(row);
    }
    return out;
  }
};

TEST(N3sKeys, SortedDistinctAndQuadrilateralsApart) {
  struct Case {
    int type;
    std::vector<int> nodes;
    std::array<int, 3> key;
  } cases[] = {{Qua04, {3, 5, 8, 9}, {3, 5, -8}}, {Tri03, {3, 5, 8}, {3, 5, 8}}, {Tri03, {8, 3, 5}, {3, 5, 8}},
               {Bar02, {7, 2}, {2, 7, 0}},        {Bar03, {9, 4, 1}, {1, 4, 9}}, {Qua08, {9, 8, 5, 3, 1, 1, 1, 1}, {3, 5, -8}},
               {Tri06, {4, 2, 6, 1, 1, 1}, {2, 4, 6}}};
  for (const Case& c : cases) {
    int key[3] = {-1, -1, -1};
    n3s_side_key(c.type, c.nodes.data(), key);
    EXPECT_EQ((std::array<int, 3>{key[0], key[1], key[2]}), c.key) << c.type;
  }
  // every side row names slots of its element and has the node count of its side type
  for (int t = 0; t < DEFINED_TYPES; ++t)
    for (int s = N3s_first_side[t]; s < N3s_first_side[t] + N3s_side_count[t]; ++s) {
      EXPECT_EQ(N3s_side_nnodes[s], Conmany[N3s_side_row_type[s]]) << s;
      for (int i = 0; i < N3s_side_nnodes[s]; ++i) EXPECT_LT(N3s_side_nodes[s][i], Conmany[t]) << s;
    }
}

TEST_F(N3sBuilder, ColourMinusOneTakesEveryElementButNoUnusedNode) {
  Mesh m;
  m.xyz = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 0}};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  m.elemcol = {1, 2};
  install(m);
  PART* p = build(4, -1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nnode, 4);
  EXPECT_EQ(p->ne[Tri03], 2);
  EXPECT_EQ(p->eleid[Tri03][1], 2);
  EXPECT_STREQ(p->description, "Part 4");
  EXPECT_EQ(p->node_map_flag, 1);
  EXPECT_EQ(Origs[find_part(4)]->ne[Tri03], 2);
  EXPECT_EQ(Origs[find_part(4)]->nnode, 4);
  EXPECT_FLOAT_EQ(p->coords[0][2], 1.0f);
}

TEST_F(N3sBuilder, BoundaryEdgesOfATriaSquareOnceInOneChain) {
  install(tria_square(4));
  PART* p = build(1, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nnode, 16);
  EXPECT_EQ(p->ne[Tri03], 0);
  ASSERT_EQ(p->ne[Bar02], 16);
  auto r = rows(p, Bar02);
  EXPECT_EQ(std::set<std::vector<int>>(r.begin(), r.end()).size(), 16u);
  for (int k = 0; k + 1 < p->ne[Bar02]; ++k) EXPECT_EQ(p->ele_con[Bar02][k][1], p->ele_con[Bar02][k + 1][0]) << k;
  for (int k = 0; k < p->ne[Bar02]; ++k) EXPECT_EQ(p->eleid[Bar02][k], -1);
}

TEST_F(N3sBuilder, BoundaryFacesOfHexaBoxesOnceEach) {
  for (int n : {2, 3}) {
    reset_part_store();
    install(hexa_box(n));
    PART* p = build(n, 3);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->ne[Qua04], 6 * n * n) << n;
    EXPECT_EQ(p->ne[Hex08], 0);
    EXPECT_EQ(p->nnode, (n + 1) * (n + 1) * (n + 1) - (n - 1) * (n - 1) * (n - 1));
    auto r = rows(p, Qua04);
    EXPECT_EQ(std::set<std::vector<int>>(r.begin(), r.end()).size(), static_cast<size_t>(6 * n * n));
    for (int k = 0; k < p->ne[Qua04]; ++k) EXPECT_EQ(p->eleid[Qua04][k], -1);
  }
}

TEST_F(N3sBuilder, TetraFacesKeepNoEdges) {
  install(tetra_box(2));
  PART* p = build(1, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ne[Tri03], 8);
  EXPECT_EQ(p->ne[Bar02], 0);
  EXPECT_EQ(Origs[find_part(1)]->ne[Bar02], 0);
  auto r = rows(p, Tri03);
  EXPECT_EQ(std::set<std::vector<int>>(r.begin(), r.end()).size(), 8u);
  for (const auto& row : r)
    for (int node : row) EXPECT_FLOAT_EQ(Nodes[2][node], 0.0f);
}

TEST_F(N3sBuilder, UncolouredElementIsWholeAnotherColourGivesSides) {
  Mesh m;
  m.xyz = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.nodcol = {3, 3, 3, 3};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  m.elemcol = {0, 5};
  install(m);
  PART* p = build(2, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ne[Tri03], 1);
  EXPECT_EQ(p->eleid[Tri03][0], 1);
  EXPECT_EQ(p->ne[Bar02], 3);  // the sides of element 2, kept beside a whole element
}

TEST_F(N3sBuilder, PrismRowsBecomePenta6) {
  Mesh m = hexa_box(1);
  m.xyz.push_back({0, 0, 2});
  m.xyz.push_back({1, 0, 2});
  m.elems.push_back({5, 6, 7, 9, 10, 8});  // a prism row: entry 7 is 0
  m.elemcol = {1, 1};
  install(m);
  PART* p = build(1, -1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ne[Hex08], 1);
  ASSERT_EQ(p->ne[Pen06], 1);
  EXPECT_EQ(p->eleid[Pen06][0], 2);
  EXPECT_EQ(rows(p, Pen06)[0], (std::vector<int>{5, 6, 7, 8, 9, 10}));
  // a prism beside boundary nodes: its two triangles and three quadrilaterals are its sides
  reset_part_store();
  for (int n = 1; n <= Nump2; ++n) Nodcol[n] = 3;
  Elemcol[1] = Elemcol[2] = 1;
  p = build(2, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ne[Tri03], 2);
  EXPECT_EQ(p->ne[Qua04], 6 + 3);
}

TEST_F(N3sBuilder, CodeModeMatchesAnyListedCode) {
  Mesh m;
  m.xyz = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  m.elems = {{1, 2, 3}, {2, 5, 6}};
  m.bc.resize(6);
  for (auto& row : m.bc) row.fill(0);
  m.bc[0][4] = 1, m.bc[1][4] = 2, m.bc[2][4] = 2;  // element 1 all match
  m.bc[4][4] = 2;                                    // element 2: nodes 2 and 5 match
  m.bc[3][5] = 1;                                    // another kind
  install(m);
  PART* p = build(1, 4, {1, 2});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ne[Tri03], 1);
  EXPECT_EQ(p->nnode, 4);  // nodes 1, 2, 3 and 5
  EXPECT_EQ(p->ne[Bar02], 1);  // element 2's side (2 5)
  // a kind no node has codes of: nothing matches, no part
  reset_part_store();
  const int before = Numparts;
  int rc = -1;
  EXPECT_EQ(build(2, 7, {1, 2}, &rc), nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Numparts, before);
  EXPECT_EQ(Part_cross[2], -1);
  // kinds outside the code rows are refused
  EXPECT_EQ(build(3, 21, {1}, &rc), nullptr);
  EXPECT_EQ(rc, N3S_BAD_DATA);
}

// ---- commands through the real server ---------------------------------------------------------

// 10 nodes and 4 uncoloured hexa8 of an older mesh; node colours 1 (nodes 1..5) and 2.
N3sMesh parked_mesh() {
  N3sMesh m;
  m.type = "hexa8";
  for (int i = 1; i <= 10; ++i) {
    N3sNode n;
    n.x = static_cast<float>(i), n.y = static_cast<float>(i % 3), n.z = static_cast<float>(i % 2);
    n.colour = i <= 5 ? 1 : 2;
    n.codes[4] = i <= 2 ? 2 : 0;
    m.nodes.push_back(n);
  }
  m.elements = {{0, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, {3, 4, 5, 6, 7, 8, 9, 10}},
                {0, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, {3, 4, 5, 6, 7, 8, 9, 10}}};
  return m;
}

N3sResults parked_results() {
  N3sResults r;
  r.ntyp = 11, r.nump1 = r.nump2 = 10, r.nelem = 4, r.nscal = 1;
  N3sSection s;
  s.kind = 4, s.name = "PRESSION";
  r.sections = {s};
  return r;
}

class N3sCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("n3sparts");
    tmp_ = make_temp_dir("n3spark");
    write_file(dir_ + "/m.mesh", n3s_mesh(parked_mesh()));
    write_file(dir_ + "/r.res", n3s_results(parked_results()));
  }
  std::vector<std::string> parked() const {
    std::vector<std::string> out;
    DIR* d = opendir(tmp_.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("Corv_", 0) == 0) out.push_back(tmp_ + "/" + e->d_name);
    closedir(d);
    return out;
  }
  static int read_mesh(ReaderSession& rs, const std::string& results = "r.res") {
    return n3s_read_geom(rs, "m.mesh", results);
  }
  static int create(ServerSession& s, int client, int select, const std::vector<int>& codes = {}, int announced = -1) {
    return n3s_create_part(s, client, select, codes, announced);
  }
  static int stop(ServerSession& s) { return n3s_stop_parts(s); }
  std::string dir_, tmp_;
};

TEST_F(N3sCommands, ParkedMeshIsWrittenOnceAndReadBack) {
  ReaderSession rs(FORMAT_N3S, dir_, {{"TMPDIR", tmp_}});
  ASSERT_TRUE(rs.ok());
  ServerSession& s = rs.s();
  ASSERT_EQ(read_mesh(rs), 0);
  EXPECT_EQ(create(s, 1, 1), 0);
  EXPECT_EQ(part_extents(s, 1).nodes, 5);  // colour 1: nodes 1..5 and the face they close
  EXPECT_EQ(stop(s), 0);
  auto files = parked();
  ASSERT_EQ(files.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1404);  // 4 (25 x 11 + 5 x 10 + 26)
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = read_file(files[0]);
  // a second stop writes nothing: the file taken away stays away
  ASSERT_EQ(remove(files[0].c_str()), 0);
  EXPECT_EQ(stop(s), 0);
  EXPECT_TRUE(parked().empty());
  EXPECT_EQ(create(s, 2, 2), 2);  // the file is missing
  write_file(files[0], bytes);
  EXPECT_EQ(create(s, 2, 2), 0);
  // the mesh is in memory now: the next create reads nothing
  ASSERT_EQ(remove(files[0].c_str()), 0);
  EXPECT_EQ(create(s, 3, -1), 0);
  EXPECT_EQ(part_extents(s, 3).nodes, 10);
  write_file(files[0], bytes);
  // refusals: a number in use or outside the range, a kind outside 1..20, codes that differ
  // from their announced count, too many codes
  EXPECT_EQ(create(s, 3, 1), 7);
  EXPECT_EQ(create(s, 0, 1), 7);
  EXPECT_EQ(create(s, 5000, 1), 7);
  EXPECT_EQ(create(s, 4, 0, {1}), 7);
  EXPECT_EQ(create(s, 4, 21, {1}), 7);
  EXPECT_EQ(create(s, 4, 4, {1, 2}, 3), 7);
  EXPECT_EQ(create(s, 4, 4, std::vector<int>(65, 2)), 7);
  // code mode: kind 4, codes {2, 2} count once; nodes 1 and 2 match, no element is whole
  EXPECT_EQ(create(s, 4, 4, {2, 2}), 0);
  EXPECT_EQ(part_extents(s, 4).nodes, 2);
  EXPECT_EQ(create(s, 5, 4, {5}), 0);  // nothing matched: no part
  EXPECT_NE(part_extents(s, 5).status, 0);
  EXPECT_EQ(create(s, 5, 1), 0);
  EXPECT_TRUE(s.ok());
  rs.finish();
  EXPECT_TRUE(parked().empty()) << "removed at exit";
}

TEST_F(N3sCommands, NoMeshOrNoTemporaryDirectoryAnswersTwo) {
  {
    ReaderSession rs(FORMAT_N3S, dir_, {{"TMPDIR", tmp_}});
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(create(rs.s(), 1, 1), 2);
    EXPECT_EQ(stop(rs.s()), 2);
    rs.finish();
  }
  ReaderSession rs(FORMAT_N3S, dir_, {{"TMPDIR", dir_ + "/not/there"}});
  ASSERT_TRUE(rs.ok());
  ASSERT_EQ(read_mesh(rs), 0);
  EXPECT_EQ(stop(rs.s()), 2);
  EXPECT_EQ(create(rs.s(), 1, 1), 2);
  EXPECT_EQ(stop(rs.s()), 2);
  EXPECT_NE(rs.s().stderr_text().find("Can't create n3s temp file!"), std::string::npos);
  rs.finish();
}

// The section through "data backup": empty for another format, the flag alone before a mesh,
// the whole state after one (the parked mesh read back for it), restored in a fresh server that
// saves the same bytes and builds parts without the mesh file.
TEST_F(N3sCommands, ArchiveSectionThroughTheServer) {
  N3sResults r = parked_results();
  r.nscal = 2, r.nvect = 1;
  r.times = {0.0f, 1.0f};
  N3sSection t, u, uy;
  t.kind = 5, t.name = "T";
  u.kind = 6, u.name = "U", u.word = "VECTEUR", u.group = 1;
  uy = u, uy.kind = 7, uy.name = "Uy";
  r.sections = {r.sections[0], t, u, uy};
  write_file(dir_ + "/r2.res", n3s_results(r));
  const std::vector<std::pair<std::string, std::string>> env = {{"TMPDIR", tmp_}, {"BACKUP_TEST_SECT", "n3sread_data"}};
  {
    ReaderSession other(0, dir_, env);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(save_one_section(other.s(), dir_), "");
  }
  std::string saved;
  {
    ReaderSession rs(FORMAT_N3S, dir_, env);
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(save_one_section(rs.s(), dir_).size(), 8u);
    ASSERT_EQ(read_mesh(rs, "r2.res"), 0);
    ASSERT_EQ(rs.read_result("r2.res").second, 0);
    saved = save_one_section(rs.s(), dir_);
    EXPECT_EQ(saved.size(), 3459u);
    EXPECT_EQ(stop(rs.s()), 0);
    auto files = parked();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(save_one_section(rs.s(), dir_), saved);
    // the save brought the mesh back: the next stop writes the file again (under a new name
    // when the old one was taken away)
    ASSERT_EQ(remove(files[0].c_str()), 0);
    EXPECT_EQ(stop(rs.s()), 0);
    files = parked();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]).size(), 1404u);
    rs.finish();
  }
  ASSERT_EQ(remove((dir_ + "/m.mesh").c_str()), 0);
  ReaderSession fresh(FORMAT_N3S, dir_, env);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(restore_one_section(fresh.s(), dir_, "n3sread_data", saved), (std::vector<int>{1, 1}));
  EXPECT_EQ(save_one_section(fresh.s(), dir_), saved);
  EXPECT_EQ(create(fresh.s(), 1, -1), 0);
  EXPECT_EQ(part_extents(fresh.s(), 1).nodes, 10);
  // a section cut short is refused
  EXPECT_NE(restore_one_section(fresh.s(), dir_, "n3sread_data", saved.substr(0, 3000)), (std::vector<int>{1, 1}));
  fresh.finish();
}

}  // namespace
