// Plug-in part building in-process, with a plug-in of test functions: the node ids and element
// ids a part keeps, its node map, the cell type of every block shape, block sizes, and the id
// map rebuilt per request in the shared table above 2000000 nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "reading/front.h"

namespace {

struct Shape {
  int type;                 // build-info part type
  int dims[3];              // blocks
  std::vector<int> conn;    // one tria3 element of an unstructured part
};
std::vector<Shape> Shapes;
int Nodes = 10;
int Id_calls = 0;

int32_t t_one(const char*, const char*, const char*, int32_t) { return 1; }
int32_t t_steps() { return 1; }
int32_t t_times(float* t) {
  t[0] = 0.0f;
  return 1;
}
void t_step(int32_t) {}
int32_t t_zero() { return 0; }
int32_t t_given() { return 1; }
int32_t t_desc(int32_t, int32_t, char* a, char* b) {
  a[0] = b[0] = '\0';
  return 1;
}
int32_t t_nparts() { return static_cast<int32_t>(Shapes.size()); }
int32_t t_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*ijk)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  for (size_t p = 0; p < Shapes.size(); ++p) {
    ids[p] = static_cast<int32_t>(p + 1);
    types[p] = Shapes[p].type;
    snprintf(desc[p], USERD_LINE_LEN, "p%zu", p);
    if (Shapes[p].type == 0) ne[p][3] = 1;
    for (int d = 0; d < 3; ++d) ijk[p][d] = Shapes[p].dims[d];
  }
  return 1;
}
int32_t t_nnodes() { return Nodes; }
int32_t t_coords(float (*c)[3]) {
  for (int g = 0; g < Nodes; ++g) c[g][0] = c[g][1] = c[g][2] = static_cast<float>(g + 1);
  return 1;
}
int32_t t_ids(int32_t* ids) {
  ++Id_calls;
  for (int g = 0; g < Nodes; ++g) ids[g] = 1000 + g + 1;
  return 1;
}
int32_t t_conn(int32_t part, int32_t** conn[USERD_NUM_TYPES]) {
  const Shape& s = Shapes[static_cast<size_t>(part - 1)];
  for (int k = 0; k < 3; ++k) conn[3][0][k] = 1000 + s.conn[static_cast<size_t>(k)];
  return 1;
}
int32_t t_eids(int32_t part, int32_t* ids[USERD_NUM_TYPES]) {
  ids[3][0] = 500 + part;
  return 1;
}
int32_t t_block(int32_t, int32_t, float* v) {
  v[0] = 0.0f;
  return 1;
}
void t_stop() {}

USERD_READER Record;

class Build : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool sets = [] {
      alloc_init_tsets(1, TSET_GIVEN);
      alloc_init_tsets(0, TSET_GIVEN);
      return true;
    }();
    (void)sets;
    Record = USERD_READER{};
    Record.handle = &Record;
    Record.set_filenames = t_one;
    Record.get_number_of_time_steps = t_steps;
    Record.get_solution_times = t_times;
    Record.set_time_step = t_step;
    Record.get_changing_geometry_status = t_zero;
    Record.get_node_label_status = t_given;
    Record.get_element_label_status = t_given;
    Record.get_number_of_files_in_dataset = t_zero;
    Record.get_description_lines = t_desc;
    Record.get_number_of_model_parts = t_nparts;
    Record.get_part_build_info = t_build;
    Record.get_number_of_global_nodes = t_nnodes;
    Record.get_global_coords = t_coords;
    Record.get_global_node_ids = t_ids;
    Record.get_element_connectivities_for_part = t_conn;
    Record.get_element_ids_for_part = t_eids;
    Record.get_block_coords_by_component = t_block;
    Record.stop_part_building = t_stop;
    readers = &Record;
    nreaders = 1;
    Userd_format = 0;
    Data_format = 11;
    Id_calls = 0;
  }
  void TearDown() override {
    while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    readers = nullptr;
    nreaders = 0;
  }
  bool open() { return userd_open_dataset("t", "") == 1 && userd_geometry_summary("", 1) == 0; }
  int build(const std::vector<int>& ids) {
    const int* none[9] = {};
    return build_userd_parts(static_cast<int>(ids.size()), ids.data(), nullptr, 0, nullptr, nullptr, none, nullptr, 1);
  }
};

}  // namespace

TEST_F(Build, PartKeepsTheIdsOfItsGlobalNodes) {
  Nodes = 10;
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}};
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1}), 0);
  ASSERT_EQ(Numparts, 1);
  const PART* p = Parts[0];
  ASSERT_EQ(p->nnode, 3);
  EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 4), (std::vector<int>{3, 7, 9}));
  EXPECT_EQ(std::vector<int>(p->nodeid + 1, p->nodeid + 4), (std::vector<int>{1003, 1007, 1009}));
  EXPECT_EQ(std::vector<int>(p->ele_con[3][0], p->ele_con[3][0] + 3), (std::vector<int>{2, 1, 3}));
  ASSERT_NE(p->eleid[3], nullptr);
  EXPECT_EQ(p->eleid[3][0], 501);
  EXPECT_EQ(p->coords[0][1], 3.0f);
  EXPECT_EQ(p->coords[2][3], 9.0f);
  // the id map of the step stays for the next request
  ASSERT_EQ(build({1}), 0);
  EXPECT_EQ(Id_calls, 1);
}

TEST_F(Build, IdMapAboveTwoMillionNodesIsRebuiltPerRequest) {
  for (int n : {2000000, 2000001}) {
    SCOPED_TRACE(n);
    Nodes = n;
    Shapes = {{0, {0, 0, 0}, {7, 3, 9}}};
    ASSERT_TRUE(open());
    Id_calls = 0;
    ASSERT_EQ(build({1}), 0);
    ASSERT_EQ(build({1}), 0);
    EXPECT_EQ(Id_calls, n > 2000000 ? 2 : 1);
    EXPECT_EQ(Parts[Numparts - 1]->nodeid[2], 1007);
    while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
  }
  Nodes = 10;
}

TEST_F(Build, BlockCellTypesAndSizes) {
  Nodes = 0;
  struct Case {
    int dims[3];
    int type;
  } cases[] = {{{10, 1, 5}, 5}, {{1, 1, 7}, 1}, {{1, 1, 1}, 0}, {{4, 3, 2}, 13}};
  Shapes.clear();
  for (const Case& c : cases) Shapes.push_back({1, {c.dims[0], c.dims[1], c.dims[2]}, {}});
  ASSERT_TRUE(open());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Block_elem_type[i], cases[i].type) << i;
    EXPECT_EQ(size_userd_block(static_cast<int>(i + 1)), cases[i].dims[0] * cases[i].dims[1] * cases[i].dims[2]);
  }
  EXPECT_EQ(Number_bnodes, 50 + 7 + 1 + 24);
  EXPECT_EQ(size_userd_block(0), 0);
  EXPECT_EQ(size_userd_block(5), 0);
}
