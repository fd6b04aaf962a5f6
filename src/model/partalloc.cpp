// Per-part arrays by field code: grow-only allocation against the capacity words of PALLOC,
// and release by code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/part.h"
#include "model/part_internal.h"
#include "server/errors.h"
#include "server/poolslices.h"

// Creates, grows and releases the arrays of one part, each picked by a field code and, for some
// codes, an index. A request goes through inpart_alloc, which checks its arguments and hands the
// array, its capacity word and its error texts to the allocator for that shape: one-dimensional,
// block, rows, pair or search structure. A request that fits the recorded capacity keeps the
// array; a larger one grows it, and a failed growth releases it and sets the capacity to 0.
// Capacity words live in Palloc beside Parts, so pointer and word must change together. The
// thread-local flags let two wrappers skip clearing or prefaulting without another parameter. This
// table is indexed by code, so its order must follow the code values.
const char* const Inpart_alloc_cond_str[INPART_NAMED_CODES] = {
    "MAPCOR",       "ELECON",       "ELEMAPC",      "ELEMAPT",      "ELEBORD",      "ELEFEAT",
    "ELEID",        "PCOORD",       "NODEID",       "BORDMAP",      "BORDMAP_ELEM", "FEATMAP",
    "FEATMAP_ELEM", "UNDEV_COORDS", "UNDEV_SNORMS", "UNDEV_VERTEX", "SRCHG_A",      "IBLANKING",
    "IJK_GRID",     "IJK_RGRID",    "CONTRIB_FPN",  "FNODE_MAP",    "FELEM_MAP",
};

namespace {

constexpr const char* ALLOC_FUNC = "inpart_alloc";
constexpr const char* ALLOC_SRC = "read";
constexpr int64_t ROW_POINTERS_PER_THREAD = int64_t{1} << 16;
constexpr int64_t STREAMED_ROW_POINTERS = 256;  // 2 KB of pointers

// A macro rather than a function, so that __LINE__ and errno are taken where the report is made.
#define PART_REPORT(func, src, detail) cx_report_error((func), (src), __LINE__, (detail), errno)

// BORDMATCH is tested apart because it is not among the named codes of the table; other codes
// outside the table give a fixed text, so the result is never null.
const char* code_name(int code) {
  if (code >= 0 && code < INPART_NAMED_CODES) return Inpart_alloc_cond_str[code];
  if (code == BORDMATCH) return "BORDMATCH";
  return "UNKNOWN";
}

// Set on this thread while inpart_alloc_uncleared makes an array its caller fills whole; with
// Make_unfaulted too, its pages are left for the caller's fill to touch first.
thread_local bool Make_uncleared = false;
thread_local bool Make_unfaulted = false;

// A new array: zeroed, or, for an array the caller fills whole, uncleared (clearing a block the
// heap hands back costs as much as filling it). Both honour the failure hook alike.
void* part_fresh(size_t n, size_t size) {
  // The uncleared path is taken only while inpart_alloc_uncleared has set the flag on this thread;
  // otherwise callers may count on zeroed memory.
  if (!Make_uncleared) return part_zalloc(n, size);
  if (cx_alloc_should_fail()) return nullptr;
  // Never asks malloc for 0 bytes, since malloc(0) may return null and would then look like a
  // failure.
  const size_t bytes = (n ? n : 1) * (size ? size : 1);
  void* q = malloc(bytes);
  if (q) {
    // The advice comes before the first touch, because it should be in place when the pages are
    // faulted in.
    advise_huge_pages(q, bytes);
    if (!Make_unfaulted) prefault_on_pool(q, bytes);
  }
  return q;
}

// Resizes *p from old_n to n entries, new entries zero; the old block stays on failure.
bool zregrow(void** p, size_t old_n, size_t n, size_t size) {
  // An injected failure returns before realloc, so *p still owns the old block, just as after a
  // real failure.
  if (cx_alloc_should_fail()) return false;
  // The result goes to q first: assigning a null straight to *p would lose the old block, which
  // realloc leaves allocated when it fails.
  void* q = realloc(*p, (n ? n : 1) * size);
  if (!q) return false;
  // realloc leaves the added tail undefined, so it is cleared here. Growing 4 entries of 8 bytes
  // to 10 clears 48 bytes from offset 32; a resize that does not grow clears nothing.
  if (n > old_n) memset(static_cast<char*>(q) + old_n * size, 0, (n - old_n) * size);
  *p = q;
  return true;
}

// Sets Cx_err and makes two reports: which kind of allocation failed, then which array it was for.
// The line number reported is the one in here, not that of the allocator that failed.
void fail_alloc(const char* form_text, const char* detail) {
  Cx_err = CXE_MEMORY;
  PART_REPORT(ALLOC_FUNC, ALLOC_SRC, form_text);
  PART_REPORT(ALLOC_FUNC, ALLOC_SRC, detail);
}

// A report's second line, formatted only when an allocation fails (most calls succeed).
struct Detail {
  // Held by pointer, so it must outlive the Detail; inpart_alloc passes string literals.
  const char* format;  // up to two %d: a and b
  int a, b;
};

void fail_alloc(const char* form_text, const Detail& d) {
  char detail[CX_ERR_MSG_LEN];
  // Both numbers are passed even when the format has a single %d; snprintf ignores surplus
  // arguments. A long text is cut to the buffer.
  snprintf(detail, sizeof detail, d.format, d.a, d.b);
  fail_alloc(form_text, detail);
}

// ptrs[i] = block + i x cols for i in [a, z): two pointers to a store where the table allows.
// The table is fresh memory whose lines are not in cache: a table of many lines goes past the
// cache (streamed), so no line is fetched only to be overwritten.
template <class T>
void lay_rows(T** ptrs, T* block, int cols, int64_t a, int64_t z) {
  int64_t i = a;
#if defined(__SSE2__) && UINTPTR_MAX == UINT64_MAX
  // The paired stores need a 16-byte aligned address. Pointers are 8 bytes, so a slice starting at
  // an address ending in 8 writes one pointer singly and is aligned from the next on.
  if (i < z && reinterpret_cast<uintptr_t>(ptrs + i) % sizeof(__m128i) != 0) {
    ptrs[i] = block + static_cast<size_t>(i) * cols;
    ++i;
  }
  // Still false if the table is not even 8-byte aligned; the scalar loop at the end then does all
  // the work.
  if (reinterpret_cast<uintptr_t>(ptrs + i) % sizeof(__m128i) == 0) {
    const int64_t row = static_cast<int64_t>(cols) * static_cast<int64_t>(sizeof(T));
    // The addresses are computed as integers, so the row width must be in bytes here, whereas the
    // scalar lines count in cells of T.
    const int64_t at = static_cast<int64_t>(reinterpret_cast<uintptr_t>(block)) + i * row;
    // The second argument is the low half, which lands at the lower address: ptrs[i] gets at and
    // ptrs[i + 1] gets at + row. With cols = 4 and 4-byte cells row is 16, so the pair is at, at +
    // 16 and each step adds 32 to both.
    __m128i two = _mm_set_epi64x(at + row, at);
    const __m128i step = _mm_set1_epi64x(2 * row);
    if (z - i >= STREAMED_ROW_POINTERS) {
      for (; i + 2 <= z; i += 2) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(ptrs + i), two);
        two = _mm_add_epi64(two, step);
      }
      // Streamed stores are weakly ordered; the fence puts them ahead of later stores, so a thread
      // that is told this slice is done does not read stale pointers.
      _mm_sfence();
    }
    // Short slices take this loop from the start, with ordinary aligned stores. After the
    // streaming loop at most one pointer is left, so this one does nothing.
    for (; i + 2 <= z; i += 2) {
      _mm_store_si128(reinterpret_cast<__m128i*>(ptrs + i), two);
      two = _mm_add_epi64(two, step);
    }
  }
