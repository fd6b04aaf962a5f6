// "compute curl" and "compute vorticity" over the link, and the re-evaluation of the curl, the
// shears and the standard flow functions from their definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calc/calccmd.h"
#include "calc/compval.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/harness.h"
#include "tsetfixture.h"

namespace {

// The exchange with the inputs the command reads after the part list.
std::vector<int> run_with(int (*handler)(), const std::vector<int>& parts,
                          const std::function<void(corvexa_test::LinkPair&)>& inputs, const std::string& name) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(static_cast<int>(parts.size()));
  link.send_ints(parts);
  inputs(link);
  link.send_int(1);
  link.send_string(name);
  link.send_int(-1);
  handler();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

std::vector<int> run(int (*handler)(), const std::vector<int>& parts, int source, const std::string& name) {
  return run_with(handler, parts, [=](corvexa_test::LinkPair& l) { l.send_int(source); }, name);
}

class MeshCommands : public corvexa_test::CommandTest {
 protected:
  float* node(int v, int n, int floats) { return Parts[slot_]->va[v]->rn->v + floats * n; }
};

TEST_F(MeshCommands, CurlAndVorticityReachTheResult) {
  PART* p = Parts[slot_];
  int src = var(VECTOR, PER_NODE, [p](int n, int c) {
    return c == 0 ? -p->coords[1][n] : c == 1 ? p->coords[0][n] : 0.0f;
  });
  struct Case {
    int (*handler)();
    const char* name;
    int kind;
  } cases[] = {{compute_curl, "curl", 29}, {compute_vorticity, "vort", 20}};
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.handler, {1}, src, c.name), (std::vector<int>{1, 1, 1})) << c.name;
    int v = named(c.name);
    ASSERT_GT(v, 0);
    EXPECT_EQ(Vars[v]->type, VECTOR);
    EXPECT_EQ(How_NCV_var[v]->kind, c.kind);
    EXPECT_EQ(How_NCV_var[v]->src[3], src);
    for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(node(v, n, 3)[2], 2.0f, 2e-5f) << c.name;
    // Re-evaluation recomputes from the definition.
    for (int n = 1; n <= p->nnode; ++n) node(v, n, 3)[2] = -1.0f;
    EXPECT_EQ(re_compute_vector(v, 0), 1);
    for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(node(v, n, 3)[2], 2.0f, 2e-5f) << c.name;
  }
  EXPECT_EQ(run(compute_curl, {1}, 999, "bad"), (std::vector<int>{1, -1}));
}

