// The Zomp model record, the bank store and the translation of parts into their own nodes.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "ownformat/geom.h"
#include "readers/zomp4read.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/hugepages.h"
#include "server/intruns.h"
#include "server/poolslices.h"
#include "server/threads.h"

T4_RECORD T4;
int Nnode = 0;
int Buflen = 0;
BANKBUF Bankbuf;

namespace {

constexpr const char* SRC = "zomp4read";

// Items per pool thread of a pass over the nodes or elements of a part, each of which moves
// several values (coordinates and an id, a mark and a number, a row of nodes): a quarter of the
// values a thread is given elsewhere, so that parts of a quarter of a million nodes are cut.
int64_t per_item_pass() { return std::max<int64_t>(1, Zomp_pool_min_per_thread / 4); }

const char* const Slot_tag[T4_SLOT_COUNT] = {"TA_D2FAST", "TA_D1",        "TA_D1",     "TA_D1",    "TA_D1",
                                             "TA_D1",     "TA_D1_SLOOP",  "TA_D1_STR", "TA_D1_STR"};

void report(const char* tag, const char* detail, int e) {
  Cx_err = CXE_MEMORY;
  cx_report_error(tag, SRC, __LINE__, detail, e);
}

// A record slot: grows keeping its records, clears the requested extent.
template <class T>
int alloc_records(TaSlot<T>& s, int rows, int zero, const char* tag) {
  if (rows <= 0) {
    report(tag, "Allocating zero memory", errno);
    return -1;
  }
  if (rows > s.n && zero) {
    void* p = s.p;
    if (!cx_d1realloc(&p, static_cast<size_t>(s.n), static_cast<size_t>(rows), sizeof(T), tag, SRC, __LINE__))
      return -1;
    s.p = static_cast<T*>(p);
    s.n = rows;
  } else if (rows > s.n) {
    // the caller writes every record it asked for: the new ones are not cleared first
    void* p = cx_alloc_should_fail() ? nullptr : realloc(s.p, static_cast<size_t>(rows) * sizeof(T));
    if (!p) {
      report(tag, D1REALLOC_FAILED, errno ? errno : ENOMEM);
      return -1;
    }
    advise_huge_pages(static_cast<T*>(p) + s.n, static_cast<size_t>(rows - s.n) * sizeof(T));
    s.p = static_cast<T*>(p);
    s.n = rows;
  }
  if (zero) memset(static_cast<void*>(s.p), 0, static_cast<size_t>(rows) * sizeof(T));
  return 1;
}

constexpr const char* ALLOC_FOLLOWUP = "Allocating (type*) memory";

// An uncleared block for a slot the reader fills whole; null after the reports.
void* fill_block(size_t bytes, const char* tag, const char* detail) {
  void* q = cx_alloc_should_fail() ? nullptr : malloc(bytes ? bytes : 1);
  if (!q) {
    const int e = errno ? errno : ENOMEM;
    report(tag, detail, e);
    report(tag, ALLOC_FOLLOWUP, e);
    return nullptr;
  }
  advise_huge_pages(q, bytes);
  return q;
}

// Row pointers of slot 0 that only its first entry holds so far (t4_alloc_coords_unindexed).
bool Coords_unindexed = false;

void index_coord_rows(float** row, float* block, int rows, int cols) {
  pool_slices(rows, Zomp_pool_min_per_thread, [row, block, cols](int64_t a, int64_t z, int) {
    // by value: a row store could otherwise alias the captured block pointer, reloaded each time
    float* r = block + static_cast<size_t>(a) * static_cast<size_t>(cols);
    for (int64_t i = a; i < z; ++i, r += cols) row[i] = r;
  });
}

// First storage of an empty slot that is not cleared (the reader fills every entry it asks for):
// the same storage and reports as the grow-only allocator, without clearing what is filled next.
// Slot 0's row pointers are set unless index is false (only the first one then).
int fresh_uncleared(int slot, int rows, int cols, bool index = true) {
  const char* tag = Slot_tag[slot];
  if (slot == T4_COORDS) {
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    float* block = static_cast<float*>(fill_block(n * sizeof(float), tag, D2FASTCALLOC_BLOCK_FAILED));
    if (!block) return -1;
    // the whole table is had now, so that setting it later cannot fail
    float** row = static_cast<float**>(fill_block(static_cast<size_t>(rows) * sizeof(float*), tag, D2FASTCALLOC_ROW_FAILED));
    if (!row) {
      free(block);
      return -1;
    }
    if (index)
      index_coord_rows(row, block, rows, cols);
    else
      row[0] = block;
    Coords_unindexed = !index;
    T4.coords = {row, rows, cols};
    return 1;
  }
  TaSlot<int32_t>& s = T4.ints[slot - 1];
  void* q = fill_block(static_cast<size_t>(rows) * sizeof(int32_t), tag, D1CALLOC_FAILED);
  if (!q) return -1;
  s.p = static_cast<int32_t*>(q);
  s.n = rows;
  return 1;
}

}  // namespace

int t4_alloc(int slot, int rows, int cols, int zero) {
  if (slot < 0 || slot >= T4_SLOT_COUNT) return -1;
  if (slot == T4_COORDS) {
    if (!zero && rows > 0 && cols > 0 && !T4.coords.p) return fresh_uncleared(slot, rows, cols);
    // growing reaches the old rows through their pointers
    t4_index_coords();
    return grow_float_rows(T4.coords, rows, cols, zero, SRC);
  }
  if (slot == T4_POLYGONS) return alloc_records(T4.polygons, rows, zero, Slot_tag[slot]);
  if (slot == T4_SOLIDS) return alloc_records(T4.solids, rows, zero, Slot_tag[slot]);
  int64_t n = rows;
  if (slot == T4_LABEL_COUNTS) n *= T4_COUNT_TYPES;
  if (n > INT32_MAX) {
    report(Slot_tag[slot], D1CALLOC_FAILED, ENOMEM);
    return -1;
  }
  TaSlot<int32_t>& s = T4.ints[slot - 1];
  if (!zero && n > 0 && (!s.p || s.n <= 0)) {
    free(s.p);
    s = {};
    return fresh_uncleared(slot, static_cast<int>(n), 0);
  }
  return grow_int_array(s, static_cast<int>(n), zero, Slot_tag[slot], SRC);
}

int t4_alloc_coords_unindexed(int rows, int cols) {
  if (rows > 0 && cols > 0 && !T4.coords.p) return fresh_uncleared(T4_COORDS, rows, cols, false);
  return t4_alloc(T4_COORDS, rows, cols, 0);
}

void t4_index_coords() {
  if (!Coords_unindexed) return;
  Coords_unindexed = false;
  if (T4.coords.p) index_coord_rows(T4.coords.p, T4.coords.p[0], T4.coords.rows, T4.coords.cols);
}

void t4_free(int slot) {
  if (Geom_change != 0 || slot < 0 || slot >= T4_SLOT_COUNT) return;
  if (slot == T4_COORDS) {
    Coords_unindexed = false;
    release_float_rows(T4.coords);
  } else if (slot == T4_POLYGONS) {
    free(T4.polygons.p);
    T4.polygons = {};
  } else if (slot == T4_SOLIDS) {
    free(T4.solids.p);
    T4.solids = {};
  } else {
    free(T4.ints[slot - 1].p);
    T4.ints[slot - 1] = {};
  }
}

// ---- bank store ------------------------------------------------------------------------------------