#endif
  // Finishes the odd last pointer, or the whole slice where the paired path does not apply.
  for (; i < z; ++i) ptrs[i] = block + static_cast<size_t>(i) * cols;
}

// Block form: one block of rows x cols plus row pointers. The texts name the failed step (the
// block, or the row pointers) as a make or a regrow reports it.
template <class T>
T** block_alloc(int rows, int cols, const char* block_text, const char* ptrs_text, const char** form_text) {
  // The cast comes before the product so that it is done in size_t: 50000 x 50000 cells is
  // 2,500,000,000, more than a 32-bit int holds.
  T* block = static_cast<T*>(part_fresh(static_cast<size_t>(rows) * cols, sizeof(T)));
  if (!block) {
    *form_text = block_text;
    return nullptr;
  }
  T** ptrs = static_cast<T**>(part_fresh(rows, sizeof(T*)));
  if (!ptrs) {
    // Nothing else points at the block yet, so it must be released here or it leaks.
    free(block);
    *form_text = ptrs_text;
    return nullptr;
  }
  // Large tables of fresh row pointers are filled (and their pages first touched) on the pool.
  auto fill = [=](int64_t a, int64_t z, int) { lay_rows(ptrs, block, cols, a, z); };
  // A thread already on the pool fills the table itself instead of starting pool work from inside
  // pool work. Slices write separate ranges of ptrs, so they need no locking.
  if (on_pool_thread())
    fill(0, rows, 0);
  else
    pool_slices(rows, ROW_POINTERS_PER_THREAD, fill);
  return ptrs;
}

// A first make differs from a regrow only in the texts it reports.
template <class T>
T** block_make(int rows, int cols, const char** form_text) {
  return block_alloc<T>(rows, cols, D2FASTCALLOC_BLOCK_FAILED, D2FASTCALLOC_ROW_FAILED, form_text);
}

// New block of new_rows x new_cols holding the old cells at the same row and column.
template <class T>
T** block_regrow(T** old, int old_rows, int old_cols, int new_rows, int new_cols, const char** form_text) {
  // The new cells beyond the old ones are zero only because part_fresh clears here:
  // inpart_alloc_uncleared sets its flag just for arrays with no capacity, and those do not reach
  // a regrow. The old block is left alone, for the caller to release on success and on failure.
  T** ptrs = block_alloc<T>(new_rows, new_cols, D2FASTREALLOC_BLOCK_FAILED, D2FASTREALLOC_PTEMP_FAILED, form_text);
  if (!ptrs) return nullptr;
  int keep_rows = old_rows < new_rows ? old_rows : new_rows;
  int keep_cols = old_cols < new_cols ? old_cols : new_cols;
  // Copied row by row because the row width may change, which moves each row but the first. Going
  // from 100 x 4 to 100 x 8, row 1 starts at cell 4 in the old block and at cell 8 in the new one.
  if (old)
    for (int i = 0; i < keep_rows; ++i) memcpy(ptrs[i], old[i], static_cast<size_t>(keep_cols) * sizeof(T));
  return ptrs;
}

// Each row is its own allocation, so the result must be released with part_rows_free and its row
// count, not with part_block_free.
template <class T>
T** rows_make(int rows, int cols, const char** form_text) {
  T** ptrs = static_cast<T**>(part_fresh(rows, sizeof(T*)));
  if (!ptrs) {
    *form_text = D2CALLOC_ROWS_FAILED;
    return nullptr;
  }
  for (int i = 0; i < rows; ++i) {
    ptrs[i] = static_cast<T*>(part_fresh(cols, sizeof(T)));
    if (!ptrs[i]) {
      // Releases just the i rows made so far. The table itself may be uncleared, so the entries
      // from i on may hold garbage and must not be passed to free.
      part_rows_free(ptrs, i);
      *form_text = D2CALLOC_COLS_FAILED;
      return nullptr;
    }
  }
  return ptrs;
}

