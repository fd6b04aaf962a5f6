// Point-wise field workers: the element value of a variable and the vector workers. A worker
// computes one derived field on one part per call, at the location of its result, and only
// raises the result storage's defined and has-undefined flags.
#pragma once

#include "model/part.h"
#include "model/pvar.h"

// Kinds of parse_get_elem_var_value.
inline constexpr int EV_SCALAR = 0;
inline constexpr int EV_VECTOR = 1;
inline constexpr int EV_COORDS = 2;
inline constexpr int EV_TENSOR = 4;
inline constexpr int EV_SCALAR_AT_STEP = 10;
inline constexpr int EV_VECTOR_AT_STEP = 11;
inline constexpr int EV_ZERO = 12;

// One component of a variable (or of the coordinates) at one element: the element's own value
// when the variable is stored per element, else the mean over the element's nodes (undefined
// when one node is). A blanked-out cell gives 0 with Cx_err 15.
float parse_get_elem_var_value(PART* part, PVAR* storage, int element, int type, int component, int kind);
// The location of a storage record: its TPV entry's for temporary storage, else its variable's.
int pvar_location(const PVAR* storage);

// A physical input check that answers for the calling worker alone: an error left by an earlier
// part or command step does not stop it, and is kept. The check's own code (0 passed).
int pf_input_refused(int (*check)(PART*, PVAR*, float), PART* p, PVAR* field, float constant);

// Vector workers (variable style: a negative input number stands for the constant).
void pf_velocity(int momentum, int density, int v, PART* part, float density_const);
void pf_norm_vector(int source, int v, PART* part);
void pf_merge(int x, int y, int z, int v, PART* part, float z_const);
void pf_rcyl(int source, int v, PART* part);
// Storage style; returns Cx_err.
int pf_momentum(int slot, PVAR* density, float density_const, PVAR* velocity, PVAR* result);

// Speed of a vector variable into a scalar result; always 1.
int pf_speed(PART* part, int source, int v);
// Wall fluid shear on a surface part: the viscosity (variable, or the constant for a negative
// number) times |v . n|, n the smoothed node normal or the element's own normal. 0, 5 for a part
// with volume elements, or the code of a failed step (11 for a negative viscosity).
int pf_fluidshear(int vector, int v, int viscosity, PART* part, float viscosity_const);
// Maximum fluid shear: (mu + 0.09 rho k^2 / eps) times the strain-rate magnitude of the
// velocity. A refused density leaves Cx_err set.
void pf_max_fluid_shear(int v, int density, int velocity, int k, int eps, float mu, PART* part, float density_const);
// Curl of a vector storage into a vector storage at the result's location; returns Cx_err (14
// after a failed element).
int pf_curl(int slot, PVAR* source, PVAR* result);
// One element's contributions to the curl sums and counts; 0 when skipped.
int pf_curl_elem(int slot, int type, int elem, int loc, PVAR* source, int* counts, const int* offsets, PVAR* result);

// Centroid of an element: the mean of its n listed nodes' coordinates, summed in float.
void get_part_elem_centroid(PART* part, int type, int e, int n, const int* nodes, float* x, float* y, float* z);
// Gradient of a scalar (selector 0) or of a vector's magnitude (selector 1) into a vector storage
// at the result's location; returns Cx_err (14 after a refused selector or a failed element).
int pf_grad(int slot, int selector, PVAR* source, PVAR* result);
// One element of the gradient: its contributions to the node sums and counts (per node) or its
// mean difference quotient over its side neighbours (per element); 0 when skipped.
int pf_grad_elem(int slot, int type, int elem, int loc, const double* mag_v, int source_undef, int* counts,
                 const int* offsets, PVAR* result);
// Divergence of a vector storage into a scalar storage; returns Cx_err.
int pf_div(int slot, PVAR* source, PVAR* result);
int pf_div_elem(int slot, int type, int elem, int loc, PVAR* source, int* counts, const int* offsets, PVAR* result);
// Unit normals of the 2D elements of a part into the per-element rows of vector variable v.
void compute_part_elem_normals(int v, PART* part, int slot);
// Unit normal of the polygon of n points (the first three that span a plane): 1, or -1 when
// none does (normal unwritten).
int get_plane_normal(int n, const float coords[3][21], float normal[3]);
// Moves node k of an element or face along the normal by the distance and writes the source's
// value at the moved point into the result (mode 0: located in the listed parts, the sign turned
// once when the first point lies outside; mode 1: in the part of the slot alone).
void get_offset_node_value(int k, const int* nodes, const float coords[3][21], const float normal[3], float distance,
                           float* sign, int mode, int slot, int* hint_type, int* hint_elem, int* hint_part,
                           int nsearch, const int* search, PART* part, int source, int result, int loc, int type,
                           int elem);
