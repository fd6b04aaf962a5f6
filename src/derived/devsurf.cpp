/*
 * Develops a surface part around an axis into a new flat part, from the socket request down to the
 * mapped vectors. develop_surface runs the steps in a fixed order: measure the parent nodes'
 * angles into the Vfindex scalar, cut or copy the parent, keep the 3D positions, project the nodes
 * onto a plane, then store normals and turn vector variables into plane axes. The steps pass state
 * through file-level variables (the Dev_ minima, the a-line order in Aseg_indx, Aflat_hit,
 * Seam_rows), so a step run out of order reads values of another build.
 */
#include "derived/devsurf.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calc/compval.h"
#include "derived/devclip.h"
#include "derived/extract.h"
#include "derived/partdef.h"
#include "elements/barorder.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/smooth.h"
#include "server/widelanes.h"

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

// Smallest radius, angle (counted in [0, 2 pi]) and axial coordinate of the parent. plane_xy
// subtracts them so that the sheet starts at its origin, so build_seam_scalar must have run for
// the same parent before a node is projected.
float Dev_rmin = 0.0f, Dev_tmin = 0.0f, Dev_zmin = 0.0f;
// Line position to node number, counted from 1: position 1 is the end with the smaller z, or the
// line's first end on a tie. Entry 0 is unused, so a line of n nodes needs n + 1 entries.
int* Aseg_indx = nullptr;
int Aseg_alloc = 0;
int Aflat_num = 0;
std::vector<AFLAT_RUN> Aflat_seg;
// Left by get_aseg_indices for the interpolation that follows: 1 means the point lies in a flat
// run and is interpolated by r instead of z. It describes the last lookup only.
int Aflat_hit = 0;
// Slot of the line that Aseg_indx describes, -1 for none. Lookups and direction vectors for
// another slot are refused.
int Aseg_line = -1;

namespace {

constexpr const char* REPORT_FILE = "devsurf";
constexpr double TWO_PI_D = 6.283185307179586;
constexpr double PI_D = 3.141592653589793;
constexpr int CELL_NODES = 8;  // room for structured_cell_nodes

// Null for a slot out of range as well as for an empty one, so callers need a single test.
PART* part_of(int slot) { return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr; }

void fail_report(int code, const char* func, const char* detail, int saved) {
  Cx_err = code;
  cx_report_error(func, REPORT_FILE, __LINE__, detail, saved);
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The result goes through locals, so out may be the same array as a or b.
void cross3(const float* a, const float* b, float* out) {
  float x = a[1] * b[2] - a[2] * b[1];
  float y = a[2] * b[0] - a[0] * b[2];
  float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Axial coordinate s, foot F and distance r of P about origin and axis.
void cylindrical(const float* P, const float* origin, const float* axis, float* s, float* r) {
  // The axis must have unit length, or s is not a distance and F is not the foot. With origin 0,
  // axis (0, 0, 1) and P (3, 4, 5): s = 5, F = (0, 0, 5), e = (3, 4, 0) and r = 5.
  float d[3] = {P[0] - origin[0], P[1] - origin[1], P[2] - origin[2]};
  *s = dot3(d, axis);
  float F[3];
  for (int k = 0; k < 3; ++k) F[k] = origin[k] + *s * axis[k];
  float e[3] = {P[0] - F[0], P[1] - F[1], P[2] - F[2]};
  *r = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
}

// Axial coordinate and axis distance of every parent node as the last seam scalar found them,
// so that the projection does not compute them again. Kept between builds, grown only.
struct SeamRows {
  // Both rows are indexed by node number from 1, entry 0 unused.
  float* s = nullptr;
  float* r = nullptr;
  int cap = 0;         // entries of each row
  int slot = -1;       // the parent they describe, -1 none
  float frame[6] = {};  // the origin and axis they were measured about
};
SeamRows Seam_rows;

// Compares bits, not values: 0 and -0 count as different. That costs at most a new measurement,
// while rows are reused only for exactly the same frame.
bool same_bits(const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; }

// Rows for nodes 0..n, or false (the projection then computes its own).
bool seam_rows_for(int n, int slot, const float* origin, const float* axis) {
  SeamRows& c = Seam_rows;
  // Marked as describing nothing first, so that a failed growth does not leave rows that seem to
  // belong to a parent.
  c.slot = -1;
  if (n + 1 > c.cap) {
    // Each row is stored back as soon as it has grown, since realloc may have released the old
    // block. cap rises only when both have grown, so it stays true for the shorter row.
    float* s = static_cast<float*>(realloc(c.s, sizeof(float) * (static_cast<size_t>(n) + 1)));
    if (s) c.s = s;
    float* r = s ? static_cast<float*>(realloc(c.r, sizeof(float) * (static_cast<size_t>(n) + 1))) : nullptr;
    if (r) c.r = r;
    if (!s || !r) return false;
    c.cap = n + 1;
  }
  c.slot = slot;
  std::memcpy(c.frame, origin, sizeof(float) * 3);
  std::memcpy(c.frame + 3, axis, sizeof(float) * 3);
  return true;
}

// s and r of nodes first..last by cylindrical, into the rows.
void measure_nodes(float* const* xyz, const float* origin, const float* axis, int first, int last, float* s, float* r) {
  for (int i = first; i <= last; ++i) {
    const float P[3] = {xyz[0][i], xyz[1][i], xyz[2][i]};
    cylindrical(P, origin, axis, &s[i], &r[i]);
  }
}

#ifdef CORVEXA_WIDE_LANES
// The same eight nodes at a time (the same IEEE operations, nothing fused); the first node left.
CORVEXA_WIDE int measure_nodes_wide(float* const* xyz, const float* origin, const float* axis, int first, int last,
                                    float* s, float* r) {
  const __m256 o0 = _mm256_set1_ps(origin[0]), o1 = _mm256_set1_ps(origin[1]), o2 = _mm256_set1_ps(origin[2]);
  const __m256 a0 = _mm256_set1_ps(axis[0]), a1 = _mm256_set1_ps(axis[1]), a2 = _mm256_set1_ps(axis[2]);
  int i = first;
  // Loads are unaligned because the nodes start at index 1. For nodes 1 to 20 the blocks start at
  // 1 and 9, a block at 17 would need node 24, and 17 is returned for the scalar loop to finish.
  for (; i + 8 <= last + 1; i += 8) {
    const __m256 p0 = _mm256_loadu_ps(xyz[0] + i), p1 = _mm256_loadu_ps(xyz[1] + i), p2 = _mm256_loadu_ps(xyz[2] + i);
    const __m256 d0 = _mm256_sub_ps(p0, o0), d1 = _mm256_sub_ps(p1, o1), d2 = _mm256_sub_ps(p2, o2);
    // The additions are grouped as in dot3, first two terms then the third; another grouping could
    // round differently from the scalar loop that handles the remaining nodes.
    const __m256 sv = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, a0), _mm256_mul_ps(d1, a1)), _mm256_mul_ps(d2, a2));
    const __m256 e0 = _mm256_sub_ps(p0, _mm256_add_ps(o0, _mm256_mul_ps(sv, a0)));
    const __m256 e1 = _mm256_sub_ps(p1, _mm256_add_ps(o1, _mm256_mul_ps(sv, a1)));
    const __m256 e2 = _mm256_sub_ps(p2, _mm256_add_ps(o2, _mm256_mul_ps(sv, a2)));
    const __m256 rr = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e0, e0), _mm256_mul_ps(e1, e1)), _mm256_mul_ps(e2, e2));
    _mm256_storeu_ps(s + i, sv);
    _mm256_storeu_ps(r + i, _mm256_sqrt_ps(rr));
  }
  return i;
}
#endif

// Angles of the frame by the exact pair of components they come from: the nodes of a surface of
// revolution share their angle row after row, and atan2 is the dearest step of the seam scalar.
// The angle depends on the pair alone, so entries hold for every build; a zeroed entry is the
// true angle (+0) of the pair (+0, +0).
constexpr int ANGLE_MEMO_BITS = 14;
struct AngleMemo {
  uint32_t cx, cy;  // the components' bits
  float theta;
};
AngleMemo Angle_memo[1 << ANGLE_MEMO_BITS];

void undev_point(const PART* p, int node, float* P) {
  for (int k = 0; k < 3; ++k) P[k] = p->undev_coords[k][node];
}

// The a-line rows (r, m, z) of the node at line position k.
float aline_row(const PART* a, int row, int k) { return a->undev_coords[row][Aseg_indx[k]]; }

// Grows the order array to n entries and keeps its contents; a smaller request leaves it as it is.
// On failure the old array and Aseg_alloc stay valid.
bool grow_aseg(int n, int slot) {
  const bool fresh = Aseg_indx == nullptr;
  if (n <= Aseg_alloc) return true;
  void* mem = fresh ? calloc(static_cast<size_t>(n), sizeof(int))
                    : realloc(Aseg_indx, static_cast<size_t>(n) * sizeof(int));
  if (!mem) {
    int saved = errno;
    cx_report_error("Aseg_indx:", REPORT_FILE, __LINE__, fresh ? D1CALLOC_FAILED : D1REALLOC_FAILED, saved);
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, fresh ? "CALLOCing Aseg_indx for part(%d)\n" : "REALLOCing Aseg_indx for part(%d)\n",
             slot);
    fail_report(CXE_MEMORY, "store_aline_coords", Cx_err_msg, saved);
    return false;
  }
  Aseg_indx = static_cast<int*>(mem);
  // realloc leaves the new tail unset; it is cleared to match the zeroed first allocation.
  if (!fresh) memset(Aseg_indx + Aseg_alloc, 0, static_cast<size_t>(n - Aseg_alloc) * sizeof(int));
  Aseg_alloc = n;
  return true;
}

