// Element measures and the reductions of a variable over a list of parts to one constant:
// length, area and volume of a part, the spatial mean and the line, surface and volume
// integrals. The reductions read the model only and allocate nothing.
#pragma once

#include "model/part.h"

// Point lists: one address of three doubles (x, y, z) per local node, in the element's order.
double polyline_length(int n, double* const* pts);
// The fan from the first corner, each triangle unsigned; pts in boundary order.
double polygon_area(int n, double* const* pts);
// Solid types 7..14, pts of every node in local order: the sum of the fixed tetrahedra.
double elem_volume_by_tets(int type, double* const* pts);
// Twelve doubles, corners 0..3: |(a x b) . c| / 6.
double tet_volume(const double* corners);

// Modes of pf_volume.
inline constexpr int PF_LENGTH = 0;
inline constexpr int PF_AREA = 1;
inline constexpr int PF_VOLUME = 2;
// Measures one part: mode 0 own bar length and feature-bar length, mode 1 own surface area and
// border area, mode 2 solid volume. Every output is set to 0 first; var is not used.
void pf_volume(PART* part, int var, float* volume, float* area, float* length, float* border_area,
               float* feature_length, int mode);

// Reductions over client parts. cls 0 scalar, 1 vector (anything else gives 0); component for a
// vector 0..2, 3 the magnitude, else 0 for every element. result_var is not used.
// The mean is Undef_value when nothing was measured.
float spat_mean(int count, const int* parts, int result_var, int cls, int source, int component);
float line_integral(int count, const int* parts, int result_var, int cls, int source, int component);
float surface_integral(int count, const int* parts, int result_var, int cls, int source, int component);
float volume_integral(int count, const int* parts, int result_var, int cls, int source, int component);
// The double sum that volume_integral rounds: up to 8192 elements of a type, each element's
// measure times its centre value added in element order from 0.
double volume_integral_sum(int count, const int* parts, int cls, int source, int component);
