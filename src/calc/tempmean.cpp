// Temporal mean: the trapezoidal time average of a variable over a range of steps. Each step of
// the range is loaded once, in order, reloading only what the source depends on; per value only
// the running sums, the divisor and the upper end of the current interval are held.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "calc/pfunc.h"
#include "calc/reduce.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "results/update.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"
#include "server/widelanes.h"

namespace {

constexpr const char* FUNC = "temp_mean";
constexpr const char* SRC = "compval";

// One part of the value sequence.
struct MeanPart {
  int slot;
  int loc;
};

// Dependency lists of the source, kept for the whole call.
struct Deps {
  std::vector<int> items = std::vector<int>(2 * NCV_ORDER_LEN, -1);
  int nitems = 0;
  std::vector<int> files = std::vector<int>(FILE_LIST_LEN, -1);
  std::vector<int> file_classes = std::vector<int>(FILE_LIST_LEN, -1);
  int nfiles = 0;
};

class Mean {
 public:
  Mean(int cls, int source, int result) : cls_(cls), floats_(cls == 0 ? 1 : 3), source_(source), result_(result) {}

  // Walks the value sequence: fn(part, loc, type, index) with index the node for a per-node part.
  template <class Fn>
  void walk(const std::vector<MeanPart>& parts, Fn fn) const {
    for (const MeanPart& m : parts) {
      PART* p = Parts[m.slot];
      if (m.loc == PER_NODE) {
        for (int n = 1; n <= p->nnode; ++n) fn(p, m.loc, -1, n);
      } else {
        for (int t = 0; t <= Nsided; ++t)
          for (int e = 0; e < p->ne[t]; ++e) fn(p, m.loc, t, e);
      }
    }
  }

  void read(PART* p, int loc, int t, int i, float* out) const {
    PVAR* pv = p->va[source_];
    if (loc == PER_NODE) {
      for (int c = 0; c < floats_; ++c) out[c] = pv->rn->v[static_cast<ptrdiff_t>(floats_) * i + c];
      return;
    }
    for (int c = 0; c < floats_; ++c)
      out[c] = parse_get_elem_var_value(p, pv, i, t, c, cls_ == 0 ? EV_SCALAR : EV_VECTOR);
  }

  // Writes one value, or the undefined value when value is null.
  void write(PART* p, int loc, int t, int i, const float* value) const {
    PVAR* r = p->va[result_];
    float* dst = nullptr;
    if (loc == PER_NODE)
      dst = r->rn->v + static_cast<ptrdiff_t>(floats_) * i;
    else if (t >= 0 && t < DEFINED_TYPES)
      dst = r->re->e[t][i];
    if (!dst) return;
    const float* undef = cls_ == 0 ? &Undef_sclr : Undef_vctr;
    for (int c = 0; c < floats_; ++c) dst[c] = value ? value[c] : undef[c];
    if (value)
      r->defined = 1;
    else
      r->undef = 1;
  }

  int floats() const { return floats_; }

