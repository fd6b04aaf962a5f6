// Element measures, part measures and the reductions over parts: fixed solids, every solid
// under random affine maps, fan areas, bar lengths, the five outputs of the part measure with
// its border set, and the mean and integrals of polynomial fields on mapped elements.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "calc/integrals.h"
#include "elements/border.h"
#include "elements/refelem.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "model/vars.h"
#include "server/flags.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

std::vector<double*> point_list(std::vector<Vec3>& pts) {
  std::vector<double*> list;
  for (Vec3& p : pts) list.push_back(p.data());
  return list;
}

double det3(const Affine& m) {
  const auto& a = m.a;
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// x -> scale * x + offset on every axis.
Affine scaled(double scale, const Vec3& offset) {
  Affine m = identity_map();
  for (int i = 0; i < 3; ++i) {
    m.a[i][i] = scale;
    m.b[i] = offset[i];
  }
  return m;
}

struct Outputs {
  float volume, area, length, border, feature;
};
Outputs measure_part(int slot, int mode) {
  Outputs o{-1, -1, -1, -1, -1};
  pf_volume(Parts[slot], 0, &o.volume, &o.area, &o.length, &o.border, &o.feature, mode);
  return o;
}

using Measures = ElementTest;

TEST_F(Measures, FixedSolidsBarsAndPolygons) {
  struct Case {
    const char* name;
    int type;
    std::vector<Vec3> nodes;
    double volume;
  };
  const std::vector<Case> solids = {
      {"unit cube", Hex08, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, 1.0},
      {"right tetra", Tet04, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0 / 6},
      {"reversed tetra", Tet04, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, 1.0 / 6},
      {"right wedge", Pen06, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 0.5},
      {"pyramid", Pyr05, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}, 1.0 / 3},
  };
  for (Case c : solids) {
    auto list = point_list(c.nodes);
    EXPECT_NEAR(elem_volume_by_tets(c.type, list.data()), c.volume, 1e-14) << c.name;
  }
  // A collapsed tetrahedron adds nothing.
  double flat[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  EXPECT_EQ(tet_volume(flat), 0.0);

  std::vector<Vec3> bar3 = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
  auto bl = point_list(bar3);
  EXPECT_NEAR(polyline_length(3, bl.data()), 2.8284271, 1e-7);
  EXPECT_EQ(polyline_length(1, bl.data()), 0.0);
  int slot = make_element_part(1, Bar03, bar3);
  ASSERT_GE(slot, 0);
  Outputs o = measure_part(slot, PF_LENGTH);
  EXPECT_NEAR(o.length, 2.9726145f, 2e-6f);
  EXPECT_EQ(o.feature, 0.0f);

  struct Poly {
    const char* name;
    std::vector<Vec3> pts;
    double area;
  };
  const std::vector<Poly> polys = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
      {"clockwise square", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 1.0},
      {"reflex corner 3", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1.5, 0.5, 0}}, 3.0},
      {"coincident points", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 0.0},
      {"tria6 boundary order", {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0}, {0, 1, 0}, {0, 0.5, 0}}, 0.5},
  };
  for (Poly p : polys) {
    auto list = point_list(p.pts);
    EXPECT_NEAR(polygon_area(static_cast<int>(list.size()), list.data()), p.area, 1e-14) << p.name;
  }
}

// Every solid under random affine maps: |det A| times its reference volume, from the tetrahedra
// in double and from the part measure (float coordinates and totals).
TEST_F(Measures, SolidsUnderAffineMaps) {
  std::mt19937 rng(62);
  int client = 1;
  for (int type = Beg3D; type <= End3D; ++type) {
    for (int trial = 0; trial < 5; ++trial) {
      Affine m = random_affine(rng, 1.5, 10);
      double expected = std::fabs(det3(m)) * Ref_volume[type];
      int slot = make_mapped_part(client++, type, {m});
      ASSERT_GE(slot, 0);
      std::vector<Vec3> nodes = mapped_nodes(type, m);
      auto list = point_list(nodes);
      EXPECT_NEAR(elem_volume_by_tets(type, list.data()) / expected, 1.0, 1e-12) << Canbe[type].name;
      Outputs o = measure_part(slot, PF_VOLUME);
      EXPECT_NEAR(o.volume / expected, 1.0, 2e-5) << Canbe[type].name;
      EXPECT_EQ(o.area, 0.0f);
      EXPECT_EQ(o.length, 0.0f);
    }
  }
}

