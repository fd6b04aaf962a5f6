// Complex workers on a hexa grid, per node and per element, against a table of values; and the
// complex commands in-process with their definitions and re-evaluation rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// Calls the workers directly on one part, without a link or command. Source values are uniform
// over the part, so reading a single node or element is enough to judge a result.
class ComplexWorkers : public corvexa_test::WorkerTest {
 protected:
  // The base class has to be set up first, since the grid part is created in the state it
  // prepares.
  void SetUp() override {
    WorkerTest::SetUp();
    slot_ = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
    ASSERT_GE(slot_, 0);
  }
  PART* part() { return Parts[slot_]; }
  // A complex variable of uniform value (re[c], im[c]).
  int cvar(int type, int loc, std::vector<float> re, std::vector<float> im) {
    // The vectors are captured by value, so the lambdas do not depend on the arguments' lifetime.
    // Each must hold one entry per component, because the component number indexes it unchecked.
    return add_part_variable(
        slot_, 0, type, loc, [re](int, int c) { return re[static_cast<size_t>(c)]; }, true,
        [im](int, int c) { return im[static_cast<size_t>(c)]; });
  }
  // The value fills every component, so a vector of 1 is (1, 1, 1).
  int rvar(int type, int loc, float value) {
    return add_part_variable(slot_, 0, type, loc, [value](int, int) { return value; });
  }
  // Makes a result variable prefilled with -7 in the real and -8 in the imaginary part, values
  // that show later whether the worker wrote there. With armed set, the worker has to recognise
  // undefined input; without it, the undefined marker is treated as an ordinary number.
  int result(int type, int loc, bool armed, bool complex = false) {
    int v = add_part_variable(
        slot_, 0, type, loc, [](int, int) { return -7.0f; }, complex, [](int, int) { return -8.0f; });
    Vars[v]->origin = VORIG_COMPUTED;
    Vars[v]->undef = armed ? 1 : 0;
    // Cleared here, so that a flag found set afterwards was set by the worker.
    part()->va[v]->defined = 0;
    part()->va[v]->undef = 0;
    return v;
  }
  // First value that belongs to the part. Node arrays count from 1, so node 1 starts after one
  // node's worth of floats: index 1 for a scalar, 3 for a vector. Any location other than PER_NODE
  // is read as per element, element 1 of the hexa block.
  const float* re(int v, int loc, int floats) {
    PVAR* pv = part()->va[v];
    return loc == PER_NODE ? pv->rn->v + floats : pv->re->e[Hex08][1];
  }
  // Same layout as re(). Use it just for variables created as complex, since it follows the
  // imaginary pointers unchecked.
  const float* im(int v, int loc, int floats) {
    PVAR* pv = part()->va[v];
    return loc == PER_NODE ? pv->in->v + floats : pv->ie->e[Hex08][1];
  }
  int slot_ = -1;
};

using Worker = void (*)(int, int, PART*);
// These wrappers fix the angle in degrees, so that the response worker fits the three-argument
// Worker type used in the tables.
void transient_0(int s, int v, PART* p) { pf_complex_transient_response(s, v, 0.0f, p); }
void transient_90(int s, int v, PART* p) { pf_complex_transient_response(s, v, 90.0f, p); }
void transient_180(int s, int v, PART* p) { pf_complex_transient_response(s, v, 180.0f, p); }
void transient_45(int s, int v, PART* p) { pf_complex_transient_response(s, v, 45.0f, p); }

