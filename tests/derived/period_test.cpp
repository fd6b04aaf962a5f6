// Periodic frames in-process, the command handlers run against an in-process link: rotation
// copies with their names, positions, turned vectors and replies (repeated, grown, remade),
// the step snap, translation and mirror copies, refused and cleared requests, frame membership,
// the refresh of the copies after a time change, the archive image of a record, and the match
// file check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/bkupio.h"
#include "derived/period.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/filename.h"
#include "server/errors.h"
#include "support/elemfixture.h"
#include "support/harness.h"
#include "support/linkpair.h"
#include "support/partfixture.h"
#include "support/sheetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

constexpr int MEMBER = 1;

// One "periodicity" request, with the fields that send() writes to the link. The defaults ask for
// twelve instances, 30 degrees apart, about the z axis through the origin. `number` counts from 0
// while Pframe is indexed one higher, so request number 0 lands in Pframe[1] and number 3 in
// Pframe[4].
struct Frame {
  int number = 0, N = 12, kind = PFRAME_ROTATION;
  std::vector<int> members = {MEMBER};
  std::vector<float> delta = {0, 0, 0};
  float step = 30.0f;
  std::vector<float> origin = {0, 0, 0};
  std::vector<std::vector<float>> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<int> mirror = {0, 0, 0, 0, 0, 0, 0};
  std::vector<std::vector<int>> instances;  // per member; default N - 1 numbers from 101
};

class Periodic : public ::testing::Test {
 protected:
  void SetUp() override {
    set_machine_tolerances();
    reset_part_store();
    reset_var_table();
    pframe_free_all();
    scalar_ = add_file_var("t", SCALAR, PER_NODE);
    vector_ = add_file_var("v", VECTOR, PER_NODE);
    evector_ = add_file_var("ev", VECTOR, PER_ELEM);
    for (int v : {scalar_, vector_, evector_}) Vars[v]->active = 1;
    // The active flags above are set directly, so the counts of active variables are raised by
    // hand to match: one scalar and two vectors.
    Vsum.numactsca += 1;
    Vsum.numactvec += 2;
  }
  // Frames, parts and variables are global tables, and Cx_err is global too, so they are cleared
  // here to keep one test's leftovers out of the next.
  void TearDown() override {
    pframe_free_all();
    reset_part_store();
    reset_var_table();
    Cx_err = 0;
  }