// Grows a row-form array to new_rows x new_cols in place; on failure the array is released.
template <class T>
bool rows_regrow(T**& a, int old_rows, int old_cols, int new_rows, int new_cols, const char** form_text) {
  // Rows that fall off the end are freed before the table shrinks, while their pointers can still
  // be reached. alloc_rows never asks for fewer rows than it has, so there this loop does nothing.
  for (int i = new_rows; i < old_rows; ++i) {
    free(a[i]);
    a[i] = nullptr;
  }
  // zregrow takes a void**, which a T** variable cannot stand in for, so the pointer passes
  // through a local and is stored back on success.
  void* v = a;
  if (!zregrow(&v, old_rows, new_rows, sizeof(T*))) {
    // The old table is still in place but the dropped rows are already gone, so the smaller of the
    // two counts covers the rows left to free.
    part_rows_free(a, old_rows < new_rows ? old_rows : new_rows);
    *form_text = D2REALLOC_ROWS_FAILED;
    return false;
  }
  a = static_cast<T**>(v);
  for (int i = 0; i < new_rows; ++i) {
    void* r = a[i];
    int had = (i < old_rows) ? old_cols : 0;
    // A row added by the larger table is null, and realloc of null allocates. Passing 0 as its old
    // size makes zregrow clear the whole row, while an old row has just its new columns cleared.
    if (!zregrow(&r, r ? had : 0, new_cols, sizeof(T))) {
      // All new_rows entries can be freed at this point: each is a resized row, an old row not yet
      // reached, or null from the cleared tail of the table.
      part_rows_free(a, new_rows);
      *form_text = D2REALLOC_COLS_FAILED;
      return false;
    }
    a[i] = static_cast<T*>(r);
  }
  return true;
}

// Needs no release of the old value of a, which is overwritten; callers clear or free it
// beforehand.
template <class T>
bool one_make(T*& a, int n) {
  a = static_cast<T*>(part_fresh(n, sizeof(T)));
  return a != nullptr;
}

// Unlike zregrow, does not keep the old block on failure: it is freed and the pointer set to null,
// so the caller has to set the capacity to 0 as well.
template <class T>
bool one_regrow(T*& a, int old_n, int n) {
  void* v = a;
  if (!zregrow(&v, old_n, n, sizeof(T))) {
    free(a);
    a = nullptr;
    return false;
  }
  a = static_cast<T*>(v);
  return true;
}

// One-dimensional codes.
template <class T>
int alloc_1d(T*& arr, int32_t& cap, int n, int zero, const Detail& make_detail, const Detail& grow_detail) {
  bool exists = arr && cap >= 1;
  if (exists && cap >= n) {
    // Clears the n entries asked for, not the whole capacity: with cap = 100 and n = 40, entries
    // 40 to 99 keep their old values.
    if (zero) memset(arr, 0, static_cast<size_t>(n) * sizeof(T));
    return 1;
  }
  // zero is not looked at for a new array, which is already cleared unless the caller has
  // undertaken to fill it whole.
  if (!exists) {
    arr = nullptr;  // a pointer without capacity is not ours to release
    cap = 0;
    if (!one_make(arr, n)) {
      fail_alloc(D1CALLOC_FAILED, make_detail);
      return -1;
    }
  } else {
    // Old entries survive the growth unless zero is set, and the added ones are zero either way.
    if (!one_regrow(arr, cap, n)) {
      cap = 0;
      fail_alloc(D1REALLOC_FAILED, grow_detail);
      return -1;
    }
    if (zero) memset(arr, 0, static_cast<size_t>(n) * sizeof(T));
  }
  // The capacity becomes exactly n with no headroom, so a caller adding one entry at a time
  // reallocates at each call; ask for the final size where it is known.
  cap = n;
  return 1;
}

// Block codes. The capacity word counts rows (connectivity: `other` is the row width, a wider
// request widens it) or, for the neighbour maps, cols (`other` is the row count, one row per
// side); either dimension grows when a request exceeds it.
enum class Grows { ROWS, COLS };

// Returns 1 on success and -1 after reporting a failure, like the other allocators here. cap and
// other are references into the part's records and are updated in place.
template <class T>
int alloc_block(Grows grows, T**& arr, int32_t& cap, int32_t& other, int rows, int cols, int zero,
                const Detail& make_detail, const Detail& grow_detail) {
  const bool by_rows = grows == Grows::ROWS;
  // These alias cap and other, so writing have_rows and have_cols below updates the stored words
  // whichever dimension cap counts.
  int32_t& have_rows = by_rows ? cap : other;
  int32_t& have_cols = by_rows ? other : cap;
  bool exists = arr && cap >= 1;
  if (exists && have_rows >= rows && have_cols >= cols) {
    if (zero) {
      // For connectivity the full stored width is cleared, so columns beyond a narrower request do
      // not keep old values. For the neighbour maps, whose width is the capacity, just the
      // requested columns are cleared.
      size_t width = static_cast<size_t>(by_rows ? have_cols : cols);
      for (int i = 0; i < rows; ++i) memset(arr[i], 0, width * sizeof(T));
    }
    return 1;
  }
  const char* form = nullptr;
  if (!exists) {
    arr = nullptr;  // a pointer without capacity is not ours to release
    cap = 0;
    arr = block_make<T>(rows, cols, &form);
    if (!arr) {
      other = 0;
      fail_alloc(form, make_detail);
      return -1;
    }
    have_rows = rows;
    have_cols = cols;
    return 1;
  }
  // Neither dimension shrinks when the other grows. An array of 100 rows x 4 asked for 50 x 8
  // becomes 100 x 8, so data outside the current request is kept.
  int new_rows = rows > have_rows ? rows : have_rows;
  int new_cols = cols > have_cols ? cols : have_cols;
  T** grown = block_regrow<T>(arr, have_rows, have_cols, new_rows, new_cols, &form);
  if (!grown) {
    // A failed growth also gives up the old array, so callers must not expect its contents after
    // -1. With both words at 0 the next request starts from a fresh make.
    part_block_free(arr);
    cap = 0;
    other = 0;
    fail_alloc(form, grow_detail);
    return -1;
  }
  // Released only now because the regrow copied from it; old and new block exist side by side for
  // a while, which raises peak memory.
  part_block_free(arr);
  arr = grown;
  // A single memset from row 0 covers the array, since the rows of the block form lie back to
  // back.
  if (zero) memset(arr[0], 0, static_cast<size_t>(new_rows) * new_cols * sizeof(T));
  have_rows = new_rows;
  have_cols = new_cols;
  return 1;
}

