// Velocity-gradient tools shared by the mesh-derivative workers: the nodal derivative routine of
// an element type, the physical gradient at an element node, and element centroids. Fixed-size
// working arrays, so a worker allocates nothing per element.
#pragma once

#include <cstdint>

#include "elements/deriv.h"
#include "model/part.h"
#include "model/pvar.h"

inline constexpr int GRAD_MAX_NODES = 20;  // hexa20

// Working arrays of one element: field vectors at local nodes 1..n, derivative factors per node.
struct ElemGrad {
  DerivField field[GRAD_MAX_NODES + 1];
  double deriv[9 * GRAD_MAX_NODES];
  double inv[9 * GRAD_MAX_NODES];
};

// True for the types with a derivative routine (tria3 to hexa20).
bool has_node_derivs(int type);
// Clears the factors of n nodes and runs the routine of the type; false for a type without one.
bool elem_node_derivs(PART* part, int type, const int32_t* nodes, int n, ElemGrad& w);
// Loads the field of an element's n nodes from a per-node vector storage; false when one node's
// first component is undefined while the storage says it has undefined values.
bool load_node_vectors(const PVAR* source, const int* nodes, int n, ElemGrad& w);
// Physical gradient at local node k (0-based): G[3c + a] = d v_c / d x_a.
inline void node_gradient(const ElemGrad& w, int k, double G[9]) {
  const double* d = w.deriv + 9 * k;
  const double* j = w.inv + 9 * k;
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) G[3 * c + a] = d[c] * j[3 * a] + d[3 + c] * j[3 * a + 1] + d[6 + c] * j[3 * a + 2];
}
// Mean of the listed nodes' coordinates, summed in float.
void elem_centroid(PART* part, int type, int index, int n, const int* nodes, float* x, float* y, float* z);
// The element types a mesh worker visits: tria3 to hexa20 on an unstructured part (n-sided too for
// a per-element result when the part carries them), the cell type alone on a structured one.
struct GradRange {
  int first;
  int last;
};
GradRange grad_range(const PART* part, int loc);
// Element numbers a worker visits of a type: every cell number of a structured part.
inline int grad_elements(const PART* part, int type) { return part->structure != 0 ? part->ncells : part->ne[type]; }
// Sides an element of the type has in the neighbour maps.
int elem_sides(int type);
// The element across side s (its type in *nt), or -1: the part's neighbour map for an
// unstructured part (built by the caller), the face neighbour for a structured one.
int elem_neighbor(PART* part, int slot, int type, int elem, int side, int* nt);
