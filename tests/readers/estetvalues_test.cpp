// Structured results variables: cell values carried to the nodes (interpolated inside Cartesian
// grids, averaged elsewhere, masked by the indicators), step blending, node values of single
// steps, failed and reopened reads in this process; and through the real server the variable
// list and vector combination, the step scan, loading over time and the archive section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archivefile.h"
#include "estetwriter.h"
#include "geomsession.h"
#include "harness.h"
#include "linkpair.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/vars.h"
#include "readers/estetread.h"
#include "readerkit.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/flags.h"
#include "server/server.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

// Chooses the reader for both halves: the fixture stores it in Data_format before opening a file
// in this process, and the server tests start a ReaderSession with it.
constexpr int FORMAT_ESTET = 4;

// f = a x + b y + c z + d
float linear(float x, float y, float z) { return 2.0f * x - 3.0f * y + 0.5f * z + 7.0f; }

// A Cartesian block on the given lines whose cell variable is the linear field at each cell's
// centre (cells outside the grid take 1000, which no valid cell may pass on).
EstetLayout field_block(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& c) {
  // One node variable, one cell variable and one step. File variables count the node variables
  // first, so the cell variable filled here is number 1 in values().
  EstetLayout l = estet_block(static_cast<int>(a.size()), static_cast<int>(b.size()), static_cast<int>(c.size()), 1,
                              1, 1);
  l.a = a, l.b = b, l.c = c;
  auto centre = [](const std::vector<float>& v, int ci) { return (v[ci - 1] + v[ci]) / 2.0f; };
  auto& cells = l.steps[0].cell_vars[0];
  for (int ck = 0; ck <= l.km; ++ck)
    for (int cj = 0; cj <= l.jm; ++cj)
      for (int ci = 0; ci <= l.im; ++ci) {
        // Cell records have im + 1 entries along i, one more than there are lines. Entries 0 and
        // im lie outside the grid, leaving 1 to im - 1 inside; the same holds for j and k.
        bool inside = ci > 0 && ci < l.im && cj > 0 && cj < l.jm && ck > 0 && ck < l.km;
        cells[estet_cell(l, ci, cj, ck)] = inside ? linear(centre(a, ci), centre(b, cj), centre(c, ck)) : 1000.0f;
      }
  return l;
}

class EstetValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("estetvalues");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = FORMAT_ESTET;
    SwapBytes = 1;
  }
  // Releases the grid arrays and closes the file, both global, so the next test cannot be served
  // from this one's data.
  void TearDown() override {
    stop_estet_parts();
    estet_close_file();
  }
  // Takes only the status off the link. The four words after it are dropped with the LinkPair when
  // the function ends.
  void open(const EstetLayout& l) {
    write_file(dir_ + "/v.res", write_estet(l));
    LinkPair link;
    ASSERT_EQ(readestet_geom("v.res"), 0);
    ASSERT_EQ(link.recv_int(), 0);
  }
  std::vector<float> values(int step, int f) {
    // Values belong in 1..Dsize, hence one extra element. The fill of -5 makes a node that was not
    // written stand out.
    std::vector<float> v(static_cast<size_t>(Dsize) + 1, -5.0f);
    float t = -1.0f;
    EXPECT_EQ(estet_read_values(step, f, v.data(), &t), 0);
    return v;
  }
  std::string dir_;
};

// i, j and k count from 0, the result from 1. In a 5 x 4 x 4 block node (2, 1, 1) is 2 + 5 * (1 +
// 4 * 1) + 1 = 28.
int node_of(const EstetLayout& l, int i, int j, int k) { return i + l.im * (j + l.jm * k) + 1; }

