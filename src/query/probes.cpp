#include "query/probes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "elements/search.h"
#include "elements/searchbounds.h"
#include "elements/searchindex.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "query/query.h"
#include "reading/geomnames.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/poolslices.h"
#include "server/server.h"

namespace {

constexpr int MINMAX_RECORD = 8;   // minimum, its x y z, maximum, its x y z
constexpr float ZERO_WEIGHTS[6] = {0, 0, 0, 0, 0, 0};

// One variable through the point worker at one point; Undef_value where it is not located.
struct OneVariable {
  int role = -1;
  int var = -1;
  float work[6] = {};
  float result = 0.0f;

  // located: 1 when the point was found.
  float at(const float xyz[3], int new_point, int search_again, int nparts, const int* clients, int* client,
           int* located) {
    const int n_s = role == SCALAR ? 1 : 0, n_v = role == VECTOR ? 1 : 0, n_t = role == TENSOR ? 1 : 0;
    result = Undef_value;
    float ws[2], wv[6], wt[6];
    *located = query_points_values(xyz, n_s, &var, n_v, &var, ZERO_WEIGHTS, n_t, &var, ZERO_WEIGHTS, &result,
                                   &result, &result, ws, wv, wt, new_point, search_again, nparts, clients, client);
    return result;
  }

