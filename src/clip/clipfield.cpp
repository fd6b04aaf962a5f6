// Tool clip fields: plane, cylinder, cone, sphere and general quadric.
#include "clip/clipfield.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "iso/isofield.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/qelthread.h"
#include "server/server.h"
#include "server/threads.h"
#include "server/vecutil.h"
#include "server/widelanes.h"

int Planar_clip_pool_runs = 0;

namespace {

// The clip reports name the server's main source.
constexpr const char* CLIP_SOURCE = "main.cpp";
constexpr double PLANE_SAME_DOT = 0.99999;  // normals within about 0.256 degrees
constexpr float AXIS_SAME_DOT = 0.99999f;

// The parent's force: the caller's flag, or its own field time moved while the geometry changes.
int parent_force(int slot, int force) {
  const int moved = iso_field_time_force(slot, 0);
  return force != 0 || (moved != 0 && Geom_change != 0);
}

// A per-node scalar of nnode + 1 zeroed values in the field variable; its node values or null
// for a part without nodes. Reports and returns false when it cannot be made.
// `all_written`: the caller writes every node, so the zero fill is left out (entry 0 is cleared).
bool alloc_tool_field(int slot, const char* func, const char* detail, float** values, bool all_written) {
  *values = nullptr;
  const PART* q = Parts[slot];
  const bool skip_zero = all_written && q->nnode > 0 && q->coords;
  if (inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, skip_zero ? 0 : 1) != 1 || !Parts[slot]->va ||
      !Parts[slot]->va[Vfindex]) {
    const int e = errno;
    Cx_err = CXE_MEMORY;
    cx_report_error(func, CLIP_SOURCE, __LINE__, detail, e);
    return false;
  }
  const PART* p = Parts[slot];
  PVAR* f = p->va[Vfindex];
  if (p->nnode > 0 && p->coords && f->rn && f->rn->v) *values = f->rn->v;
  if (f->rn && f->rn->v) f->rn->v[0] = 0.0f;
  return true;
}

void fail_tool(const char* func, const char* detail) {
  Cx_err = CXE_UNDEF_TERM;
  cx_report_error(func, CLIP_SOURCE, __LINE__, detail, 0);
}

// Cached offset minus the new one, 0 when they agree to float precision.
float snapped_shift(double cached, double now) {
  if (std::fabs(cached - now) <= static_cast<double>(Machine_Eps) * std::fmax(std::fabs(cached), std::fabs(now)))
    return 0.0f;
  return static_cast<float>(cached - now);
}

// Several lanes at a time in the compilers' vector types (of the width every x86-64 has): the
// passes are streaming, and a lane does exactly the arithmetic of the one-node loop (the double
// plane value rounded once to float, an exact maximum, the float scale and its snap), so the
// values do not depend on the width.
typedef float F4 __attribute__((vector_size(16)));
typedef float F2 __attribute__((vector_size(8)));
typedef double D2 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int64_t L2 __attribute__((vector_size(16)));

// Plane values of one group of lanes from node n (FV floats, DV doubles, LV 64-bit integers of
// as many lanes); their magnitudes raise the running maxima m.
template <class FV, class DV, class LV>
[[gnu::always_inline]] inline void plane_lanes(const DV& a, const DV& b, const DV& c, const DV& d, const float* x,
                                               const float* y, const float* z, float* field, int n, DV* m) {
  FV xs, ys, zs;
  memcpy(&xs, x + n, sizeof xs);
  memcpy(&ys, y + n, sizeof ys);
  memcpy(&zs, z + n, sizeof zs);
  const DV f = a * __builtin_convertvector(xs, DV) + b * __builtin_convertvector(ys, DV) +
               c * __builtin_convertvector(zs, DV) + d;
  const FV out = __builtin_convertvector(f, FV);
  memcpy(field + n, &out, sizeof out);
  const LV no_sign = LV{} + INT64_MAX;
  const DV af = reinterpret_cast<DV>(reinterpret_cast<LV>(f) & no_sign);
  const LV up = af > *m;
  *m = reinterpret_cast<DV>((reinterpret_cast<LV>(af) & up) | (reinterpret_cast<LV>(*m) & ~up));
}

