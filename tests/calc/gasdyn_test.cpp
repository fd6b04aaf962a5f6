// Gas-dynamics workers per node and per element against worked states, their checks, and the
// commands in-process with their words, companion rules and re-evaluation rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calc/calccmd.h"
#include "calc/compval.h"
#include "calc/pfunc.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"

using corvexa_test::add_part_variable;

namespace {

// The tests put constant fields and a marked result straight onto one hex part, call the pf_
// workers without a command, and read single points back. sc(), vec() and result() add to the part
// in slot_, so that part must exist first. pf_pressure takes PVAR pointers, with null for a
// missing field; the other workers take variable numbers, with -1 in that role, and a constant
// argument then supplies the value.
class GasWorkers : public corvexa_test::WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    slot_ = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
    ASSERT_GE(slot_, 0);
  }
  PART* part() { return Parts[slot_]; }
  int sc(int loc, float value) { return add_part_variable(slot_, 0, SCALAR, loc, [value](int, int) { return value; }); }
  int vec(int loc, float x, float y, float z) {
    return add_part_variable(slot_, 0, VECTOR, loc, [=](int, int c) { return c == 0 ? x : c == 1 ? y : z; });
  }
  // Makes the output variable for a worker. The -7 fill shows whether a point was written, since
  // none of the worked results is -7. Clearing defined and undef on the part makes a later 1 there
  // the worker's own doing, and armed sets the variable's own undef flag, which turns on the test
  // for undefined values.
  int result(int loc, bool armed) {
    int v = add_part_variable(slot_, 0, SCALAR, loc, [](int, int) { return -7.0f; });
    Vars[v]->origin = VORIG_COMPUTED;
    Vars[v]->undef = armed ? 1 : 0;
    part()->va[v]->defined = 0;
    part()->va[v]->undef = 0;
    return v;
  }
  // Node values count from 1, so this is the first node, while element values count from 0, so
  // index 1 is the second hex.
  float first(int v, int loc) {
    PVAR* pv = part()->va[v];
    return loc == PER_NODE ? pv->rn->v[1] : pv->re->e[Hex08][1][0];
  }
  // Turns a variable number into the pointer pf_pressure wants, mapping -1 to null just as the
  // other workers read it as no field.
  PVAR* st(int v) { return v >= 0 ? part()->va[v] : nullptr; }
  int slot_ = -1;
};