  // The same value for a hit already located; work arrays of its own, so pool threads may call it.
  float from_hit(const QUERY_HIT& h) const {
    const int n_s = role == SCALAR ? 1 : 0, n_v = role == VECTOR ? 1 : 0, n_t = role == TENSOR ? 1 : 0;
    float out = Undef_value;
    float ws[2], wv[6], wt[6];
    query_hit_values(h, n_s, &var, n_v, &var, ZERO_WEIGHTS, n_t, &var, ZERO_WEIGHTS, &out, &out, &out, ws, wv, wt);
    return out;
  }
};

// The per-node rows the value at a hit of the part reads (floats per node), or none.
void node_values_of(int slot, const OneVariable& one, const float** values, int32_t* floats) {
  *values = nullptr;
  *floats = 0;
  const PART* p = Parts[slot];
  int loc = -1;
  if (!var_and_pvar_exists(p, one.var, &loc) || loc != PER_NODE) return;
  const PVAR* pv = p->va[one.var];
  if (!pv->rn || !pv->rn->v) return;
  *values = pv->rn->v;
  *floats = one.role == VECTOR ? 3 : 1;
}

// Parts a segment probe may search: slabs of surface or volume elements, or a structured block
// whose cells are not bars.
bool usable_probe_part(int slot) {
  const PART* p = Parts[slot];
  if (p->structure != 0) return p->cell_type != Bar02;
  for (int t = Tri03; t <= Hex20; ++t)
    if (p->ne[t] > 0) return true;
  return false;
}

// ---- Many points of one part on the pool ----------------------------------------------------
//
// After the first point, the worker walks to each point from the element of the one before. Where
// the grid shows that the part holds a point in one element only, and that the global search
// would answer that element too, the walk ends there whatever element it starts from, with that
// element's own weights: such points are located independently on the pool. A point the grid
// cannot settle is walked exactly as the worker would, from its predecessor's hit, on the pool
// when that predecessor was settled and on the main thread otherwise, in order. Only the node
// weights 1..n of the part's elements are ever written, so every hit is the worker's own, and the
// last one is left as the worker's last hit.

constexpr int POOL_MIN_POINTS = 4096;          // smaller requests keep the plain loop
constexpr int64_t POOL_MIN_PER_THREAD = 512;   // points a pool thread takes at least
constexpr int POOL_CHUNK = 256;                // points a thread takes at a time
constexpr int AHEAD_SPACING = 2;               // points between two stages of one point's asks

// The slot of the one part every point names, when the request may take the pool or the walk
// bounds: unchanged
// geometry, no 2-D mode, finite points (so that every search takes the grid, and no search slot's
// bracket carries over between points). -1 otherwise.
int one_part_request(const std::vector<float>& xyz, const std::vector<int>& parts) {
  if (parts.size() < static_cast<size_t>(POOL_MIN_POINTS)) return -1;
  if (Geom_change != 0 || Zomp2d) return -1;
  for (int c : parts)
    if (c != parts[0]) return -1;
  for (float v : xyz)
    if (!std::isfinite(v)) return -1;
  return part_slot(parts[0]);
}

// What the first point's search left must make the later ones plain reads: a volume part of
// elements with one node count, its neighbour map, its structure and grid built.
bool pool_part_ready(int slot) {
  const PART* p = Parts[slot];
  if (!p || p->structure != 0 || p->twod != 0 || p->map_built != 1 || !p->srchg || !p->srchg->index ||
      Search_global_time == -1.0f)
    return false;
  return srchg_one_node_count(p);
}

// Whether most points lie several grid cells (about an element each) from the one before: then
// each walk is long and the pool pays; points that follow one another closely walk a step or two.
bool mostly_far_steps(int slot, const std::vector<float>& xyz) {
  const SRCHG* g = Parts[slot]->srchg;
  const SRCHG_INDEX* ix = g->index;
  constexpr float FAR_CELLS = 4.0f;
  float reach[3];
  for (int q = 0; q < 3; ++q) {
    const int a = g->axis_order[q];
    reach[a] = FAR_CELLS * (g->xyz_max[a] - g->xyz_min[a]) / static_cast<float>(ix->n[q]);
  }
  const size_t n = xyz.size() / 3;
  size_t far = 0;
  for (size_t i = 1; i < n; ++i) {
    const float* p = &xyz[3 * i];
    far += std::fabs(p[0] - p[-3]) > reach[0] || std::fabs(p[1] - p[-2]) > reach[1] ||
           std::fabs(p[2] - p[-1]) > reach[2];
  }
  return 2 * far > n;
}

// Whether a request is large enough against its part to pay for the walk bounds' check (a pass
// over the neighbour map) and, the first time, their build.
bool bounds_pay(int slot, int points) {
  constexpr int64_t ELEMENTS_PER_POINT = 16;
  int64_t elements = 0;
  for (int t = Point; t <= Hex20; ++t) elements += std::max(Parts[slot]->ne[t], 0);
  return static_cast<int64_t>(points) * ELEMENTS_PER_POINT >= elements;
}

// Whether the grid settles the point: one element holds it, the one the global search would give.
// Its element and weights are then written over h; otherwise h is left as it was.
bool grid_settles(int slot, const float* q, int search_slot, QUERY_HIT& h) {
  double w[QUERY_WEIGHTS], hw[QUERY_WEIGHTS], vec[3] = {}, hvec[3] = {};
  int type = -1, index = -1;
  if (srchg_count_holding(slot, q[0], q[1], q[2], w, -1, vec, search_slot, 0, &type, &index, hw, hvec) != 1 ||
      srchg_global_takes(slot, q[0], q[1], q[2], search_slot, type, index) != 1)
    return false;
  h.valid = 1;
  h.part = slot;
  h.element = index;
  h.type = type;
  for (int k = 1; k <= Conmany[type]; ++k) h.weights[k] = hw[k];
  return true;
}

void locate_on_pool(int slot, const std::vector<float>& xyz, const std::vector<int>& parts, const OneVariable& one,
                    std::vector<float>& values) {
  const int n = static_cast<int>(parts.size());
  std::vector<QUERY_HIT> hits(static_cast<size_t>(n));
  std::vector<uint8_t> settled(static_cast<size_t>(n), 0), walked(static_cast<size_t>(n), 0);
  hits[0] = Last_query_hit;
  const QUERY_HIT base = hits[0];
  auto walk_to = [&](int i, int search_slot) {
    QUERY_HIT h = hits[static_cast<size_t>(i - 1)];
    const float* q = &xyz[static_cast<size_t>(3 * i)];
    query_walk_again(q[0], q[1], q[2], 1, &slot, h, search_slot);
    hits[static_cast<size_t>(i)] = h;
    values[static_cast<size_t>(i)] = one.from_hit(h);
  };
  // Points 1..n-1 in chunks the threads take as they come free. Within a chunk the points the grid
  // settles come first, then the walks whose predecessor's hit is known in the chunk.
  std::atomic<int> next{1};
  pool_slices(n - 1, POOL_MIN_PER_THREAD, [&](int64_t, int64_t, int search_slot) {
    for (int c0; (c0 = next.fetch_add(POOL_CHUNK)) < n;) {
      const int c1 = std::min(n, c0 + POOL_CHUNK);
      for (int i = c0; i < c1; ++i) {
        QUERY_HIT& h = hits[static_cast<size_t>(i)];
        h = base;
        if (!grid_settles(slot, &xyz[static_cast<size_t>(3 * i)], search_slot, h)) continue;
        settled[static_cast<size_t>(i)] = 1;
        values[static_cast<size_t>(i)] = one.from_hit(h);
      }
      for (int i = c0; i < c1; ++i) {
        const size_t u = static_cast<size_t>(i);
        if (settled[u] || !(i == 1 || (i > c0 && (settled[u - 1] || walked[u - 1])))) continue;
        walk_to(i, search_slot);
        walked[u] = 1;
      }
    }
  });
  // What is left (walks from the first point of a chunk on) goes in order.
  for (int i = 1; i < n; ++i)
    if (!settled[static_cast<size_t>(i)] && !walked[static_cast<size_t>(i)]) walk_to(i, 0);
  Last_query_hit = hits[static_cast<size_t>(n - 1)];
}

// One thread, the points in order. The searches of the next few points are asked for ahead, a
// stage every AHEAD_SPACING points; point j keeps its record in ahead[j % AHEAD_RING] from its first
// stage to its search. As on the pool, a point the grid settles takes its holder; one it does not
// is walked from its predecessor's hit, a move every few points: between two moves the next one's
// reads are asked for, and other points are located while they come.
void locate_in_order(int slot, const std::vector<float>& xyz, const std::vector<int>& parts, const OneVariable& one,
                     std::vector<float>& values) {
  const int n = static_cast<int>(parts.size());
  constexpr int AHEAD_RING = SRCHG_AHEAD_STAGES * AHEAD_SPACING;
  SRCHG_AHEAD ahead[AHEAD_RING];
  int owner[AHEAD_RING];
  std::fill(owner, owner + AHEAD_RING, -1);
  SRCHG_AHEAD fresh;
  node_values_of(slot, one, &fresh.node_values, &fresh.floats);
  // Walks under way, each with its own hit: asked for three stages, then a move.
  constexpr int WALKS_UNDER_WAY = 8;
  constexpr int WALK_ASKS = 3;
  struct UnderWay {
    int point = -1;
    int stage = 0;
    QUERY_HIT hit;
    QUERY_WALK run;
  };
  UnderWay way[WALKS_UNDER_WAY];
  // The hit of the point before the current one, unless that point's walk is under way (last_way).
  QUERY_HIT last = Last_query_hit;
  UnderWay* last_way = nullptr;
  auto land = [&](UnderWay& u) {
    values[static_cast<size_t>(u.point)] = one.from_hit(u.hit);
    if (last_way == &u) {
      last = u.hit;
      last_way = nullptr;
    }
    u.point = -1;
  };
  auto advance = [&](UnderWay& u) {
    if (u.stage < WALK_ASKS) {
      search_walk_ask(u.run.walk, u.stage++);
      return;
    }
    u.stage = 0;
    bool found = false;
    if (query_walk_step(u.run, u.hit, &found)) land(u);
  };
  auto run_out = [&](UnderWay& u) {
    bool found = false;
    while (u.point >= 0)
      if (query_walk_step(u.run, u.hit, &found)) land(u);
  };
  int next_out = 0;  // the walk run out when all are under way
  auto start_walk = [&](int i) {
    if (last_way) run_out(*last_way);
    UnderWay* u = nullptr;
    for (UnderWay& w : way)
      if (w.point < 0) u = &w;
    if (!u) {
      u = &way[next_out];
      next_out = (next_out + 1) % WALKS_UNDER_WAY;
      run_out(*u);
    }
    const float* q = &xyz[3 * static_cast<size_t>(i)];
    bool found = false;
    u->point = i;
    u->stage = 0;
    u->hit = last;
    last_way = u;
    if (query_walk_begin(q[0], q[1], q[2], 1, &slot, u->hit, 0, u->run, &found)) land(*u);
  };
  for (int i = 1; i < n; ++i) {
    for (int stage = 0; stage < SRCHG_AHEAD_STAGES; ++stage) {
      const int j = i + AHEAD_SPACING * (SRCHG_AHEAD_STAGES - stage);
      if (j >= n) continue;
      SRCHG_AHEAD& a = ahead[j % AHEAD_RING];
      if (owner[j % AHEAD_RING] != j) {
        a = fresh;
        owner[j % AHEAD_RING] = j;
      }
      const float* q = &xyz[static_cast<size_t>(3 * j)];
      srchg_prefetch_ahead(slot, q[0], q[1], q[2], stage, a);
    }
    // Written over the hit before, as the walk would: the other weights are never written. A
    // refusal writes nothing, so the hit before is written in place unless its walk is under way.
    const float* q = &xyz[3 * static_cast<size_t>(i)];
    bool took = false;
    if (!last_way) {
      took = grid_settles(slot, q, 0, last);
    } else {
      QUERY_HIT settled = last_way->hit;
      took = grid_settles(slot, q, 0, settled);
      if (took) {
        last = settled;
        last_way = nullptr;
      }
    }
    if (took) {
      values[static_cast<size_t>(i)] = one.from_hit(last);
    } else {
      start_walk(i);
    }
    for (UnderWay& u : way)
      if (u.point >= 0) advance(u);
  }
  for (UnderWay& u : way) run_out(u);
  Last_query_hit = last;
}

}  // namespace

