// Variables of the structured results reader: the file's variable list and its vectors, the step
// scan, whole-variable reads (cell values carried to the nodes) and single node values.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/estetread.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

std::vector<std::array<char, EST_NAME_ROW>> Namevar, Unitvar;
// Registered variables carry an index into these two tables, not a file variable number, so the
// order of their entries must not change once finish_vector_build has registered them.
std::vector<int> Estscan;
std::vector<std::array<int, 3>> Estvecn;
std::vector<std::string> Scalar_desc;
std::vector<std::string> Vector_desc;
int Estet_names_ready = 0;

namespace {

// Payload words read at the start of a step; only the first, the time, is used.
constexpr int STEP_WORDS = 3;
constexpr int TIME_GROW = 100;  // step times are gathered in blocks of this many

int nvars() { return Nbv1 + Nbv2; }

// After the close hook the file is opened again from the name the client gave.
bool ensure_file() {
  if (Estet_file) return true;
  if (!Estet_fname[0]) return false;
  // The path is fixed up in a local copy, so Estet_fname keeps the name as the client gave it and
  // can serve again at the next reopening.
  char path[FILENAME_BUF + 1] = {};
  snprintf(path, sizeof path, "%s", Estet_fname);
  fix_filename_path(path);
  int st = 0;
  Estet_file = path[0] ? cx_fopen(path, 'r', &st) : nullptr;
  return Estet_file != nullptr;
}

// Reads from the current file position. The words are swapped only after a complete read, so after
// a failure the contents of out must not be used; n = 0 succeeds without reading.
bool read_floats(float* out, size_t n) {
  if (n > 0 && fread(out, 4, n, Estet_file) != n) return false;
  if (SwapBytes) estet_swap_words(out, n);
  return true;
}

// A client name: no leading or trailing blanks, illegal characters replaced.
std::string client_name(const char* text) {
  char buf[EST_DESC_LEN + 1] = {};
  char src[EST_DESC_LEN + 1] = {};
  snprintf(src, sizeof src, "%s", text);
  strip_pre_post_chars(src, buf, ' ');
  // Cuts the name to 79 characters, so that with its NUL it fits the fixed row send_row sends.
  buf[EST_DESC_LEN - 1] = '\0';
  replace_illegal(buf);
  return buf;
}

// Sends a full row of EST_DESC_LEN bytes whatever the length of the text: the zeroed buffer pads
// short names, and a long one is cut at 79 bytes so that a NUL remains.
void send_row(const std::string& s) {
  char buf[EST_DESC_LEN] = {};
  memcpy(buf, s.data(), s.size() < EST_DESC_LEN - 1 ? s.size() : EST_DESC_LEN - 1);
  ccsstr(Isockt, buf, EST_DESC_LEN);
}

// Callers tell the two failures apart: CXE_READ means the step could not be positioned, which
// readestet_resu takes as the end of the steps, and -1 means its header could not be read.
int read_step_time(int step, float* time) {
  if (estet_seek_step(step) != 0) return CXE_READ;
  int32_t w[STEP_WORDS];
  // The 4 bytes skipped are the length marker in front of the Fortran record's payload.
  if (cx_fseek(Estet_file, 4, SEEK_CUR) != CXF_OK || fread(w, 4, STEP_WORDS, Estet_file) != STEP_WORDS) return -1;
  if (SwapBytes) swap4(&w[0]);
  float t;
  memcpy(&t, &w[0], 4);
  if (time) *time = t;
  return 0;
}

// Index in a cell record that has one extra layer of cells around the grid, (IM+1)(JM+1)(KM+1)
// values in all. With Im = {3, 4, 5}, cell (1, 2, 1) is 1 + 4 * (2 + 5 * 1) = 29. The 64-bit
// arithmetic keeps file offsets built from it from overflowing.
int64_t ext_index(int ci, int cj, int ck) {
  return ci + (static_cast<int64_t>(Im[0]) + 1) * (cj + (static_cast<int64_t>(Im[1]) + 1) * ck);
}

// Fraction of a node between the centres of the cells on either side of it along one line.
inline float centre_fraction(const float* c, size_t n, size_t stride) {
  // Needs a neighbour on both sides, so callers use it for inner nodes only. For coordinates 0, 1,
  // 3 the centres are 0.5 and 2, and the middle node gets (1 - 0.5) / 1.5 = 1/3.
  const float lo = (c[n] + c[n - stride]) / 2.0f, hi = (c[n + stride] + c[n]) / 2.0f;
  const float d = hi - lo;
  // Coinciding centres would divide by about zero; the node is then taken as halfway.
  if (std::fabs(d) <= Machine_Eps) return 0.5f;
  return (c[n] - lo) / d;
}

// Working cells and their mask, kept between reads so a history of cell reads does not fault
// fresh pages in every time. The mask has 16 bytes of room behind it for the wide loads.
std::vector<float> Cells;
// Indexed like Cells, one byte of 0 or 1 per extended cell, so that adding the bytes of a node's
// eight cells gives its count of valid ones.
std::vector<unsigned char> Valid;
std::vector<unsigned char> Active;  // per node: indicator 1

constexpr size_t PAD = 16;

// Valid extended cells: inside the grid with at least one active corner.
void mark_valid_cells(size_t c) {
  const int I = Im[0], J = Im[1], K = Im[2];
  const size_t sj = static_cast<size_t>(I) + 1, sk = sj * (static_cast<size_t>(J) + 1);
  const size_t nodes = static_cast<size_t>(I) * J * K;
  const int* P = Pindic.data();
  unsigned char* A = Active.data();
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi32(1);
  // Each comparison gives -1 or 0, which the saturating packs preserve in order down to bytes; the
  // AND with 1 then leaves the same 0 or 1 as the scalar loop that finishes the row.
  for (; n + 16 <= nodes; n += 16) {
    const __m128i* q = reinterpret_cast<const __m128i*>(P + n);
    const __m128i a = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(q), one),
                                      _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), one));
    const __m128i b = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(q + 2), one),
                                      _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(A + n), _mm_and_si128(_mm_packs_epi16(a, b), _mm_set1_epi8(1)));
  }
