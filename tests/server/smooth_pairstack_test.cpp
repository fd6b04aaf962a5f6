// Normal smoothing (reuse of its storage, means, degenerate sums, memory failures) and the pair
// stack (order across blocks, block reuse, failures, printing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/errors.h"
#include "server/pairstack.h"
#include "server/server.h"
#include "server/smooth.h"

namespace {

class Smoothing : public ::testing::Test {
 protected:
  void SetUp() override {
    measure_machine_tolerances();
    smooth_end();
    Cx_err = 0;
    Cx_alloc_fail_after = 0;
  }
  void TearDown() override {
    smooth_end();
    Cx_alloc_fail_after = 0;
  }
};

TEST_F(Smoothing, MeanDirectionKeepsTheCount) {
  ASSERT_EQ(smooth_begin(3), 1);
  const float a[3] = {2, 0, 0}, b[3] = {0, 2, 0}, up[3] = {0, 0, 5}, down[3] = {0, 0, -5};
  smooth_add(a, 1);
  smooth_add(b, 1);
  smooth_add(up, 2);
  smooth_add(down, 2);
  smooth_add(up, 3);
  EXPECT_EQ(smooth_them(3), 4);
  struct Case {
    int node;
    int count;
    float v[3];
  } cases[] = {
      {1, 2, {0.70710677f, 0.70710677f, 0}},
      {2, 2, {0, 0, 0}},  // opposite normals: the mean is shorter than Machine_Eps
      {3, 1, {0, 0, 1}},
      {0, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    float out[3] = {9, 9, 9};
    EXPECT_EQ(smooth_get_by_node(out, c.node), c.count) << c.node;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[k], c.v[k]) << c.node << " " << k;
  }
  int nodes[3] = {3, 1, 3};
  float many[9];
  EXPECT_EQ(smooth_get(3, nodes, many), 3);
  EXPECT_FLOAT_EQ(many[2], 1.0f);
  EXPECT_FLOAT_EQ(many[3], 0.70710677f);
  EXPECT_FLOAT_EQ(many[8], 1.0f);
}

// The rows of smooth_them_into are what smooth_them and smooth_get_by_node give, bit for bit,
// with (0, 0, 0) for a node without contributions.
TEST_F(Smoothing, MeansIntoRowsMatchTheGetter) {
  constexpr int N = 19;
  const float adds[][4] = {{0.3f, -1.1f, 2.0f, 1}, {1.7f, 0.2f, -0.4f, 1}, {-0.0f, 0.0f, -0.0f, 2},
                           {5.0f, 5.0f, 0.1f, 3},  {-5.0f, -5.0f, -0.1f, 3}, {1e-9f, 0.0f, 0.0f, 4},
                           {0.5f, 0.25f, 3.0f, 6},  {0.1f, 0.2f, 0.3f, 6},   {2.0f, 0.0f, 0.0f, 0}};
  float want[3][N + 1], got[3][N + 1];
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(smooth_begin(N), 1);
    for (int shift : {0, 8, 12})  // slots in runs of eight and beyond them
      for (const auto& a : adds) smooth_add(a, static_cast<int>(a[3]) + (a[3] > 0 ? shift : 0));
    if (pass == 0) {
      EXPECT_EQ(smooth_them(N), N + 1);
      for (int i = 1; i <= N; ++i) {
        float v[3];
        if (smooth_get_by_node(v, i) == 0) v[0] = v[1] = v[2] = 0.0f;
        for (int c = 0; c < 3; ++c) want[c][i] = v[c];
      }
    } else {
      float* rows[3] = {got[0], got[1], got[2]};
      EXPECT_EQ(smooth_them_into(N, rows), N + 1);
    }
    smooth_end();
  }
  EXPECT_EQ(std::memcmp(&want[0][1], &got[0][1], sizeof(float) * N), 0);
  EXPECT_EQ(std::memcmp(&want[1][1], &got[1][1], sizeof(float) * N), 0);
  EXPECT_EQ(std::memcmp(&want[2][1], &got[2][1], sizeof(float) * N), 0);
  for (int i : {5, 7, 17, 19}) EXPECT_EQ(got[0][i], 0.0f) << i;  // no contribution
}

