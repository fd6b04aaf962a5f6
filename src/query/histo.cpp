#include "query/histo.h"

#include <cmath>
#include <cstring>

#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "server/qelthread.h"
#include "server/server.h"
#include "server/threads.h"

namespace {

// Shared by every histogram dispatch; the completing arrival readies it for the next party size.
qelthread_barrier_t Histo_barrier = QELTHREAD_BARRIER_INITIALIZER;

float vector_value(const float* v, int component) {
  if (component == 0) return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return v[component - 1];
}

// Scalars: the value, or false when undefined. Vectors: false when x is undefined.
bool value_of(const float* v, bool vector, int component, float* out) {
  if (v[0] == Undef_value) return false;
  *out = vector ? vector_value(v, component) : v[0];
  return true;
}

struct Source {
  const PART* part;
  const float* values;   // per node, entry 1 first
  float* const* rows;    // per element
  bool vector;
  int component;
};

// Counts values with the probe's bin and its run held in registers: smooth data stays in one
// bin for long stretches, where a store-to-load chain on one counter would bound the loop.
class BinCounter {
 public:
  BinCounter(const float* edges, int* counts, int probe) : edges_(edges), counts_(counts) {
    probe_ = probe >= 0 && probe < HISTO_BINS ? probe : HISTO_PROBE_START;
    lo_ = edges[probe_];
    hi_ = edges[probe_ + 1];
  }
  ~BinCounter() { counts_[probe_] += run_; }
  void add(float v) {
    if (v >= lo_ && v <= hi_) {
      ++run_;
      return;
    }
    const int b = leave(v, edges_, counts_, probe_, run_);
    if (b < 0) return;
    probe_ = b;
    lo_ = edges_[b];
    hi_ = edges_[b + 1];
    run_ = 1;
  }
  int probe() const { return probe_; }

 private:
  // Out of line and by value, so the counter's state stays in registers in the loop.
  [[gnu::noinline]] static int leave(float v, const float* edges, int* counts, int probe, int run) {
    const int from = probe;
    const int b = histo_bin(v, edges, &probe);
    if (b >= 0) counts[from] += run;
    return b;
  }
  const float* edges_;
  int* counts_;
  int probe_;
  int run_ = 0;
  float lo_, hi_;
};

template <bool Vector, bool Blanked>
void count_node_range(const Source& s, int slot, int first, int last, const float* edges, int* counts) {
  constexpr int stride = Vector ? 3 : 1;
  const float undef = Undef_value;
  const float* values = s.values;
  BinCounter bins(edges, counts, HISTO_PROBE_START);
  for (int n = first; n <= last; ++n) {
    if (Blanked && !accept_iblanked_node(slot, n)) continue;
    const float* v = values + static_cast<size_t>(n) * stride;
    if (v[0] == undef) continue;
    bins.add(Vector ? vector_value(v, s.component) : v[0]);
  }
}

void count_nodes(const Source& s, int slot, int first, int last, const float* edges, int* counts) {
  const bool blanked = s.part->structure == 2;
  if (s.vector) {
    if (blanked) count_node_range<true, true>(s, slot, first, last, edges, counts);
    else count_node_range<true, false>(s, slot, first, last, edges, counts);
  } else {
    if (blanked) count_node_range<false, true>(s, slot, first, last, edges, counts);
    else count_node_range<false, false>(s, slot, first, last, edges, counts);
  }
}

void count_rows(const Source& s, int first, int last, const float* edges, int* counts, int* probe) {
  const IBLANK* ib = s.part->structure == 2 ? s.part->iblank : nullptr;
  BinCounter bins(edges, counts, *probe);
  float v;
  for (int e = first; e <= last; ++e) {
    if (ib && (ib[e].cell & CELL_STATE_MASK) == 0) continue;
    if (!value_of(s.rows[e], s.vector, s.component, &v)) continue;
    bins.add(v);
  }
  *probe = bins.probe();
}

Source task_source(const HISTO_TASK* t, bool vector) {
  return Source{Parts[t->slot], t->values, t->rows, vector, vector ? t->component : 0};
}

// Thread body: count the slice privately, then sum into the shared counts. Thread 0 carries the
// counts of earlier parts, which the barrier keeps from being overwritten before it copied them.
void run_task(HISTO_TASK* t, bool vector, bool nodes) {
  int local[HISTO_BINS];
  if (t->thread == 0) memcpy(local, t->counts, sizeof local);
  else memset(local, 0, sizeof local);
  if (qelthread_barrier(&Histo_barrier, t->threads) == 1) qelthread_barrier_reinit(&Histo_barrier);
  Source s = task_source(t, vector);
  if (nodes) {
    count_nodes(s, t->slot, t->first, t->last, t->edges, local);
  } else {
    int probe = HISTO_PROBE_START;
    count_rows(s, t->first, t->last, t->edges, local, &probe);
  }
  qelthread_global_isums(local, t->counts, HISTO_BINS, t->threads);
}

void* create_scalar_nodes_thread(void* arg) {
  run_task(static_cast<HISTO_TASK*>(arg), false, true);
  return nullptr;
}
void* create_scalar_elems_thread(void* arg) {
  run_task(static_cast<HISTO_TASK*>(arg), false, false);
  return nullptr;
}
void* create_vector_nodes_thread(void* arg) {
  run_task(static_cast<HISTO_TASK*>(arg), true, true);
  return nullptr;
}
void* create_vector_elems_thread(void* arg) {
  run_task(static_cast<HISTO_TASK*>(arg), true, false);
  return nullptr;
}

// Cuts [first, first + span] into one slice per thread (the last takes the rest) and runs them.
void dispatch(PoolTask body, HISTO_TASK proto, int first, int end, int slice, int threads) {
  HISTO_TASK tasks[MAX_POOL_THREADS];
  int start = first;
  for (int i = 0; i < threads; ++i) {
    tasks[i] = proto;
    tasks[i].thread = i;
    tasks[i].threads = threads;
    tasks[i].first = start;
    tasks[i].last = i == threads - 1 ? end : start + slice - 1;
    start = tasks[i].last + 1;
  }
  for (int i = 0; i < threads; ++i) dispatch_thread(i, body, &tasks[i]);
  wait_for_threads();
}

HISTO_TASK proto_task(const float* values, float* const* rows, int type, int slot, const float* edges, int* counts,
                      int nbins, int component) {
  HISTO_TASK t{};
  t.values = values;
  t.rows = rows;
  t.type = type;
  t.slot = slot;
  t.edges = edges;
  t.counts = counts;
  t.nbins = nbins;
  t.component = component;
  return t;
}

void dispatch_nodes(PoolTask body, const float* values, int slot, const float* edges, int* counts, int nbins,
                    int threads, int component) {
  int nnode = Parts[slot]->nnode;
  dispatch(body, proto_task(values, nullptr, 0, slot, edges, counts, nbins, component), 1, nnode, nnode / threads,
           threads);
}

void dispatch_elems(PoolTask body, float* const* rows, int count, int type, int slot, const float* edges,
                    int* counts, int nbins, int threads, int component) {
  dispatch(body, proto_task(nullptr, rows, type, slot, edges, counts, nbins, component), 0, count - 1,
           (count - 1) / threads, threads);
}

}  // namespace

