/*
 * Reads PLOT3D grids, solution files and function files and answers the client on Isockt. Opening
 * a grid reads the zone sizes and then scans the zones in file order, noting where each starts; a
 * part build later seeks to such a start and loads one whole zone into the scratch arrays of TA.
 * Variable values are found through byte offsets kept per variable, zone and step, located when a
 * step is first prepared. Grid and solution input goes through GridIn, which hides the three file
 * forms. Settings, zone tables, Grid_file and Loaded_zone are shared globals, so header, scan and
 * load must run in that order.
 */
#include "readers/plot3dread.h"

#include "readers/descfile.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/widelanes.h"
#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

#include "iso/isofield.h"
#include "iso/isotmp.h"
#include "model/activetime.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/blockpart.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/fvar.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/fileutil.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/wordswap.h"

int Plot3d_iblanked = 0;
int Plot3d_multi_zone = 0;
int Plot3d_form = 0;
// Holds the dimension less one, so a 3D grid has 2 here. Plot3d_dim + 1 gives the sizes and
// coordinates per zone, and the value also indexes three-entry tables directly.
int Plot3d_dim = 0;
// The value -1 means not decided yet, and plot3d_test may then fill it in. Readers of binary files
// test for nonzero, so 0 means floats and any other value, -1 included, means doubles.
int Grid_precision = -1;
int Qr_precision = -1;

int Num_zones = 0;
int* NNsize = nullptr;
int* Zone_ncells = nullptr;
int* Zone_iblank_code = nullptr;
// One flag per zone, raised when a client asks for a part of that zone. The flags add up over
// requests, and Num_selected_zones counts the nonzero ones.
int* Zone_selected = nullptr;
int Num_selected_zones = 0;
// File position of each zone as noted by the scan. In Fortran form it points at the record's
// leading length, not at the first coordinate, so a load can open the record again from there.
int64_t* Zone_start = nullptr;
int Zone_node_offset[P3D_MAX_ZONES] = {};
// Set when a part of the zone is built. Besides naming the cell type it is the slot under which a
// zone's variable offsets are stored and looked up, so the two sides must see the same value.
int Zone_cell_type[P3D_MAX_ZONES] = {};

FILE* Grid_file = nullptr;
char Grid_file_name[FILENAME_BUF] = {};
char Grid_file_pattern[FILENAME_BUF] = {};
int Grid_step = -1;
// Zone whose coordinates now fill the scratch arrays, or -1. It has to go back to -1 whenever the
// scratch is freed, about to be overwritten, or belongs to another step's grid.
int Loaded_zone = -1;
int Zone_part_built = 0;
int Extents_cleared = 0;
ZONE_REQUEST Zone_request;
// In order: FSMACH, ALPHA, RE and TIME, as print_cond shows them. The last one can serve as the
// time value of a step.
float Cond[4] = {P3D_COND_START, P3D_COND_START, P3D_COND_START, P3D_COND_START};

int Zone_alloc = 0;
// Counted apart from Zone_alloc because Zone_start grows in the scan, not together with the int
// tables. Code that indexes Zone_start must test this count.
int Zone_start_alloc = 0;

namespace {

constexpr size_t CHUNK_VALUES = 4096;       // values converted per buffered read (in L1)
constexpr int TEXT_WORD_MIN = -99999;       // words the C binary test takes for integers
constexpr int TEXT_WORD_MAX = 99999;
constexpr int Z_START_LEN = 6;              // w0..w5 of the binary test

// Backs Zone_request.zones while one create request is being served; the pointer is reset when
// this list is cleared.
std::vector<int> Request_zones;

// Product of the values, false when it leaves the 64-bit range.
bool product(std::initializer_list<int64_t> v, int64_t* out) {
  int64_t p = 1;
  for (int64_t x : v)
    if (__builtin_mul_overflow(p, x, &p)) return false;
  *out = p;
  return true;
}

// --- value input ---------------------------------------------------------------------------

bool is_real_char(int c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }
bool is_int_char(int c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

// Next run of number characters after white space, as a scanf conversion would take it; false
// at the end, when none is there or when the run is longer than a token may be.
bool number_token(FILE* fp, bool real, char* buf, size_t* len) {
  int c;
  do c = getc_unlocked(fp);
  while (c != EOF && isspace(c));
  size_t n = 0;
  while (c != EOF && (real ? is_real_char(c) : is_int_char(c))) {
    if (n >= P3D_ASCII_TOKEN_MAX) return false;
    buf[n++] = static_cast<char>(c);
    c = getc_unlocked(fp);
  }
  if (c != EOF) ungetc(c, fp);
  buf[n] = '\0';
  *len = n;
  return n > 0;
}

bool text_int(FILE* fp, int32_t* v) {
  char buf[P3D_ASCII_TOKEN_MAX + 1];
  size_t n = 0;
  if (!number_token(fp, false, buf, &n)) return false;
  const char* b = buf;
  // from_chars accepts a minus sign but no leading plus, so a plus is stepped over first.
  if (*b == '+') ++b;
  long long x = 0;
  auto r = std::from_chars(b, buf + n, x);
  // The parse is 64-bit, so a number beyond 32 bits is refused here instead of being cut down.
  if (r.ec != std::errc() || r.ptr == b || x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

bool text_real(FILE* fp, float* v) {
  char buf[P3D_ASCII_TOKEN_MAX + 1];
  size_t n = 0;
  if (!number_token(fp, true, buf, &n)) return false;
  const char* b = buf;
  if (*b == '+') ++b;
  float x = 0.0f;
  auto r = std::from_chars(b, buf + n, x);
  if (r.ptr == b) return false;
  // from_chars leaves x unchanged when the number is out of range, so strtof supplies the limit
  // value: 1e50 becomes infinity and 1e-60 becomes 0. Neither counts as a failed read.
  if (r.ec == std::errc::result_out_of_range) x = strtof(buf, nullptr);  // overflow to inf, underflow to 0
  *v = x;
  return true;
}

// The two inner loops of every binary read work on four values at a time (vector types of the
// compiler; compares and selects that plain SSE2 has, byte shuffles where the processor has them).
using V4F = float __attribute__((vector_size(16)));
constexpr size_t V4 = 4;

inline uint32_t swap_word(uint32_t w) { return __builtin_bswap32(w); }

using V16B = unsigned char __attribute__((vector_size(16)));

// Byte reversal of the four words of a vector: one shuffle where the processor has byte
// shuffles, else shifts.
__attribute__((always_inline)) inline V16B reverse_words(V16B b) {
  return __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// Byte reversal of a run of 4-byte values in place.
__attribute__((always_inline)) inline void swap_run_body(float* v, size_t k) {
  unsigned char* b = reinterpret_cast<unsigned char*>(v);
  size_t i = 0;
  for (; i + V4 <= k; i += V4) {
    V16B w;
    memcpy(&w, b + 4 * i, sizeof w);
    w = reverse_words(w);
    memcpy(b + 4 * i, &w, sizeof w);
  }
  for (; i < k; ++i) {
    uint32_t w;
    memcpy(&w, b + 4 * i, 4);
    w = swap_word(w);
    memcpy(b + 4 * i, &w, 4);
  }
}
#if defined(__x86_64__) || defined(__i386__)
#define P3D_SSSE3 __attribute__((target("ssse3")))
// Asked once, on first use (the processor model is set up before the first call).
bool has_ssse3() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return yes;
}
#else
#define P3D_SSSE3
bool has_ssse3() { return false; }
#endif

// The two wrappers share one body, and the target attribute lets this one use byte shuffles. It
// may run only where has_ssse3 is true, which swap_run checks on each call.
P3D_SSSE3 void swap_run_ssse3(float* v, size_t k) { swap_run_body(v, k); }
void swap_run_plain(float* v, size_t k) { swap_run_body(v, k); }
void swap_run(float* v, size_t k) { (has_ssse3() ? swap_run_ssse3 : swap_run_plain)(v, k); }

inline float swapped_float(const float* v) {
  uint32_t w;
  memcpy(&w, v, 4);
  w = swap_word(w);
  float x;
  memcpy(&x, &w, 4);
  return x;
}

template <bool swapped>
__attribute__((always_inline)) inline V4F load4(const float* v) {
  V4F x;
  if (swapped) {
    V16B b;
    memcpy(&b, v, sizeof b);
    b = reverse_words(b);
    memcpy(&x, &b, sizeof x);
  } else {
    memcpy(&x, v, sizeof x);
  }
  return x;
}

// Values i .. k - 1 of a run taken one at a time into the smallest *a and largest *b so far.
template <bool swapped>
__attribute__((always_inline)) inline void tail_extent(const float* v, size_t i, size_t k, float* a, float* b) {
  for (; i < k; ++i) {
    const float x = swapped ? swapped_float(v + i) : v[i];
    *a = x < *a ? x : *a;
    *b = x > *b ? x : *b;
  }
}

// Smallest and largest of a non-empty run, its words byte-reversed on the way when `swapped`
// (the scan needs no swapped copy, so swapping and comparing are one pass). `lanes` 8 keeps two
// chains of compares in flight; their merge can pick the other zero of a +0/-0 tie, so a run
// whose answer is zero goes again through one chain.
template <bool swapped, int lanes = 8>
__attribute__((always_inline)) inline void run_extent_as(const float* v, size_t k, float* lo_out, float* hi_out) {
  const float v0 = swapped ? swapped_float(v) : v[0];
  V4F lo = {v0, v0, v0, v0}, hi = lo;
  size_t i = 0;
  if (lanes == 8) {
    V4F lo2 = lo, hi2 = lo;
    for (; i + 2 * V4 <= k; i += 2 * V4) {
      const V4F x = load4<swapped>(v + i), y = load4<swapped>(v + i + V4);
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
      lo2 = y < lo2 ? y : lo2;
      hi2 = y > hi2 ? y : hi2;
    }
    lo = lo2 < lo ? lo2 : lo;
    hi = hi2 > hi ? hi2 : hi;
  }
  for (; i + V4 <= k; i += V4) {
    const V4F x = load4<swapped>(v + i);
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  float a = lo[0], b = hi[0];
  for (size_t j = 1; j < V4; ++j) {
    a = lo[j] < a ? lo[j] : a;
    b = hi[j] > b ? hi[j] : b;
  }
  tail_extent<swapped>(v, i, k, &a, &b);
  // The second instance has lanes 4 and so cannot come back here, which limits the repeat to one
  // extra pass.
  if (lanes == 8 && (a == 0.0f || b == 0.0f)) {
    run_extent_as<swapped, 4>(v, k, lo_out, hi_out);
    return;
  }
  *lo_out = a;
  *hi_out = b;
}

#ifdef CORVEXA_WIDE_LANES
// The same smallest and largest in 256-bit lanes, two chains of eight; false when the answer is
// a zero, whose sign the narrower pass above decides. Any other answer is one value however the
// compares are ordered (a NaN is never taken, a first value that is one stays).
template <bool swapped>
CORVEXA_WIDE bool wide_extent(const float* v, size_t k, float* lo_out, float* hi_out) {
  const float v0 = swapped ? swapped_float(v) : v[0];
  __m256 lo = _mm256_set1_ps(v0), hi = lo, lo2 = lo, hi2 = lo;
  size_t i = 0;
  for (; i + 16 <= k; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 8));
    if (swapped) {
      a = reverse_words_in(a);
      b = reverse_words_in(b);
    }
    const __m256 x = _mm256_castsi256_ps(a), y = _mm256_castsi256_ps(b);
    // The operand order carries meaning: min and max return the second operand when either one is
    // a NaN or both are zeros. With the running value second, a NaN in the data leaves it
    // unchanged, just as the scalar compare does.
    lo = _mm256_min_ps(x, lo);  // x < lo ? x : lo
    hi = _mm256_max_ps(x, hi);
    lo2 = _mm256_min_ps(y, lo2);
    hi2 = _mm256_max_ps(y, hi2);
  }
  lo = _mm256_min_ps(lo2, lo);
  hi = _mm256_max_ps(hi2, hi);
  float l[8], h[8];
  _mm256_storeu_ps(l, lo);
  _mm256_storeu_ps(h, hi);
  float a = l[0], b = h[0];
  for (int j = 1; j < 8; ++j) {
    a = l[j] < a ? l[j] : a;
    b = h[j] > b ? h[j] : b;
  }
  tail_extent<swapped>(v, i, k, &a, &b);
  // Returns before the outputs are written, so the caller must run the narrower pass whenever this
  // gives false.
  if (a == 0.0f || b == 0.0f) return false;
  *lo_out = a;
  *hi_out = b;
  return true;
}
#endif

void run_extent(const float* v, size_t k, float* lo_out, float* hi_out) {
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes && wide_extent<false>(v, k, lo_out, hi_out)) return;
#endif
  run_extent_as<false>(v, k, lo_out, hi_out);
}

// The swapped pass built twice, as swap_run is.
P3D_SSSE3 void swapped_extent_ssse3(const float* v, size_t k, float* lo, float* hi) {
  run_extent_as<true>(v, k, lo, hi);
}
void swapped_extent_plain(const float* v, size_t k, float* lo, float* hi) { run_extent_as<true>(v, k, lo, hi); }
void swapped_extent(const float* v, size_t k, float* lo, float* hi) {
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes && wide_extent<true>(v, k, lo, hi)) return;
#endif
  (has_ssse3() ? swapped_extent_ssse3 : swapped_extent_plain)(v, k, lo, hi);
}

#if defined(__SSE2__)
// A run of words copied into a row of the scratch arrays with stores that pass the caches (a
// row is read again only after the whole zone is in, long after it would have left them), each
// word reversed on the way when `swapped`.
template <bool swapped>
__attribute__((always_inline)) inline void stream_run_body(float* dst, const float* src, size_t k) {
  auto one = [&](size_t i) {
    uint32_t w;
    memcpy(&w, src + i, 4);
    if (swapped) w = swap_word(w);
    memcpy(dst + i, &w, 4);
  };
  size_t i = 0;
  // The streaming store needs a 16-byte aligned address, so single words go first until dst
  // reaches one. If the address is 4 past a boundary, three words are stored this way before the
  // vectors start.
  for (; i < k && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) one(i);
  for (; i + V4 <= k; i += V4) {
    V16B b;
    memcpy(&b, src + i, sizeof b);
    if (swapped) b = reverse_words(b);
    __m128i x;
    memcpy(&x, &b, sizeof x);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), x);
  }
  for (; i < k; ++i) one(i);
}
P3D_SSSE3 void stream_swapped_ssse3(float* d, const float* s, size_t k) { stream_run_body<true>(d, s, k); }
void stream_swapped_plain(float* d, const float* s, size_t k) { stream_run_body<true>(d, s, k); }
void stream_as_is(float* d, const float* s, size_t k) { stream_run_body<false>(d, s, k); }
void stream_run(float* d, const float* s, size_t k, bool swapped) {
  if (!swapped)
    stream_as_is(d, s, k);
  else
    (has_ssse3() ? stream_swapped_ssse3 : stream_swapped_plain)(d, s, k);
}
#endif

