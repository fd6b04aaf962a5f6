// Plug-in part building in-process, with a plug-in of test functions: the node ids and element
// ids a part keeps, its node map, the cell type of every block shape, block sizes, and the id
// map rebuilt per request in the shared table above 2000000 nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "plugins/userd_change.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_vars.h"
#include "model/vars.h"
#include "model/activetime.h"
#include "plugins/userd_read.h"
#include "reading/comments.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/tempmem.h"
#include "server/threads.h"

namespace {

struct Shape {
  int type;                 // build-info part type
  int dims[3];              // blocks
  std::vector<int> conn;    // one tria3 element of an unstructured part
};
std::vector<Shape> Shapes;
int Nodes = 10;
int Id_calls = 0;
int Cur_step = 0;
int Fail_block_step = -1;  // block coordinates fail at this step
int Block_reads = 0;

int32_t t_one(const char*, const char*, const char*, int32_t) { return 1; }
int32_t t_steps() { return 3; }
int32_t t_times(float* t) {
  for (int k = 0; k < 3; ++k) t[k] = static_cast<float>(k);
  return 1;
}
void t_step(int32_t s) { Cur_step = s; }
int32_t t_zero() { return 0; }
int32_t t_given() { return 1; }
int Var_desc_calls = 0;
int32_t t_desc(int32_t which, int32_t var, char* a, char* b) {
  a[0] = b[0] = '\0';
  if (which == 1) {
    ++Var_desc_calls;
    snprintf(a, USERD_LINE_LEN, "values of plug-in variable %d", var);
  }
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
// Global node g (from 0) of a step, when a test gives its own coordinates.
float (*Coord_of)(int g, int c, int step) = nullptr;
int32_t t_coords(float (*c)[3]) {
  for (int g = 0; g < Nodes; ++g) c[g][0] = c[g][1] = c[g][2] = static_cast<float>(g + 1 + 10 * Cur_step);
  if (Coord_of)
    for (int g = 0; g < Nodes; ++g)
      for (int k = 0; k < 3; ++k) c[g][k] = Coord_of(g, k, Cur_step);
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
// Block file node f (from 0) at f + 100 x step in every component.
int32_t t_block(int32_t part, int32_t, float* v) {
  ++Block_reads;
  if (Cur_step == Fail_block_step) return -1;
  const Shape& s = Shapes[static_cast<size_t>(part - 1)];
  for (int f = 0; f < s.dims[0] * s.dims[1] * s.dims[2]; ++f) v[f] = static_cast<float>(f + 100 * Cur_step);
  return 1;
}
void t_stop() {}

// Variables in plug-in order: a scalar, a vector, a type the server skips, a constant.
int Fail_values_step = -1;
int Fail_specific = 0;
int32_t t_nvars() { return 4; }
int32_t t_varinfo(char (*desc)[USERD_LINE_LEN], char (*)[USERD_LINE_LEN], int32_t* types, int32_t* loc) {
  const char* names[4] = {"plug_scalar", "plug_vector", "plug_other", "plug_const"};
  const int32_t t[4] = {1, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    snprintf(desc[i], USERD_LINE_LEN, "%s", names[i]);
    types[i] = t[i];
    loc[i] = 4;
  }
  return 1;
}
float t_constant(int32_t var) { return static_cast<float>(10 * var + Cur_step); }
// Value k of a section: its plug-in number, the entry and the step.
int32_t t_scalars(int32_t var, int32_t, int32_t, float* v) {
  if (Cur_step == Fail_values_step) return -1;
  for (int k = 0; k < 3; ++k) v[k] = static_cast<float>(1000 * var + k + 100 * Cur_step);  // the three asked
  return 1;
}
int32_t t_specific(int32_t var, int32_t, int32_t, int32_t, int32_t, float v[3]) {
  if (Fail_specific) return -1;
  v[0] = 3.0f;
  v[1] = 4.0f;
  v[2] = 0.0f;
  (void)var;
  return 1;
}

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
    Record.get_number_of_variables = t_nvars;
    Record.get_variable_info = t_varinfo;
    Record.get_constant_value = t_constant;
    Record.get_scalar_values = t_scalars;
    Record.get_variable_value_at_specific = t_specific;
    readers = &Record;
    nreaders = 1;
    Userd_format = 0;
    Data_format = 11;
    Id_calls = 0;
    Cur_step = 0;
    Fail_block_step = -1;
    Block_reads = 0;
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

TEST_F(Build, CoordinatesFollowTheStepAndBlendBetweenTwo) {
  Nodes = 10;
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}, {1, {4, 3, 2}, {}}};
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1}), 0);
  const int* full[9];
  std::vector<int> r[9] = {{1}, {2}, {1}, {0}, {2}, {1}, {0}, {1}, {1}};  // i planes 1 and 2
  for (int v = 0; v < 9; ++v) full[v] = r[v].data();
  int bid = 2;
  ASSERT_EQ(build_userd_parts(0, nullptr, nullptr, 1, &bid, nullptr, full, nullptr, 1), 0);
  ASSERT_EQ(Numparts, 2);
  struct Case {
    float cur;   // current model step
    int step;
    float frac;
    float node3;  // unstructured node of global 3
    float block1; // block part node 1 (file node 2, index 1)
    float block12;  // the last part node, file node 23
  } cases[] = {{1.5f, 1, 0.5f, 3 + 15, 1 + 150, 22 + 150},
               {1.01f, 1, 0.01f, 3 + 10, 1 + 100, 22 + 100},
               {2.0f, 2, 0.0f, 3 + 20, 1 + 200, 22 + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frac);
    set_tspan_cur_step(0, 0, c.cur);
    ASSERT_EQ(update_userd_coords(1, 0, nullptr, c.step, c.frac), 0);
    EXPECT_FLOAT_EQ(Parts[0]->coords[0][1], c.node3);
    EXPECT_FLOAT_EQ(Parts[1]->coords[0][1], c.block1);
    EXPECT_FLOAT_EQ(Parts[1]->coords[2][12], c.block12);
    EXPECT_EQ(Parts[0]->geom_step, c.cur);
  }
  // a part already at the step is not read again
  Block_reads = 0;
  ASSERT_EQ(update_userd_coords(1, 0, nullptr, 2, 0.0f), 0);
  EXPECT_EQ(Block_reads, 0);
}

// The blended model extents come out bit for bit as one plain pass in node order gives them,
// signed zeros included: x crosses zero (both zeros present); from step 1 on y has its minimum
// at zero and z its maximum, the first zero (node 3) of the other sign than all later ones; the
// node count is no multiple of the runs.
TEST_F(Build, BlendedExtentsMatchAPlainPassBitForBit) {
  Nodes = 10007;
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}};
  Coord_of = [](int g, int c, int step) {
    const float s = 1.0f + static_cast<float>(step);
    if (c == 0) return g % 13 == 0 ? (g % 2 ? -0.0f : 0.0f) : s * static_cast<float>((g * 7919) % 1001 - 500) * 0.37f;
    if (c == 1) return step > 0 && (g == 3 || g % 17 == 5) ? (g == 3 ? -0.0f : 0.0f) : s * static_cast<float>(g % 97 + 1) * 0.11f;
    return step > 0 && (g == 3 || g % 19 == 7) ? (g == 3 ? 0.0f : -0.0f) : -s * static_cast<float>(g % 89 + 1) * 0.23f;
  };
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1}), 0);
  for (float frac : {0.0f, 0.5f, 0.25f}) {
    SCOPED_TRACE(frac);
    const float lo0[3] = {EXmin, EYmin, EZmin}, hi0[3] = {EXmax, EYmax, EZmax};
    float lo[3] = {lo0[0], lo0[1], lo0[2]}, hi[3] = {hi0[0], hi0[1], hi0[2]};
    for (int g = 0; g < Nodes; ++g)
      for (int c = 0; c < 3; ++c) {
        float v = Coord_of(g, c, 1);
        if (frac > 0.0f) v = frac * Coord_of(g, c, 2) + (1.0f - frac) * v;
        lo[c] = std::min(lo[c], v);
        hi[c] = std::max(hi[c], v);
      }
    set_tspan_cur_step(0, 0, 1.0f + frac + 0.125f);
    ASSERT_EQ(update_userd_coords(1, 0, nullptr, 1, frac), 0);
    const float got[6] = {EXmin, EYmin, EZmin, EXmax, EYmax, EZmax};
    const float want[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    EXPECT_EQ(memcmp(got, want, sizeof got), 0) << got[0] << " " << got[1] << " " << got[2] << " " << got[3] << " "
                                                << got[4] << " " << got[5];
    EXPECT_TRUE(std::signbit(EYmin)) << "the first zero of y is -0";
    EXPECT_FALSE(std::signbit(EZmax)) << "the first zero of z is +0";
  }
  Coord_of = nullptr;
  Nodes = 10;
}

// FNV-1a over the bytes of n floats.
uint64_t float_hash(uint64_t h, const float* v, size_t n) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(v);
  for (size_t k = 0; k < n * sizeof(float); ++k) h = (h ^ b[k]) * 1099511628211ull;
  return h;
}

