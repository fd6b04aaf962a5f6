// Parts of a single element through the real server: a plate (one quad4), a facet (one tria3),
// a bar (one bar2) and a brick (one hexa8, also drawn by its border). Every per-element output
// gives one entry per drawn polygon, also when that is a single one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casewriter.h"
#include "fieldcase.h"
#include "geomsession.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

// Starts a real server on a small case written to a temporary directory, builds four parts of one
// element each and checks what the per-element commands send back. Values, ids and positions all
// follow from the table of parts, so the expected replies are computed from the same data that was
// written to the files. The commands are dialogues: replies have to be read in order, including
// those a test doesn't check, or the next read would be out of step. The fixture loads the
// variables before a test asks for their values.
constexpr int kQuad = 1, kTria = 2, kBar = 3, kHexa = 4;  // file labels = client numbers
constexpr int kSlotScalar = 1, kSlotVector = 2;
constexpr int kElemIdBase = 700;
constexpr int kTypeBar2 = 1, kTypeTria3 = 3, kTypeQuad4 = 5, kTypeHexa8 = 13;

// Values differ by part, so a value taken from another part shows up: the tria has 20.5 and the
// vector 20, 21, 22.
float scalar_of(int part) { return 10.0f * static_cast<float>(part) + 0.5f; }
float vector_of(int part, int c) { return 10.0f * static_cast<float>(part) + static_cast<float>(c); }

struct OnePart {
  int label, type;
  std::vector<std::vector<float>> xyz;
};
const OnePart kParts[] = {
    {kQuad, kTypeQuad4, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},
    {kTria, kTypeTria3, {{0, 0, 1}, {3, 0, 1}, {0, 3, 1}}},
    {kBar, kTypeBar2, {{0, 0, 2}, {4, 0, 2}}},
    {kHexa, kTypeHexa8, {{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}, {5, 0, 1}, {6, 0, 1}, {6, 1, 1}, {5, 1, 1}}},
};

// The mean of the nodes, (1, 1, 0) for the quad and (5.5, 0.5, 0.5) for the brick. The results are
// exact in float, which lets the tests compare with plain equality.
std::vector<float> centre_of(const OnePart& p) {
  std::vector<float> c(3, 0.0f);
  for (const auto& n : p.xyz)
    for (int a = 0; a < 3; ++a) c[static_cast<size_t>(a)] += n[static_cast<size_t>(a)];
  for (float& v : c) v /= static_cast<float>(p.xyz.size());
  return c;
}

void write_dataset(const std::string& dir) {
  GeomModel m;
  m.element_mode = "given";
  VarFile es, ev;
  es.desc = "element scalar";
  ev.desc = "element vector";
  ev.components = 3;
  for (const OnePart& p : kParts) {
    std::vector<int> conn;
    for (const auto& n : p.xyz) conn.push_back(add_node(m, n[0], n[1], n[2]));
    ElemSection s = section(p.type, conn);
    // The ids are 701 to 704, so an id can't be mistaken for a part label or an element index.
    s.ids = {kElemIdBase + p.label};
    m.parts.push_back(section_part(p.label, type_word(p.type), {s}));
    VarSection vs, vv;
    // The variable sections carry the same type word as the geometry section of their part, with
    // one value, or one triple, for its single element.
    vs.keyword = vv.keyword = type_word(p.type);
    vs.values = {scalar_of(p.label)};
    vv.values = {vector_of(p.label, 0), vector_of(p.label, 1), vector_of(p.label, 2)};
    es.parts.push_back(VarPart{p.label, {vs}});
    ev.parts.push_back(VarPart{p.label, {vv}});
  }
  const WriteOptions o;
  write_file(dir + "/m.geo", write_geometry(m, o));
  write_file(dir + "/es.var", write_varfile(es, o));
  write_file(dir + "/ev.var", write_varfile(ev, o));
  CaseDescription d;
  d.geometry.model = "m.geo";
  d.time_sets = {CaseTimeSet{1, "", 1, -1, -1, {}, {0.0f}}};
  CaseVariable s = file_variable("scalar per element", "es", "es.var");
  CaseVariable v = file_variable("vector per element", "ev", "ev.var");
  // Both variables refer to time set 1, the only one, which has a single step at time 0.
  s.tset = v.tset = 1;
  d.variables = {s, v};
  write_file(dir + "/m.case", case_file_text(d));
}

