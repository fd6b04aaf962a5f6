// Skin part record and storage: grow-only arrays of a skin against Salloc[owner slot].
#include "traces/skin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/part_internal.h"
#include "server/errors.h"

float Dtlimit_skin = SKIN_DTLIMIT_START;
float Scls_skin[SKIN_LIST_ROOM][SKIN_SCLS_WORDS];
float Vcts_skin[SKIN_LIST_ROOM][SKIN_VCTS_WORDS];
float Tens_skin[SKIN_LIST_ROOM][SKIN_TENS_WORDS];

namespace {

// Adds the requested size to the error report; used where growing an existing array has failed.
void report_grow(const char* func, const char* text, int rows, int cols) {
  CX_FAIL(CXE_MEMORY, func, text);
  fprintf(stderr, "  row = %d col = %d\n", rows, cols);
}

// Zeroed block of rows x cols cells behind row pointers; null when either part fails.
template <class T>
T** block_new(int rows, int cols, const char** text, bool grow) {
  if (cx_alloc_should_fail()) {
    *text = grow ? D2FASTREALLOC_BLOCK_FAILED : D2FASTCALLOC_BLOCK_FAILED;
    return nullptr;
  }
  // All cells lie in one piece, and the cast to size_t keeps rows * cols from overflowing an int.
  T* cells = static_cast<T*>(calloc(static_cast<size_t>(rows) * cols, sizeof(T)));
  if (!cells) {
    *text = grow ? D2FASTREALLOC_BLOCK_FAILED : D2FASTCALLOC_BLOCK_FAILED;
    return nullptr;
  }
  T** ptrs = static_cast<T**>(calloc(static_cast<size_t>(rows), sizeof(T*)));
  if (!ptrs) {
    // The cells are not yet reachable through any row pointer, so they have to be released here.
    free(cells);
    *text = grow ? D2FASTREALLOC_PTEMP_FAILED : D2FASTCALLOC_ROW_FAILED;
    return nullptr;
  }
  // Row i starts at cell i * cols: with 6 columns, row 2 starts at cell 12.
  for (int i = 0; i < rows; ++i) ptrs[i] = cells + static_cast<size_t>(i) * cols;
  return ptrs;
}

// One block array. by_rows: the capacity counts rows (connectivity), else columns (neighbour
// maps, one row per side); `other` holds the uncounted dimension.
template <class T>
int block_alloc(const char* name, T**& arr, int32_t& cap, int32_t& other, bool by_rows, int rows, int cols, int zero) {
  // Both the pointer and the capacity must be set. A capacity of 0 marks the array as absent,
  // whatever the pointer holds.
  bool exists = arr && cap != 0;
  if (!exists) {
    arr = nullptr;  // a reference without capacity (a restored image) is not ours to release
    cap = 0;
    if (rows <= 0 || cols <= 0) return -1;
    const char* text = nullptr;
    arr = block_new<T>(rows, cols, &text, false);
    if (!arr) {
      other = 0;
      CX_FAIL(CXE_MEMORY, name, text);
      return -1;
    }
    // For connectivity of 100 rows by 6 columns cap is 100 and other is 6. For a neighbour map of
    // 3 rows by 100 columns cap is again 100 and other is 3. Swapping the two would make the size
    // check below compare the wrong dimensions.
    cap = by_rows ? rows : cols;
    other = by_rows ? cols : rows;
    return 1;
  }
  int have_rows = by_rows ? cap : other;
  int have_cols = by_rows ? other : cap;
  // A request that fits keeps the larger array and its recorded size. Zeroing covers the requested
  // rows and columns alone, so cells outside them keep their old contents.
  if (rows <= have_rows && cols <= have_cols) {
    if (zero)
      for (int i = 0; i < rows; ++i) memset(arr[i], 0, static_cast<size_t>(cols) * sizeof(T));
    return 1;
  }
  const char* text = nullptr;
  // The new block is complete before the old one is touched, at the price of holding both for a
  // moment.
  T** grown = block_new<T>(rows, cols, &text, true);
  if (!grown) {
    // The old array and its capacity stay usable.
    report_grow(name, text, rows, cols);
    return -1;
  }
  if (!zero) {
    // The new block has exactly the requested size, so one dimension may shrink while the other
    // grows. From 100 x 6 to 120 x 4, the first 100 rows keep 4 columns each and the last 20 rows
    // are zero. Copying goes row by row because the row widths may differ.
    int keep_rows = rows < have_rows ? rows : have_rows;
    int keep_cols = cols < have_cols ? cols : have_cols;
    for (int i = 0; i < keep_rows; ++i) memcpy(grown[i], arr[i], static_cast<size_t>(keep_cols) * sizeof(T));
  }
  part_block_free(arr);
  arr = grown;
  cap = by_rows ? rows : cols;
  other = by_rows ? cols : rows;
  return 1;
}

// Coordinates: `rows` rows of `cols` floats each, the capacity counting cols.
int coords_alloc(PART* s, SALLOC* sa, int rows, int cols, int zero) {
  const char* name = "coords:skinpart_alloc";
  bool exists = s->coords && sa->coords != 0;
  if (!exists) {
    s->coords = nullptr;
    sa->coords = 0;
    if (rows <= 0 || cols <= 0) return -1;
    if (cx_alloc_should_fail()) {
      CX_FAIL(CXE_MEMORY, name, D2CALLOC_ROWS_FAILED);
      return -1;
    }
    // Every row is an allocation of its own here, unlike the block arrays, so coords_rows has to
    // give the true number of rows for a later release.
    float** r = static_cast<float**>(calloc(static_cast<size_t>(rows), sizeof(float*)));
    if (!r) {
      CX_FAIL(CXE_MEMORY, name, D2CALLOC_ROWS_FAILED);
      return -1;
    }
    for (int i = 0; i < rows; ++i) {
      r[i] = static_cast<float*>(calloc(static_cast<size_t>(cols), sizeof(float)));
      if (!r[i]) {
        // Rows 0 to i - 1 exist at this point and are given back before the failure is reported.
        for (int k = 0; k < i; ++k) free(r[k]);
        free(r);
        CX_FAIL(CXE_MEMORY, name, D2CALLOC_COLS_FAILED);
        return -1;
      }
    }
    // The record and the capacity are set once all rows exist, so a failure leaves no half-built
    // array behind.
    s->coords = r;
    s->coords_rows = rows;
    sa->coords = cols;
    return 1;
  }
  if (cols <= sa->coords && rows <= s->coords_rows) {
    if (zero)
      for (int i = 0; i < rows; ++i) memset(s->coords[i], 0, static_cast<size_t>(cols) * sizeof(float));
    return 1;
  }
  // Grow into fresh rows so that a failure leaves the old ones in place.
  int have_rows = s->coords_rows, have_cols = sa->coords;
  // Neither dimension shrinks, unlike in block_alloc. With 3 x 100 in place, a request for 4 x 50
  // gives 4 x 100, so copying have_cols floats per old row always fits.
  int new_rows = rows > have_rows ? rows : have_rows;
  int new_cols = cols > have_cols ? cols : have_cols;
  float** r = cx_alloc_should_fail() ? nullptr : static_cast<float**>(calloc(static_cast<size_t>(new_rows), sizeof(float*)));
  if (!r) {
    report_grow(name, D2REALLOC_ROWS_FAILED, rows, cols);
    return -1;
  }
  for (int i = 0; i < new_rows; ++i) {
    r[i] = static_cast<float*>(calloc(static_cast<size_t>(new_cols), sizeof(float)));
    if (!r[i]) {
      for (int k = 0; k < i; ++k) free(r[k]);
      free(r);
      report_grow(name, D2REALLOC_COLS_FAILED, rows, cols);
      return -1;
    }
    // Rows beyond the old count, and columns beyond the old width, stay zero from calloc.
    if (!zero && i < have_rows) memcpy(r[i], s->coords[i], static_cast<size_t>(have_cols) * sizeof(float));
  }
  for (int i = 0; i < have_rows; ++i) free(s->coords[i]);
  free(s->coords);
  s->coords = r;
  s->coords_rows = new_rows;
  sa->coords = new_cols;
  return 1;
}

// Search record and its three arrays, the capacity counting entries; never zeroed on reuse.
int srchg_alloc(PART* s, SALLOC* sa, int rows) {
  if (!s->srchg) {
    if (rows <= 0) return -1;
    s->srchg = static_cast<SRCHG*>(calloc(1, sizeof(SRCHG)));
    // A fresh record has no arrays, so capacities left from an earlier one must not survive it.
    sa->srchg_elems = sa->srchg_qxyz[0] = sa->srchg_qxyz[1] = 0;
    if (!s->srchg) return -1;
  }
  SRCHG* g = s->srchg;
  // The elements and both key arrays count as one unit: if one of them is missing, all are made
  // anew.
  bool exists = g->elems && g->qxyz && g->qxyz[0] && g->qxyz[1] && sa->srchg_elems != 0;
  if (!exists) {
    if (rows <= 0) return -1;
    g->elems = nullptr;
    g->qxyz = nullptr;
    sa->srchg_elems = sa->srchg_qxyz[0] = sa->srchg_qxyz[1] = 0;
    SRCH_ELEM* e = cx_alloc_should_fail() ? nullptr : static_cast<SRCH_ELEM*>(calloc(static_cast<size_t>(rows), sizeof(SRCH_ELEM)));
    if (!e) {
      CX_FAIL(CXE_MEMORY, "srchg->elems", D1CALLOC_FAILED);
      return -1;
    }
    SRCH_KEY** q = static_cast<SRCH_KEY**>(calloc(2, sizeof(SRCH_KEY*)));
    if (q) {
      q[0] = static_cast<SRCH_KEY*>(calloc(static_cast<size_t>(rows), sizeof(SRCH_KEY)));
      q[1] = static_cast<SRCH_KEY*>(calloc(static_cast<size_t>(rows), sizeof(SRCH_KEY)));
    }
    // Any failure releases whatever was obtained, so the three arrays appear together or not at
    // all. free accepts the null entries.
    if (!q || !q[0] || !q[1]) {
      if (q) {
        free(q[0]);
        free(q[1]);
      }
      free(q);
      free(e);
      CX_FAIL(CXE_MEMORY, "srchg->qxyz[2]", q ? D2CALLOC_COLS_FAILED : D2CALLOC_ROWS_FAILED);
      return -1;
    }
    g->elems = e;
    g->qxyz = q;
    sa->srchg_elems = sa->srchg_qxyz[0] = sa->srchg_qxyz[1] = rows;
    return 1;
  }
  // The three arrays share one size, so a single capacity is enough for the test.
  if (rows <= sa->srchg_elems) return 1;
  size_t n = static_cast<size_t>(rows);
  SRCH_ELEM* e = cx_alloc_should_fail() ? nullptr : static_cast<SRCH_ELEM*>(calloc(n, sizeof(SRCH_ELEM)));
  // Each allocation is tried only if the one before succeeded, so a null q1 stands for a failure
  // of any of the three.
  SRCH_KEY* q0 = e ? static_cast<SRCH_KEY*>(calloc(n, sizeof(SRCH_KEY))) : nullptr;
  SRCH_KEY* q1 = q0 ? static_cast<SRCH_KEY*>(calloc(n, sizeof(SRCH_KEY))) : nullptr;
  if (!q1) {
    free(e);
    free(q0);
    CX_FAIL(CXE_MEMORY, e ? "srchg->qxyz" : "srchg->elems", e ? D2REALLOC_COLS_FAILED : D1REALLOC_FAILED);
    return -1;
  }
  // The old entries are carried over and the added ones are zero. The outer qxyz array is kept,
  // and just its two pointers are replaced below.
  memcpy(e, g->elems, static_cast<size_t>(sa->srchg_elems) * sizeof(SRCH_ELEM));
  memcpy(q0, g->qxyz[0], static_cast<size_t>(sa->srchg_qxyz[0]) * sizeof(SRCH_KEY));
  memcpy(q1, g->qxyz[1], static_cast<size_t>(sa->srchg_qxyz[1]) * sizeof(SRCH_KEY));
  free(g->elems);
  free(g->qxyz[0]);
  free(g->qxyz[1]);
  g->elems = e;
  g->qxyz[0] = q0;
  g->qxyz[1] = q1;
  sa->srchg_elems = sa->srchg_qxyz[0] = sa->srchg_qxyz[1] = rows;
  return 1;
}

// Guards the per-type arrays of the skin and of Salloc, which are indexed with this value.
bool type_ok(int type) { return type >= 0 && type < DEFINED_TYPES; }

}  // namespace

