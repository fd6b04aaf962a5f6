/*
 * Hands out grow-only scratch arrays held in TA, and the text buffer CB. Requests by code pass
 * through with_slot, which finds the typed slot, to alloc_1d or free_1d; T_COORD branches off to
 * alloc_coord, and hash codes arrive through ta_hash_slot. Memory is obtained through the pool_
 * wrappers, and a failure is reported before -1 is returned. Growth may move a block, so pointers
 * read earlier must be fetched again. TA, CB and Report_file are shared without locks, which ties
 * the allocating and freeing calls to one thread.
 */
#include "server/tempmem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/errors.h"
#include "server/hugepages.h"

TEMP_ARRAYS TA;
CHAR_BUFFER CB;

namespace {

// The pool's reports have always named the reading module as their source.
constexpr const char* TA_REPORT_FILE = "read.cpp";
constexpr const char* ZERO_MEMORY = "Allocating zero memory";
constexpr const char* ALLOC_FOLLOWUP = "Allocating (type*) memory";
constexpr const char* REALLOC_FOLLOWUP = "ReAllocating (type*) memory";

// Reports of the pool's own slots name TA_REPORT_FILE; other owners of grow-only arrays name theirs.
const char* Report_file = TA_REPORT_FILE;

// Refused counts of zero or less come through here too, so they also set Cx_err to CXE_MEMORY.
void pool_report(const char* report_name, int line, const char* detail, int saved_errno) {
  Cx_err = CXE_MEMORY;
  cx_report_error(report_name, Report_file, line, detail, saved_errno);
}

// Runs f with the reports naming `file`.
template <class F>
int reporting_as(const char* file, F&& f) {
  // The previous name is put back after f, so calls can nest; a null file selects the pool's own
  // name.
  const char* was = Report_file;
  Report_file = file ? file : TA_REPORT_FILE;
  int rc = f();
  Report_file = was;
  return rc;
}

// A wrapper can return null without having called the allocator, which may leave errno at 0;
// ENOMEM then stands in. errno is not cleared beforehand, so an older value can show.
int failure_errno() { return errno ? errno : ENOMEM; }

// Blocks from here are later passed to free and realloc, so huge_calloc must return memory those
// accept.
void* pool_calloc(size_t n, size_t size) {
  if (cx_alloc_should_fail()) return nullptr;
  return huge_calloc(n, size);
}
// The contents are not cleared; make_coord_block, its one user, fills every row pointer itself.
void* pool_malloc(size_t bytes) {
  if (cx_alloc_should_fail()) return nullptr;
  void* p = malloc(bytes);
  advise_huge_pages(p, bytes);
  return p;
}
// Null leaves the old block valid and still owned by the slot, whether the failure was forced or
// came from realloc.
void* pool_realloc(void* p, size_t bytes) {
  if (cx_alloc_should_fail()) return nullptr;
  return realloc(p, bytes);
}

// One 1-D slot. A failed growth keeps the old block and capacity, so the slot never claims
// entries it does not hold.
template <class T>
int alloc_1d(TaSlot<T>& s, int count, int zero, const char* report_name) {
  // For slots of triples T is an array of three, so T_GCOORD has 12-byte entries and a count of
  // 100 asks for 1200 bytes.
  constexpr size_t esize = sizeof(T);
  if (count <= 0) {
    pool_report(report_name, __LINE__, ZERO_MEMORY, errno);
    return -1;
  }
  size_t want = static_cast<size_t>(count);
  // First use: calloc makes the entries zero whatever `zero` says. The slot is emptied beforehand,
  // so a failure leaves it empty and not pointing at freed memory.
  if (!s.p || s.n <= 0) {
    free(s.p);
    s.p = nullptr;
    s.n = 0;
    void* q = pool_calloc(want, esize);
    if (!q) {
      // Taken before the first report, since reporting may change errno; both reports then give
      // the same cause.
      int e = failure_errno();
      pool_report(report_name, __LINE__, D1CALLOC_FAILED, e);
      pool_report(report_name, __LINE__, ALLOC_FOLLOWUP, e);
      return -1;
    }
    s.p = static_cast<T*>(q);
    s.n = count;
    return 1;
  }
  if (count <= s.n) {
    // Only the requested entries are cleared. With 100 held and 40 asked for, entries 0 to 39
    // become zero, 40 to 99 keep old data, and the capacity stays 100.
    if (zero) memset(static_cast<void*>(s.p), 0, want * esize);
    return 1;
  }
  void* q = pool_realloc(static_cast<void*>(s.p), want * esize);
  if (!q) {
    int e = failure_errno();
    pool_report(report_name, __LINE__, D1REALLOC_FAILED, e);
    pool_report(report_name, __LINE__, REALLOC_FOLLOWUP, e);
    return -1;
  }
  char* bytes = static_cast<char*>(q);
  // realloc does not clear what it adds. Growing 100 ints to 150 without `zero` keeps 400 bytes
  // and clears the 200 after them; with `zero`, keep is 0 and all 600 are cleared.
  size_t keep = zero ? 0 : static_cast<size_t>(s.n) * esize;
  memset(bytes + keep, 0, want * esize - keep);
  s.p = static_cast<T*>(q);
  s.n = count;
  return 1;
}

template <class T>
void free_1d(TaSlot<T>& s) {
  free(static_cast<void*>(s.p));
  s.p = nullptr;
  s.n = 0;
}

void free_coord(TaCoord& c) {
  if (c.p) {
    // p[0] is the start of the single block, so it must be freed before the array that holds it.
    free(c.p[0]);
    free(c.p);
  }
  c = TaCoord{};
}

// New zeroed block of rows x cols with its row pointers; null (block released) on failure,
// with *block_failed telling which of the two could not be had.
float** make_coord_block(int rows, int cols, bool* block_failed) {
  float* block =
      static_cast<float*>(pool_calloc(static_cast<size_t>(rows) * static_cast<size_t>(cols), sizeof(float)));
  if (!block) {
    *block_failed = true;
    return nullptr;
  }
  float** row = static_cast<float**>(pool_malloc(static_cast<size_t>(rows) * sizeof(float*)));
  if (!row) {
    free(block);
    *block_failed = false;
    return nullptr;
  }
  // With 3 columns, row[2] points at entry 6 of the block.
  for (int i = 0; i < rows; ++i) row[i] = block + static_cast<size_t>(i) * static_cast<size_t>(cols);
  return row;
}

int alloc_coord(TaCoord& c, int rows, int cols, int zero) {
  constexpr const char* name = "TA_D2FAST";
  if (rows <= 0 || cols <= 0) {
    pool_report(name, __LINE__, ZERO_MEMORY, errno);
    return -1;
  }
  if (!c.p || c.rows <= 0 || c.cols <= 0) {
    free_coord(c);
    bool block_failed = false;
    float** row = make_coord_block(rows, cols, &block_failed);
    if (!row) {
      int e = failure_errno();
      pool_report(name, __LINE__, block_failed ? D2FASTCALLOC_BLOCK_FAILED : D2FASTCALLOC_ROW_FAILED, e);
      pool_report(name, __LINE__, ALLOC_FOLLOWUP, e);
      return -1;
    }
    c.p = row;
    c.rows = rows;
    c.cols = cols;
    return 1;
  }
  // The row pointers keep their old spacing. A 50 x 2 request on a 100 x 3 slot still has rows 3
  // floats apart, so entries must be reached through the row pointers, not by the requested width.
  if (rows <= c.rows && cols <= c.cols) {
    if (zero)
      for (int i = 0; i < rows; ++i) memset(c.p[i], 0, static_cast<size_t>(cols) * sizeof(float));
    return 1;
  }
  // A new width moves every row, so realloc would not do: a second block is made, and both exist
  // until the copy is finished.
  bool block_failed = false;
  float** row = make_coord_block(rows, cols, &block_failed);
  if (!row) {
    int e = failure_errno();
    if (block_failed) {
      pool_report(name, __LINE__, D2FASTREALLOC_BLOCK_FAILED, e);
      fprintf(stderr, "  row = %d col = %d\n", rows, cols);
    } else {
      pool_report(name, __LINE__, D2FASTREALLOC_PTEMP_FAILED, e);
    }
    pool_report(name, __LINE__, REALLOC_FOLLOWUP, e);
    return -1;
  }
  if (!zero) {
    // Only the part common to both shapes survives. Going from 100 x 3 to 200 x 2 copies 100 rows
    // of 2 floats, drops the third column and leaves the slot 2 wide. With `zero` no copy is
    // needed, as the new block is already clear.
    int keep_rows = rows < c.rows ? rows : c.rows;
    size_t keep_cols = static_cast<size_t>(cols < c.cols ? cols : c.cols);
    for (int i = 0; i < keep_rows; ++i) memcpy(row[i], c.p[i], keep_cols * sizeof(float));
  }
  free_coord(c);
  c.p = row;
  c.rows = rows;
  c.cols = cols;
  return 1;
}

// Calls f(slot, report name) for every 1-D code that temp_alloc serves; false for the others.
template <class F>
bool with_slot(int code, F&& f) {
  // Slots differ in element type, so f must be generic. A case added here is at once known to
  // temp_alloc, t_free and the ta_ getters.
  switch (code) {
    case T_NEWID: f(TA.newid, "TA_D1"); return true;
    case T_NID: f(TA.nid, "TA_D1"); return true;
    case T_SCAL5: f(TA.scal5, "TA_D1"); return true;
    case T_SCAL3: f(TA.scal3, "TA_D1"); return true;
    case T_SCAL4: f(TA.scal4, "TA_D1"); return true;
    case T_TMPELECON: f(TA.tmpelecon, "TA_D1"); return true;
    case T_SCAL: f(TA.scal, "TA_D1"); return true;
    case T_SCAL7: f(TA.scal7, "TA_D1"); return true;
    case T_SCAL8: f(TA.scal8, "TA_D1"); return true;
    case T_SCAL6: f(TA.scal6, "TA_D1"); return true;
    case T_SCAL2: f(TA.scal2, "TA_D1"); return true;
    case T_GCOORD: f(TA.gcoord, "TA_D1_SLOOP"); return true;
    case T_SCLR: f(TA.sclr, "TA_D1_STR"); return true;
    case T_SPARE17: f(TA.spare17, "TA_D1_STR"); return true;
    case T_VCTR: f(TA.vctr, "TA_D1_SLOOP"); return true;
    case T_SPARE19: f(TA.spare19, "TA_D1_SLOOP"); return true;
    case T_FLINT: f(TA.flint, "TA_D1"); return true;
    case T_DCOMP1: f(TA.dcomp1, "TA_D1"); return true;
    case T_DCOMP2: f(TA.dcomp2, "TA_D1"); return true;
    case T_DCOMP3: f(TA.dcomp3, "TA_D1"); return true;
    case T_DCOMP4: f(TA.dcomp4, "TA_D1"); return true;
    case T_DCOMP5: f(TA.dcomp5, "TA_D1"); return true;
    case T_DCOMP6: f(TA.dcomp6, "TA_D1"); return true;
    case T_SPARE27: f(TA.spare27, "TA_D1"); return true;
    case T_INT1: f(TA.int1, "TA_D1"); return true;
    case T_INT2: f(TA.int2, "TA_D1"); return true;
    case T_INT3: f(TA.int3, "TA_D1"); return true;
    case T_INT4: f(TA.int4, "TA_D1"); return true;
    case T_INT5: f(TA.int5, "TA_D1"); return true;
    case T_SPARE33: f(TA.spare33, "TA_D1_STR"); return true;
    case T_SHORT1: f(TA.short1, "TA_D1"); return true;
    default: return false;
  }
}

}  // namespace