namespace {

void release_banks() {
  for (int b = 0; b < Bankbuf.nbanks; ++b) free(Bankbuf.banks[b]);
  free(Bankbuf.banks);
  Bankbuf = BANKBUF{};
}

int first_bank(int n) {
  Bankbuf.banks = static_cast<int32_t**>(cx_d1calloc(1, sizeof(int32_t*), "init_bankbuf - 1", SRC, __LINE__));
  if (!Bankbuf.banks) return 1;
  // the first bank takes the polygon list as read and runs that are written when reserved, so it
  // is not cleared first
  Bankbuf.banks[0] = cx_alloc_should_fail() ? nullptr : static_cast<int32_t*>(malloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (!Bankbuf.banks[0]) {
    report("init_bankbuf - 2", D1CALLOC_FAILED, errno ? errno : ENOMEM);
    release_banks();
    return 1;
  }
  advise_huge_pages(Bankbuf.banks[0], static_cast<size_t>(n) * sizeof(int32_t));
  Bankbuf.nbanks = 1;
  Buflen = n;
  Bankbuf.next = 0;
  return 0;
}

// Appends banks until bank k exists.
bool ensure_bank(int64_t k) {
  while (Bankbuf.nbanks <= k)
    if (increase_bankbuf() != 0) return false;
  return true;
}

}  // namespace

int init_bankbuf(int n) {
  if (Buflen <= 0 || Bankbuf.nbanks == 0) {
    if (n <= 0) return 0;
    release_banks();
    return first_bank(n);
  }
  if (n > Buflen) {
    release_banks();
    return first_bank(n);
  }
  Bankbuf.next = 0;
  return 0;
}

int increase_bankbuf() {
  if (Buflen <= 0) return 1;
  void* p = Bankbuf.banks;
  if (!cx_d1realloc(&p, static_cast<size_t>(Bankbuf.nbanks), static_cast<size_t>(Bankbuf.nbanks) + 1,
                    sizeof(int32_t*), "increase_bankbuf - 1", SRC, __LINE__))
    return 1;
  Bankbuf.banks = static_cast<int32_t**>(p);
  int32_t* bank = static_cast<int32_t*>(cx_d1calloc(static_cast<size_t>(Buflen), sizeof(int32_t), "init_bankbuf - 2", SRC, __LINE__));
  if (!bank) return 1;
  Bankbuf.banks[Bankbuf.nbanks++] = bank;
  return 0;
}

int locate_bankbuf(int position, int* bank, int* offset) {
  if (Buflen <= 0 || position < 0) {
    fputs("Error in bankbuf retrieval\n", stdout);
    return 1;
  }
  *bank = position / Buflen;
  *offset = position % Buflen;
  if (*bank >= Bankbuf.nbanks) {
    fputs("Error in bankbuf retrieval\n", stdout);
    return 1;
  }
  return 0;
}

int reserve_bankbuf(int n, int* bank, int* offset) {
  if (n <= 0 || Buflen <= 0 || n > Buflen) return -1;
  int64_t b = Bankbuf.next / Buflen;
  int64_t o = Bankbuf.next % Buflen;
  int64_t pos = Bankbuf.next;
  if (o + n > Buflen) {
    ++b;
    o = 0;
    pos = b * Buflen;
  }
  // a run that fills its bank makes the next bank exist for the next reservation
  const int64_t need = o + n == Buflen ? b + 1 : b;
  // positions are single ints
  if (pos + n > INT32_MAX || !ensure_bank(need)) return -1;
  *bank = static_cast<int>(b);
  *offset = static_cast<int>(o);
  Bankbuf.next = pos + n;
  return static_cast<int>(pos);
}

int32_t* bank_run(int position, int n) {
  if (Buflen <= 0 || position < 0 || n <= 0 || n > Buflen) return nullptr;
  const int b = position / Buflen, o = position % Buflen;
  if (b >= Bankbuf.nbanks || o + n > Buflen) return nullptr;
  return Bankbuf.banks[b] + o;
}

void free_bankbuf() {
  if (Geom_change != 0) return;
  release_banks();
}

// ---- parts ----------------------------------------------------------------------------------------

void t4_drop_all_parts() {
  while (Numparts > 0) {
    const int before = Numparts;
    const int client = Parts[Numparts - 1] ? Parts[Numparts - 1]->gui_part_num : -1;
    int s = 0;
    delete_part(client, &s);
    if (Numparts == before) delete_part_internal(Numparts - 1, client);
    if (Numparts == before) break;
  }
  reset_part_cross();
}

void t4_clear_type_table() {
  Tot_num_elements = 0;
  Num_elem_types = 0;
  for (int k = 0; k < ELEM_DESC_ROWS; ++k) {
    Elem_desc[k][0] = '\0';
    Num_of_type[k] = 0;
  }
}

void t4_count_type(int type) {
  if (type < 0 || type >= DEFINED_TYPES) return;
  ++Tot_num_elements;
  if (Num_of_type[type]++ == 0) {
    snprintf(Elem_desc[type], ELEM_DESC_LEN, "%s", Canbe[type].name);
    ++Num_elem_types;
  }
}

int t4_label_part(int f, int first) {
  int num = f;
  if (first) {
    get_avail_part_number(&num);
  } else {
    find_existing_part_num(&num);
    if (num < 0) {
      num = f;
      get_avail_part_number(&num);
    }
  }
  if (!valid_part_number(num)) return -1;
  int slot = Part_cross[num];
  if (slot < 0) {
    slot = Numparts;
    if (slot >= MAXPART || parts_alloc(slot) != 1) return -1;
    Part_cross[num] = slot;
    ++Numparts;
  } else {
    zero_part(num, &slot);
    if (slot < 0) return -1;
  }
  PART* p = Parts[slot];
  p->gui_part_num = num;
  p->file_lab_num = f;
  p->file_seq_num = f;
  p->sweep_parent = -1;
  p->map_built = 0;
  p->nsided_map_built = 0;
  snprintf(p->description, DESCRIPTION_LEN, "Part %d", f);
  p->geom_step = get_tspan_cur_step(0, 0);
  return slot;
}

// ---- translation ---------------------------------------------------------------------------------

namespace {

// Rows of a type as one array when they lie back to back (the block form), else null.
int32_t* flat_rows(const PART* p, int t) {
  int32_t* const* rows = p->ele_con[t];
  const int n = p->ne[t], w = Conmany[t];
  if (n <= 0 || !rows || rows[n - 1] != rows[0] + static_cast<int64_t>(n - 1) * w) return nullptr;
  return rows[0];
}

#ifdef CORVEXA_WIDE_LANES
// widen_range over the whole vectors of eight at v, with signed min and max of their own; the
// index of the first value left
CORVEXA_WIDE int64_t widen_range_wide(const int32_t* v, int64_t n, int32_t* lo, int32_t* hi) {
  __m256i mn = _mm256_set1_epi32(*lo), mx = _mm256_set1_epi32(*hi);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    mn = _mm256_min_epi32(mn, x);
    mx = _mm256_max_epi32(mx, x);
  }
  t4_settle_wide(mn, mx, lo, hi);
  return i;
}
#endif

// Smallest and largest of n values, widening *lo and *hi; SSE2 lanes where available.
void widen_range(const int32_t* v, int64_t n, int32_t* lo, int32_t* hi) {
  int32_t l = *lo, h = *hi;
  int64_t i = 0;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes && n >= 8) i = widen_range_wide(v, n, &l, &h);
#endif
#ifdef __SSE2__
  if (n - i >= 8) {
    T4RangeLanes lanes(l, h);
    for (; i + 4 <= n; i += 4) lanes.take(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
    lanes.settle(&l, &h);
  }
#endif
  for (; i < n; ++i) l = std::min(l, v[i]), h = std::max(h, v[i]);
  *lo = l, *hi = h;
}

// v[0..n) = first, first + 1, ...; the stream is long and written cold, so its lines are
// fetched COUNT_FETCH_AHEAD values ahead.
constexpr int64_t COUNT_FETCH_AHEAD = 512;
void count_up(int32_t* v, int64_t n, int32_t first) {
  int64_t i = 0;
#ifdef __SSE2__
  __m128i x = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  for (; i + 4 <= n; i += 4) {
    if ((i & 15) == 0) __builtin_prefetch(v + i + COUNT_FETCH_AHEAD, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), x);
    x = _mm_add_epi32(x, four);
  }
#endif
  for (; i < n; ++i) v[i] = static_cast<int32_t>(first + i);
}