TEST_F(Smoothing, StorageIsReusedWhenLargeEnough) {
  ASSERT_EQ(smooth_begin(20), 1);
  EXPECT_EQ(Smooth_size, 21);
  float** sums = Smooth_sums;
  const float v[3] = {1, 2, 3};
  for (int n = 0; n <= 20; ++n) smooth_add(v, n);
  ASSERT_EQ(smooth_begin(10), 1);
  EXPECT_EQ(Smooth_size, 21);
  EXPECT_EQ(Smooth_sums, sums);
  float out[3];
  for (int n = 0; n <= 10; ++n) {
    EXPECT_EQ(smooth_get_by_node(out, n), 0) << n;
    EXPECT_EQ(out[0], 0.0f);
  }
  EXPECT_EQ(smooth_get_by_node(out, 11), 1);  // beyond the request: untouched
  EXPECT_EQ(out[2], 3.0f);

  ASSERT_EQ(smooth_begin(30), 1);  // larger: made anew, all zero
  EXPECT_EQ(Smooth_size, 31);
  for (int n = 0; n <= 30; ++n) EXPECT_EQ(smooth_get_by_node(out, n), 0);
  smooth_end();
  EXPECT_EQ(Smooth_size, 0);
  EXPECT_EQ(Smooth_sums, nullptr);
  smooth_end();
}

TEST_F(Smoothing, AddsOutsideTheSlotsAreRefused) {
  ASSERT_EQ(smooth_begin(2), 1);
  const float v[3] = {1, 0, 0};
  testing::internal::CaptureStderr();
  smooth_add(v, 3);
  smooth_add(v, -1);
  float out[3] = {5, 5, 5};
  EXPECT_EQ(smooth_get_by_node(out, 3), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NE(err.find("smooth_add()"), std::string::npos);
  EXPECT_NE(err.find("Node 3 outside the 3 smoothing slots"), std::string::npos) << err;
  EXPECT_EQ(smooth_them(5), 6);  // only the slots held are touched
}

TEST_F(Smoothing, CountsDoNotWrap) {
  ASSERT_EQ(smooth_begin(1), 1);
  const float v[3] = {0, 1, 0};
  for (int i = 0; i < 40000; ++i) smooth_add(v, 1);
  smooth_them(1);
  float out[3];
  EXPECT_EQ(smooth_get_by_node(out, 1), 32767);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST_F(Smoothing, RowsOfNodesAddAsTheirNodesOneByOne) {
  // Rows with repeated nodes, node 0, nodes past the last one asked for and past the slots, and
  // -0.0 components (which a first add keeps and a sum with 0 would not): the same sums, counts
  // and bits as smooth_add node by node over the nodes in 1..last, row by row (smooth_add_nodes)
  // and for all rows at once (smooth_add_rows).
  const int slots = 12, last = 9;
  const int32_t rows[][4] = {{1, 2, 3, 4}, {4, 4, 9, 10}, {0, 5, 11, 13}, {-3, 7, 2, 9}, {6, 6, 6, 6}};
  const float v[][3] = {{0.25f, -0.0f, 1.5f}, {1e-30f, 3.0f, -2.0f}, {-0.0f, -0.0f, 7.0f}, {1, 2, 3}, {0.1f, 0.2f, 0.3f}};
  float by_axis[3][5];
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) by_axis[c][r] = v[r][c];
  const float* normals[3] = {by_axis[0], by_axis[1], by_axis[2]};
  const int32_t* row_list[5] = {rows[0], rows[1], rows[2], rows[3], rows[4]};
  std::vector<float> sums[3];
  std::vector<int> counts[3];
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(smooth_begin(slots), 1);
    if (pass == 2) smooth_add_rows(normals, row_list, 5, 4, last);
    for (int r = 0; r < 5 && pass < 2; ++r) {
      if (pass == 0) {
        for (int node : rows[r])
          if (node >= 1 && node <= last) smooth_add(v[r], node);
      } else {
        smooth_add_nodes(v[r], rows[r], 4, last);
      }
    }
    for (int n = 0; n <= slots; ++n) {
      float out[3];
      counts[pass].push_back(smooth_get_by_node(out, n));
      sums[pass].insert(sums[pass].end(), out, out + 3);
    }
    smooth_end();
  }
  for (int pass = 1; pass < 3; ++pass) {
    EXPECT_EQ(counts[pass], counts[0]) << pass;
    ASSERT_EQ(sums[pass].size(), sums[0].size());
    EXPECT_EQ(memcmp(sums[pass].data(), sums[0].data(), sums[0].size() * sizeof(float)), 0) << pass;
  }
  // A last node beyond the slots adds only to the slots there are.
  ASSERT_EQ(smooth_begin(3), 1);
  const int32_t far[2] = {3, 4};
  smooth_add_nodes(v[3], far, 2, 100);
  float out[3];
  EXPECT_EQ(smooth_get_by_node(out, 3), 1);
  EXPECT_EQ(Cx_err, 0);
}

