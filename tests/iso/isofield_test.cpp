// The per-part field cache and the scalar field builder: what is reused and what recomputed,
// the weighted components, the frame coordinates and their corrections on the axes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "iso/isofield.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class IsoField : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    reset_time_state();
    for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
    Time11 = ISO_UNSET_F;
    Iso_field_redo = 0;
    Field_memo = FIELD_MEMO{-1, -1, ISO_UNSET_F, ISO_UNSET_F, ISO_UNSET_F};
    a_ = make_iso_lattice(1, Hex08, 2);
    b_ = make_iso_lattice(2, Hex08, 2);
    // A vector (x, 2y, -z) + (1, 1, 1) on both.
    vec_ = add_part_variable(a_, 0, VECTOR, PER_NODE, [this](int n, int c) { return comp(a_, n, c); });
    ASSERT_EQ(inpvar_alloc(b_, 0, vec_, PER_NODE, 1), 1);
    for (int n = 1; n <= Parts[b_]->nnode; ++n)
      for (int c = 0; c < 3; ++c) Parts[b_]->va[vec_]->rn->v[3 * n + c] = comp(b_, n, c);
  }
  void TearDown() override {
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  static float comp(int slot, int n, int c) {
    const float m[3] = {1, 2, -1};
    return m[c] * Parts[slot]->coords[c][n] + 1.0f;
  }
  int prep(std::vector<int> slots, int kind, float x, float y, float z, int frame = 0, const float* m = Identity,
           std::vector<float>* levels = nullptr, bool isovolume = false) {
    std::vector<float> own{0.0f};
    std::vector<float>& l = levels ? *levels : own;
    field_ = iso_var_ = -7;
    return iso_prepare_field(static_cast<int>(slots.size()), slots.data(), kind, vec_, x, y, z, frame, m,
                             isovolume ? 1 : 0, static_cast<int>(l.size()), l.data(), &field_, &iso_var_);
  }
  float* field(int slot) { return Parts[slot]->va[Vfindex]->rn->v; }
  int a_ = -1, b_ = -1, vec_ = -1, field_ = -7, iso_var_ = -7;
};

TEST_F(IsoField, WeightedComponentsAreReusedUntilSomethingChanges) {
  ASSERT_EQ(prep({a_}, 1, 0, 0, 0), 1);
  EXPECT_EQ(field_, Vfindex);
  EXPECT_EQ(iso_var_, vec_);
  EXPECT_EQ(Reload11[a_], 1);
  EXPECT_EQ(Type11[a_], 1);
  EXPECT_EQ(Var11[a_], vec_);
  const PART* p = Parts[a_];
  for (int n = 1; n <= p->nnode; ++n) {
    const float* v = p->va[vec_]->rn->v + 3 * n;
    EXPECT_FLOAT_EQ(field(a_)[n], std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) << "magnitude";
  }
  // The same request again computes nothing.
  field(a_)[1] = 999.0f;
  ASSERT_EQ(prep({a_}, 1, 0, 0, 0), 1);
  EXPECT_EQ(Reload11[a_], 0);
  EXPECT_EQ(field(a_)[1], 999.0f);
  // One weight changed by the smallest step recomputes: weighted sum.
  const float w = std::nextafter(0.0f, 1.0f);
  ASSERT_EQ(prep({a_}, 1, 1.0f, w, 2.0f), 1);
  EXPECT_EQ(Reload11[a_], 1);
  for (int n = 1; n <= p->nnode; ++n) {
    const float* v = p->va[vec_]->rn->v + 3 * n;
    EXPECT_EQ(field(a_)[n], 1.0f * v[0] + w * v[1] + 2.0f * v[2]);
  }
  // The redo flag forces.
  Iso_field_redo = 1;
  ASSERT_EQ(prep({a_}, 1, 1.0f, w, 2.0f), 1);
  EXPECT_EQ(Reload11[a_], 1);
  Iso_field_redo = 0;
  // Kind 0 names the variable itself and leaves Reload11 alone.
  ASSERT_EQ(prep({a_}, 0, 0, 0, 0), 1);
  EXPECT_EQ(field_, vec_);
  EXPECT_EQ(Type11[a_], 0);
  EXPECT_EQ(Reload11[a_], 1);
  // Any other kind names no field.
  ASSERT_EQ(prep({a_}, 4, 0, 0, 0), 1);
  EXPECT_EQ(field_, -1);
  zero_out_iso_save_stuff(a_);
  EXPECT_EQ(Type11[a_], -1);
  EXPECT_EQ(Var11[a_], -1);
  EXPECT_EQ(Xcomp11[a_], -99.0f);
  EXPECT_EQ(D11[a_], -99.0f);
  EXPECT_EQ(Frame11[a_], -1);
  EXPECT_EQ(Reload11[a_], 0);
}