 private:
  int cls_, floats_, source_, result_;
};

bool source_fits(int source, int cls) {
  const FVAR* f = vars_record(source);
  return f && f->used && f->type == (cls == 0 ? SCALAR : VECTOR);
}

// Grow-only scratch of the temporal mean: repeated means reuse the memory and its pages, which
// a fresh buffer per call would fault in again. Its own, not the pool's float slots: the reloads
// between the steps use those and may overwrite or move them.
struct GrowFloats {
  float* p = nullptr;
  size_t cap = 0;
  // False, with Cx_err 1, when the buffer cannot be had.
  bool get(size_t n) {
    if (cx_alloc_should_fail()) {
      Cx_err = CXE_MEMORY;
      return false;
    }
    if (n <= cap) return true;
    free(p);
    cap = 0;
    p = static_cast<float*>(malloc(n * sizeof(float)));
    if (!p) {
      Cx_err = CXE_MEMORY;
      return false;
    }
    cap = n;
    return true;
  }
};
GrowFloats Mean_scratch[5];

// Reports a failed scratch allocation with the buffer's text; returns Cx_err.
int alloc_failed(const char* detail) {
  cx_report_error(FUNC, SRC, __LINE__, detail, errno);
  return Cx_err;
}

// One interval's contribution to a value's sums and divisor: (upper + lower) * 0.5 * dt rounded
// to float per component; with skip_undef an undefined first component of either end, or a
// contribution that is itself the undefined value, leaves the interval out.
inline void add_interval(float* sum, float* divisor, int floats, const float* lower, const float* upper, float dt,
                         bool skip_undef) {
  if (skip_undef && (lower[0] == Undef_value || upper[0] == Undef_value)) return;
  float c[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < floats; ++k) c[k] = static_cast<float>(static_cast<double>(upper[k] + lower[k]) * 0.5 * dt);
  if (skip_undef && c[0] == Undef_value) return;
  for (int k = 0; k < floats; ++k) sum[k] += c[k];
  *divisor += dt;
}

// The copy into the upper ends stays in the accumulate loop: split off as a copy after it, it
// would read the source a second time.
#if defined(__GNUC__) && !defined(__clang__)
#define TMEAN_VECTORISE __attribute__((optimize("tree-vectorize", "no-tree-loop-distribute-patterns")))
#else
#define TMEAN_VECTORISE
#endif

// One interval over the nodes of a per-node scalar part when no value is skipped: the new upper
// ends read straight from the node array. The same float operations as add_interval: the
// product with 0.5 is exact in double, so one product with the exact half_dt = 0.5 * dt rounds
// alike. The divisor is common to every value then and kept by the caller. The first interval
// (Start) starts its sums from 0 without reading them; the last (Finish) writes each sum's mean
// into out from node 1 instead of keeping the sum and the upper end.
struct ScalarPass {
  const float* src;
  int nnode;
  float* sum;
  float* upper;
  float dt;
  float* out;     // Finish: the result's node array
  float divisor;  // Finish: the common divisor
};

template <bool Start, bool Finish>
[[gnu::always_inline]] inline void scalar_nodes_body(const ScalarPass& a) {
  const float* __restrict src = a.src;
  float* __restrict sum = a.sum;
  float* __restrict upper = a.upper;
  float* __restrict out = a.out;
  const double half_dt = 0.5 * static_cast<double>(a.dt);
  for (int i = 0; i < a.nnode; ++i) {
    const float up = src[i + 1];
    const float lo = upper[i];
    if (!Finish) upper[i] = up;
    const float c = static_cast<float>(static_cast<double>(up + lo) * half_dt);
    const float s = (Start ? 0.0f : sum[i]) + c;
    if (Finish)
      out[i + 1] = s / a.divisor;
    else
      sum[i] = s;
  }
}

#ifdef CORVEXA_WIDE_LANES
// Where the processor has them, in 256-bit lanes.
template <bool Start, bool Finish>
CORVEXA_WIDE TMEAN_VECTORISE void add_scalar_nodes_wide(const ScalarPass& a) {
  scalar_nodes_body<Start, Finish>(a);
}
#endif

template <bool Start, bool Finish>
TMEAN_VECTORISE void add_scalar_nodes(const ScalarPass& a) {
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) return add_scalar_nodes_wide<Start, Finish>(a);
#endif
  scalar_nodes_body<Start, Finish>(a);
}

void add_scalar_nodes(const ScalarPass& a, bool start, bool finish) {
  if (start && finish) return add_scalar_nodes<true, true>(a);
  if (start) return add_scalar_nodes<true, false>(a);
  if (finish) return add_scalar_nodes<false, true>(a);
  add_scalar_nodes<false, false>(a);
}

// The plain quotient of every sum by one divisor into node 1 on.
[[gnu::always_inline]] inline void quotients_body(const float* __restrict sum, int nnode, float* __restrict out,
                                                  float divisor) {
  for (int i = 0; i < nnode; ++i) out[i + 1] = sum[i] / divisor;
}
#ifdef CORVEXA_WIDE_LANES
CORVEXA_WIDE TMEAN_VECTORISE void quotients_wide(const float* __restrict sum, int nnode, float* __restrict out,
                                                 float divisor) {
  quotients_body(sum, nnode, out, divisor);
}
#endif
TMEAN_VECTORISE void quotients(const float* __restrict sum, int nnode, float* __restrict out, float divisor) {
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) return quotients_wide(sum, nnode, out, divisor);
#endif
  quotients_body(sum, nnode, out, divisor);
}