int temp_alloc(int code, int count, int columns, int zero) {
  if (code == T_COORD) return alloc_coord(TA.coord, count, columns, zero);
  // Stays -1 when with_slot knows no such code, so that refusal comes without a report.
  int rc = -1;
  with_slot(code, [&](auto& s, const char* name) { rc = alloc_1d(s, count, zero, name); });
  return rc;
}

int t_free(int code) {
  switch (code) {
    case T_COORD: free_coord(TA.coord); return 0;
    // Kept by every caller for the life of the process.
    case T_DCOMP6:
    case T_SPARE33:
    case T_SHORT1: return 0;
    default: break;
  }
  // The result is ignored: an unknown code frees nothing and still returns 0.
  with_slot(code, [](auto& s, const char*) { free_1d(s); });
  return 0;
}

int cbuf_alloc(int count) {
  constexpr const char* name = "TA_D1_CHAR";
  if (count <= 0) {
    pool_report(name, __LINE__, ZERO_MEMORY, errno);
    return -1;
  }
  // The extra byte is for the terminator and is not counted in CB.size: a count of 100 allocates
  // 101 bytes and stores 100, so the later comparison is between counts.
  size_t bytes = static_cast<size_t>(count) + 1;
  if (!CB.Cbuf || CB.size <= 0) {
    free(CB.Cbuf);
    CB = CHAR_BUFFER{};
    char* q = static_cast<char*>(pool_calloc(bytes, 1));
    if (!q) {
      int e = failure_errno();
      pool_report(name, __LINE__, D1CALLOC_FAILED, e);
      pool_report(name, __LINE__, ALLOC_FOLLOWUP, e);
      return -1;
    }
    CB.Cbuf = q;
    CB.size = count;
    return 1;
  }
  if (count <= CB.size) return 1;
  char* q = static_cast<char*>(pool_realloc(CB.Cbuf, bytes));
  if (!q) {
    int e = failure_errno();
    pool_report(name, __LINE__, D1REALLOC_FAILED, e);
    pool_report(name, __LINE__, REALLOC_FOLLOWUP, e);
    return -1;
  }
  CB.Cbuf = q;
  CB.size = count;
  return 1;
}