// How many of n flags are set (each 0 or 1).
int64_t flags_set(const uint8_t* f, int64_t n) {
  int64_t c = 0, i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (; i + 16 <= n; i += 16) sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i)), zero));
  alignas(16) int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  c = lanes[0] + lanes[1];
#endif
  for (; i < n; ++i) c += f[i];
  return c;
}

// Ranges the polygon part build took, by slot: state 0 none, 1 noted, 2 noted twice.
struct BuiltRange {
  int32_t lo = 0, hi = 0;
  int64_t entries = 0;
  int state = 0;
  uint8_t bit = 0;
};
std::vector<BuiltRange> Built;

// Flags the build sets, all clear outside the ranges handed out in this read.
std::vector<uint8_t> Build_flags;
struct FlagRange {
  int32_t lo, hi;
};
std::vector<FlagRange> Flagged;

// How many nodes of lo..hi have bit in the build's flags.
int64_t built_with_bit(const uint8_t* built, int64_t lo, int64_t hi, uint8_t bit) {
  int64_t c = 0, g = lo;
#ifdef __SSE2__
  const __m128i b = _mm_set1_epi8(static_cast<char>(bit));
  for (; g + 16 <= hi + 1; g += 16) {
    const __m128i has = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(built + g)), b);
    c += 16 - __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(has, _mm_setzero_si128()))));
  }
#endif
  for (; g <= hi; ++g) c += (built[g] & bit) != 0;
  return c;
}

// flags[lo..hi] = whether the node has bit in the build's flags.
void take_build_flags(uint8_t* flags, const uint8_t* built, int64_t lo, int64_t hi, uint8_t bit) {
  int64_t g = lo;
#ifdef __SSE2__
  const __m128i b = _mm_set1_epi8(static_cast<char>(bit));
  const __m128i one = _mm_set1_epi8(1);
  for (; g + 16 <= hi + 1; g += 16) {
    const __m128i has = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(built + g)), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + g), _mm_andnot_si128(_mm_cmpeq_epi8(has, _mm_setzero_si128()), one));
  }
#endif
  for (; g <= hi; ++g) flags[g] = (built[g] & bit) != 0;
}

// Renumbers every node of the part's rows with f.
template <class F>
void renumber_rows(PART* p, F&& f) {
  for (int t = 0; t < T4_COUNT_TYPES; ++t) {
    if (p->ne[t] <= 0) continue;
    const int w = Conmany[t];
    if (int32_t* all = flat_rows(p, t)) {
      const int64_t m = static_cast<int64_t>(p->ne[t]) * w;
      for (int64_t i = 0; i < m; ++i) all[i] = f(all[i]);
    } else {
      for (int r = 0; r < p->ne[t]; ++r) {
        int32_t* row = p->ele_con[t][r];
        for (int c = 0; c < w; ++c) row[c] = f(row[c]);
      }
    }
  }
}

// Local nodes a + 1 .. z of a part take the coordinates and the id of their global node.
template <class Global>
void copy_nodes(PART* p, int64_t a, int64_t z, Global&& global) {
  const float* xyz = T4.coords.p[0];  // rows back to back, cols apart
  const int64_t cols = T4.coords.cols;
  float* px = p->coords[0];
  float* py = p->coords[1];
  float* pz = p->coords[2];
  int32_t* ids = p->nodeid;
  for (int64_t k = a + 1; k <= z; ++k) {
    const int32_t g = global(k);
    const float* r = xyz + (g - 1) * cols;
    px[k] = r[0];
    py[k] = r[1];
    pz[k] = r[2];
    ids[k] = g;
  }
}

// copy_nodes of local nodes a + 1 .. z numbered from global node lo: the rows are read in
// order, four nodes (three vectors) at a time turned into their x, y and z lanes. The rows are
// long out of cache by now and the loop stalled on them: they, and the four outputs, are
// fetched this many nodes ahead.
constexpr int64_t NODES_FETCH_AHEAD = 1024;
void copy_range_nodes(PART* p, int64_t a, int64_t z, int32_t lo) {
  int64_t k = a + 1;
#ifdef __SSE2__
  if (T4.coords.cols == 3) {
    const float* r = T4.coords.p[0] + (lo + k - 2) * int64_t{3};
    float* px = p->coords[0];
    float* py = p->coords[1];
    float* pz = p->coords[2];
    int32_t* ids = p->nodeid;
    __m128i g = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(lo + k - 1)), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i four = _mm_set1_epi32(4);
    for (; k + 3 <= z; k += 4, r += 12) {
      __builtin_prefetch(r + NODES_FETCH_AHEAD * 3);
      if (((k - a) & 15) == 1) {  // one line of each output every 16 nodes
        __builtin_prefetch(px + k + NODES_FETCH_AHEAD, 1);
        __builtin_prefetch(py + k + NODES_FETCH_AHEAD, 1);
        __builtin_prefetch(pz + k + NODES_FETCH_AHEAD, 1);
        __builtin_prefetch(ids + k + NODES_FETCH_AHEAD, 1);
      }
      const __m128 v0 = _mm_loadu_ps(r), v1 = _mm_loadu_ps(r + 4), v2 = _mm_loadu_ps(r + 8);
      // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
      const __m128 x = _mm_shuffle_ps(_mm_shuffle_ps(v0, v0, _MM_SHUFFLE(3, 3, 0, 0)),
                                      _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 y = _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1)),
                                      _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 zz = _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2)),
                                       _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
      _mm_storeu_ps(px + k, x);
      _mm_storeu_ps(py + k, y);
      _mm_storeu_ps(pz + k, zz);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ids + k), g);
      g = _mm_add_epi32(g, four);
    }
  }
#endif
  copy_nodes(p, k - 1, z, [lo](int64_t j) { return static_cast<int32_t>(lo + j - 1); });
}

// Coordinates and node ids of n local nodes, entry 0 cleared (copy_nodes writes the others).
bool own_node_arrays(int slot, int n) {
  if (inpart_alloc_uncleared(slot, PCOORD, 0, 3, n + 1, 1) != 1 || inpart_alloc_uncleared(slot, NODEID, 0, n + 1, 0, 1) != 1)
    return false;
  PART* p = Parts[slot];
  p->coords[0][0] = p->coords[1][0] = p->coords[2][0] = 0.0f;
  p->nodeid[0] = 0;
  return true;
}

// The range the part build took for a part of these entries, when it lies in 1..Nnode and the
// part fills much of it; *bit as t4_take_built_range gives it.
bool dense_built_range(int slot, int64_t entries, int32_t* lo, int32_t* hi, uint8_t* bit) {
  return t4_take_built_range(slot, entries, lo, hi, bit) && *lo >= 1 && *lo <= *hi &&
         static_cast<uint32_t>(*hi) <= static_cast<uint32_t>(Nnode) && static_cast<int64_t>(*hi) - *lo + 1 <= 8 * entries;
}

// The node map of translator4M, cleared the first time a part needs it clear: a part numbered
// over its range only reads the entries it set.
struct NodeMap {
  int32_t* p = nullptr;
  int64_t len = 0;
  bool clear = false;
};
NodeMap Node_map;

void clear_node_map() {
  if (Node_map.clear || !Node_map.p) return;
  int32_t* const map = Node_map.p;
  pool_slices(Node_map.len, Zomp_pool_min_per_thread,
              [map](int64_t a, int64_t z, int) { memset(map + a, 0, static_cast<size_t>(z - a) * sizeof(int32_t)); });
  Node_map.clear = true;
}