// Picks the array and its bookkeeping: the capacity lies in Salloc of the owner's slot, the other
// dimension in the skin record. Passing the wrong slot would therefore measure the skin against
// another part's sizes. PCOORD ignores type, and SRCHG_A uses rows alone.
int skinpart_alloc(PART* skin, int slot, int kind, int type, int rows, int cols, int zero) {
  if (!skin || slot < 0 || slot >= MAXPART1 || !Salloc[slot]) return -1;
  SALLOC* sa = Salloc[slot];
  switch (kind) {
    case ELECON:
      if (!type_ok(type)) return -1;
      return block_alloc("ele_con", skin->ele_con[type], sa->ele_con[type], skin->ele_con_cols[type], true, rows,
                         cols, zero);
    case ELEMAPC:
      if (!type_ok(type)) return -1;
      // False because a neighbour map counts its elements in columns, where connectivity counts
      // them in rows.
      return block_alloc("ele_map_c", skin->ele_map_c[type], sa->ele_map_c[type], skin->ele_map_c_rows[type], false,
                         rows, cols, zero);
    case ELEMAPT:
      if (!type_ok(type)) return -1;
      return block_alloc("ele_map_t", skin->ele_map_t[type], sa->ele_map_t[type], skin->ele_map_t_rows[type], false,
                         rows, cols, zero);
    case PCOORD:
      return coords_alloc(skin, sa, rows, cols, zero);
    case SRCHG_A:
      return srchg_alloc(skin, sa, rows);
    default:
      return -1;  // no other array of a skin is grown here
  }
}