TEST_F(IsoField, ATimeChangeRecomputesEveryParentOnce) {
  ASSERT_NE(make_tset(1, {0.0f, 1.0f, 2.0f}), nullptr);
  ASSERT_EQ(prep({a_, b_}, 1, 1, 0, 0), 1);
  ASSERT_EQ(prep({a_, b_}, 1, 1, 0, 0), 1);
  EXPECT_EQ(Reload11[a_] + Reload11[b_], 0);
  set_tspan_cur_time(vec_, 0, 1.0f);
  // Two isosurfaces in one recompute pass, one parent each: both see the new time.
  ASSERT_EQ(prep({a_}, 1, 1, 0, 0), 1);
  EXPECT_EQ(Reload11[a_], 1);
  ASSERT_EQ(prep({b_}, 1, 1, 0, 0), 1);
  EXPECT_EQ(Reload11[b_], 1);
  EXPECT_EQ(Time11, 1.0f);
  EXPECT_EQ(Time11_part[a_], 1.0f);
  ASSERT_EQ(prep({a_, b_}, 1, 1, 0, 0), 1);
  EXPECT_EQ(Reload11[a_] + Reload11[b_], 0) << "the second request at the same time reuses";
}

TEST_F(IsoField, FrameCoordinates) {
  // Rectangular: x' of the frame moved by (-1, 0, 0).
  float m[16];
  std::copy(Identity, Identity + 16, m);
  m[12] = -1.0f;
  ASSERT_EQ(prep({a_}, 2, 1, 0, 0, 0, m), 1);
  EXPECT_EQ(field_, Vfindex);
  EXPECT_EQ(iso_var_, -1) << "a coordinate field has no iso variable";
  EXPECT_EQ(Type11[a_], 3);
  const PART* p = Parts[a_];
  for (int n = 1; n <= p->nnode; ++n) EXPECT_EQ(field(a_)[n], p->coords[0][n] - 1.0f);
  // The third column is not compared; the first is.
  m[2] = 5.0f;
  ASSERT_EQ(prep({a_}, 2, 1, 0, 0, 0, m), 1);
  EXPECT_EQ(Reload11[a_], 0);
  m[0] = 2.0f;
  ASSERT_EQ(prep({a_}, 2, 1, 0, 0, 0, m), 1);
  EXPECT_EQ(Reload11[a_], 1);
  // All weights 0: the distance from the frame origin whatever the frame.
  for (int frame : {0, 1, 2}) {
    ASSERT_EQ(prep({a_}, 2, 0, 0, 0, frame, Identity), 1);
    EXPECT_EQ(Reload11[a_], 1);
    for (int n = 1; n <= p->nnode; ++n) {
      const double x = p->coords[0][n], y = p->coords[1][n], z = p->coords[2][n];
      EXPECT_NEAR(field(a_)[n], std::sqrt(x * x + y * y + z * z), 1e-6);
    }
  }
}

