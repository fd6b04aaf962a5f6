// Value downloads through the real server on a generated one-step dataset: per-node values in
// each representation, per-element values in polygon-stream order, complex and vector values,
// constants, and requests that name what the server does not hold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geomsession.h"
#include "harness.h"
#include "resultsdataset.h"

using namespace corvexa_test;

namespace {

// Sends download requests to a running server and compares the replies with the values the dataset
// was written with. Each test gets its own directory and server from the fixture, and activates
// the variables it needs with add before asking for their values. load_results asks for one part
// and gets its scalars and vectors, while load_parts asks for one variable on a list of parts.
// Both helpers must read exactly what the server sends, because leftover data would be taken for
// the next reply. Several tests therefore end with an ordinary request that has to succeed.
constexpr int kP = 1, kE = 2, kU = 3, kK = 5, kZ = 6;  // slots of the dataset

// One variable of a "load results" reply. For a vector, re and im are flat with three floats per
// entry, so 9 entries make 27 floats. im stays empty unless cpx is set.
struct KindValues {
  int slot = 0, count = 0, cpx = 0;
  std::vector<float> re, im;
};
// found stays -1 until the server answers, then is 1 for a part it holds and 0 for a missing one.
struct ResultReply {
  int found = -1;
  std::vector<KindValues> scalars, vectors;
};

// The five int lists run parallel to the requested parts, but re and im have entries only for
// parts that carry values. If the second of three parts is missing, re[1] belongs to the third.
struct ListReply {
  std::vector<int> vars, modes, counts, undef, defined;
  int cpx = -1;
  std::vector<std::vector<float>> re, im;  // per part with values
};

class ValueDl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("valuedl");
    write_results_dataset(dir_);
    ASSERT_TRUE(s_.start());
    ASSERT_TRUE(open_results_dataset(s_, dir_));
  }
  void TearDown() override {
    s_.command("Exit");
    EXPECT_EQ(s_.wait_exit(), 0);
  }
  // Returns the server's status, 0 when the variable was activated.
  int add(const char* cmd, int slot) {
    s_.command(cmd);
    s_.send_int(slot);
    return s_.recv_int();
  }
  ResultReply load_results(int part, int mode) {
    ResultReply r;
    s_.command("load results");
    s_.send_int(part);
    r.found = s_.recv_int();
    // For a missing part the exchange ends here. The mode must not be sent, or the server would
    // take it for the start of something else.
    if (r.found != 1) return r;
    s_.send_int(mode);
    // Mode 4 has no reply after the found flag, so reading on would wait for data that does not
    // come.
    if (mode == 4) return r;
    // Scalars come first, then vectors, each group led by its own count. The ok() checks end the
    // loops when the session fails, so a bad count is not followed to its end.
    for (int kind = 0; kind < 2 && s_.ok(); ++kind) {
      int n = s_.recv_int();
      for (int i = 0; i < n && s_.ok(); ++i) {
        KindValues k;
        k.slot = s_.recv_int();
        k.count = s_.recv_int();
        k.cpx = s_.recv_int();
        k.re = kind ? s_.recv_vectors() : s_.recv_floats();
        if (k.cpx) k.im = kind ? s_.recv_vectors() : s_.recv_floats();
        (kind ? r.vectors : r.scalars).push_back(k);
      }
    }
    return r;
  }
  // Sends the parts, their modes and one variable slot, then reads the five lists, a single
  // complex flag for the whole reply, and the arrays part by part.
  ListReply load_parts(const char* cmd, const std::vector<int>& parts, const std::vector<int>& modes, int v) {
    ListReply r;
    const bool vec = std::string(cmd) == "load vector parts";
    s_.command(cmd);
    s_.send_int(static_cast<int>(parts.size()));
    s_.send_ints(parts);
    s_.send_ints(modes);
    s_.send_int(v);
    r.vars = s_.recv_ints();
    r.modes = s_.recv_ints();
    r.counts = s_.recv_ints();
    r.undef = s_.recv_ints();
    r.defined = s_.recv_ints();
    r.cpx = s_.recv_int();
    for (size_t i = 0; i < r.vars.size() && s_.ok(); ++i) {
      // Such a part has no array in the stream, so a read here would take the next part's values.
      if (r.vars[i] == -1 || r.counts[i] == 0) continue;
      r.re.push_back(vec ? s_.recv_vectors() : s_.recv_floats());
      if (r.cpx) r.im.push_back(vec ? s_.recv_vectors() : s_.recv_floats());
    }
    return r;
  }
  // Global node numbers of a part's nodes, from the x coordinates the geometry download sends.
  std::vector<int> globals(int part) {
    Download d = loadp_many(s_, {part}, {3});
    // The leading 0 makes local node i sit at g[i], in line with the value arrays, whose entry 0
    // belongs to no node.
    std::vector<int> g{0};
    for (float x : d.parts[0].x) g.push_back(static_cast<int>(std::lround(x)));
    return g;
  }
  std::string dir_;
  ServerSession s_;
};

}  // namespace

