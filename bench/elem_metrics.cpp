// Nodal derivative members against the metric calls they make, over 10^6 element evaluations
// per type (a pool of 4096 distinct, mildly distorted elements visited in turn), and the rates of
// metric_8h and metric_4q.
//
// Every BM_Deriv iteration times passes over the same elements: the hand loop that widens the
// element and makes the member's metric calls (one geometry evaluation in mode 0 and one field
// evaluation per evaluated node), and the member itself. "per_metric_calls" is the member's time
// over the hand loop's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "elements/deriv.h"
#include "elements/metric.h"
#include "elements/refelem.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"

namespace {

constexpr int kEvaluations = 1000000;  // element evaluations per pass
constexpr int kPool = 4096;            // distinct elements

struct Mesh {
  int type = 0;
  int n = 0;
  std::vector<float> x, y, z;      // by node number, entry 0 unused
  std::vector<double> f;           // three per node
  std::vector<int32_t> con;        // n per pool element
  float* coords[3] = {};
};

Mesh make_mesh(int type) {
  Mesh m;
  m.type = type;
  m.n = Conmany[type];
  const int nodes = kPool * m.n;
  m.x.assign(nodes + 1, 0);
  m.y.assign(nodes + 1, 0);
  m.z.assign(nodes + 1, 0);
  m.f.assign(3 * (nodes + 1), 0);
  m.con.resize(static_cast<size_t>(nodes));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (int e = 0; e < kPool; ++e)
    for (int k = 0; k < m.n; ++k) {
      const int nd = e * m.n + k + 1;
      m.con[static_cast<size_t>(e * m.n + k)] = nd;
      m.x[nd] = static_cast<float>(Ref_node_rst[type][k][0] + u(rng) + 3 * (e % 16));
      m.y[nd] = static_cast<float>(Ref_node_rst[type][k][1] + u(rng) + 3 * (e / 16));
      m.z[nd] = static_cast<float>(Ref_node_rst[type][k][2] + (type >= Beg3D ? u(rng) : 0.0));
      m.f[3 * nd] = m.x[nd] * m.x[nd];
      m.f[3 * nd + 1] = m.y[nd] - m.z[nd];
      m.f[3 * nd + 2] = 1.0;
    }
  m.coords[0] = m.x.data();
  m.coords[1] = m.y.data();
  m.coords[2] = m.z.data();
  return m;
}

void fill_field(const Mesh& m, const int32_t* row, DerivField* field) {
  for (int k = 1; k <= m.n; ++k)
    for (int c = 0; c < 3; ++c) field[k][c] = m.f[3 * row[k - 1] + c];
}

// The caller's output arrays, zeroed before every element in both passes (the callers' cost,
// not the member's).
struct CallerBlocks {
  double deriv[21 * 9], inv[21 * 9];
  void zero(int n) {
    for (int e = 0; e < 9 * n; ++e) deriv[e] = inv[e] = 0;
    benchmark::ClobberMemory();
  }
};

struct Gathered {
  double x[21], y[21], z[21], f1[21], f2[21], f3[21];
};

void gather(const Mesh& m, const int32_t* row, const DerivField* field, Gathered& g) {
  for (int k = 1; k <= m.n; ++k) {
    g.x[k] = m.x[row[k - 1]];
    g.y[k] = m.y[row[k - 1]];
    g.z[k] = m.z[row[k - 1]];
    g.f1[k] = field[k][0];
    g.f2[k] = field[k][1];
    g.f3[k] = field[k][2];
  }
}

using VolumeMetric = int (*)(const double*, const double*, const double*, double, double, double,
                             double*, double*, double*, int);
using SurfaceMetric = int (*)(const double*, const double*, const double*, double, double, double*,
                              double*, double*, int, PART*, int, int);
using FieldDerivs = int (*)(const double*, const double*, const double*, double, double, double*);

// Visits every evaluation's element as the callers see it: field filled, outputs zeroed, and
// (for the hand loops) the element widened to double.
template <typename Body>
double visit_gathered(const Mesh& m, Body body) {
  double sum = 0;
  DerivField field[21];
  Gathered g;
  CallerBlocks out;
  for (int i = 0; i < kEvaluations; ++i) {
    const int32_t* row = &m.con[static_cast<size_t>((i % kPool) * m.n)];
    fill_field(m, row, field);
    out.zero(m.n);
    gather(m, row, field, g);
    sum += body(g);
  }
  return sum;
}

// The hand loops: exactly the metric calls of each member.
double calls_volume(const Mesh& m, VolumeMetric metric) {
  return visit_gathered(m, [&](const Gathered& g) {
    double sum = 0;
    for (int k = 0; k < m.n; ++k) {
      const double* p = Ref_node_rst[m.type][k];
      double jac[9], inv[9], meas, fj[9], fi[9], fm;
      metric(g.x, g.y, g.z, p[0], p[1], p[2], jac, inv, &meas, METRIC_MODE_ALL);
      metric(g.f1, g.f2, g.f3, p[0], p[1], p[2], fj, fi, &fm, METRIC_MODE_JACOBIAN);
      sum += inv[0] + fj[0];
    }
    return sum;
  });
}

double calls_surface(const Mesh& m, SurfaceMetric metric, FieldDerivs fd, PART* part, bool once) {
  const int evaluated = once ? 1 : m.n;
  return visit_gathered(m, [&](const Gathered& g) {
    double sum = 0;
    for (int k = 0; k < evaluated; ++k) {
      const double* p = Ref_node_rst[m.type][k];
      double jac[6], inv[6], area, out[6];
      metric(g.x, g.y, g.z, p[0], p[1], jac, inv, &area, METRIC_MODE_ALL, part, k == 0, 0);
      fd(g.f1, g.f2, g.f3, p[0], p[1], out);
      sum += inv[0] + out[0];
    }
    return sum;
  });
}

double calls_bar(const Mesh& m) {
  return visit_gathered(m, [&](const Gathered& g) {
    double jac[3], inv[3], len, out[3];
    metric_2b_3d(g.x, g.y, g.z, 0.0, jac, inv, &len, METRIC_MODE_ALL, 1, 0);
    metric_2b_1d_jac(g.f1, g.f2, g.f3, out);
    return inv[0] + out[0];
  });
}

// The member over the same elements, outputs zeroed per element as the callers do.
template <typename Call>
double member_pass(const Mesh& m, Call call) {
  double sum = 0;
  DerivField field[21];
  CallerBlocks out;
  for (int i = 0; i < kEvaluations; ++i) {
    const int32_t* row = &m.con[static_cast<size_t>((i % kPool) * m.n)];
    fill_field(m, row, field);
    out.zero(m.n);
    call(row, m.coords, field, out.deriv, out.inv);
    sum += out.inv[0] + out.deriv[0];
  }
  return sum;
}

using Clock = std::chrono::steady_clock;

template <typename Base, typename Member>
void run_pair(benchmark::State& state, Base base, Member member) {
  measure_machine_tolerances();
  Zomp2d = 0;
  double base_s = 0, member_s = 0;
  // Each iteration runs hand loop, member, member, hand loop: a machine that speeds up or slows
  // down during the iteration weighs on both sides alike.
  constexpr bool kOrder[4] = {false, true, true, false};  // true: the member
  for (auto _ : state) {
    double b = 0, d = 0;
    for (bool run_member : kOrder) {
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(run_member ? member() : base());
      (run_member ? d : b) += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    base_s += b;
    member_s += d;
    state.SetIterationTime(d / 2);
  }
  state.counters["per_metric_calls"] = base_s > 0 ? member_s / base_s : 0;
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

template <int Type, VolumeMetric Metric, void (*Member)(const int32_t*, float* const*, const DerivField*, double*, double*)>
void BM_DerivVolume(benchmark::State& state) {
  static const Mesh m = make_mesh(Type);
  run_pair(state, [&] { return calls_volume(m, Metric); }, [&] { return member_pass(m, Member); });
}

template <int Type, SurfaceMetric Metric, FieldDerivs Fd,
          void (*Member)(const int32_t*, float* const*, const DerivField*, double*, double*, PART*)>
void BM_DerivSurface(benchmark::State& state) {
  static const Mesh m = make_mesh(Type);
  static PART part{};
  run_pair(state, [&] { return calls_surface(m, Metric, Fd, &part, Type == Tri03); },
           [&] {
             return member_pass(m, [](const int32_t* r, float* const* c, const DerivField* f, double* d, double* i) {
               Member(r, c, f, d, i, &part);
             });
           });
}

void BM_DerivBar(benchmark::State& state) {
  static const Mesh m = make_mesh(Bar02);
  run_pair(state, [&] { return calls_bar(m); }, [&] { return member_pass(m, deriv_2b_3d); });
}

// Rates of two metrics at the element centre, mode 0, with the caller-side widening of each
// element (and the zeroed outputs of the derivative callers) included.
void BM_Metric8h(benchmark::State& state) {
  static const Mesh m = make_mesh(Hex08);
  measure_machine_tolerances();
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit_gathered(m, [](const Gathered& g) {
      double jac[9], inv[9], vol;
      metric_8h(g.x, g.y, g.z, 0, 0, 0, jac, inv, &vol, METRIC_MODE_ALL);
      return vol;
    }));
  }
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

void BM_Metric4q(benchmark::State& state) {
  static const Mesh m = make_mesh(Qua04);
  static PART part{};
  measure_machine_tolerances();
  Zomp2d = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit_gathered(m, [](const Gathered& g) {
      double jac[6], inv[6], area;
      metric_4q(g.x, g.y, g.z, 0, 0, jac, inv, &area, METRIC_MODE_ALL, &part, 1, 0);
      return area;
    }));
  }
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

}  // namespace