// Cell reads at one model time share one read of the grid: a grid changed in the file behind
// the reader's back shows only after a time change, and each read still gives the grid back.
TEST_F(EstetValues, CellReadsOfOneTimeShareTheGrid) {
  // large enough that the records read last leave the grid outside the stream's buffer
  std::vector<float> uni, non, y, z;
  for (int i = 0; i < 40; ++i) uni.push_back(static_cast<float>(i)), non.push_back(i + 0.3f * static_cast<float>(i % 3));
  for (int j = 0; j < 30; ++j) y.push_back(static_cast<float>(2 * j));
  for (int k = 0; k < 20; ++k) z.push_back(static_cast<float>(k));
  EstetLayout l = field_block(uni, y, z);
  // The grid kept aside is tied to the model time, so the time is fixed before the first read.
  set_tspan_cur_step(0, 0, 0.0f);
  open(l);
  const std::vector<float> first = values(0, 1);
  EXPECT_EQ(Estet_coords_loaded, 0);
  // rewritten in place: the reader's open file sees the new bytes
  auto overwrite = [this](const EstetLayout& m) {
    const std::string bytes = write_estet(m);
    // Mode r+b writes over the same file without cutting it to zero length, and both layouts have
    // the same size, so the reader's open handle stays valid and sees the new lines.
    FILE* f = fopen((dir_ + "/v.res").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
  };
  // Only the i lines change; the cell values stay those computed on the even lines. Any difference
  // in the node values must therefore come from the grid.
  EstetLayout moved = l;
  moved.a = non;
  overwrite(moved);
  EXPECT_EQ(values(0, 1), first) << "the same time: the grid kept aside serves";
  // The resident arrays are given back after each cell read, even when the kept grid served it.
  EXPECT_EQ(Estet_coords_loaded, 0);
  EXPECT_EQ(Estet_pindic_loaded, 0);
  set_tspan_cur_step(0, 0, 1.0f);
  const std::vector<float> later = values(0, 1);
  EXPECT_NE(later, first) << "a time change reads the grid again";
  // With the old lines back in the file, the step from time 1 to 0 is another time change, so the
  // grid is read once more and the first values return.
  overwrite(l);
  set_tspan_cur_step(0, 0, 0.0f);
  EXPECT_EQ(values(0, 1), first);
}

TEST_F(EstetValues, CellFieldsAtTheNodes) {
  const std::vector<float> uni = {0, 1, 2, 3, 4}, non = {0, 0.5f, 2, 2.25f, 4};
  // Interpolation must reproduce a linear field on uneven lines as well, where plain averaging
  // would not. The even lines alone could not tell the two methods apart.
  for (bool uniform : {true, false}) {
    SCOPED_TRACE(uniform);
    const std::vector<float>& x = uniform ? uni : non;
    const std::vector<float> y = {1, 2, 3, 4}, z = {0, 2, 4, 6};
    EstetLayout l = field_block(x, y, z);
    open(l);
    std::vector<float> v = values(0, 1);
    for (int k = 1; k < 3; ++k)
      for (int j = 1; j < 3; ++j)
        for (int i = 1; i < 4; ++i) EXPECT_NEAR(v[node_of(l, i, j, k)], linear(x[i], y[j], z[k]), 1e-4f);
    // a face node at i = 0 takes the mean of the four cells on its inner side
    EXPECT_NEAR(v[node_of(l, 0, 1, 1)], linear((x[0] + x[1]) / 2, y[1], z[1]), 1e-4f);
    // the grid is given back after a cell read
    EXPECT_EQ(Estet_coords_loaded, 0);
    EXPECT_EQ(Estet_pindic_loaded, 0);

    // the same grid stored a point per node: interior nodes take the plain mean of 8 cells
    EstetLayout c = l;
    // Kind 2 wants a coordinate triple per node, so the three lines are expanded with i fastest.
    // The cell values are unchanged, which leaves the method as the only difference.
    c.coors = 2;
    c.a.clear(), c.b.clear(), c.c.clear();
    for (int k = 0; k < l.km; ++k)
      for (int j = 0; j < l.jm; ++j)
        for (int i = 0; i < l.im; ++i) c.a.push_back(x[i]), c.b.push_back(y[j]), c.c.push_back(z[k]);
    open(c);
    std::vector<float> m = values(0, 1);
    const int n = node_of(l, 2, 1, 1);
    const auto& cells = l.steps[0].cell_vars[0];
    float sum = 0.0f;
    // The bits of d pick the neighbour: bit 0 steps in i, bit 1 in j and bit 2 in k. The node
    // touches cells 2 and 3 in i, 1 and 2 in j and k.
    for (int d = 0; d < 8; ++d) sum += cells[estet_cell(l, 2 + (d & 1), 1 + ((d >> 1) & 1), 1 + (d >> 2))];
    EXPECT_NEAR(m[n], sum / 8.0f, 1e-4f);
    // Shows that the mean was really used. On the uneven lines the two cell centres in i are 1.25
    // and 2.125, mean 1.6875 against the node's 2, so the field is off by 2 * 0.3125 = 0.625. On
    // even lines mean and interpolation agree and nothing could be told.
    if (!uniform) {
      EXPECT_GT(std::fabs(m[n] - linear(x[2], y[1], z[1])), 1e-3f);
    }
  }
}

TEST_F(EstetValues, MasksConstantsAndDegenerateSpacing) {
  // a constant field: the constant everywhere, interpolated or averaged
  EstetLayout l = estet_block(4, 3, 3, 1, 1, 1, [](int, int, int, int, int) { return 2.5f; });
  open(l);
  std::vector<float> v = values(0, 1);
  for (int n = 1; n <= Dsize; ++n) EXPECT_NEAR(v[n], 2.5f, 1e-5f);

  // nodes whose cells have only blanked corners get 0; equal neighbour coordinates give 0.5
  EstetLayout b = estet_block(4, 3, 3, 1, 1, 1, [](int ci, int, int, int, int) { return ci < 2 ? 1.0f : 3.0f; });
  // The first three lines coincide, so the two cell centres around node i = 1 are the same point
  // and the fraction would be 0 divided by 0.
  b.a = {1, 1, 1, 2};
  b.indic.assign(36, -1);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) b.indic[3 + 4 * (j + 3 * k)] = 0;  // plane i = 3 blanked
  // Blanking a single corner must not drop its cell: a cell counts as long as one of its corners
  // is active.
  b.indic[0] = 0;
  open(b);
  v = values(0, 1);
  // node (1, 1, 1): cells ci 1 (value 1) and 2 (value 3), dx 0 -> 0.5
  EXPECT_FLOAT_EQ(v[node_of(b, 1, 1, 1)], 2.0f);
  // node (3, j, k) touches cells ci 3 (corners on planes 2 and 3, plane 2 active) and ci 4 (outside)
  EXPECT_FLOAT_EQ(v[node_of(b, 3, 1, 1)], 3.0f);
  EstetLayout dark = estet_block(3, 3, 3, 1, 1, 1, [](int, int, int, int, int) { return 9.0f; });
  // With every node blanked no cell counts, and the nodes get 0 instead of the 9 stored in the
  // cells.
  dark.indic.assign(27, 0);
  open(dark);
  v = values(0, 1);
  for (int n = 1; n <= Dsize; ++n) EXPECT_EQ(v[n], 0.0f);
}