TEST_F(ValueDl, PerNodeScalarOfASurfaceInFullMode) {
  ASSERT_EQ(add("add scalar", kP), 0);
  const std::vector<int> g = globals(kSurfPart);
  ASSERT_EQ(g.size(), static_cast<size_t>(kSurfNodes + 1));
  // A surface part asked for in mode 0 is sent full, so both rounds expect the same values and a
  // reply mode of 3.
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    ResultReply r = load_results(kSurfPart, mode);
    ASSERT_EQ(r.found, 1);
    ASSERT_EQ(r.scalars.size(), 1u);
    EXPECT_TRUE(r.vectors.empty());
    const KindValues& k = r.scalars[0];
    EXPECT_EQ(k.slot, kP);
    EXPECT_EQ(k.count, kSurfNodes + 1);
    EXPECT_EQ(k.cpx, 0);
    ASSERT_EQ(k.re.size(), static_cast<size_t>(kSurfNodes + 1));
    // Values arrive in the part's local node order, while the expected value depends on the global
    // node number, hence the lookup through g.
    for (int i = 1; i <= kSurfNodes; ++i) EXPECT_FLOAT_EQ(k.re[static_cast<size_t>(i)], node_value(g[static_cast<size_t>(i)]));
    ListReply l = load_parts("load scalar parts", {kSurfPart}, {mode}, kP);
    EXPECT_EQ(l.vars, std::vector<int>{kP});
    EXPECT_EQ(l.modes, std::vector<int>{3});
    EXPECT_EQ(l.counts, std::vector<int>{kSurfNodes + 1});
    EXPECT_EQ(l.undef, std::vector<int>{0});
    EXPECT_EQ(l.defined, std::vector<int>{1});
    EXPECT_EQ(l.cpx, 0);
    ASSERT_EQ(l.re.size(), 1u);
    // Entry 0 is left out of the comparison since it stands for no node.
    EXPECT_EQ(std::vector<float>(l.re[0].begin() + 1, l.re[0].end()), std::vector<float>(k.re.begin() + 1, k.re.end()));
  }
}

TEST_F(ValueDl, PointElementsGoFirstInTheListDownloadsOnly) {
  ASSERT_EQ(add("add scalar", kE), 0);
  ListReply l = load_parts("load scalar parts", {kPointsPart}, {3}, kE);
  // 15 is 10 point elements followed by 5 triangles.
  ASSERT_EQ(l.counts, std::vector<int>{15});
  ASSERT_EQ(l.re.size(), 1u);
  std::vector<float> want;
  for (int e = 0; e < kPointsNodes; ++e) want.push_back(elem_value(kPointsPart, e));
  for (int e = 0; e < 5; ++e) want.push_back(elem_value(kPointsTriaKey, e));
  EXPECT_EQ(l.re[0], want);
  ResultReply r = load_results(kPointsPart, 3);
  ASSERT_EQ(r.scalars.size(), 1u);
  // "load results" leaves the point elements out, so only the 5 triangle values remain.
  EXPECT_EQ(r.scalars[0].count, 5);
  EXPECT_EQ(r.scalars[0].re, std::vector<float>(want.begin() + kPointsNodes, want.end()));
  // a mode 0 request of a surface part is sent full, the points counted in every full mode
  for (int mode : {0, 4, 7}) {
    SCOPED_TRACE(mode);
    // Mode 4 does carry values in a list download, unlike in "load results".
    ListReply m = load_parts("load scalar parts", {kPointsPart}, {mode}, kE);
    EXPECT_EQ(m.modes, std::vector<int>{mode == 0 ? 3 : mode});
    ASSERT_EQ(m.counts, std::vector<int>{15});
    ASSERT_EQ(m.re.size(), 1u);
    EXPECT_EQ(m.re[0], want);
  }
}