// Drawn polygons of a part in a resolved mode: the brick's border is its six faces.
int polygons(const OnePart& p, int mode) {
  // Mode 5 draws 12 polygons for a part of any element type, even the bar.
  if (mode == 5) return 12;
  return p.type == kTypeHexa8 ? 6 : 1;
}
// Mode 0 resolves to the border, mode 1, for the brick and to mode 3 for the other parts; modes 3
// and 5 stay as they are.
int resolved(const OnePart& p, int mode) { return mode == 0 ? (p.type == kTypeHexa8 ? 1 : 3) : mode; }

class OneElement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("oneelem");
    write_dataset(dir_);
    ASSERT_TRUE(s_.start());
    ASSERT_TRUE(read_case_files(s_, dir_, "m.case", "m.geo"));
    BuiltParts b = create_parts(s_, {kQuad, kTria, kBar, kHexa});
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(b.clients, (std::vector<int>{kQuad, kTria, kBar, kHexa}));
    // the brick's border is built by its first mode 0 download
    Download d = loadp_many(s_, {kHexa}, {0});
    ASSERT_EQ(d.polys, std::vector<int>{6});
    // The slot numbers match the order of the variables in the case description, scalar first.
    // Reading each status before the next command keeps the dialogue in step.
    for (int slot : {kSlotScalar, kSlotVector}) {
      s_.command(slot == kSlotScalar ? "add scalar" : "add vector");
      s_.send_int(slot);
      ASSERT_EQ(s_.recv_int(), 0);
    }
  }
  void TearDown() override {
    s_.command("Exit");
    // The exit status is checked after each test, so a server that fails on the way out is noticed
    // as well.
    EXPECT_EQ(s_.wait_exit(), 0);
  }
  std::string dir_;
  ServerSession s_;
};

std::vector<float> expected_values(const OnePart& p, int mode, bool vec) {
  std::vector<float> want;
  // An element's value is repeated for each of its polygons: the brick in mode 0 or 3 expects six
  // times 40.5. Mode 5 polygons carry zeros, with three per polygon for a vector.
  for (int k = 0; k < polygons(p, mode); ++k)
    for (int c = 0; c < (vec ? 3 : 1); ++c)
      want.push_back(mode == 5 ? 0.0f : vec ? vector_of(p.label, c) : scalar_of(p.label));
  return want;
}

TEST_F(OneElement, ListDownloadsSendOneValuePerPolygon) {
  for (bool vec : {false, true}) {
    for (const OnePart& p : kParts) {
      for (int mode : {0, 3, 5}) {
        SCOPED_TRACE(std::string(vec ? "vector " : "scalar ") + type_word(p.type) + " mode " + std::to_string(mode));
        s_.command(vec ? "load vector parts" : "load scalar parts");
        s_.send_int(1);
        s_.send_ints({p.label});
        // The mode goes out as asked, and the reply names the resolved one: 0 for the brick comes
        // back as 1.
        s_.send_ints({mode});
        s_.send_int(vec ? kSlotVector : kSlotScalar);
        EXPECT_EQ(s_.recv_ints(), std::vector<int>{vec ? kSlotVector : kSlotScalar});
        EXPECT_EQ(s_.recv_ints(), std::vector<int>{resolved(p, mode)});
        std::vector<int> counts = s_.recv_ints();
        // This array isn't checked but must be read to reach the ones behind it.
        s_.recv_ints();
        EXPECT_EQ(s_.recv_ints(), std::vector<int>{1});
        EXPECT_EQ(s_.recv_int(), 0);
        // A wrong count stops the test here, before the values are read with a length that can't
        // match.
        ASSERT_EQ(counts, std::vector<int>{polygons(p, mode)});
        EXPECT_EQ(vec ? s_.recv_vectors() : s_.recv_floats(), expected_values(p, mode, vec));
      }
    }
  }
}

TEST_F(OneElement, LoadResultsSendsOneValuePerPolygon) {
  for (const OnePart& p : kParts) {
    for (int mode : {0, 3, 5}) {
      SCOPED_TRACE(std::string(type_word(p.type)) + " mode " + std::to_string(mode));
      s_.command("load results");
      s_.send_int(p.label);
      // The server confirms the part before it takes the mode, so this read comes between the two
      // sends.
      ASSERT_EQ(s_.recv_int(), 1);
      s_.send_int(mode);
      // One request returns all loaded variables, the scalar first and then the vector, each with
      // its own slot, polygon count and status ahead of its values.
      for (bool vec : {false, true}) {
        ASSERT_EQ(s_.recv_int(), 1);
        EXPECT_EQ(s_.recv_int(), vec ? kSlotVector : kSlotScalar);
        EXPECT_EQ(s_.recv_int(), polygons(p, mode));
        EXPECT_EQ(s_.recv_int(), 0);
        EXPECT_EQ(vec ? s_.recv_vectors() : s_.recv_floats(), expected_values(p, mode, vec));
      }
    }
  }
}

