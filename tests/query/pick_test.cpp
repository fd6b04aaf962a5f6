// Point, element and node picks through the real server on generated case datasets: "point
// info", "point get node", "point get query", "element info" and "node info"; the nearest and
// coinciding node rules in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "query/pick.h"
#include "support/casefixture.h"
#include "support/casesession.h"
#include "support/fixturefiles.h"
#include "support/pickmodel.h"

using namespace corvexa_test;

namespace {

constexpr float kUndef = -1.2345e-10f;

struct PointReply {
  int found = 0;
  // The labels start at -99, so a label field that was not read cannot be mistaken for a label of
  // -1.
  int client = -1, structure = -1, elem_label = -99, type = -1, node_label = -99;
  std::vector<int> counts;
  std::vector<std::vector<float>> values;
};

class Pick : public CaseServerTest {
 protected:
  Pick() : CaseServerTest("pick") {}

  // "point info"; labels tells which label fields the reply carries.
  PointReply point_info(std::vector<float> xyz, std::vector<int> parts, int rebuild, std::vector<int> vars,
                        bool labels = true, int time_changed = 0) {
    s().command("point info");
    for (float c : xyz) s().send_float(c);
    s().send_int(static_cast<int>(parts.size()));
    // An array is sent only when its count is above zero, and the variable list below follows the
    // same rule. An empty part list asks for a search over all parts.
    if (!parts.empty()) s().send_ints(parts);
    s().send_int(time_changed);
    s().send_int(rebuild);
    s().send_int(static_cast<int>(vars.size()));
    if (!vars.empty()) s().send_ints(vars);
    PointReply r;
    r.found = s().recv_int();
    // A miss consists of the found flag alone, so reading on would wait for fields that do not
    // come.
    if (r.found != 1) return r;
    r.client = s().recv_int();
    r.structure = s().recv_int();
    if (labels) r.elem_label = s().recv_int();
    r.type = s().recv_int();
    if (labels) r.node_label = s().recv_int();
    // One count per variable arrives first in a single array, followed by a separate float array
    // for each variable, in the order requested.
    if (!vars.empty()) {
      r.counts = s().recv_ints();
      for (size_t v = 0; v < vars.size(); ++v) r.values.push_back(s().recv_floats());
    }
    return r;
  }
  std::vector<int> point_get_node(std::vector<float> xyz, int mode, int search, int client, int want_ijk) {
    s().command("point get node");
    for (float c : xyz) s().send_float(c);
    s().send_int(mode);
    s().send_int(search);
    s().send_int(client);
    s().send_int(want_ijk);
    std::vector<int> r{s().recv_int()};
    if (r[0] != 1) return r;
    // Mode 0 looks for the element holding the point and adds its label. The other mode looks for
    // a node at the point and adds the node label and three block indices.
    int more = mode == 0 ? 1 : 4;
    for (int k = 0; k < more; ++k) r.push_back(s().recv_int());
    return r;
  }
  // Used as a check that the link is still in step after unusual requests: with a dataset open the
  // answer is positive, and a leftover or missing field would spoil it.
  int velocity_offset_alive() {
    s().command("velocity offset");
    return s().recv_float() > 0.0f ? 1 : 0;
  }
};

}  // namespace

TEST(PickNodes, NearestNodeTiesAndCoincidenceThreshold) {
  // Nodes 1..4 on the x axis at 0, 1, 2, 1 (node 4 repeats node 2's place).
  std::vector<float> x{0, 0, 1, 2, 1}, y(5, 0.0f), z(5, 0.0f);
  // Coordinates are indexed by node number from 1, so entry 0 of each array is padding.
  const float* coords[3] = {x.data(), y.data(), z.data()};
  struct Case {
    const char* what;
    std::vector<int> nodes;
    float px;
    int nearest;  // index into nodes
  } cases[] = {
      {"exact hit", {1, 2, 3}, 1.0f, 1},
      {"tie between 0 and 2 keeps the first", {2, 3, 1}, 0.5f, 0},
      {"equal place: the first listed", {4, 2}, 1.0f, 0},
      {"later node strictly nearer replaces", {1, 3}, 1.6f, 1},
      {"no nodes", {}, 0.0f, -1},
  };
  // The result is a position in the given list, not a node number, and -1 for an empty list. For
  // nodes 2, 3, 1 at x = 0.5 the distances are 0.5, 1.5 and 0.5, and the first of the two equal
  // ones is kept.
  for (const Case& c : cases)
    EXPECT_EQ(nearest_node_of(coords, c.nodes.data(), static_cast<int>(c.nodes.size()), c.px, 0.0f, 0.0f), c.nearest)
        << c.what;

  const float eps = 1.0e-6f;
  struct Near {
    const char* what;
    float px, py;
    int node;
  } near[] = {
      {"on a node", 2.0f, 0.0f, 3},
      {"squared distance below eps", 2.0f, 0.0009f, 3},
      {"squared distance above eps", 2.0f, 0.0011f, 0},
      {"two nodes at one place: the first", 1.0f, 0.0f, 2},
      {"far away", 9.0f, 9.0f, 0},
  };
  // This search returns a node number, with 0 for none, and compares the squared distance with
  // eps. An offset of 0.0009 gives 8.1e-7 and matches, while 0.0011 gives 1.21e-6 and does not.
  for (const Near& c : near) EXPECT_EQ(coinciding_node_of(coords, 4, c.px, c.py, 0.0f, eps), c.node) << c.what;
  EXPECT_EQ(coinciding_node_of(coords, 0, 0.0f, 0.0f, 0.0f, eps), 0) << "a part without nodes";
}

