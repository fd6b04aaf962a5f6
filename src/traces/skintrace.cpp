// Surface traces: the step inside one skin wedge, the values at surface points, the integrator
// with its side crossings and skin jumps, and the request driver.
#include "traces/skintrace.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/skinshape.h"
#include "elements/walk.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/vecutil.h"
#include "traces/skin.h"
#include "traces/tracecmd.h"
#include "traces/utils.h"

// Follows a velocity field along wedge skins. do_traces_skin readies variables, skins and search
// structures, orders the seeds by start time and calls trace_skin, which locates a seed and lets
// SkinPass integrate in one or both time directions. Inside a wedge step_dt_skin takes a
// fourth-order Runge-Kutta step; at a side face the pass enters the neighbouring wedge or jumps to
// another skin. Velocities come from a scratch for one wedge, so tangent has to run after a change
// of wedge before step sizes or values are read.
int Skin_hint_part = -1;
// The hints survive between requests; do_traces_skin resets them to -1 when the hinted part is not
// among the kept ones.
int Skin_hint_element = -1;
int Skin_hint_type = -1;

namespace {

constexpr int WEDGE_NODES = 6;
constexpr int INSIDE = -1;  // search_from_skin: the point lies in the wedge
constexpr float STAGE_COEF[3] = {0.5f, 0.5f, 1.0f};
constexpr double SIXTH = 0.16666667;
constexpr float STEP_FLOOR = 0.1f;  // share of the wedge step below which a step is not halved

PART* skin_of(int slot) { return slot >= 0 && slot < MAXPART && Parts[slot] ? Parts[slot]->skin : nullptr; }

// The wedge scratch of var on the skin: per-node entries 0..5 or the Pen06 row 0.
const float* scratch_of(const PART* skin, int var, int* loc) {
  *loc = -1;
  if (!skin || !var_and_pvar_exists(skin, var, loc)) return nullptr;
  const PVAR* pv = skin->va[var];
  if (*loc == PER_NODE) return pv->rn ? pv->rn->v : nullptr;
  if (*loc == PER_ELEM) return pv->re && pv->re->e[Pen06] ? pv->re->e[Pen06][0] : nullptr;
  return nullptr;
}

int floats_of(int var) {
  const FVAR* f = vars_record(var);
  return f ? var_type_floats(f->type) : 3;
}

// Gives the six node numbers, or null unless the type is Pen06 and the element is in range, so
// callers need this one test before they touch coordinates.
const int* wedge_row(const PART* skin, int type, int elem) {
  if (!skin || type != Pen06 || elem < 0 || elem >= skin->ne[Pen06] || !skin->ele_con[Pen06] || !skin->coords)
    return nullptr;
  return skin->ele_con[Pen06][elem];
}

// Moves p along d onto the plane of side face f (through the surface edge and the first pair's
// across direction): a step cut at the face ends there only to the wedge test's tolerance, and
// projecting that miss square onto a slanted edge would shift the path along the edge.
// Returns the share of d moved.
double along_step_onto_face(const PART* skin, const int* row, int f, const float* d, float* p) {
  // Corners c[0], c[1] and c[2], c[3] are the lower and upper nodes at the two ends of the face.
  // Their midpoints lie on the original surface, because make_skin_wedges offsets both layers by
  // the same thickness.
  const int* c = SKIN_FACE_CORNERS[f];
  double A[3], AB[3], across[3], N[3], dd[3] = {d[0], d[1], d[2]}, AP[3];
  for (int k = 0; k < 3; ++k) {
    A[k] = (static_cast<double>(skin->coords[k][row[c[0]]]) + skin->coords[k][row[c[1]]]) * 0.5;
    double B = (static_cast<double>(skin->coords[k][row[c[2]]]) + skin->coords[k][row[c[3]]]) * 0.5;
    AB[k] = B - A[k];
    across[k] = static_cast<double>(skin->coords[k][row[c[1]]]) - skin->coords[k][row[c[0]]];
    AP[k] = A[k] - p[k];
  }
  cross_prod_double(AB, across, N);
  double den = dot_prod_double(N, dd);
  double nn = dot_prod_double(N, N), ld = dot_prod_double(dd, dd);
  // The squared test means a sine below 0.001 between d and the face, where dividing by den could
  // throw the point far away.
  if (nn == 0.0 || ld == 0.0 || den * den < 1e-6 * nn * ld) return 0.0;  // nearly along the face
  // Solves N . (p + s d - A) = 0. For a face at x = 1, p at x = 0.9 and d = (0.5,0,0), s is 0.2;
  // it is negative when p has overshot. cross corrects the row's time by the same share.
  double s = dot_prod_double(N, AP) / den;
  for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(p[k] + s * dd[k]);
  return s;
}

// Point of the surface edge of side face f (between the midpoints of the pairs) for p. along:
// p lies on the face, and its offset across the layer (the mean direction of the pairs) is
// dropped, which a square projection would turn into a shift along a slanted edge; otherwise the
// nearest point.
void onto_surface_edge(const PART* skin, const int* row, int f, const float* p, float* out, bool along = false) {
  const int* c = SKIN_FACE_CORNERS[f];
  double A[3], B[3], AB[3], AP[3], C[3];
  for (int d = 0; d < 3; ++d) {
    A[d] = (static_cast<double>(skin->coords[d][row[c[0]]]) + skin->coords[d][row[c[1]]]) * 0.5;
    B[d] = (static_cast<double>(skin->coords[d][row[c[2]]]) + skin->coords[d][row[c[3]]]) * 0.5;
    AB[d] = B[d] - A[d];
    AP[d] = p[d] - A[d];
    C[d] = (static_cast<double>(skin->coords[d][row[c[1]]]) - skin->coords[d][row[c[0]]] +
            skin->coords[d][row[c[3]]] - skin->coords[d][row[c[2]]]) * 0.5;
  }
  double len = dot_prod_double(AB, AB);
  double t = len > 0.0 ? dot_prod_double(AP, AB) / len : 0.0;
  double cc = dot_prod_double(C, C), ac = dot_prod_double(AB, C);
  double det = len * cc - ac * ac;
  // Least squares for AP = t AB + u C, keeping t alone. With AB = (4,0,0), C = (1,1,0) and AP =
  // (3.5,0.5,0), len is 16, cc 2, ac 4 and det 16, so t = 12 / 16 = 0.75, where the square
  // projection gives 0.875. The det test rejects a C nearly parallel to AB.
  if (along && det > 1e-12 * len * cc) t = (cc * dot_prod_double(AB, AP) - ac * dot_prod_double(C, AP)) / det;
  // p and out may be the same array, as in cross, since p is read in full before the first write.
  for (int d = 0; d < 3; ++d) out[d] = static_cast<float>(A[d] + t * AB[d]);
}

// The same onto the line through the lower-layer nodes of side face f.
void onto_lower_edge(const PART* skin, const int* row, int f, const float* p, float* out) {
  const int* c = SKIN_FACE_CORNERS[f];
  double A[3], AB[3], AP[3];
  for (int d = 0; d < 3; ++d) {
    A[d] = skin->coords[d][row[c[0]]];
    AB[d] = skin->coords[d][row[c[2]]] - A[d];
    AP[d] = p[d] - A[d];
  }
  double len = dot_prod_double(AB, AB);
  double t = len > 0.0 ? dot_prod_double(AP, AB) / len : 0.0;
  for (int d = 0; d < 3; ++d) out[d] = static_cast<float>(A[d] + t * AB[d]);
}

int locate_in_wedge(const float* p, TracePos& at, double* w) {
  double ev[3] = {}, pt[3] = {};
  return search_from_skin(p[0], p[1], p[2], &at.part, 0, &at.elem, &at.type, w, -1, ev, pt);
}

}  // namespace