// Grow-only list of node numbers, every entry written before it is read, so not cleared: a part
// numbered over its whole range leaves its pages untouched.
struct NodeList {
  std::unique_ptr<int32_t[]> p;
  size_t size = 0;
  // room for n entries, null when it cannot be had
  int32_t* take(size_t n) {
    if (size < n) {
      p.reset(new (std::nothrow) int32_t[n]);
      size = p ? n : 0;
    }
    return p.get();
  }
};

// The local nodes of one part. flags holds 0 for every node on entry and on return; map, once
// clear_node_map has cleared it, 0 for every node outside the part.
int translate_one(int slot, int32_t* map, uint8_t* flags, NodeList& used) {
  PART* p = Parts[slot];
  ORIG* o = Origs[slot];
  if (!p) return 0;
  int64_t entries = 0;
  for (int t = 0; t < T4_COUNT_TYPES; ++t) entries += static_cast<int64_t>(std::max(p->ne[t], 0)) * Conmany[t];
  int32_t* list = used.take(static_cast<size_t>(entries) + 1);
  if (!list) return 1;
  const uint32_t limit = static_cast<uint32_t>(Nnode);
  auto each_entry = [p](auto&& f) {
    for (int t = 0; t < T4_COUNT_TYPES; ++t) {
      if (p->ne[t] <= 0) continue;
      const int w = Conmany[t];
      if (const int32_t* all = flat_rows(p, t)) {
        const int64_t m = static_cast<int64_t>(p->ne[t]) * w;
        for (int64_t i = 0; i < m; ++i) f(all[i]);
      } else {
        for (int r = 0; r < p->ne[t]; ++r)
          for (int c = 0; c < w; ++c) f(p->ele_con[t][r][c]);
      }
    }
  };
  // the range of the global numbers used: every one is a node when it lies in 1..Nnode. Each
  // piece of rows is flagged right after its range is taken, while it is in cache; only pieces
  // whose numbers are all nodes are flagged.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  bool bad = false;
  // a range the part build took: a part that fills much of it is flagged and shifted down by
  // lo - 1 in one pass, and needs no pass of its own for the shift when it uses all of it
  int32_t shifted = 0;
  int32_t klo = 0, khi = 0;
  uint8_t bit = 0;
  const bool known = dense_built_range(slot, entries, &klo, &khi, &bit);
  if (bit != 0 && (!known || Build_flags.size() <= static_cast<size_t>(khi))) return 1;
  bool all_built = false;  // every node of the range flagged by the build, flags left clear
  if (known && bit != 0) {
    // flagged and shifted by the build already; a part with every node of its range has no
    // need of flags of its own
    lo = klo, hi = khi, shifted = lo - 1;
    all_built = built_with_bit(Build_flags.data(), lo, hi, bit) == static_cast<int64_t>(hi) - lo + 1;
    if (!all_built) take_build_flags(flags, Build_flags.data(), lo, hi, bit);
  } else if (known) {
    lo = klo, hi = khi, shifted = lo - 1;
    uint8_t* const mark = flags;
    const int32_t by = shifted;
    auto flag_and_shift = [mark, by](int32_t* v, int64_t m) {
      int64_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
      // the shift in vectors; the flags from the lanes of the number read
      const __m128i b = _mm_set1_epi32(by);
      for (; i + 4 <= m; i += 4) {
        __m128i* q = reinterpret_cast<__m128i*>(v + i);
        const __m128i x = _mm_loadu_si128(q);
        _mm_storeu_si128(q, _mm_sub_epi32(x, b));
        const uint64_t l = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
        const uint64_t h = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
        mark[static_cast<int32_t>(l)] = 1;
        mark[static_cast<int32_t>(l >> 32)] = 1;
        mark[static_cast<int32_t>(h)] = 1;
        mark[static_cast<int32_t>(h >> 32)] = 1;
      }
#endif
      for (; i < m; ++i) {
        const int32_t g = v[i];
        mark[g] = 1;
        v[i] = g - by;
      }
    };
    for (int t = 0; t < T4_COUNT_TYPES; ++t) {
      if (p->ne[t] <= 0) continue;
      if (int32_t* all = flat_rows(p, t))
        flag_and_shift(all, static_cast<int64_t>(p->ne[t]) * Conmany[t]);
      else
        for (int r = 0; r < p->ne[t]; ++r) flag_and_shift(p->ele_con[t][r], Conmany[t]);
    }
  }
  auto range_and_flags = [&](const int32_t* v, int64_t m) {
    constexpr int64_t PIECE = 4096;
    for (int64_t a = 0; a < m && !bad; a += PIECE) {
      const int64_t k = std::min(PIECE, m - a);
      widen_range(v + a, k, &lo, &hi);
      bad = lo < 1 || static_cast<uint32_t>(hi) > limit;
      if (!bad)
        for (int64_t i = a; i < a + k; ++i) flags[v[i]] = 1;
    }
  };
  for (int t = 0; t < T4_COUNT_TYPES && !bad && !known; ++t) {
    if (p->ne[t] <= 0) continue;
    const int w = Conmany[t];
    if (const int32_t* all = flat_rows(p, t)) {
      range_and_flags(all, static_cast<int64_t>(p->ne[t]) * w);
    } else {
      for (int r = 0; r < p->ne[t] && !bad; ++r) range_and_flags(p->ele_con[t][r], w);
    }
  }
  auto clear_flags = [&] {
    each_entry([flags, limit](int32_t g) {
      if (static_cast<uint32_t>(g) - 1u < limit) flags[g] = 0;
    });
  };
  if (entries > 0 && bad) {
    clear_flags();
    return 1;
  }
  if (entries == 0) lo = Nnode + 1, hi = 0;
  size_t count = 0;
  // a part that fills much of its range is listed by walking the range, which lists it in global
  // order; a sparse one lists each node on its first use
  const bool by_range = entries > 0 && hi >= lo && static_cast<int64_t>(hi) - lo + 1 <= 8 * entries;
  if (by_range) {
    // a part that uses its whole range needs no list
    const int64_t range = static_cast<int64_t>(hi) - lo + 1;
    count = static_cast<size_t>(all_built ? range : flags_set(flags + lo, range));
    if (count != static_cast<size_t>(hi - lo + 1)) {
      count = 0;
      for (int g = lo; g <= hi; ++g) {
        list[count] = g;
        count += flags[g];
      }
    }
    if (!all_built) memset(flags + lo, 0, static_cast<size_t>(hi - lo + 1));
  } else {
    clear_node_map();
    clear_flags();
    each_entry([&](int32_t g) {
      list[count] = g;
      count += map[g] == 0;
      map[g] = -1;
    });
  }
  const int n = static_cast<int>(count);
  // a part that uses every node of its range is numbered by subtraction
  const bool whole = n > 0 && n == hi - lo + 1;
  // a part listed by its range that uses all of it has no list and leaves the map alone
  auto unmark = [&] {
    if (!by_range || !whole)
      for (size_t k = 0; k < count; ++k) map[list[k]] = 0;
  };
  if (by_range || whole) {
    // listed in order already, or numbered from lo
  } else if (count > static_cast<size_t>(hi - lo + 1) / 8) {
    // local numbers in global order: a part that fills much of its range walks the flags there, a
    // sparse one sorts its list
    size_t k = 0;
    for (int g = lo; g <= hi; ++g)
      if (map[g] != 0) list[k++] = g;
  } else {
    std::sort(list, list + count);
  }
  if (!own_node_arrays(slot, n)) {
    unmark();
    return 1;
  }
  if (whole)
    copy_range_nodes(p, 0, n, lo);
  else
    copy_nodes(p, 0, n, [list](int64_t k) { return list[k - 1]; });
  p->nnode = n;
  if (o) o->nnode = n;
  if (whole) {
    if (!by_range) std::fill(map + lo, map + hi + 1, 0);
  } else {
    for (int k = 1; k <= n; ++k) map[list[k - 1]] = k;
  }
  int id = 0;
  for (int t = 0; t < T4_COUNT_TYPES; ++t) {
    if (p->ne[t] <= 0) continue;
    // every id is set below
    if (inpart_alloc_uncleared(slot, ELEID, t, p->ne[t], 0, 0) != 1) {
      if (!whole) unmark();
      return 1;
    }
    count_up(p->eleid[t], p->ne[t], id + 1);
    id += p->ne[t];
  }
  if (whole && lo > 1 && shifted == 0) {
    const int32_t shift = lo - 1;
    for (int t = 0; t < T4_COUNT_TYPES; ++t) {
      if (p->ne[t] <= 0) continue;
      if (int32_t* all = flat_rows(p, t))
        subtract_from_all(all, static_cast<size_t>(p->ne[t]) * static_cast<size_t>(Conmany[t]), shift);
      else
        for (int r = 0; r < p->ne[t]; ++r) subtract_from_all(p->ele_con[t][r], static_cast<size_t>(Conmany[t]), shift);
    }
  } else if (!whole) {
    renumber_rows(p, [map, shifted](int32_t g) { return map[g + shifted]; });
    unmark();
  }
  if (n > 0) {
    // the node map is the list of global numbers; the node ids hold the same
    if (inpart_alloc_uncleared(slot, FNODE_MAP, 0, n + 1, 0, 1) != 1) return 2;
    p->node_map_flag = 1;
    p->fnode_map[0] = 0;
    if (whole)
      count_up(p->fnode_map + 1, n, lo);
    else
      std::copy(list, list + n, p->fnode_map + 1);
  }
  set_twod(slot);
  return 0;
}

