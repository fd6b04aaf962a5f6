// The realtime part stream word by word on a tria3 sheet of 4 nodes and 2 triangles (plus a bar2
// that must not be sent), over a socket record and a pipe record: no variable, per-node and
// per-element scalars and vectors, variables the stream cannot carry, the refused locations,
// a failed scratch growth, stale storage and counts that are not the part's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clip/realtime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "support/elemfixture.h"
#include "support/linkpair.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

constexpr int kClient = 3;
// The sheet lies in the plane z = y / 2 and is twice as long in x as in y, so coordinates written
// in the wrong axis order give different words.
const std::vector<Vec3> kSheet = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0.5}, {0, 1, 0.5}};

using Words = std::vector<int32_t>;
// Floats are compared as raw 32-bit words, since the stream is checked word by word and must be
// exact. Copying the bytes avoids reading a float through an integer pointer.
int32_t bits(float f) {
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
void put(Words& w, std::initializer_list<float> fs) {
  for (float f : fs) w.push_back(bits(f));
}

// The sheet's variables, in registration order (slots from 1).
struct Sheet {
  int slot = -1;
  int s_node = -1, v_elem = -1, v_node = -1, s_elem = -1, t_node = -1, constant = -1, s_enod = -1, bare = -1;
};

// The four formulas give different values for nodes and elements, so a word from the wrong array
// or index stands out: node_scalar(2) = 12, elem_vector(2, 1) = 201, node_vector(3, 2) = 3.5,
// elem_scalar(1) = -1.5.
float node_scalar(int n) { return 10.0f + static_cast<float>(n); }
float elem_vector(int e, int c) { return 100.0f * static_cast<float>(e) + static_cast<float>(c); }
float node_vector(int n, int c) { return static_cast<float>(n) + 0.25f * static_cast<float>(c); }
float elem_scalar(int e) { return -0.5f - static_cast<float>(e); }

Sheet make_sheet() {
  Sheet s;
  s.slot = make_element_part(kClient, Tri03, kSheet);
  EXPECT_GE(s.slot, 0);
  EXPECT_TRUE(add_elements(s.slot, Tri03, {{1, 3, 4}}));
  // The bar comes before the triangles in element numbering although it is added last. A stream
  // that counted elements from 0 for the triangles would therefore send the bar's value first.
  EXPECT_TRUE(add_elements(s.slot, Bar02, {{1, 2}}));
  // Elements are numbered over the types in order: the bar2 is 0, the triangles 1 and 2.
  s.s_node = add_part_variable(s.slot, 0, SCALAR, PER_NODE, [](int n, int) { return node_scalar(n); });
  s.v_elem = add_part_variable(s.slot, 0, VECTOR, PER_ELEM, elem_vector);
  s.v_node = add_part_variable(s.slot, 0, VECTOR, PER_NODE, node_vector);
  s.s_elem = add_part_variable(s.slot, 0, SCALAR, PER_ELEM, [](int e, int) { return elem_scalar(e); });
  s.t_node = add_part_variable(s.slot, 0, TENSOR, PER_NODE, [](int n, int c) { return static_cast<float>(n * c); });
  // The variables from here on have no values stored on the sheet by this function. `constant` and
  // `s_enod` are refused for their location, while `bare` has a location the stream can carry but
  // nothing to send.
  s.constant = add_file_var("load", CONSTANT, PER_CASE);
  s.s_enod = add_file_var("corner", SCALAR, PER_ENOD);
  s.bare = add_file_var("bare", SCALAR, PER_NODE);  // no storage on the sheet
  return s;
}

// The geometry words every stream starts with: the coordinates, then the tria3 connectivity.
Words geometry_words() {
  // 3 is the number of axes and 5 the length of each coordinate array: four nodes plus the unused
  // entry 0. With 15 coordinates, the connectivity length 6 and its six node numbers, the geometry
  // takes 24 words.
  Words w{3, 5};
  for (int axis = 0; axis < 3; ++axis) {
    w.push_back(bits(0.0f));  // entry 0
    for (const Vec3& p : kSheet) w.push_back(bits(static_cast<float>(p[static_cast<size_t>(axis)])));
  }
  for (int v : {6, 1, 2, 3, 1, 3, 4}) w.push_back(v);
  return w;
}

// The counts repeat what the sheet holds: 5 coordinate entries, 2 triangles, 6 connectivity words.
// The stream checks them against the part, so they must change together with the sheet.
int stream(const Sheet& s, int var) { return download_realtime_part(s.slot, var, Tri03, 5, 2, 6); }

// Reads until the link is empty and not up to an expected length, so surplus words show up in the
// comparison just like missing ones.
Words received(LinkPair& l) {
  Words got;
  while (!l.drained()) got.push_back(l.recv_int());
  return got;
}
// The geometry, then the flag 1 alone.
void expect_lone_flag(LinkPair& l) {
  // The word after the geometry tells whether values follow: 0 means they do, 1 means the stream
  // ends there. An error still ends in this flag once the geometry is out, so the reader stays in
  // step.
  Words want = geometry_words();
  want.push_back(1);
  EXPECT_EQ(received(l), want);
}

class RealtimeStream : public ElementTest {};

TEST_F(RealtimeStream, SocketFraming) {
  const Sheet s = make_sheet();
  ASSERT_EQ(s.s_enod, 7);
  struct Case {
    const char* what;
    int var;
    Words tail;  // after the connectivity
  };
  // Behind the flag 0, a vector on a socket has the component count 3 and then the item count; a
  // scalar has the item count alone. Per-node data counts 5 because entry 0 is sent, per-element
  // data counts just the 2 triangles.
  Words node_s{0, 5}, elem_v{0, 3, 2}, node_v{0, 3, 5}, elem_s{0, 2};
  put(node_s, {0.0f, node_scalar(1), node_scalar(2), node_scalar(3), node_scalar(4)});
  // Socket vectors go component by component: 100, 200, then 101, 201, then 102, 202.
  for (int c = 0; c < 3; ++c) put(elem_v, {elem_vector(1, c), elem_vector(2, c)});
  for (int c = 0; c < 3; ++c) put(node_v, {0.0f, node_vector(1, c), node_vector(2, c), node_vector(3, c), node_vector(4, c)});
  put(elem_s, {elem_scalar(1), elem_scalar(2)});
  // The last four cases return 0 like the others. A variable that cannot be sent for its type,
  // storage or slot is treated like no variable, unlike the refused locations further down, which
  // set an error.
  const Case cases[] = {
      {"no variable", -1, {1}},
      {"per-node scalar", s.s_node, node_s},
      {"per-element vector, tria3 rows only", s.v_elem, elem_v},
      {"per-node vector", s.v_node, node_v},
      {"per-element scalar", s.s_elem, elem_s},
      {"tensor", s.t_node, {1}},
      {"no storage on the part", s.bare, {1}},
      {"slot beyond the table", 250, {1}},
      {"negative slot", -4, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkPair l;
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(stream(s, c.var), 0);
    Words want = geometry_words();
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(received(l), want);
  }
}

TEST_F(RealtimeStream, PipeFramingInterleavesVectors) {
  const Sheet s = make_sheet();
  struct Case {
    const char* what;
    int var;
    Words tail;
  };
  // On a pipe a vector has no component count, and its three components stay together for each
  // item: 100, 101, 102, then 200, 201, 202.
  Words elem_v{0, 2}, node_v{0, 5}, node_s{0, 5};
  for (int e = 1; e <= 2; ++e) put(elem_v, {elem_vector(e, 0), elem_vector(e, 1), elem_vector(e, 2)});
  // Entry 0 goes out as a full triple, so that the item count 5 matches five triples.
  put(node_v, {0.0f, 0.0f, 0.0f});
  for (int n = 1; n <= 4; ++n) put(node_v, {node_vector(n, 0), node_vector(n, 1), node_vector(n, 2)});
  put(node_s, {0.0f, node_scalar(1), node_scalar(2), node_scalar(3), node_scalar(4)});
  const Case cases[] = {
      {"no variable", -1, {1}},
      {"per-element vector", s.v_elem, elem_v},
      {"per-node vector", s.v_node, node_v},
      {"per-node scalar", s.s_node, node_s},
  };
  const int tcp = Isockt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipeRecord pipe;
    ASSERT_TRUE(pipe.ok());
    Isockt = pipe.index();
    EXPECT_EQ(stream(s, c.var), 0);
    // Isockt selects the record that the stream is written to. It is put back right after the
    // call, before the pipe is read, so the next case starts from the same setting.
    Isockt = tcp;
    Words want = geometry_words();
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(pipe.replies(), want);
  }
}

TEST_F(RealtimeStream, RowsWiderThanTheTypeAreSentNodesOnly) {
  const int slot = make_element_part(kClient, Bar02, kSheet);
  ASSERT_GE(slot, 0);
  constexpr int kWide = 5;  // room beyond the three nodes of a tria3 row
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tri03, 2, kWide, 1), 1);
  PART* p = Parts[slot];
  ASSERT_EQ(p->ele_con_cols[Tri03], kWide);
  // The filler 99 is no node of this four-node part. If the rows were sent at their storage width,
  // these numbers would land in the connectivity and the comparison would fail.
  const int rows[2][kWide] = {{1, 2, 3, 99, 99}, {1, 3, 4, 99, 99}};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < kWide; ++k) p->ele_con[Tri03][e][k] = rows[e][k];
  p->ne[Tri03] = 2;
  LinkPair l;
  EXPECT_EQ(download_realtime_part(slot, -1, Tri03, 5, 2, 6), 0);
  expect_lone_flag(l);
}