// The part's 3 x (nnode + 1) float field, zeroed when first made. False after the report.
bool alloc_rows3(int slot, int code, float** const* field, const char* func, const char* made, const char* grown) {
  // The extra column is there because node numbers start at 1. field has to be the address of the
  // part's own pointer: it is read again after inpart_alloc to see that the rows exist.
  const PART* p = Parts[slot];
  const bool fresh = *field == nullptr;
  if (inpart_alloc(slot, code, 0, 3, p->nnode + 1, fresh ? 1 : 0) == 1 && *field) return true;
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, fresh ? made : grown, slot);
  if (Cx_err == 0) Cx_err = CXE_MEMORY;
  cx_report_error(func, REPORT_FILE, __LINE__, Cx_err_msg, errno);
  return false;
}

// Flat runs of the a-line: stretches of equal z, widened by the relative step rule.
void find_flat_runs(const PART* a, int n) {
  Aflat_num = 0;
  Aflat_seg.clear();
  // Each z is compared with the z that opened the stretch, not with its neighbour, so a slow drift
  // ends a run once it adds up to more than Machine_Eps. For z = 0, 1, 1, 1, 2 the run found here
  // is positions 2 to 4.
  float ref = aline_row(a, 2, 1);
  bool may_start = true;
  for (int k = 2; k <= n; ++k) {
    float z = aline_row(a, 2, k);
    if (std::fabs(z - ref) > Machine_Eps) {
      ref = z;
      may_start = true;
      continue;
    }
    if (may_start) {
      Aflat_seg.push_back({k - 1, k});
      ++Aflat_num;
      may_start = false;
    }
    Aflat_seg.back().last = k;
  }
  // Each end moves outward to the first position whose z differs by more than AFLAT_WIDEN, or to
  // the end of the line. That position is included, so a run grows by at least one segment
  // wherever there is one: positions 2 to 4 of the 0, 1, 1, 1, 2 line become 1 to 5.
  for (AFLAT_RUN& run : Aflat_seg) {
    const int b = run.first, e = run.last;
    if (b > 1) {
      float zb = aline_row(a, 2, b);
      // The step is measured relative to the z at the run's end; where that z is about 0 the
      // divisor is 1 and the step counts as an absolute one.
      float scale = std::fabs(zb) > Machine_Eps ? zb : 1.0f;
      int i = b - 1;
      while (i > 1 && !(std::fabs((zb - aline_row(a, 2, i)) / scale) > AFLAT_WIDEN)) --i;
      run.first = i;
    }
    if (e < n) {
      float ze = aline_row(a, 2, e);
      float scale = std::fabs(ze) > Machine_Eps ? ze : 1.0f;
      int i = e + 1;
      while (i < n && !(std::fabs((aline_row(a, 2, i) - ze) / scale) > AFLAT_WIDEN)) ++i;
      run.last = i;
    }
  }
}

// The chain order of an unstructured a-line into Aseg_indx; false when the bars do not chain
// over every node.
bool order_unstructured(const PART* a) {
  // Relies on the bars being stored head to tail, each starting at the node where the previous one
  // ends. Only the first and last bar are looked at to find the line's two ends.
  const int nb = a->ne[Bar02];
  int32_t** bars = a->ele_con[Bar02];
  const int first_end = bars[0][0], last_end = bars[nb - 1][1];
  auto z_of = [&](int node) { return a->undev_coords[2][node]; };
  // The order has to begin at the end with the smaller z because get_aseg_indices searches for
  // rising z. Walking backwards collects the start node of each bar: bars (1, 2) and (2, 3) with z
  // falling from node 1 to node 3 give the order 3, 2, 1.
  if (z_of(last_end) < z_of(first_end)) {
    Aseg_indx[1] = last_end;
    for (int r = nb - 1, k = 2; r >= 0; --r, ++k) Aseg_indx[k] = bars[r][0];
  } else {
    Aseg_indx[1] = first_end;
    for (int r = 0, k = 2; r < nb; ++r, ++k) Aseg_indx[k] = bars[r][1];
  }
  return true;
}

}  // namespace

// Clears the capacity with the pointer, so that the next grow_aseg allocates afresh, and
// Aseg_line, so that lookups answer nodes 0 and 0 until another line is stored.
void aseg_free() {
  free(Aseg_indx);
  Aseg_indx = nullptr;
  Aseg_alloc = 0;
  Aseg_line = -1;
}

// Normalizes in place and returns 1: (3, 0, 4) becomes (0.6, 0, 0.8). A vector no longer than
// Machine_Eps becomes exactly zero and gives 0, with a warning when a name is passed.
int unit_vector3(float* v, const char* name) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > Machine_Eps) {
    for (int k = 0; k < 3; ++k) {
      v[k] = v[k] / len;
      // Rounding noise is cut to exact zero after the division, so the cut is relative to the
      // vector's length.
      if (std::fabs(v[k]) <= Machine_Eps) v[k] = 0.0f;
    }
    return 1;
  }
  v[0] = v[1] = v[2] = 0.0f;
  if (name) fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", name);
  return 0;
}

// The silent form, for places where a zero vector is an ordinary case and the result is tested,
// such as the tangent at a point on the axis.
int unitize3(float* v) { return unit_vector3(v, nullptr); }

// ---- projections ----------------------------------------------------------------------------

namespace {

// X and Y of one node by a supported projection type; false for any other type.
inline bool plane_xy(int type, float xscale, float yscale, float m, float r, float theta, float z, float R, float* X,
                     float* Y) {
  // Angles below the seam come as negative numbers and are moved to the upper end of the sheet.
  // With theta = -pi/2, Dev_tmin = 0, R = 2 and xscale = 1, t is 3 pi/2, and the PROJ_RTHETA_Z X
  // is about 9.42.
  const float t = theta < 0.0f ? theta + static_cast<float>(TWO_PI_D) : theta;
  const float dr = r - Dev_rmin, dz = z - Dev_zmin, dt = t - Dev_tmin;
  switch (type) {
    case PROJ_R_Z: *X = dr; *Y = dz; return true;
    case PROJ_RTHETA_Z: *X = dt * R * xscale; *Y = dz * yscale; return true;
    // S is the straight distance from the point (Dev_rmin, Dev_zmin) in the r-z plane, not a
    // length along the surface: dr = 3 and dz = 4 give 5 before scaling.
    case PROJ_S_RTHETA: *X = std::sqrt(dr * dr + dz * dz) * xscale; *Y = dt * R * yscale; return true;
    case PROJ_M_THETA: *X = m * xscale; *Y = dt * R * yscale; return true;
    case PROJ_S_R: *X = std::sqrt(dr * dr + dz * dz) * xscale; *Y = dr * yscale; return true;
    case PROJ_RTHETA_R: *X = dt * R * xscale; *Y = dr * yscale; return true;
    default: return false;
  }
}

#ifdef CORVEXA_WIDE_LANES
// The measured parent nodes first.. of a type other than 3 placed eight at a time by plane_xy's
// operations (nothing fused); the first node left. seam null: angle 0.
struct PlaneRun {
  int type;
  float xscale, yscale, R;
  // When set, R stands in for the measured radius and the r row is not read.
  bool fixed_r;
  const float *s, *r, *seam;
};
CORVEXA_WIDE int place_parents_wide(const PlaneRun& q, int first, int last, float* const* coords) {
  const __m256 zero = _mm256_setzero_ps(), two_pi = _mm256_set1_ps(static_cast<float>(TWO_PI_D));
  const __m256 rmin = _mm256_set1_ps(Dev_rmin), zmin = _mm256_set1_ps(Dev_zmin), tmin = _mm256_set1_ps(Dev_tmin);
  const __m256 R = _mm256_set1_ps(q.R), xs = _mm256_set1_ps(q.xscale), ys = _mm256_set1_ps(q.yscale);
  int i = first;
  for (; i + 8 <= last + 1; i += 8) {
    const __m256 z = _mm256_loadu_ps(q.s + i), r = q.fixed_r ? R : _mm256_loadu_ps(q.r + i);
    const __m256 theta = q.seam ? _mm256_loadu_ps(q.seam + i) : zero;
    // The comparison is false for NaN, as the scalar < is, so both paths add 2 pi to the same
    // nodes.
    const __m256 t = _mm256_blendv_ps(theta, _mm256_add_ps(theta, two_pi), _mm256_cmp_ps(theta, zero, _CMP_LT_OQ));
    const __m256 dr = _mm256_sub_ps(r, rmin), dz = _mm256_sub_ps(z, zmin), dt = _mm256_sub_ps(t, tmin);
    __m256 X, Y;
    switch (q.type) {
      case PROJ_R_Z: X = dr; Y = dz; break;
      case PROJ_RTHETA_Z: X = _mm256_mul_ps(_mm256_mul_ps(dt, R), xs); Y = _mm256_mul_ps(dz, ys); break;
      case PROJ_S_RTHETA:
        X = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dz, dz))), xs);
        Y = _mm256_mul_ps(_mm256_mul_ps(dt, R), ys);
        break;
      case PROJ_S_R:
        X = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dz, dz))), xs);
        Y = _mm256_mul_ps(dr, ys);
        break;
      case PROJ_RTHETA_R: X = _mm256_mul_ps(_mm256_mul_ps(dt, R), xs); Y = _mm256_mul_ps(dr, ys); break;
      // Nothing has been stored for this block; the caller's scalar loop carries on from node i.
      default: return i;
    }
    _mm256_storeu_ps(coords[0] + i, X);
    _mm256_storeu_ps(coords[1] + i, Y);
    _mm256_storeu_ps(coords[2] + i, zero);
  }
  return i;
}
#endif

}  // namespace

// Places one node through plane_xy. The result is 1 whether or not the node was written: a bad
// slot or node number leaves the coordinates alone silently, an unsupported type does so with a
// note.
int mapc_rtz2plane(int type, int node, int slot, float xscale, float yscale, float m, float r, float theta, float z,
                   float R) {
  PART* p = part_of(slot);
  if (!p || !p->coords || node < 1 || node > p->nnode) return 1;
  float X, Y;
  if (!plane_xy(type, xscale, yscale, m, r, theta, z, R, &X, &Y)) {
    fprintf(stderr, " NOTE:mapc_rtz2plane()\n   Unsupported PROJECTION_TYPE(%d)\n", type);
    return 1;
  }
  p->coords[0][node] = X;
  p->coords[1][node] = Y;
  p->coords[2][node] = 0.0f;
  return 1;
}