TEST_F(Pick, PointInfoFindsTheVolumeElementAndItsNearestNode) {
  if (!open(pick_model(true))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  // The point is in the element spanning x 1 to 2 and y 0 to 1. Its nearest corner is (1, 0, 1),
  // at offsets 0.2, 0.3 and 0.1.
  PointReply r = point_info({1.2f, 0.3f, 0.9f}, {1}, 1, {3, -1});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.client, 1);
  EXPECT_EQ(r.structure, 0);
  EXPECT_EQ(r.elem_label, 502);
  EXPECT_EQ(r.type, 13);
  EXPECT_EQ(r.node_label, pick_node_id(1, 0, 1));
  EXPECT_EQ(r.counts, (std::vector<int>{1, 1}));
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[1], (std::vector<float>{kUndef})) << "variable -1 answers one undefined value";

  // Part 2 is listed first and its surface also contains the point, so the list order alone would
  // have chosen it. Both parts use the label 502, so the client number and type are what tell them
  // apart.
  r = point_info({0.0f, 0.5f, 0.5f}, {2, 1}, 1, {});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.client, 1) << "a point on the shared face belongs to the volume part";
  EXPECT_EQ(r.type, 13);
  r = point_info({0.0f, 0.5f, 0.5f}, {2}, 1, {});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.client, 2) << "the surface alone";
  EXPECT_EQ(r.elem_label, 502);
  EXPECT_EQ(r.type, 5);

  EXPECT_EQ(point_info({5.0f, 5.0f, 5.0f}, {1, 2}, 1, {2}).found, 0) << "outside every part";
  EXPECT_EQ(point_info({0.5f, 0.5f, 0.5f}, {4999, 5000, -3}, 1, {}).found, 0) << "unknown numbers name no part";
  r = point_info({1.5f, 1.5f, 0.5f}, {}, 1, {});
  ASSERT_EQ(r.found, 1) << "no list: every dataset part";
  EXPECT_EQ(r.elem_label, 504);
}

TEST_F(Pick, PointInfoWalksFromTheLastHitAndSurvivesADeletedPart) {
  if (!open(pick_model(true))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  ASSERT_EQ(point_info({0.5f, 0.5f, 0.5f}, {}, 1, {}).elem_label, 501);
  struct Step {
    std::vector<float> xyz;
    int label;
  } steps[] = {{{0.6f, 0.5f, 0.5f}, 501}, {{1.4f, 0.5f, 0.5f}, 502}, {{1.4f, 1.6f, 0.5f}, 504},
               {{0.2f, 1.9f, 0.1f}, 503}};
  // Rebuild 0 lets the search start from the last hit, and rebuild 1 searches afresh. The steps
  // stay in 501, cross to 502, then 504, then 503, and both searches must agree on element and
  // nearest node.
  for (const Step& st : steps) {
    PointReply walked = point_info(st.xyz, {}, 0, {});
    PointReply searched = point_info(st.xyz, {}, 1, {});
    ASSERT_EQ(walked.found, 1);
    EXPECT_EQ(walked.elem_label, st.label);
    EXPECT_EQ(walked.elem_label, searched.elem_label);
    EXPECT_EQ(walked.node_label, searched.node_label);
  }
  // Moves the remembered hit into part 2, so that the deletion below takes away the part where the
  // next walk would start.
  ASSERT_EQ(point_info({0.0f, 0.5f, 0.5f}, {2}, 1, {}).client, 2);
  // The last hit lies in part 2; with it gone, its slot is out of range.
  s().command("delete");
  s().send_int(2);
  // Rebuild stays 0 here, so the server has to notice by itself that the remembered hit is no
  // longer usable and still find the point in part 1.
  PointReply r = point_info({0.1f, 0.5f, 0.5f}, {}, 0, {});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.client, 1);
  EXPECT_EQ(r.elem_label, 501);
  s().command("delete");
  s().send_int(1);
  EXPECT_EQ(point_info({0.1f, 0.5f, 0.5f}, {}, 0, {}).found, 0) << "no parts left";
}