TEST_F(GasWorkers, WorkedStates) {
  for (int loc : {PER_NODE, PER_ELEM}) {
    SCOPED_TRACE(loc);
    fresh();
    // The part is made again after fresh(), so the second pass does not add its variables to the
    // part of the first.
    slot_ = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
    int rho = sc(loc, 1.0f), e = sc(loc, 2.5f), v = vec(loc, 1, 0, 0), gam = sc(loc, 1.4f);
    int p = result(loc, false);
    // With density 1, energy 2.5 and speed 1, the pressure is (1.4 - 1) * (2.5 - 0.5 * 1 * 1) =
    // 0.8. The density constant 0 does no harm here because a density field is given.
    EXPECT_EQ(pf_pressure(slot_, st(rho), 0.0f, st(e), nullptr, 1.4f, st(v), st(p)), 0);
    EXPECT_NEAR(first(p, loc), 0.8f, 1e-6f);
    int p2 = result(loc, false);
    // The roles are swapped: the density comes from its constant and the ratio from a field, so
    // the ratio constant 0 must be ignored.
    EXPECT_EQ(pf_pressure(slot_, nullptr, 1.0f, st(e), st(gam), 0.0f, st(v), st(p2)), 0) << "constant density";
    EXPECT_NEAR(first(p2, loc), 0.8f, 1e-6f);
    int t = result(loc, false);
    // Internal energy per mass is 2.5 / 1 - 0.5 = 2, and the gas constant 0.4 over (1.4 - 1) gives
    // a specific heat of 1, so the temperature is 2.
    pf_temp(rho, e, -1, v, t, part(), 0.4f, 0.0f, 1.4f);
    EXPECT_NEAR(first(t, loc), 2.0f, 1e-6f);
    int m = result(loc, false);
    // The pressure is 0.8 as above, so the squared sound speed is 1.4 * 0.8 / 1 = 1.12 and the
    // Mach number is 1 / sqrt(1.12) = 0.94491.
    EXPECT_EQ(pf_mach(rho, e, v, m, part(), 1.4f, 0.0f), 0) << "momentum (1, 0, 0) with rho 1";
    EXPECT_NEAR(first(m, loc), 0.94491f, 1e-5f);
    int rho2 = sc(loc, 2.0f), pr = sc(loc, 1.0f), v2 = vec(loc, 3, 4, 0);
    int tp = result(loc, false), ke = result(loc, false), ke_c = result(loc, false);
    // Speed squared is 9 + 16 = 25, so the kinetic energy is 0.5 * 2 * 25 = 25 and the total
    // pressure adds the static 1 to reach 26.
    pf_ptotal(pr, rho2, v2, tp, part(), 0.0f);
    pf_ke(rho2, v2, ke, part(), 0.0f);
    // Density 2 as a constant must give the same 25 as the density field did.
    pf_ke(-1, v2, ke_c, part(), 2.0f);
    EXPECT_FLOAT_EQ(first(tp, loc), 26.0f);
    EXPECT_FLOAT_EQ(first(ke, loc), 25.0f);
    EXPECT_FLOAT_EQ(first(ke_c, loc), 25.0f);
    double q = 0;
    // The single-point routine works in double, which is why its tolerance is far tighter than
    // those of the float fields.
    get_pressure(1.0, 2.5, 1.4, 1.0, 0.0, 0.0, &q);
    EXPECT_NEAR(q, 0.8, 1e-12);
  }
}

// The kinetic part is 0.5 * 2 * 2 / 1 = 2, so energies 1 and 2 leave -1 and exactly 0. The second
// case pins the limit: zero is refused as well as negative.
TEST_F(GasWorkers, MachRefusesANonPositiveInternalEnergy) {
  for (float e_value : {1.0f, 2.0f}) {  // momentum 2 with rho 1: h = e - 2, < 0 and = 0
    for (int loc : {PER_NODE, PER_ELEM}) {
      SCOPED_TRACE(e_value);
      int rho = sc(loc, 1.0f), e = sc(loc, e_value), m = vec(loc, 2, 0, 0);
      int r = result(loc, false);
      testing::internal::CaptureStderr();
      // The error code comes back both as the return value and in the global Cx_err, and the
      // message names the worker.
      EXPECT_EQ(pf_mach(rho, e, m, r, part(), 1.4f, 0.0f), 11);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("Unphysical data, Energy value <= 0."), std::string::npos);
      EXPECT_NE(err.find("pf_mach"), std::string::npos);
      EXPECT_EQ(Cx_err, 11);
      EXPECT_FLOAT_EQ(first(r, loc), -7.0f) << "later points untouched";
      if (loc == PER_NODE) {
        EXPECT_FLOAT_EQ(part()->va[r]->rn->v[2], -7.0f);
      }
      // Cx_err is global and would otherwise carry the 11 into the next pass.
      Cx_err = 0;
    }
  }
}