// The global coordinates, the extents and every part's coordinates after coordinate updates,
// blended and not, pinned bit for bit to what they were before the update was fused into one
// pass: irregular values that round in the blend, both zeros, a NaN and infinities; parts that
// share nodes, name them out of order and leave most nodes to no part; a node count that is no
// multiple of any run.
TEST_F(Build, UpdatedCoordinatesStayBitForBit) {
  Nodes = 9011;
  Shapes.clear();
  for (int p = 0; p < 40; ++p) {
    const int a = (p * 977) % Nodes + 1, b = (p * 5303 + 11) % Nodes + 1, c = (a + 4099) % Nodes + 1;
    Shapes.push_back({0, {0, 0, 0}, {b, a, c}});
  }
  Shapes.push_back({0, {0, 0, 0}, {Nodes, 1, Nodes / 2}});
  Shapes.push_back({0, {0, 0, 0}, {Nodes, 1, Nodes / 2}});  // the same nodes as the part before
  Coord_of = [](int g, int c, int step) {
    if (g == 17 && c == 1) return std::nanf("");
    if (g == 4001 && c == 0) return step == 2 ? -INFINITY : INFINITY;
    if (g % 29 == c) return (g + step) % 2 ? -0.0f : 0.0f;
    const float s = 0.7f + 0.3f * static_cast<float>(step);
    return s * static_cast<float>((g * 7919 + c * 104729) % 2003 - 1001) * 0.0137f + 0.1f * static_cast<float>(c);
  };
  ASSERT_TRUE(open());
  std::vector<int> ids;
  for (size_t p = 1; p <= Shapes.size(); ++p) ids.push_back(static_cast<int>(p));
  ASSERT_EQ(build(ids), 0);
  ASSERT_EQ(Numparts, static_cast<int>(Shapes.size()));
  const float lo0[3] = {0.5f, -0.0f, 7.0f}, hi0[3] = {0.5f, 0.0f, 7.0f};
  set_model_extents(lo0, hi0);
  struct Case {
    float cur;
    int step;
    float frac;
    uint64_t want;
  } cases[] = {{1.5f, 1, 0.5f, 0x878a870936b34406ull},
               {1.3f, 1, 0.3f, 0x29c847220fb3d921ull},
               {1.01f, 1, 0.01f, 0xea2ec2451b1d8a13ull},
               {1.77f, 1, 0.77f, 0xa88130ec5287c818ull},
               {2.0f, 2, 0.0f, 0x816dd01bde6c5d5cull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frac);
    set_tspan_cur_step(0, 0, c.cur);
    ASSERT_EQ(update_userd_coords(1, 0, nullptr, c.step, c.frac), 0);
    const float ext[6] = {EXmin, EYmin, EZmin, EXmax, EYmax, EZmax};
    uint64_t h = float_hash(1469598103934665603ull, ext, 6);
    h = float_hash(h, &TA.gcoord.p[0][0], 3 * static_cast<size_t>(Nodes));
    for (int s = 0; s < Numparts; ++s) {
      const PART* p = Parts[s];
      EXPECT_EQ(p->geom_step, c.cur);
      for (int k = 0; k < 3; ++k) h = float_hash(h, p->coords[k] + 1, static_cast<size_t>(p->nnode));
    }
    EXPECT_EQ(h, c.want);
  }
  Coord_of = nullptr;
  Nodes = 10;
}

// Blending and measuring the nodes in slices on the pool gives the global coordinates, extents
// and part coordinates of one thread bit for bit: zeros of both signs in several slices, the
// first zero of a bound in a later slice than the start, a NaN and infinities; parts of
// scattered nodes and of runs inside a slice and across two.
TEST_F(Build, PoolSlicesGiveTheCoordinatesOfOneThread) {
  Nodes = 3 * 32768 + 77;  // three slices of the pool's least size, and a rest
  Shapes.clear();
  for (int p = 0; p < 30; ++p) {
    const int a = (p * 33331) % Nodes + 1, b = (p * 7919 + 5) % Nodes + 1, c = (a + 32768) % Nodes + 1;
    Shapes.push_back({0, {0, 0, 0}, {a, b, c}});
  }
  // Runs of three nodes inside a slice, ending on the first node of a cached run, and across
  // the slices' ends (slices of Nodes / 3).
  for (int a : {1, 100, 4095, 32790, 32791, 32792, 32793, 32794, 36888, 50000, 65584, 65585, 65586, 65587, Nodes - 2})
    Shapes.push_back({0, {0, 0, 0}, {a + 2, a, a + 1}});
  Coord_of = [](int g, int c, int step) {
    if (g == 50001 && c == 0) return std::nanf("");
    if (g == 80002 && c == 0) return step == 2 ? -INFINITY : INFINITY;
    // y has its minimum at zero: -0 first in the middle slice, +0 later; z its maximum at zero,
    // +0 first in the first slice.
    if (c == 1 && (g == 40000 || g == 70000 || g == 90000)) return g == 40000 ? -0.0f : 0.0f;
    if (c == 2 && (g == 20000 || g == 60000)) return g == 20000 ? 0.0f : -0.0f;
    const float s = 0.6f + 0.35f * static_cast<float>(step);
    const float v = s * static_cast<float>((g * 7919 + c * 104729) % 4001 + 1) * 0.0113f;
    return c == 2 ? -v : v;
  };
  ASSERT_TRUE(open());
  std::vector<int> ids;
  for (size_t p = 1; p <= Shapes.size(); ++p) ids.push_back(static_cast<int>(p));
  ASSERT_EQ(build(ids), 0);
  const float lo0[3] = {0.5f, 3.0f, 7.0f}, hi0[3] = {0.5f, 3.0f, -7.0f};
  struct Case {
    float cur;
    int step;
    float frac;
  } cases[] = {{1.5f, 1, 0.5f}, {1.3f, 1, 0.3f}, {1.005f, 1, 0.005f}, {2.0f, 2, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frac);
    std::vector<float> got[2];
    for (int pool : {0, 3}) {
      adjust_thread_pool(pool);
      set_model_extents(lo0, hi0);
      set_tspan_cur_step(0, 0, c.cur + 0.0625f * static_cast<float>(pool));
      ASSERT_EQ(update_userd_coords(1, 0, nullptr, c.step, c.frac), 0);
      std::vector<float>& v = got[pool != 0];
      v = {EXmin, EYmin, EZmin, EXmax, EYmax, EZmax};
      v.insert(v.end(), &TA.gcoord.p[0][0], &TA.gcoord.p[0][0] + 3 * static_cast<size_t>(Nodes));
      for (int s = 0; s < Numparts; ++s)
        for (int k = 0; k < 3; ++k) v.insert(v.end(), Parts[s]->coords[k] + 1, Parts[s]->coords[k] + 1 + Parts[s]->nnode);
    }
    adjust_thread_pool(0);
    ASSERT_EQ(got[0].size(), got[1].size());
    EXPECT_EQ(memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0);
    EXPECT_TRUE(std::signbit(got[1][1])) << "the first zero of y is -0";
    EXPECT_FALSE(std::signbit(got[1][5])) << "the first zero of z is +0";
    EXPECT_EQ(got[1][1], 0.0f);
    EXPECT_EQ(got[1][5], 0.0f);
  }
  // a list naming some slots twice: each listed part is filled, the others keep their step
  const std::vector<int> listed = {3, 0, 3, 40, 0, 17};
  const float before = Parts[1]->geom_step;
  std::vector<float> got[2];
  for (int pool : {0, 3}) {
    adjust_thread_pool(pool);
    set_tspan_cur_step(0, 0, 1.25f + 0.0625f * static_cast<float>(pool));
    ASSERT_EQ(update_userd_coords(0, static_cast<int>(listed.size()), listed.data(), 1, 0.25f), 0);
    for (int s : listed) {
      EXPECT_EQ(Parts[s]->geom_step, 1.25f + 0.0625f * static_cast<float>(pool));
      for (int k = 0; k < 3; ++k)
        got[pool != 0].insert(got[pool != 0].end(), Parts[s]->coords[k] + 1, Parts[s]->coords[k] + 1 + Parts[s]->nnode);
    }
    EXPECT_EQ(Parts[1]->geom_step, before);
  }
  adjust_thread_pool(0);
  ASSERT_EQ(got[0].size(), got[1].size());
  EXPECT_EQ(memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0);
  Coord_of = nullptr;
  Nodes = 10;
}

// A built part holds the triples of its nodes in global order, whether its nodes fill their
// range (taken as one run) or leave gaps: node map and coordinates, bit for bit.
TEST_F(Build, PartsTakeTheTriplesOfTheirNodes) {
  Nodes = 40;
  Shapes = {{0, {0, 0, 0}, {5, 3, 4}},   // every node of 3 .. 5
            {0, {0, 0, 0}, {9, 1, 5}},   // gaps
            {0, {0, 0, 0}, {2, 1, 3}},   // from the first node
            {0, {0, 0, 0}, {40, 38, 39}}, // to the last
            {0, {0, 0, 0}, {7, 7, 8}}};  // a node named twice
  Coord_of = [](int g, int c, int step) {
    if (g == 38 && c == 1) return -0.0f;
    return static_cast<float>((g * 131 + c * 17 + step) % 97) * 0.173f - 3.1f;
  };
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1, 2, 3, 4, 5}), 0);
  ASSERT_EQ(Numparts, 5);
  const std::vector<std::vector<int>> maps = {{3, 4, 5}, {1, 5, 9}, {1, 2, 3}, {38, 39, 40}, {7, 8}};
  for (int s = 0; s < Numparts; ++s) {
    SCOPED_TRACE(s);
    const PART* p = Parts[s];
    ASSERT_EQ(p->nnode, static_cast<int>(maps[static_cast<size_t>(s)].size()));
    EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + p->nnode), maps[static_cast<size_t>(s)]);
    for (int i = 1; i <= p->nnode; ++i)
      for (int c = 0; c < 3; ++c) {
        const float want = Coord_of(p->fnode_map[i] - 1, c, 0);
        EXPECT_EQ(memcmp(&p->coords[c][i], &want, sizeof want), 0) << "node " << i << " component " << c;
      }
  }
  Coord_of = nullptr;
  Nodes = 10;
}

