#include "elements/deriv.h"

#include "elements/metric.h"
#include "elements/metric_kernels.h"
#include "elements/refelem.h"
#include "model/elemtables.h"

namespace {

constexpr int DERIV_SLOT = 0;  // extrusion slot of the derivative code (main thread)
constexpr int BLOCK = 9;       // doubles per node and output

// 1-based double copies of an element's geometry and field.
struct Gathered {
  double x[REF_MAX_NODES + 1], y[REF_MAX_NODES + 1], z[REF_MAX_NODES + 1];
  double f1[REF_MAX_NODES + 1], f2[REF_MAX_NODES + 1], f3[REF_MAX_NODES + 1];
};

void gather(int n, const int32_t* nodes, float* const* coords, const DerivField* field, Gathered& g) {
  for (int k = 1; k <= n; ++k) {
    const int32_t nd = nodes[k - 1];
    g.x[k] = coords[0][nd];
    g.y[k] = coords[1][nd];
    g.z[k] = coords[2][nd];
    g.f1[k] = field[k][0];
    g.f2[k] = field[k][1];
    g.f3[k] = field[k][2];
  }
}

// The metric's row-major 3 x 3 written transposed into a block: spelled out, as this runs for
// every node of every element.
inline void transpose_into(const double* m, double* block) {
  block[0] = m[0];
  block[1] = m[3];
  block[2] = m[6];
  block[3] = m[1];
  block[4] = m[4];
  block[5] = m[7];
  block[6] = m[2];
  block[7] = m[5];
  block[8] = m[8];
}

// One node's blocks of a surface element at (r, s); new_elem 1 extrudes the element.
template <int Type>
void surface_node(const Gathered& g, double r, double s, int new_elem, PART* part, double* db, double* ib) {
  double jac[6], minv[6] = {0, 0, 0, 0, 0, 0}, area;
  metric_surface<Type>(g.x, g.y, g.z, r, s, jac, minv, &area, METRIC_MODE_ALL, part, new_elem, DERIV_SLOT);
  for (int a = 0; a < 3; ++a) {
    ib[3 * a] = minv[a];
    ib[3 * a + 1] = minv[3 + a];
  }
  double out[6];
  metric_2d_jac<Type>(g.f1, g.f2, g.f3, r, s, out);
  for (int c = 0; c < 3; ++c) {
    db[c] = out[2 * c];
    db[3 + c] = out[2 * c + 1];
  }
}

// Linear elements: the blocks of node 0 hold at every node.
void copy_first_block(int n, double* deriv, double* inv) {
  for (int k = 1; k < n; ++k)
    for (int e = 0; e < BLOCK; ++e) {
      deriv[BLOCK * k + e] = deriv[e];
      inv[BLOCK * k + e] = inv[e];
    }
}

}  // namespace

void deriv_2b_3d(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv,
                 double* inv) {
  Gathered g;
  gather(2, nodes, coords, field, g);
  double jac[3], minv[3] = {0, 0, 0}, len;
  metric_2b_3d(g.x, g.y, g.z, 0.0, jac, minv, &len, METRIC_MODE_ALL, 1, DERIV_SLOT);
  for (int a = 0; a < 3; ++a) inv[3 * a] = minv[a];
  double out[3];
  metric_2b_1d_jac(g.f1, g.f2, g.f3, out);
  for (int c = 0; c < 3; ++c) deriv[c] = out[c];
  copy_first_block(2, deriv, inv);
}

template <int Type>
void deriv_surface(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv, double* inv,
                   PART* part) {
  constexpr int n = Conmany[Type];
  Gathered g;
  gather(n, nodes, coords, field, g);
  if constexpr (Type == Tri03) {
    // Linear: the blocks of one node hold at all three.
    surface_node<Type>(g, 1.0, 0.0, 1, part, deriv, inv);
    copy_first_block(n, deriv, inv);
  } else {
    for (int k = 0; k < n; ++k) {
      const double* rst = Ref_node_rst[Type][k];
      surface_node<Type>(g, rst[0], rst[1], k == 0, part, deriv + BLOCK * k, inv + BLOCK * k);
    }
  }
}

template <int Type>
void deriv_volume(const int32_t* nodes, float* const* coords, const DerivField* field, double* deriv,
                  double* inv) {
  constexpr int n = Conmany[Type];
  Gathered g;
  gather(n, nodes, coords, field, g);
  for (int k = 0; k < n; ++k) {
    const double* rst = Ref_node_rst[Type][k];
    double jac[9], minv[9], meas;
    // A degenerate node writes no inverse: the caller's zeros stay.
    if (metric_kernel::volume<Type>(g.x, g.y, g.z, rst[0], rst[1], rst[2], jac, minv, &meas, METRIC_MODE_ALL) == 1) {
      transpose_into(minv, inv + BLOCK * k);
    }
    double fj[9], finv[9], fmeas;
    metric_kernel::volume<Type>(g.f1, g.f2, g.f3, rst[0], rst[1], rst[2], fj, finv, &fmeas, METRIC_MODE_JACOBIAN);
    transpose_into(fj, deriv + BLOCK * k);
  }
}

// The entries of deriv.h, one per type.
#define DERIV_SURFACE(T) template decltype(deriv_surface<T>) deriv_surface<T>;
#define DERIV_VOLUME(T) template decltype(deriv_volume<T>) deriv_volume<T>;
REF_SURFACE_TYPES(DERIV_SURFACE)
REF_VOLUME_TYPES(DERIV_VOLUME)
#undef DERIV_VOLUME
#undef DERIV_SURFACE