// One grid or solution file in one of the three forms. Fortran reads go through the current
// record: its leading length bounds what may be read, the rest is skipped at its end.
struct GridIn {
  FILE* fp;
  int form;
  int64_t rec_len = 0;
  int64_t rec_used = 0;

  GridIn(FILE* f, int fm) : fp(f), form(fm) {}
  bool fortran() const { return form == P3D_FORTRAN; }

  bool raw4(void* v) {
    if (fread(v, 4, 1, fp) != 1) return false;
    if (SwapBytes) swap4(v);
    return true;
  }
  // Fortran: the leading length, which must hold `need` bytes; nothing for the other forms.
  bool begin_record(int64_t need) {
    if (!fortran()) return true;
    int32_t n = 0;
    // A record longer than needed is accepted, and end_record skips what was not read. The
    // negative test matters because `need` may be 0.
    if (!raw4(&n) || n < 0 || n < need) return false;
    rec_len = n;
    rec_used = 0;
    return true;
  }
  // Moves past the unread rest of the record and its trailing length, so that the stream stands at
  // the next record. Callers may therefore leave a record partly read, or not read at all.
  bool end_record() {
    if (!fortran()) return true;
    if (rec_len > rec_used && cx_fseek(fp, rec_len - rec_used, SEEK_CUR) != CXF_OK) return false;
    int32_t tail = 0;
    return raw4(&tail);
  }
  // Charges the bytes before the read takes place, so a request that would run over the end of a
  // Fortran record fails without moving the stream.
  bool take(int64_t bytes) {
    if (fortran() && rec_used + bytes > rec_len) return false;
    rec_used += bytes;
    return true;
  }
  bool read_int(int32_t* v) {
    if (form == P3D_ASCII) return text_int(fp, v);
    return take(4) && raw4(v);
  }
  // n reals in runs; f(values, count) gets each run. Binary values are floats or doubles.
  // n reals in runs; f(values, count) gets each run. Binary values are floats or doubles; with
  // `dst` the runs are converted in place there (n entries), else in a local buffer.
  template <class F>
  bool read_reals(int64_t n, bool dbl, F&& f, float* dst = nullptr) {
    float local[CHUNK_VALUES];
    if (form == P3D_ASCII) {
      for (int64_t done = 0; done < n;) {
        float* out = dst ? dst + done : local;
        size_t k = 0;
        for (; k < CHUNK_VALUES && done < n; ++k, ++done)
          if (!text_real(fp, &out[k])) return false;
        f(out, k);
      }
      return true;
    }
    const int64_t size = dbl ? 8 : 4;
    // The whole request is charged at once, before the loops split it into runs.
    if (!take(n * size)) return false;
    if (dst && !dbl) {
#if defined(__SSE2__)
      // each run read into cache, then stored into its place (swapped on the way) past the
      // caches; a short read leaves what it got as read, as a read straight into place would
      for (int64_t done = 0; done < n;) {
        size_t k = static_cast<size_t>(n - done < static_cast<int64_t>(CHUNK_VALUES) ? n - done : CHUNK_VALUES);
        const size_t got = fread(local, 4, k, fp);
        if (got != k) {
          memcpy(dst + done, local, got * 4);
          _mm_sfence();
          return false;
        }
        stream_run(dst + done, local, k, SwapBytes != 0);
        f(dst + done, k);
        done += static_cast<int64_t>(k);
      }
      _mm_sfence();
#else
      // floats straight into their place, each run swapped while it is still in cache
      for (int64_t done = 0; done < n;) {
        size_t k = static_cast<size_t>(n - done < static_cast<int64_t>(CHUNK_VALUES) ? n - done : CHUNK_VALUES);
        if (fread(dst + done, 4, k, fp) != k) return false;
        if (SwapBytes) swap_run(dst + done, k);
        f(dst + done, k);
        done += static_cast<int64_t>(k);
      }
#endif
      return true;
    }
    uint64_t raw[CHUNK_VALUES];
    for (int64_t done = 0; done < n;) {
      size_t k = static_cast<size_t>(n - done < static_cast<int64_t>(CHUNK_VALUES) ? n - done : CHUNK_VALUES);
      float* out = dst ? dst + done : local;
      if (dbl) {
        if (fread(raw, 8, k, fp) != k) return false;
        if (SwapBytes)
          for (size_t i = 0; i < k; ++i) raw[i] = __builtin_bswap64(raw[i]);
        for (size_t i = 0; i < k; ++i) {
          double d;
          memcpy(&d, &raw[i], 8);
          out[i] = static_cast<float>(d);
        }
      } else {
        if (fread(out, 4, k, fp) != k) return false;
        if (SwapBytes) swap_run(out, k);
      }
      f(out, k);
      done += static_cast<int64_t>(k);
    }
    return true;
  }
  // n binary floats swapped while compared, with no copy kept: f(lo, hi) gets the smallest and
  // largest of each run.
  template <class F>
  bool float_extents(int64_t n, F&& f) {
    if (!take(n * 4)) return false;
    float raw[CHUNK_VALUES];
    for (int64_t done = 0; done < n;) {
      size_t k = static_cast<size_t>(n - done < static_cast<int64_t>(CHUNK_VALUES) ? n - done : CHUNK_VALUES);
      if (fread(raw, 4, k, fp) != k) return false;
      float lo, hi;
      if (SwapBytes)
        swapped_extent(raw, k, &lo, &hi);
      else
        run_extent(raw, k, &lo, &hi);
      f(lo, hi);
      done += static_cast<int64_t>(k);
    }
    return true;
  }
  template <class F>
  bool read_ints(int64_t n, F&& f) {
    int32_t out[CHUNK_VALUES];
    if (form == P3D_ASCII) {
      for (int64_t done = 0; done < n;) {
        size_t k = 0;
        for (; k < CHUNK_VALUES && done < n; ++k, ++done)
          if (!text_int(fp, &out[k])) return false;
        f(out, k);
      }
      return true;
    }
    if (!take(n * 4)) return false;
    for (int64_t done = 0; done < n;) {
      size_t k = static_cast<size_t>(n - done < static_cast<int64_t>(CHUNK_VALUES) ? n - done : CHUNK_VALUES);
      if (fread(out, 4, k, fp) != k) return false;
      if (SwapBytes)
        for (size_t i = 0; i < k; ++i) swap4(&out[i]);
      f(out, k);
      done += static_cast<int64_t>(k);
    }
    return true;
  }
};

bool grid_doubles() { return Plot3d_form != P3D_ASCII && Grid_precision != 0; }
int coords_in_file() { return Plot3d_dim + 1; }
int dims_in_file() { return Plot3d_dim + 1; }
// Gives 0 for text, where values have no fixed width, so byte counts built from it come out as 0
// there and must not be used for seeking.
int64_t real_bytes() { return Plot3d_form == P3D_ASCII ? 0 : (grid_doubles() ? 8 : 4); }

// The three counts change together. The tables stay allocated, but with a count of 0 the next
// size_zone_tables call clears them, so nothing from the earlier grid survives.
void reset_zone_count() {
  Num_zones = 0;
  Num_blocks = 0;
  Numparts_available = 0;
}

// Per-zone tables for n zones; the selections and other kept entries survive a resize.
bool size_zone_tables(int n, int previous) {
  int** keep[] = {&NNsize, &Zone_ncells, &Zone_iblank_code, &Zone_selected};
  int want = n > 0 ? n : 1;
  if (previous < 1 || want > Zone_alloc) {
    for (int** t : keep) {
      if (!D1REALLOC(*t, static_cast<size_t>(Zone_alloc), static_cast<size_t>(want), " ")) return false;
    }
    Zone_alloc = want;
  }
  if (previous < 1) {
    for (int** t : keep) memset(*t, 0, static_cast<size_t>(Zone_alloc) * sizeof(int));
  }
  int** dims[] = {&Idim, &Jdim, &Kdim};
  for (int** d : dims) {
    // The dimensions are read afresh from each file, so the old arrays are dropped rather than
    // resized.
    free(*d);
    *d = D1CALLOC(int, static_cast<size_t>(want), " ");
    if (!*d) return false;
  }
  return true;
}

// Quietly does nothing when the dataset has no first file entry or the line lies outside it, so a
// caller need not check that resizing the lines worked.
void set_desc_line(int line, const char* text) {
  if (!Q_files || Num_q_files < 1 || line < 0 || line >= Q_files[0].num_desc || !Q_files[0].desc) return;
  snprintf(Q_files[0].desc[line], QFILE_DESC_LEN, "%s", text);
}

// `first` replaces both ends with v instead of comparing. Otherwise the starting value 0 would
// stay inside the extents: a grid from x = 5 to 9 would be reported as 0 to 9.
void widen_extent(int coord, float v, bool first) {
  float* lo[3] = {&EXmin, &EYmin, &EZmin};
  float* hi[3] = {&EXmax, &EYmax, &EZmax};
  if (first) {
    *lo[coord] = *hi[coord] = v;
  } else {
    if (v < *lo[coord]) *lo[coord] = v;
    if (v > *hi[coord]) *hi[coord] = v;
  }
}

}  // namespace

// --- grid files ----------------------------------------------------------------------------

int plot3d_open_check(FILE* fp) {
  if (Plot3d_form == P3D_ASCII) {
    int32_t v = 0;
    return text_int(fp, &v) ? 0 : CXE_READ;
  }
  int32_t first = 0;
  if (fread(&first, 4, 1, fp) != 1) return CXE_READ;
  if (SwapBytes) swap4(&first);
  if (Plot3d_form == P3D_CBIN) return first >= 0 && first <= P3D_C_FIRST_MAX ? 0 : CXE_READ;
  // Must come before the body is read, because this limit is also the size of the stack buffer.
  if (first > P3D_FORTRAN_FIRST_MAX) return CXE_READ;
  if (first < 0) {
    // a record length no buffer can take
    CX_FAIL(CXE_MEMORY, "readplot3d_geom", D1CALLOC_FAILED);
    return CXE_MEMORY;
  }
  unsigned char body[P3D_FORTRAN_FIRST_MAX];
  if (first > 0 && fread(body, 1, static_cast<size_t>(first), fp) != static_cast<size_t>(first)) return CXE_READ;
  int32_t tail = 0;
  if (fread(&tail, 4, 1, fp) != 1) return CXE_READ;
  if (SwapBytes) swap4(&tail);
  return tail == first ? 0 : CXE_READ;
}