  // A one-triangle part: node 1 at (1,0,0), vector (1,0,0) at each node and on the element,
  // scalar 5 + node.
  int add_member(int client, const char* desc = "blade") {
    int slot = add_sheet_part(client, {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {{Tri03, {{1, 2, 3}}}});
    EXPECT_GE(slot, 0);
    PART* p = Parts[slot];
    snprintf(p->description, sizeof p->description, "%s", desc);
    EXPECT_EQ(inpvar_alloc(slot, 0, scalar_, PER_NODE, 1), 1);
    EXPECT_EQ(inpvar_alloc(slot, 0, vector_, PER_NODE, 1), 1);
    EXPECT_EQ(inpvar_alloc(slot, 0, evector_, PER_ELEM, 1), 1);
    for (int i = 1; i <= 3; ++i) {
      // Node values are indexed from 1, with entry 0 unused, so nodes 1 to 3 hold 6, 7 and 8.
      // Vector components lie together per node, which puts node i at 3 * i.
      p->va[scalar_]->rn->v[i] = 5.0f + static_cast<float>(i);
      float* v = p->va[vector_]->rn->v + 3 * i;
      v[0] = 1.0f;
      v[1] = v[2] = 0.0f;
    }
    // Element values start at index 0, unlike node values, so the single triangle is entry 0.
    float* e = p->va[evector_]->re->e[Tri03][0];
    e[0] = 1.0f;
    e[1] = e[2] = 0.0f;
    return slot;
  }

  // Sends the request and runs the handler; the replies.
  std::vector<int> send(const Frame& f, int stop_after = -1) {
    // The whole request is queued before the handler runs, because handler and test share this one
    // process. The replies are read back only after the handler returns.
    LinkPair link;
    link.send_int(f.number);
    link.send_int(f.N);
    link.send_int(f.kind);
    link.send_int(static_cast<int>(f.members.size()));
    if (!f.members.empty()) link.send_ints(f.members);
    // The transform and the instance lists belong to the request only when there is something to
    // make. With N 1, or with no members, it ends after the member list, and further words would
    // be left unread on the link.
    if (!f.members.empty() && f.N >= 2) {
      for (float d : f.delta) link.send_float(d);
      link.send_float(f.step);
      for (float o : f.origin) link.send_float(o);
      for (const auto& a : f.axes) link.send_floats(a);
      link.send_ints(f.mirror);
      // stop_after ends the lists at that member index; the default -1 matches no index, so each
      // member's list is sent.
      for (size_t i = 0; i < f.members.size() && static_cast<int>(i) != stop_after; ++i) {
        std::vector<int> ids;
        if (i < f.instances.size()) {
          ids = f.instances[i];
        } else {
          // Default numbers are spaced by the member's place in the request, not by its client
          // number: the first member gets 101, 102, ... and the second 201, 202, ...
          for (int k = 1; k < f.N; ++k) ids.push_back(100 * static_cast<int>(i + 1) + k);
        }
        // The length goes first and may differ from N - 1, which lets a test send too few numbers.
        // An empty list is its length alone.
        link.send_int(static_cast<int>(ids.size()));
        if (!ids.empty()) link.send_ints(ids);
      }
    }
    // The handler returns 0 for refused requests as well, so the outcome has to be read from the
    // replies: N of them per member, a single 5 for a refusal, or none when a frame is cleared.
    EXPECT_EQ(periodicity(), 0);
    std::vector<int> replies;
    while (!link.drained()) replies.push_back(link.recv_int());
    return replies;
  }

  // Goes through Part_cross on each call instead of keeping a pointer, so a test that deletes or
  // remakes parts gets the present one, or null once the number is no longer in use.
  PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  // NaNs for a part that is not there
  std::array<float, 3> node(int client, int n) {
    const PART* p = part(client);
    // NaN fails each EXPECT_NEAR and EXPECT_EQ it meets, so a missing part shows up as a failed
    // comparison and not as a null dereference.
    if (!p || !p->coords) return {NAN, NAN, NAN};
    return {p->coords[0][n], p->coords[1][n], p->coords[2][n]};
  }
  std::array<float, 3> vec(int client, int n) {
    const PART* p = part(client);
    // Each level is tested in turn, since a copy may exist without this variable or without its
    // per-node values.
    if (!p || !p->va || !p->va[vector_] || !p->va[vector_]->rn) return {NAN, NAN, NAN};
    const float* v = p->va[vector_]->rn->v + 3 * n;
    return {v[0], v[1], v[2]};
  }

  int scalar_ = 0, vector_ = 0, evector_ = 0;
};

// Puts the member's own reply ahead of those of its copies, as the handler sends them: 0 and
// eleven copies make the twelve replies of a request with N 12.
std::vector<int> replies_of(int first, std::vector<int> copies) {
  copies.insert(copies.begin(), first);
  return copies;
}

TEST_F(Periodic, RotationCopiesAreNamedPlacedAndTurned) {
  add_member(MEMBER);
  Frame f;
  EXPECT_EQ(send(f), replies_of(0, std::vector<int>(11, 0)));
  for (int k = 1; k <= 11; ++k) {
    SCOPED_TRACE(k);
    const int id = 100 + k;
    PART* c = part(id);
    ASSERT_NE(c, nullptr);
    // The member counts as instance 1, so the suffix is one above the copy index: copy 1 is
    // blade_ins2 and copy 11 is blade_ins12.
    EXPECT_EQ(std::string(c->description), "blade_ins" + std::to_string(k + 1));
    // Node 1 of the member lies at (1, 0, 0), so its turned place is (cos a, sin a, 0). Copy 3, at
    // 90 degrees, comes out at (0, 1, 0).
    const double a = k * (6.283185307179586 / 12);
    auto p = node(id, 1);
    EXPECT_NEAR(p[0], std::cos(a), 1e-6);
    EXPECT_NEAR(p[1], std::sin(a), 1e-6);
    EXPECT_NEAR(p[2], 0.0, 1e-6);
    // The member's vector is (1, 0, 0) at each node, so node 2 must show the same turned direction
    // as node 1 would, whatever its own position.
    auto v = vec(id, 2);
    EXPECT_NEAR(v[0], std::cos(a), 1e-6);
    EXPECT_NEAR(v[1], std::sin(a), 1e-6);
    const float* e = c->va[evector_]->re->e[Tri03][0];
    EXPECT_NEAR(e[1], std::sin(a), 1e-6);
    // A scalar has no direction and is carried over unchanged: node 3 keeps 5 + 3.
    EXPECT_EQ(c->va[scalar_]->rn->v[3], 8.0f);
    // Instance counts include the member and copy counts do not, hence 12 here against an ncopies
    // of 11 below. pframe_instance is 0 on the member and k on copy k.
    EXPECT_EQ(c->pframe_num, 1);
    EXPECT_EQ(c->pframe_instances, 12);
    EXPECT_EQ(c->pframe_instance, k);
    // This field holds the member's slot in Parts, not its client number.
    EXPECT_EQ(c->pframe_member, Part_cross[MEMBER]);
    // The matrix is held in double precision, which allows a far tighter tolerance than the float
    // coordinates above.
    EXPECT_NEAR(c->pframe_matrix[1], std::sin(a), 1e-12);
  }
  PART* m = part(MEMBER);
  EXPECT_EQ(m->pframe_num, 1);
  EXPECT_EQ(m->pframe_instance, 0);
  EXPECT_EQ(Pframe[1].ncopies, 11);
  // Compared exactly: the 30 degrees sent are snapped to a twelfth of a full turn, instead of
  // being multiplied by a rounded degree factor.
  EXPECT_EQ(Pframe[1].angle, 6.283185307179586 / 12);
  // the same definition again remakes nothing
  EXPECT_EQ(send(f), replies_of(0, std::vector<int>(11, 2)));
}

TEST_F(Periodic, GrownCountAndChangedOriginRemakeTheCopies) {
  add_member(MEMBER);
  Frame f;
  f.N = 3;
  EXPECT_EQ(send(f), (std::vector<int>{0, 0, 0}));
  f.N = 4;
  // Reply 0 stands for a copy made for the first time, 1 for one made again and 2 for one left as
  // it is. Going from N 3 to N 4 makes copies 1 and 2 again and adds copy 3, after the member's
  // own 0.
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_NE(part(103), nullptr);
  f.origin = {0, 0, 1};
  // The count is unchanged here, so the moved origin alone is enough to have the three copies made
  // again instead of answered with 2.
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 1, 1}));
  EXPECT_NEAR(node(101, 1)[2], 0.0f, 1e-6f);  // a turn about an axis through (0,0,1) keeps z
  // a lowered count leaves the former copy 3 as it was
  f.N = 3;
  // Two copies remain in the request and both are made again. Copy 3 gets no reply, since it is no
  // longer part of the frame.
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 1}));
  EXPECT_NE(part(103), nullptr);
}

