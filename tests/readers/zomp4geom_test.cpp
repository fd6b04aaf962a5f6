// Version-4 geometry files read into parts: solids decomposed into oriented volume elements of
// every type, label parts and hidden faces, the messages of rejected polygons and solids, the
// three file forms in both byte orders, the list checks, the change file and the re-read;
// then the change-file exchange and a changing connectivity through the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "readers/zomp4read.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"
#include "server/threads.h"
#include "server/vecutil.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/linkpair.h"
#include "support/partdigest.h"
#include "support/partfixture.h"
#include "support/readerkit.h"
#include "support/resultsfilewriter.h"
#include "support/tsetfixture.h"
#include "support/zompwriter.h"

using namespace corvexa_test;

namespace {

class Zomp4Geom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("zomp4geom");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_part_store();
    reset_time_state();
    Geom_change = 0;
    SwapBytes = 1;
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    link_ = std::make_unique<LinkPair>();
  }
  void TearDown() override {
    Geom_change = 0;
    SwapBytes = 1;
    free_q_files();
    reset_part_store();
  }
  // First read with no change file, or a re-read.
  int read(const Zomp4File& z, int first = 1, const std::string& name = "z.geo", const std::string& change = "") {
    write_file(dir_ + "/" + name, zomp4_file(z));
    return read_name(name, first, change);
  }
  int read_name(const std::string& name, int first, const std::string& change = "") {
    if (first) {
      link_->send_int(change.empty() ? 0 : 1);
      if (!change.empty()) link_->send_string(change);
    }
    testing::internal::CaptureStdout();
    int rc = readzomp4_geom(name.c_str(), first);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  // A first read of name from an empty store with allocation k failing, its reports dropped:
  // whether the read came as far as that allocation.
  bool read_failing_at(const std::string& name, int k) {
    reset_part_store();
    Cx_alloc_fail_after = k;
    testing::internal::CaptureStderr();
    read_name(name, 1);
    testing::internal::GetCapturedStderr();
    const bool reached = Cx_alloc_fail_after == 0;
    Cx_alloc_fail_after = 0;
    return reached;
  }
  // A read of z with `threads` pool threads cutting at `per_thread` values: its status, lines and
  // the part store it left (which is then emptied).
  struct PooledRead {
    int rc;
    std::string out;
    uint64_t digest;
  };
  PooledRead read_on_pool(const Zomp4File& z, int threads, int64_t per_thread) {
    adjust_thread_pool(threads);
    Zomp_pool_min_per_thread = per_thread;
    PooledRead r{read(z), out_, part_store_digest()};
    reset_part_store();
    return r;
  }
  // z read in order, then on each pool size cutting at per_thread values, each pooled read
  // expected to give the in-order status, lines and parts; the in-order read. The pool and its
  // cut are put back.
  PooledRead expect_pools_read_as_in_order(const Zomp4File& z, std::initializer_list<int> pools, int64_t per_thread) {
    const int64_t min_per_thread = Zomp_pool_min_per_thread;
    const PooledRead in_order = read_on_pool(z, 0, min_per_thread);
    for (int threads : pools) {
      const PooledRead pooled = read_on_pool(z, threads, per_thread);
      EXPECT_EQ(pooled.rc, in_order.rc) << threads << " threads";
      EXPECT_EQ(pooled.out, in_order.out) << threads << " threads";
      EXPECT_EQ(pooled.digest, in_order.digest) << threads << " threads";
    }
    adjust_thread_pool(0);
    Zomp_pool_min_per_thread = min_per_thread;
    return in_order;
  }
  // Slot of the part made for a file label.
  static int slot_of(int label) {
    for (int s = 0; s < Numparts; ++s)
      if (Parts[s]->file_lab_num == label) return s;
    return -1;
  }
  // Rows of a type of the part of a label, as global node numbers.
  static std::vector<std::vector<int>> rows(int label, int t) {
    std::vector<std::vector<int>> r;
    const int s = slot_of(label);
    if (s < 0) return r;
    const PART* p = Parts[s];
    for (int e = 0; e < p->ne[t]; ++e) {
      std::vector<int> ids;
      for (int c = 0; c < Conmany[t]; ++c) ids.push_back(p->nodeid[p->ele_con[t][e][c]]);
      r.push_back(ids);
    }
    return r;
  }
  static int elements(int label) {
    const int s = slot_of(label);
    if (s < 0) return -1;
    int n = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) n += Parts[s]->ne[t];
    return n;
  }
  std::string dir_, out_;
  std::unique_ptr<LinkPair> link_;
};

struct Solid {
  std::vector<ZompNode> nodes;
  std::vector<std::vector<int>> faces;
};

// Unit elements with node numbers in the element order of their type.
Solid unit_tetra4() {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 2, 3}, {1, 2, 4}, {2, 3, 4}, {3, 1, 4}}};
}
Solid unit_tetra10() {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {.5f, 0, 0}, {.5f, .5f, 0}, {0, .5f, 0}, {0, 0, .5f},
           {.5f, 0, .5f}, {0, .5f, .5f}},
          {{1, 5, 2, 6, 3, 7}, {1, 5, 2, 9, 4, 8}, {2, 6, 3, 10, 4, 9}, {3, 7, 1, 8, 4, 10}}};
}
Solid unit_penta6() {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
          {{1, 2, 5, 4}, {1, 2, 3}, {2, 3, 6, 5}, {4, 5, 6}, {3, 1, 4, 6}}};
}
Solid unit_hexa8(float height = 1.0f) {
  Solid s;
  for (float z : {0.0f, height})
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) s.nodes.push_back({float(x), float(y), z});
  s.faces = {{1, 2, 3, 4}, {1, 2, 6, 5}, {5, 6, 7, 8}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
  return s;
}
Solid unit_hexa20() {
  Solid s = unit_hexa8();
  auto mid = [&](int a, int b) {
    const ZompNode &p = s.nodes[a - 1], &q = s.nodes[b - 1];
    s.nodes.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
  };
  for (auto [a, b] : {std::pair{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7}, {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}})
    mid(a, b);
  s.faces = {{1, 9, 2, 10, 3, 11, 4, 12},  {1, 9, 2, 18, 6, 13, 5, 17},  {5, 13, 6, 14, 7, 15, 8, 16},
             {2, 10, 3, 19, 7, 14, 6, 18}, {3, 11, 4, 20, 8, 15, 7, 19}, {4, 12, 1, 17, 5, 16, 8, 20}};
  return s;
}

std::vector<int> reversed_cycle(const std::vector<int>& f) {
  std::vector<int> r{f[0]};
  for (size_t i = f.size() - 1; i >= 1; --i) r.push_back(f[i]);
  return r;
}
std::vector<int> rotated(const std::vector<int>& f, int by) {
  std::vector<int> r;
  for (size_t i = 0; i < f.size(); ++i) r.push_back(f[(i + static_cast<size_t>(by)) % f.size()]);
  return r;
}

// One solid of label 2 over its faces.
Zomp4File solid_file(const Solid& s) {
  Zomp4File z;
  z.nodes = s.nodes;
  z.polygons = s.faces;
  z.labels.assign(s.faces.size(), 2);
  std::vector<int> all;
  for (size_t i = 1; i <= s.faces.size(); ++i) all.push_back(static_cast<int>(i));
  z.solids = {all};
  return z;
}

// (u x w) . h of an element row with the vectors its type's rule takes.
float orientation(int type, const std::vector<int>& row, const std::vector<ZompNode>& nodes) {
  auto at = [&](int k) { return nodes[static_cast<size_t>(row[static_cast<size_t>(k)] - 1)]; };
  int iu = 1, iw = 2, ih = 3;
  if (type == 8) iu = 4, iw = 6, ih = 3;
  if (type == 13) iu = 1, iw = 3, ih = 4;
  if (type == 14) iu = 8, iw = 11, ih = 4;
  float u[3], w[3], h[3], n[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = at(iu)[c] - at(0)[c];
    w[c] = at(iw)[c] - at(0)[c];
    h[c] = at(ih)[c] - at(0)[c];
  }
  cross_prod(u, w, n);
  return dot_prod(n, h);
}

std::vector<int> iota(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST_F(Zomp4Geom, SolidsBecomeOrientedElementsInTheOrderOfTheirType) {
  struct Case {
    const char* what;
    int type;
    Solid solid;
    std::vector<int> expected;
  };
  std::vector<Case> cases;
  auto both_windings = [&](const char* what, int type, const Solid& s, const std::vector<int>& expected) {
    cases.push_back({what, type, s, expected});
    Solid r = s;
    for (auto& f : r.faces)
      if (&f == &r.faces[0] || (type == 11 && f.size() == 3 && &f == &r.faces[1])) f = reversed_cycle(f);
    cases.push_back({what, type, r, expected});
  };
  both_windings("tetra4", 7, unit_tetra4(), iota(4));
  both_windings("tetra10", 8, unit_tetra10(), iota(10));
  both_windings("penta6", 11, unit_penta6(), iota(6));
  both_windings("hexa8", 13, unit_hexa8(), iota(8));
  both_windings("hexa20", 14, unit_hexa20(), iota(20));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " base " + std::to_string(c.solid.faces[c.type == 11 ? 1 : 0][1]));
    ASSERT_EQ(read(solid_file(c.solid)), 0) << out_;
    const auto r = rows(2, c.type);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], c.expected);
    EXPECT_GE(orientation(c.type, r[0], c.solid.nodes), 0.0f);
    EXPECT_EQ(elements(2), 1) << "the faces are hidden";
  }
}