// The scratch carries no element number, so w must belong to the wedge it was last filled for.
// Weights run from w[1] to w[6] while scratch nodes count from 0. v is zero when the variable has
// no scratch.
void skin_scratch_velocity(int slot, int var, const double* w, double* v) {
  v[0] = v[1] = v[2] = 0.0;
  int loc = -1;
  const float* s = scratch_of(skin_of(slot), var, &loc);
  if (!s) return;
  if (loc == PER_ELEM) {
    for (int d = 0; d < 3; ++d) v[d] = s[d];
    return;
  }
  int c = floats_of(var);
  for (int k = 0; k < Conmany[Pen06]; ++k)
    for (int d = 0; d < 3; ++d) v[d] += w[k + 1] * s[k * c + d];
}

void RK_step_skin(const TracePos& at, int var, float* out, const double* w, const float* fac, float step, float dir) {
  double v[3];
  skin_scratch_velocity(at.part, var, w, v);
  for (int d = 0; d < 3; ++d) out[d] = dir * static_cast<float>(v[d]) * fac[d] * step;
}

// Returns a time step, or 0 for an invalid wedge. The bounding box is weighted by the direction of
// the mean velocity: extents (2,1,0.1) and velocity (4,0,0) give length 2, and with spe = 5 the
// step is 2 / (5 * 4) = 0.1 before SKIN_STEP_FACTOR, provided that speed exceeds SKIN_SLOW_SPEED.
float step_size_skin(int slot, int type, int elem, int spe, int var) {
  const PART* skin = skin_of(slot);
  const int* row = wedge_row(skin, type, elem);
  if (!row) return 0.0f;
  float ext[3];
  for (int d = 0; d < 3; ++d) {
    float lo = skin->coords[d][row[0]], hi = lo;
    for (int k = 1; k < WEDGE_NODES; ++k) {
      float x = skin->coords[d][row[k]];
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    ext[d] = hi - lo;
  }
  float u[3] = {0.0f, 0.0f, 0.0f};
  int loc = -1;
  const float* s = scratch_of(skin, var, &loc);
  if (s && loc == PER_ELEM) {
    for (int d = 0; d < 3; ++d) u[d] = s[d];
  } else if (s) {
    int c = floats_of(var), n = Conmany[Pen06];
    for (int d = 0; d < 3; ++d) {
      float sum = 0.0f;
      for (int k = 0; k < n; ++k) sum += s[k * c + d];
      u[d] = sum / static_cast<float>(n);
    }
  }
  float speed = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  normlz(u);
  float a = u[0] * ext[0], b = u[1] * ext[1], c = u[2] * ext[2];
  float len = std::sqrt(a * a + b * b + c * c);
  if (len < static_cast<float>(Machine_Eps_Double)) len = (ext[0] + ext[1] + ext[2]) * 0.3333f;
  if (spe < 1) spe = 1;
  // At or below the slow limit the speed is left out, as dividing by it would give a huge step or
  // a division by zero.
  float step = speed > SKIN_SLOW_SPEED ? len / (static_cast<float>(spe) * speed) : len * SKIN_SLOW_LENGTH;
  return step * SKIN_STEP_FACTOR;
}

int skin_intercept(const float* N, const float* X, const double* F, const float* D, float* step, float* d,
                   const float* fac) {
  (void)fac;  // D already carries the factors
  float den = N[0] * D[0] + N[1] * D[1] + N[2] * D[2];
  float r;
  if (std::fabs(den) < Machine_Eps_Double) {
    r = 2.0f;
  } else {
    float fx[3];
    for (int k = 0; k < 3; ++k) fx[k] = static_cast<float>(F[k] - X[k]);
    r = (N[0] * fx[0] + N[1] * fx[1] + N[2] * fx[2]) / den;
  }
  int code;
  if (r < 0.0f) {
    code = 0;
    r = 0.0f;
  } else if (r >= 1.0f - Machine_Eps) {
    code = 2;
  } else {
    code = 1;
  }
  if (code == 2) {
    for (int k = 0; k < 3; ++k) d[k] = D[k];
    return code;
  }
  for (int k = 0; k < 3; ++k) d[k] = r * D[k];
  *step = r * *step;
  return code;
}

// Returns 1 for a step inside the wedge, SKIN_RAN_OFF with face and code set when a side face was
// reached, and 0 when no step could be made. The move comes back in d and step; at and w are left
// at a searched stage, so the caller has to locate its row again.
int step_dt_skin(TracePos* at, int L, int var, float* d, double* w, const float* fac, float* step, float dir,
                 const TraceRow* pts, int* code, float estep, int* face) {
  double saved[TRACE_WEIGHTS];
  memcpy(saved, w, sizeof saved);
  const float* P = pts[L];
  for (int tries = 0; tries <= SKIN_CUT_RETRIES; ++tries) {
    float k[4][3];
    RK_step_skin(*at, var, k[0], w, fac, *step, dir);
    bool restart = false;
    for (int i = 1; i < 4 && !restart; ++i) {
      float coef = STAGE_COEF[i - 1];
      float D[3], S[3];
      for (int c = 0; c < 3; ++c) {
        D[c] = coef * k[i - 1][c];
        S[c] = P[c] + D[c];
      }
      double N[3] = {}, F[3] = {};
      int r = search_from_skin(S[0], S[1], S[2], &at->part, 0, &at->elem, &at->type, w, -1, N, F);
      if (r == INSIDE) {
        RK_step_skin(*at, var, k[i], w, fac, *step, dir);
        continue;
      }
      if (r == 3 || r == 4) {
        // Faces 3 and 4 are the wedge's triangles: leaving there means the step is too long for
        // the thin layer, not that a neighbour was reached. With estep = 1 the step can go 1, 0.5,
        // 0.25, 0.125, 0.0625 and then gives up, being below 0.1, if the retries last that long.
        if (*step < STEP_FLOOR * estep) {
          *code = 0;
          return 0;
        }
        *step *= 0.5f;
        // The searches overwrote w, and the first stage of the new try needs the weights of the
        // start row.
        memcpy(w, saved, sizeof saved);
        restart = true;
        continue;
      }
      if (r < 0 || r > 2) {
        *code = 0;
        return 0;
      }
      *face = r;
      float Nf[3] = {static_cast<float>(N[0]), static_cast<float>(N[1]), static_cast<float>(N[2])};
      *code = skin_intercept(Nf, P, F, D, step, d, fac);
      if (*code != 1) {
        // The stage displacement covers just coef of the step, so the time is cut to match: a half
        // stage of a 0.2 step advances time by 0.1.
        if (*code == 2) *step *= coef;
        return SKIN_RAN_OFF;
      }
      memcpy(w, saved, sizeof saved);
      restart = true;
    }
    if (restart) continue;
    for (int c = 0; c < 3; ++c)
      d[c] = static_cast<float>((k[0][c] + 2.0 * k[1][c] + 2.0 * k[2][c] + k[3][c]) * SIXTH);
    // An earlier try may have met a face and shortened the step. When the stages of the shorter
    // step then fit, it still counts as an arrival at that face, with code 1.
    return *face >= 0 && *face <= 2 ? SKIN_RAN_OFF : 1;
  }
  *code = 0;
  return 0;
}

// Writes entry idx of each output list, using 0 for a variable without data, and writes nothing
// for an invalid wedge. Per-node values are weighted with w, per-element values copied.
void attach_values_skin(int slot, int elem, int type, int idx, const double* w, int ns, const int* slis,
                        float** srows, int nv, const int* vlis, float** vrows) {
  if (slot == -1 || elem == -1 || type == -1) return;
  const PART* skin = skin_of(slot);
  const int* row = wedge_row(skin, type, elem);
  if (!row) return;
  int n = Conmany[type];
  for (int q = 0; q < ns; ++q) {
    float out = 0.0f;
    int loc = -1;
    const float* s = scratch_of(skin, slis[q], &loc);
    if (s && loc == PER_NODE) {
      int c = floats_of(slis[q]);
      for (int k = 0; k < n; ++k) out = static_cast<float>(out + static_cast<double>(s[k * c]) * w[k + 1]);
    } else if (s) {
      out = s[0];
    }
    srows[q][idx] = out;
  }
  for (int q = 0; q < nv; ++q) {
    float* out = vrows[q] + 3 * idx;
    out[0] = out[1] = out[2] = 0.0f;
    // The normal field belongs to the whole skin and not to the scratch, hence the node numbers
    // from row instead of 0 to 5.
    if (vlis[q] == Vfindex) {
      const PVAR* f = skin->va ? skin->va[Vfindex] : nullptr;
      if (!f || !f->rn || !f->rn->v) continue;
      for (int k = 0; k < n; ++k)
        for (int d = 0; d < 3; ++d)
          out[d] = static_cast<float>(out[d] + static_cast<double>(f->rn->v[3 * row[k] + d]) * w[k + 1]);
      continue;
    }
    int loc = -1;
    const float* s = scratch_of(skin, vlis[q], &loc);
    if (s && loc == PER_NODE) {
      int c = floats_of(vlis[q]);
      for (int k = 0; k < n; ++k)
        for (int d = 0; d < 3; ++d) out[d] = static_cast<float>(out[d] + static_cast<double>(s[k * c + d]) * w[k + 1]);
    } else if (s) {
      for (int d = 0; d < 3; ++d) out[d] = s[d];
    }
  }
}

namespace {

// Buffer of one surface trace (main thread only).
TraceRow Skin_pts[TRACE_BUF_ROWS];
float Skin_times[TRACE_BUF_ROWS];

bool same_pos(const TracePos& a, const TracePos& b) { return a.part == b.part && a.elem == b.elem && a.type == b.type; }

// One pass of trace_skin; the state the two passes of direction 2 share lives in the caller.
class SkinPass {
 public:
  // prev_dir and sent belong to trace_skin, so the turn test and the point count carry over from
  // the forward to the backward pass.
  SkinPass(int seed, const SkinTraceArgs& a, int vindex, double* prev_dir, int* sent)
      : seed_(seed), a_(a), vindex_(vindex), prev_(prev_dir), sent_(sent) {}

  // Runs from the located seed (at, w) with sign dir; skip leaves out row 0 of the first chunk.
  int run(const float* p, const TracePos& at, const double* w, float dir, int skip) {
    at_ = at;
    memcpy(w_, w, sizeof w_);
    dir_ = dir;
    skip_ = skip;
    L_ = 0;
    // Has to come before the step size and the attached values, which both read the scratch of
    // this wedge.
    tangent();
    estep_ = step_ = step_size_skin(at_.part, at_.type, at_.elem, a_.spe, a_.var);
    face_ = SKIN_FACE_NONE;
    memcpy(Skin_pts[0], p, sizeof(TraceRow));
    Skin_times[0] = 0.0f;
    attach(0);
    int r = loop();
    // Row L_ goes out as the last one, so loop must leave L_ on the last row worth keeping.
    flush_buffer_skin(skip_, L_ + 1, seed_, Skin_pts, Skin_times, a_.ns, a_.nv, a_.full);
    return r;
  }

 private:
  static constexpr int GOES_ON = 1;

  void tangent() {
    tangent_skin_vectors(at_.part, a_.var, at_.elem, a_.hint_part, a_.hint_elem, a_.hint_type, a_.offset);
  }
  void attach(int row) {
    attach_values_skin(at_.part, at_.elem, at_.type, row, w_, a_.ns, a_.slis, Scalar_trace[0], a_.nv, a_.vlis,
                       Vector_trace[0]);
  }
  void relocate() { locate_in_wedge(Skin_pts[L_], at_, w_); }
  bool too_slow() {
    double v[3];
    // When the velocity is among the traced vectors, the value attached to row L_ is reused, so
    // attach must have run for that row. Squared speeds are compared.
    if (vindex_ >= 0) {
      const float* s = Vector_trace[0][vindex_] + 3 * L_;
      for (int d = 0; d < 3; ++d) v[d] = s[d];
    } else {
      skin_scratch_velocity(at_.part, a_.var, w_, v);
    }
    return dot_prod_double(v, v) <= a_.vmin2;
  }

  // Row L + 1 from row L and d, with the turn cosine against the previous direction.
  double add_row(const float* d) {
    for (int c = 0; c < 3; ++c) Skin_pts[L_ + 1][c] = Skin_pts[L_][c] + d[c];
    Skin_times[L_ + 1] = Skin_times[L_] + dir_ * step_;
    double dd[3] = {d[0], d[1], d[2]};
    double len = std::sqrt(dot_prod_double(dd, dd));
    if (len == 0.0) return 1.0;
    // prev_ starts as zero, so the first cosine is 0 and, with a positive chalve, that step is
    // treated like a sharp turn.
    double c = dot_prod_double(prev_, dd) / len;
    for (int k = 0; k < 3; ++k) prev_[k] = dd[k] / len;
    return c;
  }

  // Step control, the point limit and the chunk; 0 when the trace ends.
  int accept(double c) {
    // A turn wider than the limit halves the step and repeats it from the same row. With a 15
    // degree limit chalve is 0.966, so a 30 degree turn, 0.866, is refused. Once the half falls
    // below a tenth of estep_, step_ is set to that tenth and the row is taken, so a sharp corner
    // cannot hold the trace.
    if (static_cast<float>(c) < a_.chalve) {
      step_ *= 0.5f;
      if (step_ < STEP_FLOOR * estep_) {
        step_ = STEP_FLOOR * estep_;
        ++L_;
        advance_ = true;
      } else {
        advance_ = false;
      }
    } else {
      ++L_;
      advance_ = true;
    }
    return limit_then_chunk() ? GOES_ON : 0;
  }

  // The point limit (the newest row gets its values and the trace ends: false), then the chunk.
  bool limit_then_chunk() {
    // sent_ brings in the rows of earlier chunks, so the limit applies to the trace and not to the
    // buffer.
    if (L_ + *sent_ >= Max_seg_count) {
      last_values();
      return false;
    }
    accept_chunk();
    return true;
  }

  // Values of the newest row where it lies (kept weights when the wedge test misses it); a trace
  // ended by the point limit gives them too.
  void last_values() {
    TracePos keep = at_;
    double kw[TRACE_WEIGHTS];
    memcpy(kw, w_, sizeof kw);
    if (locate_in_wedge(Skin_pts[L_], at_, w_) != INSIDE) {
      at_ = keep;
      memcpy(w_, kw, sizeof kw);
    }
    attach(L_);
  }

  // Returns 0 at an ordinary end, -1 when the speed has dropped to the limit, and SKIN_RAN_OFF
  // when the surface ends or the trace turns back into the wedge it just left.
  int loop() {
    advance_ = true;
    int crossings = 0, stall = 0;
    // No real position has -2, so the first crossing cannot pass for a return.
    left_ = {-2, -2, -2};
    left_row_ = -2;
    do {
      // After a refused step or a move to the neighbour, at_ and w_ do not match row L_ and must
      // be found again.
      if (!advance_) relocate();
      float d[3] = {0.0f, 0.0f, 0.0f};
      int code = 0;
      int r = step_dt_skin(&at_, L_, a_.var, d, w_, a_.fac, &step_, dir_, Skin_pts, &code, estep_, &face_);
      // A crossing with code 0 has no displacement of its own; cross then uses the last step that
      // moved.
      if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f) {
        memcpy(last_d_, d, sizeof last_d_);
        last_dt_ = dir_ * step_;
      }
      if (r == 1) {
        stall = 0;
        if (accept(add_row(d)) == 0) return 0;
        if (advance_) {
          relocate();
          attach(L_);
          if (too_slow()) return -1;
        }
      } else if (r == SKIN_RAN_OFF) {
        if (code == 1 || code == 2) {
          stall = 0;
          double c = add_row(d);
          // Ends a trace that keeps crossing edges while its time stands still over the last
          // SKIN_PROGRESS_ROWS rows.
          if (L_ > SKIN_PROGRESS_ROWS &&
              std::fabs(Skin_times[L_ + 1]) - std::fabs(Skin_times[L_ - SKIN_PROGRESS_ROWS]) < Machine_Eps)
            return 0;
          if (accept(c) == 0) return 0;
        } else {
          // Code 0 adds no row, so the crossing is handled at row L_ itself; the count stops
          // endless hopping between wedges without movement.
          if (++stall > SKIN_STALL_LIMIT) return 0;
          advance_ = true;
        }
        if (advance_) {
          int rc = cross(face_, ++crossings);
          if (rc != GOES_ON) return rc;
        } else {
          // A refused step must forget its face, or step_dt_skin would take the leftover for an
          // arrival.
          face_ = SKIN_FACE_NONE;
        }
      } else {
        return 0;
      }
    } while (std::fabs(Skin_times[L_]) < a_.maxt);
    return 0;
  }

  // The trace goes back into the wedge it left at the previous crossing.
  int back_into_left() {
    // Drops the newest row if one was added since the last crossing, and ends the trace either
    // way.
    if (L_ != left_row_ && L_ > 0) --L_;
    return SKIN_RAN_OFF;
  }

  void entered(const TracePos& last) {
    estep_ = step_ = step_size_skin(at_.part, at_.type, at_.elem, a_.spe, a_.var);
    face_ = SKIN_FACE_NONE;
    left_ = last;
    left_row_ = L_;
  }

  // Puts row L_ on the surface edge, corrects its time, attaches its values and then picks the
  // next wedge. The values have to be taken first, while the scratch still belongs to the wedge
  // being left.
  int cross(int f, int crossings) {
    const PART* skin = skin_of(at_.part);
    const int* row = wedge_row(skin, at_.type, at_.elem);
    if (!row || f < 0 || f > 2) return 0;
    double moved = along_step_onto_face(skin, row, f, last_d_, Skin_pts[L_]);
    Skin_times[L_] = static_cast<float>(Skin_times[L_] + moved * last_dt_);
    onto_surface_edge(skin, row, f, Skin_pts[L_], Skin_pts[L_], true);
    last_values();
    if (Skin_trace_stop != 0 && crossings >= Skin_stop_element) return 0;
    if (too_slow()) return -1;
    TracePos last = at_;
    TracePos next{-1, -1, -1};
    int32_t** mc = skin->ele_map_c[last.type];
    int16_t** mt = skin->ele_map_t[last.type];
    // The maps give the element and type across face f within the same skin. A negative element,
    // or a skin without maps, leads to jump.
    if (skin->map_built && mc && mt && mc[f] && mt[f]) {
      next.elem = mc[f][last.elem];
      next.type = next.elem >= 0 ? mt[f][last.elem] : -1;
      next.part = next.elem >= 0 ? last.part : -1;
    }
    if (next.elem >= 0 && next.type >= 0) {
      if (same_pos(next, left_)) return back_into_left();
      at_ = next;
      tangent();
      entered(last);
      advance_ = false;
      return GOES_ON;
    }
    return jump(skin, row, f, last);
  }

  // At an edge of this skin: onto another listed skin at that edge, or off the surface.
  int jump(const PART* skin, const int* row, int f, const TracePos& last) {
    float Q[3];
    onto_lower_edge(skin, row, f, Skin_pts[L_], Q);
    int sel[SKIN_SELECTOR_LEN] = {1, last.part, last.elem, last.type};
    TracePos got;
    double w[TRACE_WEIGHTS] = {}, ev[3] = {};
    if (search_global(Q[0], Q[1], Q[2], a_.nparts, a_.plist, &got.part, 0, &got.elem, &got.type, w, -1, ev, sel, 0,
                      0) != 1)
      return SKIN_RAN_OFF;
    if (same_pos(got, left_)) return back_into_left();
    at_ = got;
    memcpy(w_, w, sizeof w_);
    bool jumped = false;
    if (locate_in_wedge(Skin_pts[L_], at_, w_) != INSIDE) {
      const PART* nskin = skin_of(at_.part);
      const int* nrow = wedge_row(nskin, at_.type, at_.elem);
      if (!nrow) return SKIN_RAN_OFF;
      onto_surface_edge(nskin, nrow, f, Q, Skin_pts[L_ + 1]);
      // The hop across a gap gets its own row at an unchanged time, so it costs no trace time.
      Skin_times[L_ + 1] = Skin_times[L_];
      ++L_;
      jumped = true;
      if (!limit_then_chunk()) return 0;
    }
    tangent();
    if (jumped) {
      // The weights still belong to the search point, so the new row is located for its own; if it
      // lies outside the wedge it is dropped and the trace ends.
      if (locate_in_wedge(Skin_pts[L_], at_, w_) != INSIDE) {
        if (L_ > 0) --L_;
        return SKIN_RAN_OFF;
      }
      attach(L_);
      advance_ = true;
    } else {
      advance_ = false;
    }
    entered(last);
    return GOES_ON;
  }

  // The chunk test: rows up to L - 1 go out and row L - 1 becomes row 0 (the newest is dropped).
  void accept_chunk() {
    // If this triggers at L_ = 200, rows up to 199 go out, row 199 becomes row 0 and sent_ grows
    // by 199, so L_ + sent_ remains the position along the trace. SKIN_CHUNK_ROW must stay below
    // TRACE_BUF_ROWS - 1, because add_row writes row L_ + 1.
    if (L_ <= SKIN_CHUNK_ROW) return;
    flush_buffer_skin(skip_, L_, seed_, Skin_pts, Skin_times, a_.ns, a_.nv, a_.full);
    // A chunk that began at row 1 moved the values (not the normals) down by one.
    const int from = L_ - 1, shifted = skip_;
    skip_ = 0;
    memcpy(Skin_pts[0], Skin_pts[from], sizeof(TraceRow));
    Skin_times[0] = Skin_times[from];
    for (int q = 0; q < a_.ns; ++q) Scalar_trace[0][q][0] = Scalar_trace[0][q][from - shifted];
    for (int q = 0; q < a_.nv; ++q) {
      // The last vector is the normal field appended by do_traces_skin, the one list that was not
      // moved. With from = 199 after a skipped seed row, the others are read at 198 and the
      // normals at 199.
      int row = q < a_.nv - 1 ? from - shifted : from;
      memmove(Vector_trace[0][q], Vector_trace[0][q] + 3 * row, 3 * sizeof(float));
    }
    *sent_ += L_ - 1;
    L_ = 0;
  }

  int seed_;
  const SkinTraceArgs& a_;
  int vindex_;
  double* prev_;
  int* sent_;
  TracePos at_;
  double w_[TRACE_WEIGHTS] = {};
  float dir_ = 1.0f;
  int skip_ = 0;
  int L_ = 0;
  float estep_ = 0.0f, step_ = 0.0f;
  int face_ = SKIN_FACE_NONE;
  bool advance_ = true;
  float last_d_[3] = {0.0f, 0.0f, 0.0f};  // displacement of the latest step that moved
  float last_dt_ = 0.0f;                  // and its time
  TracePos left_;
  int left_row_ = -2;
};

}  // namespace