// Fills the size tables and leaves the stream at the first zone's data, which is where the scan
// goes on. The result is 0, an error code, or 5 for a file that announces no zones. A failure
// after the counts are set leaves them standing, and rescan_plot3d_grid then clears them.
int read_plot3d_zone_header() {
  if (!Grid_file) return CXE_READ;
  cx_rewind(Grid_file);
  // Taken before anything changes the count, because size_zone_tables decides by it whether the
  // old selections are kept.
  int previous = Num_zones;
  GridIn in(Grid_file, Plot3d_form);
  // A single-zone file has no count in front of the sizes, so the count is 1 without a read.
  int32_t count = 1;
  if (Plot3d_multi_zone) {
    if (!in.begin_record(4) || !in.read_int(&count) || !in.end_record()) return CXE_READ;
    char text[16];
    snprintf(text, sizeof text, "%d", count);
    set_desc_line(0, text);
  }
  if (count < 0) {
    reset_zone_count();
    return CXE_READ;
  }
  if (count == 0) {
    reset_zone_count();
    return 5;
  }
  if (count > P3D_MAX_ZONES) {
    printf("PLOT3D grid of %d zones; at most %d are read\n", count, P3D_MAX_ZONES);
    reset_zone_count();
    return CXE_READ;
  }
  if (!size_zone_tables(count, previous)) {
    reset_zone_count();
    return CXE_MEMORY;
  }
  Num_zones = Num_blocks = Numparts_available = count;
  const int nd = dims_in_file();
  // The sizes of all zones share one Fortran record, so it is opened once outside the loop. Three
  // zones in 3D need 3 * 3 * 4 = 36 bytes.
  if (!in.begin_record(static_cast<int64_t>(count) * nd * 4)) return CXE_READ;
  int lines = Plot3d_multi_zone ? count + 1 : count;
  if (lines > 1 && Num_q_files > 0 && !q_files_resize_lines(0, lines))
    CX_ERROR("readplot3d_geom", D2REALLOC_ROWS_FAILED);
  int64_t offset = 0;
  for (int z = 0; z < count; ++z) {
    // Directions the file does not hold stay at 1, so the products below work for every dimension.
    int32_t d[3] = {1, 1, 1};
    for (int k = 0; k < nd; ++k)
      if (!in.read_int(&d[k])) return CXE_READ;
    if (d[0] < 1 || d[1] < 1 || d[2] < 1) {
      printf("PLOT3D zone %d has a size below 1 (%d %d %d)\n", z + 1, d[0], d[1], d[2]);
      return CXE_READ;
    }
    int64_t n = 0;
    // the part's node arrays hold n + 1 entries
    if (!product({d[0], d[1], d[2]}, &n) || n > INT32_MAX - 1) {
      printf("PLOT3D zone %d has more nodes than a part can hold\n", z + 1);
      return CXE_READ;
    }
    Idim[z] = d[0];
    Jdim[z] = d[1];
    Kdim[z] = d[2];
    char text[48];
    if (nd == 1)
      snprintf(text, sizeof text, "%d", d[0]);
    else if (nd == 2)
      snprintf(text, sizeof text, "%d %d", d[0], d[1]);
    else
      snprintf(text, sizeof text, "%d %d %d", d[0], d[1], d[2]);
    set_desc_line(Plot3d_multi_zone ? z + 1 : z, text);
    int64_t cells;
    // Chooses how cells are counted: a zone with one long direction is a line, a flat one a sheet,
    // the rest a volume. In a 3D file, 5 x 4 x 3 gives 4 * 3 * 2 = 24 cells, 5 x 4 x 1 gives 4 * 3
    // = 12 and 5 x 1 x 1 gives 4.
    bool line = Plot3d_dim == P3D_1D || (Plot3d_dim == P3D_2D && d[1] < 2) ||
                (Plot3d_dim == P3D_3D && d[1] < 2 && d[2] < 2);
    if (line)
      cells = d[0] - 1;
    else if (Plot3d_dim == P3D_2D || d[2] < 2)
      cells = static_cast<int64_t>(d[0] - 1) * (d[1] - 1);
    else
      cells = static_cast<int64_t>(d[0] - 1) * (d[1] - 1) * (d[2] - 1);
    NNsize[z] = static_cast<int>(n);
    Zone_ncells[z] = static_cast<int>(cells);
    // Nodes of all zones before this one: zones of 24 and 60 nodes get offsets 0 and 24. The
    // running sum is 64-bit and the stored value stops at INT32_MAX.
    Zone_node_offset[z] = offset > INT32_MAX ? INT32_MAX : static_cast<int>(offset);
    offset += n;
  }
  if (!in.end_record()) return CXE_READ;
  return 0;
}

// Reads the flags from where the stream stands, directly behind the zone's coordinates, and adds
// the bytes it read to *bytes. The caller must add those to its own record use, or its end_record
// would skip too far. In scan mode a flag that is not accepted gives 1, while a failed read gives
// CXE_READ.
int read_plot3d_zone_iblank(int zone, int mode, int64_t* bytes) {
  GridIn in(Grid_file, Plot3d_form);
  const int64_t n = NNsize[zone];
  if (mode == P3D_LOAD) {
    int32_t* out = TA.nid.p;
    if (!out || TA.nid.n < n) return CXE_MEMORY;
    int64_t at = 0;
    in.rec_len = INT64_MAX;  // the caller's record bounds the read
    bool ok = in.read_ints(n, [&](const int32_t* v, size_t k) {
      memcpy(out + at, v, k * sizeof(int32_t));
      at += static_cast<int64_t>(k);
    });
    if (Plot3d_form != P3D_ASCII) *bytes += 4 * n;
    return ok ? 0 : CXE_READ;
  }
  bool zeros = false, ones = false, failed = false;
  in.rec_len = INT64_MAX;
  bool ok = in.read_ints(n, [&](const int32_t* v, size_t k) {
    // After a bad value the checking stops but the reading goes on to the end of the flags, so the
    // stream still ends up behind them.
    for (size_t i = 0; i < k && !failed; ++i) {
      if (v[i] == 0)
        zeros = true;
      else if (v[i] == 1)
        ones = true;
      else if (check_bnd_list(v[i]) != 0)
        failed = true;
    }
  });
  if (Plot3d_form != P3D_ASCII) *bytes += 4 * n;
  int code = IBLANK_NONE;
  // Sums up the zone for the client: flags 0 1 1 give IBLANK_BOTH, all zeros IBLANK_ONLY_OUT, all
  // ones IBLANK_ONLY_IN. Accepted values other than 0 and 1 do not affect the choice, so a zone
  // holding nothing else gets IBLANK_NONE.
  if (!failed) code = zeros && ones ? IBLANK_BOTH : zeros ? IBLANK_ONLY_OUT : ones ? IBLANK_ONLY_IN : IBLANK_NONE;
  Zone_iblank_code[zone] = code;
  if (!ok) return CXE_READ;
  return failed ? 1 : 0;
}

// In scan mode it takes the zone at the current position, so zones have to be scanned in file
// order right after the header; in load mode it seeks to the start noted by the scan and can take
// any zone. A scan keeps the extents, the flag summary and the start but no coordinates.
int read_plot3d_zone(int zone, int mode) {
  if (!Grid_file || zone < 0 || zone >= Num_zones) return CXE_READ;
  const int64_t n = NNsize[zone];
  const int ncoord = coords_in_file();
  const bool dbl = grid_doubles();
  // Bytes the zone's record must hold, coordinates and flags together. A 3D zone of 24 nodes with
  // flags needs 24 * (3 * 4 + 4) = 384 bytes as floats and 24 * (3 * 8 + 4) = 672 as doubles.
  const int64_t need = n * (ncoord * real_bytes() + (Plot3d_iblanked && Plot3d_form != P3D_ASCII ? 4 : 0));
  GridIn in(Grid_file, Plot3d_form);
  if (mode == P3D_SCAN) {
    if (!Extents_cleared) {
      EXmin = EXmax = EYmin = EYmax = EZmin = EZmax = 0.0f;
      Extents_cleared = 1;
    }
    if (zone >= Zone_start_alloc) return CXE_MEMORY;
    // Has to be taken before begin_record reads the leading length, because a load calls
    // begin_record again from this position.
    Zone_start[zone] = cx_ftell(Grid_file);
    if (!in.begin_record(need)) return CXE_READ;
    for (int c = 0; c < ncoord; ++c) {
      // Only the first run of zone 0 may replace the extents, once per coordinate; later runs and
      // later zones widen them.
      bool first = zone == 0;
      auto widen = [&](float lo, float hi) {
        widen_extent(c, lo, first);
        widen_extent(c, hi, false);
        first = false;
      };
      bool ok = Plot3d_form != P3D_ASCII && !dbl ? in.float_extents(n, widen)
                                                 : in.read_reals(n, dbl, [&](const float* v, size_t k) {
                                                     if (k == 0) return;
                                                     float lo, hi;
                                                     run_extent(v, k, &lo, &hi);
                                                     widen(lo, hi);
                                                   });
      if (!ok) return CXE_READ;
    }
    if (Plot3d_iblanked) {
      int64_t bytes = 0;
      int rc = read_plot3d_zone_iblank(zone, P3D_SCAN, &bytes);
      if (rc) return rc == 1 ? CXE_READ : rc;
      in.rec_used += bytes;
    } else {
      Zone_iblank_code[zone] = IBLANK_NONE;
    }
    return in.end_record() ? 0 : CXE_READ;
  }
  // load: the zone's arrays whole into the scratch rows
  if (!TA.coord.p || TA.coord.rows < 3 || TA.coord.cols < n + 1) return CXE_MEMORY;
  if (zone >= Zone_start_alloc || cx_fseek(Grid_file, Zone_start[zone], SEEK_SET) != CXF_OK) return CXE_SEEK;
  if (!in.begin_record(need)) return CXE_READ;
  for (int c = 0; c < 3; ++c) {
    float* row = TA.coord.p[c];
    if (c >= ncoord) {
      memset(row, 0, static_cast<size_t>(n) * sizeof(float));
      continue;
    }
    if (!in.read_reals(n, dbl, [](const float*, size_t) {}, row)) return CXE_READ;
  }
  if (Plot3d_iblanked) {
    int64_t bytes = 0;
    int rc = read_plot3d_zone_iblank(zone, P3D_LOAD, &bytes);
    if (rc) return rc;
    in.rec_used += bytes;
  }
  return in.end_record() ? 0 : CXE_READ;
}

int load_plot3d_zone(int zone) { return read_plot3d_zone(zone, P3D_LOAD); }

// Goes through the zones in ascending order because each scan continues where the one before
// stopped. Zone_start gets its room first, as the scan refuses a zone without an entry there.
int scan_plot3d_zones() {
  if (Num_zones > Zone_start_alloc) {
    int64_t* s = Zone_start;
    if (!D1REALLOC(s, static_cast<size_t>(Zone_start_alloc), static_cast<size_t>(Num_zones),
                   "readplot3d_geom - Zone_start"))
      return CXE_MEMORY;
    Zone_start = s;
    Zone_start_alloc = Num_zones;
  }
  for (int z = 0; z < Num_zones; ++z) {
    int rc = read_plot3d_zone(z, P3D_SCAN);
    if (rc) {
      printf("PLOT3D grid: zone %d cannot be read\n", z + 1);
      return rc;
    }
  }
  return 0;
}

// Reads header and zones anew from Grid_file. The code 5 for no zones turns into success with a
// count of 0, and any failure also sets the count to 0, so callers do not see tables that were
// only partly filled.
int rescan_plot3d_grid() {
  int rc = read_plot3d_zone_header();
  if (rc == 5) return 0;
  if (rc == 0) rc = scan_plot3d_zones();
  if (rc) reset_zone_count();
  return rc;
}

// Grid_file takes over fp at once and keeps it even when the read fails, so the caller must not
// close it afterwards.
int plot3d_read_open_grid(FILE* fp) {
  Grid_file = fp;
  int rc = rescan_plot3d_grid();
  if (rc) return rc == CXE_MEMORY ? CXE_MEMORY : CXE_READ;
  Number_bnodes = 0;
  Tot_num_elements = 0;
  memset(Elem_desc, 0, sizeof Elem_desc);
  memset(Num_of_type, 0, sizeof Num_of_type);
  int64_t nodes = 0, cells = 0;
  // Zones are summed in 64 bits and the totals stop at INT32_MAX, since one zone fits an int but
  // many together may not.
  for (int z = 0; z < Num_zones; ++z) {
    nodes += NNsize[z];
    cells += Zone_ncells[z];
  }
  Number_bnodes = nodes > INT32_MAX ? INT32_MAX : static_cast<int>(nodes);
  Tot_num_elements = cells > INT32_MAX ? INT32_MAX : static_cast<int>(cells);
  Num_of_type[0] = Tot_num_elements;
  Num_elem_types = 1;
  snprintf(Elem_desc[0], ELEM_DESC_LEN, "%s", "Original cells");
  return 0;
}

