// The download handlers run in-process against a link pair: allocation failures of the
// coordinate scratch and of the border keep the exchange in step; empty descriptions and parts
// without nodes in the part information commands.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "derived/feature.h"
#include "elements/border.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "partfixture.h"
#include "results/geomdl.h"
#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"

// Runs the download and part handlers in the test's own process, on one thread, over a link pair
// whose other end plays the client. A test queues a whole request, calls the handler, then reads
// what the handler left in the socket. A download answers with arrays of missing flags, modes,
// node, polygon and reference counts and a structured array, then the coordinates of the parts
// sent, then their polygon streams, and the reads must follow that order. The part store,
// allocation failure counter, current socket index and error code are globals shared with the
// handlers, so tests put back what they change.
int part_info();
int part_info_one();

using namespace corvexa_test;

namespace {

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Cx_alloc_fail_after = 0;
    ASSERT_TRUE(link_.ok());
    hexa_ = make_hex_grid_part(1, 2, 1, 1);
    bars_ = make_elem_part(2, 3, Bar02, {{1, 2}, {2, 3}});
    ASSERT_GE(bars_, 0);
    // Nodes are numbered from 1, so three nodes need four columns; column 0 stays unused.
    ASSERT_EQ(inpart_alloc(bars_, PCOORD, 0, 3, 4, 1), 1);
    // Each x equals its node number, so a received x array shows directly which nodes were sent
    // and in what order.
    for (int n = 1; n <= 3; ++n) Parts[bars_]->coords[0][n] = static_cast<float>(n);
    Parts[bars_]->twod = 1;
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    reset_part_store();
  }
  // Sends a request for parts 1 and 2 (by default in modes 0 and 3) and runs the handler.
  void request(const std::vector<int>& modes = {0, 3}) {
    // The request is the part count, the part numbers, the modes, an array of -1 and two float
    // arrays. The floats go out as a length followed by the values, the same layout send_ints
    // gives its arrays.
    link_.send_int(2);
    link_.send_ints({1, 2});
    link_.send_ints(modes);
    link_.send_ints({-1, -1});
    for (int k = 0; k < 2; ++k) {
      link_.send_int(2);
      link_.send_float(0.0f);
      link_.send_float(0.0f);
    }
    EXPECT_EQ(part_load_many(), 0);
  }
  // The bar part's coordinates and stream, then nothing more.
  void expect_bars_then_end() {
    // Only x has known values; for y and z the length alone is checked.
    EXPECT_EQ(link_.recv_floats(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(link_.recv_floats().size(), 3u);
    EXPECT_EQ(link_.recv_floats().size(), 3u);
    // The stream holds chunks of a polygon count, the start of each polygon and the node
    // references: two bars start at 0 and 2 within 1 2 2 3. A count of 0 ends the stream.
    EXPECT_EQ(link_.recv_int(), 2);
    EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 2}));
    EXPECT_EQ(link_.recv_ints(), (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(link_.recv_int(), 0);
    EXPECT_TRUE(link_.drained());
  }
  LinkPair link_;
  int hexa_ = -1, bars_ = -1;
};

}  // namespace

TEST_F(Handlers, CoordinateScratchThatCannotGrowAnswersTheGatheredPartsMissing) {
  // The border is built before the failure is armed, so the allocation that fails is the
  // coordinate scratch and not part of the border. Two hexas in a row have 2 x 3 x 2 = 12 nodes,
  // all on the outside.
  create_border(hexa_);
  ASSERT_EQ(Parts[hexa_]->nbord_nodes, 12);
  // Scratch memory left from earlier use could be large enough already; releasing it forces the
  // allocation that is to fail.
  t_free(T_SCAL);
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStdout();
  request();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("E> Error allocating T_SCAL for part node downloading\n"), std::string::npos);
  // The hexa is flagged missing and its counts are all 0, so the client expects no data for it,
  // while the bars in mode 3 are still answered in full.
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{1, 0}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 3}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 3}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 2}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 4}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 0}));
  expect_bars_then_end();
}