// The rows of one element type as one array.
struct TypeRows {
  int type;
  int32_t* all;
  int64_t m;  // entries
};

// The part's rows type by type, false when some type's rows do not lie back to back.
bool part_rows(const PART* p, std::vector<TypeRows>& rows, int64_t* entries) {
  rows.clear();
  *entries = 0;
  for (int t = 0; t < T4_COUNT_TYPES; ++t) {
    if (p->ne[t] <= 0) continue;
    int32_t* all = flat_rows(p, t);
    if (!all) return false;
    rows.push_back({t, all, static_cast<int64_t>(p->ne[t]) * Conmany[t]});
    *entries += rows.back().m;
  }
  return true;
}

// What one slice of the marking pass found.
struct MarkSlice {
  int lo = INT_MAX, hi = 0;
  bool bad = false;
  const int32_t* v = nullptr;
  int64_t a = 0, z = 0;  // entries v[a..z) were marked
};

// translate_one with every pass cut into slices on the pool; the same numbering, coordinates,
// ids and rows. Nodes are marked by plain stores of one value, then counted and numbered in
// global order over the range the part uses.
int translate_on_pool(int slot, int32_t* map, uint8_t* flags, NodeList& used,
                      const std::vector<TypeRows>& rows, int64_t entries) {
  PART* p = Parts[slot];
  ORIG* o = Origs[slot];
  const int64_t per = Zomp_pool_min_per_thread;
  int32_t* list = used.take(static_cast<size_t>(entries) + 1);
  if (!list) return 1;
  const uint32_t limit = static_cast<uint32_t>(Nnode);
  std::vector<MarkSlice> marks;
  // a range the part build took: the nodes are flagged and shifted down by lo - 1 in one pass,
  // with no range or check of their own, as translate_one does
  int32_t klo = 0, khi = 0;
  uint8_t bit = 0;
  const bool known = dense_built_range(slot, entries, &klo, &khi, &bit);
  if (bit != 0 && (!known || Build_flags.size() <= static_cast<size_t>(khi))) return 1;
  const int32_t shifted = known ? klo - 1 : 0;
  if (known && bit != 0)
    pool_slices(static_cast<int64_t>(khi) - klo + 1, per_item_pass(), [&](int64_t a, int64_t z, int) {
      take_build_flags(flags, Build_flags.data(), klo + a, klo + z - 1, bit);
    });
  else if (known)
    for (const TypeRows& tr : rows)
      pool_slices(tr.m, per, [&](int64_t a, int64_t z, int) {
        int32_t* const v = tr.all;
        uint8_t* const mark = flags;
        const int32_t by = shifted;
        for (int64_t i = a; i < z; ++i) {
          const int32_t g = v[i];
          if (__atomic_load_n(&mark[g], __ATOMIC_RELAXED) == 0) __atomic_store_n(&mark[g], uint8_t{1}, __ATOMIC_RELAXED);
          v[i] = g - by;
        }
      });
  for (const TypeRows& tr : rows) {
    if (known) break;
    MarkSlice rec[MAX_POOL_THREADS];
    const int slices = pool_slices(tr.m, per, [&](int64_t a, int64_t z, int s) {
      // kept in locals: the records of neighbouring slices share cache lines
      const int32_t* v = tr.all;
      // a byte store could alias a captured pointer: the flags are reached through a local
      uint8_t* const mark = flags;
      int32_t l = INT_MAX, h = 0;
      int64_t i = a;
      // blocks of good numbers take their range in vectors; a block with a bad one goes in order
      constexpr int64_t BLOCK = 1024;
      while (i < z) {
        const int64_t e = std::min(z, i + BLOCK);
        if (!t4_node_numbers(v + i, e - i, limit, nullptr)) break;
        widen_range(v + i, e - i, &l, &h);
        for (; i < e; ++i)
          if (__atomic_load_n(&mark[v[i]], __ATOMIC_RELAXED) == 0) __atomic_store_n(&mark[v[i]], uint8_t{1}, __ATOMIC_RELAXED);
      }
      for (; i < z; ++i) {
        const int32_t g = v[i];
        if (static_cast<uint32_t>(g) - 1u >= limit) break;
        l = std::min(l, g);
        h = std::max(h, g);
        // every slice stores the same mark, so no exchange is needed
        if (__atomic_load_n(&mark[g], __ATOMIC_RELAXED) == 0) __atomic_store_n(&mark[g], uint8_t{1}, __ATOMIC_RELAXED);
      }
      MarkSlice& m = rec[s];
      m.lo = l, m.hi = h, m.bad = i < z, m.v = v, m.a = a, m.z = i;
    });
    marks.insert(marks.end(), rec, rec + slices);
  }
  int lo = known ? klo : Nnode + 1, hi = known ? khi : 0;
  bool bad = false;
  for (const MarkSlice& m : marks) {
    lo = std::min(lo, m.lo);
    hi = std::max(hi, m.hi);
    bad = bad || m.bad;
  }
  auto unmark_entries = [&] {
    for (const MarkSlice& m : marks)
      for (int64_t i = m.a; i < m.z; ++i) flags[m.v[i]] = 0;
  };
  if (bad) {
    unmark_entries();
    return 1;
  }
  const int64_t range = hi >= lo ? static_cast<int64_t>(hi) - lo + 1 : 0;
  if (range > 8 * entries) {
    // a few nodes spread over a wide range: listed and sorted in order instead
    unmark_entries();
    return translate_one(slot, map, flags, used);
  }
  // passes over the range, the nodes and the elements
  const int64_t per_item = per_item_pass();
  int64_t before[MAX_POOL_THREADS + 1] = {};
  const int count_slices = pool_slices(range, per_item, [&](int64_t a, int64_t z, int s) {
    before[s + 1] = flags_set(flags + lo + a, z - a);
  });
  for (int s = 0; s < count_slices; ++s) before[s + 1] += before[s];
  const int64_t count = before[count_slices];
  const int n = static_cast<int>(count);
  // a part that uses every node of its range is numbered by subtraction
  const bool whole = n > 0 && n == range;
  if (!whole)
    pool_slices(range, per_item, [&](int64_t a, int64_t z, int s) {
      int64_t k = before[s];
      for (int64_t g = lo + a; g < lo + z; ++g)
        if (flags[g] != 0) {
          list[k] = static_cast<int32_t>(g);
          map[g] = static_cast<int32_t>(++k);
        }
    });
  auto unmark = [&] {
    pool_slices(range, per_item,
                [&](int64_t a, int64_t z, int) { memset(flags + lo + a, 0, static_cast<size_t>(z - a)); });
    if (!whole)
      pool_slices(count, per_item, [&](int64_t a, int64_t z, int) {
        for (int64_t j = a; j < z; ++j) map[list[j]] = 0;
      });
  };
  if (!own_node_arrays(slot, n)) {
    unmark();
    return 1;
  }
  // a loop of its own for each numbering, with no test of it per node
  const int32_t* listed = list;
  auto in_list = [listed](int64_t k) { return listed[k - 1]; };
  pool_slices(n, per_item, [&](int64_t a, int64_t z, int) {
    if (whole)
      copy_range_nodes(p, a, z, lo);
    else
      copy_nodes(p, a, z, in_list);
  });
  p->nnode = n;
  if (o) o->nnode = n;
  int id = 0;
  for (const TypeRows& tr : rows) {
    const int t = tr.type;
    if (inpart_alloc_uncleared(slot, ELEID, t, p->ne[t], 0, 0) != 1) {
      unmark();
      return 1;
    }
    int32_t* e = p->eleid[t];
    const int first_id = id;
    pool_slices(p->ne[t], per_item,
                [&](int64_t a, int64_t z, int) { count_up(e + a, z - a, static_cast<int32_t>(first_id + a + 1)); });
    id += p->ne[t];
  }
  const int32_t shift = lo - 1;
  for (const TypeRows& tr : rows)
    if (!whole || (shift != 0 && !known))
      pool_slices(tr.m, per, [&](int64_t a, int64_t z, int) {
        int32_t* v = tr.all;
        if (whole)
          subtract_from_all(v + a, static_cast<size_t>(z - a), shift);
        else
          for (int64_t i = a; i < z; ++i) v[i] = map[v[i] + shifted];
      });
  unmark();
  if (n > 0) {
    if (inpart_alloc_uncleared(slot, FNODE_MAP, 0, n + 1, 0, 1) != 1) return 2;
    p->node_map_flag = 1;
    int32_t* fm = p->fnode_map;
    fm[0] = 0;
    pool_slices(n, per_item, [&](int64_t a, int64_t z, int) {
      if (whole)
        count_up(fm + a + 1, z - a, static_cast<int32_t>(lo + a));
      else
        for (int64_t k = a + 1; k <= z; ++k) fm[k] = in_list(k);
    });
  }
  set_twod(slot);
  return 0;
}

}  // namespace