// The exchange has a fixed order: a settings count and the settings come in, then 0 or 1 goes out
// for the open, then the zone count with three sizes and a flag code per zone. After a 1 nothing
// more is sent. A return on another path has to keep to this order, or the client reads the wrong
// values.
int readplot3d_geom(const char* path) {
  static const char* const fn = "readplot3d_geom";
  Geom_change = 0;
  Zomp2d = 1;
  Node_labels = Element_labels = 1;
  for (float& c : Cond) c = P3D_COND_START;
  snprintf(Grid_file_pattern, sizeof Grid_file_pattern, "%s", path ? path : "");
  snprintf(Grid_file_name, sizeof Grid_file_name, "%s", path ? path : "");
  // the scratch, the step and the zone choices belong to the grid read before (the tables are
  // cleared with the zone count below)
  Grid_step = -1;
  Loaded_zone = -1;
  Num_selected_zones = 0;

  // The settings arrive as an int array; values past the four are drained.
  int count = 0;
  if (ccrint(Isockt, 1, &count)) return -1;
  int s[P3D_SETTINGS] = {};
  for (int i = 0; i < count; ++i) {
    int v = 0;
    if (ccrint(Isockt, 1, &v)) return -1;
    if (i < P3D_SETTINGS) s[i] = v;
  }
  Plot3d_iblanked = s[0] ? 1 : 0;
  Plot3d_multi_zone = s[1] ? 1 : 0;
  // A form outside the known ones falls back to C binary, and an unknown dimension falls back to
  // 3D; the client is not told.
  Plot3d_form = s[2] >= P3D_ASCII && s[2] <= P3D_FORTRAN ? s[2] : P3D_CBIN;
  Plot3d_dim = s[3] >= P3D_1D && s[3] <= P3D_3D ? s[3] : P3D_3D;

  free_q_files();
  q_files_append(Grid_file_name, 1);

  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", Grid_file_name);
  fix_filename_path(resolved);
  cx_fclose(Grid_file);
  Grid_file = nullptr;
  reset_zone_count();
  int st = 0;
  FILE* fp = resolved[0] ? cx_fopen(resolved, 'r', &st) : nullptr;
  if (!fp) {
    ccsint(Isockt, 1);
    return CXE_OPEN;
  }
  int rc = plot3d_open_check(fp);
  if (rc) {
    cx_fclose(fp);
    ccsint(Isockt, 1);
    return rc;
  }
  cx_rewind(fp);
  if (ccsint(Isockt, 0)) {
    cx_fclose(fp);
    return -1;
  }
  int status = plot3d_read_open_grid(fp);
  // Sent even when the read failed. The count is then 0, so the client gets a complete answer with
  // no zones after it.
  ccsint(Isockt, Num_zones);
  for (int z = 0; z < Num_zones; ++z) {
    ccsint(Isockt, Idim[z]);
    ccsint(Isockt, Jdim[z]);
    ccsint(Isockt, Kdim[z]);
    ccsint(Isockt, Zone_iblank_code[z]);
  }
  if (status) return status;

  free(Pbuild);
  free(Extpn_to_filepn);
  Extpn_to_filepn = nullptr;
  Extpn_to_filepn_size = 0;
  // Both arrays are indexed from 1, hence the extra entry. Part r stands for zone r - 1, and its
  // external number and file number are equal.
  Pbuild = D1CALLOC(PBUILD, static_cast<size_t>(Numparts_available) + 1, fn);
  if (!Pbuild) {
    printf("PROBLEM: Error allocating Pbuild structure\n");
    return CXE_MEMORY;
  }
  Extpn_to_filepn = D1CALLOC(int, static_cast<size_t>(Numparts_available) + 1, fn);
  if (!Extpn_to_filepn) {
    printf("PROBLEM: Error allocating Extpn_to_filepn array\n");
    return CXE_MEMORY;
  }
  Extpn_to_filepn_size = Numparts_available + 1;
  Largest_ext_part_number = Numparts_available;
  for (int r = 1; r <= Numparts_available; ++r) {
    PBUILD& b = Pbuild[r];
    b.label = r;
    snprintf(b.desc, sizeof b.desc, "Zone %d", r);
    b.kind = Plot3d_iblanked ? PBUILD_IBLANKED : PBUILD_BLOCK;
    b.count[0] = Idim[r - 1];
    b.count[1] = Jdim[r - 1];
    b.count[2] = Kdim[r - 1];
    b.iblank = Plot3d_iblanked ? Zone_iblank_code[r - 1] : IBLANK_NONE;
    Extpn_to_filepn[r] = r;
  }
  return 0;
}

// Opens the grid file of one step into Grid_file without closing the previous one, which is the
// caller's job. If the pattern cannot be filled in, it is used as a plain name. For binary forms
// the zone starts found earlier are kept, so all step files must share one layout.
int open_plot3d_grid_step(int step) {
  char name[FILENAME_BUF] = {};
  if (fix_name(Grid_file_pattern, step, name, get_tset_index(0, 0), T1file.modl_geom_set) == -1)
    snprintf(name, sizeof name, "%s", Grid_file_pattern);
  fix_filename_path(name);
  int st = 0;
  Grid_file = name[0] ? cx_fopen(name, 'r', &st) : nullptr;
  if (!Grid_file) return CXE_OPEN;
  // the zone starts of a text grid depend on the text of each step's file
  if (Plot3d_form == P3D_ASCII) return rescan_plot3d_grid();
  return 0;
}

// --- zone parts ----------------------------------------------------------------------------

namespace {

int cell_type_of_dim() { return Plot3d_dim == P3D_3D ? Hex08 : Plot3d_dim == P3D_2D ? Qua04 : Bar02; }

// Ranges come as minimum, maximum, step per direction, 0-based with both ends included: a
// direction of 5 nodes allows 0 to 4. The step is not tested here.
bool range_in_zone(int zone, const int r[P3D_RANGE_VALUES]) {
  if (zone < 0 || zone >= Num_zones) return false;
  const int dims[3] = {Idim[zone], Jdim[zone], Kdim[zone]};
  for (int d = 0; d < 3; ++d) {
    int mn = r[3 * d], mx = r[3 * d + 1];
    if (mn < 0 || mx > dims[d] - 1 || mn > mx) return false;
  }
  return true;
}

}  // namespace

// Takes a part slot, sets up the index ranges and node arrays, loads the whole zone into the
// scratch and copies out the wanted nodes. It returns 0 on success and 1 otherwise. Once the slot
// is taken, a failure deletes the part again, so no half-built one stays behind.
int build_plot3d_zone_part(int client, int zone, int imin, int imax, int istep, int jmin, int jmax, int jstep,
                           int kmin, int kmax, int kstep, int is_new) {
  const int r[P3D_RANGE_VALUES] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  if (!valid_part_number(client) || !range_in_zone(zone, r)) return 1;
  const int slot = take_block_part_slot(client, zone + 1, Zone_request.iblank, is_new);
  if (slot < 0) return 1;
  PART* p = Parts[slot];
  if (is_new) snprintf(p->description, sizeof p->description, "block %d", zone + 1);
  const bool iblanked = Plot3d_iblanked == 1;
  p->structure = iblanked ? 2 : 1;
  const int64_t zn = NNsize[zone];
  bool map = false;
  bool failed = setup_ijk(slot, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep, 0) != 1 ||
                !alloc_block_node_arrays(slot, iblanked, &map);
  if (!failed) {
    // One entry more than the zone has nodes, because the zone load refuses scratch rows of fewer
    // than n + 1 columns.
    failed = temp_alloc(T_COORD, 3, static_cast<int>(zn + 1), 1) != 1 ||
             (iblanked && temp_alloc(T_NID, static_cast<int>(zn + 1), 0, 1) != 1);
  }
  if (!failed) {
    // Cleared before the load and set again only on success, since a failed read leaves the
    // scratch holding a mixture of zones.
    Loaded_zone = -1;
    failed = load_plot3d_zone(zone) != 0;
    if (!failed) Loaded_zone = zone;
  }
  if (failed) {
    delete_part(client, nullptr);
    return 1;
  }
  const IJK_RANGE* g = p->ijk;
  const int ni = g[0].count, nj = g[1].count, nk = g[2].count;
  const int64_t I = Idim[zone], J = Jdim[zone];
  float* const* xyz = TA.coord.p;
  for (int kk = 0; kk < nk; ++kk) {
    for (int jj = 0; jj < nj; ++jj) {
      for (int ii = 0; ii < ni; ++ii) {
        // Part nodes count from 1 with i running fastest, and so do the zone's own nodes. With
        // Idim 5 and Jdim 4, taking every second i (3 kept) and every j, ii = 1 and jj = 1 in the
        // first plane give pn = (0 * nj + 1) * 3 + 1 + 1 = 5 and f = (4 * 0 + 1) * 5 + 2 + 1 = 8.
        // The scratch rows start at 0, hence f - 1.
        int pn = (kk * nj + jj) * ni + ii + 1;
        int64_t f = (J * g[2].grid[kk] + g[1].grid[jj]) * I + g[0].grid[ii] + 1;
        for (int c = 0; c < 3; ++c) p->coords[c][pn] = xyz[c][f - 1];
        p->nodeid[pn] = static_cast<int32_t>(f);
        if (map) p->fnode_map[pn] = static_cast<int32_t>(f);
        if (iblanked) p->iblank[pn].value = TA.nid.p[f - 1];
        planar_test(xyz[2][f - 1]);
      }
    }
  }
  Zone_cell_type[zone] = cell_type_of_dim();
  if (finish_block_cells(slot, iblanked) < 0) {
    delete_part(client, nullptr);
    return 1;
  }
  p->geom_step = get_tspan_cur_step(0, 0);
  return 0;
}

namespace {

// A client's 1-based plane or zone number made 0-based; the lowest int stays as it is, out of
// every range, instead of wrapping round to the highest.
int zero_based(int v) { return v > INT_MIN ? v - 1 : v; }

}  // namespace

// Receives the part number, the range values and the list length, answers whether the list is
// acceptable, then takes the zones and an option and sends the final status. A link failure
// returns -1 at once; a refused request still runs through the whole exchange.
int create_plot3d_part() {
  static const char* const fn = "create_plot3d_part";
  int client = 0;
  if (ccrint(Isockt, 1, &client)) return -1;
  int r[P3D_RANGE_VALUES] = {};
  int nr = 0;
  if (ccrint(Isockt, 1, &nr)) return -1;
  for (int i = 0; i < nr; ++i) {
    int v = 0;
    if (ccrint(Isockt, 1, &v)) return -1;
    if (i < P3D_RANGE_VALUES) r[i] = v;
  }
  int len = 0;
  if (ccrint(Isockt, 1, &len)) return -1;
  const bool list_ok = len >= 0 && len <= P3D_MAX_ZONES;
  if (ccsint(Isockt, list_ok ? 0 : 1)) return -1;
  // The list is received whole even when it cannot be held, so that the link stays in step.
  int sent = 0;
  if (ccrint(Isockt, 1, &sent)) return -1;
  std::vector<int> zones;
  for (int i = 0; i < sent; ++i) {
    int v = 0;
    if (ccrint(Isockt, 1, &v)) return -1;
    if (list_ok && static_cast<int>(zones.size()) < len) zones.push_back(zero_based(v));
  }
  int option = 2;
  if (ccrint(Isockt, 1, &option)) return -1;

  int status = 1;
  if (list_ok) {
    Zone_request.part = client;
    Zone_request.imin = zero_based(r[0]);
    Zone_request.imax = zero_based(r[1]);
    Zone_request.istep = r[2];
    Zone_request.jmin = zero_based(r[3]);
    Zone_request.jmax = zero_based(r[4]);
    Zone_request.jstep = r[5];
    Zone_request.kmin = zero_based(r[6]);
    Zone_request.kmax = zero_based(r[7]);
    Zone_request.kstep = r[8];
    Zone_request.iblank = option;
    Request_zones = zones;
    Zone_request.nzones = static_cast<int>(zones.size());
    Zone_request.zones = Request_zones.data();
    // Zones outside the grid are left out of the selection. The count is taken anew from the flags
    // instead of being increased, so a zone asked for twice counts once.
    for (int z : zones)
      if (z >= 0 && z < Num_zones && Zone_selected) Zone_selected[z] = 1;
    Num_selected_zones = 0;
    for (int z = 0; z < Num_zones && Zone_selected; ++z) Num_selected_zones += Zone_selected[z] ? 1 : 0;
    bool ready = true;
    // With changing geometry each step has its own grid file, so the open one is exchanged when
    // the current step differs. If the new file cannot be opened, Grid_file is null and the zone
    // load refuses, which the client sees as a failed build.
    if (Geom_change != 0) {
      int step = 0;
      float frac = 0.0f;
      if (get_current_tstep(0, 0, &step, &frac) == UNDEF_TSTEP) {
        CX_FAIL(CXE_CONDITION, fn, "Time step must be defined for this data format");
        ready = false;
      } else if (step != Grid_step) {
        cx_fclose(Grid_file);
        Grid_file = nullptr;
        open_plot3d_grid_step(step);
        Loaded_zone = -1;
        Grid_step = step;
      }
    }
    // One part is built, from the first zone of the list; the other zones of the list are just
    // marked as selected.
    if (ready && !zones.empty()) {
      const ZONE_REQUEST& q = Zone_request;
      status = build_plot3d_zone_part(client, zones[0], q.imin, q.imax, q.istep, q.jmin, q.jmax, q.jstep, q.kmin,
                                      q.kmax, q.kstep, 1);
      if (status == 0) Zone_part_built = 1;
    }
    Request_zones.clear();
    Zone_request.zones = nullptr;
  }
  return ccsint(Isockt, status) ? -1 : status;
}

// Frees the zone scratch after a series of part builds, except while the geometry changes or an
// animation runs. Loaded_zone must go with it, as it would otherwise name a zone in freed memory.
int stop_plot3d_parts() {
  if (Geom_change == 0 && Front_animate == 0) {
    t_free(T_COORD);
    t_free(T_NID);
    Loaded_zone = -1;
  }
  return 0;
}

// --- divination and precisions -------------------------------------------------------------