TEST_F(GasWorkers, ChecksAndUndefinedDensity) {
  const float u = Undef_value;
  int rho = sc(PER_NODE, 1.0f), e = sc(PER_NODE, 2.5f), v = vec(PER_NODE, 1, 0, 0);
  // gamma 1, density constant 0: reported, nothing written
  int p = result(PER_NODE, false);
  testing::internal::CaptureStderr();
  // The ratio must be above 1, because gamma - 1 is a factor of the pressure; exactly 1 is
  // refused.
  EXPECT_EQ(pf_pressure(slot_, st(rho), 0.0f, st(e), nullptr, 1.0f, st(v), st(p)), 11);
  int t = result(PER_NODE, false);
  // With -1 for the density the constant 0 is what counts, and the temperature divides by it. The
  // result of this call is not looked at, so the message and the defined flag are the evidence.
  pf_temp(-1, e, -1, v, t, part(), 0.4f, 0.0f, 1.4f);
  int k = result(PER_NODE, false);
  // A negative density constant must also leave the result undefined.
  pf_ke(-1, v, k, part(), -2.0f);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unphysical data, Ratio of Specific Heats <= 1."), std::string::npos);
  EXPECT_NE(err.find("Unphysical data, Density value = 0."), std::string::npos);
  // result() cleared defined beforehand, so 0 here means that the workers stopped before marking
  // their output as filled.
  for (int r : {p, t, k}) EXPECT_EQ(part()->va[r]->defined, 0);
  Cx_err = 0;
  // An energy field with a 0 stops the temperature, not the pressure.
  int e0 = add_part_variable(slot_, 0, SCALAR, PER_NODE, [](int n, int) { return n == 3 ? 0.0f : 2.5f; });
  int p0 = result(PER_NODE, false), t0 = result(PER_NODE, false);
  testing::internal::CaptureStderr();
  // At node 3 the formula gives 0.4 * (0 - 0.5) = -0.2, yet the pressure worker still succeeds: it
  // has no check on the energy's sign.
  EXPECT_EQ(pf_pressure(slot_, st(rho), 0.0f, st(e0), nullptr, 1.4f, st(v), st(p0)), 0);
  pf_temp(rho, e0, -1, v, t0, part(), 0.4f, 0.0f, 1.4f);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unphysical data, Total Energy value <= 0."), std::string::npos);
  EXPECT_EQ(part()->va[p0]->defined, 1);
  EXPECT_EQ(part()->va[t0]->defined, 0);
  Cx_err = 0;
  // An undefined density under an armed test: undefined in all five.
  int ru = add_part_variable(slot_, 0, SCALAR, PER_NODE, [u](int n, int) { return n == 1 ? u : 1.0f; });
  // The part's own flag on the source has to say that undefined values are present, besides the
  // marker at node 1.
  part()->va[ru]->undef = 1;
  int pr = sc(PER_NODE, 1.0f);
  int rs[5];
  // Armed results, unlike the earlier ones, since this case is about the handling of undefined
  // input.
  for (int& r : rs) r = result(PER_NODE, true);
  // An undefined input point is not an error, so the return is 0 here, unlike for unphysical data.
  EXPECT_EQ(pf_mach(ru, e, v, rs[0], part(), 1.4f, 0.0f), 0);
  EXPECT_EQ(pf_pressure(slot_, st(ru), 0.0f, st(e), nullptr, 1.4f, st(v), st(rs[1])), 0);
  pf_temp(ru, e, -1, v, rs[2], part(), 0.4f, 0.0f, 1.4f);
  pf_ptotal(pr, ru, v, rs[3], part(), 0.0f);
  pf_ke(ru, v, rs[4], part(), 0.0f);
  for (int r : rs) {
    // The marker is copied exactly, so plain equality is right, and the flag on the part must now
    // be raised by the worker.
    EXPECT_EQ(part()->va[r]->rn->v[1], u) << r;
    EXPECT_EQ(part()->va[r]->undef, 1) << r;
    // Node 2 has a good density, so the marker must not spread to it.
    EXPECT_NE(part()->va[r]->rn->v[2], u) << r;
  }
}

// ---- Commands in-process ----