// The cells-to-nodes rule one node at a time, straight from the resident grid: valid cells
// summed in the order di, dj, dk (each 0 before 1), trilinear inside non-curvilinear grids.
std::vector<float> cells_to_nodes_by_node(const EstetLayout& l, const std::vector<float>& cells) {
  // Works on the global grid arrays, so the grid must be resident when this is called; the caller
  // runs estet_reread_grid first.
  const int I = l.im, J = l.jm, K = l.km;
  const std::vector<float> X = Xcoore, Y = Ycoore, Z = Zcoore;
  const std::vector<int> P = Pindic;
  // A cell counts if it lies inside the grid and at least one of its eight corners holds 1, the
  // resident value for an active node. Corners with 0, 4 or -1 do not help.
  auto valid = [&](int ci, int cj, int ck) {
    if (ci < 1 || ci >= I || cj < 1 || cj >= J || ck < 1 || ck >= K) return false;
    for (int d = 0; d < 8; ++d)
      if (P[(ci - 1 + (d & 1)) + I * ((cj - 1 + ((d >> 1) & 1)) + J * (ck - 1 + (d >> 2)))] == 1) return true;
    return false;
  };
  auto frac = [](const std::vector<float>& c, size_t n, size_t s) {
    const float lo = (c[n] + c[n - s]) / 2.0f, hi = (c[n + s] + c[n]) / 2.0f;
    const float d = hi - lo;
    return std::fabs(d) <= Machine_Eps ? 0.5f : (c[n] - lo) / d;
  };
  std::vector<float> out(static_cast<size_t>(I) * J * K + 1, 0.0f);
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i) {
        const size_t n = static_cast<size_t>(i) + static_cast<size_t>(I) * (j + static_cast<size_t>(J) * k);
        // All eight values are kept for the interpolation, but only valid cells enter the sum.
        // Float addition depends on order, so the sum must run through d as written for the bits
        // to agree.
        float v[8], s = 0.0f;
        int m = 0;
        for (int d = 0; d < 8; ++d) {
          const int ci = i + (d & 1), cj = j + ((d >> 1) & 1), ck = k + (d >> 2);
          v[d] = cells[static_cast<size_t>(estet_cell(l, ci, cj, ck))];
          if (valid(ci, cj, ck)) s += v[d], ++m;
        }
        float value = m > 0 ? s / static_cast<float>(m) : 0.0f;
        // Interpolation needs all eight cells and a neighbour on both sides along each axis. Any
        // other node, and every node of a kind 2 grid, keeps the mean.
        if (m == 8 && l.coors != 2 && i > 0 && i < I - 1 && j > 0 && j < J - 1 && k > 0 && k < K - 1) {
          // Cartesian lines: the fractions of the plane, from its first line
          const size_t sx = l.coors == 1 ? static_cast<size_t>(i) : n;
          // On Cartesian grids the y of a plane is taken from its first node, I * j, and the z
          // from I * J * k. Cylindrical grids use the node's own x, y and z, which vary along the
          // lines.
          const size_t sy = l.coors == 1 ? static_cast<size_t>(I) * j : n;
          const size_t sz = l.coors == 1 ? static_cast<size_t>(I) * J * k : n;
          const float fx = frac(X, sx, 1);
          const float fy = frac(Y, sy, static_cast<size_t>(I));
          const float fz = frac(Z, sz, static_cast<size_t>(I) * J);
          // Blends along j first, then i, then k. Another grouping is equal on paper but can round
          // differently, and the comparison is on bits.
          const float lo = (1 - fx) * ((1 - fy) * v[0] + fy * v[2]) + fx * ((1 - fy) * v[1] + fy * v[3]);
          const float hi = (1 - fx) * ((1 - fy) * v[4] + fy * v[6]) + fx * ((1 - fy) * v[5] + fy * v[7]);
          value = (1 - fz) * lo + fz * hi;
        }
        out[n + 1] = value;
      }
  return out;
}

