// Developed-surface kernel: placing the nodes of a surface of revolution in a plane by one of six
// projection types, the a-line (an ordered bar chain along the meridional curve) with its segment
// lookups, the surface normals before development and the turning of per-node vectors into the
// developed frame. The builder and the variable loading call it; main thread only.
//
// Arithmetic is float where the values are float, products left to right; these sources are
// compiled without contraction so that results are the same bit for bit on every machine.
//
// A build passes over the parent's nodes once for the seam scalar (axial distance and radius in
// lanes, kept for the projection of the parent nodes; angles of component pairs seen before from
// a memo instead of atan2), and over the developed part's elements once for the normals (square
// roots and divisions in lanes). The cost that is left is memory: the seam split's two passes
// over the elements and the copies of nodes and rows into the new part.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int DEVSURF_PART_KIND = 19;

// Projection types.
inline constexpr int PROJ_R_Z = 0;
inline constexpr int PROJ_RTHETA_Z = 1;
inline constexpr int PROJ_S_RTHETA = 2;
inline constexpr int PROJ_M_THETA = 3;
inline constexpr int PROJ_S_R = 4;
inline constexpr int PROJ_RTHETA_R = 5;

inline constexpr float DEV_TWO_PI = 6.2831855f;        // the float 2 pi of the seam twins
inline constexpr float DEV_PI = 3.1415927f;            // the float pi
inline constexpr float AFLAT_WIDEN = 0.019f;           // relative z step a flat run is widened over

// Seam extents of the last seam-scalar build.
extern float Dev_rmin, Dev_tmin, Dev_zmin;

// The a-line of the last store_aline_coords: its node numbers in line order at positions
// 1..nnode (from the low-z end), and its flat runs as {first, last} positions.
struct AFLAT_RUN {
  int first;
  int last;
};
extern int* Aseg_indx;
extern int Aseg_alloc;  // entries held by Aseg_indx
extern int Aflat_num;
extern std::vector<AFLAT_RUN> Aflat_seg;
extern int Aflat_hit;  // the last segment lookup fell in a flat run
extern int Aseg_line;  // slot of the a-line the data describe, -1 none (lookups on another find nothing)
// Releases Aseg_indx (the builder does this at the end of a build).
void aseg_free();

// The unit-vector rule: v scaled to unit length, tiny components set to 0; a vector not longer
// than Machine_Eps becomes (0, 0, 0) with the FUNIT3 warning naming it (name null: no warning).
// 1 when made unit, 0 when zeroed.
int unit_vector3(float* v, const char* name);
// The quiet form.
int unitize3(float* v);

// Developed coordinates of every node of the developed part `slot` from its undev_coords. 1.
int mapc_rev2plane(int parent, int slot, int aline, int kind, int type, float xscale, float yscale, float R,
                   const float* origin, const float* x_axis, const float* y_axis, const float* z_axis, int nnew,
                   const int* new_nodes, int ndup, const int* dup_nodes, int npolar, const int* polar_nodes,
                   const int* polar_partners);
// One node's X, Y, Z from (m, r, theta, z). 1, also for an unsupported type (then noted, unchanged).
int mapc_rtz2plane(int type, int node, int slot, float xscale, float yscale, float m, float r, float theta, float z,
                   float R);

// The a-line data of part `aline` about origin and axis. 1, or -1 after a report (code 14 for a
// line that is not one chain of bars over all of its nodes).
int store_aline_coords(int aline, const float* origin, const float* axis);
// Unit segment directions of the a-line in its undev_snorms. 1 or -1.
int store_aline_dirvec(int aline);
// Segment (two node numbers in line order) for a point at distance r and axial coordinate z.
int get_aseg_indices(int aline, float r, float z, int* first, int* second);
float get_aline_m(int aline, int a, int b, float r, float z);
void get_aline_point(int aline, int a, int b, float r, float z, float* out);
// Signed angle in [-pi, pi] from the a-line's meridional plane to P about the axis (F on the axis).
float get_aline_theta(int aline, int a, int b, float r, float z, const float* P, const float* F, const float* axis);

// Smoothed unit normals of the part's surface elements from undev_coords. 1 or -1.
int store_undev_snorms(int slot);
// Unit normal of element e of a tria3/tria6/quad4/quad8 type from undev_coords: 0, 1 degenerate.
int undev_elem_normal(int slot, int type, int e, float* n);
// The same for an n-sided element (Newell's method).
int undev_poly_normal(int slot, int type, int e, float* n);

// Turns the per-node vector variable v of developed part p into the developed frame in place
// (not idempotent). a: the a-line slot (type 3 only). Returns Cx_err as it was.
int mapv_rev2plane(int v, int p, int a, int type, const float* origin, const float* axis);

// ---- the builder and the command ------------------------------------------------------------

inline constexpr const char* DEVSURF_DESCRIPTION = "developed surface";
inline constexpr int DEV_CLIP_GENERAL_KIND = 9;  // general quadric clip: not developed

// Builds or refills developed part `id` from surface part `parent` (client numbers); the three
// vectors are made unit in place. 1, or -1 after a report.
int develop_surface(int parent, int id, int aline, int type, float xscale, float yscale, float* origin, float* axis,
                    float* seam);
// develop_surface, then the part stamped as a developed surface. 1 or -1.
int dev_surf_part(int parent, int id, int aline, int16_t type, float xscale, float yscale, float* origin, float* axis,
                  float* seam);
// The general-quadric parent: noted, -1.
int dev_gen_quadric();
// Axis and seam made unit in place, y_axis = axis x seam. 1, or -1 when seam and axis are collinear.
int orthogonalize_axes(float* seam, float* y_axis, float* axis);
// Seam scalar (every parent node's angle in [-pi, pi]) in the parent's field variable, the nodes
// on the axis and the seam extents; R found from the nodes for general surfaces. 1 or -1.
int build_seam_scalar(int kind, int type, int parent_slot, int aline_slot, float* level, float* R, const float* origin,
                      const float* x_axis, const float* y_axis, const float* z_axis, int* naxis,
                      std::vector<int>* axis_nodes);
// The part's coordinates saved as its undeveloped positions. 1 or -1.
int store_undev_coords(int slot);
// The pole copies and partners, sorted by copy (the caller's lists sorted in place). 1 or -1.
int store_undev_vertex(int slot, int count, int* copies, int* partners);

// Client command "devsurf".
int dev_surf_comm();
