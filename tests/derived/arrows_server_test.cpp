// "arrows", "cntloc" and "tensor glyph" through the real server on a generated case dataset:
// chunking, repeatable thinning, colour values, surface projections, element centres per part
// and representation, and ordered eigenvector frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "casewriter.h"
#include "geomsession.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

// Parts (labels = client numbers after the build, in build order 1..7):
// 1: 250 points, 2: 100 points, 3: 3 points, 4: two quad4 (the second wound the other way),
// 5: one hexa8, 6: one bar2, 7: one hexa20.
constexpr int kSlotVel = 1, kSlotOnes = 2, kSlotElemVec = 3, kSlotTenDiag = 4, kSlotTenNeg = 5, kSlotElemTen = 6,
              kSlotScal = 7;

// The geometry plus the first node number of each element group. Numbers are 1-based and follow
// creation order: the quads start at 251, the hexa at 259, the bar at 267 and the hexa20 at 269.
struct Model {
  GeomModel g;
  int quad_first = 0, hexa_first = 0, bar_first = 0, h20_first = 0;
};

Model build_model() {
  Model m;
  // Node i sits at x = i, so a returned position tells which node it came from. The three point
  // parts share these nodes, which is why they must be added first and keep the numbers 1 to 250.
  for (int i = 1; i <= 250; ++i) add_node(m.g, static_cast<float>(i), 0.0f, 0.0f);
  std::vector<int> pts250, pts100, pts3;
  for (int i = 1; i <= 250; ++i) pts250.push_back(i);
  for (int i = 1; i <= 100; ++i) pts100.push_back(i);
  pts3 = {1, 2, 3};
  m.quad_first = m.g.nnodes() + 1;
  // Unit squares at z = 0 and z = 1: nodes q to q + 3 form the lower quad, q + 4 to q + 7 the
  // upper one.
  for (float z : {0.0f, 1.0f})
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) add_node(m.g, x, y, z);
  const int q = m.quad_first;
  m.hexa_first = m.g.nnodes() + 1;
  // The shift of 5 in x gives the hexa the corners 5 and 6 there, so its centre (5.5, 0.5, 0.5)
  // cannot be confused with that of a quad.
  for (float z : {0.0f, 1.0f})
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) add_node(m.g, x + 5, y, z);
  std::vector<int> hexa;
  for (int i = 0; i < 8; ++i) hexa.push_back(m.hexa_first + i);
  m.bar_first = add_node(m.g, 0.0f, 3.0f, 0.0f);
  add_node(m.g, 2.0f, 3.0f, 0.0f);
  m.h20_first = m.g.nnodes() + 1;
  std::vector<int> h20;
  // These coordinates do not form a real brick; they only make the mean distinctive.
  // CentresOfListedParts repeats the same three formulas, so a change here must be made there as
  // well.
  for (int i = 0; i < 20; ++i) h20.push_back(add_node(m.g, static_cast<float>(i * i % 7), static_cast<float>(i % 3), 10.0f + i));
  m.g.parts = {section_part(1, "p250", {section(0, pts250)}),
               section_part(2, "p100", {section(0, pts100)}),
               section_part(3, "p3", {section(0, pts3)}),
               section_part(4, "quads", {section(5, {q, q + 1, q + 2, q + 3, q + 4, q + 7, q + 6, q + 5})}),
               section_part(5, "hexa", {section(13, hexa)}),
               section_part(6, "bar", {section(1, {m.bar_first, m.bar_first + 1})}),
               section_part(7, "hexa20", {section(14, h20)})};
  return m;
}