TEST_F(Zomp4Geom, UnitTetrahedronBaseWalkedClockwiseIsReversed) {
  Solid s = unit_tetra4();
  s.faces[0] = {1, 3, 2};
  ASSERT_EQ(read(solid_file(s)), 0);
  const PART* p = Parts[slot_of(2)];
  std::vector<std::array<float, 3>> got;
  for (int c = 0; c < 4; ++c) {
    const int k = p->ele_con[7][0][c];
    got.push_back({p->coords[0][k], p->coords[1][k], p->coords[2][k]});
  }
  EXPECT_EQ(got, (std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

TEST_F(Zomp4Geom, FaceListsMayBeginWithAMidSideNode) {
  for (auto [type, solid] : {std::pair{8, unit_tetra10()}, {14, unit_hexa20()}}) {
    SCOPED_TRACE(type);
    Solid corner = solid, mid = solid;
    corner.faces[0] = rotated(solid.faces[0], 2);  // begins with the second corner
    mid.faces[0] = rotated(solid.faces[0], 1);     // the mid-side node before it
    ASSERT_EQ(read(solid_file(corner)), 0) << out_;
    const auto a = rows(2, type);
    ASSERT_EQ(read(solid_file(mid)), 0) << out_;
    EXPECT_EQ(rows(2, type), a);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_GE(orientation(type, a[0], solid.nodes), 0.0f);
  }
}

TEST_F(Zomp4Geom, FlatHexaKeepsItsOrder) {
  Solid s = unit_hexa8(0.0f);
  // a flat element: the partners lie on their base nodes' places
  s.nodes.resize(4);
  for (int i = 0; i < 4; ++i) s.nodes.push_back({s.nodes[static_cast<size_t>(i)][0] + 0.5f, s.nodes[static_cast<size_t>(i)][1], 0});
  s.faces[0] = reversed_cycle(s.faces[0]);
  ASSERT_EQ(read(solid_file(s)), 0);
  EXPECT_EQ(rows(2, 13), (std::vector<std::vector<int>>{{1, 4, 3, 2, 5, 8, 7, 6}}));
}

TEST_F(Zomp4Geom, LabelsDecideThePartsAndWhichFacesStay) {
  // two tetrahedra of label 2, a hexahedron of labels 3 and 4, a pyramid and a broken tetra4
  Zomp4File z;
  Solid t = unit_tetra4();
  z.nodes = t.nodes;
  auto add = [&](const std::vector<int>& f, int label) {
    z.polygons.push_back(f);
    z.labels.push_back(label);
    return static_cast<int>(z.polygons.size());
  };
  std::vector<int> a, b;
  for (auto& f : t.faces) a.push_back(add(f, 2));
  for (auto& f : t.faces) b.push_back(add(f, 2));
  Solid h = unit_hexa8();
  const int off = static_cast<int>(z.nodes.size());
  for (auto n : h.nodes) z.nodes.push_back({n[0] + 5, n[1], n[2]});
  std::vector<int> hx;
  for (size_t k = 0; k < h.faces.size(); ++k) {
    std::vector<int> f;
    for (int n : h.faces[k]) f.push_back(n + off);
    hx.push_back(add(f, k % 2 ? 4 : 3));
  }
  // pyramid: one quadrilateral and four triangles, label 5
  const int apex = off + 9;
  z.nodes.push_back({5.5f, 0.5f, 3});
  std::vector<int> pyr = {add({off + 1, off + 2, off + 3, off + 4}, 5), add({off + 1, off + 2, apex}, 5),
                          add({off + 2, off + 3, apex}, 5), add({off + 3, off + 4, apex}, 5),
                          add({off + 4, off + 1, apex}, 5)};
  // tetra4 whose second face has no node off the first, label 6
  std::vector<int> bad = {add({1, 2, 3}, 6), add({3, 2, 1}, 6), add({2, 3, 4}, 6), add({3, 1, 4}, 6)};
  add({1, 2, 3, 4, 5}, 2);  // 5 nodes
  add({1, 2, 4}, 0);        // label 0
  add({2, 3}, 4097);        // label 1
  add({3, 4}, 8192);        // label 0 in 12 bits, no message
  z.solids = {a, b, hx, pyr, bad};
  ASSERT_EQ(read(z), 0) << out_;
  EXPECT_EQ(rows(2, 7).size(), 2u) << "rows 0 and 1, in file order";
  EXPECT_EQ(rows(2, 3).size(), 0u);
  EXPECT_EQ(rows(1, 13).size(), 1u) << "mixed labels go to part 1";
  EXPECT_EQ(rows(1, 1), (std::vector<std::vector<int>>{{2, 3}})) << "label 4097";
  EXPECT_EQ(rows(3, 5).size(), 3u) << "faces of other labels stay elements";
  EXPECT_EQ(rows(4, 5).size(), 3u);
  EXPECT_EQ(rows(5, 5).size(), 1u) << "the pyramid keeps its faces";
  EXPECT_EQ(rows(5, 3).size(), 4u);
  EXPECT_EQ(rows(6, 3).size(), 4u);
  EXPECT_EQ(rows(6, 7).size(), 0u);
  for (const char* line : {"Solid 4 with 5 faces is invalid.\n", "Solid 5 with 4 faces is invalid.\n",
                           "Can't handle polygon 24 with 5 nodes\n", "Polygon 25 with 3 nodes, flagged as 0\n"})
    EXPECT_NE(out_.find(line), std::string::npos) << line << out_;
  EXPECT_EQ(out_.find("Polygon 27"), std::string::npos) << "label 8192 leaves no message";
  EXPECT_EQ(Numparts, 6);
  EXPECT_EQ(Num_of_type[7], 2);
  EXPECT_EQ(Num_of_type[13], 1);
}

TEST_F(Zomp4Geom, SolidsWithFacesOfLabelZero) {
  Solid t = unit_tetra4();
  Zomp4File z = solid_file(t);
  z.polygons.push_back({1, 2});
  z.labels = {0, 0, 0, 0, 1};
  ASSERT_EQ(read(z), 0);
  EXPECT_NE(out_.find("Solid 1 ignored, has all 4 faces flagged as 0\n"), std::string::npos) << out_;
  z.labels = {2, 0, 2, 2, 1};
  ASSERT_EQ(read(z), 0);
  EXPECT_NE(out_.find("Solid 1 ignored, has some faces flagged as 0\n"), std::string::npos) << out_;
  EXPECT_EQ(elements(2), -1) << "all its faces are hidden";
  z.labels = {0, 0, 0, 0, 0};
  EXPECT_EQ(read(z), 1) << "no label rows";
}

// Labels below 1 leave their polygon out with the label-0 message, in every lane of a long
// section and in its tail; the largest label sizes the label parts.
TEST_F(Zomp4Geom, LabelsBelowOneLeaveTheirPolygonOut) {
  const std::vector<int> labels = {3, -1, 2, INT32_MIN, 0, -7, 5, 1, -2, 4, -100, 5, -3};
  Zomp4File z;
  for (size_t k = 0; k <= labels.size(); ++k) {
    z.nodes.push_back({float(k), 0, 0});
    z.nodes.push_back({float(k), 1, 0});
  }
  for (size_t k = 0; k < labels.size(); ++k) {
    const int a = 2 * static_cast<int>(k) + 1;
    z.polygons.push_back({a, a + 2, a + 3, a + 1});
  }
  const struct {
    const char* name;
    ZompForm form;
    Endian order;
  } cases[] = {{"ascii", ZompForm::Ascii, Endian::Big},
               {"c binary, reversed", ZompForm::CBinary, Endian::Big},
               {"c binary, native", ZompForm::CBinary, Endian::Little}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    z.form = c.form;
    z.order = c.order;
    z.labels = labels;
    // an eight-column text field holds no INT32_MIN
    if (c.form == ZompForm::Ascii) std::replace(z.labels.begin(), z.labels.end(), INT32_MIN, -9999999);
    SwapBytes = c.order == Endian::Big ? 1 : 0;
    reset_part_store();
    ASSERT_EQ(read(z), 0) << out_;
    for (size_t k = 0; k < labels.size(); ++k) {
      const std::string line = "Polygon " + std::to_string(k + 1) + " with 4 nodes, flagged as 0\n";
      EXPECT_EQ(out_.find(line) != std::string::npos, labels[k] < 1) << line << out_;
    }
    EXPECT_EQ(Numparts, 5);
    for (int label = 1; label <= 5; ++label) EXPECT_EQ(elements(label), label == 5 ? 2 : 1) << label;
  }
}

Zomp4File quad_model() {
  Zomp4File z;
  z.title1 = "  quad model  ";
  z.nodes = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {2, 0, 1}, {2, 1, 1}, {3, .5f, 1}};
  z.polygons = {{1, 2, 3, 4}, {2, 5, 6, 3}, {5, 7, 6}, {6, 7}};
  z.labels = {1, 1, 2, 3};
  return z;
}

TEST_F(Zomp4Geom, TheThreeFormsInBothByteOrdersGiveTheSameModel) {
  struct Form {
    const char* what;
    ZompForm form;
    Endian order;
    bool marker;
    int swap;
    int binc;
    std::string end;
  };
  const std::vector<Form> forms = {
      {"ascii", ZompForm::Ascii, Endian::Big, false, 1, 0, ""},
      {"ascii 2d, CR", ZompForm::Ascii, Endian::Big, true, 1, 0, "  \r"},
      {"c binary", ZompForm::CBinary, Endian::Big, false, 1, 1, ""},
      {"c binary 2d little", ZompForm::CBinary, Endian::Little, true, 0, 1, ""},
      {"fortran", ZompForm::FortranBinary, Endian::Big, false, 1, 2, ""},
      {"fortran 2d little", ZompForm::FortranBinary, Endian::Little, true, 0, 2, ""},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    Zomp4File z = quad_model();
    z.form = f.form;
    z.order = f.order;
    z.marker_2d = f.marker;
    z.line_end = f.end;
    SwapBytes = f.swap;
    ASSERT_EQ(read(z), 0) << out_;
    EXPECT_EQ(BinC, f.binc);
    EXPECT_EQ(rows(1, 5), (std::vector<std::vector<int>>{{1, 2, 3, 4}, {2, 5, 6, 3}}));
    EXPECT_EQ(rows(2, 3), (std::vector<std::vector<int>>{{5, 7, 6}}));
    EXPECT_EQ(rows(3, 1), (std::vector<std::vector<int>>{{6, 7}}));
    EXPECT_EQ(Parts[slot_of(2)]->coords[0][3], 3.0f);
    EXPECT_EQ(Parts[slot_of(2)]->coords[1][3], 0.5f);
    EXPECT_STREQ(Gen_desc[0], "quad model");
    EXPECT_STREQ(Gen_desc[1], "second title");
    EXPECT_EQ(Num_desc_lines, 2);
    EXPECT_EQ(Zomp2d, 1);
    EXPECT_EQ(Zomp2d_zval, 1.0f);
    EXPECT_EQ(EXmax, 3.0f);
  }
}

TEST_F(Zomp4Geom, BadFilesAreRefusedWithTheirStatus) {
  struct Case {
    const char* what;
    Zomp4File z;
    int status;
  };
  std::vector<Case> cases;
  for (ZompForm form : {ZompForm::Ascii, ZompForm::CBinary, ZompForm::FortranBinary}) {
    Zomp4File z = quad_model();
    z.form = form;
    z.polygon_list = run_list(z.polygons);
    z.polygon_list[5] = 9;  // node above the count
    cases.push_back({"node above Nnode", z, 7});
    z.polygon_list = run_list(z.polygons);
    z.polygon_list[1] = 0;
    cases.push_back({"a 0 entry", z, 7});
    z.polygon_list = run_list(z.polygons);
    z.polygon_list.back() = 7;  // the last run never ends
    cases.push_back({"fewer runs than polygons", z, 7});
    Zomp4File s = solid_file(unit_tetra4());
    s.form = form;
    s.solid_list = {1, 2, 3, -9};
    cases.push_back({"polygon above the count", s, 7});
    z = quad_model();
    z.form = form;
    z.header = {4, 0, 7, 13, -1};
    cases.push_back({"negative count", z, 3});
  }
  Zomp4File c = quad_model();
  c.form = ZompForm::CBinary;
  c.header = {4, 0, 700, 13, 0};
  cases.push_back({"binary short read", c, 3});
  Zomp4File a = quad_model();
  a.header = {4, 0, 700, 13, 0};
  cases.push_back({"ascii short block", a, 3});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(read(k.z), k.status) << out_;
  }
  write_file(dir_ + "/junk.geo", std::string(300, 'x'));
  EXPECT_EQ(read_name("junk.geo", 1), 3);
  EXPECT_EQ(read_name("missing.geo", 1), 2);
}

// Polygon lists cut into slices on a pool: the same status, messages and parts as in order,
// also where a list goes bad before, inside or after the runs its counts announce.
TEST_F(Zomp4Geom, PolygonListsOnThePoolAsInOrder) {
  Zomp4File base = quad_model();
  base.form = ZompForm::CBinary;
  base.polygons = {{1, 2, 3, 4}, {2, 5, 6, 3}, {1, 2, 3, 4, 5}, {5, 7, 6}, {6, 7}, {1, 2, 3, 4, 5, 6, 7},
                   {3, 4, 1, 2}, {7}, {4, 3, 2}, {1, 2, 3, 4, 5, 6}};
  base.labels = {1, 1, 2, 0, 3, 3, 2, 1, 0, 2};
  struct Case {
    const char* what;
    std::vector<int> list;
  };
  const std::vector<int> whole = run_list(base.polygons);
  std::vector<Case> cases{{"whole", whole}};
  for (size_t at : {size_t{0}, size_t{6}, size_t{17}, whole.size() - 1}) {
    std::vector<int> l = whole;
    l[at] = 0;
    cases.push_back({"a 0 entry", l});
    l[at] = 8;
    cases.push_back({"a node above the count", l});
    l[at] = INT32_MIN;
    cases.push_back({"INT32_MIN", l});
  }
  std::vector<int> longer = whole;
  for (int v : {0, 3, -9, 4}) longer.push_back(v);
  cases.push_back({"entries after the last run", longer});
  std::vector<int> open = whole;
  open.back() = 2;
  cases.push_back({"the last run never ends", open});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zomp4File z = base;
    z.polygon_list = c.list;
    expect_pools_read_as_in_order(z, {3}, 1);
  }
}

