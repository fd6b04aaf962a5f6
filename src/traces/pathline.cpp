// Pathline integrator: Runge-Kutta steps through the velocity blended in time between the two
// resident steps of the current time frame. Main thread only, output slot 0.
#include <cmath>
#include <cstring>

#include "elements/search.h"
#include "elements/walk.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "reading/geomnames.h"
#include "traces/do_traces.h"
#include "traces/streamline.h"

namespace {

// Weights and stage offsets of the classic fourth-order scheme: stages 1 and 2 probe half a step
// ahead, stage 3 a full step, and the sum is (k0 + 2 k1 + 2 k2 + k3) / 6.
constexpr float RK_SIXTH = 0.16666667f;
constexpr float RK_COEF[4] = {0.0f, 0.5f, 0.5f, 1.0f};
constexpr float FRAME_STEP_SHARE = 0.2f;  // of the frame length: the longest step
constexpr float STILL_LENGTH = 1e-05f;
constexpr int NO_SELECTOR[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};

// Displacement of the last completed step. step_t_dt uses it as the direction to cut along when
// neither frame holds the start point, where no velocity can be evaluated.
float Last_displacement[3] = {0.0f, 0.0f, 0.0f};

float len3(const float* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// One resident step's view of the particle.
struct Frame {
  // Each search updates pos and w in place, so the next one starts from the element found last. rv
  // keeps one rotation vector per stage, because step_t_dt needs all four after the last stage.
  TracePos pos;
  double w[TRACE_WEIGHTS];
  double rv[4][3];
  int found = 0;
};

struct Ctx {
  int nparts;
  const int* plist;
  int var;
  float thi, tlo;
  const float* fac;
  int spe;
};

// One component at -1 is enough to make the position unknown, which sends locate to the global
// search.
bool unknown(const TracePos& p) { return p.part == -1 || p.elem == -1 || p.type == -1; }

void locate(const Ctx& c, Frame& f, int level, const float* P, int stage) {
  if (unknown(f.pos))
    f.found = search_global(P[0], P[1], P[2], c.nparts, c.plist, &f.pos.part, level, &f.pos.elem, &f.pos.type, f.w,
                            c.var, f.rv[stage], NO_SELECTOR, 0, 0);
  else
    f.found = search_from(P[0], P[1], P[2], c.nparts, c.plist, &f.pos.part, level, &f.pos.elem, &f.pos.type, f.w,
                          c.var, f.rv[stage], 1, 0, 0);
}

// The current frame, then the previous one (a copy of the current with a fixed geometry).
void locate_both(const Ctx& c, Frame& a, Frame& b, const float* P, int stage) {
  locate(c, a, 0, P, stage);
  // Copying one stage of rv is enough, since the earlier stages were copied when they were
  // located.
  if (Geom_change == 0) {
    b.pos = a.pos;
    memcpy(b.w, a.w, sizeof a.w);
    memcpy(b.rv[stage], a.rv[stage], sizeof a.rv[stage]);
    b.found = a.found;
  } else {
    locate(c, b, 1, P, stage);
  }
}

void time_weights(const Ctx& c, float t, float* a0, float* a1) { trace_time_weights(t, c.thi, c.tlo, 1, 1, a0, a1); }

// The stage vector at time t: blended when both frames hold the point, else from the one that
// does (whose rotation vector then stands for the other's).
void stage_vector(const Ctx& c, Frame& a, Frame& b, int stage, float t, float step, float* out) {
  // The result is a displacement, velocity times factor times step, and not a velocity. Stage
  // vectors made with one step length are therefore useless for another. It stays zero when
  // neither frame holds the point.
  for (int k = 0; k < 3; ++k) out[k] = 0.0f;
  if (a.found && b.found) {
    float a0, a1;
    time_weights(c, t, &a0, &a1);
    double va[3], vb[3];
    trace_velocity(a.pos, 0, c.var, a.w, va);
    trace_velocity(b.pos, 1, c.var, b.w, vb);
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>((a0 * va[k] + a1 * vb[k]) * c.fac[k] * step);
  } else if (a.found) {
    RK_step(a.pos, c.var, out, a.w, c.fac, step, 1.0f, 0);
    // The rotation sum in step_t_dt blends both frames at every stage, so the frame that missed
    // the point needs a vector too.
    memcpy(b.rv[stage], a.rv[stage], sizeof a.rv[stage]);
  } else if (b.found) {
    RK_step(b.pos, c.var, out, b.w, c.fac, step, 1.0f, 1);
    memcpy(a.rv[stage], b.rv[stage], sizeof b.rv[stage]);
  }
}

}  // namespace

float step_t_size(const TracePos& a, int fa, float thi, const TracePos& b, int fb, float tlo, int spe, int var) {
  float s;
  // A frame that does not hold the point has no say in the size; if both miss it, the result is 0.
  // The cap then applies: for a frame from 2.0 to 3.0 a size of 0.5 becomes 0.2. Equal frame times
  // give a cap of 0, which is ignored.
  float sa = fa ? step_size(a.part, a.type, a.elem, spe, var, 0) : 0.0f;
  float sb = fb ? step_size(b.part, b.type, b.elem, spe, var, 1) : 0.0f;
  if (!fa)
    s = sb;
  else if (!fb)
    s = sa;
  else
    s = std::fmin(sa, sb);
  float cap = FRAME_STEP_SHARE * std::fabs(thi - tlo);
  return cap > 0.0f && s > cap ? cap : s;
}

namespace {

// Cuts the stage displacement D at the boundary of every frame in `which` (bit 0 current, bit 1
// previous); blends the results when both were cut.
void cut_frames(const Ctx& c, Frame& a, Frame& b, int which, int stage, const float* P, const float* D, float coef,
                float T, float* step, float* d, float* rot) {
  // Both cuts start from the incoming step in their own copies, so the first cannot shorten the
  // second. lp_intercept's result replaces `found`, and trace_trans later reads it to decide
  // whether the boundary row is kept.
  float sa = *step, sb = *step, ra = 0, rb = 0, da[3] = {}, db[3] = {};
  if (which & 1) {
    float N[3] = {static_cast<float>(a.rv[stage][0]), static_cast<float>(a.rv[stage][1]),
                  static_cast<float>(a.rv[stage][2])};
    a.found = lp_intercept(&a.pos, c.nparts, c.plist, c.var, 0, N, P, a.w, D, coef, &sa, &ra, da, 0);
  }
  if (which & 2) {
    float N[3] = {static_cast<float>(b.rv[stage][0]), static_cast<float>(b.rv[stage][1]),
                  static_cast<float>(b.rv[stage][2])};
    b.found = lp_intercept(&b.pos, c.nparts, c.plist, c.var, 1, N, P, b.w, D, coef, &sb, &rb, db, 0);
  }
  if (which == 3) {
    // Both cuts start from the same step; the cut step blends like the displacement.
    float a0, a1;
    // The blend weights belong to the middle of the two cut times: with cuts of 0.1 and 0.3 they
    // are taken at T + 0.2.
    time_weights(c, T + 0.5f * (sa + sb), &a0, &a1);
    *step = a1 * sb + a0 * sa;
    *rot = a1 * rb + a0 * ra;
    for (int k = 0; k < 3; ++k) d[k] = a1 * db[k] + a0 * da[k];
  } else if (which == 1) {
    *step = sa;
    *rot = ra;
    memcpy(d, da, sizeof da);
  } else {
    *step = sb;
    *rot = rb;
    memcpy(d, db, sizeof db);
  }
}

}  // namespace

// Takes one step from P at time T. Returns 1 with the full displacement, or 0 when a probe left
// both frames, and then d, rot and step describe the cut step. *step is both input and output: it
// may come back shorter, so the caller must compute the new time from it afterwards.
int step_t_dt(Frame& a, Frame& b, const Ctx& c, const float* P, float T, float* d, float* rot, float* step) {
  for (int k = 0; k < 3; ++k) d[k] = 0.0f;
  *rot = 0.0f;
  locate_both(c, a, b, P, 0);
  if (!a.found && !b.found) {
    cut_frames(c, a, b, 3, 0, P, Last_displacement, 1.0f, T, step, d, rot);
    return 0;
  }
  // Start state of the step, needed to begin again after a restart and to know which frames held P
  // when a cut is made.
  const Frame sa = a, sb = b;
  float k[4][3];
  bool restart = true;
  // A restart goes back to stage 0, because the stage vectors already contain the old step length.
  // Each restart needs a strictly smaller step, so the loop cannot repeat with the same one.
  while (restart) {
    restart = false;
    stage_vector(c, a, b, 0, T, *step, k[0]);
    for (int i = 1; i <= 3; ++i) {
      float D[3], q[3];
      for (int x = 0; x < 3; ++x) {
        D[x] = RK_COEF[i] * k[i - 1][x];
        q[x] = P[x] + D[x];
      }
      float ti = T + RK_COEF[i] * *step;
      locate_both(c, a, b, q, i);
      if (!a.found && !b.found) {
        // Frames that did not hold the start point are left out of the cut. At least one did, or
        // the function would have returned above.
        int which = (sa.found ? 1 : 0) | (sb.found ? 2 : 0);
        // The cut starts from where the step began.
        a.pos = sa.pos;
        b.pos = sb.pos;
        cut_frames(c, a, b, which, i, P, D, RK_COEF[i], T, step, d, rot);
        return 0;
      }
      bool same = a.pos.part == sa.pos.part && a.pos.elem == sa.pos.elem && a.pos.type == sa.pos.type &&
                  b.pos.part == sb.pos.part && b.pos.elem == sb.pos.elem && b.pos.type == sb.pos.type;
      // A probe in another element may call for a finer step: with a step of 0.4 and a size of 0.1
      // there, the whole step is redone with 0.1. A larger size changes nothing here; growing is
      // left to trace_trans.
      if (!same) {
        float s = step_t_size(a.pos, a.found, c.thi, b.pos, b.found, c.tlo, c.spe, c.var);
        if (s < *step) {
          *step = s;
          a = sa;
          b = sb;
          restart = true;
          break;
        }
      }
      stage_vector(c, a, b, i, ti, *step, k[i]);
    }
  }
  // The stage vectors are already scaled by the step, so the sum is not multiplied by it again.
  for (int x = 0; x < 3; ++x) d[x] = (k[0][x] + 2.0f * k[1][x] + 2.0f * k[2][x] + k[3][x]) * RK_SIXTH;
  memcpy(Last_displacement, d, sizeof Last_displacement);
  float l = len3(d);
  // Avoids dividing by a length near zero below. The tiny displacement itself is still returned
  // and counts as a full step.
  if (l < STILL_LENGTH) {
    *rot = 0.0f;
    return 1;
  }
  float r[4];
  for (int j = 0; j < 4; ++j) {
    float a0, a1;
    time_weights(c, T + RK_COEF[j] * *step, &a0, &a1);
    double v = 0.0;
    // v / l is the component of the blended rotation vector along the displacement, and half of it
    // times the step is the twist of this stage. A component of 2 with a step of 0.1 gives 0.1.
    // The four twists then get the same weights as the displacement.
    for (int x = 0; x < 3; ++x) v += d[x] * (a1 * b.rv[j][x] + a0 * a.rv[j][x]);
    r[j] = static_cast<float>(*step * v * 0.5 / l);
  }
  *rot = (r[0] + 2.0f * r[1] + 2.0f * r[2] + r[3]) * RK_SIXTH;
  return 1;
}

namespace {

// Rows of one chunk. `vel` is filled when the velocity is not among the listed vectors, because
// build_ribbon needs it either way.
struct Chunk {
  TraceRow pts[TRACE_BUF_ROWS];
  TraceRow rib[TRACE_BUF_ROWS];
  float times[TRACE_BUF_ROWS];
  float angle[TRACE_BUF_ROWS];
  float vel[3 * TRACE_BUF_ROWS];
};
// Static and shared by all calls, so trace_trans must not run on two threads at once.
Chunk Buf;

// A stored frame position, or unknown when it does not name an element of the part.
TracePos row_pos(const float* row, int level) {
  // The particle row keeps the indices as floats, in pairs of current and previous frame: part in
  // 11 and 12, element in 13 and 14, type in 15 and 16.
  TracePos p{static_cast<int>(std::lround(row[11 + level])), static_cast<int>(std::lround(row[13 + level])),
             static_cast<int>(std::lround(row[15 + level]))};
  if (p.part == -1) return p;
  bool ok = p.part >= 0 && p.part < Numparts && Parts[p.part] && p.type >= 0 && p.type < DEFINED_TYPES && p.elem >= 0;
  if (ok) {
    const PART* q = Parts[p.part];
    // The element index is checked against the counts of its own level, since the previous step
    // may have another number of elements. A position that fails becomes unknown and is searched
    // for globally.
    int count = q->structure != 0 ? (level ? q->prev_ncells : q->ncells) : (level ? q->prev_ne[p.type] : q->ne[p.type]);
    ok = p.elem < count;
  }
  if (!ok) p = TracePos{};
  return p;
}

}  // namespace

// Moves one particle through the frame and sends its chunks. The row holds point 0-2, time 3,
// angle 4, ribbon 5-7, direction 8-10 and the frame positions 11-16. It is rewritten at the end,
// so the early returns leave it as it was. Result -2 means a frame did not hold the start, -3 that
// the particle stopped at a frame limit before the end time, and 0 that it reached the end time or
// left the mesh.
int trace_trans(int seed, float* row, float thi, float tlo, int first, int nparts, const int* plist, int var,
                float cgrow, float chalve, float crot, int spe, float maxt, int /*direction*/, int velocity_index,
                const float* fac, int ns, const int* slis, int nv, const int* vlis) {
  // A particle already at or past the end time has nothing left to trace.
  if (row[3] >= maxt) return 0;
  Ctx c{nparts, plist, var, thi, tlo, fac, spe};
  Frame a, b;
  a.pos = row_pos(row, 0);
  b.pos = row_pos(row, 1);
  const float P0[3] = {row[0], row[1], row[2]};
  locate_both(c, a, b, P0, 0);
  if (!a.found || !b.found) return -2;
  Chunk& k = Buf;
  float step = step_t_size(a.pos, a.found, thi, b.pos, b.found, tlo, spe, var);
  memcpy(k.pts[0], P0, sizeof P0);
  k.times[0] = row[3];
  k.angle[0] = row[4];
  float unit[3] = {row[8], row[9], row[10]};
  bool moved = false, first_chunk = true, copy_values = false, final_step = false;
  float final_len = 0.0f;
  int pfirst = first;
  int L = 0, r = 1;
  auto attach = [&](int at) {
    // After a flush, row 0 repeats the last sent row, and its values are still at index 510. They
    // are copied because the frames have already moved on to a later point. The flush began at row
    // 0, so it shifted nothing.
    if (copy_values) {
      for (int q = 0; q < ns; ++q) Scalar_trace[0][q][at] = Scalar_trace[0][q][TRACE_CHUNK_LAST];
      for (int q = 0; q < nv; ++q) memcpy(Vector_trace[0][q] + 3 * at, Vector_trace[0][q] + 3 * TRACE_CHUNK_LAST, 12);
      memcpy(k.vel + 3 * at, k.vel + 3 * TRACE_CHUNK_LAST, 12);
      copy_values = false;
      return;
    }
    attach_t_values(a.pos.part, a.pos.elem, a.pos.type, a.w, thi, b.pos.part, b.pos.elem, b.pos.type, tlo, b.w,
                    k.times[at], at, ns, slis, Scalar_trace[0], nv, vlis, Vector_trace[0], a.found, b.found);
    if (velocity_index < 0) {
      float* rows[1] = {k.vel};
      attach_t_values(a.pos.part, a.pos.elem, a.pos.type, a.w, thi, b.pos.part, b.pos.elem, b.pos.type, tlo, b.w,
                      k.times[at], at, 0, nullptr, nullptr, 1, &var, rows, a.found, b.found);
    }
  };
  auto ribbons = [&](int n) {
    // The first chunk continues the ribbon stored in the particle row. Later chunks find theirs in
    // row 0, put there by the flush below. The values of all n rows must be attached before this
    // runs, because the velocity is read from them.
    if (first_chunk) {
      memcpy(k.rib[0], row + 5, sizeof(TraceRow));
      first_chunk = false;
    }
    if (Zomp2d) return;
    const float* vel = velocity_index >= 0 ? Vector_trace[0][velocity_index] : k.vel;
    build_ribbon(n, k.rib, k.angle, vel, pfirst, 1.0f, 0);
    pfirst = 0;
  };
  auto set_row = [&](int at, const float* d, float g, float t, float inc) {
    for (int x = 0; x < 3; ++x) k.pts[at][x] = k.pts[at - 1][x] + g * d[x];
    k.times[at] = t;
    k.angle[at] = k.angle[at - 1] + g * inc;
  };
  bool fresh = true;  // row L has no values yet
  for (;;) {
    // Values once per new row: a step done again starts from row L with the frames moved on.
    if (fresh) attach(L);
    fresh = false;
    float d[3], inc;
    float T = k.times[L];
    r = step_t_dt(a, b, c, k.pts[L], T, d, &inc, &step);
    // The particle left both frames: step has been cut to the boundary, so T + step is the time
    // there. The loop ends with r = 0.
    if (r != 1) {
      set_row(L + 1, d, 1.0f, T + step, inc);
      ++L;
      break;
    }
    // A step that would pass the frame's end or the end time is done again, shortened to end
    // exactly there: the displacement of a curved step does not scale with its length.
    float bound = std::fmin(maxt, thi);
    // Reached when the shortened step came back with its length unchanged. The row gets `bound`
    // itself as its time, so no rounding keeps it short of the limit. If step_t_dt shortened it
    // further, it is handled as an ordinary step below.
    if (final_step && step == final_len) {
      set_row(L + 1, d, 1.0f, bound, inc);
      ++L;
      moved = true;
      r = bound == maxt ? 0 : -3;
      break;
    }
    // With T = 2.95, step = 0.2 and bound = 3.0, the step becomes 0.05 and is taken again from row
    // L. That row already has its values, and `fresh` is false, so they are not attached twice.
    if (T + step > bound) {
      step = final_len = bound - T;
      final_step = true;
      continue;
    }
    final_step = false;
    if (T + step < tlo) {
      float g = (T - tlo) / step;
      set_row(L + 1, d, g, tlo, inc);
      ++L;
      moved = true;
      r = -3;
      break;
    }
    // A trial row: L does not move until the step is accepted, and a rejected one is overwritten
    // by the next try.
    set_row(L + 1, d, 1.0f, T + step, inc);
    float l = len3(d);
    // Cosine of the turn between the previous direction and this step. A zero displacement counts
    // as straight, which avoids a division by zero.
    float cs = l > 0.0f ? (unit[0] * d[0] + unit[1] * d[1] + unit[2] * d[2]) / l : 1.0f;
    if (l > 0.0f)
      for (int x = 0; x < 3; ++x) unit[x] = d[x] / l;
    float size = step_t_size(a.pos, a.found, thi, b.pos, b.found, tlo, spe, var);
    bool accept = true;
    if (cs > cgrow) {
      step = std::fmin(2.0f * step, size);
    } else if (cs < chalve || inc > crot) {
      // A sharp turn or twist halves the step, with the element's size as the floor. For a size of
      // 0.05, a step of 0.2 becomes 0.1 and is redone, while 0.08 would become 0.04, so 0.05 is
      // set for the next step and the row is kept.
      step *= 0.5f;
      if (step < size)
        step = size;
      else
        accept = false;
    } else {
      step = std::fmin(step, size);
    }
    if (accept) {
      ++L;
      fresh = true;
    }
    // L is 511 here and row 511 has no values yet. Rows 0..510 are sent, row 510 becomes row 0 of
    // the next chunk, and the step to the dropped row is taken again from there. Consecutive
    // chunks thus share one point.
    if (L > TRACE_CHUNK_LAST) {
      ribbons(L);
      flush_buffer_trans(0, L, seed, k.pts, k.rib, k.times, ns, nv, 1);
      memcpy(k.pts[0], k.pts[L - 1], sizeof(TraceRow));
      memcpy(k.rib[0], k.rib[L - 1], sizeof(TraceRow));
      k.times[0] = k.times[L - 1];
      k.angle[0] = k.angle[L - 1];
      L = 0;
      copy_values = true;
    }
    if (!(k.times[L] < maxt && k.times[L] > tlo && k.times[L] < thi)) break;
  }
  // Neither frame could place the boundary point, so no values can be made for it. That row is
  // dropped, and the row before it already has its values.
  if (!a.found && !b.found) {
    if (L > 0) --L;
  } else {
    // The frames still hold the last stage's probe, not the point just written, so the weights are
    // found again before the values are attached. Unless Geom_change is 2, the previous frame
    // takes over the current one's position and weights.
    if (moved) {
      double rv[3];
      if (a.found && !unknown(a.pos))
        search_from(k.pts[L][0], k.pts[L][1], k.pts[L][2], nparts, plist, &a.pos.part, 0, &a.pos.elem, &a.pos.type,
                    a.w, var, rv, 1, 0, 0);
      if (Geom_change == 2 && b.found && !unknown(b.pos)) {
        search_from(k.pts[L][0], k.pts[L][1], k.pts[L][2], nparts, plist, &b.pos.part, 1, &b.pos.elem, &b.pos.type,
                    b.w, var, rv, 1, 0, 0);
      } else if (Geom_change != 2) {
        b.pos = a.pos;
        memcpy(b.w, a.w, sizeof a.w);
      }
    }
    attach(L);
  }
  // Ribbons come after the last attach because they read the velocity of row L. If only row 0 is
  // left, flush_buffer_trans sends nothing.
  ribbons(L + 1);
  flush_buffer_trans(0, L + 1, seed, k.pts, k.rib, k.times, ns, nv, 1);
  // Carries the particle over to the next frame: ribbon, angle and direction continue from here,
  // and the stored positions spare the next call a global search where they are still valid.
  memcpy(row, k.pts[L], 3 * sizeof(float));
  row[3] = k.times[L];
  row[4] = k.angle[L];
  memcpy(row + 5, k.rib[L], 3 * sizeof(float));
  memcpy(row + 8, unit, 3 * sizeof(float));
  row[11] = static_cast<float>(a.pos.part);
  row[12] = static_cast<float>(b.pos.part);
  row[13] = static_cast<float>(a.pos.elem);
  row[14] = static_cast<float>(b.pos.elem);
  row[15] = static_cast<float>(a.pos.type);
  row[16] = static_cast<float>(b.pos.type);
  return r;
}
