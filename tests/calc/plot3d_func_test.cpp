// Physical input checks and the compressible-flow standard functions on in-process parts, against
// an independent double evaluation of each function.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "tsetfixture.h"

namespace {

using corvexa_test::add_part_variable;

// The flow state of one point, written out from the definitions of the quantities.
struct State {
  // The energy e is per unit volume: expected() divides it by rho before taking off the kinetic
  // energy per unit mass.
  double rho, e, vx, vy, vz, gam;
};
// With all references at 1 and a ratio of 1.4, the free-stream pressure is 1 / 1.4 = 0.714 and the
// free-stream enthalpy is 2.5.
struct Free {
  double rinf = 1, ainf = 1, vinf = 1, gas = 1;
};

// Derives all quantities first and then picks the one for the code, without calling the library
// under test. For rho 1, e 3, vx 1 and gam 1.4: kin is 0.5, internal 2.5, press 0.4 * 2.5 = 1,
// sound2 1.4 and mach2 0.714.
double expected(int code, const State& s, const Free& f) {
  const double g = s.gam;
  const double speed2 = s.vx * s.vx + s.vy * s.vy + s.vz * s.vz;
  const double kin = 0.5 * speed2;
  const double internal = s.e / s.rho - kin;          // internal energy per unit mass
  const double press = (g - 1) * s.rho * internal;      // static pressure
  const double sound2 = g * press / s.rho;
  const double mach2 = speed2 / sound2;
  const double iso = 1 + 0.5 * (g - 1) * mach2;
  const double temp = press / (s.rho * f.gas);
  // The free-stream pressure is no input of its own; it follows from sound speed squared = g * p /
  // rho. An ainf of 0 therefore makes it 0, and the ratios over it have no value.
  const double pinf = f.rinf * f.ainf * f.ainf / g;
  const double minf2 = (f.vinf / f.ainf) * (f.vinf / f.ainf);
  const double isoinf = 1 + 0.5 * (g - 1) * minf2;
  const double tinf = pinf / (f.rinf * f.gas);
  // Divisor of the two pressure coefficients, codes 52 and 53. It is 0 when either rinf or vinf is
  // 0, which is the case WorkerRefusals expects to be refused.
  const double qinf = 0.5 * f.rinf * f.vinf * f.vinf;
  const double enth = g * internal;
  const double enthinf = g * pinf / (f.rinf * (g - 1));
  const double p0 = press * std::pow(iso, g / (g - 1));
  const double p0inf = pinf * std::pow(isoinf, g / (g - 1));
  const double pitot = mach2 > 1 ? press * std::pow(0.5 * (g + 1) * mach2, g / (g - 1)) : p0;
  switch (code) {
    case 31: return std::sqrt(mach2);
    case 32: return enth;
    case 33: return enth + kin;
    case 34: return (enth + kin) / (enthinf + 0.5 * f.vinf * f.vinf);
    case 35: return enth / enthinf;
    case 36: return f.gas / (g - 1) * std::log((press / pinf) / std::pow(s.rho / f.rinf, g));
    case 37: return s.rho / f.rinf;
    case 38: return std::log(s.rho / f.rinf);
    case 39: return s.rho * std::pow(iso, 1 / (g - 1));
    case 40: return s.rho * std::pow(iso, 1 / (g - 1)) / (f.rinf * std::pow(isoinf, 1 / (g - 1)));
    case 41: return press / pinf;
    case 42: return temp / tinf;
    case 43: return std::log(temp / tinf);
    case 44: return temp * iso;
    case 45: return temp * iso / (tinf * isoinf);
    case 46: return std::log(press / pinf);
    case 47: return p0;
    case 48: return p0 / p0inf;
    case 49: return pitot;
    case 50: return 0.5 * s.rho * speed2;
    case 51: return pitot / pinf;
    case 52: return (press - pinf) / qinf;
    case 53: return (p0 - p0inf) / qinf;
  }
  // A code without a case yields NaN, which fails EXPECT_NEAR whatever the worker returned, so a
  // new code cannot pass unnoticed without its formula here.
  return NAN;
}

// The helpers hand out variable numbers. The same number indexes Vars for the variable as a whole
// and va of a part for the record with that part's values.
class Plot3d : public corvexa_test::WorkerTest {
 protected:
  // The generator ignores its arguments, so the field is uniform and an element mean of it equals
  // the nodal value. Tests that need a deviating point overwrite it afterwards.
  int scalar(int slot, int loc, float value) {
    return add_part_variable(slot, 0, SCALAR, loc, [=](int, int) { return value; });
  }
  int vector(int slot, int loc, float x, float y, float z) {
    return add_part_variable(slot, 0, VECTOR, loc, [=](int, int c) { return c == 0 ? x : c == 1 ? y : z; });
  }
  // The fill of -7 lets a test tell an untouched result from a computed one. The armed flag goes
  // on the variable in Vars, not on the part's record, because the two are consulted by different
  // workers.
  int result(int slot, int loc, bool armed = false) {
    int v = scalar(slot, loc, -7.0f);
    Vars[v]->undef = armed ? 1 : 0;
    return v;
  }
  // A negative number, used in Inputs for "no field, take the constant", becomes the null record
  // that the checks and plot3d_mach expect.
  static PVAR* st(int slot, int v) { return v >= 0 ? Parts[slot]->va[v] : nullptr; }
  // Flattens the record to a list counted from 0. Node storage starts at index 1, so entry 0 is
  // node 1 and entry 1 is node 2; elements already count from 0 and follow each other by type.
  static std::vector<float> values(int slot, int v) {
    std::vector<float> out;
    PART* p = Parts[slot];
    PVAR* s = st(slot, v);
    if (Vars[v]->vref == PER_NODE) {
      for (int n = 1; n <= p->nnode; ++n) out.push_back(s->rn->v[n]);
    } else {
      // Element types without storage have a null row, so the pointer is tested before the element
      // count is used.
      for (int t = 0; t < DEFINED_TYPES; ++t)
        for (int e = 0; s->re->e[t] && e < p->ne[t]; ++e) out.push_back(s->re->e[t][e][0]);
    }
    return out;
  }
};

// A negative d or g selects the constant dc or gc instead of a field. The braced initialisers
// below rely on this member order: density, ratio, energy, velocity, density constant, ratio
// constant.
struct Inputs {
  int d, g, e, v;
  float dc, gc;
};

// Gives the workers one calling form. Code 31 goes to plot3d_mach, which takes records instead of
// variable numbers and needs no free stream; the other codes pass through plot3d_function with the
// free stream narrowed to float.
int run_code(int code, const Inputs& in, int r, PART* p, int slot, const Free& f) {
  if (code == 31)
    return plot3d_mach(slot, in.d >= 0 ? p->va[in.d] : nullptr, in.dc, p->va[in.e], in.g >= 0 ? p->va[in.g] : nullptr,
                       in.gc, p->va[in.v], p->va[r]);
  PLOT3D_FREESTREAM fs;
  fs.rinf = static_cast<float>(f.rinf);
  fs.ainf = static_cast<float>(f.ainf);
  fs.vinf = static_cast<float>(f.vinf);
  fs.gas = static_cast<float>(f.gas);
  // The ratio constant comes before the density constant here, the reverse of their order in
  // Inputs. Both are floats, so a swap would compile.
  return plot3d_function(code, in.d, in.g, in.e, in.v, r, fs, p, in.gc, in.dc);
}

// Every code, per node and per element (the element means of per-node inputs), with the ratio
// and density as fields and as constants, at a subsonic and a supersonic point.
TEST_F(Plot3d, EveryCodeMatchesTheDefinitions) {
  // The squared Mach numbers are 1 / 1.4 = 0.71, 4 / 0.56 = 7.1 and about 2.0, so both branches of
  // the pitot formula are reached. The third point also has three velocity components and another
  // ratio.
  const State points[] = {{1, 3, 1, 0, 0, 1.4}, {1, 3, 2, 0, 0, 1.4}, {1.3, 5, 0.4, -0.7, 1.1, 1.25}};
  // With all references at 1 a missing factor would not show, since multiplying by 1 changes
  // nothing. The second free stream has four different values to expose it.
  const Free frees[] = {Free{}, Free{1.2, 0.9, 0.6, 287}};
  for (const State& s : points)
    for (const Free& f : frees)
      for (int loc : {PER_NODE, PER_ELEM})
        for (bool constants : {false, true})
          for (int code = PLOT3D_FIRST_CODE; code <= PLOT3D_LAST_CODE; ++code) {
            fresh();
            // Two hexes that share a face: 3 * 2 * 2 = 12 nodes and 2 elements, the sizes asserted
            // below.
            int slot = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
            ASSERT_GE(slot, 0);
            Inputs in{};
            in.d = constants ? -1 : scalar(slot, PER_NODE, static_cast<float>(s.rho));
            in.g = constants ? -1 : scalar(slot, PER_NODE, static_cast<float>(s.gam));
            in.dc = constants ? static_cast<float>(s.rho) : 0.0f;
            in.gc = constants ? static_cast<float>(s.gam) : 0.0f;
            in.e = scalar(slot, PER_NODE, static_cast<float>(s.e));
            in.v = vector(slot, PER_NODE, static_cast<float>(s.vx), static_cast<float>(s.vy), static_cast<float>(s.vz));
            int r = result(slot, loc);
            // The input checks return a pending error even when they pass, so a code left over
            // from an earlier round would look like a failure of this one.
            Cx_err = 0;
            ASSERT_EQ(run_code(code, in, r, Parts[slot], slot, f), 0) << code;
            // The reference starts from the same rounded inputs as the worker. A ratio of 1.4 is
            // not exact in float, and feeding the double to expected() would add that difference
            // to the tolerance.
            State sf{static_cast<float>(s.rho), static_cast<float>(s.e), static_cast<float>(s.vx),
                     static_cast<float>(s.vy), static_cast<float>(s.vz), static_cast<float>(s.gam)};
            Free ff{static_cast<float>(f.rinf), static_cast<float>(f.ainf), static_cast<float>(f.vinf),
                    static_cast<float>(f.gas)};
            double want = expected(code, sf, ff);
            std::vector<float> got = values(slot, r);
            // Element means of float fields are rounded, which the large powers of the
            // supersonic point amplify: a relative 1e-5.
            ASSERT_EQ(got.size(), loc == PER_NODE ? 12u : 2u);
            for (float g : got)
              EXPECT_NEAR(g, want, 1e-5 * std::fmax(1.0, std::fabs(want)))
                  << "code " << code << " loc " << loc << " constants " << constants << " vx " << s.vx;
            EXPECT_EQ(st(slot, r)->defined, 1);
          }
}

// Fixed numbers guard against an error shared by expected() and the workers.
TEST_F(Plot3d, KnownValuesAtTheReferencePoint) {
  struct Case {
    int code;
    // The point is rho 1, e 3, vx 1, ratio 1.4, which has pressure 1. Enthalpy is 1.4 * 2.5 = 3.5,
    // with kinetic energy 4.0; the pressure ratio is 1 / 0.714 = 1.4 and code 52 gives (1 - 0.714)
    // / 0.5 = 0.571.
    double want;
  } cases[] = {{31, 0.8451543}, {32, 3.5}, {33, 4.0}, {47, 1.595776}, {52, 0.5714286}, {41, 1.4}, {37, 1.0}, {50, 0.5}};
  for (const Case& c : cases) {
    fresh();
    int slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
    // The density is a field and the ratio the constant 1.4, so the density constant 0 is never
    // used. It would be refused if it were.
    Inputs in{scalar(slot, PER_NODE, 1), -1, scalar(slot, PER_NODE, 3), vector(slot, PER_NODE, 1, 0, 0), 0, 1.4f};
    int r = result(slot, PER_NODE);
    ASSERT_EQ(run_code(c.code, in, r, Parts[slot], slot, Free{}), 0);
    EXPECT_NEAR(values(slot, r)[0], c.want, 1e-6) << c.code;
  }
}

// The undefined rules: with the result's flag set, undefined inputs give Undef_sclr; with it
// clear they are numbers; non-finite results become undefined with both flags.
TEST_F(Plot3d, UndefinedRules) {
  const float U = Undef_value;
  {
    int slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
    Inputs in{scalar(slot, PER_NODE, 1), -1, scalar(slot, PER_NODE, 3), vector(slot, PER_NODE, 1, 0, 0), 0, 1.4f};
    // Node 2 alone is undefined; it is entry 1 in values(), and entry 0 stays a normal point for
    // comparison.
    st(slot, in.e)->rn->v[2] = U;
    // The variable and its part record carry separate flags. Both are set because plot3d_mach,
    // further down, goes by the flags of the records.
    Vars[in.e]->undef = 1;
    st(slot, in.e)->undef = 1;
    int armed = result(slot, PER_NODE, true);
    ASSERT_EQ(plot3d_enthalpy(in.d, in.g, in.e, in.v, armed, Parts[slot], in.gc, in.dc), 0);
    std::vector<float> got = values(slot, armed);
    EXPECT_EQ(got[1], Undef_sclr);
    EXPECT_FLOAT_EQ(got[0], 3.5f);
    EXPECT_EQ(st(slot, armed)->undef, 1);
    // Same inputs with a clear result flag: the undefined energy now goes through the arithmetic
    // like a number, so node 2 gets some value that is not the undefined one.
    int clear = result(slot, PER_NODE, false);
    ASSERT_EQ(plot3d_enthalpy(in.d, in.g, in.e, in.v, clear, Parts[slot], in.gc, in.dc), 0);
    EXPECT_NE(values(slot, clear)[1], Undef_sclr);
    EXPECT_EQ(st(slot, clear)->undef, 0);
    // A ratio constant equal to the undefined value makes every point undefined.
    int all = result(slot, PER_ELEM, true);
    ASSERT_EQ(plot3d_enthalpy(in.d, -1, in.e, in.v, all, Parts[slot], U, in.dc), 0);
    EXPECT_EQ(values(slot, all)[0], Undef_sclr);
    // plot3d_mach follows its records' flags, not the result variable's.
    int mach = result(slot, PER_NODE, false);
    ASSERT_EQ(plot3d_mach(slot, st(slot, in.d), 0, st(slot, in.e), nullptr, 1.4f, st(slot, in.v), st(slot, mach)), 0);
    EXPECT_EQ(values(slot, mach)[1], Undef_sclr);
    EXPECT_EQ(st(slot, mach)->undef, 1);
  }
  {
    // A zero free-stream speed of sound in a worker without the pressure check gives no finite
    // value; Mach at rest is 0, and undefined where the speed of sound is not positive.
    fresh();
    int slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
    Inputs in{scalar(slot, PER_NODE, 1), -1, scalar(slot, PER_NODE, 3), vector(slot, PER_NODE, 1, 0, 0), 0, 1.4f};
    int r = result(slot, PER_NODE);
    // With ainf and vinf both 0 the reference enthalpy in the divisor is 0, so 4.0 / 0 is
    // infinite.
    ASSERT_EQ(plot3d_normal_stagnation_enthalpy(in.d, in.g, in.e, in.v, r, 1, 0, 0, Parts[slot], in.gc, in.dc), 0);
    EXPECT_EQ(values(slot, r)[0], Undef_sclr);
    EXPECT_EQ(st(slot, r)->undef, 1);
    // The result began with a clear flag, so the worker itself has to raise it on the record and
    // on the variable once it writes an undefined value.
    EXPECT_EQ(Vars[r]->undef, 1);
    int m = result(slot, PER_NODE);
    ASSERT_EQ(plot3d_mach(slot, nullptr, 1, st(slot, in.e), nullptr, 1.4f, st(slot, in.v), st(slot, m)), 0);
    int rest = result(slot, PER_NODE);
    int still = vector(slot, PER_NODE, 0, 0, 0);
    ASSERT_EQ(plot3d_mach(slot, nullptr, 1, st(slot, in.e), nullptr, 1.4f, st(slot, still), st(slot, rest)), 0);
    EXPECT_EQ(values(slot, rest)[0], 0.0f);
    // The internal energy is 0.25 - 0.5 = -0.25, the pressure 0.4 * -0.25 = -0.1 and the squared
    // speed of sound -0.14, which has no real root.
    int hot = scalar(slot, PER_NODE, 0.25f);  // e/rho 0.25 below q 0.5
    int mnan = result(slot, PER_NODE);
    ASSERT_EQ(plot3d_mach(slot, nullptr, 1, st(slot, hot), nullptr, 1.4f, st(slot, in.v), st(slot, mnan)), 0);
    EXPECT_EQ(values(slot, mnan)[0], Undef_value);
    EXPECT_EQ(st(slot, mnan)->undef, 1);
  }
}

// Checks: the table of refusals and their texts, constants and fields, the mark.
TEST_F(Plot3d, InputChecks) {
  using Check = int (*)(PART*, PVAR*, float);
  struct Case {
    const char* what;
    Check check;
    // The pair brackets the limit: bad is the limit itself for the first three checks, while
    // viscosity accepts 0 and needs a value below it.
    float bad, good;
    const char* detail;
    // The element scan has its own text. For viscosity it lacks the final full stop, and since the
    // tests append a colon the difference matters.
    const char* elem_detail;
  } cases[] = {
      {"density", prevalidate_density, 0.0f, 1e-6f, "Unphysical data, Density value = 0.",
       "Unphysical data, Density value = 0."},
      {"energy", prevalidate_energy, 0.0f, 1e-6f, "Unphysical data, Total Energy value <= 0.",
       "Unphysical data, Total Energy value <= 0."},
      {"gamma", prevalidate_gamma, 1.0f, 1.0001f, "Unphysical data, Ratio of Specific Heats <= 1.",
       "Unphysical data, Ratio of Specific Heats <= 1."},
      {"viscosity", prevalidate_viscosity, -1e-6f, 0.0f, "Unphysical data, Viscosity < 0.",
       "Unphysical data, Viscosity < 0"},
  };
  for (const Case& c : cases) {
    fresh();
    int slot = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
    PART* p = Parts[slot];
    Cx_err = 0;
    // Messages are read from stderr. Only one capture can be open at a time, so each one is closed
    // with GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.check(p, nullptr, c.bad), 11) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string(c.detail) + ":"), std::string::npos) << c.what << err;
    EXPECT_NE(err.find(c.what[0] == 'd' ? "prevalidate_density" : "prevalidate_"), std::string::npos);
    EXPECT_NE(err.find("plot3d_func"), std::string::npos);
    Cx_err = 0;
    EXPECT_EQ(c.check(p, nullptr, c.good), 0) << c.what;
    EXPECT_EQ(c.check(p, nullptr, Undef_value), 0) << c.what;
    // A per-node field with one offending node.
    int f = scalar(slot, PER_NODE, c.good);
    st(slot, f)->rn->v[7] = c.bad;
    testing::internal::CaptureStderr();
    // The constant 5 satisfies all four checks, so a refusal here can only come from the field.
    EXPECT_EQ(c.check(p, st(slot, f), 5.0f), 11);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string(c.detail) + ":"), std::string::npos) << err;
    // A refused field must stay unmarked, or the next check would let it through.
    EXPECT_EQ(st(slot, f)->vflags & PV_CHECKED, 0);
    Cx_err = 0;
    // Undefined values are skipped; the field passes and is marked.
    st(slot, f)->rn->v[7] = Undef_value;
    // The constant 0 would be refused by three of the checks on its own, so passing also shows
    // that it is ignored when a record is given.
    EXPECT_EQ(c.check(p, st(slot, f), 0.0f), 0);
    EXPECT_NE(st(slot, f)->vflags & PV_CHECKED, 0);
    // Marked: not scanned again, by any check.
    st(slot, f)->rn->v[3] = c.bad;
    // The mark covers the record and not one kind of check. Code that writes values in place, as
    // the line above does, gets no new scan until the mark is cleared.
    EXPECT_EQ(c.check(p, st(slot, f), 0.0f), 0);
    EXPECT_EQ(prevalidate_viscosity(p, st(slot, f), 0.0f), 0);
    // New values loaded into the record clear the mark.
    ASSERT_EQ(inpvar_alloc(slot, 0, f, PER_NODE, 0), 1);
    EXPECT_EQ(st(slot, f)->vflags & PV_CHECKED, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.check(p, st(slot, f), 0.0f), 11);
    testing::internal::GetCapturedStderr();
    Cx_err = 0;
    // Element scan: one negative element value of a per-element field.
    int el = scalar(slot, PER_ELEM, c.good);
    // Index 1 is the second hex, so a scan that stopped after the first element would miss it.
    st(slot, el)->re->e[Hex08][1][0] = c.bad;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.check(p, st(slot, el), 0.0f), 11);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string(c.elem_detail) + ":"), std::string::npos) << err;
    // A pending error comes back from a passing check.
    Cx_err = 3;
    // The refused scan left no mark, so this field really is scanned again, and the 3 is the
    // pending error and not a finding.
    st(slot, el)->re->e[Hex08][1][0] = c.good;
    EXPECT_EQ(c.check(p, st(slot, el), 0.0f), 3);
    Cx_err = 0;
  }
}