// Scales one group of lanes at `at` (FV floats, IV 32-bit integers of as many lanes) and snaps
// those below eps in magnitude to 0.
template <class FV, class IV>
[[gnu::always_inline]] inline void scale_lanes(float* at, float s, float eps) {
  FV v;
  memcpy(&v, at, sizeof v);
  v *= s;
  const IV no_sign = IV{} + INT32_MAX;
  const FV av = reinterpret_cast<FV>(reinterpret_cast<IV>(v) & no_sign);
  const IV snap = av < eps;
  const FV kept = reinterpret_cast<FV>(reinterpret_cast<IV>(v) & ~snap);
  memcpy(at, &kept, sizeof kept);
}

#ifdef CORVEXA_WIDE_LANES
// Where the processor has them, both passes run in 256-bit lanes.
typedef double D4 __attribute__((vector_size(32)));
typedef int64_t L4 __attribute__((vector_size(32)));
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

// Nodes first.. in groups of eight; the maximum of their magnitudes, *next the first node left.
CORVEXA_WIDE double plane_values_wide(double a, double b, double c, double d, const float* x,
                                                 const float* y, const float* z, float* field, int first, int last,
                                                 int* next) {
  const D4 va = {a, a, a, a}, vb = {b, b, b, b}, vc = {c, c, c, c}, vd = {d, d, d, d};
  D4 m[2] = {{0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}};
  int n = first;
  for (; n + 7 <= last; n += 8)
    for (int g = 0; g < 2; ++g) plane_lanes<F4, D4, L4>(va, vb, vc, vd, x, y, z, field, n + 4 * g, &m[g]);
  double best = 0.0;
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < 4; ++k) best = m[g][k] > best ? m[g][k] : best;
  *next = n;
  return best;
}

// Scales and snaps nodes from last back in groups of eight; the last node left.
CORVEXA_WIDE int plane_scale_wide(float* field, int first, int last, float s, float eps) {
  int n = last;
  for (; n - 7 >= first; n -= 8) scale_lanes<F8, I8>(field + n - 7, s, eps);
  return n;
}
#endif

// Unscaled plane values of nodes first..last into field; their largest magnitude.
double plane_values(double a, double b, double c, double d, const PART* p, float* field, int first, int last) {
  const float* x = p->coords[0];
  const float* y = p->coords[1];
  const float* z = p->coords[2];
  double best = 0.0;
  int n = first;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) best = plane_values_wide(a, b, c, d, x, y, z, field, first, last, &n);
#endif
  const D2 va = {a, a}, vb = {b, b}, vc = {c, c}, vd = {d, d};
  // Two running maxima of two lanes keep the loop free of one long compare chain; the maximum is
  // exact, so any grouping gives the same value.
  D2 m0 = {0.0, 0.0}, m1 = {0.0, 0.0};
  for (; n + 3 <= last; n += 4) {
    plane_lanes<F2, D2, L2>(va, vb, vc, vd, x, y, z, field, n, &m0);
    plane_lanes<F2, D2, L2>(va, vb, vc, vd, x, y, z, field, n + 2, &m1);
  }
  const double lanes[4] = {m0[0], m0[1], m1[0], m1[1]};
  for (double v : lanes) best = v > best ? v : best;
  for (; n <= last; ++n) {
    const double f = a * x[n] + b * y[n] + c * z[n] + d;
    field[n] = static_cast<float>(f);
    const double af = std::fabs(f);
    best = af > best ? af : best;
  }
  return best;
}

// A part lying in the plane has no magnitude to divide by: its zero field keeps scale 1.
float plane_scale(double m) { return m > 0.0 ? static_cast<float>(1.0 / m) : 1.0f; }

// Scaled, and snapped to exactly 0 below Machine_Eps in magnitude (NaN stays as it is).
// From the last node back: the end of the slice that the first pass wrote last is still in cache.
void plane_apply_scale(float* field, int first, int last, float s) {
  const float eps = Machine_Eps;
  int n = last;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) n = plane_scale_wide(field, first, last, s, eps);