// The counts a caller sends first go out with the stream, on both kinds of link and on a link
// whose floats need converting (the stream then goes value call by value call); alone when the
// counts are refused.
TEST_F(RealtimeStream, LeadWordsComeFirst) {
  const Sheet s = make_sheet();
  const int32_t counts[3] = {5, 2, 6};
  Words node_s{0, 5};
  put(node_s, {0.0f, node_scalar(1), node_scalar(2), node_scalar(3), node_scalar(4)});
  struct Case {
    const char* what;
    int var;
    Words tail;
  } cases[] = {{"no variable", -1, {1}}, {"per-node scalar", s.s_node, node_s}};
  auto want = [&](const Words& tail) {
    // The lead words start with how many counts follow, 3, and then the counts themselves. The
    // ordinary stream comes behind them unchanged.
    Words w{3, 5, 2, 6};
    const Words g = geometry_words();
    w.insert(w.end(), g.begin(), g.end());
    w.insert(w.end(), tail.begin(), tail.end());
    return w;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      LinkPair l;
      EXPECT_EQ(download_realtime_part_after(counts, 3, s.slot, c.var, Tri03, 5, 2, 6), 0);
      EXPECT_EQ(received(l), want(c.tail));
    }
    {
      const int tcp = Isockt;
      PipeRecord pipe;
      ASSERT_TRUE(pipe.ok());
      Isockt = pipe.index();
      EXPECT_EQ(download_realtime_part_after(counts, 3, s.slot, c.var, Tri03, 5, 2, 6), 0);
      Isockt = tcp;
      EXPECT_EQ(pipe.replies(), want(c.tail));
    }
    {
      LinkPair l;
      // Marks the other end as having a different float format, which forces the converting path.
      // The flag is restored right after the call, before the words are read.
      Sockt_tbl[Isockt].same_float = 0;
      EXPECT_EQ(download_realtime_part_after(counts, 3, s.slot, c.var, Tri03, 5, 2, 6), 0);
      Sockt_tbl[Isockt].same_float = 1;
      Words got = received(l);
      const Words w = want(c.tail);
      ASSERT_EQ(got.size(), w.size());
      // Ints as they are; the coordinates (after 4 + 2 words) as portable words in network order,
      // node 2 at x = 2.
      for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i], w[i]);
      // Index 6 is entry 0 of the x array, behind 4 lead words and the words 3 and 5, so 6 + 2 is
      // node 2. Its bytes are swapped back before the comparison with the portable word.
      EXPECT_EQ(__builtin_bswap32(static_cast<uint32_t>(got[6 + 2])), float_to_portable(2.0f));
      if (c.var == -1) {
        EXPECT_EQ(got.back(), 1);
      }
    }
  }
  LinkPair l;
  testing::internal::CaptureStderr();
  // 6 coordinate entries do not match the sheet's 5. By the time this is noticed the lead words
  // are already on their way, so they arrive without any geometry or flag.
  EXPECT_EQ(download_realtime_part_after(counts, 3, s.slot, -1, Tri03, 6, 2, 6), CXE_CHECK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(received(l), (Words{3, 5, 2, 6}));
  // The error code outlasts the call. Left standing, it would be returned by a later stream, as
  // the case of a pending error below shows.
  Cx_err = 0;
}