void t4_widen_range(const int32_t* v, int64_t n, int32_t* lo, int32_t* hi) { widen_range(v, n, lo, hi); }

void t4_note_built_range(int slot, int32_t lo, int32_t hi, int64_t entries, uint8_t bit) {
  if (slot < 0) return;
  if (Built.size() <= static_cast<size_t>(slot)) Built.resize(static_cast<size_t>(slot) + 1);
  BuiltRange& b = Built[static_cast<size_t>(slot)];
  // a bit once noted stays, so that a second note cannot hide shifted rows
  b = {lo, hi, entries, b.state == 0 ? 1 : 2, static_cast<uint8_t>(b.bit | bit)};
}

bool t4_take_built_range(int slot, int64_t entries, int32_t* lo, int32_t* hi, uint8_t* bit) {
  *bit = 0;
  if (slot < 0 || static_cast<size_t>(slot) >= Built.size()) return false;
  BuiltRange& b = Built[static_cast<size_t>(slot)];
  const bool ok = b.state == 1 && b.entries == entries;
  *lo = b.lo, *hi = b.hi, *bit = b.bit;
  b = {};
  return ok;
}

void t4_unshift_rows(int slot, int32_t by) {
  if (slot < 0 || slot >= Numparts || !Parts[slot] || by == 0) return;
  renumber_rows(Parts[slot], [by](int32_t g) { return g + by; });
}

void t4_forget_built_ranges() {
  Built.clear();
  for (const FlagRange& r : Flagged) memset(Build_flags.data() + r.lo, 0, static_cast<size_t>(r.hi - r.lo + 1));
  Flagged.clear();
}

uint8_t* t4_build_flags(int32_t lo, int32_t hi) {
  const size_t n = static_cast<size_t>(std::max(Nnode, 0)) + 1;
  if (lo < 0 || lo > hi || static_cast<size_t>(hi) >= n) return nullptr;
  try {
    if (Build_flags.size() < n) Build_flags.resize(n, 0);
    Flagged.push_back({lo, hi});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return Build_flags.data();
}

bool t4_node_numbers(const int32_t* v, int64_t n, uint32_t limit, int64_t* ends) {
  const bool either_sign = ends != nullptr;
  uint32_t bad = 0;
  int64_t negative = 0;
  int64_t i = 0;
#ifdef __SSE2__
  // |v| - 1 below limit as unsigned, compared with the sign bits flipped; a lane counts its
  // negative values
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i top = _mm_set1_epi32(static_cast<int32_t>(limit ^ 0x80000000u));
  const __m128i one = _mm_set1_epi32(1);
  __m128i good = _mm_set1_epi32(-1), neg = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    if (either_sign) {
      const __m128i sign = _mm_srai_epi32(x, 31);
      x = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
      neg = _mm_sub_epi32(neg, sign);
    }
    good = _mm_and_si128(good, _mm_cmplt_epi32(_mm_xor_si128(_mm_sub_epi32(x, one), flip), top));
  }
  bad = _mm_movemask_epi8(good) != 0xFFFF;
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), neg);
  negative = static_cast<int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#endif
  for (; i < n; ++i) {
    const int32_t x = v[i];
    const uint32_t u = either_sign && x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    bad |= static_cast<uint32_t>(u - 1u >= limit);
    negative += static_cast<uint32_t>(x) >> 31;
  }
  if (bad) return false;
  if (ends) *ends += negative;
  return true;
}

namespace {

// node flags of one part at a time, all clear between parts
std::vector<uint8_t> Translate_flags;

}  // namespace

int t4_translation_scratch(int all, int slot) {
  const int from = all ? 0 : slot;
  const int to = all ? Numparts : slot + 1;
  if (from < 0 || to > Numparts) return -1;
  if (from >= to) return 0;
  if (Nnode < 0 || (Nnode > 0 && (!T4.coords.p || T4.coords.rows < Nnode || T4.coords.cols < 3))) return -1;
  // a map kept from an earlier read is cleared only if a part needs it (clear_node_map)
  if (temp_alloc(T_FLINT, Nnode + 1, 0, 0) != 1) return -1;
  if (Translate_flags.size() < static_cast<size_t>(Nnode) + 1) Translate_flags.resize(static_cast<size_t>(Nnode) + 1);
  return 1;
}

int translator4M(int all, int slot) {
  const int ready = t4_translation_scratch(all, slot);
  if (ready <= 0) return ready < 0 ? 1 : 0;
  const int from = all ? 0 : slot;
  const int to = all ? Numparts : slot + 1;
  Node_map = {TA.flint.p, static_cast<int64_t>(Nnode) + 1, false};
  static NodeList used;
  std::vector<uint8_t>& flags = Translate_flags;
  std::vector<TypeRows> rows;
  for (int s = from; s < to; ++s) {
    int64_t entries = 0;
    const bool pooled = Parts[s] && get_max_threads() > 0 && part_rows(Parts[s], rows, &entries) &&
                        pool_slice_count(entries, Zomp_pool_min_per_thread) > 1;
    int rc = pooled ? translate_on_pool(s, TA.flint.p, flags.data(), used, rows, entries)
                    : translate_one(s, TA.flint.p, flags.data(), used);
    if (rc == 2) {
      // the part is complete but for its node map; the later ones keep global numbers
      for (int k = s + 1; k < to; ++k) {
        int32_t lo = 0, hi = 0;
        uint8_t bit = 0;
        if (Parts[k] && !t4_take_built_range(k, -1, &lo, &hi, &bit) && bit != 0) t4_unshift_rows(k, lo - 1);
      }
      return 1;
    }
    if (rc != 0) {
      // parts that keep global node numbers are of no use: this one and every later one
      for (int k = to - 1; k >= s; --k) {
        int gone = 0;
        if (k < Numparts && Parts[k]) delete_part(Parts[k]->gui_part_num, &gone);
      }
      return 1;
    }
  }
  t4_free(T4_LABELS);
  return 0;
}