#endif
  for (; n - 3 >= first; n -= 4) scale_lanes<F4, I4>(field + n - 3, s, eps);
  for (; n >= first; --n) {
    const float v = field[n] * s;
    field[n] = (v < eps && v > -eps) ? 0.0f : v;
  }
}

// Cache entry of a tool given by an offset and a point (radius or angle; origin, apex or centre).
void write_point_entry(int s, int kind, float value, float px, float py, float pz) {
  Type11[s] = kind;
  Var11[s] = -1;
  D11[s] = value;
  Nx11[s] = px;
  Ny11[s] = py;
  Nz11[s] = pz;
}

// Rigid frame of the axial tools (see clip_axis_frame).
template <class T>
void axis_frame(T ax, T ay, T az, T ox, T oy, T oz, T* m) {
  T t[16], r[16];
  for (int i = 0; i < 16; ++i) t[i] = r[i] = (i % 5 == 0) ? T(1) : T(0);
  t[12] = -ox;
  t[13] = -oy;
  t[14] = -oz;
  const T u = static_cast<T>(std::sqrt(ax * ax + ay * ay + az * az));
  T cz = az / u;
  cz = cz > T(1) ? T(1) : (cz < T(-1) ? T(-1) : cz);
  const T th = static_cast<T>(std::acos(cz));
  if (th != T(0)) {
    const T s = static_cast<T>(std::sin(th)), c = static_cast<T>(std::cos(th));
    const T kx = ay / u / s, ky = -ax / u / s;
    r[0] = kx * kx + (1 - kx * kx) * c;
    r[1] = kx * ky * (1 - c);
    r[2] = -ky * s;
    r[4] = kx * ky * (1 - c);
    r[5] = ky * ky + (1 - ky * ky) * c;
    r[6] = kx * s;
    r[8] = ky * s;
    r[9] = -kx * s;
    r[10] = c;
  }
  if constexpr (sizeof(T) == sizeof(float)) {
    mult_matrix(t, r, m, 4, 4, 4);
  } else {
    mult_matrix_d(t, r, m, 4, 4, 4);
  }
}

bool same_direction(float ax, float ay, float az, float bx, float by, float bz) {
  float a[3] = {ax, ay, az}, b[3] = {bx, by, bz};
  normlz(a);
  normlz(b);
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] > AXIS_SAME_DOT;
}

enum class Axial { Cylinder, Cone };

int axial_clip_field(Axial tool, int nparents, const int* parents, float value, float ax, float ay, float az,
                     float ox, float oy, float oz, float* levels, int kind, int force) {
  const char* func = tool == Axial::Cylinder ? "cyl_clip_field" : "cone_clip_field";
  if (ax == 0.0f && ay == 0.0f && az == 0.0f) {
    fail_tool(func, tool == Axial::Cylinder ? "Undefined cylinder tool axis, <0,0,0>"
                                            : "Undefined cone tool axis, <0,0,0>");
    return -1;
  }
  float m[16];
  axis_frame(ax, ay, az, ox, oy, oz, m);
  for (int i = 0; i < nparents; ++i) {
    const int s = clip_field_slot(parents[i]);
    if (s < 0) continue;
    const int f = parent_force(s, force);
    Reload11[s] = 1;
    if (!f && Type11[s] == kind && same_direction(ax, ay, az, Xaxx11[s], Xaxy11[s], Xaxz11[s]) && ox == Nx11[s] &&
        oy == Ny11[s] && oz == Nz11[s]) {
      levels[i] = snapped_shift(D11[s], value);
      Reload11[s] = 0;
      continue;
    }
    float* v = nullptr;
    if (!alloc_tool_field(s, func,
                          tool == Axial::Cylinder ? "Allocating cylindrical scalar field"
                                                  : "Allocating conical scalar field",
                          &v, true))
      return -1;
    if (v) {
      const PART* p = Parts[s];
      for (int n = 1; n <= p->nnode; ++n) {
        float q[3] = {p->coords[0][n], p->coords[1][n], p->coords[2][n]};
        premult(q, m);
        float c[3];
        if (tool == Axial::Cylinder) {
          cartesian_to_cylindrical(q, c);
          v[n] = value - c[0];
        } else {
          cartesian_to_spherical(q, c);
          v[n] = value - to_degrees(c[1]);
        }
      }
    }
    write_point_entry(s, kind, value, ox, oy, oz);
    Xaxx11[s] = ax;
    Xaxy11[s] = ay;
    Xaxz11[s] = az;
  }
  return 1;
}

}  // namespace