TaSlot<int32_t>* ta_hash_slot(int code, int table) {
  // Columns must stay in the order of the codes T_HASH_TABLE to T_HASH_AVAIL, as the code is the
  // index: T_HASH_MEM of table 2 gives slots[2][1], hash_mem2.
  static TaSlot<int32_t>* const slots[HASH_TABLE_COUNT][3] = {
      {&TA.hash_table0, &TA.hash_mem0, &TA.hash_avail0},
      {&TA.hash_table1, &TA.hash_mem1, &TA.hash_avail1},
      {&TA.hash_table2, &TA.hash_mem2, &TA.hash_avail2},
      {&TA.hash_table3, &TA.hash_mem3, &TA.hash_avail3},
  };
  if (table < 0 || table >= HASH_TABLE_COUNT || code < T_HASH_TABLE || code > T_HASH_AVAIL) return nullptr;
  return slots[table][code - T_HASH_TABLE];
}

int temp_alloc_hash_table(int code, int count, int table, int zero) {
  TaSlot<int32_t>* s = ta_hash_slot(code, table);
  if (!s) return -1;
  return alloc_1d(*s, count, zero, "TA_D1");
}

int t_free_hash_table(int table) {
  // Needed before the loop, because ta_hash_slot returns null for such a table and the result is
  // dereferenced.
  if (table < 0 || table >= HASH_TABLE_COUNT) return 0;
  for (int code = T_HASH_TABLE; code <= T_HASH_AVAIL; ++code) free_1d(*ta_hash_slot(code, table));
  return 0;
}

