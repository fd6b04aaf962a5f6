// Nodal derivatives: for one element, at each of its nodes, the two factors of a physical
// derivative of a field given at the element's nodes. The derivative of field component c
// along axis a at node k is the sum over b of inv[9k + 3a + b] * deriv[9k + 3b + c].
//
// nodes: the element's connectivity row (1-based node numbers, local node order).
// coords: the part's x, y, z float rows by node number.
// field: three doubles per local node, field[k] for local node k = 1..n (field[0] unused).
// deriv, inv: 9 doubles per local node, node k (0-based) at 9k, zeroed by the caller; rows of
//   deriv are r, s, t and columns the field components; rows of inv are x, y, z and columns
//   r, s, t. Surface members write only rows/columns r and s, the bar member only r; a node
//   where the geometry is degenerate (always the apex of a pyramid) keeps a zero inverse.
//
// The bar and surface members use extrusion slot 0 (main thread only) and may set the planar
// normal of part.
#pragma once

#include <cstdint>

struct PART;

using DerivField = double[3];

void deriv_2b_3d(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_3t(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv, PART* part);
void deriv_6t(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv, PART* part);
void deriv_4q(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv, PART* part);
void deriv_8q(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv, PART* part);
void deriv_4t(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_10t(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_5p(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_13p(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_6w(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_15w(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_8h(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
void deriv_20h(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