namespace {

struct HeaderRule {
  bool decided = false;
  int64_t p = 0;
};

// Guesses from the count of leading integers what the header says. Seven integers 2, 5 4 3, 6 4 3
// fit 3 * 2 + 1, so there are two 3D zones and the first has 60 nodes; seven that start with 3 fit
// 2 * 3 + 1, so there are three 2D zones. h.p is the node count of the first zone.
HeaderRule apply_header_rule(const std::vector<int64_t>& g, PLT* plt) {
  HeaderRule h;
  const int64_t n = static_cast<int64_t>(g.size());
  bool ok = false;
  if (n > 3) {
    plt->multi = 1;
    // n is at most P3D_TEST_MAX_HEADER, so only a small zone count can match it
    int64_t zones = g[0] >= 0 && g[0] <= P3D_TEST_MAX_HEADER ? g[0] : -P3D_TEST_MAX_HEADER;
    if (n == 3 * zones + 1) {
      plt->dim = 3;
      ok = product({g[1], g[2], g[3]}, &h.p);
    } else if (n == 2 * zones + 1) {
      plt->dim = 2;
      ok = product({g[1], g[2]}, &h.p);
    }
  } else {
    plt->multi = 0;
    // Three integers that start with 1, such as 1 5 4, could also be a zone count with one 2D
    // size, so they are left undecided.
    if (n == 3 && g[0] > 1) {
      plt->dim = 3;
      ok = product({g[0], g[1], g[2]}, &h.p);
    } else if (n == 2) {
      plt->dim = 2;
      ok = product({g[0], g[1]}, &h.p);
    }
  }
  int64_t values = 0;
  h.decided = ok && product({plt->dim, h.p, 16}, &values);  // the skips below stay in range
  return h;
}

// A white-space separated token; false at the end or for a token longer than a token may be.
bool any_token(FILE* fp, char* buf) {
  int c;
  do c = getc_unlocked(fp);
  while (c != EOF && isspace(c));
  if (c == EOF) return false;
  size_t n = 0;
  while (c != EOF && !isspace(c)) {
    if (n >= P3D_ASCII_TOKEN_MAX) return false;
    buf[n++] = static_cast<char>(c);
    c = getc_unlocked(fp);
  }
  buf[n] = '\0';
  return true;
}

int64_t leading_int(const char* t) {
  const char* b = *t == '+' ? t + 1 : t;
  long long v = 0;
  std::from_chars(b, b + strlen(b), v);
  return v;
}

// A token longer than a token may be leaves the whole form undecided.
enum class Tok { Ok, End, TooLong };
// any_token fails both at the end of the file and on an overlong token; the stream's end flag
// tells the two apart.
Tok test_token(FILE* fp, char* buf) {
  if (any_token(fp, buf)) return Tok::Ok;
  return feof(fp) ? Tok::End : Tok::TooLong;
}

bool real_prefix(const char* t) {
  const char* b = *t == '+' ? t + 1 : t;
  float x = 0.0f;
  return std::from_chars(b, b + strlen(b), x).ptr != b;
}

// Collects integers until a token with a decimal point appears, applies the header rule, passes
// over the first zone's coordinates and looks at what follows. An integer there means flags. Where
// the file ends early or a token is not a number, the findings so far are kept; an overlong token
// discards them.
void ascii_test(FILE* fp, PLT* plt) {
  plt->form = P3D_ASCII;
  std::vector<int64_t> g;
  char tok[P3D_ASCII_TOKEN_MAX + 1];
  auto undecided = [&] { *plt = PLT{}; };
  while (static_cast<int>(g.size()) < P3D_TEST_MAX_HEADER) {
    Tok t = test_token(fp, tok);
    if (t == Tok::TooLong) return undecided();
    if (t == Tok::End) break;
    if (strchr(tok, '.')) break;  // the first coordinate
    g.push_back(leading_int(tok));
  }
  HeaderRule h = apply_header_rule(g, plt);
  if (!h.decided) return;
  // The token that ended the header was already the first coordinate. A single 2 x 2 x 2 zone has
  // 24 values, so 23 are passed over before the deciding token.
  const int64_t more = plt->dim * h.p - 1;
  for (int64_t i = 0; i < more; ++i) {
    Tok t = test_token(fp, tok);
    if (t == Tok::TooLong) return undecided();
    if (t == Tok::End || !real_prefix(tok)) return;  // iblanked stays undecided
  }
  Tok t = test_token(fp, tok);
  if (t == Tok::TooLong) return undecided();
  plt->iblanked = t == Tok::Ok && !strchr(tok, '.') ? 1 : 0;
  plt->precision = 0;
}

bool word(FILE* fp, int32_t* w) {
  if (fread(w, 4, 1, fp) != 1) return false;
  if (SwapBytes) swap4(w);
  return true;
}

// (iblanked, precision) of a Fortran coordinate record marker t against node count p.
bool fortran_marker(int64_t t, int64_t p, int dim, PLT* plt) {
  int64_t single = 0, dbl = 0;
  if (!product({8 * dim + 4, p}, &dbl)) return false;  // the largest marker compared
  single = 4 * dim * p;
  dbl = 8 * dim * p;
  if (t == single) {
    plt->iblanked = 0, plt->precision = 0;
  } else if (t == single + 4 * p) {
    plt->iblanked = 1, plt->precision = 0;
  } else if (t == dbl) {
    plt->iblanked = 0, plt->precision = 1;
  } else if (t == dbl + 4 * p) {
    plt->iblanked = 1, plt->precision = 1;
  } else {
    return false;
  }
  return true;
}

bool in_word_range(int64_t w) { return w >= TEXT_WORD_MIN && w <= TEXT_WORD_MAX; }

// Tells the forms apart by the record lengths around the header. A multi-zone Fortran file starts
// 4, n, 4; a single 2D zone 8, i, j, 8; a single 3D zone 12, i, j, k, 12. Anything else is taken
// as C binary. fp must stand at the start of the file.
void binary_test(FILE* fp, PLT* plt) {
  std::vector<int32_t> w(Z_START_LEN);
  for (int i = 0; i < Z_START_LEN; ++i)
    if (!word(fp, &w[static_cast<size_t>(i)])) return;
  if (w[0] == 4 && w[2] == 4) {
    const int64_t n = w[1];
    if (n < 1 || n > P3D_TEST_MAX_FORTRAN_ZONES) return;
    for (int64_t i = 0; i < 3 * n - 1; ++i) {
      int32_t v;
      if (!word(fp, &v)) return;
      w.push_back(v);
    }
    // w[3] is the leading length of the size record and the sizes begin at w[4]. With n = 2 in 3D
    // there are six sizes, so the trailing length is w[10]; in 2D there are four and it is w[8].
    // Words up to index 3n + 4 have been read, which also covers the 2D coordinate marker at 2n +
    // 5.
    if (w[3] == w[static_cast<size_t>(3 * n + 4)]) {
      plt->form = P3D_FORTRAN, plt->dim = 3, plt->multi = 1;
      int32_t t;
      if (!word(fp, &t)) return;
      int64_t p = 0;
      if (product({w[4], w[5], w[6]}, &p)) fortran_marker(t, p, 3, plt);
    } else if (w[3] == w[static_cast<size_t>(2 * n + 4)]) {
      plt->form = P3D_FORTRAN, plt->dim = 2, plt->multi = 1;
      fortran_marker(w[static_cast<size_t>(2 * n + 5)], static_cast<int64_t>(w[4]) * w[5], 2, plt);  // fits 64 bits
    }
    return;
  }
  if (w[0] == 8 && w[3] == 8) {
    PLT t;
    if (fortran_marker(w[4], static_cast<int64_t>(w[1]) * w[2], 2, &t)) {
      *plt = t;
      plt->form = P3D_FORTRAN, plt->dim = 2, plt->multi = 0;
    }
    return;
  }
  if (w[0] == 12 && w[4] == 12) {
    PLT t;
    int64_t p = 0;
    if (product({w[1], w[2], w[3]}, &p) && fortran_marker(w[5], p, 3, &t)) {
      *plt = t;
      plt->form = P3D_FORTRAN, plt->dim = 3, plt->multi = 0;
    }
    return;
  }
  plt->form = P3D_CBIN;
  cx_rewind(fp);
  std::vector<int64_t> g;
  int64_t header_end = 0;
  while (static_cast<int>(g.size()) < P3D_TEST_MAX_HEADER) {
    int32_t v;
    if (!word(fp, &v)) return;
    // Sizes are small integers, while the bits of a usual coordinate read as an int are huge: 1.0
    // gives 1065353216. A zero or a word out of range thus ends the header.
    if (v != 0 && in_word_range(v)) {
      g.push_back(v);
      continue;
    }
    break;
  }
  header_end = 4 * static_cast<int64_t>(g.size());
  HeaderRule h = apply_header_rule(g, plt);
  if (!h.decided) return;
  const int64_t values = plt->dim * h.p;
  // Tries the place behind the first zone's coordinates, first for floats and then for doubles,
  // and takes a small integer there for a flag. A single 2 x 2 x 2 zone has 12 header bytes and 24
  // values, so the two places are 12 + 96 = 108 and 12 + 192 = 204.
  if (values < 0 || cx_fseek(fp, header_end + 4 * values, SEEK_SET) != CXF_OK) return;
  plt->iblanked = 0;
  int32_t v;
  if (!word(fp, &v)) return;
  if (in_word_range(v)) {
    plt->iblanked = 1, plt->precision = 0;
    return;
  }
  if (cx_fseek(fp, header_end + 8 * values, SEEK_SET) != CXF_OK) {
    plt->iblanked = -1;
    return;
  }
  plt->iblanked = 0;
  if (word(fp, &v) && in_word_range(v)) {
    plt->iblanked = 1, plt->precision = 1;
  } else {
    plt->precision = 0;
  }
}

const char* precision_name(int p) { return p != 0 ? "Double" : "Single"; }

}  // namespace

PLT divine_plot3d_grid(FILE* fp) {
  PLT plt;
  if (!fp) return plt;
  if (found_to_be_ascii(fp))
    ascii_test(fp, &plt);
  else
    binary_test(fp, &plt);
  return plt;
}

// The client gets no undecided values: unknown flags and zone layout become 0, an unknown form
// becomes C binary, and any dimension but 2 is reported as 3D.
void plot3d_test_reply(const PLT& plt, int out[4]) {
  out[0] = plt.iblanked == 1 ? 1 : 0;
  out[1] = plt.multi == 1 ? 1 : 0;
  out[2] = plt.form >= P3D_ASCII && plt.form <= P3D_FORTRAN ? plt.form : P3D_CBIN;
  out[3] = plt.dim == 2 ? P3D_2D : P3D_3D;
}

// Receives a file name and a directory, tests the file and sends four settings back. A name that
// cannot be used or a file that does not open still gets a full reply, made from the undecided
// defaults.
int plot3d_test() {
  char name[P3D_TEST_NAME_CAP] = {};
  char dir[P3D_TEST_NAME_CAP] = {};
  int rn = ccrtext_checked(Isockt, name, sizeof name);
  if (rn < 0) return -1;
  int rd = ccrtext_checked(Isockt, dir, sizeof dir);
  if (rd < 0) return -1;
  PLT plt;
  bool usable = rn == 0 && rd == 0;
  char path[P3D_TEST_NAME_CAP] = {};
  if (usable) {
    bool expanded = false;
    if (name[0] == '~') {
      char ex[FILE_NAME_LEN] = {};
      int len = static_cast<int>(strlen(name)), cap = static_cast<int>(sizeof ex);
      int got = expfnam(name, &len, ex, &cap);
      // An expansion is taken only if it is longer than the name and fits the path buffer;
      // otherwise the name is put behind the directory like any other.
      if (got > static_cast<int>(strlen(name)) && got < static_cast<int>(sizeof path)) {
        snprintf(path, sizeof path, "%s", ex);
        expanded = true;
      }
    }
    if (!expanded) {
      int n = snprintf(path, sizeof path, "%s/%s", dir, name);
      if (n < 0 || n >= static_cast<int>(sizeof path)) usable = false;
    }
  }
  if (usable) {
    FILE* fp = fopen(path, "rb");
    if (fp) {
      plt = divine_plot3d_grid(fp);
      fclose(fp);
    }
  }
  // A precision already set takes precedence over the divined one, which is then just printed. The
  // solution precision follows the grid's when it is still -1, so this has to come first.
  if (Grid_precision == -1) {
    Grid_precision = plt.precision;
    printf("  Grid file %s Precision\n", precision_name(Grid_precision));
  } else {
    printf("  ** GRID FILE MANUALLY SET TO: %s Precision\n", precision_name(Grid_precision));
    printf("  Grid file was divined as %s Precision\n", precision_name(plt.precision));
  }
  if (Qr_precision == -1) {
    Qr_precision = Grid_precision;
    printf("  Setting QR to %s Precision also\n", precision_name(Qr_precision));
  } else {
    printf("  ** QR FILE MANUALLY SET TO: %s Precision\n", precision_name(Qr_precision));
  }
  fflush(stdout);
  int reply[4];
  plot3d_test_reply(plt, reply);
  return ccsinn(Isockt, reply, 4);
}

// Stores the client's value unchecked, as plot3d_qr_precision does. Sending -1 therefore makes the
// precision undecided again, and the next plot3d_test may fill it in.
int plot3d_grid_precision() {
  int v = 0;
  if (ccrint(Isockt, 1, &v)) return -1;
  Grid_precision = v;
  return 0;
}

int plot3d_qr_precision() {
  int v = 0;
  if (ccrint(Isockt, 1, &v)) return -1;
  Qr_precision = v;
  return 0;
}

