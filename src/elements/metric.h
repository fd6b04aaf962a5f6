// Element metrics: the Jacobian of the map from natural to physical coordinates at a natural
// point, its inverse and a measure of the element, one function per element type, in double
// precision.
//
// Coordinates come as three 1-based double arrays (entry 0 unused) in element node order; the
// natural coordinates of the nodes are those of refelem.h. Jacobian entries are row-major by
// physical axis x, y, z and natural coordinate r, s, t (dx/dr, dx/ds, dx/dt, dy/dr, ...); the
// inverse entries row-major by natural coordinate and axis (dr/dx, dr/dy, dr/dz, ds/dx, ...).
//
// Mode: 1 the Jacobian only; 2 the Jacobian and the measure; anything else (callers pass 0)
// also the inverse. Result 1, or -1 when the evaluated measure, area or length is below
// Machine_Eps_Double (the measure is then written, the inverse not), or when an extrusion slot
// outside 0..EXTRUDE_SLOTS-1 is named (nothing written). Mode 1 never fails on the measure.
//
// Line and surface elements are evaluated on their extrusion (extrude.h): with the new-element
// flag 1 the element is extruded into the slot; with 0 the slot's element is evaluated and
// x, y, z serve only for the area or length. Each concurrent caller uses a slot of its own.
#pragma once

struct PART;

inline constexpr int METRIC_MODE_JACOBIAN = 1;  // Jacobian only
inline constexpr int METRIC_MODE_MEASURE = 2;   // Jacobian and measure
inline constexpr int METRIC_MODE_ALL = 0;       // Jacobian, measure and inverse

// Volume form: jac[9], inv[9], *measure = |det J| times the reference volume.
int metric_4t(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode);
int metric_10t(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode);
int metric_5p(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode);
int metric_13p(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode);
int metric_6w(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode);
int metric_15w(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode);
int metric_8h(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode);
int metric_20h(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode);

// Surface form: jac[6] = dx/dr, dx/ds, dy/dr, dy/ds, dz/dr, dz/ds; inv[6] = dr/dx, dr/dy,
// dr/dz, ds/dx, ds/dy, ds/dz (the dual basis of the tangents in the plane normal to the
// extrusion); *area = calc_area of x, y, z. part may have its planar normal read or set.
int metric_3t(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot);
int metric_6t(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot);
int metric_4q(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot);
int metric_8q(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot);

// Bar form: jac[3] = dx/dr, dy/dr, dz/dr; inv[3] = dr/dx, dr/dy, dr/dz; *length the chord
// length (bar3: over both halves).
int metric_2b_3d(const double* x, const double* y, const double* z, double r, double* jac,
                 double* inv, double* length, int mode, int new_elem, int slot);
int metric_3b_3d(const double* x, const double* y, const double* z, double r, double* jac,
                 double* inv, double* length, int mode, int new_elem, int slot);

// bar2 without extrusion: jac = (P2 - P1) / 2, length |P2 - P1|, and in place of an inverse the
// reciprocal of each Jacobian entry above Machine_Eps in magnitude (0 for the others).
int metric_2b_3d_old(const double* x, const double* y, const double* z, double* jac, double* inv,
                     double* length, int mode);

// Natural derivatives of three per-node arrays (1-based) of a line or surface element.
// bar2: out[3] = df1/dr, df2/dr, df3/dr. Surface types: out[6] = df1/dr, df1/ds, df2/dr,
// df2/ds, df3/dr, df3/ds at (r, s). Return 1.
int metric_2b_1d_jac(const double* f1, const double* f2, const double* f3, double* out);
int metric_3t_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out);
int metric_6t_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out);
int metric_4q_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out);
int metric_8q_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out);

// Shape-function derivatives of type 1..14 at (r, s, t): dn[k][b] = dN_(k+1)/d(r, s, t)_b for
// the Conmany[type] nodes (s and t columns 0 where the type lacks them). Returns the node
// count, 0 for types without a reference element.
int elem_dshape(int type, double r, double s, double t, double (*dn)[3]);