TEST_F(IsoField, AngleFieldsAndTheirAxes) {
  // Cylindrical angle plane at 45 degrees about z: r sin(theta - 45), recomputed at every request.
  std::vector<float> levels{45.0f, 45.0f};
  ASSERT_EQ(prep({a_}, 2, 0, 1, 0, 1, Identity, &levels), 1);
  EXPECT_EQ(levels, (std::vector<float>{0.0f, 0.0f})) << "cut at 0";
  EXPECT_EQ(Reload11[a_], 1);
  const PART* p = Parts[a_];
  for (int n = 1; n <= p->nnode; ++n) {
    const double x = p->coords[0][n], y = p->coords[1][n];
    if (x == 0 && y == 0) {
      EXPECT_EQ(field(a_)[n], 0.0f) << "on the axis";
    } else {
      EXPECT_NEAR(field(a_)[n], std::sqrt(x * x + y * y) * std::sin(std::atan2(y, x) - M_PI / 4), 1e-5);
    }
  }
  levels = {45.0f};
  ASSERT_EQ(prep({a_}, 2, 0, 1, 0, 1, Identity, &levels), 1);
  EXPECT_EQ(Reload11[a_], 1) << "nothing changed, still recomputed";
  // An isovolume's bounds shift with the angle.
  levels = {30.0f, 50.0f};
  ASSERT_EQ(prep({a_}, 2, 0, 1, 0, 1, Identity, &levels, true), 1);
  EXPECT_EQ(levels, (std::vector<float>{0.0f, 20.0f}));
  // Spherical polar angle in degrees; the origin gets the level itself.
  levels = {30.0f};
  ASSERT_EQ(prep({a_}, 2, 0, 1, 0, 2, Identity, &levels), 1);
  EXPECT_EQ(levels[0], 30.0f) << "not an angle-plane field: the level stays";
  for (int n = 1; n <= p->nnode; ++n) {
    const double x = p->coords[0][n], y = p->coords[1][n], z = p->coords[2][n];
    const double r = std::sqrt(x * x + y * y + z * z);
    if (r == 0) {
      EXPECT_EQ(field(a_)[n], 30.0f) << "the origin";
    } else {
      EXPECT_NEAR(field(a_)[n], std::acos(z / r) * 180.0 / M_PI, 1e-3);
    }
  }
}

TEST_F(IsoField, UndefinedVectorsAndElementFields) {
  // A vector that may hold undefined values: an undefined first component gives an undefined
  // field value, and its cells leave the iso-cell list.
  Parts[a_]->va[vec_]->rn->v[3 * 1] = Undef_value;
  Vars[vec_]->undef = 1;
  ASSERT_EQ(prep({a_}, 1, 1, 1, 1), 1);
  EXPECT_EQ(field(a_)[1], Undef_value);
  EXPECT_NE(Vars[Vfindex]->undef, 0);
  float band = 0, mx = 0;
  int nspan = 0;
  free_current_isocell_lists(0);
  ASSERT_EQ(create_isolists(a_, Vfindex, &band, &mx, 2.0f, &nspan, 0), 1);
  for (int i = 0; i < N_isocells; ++i) EXPECT_NE(Isocell[i].cell, 0) << "the cell at node 1 is dropped";
  EXPECT_EQ(N_isocells, 7);
  // A per-element vector gives a per-element field, not yet averaged to the nodes.
  const int ev = add_part_variable(b_, 0, VECTOR, PER_ELEM, [](int i, int c) { return c == 2 ? 1.0f * i : 0.0f; });
  std::vector<float> l{0.0f};
  int fv = -1, iv = -1;
  const int slots[1] = {b_};
  ASSERT_EQ(iso_prepare_field(1, slots, 1, ev, 0, 0, 3, 0, Identity, 0, 1, l.data(), &fv, &iv), 1);
  const PVAR* f = Parts[b_]->va[Vfindex];
  ASSERT_NE(f->re, nullptr);
  for (int e = 0; e < Parts[b_]->ne[Hex08]; ++e) EXPECT_EQ(f->re->e[Hex08][e][0], 3.0f * e);
  EXPECT_FALSE(pvar_averaged(f));
}

}  // namespace