// Without a pool, parts of consecutive nodes in node order are filled as the blend passes their
// last node: each part's coordinates are the blended values of its own nodes, bit for bit, also
// where its last node is the first or last of a cached run of triples.
TEST_F(Build, RunPartsInNodeOrderTakeBlendedCoordinates) {
  Nodes = 3 * 4096 + 21;
  Shapes.clear();
  // last nodes 3, 4096, 4097, 4098, 8192, 8193 and the very last
  for (int a : {1, 4094, 4095, 4096, 8190, 8191, Nodes - 2}) Shapes.push_back({0, {0, 0, 0}, {a + 1, a + 2, a}});
  Coord_of = [](int g, int c, int step) {
    const float s = 0.55f + 0.4f * static_cast<float>(step);
    return s * static_cast<float>((g * 6007 + c * 7741) % 3001 - 1500) * 0.0171f;
  };
  ASSERT_TRUE(open());
  std::vector<int> ids;
  for (size_t p = 1; p <= Shapes.size(); ++p) ids.push_back(static_cast<int>(p));
  ASSERT_EQ(build(ids), 0);
  ASSERT_EQ(Numparts, static_cast<int>(Shapes.size()));
  adjust_thread_pool(0);
  for (float frac : {0.5f, 0.3f, 0.0f}) {
    SCOPED_TRACE(frac);
    set_tspan_cur_step(0, 0, 1.0f + frac + 0.125f);
    ASSERT_EQ(update_userd_coords(1, 0, nullptr, 1, frac), 0);
    for (int s = 0; s < Numparts; ++s) {
      const PART* p = Parts[s];
      ASSERT_EQ(p->nnode, 3);
      for (int i = 1; i <= 3; ++i)
        for (int c = 0; c < 3; ++c) {
          const int g = p->fnode_map[i] - 1;
          float want = Coord_of(g, c, 1);
          if (frac > 0.0f) want = frac * Coord_of(g, c, 2) + (1.0f - frac) * want;
          EXPECT_EQ(memcmp(&p->coords[c][i], &want, sizeof want), 0) << "part " << s << " node " << g + 1;
        }
    }
  }
  Coord_of = nullptr;
  Nodes = 10;
}

TEST_F(Build, FailedBlockReadKeepsTheOldCoordinatesAndStep) {
  Nodes = 0;
  Shapes = {{1, {2, 2, 2}, {}}};
  ASSERT_TRUE(open());
  const int* full[9];
  std::vector<int> r[9] = {{0}, {1}, {1}, {0}, {1}, {1}, {0}, {1}, {1}};
  for (int v = 0; v < 9; ++v) full[v] = r[v].data();
  int bid = 1;
  ASSERT_EQ(build_userd_parts(0, nullptr, nullptr, 1, &bid, nullptr, full, nullptr, 1), 0);
  set_tspan_cur_step(0, 0, 1.0f);
  ASSERT_EQ(update_userd_coords(1, 0, nullptr, 1, 0.0f), 0);
  EXPECT_EQ(Parts[0]->coords[0][2], 101.0f);
  Fail_block_step = 2;
  set_tspan_cur_step(0, 0, 2.0f);
  EXPECT_EQ(update_userd_coords(1, 0, nullptr, 2, 0.0f), 3);
  EXPECT_EQ(Parts[0]->coords[0][2], 101.0f);
  EXPECT_EQ(Parts[0]->geom_step, 1.0f);
  Fail_block_step = -1;
  ASSERT_EQ(update_userd_coords(1, 0, nullptr, 2, 0.0f), 0) << "the next update tries again";
  EXPECT_EQ(Parts[0]->coords[0][2], 201.0f);
  EXPECT_EQ(Parts[0]->geom_step, 2.0f);
}

TEST_F(Build, ConnectivityChangeRebuildsUnderTheSameNumbers) {
  Nodes = 10;
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}};
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1}), 0);
  const int client = Parts[0]->gui_part_num;
  Shapes[0].conn = {1, 2, 4};
  ASSERT_EQ(update_userd_parts_conn("", 1, 0.0f), 0);
  ASSERT_EQ(Numparts, 1);
  EXPECT_EQ(Parts[0]->gui_part_num, client);
  EXPECT_EQ(std::vector<int>(Parts[0]->fnode_map + 1, Parts[0]->fnode_map + 4), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(Parts[0]->coords[0][3], 4.0f + 10.0f) << "coordinates of step 1";
  // with no parts the list follows the step
  delete_part(client, nullptr);
  Shapes.push_back({1, {2, 2, 2}, {}});
  EXPECT_EQ(update_userd_parts_conn("", 2, 0.0f), 3) << "the part count may not change";
  Shapes.pop_back();
  EXPECT_EQ(update_userd_parts_conn("", 2, 0.0f), 0);
}

TEST_F(Build, VariablesKeepTheirPluginNumbers) {
  Nodes = 10;
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}};
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1}), 0);
  ASSERT_EQ(readuserd_resu(), 1);
  int scalar = -1, vector = -1, constant = -1;
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->used) continue;
    const std::string name = f->name;
    if (name == "plug_scalar") scalar = v;
    if (name == "plug_vector") vector = v;
    if (name == "plug_const") constant = v;
    EXPECT_NE(name, "plug_other") << "type 3 is skipped";
  }
  ASSERT_GT(scalar, 0);
  ASSERT_GT(vector, 0);
  ASSERT_GT(constant, 0);
  EXPECT_EQ(userd_var_number(scalar), 1);
  EXPECT_EQ(userd_var_number(vector), 2);
  EXPECT_EQ(userd_var_number(constant), 4) << "the one after the skipped type keeps its own number";

  // constants at a step, blended at 0.5, read alone at 0.01
  float value = 0.0f;
  ASSERT_EQ(readuserd_constant(constant, &value, 1, 0.0f), 0);
  EXPECT_EQ(value, 41.0f);
  ASSERT_EQ(readuserd_constant(constant, &value, 1, 0.5f), 0);
  EXPECT_EQ(value, 41.5f);
  ASSERT_EQ(readuserd_constant(constant, &value, 1, 0.01f), 0);
  EXPECT_EQ(value, 41.0f);

  // a section read and blended; a failed second read keeps the first step's values
  float v[5] = {};
  ASSERT_EQ(readuserd_fvar_sect(0, scalar, 0, 0, -1, 3, v, 1, 0.5f), 0);
  EXPECT_EQ(v[1], 1000.0f + 150.0f);
  EXPECT_EQ(v[3], 1002.0f + 150.0f);
  Fail_values_step = 2;
  EXPECT_EQ(readuserd_fvar_sect(0, scalar, 0, 0, -1, 3, v, 1, 0.5f), 3);
  EXPECT_EQ(v[1], 1000.0f + 100.0f);
  Fail_values_step = -1;

  // values over time: the magnitude with no direction, else the projection
  EXPECT_EQ(get_userd_node_value(0, 1, vector, 0, 0, 0, 0), 5.0f);
  EXPECT_EQ(get_userd_node_value(0, 1, vector, 1, 0, 0, 0), 3.0f);
  EXPECT_EQ(get_userd_elem_value(0, 3, 1, vector, 0, 1, 0, 0), 4.0f);
  EXPECT_EQ(get_userd_node_value(0, 1, scalar, 0, 0, 0, 0), 3.0f);
  Fail_specific = 1;
  EXPECT_EQ(get_userd_node_value(0, 1, vector, 0, 0, 0, 0), 0.0f);
  EXPECT_EQ(get_userd_elem_value(0, 3, 1, vector, 0, 0, 0, 0), 0.0f);
  Fail_specific = 0;
  Cx_err = 0;
}

TEST_F(Build, TimeConstantGivesTheStepTime) {
  Nodes = 10;
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}};
  ASSERT_TRUE(open());
  ASSERT_EQ(vars_add_time_const(), 1);
  int t = -1;
  for (int v = 1; v <= Vsum.highest; ++v)
    if (vars_record(v) && vars_record(v)->used && std::string(vars_record(v)->name) == "Analysis_Time") t = v;
  ASSERT_GT(t, 0);
  float value = -1.0f;
  ASSERT_EQ(readuserd_constant(t, &value, 1, 0.0f), 0);
  EXPECT_EQ(value, 1.0f);
  ASSERT_EQ(readuserd_constant(t, &value, 1, 0.5f), 0);
  EXPECT_EQ(value, 1.5f);
}