TEST_F(OneElement, LabelsAndCentresOfTheOnlyElement) {
  for (const OnePart& p : kParts) {
    SCOPED_TRACE(type_word(p.type));
    s_.command("get elem labels");
    s_.send_int(p.label);
    ASSERT_EQ(s_.recv_int(), 1);
    ASSERT_EQ(s_.recv_int(), 1);
    s_.send_int(-1);
    s_.send_float(0.0f);
    LabelDownload l = recv_label_chunks(s_);
    EXPECT_EQ(l.labels, std::vector<int>{kElemIdBase + p.label});

    const std::vector<float> c = centre_of(p);
    for (int mode : {0, 3}) {
      s_.command("shrink");
      s_.send_int(p.label);
      s_.send_int(mode);
      ASSERT_EQ(s_.recv_int(), 1);
      const int n = s_.recv_int();
      // The centres are read before the count is checked, so that n decides how much is taken off
      // the link.
      std::vector<float> centres = recv_centres(s_, n);
      ASSERT_EQ(n, polygons(p, resolved(p, mode)));
      // For the brick in mode 0 only the number of centres, six, is checked.
      if (resolved(p, mode) == 1) continue;  // the brick's faces have centres of their own
      std::vector<float> want;
      // In mode 3 the brick's six faces all shrink towards the centre of the element, so the same
      // point is expected six times.
      for (int k = 0; k < n; ++k) want.insert(want.end(), c.begin(), c.end());
      EXPECT_EQ(centres, want);
    }

    s_.command("cntloc");
    s_.send_int(1);
    s_.send_ints({p.label});
    s_.send_ints({3});
    s_.send_float(1.0f);
    ASSERT_EQ(s_.recv_int(), 1);
    EXPECT_EQ(s_.recv_int(), 1);
    EXPECT_EQ(s_.recv_int(), 3);
    std::vector<float> xyz;
    for (int a = 0; a < 3; ++a) xyz.push_back(s_.recv_float());
    // With a single element, the location sent for the part must be that element's centre.
    EXPECT_EQ(xyz, c);
    EXPECT_EQ(s_.recv_ints(), std::vector<int>{1});
  }
}

}  // namespace

// A calculator result per element on one-element parts reaches the client like a file variable.
TEST_F(OneElement, CalculatorResultPerElementIsSentToo) {
  s_.command("compute_math");
  // The formula is applied to all four parts and its result is stored under the name "twice".
  s_.send_int(4);
  s_.send_ints({kQuad, kTria, kBar, kHexa});
  s_.send_string("es*2");
  s_.send_int(1);
  s_.send_string("twice");
  s_.send_int(-1);
  s_.send_int(0);
  std::vector<int> reply;
  // All 13 numbers are collected first, so a failure prints the whole reply and not just the last
  // number, which must be 0.
  for (int i = 0; i < 13; ++i) reply.push_back(s_.recv_int());
  ASSERT_EQ(reply.back(), 0) << ::testing::PrintToString(reply);
  // The server picks the slot for the new variable, so it is looked up by name; it must be above 0
  // to be usable below.
  const int slot = field_result(s_, "twice").slot;
  ASSERT_GT(slot, 0);
  for (const OnePart& p : kParts) {
    SCOPED_TRACE(type_word(p.type));
    s_.command("load scalar parts");
    s_.send_int(1);
    s_.send_ints({p.label});
    s_.send_ints({3});
    s_.send_int(slot);
    EXPECT_EQ(s_.recv_ints(), std::vector<int>{slot});
    // The replies have the same order as for a file variable. Only the slot, the counts and the
    // values are compared here.
    s_.recv_ints();
    const std::vector<int> counts = s_.recv_ints();
    s_.recv_ints();
    s_.recv_ints();
    s_.recv_int();
    ASSERT_EQ(counts, std::vector<int>{polygons(p, 3)});
    // Twice the file value for each polygon: 21 once for the quad, 81 six times for the brick.
    EXPECT_EQ(s_.recv_floats(), std::vector<float>(static_cast<size_t>(polygons(p, 3)), 2.0f * scalar_of(p.label)));
  }
}