// Reads positions from undev_coords and overwrites coords, so store_undev_coords must have run
// first. The groups follow one another: parent nodes at their seam angle, cut nodes at 0, pole
// corners at their partner's angle, twins at 2 pi. A node listed in a later group keeps what that
// group writes, so the order matters.
int mapc_rev2plane(int parent, int slot, int aline, int kind, int type, float xscale, float yscale, float R,
                   const float* origin, const float* x_axis, const float* y_axis, const float* z_axis, int nnew,
                   const int* new_nodes, int ndup, const int* dup_nodes, int npolar, const int* polar_nodes,
                   const int* polar_partners) {
  PART* p = part_of(slot);
  const PART* par = part_of(parent);
  if (!p || !p->undev_coords || !p->coords) return 1;
  const float* axis = z_axis;
  const int pn = par ? par->nnode : 0;
  // The seam scalar lives on the parent and covers only the parent's nodes; seam_at gives 0 for
  // other node numbers and when the scalar is absent.
  const float* seam = par && par->va && par->va[Vfindex] && par->va[Vfindex]->rn ? par->va[Vfindex]->rn->v : nullptr;
  // These kinds bring their radius from the parent's record, and it replaces the measured distance
  // of each node except the pole corners, which are placed with r = 0.
  const bool fixed_r = kind == 4 || kind == 6;
  const bool aline_type = type == PROJ_M_THETA;
  auto seam_at = [&](int node) { return seam && node >= 1 && node <= pn ? seam[node] : 0.0f; };
  auto valid = [&](int node) { return node >= 1 && node <= p->nnode; };

  // Within a build the seam scalar has measured the parent nodes, and both the seam split and the
  // whole copy give every parent node its number and its position in the developed part.
  const SeamRows& rows = Seam_rows;
  // The rows count only if they were measured for this parent, about exactly this frame, and have
  // room for its last node. Otherwise each position is measured again from undev_coords.
  const bool measured = par && par->coords && rows.slot == parent && rows.cap > pn &&
                        same_bits(rows.frame, origin, 3) && same_bits(rows.frame + 3, axis, 3);

  // One node of the parent, cut or twin groups.
  auto place = [&](int node, float theta) {
    if (!valid(node)) return;
    float P[3], z, r;
    undev_point(p, node, P);
    cylindrical(P, origin, axis, &z, &r);
    if (fixed_r) r = R;
    float m = 0.0f;
    if (aline_type) {
      int a1 = 0, a2 = 0;
      // The lookup has to come straight before get_aline_m for the same point, since get_aline_m
      // depends on the Aflat_hit it leaves.
      get_aseg_indices(aline, r, z, &a1, &a2);
      m = get_aline_m(aline, a1, a2, r, z);
    }
    mapc_rtz2plane(type, node, slot, xscale, yscale, m, r, theta, z, R);
  };

  // Parent nodes keep their numbers in the developed part, so one index serves both; the minimum
  // keeps it inside both parts.
  const int last = std::min(pn, p->nnode);
  // Any other type goes through place, where mapc_rtz2plane prints its note. Inside, the a-line
  // type stays scalar because each node needs a search along the line.
  if (measured && type >= PROJ_R_Z && type <= PROJ_RTHETA_R) {
    int i = 1;
#ifdef CORVEXA_WIDE_LANES
    if (Wide_lanes && !aline_type)
      i = place_parents_wide(PlaneRun{type, xscale, yscale, R, fixed_r, rows.s, rows.r, seam}, 1, last, p->coords);
#endif
    for (; i <= last; ++i) {
      const float z = rows.s[i];
      const float r = fixed_r ? R : rows.r[i];
      float m = 0.0f;
      if (aline_type) {
        int a1 = 0, a2 = 0;
        get_aseg_indices(aline, r, z, &a1, &a2);
        m = get_aline_m(aline, a1, a2, r, z);
      }
      float X, Y;
      plane_xy(type, xscale, yscale, m, r, seam ? seam[i] : 0.0f, z, R, &X, &Y);
      p->coords[0][i] = X;
      p->coords[1][i] = Y;
      p->coords[2][i] = 0.0f;
    }
  } else {
    for (int i = 1; i <= last; ++i) place(i, seam_at(i));
  }
  // Cut points lie on the seam at its upper side, hence angle 0; their twins are placed at the
  // other edge further down.
  for (int k = 0; k < nnew && new_nodes; ++k) place(new_nodes[k], 0.0f);

  // A point on the axis has no angle of its own, so each copy takes the angle of the node it
  // neighbours and lands in line with it. With R = 2, Dev_tmin = 0 and xscale = 1, copies whose
  // partners have angles 0.1 and 1.2 get the PROJ_RTHETA_Z X values 0.2 and 2.4 instead of
  // collapsing into one point.
  for (int k = 0; k < npolar && polar_nodes && polar_partners; ++k) {
    const int c = polar_nodes[k], q = polar_partners[k];
    if (!valid(c)) continue;
    float P[3], z, rr;
    undev_point(p, c, P);
    cylindrical(P, origin, axis, &z, &rr);
    const float r = 0.0f;
    float theta;
    // The sources are tried in order: the seam scalar at a partner from the parent, then the
    // scalar at the corner itself if it kept a parent number. When neither has an entry, the angle
    // is worked out from the partner's 3D position.
    if (q >= 1 && q <= pn) {
      theta = seam_at(q);
    } else if (c <= pn) {
      theta = seam_at(c);
    } else {
      float Q[3] = {0.0f, 0.0f, 0.0f};
      if (valid(q)) undev_point(p, q, Q);
      if (aline_type) {
        float F[3];
        // The foot of the pole on the axis, from which get_aline_theta measures the directions to
        // the line and to the partner.
        for (int j = 0; j < 3; ++j) F[j] = origin[j] + z * axis[j];
        int a1 = 0, a2 = 0;
        get_aseg_indices(aline, 0.0f, z, &a1, &a2);
        theta = get_aline_theta(aline, a1, a2, 0.0f, z, Q, F, axis);
      } else {
        float d[3] = {Q[0] - origin[0], Q[1] - origin[1], Q[2] - origin[2]};
        float cx = dot3(d, x_axis), cy = dot3(d, y_axis);
        // Snapped as in frame_theta, so that a partner found by position gets the angle the seam
        // scalar would hold for it.
        if (std::fabs(cx) <= Machine_Eps) cx = 0.0f;
        if (std::fabs(cy) <= Machine_Eps) cy = 0.0f;
        double th = std::atan2(static_cast<double>(cy), static_cast<double>(cx));
        theta = static_cast<float>(th);
        if (th > PI_D) theta = DEV_PI;
        else if (th < -PI_D) theta = -DEV_PI;
      }
    }
    float m = 0.0f;
    if (aline_type) {
      int a1 = 0, a2 = 0;
      get_aseg_indices(aline, 0.0f, z, &a1, &a2);
      m = get_aline_m(aline, a1, a2, 0.0f, z);
    }
    mapc_rtz2plane(type, c, slot, xscale, yscale, m, r, theta, z, R);
  }

  // Twins share the 3D position of a seam node but take 2 pi instead of 0, which puts them on the
  // opposite edge of the sheet and leaves it open along the seam.
  for (int k = 0; k < ndup && dup_nodes; ++k) place(dup_nodes[k], DEV_TWO_PI);
  return 1;
}

// ---- the a-line -----------------------------------------------------------------------------