// Whole rows of nodes at once give every node the bits of the one-node rule: row lengths around
// the widths of the wide loops, every coordinate kind, mixed indicators, repeated coordinates,
// signed zeros, infinities and NaN among the cells.
TEST_F(EstetValues, CellFieldsBitForBitWithTheOneNodeRule) {
  struct Case {
    int im, jm, km, coors;
  };
  // 2 x 2 x 2 has a single valid cell and no interior node. 7 x 1 x 3 has no valid cell at all, so
  // every node must be 0.
  const Case cases[] = {{2, 2, 2, 1}, {3, 3, 3, 1}, {5, 4, 3, 1}, {17, 3, 4, 1}, {21, 5, 4, 0},
                        {16, 4, 3, 0}, {35, 4, 3, 2}, {33, 6, 5, 1}, {7, 1, 3, 1}, {19, 4, 4, 2}};
  const float odd[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-39f, -3.5f};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.im << "x" << c.jm << "x" << c.km << " coors " << c.coors);
    // The seed comes from the case's dimensions, so a failure repeats with the same data. Unsigned
    // arithmetic wraps by definition, which the generator relies on.
    uint32_t seed = static_cast<uint32_t>(c.im * 131 + c.jm * 17 + c.km + c.coors);
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    EstetLayout l = estet_block(c.im, c.jm, c.km, 0, 1, 1, [&](int, int, int, int, int) {
      const uint32_t r = next();
      // About one draw in eleven takes a special value, among them 1e-39, which is subnormal as a
      // float. The others are sevenths between -1000/7 and 1000/7, which rarely have an exact
      // float form, so differences in rounding show.
      return r % 11 == 0 ? odd[(r >> 8) % 7] : static_cast<float>(static_cast<int>(r >> 12) % 2001 - 1000) / 7.0f;
    });
    l.coors = c.coors;
    const size_t nodes = static_cast<size_t>(estet_nodes(l));
    // Three of the six entries are -1, active once resident, so about half the nodes are active
    // and blocks have both complete and partly masked neighbourhoods.
    const int32_t stored[] = {-1, -1, -1, 1, 0, 4};
    l.indic.clear();
    for (size_t n = 0; n < nodes; ++n) l.indic.push_back(stored[next() % 6]);
    auto line = [&](int len) {
      std::vector<float> v;
      for (int q = 0; q < len; ++q) v.push_back(q == 2 && !v.empty() ? v.back() : static_cast<float>(q) + 0.25f * (next() % 3));
      return v;
    };
    if (c.coors == 2) {
      l.a.clear(), l.b.clear(), l.c.clear();
      for (size_t n = 0; n < nodes; ++n)
        l.a.push_back(static_cast<float>(next() % 50)), l.b.push_back(static_cast<float>(next() % 50)),
            l.c.push_back(static_cast<float>(next() % 50));
    } else {
      l.a = line(c.im), l.b = line(c.jm), l.c = line(c.km);
      // Angles, again with one repeated value. The list is cut to jm entries, so the repeat at
      // index 3 is still included for jm 4.
      if (c.coors == 0) l.b = {0.0f, 0.4f, 0.8f, 0.8f, 1.6f, 2.0f}, l.b.resize(static_cast<size_t>(c.jm), 2.4f);
    }
    open(l);
    // The expected values need the grid arrays in memory, and this must come before values(),
    // which gives them back after its cell read.
    ASSERT_EQ(estet_reread_grid(), 0);
    const std::vector<float> want = cells_to_nodes_by_node(l, l.steps[0].cell_vars[0]);
    const std::vector<float> got = values(0, 0);
    ASSERT_EQ(got.size(), want.size());
    for (size_t n = 1; n < got.size(); ++n) {
      // NaN never equals NaN and its bits may differ between two ways of computing it, so NaN on
      // both sides is enough.
      if (std::isnan(want[n]) && std::isnan(got[n])) continue;
      uint32_t a, b;
      // Comparing the bits tells 0 from -0, which == would accept as equal.
      memcpy(&a, &want[n], 4);
      memcpy(&b, &got[n], 4);
      ASSERT_EQ(a, b) << "node " << n << ": " << want[n] << " against " << got[n];
    }
  }
}