#endif
  for (; n < nodes; ++n) A[n] = P[n] == 1;
  // The buffer may hold the mask of an earlier read. The loops below start at 1 and stop short of
  // I, J and K, so the outer layer of cells keeps this 0 and never counts as valid.
  memset(Valid.data(), 0, c);
  for (int ck = 1; ck < K; ++ck)
    for (int cj = 1; cj < J; ++cj) {
      // Extended cell ci lies between nodes ci - 1 and ci, and likewise in j and k, so cell (1, 1,
      // 1) has nodes 0 and 1 of each direction as corners. The four pointers are the node rows
      // along its i edges.
      const unsigned char* r00 = A + static_cast<size_t>(I) * ((cj - 1) + static_cast<size_t>(J) * (ck - 1));
      const unsigned char* r10 = r00 + I;
      const unsigned char* r01 = r00 + static_cast<size_t>(I) * J;
      const unsigned char* r11 = r01 + I;
      unsigned char* m = &Valid[sj * cj + sk * ck];
      int ci = 1;
#if defined(__SSE2__)
      auto at = [](const unsigned char* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); };
      for (; ci + 16 <= I; ci += 16) {
        const int a = ci - 1;
        const __m128i x = _mm_or_si128(_mm_or_si128(at(r00 + a), at(r00 + ci)), _mm_or_si128(at(r10 + a), at(r10 + ci)));
        const __m128i y = _mm_or_si128(_mm_or_si128(at(r01 + a), at(r01 + ci)), _mm_or_si128(at(r11 + a), at(r11 + ci)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m + ci), _mm_or_si128(x, y));
      }
#endif
      for (; ci < I; ++ci) {
        // The flags are 0 or 1, so the OR of the eight corners is again 0 or 1, as the later
        // counting needs.
        const int a = ci - 1;
        m[ci] = r00[a] | r00[ci] | r10[a] | r10[ci] | r01[a] | r01[ci] | r11[a] | r11[ci];
      }
    }
  // the cells that are not valid count as 0 in every sum
  float* V = Cells.data();
  size_t e = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; e + 16 <= c; e += 16) {
    // The bytes of invalid cells become 0xFF; unpacking each byte with itself twice widens it to a
    // 32-bit mask, and the and-not clears those floats whatever bits they held, a NaN included.
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&Valid[e])), zero);
    const __m128i lo = _mm_unpacklo_epi8(b, b), hi = _mm_unpackhi_epi8(b, b);
    const __m128i drop[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                             _mm_unpackhi_epi16(hi, hi)};
    for (int q = 0; q < 4; ++q) {
      float* v = V + e + 4 * q;
      _mm_storeu_ps(v, _mm_andnot_ps(_mm_castsi128_ps(drop[q]), _mm_loadu_ps(v)));
    }
  }
#endif
  for (; e < c; ++e) V[e] = Valid[e] ? V[e] : 0.0f;
}