TEST_F(Build, PreparationMarksTheStepAndEverySectionCode) {
  Nodes = 10;
  // an unstructured part (id 1, one tria3) and a block (id 2)
  Shapes = {{0, {0, 0, 0}, {7, 3, 9}}, {1, {2, 3, 4}, {}}};
  ASSERT_TRUE(open());
  ASSERT_EQ(readuserd_resu(), 1);
  int scalar = -1;
  for (int v = 1; v <= Vsum.highest; ++v)
    if (vars_record(v) && std::string(vars_record(v)->name) == "plug_scalar") scalar = v;
  ASSERT_GT(scalar, 0);
  FVAR* f = Vars[scalar];
  FVIN* info = f->modl.r;
  ASSERT_NE(info, nullptr);
  auto code = [&](int row, int slot, int step) {
    const ETYP_STEPS<int32_t>* t = info->vf_lparts[row].deloff;
    return t && t->a[slot] && step < t->n[slot] ? t->a[slot][step] : 0;
  };

  // per node with unstructured parts: one pass over all nodes; the block keeps its own section
  int all = -1;
  Var_desc_calls = 0;
  ASSERT_EQ(prepuserd_fvar(scalar, 0, 0, 1, &all), 0);
  EXPECT_EQ(all, 1);
  EXPECT_TRUE(info->vf_flags & VF_PREPARED);
  ASSERT_NE(info->vf_begoff, nullptr);
  EXPECT_EQ(info->vf_begoff[1], -1);
  EXPECT_EQ(info->vf_begoff[0], 0) << "only the asked step";
  ASSERT_EQ(info->vf_nlparts, 2u);
  EXPECT_EQ(info->vf_lparts[0].fpart, 1);
  EXPECT_EQ(info->vf_lparts[1].fpart, 2);
  EXPECT_EQ(code(0, 3, 1), 0) << "no section of its own for the unstructured part";
  EXPECT_EQ(code(1, Block_elem_type[1], 1), Block_elem_type[1] | 2 << 5);
  EXPECT_EQ(Var_desc_calls, 1);
  EXPECT_STREQ(Comment_lines[COMMENT_VAR_BASE + scalar], "values of plug-in variable 1");
  // a second preparation of the step does nothing
  ASSERT_EQ(prepuserd_fvar(scalar, 0, 0, 1, &all), 0);
  EXPECT_EQ(Var_desc_calls, 1);

  // per element: a section per element type the row has, none for types it lacks
  f->vref = PER_ELEM;
  ASSERT_EQ(prepuserd_fvar(scalar, 0, 0, 2, &all), 0);
  EXPECT_EQ(all, 1);
  EXPECT_FALSE(info->vf_flags & VF_PREPARED);
  EXPECT_EQ(code(0, 3, 2), 3 | 1 << 5);
  EXPECT_EQ(code(0, 2, 2), 0);
  EXPECT_EQ(code(1, Block_elem_type[1], 2), Block_elem_type[1] | 2 << 5);

  // per node of a dataset of blocks alone: no all-node pass
  f->vref = PER_NODE;
  const int unstructured = Num_unstructured_parts;
  Num_unstructured_parts = 0;
  ASSERT_EQ(prepuserd_fvar(scalar, 0, 0, 0, &all), 0);
  EXPECT_EQ(all, 0);
  EXPECT_FALSE(info->vf_flags & VF_PREPARED);
  Num_unstructured_parts = unstructured;
  Cx_err = 0;
}

// An update fills each part from whatever node map it holds: a run of consecutive nodes, or a
// map that leaves the run at any entry (the first, inside or at the end of a block of sixteen,
// the last); a run reaching past the held triples leaves the part's coordinates alone. With and
// without the pool.
TEST_F(Build, UpdateFollowsEveryNodeMap) {
  Nodes = 2 * 32768 + 40;  // two pool slices
  Shapes = {{0, {0, 0, 0}, {3, 1, 2}}};
  Coord_of = [](int g, int c, int step) {
    const float s = 0.45f + 0.5f * static_cast<float>(step);
    return s * static_cast<float>((g * 4099 + c * 6151) % 2999 - 1400) * 0.0191f;
  };
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1}), 0);
  ASSERT_EQ(Numparts, 1);
  PART* p = Parts[0];
  struct Case {
    int first;  // global node of the first entry
    int count;
    int off;    // the entry (from 0) that leaves the run, -1 none
    bool filled;
  } cases[] = {{5, 40, -1, true},         {5, 48, -1, true},   {5, 3, -1, true},     {5, 40, 1, true},
               {5, 40, 15, true},         {5, 40, 16, true},   {5, 40, 31, true},    {5, 40, 39, true},
               {5, 48, 47, true},         {5, 3, 2, true},     {5, 20, 13, true},    {5, 16, 15, true},     {Nodes - 39, 40, -1, true},
               {32760, 40, -1, true},     {0, 40, -1, false}};  // 0: from 20 before the end of the held triples
  float cur = 1.0f;
  for (int pool : {0, 3}) {
    adjust_thread_pool(pool);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "pool " << pool << " first " << c.first << " off " << c.off);
      ASSERT_EQ(inpart_alloc(0, FNODE_MAP, 0, c.count + 1, 0, 1), 1);
      ASSERT_EQ(inpart_alloc(0, PCOORD, 0, 3, c.count + 1, 1), 1);
      p->nnode = c.count;
      const int first = c.first ? c.first : ta_capacity(T_GCOORD) - 20;
      for (int i = 0; i < c.count; ++i) p->fnode_map[i + 1] = first + i;
      if (c.off >= 0) p->fnode_map[c.off + 1] = first + c.count + 7;  // still a node, out of the run
      for (int k = 0; k < 3; ++k)
        for (int i = 1; i <= c.count; ++i) p->coords[k][i] = -77.0f;
      cur += 0.0625f;
      set_tspan_cur_step(0, 0, cur);
      ASSERT_EQ(update_userd_coords(1, 0, nullptr, 1, 0.375f), 0);
      EXPECT_EQ(p->geom_step, cur);
      for (int i = 1; i <= c.count; ++i)
        for (int k = 0; k < 3; ++k) {
          const int g = p->fnode_map[i] - 1;
          float want = -77.0f;
          if (c.filled) want = 0.375f * Coord_of(g, k, 2) + (1.0f - 0.375f) * Coord_of(g, k, 1);
          ASSERT_EQ(memcmp(&p->coords[k][i], &want, sizeof want), 0) << "entry " << i << " component " << k;
        }
    }
  }
  adjust_thread_pool(0);
  Coord_of = nullptr;
  Nodes = 10;
}

// Without a pool the map of the part after a run part is fetched while that run is blended:
// the second part takes the blended triples of whatever map it holds, whether it is a run or
// leaves it at any entry (the first, inside a block of four, the last, past the first part's
// length), and whether its nodes come before, after or among the first
// part's; maps reaching past the held triples leave its coordinates alone.
TEST_F(Build, MapAfterARunPartIsReadAsItHolds) {
  Nodes = 300;
  Shapes = {{0, {0, 0, 0}, {3, 1, 2}}, {0, {0, 0, 0}, {4, 5, 6}}};
  Coord_of = [](int g, int c, int step) {
    const float s = 0.35f + 0.5f * static_cast<float>(step);
    return s * static_cast<float>((g * 3079 + c * 5113) % 1999 - 1000) * 0.0213f;
  };
  ASSERT_TRUE(open());
  ASSERT_EQ(build({1, 2}), 0);
  ASSERT_EQ(Numparts, 2);
  struct Case {
    int lead;   // nodes of the first part, a run from node 5
    int first;  // global node of the second part's first entry; below 0, from the end of the held triples
    int count;
    int off;     // the entry (from 0) that leaves the run, -1 none
    int to;      // the node that entry names instead; -1 the first past the held triples
    bool filled;
  } cases[] = {
      {40, 60, 40, -1, 0, true},  {40, 60, 40, 0, 200, true},  {40, 60, 40, 1, 200, true},
      {40, 60, 40, 3, 200, true}, {40, 60, 40, 4, 1, true},    {40, 60, 40, 39, 200, true},
      {40, 60, 43, 40, 200, true}, {40, 60, 43, 42, 2, true},  {40, 60, 48, 47, 200, true},
      {40, 60, 21, 20, 200, true}, {41, 60, 3, -1, 0, true},   {41, 60, 3, 2, 200, true},
      {3, 60, 40, 17, 200, true},  {40, 1, 40, -1, 0, true},   {40, 20, 40, -1, 0, true},
      {40, 20, 40, 30, 250, true}, {40, 45, 40, 12, 3, true},  {40, -10, 20, -1, 0, false},
      {40, 60, 40, 25, -1, false}, {40, 60, 40, 0, 0, false}};
  float cur = 1.0f;
  for (int pool : {0, 3}) {
    adjust_thread_pool(pool);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "pool " << pool << " lead " << c.lead << " first " << c.first << " count "
                                      << c.count << " off " << c.off);
      const int held = ta_capacity(T_GCOORD);
      const int firsts[2] = {5, c.first < 0 ? held + c.first : c.first}, counts[2] = {c.lead, c.count};
      for (int s = 0; s < 2; ++s) {
        PART* p = Parts[s];
        ASSERT_EQ(inpart_alloc(s, FNODE_MAP, 0, counts[s] + 1, 0, 1), 1);
        ASSERT_EQ(inpart_alloc(s, PCOORD, 0, 3, counts[s] + 1, 1), 1);
        p->nnode = counts[s];
        for (int i = 0; i < counts[s]; ++i) p->fnode_map[i + 1] = firsts[s] + i;
        for (int k = 0; k < 3; ++k)
          for (int i = 1; i <= counts[s]; ++i) p->coords[k][i] = -77.0f;
      }
      if (c.off >= 0) Parts[1]->fnode_map[c.off + 1] = c.to < 0 ? held + 1 : c.to;
      cur += 0.0625f;
      set_tspan_cur_step(0, 0, cur);
      ASSERT_EQ(update_userd_coords(1, 0, nullptr, 1, 0.375f), 0);
      for (int s = 0; s < 2; ++s) {
        const PART* p = Parts[s];
        const bool filled = s == 0 || c.filled;
        for (int i = 1; i <= p->nnode; ++i)
          for (int k = 0; k < 3; ++k) {
            const int g = p->fnode_map[i] - 1;
            float want = -77.0f;
            if (filled) want = 0.375f * Coord_of(g, k, 2) + (1.0f - 0.375f) * Coord_of(g, k, 1);
            ASSERT_EQ(memcmp(&p->coords[k][i], &want, sizeof want), 0)
                << "part " << s << " entry " << i << " component " << k;
          }
      }
    }
  }
  adjust_thread_pool(0);
  Coord_of = nullptr;
  Nodes = 10;
}

