// ijk sweeps of in-process structured blocks.
#include <gtest/gtest.h>

#include <vector>

#include "calc/compval.h"
#include "calcfixture.h"
#include "clipfixture.h"
#include "linkpair.h"
#include "derived/sweep.h"
#include "hexgrid.h"
#include "meshfixture.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "partfixture.h"

using namespace corvexa_test;

namespace {

constexpr int BLOCK = 1;
constexpr int SWEEP = 20;

// Block 10 x 8 x 5 planes; a per-element scalar equal to each cell's k layer and a per-node x.
struct Block {
  // slot indexes Parts, while layer and xvar are variable numbers. All three are needed to read a
  // value through elem_value or node_value.
  int slot, layer, xvar;
};

Block make_block(int structure = 1) {
  const int range[3][3] = {{0, 9, 1}, {0, 7, 1}, {0, 4, 1}};
  Block b{};
  b.slot = add_block_part(BLOCK, range, structure);
  // Cells are numbered with i fastest and each k layer has 9 x 7 = 63 of them, so cell 130 belongs
  // to layer 2.
  b.layer = add_elem_var(b.slot, SCALAR, [](int e, int) { return static_cast<float>(e / (9 * 7)); });
  b.xvar = add_node_var(b.slot, SCALAR, [](float x, float, float, int) { return x; });
  return b;
}

// Looked up on each call, so a test sees the present part after a rebuild, or null when there is
// none.
PART* sweep() { return Part_cross[SWEEP] == -1 ? nullptr : Parts[Part_cross[SWEEP]]; }

std::vector<int> i_planes(const PART* p) { return std::vector<int>(p->ijk[0].grid, p->ijk[0].grid + p->ijk[0].count); }

using SweepTest = ClipTest;

TEST_F(SweepTest, PlaneThroughTheBlockAveragesTheLayersAround) {
  Block b = make_block();
  // A plane inside the block touches two cell layers and takes their mean: k 2 lies between layers
  // 1 and 2 and gives 1.5. The outer planes touch one layer only, giving 0 at k 0 and 3 at k 4.
  struct Case {
    int k;
    float value;
  } cases[] = {{2, 1.5f}, {0, 0.0f}, {4, 3.0f}};
  bool first = true;
  for (const Case& c : cases) {
    // The 1 or 0 after the steps says whether the part is new: the first call makes it and later
    // calls refill the same number. The last two arguments, 0 and 0, carry all variables over.
    ASSERT_EQ(extract_sweep_part(SWEEP, BLOCK, 0, 9, 0, 7, c.k, c.k, 1, 1, 1, first ? 1 : 0, 0, 0), 0);
    first = false;
    PART* s = sweep();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nnode, 80);
    EXPECT_EQ(s->cell_type, Qua04);
    EXPECT_EQ(s->ncells, 63);
    EXPECT_EQ(s->ne[Qua04], 63);
    EXPECT_EQ(s->part_kind, SWEEP_PART_KIND);
    EXPECT_EQ(s->sweep_parent, BLOCK);
    EXPECT_STREQ(s->description, "sweep from block 1");
    for (int e = 0; e < 63; ++e) EXPECT_FLOAT_EQ(elem_value(Part_cross[SWEEP], b.layer, Qua04, e, 0), c.value);
    for (int n = 1; n <= 80; ++n) {
      EXPECT_EQ(s->coords[2][n], Parts[b.slot]->coords[2][1] + static_cast<float>(c.k));
      // The variable equals the block's x, so this shows that values and coordinates were taken
      // from the same parent node.
      EXPECT_EQ(node_value(Part_cross[SWEEP], b.xvar, n, 0), s->coords[0][n]);
    }
  }
}