TEST_F(ComplexWorkers, ValuesOfComplexScalars) {
  // The response is re * cos(angle) - im * sin(angle). For 1 + i this gives 1 at 0 degrees, 0 - 1
  // = -1 at 90, -1 - 0 = -1 at 180 and 0 at 45, where the terms cancel. The arguments are in
  // degrees and keep the quadrant: -1 gives 180, -1 - i gives -135, and zero gives 0.
  struct Case {
    const char* what;
    Worker w;
    float re, im, want;
  } cases[] = {
      {"modulus", pf_complex_mod, 3, 4, 5},
      {"argument of i", pf_complex_arg, 0, 1, 90},
      {"argument of -1", pf_complex_arg, -1, 0, 180},
      {"argument of -1 - i", pf_complex_arg, -1, -1, -135},
      {"argument of 0", pf_complex_arg, 0, 0, 0},
      {"argument of 1 - i", pf_complex_arg, 1, -1, -45},
      {"argument of -i", pf_complex_arg, 0, -1, -90},
      {"real part", pf_complex_real, 3, 4, 3},
      {"imaginary part", pf_complex_imag, 3, 4, 4},
      {"response at 0", transient_0, 1, 1, 1},
      {"response at 90", transient_90, 1, 1, -1},
      {"response at 180", transient_180, 1, 1, -1},
      {"response at 45", transient_45, 1, 1, 0},
  };
  for (int loc : {PER_NODE, PER_ELEM}) {
    for (const Case& c : cases) {
      // New variables are made for each case, so no flags or values carry over from the one
      // before.
      int s = cvar(SCALAR, loc, {c.re}, {c.im});
      int r = result(SCALAR, loc, false);
      c.w(s, r, part());
      // The tolerance grows with the expected value but never falls below 2e-6. Without that floor
      // the case at 45 degrees, whose expected value is 0, would demand an exact zero.
      EXPECT_NEAR(re(r, loc, 1)[0], c.want, 2e-6f * std::fmax(1.0f, std::fabs(c.want))) << c.what << " loc " << loc;
      EXPECT_EQ(part()->va[r]->defined, 1) << c.what;
    }
  }
}

TEST_F(ComplexWorkers, VectorsComponentWiseAndComplexResults) {
  for (int loc : {PER_NODE, PER_ELEM}) {
    // The components are 3 + 4i, 2i and -1, so each has a different modulus (5, 2, 1), and a
    // mixed-up component shows.
    int s = cvar(VECTOR, loc, {3, 0, -1}, {4, 2, 0});
    int mod = result(VECTOR, loc, false);
    pf_complex_mod(s, mod, part());
    EXPECT_FLOAT_EQ(re(mod, loc, 3)[0], 5.0f) << "a vector of three moduli";
    EXPECT_FLOAT_EQ(re(mod, loc, 3)[1], 2.0f);
    EXPECT_FLOAT_EQ(re(mod, loc, 3)[2], 1.0f);
    int arg = result(VECTOR, loc, false);
    pf_complex_arg(s, arg, part());
    EXPECT_FLOAT_EQ(re(arg, loc, 3)[1], 90.0f);
    EXPECT_FLOAT_EQ(re(arg, loc, 3)[2], 180.0f);
    // A conjugate needs imaginary arrays to write to, so this result is created complex.
    int conj = result(VECTOR, loc, false, true);
    pf_complex_conjugate(s, conj, part());
    EXPECT_FLOAT_EQ(re(conj, loc, 3)[0], 3.0f);
    EXPECT_FLOAT_EQ(im(conj, loc, 3)[0], -4.0f);
    EXPECT_FLOAT_EQ(im(conj, loc, 3)[1], -2.0f);
    // Composed of two reals; the frequency follows.
    int a = rvar(SCALAR, loc, 6.0f), b = rvar(SCALAR, loc, -2.0f);
    int z = result(SCALAR, loc, false, true);
    pf_complex(a, b, 50.0f, z, part());
    EXPECT_FLOAT_EQ(re(z, loc, 1)[0], 6.0f);
    EXPECT_FLOAT_EQ(im(z, loc, 1)[0], -2.0f);
    // The frequency is stored on the variable itself and not with the part's values.
    EXPECT_FLOAT_EQ(Vars[z]->modl.freq, 50.0f);
    // A scalar imaginary part with a vector real part serves every component.
    int vr = rvar(VECTOR, loc, 1.0f);
    int zv = result(VECTOR, loc, false, true);
    pf_complex(vr, b, 10.0f, zv, part());
    // Component 2 is read because it would be wrong if the scalar's values were indexed as if they
    // had three components.
    EXPECT_FLOAT_EQ(im(zv, loc, 3)[2], -2.0f);
  }
}