std::vector<int> run(int (*handler)(), const std::vector<int>& parts,
                     const std::function<void(corvexa_test::LinkPair&)>& inputs, int target = -1,
                     const std::string& name = "") {
  // The handler runs in this same thread, so the whole client side of the exchange is queued
  // before the call and the replies are read afterwards.
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(static_cast<int>(parts.size()));
  link.send_ints(parts);
  inputs(link);
  // The name is optional: a flag of 0 means no string follows, and sending one anyway would shift
  // the target that comes next.
  link.send_int(name.empty() ? 0 : 1);
  if (!name.empty()) link.send_string(name);
  link.send_int(target);
  // Googletest allows one stderr capture at a time, so callers must not hold their own around
  // run(). The text is dropped, which leaves the replies as the outcome.
  testing::internal::CaptureStderr();
  handler();
  testing::internal::GetCapturedStderr();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

// The three replies answer the part count, the check of the inputs and the computation. A refused
// check ends the exchange after the second.
const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

class GasCommands : public corvexa_test::CommandTest {
 protected:
  float at(int v, int n = 1) { return Parts[slot_]->va[v]->rn->v[n]; }
  float at_elem(int v, int e = 0) { return Parts[slot_]->va[v]->re->e[Hex08][e][0]; }
  int sc(float value, int loc = PER_NODE, bool active = true) {
    return var(SCALAR, loc, [value](int, int) { return value; }, active);
  }
  int vec(float x, float y, float z) {
    return var(VECTOR, PER_NODE, [=](int, int c) { return c == 0 ? x : c == 1 ? y : z; });
  }
  // "compute pressure" inputs: density, energy, gamma, velocity, gamma constant, density constant.
  std::function<void(corvexa_test::LinkPair&)> pressure_in(int rho, int e, int g, int v, float gc, float dc) {
    // Captured by value, since the function is called later, inside run(). The order of the sends
    // is the order in which the command reads them.
    return [=](corvexa_test::LinkPair& l) {
      for (int x : {rho, e, g, v}) l.send_int(x);
      l.send_float(gc);
      l.send_float(dc);
    };
  }
};

TEST_F(GasCommands, PressureChecksLocationsAndWords) {
  int rho = sc(1), e = sc(2.5f), v = vec(1, 0, 0), e_el = sc(2.5f, PER_ELEM), g_el = sc(1.4f, PER_ELEM);
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(-1, e, -1, v, 1.4f, 0.0f)), Refused) << "density constant 0";
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e, -1, v, 0.9f, 0.0f)), Refused) << "gamma constant 0.9";
  // The ratio field has a good value, 1.4, but is inactive, and that alone makes the command
  // refuse.
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e, sc(1.4f, PER_NODE, false), v, 0.0f, 0.0f)), Refused);
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e, -1, v, 1.4f, 0.0f), -1, "p"), Done);
  int p = named("p");
  EXPECT_NEAR(at(p, 5), 0.8f, 1e-6f);
  // The stored definition is what re_compute_scalar works from later: source numbers with -1 for a
  // constant, and the constants in fparm.
  const NCV_DEF* d = How_NCV_var[p];
  EXPECT_EQ(d->kind, 21);
  EXPECT_EQ(std::vector<int>(d->src, d->src + 4), (std::vector<int>{rho, e, -1, v}));
  EXPECT_EQ(d->fparm[2], 1.4f);
  // Gamma 1 passes the command; the worker refuses and writes nothing.
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e, -1, v, 1.0f, 0.0f), -1, "p1"), Done);
  EXPECT_EQ(Parts[slot_]->va[named("p1")]->defined, 0);
  // The refused worker left its code in Cx_err although the replies were all 1, so it is cleared
  // before the next command.
  Cx_err = 0;
  // Density and velocity are per node here, so the command has to bring them to the elements;
  // being constant, they still give 0.8.
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e_el, -1, v, 1.4f, 0.0f), -1, "pe"), Done);
  EXPECT_EQ(Vars[named("pe")]->vref, static_cast<uint32_t>(PER_ELEM)) << "a per-element energy";
  EXPECT_NEAR(at_elem(named("pe")), 0.8f, 1e-6f);
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e, g_el, v, 0.0f, 0.0f), -1, "pg"), Done);
  EXPECT_EQ(Vars[named("pg")]->vref, static_cast<uint32_t>(PER_NODE)) << "a per-element ratio alone does not";
  // Re-evaluation from the words, failing on a refused ratio.
  for (int n = 1; n <= Parts[slot_]->nnode; ++n) Parts[slot_]->va[rho]->rn->v[n] = 2.0f;
  // With density 2, energy per mass is 2.5 / 2 = 1.25, less 0.5 for speed 1, so the pressure falls
  // from 0.8 to 0.6. A stale result would still read 0.8.
  EXPECT_EQ(re_compute_scalar(p, 0), 1);
  EXPECT_NEAR(at(p, 5), 0.4f * 2.0f * (1.25f - 0.5f), 1e-6f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_compute_scalar(named("p1"), 0), -1);
  testing::internal::GetCapturedStderr();
  Cx_err = 0;
}