TEST_F(SweepTest, RangesAreClampedAndStepped) {
  make_block();
  // Planes past the block are clamped to it (25 becomes 9), a maximum below the minimum leaves the
  // minimum alone (8 to 3 gives 8), and a step of 0 works as 1.
  struct Case {
    int imin, imax, step;
    std::vector<int> planes;
  } cases[] = {
      {7, 7, 1, {7}}, {25, 25, 1, {9}}, {8, 3, 1, {8}}, {0, 9, 3, {0, 3, 6, 9}}, {-4, 30, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  bool first = true;
  for (const Case& c : cases) {
    ASSERT_EQ(extract_sweep_part(SWEEP, BLOCK, c.imin, c.imax, 0, 7, 2, 2, c.step, 1, 1, first ? 1 : 0, 0, 0), 0);
    first = false;
    EXPECT_EQ(i_planes(sweep()), c.planes) << c.imin << " " << c.imax << " " << c.step;
  }
}

// A sweep of a stepped sweep: its steps count in the parent's planes, and a minimum off the
// parent's planes is snapped down to one.
TEST_F(SweepTest, StepsOfASteppedParentMultiply) {
  make_block();
  // Steps of 2 from 0 reach 8, and the last plane 9 is kept as well, so the sweep still spans the
  // whole range with a shorter last cell.
  ASSERT_EQ(extract_sweep_part(30, BLOCK, 0, 9, 0, 7, 0, 4, 2, 1, 1, 1, 0, 0), 0);
  EXPECT_EQ(i_planes(Parts[Part_cross[30]]), (std::vector<int>{0, 2, 4, 6, 8, 9}));
  // A step of 3 parent planes is 6 block planes: 0, 6, and then the end plane 9, since 12 is past
  // it.
  ASSERT_EQ(extract_sweep_part(SWEEP, 30, 0, 9, 0, 7, 1, 1, 3, 1, 1, 1, 0, 0), 0);
  EXPECT_EQ(i_planes(sweep()), (std::vector<int>{0, 6, 9}));
  // Plane 3 is not among the parent's planes 0, 2, 4, 6, 8 and 9, so the sweep starts at 2; 6
  // further is 8, and the end plane follows.
  ASSERT_EQ(extract_sweep_part(SWEEP, 30, 3, 9, 0, 7, 1, 1, 3, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(i_planes(sweep()), (std::vector<int>{2, 8, 9}));
  // Coordinates come from the right parent nodes: block x = i.
  PART* s = sweep();
  // Nodes 1 and 2 are neighbours along i, on block planes 2 and 8. Copying from the wrong parent
  // nodes would give another distance even if the plane list were right.
  EXPECT_EQ(s->coords[0][2] - s->coords[0][1], 6.0f);
}

TEST_F(SweepTest, IblankSelectionsDecideTheShownCells) {
  const int range[3][3] = {{0, 9, 1}, {0, 7, 1}, {0, 4, 1}};
  std::vector<int> blanked;
  // Nodes are numbered with i fastest: (n - 1) % 10 is i and ((n - 1) / 10) % 8 is j. The 3 x 3
  // corner is blanked on each k plane.
  for (int n = 1; n <= 10 * 8 * 5; ++n)
    if ((n - 1) % 10 < 3 && ((n - 1) / 10) % 8 < 3) blanked.push_back(n);  // a corner column
  int slot = add_blanked_block(BLOCK, range, blanked);
  ASSERT_GE(slot, 0);
  int counts[3] = {};
  for (int sel = 0; sel < 3; ++sel) {
    // The selection is set on the parent, and the sweep must take it over when it is extracted.
    Parts[slot]->iblank_sel = sel;
    ASSERT_EQ(extract_sweep_part(SWEEP, BLOCK, 0, 9, 0, 7, 2, 2, 1, 1, 1, sel == 0 ? 1 : 0, 0, 0), 0);
    PART* s = sweep();
    EXPECT_EQ(s->structure, 2);
    EXPECT_EQ(s->iblank_sel, sel);
    EXPECT_EQ(s->ne[Qua04], s->nshown);
    counts[sel] = s->nshown;
    int shown = 0, nodes[8];
    // Counts the cells one by one through the function that gives their nodes, where 1 means
    // shown, to check that the stored nshown agrees.
    for (int c = 0; c < s->ncells; ++c) shown += structured_cell_nodes(Part_cross[SWEEP], Qua04, c, nodes, 0) == 1;
    EXPECT_EQ(shown, s->nshown);
  }
  EXPECT_EQ(counts[2], 63);
  EXPECT_LT(counts[1], 63);
  EXPECT_LT(counts[0], 63);
  // Nine quads touch a blanked node and four of them have all corners blanked, leaving five
  // partial ones. Those shown under both selections are counted twice, which lifts the sum above
  // 63.
  EXPECT_GT(counts[0] + counts[1], 63);  // the partial cells show under both
}

TEST_F(SweepTest, NodeIdsAreCarriedWhenKept) {
  Block b = make_block();
  // Ids are indexed by node number from 1, hence one entry more than there are nodes.
  ASSERT_EQ(inpart_alloc(b.slot, NODEID, 0, Parts[b.slot]->nnode + 1, 0, 1), 1);
  for (int n = 1; n <= Parts[b.slot]->nnode; ++n) Parts[b.slot]->nodeid[n] = 1000 + n;
  Node_labels = 1;
  ASSERT_EQ(extract_sweep_part(SWEEP, BLOCK, 0, 9, 0, 7, 2, 2, 1, 1, 1, 1, 0, 0), 0);
  ASSERT_NE(sweep()->nodeid, nullptr);
  // Node 1 of the plane k 2 is block node 2 * 80 + 1 = 161, whose id is 1161.
  EXPECT_EQ(sweep()->nodeid[1], 1000 + 2 * 80 + 1);
  // Node_labels is a global switch, so it is put back for the tests that follow.
  Node_labels = 0;
}

TEST_F(SweepTest, BadParentsGiveFive) {
  make_block();
  EXPECT_EQ(extract_sweep_part(SWEEP, 99, 0, 9, 0, 7, 2, 2, 1, 1, 1, 1, 0, 0), 5);
  // A missing parent is noticed before the new part is made, so the number stays free.
  EXPECT_EQ(Part_cross[SWEEP], -1);
  EXPECT_EQ(extract_sweep_part(SWEEP, SWEEP, 0, 9, 0, 7, 2, 2, 1, 1, 1, 1, 0, 0), 5);
  make_hex_grid_part(3, 1, 1, 1);
  // This parent exists but is a part made by make_hex_grid_part and not a block. The refusal has
  // the same code as for a missing parent, yet it comes after the new part was made.
  EXPECT_EQ(extract_sweep_part(SWEEP, 3, 0, 9, 0, 7, 2, 2, 1, 1, 1, 1, 0, 0), 5);
  ASSERT_NE(sweep(), nullptr);  // the new, empty part stays
  EXPECT_EQ(sweep()->nnode, 0);
}

TEST_F(SweepTest, SingleVariableCarriesOnlyThatOne) {
  Block b = make_block();
  ASSERT_EQ(extract_sweep_part(SWEEP, BLOCK, 0, 9, 0, 7, 2, 2, 1, 1, 1, 1, 1, b.xvar), 0);
  int loc = -1;
  EXPECT_TRUE(var_and_pvar_exists(sweep(), b.xvar, &loc));
  EXPECT_FALSE(var_and_pvar_exists(sweep(), b.layer, &loc));
  // Single-variable mode with -1 carries none. The variable left from the first extraction keeps
  // its place on the part but is marked undefined, so old values of another plane are not taken
  // for current ones.
  ASSERT_EQ(extract_sweep_part(SWEEP, BLOCK, 0, 9, 0, 7, 3, 3, 1, 1, 1, 0, 1, -1), 0);
  EXPECT_EQ(sweep()->va[b.xvar]->defined, 0);
}

}  // namespace

// The two commands against in-process link records.
namespace {

class SweepCommandTest : public SweepTest {
 protected:
  void SetUp() override {
    SweepTest::SetUp();
    // The tests compare Numcompp and How_computed_parts with fixed values, so the records of
    // derived parts must start out empty.
    reset_calc_state();
  }
  void TearDown() override {
    reset_calc_state();
    SweepTest::TearDown();
  }
  // "ijk_sweep_make" arguments and its one reply.
  int make(LinkPair& link, int parent, int id, const std::vector<int>& ranges) {
    // The arguments are queued first and the handler is called directly, reading them from the
    // link; its single reply is then taken off by the test.
    link.send_int(parent);
    link.send_int(id);
    link.send_int(0);
    for (int r : ranges) link.send_int(r);
    ijk_sweep_make_comm();
    return link.recv_int();
  }
  // Here the ranges come before the part number, the reverse of "ijk_sweep_make", and no reply is
  // read because the command sends none.
  void change(LinkPair& link, const std::vector<int>& ranges, int id, int rebuild) {
    for (int r : ranges) link.send_int(r);
    link.send_int(id);
    link.send_int(rebuild);
    change_sweep_ijk();
  }
};

TEST_F(SweepCommandTest, MakeBuildsRecordsAndRepliesByCase) {
  make_block();
  LinkPair link;
  ASSERT_TRUE(link.ok());
  const std::vector<int> k2{0, 9, 0, 7, 2, 2, 1, 1, 1};
  EXPECT_EQ(make(link, 77, SWEEP, k2), -1);
  // A refused request must still read all its arguments, or the rest would be taken for the next
  // command.
  EXPECT_TRUE(link.drained());
  EXPECT_EQ(Part_cross[SWEEP], -1);
  // A part cannot be its own parent: this gives 5, not the -1 of a parent that does not exist.
  EXPECT_EQ(make(link, BLOCK, BLOCK, k2), 5);

  EXPECT_EQ(make(link, BLOCK, SWEEP, k2), 0);
  EXPECT_TRUE(link.drained());
  ASSERT_NE(sweep(), nullptr);
  EXPECT_EQ(sweep()->ne[Qua04], 63);
  const CPART_DEF* d = How_computed_parts[SWEEP];
  ASSERT_NE(d, nullptr);
  // w[0] is the kind and w[1] the number of parents. w[4] repeats the parent, and w[5] to w[13]
  // hold the nine ranges in the order they were sent, so w[7] is the j minimum and w[9] the k
  // minimum.
  EXPECT_EQ(d->w[0], SWEEP_PART_KIND);
  EXPECT_EQ(d->w[1], 1);
  EXPECT_EQ(d->parents[0], BLOCK);
  EXPECT_EQ(d->w[4], BLOCK);
  EXPECT_EQ(std::vector<int>(d->w + 5, d->w + 14), k2);
  EXPECT_EQ(Numcompp, 1);

  // An existing number: reply 1, the record changes, the part waits for the next rebuild.
  const std::vector<int> k3{0, 9, 0, 7, 3, 3, 1, 1, 1};
  EXPECT_EQ(make(link, BLOCK, SWEEP, k3), 1);
  EXPECT_EQ(How_computed_parts[SWEEP]->w[9], 3);
  // The part still shows k 2 although its record already says 3; the rebuild below brings the two
  // together.
  EXPECT_EQ(sweep()->coords[2][1], 2.0f);
  EXPECT_EQ(Numcompp, 1);
  EXPECT_EQ(rebuild_sweep_from_record(SWEEP), 0);
  EXPECT_EQ(sweep()->coords[2][1], 3.0f);
}

TEST_F(SweepCommandTest, ChangeIjkCoordRecordsAndRebuildsOnRequest) {
  make_block();
  LinkPair link;
  ASSERT_TRUE(link.ok());
  ASSERT_EQ(make(link, BLOCK, SWEEP, {0, 9, 0, 7, 2, 2, 1, 1, 1}), 0);
  change(link, {0, 9, 4, 4, 0, 4, 1, 1, 1}, SWEEP, 0);
  EXPECT_TRUE(link.drained());
  EXPECT_EQ(How_computed_parts[SWEEP]->w[7], 4);
  // Without the rebuild flag only the record changes: the part still has the 63 cells of its k
  // plane.
  EXPECT_EQ(sweep()->ncells, 63);
  change(link, {0, 9, 4, 4, 0, 4, 1, 1, 1}, SWEEP, 1);
  EXPECT_EQ(sweep()->ncells, 9 * 4);
  EXPECT_EQ(sweep()->coords[1][1], 4.0f);
  // A dataset part is never turned into a sweep.
  change(link, {0, 1, 0, 1, 0, 1, 1, 1, 1}, BLOCK, 1);
  EXPECT_TRUE(link.drained());
  EXPECT_EQ(Parts[Part_cross[BLOCK]]->part_kind, 0);
  EXPECT_EQ(Parts[Part_cross[BLOCK]]->nnode, 400);
}

}  // namespace

namespace {

using SweepFastTest = SweepCommandTest;

// One "sweepfast" answer in the order it is sent. Values of a requested variable follow the end
// word and are left on the link for the test to read, as their layout depends on the variable.
struct FastReply {
  int status = 0;
  std::vector<int> header;
  std::vector<float> coords;
  std::vector<int> refs;
  int end = -1;
};

FastReply sweepfast(LinkPair& link, const std::vector<int>& request, int svar, int vvar) {
  link.send_ints(request);
  link.send_int(svar);
  link.send_int(vvar);
  sweep_fast_comm();
  FastReply r;
  r.status = link.recv_int();
  // A refusal is the -1 alone; reading on would wait for words that never come.
  if (r.status == -1 && link.drained()) return r;
  r.header = link.recv_ints();
  // A header with no shapes ends the answer here, so nothing more is read.
  if (r.header.size() != 3 || r.header[1] == 0) return r;
  EXPECT_EQ(link.recv_int(), 3);
  EXPECT_EQ(link.recv_int(), r.header[0]);
  // The header's node count includes the unused entry 0, so that entry is read as well and node n
  // sits at index n of each coordinate block.
  for (int k = 0; k < 3 * r.header[0]; ++k) r.coords.push_back(link.recv_float());
  r.refs = link.recv_ints();
  r.end = link.recv_int();
  return r;
}

TEST_F(SweepFastTest, StreamsTheRebuiltPlaneWithOneVariable) {
  Block b = make_block();
  // Component c is the layer plus c, so each component has its own value and swapped components
  // would be noticed.
  int vec = add_elem_var(b.slot, VECTOR, [](int e, int c) { return static_cast<float>(e / 63 + c); });
  LinkPair link;
  ASSERT_TRUE(link.ok());
  ASSERT_EQ(make(link, BLOCK, SWEEP, {0, 9, 0, 7, 0, 0, 1, 1, 1}), 0);
  const std::vector<int> k2{BLOCK, SWEEP, 0, 9, 0, 7, 2, 2, 1, 1, 1};

  FastReply r = sweepfast(link, k2, b.xvar, -1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.header, (std::vector<int>{81, 63, 252}));
  ASSERT_EQ(r.coords.size(), 243u);
  EXPECT_EQ(r.coords[2 * 81 + 1], 2.0f);  // z of node 1
  ASSERT_EQ(r.refs.size(), 252u);
  EXPECT_EQ(r.end, 0);
  std::vector<float> values = link.recv_floats();
  ASSERT_EQ(values.size(), 81u);
  EXPECT_EQ(values[2], 1.0f);  // x of node 2
  EXPECT_TRUE(link.drained());

  r = sweepfast(link, k2, -1, vec);
  EXPECT_EQ(r.header[1], 63);
  // An element vector comes as the component count, the element count and then one block per
  // component. Elements have no unused first entry, hence 63 and not 64.
  EXPECT_EQ(link.recv_int(), 3);
  EXPECT_EQ(link.recv_int(), 63);
  std::vector<float> vx;
  for (int k = 0; k < 3 * 63; ++k) vx.push_back(link.recv_float());
  // The plane k 2 takes the mean of layers 1 and 2: 1.5 for x and, one higher, 2.5 for y, whose
  // block starts at 63.
  EXPECT_FLOAT_EQ(vx[0], 1.5f);          // x components: layers 1 and 2
  EXPECT_FLOAT_EQ(vx[63 + 5], 2.5f);     // y components
  EXPECT_TRUE(link.drained());

  r = sweepfast(link, k2, -1, -1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.end, 0);
  EXPECT_TRUE(link.drained());
  // The record keeps its ranges: a rebuild from it goes back to k 0.
  EXPECT_EQ(rebuild_sweep_from_record(SWEEP), 0);
  EXPECT_EQ(sweep()->coords[2][1], 0.0f);
}

TEST_F(SweepFastTest, RefusedRequestsReplyMinusOneOnly) {
  make_block();
  LinkPair link;
  ASSERT_TRUE(link.ok());
  ASSERT_EQ(make(link, BLOCK, SWEEP, {0, 9, 0, 7, 0, 0, 1, 1, 1}), 0);
  // The list must have exactly eleven entries: ten and twelve are refused, as are a missing parent
  // and a dataset part given as the sweep.
  for (const std::vector<int>& req : {std::vector<int>{BLOCK, SWEEP, 0, 9, 0, 7, 2, 2, 1, 1},
                                      std::vector<int>{BLOCK, SWEEP, 0, 9, 0, 7, 2, 2, 1, 1, 1, 1},
                                      std::vector<int>{77, SWEEP, 0, 9, 0, 7, 2, 2, 1, 1, 1},
                                      std::vector<int>{BLOCK, BLOCK, 0, 9, 0, 7, 2, 2, 1, 1, 1}}) {
    FastReply r = sweepfast(link, req, -1, -1);
    EXPECT_EQ(r.status, -1);
    // The two variable numbers after the list must be read even for a refused request, so nothing
    // remains for the next command.
    EXPECT_TRUE(link.drained());
  }
  // The last request named the block as its own sweep; it must still be a dataset part.
  EXPECT_EQ(Parts[Part_cross[BLOCK]]->part_kind, 0);
}

TEST_F(SweepFastTest, IblankedSweepSendsOnlyFourNodeShapes) {
  // The blanked node below is number 195: k 2, j 3, i 4, counted from 0. It lies inside the swept
  // plane, where four quads share it.
  const int range[3][3] = {{0, 9, 1}, {0, 7, 1}, {0, 4, 1}};
  // One blanked node: the quads around it are partial, some drawn as triangles.
  int slot = add_blanked_block(BLOCK, range, {2 * 80 + 10 * 3 + 4 + 1});
  ASSERT_GE(slot, 0);
  LinkPair link;
  ASSERT_TRUE(link.ok());
  ASSERT_EQ(make(link, BLOCK, SWEEP, {0, 9, 0, 7, 2, 2, 1, 1, 1}), 0);
  FastReply r = sweepfast(link, {BLOCK, SWEEP, 0, 9, 0, 7, 2, 2, 1, 1, 1}, -1, -1);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.header.size(), 3u);
  // Four references per shape throughout means that no triangle was sent, and fewer than 63 shapes
  // means that quads around the blanked node were left out.
  EXPECT_EQ(r.header[2], 4 * r.header[1]);
  EXPECT_LT(r.header[1], 63);
  EXPECT_TRUE(link.drained());
}

}  // namespace