int return_free_mach() { return ccsflt(Isockt, Cond[0]); }

// --- solution files and the results descriptor --------------------------------------------

int Zcond = 0;
// Chooses how text_value splits text numbers: nonzero for free format, 0 for fixed fields. It is
// set from the results descriptor and does not affect grid files, which use text_real directly.
int Do_free = 1;

using namespace rdesc;

void print_cond() {
  if (Zcond) return;
  printf("  FSMACH = %f\n", static_cast<double>(Cond[0]));
  printf("  ALPHA  = %f\n", static_cast<double>(Cond[1]));
  printf("  RE     = %f\n", static_cast<double>(Cond[2]));
  printf("  TIME   = %f\n\n", static_cast<double>(Cond[3]));
  fflush(stdout);
  Zcond = 1;
}

namespace {

constexpr int TEXT_PROBE = 50;          // bytes the text test looks at
constexpr double TEXT_SHARE = 0.9;      // share of them that text must reach
constexpr int FIXED_FIELD = 12;         // fixed-format ASCII values: fields of 12 characters
constexpr int MAX_DESC_STEPS = 100000;  // steps a descriptor may announce
// Largest column that fits the bit field inside vf_flags. readplot3d_resu refuses larger columns,
// since the masking in set_plot3d_var_file_info would quietly turn them into others.
constexpr uint32_t COLUMN_MAX = (1u << P3D_COLUMN_BITS) - 1;
constexpr uint32_t COLUMN_MASK = COLUMN_MAX << P3D_COLUMN_SHIFT;

int solution_columns() { return Plot3d_dim + 3; }  // density, D momentum components, energy

// Gives null for an unknown variable and for one without model file information, so callers need
// just this one test before they use the record.
FVIN* model_info(int var) {
  FVAR* r = vars_record(var);
  return r && r->modl.r_info ? r->modl.r : nullptr;
}

// One ASCII value of a solution or function file: free format, or a field of at most 12
// characters after white space.
bool text_value(FILE* fp, float* v) {
  if (Do_free) return text_real(fp, v);
  int c;
  do c = getc_unlocked(fp);
  while (c != EOF && isspace(c));
  char buf[FIXED_FIELD + 1];
  int n = 0;
  while (c != EOF && n < FIXED_FIELD && is_real_char(c)) {
    buf[n++] = static_cast<char>(c);
    // No further character is fetched once the field is full, since it belongs to the next number.
    // For the same reason the put-back below happens only for a field that ended early.
    if (n < FIXED_FIELD) c = getc_unlocked(fp);
  }
  if (n < FIXED_FIELD && c != EOF) ungetc(c, fp);
  buf[n] = '\0';
  const char* b = buf[0] == '+' ? buf + 1 : buf;
  float x = 0.0f;
  auto r = std::from_chars(b, buf + n, x);
  if (r.ptr == b) return false;
  if (r.ec == std::errc::result_out_of_range) x = strtof(buf, nullptr);
  *v = x;
  return true;
}

// Zone count and sizes at the start of a solution file; false on a short or bad file. Sizes are
// kept for at most P3D_MAX_ZONES zones, and a larger count is refused.
bool read_solution_sizes(GridIn& in, int* count, std::vector<int>* sizes) {
  int32_t n = 1;
  if (Plot3d_multi_zone && (!in.begin_record(4) || !in.read_int(&n) || !in.end_record())) return false;
  if (n < 1 || n > P3D_MAX_ZONES) return false;
  const int nd = dims_in_file();
  if (!in.begin_record(static_cast<int64_t>(n) * nd * 4)) return false;
  // Three sizes are kept per zone whatever the dimension, with 1 for those not in the file: a 2D
  // zone of 5 x 4 is stored as 5, 4, 1.
  sizes->assign(static_cast<size_t>(n) * 3, 1);
  for (int z = 0; z < n; ++z)
    for (int k = 0; k < nd; ++k) {
      int32_t v = 0;
      if (!in.read_int(&v)) return false;
      (*sizes)[static_cast<size_t>(3 * z + k)] = v;
    }
  if (!in.end_record()) return false;
  *count = n;
  return true;
}


// The four header values of the first zone; false on a short header.
bool read_q_header_values(GridIn& in, float out[4]) {
  if (Plot3d_form == P3D_ASCII) {
    for (int i = 0; i < 4; ++i)
      if (!text_value(in.fp, &out[i])) return false;
    return true;
  }
  const bool dbl = Qr_precision != 0;
  if (!in.begin_record(4 * (dbl ? 8 : 4))) return false;
  int at = 0;
  return in.read_reals(4, dbl, [&](const float* v, size_t k) {
    for (size_t i = 0; i < k && at < 4; ++i) out[at++] = v[i];
  });
}

}  // namespace

void set_plot3d_var_file_info(int var, int function_file, int column) {
  FVIN* f = model_info(var);
  if (!f) return;
  // Clears just the file kind and the column, because the same word carries other flags of the
  // variable.
  uint32_t w = f->vf_flags & ~(P3D_FUNCTION_FILE | COLUMN_MASK);
  if (function_file) w |= P3D_FUNCTION_FILE;
  w |= (static_cast<uint32_t>(column) & COLUMN_MAX) << P3D_COLUMN_SHIFT;
  f->vf_flags = w;
}

int plot3d_var_is_function_file(int var) {
  const FVIN* f = model_info(var);
  return f && (f->vf_flags & P3D_FUNCTION_FILE) ? 1 : 0;
}

int plot3d_var_column(int var) {
  const FVIN* f = model_info(var);
  return f ? static_cast<int>((f->vf_flags & COLUMN_MASK) >> P3D_COLUMN_SHIFT) : 0;
}

// Returns 1 on success, CXF_NOT_OPENED when there is no such file and -1 when it is too short or
// malformed. Only the first zone's header is read.
int readplot3d_q_header(const char* path, float* cond) {
  int st = 0;
  FILE* fp = path && path[0] ? cx_fopen(path, 'r', &st) : nullptr;
  if (!fp) return CXF_NOT_OPENED;
  GridIn in(fp, Plot3d_form);
  int count = 0;
  std::vector<int> sizes;
  float v[4];
  bool ok = read_solution_sizes(in, &count, &sizes) && read_q_header_values(in, v);
  cx_fclose(fp);
  if (!ok) return -1;
  // a short header leaves the values of the file read before
  for (int i = 0; i < 4; ++i) cond[i] = v[i];
  print_cond();
  return 1;
}

// Takes a solution file given without a descriptor as a one-step result. Its zone count and sizes
// must match the grid before anything is registered; then density, energy and momentum are added
// as variables, all from this file.
int set_assumed_q_info(const char* name) {
  Zcond = 0;
  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", name ? name : "");
  fix_filename_path(resolved);
  int st = 0;
  FILE* fp = resolved[0] ? cx_fopen(resolved, 'r', &st) : nullptr;
  if (!fp) return CXF_NOT_OPENED;
  GridIn in(fp, Plot3d_form);
  int count = 0;
  std::vector<int> sizes;
  bool ok = read_solution_sizes(in, &count, &sizes);
  cx_fclose(fp);
  if (!ok || count != Num_zones) return -1;
  for (int z = 0; z < count; ++z) {
    const int* d = &sizes[static_cast<size_t>(3 * z)];
    if (d[0] != Idim[z] || (Plot3d_dim >= P3D_2D && d[1] != Jdim[z]) || (Plot3d_dim == P3D_3D && d[2] != Kdim[z]))
      return -1;
  }
  if (readplot3d_q_header(resolved, Cond) != 1) return -1;
  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  if (!ts) return -1;
  alloc_sim_times(tset, 1);
  if (!ts->sim_times || ts->sim_times_alloc < 1) return -1;
  Geom_change = 0;
  ts->n_steps = 1;
  if (q_files_append(name, 0) < 0) return -1;
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  struct Var {
    const char* name;
    // The columns follow the file's layout: for 3D there are five, density in 1, momentum in 2 to
    // 4 and energy in 5. In 2D the energy moves to column 4.
    int type, column;
  } const vars[] = {{"Density", SCALAR, 1}, {"Energy", SCALAR, solution_columns()}, {"Momentum", VECTOR, 2}};
  for (const Var& v : vars) {
    int slot = vars_merge_file(v.type, v.name, VORIG_MODEL, PER_NODE, tset, 0, name, 0, 0, nullptr, nullptr, 0, 0, 0);
    if (slot < 0) return -1;
    set_plot3d_var_file_info(slot, 0, v.column);
  }
  return 1;
}

namespace {

void print_bad_type(const char* line, char t) {
  printf("\n  %s\n", line);
  printf("===> Invalid file type specified  (%c)\n", t ? t : ' ');  // a line without a type word
  printf("        Need F for function file, S or Q for solution file\n");
  fflush(stdout);
}

// With a full probe of 50 bytes, at least 45 must be text. A shorter file is judged on what it
// has, and an empty one passes; the caller then fails to read a line from it. The stream is
// rewound for that caller.
bool looks_like_text(FILE* fp) {
  unsigned char buf[TEXT_PROBE];
  size_t n = fread(buf, 1, sizeof buf, fp);
  size_t text = 0;
  for (size_t i = 0; i < n; ++i)
    if (buf[i] < 128 && (isalnum(buf[i]) || isspace(buf[i]) || ispunct(buf[i]))) ++text;
  cx_rewind(fp);
  return !(TEXT_SHARE * static_cast<double>(n) > static_cast<double>(text));
}

}  // namespace

// A trial reading that decides between a descriptor and a plain solution file without registering
// anything. *is_descriptor holds the answer, and the return value is -1 only when the file cannot
// be opened. Do_free is left at 1.
int scanplot3d_resu(const char* name, int* is_descriptor) {
  *is_descriptor = 1;
  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", name ? name : "");
  fix_filename_path(resolved);
  FILE* fp = resolved[0] ? fopen(resolved, "rb") : nullptr;
  if (!fp) return -1;
  Descriptor d;
  d.fp = fp;
  d.keep = false;
  auto done = [&](int descriptor) {
    *is_descriptor = descriptor;
    fclose(fp);
    return 1;
  };
  if (!looks_like_text(fp)) return done(0);
  char line[DESC_PIECE];
  Do_free = 1;
  if (!d.next(line, false)) return done(0);
  if (starts(line, "free") || starts(line, "fixed")) return done(1);
  int c[3] = {};
  if (line_ints(line, 3, c) != 3 || (c[0] == 0 && c[1] == 0 && c[2] == 0)) return done(0);
  const int nscal = c[0], nvect = c[1], gchange = c[2];
  // What follows is checked by the reading itself; a descriptor that ends early fails there.
  int steps = 0;
  if (!d.next(line, false) || line_ints(line, 1, &steps) != 1) return done(1);
  // A negative step count means that the times come from the solution headers, so no time values
  // follow in the file; zero counts as one step.
  int nsteps = steps < 0 ? -steps : (steps == 0 ? 1 : steps);
  if (steps >= 0 && !read_times(d, nsteps, nullptr)) return done(1);
  if (nsteps > 1 && !d.next(line, false)) return done(1);
  if (gchange != 0 && !d.next(line, false)) return done(1);
  const int vcols[3] = {1, 2, 3};
  for (int v = 0; v < nscal + nvect; ++v) {
    if (!d.next(line, false)) return done(1);
    VarLine vl = parse_var_line(line, v < nscal ? 1 : vcols[Plot3d_dim]);
    if (!is_function_type(vl.type) && !is_solution_type(vl.type)) {
      print_bad_type(line, vl.type);
      return done(0);
    }
  }
  return done(1);
}