TEST_F(RealtimeStream, RefusedLocationsReportAndSendTheLoneFlag) {
  const Sheet s = make_sheet();
  // Values per element corner and per case are refused with an error, yet the geometry is still
  // sent and closed by the flag 1. The message must name the slot, which is how the user finds the
  // variable.
  for (int var : {s.s_enod, s.constant}) {
    SCOPED_TRACE(var);
    LinkPair l;
    Cx_err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(stream(s, var), CXE_UNDEF_TERM);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("download_realtime_part()"), std::string::npos);
    EXPECT_NE(err.find("Unsupported Vars[" + std::to_string(var) + "]->vref"), std::string::npos) << err;
    expect_lone_flag(l);
  }
  Cx_err = 0;
}

TEST_F(RealtimeStream, FailuresAndStaleStorage) {
  Sheet s = make_sheet();
  {
    SCOPED_TRACE("the scratch slot cannot grow");
    LinkPair l;
    // Without its earlier storage the scratch slot has to be allocated again, so the failure armed
    // below hits this allocation. If the slot kept its room, the stream might succeed without
    // asking for memory.
    t_free(T_SCLR);
    Cx_err = 0;
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(stream(s, s.s_elem), CXE_MEMORY);
    const std::string err = testing::internal::GetCapturedStderr();
    // Disarmed before the checks that follow, so that nothing after the stream runs into the
    // simulated failure.
    Cx_alloc_fail_after = 0;
    EXPECT_NE(err.find("Allocating T_SCLR per elem"), std::string::npos) << err;
    expect_lone_flag(l);
    Cx_err = 0;
  }
  {
    SCOPED_TRACE("an error pending from earlier in the command");
    LinkPair l;
    // An error set before the call does not stop the geometry. The stream returns that same code
    // and ends with the flag 1.
    Cx_err = CXE_READ;
    EXPECT_EQ(stream(s, -1), CXE_READ);
    expect_lone_flag(l);
    Cx_err = 0;
  }
  {
    SCOPED_TRACE("counts that are not the part's");
    LinkPair l;
    testing::internal::CaptureStderr();
    // These calls vary one thing at a time from the valid call: node entries, triangles,
    // connectivity length, element type and part slot. The slots MAXPART1 and -1 have to be turned
    // down before they are used as an index.
    EXPECT_EQ(download_realtime_part(s.slot, -1, Tri03, 6, 2, 6), CXE_CHECK);
    EXPECT_EQ(download_realtime_part(s.slot, -1, Tri03, 5, 3, 9), CXE_CHECK);
    EXPECT_EQ(download_realtime_part(s.slot, -1, Tri03, 5, 2, 8), CXE_CHECK);
    EXPECT_EQ(download_realtime_part(s.slot, -1, Nsided, 5, 0, 0), CXE_CHECK);
    EXPECT_EQ(download_realtime_part(s.slot, -1, 16, 5, 0, 0), CXE_CHECK);
    EXPECT_EQ(download_realtime_part(MAXPART1, -1, Tri03, 5, 2, 6), CXE_CHECK);
    EXPECT_EQ(download_realtime_part(-1, -1, Tri03, 5, 2, 6), CXE_CHECK);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(l.drained()) << "nothing is sent for counts the part does not have";
    Cx_err = 0;
  }
  {
    // The part grew by a node that the scalar's storage never saw: its values would be read
    // past their end.
    SCOPED_TRACE("per-node storage shorter than the part");
    PART* p = Parts[s.slot];
    // Room for 4 + 2 = 6 entries: entry 0, the four old nodes and the new one. Only the
    // coordinates grow; the scalar keeps its old length.
    ASSERT_EQ(inpart_alloc(s.slot, PCOORD, 0, 3, p->nnode + 2, 0), 1);
    p = Parts[s.slot];
    ++p->nnode;
    for (int axis = 0; axis < 3; ++axis) p->coords[axis][p->nnode] = 7.0f;
    LinkPair l;
    EXPECT_EQ(download_realtime_part(s.slot, s.s_node, Tri03, 6, 2, 6), 0);
    Words got = received(l);
    // 2 header words, three arrays of 6 coordinates, 7 connectivity words and the flag make 28.
    // Node 5 of the x array sits at index 2 + 5. The call returns 0, so storage that is too short
    // drops the values without raising an error.
    ASSERT_EQ(got.size(), 2u + 3 * 6 + 7 + 1);
    EXPECT_EQ(got[1], 6);
    EXPECT_EQ(got[2 + 5], bits(7.0f)) << "the new node's x";
    EXPECT_EQ(got.back(), 1);
  }
}

}  // namespace