namespace {

// One part of Rows_elems tria3 elements (element e names s e + 11, s e + 12, s e + 13 for the
// step s); the plug-in points the rows of Rows_moved at rows of its own.
constexpr int Rows_elems = 150;
std::vector<int> Rows_moved;
int32_t Rows_id_base = 0;
int Rows_step = 1;  // 3: every node is named once; 13: the nodes lie too far apart for a window  // 1000: the rows name node ids (t_ids gives node g the id 1000 + g)
int32_t Own_rows[Rows_elems][3];
int32_t r_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  ids[0] = 1;
  types[0] = 0;
  snprintf(desc[0], USERD_LINE_LEN, "rows");
  ne[0][3] = Rows_elems;
  return 1;
}
int32_t r_one() { return 1; }
int32_t r_conn(int32_t, int32_t** conn[USERD_NUM_TYPES]) {
  for (int e = 0; e < Rows_elems; ++e)
    for (int k = 0; k < 3; ++k) conn[3][e][k] = Rows_id_base + Rows_step * e + 11 + k;
  for (int e : Rows_moved) {
    // every node stays named
    const int32_t own[3] = {Rows_id_base + 11, Rows_id_base + 19, Rows_id_base + Rows_elems + 12};
    memcpy(Own_rows[e], own, sizeof own);
    conn[3][e] = Own_rows[e];
  }
  return 1;
}

}  // namespace

// Rows the plug-in points elsewhere (the first one too) are taken from where they now point, into
// the part's own block, wherever they are among the part's rows; rows left in place are numbered as one run. Moving rows 40 .. 42 leaves
// node 53 unnamed: the part's nodes then have a gap. Rows of node numbers and of node ids, with
// nodes named by several entries and by one, and spread so far that they are sorted, not
// read off a window (seen in order, or out of order where a row moved).
TEST_F(Build, RowsThePluginMovesAreReadWhereTheyPoint) {
  Nodes = 13 * Rows_elems + 20;
  Record.get_number_of_model_parts = r_one;
  Record.get_part_build_info = r_build;
  Record.get_element_connectivities_for_part = r_conn;
  Record.get_element_label_status = t_zero;
  const std::vector<std::vector<int>> cases = {{},   {1},        {63},            {64},         {70},
                                               {0},  {127, 128}, {Rows_elems - 1}, {40, 41, 42}, {0, 1, 149}};
  for (int variant = 0; variant < 6; ++variant) {
    Rows_step = variant < 2 ? 1 : variant < 4 ? 3 : 13;
    const bool by_id = variant % 2 != 0;
    for (const std::vector<int>& moved : cases) {
      SCOPED_TRACE(testing::Message() << "step " << Rows_step << " ids " << by_id << " moved "
                                      << (moved.empty() ? -1 : moved[0]));
      Record.get_node_label_status = by_id ? t_given : t_zero;
      Rows_id_base = by_id ? 1000 : 0;
      Rows_moved = moved;
      std::vector<std::vector<int>> rows(Rows_elems);
      std::vector<int> named;
      for (int e = 0; e < Rows_elems; ++e) {
        const bool own = std::find(moved.begin(), moved.end(), e) != moved.end();
        rows[static_cast<size_t>(e)] = own ? std::vector<int>{11, 19, Rows_elems + 12} : std::vector<int>{Rows_step * e + 11, Rows_step * e + 12, Rows_step * e + 13};
        named.insert(named.end(), rows[static_cast<size_t>(e)].begin(), rows[static_cast<size_t>(e)].end());
      }
      std::sort(named.begin(), named.end());
      named.erase(std::unique(named.begin(), named.end()), named.end());
      ASSERT_TRUE(open());
      ASSERT_EQ(build({1}), 0);
      ASSERT_EQ(Numparts, 1);
      const PART* p = Parts[0];
      ASSERT_EQ(p->nnode, static_cast<int>(named.size()));
      EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + p->nnode), named);
      if (by_id) {
        ASSERT_NE(p->nodeid, nullptr);
        for (int l = 1; l <= p->nnode; ++l) ASSERT_EQ(p->nodeid[l], 1000 + named[static_cast<size_t>(l - 1)]) << l;
      }
      for (int e = 0; e < Rows_elems; ++e)
        for (int k = 0; k < 3; ++k) {
          const int g = rows[static_cast<size_t>(e)][static_cast<size_t>(k)];
          const int want = static_cast<int>(std::lower_bound(named.begin(), named.end(), g) - named.begin()) + 1;
          ASSERT_EQ(p->ele_con[3][e][k], want) << "element " << e << " entry " << k;
        }
      // the part keeps its rows in its own block, and the plug-in's rows are as it wrote them
      for (int e = 0; e < Rows_elems; ++e) ASSERT_EQ(p->ele_con[3][e], p->ele_con[3][0] + 3 * e) << e;
      for (int e : moved) EXPECT_EQ(Own_rows[e][1], Rows_id_base + 19) << e;
      while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    }
  }
  Rows_moved.clear();
  Rows_id_base = 0;
  Rows_step = 1;
  Nodes = 10;
}

namespace {

// Parts built one after another, each naming nodes first + gap e + k for element e (tria3):
// gap 1 and 3 use every node of their range, gap 4 leaves holes. The plug-in points `moved`
// rows at its own storage (element 0's nodes), leaves `unwritten` rows as it found them,
// writes `nulled` rows and then points them at nothing, and fails after all that when `fails`.
struct RowsCase {
  int elems, first, gap;
  std::vector<int> moved, unwritten, nulled;
  bool fails;
  int status;  // of the build
};
const RowsCase* Rows_now = nullptr;
int32_t Rows_base = 0;       // 1000 when the rows name node ids
int32_t Own_rows_of[2][3];   // the plug-in's own rows
bool Rows_apart = false;     // rows handed to the plug-in did not follow each other
int32_t s_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  ids[0] = 1;
  types[0] = 0;
  snprintf(desc[0], USERD_LINE_LEN, "seq");
  ne[0][3] = Rows_now->elems;
  return 1;
}
bool listed(const std::vector<int>& v, int e) { return std::find(v.begin(), v.end(), e) != v.end(); }
int32_t s_conn(int32_t, int32_t** conn[USERD_NUM_TYPES]) {
  const RowsCase& c = *Rows_now;
  for (int e = 1; e < c.elems; ++e) Rows_apart |= conn[3][e] != conn[3][e - 1] + 3;
  int own = 0;
  for (int e = 0; e < c.elems; ++e) {
    if (listed(c.unwritten, e)) continue;
    int32_t* row = conn[3][e];
    if (listed(c.moved, e)) row = conn[3][e] = Own_rows_of[own++];
    for (int k = 0; k < 3; ++k) row[k] = Rows_base + (listed(c.moved, e) ? c.first + k : c.first + c.gap * e + k);
    if (listed(c.nulled, e)) conn[3][e] = nullptr;
  }
  return c.fails ? -1 : 1;
}

}  // namespace