// A step close to a whole division of the turn is replaced by that division, so that the last copy
// closes on the member; other steps are plainly converted to radians.
TEST_F(Periodic, RotationStepSnapsToWholeDivisions) {
  const double twelfth = 6.283185307179586 / 12;
  EXPECT_EQ(pframe_rotation_step(30.0), twelfth);
  // 360 / 30.01 is about 11.996, near enough to 12 to snap.
  EXPECT_EQ(pframe_rotation_step(static_cast<double>(30.01f)), twelfth);
  // 360 / 29.9 is about 12.04, too far from 12, so the value is only converted. The cast through
  // float matters because the step arrives over the link as a float, and the comparison is exact.
  EXPECT_EQ(pframe_rotation_step(static_cast<double>(29.9f)), static_cast<double>(29.9f) * 0.0174532952);
  EXPECT_EQ(pframe_rotation_step(0.0), 0.0);
  EXPECT_EQ(pframe_rotation_step(-30.01), -twelfth);  // the other way round snaps the same
  // 360 / 40000 is 0.009, whose nearest whole count is 0, so the plain conversion is kept.
  EXPECT_EQ(pframe_rotation_step(40000.0), 40000.0 * 0.0174532952);  // no division by zero

  add_member(MEMBER);
  Frame f;
  f.N = 2;
  f.step = 29.9f;
  EXPECT_EQ(send(f), (std::vector<int>{0, 0}));
  // The handler must place the copy by the unsnapped angle as well, so the expected value uses the
  // same float step and factor as the direct call above.
  const double a = static_cast<double>(29.9f) * 0.0174532952;
  EXPECT_NEAR(node(101, 1)[0], std::cos(a), 1e-6);
  EXPECT_NEAR(node(101, 1)[1], std::sin(a), 1e-6);
}