TEST_F(ComplexWorkers, UndefinedValuesAndUntouchedParts) {
  const float u = Undef_value;
  // complex_result tells whether the worker needs imaginary storage in its result.
  struct Case {
    const char* what;
    Worker w;
    bool complex_result;
  } cases[] = {{"modulus", pf_complex_mod, false},     {"argument", pf_complex_arg, false},
               {"real", pf_complex_real, false},       {"imag", pf_complex_imag, false},
               {"response", transient_90, false},      {"conjugate", pf_complex_conjugate, true}};
  for (int loc : {PER_NODE, PER_ELEM}) {
    // The real part is undefined and the imaginary part is a valid 4, so a worker has to test the
    // real part even when it returns the imaginary one.
    int s = cvar(SCALAR, loc, {u}, {4});
    for (const Case& c : cases) {
      // An armed result takes over the undefined marker, and the part is flagged as holding
      // undefined values.
      int armed = result(SCALAR, loc, true, c.complex_result);
      c.w(s, armed, part());
      EXPECT_EQ(re(armed, loc, 1)[0], u) << c.what << ": undefined whatever the imaginary part";
      EXPECT_EQ(part()->va[armed]->undef, 1) << c.what;
      if (c.complex_result) {
        EXPECT_FLOAT_EQ(im(armed, loc, 1)[0], -8.0f) << "imaginary part left";
      }
      // The same source with an unarmed result: the marker goes through the arithmetic, so the
      // flags are checked here and not the value.
      int clear = result(SCALAR, loc, false, c.complex_result);
      c.w(s, clear, part());
      EXPECT_EQ(part()->va[clear]->defined, 1) << c.what << ": used as a number";
      EXPECT_EQ(part()->va[clear]->undef, 0) << c.what;
    }
    // Now the imaginary input is the undefined one. It makes the real part of the result
    // undefined, so a reader of the result need look at the real part alone.
    int a = rvar(SCALAR, loc, 1.0f), b = rvar(SCALAR, loc, u);
    int z = result(SCALAR, loc, true, true);
    pf_complex(a, b, 5.0f, z, part());
    EXPECT_EQ(re(z, loc, 1)[0], u);
    EXPECT_FLOAT_EQ(im(z, loc, 1)[0], -8.0f) << "the imaginary value is left as it was";
  }
  // A result per element node, a source at another location and a complex result without
  // imaginary storage are left alone.
  int s = cvar(SCALAR, PER_NODE, {3}, {4});
  int en = result(SCALAR, PER_ENOD, true);
  pf_complex_mod(s, en, part());
  // A sum of 0 means neither flag was set, so the worker left before it recorded any outcome.
  EXPECT_EQ(part()->va[en]->defined + part()->va[en]->undef, 0);
  int per_elem = result(SCALAR, PER_ELEM, false);
  pf_complex_mod(s, per_elem, part());
  EXPECT_EQ(part()->va[per_elem]->defined, 0) << "a per-node source for a per-element result";
  int plain = result(SCALAR, PER_NODE, false, false);
  pf_complex_conjugate(s, plain, part());
  EXPECT_EQ(part()->va[plain]->defined, 0) << "no imaginary arrays to fill";
  // The prefilled value is still there, so the real part was not written either before the worker
  // gave up.
  EXPECT_FLOAT_EQ(re(plain, PER_NODE, 1)[0], -7.0f);
}

// ---- Commands in-process ----

struct Request {
  std::vector<int> parts;
  std::vector<int> ints;
  // The float is sent only when this is set. It must match what the handler reads, or every later
  // item is read out of place.
  bool with_float = false;
  float value = 0.0f;
  // When empty, a 0 is sent in place of the string and its leading 1.
  std::string name;
  // With -1 the command creates a variable; otherwise this is the slot of an existing one to
  // redefine.
  int target = -1;
};

// The whole request is queued before the handler is called, because the handler runs on this same
// thread and nobody could answer its reads later. The replies are then collected until the link is
// empty, so a surplus or absent reply shows in the comparison.
std::vector<int> run(int (*handler)(), const Request& r) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(static_cast<int>(r.parts.size()));
  link.send_ints(r.parts);
  for (int v : r.ints) link.send_int(v);
  if (r.with_float) link.send_float(r.value);
  link.send_int(r.name.empty() ? 0 : 1);
  if (!r.name.empty()) link.send_string(r.name);
  link.send_int(r.target);
  handler();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

// A refused request ends with -1 as its second reply, and no third one follows.
const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

// Runs the command handlers in this process, so the tests can look at variable records and
// definitions as well as the replies.
class ComplexCommands : public corvexa_test::CommandTest {
 protected:
  // Points at the first component of node n, counted from 1: for node 7 of a vector that is 3 * 7
  // = 21 floats into the array. The pointer is writable, and a test uses it to change source
  // values.
  float* node(int v, int n, int floats, bool imag = false) {
    PVAR* pv = Parts[slot_]->va[v];
    return (imag ? pv->in : pv->rn)->v + floats * n;
  }
  int cvar(int type, int loc, float re, float im) {
    int v = add_part_variable(
        slot_, 0, type, loc, [re](int, int) { return re; }, true, [im](int, int) { return im; });
    // compute_complex refuses an inactive input, so sources are marked active here.
    Vars[v]->active = 1;
    Vars[v]->modl.r_info = 1;
    return v;
  }
  int rvar(int type, int loc, float value, bool active = true) {
    int v = var(type, loc, [value](int, int) { return value; }, active);
    Vars[v]->modl.r_info = 1;
    return v;
  }
};