// Reads the descriptor in its fixed order: format and counts, steps, times, file numbering, grid
// pattern, variable lines. It then lists the files and registers the variables. It returns 1 on
// success, -1 on failure and -10 for times out of order. Settings made before a failure are not
// taken back.
int readplot3d_resu(const char* name) {
  static const char* const fn = "readplot3d_resu";
  FILE* fp = open_descriptor(name);
  if (!fp) return -1;
  // Closes the descriptor on each of the many ways out of this function.
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{fp};
  Zcond = 0;
  Descriptor d;
  d.fp = fp;
  char line[DESC_PIECE];
  DescFormat format = DescFormat::None;
  int c[3] = {};
  const bool counted = read_counts(d, line, &format, c);
  Do_free = format == DescFormat::Fixed ? 0 : 1;
  if (!counted) return -1;
  const int nscal = c[0], nvect = c[1], gchange = c[2];
  if (nscal < 0 || nvect < 0 || nscal > MAX_MAXVARS || nvect > MAX_MAXVARS) return -1;
  d.store(line);
  if (gchange != 0) Geom_change = Plot3d_iblanked == 1 ? 2 : 1;

  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  if (!ts) return -1;
  int steps = 0;
  if (!d.next(line, true) || line_ints(line, 1, &steps) != 1) return -1;
  d.store(line);
  const bool times_from_headers = steps < 0;
  int nsteps = steps < 0 ? -steps : (steps == 0 ? 1 : steps);
  // Tested before the time array is allocated, so an absurd count in the file does not lead to a
  // huge allocation.
  if (nsteps > MAX_DESC_STEPS) return -1;
  alloc_sim_times(tset, nsteps);  // its result is the shared error code, which may be older
  if (!ts->sim_times || ts->sim_times_alloc < nsteps) return -1;
  ts->n_steps = nsteps;
  if (!times_from_headers) {
    d.store("-- ALL the time values --");
    if (!read_times(d, nsteps, ts->sim_times)) return -1;
  }
  if (nsteps > 1) {
    if (!d.next(line, true)) return -1;
    // A line without readable numbers leaves the defaults, file numbers starting at 0 and rising
    // by 1.
    int fnum[2] = {0, 1};
    line_ints(line, 2, fnum);
    ts->fname_beg = fnum[0];
    ts->fname_inc = fnum[1];
    d.store(line);
    if (vars_add_time_const() == -1) return -1;
  }
  if (gchange != 0) {
    if (!d.next(line, true)) return -1;
    std::vector<std::string> w = words_of(line);
    snprintf(Grid_file_pattern, sizeof Grid_file_pattern, "%s", w.empty() ? "" : w[0].c_str());
    d.store(line);
  }
  // The variable lines are stored first, with the comments between them.
  int64_t vars_at = cx_ftell(fp);
  for (int v = 0; v < nscal + nvect; ++v) {
    if (!d.next(line, true)) return -1;
    d.store(line);
  }
  if (vars_at < 0 || cx_fseek(fp, vars_at, SEEK_SET) != CXF_OK) return -1;

  // The dataset's files: the descriptor, then the grid of every step when it changes.
  const int fset = T1file.modl_geom_set;
  int di = q_files_append(name, static_cast<int>(d.lines.size()));
  if (di < 0) return -1;
  for (size_t i = 0; i < d.lines.size(); ++i) snprintf(Q_files[di].desc[i], QFILE_DESC_LEN, "%s", d.lines[i].c_str());
  // Adds one file entry per step. When a step's name cannot be formed, the error is cleared and
  // the template itself is used as the name, so one fixed file can serve all steps.
  auto add_step_files = [&](const char* templ) {
    for (int s = 0; s < nsteps; ++s) {
      char fname[FILENAME_BUF] = {};
      if (fix_name(templ, s, fname, tset, fset) == -1) {
        Cx_err = 0;
        snprintf(fname, sizeof fname, "%s", templ);
      }
      if (q_files_append(fname, 1) < 0) return false;
    }
    return true;
  };
  if (nsteps > 1 && gchange != 0 && !add_step_files(Grid_file_pattern)) return -1;

  bool function_listed = false, solution_read = false;
  const int vcols[3] = {1, 2, 3};
  for (int v = 0; v < nscal + nvect; ++v) {
    const bool scalar = v < nscal;
    if (!d.next(line, false)) return -1;
    VarLine vl = parse_var_line(line, scalar ? 1 : vcols[Plot3d_dim]);
    const bool function = is_function_type(vl.type);
    if (!function && !is_solution_type(vl.type)) {
      print_bad_type(line, vl.type);
      return -1;
    }
    if (vl.column < 1 || static_cast<uint32_t>(vl.column) > COLUMN_MAX) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Column %d of variable line %d is not a column of its file", vl.column,
               v + 1);
      errno = 0;
      CX_FAIL(CXE_CHECK, fn, Cx_err_msg);
      return -1;
    }
    // Scalars and vectors are numbered separately from 1: with two scalars, v = 2 is vector 1.
    const std::string vname = var_name(vl, scalar, scalar ? v + 1 : v - nscal + 1);
    int slot = vars_merge_file(scalar ? SCALAR : VECTOR, vname.c_str(), VORIG_MODEL, PER_NODE, tset, 0,
                               vl.templ.c_str(), 0, 0, nullptr, nullptr, 0, 0, 0);
    if (slot < 0) return -1;
    set_plot3d_var_file_info(slot, function ? 1 : 0, vl.column);
    // The step files are listed once for the first function variable and once for the first
    // solution variable; later variables of the same kind add no entries.
    if (function && !function_listed) {
      function_listed = true;
      if (!add_step_files(vl.templ.c_str())) return -1;
    } else if (!function && !solution_read) {
      solution_read = true;
      if (!add_step_files(vl.templ.c_str())) return -1;
      // Opens the solution file of every step, so a missing one fails here and not later during
      // display. Cond ends up with the values of the last step.
      for (int s = 0; s < nsteps; ++s) {
        char fname[FILENAME_BUF] = {};
        if (fix_name(vl.templ.c_str(), s, fname, tset, fset) == -1) {
          Cx_err = 0;
          snprintf(fname, sizeof fname, "%s", vl.templ.c_str());
        }
        fix_filename_path(fname);
        if (readplot3d_q_header(fname, Cond) != 1) return -1;
        if (times_from_headers) ts->sim_times[s] = Cond[3];
      }
    }
  }
  if (!times_in_order(ts->sim_times, nsteps)) return -10;
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  return 1;
}

// --- variable sections and node values ----------------------------------------------------

namespace {

constexpr int SLOT_COUNT = DEFINED_TYPES1;  // element-type slots of a file part's offset table

// Where the arrays after a variable's column lie when they run on into later blocks of a summed
// Fortran file: per block from the column's own, the distance of its first array from the
// column and its array count (the column's own block counted from the column).
struct SumRun {
  int64_t delta;
  int arrays;
};
std::vector<std::vector<SumRun>> Sum_runs;  // by variable slot; empty: the arrays lie in one run

// Where an ASCII read stopped: the next component of the same section reads on from there.
struct AsciiSpot {
  FILE* file = nullptr;
  int64_t offset = -1;
  int next_comp = -1;
  int count = -1;
  int64_t pos = -1;
} Ascii_spot;

int real_size() { return Qr_precision != 0 ? 8 : 4; }

bool zone_dims_match(int zone, const int d[3]) {
  if (zone < 0 || zone >= Num_zones) return false;
  if (d[0] != Idim[zone]) return false;
  if (Plot3d_dim >= P3D_2D && d[1] != Jdim[zone]) return false;
  return Plot3d_dim != P3D_3D || d[2] == Kdim[zone];
}

// Distance in bytes from a variable's column to component comp in a binary file.
int64_t component_bytes(int var, int comp, int64_t count) {
  const int64_t size = real_size();
  const std::vector<SumRun>* runs =
      var >= 0 && static_cast<size_t>(var) < Sum_runs.size() && !Sum_runs[static_cast<size_t>(var)].empty()
          ? &Sum_runs[static_cast<size_t>(var)]
          : nullptr;
  if (!runs || Plot3d_form != P3D_FORTRAN) return comp * count * size;
  int left = comp;
  size_t r = 0;
  while (left >= (*runs)[r].arrays && r + 1 < runs->size()) left -= (*runs)[r++].arrays;
  return (*runs)[r].delta + left * count * size;
}

// Component comp of the section at offset into entries 1..count of values (var -1: the arrays of
// the section lie in one run). Cx_err.
int read_section(FILE* file, int64_t offset, int var, int comp, int count, float* values) {
  static const char* const fn = "readplot3d_fvar_sect_data";
  if (!file || !values || count < 0) {
    CX_FAIL(CXE_CONDITION, fn, "accessing invalid option");
    return Cx_err;
  }
  if ((Plot3d_dim == P3D_1D && comp > 0) || (Plot3d_dim == P3D_2D && comp > 1)) {
    for (int i = 1; i <= count; ++i) values[i] = 0.0f;
    return Cx_err;
  }
  if (Plot3d_form != P3D_ASCII) {
    if (cx_fseek(file, offset, SEEK_SET) != CXF_OK) {
      CX_FAIL(CXE_SEEK, fn, "Seeking to the data section in the variable file");
      return Cx_err;
    }
    const int64_t skip = component_bytes(var, comp, count);
    if (skip != 0 && cx_fseek(file, skip, SEEK_CUR) != CXF_OK) {
      CX_FAIL(CXE_SEEK, fn, "Seeking from current offset to next data section");
      return Cx_err;
    }
    // C form is used for Fortran files too: the offset already points inside a record, so there is
    // no leading length to read at this place.
    GridIn in(file, P3D_CBIN);
    if (!in.read_reals(count, Qr_precision != 0, [](const float*, size_t) {}, values + 1)) {
      CX_FAIL(CXE_READ, fn, "Reading the values of the variable section");
      return Cx_err;
    }
    return Cx_err;
  }
  AsciiSpot& at = Ascii_spot;
  // Going on from the last stop saves reading the earlier components again, since text has no
  // fixed width to skip by. The position test notices when another reader has moved the stream in
  // between.
  const bool on = at.file == file && at.offset == offset && at.next_comp == comp && at.count == count &&
                  cx_ftell(file) == at.pos;
  // Forgotten before the read starts, so a failure leaves no spot to go on from; it is set again
  // only after all values are in.
  at.file = nullptr;
  if (!on) {
    if (cx_fseek(file, offset, SEEK_SET) != CXF_OK) {
      CX_FAIL(CXE_SEEK, fn, "Seeking to the data section in the variable file");
      return Cx_err;
    }
    float dummy = 0.0f;
    for (int64_t k = 0; k < static_cast<int64_t>(comp) * count; ++k)
      if (!text_value(file, &dummy)) {
        CX_FAIL(CXE_READ, fn, "Passing over the earlier components in the variable file");
        return Cx_err;
      }
  }
  for (int i = 1; i <= count; ++i)
    if (!text_value(file, &values[i])) {
      CX_FAIL(CXE_READ, fn, "Reading the values of the variable section");
      return Cx_err;
    }
  at = AsciiSpot{file, offset, comp + 1, count, cx_ftell(file)};
  return Cx_err;
}

// One value: component comp at zone node m (1-based) of the section at offset.
int read_one_value(FILE* file, int64_t offset, int var, int comp, int count, int m, float* value) {
  static const char* const fn = "get_plot3d_node_value";
  *value = 0.0f;
  if ((Plot3d_dim == P3D_1D && comp > 0) || (Plot3d_dim == P3D_2D && comp > 1)) return 0;
  if (Plot3d_form == P3D_ASCII) {
    if (cx_fseek(file, offset, SEEK_SET) != CXF_OK) {
      CX_FAIL(CXE_SEEK, fn, "Seeking to the data section in the variable file");
      return Cx_err;
    }
    float v = 0.0f;
    for (int64_t k = 0; k < static_cast<int64_t>(comp) * count + m; ++k)
      if (!text_value(file, &v)) {
        CX_FAIL(CXE_READ, fn, "Reading the value of the node");
        return Cx_err;
      }
    *value = v;
    return 0;
  }
  const int64_t at = offset + component_bytes(var, comp, count) + static_cast<int64_t>(m - 1) * real_size();
  if (cx_fseek(file, at, SEEK_SET) != CXF_OK) {
    CX_FAIL(CXE_SEEK, fn, "Seeking to the value of the node");
    return Cx_err;
  }
  GridIn in(file, P3D_CBIN);
  float v = 0.0f;
  if (!in.read_reals(1, Qr_precision != 0, [](const float*, size_t) {}, &v)) {
    CX_FAIL(CXE_READ, fn, "Reading the value of the node");
    return Cx_err;
  }
  *value = v;
  return 0;
}

// Every selected zone has an offset for the step.
bool offsets_complete(const FVIN* info, int step) {
  for (int z = 0; z < Num_zones && Zone_selected; ++z) {
    if (!Zone_selected[z]) continue;
    if (!info->vf_lparts || static_cast<uint32_t>(z) >= info->vf_alparts) return false;
    const ETYP_STEPS<int32_t>* t = info->vf_lparts[z].deloff;
    const int slot = Zone_cell_type[z];
    if (!t || slot < 0 || slot >= SLOT_COUNT || !t->a[slot] || step >= t->n[slot] || t->a[slot][step] == 0)
      return false;
  }
  return true;
}

// Gives 0 for anything missing, from the variable's tables to the step, so a caller needs a single
// test.
int32_t zone_offset(const FVIN* info, int zone, int step) {
  if (!info || !info->vf_lparts || zone < 0 || static_cast<uint32_t>(zone) >= info->vf_alparts) return 0;
  const ETYP_STEPS<int32_t>* t = info->vf_lparts[zone].deloff;
  const int slot = Zone_cell_type[zone];
  if (!t || slot < 0 || slot >= SLOT_COUNT || !t->a[slot] || step < 0 || step >= t->n[slot]) return 0;
  return t->a[slot][step];
}

}  // namespace

bool readplot3d_zone_dims(FILE* file, int dims[3]) {
  GridIn in(file, Plot3d_form);
  const int nd = dims_in_file();
  dims[0] = dims[1] = dims[2] = 1;
  if (!in.begin_record(static_cast<int64_t>(nd) * 4)) return false;
  for (int k = 0; k < nd; ++k) {
    int32_t v = 0;
    if (!in.read_int(&v)) return false;
    dims[k] = v;
  }
  return in.end_record();
}

bool readplot3d_block_count(FILE* file, int* count) {
  GridIn in(file, Plot3d_form);
  int32_t v = 0;
  if (!in.begin_record(4) || !in.read_int(&v) || !in.end_record()) return false;
  *count = v;
  return true;
}

bool same_as_first_zone(const int dims[3]) { return zone_dims_match(0, dims); }

