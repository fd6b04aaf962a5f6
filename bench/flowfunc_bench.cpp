// Standard flow functions per node against a plain pass over the same input arrays (10^7 nodes),
// a second function on a solution whose checks already ran against its run with the marks set,
// and the per-node curl, gradient and maximum shear on 10^6 hexa8 against a plain loop calling the hexa8
// derivative routine on every element.
#include <benchmark/benchmark.h>

#include <string>

#include "calc/meshgrad.h"
#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "elements/deriv.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

// Times per-node calculation functions against hand-written loops over the same storage. Two
// fixtures are built on first use and kept for the whole run: flow() fills part slot 0 with the
// input fields of the flow functions, and mesh() fills slot 1 with a hexa8 block, calling flow()
// first. Each benchmark fetches its fixture, skips with an error if the fixture's slot is still
// negative, and then overwrites the same result variable every round. The checked marks on the
// density, gamma and energy fields are shared state, so the flow benchmarks affect one another
// through them.
constexpr int NODES = 10000000;  // flow-function part
constexpr int N = 100;           // hexa8 per direction of the mesh part

// The negative slot of a failed merge is passed back untouched, so callers must test it before
// indexing Vars.
int make_var(int type, int loc, const std::string& name) {
  int v = vars_merge_file(type, name.c_str(), VORIG_MODEL, loc, 1, 1, name.c_str(), 0, 0, nullptr, nullptr, 0, 0, 0);
  if (v >= 0) Vars[v]->active = 1;
  return v;
}

// Numparts becomes slot + 1 rather than being counted up, so slots have to be added in ascending
// order; adding slot 0 after slot 1 would drop the count back to 1.
int add_part(int slot, int client, int nnode) {
  if (parts_alloc(slot) != 1) return -1;
  Numparts = slot + 1;
  Part_cross[client] = slot;
  Parts[slot]->gui_part_num = client;
  Parts[slot]->nnode = nnode;
  return slot;
}

// slot stays -1 until every variable has storage and values, so a non-negative slot means that the
// whole fixture can be used.
struct Flow {
  int slot = -1;
  int d = -1, g = -1, e = -1, v = -1, r = -1;
};

// The static's initializer runs once, so a failed build is remembered too and each later caller
// gets the same negative slot.
Flow& flow() {
  static Flow f = [] {
    Flow c;
    measure_machine_tolerances();
    int s = add_part(0, 1, NODES);
    if (s < 0) return c;
    c.d = make_var(SCALAR, PER_NODE, "rho");
    c.g = make_var(SCALAR, PER_NODE, "gamma");
    c.e = make_var(SCALAR, PER_NODE, "energy");
    c.v = make_var(VECTOR, PER_NODE, "velocity");
    c.r = make_var(SCALAR, PER_NODE, "result");
    // Returning here leaves c.slot at -1 even though the part exists, which is what makes the
    // benchmarks skip.
    for (int v : {c.d, c.g, c.e, c.v, c.r})
      if (v < 0 || inpvar_alloc(s, 0, v, PER_NODE, 1) != 1) return c;
    PART* p = Parts[s];
    for (int n = 1; n <= NODES; ++n) {
      // Density runs from 1.0 to 1.6 and energy from 3 to 7, so the division is defined and energy
      // over density, at least 1.875, stays above the largest kinetic term of about 0.145.
      p->va[c.d]->rn->v[n] = 1.0f + static_cast<float>(n % 7) * 0.1f;
      p->va[c.g]->rn->v[n] = 1.4f;
      p->va[c.e]->rn->v[n] = 3.0f + static_cast<float>(n % 5);
      // Vectors are interleaved and nodes count from 1, so node 1 occupies entries 3 to 5.
      for (int k = 0; k < 3; ++k) p->va[c.v]->rn->v[3 * n + k] = 0.1f * static_cast<float>(k + n % 3);
    }
    c.slot = s;
    return c;
  }();
  return f;
}

// Only the three scalars lose their mark; the velocity's flags are left alone. The complement and
// the mask are computed as int, hence the cast back to 16 bits.
void clear_marks(const Flow& c) {
  for (int v : {c.d, c.g, c.e})
    Parts[c.slot]->va[v]->vflags = static_cast<uint16_t>(Parts[c.slot]->va[v]->vflags & ~PV_CHECKED);
}