// Row-form codes (coordinates and the developed-surface arrays), growing by cols.
template <class T>
int alloc_rows(T**& arr, int32_t& cap, int32_t& nrows, int rows, int cols, int zero, const Detail& make_detail,
               const Detail& grow_detail) {
  bool exists = arr && cap >= 1;
  // cap counts the entries in each row and nrows the rows. Both must suffice: a 2-row array asked
  // for 3 rows grows even if its rows are long enough.
  if (exists && cap >= cols && nrows >= rows) {
    if (zero)
      for (int i = 0; i < rows; ++i) memset(arr[i], 0, static_cast<size_t>(cols) * sizeof(T));
    return 1;
  }
  const char* form = nullptr;
  if (!exists) {
    arr = nullptr;
    cap = 0;
    arr = rows_make<T>(rows, cols, &form);
    if (!arr) {
      nrows = 0;
      fail_alloc(form, make_detail);
      return -1;
    }
    cap = cols;
    nrows = rows;
    return 1;
  }
  int new_cols = cols > cap ? cols : cap;
  int new_rows = rows > nrows ? rows : nrows;
  // On failure rows_regrow has already released the rows and the table and set arr to null, so
  // only the counts are left to reset.
  if (!rows_regrow(arr, nrows, cap, new_rows, new_cols, &form)) {
    cap = 0;
    nrows = 0;
    fail_alloc(form, grow_detail);
    return -1;
  }
  if (zero)
    for (int i = 0; i < new_rows; ++i) memset(arr[i], 0, static_cast<size_t>(new_cols) * sizeof(T));
  cap = new_cols;
  nrows = new_rows;
  return 1;
}

// Two parallel one-dimensional arrays under one capacity (the parent element and its type).
int alloc_pair(int32_t*& elem, int16_t*& type, int32_t& cap, int n, int zero, const Detail& make_detail,
               const Detail& grow_detail) {
  // If one of the pair is missing the two are treated as absent, because the single capacity word
  // can vouch for them only together.
  bool both = elem && type && cap >= 1;
  if (both && cap >= n) {
    if (zero) {
      memset(elem, 0, static_cast<size_t>(n) * sizeof(int32_t));
      memset(type, 0, static_cast<size_t>(n) * sizeof(int16_t));
    }
    return 1;
  }
  int old = both ? cap : 0;
  bool ok;
  const Detail& detail = both ? grow_detail : make_detail;
  const char* form = both ? D1REALLOC_FAILED : D1CALLOC_FAILED;
  if (both) {
    // The second regrow is skipped if the first fails, so type may still hold its old block, or
    // elem a grown one. The cleanup below frees both, and free accepts the null left by the one
    // that failed.
    ok = one_regrow(elem, old, n) && one_regrow(type, old, n);
  } else {
    elem = nullptr;
    type = nullptr;
    ok = one_make(elem, n) && one_make(type, n);
  }
  if (!ok) {
    free(elem);
    free(type);
    elem = nullptr;
    type = nullptr;
    cap = 0;
    fail_alloc(form, detail);
    return -1;
  }
  if (zero) {
    memset(elem, 0, static_cast<size_t>(n) * sizeof(int32_t));
    memset(type, 0, static_cast<size_t>(n) * sizeof(int16_t));
  }
  cap = n;
  return 1;
}