TEST_F(Zomp4Geom, ChangeFileSaysWhetherTheConnectivityChanges) {
  struct Case {
    const char* what;
    std::string file;
    int before, after;
  };
  const std::vector<Case> cases = {
      {"0 0 1", change_file({"# comment", ""}, "0 0 1"), 0, 2},
      {"0 0 2", change_file({}, "0 0 2"), 2, 0},
      {"comments only", change_file({"# a", "# b"}, ""), 2, 2},
      {"two integers", change_file({}, "0 1"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ + "/c.chg", c.file);
    Geom_change = c.before;
    ASSERT_EQ(read(quad_model(), 1, "z.geo", "c.chg"), 0) << out_;
    EXPECT_EQ(Geom_change, c.after);
  }
  Geom_change = 2;
  ASSERT_EQ(read(quad_model(), 1, "z.geo", "nofile.chg"), 0);
  EXPECT_EQ(Geom_change, 2) << "a missing change file keeps it";
}

TEST_F(Zomp4Geom, ReReadRebuildsLabelPartsAndRemovesVanishedLabels) {
  Zomp4File z = quad_model();
  z.labels = {1, 7, 2, 9};
  ASSERT_EQ(read(z), 0);
  ASSERT_EQ(Numparts, 4);
  Geom_change = 2;
  // label 9 now held by a derived part: it stays
  Parts[slot_of(9)]->part_kind = 5;
  z.labels = {1, 1, 4, 3};
  ASSERT_EQ(read(z, 0, "z2.geo"), 0) << out_;
  EXPECT_EQ(slot_of(7), -1) << "label 7 vanished";
  EXPECT_EQ(slot_of(2), -1);
  EXPECT_GE(slot_of(9), 0) << "a derived part is kept";
  EXPECT_EQ(rows(1, 5).size(), 2u);
  EXPECT_EQ(rows(4, 3), (std::vector<std::vector<int>>{{5, 7, 6}}));
  EXPECT_EQ(rows(3, 1), (std::vector<std::vector<int>>{{6, 7}}));
}

// ---- through the real server --------------------------------------------------------------------

TEST(Zomp4Server, ChangeFileExchangeAndChangingConnectivity) {
  const std::string dir = make_temp_dir("zomp4server");
  Zomp4File z = quad_model();
  z.form = ZompForm::CBinary;
  z.order = Endian::Big;
  write_file(dir + "/g0.geo", zomp4_file(z));
  write_file(dir + "/g1.geo", zomp4_file(z));
  z.labels = {1, 1, 5, 3};
  write_file(dir + "/g2.geo", zomp4_file(z));
  write_file(dir + "/c.chg", change_file({"# changes"}, "0 0 1"));
  ResultsFile r;
  r.flag = 1;
  r.steps = 3;
  r.geometry = "g*.geo";
  r.scalars = {{"p*.res", "p"}};
  write_file(dir + "/z.res", write_results_file(r));

  ReaderSession s(5, dir);
  ASSERT_TRUE(s.ok());
  auto none = [](ServerSession& c) { c.send_int(0); };
  auto named = [](const std::string& n) {
    return [n](ServerSession& c) {
      c.send_int(1);
      c.send_string(n);
    };
  };
  // the exchange is received once also when the file is missing or not recognised
  EXPECT_EQ(s.read_geom("missing.geo", none).status, 2);
  write_file(dir + "/junk.geo", std::string(200, '\1'));
  EXPECT_EQ(s.read_geom("junk.geo", named("c.chg")).status, 3);
  ReaderGeomReply g = s.read_geom("g0.geo", named("c.chg"));
  EXPECT_EQ(g.accepted, 0);
  EXPECT_EQ(g.geom_change, 2);
  EXPECT_EQ(g.node_labels, 1);
  EXPECT_EQ(g.element_labels, 1);
  EXPECT_EQ(g.status, 0);
  Download d = loadp_many(s.s(), {1, 2, 3}, {3, 3, 3});
  ASSERT_EQ(d.parts.size(), 3u);
  EXPECT_EQ(d.parts[0].x.size(), 6u);
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{2, 2, 3}));
  EXPECT_EQ(s.read_result("z.res").first, 2);
  s.active_time(2.0f);
  s.update_result();
  d = loadp_many(s.s(), {1, 3, 5}, {3, 3, 3});
  ASSERT_EQ(d.parts.size(), 3u);
  EXPECT_EQ(d.parts[2].x, (std::vector<float>{2, 2, 3})) << "label 5 is new";
  d = loadp_many(s.s(), {2}, {3});
  ASSERT_EQ(d.missing.size(), 1u);
  EXPECT_NE(d.missing[0], 0) << "label 2 vanished";
  EXPECT_TRUE(s.ok());
}

}  // namespace

namespace {

// Stretches of polygons of one size and label, with the sizes, labels and rejections that end a
// stretch or a block of quadrilaterals between them.
struct Stretch {
  int count, nodes, label;
};
Zomp4File stretch_model(const std::vector<Stretch>& stretches, int node_count) {
  Zomp4File z;
  z.form = ZompForm::CBinary;
  for (int i = 0; i < node_count; ++i) z.nodes.push_back({float(i % 37), float(i / 37), 0.5f * float(i % 3)});
  unsigned seed = 7;
  auto next = [&] { return static_cast<int>((seed = seed * 1103515245u + 12345u) >> 8) % node_count + 1; };
  for (const Stretch& st : stretches)
    for (int k = 0; k < st.count; ++k) {
      std::vector<int> poly;
      for (int c = 0; c < st.nodes; ++c) poly.push_back(next());
      z.polygons.push_back(poly);
      z.labels.push_back(st.label);
    }
  return z;
}

int polygon_type_of(int n) { return n == 2 ? 1 : n == 3 ? 3 : n == 4 ? 5 : n == 6 ? 4 : n == 8 ? 6 : -1; }

}  // namespace

// Rows come out in file order per label and type, mid-side nodes after the corners, whether
// neighbouring polygons are written together or one at a time, in order and on a pool; the
// polygons left out keep their messages in order.
TEST_F(Zomp4Geom, PolygonStretchesGiveTheRowsOfOnePolygonAtATime) {
  struct Case {
    const char* what;
    std::vector<Stretch> stretches;
  };
  const std::vector<Case> cases{
      {"quadrilateral blocks with label-0 polygons inside and across them",
       {{15, 4, 1}, {1, 4, 0}, {33, 4, 1}, {2, 4, 0}, {16, 4, 2}, {17, 4, 1}, {3, 4, 0}}},
      {"a block cut by other sizes and a rejected polygon",
       {{10, 4, 1}, {1, 3, 1}, {20, 4, 1}, {1, 5, 2}, {40, 4, 1}, {1, 2, 1}, {5, 4, 1}}},
      {"six- and eight-node stretches between label changes",
       {{12, 6, 1}, {9, 8, 1}, {7, 6, 2}, {1, 7, 1}, {11, 6, 1}, {6, 8, 3}, {1, 6, 0}, {6, 8, 3}}},
      {"labels changing every few polygons",
       {{5, 4, 1}, {5, 4, 2}, {5, 4, 1}, {5, 3, 2}, {5, 3, 1}, {5, 2, 2}, {30, 4, 3}, {5, 4, 2}}},
  };
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Zomp4File z = stretch_model(c.stretches, 91);
    // expected rows by label and type, and the messages, from the polygons alone
    std::map<std::pair<int, int>, std::vector<std::vector<int>>> want;
    std::string notes;
    for (size_t p = 0; p < z.polygons.size(); ++p) {
      const std::vector<int>& poly = z.polygons[p];
      const int n = static_cast<int>(poly.size());
      char line[96];
      if (polygon_type_of(n) < 0) {
        snprintf(line, sizeof line, "Can't handle polygon %zu with %d nodes\n", p + 1, n);
        notes += line;
        continue;
      }
      if (z.labels[p] == 0) {
        snprintf(line, sizeof line, "Polygon %zu with %d nodes, flagged as 0\n", p + 1, n);
        notes += line;
        continue;
      }
      std::vector<int> row;
      const int half = n / 2;
      if (n >= 6) {
        for (int k = 0; k < half; ++k) row.push_back(poly[static_cast<size_t>(2 * k)]);
        for (int k = 0; k < half; ++k) row.push_back(poly[static_cast<size_t>(2 * k + 1)]);
      } else {
        row = poly;
      }
      want[{z.labels[p], polygon_type_of(n)}].push_back(row);
    }
    for (int threads : {0, 3}) {
      SCOPED_TRACE(threads);
      adjust_thread_pool(threads);
      Zomp_pool_min_per_thread = threads ? 1 : min_per_thread;
      ASSERT_EQ(read(z), 0);
      std::string got_notes;
      size_t at = 0;
      while (at < out_.size()) {
        const size_t end = out_.find('\n', at);
        const std::string line = out_.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.rfind("Can't handle", 0) == 0 || line.rfind("Polygon ", 0) == 0) got_notes += line;
        at = end == std::string::npos ? out_.size() : end + 1;
      }
      EXPECT_EQ(got_notes, notes);
      for (int label = 1; label <= 3; ++label)
        for (int t : {1, 3, 4, 5, 6}) {
          SCOPED_TRACE(label * 100 + t);
          const auto it = want.find({label, t});
          EXPECT_EQ(rows(label, t), it == want.end() ? std::vector<std::vector<int>>{} : it->second);
        }
      reset_part_store();
    }
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