TEST_F(Handlers, BorderThatCannotBeBuiltSendsNothingForItsPart) {
  // Each pass moves the failure one allocation further into the request. The loop ends at the
  // first pass in which the counter never ran down to 0, meaning the request finished before
  // reaching the chosen allocation.
  for (int fail = 1; fail <= 12; ++fail) {
    SCOPED_TRACE(fail);
    // Parts and cached scratch are dropped and rebuilt in each pass; buffers kept from the pass
    // before would skip allocations and shift the point of failure.
    reset_part_store();
    SetUp();
    free_geom_temps();
    fbt_release();
    Cx_alloc_fail_after = fail;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    request();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    bool injected = Cx_alloc_fail_after == 0;
    Cx_alloc_fail_after = 0;
    // Declarators are initialised from left to right, so these reads take the arrays in the order
    // they were sent.
    std::vector<int> missing = link_.recv_ints(), modes = link_.recv_ints(), nodes = link_.recv_ints();
    std::vector<int> polys = link_.recv_ints(), refs = link_.recv_ints(), structured = link_.recv_ints();
    ASSERT_EQ(nodes.size(), 2u);
    // Mode 0 comes back as 1 once the border is used, but stays 0 for a part that is answered
    // missing.
    EXPECT_EQ(modes, (std::vector<int>{missing[0] ? 0 : 1, 3}));
    const PART* p = Parts[hexa_];
    // A failed build must leave no half-filled border: the count of each type is 0 and the part is
    // announced with no nodes and no polygons.
    if (p->nbord_nodes == 0) {
      for (int t = 0; t < NBORD_TYPES; ++t) EXPECT_EQ(p->nbord[t], 0);
      EXPECT_EQ(nodes[0], 0);
      EXPECT_EQ(polys[0], 0);
    } else if (missing[0] == 0) {
      EXPECT_EQ(nodes[0], 12);
      // Two hexas have 12 faces; the two that touch are inside, which leaves 10.
      EXPECT_EQ(polys[0], 10);
      for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(link_.recv_floats().size(), 12u);
    }
    if (missing[0] == 0 && nodes[0] > 0) {
      // the hexa's stream comes after the bars' coordinates
      EXPECT_EQ(link_.recv_floats(), (std::vector<float>{1, 2, 3}));
      link_.recv_floats();
      link_.recv_floats();
      EXPECT_EQ(link_.recv_int(), 10);
      link_.recv_ints();
      link_.recv_ints();
      EXPECT_EQ(link_.recv_int(), 0);
      EXPECT_EQ(link_.recv_int(), 2);
      link_.recv_ints();
      link_.recv_ints();
      EXPECT_EQ(link_.recv_int(), 0);
      EXPECT_TRUE(link_.drained());
    } else {
      expect_bars_then_end();
    }
    if (!injected) break;
  }
}

TEST_F(Handlers, PartInformationKeepsNoDescripAndSkipsPartsWithoutNodes) {
  int empty = add_test_part(3, 0);
  ASSERT_GE(empty, 0);
  Parts[empty]->description[0] = '\0';
  snprintf(Parts[hexa_]->description, DESCRIPTION_LEN, "%s", "grid");
  EXPECT_EQ(part_info(), 0);
  // The reply is the number of parts, then a part number and a description for each.
  EXPECT_EQ(link_.recv_int(), 3);
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_string(), "grid");
  EXPECT_EQ(link_.recv_int(), 2);
  EXPECT_EQ(link_.recv_string(), "no_descrip");
  EXPECT_EQ(link_.recv_int(), 3);
  EXPECT_EQ(link_.recv_string(), "no_descrip");
  // The default text is also written into the part itself, not just sent.
  EXPECT_STREQ(Parts[empty]->description, "no_descrip");
  link_.send_int(3);
  part_info_one();
  // A part without nodes is answered with -1 alone; no description follows.
  EXPECT_EQ(link_.recv_int(), -1);
  EXPECT_TRUE(link_.drained());
  link_.send_int(2);
  part_info_one();
  EXPECT_EQ(link_.recv_int(), bars_);
  EXPECT_EQ(link_.recv_string(), "no_descrip");
  EXPECT_TRUE(link_.drained());
}