TEST_F(Pick, PointInfoWithoutIdsHasNoLabelFields) {
  if (!open(pick_model(false))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  // Without ids the server sends neither label field. Reading them anyway would take the element
  // type for a label and shift the rest of the reply.
  PointReply r = point_info({1.5f, 0.5f, 0.5f}, {}, 1, {7}, false);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.client, 1);
  EXPECT_EQ(r.type, 13);
  EXPECT_EQ(r.counts, (std::vector<int>{1}));
  EXPECT_EQ(point_info({0.5f, 0.5f, 0.5f}, {}, 0, {}, false, 1).found, 1) << "after the time update";

  // A negative variable count names no variables: the reply ends after the element type.
  s().command("point info");
  for (float c : {0.5f, 0.5f, 0.5f}) s().send_float(c);
  s().send_int(0);
  s().send_int(0);
  s().send_int(1);
  s().send_int(-1);
  // The array is sent although the count is negative, so the server has to consume it without
  // answering for any variable. The final check would fail if it stayed on the link.
  s().send_ints({5});
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 13);
  EXPECT_EQ(velocity_offset_alive(), 1) << "the link stayed in step";
}

TEST_F(Pick, PointGetNodeByElementAndByCoincidingNode) {
  if (!open(pick_model(true))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  int id = pick_node_id(2, 1, 1);
  // In this mode a hit needs a node at the point itself. The three block indices are sent in each
  // found reply and are -1 on an unstructured part, whether or not they were asked for.
  EXPECT_EQ(point_get_node({2.0f, 1.0f, 1.0f}, 1, 0, 1, 0), (std::vector<int>{1, id, -1, -1, -1}));
  EXPECT_EQ(point_get_node({2.0f, 1.0f, 1.0f}, 1, 0, 1, 1), (std::vector<int>{1, id, -1, -1, -1}))
      << "no block indices off a block";
  EXPECT_EQ(point_get_node({2.001f, 1.0f, 1.0f}, 1, 0, 1, 0), (std::vector<int>{0}));
  // Finds 504 and so sets the starting element for the next request, which crosses one face to
  // reach 503.
  EXPECT_EQ(point_get_node({1.5f, 1.5f, 0.5f}, 0, 1, 1, 0), (std::vector<int>{1, 504}));
  EXPECT_EQ(point_get_node({0.5f, 1.5f, 0.5f}, 0, 1, 1, 0), (std::vector<int>{1, 503})) << "walk from the hit";
  EXPECT_EQ(point_get_node({0.0f, 0.5f, 0.5f}, 0, 1, 2, 0), (std::vector<int>{1, 502})) << "another part";
  EXPECT_EQ(point_get_node({1.5f, 1.5f, 0.5f}, 0, 0, 1, 0), (std::vector<int>{0})) << "element search 0";
  EXPECT_EQ(point_get_node({1.5f, 1.5f, 0.5f}, 0, 1, 77, 0), (std::vector<int>{0})) << "unknown part";
  EXPECT_EQ(point_get_node({1.5f, 1.5f, 0.5f}, 0, 1, 9000, 0), (std::vector<int>{0})) << "out of range";
  EXPECT_EQ(point_get_node({9.0f, 1.5f, 0.5f}, 0, 1, 1, 0), (std::vector<int>{0})) << "outside";
}

TEST_F(Pick, PointGetQueryAtThePointAndAtTheNearestNode) {
  if (!open(pick_model(true))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  s().command("point get query");
  s().send_floats({1.9f, 0.2f, 0.8f});
  s().send_int(1);
  s().send_int(1);
  s().send_int(1);
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 502);
  // With the last two request numbers set to 1, the reply also carries the position, label and
  // block indices of the nearest node, here (2, 0, 1), before the values. With both at 0 the
  // values follow the element label directly.
  EXPECT_EQ(s().recv_floats(), (std::vector<float>{2, 0, 1}));
  EXPECT_EQ(s().recv_int(), pick_node_id(2, 0, 1));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(s().recv_floats(), (std::vector<float>{kUndef}));

  s().command("point get query");
  s().send_floats({0.5f, 0.5f, 0.5f});
  s().send_int(1);
  s().send_int(0);
  s().send_int(0);
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 501);
  EXPECT_EQ(s().recv_floats().size(), 1u);

  struct Bad {
    const char* what;
    std::vector<float> xyz;
  } bad[] = {{"outside", {9, 9, 9}}, {"four coordinates", {0.5f, 0.5f, 0.5f, 0.5f}}, {"two", {0.5f, 0.5f}}};
  // The point travels as one array, so its length can be wrong. Any length other than three is
  // answered like a miss, with a single 0.
  for (const Bad& b : bad) {
    s().command("point get query");
    s().send_floats(b.xyz);
    s().send_int(1);
    s().send_int(1);
    s().send_int(0);
    EXPECT_EQ(s().recv_int(), 0) << b.what;
  }
  EXPECT_EQ(velocity_offset_alive(), 1);
}