// Extents and the planar test over the nodes in slices on a pool against one node at a time in
// reading order: zeros of both signs keep the first one's sign, a NaN anywhere, a plane left in a
// late slice or in the last few nodes.
TEST_F(Zomp4Geom, ExtentsInSlicesAsNodeByNode) {
  struct Case {
    const char* what;
    int nodes;
    std::function<void(std::vector<ZompNode>&)> edit;
    bool z_known;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {"plain", 4003, [](std::vector<ZompNode>&) {}, false},
      {"+0 before -0 in x, -0 before +0 in y", 4003,
       [](std::vector<ZompNode>& v) {
         for (auto& n : v) n[0] = 1.0f + std::fabs(n[0]), n[1] = -1.0f - n[1];
         // the later zero of each pair lies in an earlier lane of four nodes
         v[2999][0] = 0.0f, v[3000][0] = -0.0f, v[2502][1] = -0.0f, v[2504][1] = 0.0f;
       },
       false},
      {"all zeros of both signs", 1001,
       [](std::vector<ZompNode>& v) {
         for (size_t i = 0; i < v.size(); ++i) v[i] = {i % 3 ? 0.0f : -0.0f, i % 5 ? -0.0f : 0.0f, 0.0f};
       },
       false},
      {"a NaN in a late slice", 4003, [nan](std::vector<ZompNode>& v) { v[3100][1] = nan; }, false},
      {"a NaN in the last nodes", 4003, [nan](std::vector<ZompNode>& v) { v[4001][2] = nan; }, false},
      {"off the plane in a late slice", 4003, [](std::vector<ZompNode>& v) { v[3500][2] = 2.0f; }, false},
      {"off the plane in the last nodes", 4002, [](std::vector<ZompNode>& v) { v[4001][2] = 2.0f; }, false},
      {"on a plane known before", 4003, [](std::vector<ZompNode>&) {}, true},
  };
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZompNode> v;
    for (int i = 0; i < c.nodes; ++i) v.push_back({float(i % 61) - 30.0f, float(i / 61) * 0.25f, 1.5f});
    c.edit(v);
    auto start = [&] {
      Zomp2d = 1;
      Zomp2d_zval = c.z_known ? 1.5f : ZOMP2D_UNKNOWN;
    };
    start();
    for (size_t i = 0; i < v.size(); ++i) {
      widen_model_extents(v[i][0], v[i][1], v[i][2], i == 0);
      if (Zomp2d_zval == ZOMP2D_UNKNOWN)
        Zomp2d_zval = v[i][2];
      else if (v[i][2] != Zomp2d_zval)
        Zomp2d = 0;
    }
    const std::array<float, 7> want{EXmin, EXmax, EYmin, EYmax, EZmin, EZmax, Zomp2d_zval};
    const int want_2d = Zomp2d;
    ASSERT_EQ(t4_alloc(T4_COORDS, c.nodes, 3, 0), 1);
    for (int i = 0; i < c.nodes; ++i)
      for (int k = 0; k < 3; ++k) T4.coords.p[i][k] = v[static_cast<size_t>(i)][static_cast<size_t>(k)];
    for (int threads : {0, 3}) {
      SCOPED_TRACE(threads);
      adjust_thread_pool(threads);
      Zomp_pool_min_per_thread = threads ? 50 : min_per_thread;
      start();
      t4_extents_and_plane(c.nodes);
      const std::array<float, 7> got{EXmin, EXmax, EYmin, EYmax, EZmin, EZmax, Zomp2d_zval};
      for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]));
      }
      EXPECT_EQ(Zomp2d, want_2d);
    }
    t4_free(T4_COORDS);
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

// A translation that meets a number that is no node leaves no node marked: a later part that
// skips nodes the failed one used keeps only its own, in order and on a pool.
TEST_F(Zomp4Geom, AFailedTranslationLeavesNoNodeMarked) {
  constexpr int nodes = 6001;
  Nnode = nodes;
  ASSERT_EQ(t4_alloc(T4_COORDS, nodes, 3, 0), 1);
  for (int i = 0; i < nodes; ++i) T4.coords.p[i][0] = float(i), T4.coords.p[i][1] = float(i % 7), T4.coords.p[i][2] = 0;
  // one part of bars (type 1) over the given node numbers
  auto bars = [](const std::vector<int>& ends) {
    parts_alloc(0);
    Parts[0]->gui_part_num = 1;
    Part_cross[1] = 0;
    Numparts = 1;
    const int n = static_cast<int>(ends.size()) / 2;
    ASSERT_EQ(inpart_alloc(0, ELECON, 1, n, 2, 1), 1);
    for (int e = 0; e < n; ++e) {
      Parts[0]->ele_con[1][e][0] = ends[static_cast<size_t>(2 * e)];
      Parts[0]->ele_con[1][e][1] = ends[static_cast<size_t>(2 * e + 1)];
    }
    Parts[0]->ne[1] = Origs[0]->ne[1] = n;
  };
  std::vector<int> odd, chain;
  for (int g = 1; g + 2 <= nodes; g += 2) odd.insert(odd.end(), {g, g + 2});
  for (int g = 1; g < nodes; ++g) chain.insert(chain.end(), {g, g + 1});
  struct Bad {
    size_t at;
    int value;
  };
  const std::vector<Bad> bads{{5000, 0}, {9000, nodes + 1}, {6, -3}, {chain.size() - 1, INT32_MIN}};
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (int threads : {0, 3}) {
    SCOPED_TRACE(threads);
    adjust_thread_pool(threads);
    Zomp_pool_min_per_thread = threads ? 512 : min_per_thread;
    reset_part_store();
    bars(odd);
    ASSERT_EQ(translator4M(1, 1), 0);
    const uint64_t want = part_store_digest();
    EXPECT_EQ(Parts[0]->nnode, (nodes + 1) / 2);
    for (const Bad& b : bads) {
      SCOPED_TRACE(b.at);
      reset_part_store();
      std::vector<int> bad = chain;
      bad[b.at] = b.value;
      bars(bad);
      EXPECT_EQ(translator4M(1, 1), 1);
      reset_part_store();
      bars(odd);
      ASSERT_EQ(translator4M(1, 1), 0);
      EXPECT_EQ(part_store_digest(), want);
    }
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
  reset_part_store();
  t4_free(T4_COORDS);
}

namespace {

// Gives the heap back blocks full of a pattern, as a server that has run a while holds them.
void dirty_heap() {
  std::vector<void*> blocks;
  for (size_t size = 16; size <= (size_t{1} << 18); size = size * 3 / 2 + 8)
    for (int k = 0; k < 4; ++k) {
      void* b = malloc(size);
      if (!b) continue;
      memset(b, 0xA5, size);
      blocks.push_back(b);
    }
  for (void* b : blocks) free(b);
}

// Entries of the part arrays that no element or node fills: what a cleared array holds.
void expect_unfilled_entries_clear() {
  for (int s = 0; s < Numparts; ++s) {
    SCOPED_TRACE(s);
    const PART* p = Parts[s];
    const PALLOC* pa = Palloc[s];
    if (!p || !pa) continue;
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (!p->ele_con[t] || pa->ele_con[t] < 1) continue;
      const int64_t cols = p->ele_con_cols[t];
      for (int64_t r = std::max(p->ne[t], 0); r < pa->ele_con[t]; ++r)
        for (int64_t c = 0; c < cols; ++c) ASSERT_EQ(p->ele_con[t][r][c], 0) << "type " << t << " row " << r;
    }
    if (p->coords && pa->coords >= 1) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p->coords[c][0], 0.0f);
    }
    if (p->nodeid && pa->nodeid >= 1) {
      EXPECT_EQ(p->nodeid[0], 0);
    }
    if (p->fnode_map && pa->fnode_map >= 1) {
      EXPECT_EQ(p->fnode_map[0], 0);
    }
  }
}

}  // namespace