// Returns -2 when the seed lies in no listed skin, otherwise the result of the last pass that ran.
// In direction 2 the backward pass starts from the seed again and leaves out its row, which the
// forward pass has already sent.
int trace_skin(int seed, float x, float y, float z, const SkinTraceArgs& a) {
  double w[TRACE_WEIGHTS] = {}, ev[3] = {};
  int sel[SKIN_SELECTOR_LEN] = {1, -1, -1, -1};
  TracePos at;
  if (a.nparts < 1 ||
      search_global(x, y, z, a.nparts, a.plist, &at.part, 0, &at.elem, &at.type, w, -1, ev, sel, 0, 0) != 1)
    return -2;
  int vindex = -1;
  for (int k = 0; k < a.nv; ++k)
    if (a.vlis[k] == a.var) vindex = k;
  double prev[3] = {0.0, 0.0, 0.0};
  int sent = 0;
  int result = 0;
  const float p[3] = {x, y, z};
  SkinPass pass(seed, a, vindex, prev, &sent);
  for (int k = 0; k < 2; ++k) {
    if (!trace_direction_runs(a.direction, k)) continue;
    TracePos from = at;
    double fw[TRACE_WEIGHTS];
    memcpy(fw, w, sizeof fw);
    bool second = a.direction == 2 && k == 1;
    if (second) {
      double scratch[3] = {};
      if (search_from_pptr(x, y, z, a.nparts, a.plist, &from.part, 0, &from.elem, &from.type, fw, -1, scratch, 1) !=
          1) {
        from = at;
        memcpy(fw, w, sizeof fw);
      }
    }
    result = pass.run(p, from, fw, k == 0 ? 1.0f : -1.0f, second ? 1 : 0);
  }
  return result;
}