// Offset values on a surface part, located in the model's volume parts: 0, or 5 without one.
int pf_offset_variable(PART* part, int source, float distance, int result);

// Tensor workers: (form, input list, result, part). Form 1 takes entry 0 as the tensor; any
// other form takes entries 0 to 5 as the scalars of T11, T22, T33, T12, T13, T23 (an entry below
// 1 is a zero component). The component worker takes (tensor, row, column), the eigen workers
// (tensor, eigenvalue number 1 to 3, largest first). The undefined test looks at T11 (tensor) or
// at every component scalar when the result variable may hold undefined values.
void pf_von_mises(int form, const int* list, int v, PART* part);
void pf_tresca(int form, const int* list, int v, PART* part);
// From 6 or 9 components by the tensor's recorded count; nothing for a tensor without one.
void pf_determinant(int form, const int* list, int v, PART* part);
int pf_tensor(int form, const int* list, int v, PART* part);
int pf_tensor_component(int form, const int* list, int v, PART* part);
int pf_eigenvalue(int form, const int* list, int v, PART* part);
int pf_eigenvector(int form, const int* list, int v, PART* part);

// Complex workers (source, result, part): the real part of the result per component. The
// argument is in degrees in (-180, 180]; the transient response at a phase angle in degrees is
// re cos - im sin. The conjugate and pf_complex fill a complex result; pf_complex takes both
// inputs' real values and sets the result's model frequency. Undefined where the result may
// hold undefined values and the source's first real component (either input's) is undefined.
void pf_complex_mod(int source, int v, PART* part);
void pf_complex_arg(int source, int v, PART* part);
void pf_complex_real(int source, int v, PART* part);
void pf_complex_imag(int source, int v, PART* part);
void pf_complex_conjugate(int source, int v, PART* part);
void pf_complex_transient_response(int source, int v, float angle, PART* part);
void pf_complex(int real, int imag, float frequency, int v, PART* part);

// Gas-dynamics workers. Density and ratio of specific heats: a negative variable number (a null
// storage) stands for the constant. The Mach number takes the momentum, the others the velocity;
// energy is the total energy per unit volume. pf_mach and pf_pressure return 0 when written,
// else the code of the refused check or 11 for an internal energy <= 0 (pf_mach: a per-node pass
// stops there, a per-element pass goes on with the next element type).
int pf_mach(int density, int energy, int momentum, int v, PART* part, float gamma_const, float density_const);
int pf_pressure(int slot, PVAR* density, float density_const, PVAR* energy, PVAR* gamma, float gamma_const,
                PVAR* velocity, PVAR* result);
void pf_temp(int density, int energy, int gamma, int velocity, int v, PART* part, float gas_const,
             float density_const, float gamma_const);
void pf_ptotal(int pressure, int density, int velocity, int v, PART* part, float density_const);
void pf_ke(int density, int velocity, int v, PART* part, float density_const);
// (gamma - 1) rho (e / rho - |v|^2 / 2) at one point, unchecked.
void get_pressure(double density, double energy, double gamma, double vx, double vy, double vz, double* p);

// Border integral of mu n.G.n - p (G the velocity gradient, n the border normal) over the border
// faces of a volume part or the border edges of a surface part, into *out. Per node or per
// element by the velocity's location; a viscosity number not in use and active stands for the
// constant. The pressure and velocity storage are borrowed for three gradient passes and are
// bitwise as before on every return. 0, or the error code with *out unwritten (11 for a negative
// viscosity constant, 14 when the pressure or viscosity is not stored where it is needed).
int pf_normc(PART* part, int result, int pressure, int viscosity, int velocity, float viscosity_const, float* out);
// Normal of the plane of a surface part's border bars (the first usable triangle of the first
// bar's two nodes and a later bar's node), (0, 0, 1) when none is usable; unwritten without bars.
void get_border_plane_normal(const PART* part, double normal[3]);