// Worker refusals: the order of the checks, the free-stream checks, nothing written.
TEST_F(Plot3d, WorkerRefusals) {
  // e_node2 replaces the energy at node 2 only, which leaves the other nodes valid and makes the
  // energy check depend on a full scan.
  struct Case {
    const char* what;
    int code;
    float dc, gc, e_node2;
    Free f;
    const char* detail;
  } cases[] = {
      {"density constant 0", 32, 0.0f, 1.4f, 3.0f, Free{}, "Unphysical data, Density value = 0."},
      {"ratio constant 1", 32, 1.0f, 1.0f, 3.0f, Free{}, "Unphysical data, Ratio of Specific Heats <= 1."},
      {"negative energy node", 47, 1.0f, 1.4f, -1.0f, Free{}, "Unphysical data, Total Energy value <= 0."},
      {"Cp with no free-stream speed", 52, 0.0f, 1.0f, -1.0f, Free{1, 1, 0, 1},
       "Freestream density or freestream velocity set to 0."},
      {"Cp0 with no free-stream density", 53, 0.0f, 1.0f, -1.0f, Free{0, 1, 1, 1},
       "Freestream density or freestream velocity set to 0."},
      {"npress with no speed of sound", 41, 1.0f, 1.4f, 3.0f, Free{1, 0, 1, 1},
       "Unphysical data, Freestream pressure = 0."},
  };
  for (const Case& c : cases) {
    fresh();
    int slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
    int e = scalar(slot, PER_NODE, 3.0f);
    st(slot, e)->rn->v[2] = c.e_node2;
    Inputs in{-1, -1, e, vector(slot, PER_NODE, 1, 0, 0), c.dc, c.gc};
    int r = result(slot, PER_NODE);
    Cx_err = 0;
    testing::internal::CaptureStderr();
    // The two Cp cases also have a zero density, a ratio of 1 and a negative energy. Getting the
    // free-stream text for them shows that this check comes before the checks of the fields.
    EXPECT_EQ(run_code(c.code, in, r, Parts[slot], slot, c.f), 11) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.detail), std::string::npos) << c.what << err;
    EXPECT_EQ(values(slot, r)[0], -7.0f) << c.what;  // nothing written
  }
  // A per-node result whose energy is stored per element.
  fresh();
  int slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
  // Density and ratio are valid constants here, so the return of 9 instead of 11 comes from the
  // location mismatch and not from a physical check.
  Inputs in{-1, -1, scalar(slot, PER_ELEM, 3.0f), vector(slot, PER_NODE, 1, 0, 0), 1.0f, 1.4f};
  int r = result(slot, PER_NODE);
  Cx_err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_code(32, in, r, Parts[slot], slot, Free{}), 9);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(values(slot, r)[0], -7.0f);
  Cx_err = 0;
  // Viscosity 0 and an undefined density constant pass.
  EXPECT_EQ(prevalidate_viscosity(Parts[slot], nullptr, 0.0f), 0);
  EXPECT_EQ(prevalidate_density(Parts[slot], nullptr, Undef_value), 0);
}

}  // namespace