TEST_F(Measures, PartMeasureModesAndBorder) {
  // Two unit cubes side by side on nodes of their own: no face is shared, so all 12 are border.
  int cube = make_mapped_part(1, Hex08, {scaled(0.5, {0.5, 0.5, 0.5}), scaled(0.5, {1.5, 0.5, 0.5})});
  ASSERT_GE(cube, 0);
  create_border(cube);
  int bars = make_mapped_part(2, Bar02, {scaled(1, {1, 0, 0}), scaled(0.5, {0, 3, 0})});
  int quads = make_mapped_part(3, Qua08, {scaled(0.5, {0.5, 0.5, 0})});
  ASSERT_GE(bars, 0);
  ASSERT_GE(quads, 0);
  struct Case {
    int slot, mode;
    Outputs want;
  };
  const std::vector<Case> cases = {
      {cube, PF_VOLUME, {2, 0, 0, 0, 0}}, {cube, PF_AREA, {0, 0, 0, 12, 0}}, {cube, PF_LENGTH, {0, 0, 0, 0, 0}},
      {cube, 3, {0, 0, 0, 0, 0}},         {bars, PF_LENGTH, {0, 0, 3, 0, 0}}, {bars, PF_AREA, {0, 0, 0, 0, 0}},
      {quads, PF_AREA, {0, 1, 0, 0, 0}},  {quads, PF_VOLUME, {0, 0, 0, 0, 0}}, {quads, -1, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Outputs o = measure_part(c.slot, c.mode);
    EXPECT_NEAR(o.volume, c.want.volume, 1e-5) << c.slot << " mode " << c.mode;
    EXPECT_NEAR(o.area, c.want.area, 1e-5) << c.slot << " mode " << c.mode;
    EXPECT_NEAR(o.length, c.want.length, 1e-5) << c.slot << " mode " << c.mode;
    EXPECT_NEAR(o.border, c.want.border, 1e-5) << c.slot << " mode " << c.mode;
    EXPECT_NEAR(o.feature, c.want.feature, 1e-5) << c.slot << " mode " << c.mode;
  }
}

// A surface part has no length of its own: its feature bars give one, through the feature map.
TEST_F(Measures, FeatureBarsOfASurfacePart) {
  int slot = make_mapped_part(1, Qua04, {scaled(0.5, {0.5, 0.5, 0})});
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  // Feature nodes 1..4 stand for part nodes 4, 3, 2, 1.
  ASSERT_EQ(inpart_alloc(slot, FEATMAP, 0, 5, 0, 1), 1);
  for (int n = 1; n <= 4; ++n) p->feature_map[n] = 5 - n;
  p->nfeat_nodes = 4;
  ASSERT_EQ(inpart_alloc(slot, ELEFEAT, Bar02, 4, 2, 1), 1);
  const int bars[4][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};
  for (int e = 0; e < 4; ++e)
    for (int j = 0; j < 2; ++j) p->ele_con_feature[Bar02][e][j] = bars[e][j];
  p->nfeat[Bar02] = 4;
  Outputs o = measure_part(slot, PF_LENGTH);
  EXPECT_EQ(o.length, 0.0f);
  EXPECT_NEAR(o.feature, 4.0f, 1e-6f);
  // A feature row naming a node past the map is passed over.
  p->ele_con_feature[Bar02][3][1] = 9;
  EXPECT_NEAR(measure_part(slot, PF_LENGTH).feature, 3.0f, 1e-6f);
  Outputs area = measure_part(slot, PF_AREA);
  EXPECT_NEAR(area.area, 1.0f, 1e-6f);
  EXPECT_EQ(area.feature, 0.0f);
}

// ---------------------------------------------------------------------------------------------

using Reductions = ElementTest;

using Reduction = float (*)(int, const int*, int, int, int, int);

int coord_scalar(int slot, const std::function<double(double, double, double)>& f) {
  float** c = Parts[slot]->coords;
  return add_part_variable(slot, 0, SCALAR, PER_NODE,
                           [&](int n, int) { return static_cast<float>(f(c[0][n], c[1][n], c[2][n])); });
}

std::vector<Affine> cube_cells() {
  std::vector<Affine> cells;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) cells.push_back(scaled(0.25, {0.25 + 0.5 * i, 0.25 + 0.5 * j, 0.25 + 0.5 * k}));
  return cells;
}