// ---- fixed-width text blocks ----------------------------------------------------------------------

int64_t t4_block_bytes(int64_t n, int k, int f, int w) {
  if (n <= 0) return 0;
  const int64_t lines = (n + k - 1) / k;
  const int64_t body = static_cast<int64_t>(f) * n;
  return n % k == 0 ? body + static_cast<int64_t>(w) * lines - 1 : body + static_cast<int64_t>(w) * (lines - 1);
}

namespace {
int64_t Block_len = 0;  // bytes of the block in CB
}  // namespace

int64_t t4_read_block(FILE* fp, int64_t bytes) {
  Block_len = 0;
  if (bytes < 0 || bytes >= INT32_MAX) return -1;
  if (bytes > CB.size && cbuf_alloc(static_cast<int>(bytes)) != 1) return -1;
  if (bytes == 0) return 0;
  const size_t got = fread(CB.Cbuf, 1, static_cast<size_t>(bytes), fp);
  CB.Cbuf[got] = '\0';
  Block_len = static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

namespace {

// Field i of the block as a trimmed text.
bool field_text(int64_t i, int k, int f, int w, char* out, int cap) {
  const int64_t line = i / k, col = i % k;
  const int64_t at = line * (static_cast<int64_t>(k) * f + w) + col * f;
  if (at < 0 || at >= Block_len || f >= cap) return false;
  const char* s = CB.Cbuf + at;
  int b = 0, e = static_cast<int>(std::min<int64_t>(f, Block_len - at));
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n' || s[e - 1] == '\0')) --e;
  memcpy(out, s + b, static_cast<size_t>(e - b));
  out[e - b] = '\0';
  return true;
}

}  // namespace

bool t4_field_int(int64_t i, int k, int f, int w, int32_t* v) {
  char t[32];
  if (!field_text(i, k, f, w, t, sizeof t)) return false;
  const char* b = t;
  if (*b == '+') ++b;
  const char* e = t + strlen(t);
  auto r = std::from_chars(b, e, *v);
  return r.ec == std::errc() && r.ptr == e;
}

bool t4_field_real(int64_t i, int k, int f, int w, float* v) {
  char t[32];
  if (!field_text(i, k, f, w, t, sizeof t)) return false;
  for (char* c = t; *c; ++c)
    if (*c == 'd' || *c == 'D') *c = 'e';  // Fortran double exponents
  const char* b = t;
  if (*b == '+') ++b;
  const char* e = t + strlen(t);
  auto r = std::from_chars(b, e, *v);
  return r.ec == std::errc() && r.ptr == e;
}

// Next integer of free-format text; false at the end of the file or on a word that is no integer.
bool t4_next_int(FILE* fp, int32_t* v) {
  int c = fgetc(fp);
  while (c != EOF && isspace(c)) c = fgetc(fp);
  char word[24];
  int n = 0;
  while (c != EOF && !isspace(c)) {
    if (n < static_cast<int>(sizeof word) - 1) word[n++] = static_cast<char>(c);
    c = fgetc(fp);
  }
  if (c != EOF) ungetc(c, fp);
  if (n == 0 || n >= static_cast<int>(sizeof word) - 1) return false;
  word[n] = '\0';
  const char* b = word[0] == '+' ? word + 1 : word;
  auto r = std::from_chars(b, word + n, *v);
  return r.ec == std::errc() && r.ptr == word + n;
}

void t4_skip_line(FILE* fp) {
  int c = 0;
  while ((c = fgetc(fp)) != EOF && c != '\n') {
  }
}

namespace {

void extents_and_plane_in_order(const float* xyz, int64_t cols, int nodes) {
  for (int i = 0; i < nodes; ++i) {
    const float* r = xyz + i * cols;
    widen_model_extents(r[0], r[1], r[2], i == 0);
    if (Zomp2d_zval == ZOMP2D_UNKNOWN)
      Zomp2d_zval = r[2];
    else if (r[2] != Zomp2d_zval)
      Zomp2d = 0;
  }
}

#ifdef __SSE2__
// The value an in-order pass ends with when the extremes tie at zero: the first zero of the
// component, whose sign it keeps.
float first_zero(const float* xyz, int nodes, int c) {
  for (int i = 0; i < nodes; ++i)
    if (xyz[3 * static_cast<int64_t>(i) + c] == 0.0f) return xyz[3 * static_cast<int64_t>(i) + c];
  return 0.0f;
}
#endif

}  // namespace

#ifdef __SSE2__
T4Extents::T4Extents(int nodes) : nodes_(nodes) {
  // four nodes are three vectors whose lanes each keep one component; lanes are merged with the
  // comparisons of the in-order pass, a NaN anywhere takes that pass instead
  lanes_ = cols_ok() ? nodes / 4 : 0;
  if (lanes_ == 0) return;
  const float* xyz = T4.coords.p[0];
  first0_ = _mm_setr_ps(xyz[0], xyz[1], xyz[2], xyz[0]);
  first1_ = _mm_setr_ps(xyz[1], xyz[2], xyz[0], xyz[1]);
  first2_ = _mm_setr_ps(xyz[2], xyz[0], xyz[1], xyz[2]);
  take_z_ = Zomp2d_zval == ZOMP2D_UNKNOWN;
  zval_ = take_z_ ? xyz[2] : Zomp2d_zval;
  all_ = {first0_, first1_, first2_, first0_, first1_, first2_, _mm_setzero_ps(), _mm_setzero_ps()};
}

bool T4Extents::cols_ok() const { return T4.coords.cols == 3 && nodes_ >= 8; }

#ifdef CORVEXA_WIDE_LANES
// scan two quads of nodes (three 256-bit vectors) at a time. The halves of the three vectors are
// the three vectors of each quad, so they fold into the lanes of scan; an odd last quad goes
// through scan.
T4Extents::Lanes T4Extents::scan_wide(int64_t a, int64_t z) const {
  const float* xyz = T4.coords.p[0];
  const __m256 zv = _mm256_set1_ps(zval_);
  // z components: lanes 2, 5 of the first vector, 0, 3, 6 of the second, 1, 4, 7 of the third
  const __m256 zlane0 = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, -1, 0, 0, -1, 0, 0));
  const __m256 zlane1 = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, 0, -1, 0, 0, -1, 0));
  const __m256 zlane2 = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, 0, -1, 0, 0, -1));
  // the first node's lanes in both quads of a pair
  const __m256 f0 = _mm256_setr_m128(first0_, first1_), f1 = _mm256_setr_m128(first2_, first0_);
  const __m256 f2 = _mm256_setr_m128(first1_, first2_);
  __m256 lo0 = f0, lo1 = f1, lo2 = f2, hi0 = f0, hi1 = f1, hi2 = f2;
  __m256 nan = _mm256_setzero_ps(), off = _mm256_setzero_ps();
  int64_t q = a;
  for (; q + 2 <= z; q += 2) {
    const float* r = xyz + 12 * q;
    const __m256 v0 = _mm256_loadu_ps(r), v1 = _mm256_loadu_ps(r + 8), v2 = _mm256_loadu_ps(r + 16);
    lo0 = _mm256_min_ps(v0, lo0), lo1 = _mm256_min_ps(v1, lo1), lo2 = _mm256_min_ps(v2, lo2);
    hi0 = _mm256_max_ps(v0, hi0), hi1 = _mm256_max_ps(v1, hi1), hi2 = _mm256_max_ps(v2, hi2);
    nan = _mm256_or_ps(nan, _mm256_or_ps(_mm256_cmp_ps(v0, v1, _CMP_UNORD_Q), _mm256_cmp_ps(v2, v2, _CMP_UNORD_Q)));
    off = _mm256_or_ps(off, _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(v0, zv, _CMP_NEQ_UQ), zlane0),
                                         _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(v1, zv, _CMP_NEQ_UQ), zlane1),
                                                      _mm256_and_ps(_mm256_cmp_ps(v2, zv, _CMP_NEQ_UQ), zlane2))));
  }
