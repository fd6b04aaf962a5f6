// Developed surfaces pinned bit for bit: a flared tube with a pole on its axis, a twisted ring,
// a few odd quads and triangles, built by every projection type and built twice, must give the
// same coordinates, undeveloped positions and normals, pole copies, seam scalar and extents as
// the straightforward per-node build did. A fingerprint of all their bits stands for each case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipfixture.h"
#include "derived/devsurf.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"

using namespace corvexa_test;

namespace {

constexpr int PARENT = 5;
constexpr int DEST = 11;
constexpr int ALINE = 17;
constexpr int RING = 16;  // nodes round each row
constexpr int ROWS = 6;   // rows of the tube
constexpr int TWISTED = 3;  // the row turned off the common angles
constexpr int TUBE_NODES = RING * ROWS;
constexpr int APEX = TUBE_NODES + 1;    // on the axis above the last row
constexpr int ODD_FIRST = APEX + 1;     // nodes of the odd elements
constexpr int ODD_NODES = 8;
constexpr int NODES = APEX + ODD_NODES;

float row_radius(int k) { return 1.0f + 0.25f * static_cast<float>(k); }
float row_z(int k) { return 0.7f * static_cast<float>(k) - 0.2f; }
int tube_node(int j, int k) { return 1 + (j % RING) + k * RING; }

// The parent: quads round the tube, a triangle fan to the apex, and off the seam (angles near
// pi) a quad with three corners on a line, a quad of one point and a triangle.
int make_parent() {
  std::vector<std::vector<int>> quads, trias;
  for (int k = 0; k + 1 < ROWS; ++k)
    for (int j = 0; j < RING; ++j)
      quads.push_back({tube_node(j, k), tube_node(j + 1, k), tube_node(j + 1, k + 1), tube_node(j, k + 1)});
  for (int j = 0; j < RING; ++j) trias.push_back({tube_node(j, ROWS - 1), tube_node(j + 1, ROWS - 1), APEX});
  quads.push_back({ODD_FIRST, ODD_FIRST + 1, ODD_FIRST + 2, ODD_FIRST + 3});
  quads.push_back({ODD_FIRST + 4, ODD_FIRST + 4, ODD_FIRST + 4, ODD_FIRST + 4});
  trias.push_back({ODD_FIRST + 5, ODD_FIRST + 6, ODD_FIRST + 7});
  const int slot = make_elem_part(PARENT, NODES, Qua04, quads);
  if (slot < 0 || !add_elements(slot, Tri03, trias) || inpart_alloc(slot, PCOORD, 0, 3, NODES + 1, 1) != 1)
    return -1;
  PART* p = Parts[slot];
  p->twod = 2;
  auto put = [&](int n, double x, double y, double z) {
    p->coords[0][n] = static_cast<float>(x);
    p->coords[1][n] = static_cast<float>(y);
    p->coords[2][n] = static_cast<float>(z);
  };
  for (int k = 0; k < ROWS; ++k)
    for (int j = 0; j < RING; ++j) {
      const double a = 2.0 * M_PI * j / RING + (k == TWISTED ? 0.05 : 0.0);
      put(tube_node(j, k), row_radius(k) * std::cos(a), row_radius(k) * std::sin(a), row_z(k));
    }
  put(APEX, 0.0, 0.0, row_z(ROWS - 1) + 0.9);
  const double odd[ODD_NODES][3] = {{-3.0, 0.1, 0.0}, {-3.0, 0.2, 0.5}, {-3.0, 0.3, 1.0}, {-3.5, 0.4, 0.5},
                                    {-2.5, -0.3, 0.2}, {-2.0, 0.5, 0.1}, {-2.2, 0.9, 0.4}, {-2.6, 0.7, 0.8}};
  for (int i = 0; i < ODD_NODES; ++i) put(ODD_FIRST + i, odd[i][0], odd[i][1], odd[i][2]);
  return slot;
}

// A straight a-line up the tube's seam generator, two bars a row apart each.
bool make_aline() {
  constexpr int n = ROWS;
  std::vector<std::vector<int>> bars;
  for (int k = 1; k < n; ++k) bars.push_back({k, k + 1});
  const int a = make_elem_part(ALINE, n, Bar02, bars);
  if (a < 0 || inpart_alloc(a, PCOORD, 0, 3, n + 1, 1) != 1) return false;
  for (int k = 0; k < n; ++k) {
    Parts[a]->coords[0][k + 1] = row_radius(k);
    Parts[a]->coords[2][k + 1] = row_z(k);
  }
  return true;
}

struct Print {
  uint64_t h = 1469598103934665603ull;
  void word(uint32_t w) {
    for (int b = 0; b < 4; ++b) {
      h ^= (w >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  void real(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    word(w);
  }
  void rows(float* const* r, int n) {
    for (int c = 0; c < 3; ++c)
      for (int i = 1; i <= n; ++i) real(r ? r[c][i] : 0.0f);
  }
};

uint64_t fingerprint(const PART* d, const PART* parent) {
  Print f;
  f.word(static_cast<uint32_t>(d->nnode));
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    f.word(static_cast<uint32_t>(d->ne[t]));
    for (int e = 0; e < d->ne[t] && d->ele_con[t]; ++e)
      for (int j = 0; j < Conmany[t]; ++j) f.word(static_cast<uint32_t>(d->ele_con[t][e][j]));
  }
  f.rows(d->coords, d->nnode);
  f.rows(d->undev_coords, d->nnode);
  f.rows(d->undev_snorms, d->nnode);
  f.word(static_cast<uint32_t>(d->nundev_vertex));
  for (int k = 0; k < d->nundev_vertex; ++k) {
    f.word(static_cast<uint32_t>(d->undev_vertex[0][k]));
    f.word(static_cast<uint32_t>(d->undev_vertex[1][k]));
  }
  for (int i = 1; i <= parent->nnode; ++i) f.real(parent->va[Vfindex]->rn->v[i]);
  f.real(Dev_rmin);
  f.real(Dev_tmin);
  f.real(Dev_zmin);
  return f.h;
}

struct PinCase {
  int type;
  float xscale, yscale;
  uint64_t print;
};

using DevPin = ClipTest;

TEST_F(DevPin, EveryProjectionKeepsItsBits) {
  const PinCase cases[] = {
      {PROJ_R_Z, 2.0f, 2.0f, 0xc4498f48c39945c0ull},
      {PROJ_RTHETA_Z, 1.5f, 0.75f, 0x93fc4e6b1f112140ull},
      {PROJ_S_RTHETA, 0.5f, 3.0f, 0x7baadb64cac238f2ull},
      {PROJ_M_THETA, 1.25f, 2.0f, 0xd340200cf100a1e9ull},
      {PROJ_S_R, 3.0f, 0.25f, 0x7f65d592cb37e614ull},
      {PROJ_RTHETA_R, 1.0f, 1.0f, 0x9f86cc67f1edb504ull},
  };
  const int pslot = make_parent();
  ASSERT_GE(pslot, 0);
  ASSERT_TRUE(make_aline());
  for (const PinCase& c : cases) {
    // The second build refills the part of the first.
    for (int build = 0; build < 2; ++build) {
      float origin[3] = {0.0f, 0.0f, -0.5f}, axis[3] = {0.0f, 0.0f, 2.0f}, seam[3] = {3.0f, 0.0f, 0.0f};
      ASSERT_EQ(dev_surf_part(PARENT, DEST, ALINE, static_cast<int16_t>(c.type), c.xscale, c.yscale, origin, axis,
                              seam),
                1)
          << c.type;
      const PART* d = Parts[Part_cross[DEST]];
      ASSERT_GT(d->nnode, NODES) << "the seam twins";
      ASSERT_GT(d->nundev_vertex, 0) << "the apex copies";
      EXPECT_EQ(fingerprint(d, Parts[pslot]), c.print) << "type " << c.type << " build " << build << ": 0x"
                                                       << std::hex << fingerprint(d, Parts[pslot]);
    }
  }
}

// A band of the tube between 0.2 and 1.4 rad has nothing to split: the developed part is a whole
// copy of it, placed by the rows its seam scalar measured.
TEST_F(DevPin, WholeCopyKeepsItsBits) {
  constexpr int ARC = 9;
  std::vector<std::vector<int>> quads;
  for (int k = 0; k + 1 < ROWS; ++k)
    for (int j = 0; j + 1 < ARC; ++j) {
      const int a = 1 + j + k * ARC, b = a + ARC;
      quads.push_back({a, a + 1, b + 1, b});
    }
  const int slot = make_elem_part(PARENT, ARC * ROWS, Qua04, quads);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, ARC * ROWS + 1, 1), 1);
  PART* p = Parts[slot];
  p->twod = 2;
  for (int k = 0; k < ROWS; ++k)
    for (int j = 0; j < ARC; ++j) {
      const double a = 0.2 + 0.15 * j;
      p->coords[0][1 + j + k * ARC] = static_cast<float>(row_radius(k) * std::cos(a));
      p->coords[1][1 + j + k * ARC] = static_cast<float>(row_radius(k) * std::sin(a));
      p->coords[2][1 + j + k * ARC] = row_z(k);
    }
  float origin[3] = {0.0f, 0.0f, 0.0f}, axis[3] = {0.0f, 0.0f, 1.0f}, seam[3] = {1.0f, 0.0f, 0.0f};
  ASSERT_EQ(dev_surf_part(PARENT, DEST, -1, PROJ_S_RTHETA, 1.5f, 0.5f, origin, axis, seam), 1);
  const PART* d = Parts[Part_cross[DEST]];
  ASSERT_EQ(d->nnode, ARC * ROWS);
  EXPECT_EQ(fingerprint(d, p), 0x3ccce2eda0f16148ull) << "0x" << std::hex << fingerprint(d, p);
}

}  // namespace
