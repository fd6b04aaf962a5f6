/*
 * Averages 3-component vectors per node and scales each average to unit length. smooth_begin
 * provides zeroed slots 0..n, the add functions sum vectors and count them per slot, smooth_them
 * or smooth_them_into turns the sums into unit vectors in place, and the get functions read them
 * until smooth_end frees the memory. All of this works on one shared set of slots without a lock,
 * so only one smoothing can be in progress at a time and adds must not run in parallel.
 */
#include "server/smooth.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/errors.h"
#include "server/server.h"
#include "server/widelanes.h"

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

// Slots allocated, which can be more than the current n + 1 because smooth_begin keeps a larger
// block. 0 means nothing is allocated.
int Smooth_size = 0;
float** Smooth_sums = nullptr;
int16_t* Smooth_counts = nullptr;

namespace {

// The block that the slot pointers of Smooth_sums point into: slot i is its triple i, so the
// loops index it directly instead of loading the slot's pointer first.
float* Sum_block = nullptr;

constexpr int16_t COUNT_MAX = INT16_MAX;  // counts stop here instead of wrapping negative

// Reports a node outside the slots through Cx_err and CX_ERROR. With no slots allocated every node
// is refused, so a call before smooth_begin does not reach the null arrays.
bool slot_ok(int node, const char* func) {
  if (node >= 0 && node < Smooth_size) return true;
  Cx_err = CXE_CHECK;
  snprintf(Cx_err_msg, sizeof Cx_err_msg, "Node %d outside the %d smoothing slots", node, Smooth_size);
  CX_ERROR(func, Cx_err_msg);
  return false;
}

// cx_alloc_should_fail lets a failure be simulated; callers see the same null as for a real one.
void* smooth_calloc(size_t n, size_t size) { return cx_alloc_should_fail() ? nullptr : calloc(n, size); }
// For memory that is filled at once: zeroing it first would be a second pass over it.
void* smooth_malloc(size_t n, size_t size) { return cx_alloc_should_fail() ? nullptr : malloc(n * size); }

}  // namespace

// Makes slots 0..n ready and returns 1, or 0 when memory runs out. A large enough block is reused
// and only its first n + 1 slots are cleared: with 101 slots, n = 50 clears 0 to 50 and leaves the
// rest as they were, so later calls must stay within the same n.
int smooth_begin(int n) {
  int slots = n + 1;
  if (Smooth_size >= slots) {
    if (slots > 0) {
      memset(Smooth_counts, 0, static_cast<size_t>(slots) * sizeof(int16_t));
      memset(Smooth_sums[0], 0, static_cast<size_t>(slots) * 3 * sizeof(float));
    }
    return 1;
  }
  // The smaller block goes first. The globals are set again only after all three allocations
  // succeed, so a failure leaves a consistent empty state with Smooth_size 0.
  smooth_end();
  size_t m = static_cast<size_t>(slots);
  float* block = static_cast<float*>(smooth_calloc(3 * m, sizeof(float)));
  if (!block) {
    Cx_err = CXE_MEMORY;
    CX_ERROR("smooth_begin", D2FASTCALLOC_BLOCK_FAILED);
    return 0;
  }
  float** rows = static_cast<float**>(smooth_malloc(m, sizeof(float*)));
  if (!rows) {
    Cx_err = CXE_MEMORY;
    CX_ERROR("smooth_begin", D2FASTCALLOC_ROW_FAILED);
    free(block);
    return 0;
  }
  int16_t* counts = static_cast<int16_t*>(smooth_calloc(m, sizeof(int16_t)));
  if (!counts) {
    free(rows);
    free(block);
    return 0;
  }
  for (size_t i = 0; i < m; ++i) rows[i] = block + 3 * i;
  Smooth_sums = rows;
  Sum_block = block;
  Smooth_counts = counts;
  Smooth_size = slots;
  return 1;
}