int clip_field_slot(int client) {
  if (client < 0 || client >= MAXPART) return -1;
  const int s = Part_cross[client];
  return s >= 0 && s < ISO_CACHE_SLOTS && Parts[s] ? s : -1;
}

void clip_axis_frame(float ax, float ay, float az, float ox, float oy, float oz, float* m) {
  axis_frame(ax, ay, az, ox, oy, oz, m);
}

void clip_axis_frame_d(double ax, double ay, double az, double ox, double oy, double oz, double* m) {
  axis_frame(ax, ay, az, ox, oy, oz, m);
}

void do_serial_planar_clip(double a, double b, double c, double d, int entries, PART* part, float* field,
                           float* scale) {
  const int last = entries - 1;
  const float s = plane_scale(plane_values(a, b, c, d, part, field, 1, last));
  plane_apply_scale(field, 1, last, s);
  *scale = s;
}

void* do_planar_clip_slice(void* arg) {
  PLANE_SLICE* w = static_cast<PLANE_SLICE*>(arg);
  const double own = w->first <= w->last ? plane_values(w->a, w->b, w->c, w->d, w->part, w->field, w->first, w->last)
                                         : 0.0;
  const float s = plane_scale(qelthread_reduce_dmax(own, w->party));
  plane_apply_scale(w->field, w->first, w->last, s);
  w->scale = s;
  return arg;
}

int do_parallel_planar_clip(double a, double b, double c, double d, int entries, PART* part, float* field,
                            float* scale, int threads) {
  PLANE_SLICE slices[MAX_POOL_THREADS];
  const int t = threads < 1 ? 1 : (threads > MAX_POOL_THREADS ? MAX_POOL_THREADS : threads);
  const int nnode = entries - 1;
  const int slice = nnode / t;
  int first = 1;
  for (int r = 0; r < t; ++r) {
    const int last = r < t - 1 ? first + slice - 1 : nnode;
    slices[r] = PLANE_SLICE{a, b, c, d, first, last, part, field, 1.0f, r, t};
    first = last + 1;
  }
  for (int r = 0; r < t; ++r) dispatch_thread(r, do_planar_clip_slice, &slices[r]);
  wait_for_threads();
  *scale = slices[0].scale;
  ++Planar_clip_pool_runs;
  return 1;
}

int planar_clip_field(int nparents, const int* parents, const float* p1, const float* p2, const float* p3,
                      float* levels, int kind, int force) {
  const double x1 = p1[0], y1 = p1[1], z1 = p1[2];
  const double x2 = p2[0], y2 = p2[1], z2 = p2[2];
  const double x3 = p3[0], y3 = p3[1], z3 = p3[2];
  const double A = y1 * (z2 - z3) + y2 * (z3 - z1) + y3 * (z1 - z2);
  const double B = z1 * (x2 - x3) + z2 * (x3 - x1) + z3 * (x1 - x2);
  const double C = x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2);
  const double D = -(x1 * (y2 * z3 - y3 * z2) + x2 * (y3 * z1 - y1 * z3) + x3 * (y1 * z2 - y2 * z1));
  if (A == 0.0 && B == 0.0 && C == 0.0) {
    fail_tool("planar_clip_field", "Undefined plane tool normal, <0,0,0>");
    return -1;
  }
  double n[3] = {A, B, C};
  normlz_d(n);
  // Dominant coefficient; ties go to the later axis.
  double dom = A;
  float axis = 1.0f;
  if (std::fabs(B) >= std::fabs(dom)) dom = B, axis = 2.0f;
  if (std::fabs(C) >= std::fabs(dom)) dom = C, axis = 3.0f;
  for (int i = 0; i < nparents; ++i) {
    const int s = clip_field_slot(parents[i]);
    if (s < 0) continue;
    const int f = parent_force(s, force);
    Reload11[s] = 1;
    if (!f && Type11[s] == kind && n[0] * Nx11[s] + n[1] * Ny11[s] + n[2] * Nz11[s] > PLANE_SAME_DOT) {
      const double c = Xaxy11[s] == 1.0f ? A : (Xaxy11[s] == 2.0f ? B : C);
      if (c != 0.0) {
        const double N = Xaxx11[s] / c * D;
        const float V = snapped_shift(D11[s], N);
        levels[i] = V == 0.0f ? 0.0f : V * Xaxz11[s];
        Reload11[s] = 0;
        continue;
      }
    }
    float* v = nullptr;
    if (!alloc_tool_field(s, "planar_clip_field", "Allocating planar scalar field", &v, true)) return -1;
    float scale = 1.0f;
    if (v) {
      PART* p = Parts[s];
      const int entries = p->nnode + 1;
      const int threads = get_max_threads();
      if (threads >= 2 && entries > PLANE_POOL_MIN_ENTRIES)
        do_parallel_planar_clip(A, B, C, D, entries, p, v, &scale, threads);
      else
        do_serial_planar_clip(A, B, C, D, entries, p, v, &scale);
    }
    Type11[s] = kind;
    Var11[s] = -1;
    D11[s] = static_cast<float>(D);
    Xaxz11[s] = scale;
    Nx11[s] = static_cast<float>(n[0]);
    Ny11[s] = static_cast<float>(n[1]);
    Nz11[s] = static_cast<float>(n[2]);
    Xaxx11[s] = static_cast<float>(dom);
    Xaxy11[s] = axis;
  }
  return 1;
}