// The arrays a read fills are made without clearing: over a heap of used blocks, every entry
// no element or node reaches is still zero, whether the read completes or an allocation fails at
// any point of it (which the read then reports), in order or on the pool.
TEST_F(Zomp4Geom, ArraysFilledWholeHoldNothingOfTheHeapBefore) {
  Zomp4File z;
  z.form = ZompForm::CBinary;
  constexpr int side = 30;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) z.nodes.push_back({float(i), float(j), float((i * j) % 3)});
  // labels interleaved, so that a part's rows are partly filled when a later label fails
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1;
      if ((i + j) % 5 == 0) {
        z.polygons.push_back({a, a + 1, a + side});
        z.polygons.push_back({a + 1, a + side + 1, a + side});
        z.labels.insert(z.labels.end(), {3, 3});
      } else {
        z.polygons.push_back({a, a + 1, a + side + 1, a + side});
        z.labels.push_back(1 + (i + 2 * j) % 2);
      }
    }
  write_file(dir_ + "/d.geo", zomp4_file(z));
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (int threads : {0, 3}) {
    SCOPED_TRACE(threads);
    adjust_thread_pool(threads);
    Zomp_pool_min_per_thread = threads ? 64 : min_per_thread;
    bool reached = true;
    int k = 0;
    for (; k < 400 && reached; ++k) {
      SCOPED_TRACE(k);
      reset_part_store();
      dirty_heap();
      Cx_alloc_fail_after = k;
      testing::internal::CaptureStderr();
      const int rc = read_name("d.geo", 1);
      const std::string reports = testing::internal::GetCapturedStderr();
      reached = k == 0 || Cx_alloc_fail_after == 0;
      Cx_alloc_fail_after = 0;
      if (k == 0) {
        ASSERT_EQ(rc, 0) << out_;
        ASSERT_EQ(Numparts, 3);
      } else if (reached) {
        EXPECT_NE(reports.find("E> "), std::string::npos) << "a failed allocation went unreported";
      }
      expect_unfilled_entries_clear();
    }
    EXPECT_GT(k, 10);
    EXPECT_FALSE(reached);
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

// Lists of quadrilaterals are checked many runs at a time: an entry that is no node number
// anywhere among them refuses the file as the run-by-run check does, in order and on the pool.
TEST_F(Zomp4Geom, BadEntriesAmongManyQuadrilateralsAreRefused) {
  Zomp4File z;
  z.form = ZompForm::CBinary;
  constexpr int side = 6;  // 25 quadrilaterals: more than one block of them
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) z.nodes.push_back({float(i), float(j), 0.0f});
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1;
      z.polygons.push_back({a, a + 1, a + side + 1, a + side});
      z.labels.push_back(1);
    }
  const int nodes = side * side;
  const std::vector<int> good = run_list(z.polygons);
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (int threads : {0, 3}) {
    SCOPED_TRACE(threads);
    adjust_thread_pool(threads);
    Zomp_pool_min_per_thread = threads ? 8 : min_per_thread;
    z.polygon_list = good;
    ASSERT_EQ(read(z), 0) << out_;
    for (int bad : {0, nodes + 1, -(nodes + 1), INT32_MIN, INT32_MAX, -INT32_MAX}) {
      for (size_t at : {size_t{0}, size_t{2}, size_t{3}, size_t{17}, size_t{47}, size_t{63}, size_t{64}, size_t{99}}) {
        SCOPED_TRACE(testing::Message() << "entry " << at << " = " << bad);
        z.polygon_list = good;
        z.polygon_list[at] = bad;
        EXPECT_EQ(read(z), ZOMP4_BAD_DATA) << out_;
      }
    }
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

TEST_F(Zomp4Geom, LongPolygonListsOnThePoolAsInOrder) {
  // slices of more than two 1024-entry blocks, runs not aligned to them
  Zomp4File base;
  base.form = ZompForm::CBinary;
  constexpr int side = 41;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) base.nodes.push_back({float(i), float(j), 0.0f});
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1;
      const int k = static_cast<int>(base.polygons.size());
      if (k % 97 == 5) {
        base.polygons.push_back({a, a + 1, a + side});
      } else if (k % 131 == 7) {
        base.polygons.push_back({a, a + 1, a + 2, a + side + 2, a + side + 1, a + side});
      } else {
        base.polygons.push_back({a, a + 1, a + side + 1, a + side});
      }
      base.labels.push_back(k % 211 == 3 ? 0 : 1 + (j * 3) / side);
    }
  const int nodes = side * side;
  const std::vector<int> whole = run_list(base.polygons);
  struct Case {
    std::string what;
    std::vector<int> list;
  };
  std::vector<Case> cases{{"whole", whole}};
  for (int bad : {0, nodes + 1, INT32_MIN}) {
    for (size_t at : {size_t{1030}, size_t{2101}, size_t{3333}, size_t{5001}, whole.size() - 2}) {
      std::vector<int> l = whole;
      l[at] = bad;
      cases.push_back({"entry " + std::to_string(at) + " = " + std::to_string(bad), l});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zomp4File z = base;
    z.polygon_list = c.list;
    const PooledRead in_order = expect_pools_read_as_in_order(z, {2, 3}, 8);
    EXPECT_EQ(in_order.rc, c.what == "whole" ? 0 : ZOMP4_BAD_DATA) << in_order.out;
  }
}

namespace {

// What a read leaves besides the parts: the element table.
std::vector<int> element_table() {
  std::vector<int> t{Tot_num_elements, Num_elem_types};
  for (int k = 0; k < DEFINED_TYPES; ++k) t.push_back(Num_of_type[k]);
  return t;
}

// The binary forms in both byte orders, with the reversal the server is set to.
struct BinaryForm {
  const char* what;
  ZompForm form;
  Endian order;
  int swap;
};
const std::vector<BinaryForm> Binary_forms{{"c binary", ZompForm::CBinary, Endian::Big, 1},
                                           {"c binary native", ZompForm::CBinary, Endian::Little, 0},
                                           {"fortran", ZompForm::FortranBinary, Endian::Big, 1},
                                           {"fortran native", ZompForm::FortranBinary, Endian::Little, 0}};

// A grid of side x side nodes, numbered row by row from 1.
std::vector<ZompNode> grid_nodes(int side) {
  std::vector<ZompNode> n;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) n.push_back({float(i), float(j), float((3 * i + j) % 5)});
  return n;
}

// grid_nodes with a quadrilateral in every cell, row by row; quadrilateral k takes label_of(k).
Zomp4File grid_quads(int side, const std::function<int(int)>& label_of) {
  Zomp4File z;
  z.nodes = grid_nodes(side);
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1;
      z.labels.push_back(label_of(static_cast<int>(z.polygons.size())));
      z.polygons.push_back({a, a + 1, a + side + 1, a + side});
    }
  return z;
}

}  // namespace

// Lists longer than the pieces they are read in: runs across the ends of pieces, a run longer
// than a piece, bad entries and an open run in later pieces, both binary forms in both byte
// orders, a Fortran file a few bytes short; in order as on the pool, element table included.
TEST_F(Zomp4Geom, LongListsReadPieceByPieceAsOnThePool) {
  constexpr int side = 60, nodes = side * side;
  Zomp4File base;
  base.nodes = grid_nodes(side);
  auto quad = [&](int k, int label) {
    const int i = k % (side - 1), j = (k / (side - 1)) % (side - 1), a = j * side + i + 1;
    base.polygons.push_back({a, a + 1, a + side + 1, a + side});
    base.labels.push_back(label);
  };
  for (int k = 0; k < 3; ++k) base.polygons.push_back({k + 1, k + 2, k + side + 1}), base.labels.push_back(2);
  for (int k = 0; k < 5000; ++k) quad(k, 1 + (k / 700) % 3);
  std::vector<int> longest;
  for (int k = 0; k < 20000; ++k) longest.push_back(k % nodes + 1);
  base.polygons.push_back(longest);
  base.labels.push_back(1);
  for (int k = 0; k < 3000; ++k) {
    if (k % 97 == 5) {
      base.polygons.push_back({1, 2, 3, side + 3, side + 2, side + 1});
      base.labels.push_back(3);
    }
    quad(k + 11, k % 13 == 0 ? 0 : 1 + k % 2);
  }
  for (int k = 0; k < 2000; ++k) quad(k + 7, 3);
  const std::vector<int> whole = run_list(base.polygons);
  ASSERT_GT(whole.size(), size_t{50000});
  struct Case {
    const char* what;
    size_t at;  // entry changed, or none past the end
    int value;
    size_t cut;  // bytes cut off the file's end
  };
  const size_t none = SIZE_MAX;
  const std::vector<Case> cases{
      {"whole", none, 0, 0},
      {"0 in the second piece", 20001, 0, 0},
      {"above the count in the long run", 30000, nodes + 1, 0},
      {"INT32_MIN in the third piece", 40003, INT32_MIN, 0},
      {"0 as the last entry", whole.size() - 1, 0, 0},
      {"the last run never ends", whole.size() - 1, 7, 0},
      {"a few bytes short", none, 0, 6},
  };
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (const BinaryForm& f : Binary_forms)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.what) + ": " + c.what);
      Zomp4File z = base;
      z.form = f.form;
      z.order = f.order;
      z.polygon_list = whole;
      if (c.at != none) z.polygon_list[c.at] = c.value;
      std::string bytes = zomp4_file(z);
      bytes.resize(bytes.size() - c.cut);
      write_file(dir_ + "/long.geo", bytes);
      SwapBytes = f.swap;
      struct Got {
        int rc;
        std::string out;
        uint64_t digest;
        std::vector<int> table;
      };
      std::vector<Got> got;
      for (int threads : {0, 3}) {
        adjust_thread_pool(threads);
        Zomp_pool_min_per_thread = threads ? 1000 : min_per_thread;
        const int rc = read_name("long.geo", 1);
        got.push_back({rc, out_, part_store_digest(), element_table()});
        reset_part_store();
      }
      EXPECT_EQ(got[0].rc, c.at == none && c.cut == 0 ? 0 : c.cut ? 3 : ZOMP4_BAD_DATA) << got[0].out;
      EXPECT_EQ(got[1].rc, got[0].rc);
      EXPECT_EQ(got[1].out, got[0].out);
      EXPECT_EQ(got[1].digest, got[0].digest);
      if (got[0].rc == 0) {
        EXPECT_EQ(got[1].table, got[0].table);
        EXPECT_NE(got[0].out.find("Can't handle polygon 5004 with 20000 nodes"), std::string::npos);
      }
    }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
  SwapBytes = 1;
}

// Parts numbered from the node range their rows were written in: parts that use all of their
// range, from node 1 or further on, parts with holes in it, a sparse part, a label that comes
// back after another with two element types, hexagons, polygons left out among a label's; each
// part's nodes in global order with their coordinates and ids, its rows those of its polygons,
// in order as on the pool.
TEST_F(Zomp4Geom, PartsNumberedFromTheRangeTheirRowsWereWrittenIn) {
  constexpr int side = 40;
  Zomp4File z;
  z.form = ZompForm::CBinary;
  z.nodes = grid_nodes(side);
  auto at = [](int i, int j) { return j * side + i + 1; };
  auto quad = [&](int i, int j, int label) {
    z.polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    z.labels.push_back(label);
  };
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i + 1 < side; ++i) quad(i, j, 1);  // all of 1 .. 6 * side
  for (int j = 5; j < 10; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      quad(i, j, 2);  // all of its rows, with label 5 coming and going among them
      if (i % 3 == 0) quad(i, j + 11, 5);
      if (i % 7 == 1) {
        z.polygons.push_back({at(i, j + 12), at(i + 1, j + 12), at(i, j + 13)});
        z.labels.push_back(5);
      }
    }
  for (int j = 10; j < 15; ++j)
    for (int i = 0; i + 1 < side; i += 4) quad(i, j, 3);  // holes between the columns it uses
  quad(0, 15, 4);
  quad(side - 2, side - 2, 4);  // two quadrilaterals far apart
  for (int j = 24; j < 30; j += 2)
    for (int i = 0; i + 2 < side; i += 2) {
      const int a = at(i, j);
      z.polygons.push_back({a, a + 1, a + 2, a + side + 2, a + side + 1, a + side});
      z.labels.push_back(6);
    }
  for (int j = 31; j < 34; ++j)
    for (int i = 0; i + 1 < side; ++i) quad(i, j, i % 9 == 4 ? 0 : 7);
  expect_pools_read_as_in_order(z, {3}, 1);
  ASSERT_EQ(read(z), 0) << out_;
  ASSERT_EQ(Numparts, 7);
  for (int label = 1; label <= 7; ++label) {
    SCOPED_TRACE(label);
    const PART* p = Parts[slot_of(label)];
    // the nodes its polygons use, in global order
    std::vector<int> used;
    std::map<int, std::vector<std::vector<int>>> want;
    for (size_t k = 0; k < z.polygons.size(); ++k) {
      if (z.labels[k] != label) continue;
      std::vector<int> row = z.polygons[k];
      used.insert(used.end(), row.begin(), row.end());
      if (row.size() == 6) row = {row[0], row[2], row[4], row[1], row[3], row[5]};
      want[polygon_type_of(static_cast<int>(row.size()))].push_back(row);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    ASSERT_EQ(p->nnode, static_cast<int>(used.size()));
    for (int k = 1; k <= p->nnode; ++k) {
      const int g = used[static_cast<size_t>(k - 1)];
      ASSERT_EQ(p->nodeid[k], g) << k;
      ASSERT_EQ(p->fnode_map[k], g) << k;
      const ZompNode& n = z.nodes[static_cast<size_t>(g - 1)];
      ASSERT_EQ(p->coords[0][k], n[0]) << k;
      ASSERT_EQ(p->coords[1][k], n[1]) << k;
      ASSERT_EQ(p->coords[2][k], n[2]) << k;
    }
    for (int t : {3, 4, 5}) {
      SCOPED_TRACE(t);
      for (int e = 0; e < p->ne[t]; ++e)
        for (int c = 0; c < Conmany[t]; ++c) ASSERT_TRUE(p->ele_con[t][e][c] >= 1 && p->ele_con[t][e][c] <= p->nnode);
      EXPECT_EQ(rows(label, t), want[t]);
    }
  }
}