TEST_F(Reductions, PolynomialFieldsOnFixtures) {
  int cube = make_mapped_part(1, Hex08, cube_cells());
  ASSERT_GE(cube, 0);
  int x = coord_scalar(cube, [](double x, double, double) { return x; });
  int sum = coord_scalar(cube, [](double x, double y, double z) { return x + y + z; });
  int one = coord_scalar(cube, [](double, double, double) { return 1.0; });
  int parts[] = {1};
  EXPECT_NEAR(volume_integral(1, parts, 0, 0, x, -1), 0.5f, 1e-6f);
  EXPECT_NEAR(spat_mean(1, parts, 0, 0, sum, -1), 1.5f, 1e-6f);
  EXPECT_NEAR(volume_integral(1, parts, 0, 0, one, -1), 1.0f, 1e-6f);
  EXPECT_EQ(surface_integral(1, parts, 0, 0, one, -1), 0.0f);
  EXPECT_EQ(line_integral(1, parts, 0, 0, one, -1), 0.0f);

  // Unit squares of every surface family carry 1: the integral is the area.
  struct Square {
    int type;
    std::vector<Affine> maps;
  };
  Affine flip = identity_map();
  flip.a[0][0] = flip.a[1][1] = -1;
  flip.b[0] = flip.b[1] = 1;
  const std::vector<Square> squares = {
      {Tri03, {identity_map(), flip}}, {Tri06, {identity_map(), flip}},
      {Qua04, {scaled(0.5, {0.5, 0.5, 0})}}, {Qua08, {scaled(0.5, {0.5, 0.5, 0})}}};
  int client = 10;
  for (const Square& sq : squares) {
    int slot = make_mapped_part(client, sq.type, sq.maps);
    ASSERT_GE(slot, 0);
    int v = coord_scalar(slot, [](double, double, double) { return 1.0; });
    int xs = coord_scalar(slot, [](double x, double y, double) { return 2 * x + y; });
    int list[] = {client++};
    EXPECT_NEAR(surface_integral(1, list, 0, 0, v, -1), 1.0f, 1e-6f) << Canbe[sq.type].name;
    EXPECT_NEAR(surface_integral(1, list, 0, 0, xs, -1), 1.5f, 1e-6f) << Canbe[sq.type].name;
    EXPECT_EQ(line_integral(1, list, 0, 0, v, -1), 0.0f) << Canbe[sq.type].name;
    EXPECT_EQ(volume_integral(1, list, 0, 0, v, -1), 0.0f) << Canbe[sq.type].name;
  }

  // Bars: a bar2 and a bar3 of length 1 along x carrying x.
  int bars = make_mapped_part(20, Bar02, {scaled(0.5, {0.5, 0, 0})});
  int bar3 = make_mapped_part(21, Bar03, {scaled(0.5, {0.5, 0, 0})});
  ASSERT_GE(bars, 0);
  ASSERT_GE(bar3, 0);
  int bx2 = coord_scalar(bars, [](double x, double, double) { return x; });
  int bx3 = coord_scalar(bar3, [](double x, double, double) { return x; });
  int l2[] = {20}, l3[] = {21};
  EXPECT_NEAR(line_integral(1, l2, 0, 0, bx2, -1), 0.5f, 1e-6f);
  EXPECT_NEAR(line_integral(1, l3, 0, 0, bx3, -1), 0.5f, 1e-6f);
  EXPECT_NEAR(spat_mean(1, l3, 0, 0, bx3, -1), 0.5f, 1e-6f);
}

