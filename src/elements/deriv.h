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

#include "model/elemtables.h"

struct PART;

using DerivField = double[3];

void deriv_2b_3d(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);

// Surface types (Tri03..Qua08) and volume types (Tet04..Hex20): one template per form over the
// element type; the deriv_* names are its entries per type.
template <int Type>
void deriv_surface(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv,
                   PART* part);
inline constexpr auto& deriv_3t = deriv_surface<Tri03>;
inline constexpr auto& deriv_6t = deriv_surface<Tri06>;
inline constexpr auto& deriv_4q = deriv_surface<Qua04>;
inline constexpr auto& deriv_8q = deriv_surface<Qua08>;

template <int Type>
void deriv_volume(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv);
inline constexpr auto& deriv_4t = deriv_volume<Tet04>;
inline constexpr auto& deriv_10t = deriv_volume<Tet10>;
inline constexpr auto& deriv_5p = deriv_volume<Pyr05>;
inline constexpr auto& deriv_13p = deriv_volume<Pyr13>;
inline constexpr auto& deriv_6w = deriv_volume<Pen06>;
inline constexpr auto& deriv_15w = deriv_volume<Pen15>;
inline constexpr auto& deriv_8h = deriv_volume<Hex08>;
inline constexpr auto& deriv_20h = deriv_volume<Hex20>;