// A read that fails between the part build and the translation of a part leaves nothing for a
// later translation of other parts in the same slots.
TEST_F(Zomp4Geom, AReadThatFailsLeavesNoRangeForLaterParts) {
  constexpr int side = 30;
  Zomp4File z;
  z.form = ZompForm::CBinary;
  z.nodes = grid_nodes(side);
  // a part of one quadrilateral, translated first, then a band
  z.polygons.push_back({1, 2, side + 2, side + 1});
  z.labels.push_back(1);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1;
      z.polygons.push_back({a, a + 1, a + side + 1, a + side});
      z.labels.push_back(2);
    }
  write_file(dir_ + "/f.geo", zomp4_file(z));
  // parts of bars with as many node entries as the file's parts, over other nodes
  const int band_bars = (static_cast<int>(z.polygons.size()) - 1) * 2;
  auto translate_bars = [&] {
    reset_part_store();
    Nnode = side * side;
    EXPECT_EQ(t4_alloc(T4_COORDS, Nnode, 3, 0), 1);
    for (int i = 0; i < Nnode; ++i) T4.coords.p[i][0] = float(i), T4.coords.p[i][1] = 1, T4.coords.p[i][2] = 2;
    for (int s = 0; s < 2; ++s) {
      const int bars = s == 0 ? 2 : band_bars, from = s == 0 ? 200 : 300;
      parts_alloc(s);
      Parts[s]->gui_part_num = s + 1;
      Part_cross[s + 1] = s;
      ++Numparts;
      EXPECT_EQ(inpart_alloc(s, ELECON, 1, bars, 2, 1), 1);
      for (int e = 0; e < bars; ++e) Parts[s]->ele_con[1][e][0] = from + e, Parts[s]->ele_con[1][e][1] = from + e + 1;
      Parts[s]->ne[1] = Origs[s]->ne[1] = bars;
    }
    EXPECT_EQ(translator4M(1, 1), 0);
    return part_store_digest();
  };
  const uint64_t want = translate_bars();
  ASSERT_EQ(Numparts, 2);
  EXPECT_EQ(Parts[1]->nnode, band_bars + 1);
  bool reached = true;
  int k = 1;
  for (; k < 200 && reached; ++k) {
    SCOPED_TRACE(k);
    reset_part_store();
    Cx_alloc_fail_after = k;
    testing::internal::CaptureStderr();
    read_name("f.geo", 1);
    testing::internal::GetCapturedStderr();
    reached = Cx_alloc_fail_after == 0;
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(translate_bars(), want);
  }
  EXPECT_FALSE(reached);
  reset_part_store();
  t4_free(T4_COORDS);
}

// The extents and the planar test of coordinates taken piece by piece as they are read: zeros of
// both signs, a NaN or a node off the plane in a later piece or among the last nodes, in both
// binary forms and byte orders, as node by node.
TEST_F(Zomp4Geom, ExtentsTakenAsTheCoordinatesAreRead) {
  constexpr int nodes = 12001;  // three pieces and a node over whole quads of nodes
  struct Case {
    const char* what;
    std::function<void(std::vector<ZompNode>&)> edit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {"plain", [](std::vector<ZompNode>&) {}},
      {"-0 before +0 in x, in a later piece", [](std::vector<ZompNode>& v) {
         for (ZompNode& n : v) n[0] = std::fabs(n[0]) + 1.0f;
         v[7000][0] = -0.0f;
         v[9000][0] = 0.0f;
       }},
      {"a NaN in a later piece", [nan](std::vector<ZompNode>& v) { v[8100][1] = nan; }},
      {"a NaN in the last node", [nan](std::vector<ZompNode>& v) { v[nodes - 1][2] = nan; }},
      {"off the plane in a later piece", [](std::vector<ZompNode>& v) { v[11000][2] = 2.0f; }},
      {"off the plane in the last node", [](std::vector<ZompNode>& v) { v[nodes - 1][2] = 2.0f; }},
      {"lowest y in the last quad of nodes", [](std::vector<ZompNode>& v) { v[nodes - 3][1] = -1.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zomp4File z;
    for (int i = 0; i < nodes; ++i) z.nodes.push_back({float(i % 61) - 30.0f, float(i / 61) * 0.25f, 1.5f});
    c.edit(z.nodes);
    z.polygons = {{1, 2, 3, 4}};
    z.labels = {1};
    Zomp2d = 1;
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    for (size_t i = 0; i < z.nodes.size(); ++i) {
      const ZompNode& v = z.nodes[i];
      widen_model_extents(v[0], v[1], v[2], i == 0);
      if (Zomp2d_zval == ZOMP2D_UNKNOWN)
        Zomp2d_zval = v[2];
      else if (v[2] != Zomp2d_zval)
        Zomp2d = 0;
    }
    const std::array<float, 7> want{EXmin, EXmax, EYmin, EYmax, EZmin, EZmax, Zomp2d_zval};
    const int want_2d = Zomp2d;
    for (const BinaryForm& f : Binary_forms) {
      SCOPED_TRACE(f.what);
      z.form = f.form;
      z.order = f.order;
      SwapBytes = f.swap;
      Zomp2d_zval = ZOMP2D_UNKNOWN;
      EXmin = EXmax = EYmin = EYmax = EZmin = EZmax = 99.0f;
      ASSERT_EQ(read(z), 0) << out_;
      const std::array<float, 7> got{EXmin, EXmax, EYmin, EYmax, EZmin, EZmax, Zomp2d_zval};
      for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]));
      }
      EXPECT_EQ(Zomp2d, want_2d);
      reset_part_store();
    }
  }
  SwapBytes = 1;
}