TEST_F(Reductions, MixedListsVectorsAndEmptyLists) {
  // Area 1 carrying 1 and volume 1 carrying 3, on one variable: the mean is 2.
  int square = make_mapped_part(1, Qua04, {scaled(0.5, {0.5, 0.5, 0})});
  int cube = make_mapped_part(2, Hex08, {scaled(0.5, {0.5, 0.5, 5})});
  ASSERT_GE(square, 0);
  ASSERT_GE(cube, 0);
  int v = add_file_var("mixed", SCALAR, PER_NODE);
  ASSERT_GT(v, 0);
  for (auto [slot, value] : {std::pair{square, 1.0f}, std::pair{cube, 3.0f}}) {
    ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
    for (int n = 1; n <= Parts[slot]->nnode; ++n) Parts[slot]->va[v]->rn->v[n] = value;
  }
  int both[] = {1, 2};
  EXPECT_NEAR(spat_mean(2, both, 0, 0, v, -1), 2.0f, 1e-6f);
  // A deleted part in the list is passed over.
  int with_dead[] = {1, 4000, 2, -3};
  EXPECT_NEAR(spat_mean(4, with_dead, 0, 0, v, -1), 2.0f, 1e-6f);
  // Empty or dead lists.
  int dead[] = {4000};
  EXPECT_EQ(volume_integral(0, nullptr, 0, 0, v, -1), 0.0f);
  EXPECT_EQ(surface_integral(1, dead, 0, 0, v, -1), 0.0f);
  EXPECT_EQ(spat_mean(1, dead, 0, 0, v, -1), Undef_value);
  EXPECT_EQ(spat_mean(0, both, 0, 0, v, -1), Undef_value);
  // A class other than 0 or 1 computes nothing; a scalar read as a vector is passed over.
  EXPECT_EQ(spat_mean(2, both, 0, 2, v, -1), 0.0f);
  EXPECT_EQ(surface_integral(2, both, 0, 1, v, 0), 0.0f);
  EXPECT_EQ(spat_mean(2, both, 0, 1, v, 3), Undef_value);

  // The magnitude of (0, 3, 4) is 5 on quadratic elements too; component 4 gives 0.
  int client = 10;
  for (int type : {Qua08, Tri06, Tet10, Hex20, Bar03, Pyr13, Pen15}) {
    int slot = make_mapped_part(client, type, {identity_map()});
    ASSERT_GE(slot, 0);
    int vec = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 0.0f : c == 1 ? 3.0f : 4.0f; });
    int elem = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int c) { return c == 0 ? 0.0f : c == 1 ? 3.0f : 4.0f; });
    int list[] = {client++};
    const double m = Ref_volume[type];
    Reduction member = type <= End1D ? line_integral : type <= End2D ? surface_integral : volume_integral;
    for (int var : {vec, elem}) {
      EXPECT_NEAR(member(1, list, 0, 1, var, 3), 5 * m, 1e-5 * m) << Canbe[type].name;
      EXPECT_NEAR(member(1, list, 0, 1, var, 2), 4 * m, 1e-5 * m) << Canbe[type].name;
      EXPECT_NEAR(spat_mean(1, list, 0, 1, var, 3), 5.0f, 1e-5f) << Canbe[type].name;
      EXPECT_EQ(member(1, list, 0, 1, var, 4), 0.0f) << Canbe[type].name;
      EXPECT_EQ(spat_mean(1, list, 0, 1, var, 4), 0.0f) << Canbe[type].name;
    }
  }
}

// Opposite vectors at the ends of a bar2: the magnitude is 1 at the centre, x is 0; an undefined
// node value enters as the number it is; a variable stored per element node never qualifies.
TEST_F(Reductions, BarVectorsUndefinedValuesAndLocations) {
  int slot = make_mapped_part(1, Bar02, {scaled(0.5, {0.5, 0, 0})});
  ASSERT_GE(slot, 0);
  int vec = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int n, int c) { return c == 0 ? (n == 1 ? 1.0f : -1.0f) : 0.0f; });
  int list[] = {1};
  struct Case {
    int component;
    double want;
  } cases[] = {{3, 1.0}, {0, 0.0}, {1, 0.0}, {4, 0.0}, {-1, 0.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(line_integral(1, list, 0, 1, vec, c.component), c.want, 1e-6) << c.component;
    EXPECT_NEAR(spat_mean(1, list, 0, 1, vec, c.component), c.want, 1e-6) << c.component;
  }
  const float saved = Undef_value;
  Undef_value = 1e6f;
  int undef = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return n == 1 ? 1e6f : 0.0f; });
  EXPECT_NEAR(line_integral(1, list, 0, 0, undef, -1), 5e5, 1.0);
  Undef_value = saved;
  int per_enode = add_part_variable(slot, 0, SCALAR, PER_ENOD, [](int, int) { return 1.0f; });
  ASSERT_GT(per_enode, 0);
  EXPECT_EQ(line_integral(1, list, 0, 0, per_enode, -1), 0.0f);
  EXPECT_EQ(spat_mean(1, list, 0, 0, per_enode, -1), Undef_value);
}