namespace {

struct ElementReply {
  int type = -99, client = -1, structure = -1;
  std::vector<int> node_labels, nb_types, nb_labels, range;
  std::vector<int> counts;
};

ElementReply element_info(ServerSession& s, int label, std::vector<int> parts, std::vector<int> vars,
                          bool node_labels = true) {
  s.command("element info");
  s.send_int(label);
  s.send_int(static_cast<int>(parts.size()));
  if (!parts.empty()) s.send_ints(parts);
  s.send_int(0);
  s.send_int(static_cast<int>(vars.size()));
  if (!vars.empty()) s.send_ints(vars);
  ElementReply r;
  r.type = s.recv_int();
  // A negative type means that no element matched and is the whole reply.
  if (r.type < 0) return r;
  r.client = s.recv_int();
  r.structure = s.recv_int();
  if (node_labels) {
    // The node labels and the neighbour arrays are each preceded by a count, and no array follows
    // a count of zero.
    int m = s.recv_int();
    if (m > 0) r.node_labels = s.recv_ints();
  }
  int q = s.recv_int();
  if (q > 0) {
    r.nb_types = s.recv_ints();
    r.nb_labels = s.recv_ints();
  }
  r.range = s.recv_ints();
  if (!vars.empty()) {
    r.counts = s.recv_ints();
    // The values are read and dropped. Leaving them would make the next request read them as its
    // own reply.
    for (size_t v = 0; v < vars.size(); ++v) s.recv_floats();
  }
  return r;
}

struct NodeReply {
  bool unstructured_flag = false;
  int found = -1;
  std::vector<float> xyz;
  int client = -1, structure = -1, ijk_kind = -1;
  std::vector<int> ijk, elements;
  bool has_element_count = false;
  std::vector<int> counts;
};

// by: a label, or three block indices.
NodeReply node_info(ServerSession& s, std::vector<int> by, std::vector<int> parts, std::vector<int> vars,
                    bool element_labels = true) {
  s.command("node info");
  // The flag tells the server which form follows: 1 for a single label, 0 for an index array. A
  // list of any length other than one goes out as an array, which lets a test send a malformed
  // one.
  s.send_int(by.size() == 1 ? 1 : 0);
  if (by.size() == 1)
    s.send_int(by[0]);
  else
    s.send_ints(by);
  s.send_int(static_cast<int>(parts.size()));
  if (!parts.empty()) s.send_ints(parts);
  s.send_int(0);
  s.send_int(static_cast<int>(vars.size()));
  if (!vars.empty()) s.send_ints(vars);
  NodeReply r;
  r.found = s.recv_int();
  // -999 is an extra field sent ahead of the found flag when block indices were looked up on an
  // unstructured part. It does not end the search, so the real flag still has to be read, and it
  // may be 1.
  if (r.found == -999) {
    r.unstructured_flag = true;
    r.found = s.recv_int();
  }
  if (r.found != 1) return r;
  for (int d = 0; d < 3; ++d) r.xyz.push_back(s.recv_float());
  r.client = s.recv_int();
  r.structure = s.recv_int();
  r.ijk_kind = s.recv_int();
  // The index array is sent only for a nonzero kind, and the element count below only when the
  // dataset has element ids.
  if (r.ijk_kind != 0) r.ijk = s.recv_ints();
  if (element_labels) {
    r.has_element_count = true;
    int e = s.recv_int();
    if (e != 0) r.elements = s.recv_ints();
  }
  if (!vars.empty()) {
    r.counts = s.recv_ints();
    for (size_t v = 0; v < vars.size(); ++v) s.recv_floats();
  }
  return r;
}

}  // namespace