TEST_F(Periodic, TranslationAndMirrorCopies) {
  add_member(MEMBER);
  Frame t;
  t.kind = PFRAME_TRANSLATION;
  t.N = 3;
  // The shift is applied once per instance: copy 1 moves node 1 from x 1 to 2 and copy 2 moves it
  // to 3.
  t.delta = {1, 0, 0};
  EXPECT_EQ(send(t), (std::vector<int>{0, 0, 0}));
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(node(100 + k, 1), (std::array<float, 3>{1.0f + k, 0, 0}));
    // A translation moves positions but not directions, so the vector is the member's own. The
    // sums are exact in float, which is why this test compares with EXPECT_EQ.
    EXPECT_EQ(vec(100 + k, 1), (std::array<float, 3>{1, 0, 0}));
    // The total shift of copy k is stored, k times delta, and not the single step.
    EXPECT_EQ(part(100 + k)->pframe_offset[0], static_cast<double>(k));
    EXPECT_EQ(part(100 + k)->pframe_matrix[0], 1.0);
  }

  // a mirror frame of its own for a second member at (1,1,0)
  add_member(2, "hub");
  PART* h = part(2);
  // Raised off y 0 so that a flip in y can be seen: at (1, 0, 0) the copies flipped in x and in
  // both x and y would put node 1 in the same place.
  h->coords[1][1] = 1.0f;
  Frame m;
  // A frame number of its own keeps the translation frame of the first member untouched.
  m.number = 1;
  m.kind = PFRAME_MIRROR;
  m.N = 4;
  m.members = {2};
  // One selection per copy, in order. As the positions below show, 2 flips x for copy 1, 1 flips y
  // for copy 2, and 3 flips both for copy 3; the entries past N - 1 belong to no copy here.
  m.mirror = {2, 1, 3, 0, 0, 0, 0};
  m.instances = {{201, 202, 203}};
  EXPECT_EQ(send(m), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(node(201, 1), (std::array<float, 3>{-1, 1, 0}));
  EXPECT_EQ(node(202, 1), (std::array<float, 3>{1, -1, 0}));
  EXPECT_EQ(node(203, 1), (std::array<float, 3>{-1, -1, 0}));
  EXPECT_EQ(vec(201, 1), (std::array<float, 3>{-1, 0, 0}));
  EXPECT_EQ(std::string(part(203)->description), "hub_ins4");
}