// Handles the search structure in two levels: the SRCHG record, made on first use, then its
// element array and two key rows, which are kept at the same length n. A failure in the arrays
// leaves the record itself allocated, with null array pointers and zero capacities.
int alloc_srchg(int slot, PART* p, PALLOC* pa, int n, int zero) {
  char detail[CX_ERR_MSG_LEN];
  if (!p->srchg) {
    p->srchg = static_cast<SRCHG*>(part_zalloc(1, sizeof(SRCHG)));
    // Words left from an earlier record would claim room the new one does not have, so they are
    // reset along with it.
    pa->srchg_elems = pa->srchg_qxyz[0] = pa->srchg_qxyz[1] = 0;
    if (!p->srchg) {
      snprintf(detail, sizeof detail, "Allocating Parts[%d]->srchg", slot);
      fail_alloc(D1CALLOC_FAILED, detail);
      return -1;
    }
  }
  SRCHG* s = p->srchg;
  bool exists = s->elems && s->qxyz && s->qxyz[0] && s->qxyz[1] && pa->srchg_elems >= 1;
  if (exists && pa->srchg_elems >= n && pa->srchg_qxyz[0] >= n && pa->srchg_qxyz[1] >= n) {
    if (zero) {
      memset(s->elems, 0, static_cast<size_t>(n) * sizeof(SRCH_ELEM));
      memset(s->qxyz[0], 0, static_cast<size_t>(n) * sizeof(SRCH_KEY));
      memset(s->qxyz[1], 0, static_cast<size_t>(n) * sizeof(SRCH_KEY));
      // The memset below clears the whole record, so the array pointers are saved and put back.
      // The index is freed first because its pointer is wiped as well and could not be released
      // afterwards.
      SRCH_ELEM* e = s->elems;
      SRCH_KEY** q = s->qxyz;
      srchg_index_free(s->index);
      memset(s, 0, sizeof(SRCHG));
      s->elems = e;
      s->qxyz = q;
    }
    return 1;
  }
  // An incomplete set is dropped and made anew. The record is zeroed when made, so members never
  // allocated are null and can be passed to free.
  if (!exists) {
    free(s->elems);
    s->elems = nullptr;
    if (s->qxyz) {
      free(s->qxyz[0]);
      free(s->qxyz[1]);
      free(s->qxyz);
      s->qxyz = nullptr;
    }
    pa->srchg_elems = pa->srchg_qxyz[0] = pa->srchg_qxyz[1] = 0;
    if (!one_make(s->elems, n)) {
      snprintf(detail, sizeof detail, "Allocating Parts[%d]->srchg->elems", slot);
      fail_alloc(D1CALLOC_FAILED, detail);
      return -1;
    }
    const char* form = nullptr;
    s->qxyz = rows_make<SRCH_KEY>(2, n, &form);
    if (!s->qxyz) {
      free(s->elems);
      s->elems = nullptr;
      snprintf(detail, sizeof detail, "Allocating Parts[%d]->srchg->qxyz", slot);
      fail_alloc(form, detail);
      return -1;
    }
  } else {
    int old = pa->srchg_elems;
    if (!one_regrow(s->elems, old, n)) {
      pa->srchg_elems = pa->srchg_qxyz[0] = pa->srchg_qxyz[1] = 0;
      // elems was already freed and set to null by one_regrow, which leaves just the key rows to
      // release.
      part_rows_free(s->qxyz, 2);
      snprintf(detail, sizeof detail, "Reallocating Parts[%d]->srchg->elems", slot);
      fail_alloc(D1REALLOC_FAILED, detail);
      return -1;
    }
    for (int r = 0; r < 2; ++r) {
      // On failure this row is null and the other is either grown or still the old one, so freeing
      // both rows below is correct for r = 0 and r = 1.
      if (!one_regrow(s->qxyz[r], pa->srchg_qxyz[r], n)) {
        free(s->elems);
        s->elems = nullptr;
        part_rows_free(s->qxyz, 2);
        pa->srchg_elems = pa->srchg_qxyz[0] = pa->srchg_qxyz[1] = 0;
        snprintf(detail, sizeof detail, "Reallocating Parts[%d]->srchg->qxyz", slot);
        fail_alloc(D1REALLOC_FAILED, detail);
        return -1;
      }
    }
    if (zero) {
      memset(s->elems, 0, static_cast<size_t>(n) * sizeof(SRCH_ELEM));
      memset(s->qxyz[0], 0, static_cast<size_t>(n) * sizeof(SRCH_KEY));
      memset(s->qxyz[1], 0, static_cast<size_t>(n) * sizeof(SRCH_KEY));
    }
  }
  pa->srchg_elems = pa->srchg_qxyz[0] = pa->srchg_qxyz[1] = n;
  return 1;
}

// Guards the indexing of the per-type arrays in PART and PALLOC, so it must run before any
// p->x[index]. Codes without an index accept whatever is passed.
bool type_index_ok(int code, int index) {
  switch (code) {
    case ELECON:
    case ELEMAPC:
    case ELEMAPT:
    case ELEID:
      return index >= 0 && index < DEFINED_TYPES;
    case ELEBORD:
      return index >= 0 && index < NBORD_TYPES;
    case ELEFEAT:
      return index >= 0 && index < NFEAT_TYPES;
    case IJK_GRID:
    case IJK_RGRID:
      return index >= 0 && index < 3;
    default:
      return true;
  }
}

// Tells for which codes cols must be at least 1. The range tests depend on the codes being
// consecutive, so a new code placed inside a range is treated as two-dimensional too.
bool two_dimensional(int code) {
  return (code >= ELECON && code <= ELEFEAT) || code == PCOORD || (code >= UNDEV_COORDS && code <= UNDEV_VERTEX);
}

bool slot_ok(int slot) { return slot >= 0 && slot < MAXPART1; }

}  // namespace

// Returns a pointer into the record itself, so writing through it changes the capacity. It is null
// for a null record, an index out of range or a code with no word, among them BORDMATCH, whose
// length is kept in the part. For SRCHG_A it gives the word of the element array; the two key rows
// have their own.
int32_t* palloc_word_of(PALLOC* pa, int code, int index) {
  if (!pa || !type_index_ok(code, index)) return nullptr;
  switch (code) {
    case MAPCOR: return &pa->mapcor;
    case ELECON: return &pa->ele_con[index];
    case ELEMAPC: return &pa->ele_map_c[index];
    case ELEMAPT: return &pa->ele_map_t[index];
    case ELEBORD: return &pa->ele_con_border[index];
    case ELEFEAT: return &pa->ele_con_feature[index];
    case ELEID: return &pa->eleid[index];
    case PCOORD: return &pa->coords;
    case NODEID: return &pa->nodeid;
    case BORDMAP: return &pa->border_map;
    case BORDMAP_ELEM: return &pa->border_elem;
    case FEATMAP: return &pa->feature_map;
    case FEATMAP_ELEM: return &pa->feature_elem;
    case UNDEV_COORDS: return &pa->undev_coords;
    case UNDEV_SNORMS: return &pa->undev_snorms;
    case UNDEV_VERTEX: return &pa->undev_vertex;
    case SRCHG_A: return &pa->srchg_elems;
    case IBLANKING: return &pa->iblank;
    case IJK_GRID: return &pa->ijk_grid[index];
    case IJK_RGRID: return &pa->ijk_rgrid[index];
    case FNODE_MAP: return &pa->fnode_map;
    default: return nullptr;
  }
}