// Labels read piece by piece: labels below 1 in every piece, the largest label only in the last
// piece, a label above twelve bits; in order as on the pool, element table included.
TEST_F(Zomp4Geom, LabelsReadPieceByPieceAsOnThePool) {
  constexpr int side = 150;
  Zomp4File base =
      grid_quads(side, [](int k) { return k % 101 == 7 ? -5 : k % 103 == 9 ? 0 : k % 211 == 3 ? 4097 : 1 + k % 3; });
  ASSERT_GT(base.polygons.size(), size_t{20000});
  for (size_t k = base.labels.size() - 40; k < base.labels.size(); ++k) base.labels[k] = 9;
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (const BinaryForm& f : Binary_forms) {
    SCOPED_TRACE(f.what);
    Zomp4File z = base;
    z.form = f.form;
    z.order = f.order;
    SwapBytes = f.swap;
    std::vector<int> tables[2];
    for (int threads : {0, 3}) {
      adjust_thread_pool(threads);
      Zomp_pool_min_per_thread = threads ? 1000 : min_per_thread;
      ASSERT_EQ(read(z), 0) << out_;
      tables[threads ? 1 : 0] = element_table();
      EXPECT_EQ(Numparts, 4) << threads;
      EXPECT_EQ(elements(9), 40) << threads;
      reset_part_store();
    }
    EXPECT_EQ(tables[1], tables[0]);
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
  SwapBytes = 1;
}

// A node map left set by other work is cleared before the parts are translated on the pool: a
// sparse part, numbered through the map, then gets the nodes it does in order.
TEST_F(Zomp4Geom, NodeMapLeftSetByOtherWorkIsClearedForThePool) {
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  constexpr int side = 30;
  Zomp4File z;
  z.nodes = grid_nodes(side);
  z.form = ZompForm::CBinary;
  auto quad = [&](int a, int label) {
    z.polygons.push_back({a, a + 1, a + side + 1, a + side});
    z.labels.push_back(label);
  };
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i + 1 < side; ++i) quad(j * side + i + 1, 1);  // a whole band
  for (int j = 6; j < 9; ++j)
    for (int i = 0; i + 1 < side; i += 3) quad(j * side + i + 1, 2);  // a band with holes
  quad(1, 3);
  quad((side - 2) * side + side - 1, 3);  // sparse: two quadrilaterals far apart
  const PooledRead in_order = read_on_pool(z, 0, Zomp_pool_min_per_thread);
  ASSERT_EQ(in_order.rc, 0) << in_order.out;
  const int nodes = side * side;
  for (int32_t junk : {1, -1, nodes, INT32_MAX}) {
    SCOPED_TRACE(junk);
    // a map longer than the model's, every entry set
    ASSERT_EQ(temp_alloc(T_FLINT, nodes + 50, 0, 0), 1);
    std::fill(TA.flint.p, TA.flint.p + nodes + 50, junk);
    const PooledRead pooled = read_on_pool(z, 3, 1);
    EXPECT_EQ(pooled.rc, in_order.rc);
    EXPECT_EQ(pooled.out, in_order.out);
    EXPECT_EQ(pooled.digest, in_order.digest);
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

namespace {

// Models whose parts' node ranges overlap from one to the next: a whole band, a band with holes
// over the nodes the band before used, more labels than a flag byte has bits (interleaved, with
// 6- and 8-node polygons and a label whose 12 bits are 0), and polygons that reach past the
// nodes of a smaller model; rows walked backwards with each quadrilateral's lowest node last (a
// band's lowest node then only in the last quadrilateral of a block of its own), and a band whose
// label keeps 0 in its 12 bits.
struct RangeModel {
  const char* what;
  int side;
  int labels;  // labels 1..labels take the rows in turn
  int hole;    // every hole-th quadrilateral is left out (0: none)
  bool backwards = false;
  int big = 0;  // this label is written 4096
};
const std::vector<RangeModel> Range_models{{"two whole bands", 24, 2, 0},
                                           {"bands with holes", 24, 2, 3},
                                           {"eleven labels", 30, 11, 0},
                                           {"smaller model", 12, 1, 5},
                                           {"eleven labels with holes", 30, 11, 4},
                                           {"rows walked backwards", 17, 2, 0, true},
                                           {"a band of label 4096", 17, 3, 0, true, 2}};

Zomp4File range_model(const RangeModel& m) {
  Zomp4File z;
  z.form = ZompForm::CBinary;
  z.nodes = grid_nodes(m.side);
  const int side = m.side;
  int k = 0;
  for (int j = 0; j + 1 < side; ++j)
    for (int c = 0; c + 1 < side; ++c, ++k) {
      if (m.hole && k % m.hole == 1) continue;
      const int i = m.backwards ? side - 2 - c : c;
      const int a = j * side + i + 1;
      int label = 1 + (j * m.labels) / (side - 1);
      if (label == m.big) label = 4096;
      if (m.backwards) {
        z.polygons.push_back({a + 1, a + side + 1, a + side, a});
        z.labels.push_back(label);
        continue;
      }
      if (m.labels > 8 && i + 2 < side && j + 2 < side && i % 5 == 2) {
        // a hexagon and an octagon over the next cells
        z.polygons.push_back({a, a + 1, a + 2, a + side + 2, a + side + 1, a + side});
        z.labels.push_back(label);
        z.polygons.push_back({a, a + 1, a + 2, a + side + 2, a + 2 * side + 2, a + 2 * side + 1, a + 2 * side, a + side});
        z.labels.push_back(j % 2 ? 4096 : label);
        continue;
      }
      z.polygons.push_back({a, a + 1, a + side + 1, a + side});
      z.labels.push_back(label);
    }
  return z;
}

}  // namespace

// Reads one after another of models whose parts overlap the nodes of the parts before: each read
// in order gives what the pool gives, after reads of other models, after a read that failed, and
// read twice.
TEST_F(Zomp4Geom, ReadsOneAfterAnotherNumberPartsAsEachAlone) {
  std::vector<PooledRead> alone;
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  for (const RangeModel& m : Range_models) {
    SCOPED_TRACE(m.what);
    alone.push_back(expect_pools_read_as_in_order(range_model(m), {3}, 1));
    EXPECT_EQ(alone.back().rc, 0) << alone.back().out;
    // the element table too
    read_on_pool(range_model(m), 0, min_per_thread);
    const std::vector<int> in_order = element_table();
    read_on_pool(range_model(m), 3, 1);
    EXPECT_EQ(element_table(), in_order);
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
  const size_t n = Range_models.size();
  for (size_t round = 0; round < 2 * n; ++round) {
    const size_t i = (round * 3 + 1) % n;
    SCOPED_TRACE(Range_models[i].what);
    SCOPED_TRACE(round);
    if (round % 3 == 2) {
      // a read that fails part way first, at an allocation that moves from round to round
      reset_part_store();
      Cx_alloc_fail_after = static_cast<int>(5 + 4 * round);
      testing::internal::CaptureStderr();
      read(range_model(Range_models[(i + 1) % n]));
      testing::internal::GetCapturedStderr();
      Cx_alloc_fail_after = 0;
    }
    reset_part_store();
    const PooledRead again = read_on_pool(range_model(Range_models[i]), 0, Zomp_pool_min_per_thread);
    EXPECT_EQ(again.rc, alone[i].rc);
    EXPECT_EQ(again.out, alone[i].out);
    EXPECT_EQ(again.digest, alone[i].digest);
  }
}

// A read that fails at any allocation leaves every part it did not translate with the global
// node numbers of its polygons, and every part it translated with its own nodes.
TEST_F(Zomp4Geom, PartsLeftByAFailedReadHoldTheirPolygonsNodes) {
  const RangeModel m{"three labels", 20, 3, 0};
  const Zomp4File z = range_model(m);
  bool reached = true;
  for (int k = 1; k < 300 && reached; ++k) {
    SCOPED_TRACE(k);
    reset_part_store();
    Cx_alloc_fail_after = k;
    testing::internal::CaptureStderr();
    read(z);
    testing::internal::GetCapturedStderr();
    reached = Cx_alloc_fail_after == 0;
    Cx_alloc_fail_after = 0;
    for (int label = 1; label <= m.labels; ++label) {
      const int s = slot_of(label);
      if (s < 0) continue;
      SCOPED_TRACE(label);
      const PART* p = Parts[s];
      std::vector<std::vector<int>> want, got;
      for (size_t q = 0; q < z.polygons.size(); ++q)
        if (z.labels[q] == label) want.push_back(z.polygons[q]);
      for (int e = 0; e < p->ne[5]; ++e) {
        std::vector<int> row;
        for (int c = 0; c < 4; ++c) {
          const int v = p->ele_con[5][e][c];
          if (p->nnode > 0) {
            ASSERT_TRUE(v >= 1 && v <= p->nnode) << v;
            row.push_back(p->nodeid[v]);
          } else {
            row.push_back(v);
          }
        }
        got.push_back(row);
      }
      want.resize(got.size());
      EXPECT_EQ(got, want);
    }
  }
  EXPECT_FALSE(reached);
  reset_part_store();
}

namespace {

// Runs of quadrilaterals each one up from the one before in every corner, then a step of two in
// one corner: short runs, runs about a vector of flags long and long ones.
struct CornerRun {
  int length;
  int corner;  // the corner that steps by two into the next run
};
const std::vector<CornerRun> Corner_runs{{1, 0},  {2, 1},  {15, 2}, {16, 3}, {17, 0}, {31, 1},
                                         {32, 2}, {40, 3}, {1, 1},  {3, 2},  {64, 0}, {5, 3}};

// Two labels over those runs, the second's nodes a quarter of a corner's span up, so that the
// parts share half their nodes.
Zomp4File corner_runs_model() {
  int quads = 0;
  for (const CornerRun& r : Corner_runs) quads += r.length;
  const int span = 2 * quads;  // a corner's nodes
  Zomp4File z;
  z.form = ZompForm::CBinary;
  z.nodes = grid_nodes(1);
  for (int g = 1; g < 5 * span; ++g) z.nodes.push_back({float(g % span), float(g / span), 0.0f});
  for (int label = 1; label <= 2; ++label) {
    std::array<int, 4> v{};
    for (int c = 0; c < 4; ++c) v[static_cast<size_t>(c)] = 1 + c * span + (label - 1) * span / 4;
    for (const CornerRun& r : Corner_runs) {
      for (int q = 0; q < r.length; ++q) {
        z.polygons.push_back({v[0], v[1], v[2], v[3]});
        z.labels.push_back(label);
        for (int& x : v) ++x;
      }
      ++v[static_cast<size_t>(r.corner)];
    }
  }
  return z;
}

}  // namespace

// Quadrilaterals that step by one in every corner over runs of every length, broken in each
// corner in turn, in two labels over shared nodes: in order as on the pool, and each part
// holding exactly the nodes of its polygons.
TEST_F(Zomp4Geom, QuadrilateralRunsNumberTheNodesOfTheirCorners) {
  const Zomp4File z = corner_runs_model();
  const PooledRead in_order = expect_pools_read_as_in_order(z, {3}, 1);
  ASSERT_EQ(in_order.rc, 0) << in_order.out;
  ASSERT_EQ(read(z), 0) << out_;
  for (int label = 1; label <= 2; ++label) {
    SCOPED_TRACE(label);
    std::vector<std::vector<int>> want;
    std::vector<int> used;
    for (size_t q = 0; q < z.polygons.size(); ++q)
      if (z.labels[q] == label) {
        want.push_back(z.polygons[q]);
        used.insert(used.end(), z.polygons[q].begin(), z.polygons[q].end());
      }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    EXPECT_EQ(rows(label, 5), want);
    const PART* p = Parts[slot_of(label)];
    ASSERT_EQ(p->nnode, static_cast<int>(used.size()));
    EXPECT_EQ(std::vector<int>(p->nodeid + 1, p->nodeid + 1 + p->nnode), used);
  }
}

namespace {

// Quadrilaterals of a grid in label bands of `band` polygons starting `offset` into a band, one
// triangle among them at `triangle` (none when negative).
Zomp4File band_model(ZompForm form, int band, int offset, int labels, int triangle) {
  constexpr int side = 24;
  Zomp4File z;
  z.form = form;
  z.nodes = grid_nodes(side);
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1, q = static_cast<int>(z.polygons.size());
      if (q == triangle)
        z.polygons.push_back({a, a + 1, a + side + 1});
      else
        z.polygons.push_back({a, a + 1, a + side + 1, a + side});
      z.labels.push_back(1 + ((q + offset) / band) % labels);
    }
  return z;
}

}  // namespace

// Long stretches of quadrilaterals of one label met by the list pass and written by the build
// as one: bands that change label inside a block of sixteen and at its ends, in order as on the
// pool; and a read after one that failed at any allocation gives what it gives alone, in every
// form, whatever stretches the failed read had found.
TEST_F(Zomp4Geom, StretchesOfOneReadAreNotTakenByTheNext) {
  const Zomp4File first = band_model(ZompForm::CBinary, 64, 0, 2, -1);
  struct Later {
    const char* what;
    Zomp4File z;
  };
  const std::vector<Later> later = {
      {"bands of 48 from 16 on, binary", band_model(ZompForm::CBinary, 48, 16, 3, -1)},
      {"two labels turning every block of sixteen, binary", band_model(ZompForm::CBinary, 16, 0, 2, -1)},
      {"bands of 40 and a triangle, binary", band_model(ZompForm::CBinary, 40, 8, 2, 100)},
      {"bands of 48 from 16 on, text", band_model(ZompForm::Ascii, 48, 16, 3, -1)},
      {"bands of 24 and a triangle, text", band_model(ZompForm::Ascii, 24, 3, 4, 37)},
      {"two labels in bands of 30, text", band_model(ZompForm::Ascii, 30, 0, 2, -1)},
  };
  ASSERT_EQ(expect_pools_read_as_in_order(first, {3}, 1).rc, 0);
  for (const Later& l : later) {
    SCOPED_TRACE(l.what);
    const PooledRead alone = expect_pools_read_as_in_order(l.z, {3}, 1);
    ASSERT_EQ(alone.rc, 0) << alone.out;
    write_file(dir_ + "/first.geo", zomp4_file(first));
    bool reached = true;
    for (int k = 1; k < 200 && reached; ++k) {
      SCOPED_TRACE(k);
      reached = read_failing_at("first.geo", k);
      reset_part_store();
      const PooledRead again = read_on_pool(l.z, 0, Zomp_pool_min_per_thread);
      EXPECT_EQ(again.rc, alone.rc);
      EXPECT_EQ(again.out, alone.out);
      EXPECT_EQ(again.digest, alone.digest);
    }
    EXPECT_FALSE(reached);
  }
}

namespace {

// Whether every row pointer of the coordinates' slot starts its row of the block.
bool coord_rows_point_into_block() {
  if (!T4.coords.p) return true;
  for (int i = 0; i < T4.coords.rows; ++i)
    if (T4.coords.p[i] != T4.coords.p[0] + static_cast<int64_t>(i) * T4.coords.cols) return false;
  return true;
}

// z in a form and byte order, the server set to reverse as that order needs.
Zomp4File in_form(Zomp4File z, ZompForm form, Endian order, int swap) {
  z.form = form;
  z.order = order;
  SwapBytes = swap;
  return z;
}

// The coordinates' slot let go, so that the next read has it fresh.
void drop_coords() {
  const int keep = Geom_change;
  Geom_change = 0;
  t4_free(T4_COORDS);
  Geom_change = keep;
}

}  // namespace

// The coordinates of a read, kept for a re-read or left by a read that failed at any allocation,
// are reached through their row pointers as after any other allocation; growing and clearing
// the slot after a read reaches its rows the same way.
TEST_F(Zomp4Geom, CoordinatesLeftByAReadAreReachedThroughTheirRows) {
  constexpr int side = 12;
  const Zomp4File base = grid_quads(side, [](int k) { return 1 + k / (side - 1) % 3; });
  struct Case {
    const char* what;
    ZompForm form;
    Endian order;
    int swap;
    int geom_change;
  };
  const std::vector<Case> cases = {
      {"c binary", ZompForm::CBinary, Endian::Big, 1, 0},
      {"c binary kept for a re-read", ZompForm::CBinary, Endian::Big, 1, 2},
      {"c binary native kept", ZompForm::CBinary, Endian::Little, 0, 1},
      {"fortran kept", ZompForm::FortranBinary, Endian::Big, 1, 2},
      {"text", ZompForm::Ascii, Endian::Big, 1, 0},
      {"text kept", ZompForm::Ascii, Endian::Big, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Zomp4File z = in_form(base, c.form, c.order, c.swap);
    Geom_change = c.geom_change;
    drop_coords();
    ASSERT_EQ(read(z), 0) << out_;
    ASSERT_EQ(T4.coords.p != nullptr, c.geom_change != 0);
    EXPECT_TRUE(coord_rows_point_into_block());
    if (T4.coords.p) {
      ASSERT_GE(T4.coords.rows, side * side);
      for (int i = 0; i < side * side; ++i) {
        const ZompNode& n = z.nodes[static_cast<size_t>(i)];
        EXPECT_EQ(std::vector<float>(T4.coords.p[i], T4.coords.p[i] + 3), std::vector<float>(n.begin(), n.end())) << i;
      }
      // a larger slot cleared: the old rows are reached through their pointers
      ASSERT_EQ(t4_alloc(T4_COORDS, side * side + 7, 3, 1), 1);
      EXPECT_TRUE(coord_rows_point_into_block());
      for (int i = 0; i < side * side + 7; ++i)
        EXPECT_EQ(std::vector<float>(T4.coords.p[i], T4.coords.p[i] + 3), std::vector<float>(3, 0.0f)) << i;
    }
    write_file(dir_ + "/failing.geo", zomp4_file(z));
    bool reached = true;
    int left = 0;
    for (int k = 1; k < 200 && reached; ++k) {
      SCOPED_TRACE(k);
      drop_coords();
      reached = read_failing_at("failing.geo", k);
      left += T4.coords.p != nullptr;
      EXPECT_TRUE(coord_rows_point_into_block());
      // the slot then serves the next use as any other allocation left it
      ASSERT_EQ(t4_alloc(T4_COORDS, side * side, 3, 1), 1);
      EXPECT_TRUE(coord_rows_point_into_block());
      EXPECT_EQ(T4.coords.p[side * side - 1][2], 0.0f);
    }
    EXPECT_FALSE(reached);
    EXPECT_GT(left, 0) << "some failures come after the coordinates";
  }
  Geom_change = 0;
  drop_coords();
  // slot 0 taken unindexed, then cleared through its pointers
  ASSERT_EQ(t4_alloc_coords_unindexed(50, 3), 1);
  for (int i = 0; i < 50; ++i) t4_node_row(i)[1] = float(i + 1);
  ASSERT_EQ(t4_alloc(T4_COORDS, 50, 3, 1), 1);
  EXPECT_TRUE(coord_rows_point_into_block());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(T4.coords.p[i][1], 0.0f) << i;
  drop_coords();
}

// A node map left set by other work is cleared before the first part that is numbered through
// it, in order as on the pool, wherever that part comes among the parts numbered over their
// range (which leave the map as they found it).
TEST_F(Zomp4Geom, NodeMapLeftSetByOtherWorkIsClearedForTheFirstPartThatNeedsIt) {
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  constexpr int side = 30, nodes = side * side;
  // labels: 1 a whole band, 2 a band with holes, 3 two quadrilaterals far apart (sparse)
  auto quads_of = [](int label) {
    std::vector<int> a;
    if (label == 1)
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i + 1 < side; ++i) a.push_back(j * side + i + 1);
    if (label == 2)
      for (int j = 6; j < 9; ++j)
        for (int i = 0; i + 1 < side; i += 3) a.push_back(j * side + i + 1);
    if (label == 3) a = {1, (side - 2) * side + side - 1};
    return a;
  };
  struct Case {
    const char* what;
    std::vector<int> labels;  // in the order their polygons come
  };
  const std::vector<Case> cases = {
      {"sparse part last", {1, 2, 3}},
      {"sparse part first", {3, 1, 2}},
      {"sparse part between", {2, 3, 1}},
      {"no sparse part", {1, 2}},
      {"only the sparse part", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zomp4File z;
    z.nodes = grid_nodes(side);
    z.form = ZompForm::CBinary;
    for (int label : c.labels)
      for (int a : quads_of(label)) {
        z.polygons.push_back({a, a + 1, a + side + 1, a + side});
        z.labels.push_back(label);
      }
    // the map as a read leaves it, then set by other work
    ASSERT_EQ(temp_alloc(T_FLINT, nodes + 50, 0, 1), 1);
    const PooledRead clean = read_on_pool(z, 0, min_per_thread);
    ASSERT_EQ(clean.rc, 0) << clean.out;
    for (int32_t junk : {1, -1, nodes, INT32_MAX})
      for (int threads : {0, 3}) {
        SCOPED_TRACE(junk);
        SCOPED_TRACE(threads);
        ASSERT_EQ(temp_alloc(T_FLINT, nodes + 50, 0, 0), 1);
        std::fill(TA.flint.p, TA.flint.p + nodes + 50, junk);
        const PooledRead r = read_on_pool(z, threads, threads ? 1 : min_per_thread);
        EXPECT_EQ(r.rc, clean.rc);
        EXPECT_EQ(r.out, clean.out);
        EXPECT_EQ(r.digest, clean.digest);
      }
  }
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

namespace {

// Rows by 12-bit label and type that the polygons of z give one at a time.
std::map<std::pair<int, int>, std::vector<std::vector<int>>> rows_one_at_a_time(const Zomp4File& z) {
  std::map<std::pair<int, int>, std::vector<std::vector<int>>> want;
  for (size_t p = 0; p < z.polygons.size(); ++p) {
    const std::vector<int>& poly = z.polygons[p];
    const int n = static_cast<int>(poly.size()), label = z.labels[p] < 1 ? 0 : z.labels[p] & 0xFFF;
    if (polygon_type_of(n) < 0 || label == 0) continue;
    std::vector<int> row;
    for (int k = 0; k < n; k += n >= 6 ? 2 : 1) row.push_back(poly[static_cast<size_t>(k)]);
    for (int k = 1; n >= 6 && k < n; k += 2) row.push_back(poly[static_cast<size_t>(k)]);
    want[{label, polygon_type_of(n)}].push_back(row);
  }
  return want;
}

}  // namespace

// Blocks of quadrilaterals of one label are built without polygon records: the polygons with
// records next to them (of the same 12-bit label but another value, of another label cut by a
// block boundary) and the records a kept slot holds from an earlier read give the rows one
// polygon at a time would give.
TEST_F(Zomp4Geom, QuadrilateralBlocksWithoutRecordsMeetPolygonsOfTheirLabel) {
  const std::vector<std::pair<const char*, std::vector<Stretch>>> cases{
      {"label 4097 just before a block of label 1", {{1, 4, 4097}, {40, 4, 1}, {3, 4, 4097}, {17, 4, 1}}},
      {"records of label 2 just before a block of label 3", {{1, 4, 1}, {15, 4, 2}, {32, 4, 3}, {5, 4, 2}}},
      {"a block of label 1 just before label 4097", {{32, 4, 1}, {5, 4, 4097}, {16, 4, 1}, {1, 3, 1}}},
      {"blocks of two labels with single quadrilaterals between", {{3, 4, 1}, {13, 4, 2}, {16, 4, 2}, {16, 4, 1}, {9, 4, 2}}},
  };
  // an earlier read, kept for a re-read, whose records all say quadrilaterals of label 2 lying
  // back to back: its labels of one 12-bit value turn every polygon, so it has no blocks
  Zomp4File earlier = stretch_model({{80, 4, 2}}, 91);
  for (size_t p = 0; p < earlier.labels.size(); ++p) earlier.labels[p] = p % 2 ? 4098 : 2;
  for (const auto& [what, stretches] : cases) {
    SCOPED_TRACE(what);
    const Zomp4File z = stretch_model(stretches, 91);
    const auto want = rows_one_at_a_time(z);
    for (int kept : {0, 2}) {
      SCOPED_TRACE(kept);
      reset_part_store();
      Geom_change = kept;
      if (kept) {
        ASSERT_EQ(read(earlier), 0) << out_;
      }
      ASSERT_EQ(read(z, kept ? 0 : 1), 0) << out_;
      for (int label = 1; label <= 3; ++label) {
        for (int t : {3, 5}) {
          SCOPED_TRACE(label * 100 + t);
          const auto it = want.find({label, t});
          EXPECT_EQ(rows(label, t), it == want.end() ? std::vector<std::vector<int>>{} : it->second);
        }
      }
    }
  }
  Geom_change = 0;
}