TEST_F(EstetValues, HooksBlendStepsAndKeepAbsentComponents) {
  EstetLayout l = estet_block(3, 2, 2, 7, 0, 3);
  open(l);
  // These lists turn the number a caller uses into file variables: scalar 0 is file variable 4,
  // vector 0 is variables 5 and 6 with no second component. The default layout stores 100 *
  // variable + node + 10 * step, which the expected sums below spell out.
  Estscan = {4};
  Estvecn = {{5, -1, 6}};
  std::vector<float> a(static_cast<size_t>(Dsize) + 1, 0.0f);
  ASSERT_EQ(readestet_scal(0, a.data(), 1, 0.5f), 0);
  EXPECT_FLOAT_EQ(a[3], 400 + 3 + 15);  // halfway between steps 1 and 2
  // A fraction of 0.01 counts as being on the step: the result is 413, not the 413.1 a blend would
  // give.
  ASSERT_EQ(readestet_scal(0, a.data(), 1, 0.01f), 0);
  EXPECT_FLOAT_EQ(a[3], 400 + 3 + 10);
  std::vector<float> vec(3 * (static_cast<size_t>(Dsize) + 1), -7.0f);
  ASSERT_EQ(readestet_vect(0, vec.data(), 0, 0.5f), 0);
  for (int n = 1; n <= Dsize; ++n) {
    EXPECT_FLOAT_EQ(vec[3 * n], 500 + n + 5);
    // An absent component is not written, so the caller's fill survives. Node n starts at 3 * n,
    // leaving the first three floats unused.
    EXPECT_EQ(vec[3 * n + 1], -7.0f);
    EXPECT_FLOAT_EQ(vec[3 * n + 2], 600 + n + 5);
  }
  // a reader number outside the lists, or a step beyond the file, fails the load
  EXPECT_EQ(readestet_scal(1, a.data(), 0, 0.0f), 3);
  EXPECT_EQ(readestet_vect(-1, vec.data(), 0, 0.0f), 3);
  EXPECT_EQ(readestet_scal(0, a.data(), 3, 0.0f), 3);
  // Step 2 is the last one, and blending from it would need step 3.
  EXPECT_EQ(readestet_scal(0, a.data(), 2, 0.5f), 3);

  // single node values of indexed steps
  float x = -1.0f;
  // estet_node_value reads at offsets taken from the step index, so the step is indexed first.
  ASSERT_EQ(estet_index_step(2), 0);
  ASSERT_EQ(estet_node_value(2, 6, 4, &x), 0);
  EXPECT_FLOAT_EQ(x, 600 + 4 + 20);
  // Reset, since the next call succeeds without writing to x and only the kept -1 can show that.
  x = -1.0f;
  EXPECT_EQ(estet_node_value(2, 7, 4, &x), 0);
  EXPECT_EQ(x, -1.0f);  // beyond the file variables: nothing read
  EXPECT_EQ(estet_node_value(2, 1, Dsize + 1, &x), -1);

  // the node-value hook of registered variables: scalar 0 and vector 0 of the lists
  auto registered = [](int type) {
    // Builds a variable record by hand. Its fname holds the text "0", the position in Estscan or
    // Estvecn, and type says which of the two lists is meant.
    const int slot = vars_assign_unused(0, 0);
    FVAR* r = vars_record(slot);
    if (!r || !r->modl.r) return -1;
    r->type = type;
    r->used = 1;
    r->origin = VORIG_MODEL;
    snprintf(r->modl.r->fname, sizeof r->modl.r->fname, "%d", 0);
    return slot;
  };
  const int sv = registered(SCALAR), vv = registered(VECTOR);
  ASSERT_GT(sv, 0);
  ASSERT_GT(vv, 0);
  EXPECT_FLOAT_EQ(get_est_node_value(4, sv, 0, 0, 0, 1, Estet_file), 400 + 4 + 10);
  // Step 2 adds 20. With all three component arguments 0 the hook returns the vector's length; the
  // last one set returns z alone, and the middle one gives 0 because that component is absent.
  const float vx = 500 + 4 + 20, vz = 600 + 4 + 20;
  EXPECT_FLOAT_EQ(get_est_node_value(4, vv, 0, 0, 0, 2, Estet_file), std::sqrt(vx * vx + vz * vz));
  EXPECT_FLOAT_EQ(get_est_node_value(4, vv, 0, 0, 1, 2, Estet_file), vz);
  EXPECT_FLOAT_EQ(get_est_node_value(4, vv, 0, 1, 0, 2, Estet_file), 0.0f);
  EXPECT_EQ(get_est_node_value(Dsize + 1, sv, 0, 0, 0, 1, Estet_file), 0.0f);
  EXPECT_EQ(get_est_node_value(4, sv, 0, 0, 0, 3, Estet_file), 0.0f);  // beyond the file
  EXPECT_EQ(estet_first_file_variable(sv), 4);
  EXPECT_EQ(estet_first_file_variable(vv), 5);
  // The variable table is shared by the whole process, so the two slots are given back.
  vars_free_one(sv);
  vars_free_one(vv);
}

TEST_F(EstetValues, CellNodeValueIsThePlainMeanOfEightCells) {
  EstetLayout l = estet_block(3, 3, 2, 1, 1, 1, [](int ci, int cj, int ck, int, int) {
    return static_cast<float>(ci + 10 * cj + 100 * ck);
  });
  open(l);
  ASSERT_EQ(estet_index_step(0), 0);
  float x = 0.0f;
  // The node lies on the face i = 0, k = 0 and touches cells 0 and 1 in i, 1 and 2 in j, 0 and 1
  // in k. The means are 0.5, 15 and 50. Unlike estet_read_values, this takes in cells beyond the
  // edge and ignores the indicators.
  ASSERT_EQ(estet_node_value(0, 1, node_of(l, 0, 1, 0), &x), 0);
  EXPECT_FLOAT_EQ(x, 0.5f + 15.0f + 50.0f);  // the outside cells count too
}

TEST_F(EstetValues, TruncatedStepFailsAndClosedFileReopens) {
  EstetLayout l = estet_block(3, 2, 2, 1, 0, 2);
  std::string bytes = write_estet(l);
  // The last record is 12 values plus framing, 56 bytes, so dropping 20 cuts into the variable of
  // step 1 and leaves step 0 whole. Geometry reading does not reach that far and succeeds.
  write_file(dir_ + "/cut.res", bytes.substr(0, bytes.size() - 20));
  LinkPair link;
  ASSERT_EQ(readestet_geom("cut.res"), 0);
  Estscan = {0};
  std::vector<float> a(static_cast<size_t>(Dsize) + 1, 0.0f);
  EXPECT_EQ(readestet_scal(0, a.data(), 1, 0.0f), 3);
  EXPECT_EQ(readestet_scal(0, a.data(), 0, 0.0f), 0);
  // Closes the file; the next load must open it again by itself from the name it remembers.
  null_est(1);
  EXPECT_EQ(Estet_file, nullptr);
  EXPECT_EQ(readestet_scal(0, a.data(), 0, 0.0f), 0);
  EXPECT_FLOAT_EQ(a[12], 12.0f);
  null_est(1);
  // Tells the caller that the file had been closed and was opened by this call.
  int was = 0;
  EXPECT_NE(open_est_file(&was), nullptr);
  EXPECT_EQ(was, 1);
}

// ---- through the real server ----------------------------------------------------------------

struct Dataset {
  // The session is a pointer because it can start only once the directory and file exist. s() is
  // valid only after rs has been set.
  std::string dir;
  std::unique_ptr<ReaderSession> rs;
  ServerSession& s() { return rs->s(); }
};