TEST_F(Smoothing, MemoryFailuresLeaveNothingHeld) {
  struct Case {
    int fail_after;
    const char* detail;  // null: no report
  } cases[] = {{1, "D2FASTCALLOC(row*col) memory allocation failed.: "},
               {2, "D2FASTCALLOC(row) memory allocation failed.: "},
               {3, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_after);
    smooth_end();
    ASSERT_EQ(smooth_begin(4), 1);
    Cx_err = 0;
    Cx_alloc_fail_after = c.fail_after;
    testing::internal::CaptureStderr();
    EXPECT_EQ(smooth_begin(50), 0);
    std::string err = testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(Smooth_size, 0);
    EXPECT_EQ(Smooth_sums, nullptr);
    EXPECT_EQ(Smooth_counts, nullptr);
    if (c.detail) {
      EXPECT_EQ(Cx_err, 1);
      EXPECT_NE(err.find("\nE> smooth_begin()\n"), std::string::npos) << err;
      EXPECT_NE(err.find(c.detail), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    EXPECT_EQ(smooth_begin(50), 1);
  }
}

class PairStack : public ::testing::Test {
 protected:
  void SetUp() override {
    st_free();
    Cx_alloc_fail_after = 0;
  }
  void TearDown() override {
    st_free();
    Cx_alloc_fail_after = 0;
  }
};

TEST_F(PairStack, LastInFirstOutAcrossBlocks) {
  ASSERT_EQ(st_init(), 1);
  ST_BLOCK* first = St_block;
  for (int i = 0; i < 9; ++i) ASSERT_EQ(st_push(i, 100 + i), 1);
  EXPECT_NE(St_block, first);
  EXPECT_EQ(St_block->prev, first);
  EXPECT_EQ(St_block->top, 0);
  for (int i = 8; i >= 0; --i) {
    int a = -1, b = -1;
    ASSERT_EQ(st_pop(&a, &b), 1);
    EXPECT_EQ(a, i);
    EXPECT_EQ(b, 100 + i);
  }
  int a = 7, b = 7;
  EXPECT_EQ(st_pop(&a, &b), 0);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(St_block, first);
  EXPECT_EQ(st_pop(&a, &b), 0);
}

TEST_F(PairStack, ShrinkingAndGrowingReusesTheBlocks) {
  ASSERT_EQ(st_init(), 1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(st_push(i, -i), 1);
  ST_BLOCK* third = St_block;
  int a, b;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(st_pop(&a, &b), 1);
  // Any further block would have to be allocated: make that fail.
  Cx_alloc_fail_after = 1;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(st_push(i, 2 * i), 1) << i;
  EXPECT_EQ(Cx_alloc_fail_after, 1);
  EXPECT_EQ(St_block, third);
  for (int i = 19; i >= 0; --i) {
    ASSERT_EQ(st_pop(&a, &b), 1);
    EXPECT_EQ(b, 2 * i);
  }
}

TEST_F(PairStack, FailuresLeaveTheStackAsItWas) {
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(st_init(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "st_init():  Allocation of stack failed\n");
  EXPECT_EQ(St_block, nullptr);
  EXPECT_EQ(st_push(1, 1), -1);  // no stack set up

  ASSERT_EQ(st_init(), 1);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(st_push(i, i), 1);
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(st_push(8, 8), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "st_expand:  Allocation of stack failed\n");
  EXPECT_EQ(St_block->top, 7);
  EXPECT_EQ(St_block->next, nullptr);
  int a, b;
  ASSERT_EQ(st_pop(&a, &b), 1);
  EXPECT_EQ(a, 7);
}

TEST_F(PairStack, PrintListsEveryBlock) {
  ASSERT_EQ(st_init(), 1);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(st_push(i, 10 * i), 1);
  ST_BLOCK* current = St_block;
  testing::internal::CaptureStdout();
  st_print();
  std::string out = testing::internal::GetCapturedStdout();
  std::string want;
  char line[64];
  for (int i = 0; i < 8; ++i) {
    snprintf(line, sizeof line, "%4d %4d %4d %4d\n", 1, i, 10 * i, i);
    want += line;
  }
  want += "=======\n";
  want += "   2    0   80    8\n=======\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(St_block, current);
}

}  // namespace