// Returns 1 when the array has room for rows (x cols), -1 after an error. The pointer in the part
// may change on any call that grows the array, so callers must read it again rather than keep an
// old copy. For the neighbour maps and coordinates cols is the length that grows, and for
// one-dimensional codes cols is ignored.
int inpart_alloc(int slot, int code, int index, int rows, int cols, int zero) {
  char detail[CX_ERR_MSG_LEN];
  if (!slot_ok(slot) || !Parts[slot]) {
    Cx_err = CXE_UNDEF_TERM;
    snprintf(detail, sizeof detail, "Undefined Part[%d]", slot);
    PART_REPORT(ALLOC_FUNC, ALLOC_SRC, detail);
    return -1;
  }
  if (rows < 1) {
    Cx_err = CXE_CHECK;
    snprintf(detail, sizeof detail, "%s row <= 0", code_name(code));
    PART_REPORT(ALLOC_FUNC, ALLOC_SRC, detail);
    return -1;
  }
  // A code with no array to make here succeeds without doing anything, but only after the slot and
  // row checks above, so a bad slot is reported for it too.
  if (!((code >= ELECON && code <= IJK_RGRID) || code == FNODE_MAP || code == BORDMATCH)) return 1;
  if (two_dimensional(code) && cols < 1) {
    Cx_err = CXE_CHECK;
    snprintf(detail, sizeof detail, "%s col <= 0", code_name(code));
    PART_REPORT(ALLOC_FUNC, ALLOC_SRC, detail);
    return -1;
  }
  if (!type_index_ok(code, index)) {
    Cx_err = CXE_CHECK;
    snprintf(detail, sizeof detail, "%s index %d out of range", code_name(code), index);
    PART_REPORT(ALLOC_FUNC, ALLOC_SRC, detail);
    return -1;
  }
  PART* p = Parts[slot];
  if (!Palloc[slot]) {
    // Every slot made by parts_alloc has one; a record without it gets an empty one here.
    if (pvar_palloc_ptrs_per_part(slot, 0, 0) != 1) return -1;
  }
  PALLOC* pa = Palloc[slot];
  Detail make{}, grow{};
  // Fills both texts before the allocator knows whether it will make or grow; nothing is formatted
  // unless one fails. Without an index the second number is 0 and the format does not use it.
  auto texts = [&](const char* mk, const char* gr, bool with_index) {
    make = {mk, slot, with_index ? index : 0};
    grow = {gr, slot, with_index ? index : 0};
  };
  switch (code) {
    case ELECON:
      texts("Allocating Parts[%d]->ele_con[%d]", "Reallocating Parts[%d]->ele_con[%d]", true);
      return alloc_block(Grows::ROWS, p->ele_con[index], pa->ele_con[index], p->ele_con_cols[index], rows, cols,
                         zero, make, grow);
    case ELEMAPC:
      texts("Allocating Parts[%d]->ele_map_c[%d]", "ReAllocating Parts[%d]->ele_map_c[%d]", true);
      return alloc_block(Grows::COLS, p->ele_map_c[index], pa->ele_map_c[index], p->ele_map_c_rows[index], rows,
                         cols, zero, make, grow);
    case ELEMAPT:
      texts("Allocating Parts[%d]->ele_map_t[%d]", "Reallocating Parts[%d]->ele_map_t[%d]", true);
      return alloc_block(Grows::COLS, p->ele_map_t[index], pa->ele_map_t[index], p->ele_map_t_rows[index], rows,
                         cols, zero, make, grow);
    case ELEBORD:
      texts("Allocating Parts[%d]->ele_con_border[%d]", "Reallocating Parts[%d]->ele_con_border[%d]", true);
      return alloc_block(Grows::ROWS, p->ele_con_border[index], pa->ele_con_border[index],
                         p->ele_con_border_cols[index], rows, cols, zero, make, grow);
    case ELEFEAT:
      texts("Allocating Parts[%d]->ele_con_feature[%d]", "Reallocating Parts[%d]->ele_con_feature[%d]", true);
      return alloc_block(Grows::ROWS, p->ele_con_feature[index], pa->ele_con_feature[index],
                         p->ele_con_feature_cols[index], rows, cols, zero, make, grow);
    case ELEID:
      texts("Allocating Parts[%d]->eleid[%d]", "Reallocating Parts[%d]->eleid[%d]", true);
      return alloc_1d(p->eleid[index], pa->eleid[index], rows, zero, make, grow);
    case PCOORD:
      texts("Allocating Parts[%d]->coords", "Reallocating Parts[%d]->coords", false);
      return alloc_rows(p->coords, pa->coords, p->coords_rows, rows, cols, zero, make, grow);
    case NODEID:
      texts("Allocating Parts[%d]->nodeid", "Reallocating Parts[%d]->nodeid", false);
      return alloc_1d(p->nodeid, pa->nodeid, rows, zero, make, grow);
    case BORDMAP:
      texts("Allocating Parts[%d]->border_map", "Reallocating Parts[%d]->border_map", false);
      return alloc_1d(p->border_map, pa->border_map, rows, zero, make, grow);
    case BORDMAP_ELEM:
      texts("Allocating Parts[%d]->elem_border_parent_el*", "Reallocating Parts[%d]->elem_border_parent_el*", false);
      return alloc_pair(p->elem_border_parent_elem, p->elem_border_parent_eltyp, pa->border_elem, rows, zero, make,
                        grow);
    case FEATMAP:
      texts("Allocating Parts[%d]->feature_map", "Reallocating Parts[%d]->feature_map", false);
      return alloc_1d(p->feature_map, pa->feature_map, rows, zero, make, grow);
    case FEATMAP_ELEM:
      texts("Allocating Parts[%d]->elem_feature_parent_el*", "Reallocating Parts[%d]->elem_feature_parent_el*",
            false);
      return alloc_pair(p->elem_feature_parent_elem, p->elem_feature_parent_eltyp, pa->feature_elem, rows, zero,
                        make, grow);
    case UNDEV_COORDS:
      texts("Allocating Parts[%d]->undev_coords", "Reallocating Parts[%d]->undev_coords", false);
      return alloc_rows(p->undev_coords, pa->undev_coords, p->undev_coords_rows, rows, cols, zero, make, grow);
    case UNDEV_SNORMS:
      texts("Allocating Parts[%d]->undev_snorms", "Reallocating Parts[%d]->undev_snorms", false);
      return alloc_rows(p->undev_snorms, pa->undev_snorms, p->undev_snorms_rows, rows, cols, zero, make, grow);
    case UNDEV_VERTEX:
      texts("Allocating Parts[%d]->undev_vertex", "Reallocating Parts[%d]->undev_vertex", false);
      return alloc_rows(p->undev_vertex, pa->undev_vertex, p->undev_vertex_rows, rows, cols, zero, make, grow);
    case SRCHG_A:
      return alloc_srchg(slot, p, pa, rows, zero);
    case IBLANKING:
      texts("Allocating Parts[%d]->iblank", "Reallocating Parts[%d]->iblank", false);
      return alloc_1d(p->iblank, pa->iblank, rows, zero, make, grow);
    case IJK_GRID:
      texts("Allocating Parts[%d]->ijk[%d].grid", "ReAllocating Parts[%d]->ijk[%d].grid", true);
      return alloc_1d(p->ijk[index].grid, pa->ijk_grid[index], rows, zero, make, grow);
    case IJK_RGRID:
      texts("Allocating Parts[%d]->ijk[%d].rgrid", "ReAllocating Parts[%d]->ijk[%d].rgrid", true);
      return alloc_1d(p->ijk[index].rgrid, pa->ijk_rgrid[index], rows, zero, make, grow);
    case FNODE_MAP:
      // Here the second number is the row count requested, not an index.
      make = {"Allocating Parts[%d]->fnode_map by row=%d", slot, rows};
      grow = {"Re-allocating Parts[%d]->fnode_map by row=%d", slot, rows};
      return alloc_1d(p->fnode_map, pa->fnode_map, rows, zero, make, grow);
    case BORDMATCH: {
      // Sized by its own recorded length so it is never taken to be larger than it is.
      texts("Allocating Parts[%d]->border_match", "Reallocating Parts[%d]->border_match", false);
      return alloc_1d(p->border_match, p->border_match_len, rows, zero, make, grow);
    }
    default:
      return 1;
  }
}