namespace {

constexpr int SKIN_SEARCH[SKIN_SELECTOR_LEN] = {1, -1, -1, -1};

void report_refresh(const char* detail) {
  cx_report_error("do_traces_skin", "do_traces", __LINE__, detail, errno);
}

void refresh(const char* detail) {
  if (refresh_trace_dependencies() != 0) report_refresh(detail);
}

// A part keeps its skin current for the seed at time t; false when it has none.
bool check_skin(int slot, float t, float offset, bool* setup) {
  // setup is raised here but never cleared, so one changed part triggers the set-up for the whole
  // list.
  PART* p = Parts[slot];
  if (!p->skin) {
    if (build_skin_part(slot, 0) != 0 || !p->skin) return false;
    build_map(p->skin, 1, 0);
    *setup = true;
  }
  PART* s = p->skin;
  float skin_time = skin_set_time(s);
  if (skin_refill(s) == 1) {
    *setup = true;
    skin_refill(s) = 0;
  }
  if (t != skin_time) {
    *setup = true;
    if (Geom_change != 0 && build_skin_part(slot, 1) == 0 && p->skin) build_map(p->skin, 1, 0);
    // The rebuild deletes the old skin, so s is read again before its fields are written.
    s = p->skin;
    if (!s) return false;
  }
  skin_refill(s) = offset != skin_offset(s) ? 1 : 0;
  if ((skin_offset(s) == 0.0f) != (offset == 0.0f)) *setup = true;
  skin_offset(s) = offset;
  return true;
}

}  // namespace