// Each part reads only what the plug-in gave for it: rows an earlier part moved, left unwritten
// or had the plug-in fail are handed again in place and cleared, a row left unwritten reads as
// node 0 (the part fails), a row pointed at nothing keeps what was written to it, and parts
// larger than any before get rows that follow each other, also after part building stopped and
// started again. Node numbers and node ids; runs that
// use every node of their range and runs with holes, of entry counts with every remainder of 4;
// nodes far apart (gap 16). The rows are cleared as they are read for the last time, so a row
// left unwritten reads as node 0 also after parts whose rows were cleared that way (last row
// included), were not read to the end (the plug-in failed, a row had no node), were moved or
// nulled, or were fewer than the part's before.
TEST_F(Build, EachPartReadsOnlyWhatThePluginWroteForIt) {
  Nodes = 1000;
  Record.get_number_of_model_parts = r_one;
  Record.get_part_build_info = s_build;
  Record.get_element_connectivities_for_part = s_conn;
  Record.get_element_label_status = t_zero;
  const std::vector<RowsCase> cases = {
      {41, 1, 1, {5}, {}, {}, false, 0},           {41, 1, 1, {}, {5}, {}, false, 5},
      {42, 7, 4, {}, {7}, {}, false, 5},           {200, 3, 4, {0, 150}, {}, {}, false, 0},
      {201, 2, 1, {3}, {}, {}, true, 5},           {199, 1, 3, {}, {3}, {}, false, 5},
      {43, 9, 4, {}, {}, {}, false, 0},            {200, 1, 1, {64, 199}, {}, {}, false, 0},
      {1, 5, 1, {}, {}, {}, false, 0},             {50, 1, 1, {}, {}, {10, 49}, false, 0},
      {50, 1, 4, {}, {}, {0}, false, 0},           {250, 2, 3, {}, {249}, {}, false, 5},
      {250, 2, 3, {}, {}, {}, false, 0},
      // nodes far apart from here (part building restarts before cases 15, 19, 23, 27, 31 and 35)
      {41, 1, 16, {}, {}, {}, false, 0},           {41, 1, 16, {}, {40}, {}, false, 5},
      {41, 2, 16, {}, {}, {}, true, 5},            {41, 3, 16, {}, {7}, {}, false, 5},
      {41, 1, 16, {3}, {}, {}, false, 0},          {41, 1, 16, {}, {40}, {}, false, 5},
      {60, 1, 16, {}, {}, {}, false, 0},           {60, 1, 16, {}, {5}, {}, false, 5},
      {60, 1, 16, {}, {}, {}, true, 5},            {20, 2, 16, {}, {}, {}, false, 0},
      {60, 1, 16, {}, {}, {}, false, 0},           {60, 1, 16, {}, {}, {}, true, 5},
      {20, 2, 16, {}, {}, {}, false, 0},           {60, 1, 16, {}, {45}, {}, false, 5},
      {41, 1, 1, {}, {}, {}, false, 0},            {41, 1, 16, {}, {2}, {}, false, 5},
      {50, 1, 16, {}, {}, {10, 49}, false, 0},     {50, 1, 16, {}, {10}, {}, false, 5},
      // runs that use every node and runs with holes, read to the end and cleared as read
      {42, 7, 4, {}, {}, {}, false, 0},            {41, 1, 1, {}, {}, {}, false, 0},
      {41, 1, 1, {}, {40}, {}, false, 5},          {42, 7, 4, {}, {}, {}, false, 0},
      {41, 7, 4, {}, {}, {}, false, 0},            {41, 7, 4, {}, {40}, {}, false, 5},
      {42, 7, 4, {}, {}, {}, false, 0},            {42, 7, 4, {}, {10}, {}, false, 5},
  };
  for (int by_id = 0; by_id < 2; ++by_id) {
    Record.get_node_label_status = by_id ? t_given : t_zero;
    Rows_base = by_id ? 1000 : 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      const RowsCase& c = cases[i];
      SCOPED_TRACE(testing::Message() << "ids " << by_id << " case " << i);
      // part building ends and starts again now and then
      if (i % 4 == 3) stop_userd_parts();
      Rows_now = &c;
      Rows_apart = false;
      ASSERT_TRUE(open());
      ASSERT_EQ(build({1}), c.status);
      EXPECT_FALSE(Rows_apart);
      if (c.status != 0) {
        EXPECT_EQ(Numparts, 0);
        continue;
      }
      std::vector<int> named;
      for (int e = 0; e < c.elems; ++e)
        for (int k = 0; k < 3; ++k) named.push_back(listed(c.moved, e) ? c.first + k : c.first + c.gap * e + k);
      std::vector<int> nodes = named;
      std::sort(nodes.begin(), nodes.end());
      nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
      ASSERT_EQ(Numparts, 1);
      const PART* p = Parts[0];
      ASSERT_EQ(p->nnode, static_cast<int>(nodes.size()));
      EXPECT_EQ(p->fnode_map[0], 0);
      EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + p->nnode), nodes);
      for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(p->coords[d][0], 0.0f) << d;
        for (int l = 1; l <= p->nnode; ++l) ASSERT_EQ(p->coords[d][l], static_cast<float>(nodes[static_cast<size_t>(l - 1)])) << l;
      }
      if (by_id) {
        ASSERT_NE(p->nodeid, nullptr);
        EXPECT_EQ(p->nodeid[0], 0);
        for (int l = 1; l <= p->nnode; ++l) ASSERT_EQ(p->nodeid[l], 1000 + nodes[static_cast<size_t>(l - 1)]) << l;
      }
      for (int e = 0; e < c.elems; ++e)
        for (int k = 0; k < 3; ++k) {
          const int g = named[static_cast<size_t>(3 * e + k)];
          const int want = static_cast<int>(std::lower_bound(nodes.begin(), nodes.end(), g) - nodes.begin()) + 1;
          ASSERT_EQ(p->ele_con[3][e][k], want) << "element " << e << " entry " << k;
        }
      for (int e = 0; e < c.elems; ++e) ASSERT_EQ(p->ele_con[3][e], p->ele_con[3][0] + 3 * e) << e;
      while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    }
  }
  Rows_now = nullptr;
  Rows_base = 0;
  Nodes = 10;
}

namespace {

// One tria3 part whose entries the test lists whole (a multiple of 3 of them).
std::vector<int32_t> Listed;
int32_t l_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  ids[0] = 1;
  types[0] = 0;
  snprintf(desc[0], USERD_LINE_LEN, "listed");
  ne[0][3] = static_cast<int32_t>(Listed.size() / 3);
  return 1;
}
int32_t l_conn(int32_t, int32_t** conn[USERD_NUM_TYPES]) {
  for (size_t i = 0; i < Listed.size(); ++i) conn[3][i / 3][i % 3] = Listed[i];
  return 1;
}

// The plug-in offers one part of these build rows and connectivity, by node numbers alone.
void offer_one_part(decltype(USERD_READER::get_part_build_info) build_rows,
                    decltype(USERD_READER::get_element_connectivities_for_part) conn) {
  Record.get_number_of_model_parts = r_one;
  Record.get_part_build_info = build_rows;
  Record.get_element_connectivities_for_part = conn;
  Record.get_element_label_status = t_zero;
  Record.get_node_label_status = t_zero;
}

}  // namespace

// The smallest and the largest node of a part at every place of its list, for lists of every
// remainder of 8 and 16 entries: the part's nodes, its map and its local numbers follow, for
// nodes that use their whole range and for nodes with holes.
TEST_F(Build, TheSmallestAndLargestNodeAnywhereInTheList) {
  Nodes = 400;
  offer_one_part(l_build, l_conn);
  for (const int n : {15, 18, 21, 24, 30, 33, 48, 63, 66}) {
    for (const int gap : {1, 2}) {
      for (int at = 0; at < n; ++at) {
        SCOPED_TRACE(testing::Message() << n << " entries, gap " << gap << ", smallest at " << at);
        // the other entries between the two, in order
        const int low = 100, high = low + gap * (n - 1);
        Listed.assign(static_cast<size_t>(n), 0);
        Listed[static_cast<size_t>(at)] = low;
        Listed[static_cast<size_t>((at + 1) % n)] = high;
        int next = low + gap;
        for (int i = 0; i < n; ++i)
          if (i != at && i != (at + 1) % n) {
            Listed[static_cast<size_t>(i)] = next;
            next += gap;
          }
        std::vector<int> nodes(Listed.begin(), Listed.end());
        std::sort(nodes.begin(), nodes.end());
        ASSERT_TRUE(open());
        ASSERT_EQ(build({1}), 0);
        ASSERT_EQ(Numparts, 1);
        const PART* p = Parts[0];
        ASSERT_EQ(p->nnode, n);
        EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + n), nodes);
        for (int i = 0; i < n; ++i) {
          const int want = static_cast<int>(std::lower_bound(nodes.begin(), nodes.end(), Listed[static_cast<size_t>(i)]) - nodes.begin()) + 1;
          ASSERT_EQ(p->ele_con[3][i / 3][i % 3], want) << "entry " << i;
          ASSERT_EQ(p->coords[0][want], static_cast<float>(Listed[static_cast<size_t>(i)])) << "entry " << i;
        }
        while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
      }
    }
  }
  Listed.clear();
  Nodes = 10;
}