// Linear fields on mapped solids: the value at the centre times the volume is the exact integral.
TEST_F(Reductions, LinearFieldOnMappedSolids) {
  std::mt19937 rng(7);
  int client = 1;
  for (int type = Beg3D; type <= End3D; ++type) {
    Affine m = random_affine(rng, 1.0, 3);
    int slot = make_mapped_part(client, type, {m});
    ASSERT_GE(slot, 0);
    int one = coord_scalar(slot, [](double, double, double) { return 1.0; });
    int list[] = {client++};
    double vol = std::fabs(det3(m)) * Ref_volume[type];
    EXPECT_NEAR(volume_integral(1, list, 0, 0, one, -1) / vol, 1.0, 1e-5) << Canbe[type].name;
    EXPECT_NEAR(spat_mean(1, list, 0, 0, one, -1), 1.0, 1e-5) << Canbe[type].name;
  }
}

}  // namespace

namespace {

// Structured blocks: every cell type, and an iblanked block whose corner node is out.
TEST_F(Reductions, StructuredBlocks) {
  struct Case {
    const char* name;
    int ni, nj, nk;
    bool blank_corner;
    double line, surface, volume;
  };
  const std::vector<Case> cases = {
      {"bars", 3, 1, 1, false, 2, 0, 0},      {"plane", 3, 3, 1, false, 0, 4, 0},
      {"block", 3, 3, 3, false, 0, 0, 8},     {"blanked block", 3, 3, 3, true, 0, 0, 7},
      {"blanked plane", 3, 3, 1, true, 0, 3, 0},
  };
  int client = 1;
  for (const Case& c : cases) {
    int range[3][3] = {{0, c.ni - 1, 1}, {0, c.nj - 1, 1}, {0, c.nk - 1, 1}};
    int slot = add_block_part(client, range, c.blank_corner ? 2 : 1);
    ASSERT_GE(slot, 0) << c.name;
    PART* p = Parts[slot];
    if (c.blank_corner) {
      // Case data without partial cells: a cell with a blanked node is blanked whole.
      const int format = Data_format;
      Data_format = DF_CASE;
      p->iblank[ijk_to_part_node(slot, 1, 1, 1)].value = 0;
      p->iblank_sel = 1;
      set_struct_cell_words(slot);
      Data_format = format;
    }
    int one = coord_scalar(slot, [](double, double, double) { return 1.0; });
    int x = coord_scalar(slot, [](double x, double, double) { return x; });
    int list[] = {client++};
    EXPECT_NEAR(line_integral(1, list, 0, 0, one, -1), c.line, 1e-6) << c.name;
    EXPECT_NEAR(surface_integral(1, list, 0, 0, one, -1), c.surface, 1e-6) << c.name;
    EXPECT_NEAR(volume_integral(1, list, 0, 0, one, -1), c.volume, 1e-6) << c.name;
    EXPECT_NEAR(spat_mean(1, list, 0, 0, one, -1), 1.0, 1e-6) << c.name;
    // Without the blanked cell the mean of x moves off the middle of the block.
    double mean_x = c.blank_corner ? (c.nk > 1 ? (8.0 - 0.5) / 7 : (4.0 - 0.5) / 3) : 1.0;
    EXPECT_NEAR(spat_mean(1, list, 0, 0, x, -1), mean_x, 1e-6) << c.name;
    Outputs len = measure_part(slot, PF_LENGTH), area = measure_part(slot, PF_AREA), vol = measure_part(slot, PF_VOLUME);
    EXPECT_NEAR(len.length, c.line, 1e-6) << c.name;
    EXPECT_NEAR(area.area, c.surface, 1e-6) << c.name;
    EXPECT_NEAR(vol.volume, c.volume, 1e-6) << c.name;
  }
}

}  // namespace
