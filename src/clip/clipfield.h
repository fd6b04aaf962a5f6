// Tool clip fields: the scalar field whose level-0 set is a clip tool's surface, computed on every
// node of every parent into the part's field variable (slot Vfindex), with the tool recorded in
// the part's field-cache entry (Type11 and companions, iso/isofield.h).
//
// A later request for the same tool family (a parallel plane; the same axis and origin, apex or
// centre with another radius or angle) keeps the cached field and writes the shifted level into
// the caller's level list instead; Reload11 tells the iso-cell lists which parents were
// recomputed. The quadric is recomputed on every call.
//
// The plane field is the one parallel pass: one slice per pool thread, each thread's largest
// magnitude combined by qelthread_reduce_dmax, so the scale (and every value) equals the serial
// pass bit for bit. Everything else runs on the main thread.
#pragma once

#include <cstdint>

// Field kinds these routines keep in Type11.
inline constexpr int CLIP_FIELD_PLANE = 4;
inline constexpr int CLIP_FIELD_CYLINDER = 5;
inline constexpr int CLIP_FIELD_CONE = 6;
inline constexpr int CLIP_FIELD_SPHERE = 7;
inline constexpr int CLIP_FIELD_QUADRIC = 10;

// Parts of more than this many entries (nnode + 1) take the pool when it has two threads or more.
inline constexpr int PLANE_POOL_MIN_ENTRIES = 19999;
inline constexpr int QUADRIC_COEFFS = 10;  // c0..c9 of the general quadric

// Force, per parent: the caller's flag, or the parent's own field time moved on a model whose
// geometry changes over time (Geom_change != 0). Each routine records the time in Time11_part.
// Every tool routine returns 1, or -1 after its report (Cx_err set); a degenerate tool (plane
// points without a normal, a zero axis) fails before any parent is touched.

// Plane through P1, P2, P3; positive on the side (P2 - P1) x (P3 - P1) points to; scaled by the
// reciprocal of the part's largest magnitude.
int planar_clip_field(int nparents, const int* parents, const float* p1, const float* p2, const float* p3,
                      float* levels, int kind, int force);
// Radius minus the distance from the axis line through the origin.
int cyl_clip_field(int nparents, const int* parents, float radius, float ax, float ay, float az, float ox, float oy,
                   float oz, float* levels, int kind, int force);
// Half angle minus the angle (degrees) between the axis and the apex-to-node vector.
int cone_clip_field(int nparents, const int* parents, float half_angle, float ax, float ay, float az, float ox,
                    float oy, float oz, float* levels, int kind, int force);
// Radius minus the distance from the centre.
int sphere_clip_field(int nparents, const int* parents, float radius, float cx, float cy, float cz, float* levels,
                      int kind, int force);
// c0 x^2 + c1 y^2 + c2 z^2 + c3 xy + c4 yz + c5 xz + c6 x + c7 y + c8 z - c9; force is ignored.
int general_clip_field(int nparents, const int* parents, const float* coeffs, int force = 0);

struct PART;

// Slot of a parent's client number, or -1 when it has no part.
int clip_field_slot(int client);

// Rigid frame of the axial tools: the origin goes to 0 and the axis direction to +z (row vectors,
// translation in row 3). The axis must not be zero.
void clip_axis_frame(float ax, float ay, float az, float ox, float oy, float oz, float* m);
void clip_axis_frame_d(double ax, double ay, double az, double ox, double oy, double oz, double* m);

// One pool thread's share of the plane field.
struct PLANE_SLICE {
  double a, b, c, d;  // plane coefficients
  int32_t first;      // first node of the slice
  int32_t last;       // last node of the slice
  PART* part;
  float* field;       // the part's field values, entry 0 unused
  float scale;        // out: reciprocal of the part's largest magnitude
  int32_t thread;     // pool thread index
  int32_t party;      // pool threads taking part in the reduction
};

// One part's plane field on the calling thread; `entries` is nnode + 1.
void do_serial_planar_clip(double a, double b, double c, double d, int entries, PART* part, float* field,
                           float* scale);
// The same on the pool (every pool thread gets a slice); returns 1.
int do_parallel_planar_clip(double a, double b, double c, double d, int entries, PART* part, float* field,
                            float* scale, int threads);
void* do_planar_clip_slice(void* slice);

// Test hook: number of plane fields computed on the pool since start.
extern int Planar_clip_pool_runs;