namespace {

// Bits of component c of node g (from 0) that differ from every other component of every node,
// with NaNs of their own payloads and zeros of both signs among them.
float own_bits(int g, int c, int) {
  if (g % 9 == 4) return c == 0 ? -0.0f : c == 1 ? 0.0f : std::nanf("");
  uint32_t u = (static_cast<uint32_t>(g) * 3u + static_cast<uint32_t>(c)) * 2654435761u;
  if (g % 7 == 2) u = 0x7f800001u + static_cast<uint32_t>(3 * g + c);  // NaN, payload of its own
  float v = 0.0f;
  memcpy(&v, &u, sizeof v);
  return v;
}

// The nodes a list names, once each, in increasing order.
std::vector<int> distinct_in_order(const std::vector<int32_t>& list) {
  std::vector<int> nodes(list.begin(), list.end());
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

}  // namespace

// Every node of a part takes its own triple, bit for bit, however its nodes are numbered: spread
// far apart and first seen in order or in reverse, close with gaps (a window of their own, or a
// wider one read off the marker), the first and the very last global node among them; node
// counts of every remainder of four.
TEST_F(Build, PartNodesTakeTheirOwnTriplesBitForBit) {
  offer_one_part(l_build, l_conn);
  Coord_of = own_bits;
  struct Spread {
    const char* name;
    int nodes;                  // global nodes of the data set
    int32_t (*node)(int j, int nodes);  // node of place j
    int places;                 // a tria3 strip over places 0 .. places - 1, or its reverse
  };
  const std::vector<Spread> spreads = {
      {"far apart", 30000, [](int j, int) { return 1 + 1999 * j; }, 0},
      {"far apart, to the last node", 30000, [](int j, int n) { return n - 1999 * j; }, 0},
      {"gaps in a window of their own", 500, [](int j, int) { return 1 + 3 * j; }, 0},
      {"gaps to the last node", 500, [](int j, int n) { return n - 2 * j; }, 0},
      {"gaps in a window wider than its own", 140001, [](int j, int) { return 1 + 2 * j; }, 70001},
  };
  for (const Spread& sp : spreads) {
    std::vector<int> counts;
    if (sp.places > 0)
      counts = {sp.places};
    else
      for (int m = 3; m <= 14; ++m) counts.push_back(m);
    for (const int m : counts)
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << sp.name << ", " << m << " nodes, reversed " << reversed);
        Nodes = sp.nodes;
        Listed.clear();
        for (int e = 0; e + 2 < m; ++e)
          for (int k = 0; k < 3; ++k) {
            const int j = reversed ? m - 1 - e - k : e + k;
            Listed.push_back(sp.node(j, Nodes));
          }
        ASSERT_TRUE(open());
        ASSERT_EQ(build({1}), 0);
        ASSERT_EQ(Numparts, 1);
        const PART* p = Parts[0];
        const std::vector<int> nodes = distinct_in_order(Listed);
        ASSERT_EQ(p->nnode, m);
        ASSERT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + m), nodes);
        for (int l = 1; l <= m; ++l)
          for (int c = 0; c < 3; ++c) {
            const float want = own_bits(nodes[static_cast<size_t>(l - 1)] - 1, c, 0);
            ASSERT_EQ(memcmp(&p->coords[c][l], &want, sizeof want), 0) << "node " << l << " component " << c;
          }
        for (size_t i = 0; i < Listed.size(); ++i) {
          const int want = static_cast<int>(std::lower_bound(nodes.begin(), nodes.end(), Listed[i]) - nodes.begin()) + 1;
          ASSERT_EQ(p->ele_con[3][i / 3][i % 3], want) << "entry " << i;
        }
        while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
      }
  }
  Coord_of = nullptr;
  Listed.clear();
  Nodes = 10;
}

// A row the plug-in points at its own storage is found at every place of the last whole block of
// compares and the first of a block: the part takes what the plug-in wrote there.
TEST_F(Build, AMovedRowIsFoundAtTheEndOfEveryBlock) {
  Nodes = 1000;
  offer_one_part(s_build, s_conn);
  for (const int elems : {64, 128, 192, 200}) {
    for (const int moved : {elems - 4, elems - 3, elems - 2, elems - 1, elems - 64, 63}) {
      SCOPED_TRACE(testing::Message() << elems << " elements, row " << moved << " moved");
      const RowsCase c{elems, 5, 1, {moved}, {}, {}, false, 0};
      Rows_now = &c;
      ASSERT_TRUE(open());
      ASSERT_EQ(build({1}), 0);
      ASSERT_EQ(Numparts, 1);
      const PART* p = Parts[0];
      // the last element's last node is named by no other element
      ASSERT_EQ(p->nnode, moved == elems - 1 ? elems + 1 : elems + 2);
      for (int e = 0; e < elems; ++e)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(p->ele_con[3][e][k], (e == moved ? 0 : e) + k + 1) << "element " << e;
      while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    }
  }
  Rows_now = nullptr;
  Nodes = 10;
}

namespace {

// One part of tria3 and quad4 elements whose entries the test lists type by type, as places j
// of nodes 1 + 997 j: far apart, so the part's nodes are scattered over the numbering. The
// plug-in may point each type's first row at its own storage.
std::vector<int32_t> Scatter_of[2];  // tria3, quad4
int32_t Scatter_id_base = 0;         // 1000 when the rows name node ids
bool Scatter_moves = false;
int32_t Scatter_own[2][4];
constexpr int SCATTER_TYPE[2] = {3, 5}, SCATTER_PER[2] = {3, 4};
int32_t scatter_node(int j) { return 1 + 997 * j; }
int32_t w_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  ids[0] = 1;
  types[0] = 0;
  snprintf(desc[0], USERD_LINE_LEN, "scattered");
  for (int w = 0; w < 2; ++w) ne[0][SCATTER_TYPE[w]] = static_cast<int32_t>(Scatter_of[w].size()) / SCATTER_PER[w];
  return 1;
}
int32_t w_conn(int32_t, int32_t** conn[USERD_NUM_TYPES]) {
  for (int w = 0; w < 2; ++w) {
    int32_t** rows = conn[SCATTER_TYPE[w]];
    if (Scatter_moves && !Scatter_of[w].empty()) rows[0] = Scatter_own[w];
    for (size_t i = 0; i < Scatter_of[w].size(); ++i)
      rows[i / SCATTER_PER[w]][i % SCATTER_PER[w]] = Scatter_id_base + scatter_node(Scatter_of[w][i]);
  }
  return 1;
}

}  // namespace

// A part whose nodes lie far apart is numbered in increasing node order whatever order its
// elements see them in: seen in order, in order within a type but not across the two, in reverse,
// a node repeated within four entries, lists of every remainder of four entries, nodes spread
// over more than 1 << 16 (three bytes to sort by); by node numbers and by node ids, with rows
// where they were handed and with rows the plug-in moved.
// Parts are built one after another, so a marker left set shows in the next one.
TEST_F(Build, ScatteredNodesAreNumberedInNodeOrder) {
  Nodes = 997 * 71 + 1;
  offer_one_part(w_build, w_conn);
  struct ScatterCase {
    const char* name;
    std::vector<int32_t> tria, quad;  // node places
  };
  std::vector<ScatterCase> cases = {
      {"in order across types", {0, 1, 2, 1, 2, 3, 2, 3, 4}, {4, 5, 6, 7, 6, 7, 8, 9}},
      {"quads name the lower nodes", {10, 11, 12, 11, 12, 13}, {0, 1, 2, 3, 2, 3, 4, 5}},
      {"reversed", {9, 8, 7, 8, 7, 6, 7, 6, 5, 6, 5, 4, 5, 4, 3}, {}},
      {"repeats within four", {0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4}, {4, 4, 4, 4}},
      {"out of order in one element", {3, 1, 2}, {0, 5, 4, 6}},
      {"quads only", {}, {7, 3, 9, 1, 1, 3, 9, 39}},
      // nodes more than 1 << 16 apart: three bytes of the span to sort by
      {"spread over more than 65536 nodes", {70, 69, 68, 3, 2, 1}, {66, 0, 65, 67, 70, 33, 1, 34}},
      {"spread wide, first sights in order", {0, 1, 66, 67, 68, 70}, {}},
  };
  for (int elems = 1; elems <= 6; ++elems) {
    ScatterCase up{"strip", {}, {}}, down{"strip reversed", {}, {}};
    for (int e = 0; e < elems; ++e)
      for (int k = 0; k < 3; ++k) {
        up.tria.push_back(e + k);
        down.tria.push_back(30 - e - k);
      }
    cases.push_back(up);
    cases.push_back(down);
  }
  // all forty places first seen in order, or with one pair swapped at d: every place of a
  // descent among sixteen pairs compared together, and past them
  for (int d : {-1, 0, 3, 11, 12, 15, 16, 17, 30, 31, 32, 37, 38}) {
    ScatterCase c{d < 0 ? "forty in order" : "forty, one pair swapped", {}, {}};
    for (int j = 0; j < 40; ++j) c.tria.push_back(d >= 0 && j == d ? j + 1 : d >= 0 && j == d + 1 ? j - 1 : j);
    c.tria.push_back(39);
    c.tria.push_back(0);
    cases.push_back(c);
  }
  for (int variant = 0; variant < 4; ++variant) {
    const bool by_id = variant % 2 != 0;
    Scatter_moves = variant >= 2;
    Record.get_node_label_status = by_id ? t_given : t_zero;
    Scatter_id_base = by_id ? 1000 : 0;
    for (const ScatterCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << c.tria.size() << " tria3 entries, ids " << by_id
                                      << ", rows moved " << Scatter_moves);
      Scatter_of[0] = c.tria;
      Scatter_of[1] = c.quad;
      ASSERT_TRUE(open());
      ASSERT_EQ(build({1}), 0);
      ASSERT_EQ(Numparts, 1);
      const PART* p = Parts[0];
      // every node named, once each, in increasing order
      std::vector<int> nodes;
      for (int w = 0; w < 2; ++w)
        for (int32_t j : Scatter_of[w]) nodes.push_back(scatter_node(j));
      std::sort(nodes.begin(), nodes.end());
      nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
      ASSERT_EQ(p->nnode, static_cast<int>(nodes.size()));
      EXPECT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + p->nnode), nodes);
      for (int l = 1; l <= p->nnode; ++l) {
        const float want = static_cast<float>(nodes[static_cast<size_t>(l - 1)]);
        ASSERT_EQ(p->coords[0][l], want) << l;
        ASSERT_EQ(p->coords[1][l], want) << l;
        ASSERT_EQ(p->coords[2][l], want) << l;
        if (by_id) {
          ASSERT_EQ(p->nodeid[l], 1000 + nodes[static_cast<size_t>(l - 1)]) << l;
        }
      }
      for (int w = 0; w < 2; ++w) {
        const int t = SCATTER_TYPE[w], per = SCATTER_PER[w];
        ASSERT_EQ(p->ne[t], static_cast<int>(Scatter_of[w].size()) / per);
        for (size_t i = 0; i < Scatter_of[w].size(); ++i) {
          const int g = scatter_node(Scatter_of[w][i]);
          const int want = static_cast<int>(std::lower_bound(nodes.begin(), nodes.end(), g) - nodes.begin()) + 1;
          ASSERT_EQ(p->ele_con[t][i / per][i % per], want) << "type " << t << " entry " << i;
        }
      }
      while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    }
  }
  Scatter_of[0].clear();
  Scatter_of[1].clear();
  Scatter_moves = false;
  Scatter_id_base = 0;
  Nodes = 10;
}