#define T4_LO(v) _mm256_castps256_ps128(v)
#define T4_HI(v) _mm256_extractf128_ps(v, 1)
  Lanes l = scan(q, z);
  l.lo0 = _mm_min_ps(l.lo0, _mm_min_ps(T4_LO(lo0), T4_HI(lo1)));
  l.lo1 = _mm_min_ps(l.lo1, _mm_min_ps(T4_HI(lo0), T4_LO(lo2)));
  l.lo2 = _mm_min_ps(l.lo2, _mm_min_ps(T4_LO(lo1), T4_HI(lo2)));
  l.hi0 = _mm_max_ps(l.hi0, _mm_max_ps(T4_LO(hi0), T4_HI(hi1)));
  l.hi1 = _mm_max_ps(l.hi1, _mm_max_ps(T4_HI(hi0), T4_LO(hi2)));
  l.hi2 = _mm_max_ps(l.hi2, _mm_max_ps(T4_LO(hi1), T4_HI(hi2)));
  l.nan = _mm_or_ps(l.nan, _mm_or_ps(T4_LO(nan), T4_HI(nan)));
  l.off = _mm_or_ps(l.off, _mm_or_ps(T4_LO(off), T4_HI(off)));
#undef T4_LO
#undef T4_HI
  return l;
}
#endif

T4Extents::Lanes T4Extents::scan(int64_t a, int64_t z) const {
  const float* xyz = T4.coords.p[0];
  const __m128 zv = _mm_set1_ps(zval_);
  const __m128 zlane0 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
  const __m128 zlane1 = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
  const __m128 zlane2 = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, -1));
  __m128 lo0 = first0_, lo1 = first1_, lo2 = first2_, hi0 = first0_, hi1 = first1_, hi2 = first2_;
  __m128 nan = _mm_setzero_ps(), off = _mm_setzero_ps();
  for (int64_t q = a; q < z; ++q) {
    const float* r = xyz + 12 * q;
    const __m128 v0 = _mm_loadu_ps(r), v1 = _mm_loadu_ps(r + 4), v2 = _mm_loadu_ps(r + 8);
    lo0 = _mm_min_ps(v0, lo0), lo1 = _mm_min_ps(v1, lo1), lo2 = _mm_min_ps(v2, lo2);
    hi0 = _mm_max_ps(v0, hi0), hi1 = _mm_max_ps(v1, hi1), hi2 = _mm_max_ps(v2, hi2);
    nan = _mm_or_ps(nan, _mm_or_ps(_mm_cmpunord_ps(v0, v1), _mm_cmpunord_ps(v2, v2)));
    off = _mm_or_ps(off, _mm_or_ps(_mm_and_ps(_mm_cmpneq_ps(v0, zv), zlane0),
                                   _mm_or_ps(_mm_and_ps(_mm_cmpneq_ps(v1, zv), zlane1),
                                             _mm_and_ps(_mm_cmpneq_ps(v2, zv), zlane2))));
  }
  return {lo0, lo1, lo2, hi0, hi1, hi2, nan, off};
}

void T4Extents::merge(const Lanes& l) {
  // the lanes of pieces merge in any order, as zeros are settled at the end
  all_.lo0 = _mm_min_ps(l.lo0, all_.lo0), all_.lo1 = _mm_min_ps(l.lo1, all_.lo1), all_.lo2 = _mm_min_ps(l.lo2, all_.lo2);
  all_.hi0 = _mm_max_ps(l.hi0, all_.hi0), all_.hi1 = _mm_max_ps(l.hi1, all_.hi1), all_.hi2 = _mm_max_ps(l.hi2, all_.hi2);
  all_.nan = _mm_or_ps(all_.nan, l.nan);
  all_.off = _mm_or_ps(all_.off, l.off);
}

void T4Extents::take(int64_t a, int64_t z) {
  z = std::min<int64_t>(z, lanes_);
  if (a >= z) return;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) return merge(scan_wide(a, z));
#endif
  merge(scan(a, z));
}

void T4Extents::end() {
  const float* xyz = T4.coords.p[0];
  if (lanes_ > 0 && _mm_movemask_ps(all_.nan) == 0) {
    float l[12], h[12];
    _mm_storeu_ps(l, all_.lo0), _mm_storeu_ps(l + 4, all_.lo1), _mm_storeu_ps(l + 8, all_.lo2);
    _mm_storeu_ps(h, all_.hi0), _mm_storeu_ps(h + 4, all_.hi1), _mm_storeu_ps(h + 8, all_.hi2);
    float mn[3] = {xyz[0], xyz[1], xyz[2]}, mx[3] = {xyz[0], xyz[1], xyz[2]};
    for (int k = 0; k < 12; ++k) {
      mn[k % 3] = std::min(mn[k % 3], l[k]);
      mx[k % 3] = std::max(mx[k % 3], h[k]);
    }
    bool plane_off = _mm_movemask_ps(all_.off) != 0, tail_nan = false;
    for (int i = 4 * lanes_; i < nodes_; ++i) {
      const float* r = xyz + 3 * static_cast<int64_t>(i);
      for (int c = 0; c < 3; ++c) {
        tail_nan = tail_nan || r[c] != r[c];
        mn[c] = std::min(mn[c], r[c]);
        mx[c] = std::max(mx[c], r[c]);
      }
      plane_off = plane_off || r[2] != zval_;
    }
    if (!tail_nan) {
      for (int c = 0; c < 3; ++c) {
        if (mn[c] == 0.0f) mn[c] = first_zero(xyz, nodes_, c);
        if (mx[c] == 0.0f) mx[c] = first_zero(xyz, nodes_, c);
      }
      EXmin = mn[0], EXmax = mx[0];
      EYmin = mn[1], EYmax = mx[1];
      EZmin = mn[2], EZmax = mx[2];
      if (take_z_) Zomp2d_zval = zval_;
      if (plane_off) Zomp2d = 0;
      return;
    }
  }
  extents_and_plane_in_order(xyz, T4.coords.cols, nodes_);
}
#else
T4Extents::T4Extents(int nodes) : nodes_(nodes) {}
void T4Extents::take(int64_t, int64_t) {}
void T4Extents::end() { extents_and_plane_in_order(T4.coords.p[0], T4.coords.cols, nodes_); }
#endif

void t4_extents_and_plane(int nodes) {
  if (nodes <= 0) return;
  T4Extents e(nodes);
#ifdef __SSE2__
  if (e.lanes_ > 0) {
    T4Extents::Lanes part[MAX_POOL_THREADS];
    // a quad of nodes is twelve values
    const int64_t per_quad = std::max<int64_t>(1, Zomp_pool_min_per_thread / 12);
    const int slices = pool_slices(e.lanes_, per_quad, [&](int64_t a, int64_t z, int s) {
#ifdef CORVEXA_WIDE_LANES
      if (Wide_lanes) {
        part[s] = e.scan_wide(a, z);
        return;
      }
#endif
      part[s] = e.scan(a, z);
    });
    for (int s = 0; s < slices; ++s) e.merge(part[s]);
  }
#endif
  e.end();
}