TEST_F(Handlers, CountsForTheValueDownloads) {
  int refs = -1, polys = -1, nodes = -1;
  EXPECT_EQ(count_part_geom_entities(hexa_, 3, &refs, &polys, &nodes), 1);
  // Two hexas give 2 x 6 = 12 faces of four nodes, hence 48 references. In mode 5 the same 12
  // polygons have two references each, 24 in all, over 8 nodes.
  EXPECT_EQ(refs, 48);
  EXPECT_EQ(polys, 12);
  EXPECT_EQ(nodes, 12);
  EXPECT_EQ(count_part_geom_entities(hexa_, 5, &refs, &polys, &nodes), 1);
  EXPECT_EQ(refs, 24);
  EXPECT_EQ(polys, 12);
  EXPECT_EQ(nodes, 8);
  // A slot of -1 gives -1, and the node count is set to 0 instead of keeping its old value.
  EXPECT_EQ(count_part_geom_entities(-1, 3, &refs, &polys, &nodes), -1);
  EXPECT_EQ(nodes, 0);
  // Counts beyond the int range are refused, not wrapped.
  PART* p = Parts[hexa_];
  int32_t keep = p->ne[Hex08];
  // 536870911 hexas with 24 references each make 12884901864, which fits the 64-bit counts but not
  // the int results.
  p->ne[Hex08] = INT32_MAX / 4;
  GEOM_COUNTS c = part_geom_counts(hexa_, 3);
  EXPECT_EQ(c.refs, static_cast<int64_t>(INT32_MAX / 4) * 24);
  EXPECT_EQ(count_part_geom_entities(hexa_, 3, &refs, &polys, &nodes), -1);
  EXPECT_EQ(Cx_err, CXE_MAXDIM);
  p->ne[Hex08] = keep;
  Cx_err = 0;
}

int delete_feature();

TEST_F(Handlers, FeatureLinesAreSentThroughTheirMapUntilDeleted) {
  PART* p = Parts[bars_];
  ASSERT_EQ(inpart_alloc(bars_, ELEFEAT, Bar02, 1, 2, 1), 1);
  ASSERT_EQ(inpart_alloc(bars_, FEATMAP, 0, 3, 0, 1), 1);
  p->nfeat[Bar02] = 1;
  // Feature bars use feature node numbers, which the map turns into part nodes: 1 is node 3 and 2
  // is node 1. The coordinates therefore arrive as 3, 1, while the references stay 2, 1.
  p->ele_con_feature[Bar02][0][0] = 2;
  p->ele_con_feature[Bar02][0][1] = 1;
  p->feature_map[1] = 3;
  p->feature_map[2] = 1;
  p->nfeat_nodes = 2;
  // Requests the bar part in mode 2, checks the flag and the mode, and returns the node counts.
  // The caller must read the rest of the reply before asking again.
  auto ask = [&]() {
    link_.send_int(1);
    link_.send_ints({2});
    link_.send_ints({2});
    link_.send_ints({-1});
    for (int k = 0; k < 2; ++k) {
      link_.send_int(1);
      link_.send_float(10.0f);
    }
    EXPECT_EQ(part_load_many(), 0);
    EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0}));
    EXPECT_EQ(link_.recv_ints(), (std::vector<int>{2}));
    return link_.recv_ints();
  };
  EXPECT_EQ(ask(), (std::vector<int>{2}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{1}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{2}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0}));
  EXPECT_EQ(link_.recv_floats(), (std::vector<float>{3, 1}));
  link_.recv_floats();
  link_.recv_floats();
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{2, 1}));
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_TRUE(link_.drained());
  // Deleted: the next request builds the feature lines again, from the part's own two bars.
  link_.send_int(2);
  EXPECT_EQ(delete_feature(), 0);
  EXPECT_TRUE(link_.drained());
  EXPECT_EQ(p->nfeat_nodes, 0);
  EXPECT_NE(p->feature_map, nullptr) << "the arrays stay for reuse";
  EXPECT_EQ(ask(), (std::vector<int>{3}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{2}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{4}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0}));
  EXPECT_EQ(link_.recv_floats(), (std::vector<float>{1, 2, 3}));
  link_.recv_floats();
  link_.recv_floats();
  EXPECT_EQ(link_.recv_int(), 2);
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 2}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_TRUE(link_.drained());
  EXPECT_EQ(p->nfeat_nodes, 3);
}