int store_aline_coords(int aline, const float* origin, const float* axis) {
  const char* F = "store_aline_coords";
  PART* a = part_of(aline);
  if (!a || !a->coords) {
    fail_report(CXE_CONDITION, F, "Invalid a-line part", 0);
    return -1;
  }
  const int n = a->nnode;
  // One chain over every node: bars (or usable cells) + 1 nodes, and every cell usable.
  int first_cell = -1, last_cell = -1;
  if (a->structure != 0) {
    int nodes[CELL_NODES];
    // The scans run from both ends to the first usable cell and each leaves out the far end, so a
    // line of one cell is found by neither and has its own test below.
    for (int c = 0; c < a->ncells - 1 && first_cell < 0; ++c)
      if (structured_cell_nodes(aline, a->cell_type, c, nodes, 0) == 1) first_cell = c;
    for (int c = a->ncells - 1; c >= 1 && last_cell < 0; --c)
      if (structured_cell_nodes(aline, a->cell_type, c, nodes, 0) == 1) last_cell = c;
    if (a->ncells == 1 && structured_cell_nodes(aline, a->cell_type, 0, nodes, 0) == 1) first_cell = last_cell = 0;
    if (first_cell < 0 || last_cell < 0) {
      fail_report(CXE_CONDITION, F, "Invalid beg/end aseg node ids", 0);
      return -1;
    }
    // The walk further down takes one end node plus one node per cell, so it fills positions 1 to
    // n only if there are exactly n - 1 cells and each is usable: 3 cells need 4 nodes.
    bool gap = a->cell_type != Bar02 || first_cell != 0 || last_cell != a->ncells - 1 || n != a->ncells + 1;
    for (int c = first_cell; c <= last_cell && !gap; ++c)
      if (structured_cell_nodes(aline, a->cell_type, c, nodes, 0) != 1) gap = true;
    if (gap) {
      fail_report(CXE_CONDITION, F, "A-line cells between its ends are not usable", 0);
      return -1;
    }
  } else if (a->ne[Bar02] < 1 || !a->ele_con[Bar02] || n != a->ne[Bar02] + 1) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "A-line part(%d) of %d nodes is not one chain of %d bars", aline, n,
             a->ne[Bar02]);
    fail_report(CXE_CONDITION, F, Cx_err_msg, 0);
    return -1;
  }
  Aseg_line = -1;  // incomplete until the walk below succeeds
  if (!alloc_rows3(aline, UNDEV_COORDS, &a->undev_coords, F, "CALLOCing Parts[%d]->undev_coords\n",
                   "REALLOCing Parts[%d]->undev_coords\n"))
    return -1;
  if (!grow_aseg(n + 1, aline)) return -1;

  // Row 0 takes the radius and row 2 the axial coordinate, both needed before the order can be
  // chosen. Row 1, the length along the line, has to wait for the order.
  for (int i = 1; i <= n; ++i) {
    float P[3] = {a->coords[0][i], a->coords[1][i], a->coords[2][i]}, z, r;
    cylindrical(P, origin, axis, &z, &r);
    a->undev_coords[0][i] = r;
    a->undev_coords[2][i] = z;
  }

  if (a->structure != 0) {
    int nodes[CELL_NODES];
    structured_cell_nodes(aline, a->cell_type, first_cell, nodes, 0);
    const int first_end = nodes[0];
    structured_cell_nodes(aline, a->cell_type, last_cell, nodes, 0);
    const int last_end = nodes[1];
    // As with bars, the end with the smaller z comes first: a forward walk takes the second node
    // of each cell, a backward walk the first. On equal z the stored direction is kept.
    if (a->undev_coords[2][last_end] < a->undev_coords[2][first_end]) {
      Aseg_indx[1] = last_end;
      for (int c = last_cell, k = 2; c >= first_cell; --c, ++k) {
        structured_cell_nodes(aline, a->cell_type, c, nodes, 0);
        Aseg_indx[k] = nodes[0];
      }
    } else {
      Aseg_indx[1] = first_end;
      for (int c = first_cell, k = 2; c <= last_cell; ++c, ++k) {
        structured_cell_nodes(aline, a->cell_type, c, nodes, 0);
        Aseg_indx[k] = nodes[1];
      }
    }
  } else {
    order_unstructured(a);
  }
  // The entries are used as column numbers from here on; one outside 1 to n would reach past the
  // rows.
  for (int k = 1; k <= n; ++k)
    if (Aseg_indx[k] < 1 || Aseg_indx[k] > n) {
      fail_report(CXE_CONDITION, F, "Invalid beg/end aseg node ids", 0);
      return -1;
    }

  Aseg_line = aline;
  // The length m grows along the line from 0 at position 1: segments of length 3 and 4 give 0, 3
  // and 7. It is measured in 3D from coords, so turns about the axis count as well.
  a->undev_coords[1][Aseg_indx[1]] = 0.0f;
  for (int k = 2; k <= n; ++k) {
    const int i = Aseg_indx[k - 1], j = Aseg_indx[k];
    float d[3] = {a->coords[0][j] - a->coords[0][i], a->coords[1][j] - a->coords[1][i],
                  a->coords[2][j] - a->coords[2][i]};
    a->undev_coords[1][j] = a->undev_coords[1][i] + std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  // Has to come last, as it reads z through the finished order.
  find_flat_runs(a, n);
  return 1;
}

int store_aline_dirvec(int aline) {
  PART* a = part_of(aline);
  // Needs the order left by store_aline_coords for this same line, so it must run before
  // aseg_free.
  if (!a || !a->coords || !Aseg_indx || aline != Aseg_line || a->nnode < 2 || Aseg_alloc <= a->nnode) return -1;
  if (!alloc_rows3(aline, UNDEV_SNORMS, &a->undev_snorms, "store_aline_dirvec",
                   "E>store_aline_dirvec:\n  CALLOCing Parts[%d]->undev_snorms\n",
                   "E>store_aline_dirvec:\n  REALLOCing Parts[%d]->undev_snorms\n"))
    return -1;
  const int n = a->nnode;
  float d[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 1; k < n; ++k) {
    const int i = Aseg_indx[k], j = Aseg_indx[k + 1];
    for (int c = 0; c < 3; ++c) d[c] = a->coords[c][j] - a->coords[c][i];
    unit_vector3(d, "d");
    // Stored under the node that begins the segment, which is the first node get_aseg_indices
    // returns and the one mapv_rev2plane looks up.
    for (int c = 0; c < 3; ++c) a->undev_snorms[c][i] = d[c];
  }
  // The last node begins no segment and repeats the direction of the one before it, still held in
  // d.
  for (int c = 0; c < 3; ++c) a->undev_snorms[c][Aseg_indx[n]] = d[c];
  return 1;
}

// Finds the segment by z first, then corrects it by r if it lies in a flat run, where z cannot
// tell the segments apart. It returns 1 even without a usable line; the nodes are then 0 and 0,
// which the interpolation functions refuse.
int get_aseg_indices(int aline, float r, float z, int* first, int* second) {
  const PART* a = part_of(aline);
  *first = *second = 0;
  Aflat_hit = 0;
  if (!a || !a->undev_coords || !Aseg_indx || aline != Aseg_line || a->nnode < 2 || Aseg_alloc <= a->nnode) return 1;
  const int n = a->nnode;
  auto zk = [&](int k) { return aline_row(a, 2, k); };
  auto rk = [&](int k) { return aline_row(a, 0, k); };
  int lo = 1;
  // Points before the first or after the last z take the end segment. Written as a negation so
  // that a NaN z also ends in segment 1.
  if (!(z > zk(1))) {
    lo = 1;
  } else if (!(z < zk(n))) {
    lo = n - 1;
  } else {
    for (int k = 1; k < n; ++k)
      if (zk(k) <= z && z <= zk(k + 1)) {
        lo = k;
        break;
      }
  }
  int hi = lo + 1;
  auto answer = [&](int k) {
    *first = Aseg_indx[k];
    *second = Aseg_indx[k + 1];
    return 1;
  };
  for (int f = 0; f < Aflat_num; ++f) {
    const int b = Aflat_seg[static_cast<size_t>(f)].first, e = Aflat_seg[static_cast<size_t>(f)].last;
    // Only a run that contains the whole segment found by z takes part.
    if (b > lo || e < hi) continue;
    // For a flat line with z = 0 and r = 1, 2, 3, the point r = 2.5 first gets segment 1 by z. The
    // run covers it, the r test picks the nodes at positions 2 and 3, and this flag makes the
    // fraction (2.5 - 2) / (3 - 2) = 0.5.
    Aflat_hit = 1;
    // A radius short of the run's start, in whichever direction r runs there, belongs to the
    // segment before the run, or to the run's first one if the line starts with it. The next test
    // does the same past the far end.
    if ((rk(b) < rk(b + 1) && r < rk(b)) || (rk(b) > rk(b + 1) && r > rk(b))) return answer(b > 1 ? b - 1 : b);
    if ((rk(e - 1) < rk(e) && r > rk(e)) || (rk(e - 1) > rk(e) && r < rk(e))) return answer(e < n ? e : e - 1);
    for (int i = b; i < e; ++i)
      if ((rk(i) <= r && r <= rk(i + 1)) || (rk(i) >= r && r >= rk(i + 1))) return answer(i);
  }
  return answer(lo);
}

namespace {

// Interpolation fraction along (A, B) by r in a flat run, by z elsewhere; negative: no span.
float aline_fraction(const PART* a, int A, int B, float r, float z) {
  const int row = Aflat_hit ? 0 : 2;
  const float u = Aflat_hit ? r : z;
  const float ua = a->undev_coords[row][A], ub = a->undev_coords[row][B];
  // A span this small would only magnify rounding noise. The -1 tells callers to take the value at
  // A unchanged.
  if (!(ub - ua > Machine_Eps)) return -1.0f;
  float t = (u - ua) / (ub - ua);
  // Clamped, so points beyond a segment take the value at its end and nothing is extrapolated: ua
  // = 2, ub = 4 and u = 5 give 1.5, which becomes 1.
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return t;
}

// Node 0 is what a lookup without a usable line returns; refusing it here makes get_aline_m and
// get_aline_point answer 0 instead of reading the unused column.
bool aline_nodes_ok(const PART* a, int A, int B) {
  return a && a->undev_coords && A >= 1 && A <= a->nnode && B >= 1 && B <= a->nnode;
}

}  // namespace

float get_aline_m(int aline, int A, int B, float r, float z) {
  const PART* a = part_of(aline);
  if (!aline_nodes_ok(a, A, B)) return 0.0f;
  const float t = aline_fraction(a, A, B, r, z);
  const float ma = a->undev_coords[1][A];
  if (t < 0.0f) return ma;
  // With m = 3 at A, 7 at B and t = 0.25 the result is 4.
  return ma + (a->undev_coords[1][B] - ma) * t;
}

// The 3D point on the line that matches r and z, found with the same fraction as get_aline_m, so
// it too must directly follow the lookup for that point.
void get_aline_point(int aline, int A, int B, float r, float z, float* out) {
  const PART* a = part_of(aline);
  out[0] = out[1] = out[2] = 0.0f;
  if (!aline_nodes_ok(a, A, B) || !a->coords) return;
  const float t = aline_fraction(a, A, B, r, z);
  for (int k = 0; k < 3; ++k) {
    const float pa = a->coords[k][A];
    out[k] = t < 0.0f ? pa : pa + t * (a->coords[k][B] - pa);
  }
}