// For callers that will write every entry. After a make through here the contents are undefined,
// even when zero is set, so an entry left unwritten holds garbage. Codes outside the list below
// behave as in inpart_alloc.
int inpart_alloc_uncleared(int slot, int code, int index, int rows, int cols, int zero) {
  bool whole = false;
  switch (code) {
    case ELECON:
    case ELEID:
    case PCOORD:
    case NODEID:
    case FNODE_MAP: whole = true; break;
    default: break;
  }
  // only a make is left uncleared: an array that exists keeps what inpart_alloc does with it
  const int32_t* cap = whole && slot_ok(slot) && Parts[slot] ? palloc_word_of(Palloc[slot], code, index) : nullptr;
  // A capacity below 1 is the same test by which the allocators decide to make rather than grow,
  // so the flag is never set for a regrow, whose added entries must be zero.
  Make_uncleared = cap && *cap < 1;
  const int rc = inpart_alloc(slot, code, index, rows, cols, zero);
  // Reset before returning, on failure as well; left set, it would make later allocations on this
  // thread come back uncleared.
  Make_uncleared = false;
  return rc;
}

// Has an effect only where inpart_alloc_uncleared chooses the uncleared path, since part_fresh
// does not look at this flag otherwise. Useful when the threads that fill the array should be the
// first to touch its pages.
int inpart_alloc_unfaulted(int slot, int code, int index, int rows, int cols, int zero) {
  Make_unfaulted = true;
  const int rc = inpart_alloc_uncleared(slot, code, index, rows, cols, zero);
  Make_unfaulted = false;
  return rc;
}

// Hands three ready rows to the part in place of its coordinates, without copying. On 1 the part
// owns them and will release them with free, so they must come from malloc or its kin and hold at
// least n floats each, as n becomes the recorded capacity. On -1 they still belong to the caller.
int inpart_take_coords(int slot, float* const rows[3], int n) {
  if (!slot_ok(slot) || !Parts[slot] || n < 1) return -1;
  if (!Palloc[slot] && pvar_palloc_ptrs_per_part(slot, 0, 0) != 1) return -1;
  // Made before the old coordinates are released, so a failure leaves the part as it was. The
  // caller's own array of three pointers is not kept, just the rows it names.
  auto** ptrs = static_cast<float**>(part_zalloc(3, sizeof(float*)));
  if (!ptrs) {
    char detail[CX_ERR_MSG_LEN];
    snprintf(detail, sizeof detail, "Allocating Parts[%d]->coords", slot);
    fail_alloc(D2CALLOC_ROWS_FAILED, detail);
    return -1;
  }
  PART* p = Parts[slot];
  // The old rows are freed here, so the rows passed in must not be those the part already holds. A
  // missing row count is taken as 3.
  part_rows_free(p->coords, p->coords_rows > 0 ? p->coords_rows : 3);
  for (int c = 0; c < 3; ++c) ptrs[c] = rows[c];
  p->coords = ptrs;
  p->coords_rows = 3;
  Palloc[slot]->coords = n;
  return 1;
}

