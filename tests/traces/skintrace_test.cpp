// The building blocks of surface traces on a built skin: the Runge-Kutta step inside one wedge,
// the cut at a side face, the wedge step length and the values at a surface point.
#include "traces/skintrace.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "elements/skinshape.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "support/elemfixture.h"
#include "traces/skin.h"

using namespace corvexa_test;

namespace {

// The unit quad in z = 0 with a per-node velocity and scalar, its skin (wedge 0 stands on (0, 0),
// (1, 0) and the centre, from z = -0.5 to 0.5) and wedge 0's scratch.
class SkinStep : public ElementTest {
 protected:
  void make(const std::function<float(int, int)>& vel) {
    slot_ = make_element_part(0, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_GE(slot_, 0);
    var_ = add_part_variable(slot_, 0, VECTOR, PER_NODE, vel);
    sc_ = add_part_variable(slot_, 0, SCALAR, PER_NODE, [](int n, int) { return 10.0f * n; });
    for (int v : {var_, sc_}) Vars[v]->active = 1;
    ++Vsum.numactvec;
    ++Vsum.numactsca;
    ASSERT_EQ(onetime_alloc_for_skin_variables(), 0);
    ASSERT_EQ(build_skin_part(slot_, 0), 0);
    int hp = -1, he = -1, ht = -1;
    ASSERT_EQ(tangent_skin_vectors(slot_, var_, 0, &hp, &he, &ht, 0.0f), 1);
  }
  TracePos wedge0() const { return {slot_, 0, Pen06}; }
  // The wedge test of p in wedge 0 (-1 inside), with p's weights.
  int locate(const float* p, double* w) {
    TracePos a = wedge0();
    double ev[3] = {}, pt[3] = {};
    return search_from_skin(p[0], p[1], p[2], &a.part, 0, &a.elem, &a.type, w, -1, ev, pt);
  }
  float* scratch(int var, int k) { return Parts[slot_]->skin->va[var]->rn->v + k * var_type_floats(Vars[var]->type); }
  void set_velocity_scratch(float x, float y, float z) {
    for (int k = 0; k < 6; ++k) {
      float* v = scratch(var_, k);
      v[0] = x;
      v[1] = y;
      v[2] = z;
    }
  }
  struct Step {
    int result = 0, code = -1, face = SKIN_FACE_NONE;
    float d[3] = {0, 0, 0};
    float step = 0;
  };
  Step step_from(const float* p, float step, float estep, const float* fac, float dir, int where = -1) {
    TraceRow pts[1] = {{p[0], p[1], p[2]}};
    double w[TRACE_WEIGHTS] = {};
    EXPECT_EQ(locate(p, w), where);
    Step s;
    s.step = step;
    TracePos at = wedge0();
    s.result = step_dt_skin(&at, 0, var_, s.d, w, fac, &s.step, dir, pts, &s.code, estep, &s.face);
    EXPECT_EQ(at.elem, 0) << "the step keeps to its wedge";
    return s;
  }
  int slot_ = -1, var_ = -1, sc_ = -1;
};

const float ONES[3] = {1, 1, 1};

TEST_F(SkinStep, FullStepsInsideTheWedge) {
  struct Case {
    float v[3], fac[3], dir, step, want[3];
  } cases[] = {
      {{1, 0, 0}, {1, 1, 1}, 1, 0.05f, {0.05f, 0, 0}},
      {{1, 0, 0}, {2, 1, 1}, -1, 0.05f, {-0.1f, 0, 0}},
      {{0.5f, 0.25f, 0}, {1, 2, 1}, 1, 0.1f, {0.05f, 0.05f, 0}},
      {{0, 0, 0}, {1, 1, 1}, 1, 0.05f, {0, 0, 0}},
  };
  make([](int, int c) { return c == 0 ? 1.0f : 0.0f; });
  const float p[3] = {0.5f, 0.2f, 0.0f};
  for (const Case& k : cases) {
    set_velocity_scratch(k.v[0], k.v[1], k.v[2]);
    Step s = step_from(p, k.step, 1.0f, k.fac, k.dir);
    EXPECT_EQ(s.result, 1);
    EXPECT_FLOAT_EQ(s.step, k.step);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.d[c], k.want[c], 1e-6) << c;
  }
}

TEST_F(SkinStep, LeavingTheLayerHalvesUntilTheFloor) {
  make([](int, int) { return 0.0f; });
  // Straight up from z = 0.3: a stage beyond z = 0.5 leaves through the upper triangle.
  set_velocity_scratch(0, 0, 1);
  const float p[3] = {0.5f, 0.2f, 0.3f};
  Step s = step_from(p, 4.0f, 1.0f, ONES, 1);
  EXPECT_EQ(s.result, 1);
  EXPECT_FLOAT_EQ(s.step, 0.125f);
  EXPECT_NEAR(s.d[2], 0.125f, 1e-6);
  // With an element step of 4 the floor is 0.4: the step at 0.25 still leaves, and none is made.
  s = step_from(p, 4.0f, 4.0f, ONES, 1);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.code, 0);
}