// Signed angle about the axis from the a-line to P, both seen from the foot F. The a-line
// therefore takes the place of the seam vector, and a line that twists around the axis has angle 0
// along its whole length.
float get_aline_theta(int aline, int A, int B, float r, float z, const float* P, const float* F, const float* axis) {
  float Q[3];
  get_aline_point(aline, A, B, r, z, Q);
  float qp[3] = {P[0] - F[0], P[1] - F[1], P[2] - F[2]};
  float qa[3] = {Q[0] - F[0], Q[1] - F[1], Q[2] - F[2]};
  unit_vector3(qp, "qp");
  unit_vector3(qa, "qa");
  float w = dot3(qa, qp);
  // Rounding can push the cosine of two unit vectors just past 1, where acos gives NaN. Values
  // within Machine_Eps of either end are moved onto it, so nearly aligned directions give exactly
  // 0 or pi.
  if (w < 0.0f) {
    if (w < -1.0f || !(w + 1.0f > Machine_Eps)) w = -1.0f;
  } else if (w > 1.0f || !(1.0f - w > Machine_Eps)) {
    w = 1.0f;
  }
  float theta = static_cast<float>(std::acos(static_cast<double>(w)));
  float n[3];
  cross3(qa, qp, n);
  // The cross product points against the axis when P lies clockwise of the line. With axis z, line
  // direction (1, 0, 0) and P direction (0, -1, 0) it is (0, 0, -1), so pi/2 becomes -pi/2.
  // Exactly opposite directions stay at +pi.
  if (dot3(n, axis) < -Machine_Eps) theta = -theta;
  return theta;
}

// ---- undeveloped normals --------------------------------------------------------------------

namespace {

// undev_elem_normal of the connectivity row of k node entries, the part already checked.
inline int row_normal(const PART* p, const int32_t* row, int k, float* n) {
  // Tries the triples of consecutive corners in turn, wrapping round the element, and takes the
  // first that spans an area. A quad whose first two corners coincide fails at j = 0 and gets its
  // normal from corners 2, 3 and 4. If none will do, n stays zero and the result is 1.
  n[0] = n[1] = n[2] = 0.0f;
  auto point = [&](int j, double* out) {
    const int node = row[j];
    // A node number outside the part counts as the point (0, 0, 0), so no coordinate is read for
    // it.
    for (int c = 0; c < 3; ++c)
      out[c] = node >= 1 && node <= p->nnode ? static_cast<double>(p->undev_coords[c][node]) : 0.0;
  };
  for (int j = 0; j < k; ++j) {
    double P0[3], P1[3], P2[3];
    point(j, P0);
    point((j + 1) % k, P1);
    point((j + 2) % k, P2);
    double u[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    double v[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
    double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // The length is rounded to float before it is tested and divided by. The run code below does
    // the same, so an element gets the same normal by either route.
    const float len = static_cast<float>(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    if (static_cast<double>(len) > Machine_Eps_Double) {
      for (int q = 0; q < 3; ++q) n[q] = static_cast<float>(c[q] / static_cast<double>(len));
      return 0;
    }
  }
  return 1;
}

// Normals of a run of elements: the first corner triple of every row is crossed first, and the
// square roots and divisions of the whole run go through the lanes together; a row whose triple
// is too short or names a node outside the part takes the full search of row_normal.
constexpr int NORMAL_RUN = 64;  // rows per run, a multiple of the widest lane count
// Kept component by component, so that one component of several rows can be loaded or stored in
// one step.
struct NormalRun {
  double c[3][NORMAL_RUN];
  float len[NORMAL_RUN];
  float n[3][NORMAL_RUN];
  bool whole[NORMAL_RUN];  // the first triple was taken
};

// The cross product of the first corner triple of the row into lane l, as row_normal forms it.
inline bool first_triple(const PART* p, const int32_t* row, NormalRun* run, int l) {
  const int a = row[0], b = row[1], c = row[2], nn = p->nnode;
  if (a < 1 || a > nn || b < 1 || b > nn || c < 1 || c > nn) {
    // The zeros give the lane defined input. Its quotients become 0 / 0, and run_normals replaces
    // them because the row is not marked as whole.
    run->c[0][l] = run->c[1][l] = run->c[2][l] = 0.0;
    return false;
  }
  const float* X = p->undev_coords[0];
  const float* Y = p->undev_coords[1];
  const float* Z = p->undev_coords[2];
  const double x0 = X[a], y0 = Y[a], z0 = Z[a];
  const double u0 = static_cast<double>(X[b]) - x0, u1 = static_cast<double>(Y[b]) - y0,
               u2 = static_cast<double>(Z[b]) - z0;
  const double v0 = static_cast<double>(X[c]) - x0, v1 = static_cast<double>(Y[c]) - y0,
               v2 = static_cast<double>(Z[c]) - z0;
  run->c[0][l] = u1 * v2 - u2 * v1;
  run->c[1][l] = u2 * v0 - u0 * v2;
  run->c[2][l] = u0 * v1 - u1 * v0;
  return true;
}

// Lengths rounded to float and the components divided by them, lanes from..m - 1.
void unit_run_lanes(NormalRun* run, int from, int m) {
  for (int l = from; l < m; ++l) {
    const double x = run->c[0][l], y = run->c[1][l], z = run->c[2][l];
    const float len = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    run->len[l] = len;
    run->n[0][l] = static_cast<float>(x / static_cast<double>(len));
    run->n[1][l] = static_cast<float>(y / static_cast<double>(len));
    run->n[2][l] = static_cast<float>(z / static_cast<double>(len));
  }
}

#ifdef CORVEXA_WIDE_LANES
// The same four lanes at a time (the same IEEE operations, nothing fused); the lanes done.
CORVEXA_WIDE int unit_run_wide(NormalRun* run, int m) {
  int l = 0;
  // Only full groups of four are done: with 10 rows, lanes 0 to 7 are handled here and
  // unit_run_lanes finishes 8 and 9.
  for (; l + 4 <= m; l += 4) {
    const __m256d x = _mm256_loadu_pd(run->c[0] + l), y = _mm256_loadu_pd(run->c[1] + l),
                  z = _mm256_loadu_pd(run->c[2] + l);
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z));
    const __m128 len = _mm256_cvtpd_ps(_mm256_sqrt_pd(sum));
    const __m256d d = _mm256_cvtps_pd(len);
    _mm_storeu_ps(run->len + l, len);
    _mm_storeu_ps(run->n[0] + l, _mm256_cvtpd_ps(_mm256_div_pd(x, d)));
    _mm_storeu_ps(run->n[1] + l, _mm256_cvtpd_ps(_mm256_div_pd(y, d)));
    _mm_storeu_ps(run->n[2] + l, _mm256_cvtpd_ps(_mm256_div_pd(z, d)));
  }
  return l;
}
#endif

// Normals of rows first..first + m - 1 of a type of k node entries into the run.
void run_normals(const PART* p, int32_t* const* rows, int first, int m, int k, NormalRun* run) {
  for (int l = 0; l < m; ++l) run->whole[l] = first_triple(p, rows[first + l], run, l);
  int l = 0;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) l = unit_run_wide(run, m);
#endif
  unit_run_lanes(run, l, m);
  for (l = 0; l < m; ++l) {
    // Lanes with a zero length hold NaN at this point, so a row may keep its lane result only if
    // both tests pass. The others start over in row_normal, which can use a later corner triple.
    if (run->whole[l] && static_cast<double>(run->len[l]) > Machine_Eps_Double) continue;
    float n[3];
    row_normal(p, rows[first + l], k, n);
    for (int c = 0; c < 3; ++c) run->n[c][l] = n[c];
  }
}

}  // namespace

int undev_elem_normal(int slot, int type, int e, float* n) {
  // Cleared before the checks, so that a caller that does not look at the result still gets a zero
  // normal.
  n[0] = n[1] = n[2] = 0.0f;
  const PART* p = part_of(slot);
  if (!p || !p->undev_coords || type < Beg2D || type > End2D || e < 0 || e >= p->ne[type] || !p->ele_con[type])
    return 1;
  return row_normal(p, p->ele_con[type][e], Conmany[type], n);
}

// Normal of a polygon of any corner count by Newell's sum over its edges. Every corner
// contributes, so repeated or collinear corners and slightly bent polygons need no search for a
// good triple.
int undev_poly_normal(int slot, int type, int e, float* n) {
  n[0] = n[1] = n[2] = 0.0f;
  const PART* p = part_of(slot);
  if (!p || !p->undev_coords || type != Nsided || e < 0 || e >= p->ne[Nsided] || !p->ele_con[Nsided]) return 1;
  const int32_t* row = p->ele_con[Nsided][e];
  const int width = p->ele_con_cols[Nsided] > 0 ? p->ele_con_cols[Nsided] : NSIDED_WIDTH;
  // The first entry of a row is the corner count and the node numbers follow it, so a row of width
  // w has room for w - 1 corners.
  const int m = row[0];
  if (m < 3 || m > width - 1) return 1;
  double s[3] = {0.0, 0.0, 0.0};
  auto at = [&](int j, int c) {
    const int node = row[1 + j];
    return node >= 1 && node <= p->nnode ? static_cast<double>(p->undev_coords[c][node]) : 0.0;
  };
  // Adds one edge to the sum, whose length is twice the polygon's area. For the unit square (0,0),
  // (1,0), (1,1), (0,1) at z = 0 only the edge from corner 3 to corner 4 counts, (1 - 0) * (1 + 1)
  // = 2, so s = (0, 0, 2) and n = (0, 0, 1).
  auto edge = [&](int ia, int ib) {
    const double xa = at(ia, 0), ya = at(ia, 1), za = at(ia, 2), xb = at(ib, 0), yb = at(ib, 1), zb = at(ib, 2);
    s[0] += (ya - yb) * (za + zb);
    s[1] += (za - zb) * (xa + xb);
    s[2] += (xa - xb) * (ya + yb);
  };
  edge(m - 1, 0);
  for (int j = 0; j < m - 1; ++j) edge(j, j + 1);
  const float len = static_cast<float>(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]));
  if (!(len > Machine_Eps)) return 1;
  for (int c = 0; c < 3; ++c) n[c] = static_cast<float>(s[c] / static_cast<double>(len));
  return 0;
}