TEST_F(Periodic, RefusedAndClearedRequests) {
  int member = add_member(MEMBER);
  struct Bad {
    const char* what;
    Frame f;
  };
  std::vector<Bad> bad;
  // Each case starts from this acceptable request and spoils one thing, so a refusal can be put
  // down to that one thing.
  Frame base;
  base.N = 3;
  {
    Frame f = base;
    f.number = 1023;
    bad.push_back({"frame number", f});
  }
  {
    Frame f = base;
    f.N = 1024;
    bad.push_back({"instance count", f});
  }
  {
    Frame f = base;
    f.kind = 3;
    bad.push_back({"kind", f});
  }
  {
    Frame f = base;
    f.kind = PFRAME_MIRROR;
    // Nine mirror instances would need eight copies, but the request carries just seven
    // selections.
    f.N = 9;
    bad.push_back({"mirror count", f});
  }
  {
    Frame f = base;
    f.kind = PFRAME_MIRROR;
    // The 7 stands in the second entry, which a request with N 3 does use for its copy 2.
    f.mirror = {0, 7, 0, 0, 0, 0, 0};
    bad.push_back({"mirror selection", f});
  }
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // A refused request gets a single 5 instead of one reply per instance, and the member is not
    // marked as belonging to a frame.
    EXPECT_EQ(send(b.f, 1), (std::vector<int>{5}));
    EXPECT_EQ(part(MEMBER)->pframe_num, 0);
  }
  // None of the refused requests left a part behind.
  EXPECT_EQ(Numparts, 1);

  // a derived part as member
  Parts[member]->part_kind = 20;
  EXPECT_EQ(send(base), (std::vector<int>{5}));
  Parts[member]->part_kind = 0;

  // instance numbers: fewer than N - 1, the member itself, another member
  add_member(2);
  Frame f = base;
  f.N = 4;
  f.members = {MEMBER, 2};
  // The first list is one short of N - 1 and names its own member; the second starts with its own
  // member's number.
  f.instances = {{101, MEMBER}, {2, 201, 202}};
  // the refused request had stored two copies for the member already: its copy 1 counts as remade
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 2, 2, 0, 2, 0, 0}));
  // A member's number given as an instance number must not overwrite the member, so its three
  // nodes are still there.
  EXPECT_EQ(part(MEMBER)->nnode, 3);

  // N 1 clears: nothing sent, the members' fields reset, the copies stay
  Frame c;
  c.N = 1;
  c.members = {MEMBER};
  EXPECT_TRUE(send(c).empty());
  // Clearing resets the mark on the part but keeps it in the frame's member list, which is why
  // in_which_frame still answers 1 below.
  EXPECT_EQ(part(MEMBER)->pframe_num, 0);
  EXPECT_EQ(Pframe[1].kind, PFRAME_CLEARED);
  EXPECT_EQ(Pframe[1].ncopies, 0);
  EXPECT_NE(part(101), nullptr);
  int index = -1;
  EXPECT_EQ(in_which_frame(MEMBER, &index), 1);
  // an invalid frame number with nothing to make is ignored
  c.number = 5000;
  // With N 1 there is nothing to make, so no reply 5 is sent either, unlike the out-of-range frame
  // number refused above.
  EXPECT_TRUE(send(c).empty());
}