TEST_F(SkinStep, SideFacesEndTheStepOnThem) {
  make([](int, int c) { return c == 0 ? 1.0f : 0.0f; });
  // Along +x from (0.5, 0.2) side face 1 (x + y = 1) is met at x = 0.8: shortened to end there.
  const float p[3] = {0.5f, 0.2f, 0.0f};
  Step s = step_from(p, 1.0f, 1.0f, ONES, 1);
  EXPECT_EQ(s.result, SKIN_RAN_OFF);
  EXPECT_EQ(s.face, 1);
  EXPECT_EQ(s.code, 1);
  EXPECT_NEAR(s.d[0], 0.3f, 1e-5);
  EXPECT_NEAR(s.d[1], 0.0f, 1e-6);
  EXPECT_NEAR(s.step, 0.3f, 1e-5);
  // Parallel to side face 2 (y = x) from beyond it: the stage displacement is taken whole, in
  // the time it takes.
  set_velocity_scratch(1, 1, 0);
  const float q[3] = {0.45f, 0.5f, 0.0f};
  s = step_from(q, 0.02f, 1.0f, ONES, 1, 2);
  EXPECT_EQ(s.result, SKIN_RAN_OFF);
  EXPECT_EQ(s.face, 2);
  EXPECT_EQ(s.code, 2);
  EXPECT_NEAR(s.d[0], 0.01f, 1e-7);
  EXPECT_NEAR(s.d[1], 0.01f, 1e-7);
  EXPECT_NEAR(s.step, 0.01f, 1e-7);
}

TEST(SkinIntercept, Codes) {
  const float N[3] = {1, 0, 0}, X[3] = {0, 0, 0};
  const double F[3] = {0.5, 0, 0};
  const float fac[3] = {2, 3, 4};  // already in D: not applied again
  struct Case {
    float D[3];
    int code;
    float d0, step;
  } cases[] = {
      {{1, 0, 0}, 1, 0.5f, 1.0f},     // met half way
      {{-1, 0, 0}, 0, 0.0f, 0.0f},    // the face lies behind
      {{0.4f, 0, 0}, 2, 0.4f, 2.0f},  // not reached: whole
      {{0, 1, 0}, 2, 0.0f, 2.0f},     // parallel
  };
  for (const Case& k : cases) {
    float step = 2.0f, d[3] = {9, 9, 9};
    EXPECT_EQ(skin_intercept(N, X, F, k.D, &step, d, fac), k.code);
    EXPECT_FLOAT_EQ(d[0], k.d0);
    EXPECT_FLOAT_EQ(step, k.step);
  }
}

TEST_F(SkinStep, WedgeStepLength) {
  make([](int, int) { return 0.0f; });
  // Wedge 0 spans 1 along x, 0.5 along y and 1 (the skin's thickness) along z.
  struct Case {
    float v[3];
    int spe;
    float want;
  } cases[] = {
      {{2, 0, 0}, 4, 1.0f / 8 * 0.75f},
      {{2, 0, 0}, 0, 1.0f / 2 * 0.75f},        // below 1 counts as 1
      {{0, 1, 0}, 2, 0.5f / 2 * 0.75f},
      {{1e-5f, 0, 0}, 4, 1.0f * 100000 * 0.75f},  // slow: length x 100000
      {{0, 0, 0}, 4, 2.5f * 0.3333f * 100000 * 0.75f},
  };
  for (const Case& k : cases) {
    set_velocity_scratch(k.v[0], k.v[1], k.v[2]);
    EXPECT_NEAR(step_size_skin(slot_, Pen06, 0, k.spe, var_), k.want, k.want * 1e-5) << k.v[0] << " " << k.spe;
  }
}

TEST_F(SkinStep, ValuesComeFromTheScratchAndTheSkinNormals) {
  make([](int, int c) { return c == 0 ? 1.0f : 0.0f; });
  const float p[3] = {0.5f, 0.2f, 0.0f};
  double w[TRACE_WEIGHTS] = {};
  ASSERT_EQ(locate(p, w), -1);
  float srow[3] = {-1, -1, -1}, vrow0[9] = {}, vrow1[9] = {};
  float* srows[1] = {srow};
  float* vrows[2] = {vrow0, vrow1};
  const int slis[1] = {sc_}, vlis[2] = {var_, Vfindex};
  attach_values_skin(slot_, 0, Pen06, 1, w, 1, slis, srows, 2, vlis, vrows);
  // Corners of wedge 0: nodes 1 (10), 2 (20) and the centre (mean 25).
  double want = 0;
  const float corner[3] = {10, 20, 25};
  for (int k = 0; k < 6; ++k) want += corner[k % 3] * w[k + 1];
  EXPECT_NEAR(srow[1], want, 1e-4);
  EXPECT_FLOAT_EQ(vrow0[3], 1.0f);
  EXPECT_FLOAT_EQ(vrow1[5], 1.0f) << "normal (0, 0, 1)";
  // The scratch, not the part, gives the values; the skin's node normals give the field.
  for (int k = 0; k < 6; ++k) *scratch(sc_, k) = 7.0f;
  PART* skin = Parts[slot_]->skin;
  const int* row = skin->ele_con[Pen06][0];
  for (int k = 0; k < 6; ++k) {
    float* n = skin->va[Vfindex]->rn->v + 3 * row[k];
    n[0] = 1.0f;
    n[2] = 0.0f;
  }
  attach_values_skin(slot_, 0, Pen06, 2, w, 1, slis, srows, 2, vlis, vrows);
  EXPECT_NEAR(srow[2], 7.0f, 1e-5);
  EXPECT_NEAR(vrow1[6], 1.0f, 1e-5);
  EXPECT_NEAR(vrow1[8], 0.0f, 1e-6);
  // An unlocated point writes nothing.
  attach_values_skin(slot_, -1, Pen06, 0, w, 1, slis, srows, 2, vlis, vrows);
  EXPECT_FLOAT_EQ(srow[0], -1.0f);
}

}  // namespace