// Gathers the element normals at their nodes with the shared smoothing arrays and stores the
// result per node. Uses undev_coords, so these are normals of the 3D surface and not of the flat
// sheet.
int store_undev_snorms(int slot) {
  const char* F = "store_undev_snorms";
  PART* p = part_of(slot);
  if (!p || !p->undev_coords) {
    fail_report(CXE_CONDITION, F, "The part has no undeveloped coordinates", 0);
    return -1;
  }
  if (!alloc_rows3(slot, UNDEV_SNORMS, &p->undev_snorms, F, "CALLOCing Parts[%d]->undev_snorms\n",
                   "ReALLOCing Parts[%d]->undev_snorms\n"))
    return -1;
  const int nn = p->nnode;
  // Opens the shared smoothing arrays for nodes 1 to nn. Everything up to smooth_end works in
  // them, so an exit added in between would have to end them too.
  if (smooth_begin(nn) != 1) {
    if (Cx_err == 0) Cx_err = CXE_MEMORY;
    cx_report_error(F, REPORT_FILE, __LINE__, "Problem allocating static smooth arrays.", errno);
    return -1;
  }
  auto add = [&](const float* n, int node) {
    if (node >= 1 && node <= nn) smooth_add(n, node);
  };
  float n[3];
  NormalRun run;
  for (int t = Beg2D; t <= End2D; ++t) {
    if (!p->ele_con[t]) continue;
    // The elements go in runs of 64 with a shorter last one: 150 elements make runs of 64, 64 and
    // 22.
    for (int e = 0; e < p->ne[t]; e += NORMAL_RUN) {
      const int m = std::min(NORMAL_RUN, p->ne[t] - e);
      run_normals(p, p->ele_con[t], e, m, Conmany[t], &run);
      const float* normals[3] = {run.n[0], run.n[1], run.n[2]};
      smooth_add_rows(normals, p->ele_con[t] + e, m, Conmany[t], nn);
    }
  }
  if (Do_nsided && p->ele_con[Nsided]) {
    const int width = p->ele_con_cols[Nsided] > 0 ? p->ele_con_cols[Nsided] : NSIDED_WIDTH;
    for (int e = 0; e < p->ne[Nsided]; ++e) {
      undev_poly_normal(slot, Nsided, e, n);
      const int32_t* row = p->ele_con[Nsided][e];
      // The second bound keeps a count larger than the row from reading past its end.
      for (int k = 1; k <= row[0] && k < width; ++k) add(n, row[k]);
    }
  }
  smooth_them_into(nn, p->undev_snorms);
  smooth_end();
  return 1;
}

// ---- vector mapping -------------------------------------------------------------------------

int mapv_rev2plane(int v, int p, int a, int type, const float* origin, const float* axis) {
  // Rewrites the part's vector values in place as components along the sheet's X, Y and normal, so
  // a second call on the same values would turn them again. Each node gets a local frame: T around
  // the axis, M along the surface or the axis, A outward.
  PART* part = part_of(p);
  const FVAR* f = vars_record(v);
  if (!part || !f || !part->va || !part->va[v] || !part->va[v]->rn || !part->va[v]->rn->v || !part->undev_coords ||
      !part->undev_snorms)
    return Cx_err;
  float* values = part->va[v]->rn->v;
  const bool undef = f->undef != 0;
  const PART* al = type == PROJ_M_THETA ? part_of(a) : nullptr;
  float M[3] = {0.0f, 0.0f, 0.0f};
  // For this type M is the axis itself at each node; the other types work out M per node.
  if (type == PROJ_R_Z) {
    for (int k = 0; k < 3; ++k) M[k] = axis[k];
  }
  int pole = 0;
  const int npole = part->undev_vertex ? part->nundev_vertex : 0;

  for (int i = 1; i <= part->nnode; ++i) {
    // Values are stored as triples by node number from 1, so node 1 starts at entry 3.
    float* V = values + 3 * static_cast<int64_t>(i);
    // The first component alone marks a triple as undefined, and such a triple is left as it is.
    if (undef && V[0] == Undef_value) continue;
    float N[3] = {part->undev_snorms[0][i], part->undev_snorms[1][i], part->undev_snorms[2][i]};
    float cA = 0.0f, cT = 0.0f, cM = 0.0f;
    // Without a normal there is no frame; the components stay 0 and the node's vector becomes
    // zero.
    if (N[0] != 0.0f || N[1] != 0.0f || N[2] != 0.0f) {
      int q = i;
      // entries of nodes skipped above are passed over, so later copies still find theirs
      while (pole < npole && part->undev_vertex[0][pole] < i) ++pole;
      // At a pole the offset from the origin is parallel to the axis and gives no tangent, so the
      // partner's position supplies the frame. The single cursor works only because
      // store_undev_vertex sorted the copies in ascending order.
      if (pole < npole && part->undev_vertex[0][pole] == i) {
        q = part->undev_vertex[1][pole];
        ++pole;
        if (q < 1 || q > part->nnode) q = i;
      }
      float P[3];
      undev_point(part, q, P);
      float D[3] = {P[0] - origin[0], P[1] - origin[1], P[2] - origin[2]};
      float T[3], A[3];
      bool zero = false;
      if (type == PROJ_M_THETA) {
        float s, r;
        cylindrical(P, origin, axis, &s, &r);
        int a1 = 0, a2 = 0;
        get_aseg_indices(a, r, s, &a1, &a2);
        // Direction of the line at the segment's first node, as left by store_aline_dirvec.
        // Without it M is zero, and so is the tangent made from it.
        if (al && al->undev_snorms && a1 >= 1 && a1 <= al->nnode)
          for (int k = 0; k < 3; ++k) M[k] = al->undev_snorms[k][a1];
        else
          M[0] = M[1] = M[2] = 0.0f;
        // T lies in the surface, at right angles to the line direction. Crossing back with N then
        // gives the part of the line direction that lies in the surface, so M, T and N are
        // mutually perpendicular.
        cross3(M, N, T);
        unit_vector3(T, "t_axis");
        cross3(N, T, M);
        unit_vector3(M, "m_axis");
        for (int k = 0; k < 3; ++k) A[k] = N[k];
      } else if (type == PROJ_R_Z) {
        cross3(axis, D, T);
        // A node on the axis without a partner has no tangent; its vector becomes zero instead of
        // taking an arbitrary direction.
        if (!unitize3(T)) {
          zero = true;
        } else {
          cross3(T, M, A);
          unit_vector3(A, "r_axis");
        }
      } else {
        cross3(axis, D, T);
        if (!unitize3(T)) {
          zero = true;
        } else {
          cross3(N, T, M);
          unit_vector3(M, "m_axis");
          // M is turned to run with the axis whichever way the element normals point. With axis z,
          // T = y and N = -x, the first M is -z; turned round it is z, and A = T x M = x points
          // outward.
          if (dot3(M, axis) < 0.0f) {
            cross3(T, N, M);
            unit_vector3(M, "m_axis");
          }
          cross3(T, M, A);
          unit_vector3(A, "n_axis");
        }
      }
      if (!zero) {
        cA = dot3(V, A);
        cT = dot3(V, T);
        cM = dot3(V, M);
      }
    }
    // X and Y take the directions the projection lays out along them, and the third component is
    // signed to keep the frame right-handed. For PROJ_R_Z outward x is X and axis z is Y, and x
    // cross z is -y, hence -cT.
    switch (type) {
      case PROJ_R_Z: V[0] = cA; V[1] = cM; V[2] = -cT; break;
      case PROJ_RTHETA_Z: V[0] = cT; V[1] = cM; V[2] = cA; break;
      case PROJ_S_RTHETA:
      case PROJ_M_THETA: V[0] = cM; V[1] = cT; V[2] = -cA; break;
      case PROJ_S_R: V[0] = cM; V[1] = cA; V[2] = cT; break;
      case PROJ_RTHETA_R: V[0] = cT; V[1] = cA; V[2] = -cM; break;
      default: fprintf(stderr, " NOTE:mapv_rev2plane()\n  Unsupported PROJECTION_TYPE(%d)\n", type); break;
    }
  }
  return Cx_err;
}

// ---- the builder and the command ------------------------------------------------------------

namespace {

constexpr int DEV_RECORD_PARENT_WORDS = 1;   // a developed surface has one parent
constexpr float INT_WORD_LIMIT = 2.0e9f;     // extents beyond this are clamped before truncation
constexpr int ORDER_NOT_A_LINE_CODE = 5;     // order_bar2s: not one contiguous line of bars

int slot_of_client(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }

// An extent truncated toward zero into a record word.
int32_t trunc_word(float v) {
  // Converting a float outside the integer's range is undefined, so large values are clamped
  // first. A NaN fails every comparison and gives 0, and -2.7 gives -2.
  if (!(std::fabs(v) < INT_WORD_LIMIT)) return v > 0.0f ? static_cast<int32_t>(INT_WORD_LIMIT) : v < 0.0f ? -static_cast<int32_t>(INT_WORD_LIMIT) : 0;
  return static_cast<int32_t>(v);
}

// The angle of P about the frame, in [-pi, pi].
float frame_theta(const float* d, const float* x_axis, const float* y_axis) {
  float cx = dot3(d, x_axis), cy = dot3(d, y_axis);
  // Besides removing noise this turns -0 into +0. For a point opposite the seam atan2(-0, -1) is
  // -pi but atan2(+0, -1) is +pi, so such nodes all land on the same side.
  if (std::fabs(cx) <= Machine_Eps) cx = 0.0f;
  if (std::fabs(cy) <= Machine_Eps) cy = 0.0f;
  uint32_t bx, by;
  std::memcpy(&bx, &cx, sizeof bx);
  std::memcpy(&by, &cy, sizeof by);
  const uint64_t key = (static_cast<uint64_t>(bx) << 32) | by;
  // The multiplication mixes both components into the top 14 bits, which pick one of 16384
  // entries. The full pair is compared before use, so two pairs sharing an entry cost another
  // atan2 and not a wrong angle.
  AngleMemo& m = Angle_memo[(key * 0x9e3779b97f4a7c15ull) >> (64 - ANGLE_MEMO_BITS)];
  if (m.cx == bx && m.cy == by) return m.theta;
  const double th = std::atan2(static_cast<double>(cy), static_cast<double>(cx));
  float theta = static_cast<float>(th);
  if (th > PI_D) theta = DEV_PI;
  if (th < -PI_D) theta = -DEV_PI;
  m = AngleMemo{bx, by, theta};
  return theta;
}

}  // namespace