namespace {

template <typename T, typename Recv>
bool recv_exact(std::vector<T>& out, int expected, int limit, bool always, Recv recv) {
  out.clear();
  if (expected <= 0 && !always) return expected == 0;
  int cap = expected <= 0 ? 0 : (expected <= limit ? expected : limit);
  out.resize(static_cast<size_t>(cap > 0 ? cap : 1));
  int got = 0;
  if (recv(Isockt, 1, out.data(), cap, &got) < 0 || got != expected) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace

bool recv_exact_ints(std::vector<int>& out, int expected, int limit, bool always) {
  return recv_exact(out, expected, limit, always, ccrinn);
}

bool recv_exact_floats(std::vector<float>& out, int expected, int limit, bool always) {
  return recv_exact(out, expected, limit, always, ccrfln);
}

int probe_role(int var) {
  if (var < 1 || var > QUERY_MAX_VARS || var > Vsum.highest || !Vars || !Vars[var] || !Vars[var]->used) return -1;
  int t = Vars[var]->type;
  return t == SCALAR || t == VECTOR || t == TENSOR ? t : -1;
}

int query_points_surface_line() {
  int n = 0, var = -1;
  std::vector<float> xyz;
  std::vector<int> parts;
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  bool ok = n >= 0 && n <= PROBE_MAX_POINTS / 3;
  ok = recv_exact_floats(xyz, ok ? 3 * n : -1, PROBE_MAX_POINTS, true) && ok;
  ok = recv_exact_ints(parts, ok ? n : -1, PROBE_MAX_POINTS, true) && ok;
  if (ccrint(Isockt, 1, &var) < 0) return -1;
  if (!ok) {
    ccsfln(Isockt, nullptr, 0);
    return 0;
  }
  std::vector<float> values(static_cast<size_t>(n), 0.0f);
  OneVariable one;
  one.var = var;
  one.role = probe_role(var);
  // Tensors and anything else answer zeros.
  if (one.role == SCALAR || one.role == VECTOR) {
    const int part = one_part_request(xyz, parts);
    if (part >= 0) {
      int client = -1, located = 0;
      values[0] = one.at(&xyz[0], 1, 1, 1, &parts[0], &client, &located);
      // Far steps make long walks; the bounds cut those that cannot end in a holder. The map
      // stays as it is until the last point (unchanged geometry).
      if (pool_part_ready(part) && mostly_far_steps(part, xyz)) {
        const bool bounds = bounds_pay(part, n) && srchg_walk_bounds_hold(part);
        if (get_max_threads() > 0) {
          locate_on_pool(part, xyz, parts, one, values);
        } else {
          locate_in_order(part, xyz, parts, one, values);
        }
        if (bounds) srchg_walk_bounds_drop(part);
        ccsfln(Isockt, values.data(), n);
        return 0;
      }
    }
    for (int i = part >= 0 ? 1 : 0; i < n; ++i) {
      int client = -1, located = 0;
      values[static_cast<size_t>(i)] = one.at(&xyz[static_cast<size_t>(3 * i)], i == 0, 1, 1, &parts[static_cast<size_t>(i)],
                                              &client, &located);
    }
  }
  ccsfln(Isockt, values.data(), n);
  return 0;
}

int query_several_points() {
  int m = 0, npts = 0, var = -1;
  std::vector<int> clients;
  std::vector<float> a, b;
  if (ccrint(Isockt, 1, &m) < 0) return -1;
  bool ok = recv_exact_ints(clients, m > 0 ? m : 0, QUERY_MAX_PARTS);
  ok = recv_exact_floats(a, 3, 3) && ok;
  ok = recv_exact_floats(b, 3, 3) && ok;
  if (ccrint(Isockt, 1, &npts) < 0 || ccrint(Isockt, 1, &var) < 0) return -1;
  if (!ok) {
    ccsint(Isockt, 0);
    return 0;
  }
  std::vector<int> usable;
  for (int c : clients) {
    int s = part_slot(c);
    if (s >= 0 && usable_probe_part(s)) usable.push_back(c);
  }
  if (usable.empty()) {
    ccsint(Isockt, PROBE_NO_USABLE_PART);
    return 0;
  }
  if (npts <= 0 || npts > PROBE_MAX_POINTS) {
    ccsint(Isockt, 0);
    return 0;
  }
  if (Zomp2d) a[2] = b[2] = Zomp2d_zval;
  float s[3] = {0.0f, 0.0f, 0.0f};
  if (npts > 1)
    for (int c = 0; c < 3; ++c) s[c] = (b[c] - a[c]) / static_cast<float>(npts - 1);
  const float d = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  OneVariable one;
  one.var = var;
  one.role = probe_role(var);
  const bool has_row = one.role == SCALAR || one.role == VECTOR;
  std::vector<float> dist(static_cast<size_t>(npts)), vals(has_row ? static_cast<size_t>(npts) : 0);
  float rec[MINMAX_RECORD];
  for (float& r : rec) r = Undef_value;
  bool any = false;
  for (int i = 0; i < npts; ++i) {
    const float fi = static_cast<float>(i);
    dist[static_cast<size_t>(i)] = fi * d;
    if (!has_row) continue;
    const float p[3] = {a[0] + fi * s[0], a[1] + fi * s[1], a[2] + fi * s[2]};
    int client = -1, located = 0;
    const float v = one.at(p, i == 0, 1, static_cast<int>(usable.size()), usable.data(), &client, &located);
    vals[static_cast<size_t>(i)] = v;
    if (v == Undef_value) continue;
    if (!any || v < rec[0]) rec[0] = v, rec[1] = p[0], rec[2] = p[1], rec[3] = p[2];
    if (!any || v > rec[4]) rec[4] = v, rec[5] = p[0], rec[6] = p[1], rec[7] = p[2];
    any = true;
  }
  ccsint(Isockt, 1);
  ccsfln(Isockt, dist.data(), npts);
  if (has_row) {
    ccsfln(Isockt, vals.data(), npts);
    ccsfln(Isockt, rec, MINMAX_RECORD);
  }
  return 0;
}
