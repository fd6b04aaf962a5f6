// Stream function of a 2D flow on one surface part: a flood fill over the 2D elements that adds
// edge mass fluxes to an already valued neighbour, then fifty under-relaxed Jacobi sweeps against
// all edge fluxes. Per node or per element, at the location of the result variable.
#pragma once

#include "model/part.h"

inline constexpr int STREAM_SWEEPS = 50;          // relaxation sweeps after the flood fill
inline constexpr double STREAM_RELAX = 0.9;       // under-relaxation factor of a sweep

// The worker: velocity (vector) and density (scalar; negative: the constant stands in) variable
// numbers, the result variable, the part. 1 when computed (or the result is neither per node nor
// per element), -1 when the part is not eligible (volume elements, no 2D element, all cells
// blanked, inputs at different locations) or a step failed.
int pf_stream(int velocity, int density, int v, PART* part, float density_const);

// Unit normal from the element's first three nodes; left unscaled when its length is tiny.
void elem_unit_normal(PART* part, const int* nodes, double* nx, double* ny, double* nz);
// Mass flux across the straight edge from local node `from` to `to` (per-node inputs); the ends'
// undefined flags are set where their inputs are undefined, and the flux is Undef_value_dbl.
double edge_mass_flux(int from, int to, const int* nodes, PART* part, int velocity, int density,
                      double density_const, const double* normal, int* from_undef, int* to_undef);
// Fluxes from corner a to the mid-side node and from it to corner b of a three-node edge.
void quadratic_edge_mass_flux(int a, int b, int mid, const int* nodes, PART* part, int velocity, int density,
                              double density_const, const double* normal, double* flux_am, double* flux_mb,
                              int* a_undef, int* b_undef, int* mid_undef);
// Mass flux between element 0 and its neighbour 1 across the side from..to of element 0 (per-
// element inputs); d is taken between the two element centres.
double element_pair_mass_flux(int from, int to, const int* nodes, PART* part, int velocity, int density,
                              double density_const, const int types[2], const int elems[2], const double normals[6],
                              int* first_undef, int* second_undef);

// Handlers of "compute stream", "compute node from elem" and "compute elem from node" (the
// conversions receive the target before the name).
int compute_stream();
int compute_node_from_elem();
int compute_elem_from_node();