void skinpart_dealloc(PART* skin, int slot, int kind, int type) {
  if (!skin || slot < 0 || slot >= MAXPART1) return;
  // May be null here, unlike in skinpart_alloc: the array is then still released, and there is no
  // capacity to reset.
  SALLOC* sa = Salloc[slot];
  switch (kind) {
    case ELECON:
      if (!type_ok(type)) return;
      part_block_free(skin->ele_con[type]);
      // With the capacity at 0 the next skinpart_alloc starts from nothing and does not take the
      // array for a reusable one.
      if (sa) sa->ele_con[type] = 0;
      break;
    case ELEMAPC:
      if (!type_ok(type)) return;
      part_block_free(skin->ele_map_c[type]);
      if (sa) sa->ele_map_c[type] = 0;
      break;
    case ELEMAPT:
      if (!type_ok(type)) return;
      part_block_free(skin->ele_map_t[type]);
      if (sa) sa->ele_map_t[type] = 0;
      break;
    case PCOORD:
      if (skin->coords) {
        // The rows go before the pointer array, since they can be reached through it alone.
        for (int i = 0; i < skin->coords_rows; ++i) free(skin->coords[i]);
        free(skin->coords);
      }
      skin->coords = nullptr;
      skin->coords_rows = 0;
      if (sa) sa->coords = 0;
      break;
    case SRCHG_A:
      if (skin->srchg) {
        free(skin->srchg->elems);
        if (skin->srchg->qxyz) {
          free(skin->srchg->qxyz[0]);
          free(skin->srchg->qxyz[1]);
          free(skin->srchg->qxyz);
        }
        free(skin->srchg);
        // Null makes srchg_alloc create a new record the next time it is asked.
        skin->srchg = nullptr;
      }
      if (sa) sa->srchg_elems = sa->srchg_qxyz[0] = sa->srchg_qxyz[1] = 0;
      break;
    default:
      break;
  }
}

// Ends the skin as a whole, where skinpart_dealloc drops one array and keeps the part record.
void delete_skin_part(int slot, PART* skin) {
  if (!skin) return;
  // The part store's release covers every array, the variable storage and Salloc[slot].
  release_skin_record(slot, skin);
}