// Reads the four input arrays and writes the result array that the flow functions are also given.
// For node 7 the density is 1.0, the energy 5 and the velocity (0.1, 0.2, 0.3), giving 1.4 * (5 -
// 0.07) = 6.902.
void BM_PlainPassPerNode(benchmark::State& state) {
  Flow& c = flow();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  const float* d = p->va[c.d]->rn->v;
  const float* g = p->va[c.g]->rn->v;
  const float* e = p->va[c.e]->rn->v;
  const float* v = p->va[c.v]->rn->v;
  float* out = p->va[c.r]->rn->v;
  for (auto _ : state) {
    for (int n = 1; n <= NODES; ++n) {
      const double vx = v[3 * n], vy = v[3 * n + 1], vz = v[3 * n + 2];
      out[n] = static_cast<float>(g[n] * (static_cast<double>(e[n]) / d[n] - 0.5 * (vx * vx + vy * vy + vz * vz)));
    }
    // Makes the compiler treat the stored results as observed, so the writes of a round cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

// Code 32 with the marks set after the first run, as in a steady sequence of time steps of one
// solution whose fields were checked.
void BM_EnthalpyPerNode(benchmark::State& state) {
  // The marks are not cleared here, so a scan of fresh values can fall only into the first call
  // and is spread over the rounds.
  Flow& c = flow();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    // Reset every round so that an error value left by an earlier call does not carry over into
    // this one.
    Cx_err = 0;
    plot3d_enthalpy(c.d, c.g, c.e, c.v, c.r, Parts[c.slot], 0.0f, 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

// Code 32 including the three check scans of fresh values.
void BM_EnthalpyPerNodeFreshValues(benchmark::State& state) {
  Flow& c = flow();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    // Cleared inside the timed region, but this is only three flag updates against 10^7 nodes.
    clear_marks(c);
    Cx_err = 0;
    plot3d_enthalpy(c.d, c.g, c.e, c.v, c.r, Parts[c.slot], 0.0f, 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

// Code 33 right after code 32 ran on fresh values (32 untimed), against code 33 alone with the
// marks set: the second function scans nothing.
void BM_SecondFunctionAfterFirst(benchmark::State& state) {
  Flow& c = flow();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    // The timer stops while the marks are cleared and the first function runs, so the time and the
    // item count cover the second function alone.
    state.PauseTiming();
    clear_marks(c);
    Cx_err = 0;
    plot3d_enthalpy(c.d, c.g, c.e, c.v, c.r, Parts[c.slot], 0.0f, 0.0f);
    state.ResumeTiming();
    plot3d_stagnation_enthalpy(c.d, c.g, c.e, c.v, c.r, Parts[c.slot], 0.0f, 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

// Sets no marks itself. It is registered after the enthalpy benchmarks and relies on the marks
// they leave behind.
void BM_SecondFunctionMarksSet(benchmark::State& state) {
  Flow& c = flow();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    Cx_err = 0;
    plot3d_stagnation_enthalpy(c.d, c.g, c.e, c.v, c.r, Parts[c.slot], 0.0f, 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

struct Mesh {
  int slot = -1;
  int vel = -1, curl = -1, k = -1, eps = -1, shear = -1;
};

// The x index runs fastest and numbers start at 1: with N = 100, node_of(1, 2, 3) is 2 + 101 * 305
// = 30807, and the last node is 101^3 = 1030301.
int node_of(int i, int j, int k) { return 1 + i + (N + 1) * (j + (N + 1) * k); }

Mesh& mesh() {
  static Mesh m = [] {
    Mesh c;
    // Must come first: it takes slot 0, which add_part below counts as present when it sets
    // Numparts to 2, and it measures the machine tolerances.
    flow();
    const int nn = (N + 1) * (N + 1) * (N + 1);
    int s = add_part(1, 2, nn);
    if (s < 0 || inpart_alloc(s, PCOORD, 0, 3, nn + 1, 1) != 1) return c;
    PART* p = Parts[s];
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          int n = node_of(i, j, k);
          p->coords[0][n] = static_cast<float>(i);
          p->coords[1][n] = static_cast<float>(j);
          p->coords[2][n] = static_cast<float>(k);
        }
    const int ne = N * N * N;
    if (inpart_alloc(s, ELECON, Hex08, ne, Conmany[Hex08], 1) != 1) return c;
    p->ne[Hex08] = ne;
    // Corner offsets in hexa8 order: around the lower face, then around the upper face in the same
    // sense.
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    int e = 0;
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          // Element rows count from 0, while the node numbers stored in them count from 1.
          int32_t* row = p->ele_con[Hex08][e++];
          for (int q = 0; q < 8; ++q) row[q] = node_of(i + corner[q][0], j + corner[q][1], k + corner[q][2]);
        }
    c.vel = make_var(VECTOR, PER_NODE, "mvel");
    c.curl = make_var(VECTOR, PER_NODE, "mcurl");
    c.k = make_var(SCALAR, PER_NODE, "mk");
    c.eps = make_var(SCALAR, PER_NODE, "meps");
    c.shear = make_var(SCALAR, PER_NODE, "mshear");
    for (int v : {c.vel, c.curl, c.k, c.eps, c.shear})
      if (v < 0 || inpvar_alloc(s, 0, v, PER_NODE, 1) != 1) return c;
    for (int n = 1; n <= nn; ++n) {
      // The x and y components (-y, x) are a rigid rotation about z, so the z component of the
      // curl is 1 - (-1) = 2 everywhere.
      p->va[c.vel]->rn->v[3 * n] = -p->coords[1][n];
      p->va[c.vel]->rn->v[3 * n + 1] = p->coords[0][n];
      p->va[c.k]->rn->v[n] = 1.0f;
      p->va[c.eps]->rn->v[n] = 1.0f;
    }
    c.slot = s;
    return c;
  }();
  return m;
}

// One serial call per element with no averaging onto nodes, so it is a yardstick for the
// derivative work alone.
void BM_Deriv8hLoop(benchmark::State& state) {
  Mesh& c = mesh();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  const float* v = p->va[c.vel]->rn->v;
  ElemGrad w;
  double sink = 0.0;
  for (auto _ : state) {
    for (int e = 0; e < p->ne[Hex08]; ++e) {
      const int32_t* row = p->ele_con[Hex08][e];
      // The routine's field rows count from 1, so corner i of the element goes into row i + 1.
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) w.field[i + 1][k] = v[3 * row[i] + k];
      deriv_8h(row, p->coords, w.field, w.deriv, w.inv);
      // Using one derivative of each element keeps the calls from being optimized away.
      sink += w.deriv[0];
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

void BM_CurlPerNode(benchmark::State& state) {
  Mesh& c = mesh();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  for (auto _ : state) {
    Cx_err = 0;
    pf_curl(c.slot, p->va[c.vel], p->va[c.curl]);
    benchmark::ClobberMemory();
  }
  // Items are the 10^6 elements, not the nodes, so the rate compares directly with the plain
  // loop's.
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

// The gradient of the velocity's magnitude, into the curl's storage.
void BM_GradPerNode(benchmark::State& state) {
  // A gradient has three components and so fits the curl's vector; no benchmark reads what another
  // left there.
  Mesh& c = mesh();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  for (auto _ : state) {
    Cx_err = 0;
    pf_grad(c.slot, 1, p->va[c.vel], p->va[c.curl]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

// Takes variable slots where the curl and gradient calls take the part's variable records, and
// writes to a scalar of its own.
void BM_MaxShearPerNode(benchmark::State& state) {
  Mesh& c = mesh();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    Cx_err = 0;
    pf_max_fluid_shear(c.shear, -1, c.vel, c.k, c.eps, 2.0f, Parts[c.slot], 1.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

}  // namespace

// Registration order is run order, and the marks-set benchmark below depends on it.
BENCHMARK(BM_PlainPassPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnthalpyPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnthalpyPerNodeFreshValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondFunctionMarksSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondFunctionAfterFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deriv8hLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxShearPerNode)->Unit(benchmark::kMillisecond);