TEST_F(ValueDl, BoxModeSendsZerosAndModeFourSendsNothing) {
  ASSERT_EQ(add("add scalar", kP), 0);
  ASSERT_EQ(add("add scalar", kE), 0);
  ResultReply r = load_results(kSurfPart, 5);
  ASSERT_EQ(r.scalars.size(), 2u);
  // A box has 8 corners, and with the unused entry 0 that makes 9 per-node values. The per-element
  // count is 12 for either part, whatever elements it has.
  EXPECT_EQ(r.scalars[0].re, std::vector<float>(9, 0.0f));
  EXPECT_EQ(r.scalars[1].re, std::vector<float>(12, 0.0f));
  ListReply l = load_parts("load scalar parts", {kSurfPart, kPointsPart}, {5, 5}, kE);
  EXPECT_EQ(l.counts, (std::vector<int>{12, 12}));
  ASSERT_EQ(l.re.size(), 2u);
  EXPECT_EQ(l.re[1], std::vector<float>(12, 0.0f));
  ResultReply four = load_results(kSurfPart, 4);
  EXPECT_EQ(four.found, 1);
  // A stray reply would show up here, before the next request could mistake it for its own.
  EXPECT_TRUE(s_.quiet_for(0.2));
  EXPECT_EQ(load_results(kSurfPart, 3).scalars.size(), 2u) << "in step after mode 4";
}

TEST_F(ValueDl, VolumeWithoutBorderCarriesNothingUntilItIsBuilt) {
  ASSERT_EQ(add("add scalar", kP), 0);
  ASSERT_EQ(add("add vector", kU), 0);
  // Both modes show a volume by its border. Until that exists the part is found but lists no
  // variables, even though two are active.
  for (int mode : {0, 1}) {
    ResultReply r = load_results(kVolPart, mode);
    EXPECT_EQ(r.found, 1);
    EXPECT_TRUE(r.scalars.empty());
    EXPECT_TRUE(r.vectors.empty());
  }
  // Asking for the geometry in mode 1 builds the border. Its 8 nodes give 9 scalar entries and 9 x
  // 3 = 27 vector floats.
  Download d = loadp_many(s_, {kVolPart}, {1});
  ASSERT_EQ(d.nodes, std::vector<int>{8});
  ResultReply r = load_results(kVolPart, 0);
  ASSERT_EQ(r.scalars.size(), 1u);
  ASSERT_EQ(r.vectors.size(), 1u);
  EXPECT_EQ(r.scalars[0].count, 9);
  ASSERT_EQ(r.vectors[0].re.size(), 27u);
}

TEST_F(ValueDl, BorderOfATria6ElementCarriesItsParentTwicePerEdge) {
  ASSERT_EQ(add("add scalar", kE), 0);
  Download d = loadp_many(s_, {kTria6Part}, {1});
  ASSERT_EQ(d.polys, std::vector<int>{6}) << "three bar3 edges, two polygons each";
  // Border polygons take the value of the element they came from, so the one triangle's value is
  // repeated 3 x 2 = 6 times.
  const std::vector<float> want(6, elem_value(kTria6Part, 0));
  ListReply l = load_parts("load scalar parts", {kTria6Part}, {1}, kE);
  ASSERT_EQ(l.re.size(), 1u);
  EXPECT_EQ(l.re[0], want);
  ResultReply r = load_results(kTria6Part, 1);
  ASSERT_EQ(r.scalars.size(), 1u);
  EXPECT_EQ(r.scalars[0].re, want);
}

TEST_F(ValueDl, ComplexScalarSendsRealThenImaginary) {
  ASSERT_EQ(add("add scalar", kZ), 0);
  const std::vector<int> g = globals(kSurfPart);
  ResultReply r = load_results(kSurfPart, 3);
  ASSERT_EQ(r.scalars.size(), 1u);
  const KindValues& k = r.scalars[0];
  EXPECT_EQ(k.slot, kZ);
  EXPECT_EQ(k.cpx, 1);
  ASSERT_EQ(k.re.size(), static_cast<size_t>(kSurfNodes + 1));
  ASSERT_EQ(k.im.size(), k.re.size());
  for (int i = 1; i <= kSurfNodes; ++i) {
    EXPECT_FLOAT_EQ(k.re[static_cast<size_t>(i)], node_value(g[static_cast<size_t>(i)]));
    EXPECT_FLOAT_EQ(k.im[static_cast<size_t>(i)], imag_value(g[static_cast<size_t>(i)]));
  }
  // Part 99 does not exist. It gets variable -1 and no arrays, which leaves two real and two
  // imaginary arrays for three requested parts.
  ListReply l = load_parts("load scalar parts", {kSurfPart, 99, kPointsPart}, {3, 3, 3}, kZ);
  EXPECT_EQ(l.cpx, 1);
  EXPECT_EQ(l.vars, (std::vector<int>{kZ, -1, kZ}));
  EXPECT_EQ(l.modes[1], 3) << "a missing part echoes its mode";
  ASSERT_EQ(l.re.size(), 2u);
  ASSERT_EQ(l.im.size(), 2u);
  EXPECT_EQ(std::vector<float>(l.im[0].begin() + 1, l.im[0].end()), std::vector<float>(k.im.begin() + 1, k.im.end()));
}