// Node values of one grid row (j, k) from the masked cells: the mean of the node's valid cells,
// or the interpolation where `interp` and all eight are valid. Every value is the same float
// expression in the same order whether four nodes go at once or one.
struct RowFractions {
  // A null fx also tells node_value to ignore fy and fz and work out all three fractions from the
  // resident coordinates.
  const float* fx;  // per i, lines only
  float fy, fz;     // lines only
};

// w0 to w3 are the cell rows (j, k), (j+1, k), (j, k+1) and (j+1, k+1); node i touches entries i
// and i + 1 of each. Since invalid cells hold 0, the sum needs no tests: valid cells 2, 4 and 6
// give 12 / 3 = 4, and a node with no valid cell gets 0.
inline float node_value(const float* w0, const float* w1, const float* w2, const float* w3, int m, int i, bool interp,
                        const RowFractions& rf, size_t n, size_t nj, size_t nk) {
  float s = 0.0f;
  s += w0[i];
  s += w0[i + 1];
  s += w1[i];
  s += w1[i + 1];
  s += w2[i];
  s += w2[i + 1];
  s += w3[i];
  s += w3[i + 1];
  float value = m > 0 ? s / static_cast<float>(m) : 0.0f;
  // With fewer than eight valid cells, the zeros put in for the others would be interpolated as if
  // they were real values.
  if (m == 8 && interp) {
    const float fx = rf.fx ? rf.fx[i] : centre_fraction(Xcoore.data(), n, 1);
    const float fy = rf.fx ? rf.fy : centre_fraction(Ycoore.data(), n, nj);
    const float fz = rf.fx ? rf.fz : centre_fraction(Zcoore.data(), n, nk);
    // Linear in each direction: fx weighs entry i + 1 against i, fy weighs rows w1 and w3 against
    // w0 and w2, and fz weighs the upper layer against the lower.
    const float lo = (1 - fx) * ((1 - fy) * w0[i] + fy * w1[i]) + fx * ((1 - fy) * w0[i + 1] + fy * w1[i + 1]);
    const float hi = (1 - fx) * ((1 - fy) * w2[i] + fy * w3[i]) + fx * ((1 - fy) * w2[i + 1] + fy * w3[i + 1]);
    value = (1 - fz) * lo + fz * hi;
  }
  return value;
}

#if defined(__SSE2__)
// Four lanes of centre_fraction. Clearing the sign bit gives the absolute value, and lanes with
// coinciding centres take 0.5 in place of whatever their division produced.
inline __m128 centre_fraction4(const float* c, size_t stride) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 x = _mm_loadu_ps(c);
  const __m128 lo = _mm_mul_ps(_mm_add_ps(x, _mm_loadu_ps(c - stride)), half);
  const __m128 hi = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(c + stride), x), half);
  const __m128 d = _mm_sub_ps(hi, lo);
  const __m128 flat = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(Machine_Eps));
  const __m128 f = _mm_div_ps(_mm_sub_ps(x, lo), d);
  return _mm_or_ps(_mm_and_ps(flat, half), _mm_andnot_ps(flat, f));
}
#endif

