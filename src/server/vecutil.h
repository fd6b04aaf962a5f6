// Small numeric routines: 3-vectors, 4x4 transforms, coordinate systems, 2-D segment tests,
// complex numbers, angle units and byte order.
//
// Matrices are 16 values row by row, element (i, j) at 4i + j. Points are row vectors, p' = p M,
// with the translation in row 3; a transform A followed by B is A B. Angles are in radians.
// Cylindrical coordinates are (r, theta, z), theta from +x towards +y in [0, 2 pi); spherical
// ones (r, theta, phi) with theta the polar angle from +z and phi the azimuth.
#pragma once

#include <cstdint>

void cross_prod(const float* a, const float* b, float* out);
void cross_prod_double(const double* a, const double* b, double* out);
float dot_prod(const float* a, const float* b);
double dot_prod_double(const double* a, const double* b);
// Scales v to unit length in place; a zero vector stays as it is.
void normlz(float* v);
void normlz_d(double* v);

void init_matrix(float* m);
void init_matrix_d(double* m);
// c = a b over the top-left n x w block with inner size k (row stride 4); c must not overlap a
// or b. Returns n.
int mult_matrix(const float* a, const float* b, float* c, int n, int k, int w);
int mult_matrix_d(const double* a, const double* b, double* c, int n, int k, int w);
// p (3 components) replaced by p m.
void premult(float* p, const float* m);
void premult_d(double* p, const double* m);
// m replaced by its inverse (Gauss-Jordan). Entries below 1e-9 (float) or 1e-10 (double) in
// magnitude count as 0. A singular matrix is not reported; the result is what the elimination
// leaves.
void inv4x4(float* m);
void inv4x4_d(double* m);

// out = (r, theta, z) of p; a y within 1e-6 of 0 is set to 0 in p itself.
void cartesian_to_cylindrical(float* p, float* out);
void cartesian_to_cylindrical_d(double* p, double* out);
void cartesian_to_spherical(const float* p, float* out);
void cylindrical_to_cartesian(const float* c, float* out);
void spherical_to_cartesian(const float* s, float* out);

// Distance from P to the segment A-B; *side as side_of_seg. A segment of length 0 gives the
// distance to its end point.
float distance_to_seg(double ax, double ay, double bx, double by, double px, double py, int* side);
// 1 when P lies left of the directed line A to B, -1 right of it, 0 within Machine_Eps_SQ of it.
int side_of_seg(double ax, double ay, double bx, double by, double px, double py);

float complex_modulus(float re, float im);
// Angle in (-pi, pi]; 0 for (0, 0).
float complex_argument(float re, float im);
float to_degrees(float radians);
float to_radians(float degrees);

// The int held in 4 bytes, most significant first.
int ToInt(const void* bytes);
// Reverse 4 or 8 bytes in place; return the pointer.
void* dec_swap_bytes(void* p);
void* dec_swap_bytes_double(void* p);
// Conversion hook for doubles of a foreign floating-point format; no conversion exists: 0.0.
float ieee_dbl_to_native_float(uint32_t word);