TEST_F(Periodic, MembersMoveBetweenFramesAndLeaveOnDelete) {
  add_member(MEMBER);
  add_member(2);
  Frame f3;
  f3.number = 3;
  f3.N = 3;
  // MEMBER comes second on purpose: its index is 1 and its default instance numbers are 201 and
  // 202, so that removing part 2 later has an entry to move.
  f3.members = {2, MEMBER};
  send(f3);
  int index = -1;
  EXPECT_EQ(in_which_frame(MEMBER, &index), 4);
  EXPECT_EQ(index, 1);
  // Copied by value, because the entry is expected to move to another index once part 2 leaves the
  // frame.
  const std::vector<int> list_of_1(Pframe[4].inst_ids[1], Pframe[4].inst_ids[1] + 2);
  EXPECT_EQ(list_of_1, (std::vector<int>{201, 202}));
  Frame f5;
  f5.number = 5;
  f5.N = 2;
  f5.members = {2};
  f5.instances = {{301}};
  // Number 301 is new, yet the reply is 1: it tells whether the member had a copy with this index
  // before, not whether the number was in use.
  EXPECT_EQ(send(f5), (std::vector<int>{0, 1}));  // it had copies in frame 3
  EXPECT_EQ(in_which_frame(2, &index), 6);
  // Removing the entry at index 0 closes the gap. MEMBER moves from index 1 to 0 and its instance
  // list must move with it, or its copies would be made under part 2's numbers.
  EXPECT_EQ(Pframe[4].nmembers, 1);
  EXPECT_EQ(Pframe[4].members[0], MEMBER);
  EXPECT_EQ(std::vector<int>(Pframe[4].inst_ids[0], Pframe[4].inst_ids[0] + 2), list_of_1);
  // named for a frame being cleared: out of frame 5, and marked as in no frame
  Frame clear7;
  clear7.number = 7;
  clear7.N = 1;
  clear7.members = {2};
  EXPECT_TRUE(send(clear7).empty());
  // Part 2 is not a member of any frame now, unlike a member whose own frame is cleared, which
  // stays listed there.
  EXPECT_EQ(in_which_frame(2, &index), 0);
  EXPECT_EQ(part(2)->pframe_num, 0);
  EXPECT_EQ(part(MEMBER)->pframe_num, 4);

  // deleting the member takes it out of its frame: its copies are no longer remade
  int slot = -1;
  delete_part(MEMBER, &slot);
  EXPECT_EQ(in_which_frame(MEMBER, &index), 0);
  EXPECT_EQ(Pframe[4].nmembers, 0);
  int s101 = -1;
  // Number 201 was a copy of the deleted member. It is removed so that a wrong remake would show
  // as a part that is back.
  delete_part(201, &s101);
  // The list has one entry per part slot, each naming a frame to refresh. Frame 4 is asked for but
  // has no members left, so the update succeeds and makes nothing.
  std::vector<int> frames(static_cast<size_t>(Numparts), 4);
  EXPECT_EQ(pframe_update(Numparts, frames.data()), 1);
  EXPECT_EQ(Part_cross[201], -1);
}

TEST_F(Periodic, CopiesFollowTheMemberAfterATimeChange) {
  int member = add_member(MEMBER);
  Frame f;
  f.N = 4;
  // Copies at 90, 180 and 270 degrees put node 1 of the member at (0, 1, 0), (-1, 0, 0) and (0,
  // -1, 0), which keeps the expected values below easy to check.
  f.step = 90.0f;
  send(f);
  // Indexed by part slot, with 0 for parts whose frame needs no refresh. Only the member's slot
  // names its frame.
  std::vector<int> frames(static_cast<size_t>(Numparts), 0);
  frames[static_cast<size_t>(member)] = Parts[member]->pframe_num;

  // coordinates only: nodes moved by the same transform, values untouched
  Parts[member]->coords[0][1] = 2.0f;
  // A marker that the member does not hold: reading -1 back shows that the coordinate update did
  // not copy the values again.
  part(102)->va[scalar_]->rn->v[1] = -1.0f;
  EXPECT_EQ(pframe_coord_only_update(static_cast<int>(frames.size()), frames.data()), 1);
  auto p = node(101, 1);
  // The member's node 1 is now at x 2, so the quarter turn takes it to (0, 2, 0) and the half turn
  // to (-2, 0, 0).
  EXPECT_NEAR(p[0], 0.0f, 1e-6f);
  EXPECT_NEAR(p[1], 2.0f, 1e-6f);
  EXPECT_NEAR(node(102, 1)[0], -2.0f, 1e-6f);
  EXPECT_EQ(part(102)->va[scalar_]->rn->v[1], -1.0f);

  // connectivity changes: every copy remade from the member, a deleted copy made again
  int s = -1;
  delete_part(103, &s);
  // The slot is looked up again after the deletion, and the list below is built for the new
  // Numparts, since neither the old slot index nor the old length may be relied on.
  Parts[Part_cross[MEMBER]]->va[scalar_]->rn->v[1] = 42.0f;
  frames.assign(static_cast<size_t>(Numparts), 0);
  frames[static_cast<size_t>(Part_cross[MEMBER])] = 1;
  EXPECT_EQ(pframe_update(static_cast<int>(frames.size()), frames.data()), 1);
  ASSERT_NE(part(103), nullptr);
  // Copy 103 exists again and follows the moved member: 270 degrees take (2, 0, 0) to (0, -2, 0).
  EXPECT_NEAR(node(103, 1)[1], -2.0f, 1e-6f);
  // The full update copies values too, so the member's 42 replaces the -1 planted earlier.
  EXPECT_EQ(part(102)->va[scalar_]->rn->v[1], 42.0f);
  EXPECT_NEAR(vec(101, 1)[1], 1.0f, 1e-6f);
  // frames not listed are left alone
  part(101)->coords[0][1] = 99.0f;
  // With zeros throughout, no frame is refreshed. The update still returns 1, and the coordinate
  // spoiled by hand stays at 99.
  frames.assign(frames.size(), 0);
  EXPECT_EQ(pframe_update(static_cast<int>(frames.size()), frames.data()), 1);
  EXPECT_EQ(node(101, 1)[0], 99.0f);
}

