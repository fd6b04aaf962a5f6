// The comparative query in-process on a 2 x 2 x 2 unit hexa grid: what the requester stores
// under each answered kind (with a peer played on a thread over a link pair), a part without
// nodes, and the local search with its extents test and kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "calcfixture.h"
#include "elemfixture.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "query/compq.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "server/peers.h"
#include "server/server.h"

using namespace corvexa_test;

namespace {

constexpr int kNodes = 27;

using Rows = std::vector<std::vector<float>>;

struct Seen {
  int mode = -1, var = -1;
  std::vector<int> counts;
};

// Plays the peer on the test end of the link: answers every batch with `kind` and the rows that
// fill(point, row) gives.
void play_peer(int link, int kind, const std::function<float(int, int)>& fill, Seen* seen) {
  char cmd[80];
  int len = 0;
  if (ccrstr(link, 1, cmd, 79, &len) != 0) return;
  if (ccrint(link, 1, &seen->mode) != 0 || ccrint(link, 1, &seen->var) != 0) return;
  float t = 0.0f;
  if (ccrflt(link, 1, &t) != 0) return;
  for (;;) {
    int n = 0;
    if (ccrint(link, 1, &n) != 0) return;
    seen->counts.push_back(n);
    if (n <= 0) return;
    Rows pts(3, std::vector<float>(static_cast<size_t>(n)));
    float* prow[3] = {pts[0].data(), pts[1].data(), pts[2].data()};
    if (ccrfl2(link, 1, prow, 3, n) != 0) return;
    Rows vals(6, std::vector<float>(static_cast<size_t>(n)));
    float* vrow[6];
    for (int r = 0; r < 6; ++r) {
      vrow[r] = vals[r].data();
      for (int i = 0; i < n; ++i) vals[r][i] = fill(i, r);
    }
    if (ccsint(link, kind) != 0 || ccsfl2(link, vrow, 6, n) != 0) return;
  }
}

class CompqStore : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    saved_cnt_ = Csockt_cnt;
    saved_link_ = Csockt[0];
  }
  void TearDown() override {
    Csockt_cnt = saved_cnt_;
    Csockt[0] = saved_link_;
    CommandTest::TearDown();
  }
  // Runs the requester for variable v against the played peer; its result.
  int request(int v, int kind, const std::function<float(int, int)>& fill, Seen* seen) {
    LinkPair pair;
    EXPECT_TRUE(pair.ok());
    Csockt[0] = Isockt;
    Csockt_cnt = 1;
    std::thread peer(play_peer, pair.client(), kind, fill, seen);
    const int rc = query_points_in_case(3, 9, v, Parts[slot_], 0);
    peer.join();
    return rc;
  }
  int saved_cnt_ = 0;
  int saved_link_ = -1;
};

// Row r of point i: 10 r + i + 1; point 0 undefined in row 0.
float answer_row(int i, int r) { return i == 0 && r == 0 ? Undef_value : 10.0f * r + static_cast<float>(i) + 1.0f; }