void histo_edges(float lo, float hi, float edges[HISTO_EDGES]) {
  double step = (static_cast<double>(hi) - static_cast<double>(lo)) / 100.0;
  double acc = lo;
  for (int k = 0; k < HISTO_EDGES; ++k) {
    edges[k] = static_cast<float>(acc);
    acc += step;
  }
  edges[0] -= HISTO_WIDEN;
  edges[HISTO_BINS] += HISTO_WIDEN;
}

int histo_bin(float v, const float edges[HISTO_EDGES], int* probe) {
  int p = *probe;
  if (p < 0 || p >= HISTO_BINS) p = HISTO_PROBE_START;
  // Smooth data mostly stays in the probe's bin.
  if (v >= edges[p] && v <= edges[p + 1]) {
    *probe = p;
    return p;
  }
  // Outside the widened range (or NaN) the bisection would never end: no bin.
  if (!(v >= edges[0] && v <= edges[HISTO_BINS])) return -1;
  // The bin found arithmetically from the equal inner steps: when v lies strictly inside it, no
  // other bin holds v and the bisection would end there too. Values on an edge, where the probe
  // decides between two bins, take the bisection.
  const float first = edges[1], span = edges[HISTO_BINS - 1] - edges[1];
  if (span > 0.0f) {
    const float at = (v - first) * static_cast<float>(HISTO_BINS - 2) / span;
    const int c = !(at >= 0.0f) ? 0 : at >= static_cast<float>(HISTO_BINS - 2) ? HISTO_BINS - 1 : 1 + static_cast<int>(at);
    if (v > edges[c] && v < edges[c + 1]) {
      *probe = c;
      return c;
    }
  }
  int lo = 0, hi = HISTO_BINS - 1;
  // Every pass narrows [lo, hi], so the search ends within the bin count.
  for (int guard = 0; guard <= HISTO_BINS; ++guard) {
    if (v < edges[p]) {
      hi = p;
      p = (lo + p) / 2;
    } else if (v > edges[p + 1]) {
      lo = p + 1;
      p = (hi + p + 1) / 2;
    } else {
      break;
    }
  }
  *probe = p;
  return p;
}

