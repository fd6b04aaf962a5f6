// Streamline integrator.
#include "traces/streamline.h"

#include <cmath>
#include <cstring>

#include "elements/search.h"
#include "elements/walk.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/server.h"

namespace {

constexpr float RK_SIXTH = 0.16666667f;
// Entry i scales the displacement of stage i - 1 to reach the sample point of stage i: half, half,
// then whole.
constexpr float RK_COEF[4] = {0.0f, 0.5f, 0.5f, 1.0f};
constexpr float SPEED_MIN = 1e-05f;          // slower elements take the length times STILL_FACTOR
constexpr float STILL_FACTOR = 100000.0f;
constexpr float EXTENT_THIRD = 0.3333f;
constexpr float STEP_FLOOR = 0.1f;           // of the element step: halving stops here
constexpr float CUT_MIN_LENGTH = 1e-05f;
constexpr int NO_SELECTOR[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};

float len3(const float* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float dot3d(const float* a, const double* b) {
  return static_cast<float>(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

}  // namespace

void trace_velocity(const TracePos& at, int level, int var, const double* w, double* vel) {
  // Zeroed first, so that an unknown position or a missing variable reads as standstill instead of
  // leaving old values in vel.
  vel[0] = vel[1] = vel[2] = 0.0;
  if (at.part < 0 || at.elem < 0 || at.type < 0) return;
  const PART* p = Parts[at.part];
  int loc = -1;
  // Level 0 reads the current values in va, any other level those in vb. step_size makes the same
  // choice between coords and prev_coords, and the two have to agree.
  int ok = level ? var_and_pvar_b_exists(p, var, &loc) : var_and_pvar_exists(p, var, &loc);
  if (!ok) return;
  const PVAR* pv = level ? p->vb[var] : p->va[var];
  if (loc == PER_NODE) {
    int buf[TRACE_MAX_NODES];
    const int* nodes = nullptr;
    int n = trace_element_nodes(at.part, level, at.type, at.elem, buf, &nodes);
    for (int k = 0; k < n; ++k) {
      const float* v = pv->rn->v + static_cast<size_t>(nodes[k]) * 3;
      // Weights are numbered from 1 and the node list from 0, hence w[k + 1].
      for (int a = 0; a < 3; ++a) vel[a] += w[k + 1] * v[a];
    }
  } else if (loc == PER_ELEM && pv->re && pv->re->e[at.type]) {
    const float* e = pv->re->e[at.type][at.elem];
    for (int a = 0; a < 3; ++a) vel[a] = e[a];
  }
}

void RK_step(const TracePos& at, int var, float* out, const double* w, const float* fac, float step, float dir,
             int level) {
  // Returns without writing out, which is why step_dt zeroes a stage before calling this.
  if (at.part == -1) return;
  double v[3];
  trace_velocity(at, level, var, w, v);
  for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(dir * v[a] * fac[a] * step);
}

float step_size(int part, int type, int elem, int spe, int var, int level) {
  TracePos at{part, elem, type};
  int buf[TRACE_MAX_NODES];
  const int* nodes = nullptr;
  int n = trace_element_nodes(part, level, type, elem, buf, &nodes);
  // The length is that of the element's bounding box as seen along the mean velocity. Box (4,2,1)
  // with velocity (2,0,0) gives length 4, and with spe = 2 a step of 4 / (2 * 2) = 1.
  float ext[3] = {0.0f, 0.0f, 0.0f};
  double vel[3] = {0.0, 0.0, 0.0};
  if (n > 0) {
    const PART* p = Parts[part];
    float* const* c = level ? p->prev_coords : p->coords;
    for (int a = 0; a < 3; ++a) {
      float lo = c[a][nodes[0]], hi = lo;
      for (int k = 1; k < n; ++k) {
        lo = std::fmin(lo, c[a][nodes[k]]);
        hi = std::fmax(hi, c[a][nodes[k]]);
      }
      ext[a] = hi - lo;
    }
    // The element's mean velocity: equal weights over its nodes.
    double w[TRACE_WEIGHTS];
    for (int k = 1; k <= n; ++k) w[k] = 1.0 / n;
    trace_velocity(at, level, var, w, vel);
  }
  float u[3] = {static_cast<float>(vel[0]), static_cast<float>(vel[1]), static_cast<float>(vel[2])};
  float speed = len3(u);
  if (speed > 0.0f)
    for (float& x : u) x /= speed;
  float along[3] = {u[0] * ext[0], u[1] * ext[1], u[2] * ext[2]};
  float length = len3(along);
  // Without a direction the length would be 0, so a third of the summed extents stands in: 7 *
  // 0.3333 = 2.33 for the box (4,2,1).
  if (length < static_cast<float>(Machine_Eps_Double)) length = (ext[0] + ext[1] + ext[2]) * EXTENT_THIRD;
  if (spe < 1) spe = 1;
  return speed > SPEED_MIN ? length / (spe * speed) : length * STILL_FACTOR;
}

int lp_intercept(TracePos* at, int nparts, const int* plist, int var, int level, const float* N, const float* S,
                 double* w, const float* D, float coef, float* step, float* rot, float* disp, int slot) {
  // N is the normal of the face that stopped the search. When D runs parallel to it den is 0, and
  // f stays 0, so nothing moves.
  float den = dot3(N, D);
  float f = 0.0f;
  if (den != 0.0f) {
    // On entry w[1] to w[3] hold a point on that face, not weights; the search below overwrites
    // them. From S = 0 with D = (4,0,0) and the face at x = 1, f is 0.25; with coef 0.5 a step of
    // 0.8 is cut to 0.1.
    float fs[3] = {static_cast<float>(w[1]) - S[0], static_cast<float>(w[2]) - S[1], static_cast<float>(w[3]) - S[2]};
    f = dot3(fs, N) / den;
    if (f < 0.0f) f = 0.0f;
  }
  // The stage displacement already carries the velocity factors; the cut step is the time the
  // cut part of that displacement takes.
  for (int a = 0; a < 3; ++a) disp[a] = f * D[a];
  *step = f * coef * *step;
  float l = len3(disp);
  // For a cut shorter than CUT_MIN_LENGTH the factor is 0, so the rotation becomes 0 instead of a
  // quotient of two tiny numbers.
  float inv = l >= CUT_MIN_LENGTH ? 1.0f / l : 0.0f;
  double R[3] = {0.0, 0.0, 0.0};
  // Locates the cut end once more, which gives the element and weights needed to attach values
  // there. The result tells the caller whether that last point can be kept.
  int found = search_from(S[0] + disp[0], S[1] + disp[1], S[2] + disp[2], nparts, plist, &at->part, level, &at->elem,
                          &at->type, w, var, R, 1, slot, 0);
  *rot = inv * *step * dot3d(disp, R) * 0.5f;
  return found;
}

int step_dt(TracePos* at, int nparts, const int* plist, const float* P, int var, float* d, float* rot, double* w,
            const float* fac, float* step, float dir, int spe, int* keep_last, int fallback, int slot, int* p_known,
            double* p_rot) {
  // One vector per stage for the rotation at the end. When a stage's search fails, its row holds
  // the normal of the face instead.
  double rv[4][3] = {};
  for (int a = 0; a < 3; ++a) d[a] = 0.0f;
  *rot = 0.0f;
  // The previous step's last location is P's own: no need to locate it again.
  if (p_known && *p_known) {
    // This path relies on at and w still belonging to P. A caller that goes back to an earlier
    // point has to clear *p_known first.
    memcpy(rv[0], p_rot, sizeof rv[0]);
  } else if (!search_from(P[0], P[1], P[2], nparts, plist, &at->part, 0, &at->elem, &at->type, w, var, rv[0],
                          fallback, slot, 0)) {
    // The point itself is no longer inside: the pass ends here without it.
    *keep_last = 0;
    return 0;
  }
  // The stages overwrite at and w, so the location of P is kept aside. Stage 0 reads this copy on
  // each restart, and a cut starts from it.
  const TracePos start = *at;
  double sw[TRACE_WEIGHTS];
  memcpy(sw, w, sizeof sw);
  float k[4][3];
  bool restart = true;
  while (restart) {
    restart = false;
    for (float& x : k[0]) x = 0.0f;
    RK_step(start, var, k[0], sw, fac, *step, dir);
    for (int i = 1; i <= 3; ++i) {
      float D[3];
      for (int a = 0; a < 3; ++a) D[a] = RK_COEF[i] * k[i - 1][a];
      if (!search_from(P[0] + D[0], P[1] + D[1], P[2] + D[2], nparts, plist, &at->part, 0, &at->elem, &at->type, w,
                       var, rv[i], fallback, slot, 0)) {
        TracePos cut = start;
        // The failed search left the face normal in rv[i] and the face point in w; lp_intercept
        // needs both, so nothing may search in between.
        float N[3] = {static_cast<float>(rv[i][0]), static_cast<float>(rv[i][1]), static_cast<float>(rv[i][2])};
        *keep_last = lp_intercept(&cut, nparts, plist, var, 0, N, P, w, D, RK_COEF[i], step, rot, d, slot);
        *at = cut;
        return 0;
      }
      // A stage that lands in a finer element redoes the whole step at that element's length,
      // since all four stages must share one step. With step 0.8 and a neighbour's 0.3, stage 0
      // starts again at 0.3. The step shrinks with each restart.
      if (at->part != start.part || at->elem != start.elem || at->type != start.type) {
        float s = step_size(at->part, at->type, at->elem, spe, var, 0);
        if (s < *step) {
          *step = s;
          *at = start;
          memcpy(w, sw, sizeof sw);
          restart = true;
          break;
        }
      }
      for (float& x : k[i]) x = 0.0f;
      RK_step(*at, var, k[i], w, fac, *step, dir);
    }
  }
  // The factors, direction and step are already in the stages, so the 1-2-2-1 mean is the
  // displacement itself.
  for (int a = 0; a < 3; ++a) d[a] = (k[0][a] + 2.0f * k[1][a] + 2.0f * k[2][a] + k[3][a]) * RK_SIXTH;
  double rend[3];
  // The end point is located now and its vector is handed on, which saves the next call the search
  // for its own start.
  int found = search_from(P[0] + d[0], P[1] + d[1], P[2] + d[2], nparts, plist, &at->part, 0, &at->elem, &at->type, w,
                          var, rend, fallback, slot, 0);
  if (p_known) {
    *p_known = found;
    memcpy(p_rot, rend, sizeof rend);
  }
  float l = len3(d);
  // Too short to divide by: the step counts as a standstill and no direction is taken from it.
  if (l < Machine_Eps) {
    *rot = 0.0f;
    return -1;
  }
  float r[4];
  // Half of the stage vector's component along d, times the signed step: rv = (3,0,0), d = (2,0,0)
  // and step 0.1 give 0.15. The four stages are then weighted like the displacement.
  for (int j = 0; j < 4; ++j) r[j] = *step * dir * dot3d(d, rv[j]) * 0.5f / l;
  *rot = (r[0] + 2.0f * r[1] + 2.0f * r[2] + r[3]) * RK_SIXTH;
  return 1;
}

namespace {

// The local buffer of one call of trace.
struct Buffer {
  TraceRow pts[TRACE_BUF_ROWS];
  TraceRow rib[TRACE_BUF_ROWS];
  float times[TRACE_BUF_ROWS];
  float angle[TRACE_BUF_ROWS];
  float vel[3 * TRACE_BUF_ROWS];  // the velocity per row when it is not a listed vector
};

void set_row(Buffer& b, int r, const float* P, const float* d, float g, float t, float a) {
  for (int k = 0; k < 3; ++k) b.pts[r][k] = P[k] + g * d[k];
  b.times[r] = t;
  b.angle[r] = a;
}

}  // namespace

// Row L is the last accepted point. A step is written to row L + 1, judged by its turn and
// rotation, and then either L moves on or the same row is stepped again with another length. Gives
// -2 when the seed lies in no element, before anything is sent.
int trace(int /*seed*/, float x, float y, float z, int nparts, const int* plist, int var, float cgrow, float chalve,
          float crot, int spe, float maxt, int direction, const float* fac, int ns, const int* slis, int nv,
          const int* vlis, int report, int* hint_elem, int* hint_type, int* hint_part, int s) {
  TracePos at;
  double w[TRACE_WEIGHTS] = {};
  double rv[3];
  int found;
  if (*hint_elem != -1 && *hint_type != -1 && *hint_part != -1) {
    at = {*hint_part, *hint_elem, *hint_type};
    found = search_from(x, y, z, nparts, plist, &at.part, 0, &at.elem, &at.type, w, var, rv, 1, s, 0);
  } else {
    found = search_global(x, y, z, nparts, plist, &at.part, 0, &at.elem, &at.type, w, var, rv, NO_SELECTOR, s, 0);
  }
  if (!found) return -2;
  // The search above has just located the seed, so the first step can skip its own.
  int p_known = 1;
  double p_rot[3] = {rv[0], rv[1], rv[2]};
  *hint_elem = at.elem;
  *hint_type = at.type;
  *hint_part = at.part;
  float dir = direction == 0 ? 1.0f : -1.0f;
  int vi = -1;
  for (int k = 0; k < nv; ++k)
    if (vlis[k] == var) vi = k;
  // The buffer outlives the call and is reused by the next one on the same thread, so the ribbon
  // rows have to be cleared below.
  static thread_local Buffer b;
  float step = step_size(at.part, at.type, at.elem, spe, var, 0);
  int L = 0;
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float seed[3] = {x, y, z};
  set_row(b, 0, seed, zero, 0.0f, 0.0f, 0.0f);
  memset(b.rib, 0, sizeof b.rib);
  // accept means that row L is a new point and still needs its values. After a rejected step the
  // row already has them.
  bool accept = true, first_step = true, first_chunk = true, copy_values = false, final_step = false;
  float final_len = 0.0f;
  int keep_last = 1, result = 0, same = 0;
  TracePos recorded;
  float prevdir[3] = {0.0f, 0.0f, 0.0f};
  auto values_at = [&](int row) -> bool {
    // Slot arrays continue after the points already handed over, while the local buffer counts
    // from 0 in each chunk.
    int idx = Many_trace_points[s] + row;
    if ((Slot_size_array[s] == 0 || Slot_size_array[s] < idx + 1) && flush_alloc(row > 0 ? row : 1, s) != 1)
      return false;
    if (copy_values && idx > 0) {
      // A chunk's first row repeats the last point handed over, values and all.
      for (int k = 0; k < ns; ++k) Scalar_trace[s][k][idx] = Scalar_trace[s][k][idx - 1];
      for (int k = 0; k < nv; ++k) memcpy(Vector_trace[s][k] + 3 * idx, Vector_trace[s][k] + 3 * (idx - 1), 12);
      memcpy(b.vel + 3 * row, b.vel + 3 * TRACE_CHUNK_LAST, 12);
      copy_values = false;
      return true;
    }
    attach_values(at.part, at.elem, at.type, idx, w, ns, slis, Scalar_trace[s], nv, vlis, Vector_trace[s]);
    if (vi < 0 && report) {
      float* rows[1] = {b.vel};
      attach_values(at.part, at.elem, at.type, row, w, 0, nullptr, nullptr, 1, &var, rows);
    }
    return true;
  };
  auto ribbons = [&](int n) {
    if (!report || Zomp2d) return;
    // A listed velocity is read from the slot's arrays at their running offset; otherwise the rows
    // kept in b.vel are used, which start at 0.
    if (vi >= 0)
      build_ribbon(n, b.rib, b.angle, Vector_trace[s][vi], first_chunk, dir, Many_trace_points[s]);
    else
      build_ribbon(n, b.rib, b.angle, b.vel, first_chunk, dir, 0);
    first_chunk = false;
  };
  bool slot_full = false, stopped = false;
  do {
    if (accept && !values_at(L)) {
      slot_full = true;
      break;
    }
    float d[3], inc;
    int r = step_dt(&at, nparts, plist, b.pts[L], var, d, &inc, w, fac, &step, dir, spe, &keep_last, report, s,
                    &p_known, p_rot);
    if (r != 1) {
      // A stopped step still writes its row: the cut end on the boundary, or a point next to row L
      // at a standstill. keep_last decides after the loop whether it is sent.
      set_row(b, L + 1, b.pts[L], d, 1.0f, b.times[L] + dir * step, b.angle[L] + inc);
      ++L;
      result = r;
      stopped = true;
      break;
    }
    // The step that would pass the time limit is done again, shortened to end there: a curved
    // step's displacement does not scale with its length.
    if (final_step && step == final_len) {
      set_row(b, L + 1, b.pts[L], d, 1.0f, dir * maxt, b.angle[L] + inc);
      ++L;
      result = 0;
      break;
    }
    final_step = false;
    // At time 9.5 with step 1 and maxt 10, the step is taken again with length 0.5 from the same
    // row.
    if (std::fabs(b.times[L] + dir * step) > maxt) {
      step = final_len = maxt - std::fabs(b.times[L]);
      final_step = true;
      accept = false;
      // The rejected step moved at and w to its own end, so row L has to be located again.
      p_known = 0;
      continue;
    }
    set_row(b, L + 1, b.pts[L], d, 1.0f, b.times[L] + dir * step, b.angle[L] + inc);
    float l = len3(d);
    // c is the cosine of the turn against the previous step. The first step has none and takes the
    // middle of the two thresholds. l is not 0 here, as step_dt reports such steps with -1.
    float c = first_step ? (cgrow + chalve) / 2.0f : dot3(prevdir, d) / l;
    for (int a = 0; a < 3; ++a) prevdir[a] = d[a] / l;
    first_step = false;
    if (at.part == recorded.part && at.elem == recorded.elem && at.type == recorded.type) {
      ++same;
    } else {
      recorded = at;
      same = 0;
    }
    if (c < chalve || inc > crot) {
      step *= 0.5f;
      // The floor ends the halving. With an element step of 1, a step of 0.4 is redone at 0.2, but
      // 0.15 would fall to 0.075, below 0.1: it is accepted as taken and the next step starts at
      // 0.1.
      float floor = STEP_FLOOR * step_size(at.part, at.type, at.elem, spe, var, 0);
      accept = step < floor;
      if (accept) step = floor;
    } else if (static_cast<double>(same) > static_cast<double>(TRACE_SAME_ELEMENT_FACTOR) * spe) {
      // Many steps in a row ended in one element, so the step is doubled without the element's
      // limit, and the count starts again.
      step *= 2.0f;
      accept = true;
      same = 0;
    } else if (c > cgrow) {
      step = std::fmin(2.0f * step, step_size(at.part, at.type, at.elem, spe, var, 0));
      accept = true;
    } else if (spe > 0) {
      step = std::fmin(step, step_size(at.part, at.type, at.elem, spe, var, 0));
      accept = true;
    } else {
      accept = false;
    }
    if (accept)
      ++L;
    else
      p_known = 0;
    // Row L has no values yet, so rows 0 to L - 1 go out. The last of them becomes row 0 of the
    // next chunk, which joins the chunks, and the step to the newest point is taken again from
    // there.
    if (L > TRACE_CHUNK_LAST) {
      ribbons(L);
      if (flush_buffer(0, L, b.pts, b.rib, b.times, ns, nv, s) != 1) {
        slot_full = true;
        break;
      }
      memcpy(b.pts[0], b.pts[L - 1], sizeof(TraceRow));
      memcpy(b.rib[0], b.rib[L - 1], sizeof(TraceRow));
      b.times[0] = b.times[L - 1];
      b.angle[0] = b.angle[L - 1];
      L = 0;
      // Lets values_at run for the new row 0, where copy_values makes it repeat the last values
      // instead of computing them at the wrong position.
      accept = true;
      copy_values = true;
      p_known = 0;
    }
  } while (std::fabs(b.times[L]) < maxt);
  if (slot_full) {
    // No room for more points: what is held goes out and the pass ends.
    if (L > 0) {
      ribbons(L);
      flush_buffer(0, L, b.pts, b.rib, b.times, ns, nv, s);
    }
    return 0;
  }
  // A pass stopped by its step keeps that step's result (a standstill stays -1).
  if (!stopped && std::fabs(b.times[L]) >= maxt) result = 0;
  // The last row was written by the step but has no values so far. It gets them here, or is
  // dropped when the slot has no room; L then again names the last complete row.
  if (keep_last) {
    if (!values_at(L)) {
      keep_last = 0;
      if (L > 0) --L;
    }
  } else if (L > 0) {
    --L;
  }
  // A ribbon is built from two rows upwards; a lone point goes out with the row as it stands.
  if (L > 0) ribbons(L + 1);
  flush_buffer(0, L + 1, b.pts, b.rib, b.times, ns, nv, s);
  return result;
}