TEST_F(ValueDl, VectorsInTheLinksVectorEncoding) {
  ASSERT_EQ(add("add vector", kU), 0);
  const std::vector<int> g = globals(kSurfPart);
  ListReply l = load_parts("load vector parts", {kSurfPart}, {3}, kU);
  ASSERT_EQ(l.counts, std::vector<int>{kSurfNodes + 1});
  ASSERT_EQ(l.re.size(), 1u);
  ASSERT_EQ(l.re[0].size(), static_cast<size_t>(3 * (kSurfNodes + 1)));
  // Component c of node i is at 3i + c, so the first node starts at entry 3 and the unused entry 0
  // takes up the first three floats.
  for (int i = 1; i <= kSurfNodes; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(l.re[0][static_cast<size_t>(3 * i + c)], node_value(g[static_cast<size_t>(i)], c));
  ResultReply r = load_results(kSurfPart, 3);
  ASSERT_EQ(r.vectors.size(), 1u);
  EXPECT_EQ(std::vector<float>(r.vectors[0].re.begin() + 3, r.vectors[0].re.end()),
            std::vector<float>(l.re[0].begin() + 3, l.re[0].end()));
}

TEST_F(ValueDl, ListRequestsOfWhatIsNotHeld) {
  ASSERT_EQ(add("add scalar", kP), 0);
  // The slots cover a scalar never activated, a vector asked for as a scalar, a scalar asked for
  // as a vector, and numbers that are no slot at all.
  const struct {
    const char* cmd;
    int var;
  } cases[] = {{"load scalar parts", kE},     {"load scalar parts", kU}, {"load vector parts", kP},
               {"load scalar parts", 0},      {"load scalar parts", -2}, {"load vector parts", 300},
               {"load scalar parts", 1 << 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.var));
    ListReply l = load_parts(c.cmd, {kSurfPart, -1, 5000}, {3, 2, 1}, c.var);
    // Even the existing surface part answers -1, because the variable is what cannot be served.
    // The modes come back as sent.
    EXPECT_EQ(l.vars, (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(l.counts, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(l.modes, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(l.cpx, 0);
  }
  // A part count of zero or less ends the request: nothing more is sent and no reply is read.
  for (int n : {0, -5}) {
    s_.command("load scalar parts");
    s_.send_int(n);
  }
  ResultReply missing = load_results(77, 3);
  EXPECT_EQ(missing.found, 0);
  EXPECT_EQ(load_results(kSurfPart, 3).scalars.size(), 1u) << "in step";
}

TEST_F(ValueDl, LoadOneConstantActivatesAFileConstant) {
  const struct {
    int slot;
    int flag;
  } refused[] = {{kP, 0}, {0, 0}, {-1, 0}, {1 << 30, 0}, {400, 0}};
  // A refusal is the flag 0 alone, with no float after it.
  for (const auto& c : refused) {
    s_.command("load 1 constant");
    s_.send_int(c.slot);
    EXPECT_EQ(s_.recv_int(), c.flag) << c.slot;
  }
  // The second round asks for a constant that is already active and must get the same value.
  for (int round = 0; round < 2; ++round) {
    s_.command("load 1 constant");
    s_.send_int(kK);
    ASSERT_EQ(s_.recv_int(), 1);
    EXPECT_FLOAT_EQ(s_.recv_float(), kConstValue);
  }
  // a file constant is not deleted: it stays active with its value
  s_.command("delete constant");
  // The delete has no reply to read, so its effect shows only in the next load.
  s_.send_int(kK);
  s_.command("load 1 constant");
  s_.send_int(kK);
  ASSERT_EQ(s_.recv_int(), 1);
  EXPECT_FLOAT_EQ(s_.recv_float(), kConstValue);
}