TEST_F(CompqStore, KindsAreStoredByTheirRows) {
  struct Case {
    const char* name;
    int type;
    bool complex;
    int kind;
    int real_from_rows;   // components taken from rows 0.. (0: nothing stored)
    int imag_from_row;    // first row of the imaginary part, -1 none
    bool undefined;       // the kind does not fit the result type: stored undefined
  };
  const Case cases[] = {
      {"scalar", SCALAR, false, 1, 1, -1, false},
      {"complex scalar", SCALAR, true, 2, 1, 1, false},
      {"complex scalar into a real result", SCALAR, false, 2, 1, -1, false},
      {"vector", VECTOR, false, 3, 3, -1, false},
      {"complex vector", VECTOR, true, 6, 3, 3, false},
      {"tensor: positions 0..5, 6..8 kept", TENSOR, false, 7, 6, -1, false},
      {"nothing located: nothing stored", SCALAR, false, 0, 0, -1, false},
      {"a vector answered into a scalar", SCALAR, false, 3, 0, -1, true},
      {"a tensor answered into a vector", VECTOR, false, 7, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = [](int n, int comp) { return 500.0f + 10.0f * n + comp; };
    auto before_im = [](int n, int comp) { return -500.0f - 10.0f * n - comp; };
    const int v = add_part_variable(slot_, 0, c.type, PER_NODE, before, c.complex, before_im);
    ASSERT_GE(v, 1);
    Vars[v]->origin = VORIG_COMPUTED;
    Seen seen;
    EXPECT_EQ(request(v, c.kind, answer_row, &seen), 1);
    EXPECT_EQ(seen.mode, 3);
    EXPECT_EQ(seen.var, 9);
    EXPECT_EQ(seen.counts, (std::vector<int>{kNodes, 0}));
    const PVAR* pv = Parts[slot_]->va[v];
    const int w = var_type_floats(c.type);
    for (int n = 2; n <= kNodes; ++n) {
      const int i = n - 1;   // point of the batch
      for (int comp = 0; comp < w; ++comp) {
        float want = before(n, comp);
        if (c.undefined) want = Undef_value;
        else if (comp < c.real_from_rows) want = answer_row(i, comp);
        EXPECT_EQ(pv->rn->v[n * w + comp], want) << n << " " << comp;
        if (c.complex) {
          float want_im = c.imag_from_row >= 0 && comp < c.real_from_rows ? answer_row(i, c.imag_from_row + comp)
                                                                          : before_im(n, comp);
          EXPECT_EQ(pv->in->v[n * w + comp], want_im) << n << " " << comp;
        }
      }
    }
    // Point 0 was answered undefined: the part storage and the variable say so.
    EXPECT_EQ(pv->undef, 1);
    EXPECT_EQ(Vars[v]->undef, 1);
    EXPECT_EQ(pv->defined, c.undefined ? 0 : 1);
  }
}

TEST_F(CompqStore, PartWithoutNodesSendsTheEndMarkAtOnce) {
  const int v = add_part_variable(slot_, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  const int nnode = Parts[slot_]->nnode;
  Parts[slot_]->nnode = 0;
  Seen seen;
  EXPECT_EQ(request(v, 1, answer_row, &seen), 1);
  Parts[slot_]->nnode = nnode;
  EXPECT_EQ(seen.counts, std::vector<int>{0});
  EXPECT_EQ(Vars[v]->undef, 0);
}

TEST_F(CompqStore, NoOpenLinkLeavesEveryNodeUndefined) {
  const int v = add_part_variable(slot_, 0, VECTOR, PER_NODE, [](int, int) { return 1.0f; });
  Csockt_cnt = 0;
  EXPECT_EQ(query_points_in_case(3, 1, v, Parts[slot_], 0), -1);
  for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(Parts[slot_]->va[v]->rn->v[3 * n], Undef_value) << n;
  EXPECT_EQ(Vars[v]->undef, 1);
}

// The local side: f = x + 2y + 3z on the grid over [0,2]^3.
TEST_F(CompqStore, LocalSearchTestsTheExtentsAndInterpolates) {
  const float lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2};
  set_model_extents(lo, hi);
  const PART* p = Parts[slot_];
  const int f = add_part_variable(slot_, 0, SCALAR, PER_NODE, [p](int n, int) {
    return p->coords[0][n] + 2 * p->coords[1][n] + 3 * p->coords[2][n];
  });
  const int ef = add_part_variable(slot_, 0, SCALAR, PER_ELEM, [](int e, int) { return 100.0f + e; });
  if (!CompQ_allocated) alloc_compq_buffers();
  const float beyond = std::nextafter(2.0f, 3.0f);
  const float pts[4][3] = {{0.5f, 0.5f, 0.5f}, {2.0f, 1.0f, 1.0f}, {beyond, 1.0f, 1.0f}, {1.5f, 1.5f, 1.5f}};
  const float saved_undef = Undef_value;
  for (float undef : {saved_undef, 0.25f}) {
    SCOPED_TRACE(undef);
    Undef_value = undef;
    for (int i = 0; i < 4; ++i)
      for (int d = 0; d < 3; ++d) CompQ_pts[d][i] = pts[i][d];
    int kind = -5;
    search_compq_points(3, 1, f, 4, &kind);
    EXPECT_EQ(kind, 1);
    EXPECT_NEAR(CompQ_vals[0][0], 3.0f, 1e-5);
    EXPECT_NEAR(CompQ_vals[0][1], 7.0f, 1e-5);   // on EXmax: searched
    EXPECT_EQ(CompQ_vals[0][2], undef);          // just beyond: undefined
    EXPECT_NEAR(CompQ_vals[0][3], 9.0f, 1e-5);   // found again after the miss
    for (int r = 1; r < 6; ++r) EXPECT_EQ(CompQ_vals[r][0], undef) << r;
    // An element variable answers the element's own value.
    search_compq_points(0, 0, ef, 4, &kind);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(CompQ_vals[0][0], 100.0f);
    EXPECT_EQ(CompQ_vals[0][3], 107.0f);
    // Nothing located: the kind is left as it was.
    CompQ_pts[0][0] = 10.0f;
    kind = -5;
    search_compq_points(0, 0, f, 1, &kind);
    EXPECT_EQ(kind, -5);
    EXPECT_EQ(CompQ_vals[0][0], undef);
  }
  Undef_value = saved_undef;
}

}  // namespace