// Cell values of an extended cell record (in Cells) carried to the nodes.
int cells_to_nodes(float* out) {
  const int I = Im[0], J = Im[1], K = Im[2];
  // sj and sk step through the extended cells, nj and nk through the nodes. Im = {3, 4, 5} gives
  // sj = 4, sk = 20 and c = 120 cells, but nj = 3 and nk = 12 for 60 nodes; mixing the two sets
  // shifts every row.
  const size_t sj = static_cast<size_t>(I) + 1, sk = sj * (static_cast<size_t>(J) + 1);
  const size_t nj = static_cast<size_t>(I), nk = static_cast<size_t>(I) * static_cast<size_t>(J);
  const size_t c = sk * (static_cast<size_t>(K) + 1);
  try {
    // The buffers only grow, so after a larger block their size exceeds this one's; loops must be
    // bounded by c and the node count, not by size().
    if (Valid.size() < c + PAD) Valid.resize(c + PAD);
    if (Active.size() < nk * K + PAD) Active.resize(nk * K + PAD);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Has to come before the sums: it fills Valid and also zeroes the invalid entries of Cells.
  mark_valid_cells(c);
  const float* W = Cells.data();
  const unsigned char* M = Valid.data();
  // Cartesian lines: a node's fractions depend on its own plane only
  std::vector<float> fxs, fys, fzs;
  const bool lines = Coors == 1;
  if (lines) {
    // The first and last entries have no neighbour on one side and keep 0.5. The vector code may
    // load them along with their neighbours, but its mask of inner nodes keeps them out of the
    // result.
    fxs.assign(static_cast<size_t>(I), 0.5f);
    fys.assign(static_cast<size_t>(J), 0.5f);
    fzs.assign(static_cast<size_t>(K), 0.5f);
    for (int i = 1; i < I - 1; ++i) fxs[i] = centre_fraction(Xcoore.data(), static_cast<size_t>(i), 1);
    for (int j = 1; j < J - 1; ++j) fys[j] = centre_fraction(Ycoore.data(), nj * j, nj);
    for (int k = 1; k < K - 1; ++k) fzs[k] = centre_fraction(Zcoore.data(), nk * k, nk);
  }
  std::vector<unsigned char> counts(static_cast<size_t>(I) + PAD);
  size_t n = 0;
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j, n += nj) {
      const size_t row = sj * j + sk * k;
      // Interpolation needs cells with centres on both sides, so nodes on a j or k face use the
      // mean, as does the whole block when coordinates come as a point per node. The limits in i
      // are applied per node further down.
      const bool interp = j > 0 && j < J - 1 && k > 0 && k < K - 1 && Coors != 2;
      const float *w0 = W + row, *w1 = w0 + sj, *w2 = w0 + sk, *w3 = w2 + sj;
      const unsigned char *m0 = M + row, *m1 = m0 + sj, *m2 = m0 + sk, *m3 = m2 + sj;
      const RowFractions rf{lines ? fxs.data() : nullptr, lines ? fys[j] : 0.0f, lines ? fzs[k] : 0.0f};
      unsigned char* cnt = counts.data();
      int i = 0;
#if defined(__SSE2__)
      auto at = [](const unsigned char* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); };
      // Byte sums cannot overflow here, as a count is at most 8. The last load reaches entry I,
      // which still belongs to the row of I + 1 cells.
      for (; i + 16 <= I; i += 16) {
        __m128i t = _mm_add_epi8(at(m0 + i), at(m0 + i + 1));
        t = _mm_add_epi8(t, _mm_add_epi8(at(m1 + i), at(m1 + i + 1)));
        t = _mm_add_epi8(t, _mm_add_epi8(at(m2 + i), at(m2 + i + 1)));
        t = _mm_add_epi8(t, _mm_add_epi8(at(m3 + i), at(m3 + i + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cnt + i), t);
      }
#endif
      for (; i < I; ++i) cnt[i] = m0[i] + m0[i + 1] + m1[i] + m1[i + 1] + m2[i] + m2[i + 1] + m3[i] + m3[i + 1];
      i = 0;
#if defined(__SSE2__)
      const __m128 eight = _mm_set1_ps(8.0f), onef = _mm_set1_ps(1.0f);
      const __m128i last = _mm_set1_epi32(I - 1);
      for (; i + 4 <= I; i += 4) {
        const __m128 a0 = _mm_loadu_ps(w0 + i), a1 = _mm_loadu_ps(w0 + i + 1);
        const __m128 b0 = _mm_loadu_ps(w1 + i), b1 = _mm_loadu_ps(w1 + i + 1);
        const __m128 c0 = _mm_loadu_ps(w2 + i), c1 = _mm_loadu_ps(w2 + i + 1);
        const __m128 d0 = _mm_loadu_ps(w3 + i), d1 = _mm_loadu_ps(w3 + i + 1);
        // Starting from zero mirrors the scalar sum, so even a row of negative zeros gives the
        // same bits on both paths.
        __m128 s = _mm_add_ps(_mm_setzero_ps(), a0);
        s = _mm_add_ps(s, a1);
        s = _mm_add_ps(s, b0);
        s = _mm_add_ps(s, b1);
        s = _mm_add_ps(s, c0);
        s = _mm_add_ps(s, c1);
        s = _mm_add_ps(s, d0);
        s = _mm_add_ps(s, d1);
        int32_t four;
        // Takes four of the byte counts and widens them to floats, one for each node of this
        // group.
        memcpy(&four, cnt + i, 4);
        const __m128i z = _mm_setzero_si128();
        const __m128 m = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), z), z));
        // Lanes without a valid cell divide 0 by 0; the mask turns that NaN into 0.
        __m128 value = _mm_and_ps(_mm_cmpgt_ps(m, _mm_setzero_ps()), _mm_div_ps(s, m));
        if (interp) {
          const __m128i iv = _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3));
          // Only lanes with 0 < i < I - 1 may interpolate, the condition the scalar loop tests as
          // inner.
          const __m128 inner = _mm_castsi128_ps(
              _mm_and_si128(_mm_cmpgt_epi32(iv, _mm_setzero_si128()), _mm_cmpgt_epi32(last, iv)));
          const __m128 take = _mm_and_ps(inner, _mm_cmpeq_ps(m, eight));
          if (_mm_movemask_ps(take)) {
            __m128 fx, fy, fz;
            if (lines) {
              fx = _mm_loadu_ps(rf.fx + i);
              fy = _mm_set1_ps(rf.fy);
              fz = _mm_set1_ps(rf.fz);
            } else {
              // Lanes on an i face load a neighbour from the adjoining row. These loads stay
              // inside the coordinate arrays because interp has already excluded the first and
              // last j and k; the fractions of such lanes are discarded by take.
              fx = centre_fraction4(Xcoore.data() + n + i, 1);
              fy = centre_fraction4(Ycoore.data() + n + i, nj);
              fz = centre_fraction4(Zcoore.data() + n + i, nk);
            }
            const __m128 gx = _mm_sub_ps(onef, fx), gy = _mm_sub_ps(onef, fy), gz = _mm_sub_ps(onef, fz);
            const __m128 lo = _mm_add_ps(_mm_mul_ps(gx, _mm_add_ps(_mm_mul_ps(gy, a0), _mm_mul_ps(fy, b0))),
                                         _mm_mul_ps(fx, _mm_add_ps(_mm_mul_ps(gy, a1), _mm_mul_ps(fy, b1))));
            const __m128 hi = _mm_add_ps(_mm_mul_ps(gx, _mm_add_ps(_mm_mul_ps(gy, c0), _mm_mul_ps(fy, d0))),
                                         _mm_mul_ps(fx, _mm_add_ps(_mm_mul_ps(gy, c1), _mm_mul_ps(fy, d1))));
            const __m128 t = _mm_add_ps(_mm_mul_ps(gz, lo), _mm_mul_ps(fz, hi));
            value = _mm_or_ps(_mm_and_ps(take, t), _mm_andnot_ps(take, value));
          }
        }
        // Node values are 1-based: out needs room for Dsize + 1 floats and entry 0 is not written.
        _mm_storeu_ps(out + n + i + 1, value);
      }