TEST_F(GasCommands, TemperatureKineticEnergyTotalPressureAndMachRows) {
  int rho = sc(1), e = sc(2.5f), v = vec(1, 0, 0), idle = sc(1, PER_NODE, false);
  auto temp_in = [](int r, int en, int g, int vel, float gc, float gas, float dc) {
    return [=](corvexa_test::LinkPair& l) {
      for (int x : {r, en, g, vel}) l.send_int(x);
      l.send_float(gc);
      l.send_float(gas);
      l.send_float(dc);
    };
  };
  EXPECT_EQ(run(compute_temp, {1}, temp_in(rho, e, -1, v, 1.4f, 0.0f, 0.0f)), Refused) << "R 0";
  EXPECT_EQ(run(compute_temp, {1}, temp_in(rho, e, -1, v, 1.4f, 0.4f, 0.0f), -1, "T"), Done);
  int t = named("T");
  EXPECT_NEAR(at(t, 3), 2.0f, 1e-6f);
  EXPECT_EQ(How_NCV_var[t]->kind, 16);
  // The gas constant is the second float sent but is kept in fparm[3].
  EXPECT_EQ(How_NCV_var[t]->fparm[3], 0.4f);
  int rho2 = sc(2), v2 = vec(3, 4, 0), pr = sc(1);
  auto ke_in = [](int r, float dc, int vel) {
    return [=](corvexa_test::LinkPair& l) {
      l.send_int(r);
      l.send_float(dc);
      l.send_int(vel);
    };
  };
  auto tp_in = [](int p, int r, float dc, int vel) {
    return [=](corvexa_test::LinkPair& l) {
      l.send_int(p);
      // A value unlike the other inputs, so it would stand out if it reached the result or the
      // stored words.
      l.send_float(99.0f);
      l.send_int(r);
      l.send_float(dc);
      l.send_int(vel);
    };
  };
  EXPECT_EQ(run(compute_kinenergy, {1}, ke_in(idle, 0.0f, v2)), Refused) << "an inactive density";
  EXPECT_EQ(run(compute_tpressure, {1}, tp_in(pr, idle, 0.0f, v2)), Refused);
  EXPECT_EQ(run(compute_kinenergy, {1}, ke_in(rho2, 0.0f, v2), -1, "ke"), Done);
  EXPECT_EQ(run(compute_tpressure, {1}, tp_in(pr, -1, 2.0f, v2), -1, "p0"), Done);
  int ke = named("ke"), p0 = named("p0");
  EXPECT_FLOAT_EQ(at(ke), 25.0f);
  EXPECT_FLOAT_EQ(at(p0), 26.0f);
  EXPECT_EQ(How_NCV_var[p0]->kind, 17);
  EXPECT_EQ(How_NCV_var[p0]->fparm[0], 2.0f) << "the density constant; the other float is kept nowhere";
  EXPECT_EQ(How_NCV_var[p0]->fparm[1], 0.0f);
  // The third word stays -1, which keeps the velocity in src[3], where the pressure's words also
  // have it.
  EXPECT_EQ(std::vector<int>(How_NCV_var[p0]->src, How_NCV_var[p0]->src + 4), (std::vector<int>{pr, -1, -1, v2}));
  EXPECT_EQ(How_NCV_var[ke]->kind, 5);
  // Companions: kinetic energy and total pressure leave them, pressure and temperature turn them.
  auto companion = [&] {
    // A companion starts inactive with storage on the part, and the count in Vsum is raised by
    // hand to match.
    int c = corvexa_test::make_var(VORIG_COMPANION, SCALAR, 1);
    Vars[c]->active = 0;
    ++Vsum.numcmpsca;
    EXPECT_EQ(inpvar_alloc(slot_, 0, c, PER_NODE, 1), 1);
    return c;
  };
  int c1 = companion(), c2 = companion(), c3 = companion(), c4 = companion();
  EXPECT_EQ(run(compute_kinenergy, {1}, ke_in(rho2, 0.0f, v2), c1), Done);
  EXPECT_EQ(run(compute_tpressure, {1}, tp_in(pr, rho2, 0.0f, v2), c2), Done);
  EXPECT_EQ(run(compute_temp, {1}, temp_in(rho, e, -1, v, 1.4f, 0.4f, 0.0f), c3), Done);
  EXPECT_EQ(run(compute_pressure, {1}, pressure_in(rho, e, -1, v, 1.4f, 0.0f), c4), Done);
  EXPECT_EQ(Vars[c1]->origin, static_cast<uint32_t>(VORIG_COMPANION));
  EXPECT_EQ(Vars[c2]->origin, static_cast<uint32_t>(VORIG_COMPANION));
  // The command answered Done, yet the companion reads 0 instead of the computed 25.
  EXPECT_FLOAT_EQ(at(c1), 0.0f);
  EXPECT_EQ(Vars[c3]->origin, static_cast<uint32_t>(VORIG_COMPUTED));
  EXPECT_EQ(Vars[c4]->origin, static_cast<uint32_t>(VORIG_COMPUTED));
  EXPECT_NEAR(at(c3), 2.0f, 1e-6f);
  EXPECT_NEAR(at(c4), 0.8f, 1e-6f);
  // Kind 7 (no command makes it): w7 density, w8 energy, w10 momentum, f1 gamma, f2 density.
  int m = var(SCALAR, PER_NODE, [](int, int) { return -7.0f; });
  Vars[m]->origin = VORIG_COMPUTED;
  // The density word is -1, so the constant in fparm[1] stands in for it and the result matches
  // the worker test's 0.94491.
  NCV_DEF* d = corvexa_test::define_var(m, 7, {-1, e, -1, v}, {1});
  d->fparm[0] = 1.4f;
  d->fparm[1] = 1.0f;
  EXPECT_EQ(re_compute_scalar(m, 0), 1);
  EXPECT_NEAR(at(m, 4), 0.94491f, 1e-5f);
  // Changing one source word in place is enough, because the next re-evaluation reads the
  // definition again.
  d->src[1] = sc(0.5f);  // energy 0.5 with momentum 1 and density 1: h = 0, refused
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_compute_scalar(m, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Energy value <= 0."), std::string::npos);
  Cx_err = 0;
  // Kinetic energy and total pressure rows follow their sources.
  for (int n = 1; n <= Parts[slot_]->nnode; ++n) Parts[slot_]->va[rho2]->rn->v[n] = 4.0f;
  EXPECT_EQ(re_compute_scalar(ke, 0), 1);
  // Density 4 gives 0.5 * 4 * 25 = 50, twice the earlier value.
  EXPECT_FLOAT_EQ(at(ke), 50.0f);
  EXPECT_EQ(re_compute_scalar(t, 0), 1);
  EXPECT_NEAR(at(t, 3), 2.0f, 1e-6f);
  EXPECT_EQ(re_compute_scalar(p0, 0), 1);
  // This row was made with the density constant 2 and no density field, so the change to rho2 must
  // leave it at 26.
  EXPECT_FLOAT_EQ(at(p0), 26.0f);
}

}  // namespace