namespace {

// The first vector of a slot is taken as it is (a -0.0 stays -0.0), later ones are summed.
inline void add_to_slot(const float* v, int node) {
  // No range check here: the caller must have made sure that node is an existing slot.
  float* s = Sum_block + 3 * static_cast<size_t>(node);
  if (Smooth_counts[node] == 0) {
    s[0] = v[0];
    s[1] = v[1];
    s[2] = v[2];
  } else {
    s[0] += v[0];
    s[1] += v[1];
    s[2] += v[2];
  }
  // At the cap the sums still grow while the count stands still. The mean then comes out too long,
  // but scaling to unit length removes that factor and the direction stays right.
  if (Smooth_counts[node] < COUNT_MAX) ++Smooth_counts[node];
}

}  // namespace

void smooth_add(const float* v, int node) {
  if (!slot_ok(node, "smooth_add")) return;
  add_to_slot(v, node);
}

// Adds one vector to each listed node. Unlike smooth_add it skips nodes below 1 or above last
// without a message; a node listed twice gets the vector twice.
void smooth_add_nodes(const float* v, const int32_t* nodes, int m, int last) {
  if (last >= Smooth_size) last = Smooth_size - 1;
  for (int k = 0; k < m; ++k)
    if (nodes[k] >= 1 && nodes[k] <= last) add_to_slot(v, nodes[k]);
}

namespace {

// The mean of a counted slot made unit length, in place.
inline void unit_mean(float* s, int c) {
  // A sum of (0, 0, 6) with count 2 becomes (0, 0, 3) and then (0, 0, 1). Vectors that cancel out
  // leave a length below Machine_Eps and give a zero vector instead of a division by nearly
  // nothing.
  float fc = static_cast<float>(c);
  s[0] /= fc;
  s[1] /= fc;
  s[2] /= fc;
  float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  if (len < Machine_Eps) {
    s[0] = s[1] = s[2] = 0.0f;
  } else {
    s[0] /= len;
    s[1] /= len;
    s[2] /= len;
  }
}

}  // namespace

// Does for m vectors what smooth_add_nodes does for one: vector l is taken from the three
// component arrays n[0..2] and goes to the k nodes in rows[l].
void smooth_add_rows(const float* const* n, const int32_t* const* rows, int m, int k, int last) {
  if (last >= Smooth_size) last = Smooth_size - 1;
  for (int l = 0; l < m; ++l) {
    const float v[3] = {n[0][l], n[1][l], n[2][l]};
    const int32_t* nodes = rows[l];
    for (int j = 0; j < k; ++j)
      if (nodes[j] >= 1 && nodes[j] <= last) add_to_slot(v, nodes[j]);
  }
}

// Slots without a vector are skipped and stay zero. The counts are kept for smooth_get_by_node, so
// further adds would land on top of unit vectors; a new set starts with smooth_begin.
int smooth_them(int n) {
  int last = n < Smooth_size ? n : Smooth_size - 1;
  for (int i = 0; i <= last; ++i) {
    int c = Smooth_counts[i];
    if (c != 0) unit_mean(Sum_block + 3 * static_cast<size_t>(i), c);
  }
  return n + 1;
}