TEST_F(MeshCommands, ShearAndFlowFunctionRows) {
  PART* p = Parts[slot_];
  int vel = var(VECTOR, PER_NODE, [p](int n, int c) { return c == 0 ? p->coords[1][n] : 0.0f; });
  int k = var(SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int eps = var(SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int e = var(SCALAR, PER_NODE, [](int, int) { return 3.0f; });
  int rho = var(SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  auto result = [&] {
    int v = var(SCALAR, PER_NODE, [](int, int) { return -7.0f; });
    Vars[v]->origin = VORIG_COMPUTED;
    Vars[v]->undef = 0;
    return v;
  };
  // Maximum shear: w7 density (none), w8 k, w9 eps, w10 velocity; f1 mu, f2 density constant.
  int ms = result();
  NCV_DEF* d = corvexa_test::define_var(ms, 30, {-1, k, eps, vel}, {1});
  d->fparm[0] = 2.0f;
  d->fparm[1] = 1.0f;
  EXPECT_EQ(re_compute_scalar(ms, 0), 1);
  EXPECT_NEAR(node(ms, 5, 1)[0], 2.09f, 1e-5f);
  // A refused density constant fails the item and leaves the per-node result 0.
  d->fparm[1] = 0.0f;
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_compute_scalar(ms, 0), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, 11);
  EXPECT_EQ(node(ms, 5, 1)[0], 0.0f);
  Cx_err = 0;
  // Wall shear on a 3D part refuses and writes nothing; the row still ran.
  int ws = result();
  d = corvexa_test::define_var(ws, 28, {-1, -1, -1, vel}, {1});
  d->fparm[0] = 2.0f;
  set_twod(slot_);
  re_compute_scalar(ws, 0);
  // Standard functions: w7 energy, w8 density, w9 ratio (constant), w10 velocity.
  struct Case {
    int code;
    float want;
  } cases[] = {{32, 4.2f}, {33, 4.2f}, {37, 1.0f}, {31, 0.0f}};  // at rest h = h0 = 1.4 e
  for (const Case& c : cases) {
    int r = result();
    d = corvexa_test::define_var(r, c.code, {e, rho, -1, vel}, {1});
    d->fparm[0] = 1.4f;
    for (int f = 1; f <= 4; ++f) d->fparm[f] = 1.0f;
    d->fparm[5] = 1.0f;
    EXPECT_EQ(re_compute_scalar(r, 0), 1) << c.code;
    // Node 1 is at y = 0: the velocity is zero there.
    EXPECT_NEAR(node(r, 1, 1)[0], c.want, 1e-5f) << c.code;
  }
  // A refused input fails the item.
  int bad = result();
  d = corvexa_test::define_var(bad, 32, {e, -1, -1, vel}, {1});
  d->fparm[0] = 1.4f;
  d->fparm[5] = 0.0f;  // density constant 0
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_compute_scalar(bad, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unphysical data, Density value = 0."), std::string::npos);
  Cx_err = 0;
}

TEST_F(MeshCommands, ShearCommands) {
  PART* p = Parts[slot_];
  int vel = var(VECTOR, PER_NODE, [p](int n, int c) { return c == 0 ? p->coords[1][n] : 0.0f; });
  int k = var(SCALAR, PER_NODE, [](int, int) { return 0.0f; });
  int eps = var(SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int mu_el = var(SCALAR, PER_ELEM, [](int, int) { return 2.0f; });
  auto max_shear = [&](int rho, float mu, float dc) {
    return [=](corvexa_test::LinkPair& l) {
      l.send_int(vel);
      l.send_int(rho);
      l.send_int(k);
      l.send_int(eps);
      l.send_float(mu);
      l.send_float(dc);
    };
  };
  const std::vector<int> done = {1, 1, 1}, refused = {1, -1};
  EXPECT_EQ(run_with(compute_max_fluid_shear, {1}, max_shear(-1, 2.0f, 1.0f), "ms"), done);
  int ms = named("ms");
  ASSERT_GT(ms, 0);
  EXPECT_EQ(How_NCV_var[ms]->kind, 30);
  EXPECT_EQ(How_NCV_var[ms]->src[0], -1);
  EXPECT_EQ(How_NCV_var[ms]->src[1], k);
  EXPECT_EQ(How_NCV_var[ms]->src[2], eps);
  EXPECT_EQ(How_NCV_var[ms]->src[3], vel);
  EXPECT_EQ(How_NCV_var[ms]->fparm[1], 1.0f);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(node(ms, n, 1)[0], 2.0f, 1e-5f);
  EXPECT_EQ(run_with(compute_max_fluid_shear, {1}, max_shear(-1, 2.0f, 0.0f), "x"), refused) << "density constant 0";
  EXPECT_EQ(run_with(compute_max_fluid_shear, {1}, max_shear(-1, -1.0f, 1.0f), "x"), refused) << "negative viscosity";
  // Wall shear on the hexa block: the worker refuses the 3D part, the command still answers 1.
  set_twod(slot_);
  auto wall = [&](int visc, float c) {
    return [=](corvexa_test::LinkPair& l) {
      l.send_int(visc);
      l.send_float(c);
      l.send_int(vel);
    };
  };
  EXPECT_EQ(run_with(compute_fluidshear, {1}, wall(-1, 2.0f), "ws"), done);
  int ws = named("ws");
  ASSERT_GT(ws, 0);
  EXPECT_EQ(How_NCV_var[ws]->kind, 28);
  EXPECT_EQ(How_NCV_var[ws]->src[0], -1);
  EXPECT_EQ(How_NCV_var[ws]->src[3], vel);
  EXPECT_EQ(How_NCV_var[ws]->fparm[0], 2.0f);
  EXPECT_EQ(Vars[ws]->vref, static_cast<uint32_t>(PER_NODE));
  // A per-element viscosity makes the result per element; an inactive one is left out.
  EXPECT_EQ(run_with(compute_fluidshear, {1}, wall(mu_el, 0.0f), "wse"), done);
  EXPECT_EQ(Vars[named("wse")]->vref, static_cast<uint32_t>(PER_ELEM));
  Vars[mu_el]->active = 0;
  EXPECT_EQ(run_with(compute_fluidshear, {1}, wall(mu_el, 0.0f), "wsi"), done);
  EXPECT_EQ(Vars[named("wsi")]->vref, static_cast<uint32_t>(PER_NODE));
}

// The flow-function command: code first, then the pattern; replies 1, 1, 1 or 1, 1, -1 when a
// worker refuses, with the exact detail and no definition.
TEST_F(MeshCommands, Plot3dScalarCommand) {
  int slot2 = corvexa_test::make_hex_grid_part(2, 1, 1, 1);
  ASSERT_GE(slot2, 0);
  auto on_both = [&](int type, float value) {
    int v = var(type, PER_NODE, [=](int, int c) { return type == VECTOR ? (c == 0 ? value : 0.0f) : value; });
    EXPECT_EQ(inpvar_alloc(slot2, 0, v, PER_NODE, 1), 1);
    for (int n = 1; n <= Parts[slot2]->nnode; ++n)
      for (int c = 0; c < (type == VECTOR ? 3 : 1); ++c)
        Parts[slot2]->va[v]->rn->v[n * (type == VECTOR ? 3 : 1) + c] = type == VECTOR ? (c == 0 ? value : 0.0f) : value;
    return v;
  };
  int vel = on_both(VECTOR, 1.0f);
  int e = on_both(SCALAR, 3.0f);
  int rho = on_both(SCALAR, 1.0f);
  struct Request {
    int code, rho, gamma;
    float gc, dc, fs[4];
    int bad_node;  // a node of the second part given e = -1, or 0
  };
  auto send = [&](const Request& r, const std::string& name) {
    corvexa_test::LinkPair link;
    EXPECT_TRUE(link.ok());
    link.send_int(r.code);
    link.send_int(2);
    link.send_ints({1, 2});
    link.send_int(vel);
    link.send_int(e);
    link.send_int(r.rho);
    link.send_int(r.gamma);
    link.send_float(r.gc);
    link.send_float(r.dc);
    for (float f : r.fs) link.send_float(f);
    link.send_int(1);
    link.send_string(name);
    link.send_int(-1);
    testing::internal::CaptureStderr();
    compute_plot3d_scalar_function();
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<int> replies;
    while (!link.drained()) replies.push_back(link.recv_int());
    return std::make_pair(replies, err);
  };
  const std::vector<int> done = {1, 1, 1}, failed = {1, 1, -1};
  auto [ok, err] = send({32, rho, -1, 1.4f, 0.0f, {1, 1, 1, 1}, 0}, "h");
  EXPECT_EQ(ok, done);
  int h = named("h");
  ASSERT_GT(h, 0);
  EXPECT_EQ(How_NCV_var[h]->kind, 32);
  EXPECT_EQ(How_NCV_var[h]->src[0], e);
  EXPECT_EQ(How_NCV_var[h]->src[1], rho);
  EXPECT_EQ(How_NCV_var[h]->src[2], -1);
  EXPECT_EQ(How_NCV_var[h]->src[3], vel);
  EXPECT_EQ(How_NCV_var[h]->fparm[0], 1.4f);
  EXPECT_NEAR(Parts[slot2]->va[h]->rn->v[1], 3.5f, 1e-6f);
  struct Refusal {
    const char* what;
    Request r;
    const char* detail;
  } refusals[] = {
      {"density constant 0", {32, -1, -1, 1.4f, 0.0f, {1, 1, 1, 1}, 0}, "Unphysical data, Density value = 0."},
      {"ratio constant 1", {32, rho, -1, 1.0f, 0.0f, {1, 1, 1, 1}, 0}, "Unphysical data, Ratio of Specific Heats <= 1."},
      {"no free-stream speed", {52, rho, -1, 1.4f, 0.0f, {1, 1, 0, 1}, 0},
       "Freestream density or freestream velocity set to 0."},
      {"no free-stream speed of sound", {41, rho, -1, 1.4f, 0.0f, {1, 0, 1, 1}, 0},
       "Unphysical data, Freestream pressure = 0."},
  };
  auto definitions = [] {
    int n = 0;
    for (NCV_DEF* d : How_NCV_var) n += d != nullptr;
    return n;
  };
  for (const Refusal& f : refusals) {
    const int before = definitions();
    auto [replies, text] = send(f.r, f.what);
    EXPECT_EQ(replies, failed) << f.what;
    EXPECT_NE(text.find(f.detail), std::string::npos) << f.what << text;
    EXPECT_EQ(definitions(), before) << "no definition";
  }
  // The energy passed its check above: a bad value written in place goes unseen, as within one
  // step. Loading new values (a refill, as at a time change) clears the mark, and a negative
  // energy on the second part then fails the command; the first part keeps its values.
  Parts[slot2]->va[e]->rn->v[3] = -1.0f;
  EXPECT_EQ(send({32, rho, -1, 1.4f, 0.0f, {1, 1, 1, 1}, 0}, "same step").first, done);
  ASSERT_EQ(inpvar_alloc(slot2, 0, e, PER_NODE, 0), 1);
  auto [second, text] = send({33, rho, -1, 1.4f, 0.0f, {1, 1, 1, 1}, 0}, "h0");
  EXPECT_EQ(second, failed);
  EXPECT_NE(text.find("Unphysical data, Total Energy value <= 0."), std::string::npos);
  int h0 = Vsum.highest;  // the newest variable
  ASSERT_NE(Parts[slot_]->va[h0], nullptr);
  EXPECT_NEAR(Parts[slot_]->va[h0]->rn->v[1], 4.0f, 1e-6f);  // h0 = q + h = 0.5 + 3.5
  EXPECT_EQ(Parts[slot2]->va[h0]->rn->v[1], 0.0f) << "nothing written on the refused part";
  // A code outside the table is refused.
  EXPECT_EQ(send({54, rho, -1, 1.4f, 0.0f, {1, 1, 1, 1}, 0}, "bad").first, (std::vector<int>{1, -1}));
}

// Through the real server: with no variables loaded every request is refused after its target,
// the link stays in step, and an unknown function code is refused the same way.
TEST(MeshCommandsServer, RefusalsThroughTheServer) {
  corvexa_test::ServerSession s;
  ASSERT_TRUE(s.start());
  struct Case {
    const char* what;
    const char* cmd;
    int code;  // sent before the part count when nonzero
    std::vector<int> ints_before;
    std::vector<float> floats;
    std::vector<int> ints_after;
  } cases[] = {
      {"curl of no variable", "compute curl", 0, {3}, {}, {}},
      {"vorticity of no variable", "compute vorticity", 0, {3}, {}, {}},
      {"wall shear of no velocity", "compute fluidshear", 0, {-1}, {2.0f}, {3}},
      {"maximum shear of no velocity", "compute max_fluid_shear", 0, {3, -1, 4, 5}, {2.0f, 1.0f}, {}},
      {"enthalpy of no variables", "compute plot3d scalar", 32, {3, 4, -1, -1}, {1.4f, 1, 1, 1, 1, 1}, {}},
      {"code 54", "compute plot3d scalar", 54, {3, 4, -1, -1}, {1.4f, 1, 1, 1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    s.command(c.cmd);
    if (c.code != 0) s.send_int(c.code);
    s.send_int(1);
    EXPECT_EQ(s.recv_int(), 1) << c.what;
    s.send_ints({1});
    for (int v : c.ints_before) s.send_int(v);
    for (float f : c.floats) s.send_float(f);
    for (int v : c.ints_after) s.send_int(v);
    s.send_int(1);
    s.send_string("name");
    s.send_int(-1);
    EXPECT_EQ(s.recv_int(), -1) << c.what;
    s.command("send computed order");
    EXPECT_EQ(s.recv_int(), 0) << c.what;
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