#endif
      for (; i < I; ++i) {
        const bool inner = interp && i > 0 && i < I - 1;
        out[n + i + 1] = node_value(w0, w1, w2, w3, cnt[i], i, inner, rf, n + i, nj, nk);
      }
    }
  return 0;
}

// Replaces v by n zeroed elements. A failed allocation is reported here under the caller's name
// fn, so callers only have to decide how to go on.
template <class T>
bool make(std::vector<T>& v, size_t n, const char* fn) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, fn, D1CALLOC_FAILED);
    return false;
  }
  return true;
}

// Reads back the key that register_var printed into the model record's fname. It indexes Estscan
// for a scalar and Estvecn for a vector, so it means nothing without the variable's type.
int reader_key(int var) {
  const FVAR* r = vars_record(var);
  if (!r || !r->modl.r) return -1;
  int k = -1;
  if (sscanf(r->modl.r->fname, "%d", &k) != 1) return -1;
  return k;
}

// Registers one variable of this reader; its slot, or -1.
int register_var(int type, const std::string& name, int key, int tset) {
  const int slot = vars_assign_unused(0, 0);
  FVAR* r = slot > 0 ? vars_record(slot) : nullptr;
  if (!r) return -1;
  snprintf(r->name, sizeof r->name, "%s", name.c_str());
  if (r->modl.r) snprintf(r->modl.r->fname, sizeof r->modl.r->fname, "%d", key);
  r->type = type;
  r->used = 1;
  r->active = 0;
  r->origin = VORIG_MODEL;
  // Cell variables are registered per node as well, because their values are carried to the nodes
  // before they are handed out.
  r->vref = PER_NODE;
  r->modl.tset = static_cast<uint32_t>(tset) & 0x1FFu;
  r->cmplx_kind = 0;
  r->parent = 0;
  return slot;
}

}  // namespace

// The reply is the number of variables, one fixed-size row for each name, then a closing 0;
// without a file it is a count of 0 and the same closing 0. Vectors built earlier are forgotten.
int orig_avail_scalars() {
  if (!ensure_file()) {
    ccsint(Isockt, 0);
    return ccsint(Isockt, 0);
  }
  cx_rewind(Estet_file);
  const int n = nvars();
  std::array<char, EST_NAME_ROW> blank{};
  Namevar.assign(static_cast<size_t>(n), blank);
  Unitvar.assign(static_cast<size_t>(n), blank);
  Estet_title1[0] = Estet_title2[0] = '\0';
  estet_read_names();
  Num_desc_lines = 2;
  strip_pre_post_chars(Estet_title1, Gen_desc[0], ' ');
  strip_pre_post_chars(Estet_title2, Gen_desc[1], ' ');
  Vsum.numfilsca = n;
  Vsum.numfilvec = 0;
  ccsint(Isockt, n);
  Scalar_desc.assign(static_cast<size_t>(n), std::string());
  // At first scalar k stands for file variable k; finish_vector_build later closes the gaps left
  // by variables that went into vectors.
  Estscan.assign(static_cast<size_t>(n), -1);
  Estvecn.clear();
  Vector_desc.clear();
  for (int k = 0; k < n; ++k) {
    Estscan[k] = k;
    Scalar_desc[k] = client_name(Namevar[k].data());
    send_row(Scalar_desc[k]);
  }
  Estet_names_ready = 1;
  return ccsint(Isockt, 0);
}