void do_traces_skin(TraceRequest& rq, float velocity_offset) {
  collect_trace_dependencies(rq.ns, rq.slis, rq.nv, rq.vlis);
  int kept = 0;
  for (int i = 0; i < rq.nparts; ++i) {
    int loc = -1;
    int slot = rq.plist[i];
    if (slot >= 0 && slot < MAXPART && Parts[slot] && var_and_pvar_exists(Parts[slot], rq.velocity_var, &loc))
      rq.plist[kept++] = slot;
  }
  rq.nparts = kept;
  static int vlist[TRACE_LIST_LEN + 1];
  // The cap keeps an entry free for the normal field, which must come last because accept_chunk
  // treats that position differently.
  int nv = rq.nv < TRACE_LIST_LEN ? rq.nv : TRACE_LIST_LEN;
  for (int k = 0; k < nv; ++k) vlist[k] = rq.vlis[k];
  vlist[nv++] = Vfindex;
  bool hinted = false;
  for (int i = 0; i < kept; ++i) hinted = hinted || rq.plist[i] == Skin_hint_part;
  if (!hinted) Skin_hint_part = Skin_hint_element = Skin_hint_type = -1;
  trace_prepare_slots(rq.ns, nv, "do_traces");
  if (rq.trace_kind != 0) return;
  if (trace_temp_alloc(1, rq.seed_count, 0) == -1) {
    DISPERR("Warning: unable to allocate sort space!");
    ccsint(Isockt, -1);
    return;
  }
  // Trace_sort receives seed indices by start time, so seeds sharing a time need one change of
  // active time between them.
  f_sort(rq.seed_count, rq.start_times, Trace_sort);
  onetime_alloc_for_skin_variables();
  // When Geom_change is 0 the skins do not depend on the time and are built in advance; otherwise
  // check_skin builds them at the seed's time.
  if (Geom_change == 0)
    for (int i = 0; i < kept; ++i)
      if (build_skin_part(rq.plist[i], 0) == 0 && Parts[rq.plist[i]]->skin)
        build_map(Parts[rq.plist[i]]->skin, 1, 0);
  float cur = get_tspan_cur_time(rq.velocity_var, 0);
  Ts_old_step = get_tspan_cur_step(rq.velocity_var, 0);
  Ts_old_time = Tym.active_time;
  float chalve = static_cast<float>(std::cos(rq.halve_angle * 3.141592653589793 / 180.0));
  bool slots_ready = Slot_size_array[0] >= TRACE_BUF_ROWS && size_of_Scalar_trace >= rq.ns &&
                     size_of_Vector_trace >= nv;
  static int plist[MAXPART];
  for (int k = 0; k < rq.seed_count; ++k) {
    int s = Trace_sort[k];
    float t0 = rq.start_times[s];
    if (t0 != cur) {
      set_active_time_backside(t0);
      refresh("updating select-computed results for interval time");
      cur = t0;
    }
    bool setup = false;
    int n = 0;
    for (int i = 0; i < kept; ++i) {
      if (check_skin(rq.plist[i], t0, velocity_offset, &setup)) {
        plist[n++] = rq.plist[i];
      } else {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "part slot %d has no skin part: left out of trace %d", rq.plist[i], s);
        CX_WARNING("do_traces_skin", Cx_err_msg);
      }
    }
    if (setup && n > 0) setup_for_skin_variables(n, plist, velocity_offset, cur);
    // With fixed geometry the search structures are forced while Search_global_time is still -1;
    // with changing geometry, whenever the time differs from the one they were last forced for.
    int force = (Geom_change == 0 && Search_global_time == -1.0f) || (Geom_change != 0 && cur != Search_global_time);
    if (n > 0) {
      if (init_plist_search_global(n, plist, SKIN_SEARCH, force) == -1)
        DISPERR("Error initializing the search global structures...\n");
      if (force) Search_global_time = cur;
    }
    char line[64];
    snprintf(line, sizeof line, "   Starting trace #%d ...\n", s);
    DISPERR(line);
    int result = -2;
    if (n > 0 && slots_ready) {
      SkinTraceArgs a;
      a.nparts = n;
      a.plist = plist;
      a.var = rq.velocity_var;
      a.chalve = chalve;
      a.spe = rq.steps_per_element;
      a.maxt = rq.max_trace_time;
      a.direction = rq.trace_direction;
      a.fac = rq.velocity_factors;
      a.ns = rq.ns;
      a.slis = rq.slis;
      a.nv = nv;
      a.vlis = vlist;
      a.full = 1;
      a.hint_part = &Skin_hint_part;
      a.hint_elem = &Skin_hint_element;
      a.hint_type = &Skin_hint_type;
      a.offset = velocity_offset;
      a.vmin2 = static_cast<double>(Vel_min) * static_cast<double>(Vel_min);
      result = trace_skin(s, rq.seeds[3 * s], rq.seeds[3 * s + 1], rq.seeds[3 * s + 2], a);
      // Leaving the surface is an ordinary end for the receiver, so it is reported as 0.
      if (result == SKIN_RAN_OFF) result = 0;
    }
    // The receiver gets the seed's original index, not its place in the sorted order; a -1 after
    // the last seed closes the reply.
    ccsint(Isockt, s);
    ccsint(Isockt, result);
  }
  ccsint(Isockt, -1);
  DISPERR("Trace(s) Done\n");
  // The seeds may have moved the active time, so the one noted before the loop is put back and
  // dependent results are refreshed for it.
  if (get_tspan_cur_step(rq.velocity_var, 0) != Ts_old_step) {
    set_active_time_backside(Ts_old_time);
    DISPERR("\n");
    refresh("updating select-computed results for restored time");
  }
}