namespace {

// Parts of tria3 strips, each over a run of consecutive nodes: element e of a part whose run
// starts at node `first` names first + e, first + e + 1 and first + e + 2.
struct NodeRun {
  int first, nodes;  // at least 3 nodes
};
std::vector<NodeRun> Strips;
int32_t v_nparts() { return static_cast<int32_t>(Strips.size()); }
int32_t v_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  for (size_t p = 0; p < Strips.size(); ++p) {
    ids[p] = static_cast<int32_t>(p + 1);
    types[p] = 0;
    snprintf(desc[p], USERD_LINE_LEN, "strip %zu", p);
    ne[p][3] = Strips[p].nodes - 2;
  }
  return 1;
}
int32_t v_conn(int32_t part, int32_t** conn[USERD_NUM_TYPES]) {
  const NodeRun& r = Strips[static_cast<size_t>(part - 1)];
  for (int e = 0; e < r.nodes - 2; ++e)
    for (int k = 0; k < 3; ++k) conn[3][e][k] = r.first + e + k;
  return 1;
}

}  // namespace

// Without a pool, parts over runs of nodes take the blended values of their nodes as the blend
// passes them, and the held step and the extents come out as one plain pass in node order gives
// them, bit for bit: runs in node order one after another, with gaps between them, out of order,
// overlapping, runs of every remainder of four nodes, runs longer than a cached stretch of
// triples, runs from the first node and to the last; blended and not.
TEST_F(Build, RunsOfNodesTakeTheBlendAsItPassesThem) {
  Nodes = 3 * 4096 + 29;
  Record.get_number_of_model_parts = v_nparts;
  Record.get_part_build_info = v_build;
  Record.get_element_connectivities_for_part = v_conn;
  Record.get_element_label_status = t_zero;
  Record.get_node_label_status = t_zero;
  Coord_of = [](int g, int c, int step) {
    if (g % 211 == 17) return step % 2 ? -0.0f : 0.0f;
    const float s = 0.45f + 0.35f * static_cast<float>(step);
    return s * static_cast<float>((g * 7283 + c * 5113) % 4001 - 2000) * 0.0137f;
  };
  const struct {
    const char* name;
    std::vector<NodeRun> runs;
  } cases[] = {
      {"one after another", {{1, 7}, {8, 8}, {16, 9}, {25, 10}, {35, 4100}, {4135, 30}}},
      {"gaps between", {{5, 3}, {40, 4}, {4090, 13}, {5000, 4097}, {Nodes - 6, 7}}},
      {"out of order", {{300, 21}, {10, 22}, {321, 23}, {4, 6}, {8000, 5}}},
      {"overlapping", {{10, 50}, {30, 50}, {79, 5}, {60, 9000}, {9000, 40}}},
      {"the whole", {{1, Nodes}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strips = c.runs;
    adjust_thread_pool(0);
    ASSERT_TRUE(open());
    std::vector<int> ids(Strips.size());
    std::iota(ids.begin(), ids.end(), 1);
    ASSERT_EQ(build(ids), 0);
    ASSERT_EQ(Numparts, static_cast<int>(Strips.size()));
    for (float frac : {0.5f, 0.3f, 0.0f}) {
      SCOPED_TRACE(frac);
      std::vector<float> want(3 * static_cast<size_t>(Nodes));
      float lo[3] = {EXmin, EYmin, EZmin}, hi[3] = {EXmax, EYmax, EZmax};
      for (int g = 0; g < Nodes; ++g)
        for (int k = 0; k < 3; ++k) {
          float v = Coord_of(g, k, 1);
          if (frac > 0.0f) v = frac * Coord_of(g, k, 2) + (1.0f - frac) * v;
          want[3 * static_cast<size_t>(g) + k] = v;
          lo[k] = std::min(lo[k], v);
          hi[k] = std::max(hi[k], v);
        }
      set_tspan_cur_step(0, 0, 1.0f + frac + 0.125f);
      ASSERT_EQ(update_userd_coords(1, 0, nullptr, 1, frac), 0);
      EXPECT_EQ(memcmp(TA.gcoord.p, want.data(), want.size() * sizeof(float)), 0) << "the held step";
      const float got_bounds[6] = {EXmin, EYmin, EZmin, EXmax, EYmax, EZmax};
      const float want_bounds[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
      EXPECT_EQ(memcmp(got_bounds, want_bounds, sizeof got_bounds), 0) << "the extents";
      for (int s = 0; s < Numparts; ++s) {
        const PART* p = Parts[s];
        const NodeRun& r = Strips[static_cast<size_t>(p->file_lab_num - 1)];
        ASSERT_EQ(p->nnode, r.nodes);
        for (int i = 1; i <= p->nnode; ++i)
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(memcmp(&p->coords[k][i], &want[3 * static_cast<size_t>(r.first + i - 2) + k], sizeof(float)), 0)
                << "part " << s << " node " << r.first + i - 1 << " component " << k;
      }
    }
    while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
  }
  Strips.clear();
  Coord_of = nullptr;
  Nodes = 10;
}

namespace {

// Places of a strip of tria3 elements (j, j + 1, j + 2) over places from .. to, the strip laid
// `times` over: repeats make a part whose scattered nodes still count as a window of them.
std::vector<int32_t> tria_strip(int from, int to, int times) {
  std::vector<int32_t> v;
  for (int r = 0; r < times; ++r)
    for (int j = from; j + 2 <= to; ++j)
      for (int k = 0; k < 3; ++k) v.push_back(j + k);
  return v;
}

}  // namespace

// Parts built one after another leave their marks behind, which the next part reads as
// unmarked: scattered parts (first seen in order, and reversed) and parts read off a wide window
// of the marker, sharing nodes, in turns. The turns start with the marks far from the int32
// limit, close below it (the marker is cleared and its base restarted on the way) and at it.
TEST_F(Build, MarksOfEarlierPartsReadAsUnmarked) {
  Nodes = 997 * 80 + 1;
  offer_one_part(w_build, w_conn);
  Record.get_node_label_status = t_zero;
  // a window wider than a part's own (1 << 16 nodes) and shorter than four times its entries;
  // places 30 and 31 are left out, so the window is not every node of it
  std::vector<int32_t> window = tria_strip(0, 29, 320), upper = tria_strip(32, 70, 320);
  window.insert(window.end(), upper.begin(), upper.end());
  const std::vector<std::vector<int32_t>> parts = {
      tria_strip(0, 8, 1), {9, 8, 7, 8, 7, 6, 31, 30, 2}, window, tria_strip(4, 12, 1), window, {75, 3, 31}, window,
  };
  // a base may be raised at will (every older mark stays below it), never lowered by hand
  const int32_t starts[] = {0, INT32_MAX - Nodes - 40, INT32_MAX - Nodes, INT32_MAX};
  for (const int32_t start : starts) {
    Marker_base = std::max(Marker_base, start);
    for (size_t n = 0; n < parts.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "marks from " << start << ", part " << n);
      Scatter_of[0] = parts[n];
      Scatter_of[1].clear();
      ASSERT_TRUE(open());
      ASSERT_EQ(build({1}), 0);
      ASSERT_EQ(Numparts, 1);
      const PART* p = Parts[0];
      std::vector<int> nodes;
      for (int32_t j : parts[n]) nodes.push_back(scatter_node(j));
      std::sort(nodes.begin(), nodes.end());
      nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
      ASSERT_EQ(p->nnode, static_cast<int>(nodes.size()));
      ASSERT_EQ(std::vector<int>(p->fnode_map + 1, p->fnode_map + 1 + p->nnode), nodes);
      for (int l = 1; l <= p->nnode; ++l)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(p->coords[c][l], static_cast<float>(nodes[l - 1u])) << l;
      for (size_t i = 0; i < parts[n].size(); ++i) {
        const auto at = std::lower_bound(nodes.begin(), nodes.end(), scatter_node(parts[n][i]));
        ASSERT_EQ(p->ele_con[3][i / 3][i % 3], static_cast<int>(at - nodes.begin()) + 1) << "entry " << i;
      }
      // the base moves past every mark of the part, and restarts before a mark could overflow
      ASSERT_GE(Marker_base, p->nnode);
      while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    }
    if (start != 0) {
      EXPECT_LT(Marker_base, 2 * Nodes) << "the marker was not restarted";
    }
  }
  Scatter_of[0].clear();
  Nodes = 10;
}