int dev_gen_quadric() {
  fprintf(stderr, " NOTE:dev_gen_quadric():\n  Developed part type(CLIP_GENERAL) NOT implemented.\n");
  return -1;
}

// Normalizes axis and seam in place, so callers go on with unit vectors, and forms y as axis x
// seam: axis (0, 0, 2) and seam (3, 0, 0) give y = (0, 1, 0). This must come before anything is
// measured, because cylindrical needs a unit axis.
int orthogonalize_axes(float* seam, float* y_axis, float* axis) {
  unit_vector3(axis, "z_axis");
  unit_vector3(seam, "x_axis");
  cross3(axis, seam, y_axis);
  if (unit_vector3(y_axis, "y_axis") != 1) {
    fprintf(stderr,
            "E>orthogonalize_axes:\n  Your seam vector is collinear w/your Axis vector.\n"
            "  Change your 'Vector _|_ To Axis Pointing to Seam' setting.\n");
    return -1;
  }
  return 1;
}

int build_seam_scalar(int kind, int type, int parent_slot, int aline_slot, float* level, float* R, const float* origin,
                      const float* x_axis, const float* y_axis, const float* z_axis, int* naxis,
                      std::vector<int>* axis_nodes) {
  *level = 0.0f;
  *naxis = 0;
  axis_nodes->clear();
  PART* p = part_of(parent_slot);
  // The angles are kept as a per-node scalar on the parent under Vfindex, where both the seam cut
  // and the projection read them.
  if (!p || !p->coords || inpvar_alloc_field(parent_slot, 0, SCALAR, PER_NODE, nullptr, 0) != 1 || !p->va ||
      !p->va[Vfindex] || !p->va[Vfindex]->rn || !p->va[Vfindex]->rn->v) {
    fprintf(stderr, "E>build_seam_scalar()\n");
    return -1;
  }
  float* theta_of = p->va[Vfindex]->rn->v;
  const bool cylinder = kind == 4, sphere = kind == 6;
  Dev_tmin = DEV_TWO_PI;
  // Kind 4 uses its radius as the minimum too, so dr is 0 for its nodes in plane_xy. Kind 6 keeps
  // the R it was given. For other kinds R starts at 0 and ends as the largest distance from the
  // axis, which sets the width of the theta direction.
  if (cylinder) Dev_rmin = *R;
  else if (!sphere) *R = 0.0f;
  const bool aline_type = type == PROJ_M_THETA;
  const bool keep_rows = seam_rows_for(p->nnode, parent_slot, origin, z_axis);
  if (keep_rows) {
    int first = 1;
#ifdef CORVEXA_WIDE_LANES
    if (Wide_lanes) first = measure_nodes_wide(p->coords, origin, z_axis, 1, p->nnode, Seam_rows.s, Seam_rows.r);
#endif
    measure_nodes(p->coords, origin, z_axis, first, p->nnode, Seam_rows.s, Seam_rows.r);
  }
  // The extents are kept in locals: the stores of the loop may not alias them.
  float zmin = Dev_zmin, rmin = Dev_rmin, tmin = Dev_tmin, rmax = *R;
  for (int i = 1; i <= p->nnode; ++i) {
    float P[3];
    for (int k = 0; k < 3; ++k) P[k] = p->coords[k][i];
    float s, r;
    if (keep_rows) {
      s = Seam_rows.s[i];
      r = Seam_rows.r[i];
    } else {
      cylindrical(P, origin, z_axis, &s, &r);
    }
    float theta = 0.0f;
    const bool on_axis = !cylinder && r <= Machine_Eps;
    if (on_axis) {
      // Nodes on the axis keep angle 0 in the scalar and are listed so that the cut can give them
      // copies. The nodes are visited in ascending order, so the list is ascending as well.
      axis_nodes->push_back(i);
      ++*naxis;
    } else if (aline_type) {
      float F[3];
      // The foot of the node on the axis, needed because the angle to the a-line is measured in
      // the plane through it.
      for (int k = 0; k < 3; ++k) F[k] = origin[k] + s * z_axis[k];
      int a = 0, b = 0;
      get_aseg_indices(aline_slot, r, s, &a, &b);
      theta = get_aline_theta(aline_slot, a, b, r, s, P, F, z_axis);
      if (theta > DEV_PI) theta = DEV_PI;
      if (theta < -DEV_PI) theta = -DEV_PI;
    } else {
      float d[3] = {P[0] - origin[0], P[1] - origin[1], P[2] - origin[2]};
      theta = frame_theta(d, x_axis, y_axis);
    }
    if (!cylinder && !on_axis && !sphere && r > rmax) rmax = r;
    theta_of[i] = theta;
    // The minimum is taken over angles counted from 0 to 2 pi, as plane_xy uses them: -0.5 counts
    // as about 5.78 and does not pull the minimum below 0.
    const float t2 = theta < 0.0f ? static_cast<float>(theta + TWO_PI_D) : theta;
    // The first node sets both minima outright, since the globals still hold those of the previous
    // build.
    if (i == 1) {
      zmin = s;
      if (!cylinder) rmin = r;
    } else {
      if (s < zmin) zmin = s;
      if (!cylinder && r < rmin) rmin = r;
    }
    if (t2 < tmin) tmin = t2;
  }
  Dev_zmin = zmin;
  Dev_rmin = rmin;
  Dev_tmin = tmin;
  *R = rmax;
  return 1;
}

// Keeps the 3D positions in undev_coords. It has to run after the cut and before the projection,
// which overwrites coords with the flat sheet. An empty part succeeds without an allocation.
int store_undev_coords(int slot) {
  PART* p = part_of(slot);
  if (!p) return -1;
  const bool fresh = p->undev_coords == nullptr;
  if (p->nnode > 0 && (inpart_alloc(slot, UNDEV_COORDS, 0, 3, p->nnode + 1, fresh ? 1 : 0) != 1 || !p->undev_coords)) {
    fprintf(stderr, fresh ? "E>store_undev_coords:\n  CALLOCing Parts[%d]->undev_coords\n"
                          : "E>store_undev_coords:\n  REALLOCing Parts[%d]->undev_coords\n",
            slot);
    return -1;
  }
  for (int c = 0; c < 3 && p->coords && p->nnode > 0; ++c)
    std::memcpy(p->undev_coords[c] + 1, p->coords[c] + 1, sizeof(float) * static_cast<size_t>(p->nnode));
  return 1;
}

// Stores the pole copies with their partners, sorted by copy number for mapv_rev2plane. The
// caller's two arrays are sorted in place together, so a copy keeps its partner. An empty list
// just sets the count to 0.
int store_undev_vertex(int slot, int count, int* copies, int* partners) {
  PART* p = part_of(slot);
  if (!p) return -1;
  if (count <= 0 || !copies || !partners) {
    p->nundev_vertex = 0;
    return 1;
  }
  const bool fresh = p->undev_vertex == nullptr;
  if (inpart_alloc(slot, UNDEV_VERTEX, 0, 2, count, fresh ? 1 : 0) != 1 || !p->undev_vertex) {
    fprintf(stderr, fresh ? "E>store_undev_vertex:\n  CALLOCing Parts[%d]->undev_vertex\n"
                          : "E>store_undev_vertex:\n  REALLOCing Parts[%d]->undev_vertex\n",
            slot);
    p->nundev_vertex = 0;
    return -1;
  }
  p->nundev_vertex = count;
  for (int i = 1; i < count; ++i) {  // stable: equal copies keep their order
    const int c = copies[i], q = partners[i];
    int j = i - 1;
    // The strict comparison stops at an equal copy and so keeps their order: copies 9, 7, 8 with
    // partners 1, 2, 3 become 7, 8, 9 with partners 2, 3, 1.
    for (; j >= 0 && copies[j] > c; --j) {
      copies[j + 1] = copies[j];
      partners[j + 1] = partners[j];
    }
    copies[j + 1] = c;
    partners[j + 1] = q;
  }
  for (int i = 0; i < count; ++i) {
    p->undev_vertex[0][i] = copies[i];
    p->undev_vertex[1][i] = partners[i];
  }
  return 1;
}

