// Reductions of one variable over parts and the surface quantities: minimum and maximum, the
// moment about a point, the temporal mean over a range of steps, the flux through a part, the
// mass-flux average, the coefficient, and the per-element flow rate and force.
#pragma once

#include <cstddef>

#include "model/part.h"
#include "model/pvar.h"

// Smallest and largest counted value of the source on client part `part` (a scalar, or vector
// component 0..2, 3 the magnitude). Both outputs are always written, Undef_value when nothing
// counts. The result variable's has-undefined flag turns the skipping of undefined values on.
void var_minmax_one_part(int part, int result_var, int cls, int source, int component, float* min, float* max);

// Moment about `point` of a vector taken as a force (per node at its node, per element at the
// element centre). The three outputs are set to 0 first.
void pf_moment(int vector, PART* part, int result_var, float* mx, float* my, float* mz, const float* point);

// Trapezoidal time average of a scalar (cls 0) or vector (cls 1) over steps first..last into
// the result on every listed part. Moves the time through the range and back to the client's
// active time. Cx_err (0 when nothing failed) or the first failed reload's result.
int temp_mean(int count, int* ids, int cls, int source, int result, int first, int last);

// The running sums of the temporal mean over one value: contributions of interval k added in
// interval order, each (upper + lower) * 0.5 * dt rounded to float. Exposed for the tests.
struct TMEAN_SUM {
  float sum[3];
  float divisor;
};
// One interval's contribution of a value of `floats` components; with `skip_undef` an undefined
// first component of either end leaves the interval out.
void temp_mean_add(TMEAN_SUM* s, int floats, const float* lower, const float* upper, float dt, bool skip_undef);
// The mean of a value: false when its divisor is 0 (the value is then undefined). Without
// skipping every interval counts, so the divisor is the elapsed time summed in the same order.
bool temp_mean_value(const TMEAN_SUM* s, int floats, float* out);

// Flux of a vector through one part: v . n over its surface elements (tria3, tria6, quad4,
// quad8, right-hand normals), or on a part without them along its bars with the normal
// plane_normal x tangent. Summed in double, 0 when nothing contributes.
float pf_flow(int vector, PART* part, int result_var, const float* plane_normal);
// The double sum that pf_flow rounds: up to 8192 elements of a type, their fluxes added in
// element order from 0.
double pf_flow_total(int vector, PART* part, int result_var, const float* plane_normal);

// Per-element flow rate: each line or surface element's flux divided by its measure, per element
// or as the mean over the elements at each node (unreached nodes Undef_sclr). Always 1.
int pf_flow_rate(int source, PART* part, const float* direction, int result);

// One element's normal flux and mean normal component, from its node points and vectors.
struct ELEM_FLUX {
  double flux;     // integral of v . n over the element
  double rate;     // flux divided by the element's length or area
};
// False when the element is skipped (vanishing normal, or a bar3 of no length). type 1..6;
// pts and vecs hold Conmany[type] triples; s is the plane normal of bars.
bool elem_flux(int type, const double (*pts)[3], const double (*vecs)[3], const float* s, ELEM_FLUX* out);

// Coefficient: the integral of a scalar times the unit normal over the part's line and surface
// elements (bars: the normal in the plane of `plane_normal`). The outputs are set to 0 first.
void pf_coeff(int source, PART* part, int result, float* x, float* y, float* z, const float* plane_normal);

// Per-element force of a pressure: each surface element's pressure integral along its unit
// normal, per element, or shared out equally among its nodes along their normals. Always 1.
int pf_force(int pressure, PART* part, int force);
// The integral of a scalar over one surface element: area times the value at its centre; 0 for
// an element that cannot be measured, Undef_value without storage, or when the scalar's
// undefined flag is set and the element's value (or a node value) is undefined.
float scalar_surf_integral_one_elem(int part, int var, int type, int elem, int structured);

// One part's mass flux F_mass (flux of density x velocity) and scalar flux F_scalar (of density x
// scalar x velocity), taken with pf_flow on the velocity scaled in place and put back. 0, or
// the error code (11 for an unphysical density). A velocity that is no vector, or a scalar or
// density that is no scalar stored per node or per element on the part, gives 0 and 0.
int pf_mass_fluxes(int slot, int velocity, int scalar, int density, float density_const, int result,
                   const float* plane_normal, float* f_mass, float* f_scalar);
// The part's mass-flux-weighted average F_scalar / F_mass (0 when |F_mass| <= Machine_Eps),
// written only on success; 0 or the error code.
int pf_mass_flux_avg(int slot, int velocity, int scalar, int density, float density_const, int result, float* average,
                     const float* plane_normal);

// Handlers of the reduction commands: each reads its arguments, computes and sends its reply.
int compute_temporal_mean();
int compute_mass_flux_avg();
int compute_coef();
int compute_flow();
int compute_flow_rate();
int compute_force();
int compute_min_variable();
int compute_max_variable();
int compute_moment();
int compute_volume();
int compute_area();
int compute_length();
int compute_spatial_mean();
int compute_line_integral();
int compute_surface_integral();
int compute_volume_integral();
int compute_norm_const();