TEST_F(Periodic, RecordImageRoundTrip) {
  // Zeroed memory matters here: fields not set below must read as 0 in the image.
  PFRAME* f = static_cast<PFRAME*>(calloc(1, sizeof(PFRAME)));
  ASSERT_NE(f, nullptr);
  f->kind = PFRAME_ROTATION;
  f->ncopies = 11;
  f->angle = 0.5235987755982988;
  f->delta[2] = -2.5;
  f->axes[8] = 1.0;
  f->nmembers = 2;
  f->members[0] = 7;
  f->members[1] = 9;
  f->inst_alloc = 11;
  // A real pointer goes into the record to show that no address reaches the archive. The list is a
  // local array, so free(f) at the end must release the record alone.
  int32_t list[11] = {};
  f->inst_ids[0] = list;
  const std::string path = make_temp_dir("pframe") + "/image.bin";
  {
    FILE* w = fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    BkupIo out(w, "frames");
    ASSERT_TRUE(pframe_put_image(out, *f));
    fclose(w);
  }
  FILE* fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  // One byte more than the image, so that a file that is too long gives a different count and
  // fails.
  std::vector<unsigned char> bytes(PFRAME_IMAGE_BYTES + 1);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), fp), static_cast<size_t>(PFRAME_IMAGE_BYTES));
  fclose(fp);
  // Reads through memcpy because the offsets are plain byte positions in a buffer, which need not
  // suit an int32_t.
  auto i32 = [&](int at) {
    int32_t v;
    memcpy(&v, &bytes[static_cast<size_t>(at)], 4);
    return v;
  };
  double angle;
  memcpy(&angle, &bytes[36], 8);
  // The offsets pin the archive layout, several of them as plain numbers, so a field that moves or
  // changes size fails here even if writing and reading still agree with each other.
  EXPECT_EQ(i32(PFRAME_NCOPIES_AT), 11);
  EXPECT_EQ(angle, f->angle);
  EXPECT_EQ(i32(PFRAME_NMEMBERS_AT), 2);
  EXPECT_EQ(i32(168), 7);
  EXPECT_EQ(i32(172), 9);
  EXPECT_EQ(i32(20168), 11);
  // The whole pointer area of the image must be zero, although inst_ids[0] was set when it was
  // written.
  for (int at = PFRAME_INST_IDS_AT; at < PFRAME_IMAGE_BYTES; at += 4) ASSERT_EQ(i32(at), 0) << at;
  PFRAME* g = static_cast<PFRAME*>(calloc(1, sizeof(PFRAME)));
  {
    FILE* r = fopen(path.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    BkupIo in(r, "frames");
    ASSERT_TRUE(pframe_get_image(in, g));
    fclose(r);
  }
  EXPECT_EQ(g->ncopies, 11);
  EXPECT_EQ(g->angle, f->angle);
  EXPECT_EQ(g->delta[2], -2.5);
  EXPECT_EQ(g->members[1], 9);
  // Reading gives null lists while inst_alloc is part of the image, so the lists themselves have
  // to be restored separately from the record.
  EXPECT_EQ(g->inst_ids[0], nullptr);
  free(f);
  free(g);
}