// The same for the other per-node cases, values e0.. of the sequence; the divisors are per
// value when values may be skipped, else null.
template <int F>
void add_nodes(const float* src, int nnode, size_t e0, float* const* sums, float* divisors, float* upper, float dt) {
  for (int n = 1; n <= nnode; ++n) {
    const size_t e = e0 + static_cast<size_t>(n - 1);
    float lo[F], up[F];
    for (int c = 0; c < F; ++c) {
      lo[c] = upper[F * e + c];
      up[c] = src[static_cast<size_t>(F) * n + c];
      upper[F * e + c] = up[c];
    }
    if (divisors) {
      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (int c = 0; c < F; ++c) sum[c] = sums[c][e];
      add_interval(sum, &divisors[e], F, lo, up, dt, true);
      for (int c = 0; c < F; ++c) sums[c][e] = sum[c];
      continue;
    }
    for (int c = 0; c < F; ++c) sums[c][e] += static_cast<float>(static_cast<double>(up[c] + lo[c]) * 0.5 * dt);
  }
}

// True when every part of the sequence is per node with node arrays for the source and the
// result: the first and the last pass then run over the arrays directly.
bool per_node_only(const std::vector<MeanPart>& parts, int source, int result, int floats) {
  for (const MeanPart& m : parts) {
    const PART* p = Parts[m.slot];
    if (m.loc != PER_NODE || p->nnode < 0) return false;
    for (int v : {source, result}) {
      const PVAR* pv = p->va[v];
      if (!pv || !pv->rn || !pv->rn->v) return false;
    }
  }
  return floats == 1 || floats == 3;
}

// True when no part's result array is its source array.
bool results_apart(const std::vector<MeanPart>& parts, int source, int result) {
  for (const MeanPart& m : parts) {
    const PART* p = Parts[m.slot];
    if (p->va[source]->rn->v == p->va[result]->rn->v) return false;
  }
  return true;
}

// The means of one per-node part, values e0.. of the sequence, into its result array from node
// 1: as temp_mean_value and Mean::write give them value by value.
void write_node_means(float* out, int nnode, int floats, float* const* sums, size_t e0, const float* divisors,
                      float common_divisor, PVAR* r) {
  const float* undef = floats == 1 ? &Undef_sclr : Undef_vctr;
  if (floats == 1 && !divisors && common_divisor != 0.0f) {
    // One divisor for every value: a plain quotient loop.
    quotients(sums[0] + e0, nnode, out, common_divisor);
    if (nnode > 0) r->defined = 1;
    return;
  }
  bool any_defined = false, any_undef = false;
  for (int n = 1; n <= nnode; ++n) {
    const size_t e = e0 + static_cast<size_t>(n - 1);
    const float d = divisors ? divisors[e] : common_divisor;
    float* dst = out + static_cast<size_t>(floats) * n;
    if (d == 0.0f) {
      for (int c = 0; c < floats; ++c) dst[c] = undef[c];
      any_undef = true;
    } else {
      for (int c = 0; c < floats; ++c) dst[c] = sums[c][e] / d;
      any_defined = true;
    }
  }
  if (any_defined) r->defined = 1;
  if (any_undef) r->undef = 1;
}

}  // namespace

void temp_mean_add(TMEAN_SUM* s, int floats, const float* lower, const float* upper, float dt, bool skip_undef) {
  add_interval(s->sum, &s->divisor, floats, lower, upper, dt, skip_undef);
}

bool temp_mean_value(const TMEAN_SUM* s, int floats, float* out) {
  if (s->divisor == 0.0f) return false;
  for (int k = 0; k < floats; ++k) out[k] = s->sum[k] / s->divisor;
  return true;
}

