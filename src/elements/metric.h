// Element metrics: the Jacobian of the map from natural to physical coordinates at a natural
// point, its inverse and a measure of the element, per element type, in double precision.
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

#include "model/elemtables.h"

struct PART;

inline constexpr int METRIC_MODE_JACOBIAN = 1;  // Jacobian only
inline constexpr int METRIC_MODE_MEASURE = 2;   // Jacobian and measure
inline constexpr int METRIC_MODE_ALL = 0;       // Jacobian, measure and inverse

// Each form is one template over the element type, taking the type's reference nodes and shape
// functions; the metric_* names are its entries per type.

// Volume form (Tet04..Hex20): jac[9], inv[9], *measure = |det J| times the reference volume.
template <int Type>
int metric_volume(const double* x, const double* y, const double* z, double r, double s, double t, double* jac,
                  double* inv, double* measure, int mode);
inline constexpr auto& metric_4t = metric_volume<Tet04>;    // tetra4
inline constexpr auto& metric_10t = metric_volume<Tet10>;   // tetra10
inline constexpr auto& metric_5p = metric_volume<Pyr05>;    // pyramid5
inline constexpr auto& metric_13p = metric_volume<Pyr13>;   // pyramid13
inline constexpr auto& metric_6w = metric_volume<Pen06>;    // wedge6
inline constexpr auto& metric_15w = metric_volume<Pen15>;   // wedge15
inline constexpr auto& metric_8h = metric_volume<Hex08>;    // hexa8
inline constexpr auto& metric_20h = metric_volume<Hex20>;   // hexa20

// Surface form (Tri03..Qua08): jac[6] = dx/dr, dx/ds, dy/dr, dy/ds, dz/dr, dz/ds; inv[6] = dr/dx,
// dr/dy, dr/dz, ds/dx, ds/dy, ds/dz (the dual basis of the tangents in the plane normal to the
// extrusion); *area = calc_area of x, y, z. part may have its planar normal read or set.
template <int Type>
int metric_surface(const double* x, const double* y, const double* z, double r, double s, double* jac,
                   double* inv, double* area, int mode, PART* part, int new_elem, int slot);
inline constexpr auto& metric_3t = metric_surface<Tri03>;   // tria3, on a wedge6
inline constexpr auto& metric_6t = metric_surface<Tri06>;   // tria6, on a wedge15
inline constexpr auto& metric_4q = metric_surface<Qua04>;   // quad4, on a hexa8
inline constexpr auto& metric_8q = metric_surface<Qua08>;   // quad8, on a hexa20

// Bar form (Bar02, Bar03): jac[3] = dx/dr, dy/dr, dz/dr; inv[3] = dr/dx, dr/dy, dr/dz; *length
// the chord length (bar3: over both halves).
template <int Type>
int metric_bar(const double* x, const double* y, const double* z, double r, double* jac, double* inv,
               double* length, int mode, int new_elem, int slot);
inline constexpr auto& metric_2b_3d = metric_bar<Bar02>;   // on a hexa8
inline constexpr auto& metric_3b_3d = metric_bar<Bar03>;   // on a hexa20

// bar2 without extrusion: jac = (P2 - P1) / 2, length |P2 - P1|, and in place of an inverse the
// reciprocal of each Jacobian entry above Machine_Eps in magnitude (0 for the others).
int metric_2b_3d_old(const double* x, const double* y, const double* z, double* jac, double* inv,
                     double* length, int mode);

// Natural derivatives of three per-node arrays (1-based) of a line or surface element.
// bar2: out[3] = df1/dr, df2/dr, df3/dr. Surface types: out[6] = df1/dr, df1/ds, df2/dr,
// df2/ds, df3/dr, df3/ds at (r, s). Return 1.
int metric_2b_1d_jac(const double* f1, const double* f2, const double* f3, double* out);
template <int Type>
int metric_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out);
inline constexpr auto& metric_3t_2d_jac = metric_2d_jac<Tri03>;
inline constexpr auto& metric_6t_2d_jac = metric_2d_jac<Tri06>;
inline constexpr auto& metric_4q_2d_jac = metric_2d_jac<Qua04>;
inline constexpr auto& metric_8q_2d_jac = metric_2d_jac<Qua08>;

// Shape-function derivatives of type 1..14 at (r, s, t): dn[k][b] = dN_(k+1)/d(r, s, t)_b for
// the Conmany[type] nodes (s and t columns 0 where the type lacks them). Returns the node
// count, 0 for types without a reference element.
int elem_dshape(int type, double r, double s, double t, double (*dn)[3]);