// flags holds the five integers of the reply: not opened, number missing, word unknown, kind other
// than the one asked for, and the kind found (1 rotation, 2 translation, 0 none). values holds the
// three translation components followed by the rotation step.
struct MatchCase {
  const char* what;
  const char* text;  // null: no file
  int expected;
  std::vector<int> flags;
  std::vector<float> values;
};

TEST_F(Periodic, MatchFileCheck) {
  const std::string dir = make_temp_dir("match");
  const std::vector<MatchCase> cases = {
      {"missing", nullptr, 1, {1, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"rotation", "rotation 30.0\n1 2\n", 1, {0, 0, 0, 0, 1}, {0, 0, 0, 30}},
      {"rotation asked as translation", "rotation 30.0\n", 2, {0, 0, 0, 1, 1}, {0, 0, 0, 30}},
      {"rotation without step", "rot\n", 1, {0, 1, 0, 0, 1}, {0, 0, 0, 0}},
      {"short translation", "tra 1 2", 2, {0, 1, 0, 0, 2}, {1, 2, 0, 0}},
      {"translation", "translate 1 2 3", 2, {0, 0, 0, 0, 2}, {1, 2, 3, 0}},
      {"unknown word", "block 1", 1, {0, 0, 1, 1, 0}, {0, 0, 0, 0}},
      {"empty", "", 1, {0, 1, 0, 0, 0}, {0, 0, 0, 0}},
      {"long word", "rotationrotationrotationrotationrotationrotationrotationrotationrotationrot 5", 1,
       {0, 1, 0, 0, 1}, {0, 0, 0, 0}},
  };
  char path_buf[FILENAME_BUF];
  snprintf(path_buf, sizeof path_buf, "%s", dir.c_str());
  // Sets the data path, so that the bare name resolves to the same file as the full one. Each case
  // is sent both ways and must give the same answer.
  which_path(path_buf, 1);
  int n = 0;
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "m" + std::to_string(n++) + ".per";
    if (c.text) write_file(dir + "/" + name, c.text);
    for (const std::string& sent : {name, dir + "/" + name}) {
      LinkPair link;
      link.send_string(sent);
      link.send_int(c.expected);
      // Values that occur in none of the files: the reply must carry what the file holds, or 0,
      // and not echo these.
      for (int k = 0; k < 4; ++k) link.send_float(9.0f);
      // The handler prints to stdout. The text is captured to keep it out of the test log and is
      // compared only for the overlong name further down.
      testing::internal::CaptureStdout();
      EXPECT_EQ(check_on_match_file(), 0);
      testing::internal::GetCapturedStdout();
      std::vector<int> flags;
      for (int k = 0; k < 5; ++k) flags.push_back(link.recv_int());
      std::vector<float> values;
      for (int k = 0; k < 4; ++k) values.push_back(link.recv_float());
      EXPECT_EQ(flags, c.flags);
      EXPECT_EQ(values, c.values);
      EXPECT_TRUE(link.drained());
    }
  }
  // a name longer than the buffer: drained and answered as not opened
  LinkPair link;
  link.send_string(std::string(400, 'a'));
  link.send_int(1);
  for (int k = 0; k < 4; ++k) link.send_float(0.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_on_match_file(), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Trouble opening the periodic match file \n"), std::string::npos);
  EXPECT_EQ(link.recv_int(), 1);
}

}  // namespace