// A single-zone grid may come with a variable file of several blocks. The start is first tried as
// sizes, then as a count followed by sizes, and both must match zone 0. On success the stream
// stands at the sizes; the result 0 means that neither reading fits.
int divine_plot3d_block_count(FILE* file) {
  int d[3];
  cx_rewind(file);
  if (readplot3d_zone_dims(file, d) && same_as_first_zone(d)) {
    cx_rewind(file);
    return 1;
  }
  cx_rewind(file);
  int count = 0;
  if (!readplot3d_block_count(file, &count)) return 0;
  const int64_t at = cx_ftell(file);
  if (count < 1 || !readplot3d_zone_dims(file, d) || !same_as_first_zone(d)) return 0;
  if (at < 0 || cx_fseek(file, at, SEEK_SET) != CXF_OK) return 0;
  return count;
}

int size_plot3d_block(int zone) {
  if (zone < 0 || zone >= Num_blocks || !Idim || !Jdim || !Kdim) return 0;
  int64_t n = 1;
  for (int d : {Idim[zone], Jdim[zone], Kdim[zone]}) n *= d < 1 ? 1 : d;
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

// Walks the variable file once for a step and notes for each selected zone where the variable's
// column begins. It keeps 4-byte positions, not values. With a single-zone grid and several
// blocks, the blocks' arrays are numbered through as if they were one long list of columns.
int readplot3d_fvar_sect_ptrs(FILE* file, int var, int step, int* interleaved) {
  static const char* const fn = "readplot3d_fvar_sect_ptrs";
  FVIN* info = model_info(var);
  if (interleaved) *interleaved = 0;
  if (!file || !info) {
    CX_FAIL(CXE_CONDITION, fn, "accessing invalid option");
    return Cx_err;
  }
  info->vf_flags &= ~VF_PREPARED;
  if (static_cast<size_t>(var) >= Sum_runs.size()) Sum_runs.resize(static_cast<size_t>(var) + 1);
  // Runs from an earlier scan would send component_bytes to the wrong place, so they go before any
  // early return.
  Sum_runs[static_cast<size_t>(var)].clear();
  const bool function = plot3d_var_is_function_file(var) != 0;
  const int column = plot3d_var_column(var);
  const int nd = dims_in_file();
  const int64_t size = Plot3d_form == P3D_ASCII ? 0 : real_size();
  GridIn in(file, Plot3d_form);
  cx_rewind(file);
  int count = 0;
  if (Plot3d_multi_zone) {
    if (!readplot3d_block_count(file, &count)) count = 0;
  } else {
    count = divine_plot3d_block_count(file);
  }
  if (count < 1 || count > P3D_MAX_ZONES) return Cx_err;
  const bool summing = !Plot3d_multi_zone && count > 1;
  // sizes (and NVARS) of every block, one record in Fortran form
  const int per = nd + (function ? 1 : 0);
  if (!in.begin_record(static_cast<int64_t>(count) * per * 4)) return Cx_err;
  std::vector<int> nvars(static_cast<size_t>(count), solution_columns());
  for (int b = 0; b < count; ++b) {
    int d[3] = {1, 1, 1};
    for (int k = 0; k < nd; ++k) {
      int32_t v = 0;
      if (!in.read_int(&v)) return Cx_err;
      d[k] = v;
    }
    if (function) {
      int32_t v = 0;
      if (!in.read_int(&v)) return Cx_err;
      nvars[static_cast<size_t>(b)] = v;
    }
    // When summing, every block is compared with zone 0, the only zone there is. Checking all
    // blocks before the walk avoids offsets from a file that belongs to another grid.
    if (!zone_dims_match(summing ? 0 : b, d) || nvars[static_cast<size_t>(b)] < 0) {
      printf("PLOT3D variable file: block %d does not match the grid's zone %d; no values are read from it\n",
             b + 1, summing ? 1 : b + 1);
      fflush(stdout);
      return Cx_err;
    }
  }
  if (!in.end_record()) return Cx_err;
  // a solution file has no NVARS to add up
  if (summing && !function) return Cx_err;
  const int nsteps = get_tset_nsteps(var, 0);
  if (calloc_vf_lparts(info) != 0) return Cx_err;
  int passed = 0;   // selected zones walked past
  int before = 0;   // arrays of the blocks before, when summing
  bool found = false;
  int64_t column_at = -1;
  for (int b = 0; b < count; ++b) {
    const int zone = summing ? 0 : b;
    // Once all selected zones are located, the remaining blocks need not be read, which counts
    // most in text form. When summing outside Fortran form the walk can stop at the column itself,
    // because nothing stands between the arrays.
    if (!summing && passed == Num_selected_zones) break;
    if (summing && found && Plot3d_form != P3D_FORTRAN) break;
    if (zone >= Num_zones) break;
    const int nv = nvars[static_cast<size_t>(b)];
    const int64_t n = NNsize[zone];
    if (!function) {
      float head[4];
      if (!read_q_header_values(in, head) || !in.end_record()) return Cx_err;
      for (int i = 0; i < 4; ++i) Cond[i] = head[i];
      print_cond();
    }
    if (!in.begin_record(n * nv * size)) return Cx_err;
    const int64_t data_at = cx_ftell(file);
    const bool selected = Zone_selected && Zone_selected[zone];
    // Column counted within this block. With three arrays per block, column 5 is not in the first
    // (5 > 3), and in the second it becomes 5 - 3 = 2.
    const int local = column - before;
    if (summing && found) {
      // Blocks after the one with the column add a run each, so that later components of a vector
      // can be found beyond the record lengths in between.
      Sum_runs[static_cast<size_t>(var)].push_back(SumRun{data_at - column_at, nv});
    } else if (selected && local >= 1 && local <= nv) {
      const int64_t pos = data_at + (Plot3d_form == P3D_ASCII ? 0 : (local - 1) * n * size);
      if (Plot3d_form == P3D_ASCII) {
        // the column's position: after the arrays before it
        float v = 0.0f;
        for (int64_t k = 0; k < (local - 1) * n; ++k)
          if (!text_value(file, &v)) {
            CX_FAIL(CXE_READ, fn, "Reading the values of the variable file");
            return Cx_err;
          }
      }
      const int64_t col_pos = Plot3d_form == P3D_ASCII ? cx_ftell(file) : pos;
      // Offsets are stored as 32-bit ints, so a column that begins beyond 2147483647 is reported
      // as an error instead of wrapping round.
      if (col_pos < 0 || col_pos > INT32_MAX) {
        CX_FAIL(CXE_SEEK, fn, "Variable section begins beyond 4-byte offsets");
        return Cx_err;
      }
      VFLPART& row = info->vf_lparts[zone];
      row.fpart = zone + 1;
      const int slot = Zone_cell_type[zone];
      if (calloc_long_etyp_by_nsteps(&row.deloff, slot, nsteps) != 0) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "callocing (long*)vars->modl.r->vf_lparts[%d].deloff[%d]x[%d]", zone, slot,
                 nsteps);
        CX_ERROR(fn, Cx_err_msg);
        return Cx_err;
      }
      if (step >= 0 && step < row.deloff->n[slot]) row.deloff->a[slot][step] = static_cast<int32_t>(col_pos);
      if (summing) {
        found = true;
        column_at = col_pos;
        // The first run counts from the column to the end of its block: column 2 of 3 leaves 3 - 2
        // + 1 = 2 arrays at distance 0.
        Sum_runs[static_cast<size_t>(var)].push_back(SumRun{0, nv - local + 1});
      }
      if (Plot3d_form == P3D_ASCII) {
        float v = 0.0f;
        for (int64_t k = 0; k < (nv - local + 1) * n; ++k)
          if (!text_value(file, &v)) {
            CX_FAIL(CXE_READ, fn, "Reading the values of the variable file");
            return Cx_err;
          }
      }
    } else if (Plot3d_form == P3D_ASCII) {
      float v = 0.0f;
      for (int64_t k = 0; k < nv * n; ++k)
        if (!text_value(file, &v)) {
          CX_FAIL(CXE_READ, fn, "Reading the values of the variable file");
          return Cx_err;
        }
    }
    if (Plot3d_form == P3D_FORTRAN) {
      // No value of the record was read through `in`, so end_record skips the whole of it together
      // with its trailing length.
      if (!in.end_record()) break;
    } else if (Plot3d_form == P3D_CBIN && cx_fseek(file, data_at + n * nv * size, SEEK_SET) != CXF_OK) {
      break;
    }
    if (selected && !summing) ++passed;
    if (summing) before += nv;
  }
  const uint32_t parts = summing ? 1u : static_cast<uint32_t>(count);
  info->vf_nlparts = parts < info->vf_alparts ? parts : info->vf_alparts;
  return Cx_err;
}

// Call this before reading a variable's values at a step. The step's entry in vf_begoff becomes
// nonzero at the first scan, and later calls return at once as long as all selected zones have
// offsets.
int prepplot3d_fvar(FILE* file, int var, int step, int* interleaved) {
  static const char* const fn = "prepplot3d_fvar";
  FVIN* info = model_info(var);
  if (!file || !info) {
    CX_FAIL(CXE_CONDITION, fn, "accessing invalid option");
    return Cx_err;
  }
  if (interleaved) *interleaved = 0;
  if (calloc_vf_begoff(var, 0, info) != 0) return Cx_err;
  if (step < 0 || step >= info->vf_nbegoff) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Step %d outside the %d steps of the variable's time set", step,
             info->vf_nbegoff);
    CX_FAIL(CXE_CONDITION, fn, Cx_err_msg);
    return Cx_err;
  }
  // a zone selected after the step was scanned has no offset yet: the step is scanned again
  if (info->vf_begoff[step] != 0 && offsets_complete(info, step)) return Cx_err;
  info->vf_begoff[step] = -1;
  return readplot3d_fvar_sect_ptrs(file, var, step, interleaved);
}

int readplot3d_fvar_sect_data(FILE* file, int offset, int comp, int count, float* values) {
  return read_section(file, offset, -1, comp, count, values);
}

int readplot3d_fvar_sect(FILE* file, int offset, int var, int comp, int count, float* values, int step, float frac) {
  static const char* const fn = "readplot3d_fvar_sect";
  if (read_section(file, offset, var, comp, count, values) != 0) return Cx_err;
  if (frac <= Remainder_tol) return Cx_err;
  if (temp_alloc(T_SCAL2, count + 1, 0, 0) != 1) {
    CX_ERROR(fn, "Can not allocate memory to do variable interpolation");
    return Cx_err;
  }
  FVIN* info = model_info(var);
  FILE* next = nullptr;
  if (!info || fopen_fvar(&next, info->fname, step + 1, 0, var) != 0) return Cx_err;
  float* later = TA.scal2.p;
  if (read_section(next, offset, var, comp, count, later) == 0)
    for (int i = 1; i <= count; ++i) values[i] = (1.0f - frac) * values[i] + frac * later[i];
  fclose_fvar(next);
  return Cx_err;
}

// The caller closes the stream. A name that cannot be formed gives null with the error cleared,
// just as a missing variable gives null.
FILE* open_plot3d_file(int var, int step) {
  const FVIN* info = model_info(var);
  if (!info) return nullptr;
  char name[FILENAME_BUF] = {};
  if (fix_name(info->fname, step, name, get_tset_index(0, 0), T1file.modl_geom_set) == -1) {
    Cx_err = 0;
    return nullptr;
  }
  fix_filename_path(name);
  int st = 0;
  return name[0] ? cx_fopen(name, 'r', &st) : nullptr;
}

// Returns one value for a node of the part's zone, and 0 whenever something is missing or fails,
// so a caller cannot tell a failure from a true zero by the result alone.
float get_plot3d_node_value(int part, int node, int var, float wx, float wy, float wz, int step, FILE* file) {
  const FVAR* v = vars_record(var);
  FVIN* info = model_info(var);
  if (!v || !info || !file || part < 0 || part >= Numparts || !Parts[part]) return 0.0f;
  const PART* p = Parts[part];
  const int zone = p->file_seq_num - 1;
  if (zone < 0 || zone >= Num_zones || check_zone_loaded(zone) != 0) return 0.0f;
  // The callers (queries over time, operands at other steps) give the zone's own node number, as
  // they do for every format; mapping it through the part's node map again picked another node.
  const int n = NNsize[zone];
  const int m = node;
  if (m < 1 || m > n) return 0.0f;
  // a step never loaded has not been scanned: the file given is that step's
  if (zone_offset(info, zone, step) == 0) {
    int ignored = 0;
    if (calloc_vf_lparts(info) != 0 || prepplot3d_fvar(file, var, step, &ignored) != 0) return 0.0f;
  }
  const int32_t offset = zone_offset(info, zone, step);
  if (offset == 0) return 0.0f;
  float c[3] = {0.0f, 0.0f, 0.0f};
  const int ncomp = v->type == VECTOR ? Plot3d_dim + 1 : 1;
  for (int k = 0; k < ncomp; ++k)
    if (read_one_value(file, offset, var, k, n, m, &c[k]) != 0) return 0.0f;
  if (v->type != VECTOR) return c[0];
  // For a vector the weights pick a direction; all zero asks for the length. Components 3, 4, 0
  // give 3 with weights 1, 0, 0 and 5 without weights.
  if (wx != 0.0f || wy != 0.0f || wz != 0.0f) return wx * c[0] + wy * c[1] + wz * c[2];
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}