#define DERIV_VOLUME(T, M, D) \
  BENCHMARK(BM_DerivVolume<T, M, D>)->Name("BM_" #D)->UseManualTime()->Unit(benchmark::kMillisecond)
#define DERIV_SURFACE(T, M, F, D) \
  BENCHMARK(BM_DerivSurface<T, M, F, D>)->Name("BM_" #D)->UseManualTime()->Unit(benchmark::kMillisecond)

BENCHMARK(BM_DerivBar)->Name("BM_deriv_2b_3d")->UseManualTime()->Unit(benchmark::kMillisecond);
DERIV_SURFACE(Tri03, metric_3t, metric_3t_2d_jac, deriv_3t);
DERIV_SURFACE(Tri06, metric_6t, metric_6t_2d_jac, deriv_6t);
DERIV_SURFACE(Qua04, metric_4q, metric_4q_2d_jac, deriv_4q);
DERIV_SURFACE(Qua08, metric_8q, metric_8q_2d_jac, deriv_8q);
DERIV_VOLUME(Tet04, metric_4t, deriv_4t);
DERIV_VOLUME(Tet10, metric_10t, deriv_10t);
DERIV_VOLUME(Pyr05, metric_5p, deriv_5p);
DERIV_VOLUME(Pyr13, metric_13p, deriv_13p);
DERIV_VOLUME(Pen06, metric_6w, deriv_6w);
DERIV_VOLUME(Pen15, metric_15w, deriv_15w);
DERIV_VOLUME(Hex08, metric_8h, deriv_8h);
DERIV_VOLUME(Hex20, metric_20h, deriv_20h);
BENCHMARK(BM_Metric8h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Metric4q)->Unit(benchmark::kMillisecond);