int temp_mean(int count, int* ids, int cls, int source, int result, int first, int last) {
  if ((cls != 0 && cls != 1) || !source_fits(source, cls)) return Cx_err;
  const FVAR* rf = vars_record(result);
  TSET* ts = rf ? get_tset_ptr(result, 0) : nullptr;
  if (!ts || ts->n_steps < 1 || !ts->sim_times) {
    Cx_err = CXE_CONDITION;
    cx_report_error(FUNC, SRC, __LINE__, "Temporal mean over a time set without steps", 0);
    return Cx_err;
  }
  const int last_index = ts->n_steps - 1;
  if (first < 0) first = 0;
  if (first > last_index) first = last_index;
  if (last < first - 1) last = first;
  if (last > last_index) last = last_index;
  const int intervals = last - first;
  const bool skip = rf->undef != 0;

  // The value sequence, counted before the time moves.
  std::vector<MeanPart> parts;
  size_t n_values = 0;
  for (int i = 0; i < count && ids; ++i) {
    int s = valid_part_number(ids[i]) ? Part_cross[ids[i]] : -1;
    PART* p = s >= 0 ? Parts[s] : nullptr;
    int loc = -1;
    if (!p || !var_and_pvar_exists(p, source, &loc)) continue;
    int rloc = -1;
    if (!var_and_pvar_exists(p, result, &rloc) || rloc != loc) continue;
    parts.push_back({s, loc});
    if (loc == PER_NODE) {
      n_values += static_cast<size_t>(p->nnode);
    } else {
      for (int t = 0; t <= Nsided; ++t) n_values += static_cast<size_t>(p->ne[t] > 0 ? p->ne[t] : 0);
    }
  }
  Mean mean(cls, source, result);
  const int fl = mean.floats();

  // Scratch: running sums per component, the divisors, and the upper end of the interval (the
  // lower end is the upper one of the value's previous interval, copied aside per value).
  GrowFloats* owned = Mean_scratch;
  float* sums[3] = {nullptr, nullptr, nullptr};
  float* divisors = nullptr;
  float* upper = nullptr;
  if (intervals >= 1) {
    const size_t n = n_values > 0 ? n_values : 1;
    if (!owned[0].get(n)) return alloc_failed("Allocating T_SCAL6 for avg_x");
    if (cls == 1) {
      if (!owned[1].get(n)) return alloc_failed("Allocating T_SCAL7 for avg_y");
      if (!owned[2].get(n)) return alloc_failed("Allocating T_SCAL8 for avg_z");
      if (!owned[3].get(3 * n)) return alloc_failed("Allocating T_SCAL5 for upperv");
    } else {
      if (!owned[3].get(n)) return alloc_failed("Allocating T_SCAL5 for uppers");
    }
    // Without skipping every value's divisor is the same elapsed time.
    if (skip && !owned[4].get(n)) return alloc_failed("Allocating T_SCAL for divisors");
    for (int c = 0; c < fl; ++c) sums[c] = owned[c].p;
    upper = owned[3].p;
    divisors = skip ? owned[4].p : nullptr;
  }

  Deps deps;
  {
    int item = source, item_cls = cls;
    find_ncv_dependency(0, 1, &item, &item_cls, deps.items.data(), &deps.nitems, deps.files.data(),
                        deps.file_classes.data(), &deps.nfiles);
  }
  bool moved = false;
  auto reload = [&]() {
    return update_some_results(deps.nfiles, deps.files.data(), deps.file_classes.data(), deps.nitems,
                               deps.items.data());
  };
  // Loads step s unless the values loaded are those of step s already; 0 or the reload's result.
  auto move_to = [&](int s) {
    if (get_tspan_cur_step(result, 0) == static_cast<float>(s)) return 0;
    set_active_time_backside(ts->sim_times[s]);
    moved = true;
    return reload();
  };

  int failed = 0;
  float common_divisor = 0.0f;  // every value's divisor when none is skipped
  bool fast_start = false;      // the sums are left for the first scalar pass to start
  bool finished = false;        // the last scalar pass wrote the means
  if (intervals < 1) {
    failed = move_to(first);
    if (failed == 0) {
      mean.walk(parts, [&](PART* p, int loc, int t, int i) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        mean.read(p, loc, t, i, v);
        mean.write(p, loc, t, i, skip && v[0] == Undef_value ? nullptr : v);
      });
    }
  } else {
    for (int s = first; s <= last && failed == 0; ++s) {
      failed = move_to(s);
      if (failed != 0) break;
      size_t e = 0;
      if (s == first) {
        if (per_node_only(parts, source, result, fl)) {
          // The upper ends straight from the node arrays, in sequence order.
          for (const MeanPart& m : parts) {
            const PART* p = Parts[m.slot];
            const size_t n = static_cast<size_t>(p->nnode);
            memcpy(upper + fl * e, p->va[source]->rn->v + fl, n * fl * sizeof(float));
            // the scalar pass without skipping starts its sums itself
            fast_start = fl == 1 && !divisors;
            if (!fast_start)
              for (int c = 0; c < fl; ++c) memset(sums[c] + e, 0, n * sizeof(float));
            if (divisors) memset(divisors + e, 0, n * sizeof(float));
            e += n;
          }
          continue;
        }
        mean.walk(parts, [&](PART* p, int loc, int t, int i) {
          mean.read(p, loc, t, i, upper + fl * e);
          for (int c = 0; c < fl; ++c) sums[c][e] = 0.0f;
          if (divisors) divisors[e] = 0.0f;
          ++e;
        });
        continue;
      }
      const float dt = ts->sim_times[s] - ts->sim_times[s - 1];
      common_divisor += dt;
      // The last scalar pass writes the means itself when they are plain quotients.
      finished = fast_start && s == last && common_divisor != 0.0f && results_apart(parts, source, result);
      for (const MeanPart& m : parts) {
        PART* p = Parts[m.slot];
        if (m.loc == PER_NODE) {
          const float* src = p->va[source]->rn->v;
          if (fl == 1 && !divisors) {
            PVAR* r = p->va[result];
            add_scalar_nodes({src, p->nnode, sums[0] + e, upper + e, dt, finished ? r->rn->v : nullptr, common_divisor},
                             fast_start && s == first + 1, finished);
            if (finished && p->nnode > 0) r->defined = 1;
          } else if (fl == 1)
            add_nodes<1>(src, p->nnode, e, sums, divisors, upper, dt);
          else
            add_nodes<3>(src, p->nnode, e, sums, divisors, upper, dt);
          e += static_cast<size_t>(p->nnode);
          continue;
        }
        mean.walk({m}, [&](PART* q, int loc, int t, int i) {
          float lo[3];
          float* up = upper + fl * e;
          for (int c = 0; c < fl; ++c) lo[c] = up[c];
          mean.read(q, loc, t, i, up);
          float sum[3] = {0.0f, 0.0f, 0.0f}, unused = 0.0f;
          for (int c = 0; c < fl; ++c) sum[c] = sums[c][e];
          add_interval(sum, divisors ? &divisors[e] : &unused, fl, lo, up, dt, skip);
          for (int c = 0; c < fl; ++c) sums[c][e] = sum[c];
          ++e;
        });
      }
    }
    if (failed == 0 && finished) {
      // written by the last pass
    } else if (failed == 0 && per_node_only(parts, source, result, fl)) {
      size_t e = 0;
      for (const MeanPart& m : parts) {
        PART* p = Parts[m.slot];
        PVAR* r = p->va[result];
        write_node_means(r->rn->v, p->nnode, fl, sums, e, divisors, common_divisor, r);
        e += static_cast<size_t>(p->nnode);
      }
    } else if (failed == 0) {
      size_t e = 0;
      mean.walk(parts, [&](PART* p, int loc, int t, int i) {
        TMEAN_SUM acc{{0.0f, 0.0f, 0.0f}, divisors ? divisors[e] : common_divisor};
        for (int c = 0; c < fl; ++c) acc.sum[c] = sums[c][e];
        float v[3];
        mean.write(p, loc, t, i, temp_mean_value(&acc, fl, v) ? v : nullptr);
        ++e;
      });
    }
  }

  // Back to the client's active time, also after a failed reload. A failed load leaves its
  // storage undefined under the old step stamp; the stamp goes so that the reload reads again.
  if (failed != 0) {
    for (int k = 0; k < deps.nfiles; ++k) {
      int fv = deps.files[static_cast<size_t>(k)];
      for (int sl = 0; sl < Numparts && fv >= 1; ++sl) {
        PART* p = Parts[sl];
        PVAR* pv = p && p->va && fv < pvar_vars_capacity() ? p->va[fv] : nullptr;
        if (pv && pv->defined == 0) pv->step = -1.0f;
      }
    }
  }
  if (moved && get_tspan_cur_time(result, 0) != Tym.active_time) {
    // The failure is reported already; the readers take a pending error code for their own.
    const int pending = Cx_err;
    if (failed != 0) Cx_err = 0;
    set_active_time_backside(Tym.active_time);
    fputs("\n", stdout);
    int r = reload();
    if (failed == 0) failed = r;
    else Cx_err = pending;
  }
  return failed != 0 ? failed : Cx_err;
}
