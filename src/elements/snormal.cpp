/*
 * Computes a unit normal for one surface, border or n-sided element, and steps a small random
 * generator. get_simple_normal first picks a node list from one of three sources, then checks
 * every node before it reads a coordinate or writes to normal, and last tries the corners in order
 * until one gives a usable cross product. erand0 is independent of it and shares no state: the
 * caller's variable carries the sequence.
 */
#include "elements/snormal.h"

#include <cmath>

#include "model/elemtables.h"
#include "model/part.h"
#include "server/server.h"
#include "server/vecutil.h"

namespace {

constexpr float NO_NORMAL_LENGTH = 1e-6f;  // divisor when no corner gives a usable normal
constexpr int MIN_POLYGON = 3;             // corners a normal needs

constexpr int32_t ERAND_MULTIPLIER = 69621;
constexpr int32_t ERAND_MODULUS = 2147483647;  // 2^31 - 1
constexpr int32_t ERAND_QUOTIENT = 30845;      // modulus / multiplier
constexpr int32_t ERAND_REMAINDER = 23902;     // modulus % multiplier
constexpr int32_t ERAND_MASK = 123495867;
constexpr double ERAND_SCALE = 4.656612875245797e-10;  // 1 / modulus

bool do_nsided() { return Do_nsided != 0; }

}  // namespace

int get_simple_normal(int slot, int type, int index, int border, float* normal, int nsided) {
  if (type < Tri03) return 1;
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || index < 0) return 1;
  PART* p = Parts[slot];
  // The mode lives in this call only, so the function may run on any thread.
  const bool nsided_mode = !border && nsided && do_nsided() && p->nsided_on;
  const int32_t* nodes = nullptr;
  int m = 0;
  int buffer[8];
  if (border) {
    if (type >= NBORD_TYPES || index >= p->nbord[type] || !p->ele_con_border[type] || !p->border_map) return 1;
    nodes = p->ele_con_border[type][index];
    m = Conmany[type];
  } else if (nsided_mode) {
    // The type argument no longer matters here: index counts rows of the Nsided table.
    if (index >= p->ne[Nsided] || !p->ele_con[Nsided]) return 1;
    const int32_t* row = p->ele_con[Nsided][index];
    m = row[0];
    // The row holds its count first, so m nodes need m + 1 columns: with 9 columns, m may be at
    // most 8.
    if (m < MIN_POLYGON || m >= p->ele_con_cols[Nsided]) return 1;
    nodes = row + 1;
  } else {
    if (type == Nsided || type > End2D) return 1;  // an n-sided row is not a fixed-width row
    if (p->structure == 0 && (index >= p->ne[type] || !p->ele_con[type])) return 1;
    int* got = nullptr;
    if (get_element_nodes(slot, type, index, buffer, &m, &got) != 1) return 1;
    nodes = got;
  }
  auto node = [&](int k) {
    const int32_t n = nodes[k];
    if (!border) return n;
    // Node numbers start at 1, so the 0 for an unmapped border node fails the range check below.
    return n >= 1 && n <= p->nbord_nodes ? p->border_map[n] : 0;
  };
  for (int k = 0; k < m; ++k) {
    const int32_t n = node(k);
    if (n < 1 || n > p->nnode) return 1;
  }
  const float* x = p->coords[0];
  const float* y = p->coords[1];
  const float* z = p->coords[2];
  bool found = false;
  float len = 0.0f;
  for (int k = 0; k < m && !found; ++k) {
    // Neighbours wrap around: with m = 4, corner 0 uses nodes 1 and 3, and corner 3 uses 0 and 2.
    const int c = node(k), nx = node(k + 1 < m ? k + 1 : 0), pv = node(k > 0 ? k - 1 : m - 1);
    float a[3] = {x[nx] - x[c], y[nx] - y[c], z[nx] - z[c]};
    float b[3] = {x[pv] - x[c], y[pv] - y[c], z[pv] - z[c]};
    // With both edges scaled first, len is the sine of the corner angle, so the threshold does not
    // depend on element size.
    normlz(a);
    normlz(b);
    normal[0] = a[1] * b[2] - b[1] * a[2];
    normal[1] = b[0] * a[2] - a[0] * b[2];
    normal[2] = a[0] * b[1] - b[0] * a[1];
    const double nx2 = normal[0], ny2 = normal[1], nz2 = normal[2];
    len = static_cast<float>(std::sqrt(nx2 * nx2 + ny2 * ny2 + nz2 * nz2));
    found = len > Machine_Eps_Double;
  }
  // Reached with no usable corner, normal still holds the last corner's product; the substitute
  // avoids dividing by zero.
  if (len < Machine_Eps_Double) len = NO_NORMAL_LENGTH;
  for (int c = 0; c < 3; ++c) normal[c] /= len;
  return found ? 0 : 1;
}

float erand0(int32_t& state) {
  // State 233 gives s = 123495762 and k = 4003, then v = 1521407261 and a result near 0.7085.
  int64_t s = state ^ ERAND_MASK;
  // Schrage's factorisation keeps every step within 32 bits for states of the generator's
  // range; 64-bit arithmetic keeps any other state defined too.
  const int64_t k = s / ERAND_QUOTIENT;
  s = int64_t{ERAND_MULTIPLIER} * (s - k * ERAND_QUOTIENT) - int64_t{ERAND_REMAINDER} * k;
  if (s < 0) s += ERAND_MODULUS;
  const int32_t v = static_cast<int32_t>(s);
  // Rounding to float can turn the largest v into exactly 1.0, so the upper bound is inclusive.
  const float result = static_cast<float>(static_cast<long double>(v) * ERAND_SCALE);
  state = v ^ ERAND_MASK;
  return result;
}