// Answers 1 for a refused request and 0 for an accepted one. Nothing is answered when the
// component numbers cannot be received.
int combine_to_vector() {
  int c[3] = {-1, -1, -1};
  int got = 0;
  if (ccrinn(Isockt, 1, c, 3, &got) < 0) return -1;
  char name[EST_DESC_LEN + 1] = {};
  int len = 0;
  // a name too long for its row is drained by the receive and refused below
  const bool name_ok = ccrstr(Isockt, 1, name, EST_DESC_LEN, &len) == 0;
  if (len < 0) len = 0;
  if (len > EST_DESC_LEN) len = EST_DESC_LEN;
  name[len] = '\0';
  bool refused = !name_ok || got != 3 || strlen(name) > EST_DESC_LEN - 1 || !Estet_names_ready;
  // Only the upper bound is checked, because a negative number marks an absent component: {0, 1,
  // -1} is a vector without a third one.
  for (int v : c)
    if (v >= nvars()) refused = true;
  for (const std::string& d : Vector_desc)
    if (d == name) refused = true;
  if (refused) return ccsint(Isockt, 1);
  ccsint(Isockt, 0);
  // Three absent components are accepted but add no vector.
  if (c[0] < 0 && c[1] < 0 && c[2] < 0) return 0;
  Estvecn.push_back({c[0], c[1], c[2]});
  Vector_desc.emplace_back(name);
  Vsum.numfilvec = static_cast<int>(Estvecn.size());
  return 0;
}

int finish_vector_build() {
  // Variables used by a vector stop being scalars of their own. With five variables and the vector
  // {1, 2, 3}, kept is {0, 4} and Estscan becomes {0, 4, -1, -1, -1}, so the scalar registered
  // with key 1 reads file variable 4.
  if (!Estet_names_ready) return 0;
  const int ns = static_cast<int>(Estscan.size());
  std::vector<char> used(static_cast<size_t>(ns), 0);
  for (const auto& v : Estvecn)
    for (int f : v)
      if (f >= 0 && f < ns) used[f] = 1;
  std::vector<int> kept;
  for (int k = 0; k < ns; ++k)
    if (Estscan[k] >= 0 && !used[Estscan[k]]) kept.push_back(Estscan[k]);
  // The table keeps its length; the -1 entries behind the kept ones are refused by the value
  // reads.
  for (int k = 0; k < ns; ++k) Estscan[k] = k < static_cast<int>(kept.size()) ? kept[k] : -1;
  Vsum.numfilsca = static_cast<int>(kept.size());
  Vsum.numfilvec = static_cast<int>(Estvecn.size());
  const int tset = get_tset_index(0, 0);
  bool slots_left = true;
  for (int k = 0; k < static_cast<int>(kept.size()) && slots_left; ++k)
    slots_left = register_var(SCALAR, Scalar_desc[Estscan[k]], k, tset) > 0;
  for (int v = 0; v < static_cast<int>(Vector_desc.size()) && slots_left; ++v)
    slots_left = register_var(VECTOR, client_name(Vector_desc[v].c_str()), v, tset) > 0;
  Scalar_desc.clear();
  Vector_desc.clear();
  Namevar.clear();
  Unitvar.clear();
  // With the flag down, a further combine request is refused and a repeated call returns at once
  // instead of registering everything twice.
  Estet_names_ready = 0;
  return 0;
}