void* ta_pointer(int code) {
  if (code == T_COORD) return TA.coord.p;
  void* p = nullptr;
  with_slot(code, [&](auto& s, const char*) { p = static_cast<void*>(s.p); });
  return p;
}

int32_t ta_capacity(int code) {
  if (code == T_COORD) return TA.coord.rows;
  int32_t n = 0;
  with_slot(code, [&](auto& s, const char*) { n = s.n; });
  return n;
}

size_t ta_entry_size(int code) {
  // The size of one float, while ta_capacity counts rows for this code, so their product is not
  // the size of the block.
  if (code == T_COORD) return sizeof(float);
  if (code >= T_HASH_TABLE && code <= T_HASH_AVAIL) return sizeof(int32_t);
  size_t size = 0;
  // sizeof does not evaluate s.p, so an empty slot with a null pointer gives its entry size too.
  with_slot(code, [&](auto& s, const char*) { size = sizeof(*s.p); });
  return size;
}

int free_geom_temps() {
  static const int geometry_slots[] = {T_COORD, T_GCOORD, T_NEWID, T_NID, T_TMPELECON};
  static const int list_slots[] = {T_SPARE27, T_INT1, T_INT2, T_INT3, T_INT4, T_INT5};
  for (int code : geometry_slots) t_free(code);
  // Tables 2 and 3 are in neither release command and keep their memory.
  t_free_hash_table(0);
  t_free_hash_table(1);
  for (int code : list_slots) t_free(code);
  return 1;
}

int free_var_temps() {
  // T_SCAL and T_FLINT are in neither this list nor the geometry lists, so they survive both
  // commands.
  static const int variable_slots[] = {T_SCAL2,  T_SCAL3,  T_SCAL4,   T_SCAL5, T_SCAL6,   T_SCAL7,
                                       T_SCAL8,  T_SCLR,   T_SPARE17, T_VCTR,  T_SPARE19, T_DCOMP1,
                                       T_DCOMP2, T_DCOMP3, T_DCOMP4,  T_DCOMP5};
  for (int code : variable_slots) t_free(code);
  return 1;
}

int grow_int_array(TaSlot<int32_t>& s, int count, int zero, const char* report_name, const char* report_file) {
  // The owner's slot must be empty or hold a block from this allocator, because growth may pass it
  // to realloc.
  return reporting_as(report_file, [&] { return alloc_1d(s, count, zero, report_name); });
}

int grow_float_rows(TaCoord& c, int rows, int cols, int zero, const char* report_file) {
  return reporting_as(report_file, [&] { return alloc_coord(c, rows, cols, zero); });
}

// Frees both the block and the row array and resets the capacity, so the owner can grow the same
// array again later.
void release_float_rows(TaCoord& c) { free_coord(c); }