namespace {

#ifdef CORVEXA_WIDE_LANES
constexpr int LANES = 8;

// smooth_them_into for slots first.. eight at a time up to last (the same IEEE operations per
// slot, nothing fused); the first slot left.
CORVEXA_WIDE int them_into_wide(int first, int last, float* const* rows) {
  const __m256 eps = _mm256_set1_ps(Machine_Eps), zero = _mm256_setzero_ps();
  int i = first;
  // Runs only while a full group of eight fits: from 1 to 20 it handles 1-8 and 9-16 and returns
  // 17 for the scalar loop.
  for (; i + LANES - 1 <= last; i += LANES) {
    alignas(32) float x[LANES], y[LANES], z[LANES], fc[LANES];
    const float* s = Sum_block + 3 * static_cast<size_t>(i);
    for (int l = 0; l < LANES; ++l) {
      x[l] = s[3 * l];
      y[l] = s[3 * l + 1];
      z[l] = s[3 * l + 2];
      fc[l] = static_cast<float>(Smooth_counts[i + l]);
    }
    const __m256 c = _mm256_load_ps(fc);
    // An empty slot divides by zero below; this mask turns whatever comes out into 0.0.
    const __m256 counted = _mm256_cmp_ps(c, zero, _CMP_NEQ_OQ);
    __m256 vx = _mm256_div_ps(_mm256_load_ps(x), c), vy = _mm256_div_ps(_mm256_load_ps(y), c),
           vz = _mm256_div_ps(_mm256_load_ps(z), c);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy)), _mm256_mul_ps(vz, vz));
    const __m256 len = _mm256_sqrt_ps(sum);
    // "Not less than" is also true for a NaN length, so NaN passes through just as it does in
    // unit_mean.
    const __m256 keep = _mm256_and_ps(counted, _mm256_cmp_ps(len, eps, _CMP_NLT_UQ));
    vx = _mm256_and_ps(_mm256_div_ps(vx, len), keep);
    vy = _mm256_and_ps(_mm256_div_ps(vy, len), keep);
    vz = _mm256_and_ps(_mm256_div_ps(vz, len), keep);
    _mm256_storeu_ps(rows[0] + i, vx);
    _mm256_storeu_ps(rows[1] + i, vy);
    _mm256_storeu_ps(rows[2] + i, vz);
    _mm256_store_ps(x, vx);
    _mm256_store_ps(y, vy);
    _mm256_store_ps(z, vz);
    float* out = Sum_block + 3 * static_cast<size_t>(i);
    for (int l = 0; l < LANES; ++l) {
      // Empty slots are not written back, as in the scalar path.
      if (fc[l] == 0.0f) continue;
      out[3 * l] = x[l];
      out[3 * l + 1] = y[l];
      out[3 * l + 2] = z[l];
    }
  }
  return i;
}
#endif

}  // namespace

// Does the work of smooth_them and also copies slots 1..n into the three component arrays, which
// need n + 1 entries each; entry 0 is not written. Nodes without a vector, or beyond the slots,
// get zeros.
int smooth_them_into(int n, float* const* rows) {
  int last = n < Smooth_size ? n : Smooth_size - 1;
  if (last >= 0 && Smooth_counts[0] != 0) unit_mean(Sum_block, Smooth_counts[0]);
  int i = 1;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) i = them_into_wide(1, last, rows);
#endif
  for (; i <= n; ++i) {
    float v[3] = {0.0f, 0.0f, 0.0f};
    const int c = i <= last ? Smooth_counts[i] : 0;
    if (c != 0) {
      float* s = Sum_block + 3 * static_cast<size_t>(i);
      unit_mean(s, c);
      v[0] = s[0];
      v[1] = s[1];
      v[2] = s[2];
    }
    rows[0][i] = v[0];
    rows[1][i] = v[1];
    rows[2][i] = v[2];
  }
  return n + 1;
}

// Gives the raw sum before smoothing and the unit vector after it, and returns the count, which
// stops at 32767. A bad node is reported and gives a zero vector and 0.
int smooth_get_by_node(float* out, int node) {
  if (!slot_ok(node, "smooth_get_by_node")) {
    out[0] = out[1] = out[2] = 0.0f;
    return 0;
  }
  const float* s = Smooth_sums[node];
  out[0] = s[0];
  out[1] = s[1];
  out[2] = s[2];
  return Smooth_counts[node];
}

// out needs room for 3 * m floats. The result is m even if some nodes were refused; those get zero
// vectors.
int smooth_get(int m, const int* nodes, float* out) {
  for (int i = 0; i < m; ++i) smooth_get_by_node(out + 3 * i, nodes[i]);
  return m;
}

void smooth_end() {
  if (Smooth_size == 0) return;
  free(Smooth_counts);
  // Smooth_sums[0] is the start of the one block behind all slots, so it must be freed before the
  // pointer table it is read from.
  if (Smooth_sums) free(Smooth_sums[0]);
  free(Smooth_sums);
  Smooth_counts = nullptr;
  Smooth_sums = nullptr;
  Sum_block = nullptr;
  Smooth_size = 0;
}