// "read geom" of the file and a full part 1.
void open_dataset(Dataset& d, const EstetLayout& l, const std::vector<std::pair<std::string, std::string>>& env = {},
                  const std::string* bytes = nullptr) {
  d.dir = make_temp_dir("estetvsrv");
  // bytes replaces the file's contents, for instance by a truncated copy, while l still supplies
  // the dimensions for part 1.
  write_file(d.dir + "/run.res", bytes ? *bytes : write_estet(l));
  d.rs = std::make_unique<ReaderSession>(FORMAT_ESTET, d.dir, env);
  ASSERT_TRUE(d.rs->ok());
  // The four words after a status of 0 have to be taken off the link even though they are not
  // needed, or the next reply would be misread.
  ReaderGeomReply g = d.rs->read_geom("run.res", [](ServerSession& s) {
    if (s.recv_int() == 0)
      for (int k = 0; k < 4; ++k) s.recv_int();
  });
  ASSERT_EQ(g.status, 0);
  d.s().command("create estet part");
  d.s().send_int(1);
  d.s().send_ints({1, l.im, 1, 1, l.jm, 1, 1, l.km, 1});
  d.s().send_int(2);
  ASSERT_EQ(d.s().recv_int(), 0);
}

constexpr int DRAWN_FULL = 3;  // "load results" then sends every node's values

std::vector<std::string> avail(ServerSession& s) {
  s.command("orig avail scalars");
  std::vector<std::string> names;
  const int n = s.recv_int();
  // The count comes from the server, so a broken link ends the loop early. A closing 0 follows the
  // names.
  for (int k = 0; k < n && s.ok(); ++k) names.push_back(s.recv_string());
  EXPECT_EQ(s.recv_int(), 0);
  return names;
}

// Sends three file variable numbers, -1 for a component left out, then the name. The reply is 0
// when accepted and 1 when refused.
int combine(ServerSession& s, const std::vector<int>& c, const std::string& name) {
  s.command("combine to vector");
  s.send_ints(c);
  s.send_string(name);
  return s.recv_int();
}

TEST(EstetServerVars, ListCombineAndRegister) {
  Dataset d;
  EstetLayout l = estet_block(3, 2, 2, 3, 2, 2);
  // Blanks around a name are dropped; blanks and brackets inside it become underscores.
  l.names = {"U vel", "V(x)", "W", "P", "  T  "};
  open_dataset(d, l);
  ServerSession& s = d.s();
  EXPECT_EQ(avail(s), (std::vector<std::string>{"U_vel", "V_x_", "W", "P", "T"}));
  EXPECT_EQ(combine(s, {0, 1, 2}, "Velocity"), 0);
  // Three absent components are accepted but produce no vector, as the variable list further down
  // shows.
  EXPECT_EQ(combine(s, {-1, -1, -1}, "Nothing"), 0);
  // Refused in turn: a name already used, variable 5 when the five run from 0 to 4, and a name of
  // 80 characters.
  EXPECT_EQ(combine(s, {2, 1, 0}, "Velocity"), 1);
  EXPECT_EQ(combine(s, {0, 5, 1}, "Beyond"), 1);
  EXPECT_EQ(combine(s, {0, 1, 2}, std::string(80, 'L')), 1);
  s.command("finish vector combine");
  // Finishing twice does no harm, but it closes the list: a later combine is refused, so P and T
  // stay scalars.
  s.command("finish vector combine");
  EXPECT_EQ(combine(s, {3, 4, -1}, "Late"), 1);
  CaseVariables v = d.rs->variables();
  EXPECT_EQ(v.scalars, (std::vector<std::string>{"P", "T"}));
  EXPECT_EQ(v.vectors, (std::vector<std::string>{"Velocity"}));

  // a partial vector leaves its gap a scalar; vectors that use every variable leave none
  struct Case {
    std::vector<std::vector<int>> vectors;
    std::vector<std::string> scalars;
  } cases[] = {
      {{{0, -1, 2}}, {"V_x_", "P", "T"}},
      {{{0, 1, 2}, {3, 4, -1}}, {}},
  };
  for (const Case& c : cases) {
    Dataset e;
    open_dataset(e, l);
    // Follows the client's order of list, combine, finish. The names were checked above and are
    // not needed here.
    avail(e.s());
    for (size_t k = 0; k < c.vectors.size(); ++k) EXPECT_EQ(combine(e.s(), c.vectors[k], "Vec" + std::to_string(k)), 0);
    e.s().command("finish vector combine");
    CaseVariables got = e.rs->variables();
    EXPECT_EQ(got.scalars, c.scalars);
    EXPECT_EQ(got.vectors.size(), c.vectors.size());
  }
}

TEST(EstetServerVars, WithoutAFileTheListIsEmpty) {
  std::string dir = make_temp_dir("estetvsrv");
  ReaderSession rs(FORMAT_ESTET, dir);
  ASSERT_TRUE(rs.ok());
  rs.s().command("orig avail scalars");
  // Count 0, then the closing 0: an empty list is still a complete reply.
  EXPECT_EQ(rs.s().recv_int(), 0);
  EXPECT_EQ(rs.s().recv_int(), 0);
  EXPECT_EQ(combine(rs.s(), {0, 1, 2}, "V"), 1);
  EXPECT_EQ(rs.read_result("x").second, -1);
}

