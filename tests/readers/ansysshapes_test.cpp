// One material of mixed shapes read whole: the element pass counts what each element decodes to
// and the part fill places it, so a count that goes to the wrong type, a node taken from the wrong
// position or a used node left unmarked shows in the rows, ids and local nodes below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/elemtables.h"
#include "model/part.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "server/flags.h"
#include "support/ansyswriter.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

struct Row {
  int type;
  int id;
  std::vector<int> nodes;  // node numbers of the file
};

struct ShapeCase {
  const char* what;
  bool unused_node;    // the node record holds a node no element names
  bool missing_node;   // an element names a node the record lacks (it is left out)
  int nnode;
  std::vector<Row> rows;  // in element order within each type
};

// Slot 1 SOLID45 (bricks, wedges, tetrahedra), slot 2 PLANE82 (eight-node quads and six-node
// triangles), on the twelve nodes of a row of two bricks.
AnsysModel mixed_shapes(const ShapeCase& c) {
  AnsysModel m = ansys_hex_row(2);
  m.types = {AnsysElementType{1, 45, 8, 8}, AnsysElementType{2, 82, 8, 4}};
  m.elements.clear();
  auto add = [&](int type, int number, std::vector<int> nodes) {
    AnsysElement e;
    e.type = type;
    e.number = number;
    e.nodes = std::move(nodes);
    m.elements.push_back(e);
  };
  add(1, 11, {1, 2, 5, 4, 7, 8, 11, 10});
  if (c.missing_node) add(1, 20, {1, 2, 5, 4, 7, 8, 11, 40});
  add(1, 12, {1, 2, 5, 5, 7, 7, 7, 7});
  add(1, 13, {2, 3, 6, 6, 8, 9, 12, 12});
  add(2, 14, {1, 2, 3, 6, 5, 4, 7, 8});
  add(2, 15, {1, 2, 3, 3, 5, 6, 3, 8});
  add(1, 16, {4, 5, 6, 6, 10, 10, 10, 10});
  if (c.unused_node) {
    AnsysNode extra;
    extra.number = 13;
    extra.x = 9;
    m.nodes.push_back(extra);
  }
  if (c.missing_node) m.max_node = 40;
  return m;
}

const std::vector<Row> kRows = {
    {Hex08, 11, {1, 2, 5, 4, 7, 8, 11, 10}}, {Tet04, 12, {1, 2, 5, 7}},
    {Tet04, 16, {4, 5, 6, 10}},              {Pen06, 13, {2, 3, 6, 8, 9, 12}},
    {Qua08, 14, {1, 2, 3, 6, 5, 4, 7, 8}},   {Tri06, 15, {1, 2, 3, 5, 6, 8}},
};

const ShapeCase kCases[] = {
    {"every node used", false, false, 12, kRows},
    {"a node no element names", true, false, 12, kRows},
    {"an element naming a node the record lacks", false, true, 12, kRows},
    {"both", true, true, 12, kRows},
};

TEST(AnsysOneMaterial, MixedShapesFillTheirOwnRows) {
  const std::string dir = make_temp_dir("ansysshapes");
  which_path(const_cast<char*>(dir.c_str()), 1);
  const int saved_swap = SwapBytes;
  for (const ShapeCase& c : kCases)
    for (int swap = 0; swap < 2; ++swap) {
      SCOPED_TRACE(std::string(c.what) + (swap ? ", bytes reversed" : ", host order"));
      SwapBytes = swap;
      write_file(dir + "/shapes.rst", write_ansys(mixed_shapes(c), swap != 0).bytes);
      testing::internal::CaptureStdout();
      const int rc = read_ansys("shapes.rst", 1);
      const std::string said = testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0) << said;
      ASSERT_EQ(Numparts, 1);
      const PART* p = Parts[0];
      ASSERT_EQ(p->nnode, c.nnode);
      for (int l = 1; l <= p->nnode; ++l) EXPECT_EQ(p->nodeid[l], l) << "local nodes in node-record order";
      std::vector<int> seen(DEFINED_TYPES, 0);
      for (const Row& r : c.rows) ++seen[static_cast<size_t>(r.type)];
      for (int t = 0; t < DEFINED_TYPES; ++t) EXPECT_EQ(p->ne[t], seen[static_cast<size_t>(t)]) << "type " << t;
      std::vector<int> at(DEFINED_TYPES, 0);
      for (const Row& r : c.rows) {
        const int k = at[static_cast<size_t>(r.type)]++;
        if (k >= p->ne[r.type]) continue;
        EXPECT_EQ(p->eleid[r.type][k], r.id);
        std::vector<int> got;
        for (int n = 0; n < Conmany[r.type]; ++n) {
          const int local = p->ele_con[r.type][k][n];
          ASSERT_GE(local, 1);
          ASSERT_LE(local, p->nnode);
          got.push_back(p->nodeid[local]);
        }
        EXPECT_EQ(got, r.nodes) << "element " << r.id;
      }
    }
  SwapBytes = saved_swap;
}

}  // namespace