void histo_parallel_scalar_nodes(const float* values, int slot, const float* edges, int* counts, int nbins,
                                 int threads) {
  dispatch_nodes(create_scalar_nodes_thread, values, slot, edges, counts, nbins, threads, 0);
}
void histo_parallel_scalar_elems(float* const* rows, int count, int type, int slot, const float* edges, int* counts,
                                 int nbins, int threads) {
  dispatch_elems(create_scalar_elems_thread, rows, count, type, slot, edges, counts, nbins, threads, 0);
}
void histo_parallel_vector_nodes(const float* values, int slot, const float* edges, int* counts, int nbins,
                                 int threads, int component) {
  dispatch_nodes(create_vector_nodes_thread, values, slot, edges, counts, nbins, threads, component);
}
void histo_parallel_vector_elems(float* const* rows, int count, int type, int slot, const float* edges, int* counts,
                                 int nbins, int threads, int component) {
  dispatch_elems(create_vector_elems_thread, rows, count, type, slot, edges, counts, nbins, threads, component);
}

void histo_count_part(int slot, int vindx, int vector, int component, const float edges[HISTO_EDGES],
                      int counts[HISTO_BINS]) {
  const PART* p = Parts[slot];
  int location = 0, has_undef = 0, defined = 0;
  if (!var_and_pvar_exists(p, vindx, &location)) return;
  get_pvar_def_flags(slot, vindx, &has_undef, &defined);
  if (!defined) return;
  const PVAR* pv = p->va[vindx];
  // The storage must hold values of the kind asked for, for every node or row counted.
  if (pv->vtype != (vector ? VECTOR : SCALAR)) return;
  const PALLOC* pa = Palloc[slot];
  const int threads = get_max_threads();
  const bool pooled = threads >= 2;
  Source s{p, nullptr, nullptr, vector != 0, vector ? component : 0};
  if (location == PER_NODE) {
    if (!pv->rn || !pv->rn->v || !pa || !pa->num_nodes_va || pa->num_nodes_va[vindx] < p->nnode + 1) return;
    s.values = pv->rn->v;
    if (pooled && p->nnode + 1 > HISTO_POOL_NODES) {
      if (vector) histo_parallel_vector_nodes(s.values, slot, edges, counts, HISTO_BINS, threads, component);
      else histo_parallel_scalar_nodes(s.values, slot, edges, counts, HISTO_BINS, threads);
    } else {
      count_nodes(s, slot, 1, p->nnode, edges, counts);
    }
  } else if (location == PER_ELEM) {
    if (!pv->re) return;
    int probe = HISTO_PROBE_START;
    for (int t = Beg1D; t <= End3D; ++t) {
      float* const* rows = pv->re->e[t];
      int n = p->ne[t];
      if (!rows || n <= 0 || !pa || !pa->num_elems_va[t] || pa->num_elems_va[t][vindx] < n) continue;
      if (pooled && n > HISTO_POOL_ELEMS) {
        if (vector) histo_parallel_vector_elems(rows, n, t, slot, edges, counts, HISTO_BINS, threads, component);
        else histo_parallel_scalar_elems(rows, n, t, slot, edges, counts, HISTO_BINS, threads);
      } else {
        s.rows = rows;
        count_rows(s, 0, n - 1, edges, counts, &probe);
      }
    }
  }
}

int vari_histo_static() {
  int vindx = 0, mode = -1, nmin = 0, nmax = 0;
  float mins[HISTO_MAX_LIMITS] = {}, maxs[HISTO_MAX_LIMITS] = {};
  if (ccrint(Isockt, 1, &vindx) < 0 || ccrint(Isockt, 1, &mode) < 0) return -1;
  // Oversize limit arrays are refused (and drained) by the receive; they then count as not sent.
  if (ccrfln(Isockt, 1, mins, HISTO_MAX_LIMITS, &nmin) < 0) nmin = 0;
  if (ccrfln(Isockt, 1, maxs, HISTO_MAX_LIMITS, &nmax) < 0) nmax = 0;
  if (mode != 0 && mode != 1) return 0;
  const FVAR* var = vindx >= 1 && vindx <= MAX_MAXVARS ? vars_record(vindx) : nullptr;
  const bool usable = var && var->used;
  const int histograms = mode == 1 ? 4 : 1;
  for (int h = 0; h < histograms; ++h) {
    int counts[HISTO_BINS] = {};
    // A histogram without its limits, or with the minimum above the maximum, stays empty.
    if (usable && h < nmin && h < nmax && mins[h] <= maxs[h]) {
      float edges[HISTO_EDGES];
      histo_edges(mins[h], maxs[h], edges);
      for (int slot = 0; slot < Numparts; ++slot)
        if (Parts[slot]) histo_count_part(slot, vindx, mode, h, edges, counts);
    }
    ccsinn(Isockt, counts, HISTO_BINS);
  }
  return 0;
}