TEST(EstetServerVars, StepScanTimes) {
  for (int steps : {0, 3, 250}) {
    SCOPED_TRACE(steps);
    Dataset d;
    EstetLayout l = estet_block(2, 2, 2, 1, 0, steps);
    open_dataset(d, l);
    // The name passed here has no effect, since the steps come from the file that read geom
    // opened.
    EXPECT_EQ(d.rs->read_result("ignored"), (std::pair<int, int>{0, 0}));
    TimeSteps t = d.rs->time_steps();
    // A file without steps still reports one time, 0, but no time constant is registered.
    if (steps == 0) {
      EXPECT_EQ(t.times, std::vector<float>{0.0f});
      EXPECT_TRUE(d.rs->variables().constants.empty());
    } else {
      ASSERT_EQ(static_cast<int>(t.times.size()), steps);
      // Multiples of 0.5 are exact in binary, so equality is right even at step 249.
      for (int k = 0; k < steps; ++k) EXPECT_EQ(t.times[k], 0.5f * k);
      EXPECT_EQ(d.rs->variables().constants, std::vector<std::string>{"Analysis_Time"});
    }
  }
}

TEST(EstetServerVars, LoadNodeAndCellVariablesOverTime) {
  Dataset d;
  EstetLayout l = estet_block(3, 3, 3, 2, 1, 3, [](int, int, int, int, int s) { return 1.0f + s; });
  open_dataset(d, l);
  avail(d.s());
  // x is variable 0 and z variable 1, leaving the cell variable as the only scalar.
  EXPECT_EQ(combine(d.s(), {0, -1, 1}, "Vel"), 0);
  d.s().command("finish vector combine");
  ASSERT_EQ(d.rs->read_result("x"), (std::pair<int, int>{0, 0}));
  ASSERT_EQ(d.rs->time_steps().steps, 3);
  // slots: scalar 1 (file variable 2, the cell variable), vector 2, then the time constant
  ASSERT_EQ(d.rs->add_variable(1, false), 0);
  ASSERT_EQ(d.rs->add_variable(2, true), 0);
  struct Case {
    float time;
    float add;  // step offset of the node values (10 per step)
  } cases[] = {{0.0f, 0.0f}, {0.25f, 5.0f}, {0.504f, 10.0f}, {1.0f, 20.0f}};
  // Steps lie 0.5 apart. Time 0.25 is halfway, so node values gain 5. Time 0.504 is 0.008 of a
  // step past step 1 and is taken as that step: the offset is 10, while a blend would give 10.08
  // and miss the tolerance.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // The time is set first, then the values are brought up to date for it, and only then fetched.
    d.rs->active_time(c.time);
    d.rs->update_result();
    PartValues pv = d.rs->load_results(1, DRAWN_FULL);
    ASSERT_EQ(pv.found, 1);
    ASSERT_EQ(pv.scalars.size(), 1u);
    ASSERT_EQ(pv.vectors.size(), 1u);
    const auto& sc = pv.scalars[0].second;
    const auto& ve = pv.vectors[0].second;
    ASSERT_GE(sc.size(), 27u);
    ASSERT_GE(ve.size(), 81u);
    // The reply may hold more than the 27 nodes, so positions are counted back from its end.
    const size_t base = sc.size() - 27, vbase = ve.size() - 81;  // node 1 onward
    for (size_t n = 0; n < 27; ++n) {
      EXPECT_NEAR(sc[base + n], 1.0f + c.add / 10.0f, 1e-5f);
      EXPECT_NEAR(ve[vbase + 3 * n], static_cast<float>(n + 1) + c.add, 1e-4f);
      // A component that is absent from the vector reaches the client as 0.
      EXPECT_EQ(ve[vbase + 3 * n + 1], 0.0f);
      EXPECT_NEAR(ve[vbase + 3 * n + 2], 100.0f + static_cast<float>(n + 1) + c.add, 1e-4f);
    }
  }
  EXPECT_TRUE(d.s().ok());
}

TEST(EstetServerVars, TruncatedStepFailsTheLoad) {
  Dataset d;
  EstetLayout l = estet_block(3, 3, 3, 1, 0, 2);
  const std::string bytes = write_estet(l);
  // Cuts 40 bytes off the last record, 27 values plus framing or 116 bytes. The scan still finds
  // both steps, and the damage shows only when step 1 is loaded.
  const std::string cut = bytes.substr(0, bytes.size() - 40);
  open_dataset(d, l, {}, &cut);
  avail(d.s());
  d.s().command("finish vector combine");
  ASSERT_EQ(d.rs->read_result("x"), (std::pair<int, int>{0, 0}));
  ASSERT_EQ(d.rs->time_steps().steps, 2);
  d.rs->active_time(0.5f);
  EXPECT_NE(d.rs->add_variable(1, false), 0);
  EXPECT_NE(d.s().stderr_text().find("Reading unstructured nodal data"), std::string::npos);
}

// ---- the archive section ----------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> estet_only() { return {{"BACKUP_TEST_SECT", "estetread_data"}}; }