// Builds the part without giving it its labels. Returns 1 on success and -1 otherwise. axis and
// seam are normalized in the caller's arrays.
int develop_surface(int parent, int id, int aline, int type, float xscale, float yscale, float* origin, float* axis,
                    float* seam) {
  const int pslot = slot_of_client(parent);
  if (pslot < 0 || !Parts[pslot] || !valid_part_number(id) || id == parent) {
    fprintf(stderr, "E>develop_surface:\n  Invalid part(%d) number\n", pslot < 0 ? parent : id);
    return -1;
  }
  int aslot = 0;
  if (type == PROJ_M_THETA) {
    // Checked before anything is emptied: the part keeps its last build.
    aslot = aline == id ? -1 : slot_of_client(aline);
    if (aslot < 0 || !Parts[aslot]) {
      fprintf(stderr, "E>develop_surface:\n  A-line part(%d) has no part.\n", aline);
      return -1;
    }
  }
  const CPART_DEF* pd = valid_part_number(parent) ? How_computed_parts[parent] : nullptr;
  const int kind = pd ? pd->w[0] : 0;
  float R = 0.0f;
  // Only these two kinds have a radius to read; for the rest R stays 0 and build_seam_scalar finds
  // it.
  if (kind == 4 || kind == 6) R = cpart_float(pd, 14);
  if (kind == DEV_CLIP_GENERAL_KIND) return dev_gen_quadric();
  float y_axis[3];
  if (orthogonalize_axes(seam, y_axis, axis) != 1) return -1;
  // The a-line must be ordered before the seam scalar is built, since the angles are then measured
  // from the line, and after the axes are normalized.
  if (type == PROJ_M_THETA && store_aline_coords(aslot, origin, axis) != 1) return -1;
  float level = 0.0f;
  int naxis = 0;
  std::vector<int> axis_nodes;
  // The measured rows serve this build's projection only.
  struct ForgetRows {
    ~ForgetRows() { Seam_rows.slot = -1; }
  } forget;
  if (build_seam_scalar(kind, type, pslot, aslot, &level, &R, origin, seam, y_axis, axis, &naxis, &axis_nodes) != 1)
    return -1;

  int nnew = 0, ndup = 0, npolar = 0;
  int *new_list = nullptr, *dup_list = nullptr, *polar_list = nullptr, *partner_list = nullptr;
  float tol = 0.0f;
  int ok = 1;
  const int rc = clip_dev_seam(parent, id, naxis, axis_nodes.data(), &nnew, &new_list, &ndup, &dup_list, &npolar,
                               &polar_list, &partner_list, level, &tol);
  // Nothing crosses the seam, so the whole parent is copied. The copy keeps the parent's node
  // numbers, which the projection counts on, and there are no extra nodes to place.
  if (rc == -2) {
    nnew = ndup = npolar = 0;
    new_list = dup_list = polar_list = partner_list = nullptr;
    if (copy_one_part_to_another(parent, id, 1, nullptr) != 1) ok = -1;
  } else if (rc != 1) {
    ok = -1;
  }
  // Looked up only now because the cut or the copy is what gives the client number its part.
  const int slot = slot_of_client(id);
  if (ok == 1 && (slot < 0 || store_undev_coords(slot) != 1)) ok = -1;
  if (ok == 1) {
    mapc_rev2plane(pslot, slot, aslot, kind, type, xscale, yscale, R, origin, seam, y_axis, axis, nnew, new_list, ndup,
                   dup_list, npolar, polar_list, partner_list);
    // Also with no copies: a rebuild must not keep the copies of an earlier build.
    if (store_undev_vertex(slot, npolar, polar_list, partner_list) != 1) ok = -1;
  }
  if (ok == 1) {
    // Done before the vector loop, which reads these directions, and while the line's order still
    // exists.
    if (type == PROJ_M_THETA) store_aline_dirvec(aslot);
    // Without the stored normals the vector mapping cannot run: the values stay as copied.
    if (store_undev_snorms(slot) == 1) {
      // Both bounds are needed: highest is the last variable in use, and alloc - 1 the last record
      // that exists.
      const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
      for (int v = 1; v <= hi; ++v) {
        int loc = -1;
        const FVAR* f = vars_record(v);
        if (!f || !f->active || f->type != VECTOR) continue;
        // Only vectors held per node are turned; the frames in mapv_rev2plane are built at nodes.
        if (var_and_pvar_exists(Parts[slot], v, &loc) != 1 || loc != PER_NODE) continue;
        if (mapv_rev2plane(v, slot, aslot, type, origin, axis) != 0) break;
      }
    }
  }
  // Not earlier, because the vector mapping still looks up line segments for the {M,Theta} type.
  if (Aseg_indx) aseg_free();
  return ok;
}

int dev_surf_part(int parent, int id, int aline, int16_t type, float xscale, float yscale, float* origin, float* axis,
                  float* seam) {
  // Labels are set only after a successful build; a failure is passed on and leaves them alone.
  const int rc = develop_surface(parent, id, aline, type, xscale, yscale, origin, axis, seam);
  if (rc != 1) return rc;
  PART* p = part_of(slot_of_client(id));
  if (!p) return -1;
  p->gui_part_num = id;
  // Keeps the low 15 bits, so the label stays between 0 and 32767: id 40000 gives 7232.
  p->file_lab_num = id & 0x7fff;
  p->file_seq_num = 0;
  p->part_kind = DEVSURF_PART_KIND;
  snprintf(p->description, DESCRIPTION_LEN, "%s", DEVSURF_DESCRIPTION);
  return 1;
}

namespace {

// The {M,Theta} check of the a-line: 0, or the code whose text the refusal carries.
int aline_chain_code(int aline) {
  const int aslot = slot_of_client(aline);
  if (aslot < 0 || !Parts[aslot]) return ORDER_NOT_A_LINE_CODE;
  // A nonzero result is handed on unchanged so that aline_code_text can explain it. A slot without
  // a part gets the same code as a line that does not chain.
  const int rc = order_bar2s(aslot);
  if (rc != 0) return rc;
  const PART* a = Parts[aslot];
  // One chain over every node of the line.
  if (a->structure == 0 && a->nnode != a->ne[Bar02] + 1) return ORDER_NOT_A_LINE_CODE;
  return 0;
}

const char* aline_code_text(int code) {
  switch (code) {
    case 1: return "  Allocation error.\n";
    case 2: return "  File opening error.\n";
    case 3:
    case 7: return "  File or buffer read error.\n";
    case 4: return "  File write error.\n";
    default:
      return "  Namely, a creation error where:\n  1) Part has NO bar elements,\n  2) Part is not completely 1D, or\n"
             "  3) 1D part is non-contiguous.\n";
  }
}

// Records how the part was made: parent, type, a-line, scales and the three vectors. The Dev_
// minima go in as whole numbers, so their fractions are lost there.
void store_dev_record(int id, int parent, bool is_new, int type, int aline, float xscale, float yscale,
                      float vec[3][3]) {
  int32_t* list = static_cast<int32_t*>(cx_d1calloc(DEV_RECORD_PARENT_WORDS, sizeof(int32_t), "filter_list",
                                                    REPORT_FILE, __LINE__));
  if (!list) return;  // nothing recorded
  list[0] = parent;
  CPART_DEF* d = store_derived_record(DerivedRecordStep{id, DEVSURF_PART_KIND, is_new, false, false},
                                      DEV_RECORD_PARENT_WORDS, list);
  if (!d) return;
  d->w[4] = type;
  d->w[5] = aline;
  d->w[6] = trunc_word(Dev_rmin);
  d->w[7] = trunc_word(Dev_tmin);
  d->w[8] = trunc_word(Dev_zmin);
  d->w[9] = d->w[10] = 0;
  cpart_set_float(d, 14, xscale);
  cpart_set_float(d, 15, yscale);
  d->w[16] = d->w[17] = d->w[18] = 0;
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 3; ++k) cpart_set_float(d, 21 + 3 * v + k, vec[v][k]);
  const int slot = Part_cross[id];
  // Marks the developed part as a surface, the property the command itself asks of a parent.
  if (slot >= 0 && Parts[slot]) Parts[slot]->twod = 1;
}

}  // namespace

// "devsurf": origin, axis and seam (float arrays of 3), projection type, a-line part, xscale,
// yscale, new part, parent part. Replies 1 for a new part built, else -1.
int dev_surf_comm() {
  const char* F = "E>dev_surf_comm:\n";
  float vec[3][3] = {};
  bool bad_array = false;
  for (auto& v : vec) {
    int n = 0;
    // A bad array is only noted here: the remaining arguments are still read before the refusal,
    // so that they are not left on the socket to be taken for the next request.
    if (ccrfln(Isockt, 1, v, 3, &n) != 0 || n != 3) bad_array = true;
  }
  int type = 0, aline = -1, id = -1, parent = -1;
  float xscale = 0.0f, yscale = 0.0f;
  // If one of these reads fails the function returns without a reply, unlike the refusals below,
  // which each send -1.
  if (ccrint(Isockt, 1, &type) != 0 || ccrint(Isockt, 1, &aline) != 0 || ccrflt(Isockt, 1, &xscale) != 0 ||
      ccrflt(Isockt, 1, &yscale) != 0 || ccrint(Isockt, 1, &id) != 0 || ccrint(Isockt, 1, &parent) != 0)
    return -1;
  if (bad_array) return ccsint(Isockt, -1);
  const int pslot = slot_of_client(parent);
  if (pslot < 0 || !Parts[pslot]) {
    fprintf(stderr, "%s  Invalid part(%d) number\n", F, parent);
    return ccsint(Isockt, -1);
  }
  const int old = slot_of_client(id);
  // The new number must not be the parent or the a-line, nor a part of another kind.
  if (!valid_part_number(id) || id == parent || (type == PROJ_M_THETA && id == aline) ||
      (old >= 0 && Parts[old] && Parts[old]->part_kind != DEVSURF_PART_KIND)) {
    fprintf(stderr, "%s  Invalid part(%d) number\n", F, id);
    return ccsint(Isockt, -1);
  }
  // Checked before the a-line, so a parent that is no surface is refused before order_bar2s is run
  // on the line.
  if (Parts[pslot]->twod == 0) {
    fprintf(stderr, "%s  Invalid part - ONLY 2D (surface) parts developed.\n", F);
    return ccsint(Isockt, -1);
  }
  if (type == PROJ_M_THETA) {
    const int code = aline_chain_code(aline);
    if (code != 0) {
      fprintf(stderr, "E>dev_surf_comm: from order_bar2s().\n  Invalid condition for an {M,Theta} projection.\n%s",
              aline_code_text(code));
      return ccsint(Isockt, -1);
    }
  }
  const bool is_new = old < 0;
  int status = -1;
  if (is_new) status = dev_surf_part(parent, id, aline, static_cast<int16_t>(type), xscale, yscale, vec[0], vec[1], vec[2]);
  // The test is on the part and not on status, so a number that has a part is recorded even when
  // the build reported a failure. A build that got as far as orthogonalize_axes has left unit
  // vectors in vec[1] and vec[2], and those are what is stored.
  if (Part_cross[id] >= 0) store_dev_record(id, parent, is_new, type, aline, xscale, yscale, vec);
  return ccsint(Isockt, status);
}