TEST_F(ComplexCommands, ResultsWordsAndReEvaluation) {
  // Each component of zv is 3 + 4i as well, so its modulus is 5 in every component.
  int zs = cvar(SCALAR, PER_NODE, 3, 4), zv = cvar(VECTOR, PER_NODE, 3, 4);
  // kind is the number expected in the stored definition, and cls is the type expected of the
  // result.
  struct Case {
    int (*handler)();
    int source;
    bool angle;
    const char* name;
    int kind, cls;
    float want;
  } cases[] = {
      {compute_complex_modulus, zs, false, "mod", 61, SCALAR, 5},
      {compute_complex_modulus, zv, false, "vmod", 61, VECTOR, 5},
      {compute_complex_argument, zs, false, "arg", 62, SCALAR, 53.130102f},
      {compute_complex_real, zs, false, "re", 64, SCALAR, 3},
      {compute_complex_imag, zv, false, "vim", 65, VECTOR, 4},
      {compute_complex_transient_response, zs, true, "tr", 67, SCALAR, -4},
  };
  for (const Case& c : cases) {
    // The 90 is always in the request but goes over the link just for the response case, where
    // angle is true.
    EXPECT_EQ(run(c.handler, {{1}, {c.source}, c.angle, 90.0f, c.name, -1}), Done) << c.name;
    int v = named(c.name);
    ASSERT_GT(v, 0) << c.name;
    EXPECT_EQ(Vars[v]->type, c.cls) << c.name;
    EXPECT_EQ(complex_var(v), 0) << c.name;
    const NCV_DEF* d = How_NCV_var[v];
    EXPECT_EQ(d->kind, c.kind) << c.name;
    // The source's place in the definition depends on its type: a scalar goes to src[0], a vector
    // to src[3], and the other entry stays -1.
    EXPECT_EQ(d->src[c.cls == SCALAR ? 0 : 3], c.source) << c.name;
    EXPECT_EQ(d->src[c.cls == SCALAR ? 3 : 0], -1) << c.name;
    if (c.angle) {
      EXPECT_EQ(d->const_value, 90.0f);
    }
    // The argument of 3 + 4i is atan2(4, 3) = 53.13 degrees, and its response at 90 degrees is 3 *
    // 0 - 4 * 1 = -4.
    EXPECT_NEAR(node(v, 7, c.cls == SCALAR ? 1 : 3)[0], c.want, 1e-5f) << c.name;
  }
  // Conjugate: a complex result.
  EXPECT_EQ(run(compute_complex_conjugate, {{1}, {zs}, false, 0, "conj", -1}), Done);
  int conj = named("conj");
  EXPECT_EQ(complex_var(conj), 1);
  EXPECT_FLOAT_EQ(*node(conj, 2, 1, true), -4.0f);
  // Re-evaluation follows the source.
  for (int n = 1; n <= Parts[slot_]->nnode; ++n) *node(zs, n, 1, true) = 0.0f;
  // Walks the whole list of computed variables in order. With the imaginary part of the source set
  // to 0, the modulus falls from 5 to 3.
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(*node(named("mod"), 2, 1), 3.0f);
  EXPECT_NEAR(*node(named("tr"), 2, 1), 0.0f, 1e-6f) << "3 cos 90 - 0 sin 90";
  EXPECT_FLOAT_EQ(*node(conj, 2, 1, true), 0.0f);
  // Redefined with another angle: only the angle changes, no worker runs.
  int tr = named("tr");
  // The empty name and a valid target make this a redefinition. The old value stays until the next
  // re_compute, which then gives 3 * cos 180 = -3.
  EXPECT_EQ(run(compute_complex_transient_response, {{1}, {zs}, true, 180.0f, "", tr}), Done);
  EXPECT_EQ(How_NCV_var[tr]->const_value, 180.0f);
  EXPECT_NEAR(*node(tr, 2, 1), 0.0f, 1e-6f);
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(*node(tr, 2, 1), -3.0f);
}