TEST(EstetServerBkup, SizesRoundTripAndFailures) {
  {
    std::string dir = make_temp_dir("estetbk");
    ServerOptions o;
    o.workdir = dir;
    o.env = {{"BACKUP_TEST_SECT", "estetread_data"}};
    ServerSession s(o);
    ASSERT_TRUE(s.start());
    s.command("set data type");
    // Another data type is active, so this section has nothing to save and comes out empty.
    s.send_int(0);
    EXPECT_EQ(save_one_section(s, dir).size(), 0u);
  }
  Dataset d;
  EstetLayout l = estet_block(10, 10, 10, 7, 1, 2, [](int ci, int cj, int ck, int, int s) {
    return static_cast<float>(ci + 2 * cj + 3 * ck + s);
  });
  {
    // an ESTET session without parts
    Dataset e;
    e.dir = make_temp_dir("estetbk");
    write_file(e.dir + "/run.res", write_estet(l));
    e.rs = std::make_unique<ReaderSession>(FORMAT_ESTET, e.dir, estet_only());
    std::string none = save_one_section(e.s(), e.dir);
    // Without a block to describe, just the 8 leading bytes remain, and the float at their start
    // gives that same length.
    EXPECT_EQ(none.size(), 8u);
    if (none.size() == 8u) {
      EXPECT_EQ(get_f32(none, 0), 8.0f);
    }
  }
  open_dataset(d, l, estet_only());
  avail(d.s());
  EXPECT_EQ(combine(d.s(), {0, 1, 2}, "Vel"), 0);
  d.s().command("finish vector combine");
  ASSERT_EQ(d.rs->read_result("x"), (std::pair<int, int>{0, 0}));
  // 5 scalars and 1 vector on 10 x 10 x 10 nodes
  const std::string saved = save_one_section(d.s(), d.dir);
  EXPECT_EQ(saved.size(), 168601u);
  ASSERT_GT(saved.size(), 600u);
  EXPECT_EQ(get_i32(saved, 8), 1000);
  EXPECT_EQ(std::string(saved.data() + 8 + 140 + 162), "run.res");
  // Variables 0 to 2 went into the vector, so scalars 1 to 5 are file variables 3 to 7 and the
  // last is the cell variable.
  ASSERT_EQ(d.rs->add_variable(5, false), 0);  // the cell variable
  const PartValues before = d.rs->load_results(1, DRAWN_FULL);

  // a fresh server restores it, saves the same bytes, and rebuilds a part from the file
  Dataset f;
  // Same directory, so the restored section finds the file it names.
  f.dir = d.dir;
  f.rs = std::make_unique<ReaderSession>(FORMAT_ESTET, f.dir, estet_only());
  ASSERT_TRUE(f.rs->ok());
  ReaderGeomReply g = f.rs->read_geom("run.res", [](ServerSession& s) {
    if (s.recv_int() == 0)
      for (int k = 0; k < 4; ++k) s.recv_int();
  });
  ASSERT_EQ(g.status, 0);
  avail(f.s());
  EXPECT_EQ(combine(f.s(), {0, 1, 2}, "Vel"), 0);
  f.s().command("finish vector combine");
  // The replies 1, 1 mean success; a section that is refused ends in -1. The part is created only
  // after this, so it is built from the restored state.
  EXPECT_EQ(restore_one_section(f.s(), f.dir, "estetread_data", saved), (std::vector<int>{1, 1}));
  f.s().command("create estet part");
  f.s().send_int(1);
  f.s().send_ints({1, 10, 1, 1, 10, 1, 1, 10, 1});
  f.s().send_int(2);
  ASSERT_EQ(f.s().recv_int(), 0);
  EXPECT_TRUE(save_one_section(f.s(), f.dir) == saved);
  ASSERT_EQ(f.rs->read_result("x"), (std::pair<int, int>{0, 0}));
  ASSERT_EQ(f.rs->add_variable(5, false), 0);
  const PartValues after = f.rs->load_results(1, DRAWN_FULL);
  ASSERT_EQ(after.scalars.size(), before.scalars.size());
  // Compares the loaded values as well as the bytes: the restored offsets must lead to the same
  // data in the file.
  if (!after.scalars.empty()) {
    EXPECT_EQ(after.scalars[0].second, before.scalars[0].second);
  }

  // broken sections fail before anything changes
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  } cases[] = {{"block size and dimensions disagree", 8, 999},
               {"negative dimension", 8 + 8, -10},
               {"35 variables", 8 + 33 * 4, 34},
               {"negative step position", saved.size() - 160000 - 8, -4},
               {"negative variable position", saved.size() - 4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from the good section each time, so exactly one 4-byte word is wrong in every
    // case.
    std::string bad = saved;
    memcpy(&bad[c.at], &c.value, 4);
    EXPECT_EQ(restore_one_section(f.s(), f.dir, "estetread_data", bad), (std::vector<int>{1, -1}));
  }
  // The cuts fall inside the first 8 bytes, at two places further on and 2 bytes before the end,
  // so a short read is met at different stages.
  for (size_t cut : {size_t{6}, size_t{100}, size_t{600}, saved.size() - 2}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(restore_one_section(f.s(), f.dir, "estetread_data", saved.substr(0, cut)), (std::vector<int>{1, -1}));
  }
  std::string missing = saved;
  // 9 bytes take in the terminator, needed because the new name is one character longer than the
  // one it replaces.
  memcpy(&missing[8 + 140 + 162], "gone.res", 9);
  EXPECT_EQ(restore_one_section(f.s(), f.dir, "estetread_data", missing), (std::vector<int>{1, -1}));
  EXPECT_NE(f.s().stderr_text().find("Backup restore of section 'estetread_data' failed.\n"), std::string::npos);
  EXPECT_TRUE(save_one_section(f.s(), f.dir) == saved) << "left as it was";
}

}  // namespace