TEST_F(Pick, ElementInfoOfUnstructuredElements) {
  if (!open(pick_model(true))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  ElementReply r = element_info(s(), 501, {}, {4, -1});
  EXPECT_EQ(r.type, 13);
  EXPECT_EQ(r.client, 1);
  EXPECT_EQ(r.structure, 0);
  EXPECT_EQ(r.node_labels, (std::vector<int>{pick_node_id(0, 0, 0), pick_node_id(1, 0, 0), pick_node_id(1, 1, 0),
                                             pick_node_id(0, 1, 0), pick_node_id(0, 0, 1), pick_node_id(1, 0, 1),
                                             pick_node_id(1, 1, 1), pick_node_id(0, 1, 1)}));
  EXPECT_EQ(r.nb_types, (std::vector<int>{13, 13}));
  // The order in which neighbours are reported is not part of the expectation, so they are sorted
  // first. Element 504 touches 501 only along an edge and is not listed.
  std::vector<int> labels = r.nb_labels;
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<int>{502, 503})) << "the hexas across two faces; the quad is no neighbour";
  EXPECT_EQ(r.range, (std::vector<int>(6, 0)));
  EXPECT_EQ(r.counts, (std::vector<int>{1, 1}));

  // Label 502 exists in both parts, so these cases show that the first match in search order wins:
  // slot order without a list, the client's order with one.
  struct Case {
    const char* what;
    int label;
    std::vector<int> parts;
    int type, client;
  } cases[] = {
      {"a label of two parts: the first in slot order", 502, {}, 13, 1},
      {"... and in the client's order", 502, {2, 1}, 5, 2},
      {"unknown numbers are skipped", 502, {77, 6000, 2}, 5, 2},
      {"unknown label", 999, {}, -1, -1},
      {"-1 never matches", -1, {}, -1, -1},
  };
  for (const Case& c : cases) {
    ElementReply e = element_info(s(), c.label, c.parts, {});
    EXPECT_EQ(e.type, c.type) << c.what;
    EXPECT_EQ(e.client, c.client) << c.what;
  }
  ElementReply quad = element_info(s(), 502, {2}, {});
  EXPECT_EQ(quad.node_labels.size(), 4u);
  EXPECT_TRUE(quad.nb_types.empty()) << "a lone quad has no neighbours";
}

TEST_F(Pick, NodeInfoByLabelListsTheElementsUsingIt) {
  if (!open(pick_model(true))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  // Node (1, 1, 0) is the middle of the two by two block of hexas, so all four use it.
  NodeReply r = node_info(s(), {pick_node_id(1, 1, 0)}, {}, {2});
  ASSERT_EQ(r.found, 1);
  EXPECT_FALSE(r.unstructured_flag);
  EXPECT_EQ(r.xyz, (std::vector<float>{1, 1, 0}));
  EXPECT_EQ(r.client, 1);
  EXPECT_EQ(r.ijk_kind, 0);
  EXPECT_EQ(r.elements, (std::vector<int>{501, 502, 503, 504})) << "type and index order";
  EXPECT_EQ(r.counts, (std::vector<int>{1}));

  // The quad part uses the same node label, and being listed first it answers with its own single
  // element instead of the hexas.
  r = node_info(s(), {pick_node_id(0, 0, 0)}, {2, 1}, {});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.client, 2) << "client order";
  EXPECT_EQ(r.elements, (std::vector<int>{502}));
  EXPECT_EQ(node_info(s(), {55}, {}, {}).found, 0) << "unknown label";
  r = node_info(s(), {1, 1, 1}, {1}, {});
  EXPECT_TRUE(r.unstructured_flag) << "block indices on an unstructured part";
  EXPECT_EQ(r.found, 0);
  // A malformed index array is drained and names no node.
  r = node_info(s(), {1, 1, 1, 1}, {}, {});
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(velocity_offset_alive(), 1);
}