TEST_F(Handlers, NsidedRowsLongerThanAChunkGoAlone) {
  // Rows of 60000, 3 and 60000 nodes: each long row takes a chunk of its own size.
  const int width = 60001, big = 60000;
  int slot = add_test_part(9, big + 3);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, big + 4, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELECON, Nsided, 3, width, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tri03, 1, 3, 1), 1);
  p->ne[Nsided] = 3;
  p->ne[Tri03] = 1;  // not drawn while the n-sided rows are
  p->nsided_on = 1;
  p->twod = 1;
  const int counts[3] = {big, 3, big};
  for (int r = 0; r < 3; ++r) {
    p->ele_con[Nsided][r][0] = counts[r];
    for (int k = 1; k <= counts[r]; ++k) p->ele_con[Nsided][r][k] = k;
  }
  int refs = 0, polys = 0, nodes = 0;
  ASSERT_EQ(count_part_geom_entities(slot, 3, &refs, &polys, &nodes), 1);
  EXPECT_EQ(polys, 3);
  EXPECT_EQ(refs, 2 * big + 3);
  // Room on the pair for the whole stream, which is read back only afterwards.
  int room = 4 << 20;
  setsockopt(Sockt_tbl[Isockt].sock, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(Sockt_tbl[link_.client()].sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  EXPECT_EQ(send_part_polygons(Isockt, slot, 3), 0);
  const int want_k[3] = {1, 1, 1};
  // Starts count from the beginning of the whole stream, not of the chunk: 0, 60000, 60003.
  const int want_start[3] = {0, big, big + 3};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(link_.recv_int(), want_k[c]);
    EXPECT_EQ(link_.recv_ints(), (std::vector<int>{want_start[c]}));
    std::vector<int> r = link_.recv_ints();
    ASSERT_EQ(static_cast<int>(r.size()), counts[c]);
    // Row entries run 1, 2, 3 and so on, so the last value equals the length only if the row
    // arrived to its end.
    EXPECT_EQ(r.back(), counts[c]);
  }
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_TRUE(link_.drained());
  // A count beyond the row's width is cut to what the row holds.
  p->ele_con[Nsided][1][0] = width + 5;
  ASSERT_EQ(count_part_geom_entities(slot, 3, &refs, &polys, &nodes), 1);
  // The middle row claims 60006 nodes but has room for 60000, so the three rows add up to 180000.
  EXPECT_EQ(refs, 3 * (width - 1));
}

TEST_F(Handlers, BrokenLinkMidRequestEndsTheHandler) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int record = -1;
  ASSERT_EQ(ccp_add_tcp_record("test", fds[0], false, &record), 0);
  // Marks the peer as sharing byte order and float format, since the raw ints below are written in
  // host form.
  Sockt_tbl[record].same_order = Sockt_tbl[record].same_float = 1;
  int saved = Isockt;
  Isockt = record;
  const int32_t partial[] = {3, 3, 1, 2};  // n, then a numbers array cut short
  ASSERT_EQ(write(fds[1], partial, sizeof partial), static_cast<ssize_t>(sizeof partial));
  // Closing the write side gives the reader an end of file where the third number should be;
  // otherwise it would wait for more.
  shutdown(fds[1], SHUT_WR);
  testing::internal::CaptureStderr();
  EXPECT_EQ(part_load_many(), -1);
  testing::internal::GetCapturedStderr();
  char c;
  EXPECT_LT(recv(fds[1], &c, 1, MSG_DONTWAIT), 1) << "nothing was answered";
  // The fixture's own link must be current again before this socket is closed.
  Isockt = saved;
  close(fds[0]);
  close(fds[1]);
  Sockt_tbl[record].sock = -1;
}

TEST_F(Handlers, EmptyingAPartClearsEveryBorderCount) {
  create_border(hexa_);
  // The border of a hexa grid has no points, so this count is set by hand to show that types other
  // than the faces are cleared too.
  Parts[hexa_]->nbord[Point] = 4;
  int slot = -1;
  zero_part(1, &slot);
  ASSERT_EQ(slot, hexa_);
  for (int t = 0; t < NBORD_TYPES; ++t) EXPECT_EQ(Parts[hexa_]->nbord[t], 0) << t;
  EXPECT_EQ(Parts[hexa_]->nbord_nodes, 0);
}

TEST_F(Handlers, PartWhoseCountsPassTheIntRangeIsAnsweredMissing) {
  PART* p = Parts[hexa_];
  int32_t keep = p->ne[Hex08];
  // The 1610612730 polygons would still fit an int; it is the 6442450920 references that do not.
  p->ne[Hex08] = INT32_MAX / 8;  // 6 polygons and 24 references each: past the int range
  testing::internal::CaptureStderr();
  request({3, 3});
  testing::internal::GetCapturedStderr();
  p->ne[Hex08] = keep;
  EXPECT_EQ(Cx_err, CXE_MAXDIM);
  Cx_err = 0;
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{1, 0}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{3, 3}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 3}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 2}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 4}));
  EXPECT_EQ(link_.recv_ints(), (std::vector<int>{0, 0}));
  expect_bars_then_end();
}