// Writes the dataset to a temporary directory, starts a server on it, builds all seven parts and
// loads all seven variables. Each test that creates one gets its own server process state, so
// requests in one test cannot affect another.
struct Fixture {
  Model m = build_model();
  std::string dir = make_temp_dir("arrows");
  std::unique_ptr<ServerSession> s;
  Fixture() {
    WriteOptions o;
    write_file(dir + "/m.geo", write_geometry(m.g, o));
    const int n = m.g.nnodes();
    // Writes one value per node and component. The callback takes the 1-based node number and the
    // 0-based component; as it is a plain function pointer, the lambdas passed in must not capture
    // anything.
    auto node_file = [&](int comps, float (*f)(int, int)) {
      VarFile v;
      v.components = comps;
      v.all_nodes = field_values(n, comps, f);
      return write_varfile(v, o);
    };
    // Node i holds (i, 0.5, 1), so the x component identifies the node just as its position does.
    write_file(dir + "/vel.var", node_file(3, [](int i, int c) { return c == 0 ? static_cast<float>(i) : 0.5f * c; }));
    // Despite the name, every node holds (1, 2, 3). Distinct components let the colour and
    // displacement tests tell a sum from a single component.
    write_file(dir + "/ones.var", node_file(3, [](int, int c) { return static_cast<float>(c + 1); }));
    // Diagonal 3, 2, 1 with zero off-diagonals: the eigenvectors are the x, y and z axes, already
    // in descending order of eigenvalue.
    write_file(dir + "/tdiag.var", node_file(6, [](int, int c) { return c < 3 ? 3.0f - c : 0.0f; }));
    // All three eigenvalues are -1, so any orthogonal frame is valid and a test can check only the
    // sign convention, not the directions.
    write_file(dir + "/tneg.var", node_file(6, [](int, int c) { return c < 3 ? -1.0f : 0.0f; }));
    write_file(dir + "/scal.var", node_file(1, [](int i, int) { return 0.5f * i; }));
    auto sec = [](const char* kw, std::vector<float> v) {
      VarSection vs;
      vs.keyword = kw;
      vs.values = std::move(v);
      return vs;
    };
    VarFile ev;
    ev.components = 3;
    // Values are interleaved per element, so both quads, the hexa and the bar hold (1, 0, 1). No
    // other part has a section, which makes this slot unusable for node arrows.
    ev.parts = {{4, {sec("quad4", {1, 0, 1, 1, 0, 1})}}, {5, {sec("hexa8", {1, 0, 1})}}, {6, {sec("bar2", {1, 0, 1})}}};
    write_file(dir + "/evec.var", write_varfile(ev, o));
    VarFile et;
    et.components = 6;
    et.parts = {{5, {sec("hexa8", {3, 2, 1, 0, 0, 0})}}};
    write_file(dir + "/eten.var", write_varfile(et, o));
    CaseDescription d;
    d.geometry.model = "m.geo";
    auto var = [](const char* type, const char* desc, const char* file) {
      CaseVariable v;
      v.type_ref = type;
      v.desc = desc;
      v.file = file;
      return v;
    };
    // The position in this list matches the kSlot constants, from 1 for vel to 7 for scal.
    // Inserting or moving an entry means renumbering them.
    d.variables = {var("vector per node", "vel", "vel.var"),
                   var("vector per node", "ones", "ones.var"),
                   var("vector per element", "evec", "evec.var"),
                   var("tensor symm per node", "tdiag", "tdiag.var"),
                   var("tensor symm per node", "tneg", "tneg.var"),
                   var("tensor symm per element", "eten", "eten.var"),
                   var("scalar per node", "scal", "scal.var")};
    write_file(dir + "/d.case", case_file_text(d));
    ServerOptions so;
    so.workdir = dir;
    s = std::make_unique<ServerSession>(so);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(read_case_files(*s, dir, "d.case", "m.geo"));
    // The tests pass the part numbers straight to the server as client numbers, which holds only
    // while the build hands out 1 to 7 in this order.
    EXPECT_EQ(create_parts(*s, {1, 2, 3, 4, 5, 6, 7}).clients, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    for (auto [cmd, slot] : {std::pair{"add vector", kSlotVel}, {"add vector", kSlotOnes}, {"add vector", kSlotElemVec},
                             {"add tensor", kSlotTenDiag}, {"add tensor", kSlotTenNeg}, {"add tensor", kSlotElemTen},
                             {"add scalar", kSlotScal}}) {
      // Each load is answered by one status int. It has to be read here, or the next command would
      // take it for its own reply.
      s->command(cmd);
      s->send_int(slot);
      EXPECT_EQ(s->recv_int(), 0) << cmd << " " << slot;
    }
  }
  // Also runs when a test returns early from a failed ASSERT, so the server is still told to exit
  // and its exit code checked.
  ~Fixture() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
};

// The defaults ask for undisplaced, uncoloured, unthinned arrows at the nodes of part 1. Tests
// override single fields with designated initializers, which must follow the declaration order.
struct ArrowRequest {
  int location = 1, part = 1, vvar = kSlotVel, dvar = -1;
  float dfac = 0.0f;
  int cflag = 0, mflag = 0;
  float wx = 1, wy = 1, wz = 1;
  int source = 1, cvar = kSlotVel, rep = 0, proj = 0;
  float offset = 0.0f, fraction = 1.0f;
};

// The reply with its chunks joined: pos and vec hold three floats per arrow, col holds one, and
// chunks keeps the size of every block received.
struct Arrows {
  std::vector<int> chunks;
  std::vector<float> pos, vec, col;
};

// Sends the request fields in the fixed order the command expects, then reads chunks until a count
// of 0. For 250 arrows the counts are 100, 100, 50, 0; a request that yields nothing is answered
// by the 0 alone.
Arrows arrows(ServerSession& s, const ArrowRequest& r) {
  s.command("arrows");
  s.send_int(r.location);
  s.send_int(r.part);
  s.send_int(r.vvar);
  s.send_int(r.dvar);
  s.send_float(r.dfac);
  s.send_int(r.cflag);
  s.send_int(r.mflag);
  s.send_float(r.wx);
  s.send_float(r.wy);
  s.send_float(r.wz);
  s.send_int(r.source);
  s.send_int(r.cvar);
  s.send_int(r.rep);
  s.send_int(r.proj);
  s.send_float(r.offset);
  s.send_float(r.fraction);
  Arrows a;
  // The ok() test ends the loop when the connection breaks, where no closing 0 would arrive.
  for (int k = s.recv_int(); k > 0 && s.ok(); k = s.recv_int()) {
    a.chunks.push_back(k);
    // Positions come first, then vectors, each as a k by 3 array with its two dimensions sent
    // ahead of the data.
    for (std::vector<float>* out : {&a.pos, &a.vec}) {
      EXPECT_EQ(s.recv_int(), k);
      EXPECT_EQ(s.recv_int(), 3);
      for (int i = 0; i < 3 * k; ++i) out->push_back(s.recv_float());
    }
    std::vector<float> c = s.recv_floats();
    a.col.insert(a.col.end(), c.begin(), c.end());
  }
  return a;
}

struct Centres {
  int total = 0;
  std::vector<float> xyz;
  std::vector<int> counts;
};

// Requests element centres for the listed parts. With n left at -1 the true list length is sent;
// any other value goes out as given, so a test can send a count that disagrees with the lists.
Centres cntloc(ServerSession& s, const std::vector<int>& parts, const std::vector<int>& reps, float fraction,
               int n = -1) {
  s.command("cntloc");
  s.send_int(n < 0 ? static_cast<int>(parts.size()) : n);
  s.send_ints(parts);
  s.send_ints(reps);
  s.send_float(fraction);
  Centres c;
  c.total = s.recv_int();
  // A total of 0 is the whole reply. Reading on for the array and the counts would wait for data
  // that never comes.
  if (c.total <= 0) return c;
  EXPECT_EQ(s.recv_int(), c.total);
  EXPECT_EQ(s.recv_int(), 3);
  for (int i = 0; i < 3 * c.total; ++i) c.xyz.push_back(s.recv_float());
  c.counts = s.recv_ints();
  return c;
}

struct Glyphs {
  int status = 0, n = 0;
  std::vector<std::vector<float>> arrays;  // x, y, z, then e1x .. e3z
};

// Only the length of parts is sent as the count, while each list travels with its own length, so
// lists of unequal size can be tested.
Glyphs tensor_glyph(ServerSession& s, int var, const std::vector<int>& parts, const std::vector<int>& reps) {
  s.command("tensor glyph");
  s.send_int(var);
  s.send_int(static_cast<int>(parts.size()));
  s.send_ints(parts);
  s.send_ints(reps);
  Glyphs g;
  g.status = s.recv_int();
  // Any status other than 1 ends the reply, and with n = 0 no arrays follow, so arrays stays empty
  // in both cases.
  if (g.status != 1) return g;
  g.n = s.recv_int();
  if (g.n > 0)
    for (int a = 0; a < 12; ++a) g.arrays.push_back(s.recv_floats());
  return g;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  // Guards the indexing below. ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

}  // namespace

TEST(ArrowsServer, NodeArrowsStreamInChunksOfAHundred) {
  Fixture f;
  ServerSession& s = *f.s;
  Arrows a = arrows(s, {});
  EXPECT_EQ(a.chunks, (std::vector<int>{100, 100, 50}));
  ASSERT_EQ(a.pos.size(), 750u);
  EXPECT_EQ(a.pos[3 * 249], 250.0f);
  EXPECT_EQ(a.vec[3 * 249], 250.0f);
  EXPECT_EQ(a.vec[3 * 249 + 2], 1.0f);
  // Exactly one full chunk: the closing 0 follows directly, with no empty or partial block in
  // between.
  EXPECT_EQ(arrows(s, {.part = 2}).chunks, std::vector<int>{100});
  EXPECT_TRUE(arrows(s, {.part = 99}).chunks.empty()) << "no part: 0 alone";
  EXPECT_TRUE(arrows(s, {.part = 1, .vvar = kSlotElemVec}).chunks.empty()) << "not held per node";
  EXPECT_TRUE(arrows(s, {.part = 1, .fraction = -1.0f}).chunks.empty());
  // a displacement not held per node counts as none
  Arrows d = arrows(s, {.part = 3, .dvar = kSlotElemVec, .dfac = 2.0f});
  // The factor of 2 has no effect here, and the nodes stay at x = 1, 2, 3.
  EXPECT_EQ(d.pos, (std::vector<float>{1, 0, 0, 2, 0, 0, 3, 0, 0}));
  Arrows d2 = arrows(s, {.part = 3, .dvar = kSlotOnes, .dfac = 2.0f});
  // Position plus factor times displacement: node 1 goes from (1, 0, 0) by 2 * (1, 2, 3) to (3, 4,
  // 6).
  EXPECT_EQ(d2.pos, (std::vector<float>{3, 4, 6, 4, 4, 6, 5, 4, 6}));
  EXPECT_TRUE(s.ok());
}

TEST(ArrowsServer, ThinningRepeatsFromTheSameSeed) {
  Fixture f;
  ServerSession& s = *f.s;
  Arrows a = arrows(s, {.part = 3, .fraction = 0.7f});
  // Only the third draw lies below the fraction 0.7, so node 3 alone is kept.
  EXPECT_EQ(a.pos, (std::vector<float>{3, 0, 0})) << "draws 0.708, 0.726, 0.381";
  Arrows b = arrows(s, {.part = 1, .fraction = 0.3f});
  Arrows c = arrows(s, {.part = 1, .fraction = 0.3f});
  // Equal results show that the random sequence restarts with each request; a sequence running on
  // would pick other nodes the second time.
  EXPECT_EQ(b.pos, c.pos);
  EXPECT_GT(b.pos.size(), 0u);
  EXPECT_LT(b.pos.size(), 750u);
  // centres of points thin out the same elements as node arrows of the same draws
  Centres cc = cntloc(s, {3}, {3}, 0.7f);
  EXPECT_EQ(cc.total, 1);
  EXPECT_EQ(cc.xyz, (std::vector<float>{3, 0, 0}));
  Arrows ca = arrows(s, {.location = 2, .part = 3, .rep = 3, .fraction = 0.7f});
  EXPECT_EQ(ca.pos, cc.xyz);
}

TEST(ArrowsServer, ColourValues) {
  Fixture f;
  ServerSession& s = *f.s;
  struct Case {
    ArrowRequest r;
    // Expected colour of the first arrow, which belongs to node 1. There ones is (1, 2, 3) and
    // scal is 0.5. With mflag 0 the weights are ignored and the components summed, 1 + 2 + 3 = 6;
    // with mflag 1 and weights (1, 0, 0) the result is 1.
    float colour;
  } cases[] = {
      {{.part = 3, .cflag = 0, .source = 1, .cvar = kSlotOnes}, 0.0f},
      {{.part = 3, .cflag = 1, .mflag = 0, .wx = 7, .wy = 0, .wz = 3, .source = 1, .cvar = kSlotOnes}, 6.0f},
      {{.part = 3, .cflag = 1, .mflag = 1, .wx = 1, .wy = 0, .wz = 0, .source = 1, .cvar = kSlotOnes}, 1.0f},
      {{.part = 3, .cflag = 1, .source = 0, .cvar = kSlotScal}, 0.5f},
      {{.part = 3, .cflag = 1, .source = 0, .cvar = kSlotVel}, 0.0f},  // not a scalar: 0
      {{.part = 3, .cflag = 1, .mflag = 1, .wx = 0, .wy = 0, .wz = 0, .source = 2}, 0.0f},
      {{.part = 3, .cflag = 1, .mflag = 0, .source = 2}, 1.0f},
      {{.part = 3, .cflag = 1, .source = 9, .cvar = kSlotOnes}, 0.0f},
  };
  for (const Case& c : cases) {
    Arrows a = arrows(s, c.r);
    // One colour per arrow is sent even when cflag is 0, so the size is 3 in every case.
    ASSERT_EQ(a.col.size(), 3u);
    EXPECT_EQ(a.col[0], c.colour) << c.r.source << " " << c.r.mflag;
  }
  // centre colour of a per-element vector on the quads
  Arrows q = arrows(s, {.location = 2, .part = 4, .vvar = kSlotElemVec, .cflag = 1, .mflag = 0, .source = 1,
                        .cvar = kSlotElemVec, .rep = 3});
  // The components of (1, 0, 1) add up to 2 on both quads.
  EXPECT_EQ(q.col, (std::vector<float>{2, 2}));
}

TEST(ArrowsServer, SurfaceProjectionsAndNormalOffsets) {
  Fixture f;
  ServerSession& s = *f.s;
  Arrows a = arrows(s, {.location = 2, .part = 4, .vvar = kSlotElemVec, .rep = 3, .proj = 3});
  // Projection 3 splits each vector into an in-surface and a normal arrow at the same centre, so
  // two quads give four arrows.
  EXPECT_EQ(a.chunks, std::vector<int>{4});
  EXPECT_EQ(a.pos, (std::vector<float>{0.5, 0.5, 0, 0.5, 0.5, 0, 0.5, 0.5, 1, 0.5, 0.5, 1}));
  // both windings alike: the normal turns to the vector's side
  expect_near(a.vec, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1});
  expect_near(arrows(s, {.location = 2, .part = 4, .vvar = kSlotElemVec, .rep = 3, .proj = 1}).vec, {0, 0, 1, 0, 0, 1});
  Arrows off = arrows(s, {.location = 2, .part = 4, .vvar = kSlotElemVec, .rep = 3, .offset = 0.5f});
  // The offset follows the normal given by the winding, not the side of the vector. The lower quad
  // moves up from z = 0 and the reversed one down from z = 1, so both end at 0.5.
  EXPECT_EQ(off.pos, (std::vector<float>{0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  Arrows h = arrows(s, {.location = 2, .part = 5, .vvar = kSlotElemVec, .rep = 3, .proj = 3});
  // A volume element has no surface normal, so projection 3 leaves one whole vector instead of a
  // split pair.
  EXPECT_EQ(h.vec, (std::vector<float>{1, 0, 1}));
  EXPECT_EQ(h.pos, (std::vector<float>{5.5, 0.5, 0.5}));
  Arrows b = arrows(s, {.location = 2, .part = 6, .vvar = kSlotElemVec, .rep = 3, .proj = 3, .offset = 2.0f});
  EXPECT_EQ(b.vec, (std::vector<float>{1, 0, 1}));
  EXPECT_EQ(b.pos, (std::vector<float>{1, 3, 0})) << "a bar2 has no normal: centre kept";
  // representation 0 on the volume part walks its border: six quad4 faces with the owner's value
  Arrows border = arrows(s, {.location = 2, .part = 5, .vvar = kSlotElemVec, .rep = 0});
  EXPECT_EQ(border.chunks, std::vector<int>{6});
  for (size_t i = 0; i < border.vec.size(); i += 3) EXPECT_EQ(border.vec[i], 1.0f);
  // a per-node vector of length 0 in the surface: no projected arrow
  Arrows zero = arrows(s, {.location = 2, .part = 4, .vvar = kSlotOnes, .rep = 3, .proj = 2});
  EXPECT_EQ(zero.chunks, std::vector<int>{2});
}

TEST(ArrowsServer, CentresOfListedParts) {
  Fixture f;
  ServerSession& s = *f.s;
  Centres c = cntloc(s, {4, 55, 6}, {3, 3, 3}, 1.0f);
  EXPECT_EQ(c.total, 3);
  // Counts are packed, not aligned with the request: the unknown part 55 takes no entry, so part 6
  // has its 1 in second place and the unused last entry is 0.
  EXPECT_EQ(c.counts, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(c.xyz, (std::vector<float>{0.5, 0.5, 0, 0.5, 0.5, 1, 1, 3, 0}));
  // a hexa20 centre is the mean of its 20 nodes
  Centres h = cntloc(s, {7}, {3}, 1.0f);
  ASSERT_EQ(h.total, 1);
  float mean[3] = {};
  for (int i = 0; i < 20; ++i) {
    mean[0] += static_cast<float>(i * i % 7);
    mean[1] += static_cast<float>(i % 3);
    mean[2] += 10.0f + i;
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(h.xyz[static_cast<size_t>(k)], mean[k] / 20.0f, 1e-5f);
  // representation 0 is not settled: the volume part gives its one hexa8
  EXPECT_EQ(cntloc(s, {5}, {0}, 1.0f).total, 1);
  // Representation 1 goes through the border, which gives one centre for each of the six faces.
  EXPECT_EQ(cntloc(s, {5}, {1}, 1.0f).total, 6);
  Centres t1 = cntloc(s, {1}, {3}, 0.5f), t2 = cntloc(s, {1}, {3}, 0.5f);
  EXPECT_EQ(t1.xyz, t2.xyz);
  EXPECT_EQ(t1.counts[0], t1.total);
  EXPECT_EQ(cntloc(s, {55}, {3}, 1.0f).total, 0) << "total 0: 0 alone";
  EXPECT_EQ(cntloc(s, {4, 5}, {3}, 1.0f).total, 0) << "unequal arrays";
  // Only the count is false; both lists still hold one entry. The next request checks that the
  // server has consumed them.
  EXPECT_EQ(cntloc(s, {4}, {3}, 1.0f, 6000).total, 0) << "n out of range";
  EXPECT_EQ(cntloc(s, {4}, {3}, 1.0f).total, 2) << "still in step";
}

TEST(ArrowsServer, TensorGlyphFrames) {
  Fixture f;
  ServerSession& s = *f.s;
  Glyphs g = tensor_glyph(s, kSlotTenDiag, {5}, {3});
  EXPECT_EQ(g.status, 1);
  // A per-node tensor gives one glyph at each of the hexa's eight corners.
  ASSERT_EQ(g.n, 8);
  EXPECT_EQ(g.arrays[0], (std::vector<float>{5, 6, 6, 5, 5, 6, 6, 5}));
  EXPECT_EQ(g.arrays[2], (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
  // The nine arrays after the positions are e1, e2 and e3 by component, so together they spell the
  // identity: x for eigenvalue 3, y for 2, z for 1.
  const float expect[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int c = 0; c < 9; ++c)
    for (float v : g.arrays[static_cast<size_t>(3 + c)]) EXPECT_NEAR(v, expect[c], 1e-6f) << c;
  Glyphs neg = tensor_glyph(s, kSlotTenNeg, {5}, {3});
  ASSERT_EQ(neg.n, 8);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 8; ++i) {
      const float* e[3] = {&neg.arrays[static_cast<size_t>(3 + 3 * j)][static_cast<size_t>(i)],
                           &neg.arrays[static_cast<size_t>(4 + 3 * j)][static_cast<size_t>(i)],
                           &neg.arrays[static_cast<size_t>(5 + 3 * j)][static_cast<size_t>(i)]};
      // The first non-zero component carries the sign, so (0, -1, 0) yields -1. An all-zero vector
      // yields 0 and fails the check too.
      float first = *e[0] != 0 ? *e[0] : (*e[1] != 0 ? *e[1] : *e[2]);
      EXPECT_LT(first, 0.0f);
    }
  // per element on the hexa in representation 0: one glyph per border face at its centre
  Glyphs e = tensor_glyph(s, kSlotElemTen, {5}, {0});
  ASSERT_EQ(e.n, 6);
  for (int i = 0; i < 6; ++i) {
    float x = e.arrays[0][static_cast<size_t>(i)], y = e.arrays[1][static_cast<size_t>(i)],
          z = e.arrays[2][static_cast<size_t>(i)];
    // Counts the coordinates lying on the hexa's boundary planes. A face centre such as (5, 0.5,
    // 0.5) scores 1, while the body centre would score 0, an edge middle 2 and a corner 3.
    int on_side = (x == 5.0f || x == 6.0f) + (y == 0.0f || y == 1.0f) + (z == 0.0f || z == 1.0f);
    EXPECT_EQ(on_side, 1) << "face centre";
    EXPECT_NEAR(e.arrays[3][static_cast<size_t>(i)], 1.0f, 1e-6f);
    EXPECT_NEAR(e.arrays[11][static_cast<size_t>(i)], 1.0f, 1e-6f);
  }
  EXPECT_EQ(tensor_glyph(s, kSlotElemTen, {5}, {3}).n, 1);
  Glyphs none = tensor_glyph(s, kSlotTenDiag, {5, 88}, {5, 3});
  EXPECT_EQ(none.status, 1);
  // A request that selects nothing still succeeds with n = 0; status -1 is kept for requests the
  // server rejects, as below.
  EXPECT_EQ(none.n, 0);
  EXPECT_EQ(tensor_glyph(s, kSlotElemTen, {4}, {3}).n, 0) << "not held on the quads";
  EXPECT_EQ(tensor_glyph(s, 250, {5}, {3}).status, -1) << "slot without record";
  EXPECT_EQ(tensor_glyph(s, kSlotVel, {5}, {3}).status, -1) << "not a tensor";
  EXPECT_EQ(tensor_glyph(s, kSlotTenDiag, {5, 4}, {3}).status, -1) << "unequal lists";
  EXPECT_EQ(tensor_glyph(s, kSlotTenDiag, {5}, {3}).n, 8) << "still in step";
}

TEST(ArrowsServer, BlankedCellsAreSkippedInTheFullSetOnly) {
  const std::string dir = make_temp_dir("arrows_blocks");
  GeomModel m;
  // 4 x 2 x 1 nodes: three quad4 cells along i; the last cell's nodes all blanked
  m.parts = {lattice_block(1, "blk", 4, 2, 1, [](int i, int, int) { return i >= 3; })};
  ServerOptions so;
  so.workdir = dir;
  ServerSession s(so);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_case_dataset(s, dir, m));
  // First, last and step for i, j and k, covering the whole 4 x 2 x 1 lattice.
  BuiltParts b = create_block_part(s, 1, {1, 4, 1, 1, 2, 1, 1, 1, 1}, 1);
  ASSERT_EQ(b.clients.size(), 1u);
  const int part = b.clients[0];
  Centres full = cntloc(s, {part}, {3}, 1.0f);
  Centres plain = cntloc(s, {part}, {4}, 1.0f);
  EXPECT_EQ(full.xyz, plain.xyz);
  // Without this, two empty replies would pass both the comparison above and the loop below.
  ASSERT_GT(full.total, 0);
  EXPECT_LT(full.total, 3) << "the blanked cell is left out";
  for (size_t i = 0; i < full.xyz.size(); i += 3) EXPECT_LT(full.xyz[i], 3.0f);
  // This test runs its own session without Fixture, so it has to shut the server down itself.
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