TEST_F(Pick, NodeAndElementInfoWithoutIds) {
  if (!open(pick_model(false))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  EXPECT_EQ(element_info(s(), 501, {}, {}, false).type, -1) << "no labels to match";
  EXPECT_EQ(node_info(s(), {5}, {}, {}, false).found, 0);
  EXPECT_EQ(velocity_offset_alive(), 1);
}

TEST_F(Pick, BlockCellsAndNodesOfAnIblankedBlock) {
  if (!open(pick_block_model())) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart}).status, 0);
  // Each axis is given as first, last and step, so this block has nodes 1 to 3 by 1 to 2 by 1 to
  // 2, which makes two cells side by side in i.
  BuiltParts b = create_block_part(s(), kPickBlockPart, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 1);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.clients.size(), 1u);
  int blk = b.clients[0];

  // Cell 1 (i 2..3) has blanked corners; cell 0 is the shown one.
  ElementReply cell = element_info(s(), 1, {blk}, {});
  ASSERT_EQ(cell.type, 13);
  EXPECT_EQ(cell.client, blk);
  EXPECT_EQ(cell.structure, 2);
  EXPECT_EQ(cell.range, (std::vector<int>{1, 2, 1, 2, 1, 2}));
  EXPECT_LE(cell.nb_types.size(), 6u);
  for (int t : cell.nb_types) EXPECT_EQ(t, 13);
  EXPECT_EQ(cell.node_labels.size(), 8u);

  // Part 1 is unstructured and is tried first, which raises the -999 field, and the node is then
  // found in the block. Both must show in the same reply.
  NodeReply r = node_info(s(), {2, 2, 2}, {1, blk}, {});
  EXPECT_TRUE(r.unstructured_flag);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.xyz, (std::vector<float>{12, 2, 2}));
  EXPECT_EQ(r.client, blk);
  EXPECT_EQ(r.ijk_kind, 1);
  ASSERT_EQ(r.ijk.size(), 3u);
  EXPECT_EQ(r.ijk[1], -1);
  EXPECT_EQ(r.ijk[2], -1);

  r = node_info(s(), {3, 1, 1}, {blk}, {});
  EXPECT_EQ(r.found, 0) << "a node of hidden cells only";
  EXPECT_FALSE(r.unstructured_flag);

  EXPECT_EQ(point_get_node({12.0f, 2.0f, 2.0f}, 1, 0, blk, 1)[0], 1);
  std::vector<int> g = point_get_node({12.0f, 2.0f, 2.0f}, 1, 0, blk, 1);
  ASSERT_EQ(g.size(), 5u);
  // Entries 2 to 4 are the block indices, after the found flag and the node label. On a block they
  // are real indices, not the -1 given for unstructured parts.
  EXPECT_EQ((std::vector<int>{g[2], g[3], g[4]}), (std::vector<int>{2, 2, 2}));
  // Nodes of the block lie at x = 10 + i, so 11.5 is inside the shown cell, while 12.5 further
  // down is inside the hidden one.
  PointReply p = point_info({11.5f, 1.5f, 1.5f}, {}, 1, {});
  ASSERT_EQ(p.found, 1);
  EXPECT_EQ(p.client, blk);
  EXPECT_EQ(p.structure, 2);
  EXPECT_EQ(point_info({12.5f, 1.5f, 1.5f}, {}, 1, {}).found, 0) << "a hidden cell holds nothing";
}

TEST_F(Pick, NodeInfoWithoutElementIdsHasNoElementList) {
  GeomModel m = pick_model(true);
  m.element_mode = "off";
  // The ids are cleared along with the mode, so that the dataset carries no element labels at all
  // while its node labels remain.
  for (GeomPart& p : m.parts)
    for (ElemSection& sec : p.sections) sec.ids.clear();
  if (!open(m)) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {kPickHexPart, kPickQuadPart}).status, 0);
  NodeReply r = node_info(s(), {pick_node_id(1, 1, 0)}, {}, {3}, false);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.xyz, (std::vector<float>{1, 1, 0}));
  EXPECT_EQ(r.counts, (std::vector<int>{1})) << "the values follow the ijk kind directly";
  ElementReply e = element_info(s(), 501, {}, {});
  EXPECT_EQ(e.type, -1) << "no element labels to match";
  // Sent by hand because the helper reads both label fields or neither, and this dataset yields
  // only the node label.
  s().command("point info");
  for (float c : {0.5f, 0.5f, 0.5f}) s().send_float(c);
  s().send_int(0);
  s().send_int(0);
  s().send_int(1);
  s().send_int(0);
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 13) << "no element label field";
  // The point is the centre of the element, equally far from all eight corners, so this also shows
  // that a tie goes to the first node listed.
  EXPECT_EQ(s().recv_int(), pick_node_id(0, 0, 0)) << "the nearest node's label";
  EXPECT_EQ(velocity_offset_alive(), 1);
}