TEST_F(ComplexCommands, ComposedVariablesAndChecks) {
  int a = rvar(SCALAR, PER_NODE, 6), b = rvar(SCALAR, PER_NODE, 8), e = rvar(SCALAR, PER_ELEM, 1);
  int vb = rvar(VECTOR, PER_NODE, 2), idle = rvar(SCALAR, PER_NODE, 1, false);
  int zs = cvar(SCALAR, PER_NODE, 3, 4);
  EXPECT_EQ(run(compute_complex, {{1}, {a, b}, true, 50.0f, "z", -1}), Done);
  int z = named("z");
  ASSERT_GT(z, 0);
  EXPECT_EQ(complex_var(z), 1);
  EXPECT_EQ(Vars[z]->type, SCALAR);
  EXPECT_FLOAT_EQ(Vars[z]->modl.freq, 50.0f);
  EXPECT_EQ(How_NCV_var[z]->kind, 63);
  EXPECT_EQ(How_NCV_var[z]->src[0], a);
  EXPECT_EQ(How_NCV_var[z]->src[1], b);
  // The frequency is kept in fparm[0], whereas the response's angle is kept in const_value.
  EXPECT_EQ(How_NCV_var[z]->fparm[0], 50.0f);
  EXPECT_FLOAT_EQ(*node(z, 3, 1), 6.0f);
  EXPECT_FLOAT_EQ(*node(z, 3, 1, true), 8.0f);
  // The result takes the type of the real input, so a scalar with a vector imaginary part gives a
  // scalar.
  EXPECT_EQ(run(compute_complex, {{1}, {a, vb}, true, 5.0f, "zsv", -1}), Done) << "types are not compared";
  EXPECT_EQ(Vars[named("zsv")]->type, SCALAR);
  struct Case {
    const char* what;
    int (*handler)();
    std::vector<int> ints;
    bool with_float;
    int target;
  } refused[] = {
      {"real of a real variable", compute_complex_real, {a}, false, -1},
      {"modulus of a negative number", compute_complex_modulus, {-1}, false, -1},
      {"complex of two locations", compute_complex, {a, e}, true, -1},
      {"complex of an inactive input", compute_complex, {a, idle}, true, -1},
      {"complex of a negative input", compute_complex, {-1, b}, true, -1},
      {"conjugate into a real target", compute_complex_conjugate, {zs}, false, a},
      {"complex into a real target", compute_complex, {a, b}, true, b},
  };
  for (const Case& c : refused) {
    // Taken before each request, so a refusal that had already claimed a slot or entered a
    // definition would show.
    int highest = Vsum.highest, order = Computed_order_num;
    EXPECT_EQ(run(c.handler, {{1}, c.ints, c.with_float, 1.0f, "", c.target}), Refused) << c.what;
    EXPECT_EQ(Vsum.highest, highest) << c.what;
    EXPECT_EQ(Computed_order_num, order) << c.what;
  }
  // A complex existing target is only redefined; a companion is turned and computed.
  EXPECT_EQ(run(compute_complex_conjugate, {{1}, {zs}, false, 0, "", z}), Done);
  // The definition as composed, kind 63, is replaced by that of the conjugate, while the stored
  // values still come from the composition until re_compute runs.
  EXPECT_EQ(How_NCV_var[z]->kind, 66);
  EXPECT_FLOAT_EQ(*node(z, 3, 1, true), 8.0f) << "no worker for an existing target";
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(*node(z, 3, 1, true), -4.0f);
  // An inactive companion with storage on the part. The counter is raised by hand to include it,
  // so that the decrement made when it turns into a computed variable can be checked.
  int comp = corvexa_test::make_var(VORIG_COMPANION, SCALAR, 1);
  Vars[comp]->active = 0;
  ++Vsum.numcmpsca;
  ASSERT_EQ(inpvar_alloc(slot_, 0, comp, PER_NODE, 1), 1);
  int companions = Vsum.numcmpsca;
  EXPECT_EQ(run(compute_complex_modulus, {{1}, {zs}, false, 0, "", comp}), Done);
  // The variable keeps its slot and changes its origin, so it leaves the companion count.
  EXPECT_EQ(Vars[comp]->origin, static_cast<uint32_t>(VORIG_COMPUTED));
  EXPECT_EQ(Vsum.numcmpsca, companions - 1);
  EXPECT_FLOAT_EQ(*node(comp, 1, 1), 5.0f) << "computed at once";
}

}  // namespace