// Releases the array of one code and sets its pointer and counts to null and 0, so a second call
// does no harm and a later inpart_alloc makes it afresh. An invalid slot or index is ignored
// without a report.
void inpart_dealloc(int slot, int code, int index) {
  if (!slot_ok(slot) || !Parts[slot] || !type_index_ok(code, index)) return;
  PART* p = Parts[slot];
  PALLOC* pa = Palloc[slot];
  int32_t dummy = 0;
  int32_t* cap = palloc_word_of(pa, code, index);
  // Lets the shared reset at the end write somewhere when there is no Palloc record or no word for
  // the code.
  if (!cap) cap = &dummy;
  switch (code) {
    case ELECON:
      part_block_free(p->ele_con[index]);
      p->ele_con_cols[index] = 0;
      break;
    case ELEMAPC:
      part_block_free(p->ele_map_c[index]);
      p->ele_map_c_rows[index] = 0;
      break;
    case ELEMAPT:
      part_block_free(p->ele_map_t[index]);
      p->ele_map_t_rows[index] = 0;
      break;
    case ELEBORD:
      part_block_free(p->ele_con_border[index]);
      p->ele_con_border_cols[index] = 0;
      break;
    case ELEFEAT:
      part_block_free(p->ele_con_feature[index]);
      p->ele_con_feature_cols[index] = 0;
      break;
    case ELEID:
      free(p->eleid[index]);
      p->eleid[index] = nullptr;
      break;
    case PCOORD:
      part_rows_free(p->coords, p->coords_rows > 0 ? p->coords_rows : 3);
      p->coords_rows = 0;
      break;
    case NODEID:
      free(p->nodeid);
      p->nodeid = nullptr;
      break;
    case BORDMAP:
      free(p->border_map);
      p->border_map = nullptr;
      break;
    case BORDMAP_ELEM:
      free(p->elem_border_parent_elem);
      free(p->elem_border_parent_eltyp);
      p->elem_border_parent_elem = nullptr;
      p->elem_border_parent_eltyp = nullptr;
      break;
    case FEATMAP:
      free(p->feature_map);
      p->feature_map = nullptr;
      break;
    case FEATMAP_ELEM:
      free(p->elem_feature_parent_elem);
      free(p->elem_feature_parent_eltyp);
      p->elem_feature_parent_elem = nullptr;
      p->elem_feature_parent_eltyp = nullptr;
      break;
    case UNDEV_COORDS:
      part_rows_free(p->undev_coords, p->undev_coords_rows > 0 ? p->undev_coords_rows : 3);
      p->undev_coords_rows = 0;
      break;
    case UNDEV_SNORMS:
      part_rows_free(p->undev_snorms, p->undev_snorms_rows > 0 ? p->undev_snorms_rows : 3);
      p->undev_snorms_rows = 0;
      break;
    case UNDEV_VERTEX:
      part_rows_free(p->undev_vertex, p->undev_vertex_rows > 0 ? p->undev_vertex_rows : 2);
      p->undev_vertex_rows = 0;
      break;
    case SRCHG_A:
      part_srchg_free(p->srchg);
      // The common exit clears the element word alone, so the words of the two key rows are
      // cleared here.
      if (pa) pa->srchg_qxyz[0] = pa->srchg_qxyz[1] = 0;
      break;
    case IBLANKING:
      free(p->iblank);
      p->iblank = nullptr;
      break;
    case IJK_GRID:
      free(p->ijk[index].grid);
      p->ijk[index].grid = nullptr;
      break;
    case IJK_RGRID:
      free(p->ijk[index].rgrid);
      p->ijk[index].rgrid = nullptr;
      break;
    case FNODE_MAP:
      free(p->fnode_map);
      p->fnode_map = nullptr;
      break;
    case BORDMATCH:
      free(p->border_match);
      p->border_match = nullptr;
      p->border_match_len = 0;
      // Its length in the part serves as the capacity and is already 0, so the common reset is not
      // needed.
      return;
    default:
      return;
  }
  *cap = 0;
}

// Can print one line in two halves around a call: mode 1 writes the label and the value before,
// without a newline, and mode 2 adds the value after. Any other mode prints a whole line. An
// unusable slot or a code with no word shows 0.
void print_palloc_size(const char* label, int slot, int code, int index, int mode) {
  int value = 0;
  if (slot_ok(slot) && Palloc[slot]) {
    // BORDMATCH has no word in the record, so the value shown for it is that of BORDMAP.
    int32_t* w = palloc_word_of(Palloc[slot], code == BORDMATCH ? BORDMAP : code, index);
    if (w && code != CONTRIB_FPN && code != FELEM_MAP) value = *w;
  }
  char idx[32] = "";
  if ((code >= ELECON && code <= ELEID) || code == IJK_GRID || code == IJK_RGRID) snprintf(idx, sizeof idx, "[%d]", index);
  if (mode == 1)
    printf("  <%s %s%s Palloc[%d]-> %d:", label ? label : "", code_name(code), idx, slot, value);
  else if (mode == 2)
    printf("%d>\n", value);
  else
    printf("  <%s %s%s Palloc[%d]-> %d>\n", label ? label : "", code_name(code), idx, slot, value);
}