int cyl_clip_field(int nparents, const int* parents, float radius, float ax, float ay, float az, float ox, float oy,
                   float oz, float* levels, int kind, int force) {
  return axial_clip_field(Axial::Cylinder, nparents, parents, radius, ax, ay, az, ox, oy, oz, levels, kind, force);
}

int cone_clip_field(int nparents, const int* parents, float half_angle, float ax, float ay, float az, float ox,
                    float oy, float oz, float* levels, int kind, int force) {
  return axial_clip_field(Axial::Cone, nparents, parents, half_angle, ax, ay, az, ox, oy, oz, levels, kind, force);
}

int sphere_clip_field(int nparents, const int* parents, float radius, float cx, float cy, float cz, float* levels,
                      int kind, int force) {
  for (int i = 0; i < nparents; ++i) {
    const int s = clip_field_slot(parents[i]);
    if (s < 0) continue;
    const int f = parent_force(s, force);
    Reload11[s] = 1;
    if (!f && Type11[s] == kind && cx == Nx11[s] && cy == Ny11[s] && cz == Nz11[s]) {
      levels[i] = snapped_shift(D11[s], radius);
      Reload11[s] = 0;
      continue;
    }
    float* v = nullptr;
    if (!alloc_tool_field(s, "sphere_clip_field", "Allocating spherical scalar field", &v, true)) return -1;
    if (v) {
      const PART* p = Parts[s];
      for (int n = 1; n <= p->nnode; ++n) {
        const float dx = p->coords[0][n] - cx, dy = p->coords[1][n] - cy, dz = p->coords[2][n] - cz;
        v[n] = radius - std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    }
    write_point_entry(s, kind, radius, cx, cy, cz);
  }
  return 1;
}

int general_clip_field(int nparents, const int* parents, const float* c, int /*force*/) {
  for (int i = 0; i < nparents; ++i) {
    const int s = clip_field_slot(parents[i]);
    if (s < 0) continue;
    Type11[s] = CLIP_FIELD_QUADRIC;
    float* v = nullptr;
    if (!alloc_tool_field(s, "general_clip_field", "Allocating general quadratic scalar field", &v, true)) return -1;
    if (!v) continue;
    const PART* p = Parts[s];
    for (int n = 1; n <= p->nnode; ++n) {
      const float x = p->coords[0][n], y = p->coords[1][n], z = p->coords[2][n];
      v[n] = c[0] * x * x + c[1] * y * y + c[2] * z * z + c[3] * x * y + c[4] * y * z + c[5] * x * z + c[6] * x +
             c[7] * y + c[8] * z - c[9];
    }
  }
  return 1;
}