int readestet_resu() {
  if (!ensure_file()) return -1;
  cx_rewind(Estet_file);
  std::vector<float> times;
  for (int n = 0;; ++n) {
    float t = 0.0f;
    const int rc = read_step_time(n, &t);
    // This is the normal way out. Any other failure also ends the scan but keeps the steps already
    // gathered, and fails the call only when there are none.
    if (rc == CXE_READ) break;
    if (rc != 0) {
      if (times.empty()) return -1;
      break;
    }
    if (times.size() == times.capacity()) {
      try {
        // Room is reserved before the push, so an allocation failure surfaces here, where it is
        // caught and reported.
        times.reserve(times.size() + TIME_GROW);
      } catch (const std::bad_alloc&) {
        CX_FAIL(CXE_MEMORY, "readestet_resu - timestmp", D1REALLOC_FAILED);
        return -1;
      }
    }
    times.push_back(t);
  }
  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  // A file without steps still gets one table entry, at time 0.
  const int steps = times.empty() ? 1 : static_cast<int>(times.size());
  if (!ts || alloc_sim_times(tset, steps) != 0 || !ts->sim_times) return -1;
  ts->n_steps = steps;
  if (times.empty()) {
    ts->sim_times[0] = 0.0f;
  } else {
    for (int s = 0; s < steps; ++s) ts->sim_times[s] = times[s];
    if (vars_add_time_const() == -1) return -1;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  return 0;
}

// Fills values[1] to values[Dsize]; time may be null. Node variables are read straight into place,
// while cell variables pass through Cells, which the next cell read overwrites.
int estet_read_values(int step, int f, float* values, float* time) {
  if (f < 0 || !values) return -1;
  // An index beyond the file's variables returns 0 with values and time untouched.
  if (f >= nvars()) return 0;
  if (!ensure_file()) return CXE_READ;
  const int rc = read_step_time(step, time);
  if (rc != 0) return rc;
  // The variable's offset is used only after its step has been positioned; the 4 added bytes pass
  // the record marker.
  if (cx_fseek(Estet_file, Estet_var_offset[step][f] + 4, SEEK_SET) != CXF_OK) return -1;
  if (f < Nbv1) return read_floats(values + 1, static_cast<size_t>(Dsize)) ? 0 : -1;
  const size_t c = (static_cast<size_t>(Im[0]) + 1) * (static_cast<size_t>(Im[1]) + 1) * (static_cast<size_t>(Im[2]) + 1);
  // a record the file cannot hold is refused before its values are sized
  const int64_t size = cx_file_size(Estet_file);
  // An unknown, negative file size skips this check and leaves it to the read itself to fail.
  if (size >= 0 && Estet_var_offset[step][f] + 4 + 4 * static_cast<int64_t>(c) > size) return -1;
  try {
    if (Cells.size() < c) Cells.resize(c);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!read_floats(Cells.data(), c)) return -1;
  // The grid is needed for the mask and the fractions. The cheapest source comes first: already
  // resident, then the one set aside by an earlier cell read, and only then the file.
  if ((!Estet_coords_loaded || !Estet_pindic_loaded) && !estet_unpark_grid() && estet_reread_grid() != 0) return -1;
  const int out = cells_to_nodes(values);
  // the grid is given back; the next cell read of this time takes it up again without reading it
  estet_park_grid();
  return out;
}

namespace {

// A failed read fails the load: the loading layer reports the code.
int failed_read() {
  Cx_err = CXE_READ;
  return CXE_READ;
}

// The loading layer's value array holds the model's nodes; a block larger than that is not read.
bool block_fits_model() { return Dsize >= 1 && Dsize <= Number_unodes; }

}  // namespace

int readestet_scal(int r, float* a, int step, float frac) {
  if (r < 0 || r >= static_cast<int>(Estscan.size()) || Estscan[r] < 0 || !a || !block_fits_model())
    return failed_read();
  const int f = Estscan[r];
  float t = 0.0f;
  if (estet_read_values(step, f, a, &t) != 0) return failed_read();
  // Within the tolerance the next step is not touched, so the last step can be read although none
  // follows it.
  if (frac > Remainder_tol) {
    std::vector<float> b;
    if (!make(b, static_cast<size_t>(Dsize) + 1, "readestet_scal:scalar2")) return 0;
    if (estet_read_values(step + 1, f, b.data(), &t) != 0) return failed_read();
    // Linear blend between the steps: 2 and 6 with frac 0.25 give 0.25 * 4 + 2 = 3.
    for (int i = 1; i <= Dsize; ++i) a[i] = frac * (b[i] - a[i]) + a[i];
  }
  return 0;
}

int readestet_vect(int r, float* a, int step, float frac) {
  if (r < 0 || r >= static_cast<int>(Estvecn.size()) || !a || !block_fits_model()) return failed_read();
  const size_t n = static_cast<size_t>(Dsize) + 1;
  for (int c = 0; c < 3; ++c) {
    const int f = Estvecn[r][c];
    // An absent component is skipped, so its entries in a keep what the caller put there.
    if (f < 0) continue;
    std::vector<float> p, q;
    if (!make(p, n, "readestet_vect - tvect1")) continue;
    float t = 0.0f;
    if (estet_read_values(step, f, p.data(), &t) != 0) return failed_read();
    const bool blend = frac > Remainder_tol && make(q, n, "readestet_vect - tvect2");
    if (blend && estet_read_values(step + 1, f, q.data(), &t) != 0) return failed_read();
    for (int i = 1; i <= Dsize; ++i)
      a[3 * i + c] = blend ? (1 - frac) * p[i] + frac * q[i] : p[i];
  }
  return 0;
}

int estet_node_value(int step, int f, int node, float* value) {
  if (f < 0 || f >= nvars()) return 0;
  // This function does not index steps itself; the caller must have done so, as get_est_node_value
  // does just before.
  if (!Estet_file || step < 0 || step >= EST_MAX_STEPS - 1 || !Estet_step_indexed[step]) return -1;
  if (node < 1 || node > Dsize) return -1;
  const int64_t start = Estet_var_offset[step][f] + 4;
  if (f < Nbv1) {
    float v = 0.0f;
    if (cx_fseek(Estet_file, start + 4 * static_cast<int64_t>(node - 1), SEEK_SET) != CXF_OK || !read_floats(&v, 1))
      return -1;
    *value = v;
    return 0;
  }
  const int n = node - 1;
  // With Im = {3, 4, 5}, node 20 gives n = 19 and so i = 1, j = 6 % 4 = 2, k = 19 / 12 = 1. Its
  // eight cells run from (1, 2, 1) to (2, 3, 2) in the extended record.
  const int i = n % Im[0], j = (n / Im[0]) % Im[1], k = n / (Im[0] * Im[1]);
  float s = 0.0f;
  for (int dk = 0; dk < 2; ++dk)
    for (int dj = 0; dj < 2; ++dj)
      for (int di = 0; di < 2; ++di) {
        float v = 0.0f;
        if (cx_fseek(Estet_file, start + 4 * ext_index(i + di, j + dj, k + dk), SEEK_SET) != CXF_OK ||
            !read_floats(&v, 1))
          return -1;
        s += v;
      }
  *value = s / 8.0f;
  return 0;
}

// Answers 0 for whatever cannot be read. The file argument is ignored in favour of the reader's
// own handle.
float get_est_node_value(int node, int var, float wx, float wy, float wz, int step, FILE*) {
  const FVAR* rec = vars_record(var);
  const int r = reader_key(var);
  if (!rec || r < 0 || node < 1 || node > Dsize || !ensure_file()) return 0.0f;
  // a step the scan did not reach is indexed here; one beyond the file gives nothing
  if (step < 0 || estet_index_step(step) != 0) return 0.0f;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  if (rec->type == SCALAR) {
    if (r >= static_cast<int>(Estscan.size()) || Estscan[r] < 0) return 0.0f;
    estet_node_value(step, Estscan[r], node, &x);
    return x;
  }
  if (rec->type != VECTOR || r >= static_cast<int>(Estvecn.size())) return 0.0f;
  float* out[3] = {&x, &y, &z};
  for (int c = 0; c < 3; ++c)
    if (Estvecn[r][c] >= 0) estet_node_value(step, Estvecn[r][c], node, out[c]);
  // Non-zero weights select a projection, all-zero weights the magnitude: for (3, 4, 0) the
  // weights (1, 0, 0) give 3 and no weights give 5.
  if (wx != 0.0f || wy != 0.0f || wz != 0.0f) return wx * x + wy * y + wz * z;
  return std::sqrt(x * x + y * y + z * z);
}

// Hands out the reader's own handle, or null when the file cannot be opened; a caller that closed
// it directly would leave Estet_file dangling.
FILE* open_est_file(int* was_open) {
  ensure_file();
  if (was_open) *was_open = 1;
  return Estet_file;
}

// With close = 0 the handle is only forgotten, not closed. Estet_fname stays, which lets
// ensure_file open the file again at the next read.
int null_est(int close) {
  if (close && Estet_file) cx_fclose(Estet_file);
  Estet_file = nullptr;
  estet_drop_parked_grid();
  return 0;
}

int estet_first_file_variable(int var) {
  const FVAR* rec = vars_record(var);
  const int r = reader_key(var);
  if (!rec || r < 0 || !(rec->origin & VORIG_MODEL)) return -1;
  if (rec->type == SCALAR) return r < static_cast<int>(Estscan.size()) ? Estscan[r] : -1;
  if (rec->type != VECTOR || r >= static_cast<int>(Estvecn.size())) return -1;
  // A vector stored as {-1, 4, 5} answers 4.
  for (int f : Estvecn[r])
    if (f >= 0) return f;
  return -1;
}
