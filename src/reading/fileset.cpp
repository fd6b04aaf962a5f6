/*
 * Keeps, for each file set, a table of time steps with the byte offset at which the data of each
 * variable slot begins, so that several steps can share one file. Sets are created and bound to a
 * time set, given rows, and then given offset columns once the highest slots are known. A seek
 * request looks for a cached offset, then for an index block at the end of the file, then scans
 * for step markers, and stores what it finds. The shared state is T1file, with slot 0 standing for
 * the geometry. Most routines report through the global Cx_err.
 */
#include "reading/fileset.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/geomnames.h"
#include "server/errors.h"

T1FILE T1file = {0, 0, 0, 0, 0, 0, 0, {}};


static const char* const FN_SET = "alloc_init_t1file_set";
static const char* const FN_ASSIGN = "assign_tfile_set_id";
static const char* const FN_TSTEPS = "alloc_init_one_tfile_tsteps";
static const char* const FN_BEGOFF = "alloc_fset_tsteps_begoffs";
static const char* const FN_INDEX = "get_file_index";
static const char* const FN_FIRST = "get_t1file_tstep_index";
static const char* const FN_SEEK = "fseek_to_beg_byte_of_tstep_data";
static const char* const FN_FIND = "find_next_file_str";

// Id 0 means "no file set" and yields null like an id out of range, so callers need only one test.
static OTFSET* fset_ptr(int id) { return id > 0 && id < MAX_FSETS ? T1file.set[id] : nullptr; }

static const TSET* tset_of(int id) {
  if (id < 0 || id >= MAX_SETS) return nullptr;
  return Tym.set[id];
}

// Creates the set, or resets an existing one under the same id. A reset frees the offset columns
// and blanks the rows, so nothing cached for earlier files can be taken for the new ones.
int alloc_init_t1file_set(int id, int kind) {
  if (id < 0 || id >= MAX_FSETS) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "File set id(%d) must be < MAX_SETS(%d)", id, MAX_FSETS);
    CX_FAIL(CXE_MAXDIM, FN_SET, Cx_err_msg);
    return Cx_err;
  }
  OTFSET* s = T1file.set[id];
  if (s) {
    s->kind = kind;
    s->nfiles = 0;
    s->time_set = 0;
    // Rows stay allocated for reuse but count as none.
    for (int r = 0; r < s->nalloc; ++r) {
      free(s->tsteps[r].modl_begoff);
      free(s->tsteps[r].meas_begoff);
      s->tsteps[r] = TSTEP_ROW{};
    }
    s->nalloc = 0;
  } else {
    s = D1CALLOC(OTFSET, 1, FN_SET);
    if (!s) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocing (OTFSET*) T1file.set[%d]", id);
      CX_ERROR(FN_SET, Cx_err_msg);
      return Cx_err;
    }
    s->kind = kind;
    T1file.set[id] = s;
  }
  if (id > T1file.max_set) T1file.max_set = id;
  return Cx_err;
}

int alloc_t1file_rows(int fset, int count) {
  OTFSET* s = fset_ptr(fset);
  if (!s || count < 0) return Cx_err;
  // Rows of a reset set are kept in the block beyond nalloc; the block size is not tracked
  // apart, so a set only grows its block.
  if (count > s->nalloc) {
    // A local copy is grown so that the set's pointer and count change only after the allocation
    // has succeeded. A count at or below nalloc changes nothing.
    TSTEP_ROW* rows = s->tsteps;
    if (!D1REALLOC(rows, static_cast<size_t>(s->nalloc), static_cast<size_t>(count), FN_TSTEPS)) {
      CX_ERROR(FN_TSTEPS, "Allocating (int*) f_set->tsteps");
      return Cx_err;
    }
    s->tsteps = rows;
    s->nalloc = count;
  }
  return Cx_err;
}

int alloc_init_t1file_tsteps(int fset) {
  OTFSET* s = fset_ptr(fset);
  if (!s) return Cx_err;
  const TSET* ts = tset_of(s->time_set);
  // The rows come from the step count of the bound time set; without such a set the count is 0 and
  // no rows are added.
  return alloc_t1file_rows(fset, ts ? ts->n_steps : 0);
}

// Makes the file set current and binds it to a time set. The order of calls matters: tset -1 binds
// nothing and only allocates rows for the time set bound before, so the real id has to be given
// first. A time_set of 0 counts as unbound; binding the same id again is accepted, a different one
// is an error.
int assign_tfile_set_id(int tset, int fset) {
  if (fset < 1 || fset >= MAX_FSETS) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid file_set # %d, valid range[1,%d]", fset, MAX_FSETS - 1);
    CX_FAIL(CXE_CONDITION, FN_ASSIGN, Cx_err_msg);
    return Cx_err;
  }
  T1file.cur_set = fset;
  if (fset > T1file.max_set) T1file.max_set = fset;
  if (!T1file.set[fset] && alloc_init_t1file_set(fset, 1) != 0) return Cx_err;
  OTFSET* s = T1file.set[fset];
  if (tset == -1) return alloc_init_t1file_tsteps(fset);
  if (s->time_set == 0) {
    s->time_set = tset;
  } else if (s->time_set != tset) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid time set (%d), T1file.set[%d]->time_set = %d", tset, fset,
             s->time_set);
    CX_FAIL(CXE_CONDITION, FN_ASSIGN, Cx_err_msg);
  }
  return Cx_err;
}

// Takes the lowest id that is empty or of kind 0, otherwise the one after max_set: with 1 and 3 in
// use it picks 2. The id is returned in T1file.cur_set, which stays -1 if the set could not be
// prepared, for instance when the table is full.
int get_unused_t1file_set(int kind) {
  T1file.cur_set = -1;
  int id = T1file.max_set + 1;
  for (int i = 1; i <= T1file.max_set && i < MAX_FSETS; ++i)
    if (!T1file.set[i] || T1file.set[i]->kind == 0) {
      id = i;
      break;
    }
  if (alloc_init_t1file_set(id, kind) == 0) T1file.cur_set = id;
  return Cx_err;
}

// Makes room for `need` entries, a count and not a slot number. The column and its length are
// updated together after success, so a failed growth does not raise the length beyond what is
// allocated.
static bool grow_column(int64_t*& col, int32_t& n, int need, int fset, int row, bool meas) {
  if (need <= n) return true;
  int64_t* p = col;
  if (!D1REALLOC(p, static_cast<size_t>(n), static_cast<size_t>(need), FN_BEGOFF)) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating T1file.set[%d]->tsteps[%d].%s", fset, row,
             meas ? "meas_begoff" : "modl_begoff");
    CX_ERROR(FN_BEGOFF, Cx_err_msg);
    return false;
  }
  col = p;
  n = need;
  return true;
}

// Columns for slots 0..nmodl-1 and 0..nmeas-1 on every row up to the step count.
static int alloc_begoff_columns(int fset, int nmodl, int nmeas) {
  OTFSET* s = fset_ptr(fset);
  if (!s) return Cx_err;
  for (int r = 0; r < s->nalloc; ++r) {
    TSTEP_ROW& row = s->tsteps[r];
    if (nmodl > 0 && !grow_column(row.modl_begoff, row.n_modl, nmodl, fset, r, false)) return Cx_err;
    if (nmeas > 0 && !grow_column(row.meas_begoff, row.n_meas, nmeas, fset, r, true)) return Cx_err;
  }
  return Cx_err;
}

static int tset_steps(int id) {
  const TSET* ts = tset_of(id);
  return ts ? ts->n_steps : 0;
}

int alloc_fset_tsteps_begoffs(int fset) {
  OTFSET* s = fset_ptr(fset);
  if (!s) return Cx_err;
  const TSET* ts = tset_of(s->time_set);
  int flags = ts ? ts->flags : (TSET_MODEL | TSET_MEAS);
  // The + 1 is for slot 0, the geometry: a highest slot of 12 needs 13 entries. A known time set
  // limits the columns to the kinds in its flags; without one both kinds are given room.
  int nmodl = (Vsum.maxfilvar >= 0 && (flags & TSET_MODEL)) ? Vsum.maxfilvar + 1 : 0;
  int nmeas = (Vsum.maxmeavar >= 0 && (flags & TSET_MEAS)) ? Vsum.maxmeavar + 1 : 0;
  return alloc_begoff_columns(fset, nmodl, nmeas);
}

// A geometry without a file set of its own, or of one step, that does not change reads from the
// file set of the first variable that has one.
static void borrow_file_set(const FSECT& sect, bool meas) {
  int& geom_set = meas ? T1file.meas_geom_set : T1file.modl_geom_set;
  int change = meas ? Mgeom_change : Geom_change;
  // The step count tested is that of the variable's own time set. After a first loan geom_set is
  // no longer 0, so a later variable replaces it only if its time set has exactly one step.
  if (!((geom_set == 0 || tset_steps(static_cast<int>(sect.tset)) == 1) && change == 0 && sect.fset != 0)) return;
  (meas ? Tym.meas_geom_tset : Tym.modl_geom_tset) = static_cast<int32_t>(sect.tset);
  geom_set = static_cast<int>(sect.fset);
  (meas ? T1file.meas_geom_borrowed : T1file.modl_geom_borrowed) = 1;
  // The time set is written directly, without the mismatch check that assign_tfile_set_id makes.
  if (OTFSET* s = fset_ptr(geom_set)) s->time_set = static_cast<int32_t>(sect.tset);
}

// Runs after every case read in single-file mode, so a later dataset of the session gets its own
// slot counts and geometry file sets.
int alloc_all_fsets_tsteps_begoffs() {
  Vsum.maxfilvar = 0;
  // Slot 0 is counted for the model from the start, but for measured data only when there is a
  // measured geometry; -1 leaves the measured columns out altogether.
  Vsum.maxmeavar = Meas_geom_name[0] ? 0 : -1;
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    if (!r || !r->used || r->type == CONSTANT) continue;
    if (r->origin & VORIG_MODEL) {
      // Slots are visited in rising order, so the last assignment leaves the highest one.
      Vsum.maxfilvar = v;
      borrow_file_set(r->modl, false);
    }
    if (r->origin & VORIG_MEASURED) {
      Vsum.maxmeavar = v;
      borrow_file_set(r->meas, true);
    }
  }
  // The columns wait for a second pass because their length depends on the maxima, which are final
  // only after all variables have been seen. Sets of another kind than 1 get none here.
  for (int i = 1; i <= T1file.max_set && i < MAX_FSETS; ++i)
    if (T1file.set[i] && T1file.set[i]->kind == 1 && alloc_fset_tsteps_begoffs(i) != 0) break;
  return Cx_err;
}

// Drops the cached offsets but keeps the rows and their file numbers. Pointers and counts are
// cleared together, so later lookups report the offsets as unknown and a second call does no harm.
void free_fset_tsteps_begoffs(int id) {
  OTFSET* s = fset_ptr(id);
  if (!s) return;
  for (int r = 0; r < s->nalloc; ++r) {
    free(s->tsteps[r].modl_begoff);
    free(s->tsteps[r].meas_begoff);
    s->tsteps[r].modl_begoff = s->tsteps[r].meas_begoff = nullptr;
    s->tsteps[r].n_modl = s->tsteps[r].n_meas = 0;
  }
}

void free_t1file_tsteps(int id) {
  OTFSET* s = fset_ptr(id);
  if (!s) return;
  // The columns go first, since the only pointers to them are inside the rows freed next.
  free_fset_tsteps_begoffs(id);
  free(s->tsteps);
  s->tsteps = nullptr;
  s->nalloc = 0;
}

void free_t1file_set(int id) {
  OTFSET* s = fset_ptr(id);
  if (!s) return;
  free_t1file_tsteps(id);
  free(s);
  T1file.set[id] = nullptr;
}

void free_all_t1file_sets() {
  if (T1file.max_set == 0) return;
  // max_set bounds this loop and is therefore reset only after it.
  for (int i = 0; i <= T1file.max_set && i < MAX_FSETS; ++i) free_t1file_set(i);
  T1file.single_file = 0;
  T1file.cur_set = 0;
  T1file.modl_geom_set = 0;
  T1file.meas_geom_set = 0;
  T1file.modl_geom_borrowed = 0;
  T1file.meas_geom_borrowed = 0;
  T1file.max_set = 0;
}

// The one range check for step rows; the offset cache, the file number lookup and
// get_t1file_tstep_index rely on it instead of testing the step themselves.
static TSTEP_ROW* row_of(int fset, int step) {
  OTFSET* s = fset_ptr(fset);
  if (!s || !s->tsteps || step < 0 || step >= s->nalloc) return nullptr;
  return &s->tsteps[step];
}

// Returns 0 for an unknown offset as well as for a slot or step out of range. The value is free
// for this use because step data follows a marker and so cannot begin at byte 0.
int64_t t1file_cached_offset(int fset, int step, int slot, int meas) {
  TSTEP_ROW* row = row_of(fset, step);
  if (!row || slot < 0) return 0;
  if (meas) return slot < row->n_meas ? row->meas_begoff[slot] : 0;
  return slot < row->n_modl ? row->modl_begoff[slot] : 0;
}

bool t1file_cache_offset(int fset, int step, int slot, int meas, int64_t offset) {
  TSTEP_ROW* row = row_of(fset, step);
  if (!row || slot < 0) return false;
  if (meas) {
    // Slot numbers start at 0, so storing slot 4 needs 5 entries; the column grows when a slot
    // beyond the prepared ones turns up.
    if (!grow_column(row->meas_begoff, row->n_meas, slot + 1, fset, step, true)) return false;
    row->meas_begoff[slot] = offset;
  } else {
    if (!grow_column(row->modl_begoff, row->n_modl, slot + 1, fset, step, false)) return false;
    row->modl_begoff[slot] = offset;
  }
  return true;
}

// Answers only in single-file mode; the -1 otherwise makes fix_name fall back on the time set's
// numbering. A successful lookup also makes this the current set.
int t1file_step_file_number(int fset, int step, int* number) {
  if (!T1file.single_file) return -1;
  TSTEP_ROW* row = row_of(fset, step);
  if (!row) return -1;
  T1file.cur_set = fset;
  *number = row->fnum;
  return 0;
}

int get_t1file_tstep_index(int fset, int step, int* first) {
  TSTEP_ROW* row = row_of(fset, step);
  if (row) {
    const OTFSET* s = T1file.set[fset];
    // Rows with equal fnum lie in the same file, so the first match is that file's first step: for
    // file numbers 1, 1, 1, 2, 2 and step 4 the result is row 3. The loop includes the step
    // itself, so an existing row finds a match.
    for (int r = 0; r <= step; ++r)
      if (s->tsteps[r].fnum == row->fnum) {
        *first = r;
        return Cx_err;
      }
  }
  CX_FAIL(CXE_SEQUENCE, FN_FIRST, "matching first file-name index");
  return Cx_err;
}

// Shared chunk of the marker search; grown once.
static std::vector<char> Find_chunk;

// Searches forward from the current position and leaves the handle at the start of the match. A
// missing text is not an error and is not reported, so the caller must read at the new position
// and compare, as fseek_to_tstep_in_fset does.
int find_next_file_str(FILE* fp, const char* text, int length) {
  if (length <= 0 || !fp) return Cx_err;
  if (Find_chunk.size() < static_cast<size_t>(FIND_CHUNK)) {
    if (cx_alloc_should_fail()) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (char*) cbuf the sizeof %d", FIND_CHUNK);
      CX_FAIL(CXE_MEMORY, FN_FIND, Cx_err_msg);
      return Cx_err;
    }
    Find_chunk.resize(FIND_CHUNK);
  }
  char* buf = Find_chunk.data();
  const size_t len = static_cast<size_t>(length);
  for (;;) {
    int64_t base = cx_ftell(fp);
    if (base < 0) return Cx_err;
    size_t got = fread(buf, 1, FIND_CHUNK, fp);
    bool at_end = got < static_cast<size_t>(FIND_CHUNK);
    if (got < len) return Cx_err;  // what is left cannot hold the text: no match
    const void* hit = memmem(buf, got, text, len);
    if (hit) {
      int64_t at = base + (static_cast<const char*>(hit) - buf);
      // bin_aline expects the handle before the leading length word, which sits 4 bytes ahead of
      // the text.
      if (BinC == STORAGE_FORTRAN_BINARY && at != 0) at -= 4;  // back to the record's length word
      cx_fseek(fp, at, SEEK_SET);
      return Cx_err;
    }
    if (at_end) return Cx_err;
    // A match may begin in the last len - 1 bytes; read on from there.
    cx_fseek(fp, base + static_cast<int64_t>(got - (len - 1)), SEEK_SET);
  }
}

// One decimal number from its own line.
static bool ascii_number(FILE* fp, int64_t* v) {
  char line[64];
  if (!fgets(line, sizeof line, fp)) return false;
  char* end = nullptr;
  long long x = strtoll(line, &end, 10);
  if (end == line) return false;
  *v = x;
  return true;
}

static bool binary_number(FILE* fp, int64_t* v) {
  int32_t x = 0;
  // bin_long returns the global Cx_err, which may hold an older error, so success is judged by its
  // not having changed.
  int keep = Cx_err;
  // The index block is never framed; read it as C binary.
  int saved = BinC;
  BinC = STORAGE_C_BINARY;
  int rc = bin_long(fp, &x);
  BinC = saved;
  if (rc != keep) return false;
  *v = x;
  return true;
}

static int index_fail(const char* what, const char* key = nullptr) {
  if (key)
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, what, key);
  else
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%s", what);
  // A code set by the caller, such as CXE_SEEK, is kept; otherwise the failure counts as a read
  // error.
  CX_FAIL(Cx_err ? Cx_err : CXE_READ, FN_INDEX, Cx_err_msg);
  return Cx_err;
}

// Loads the offsets of a whole file from the index block at its end. The keyword comes last,
// before it a pointer, and the pointer leads back to a step count, that many offsets and a flag,
// which end where the pointer begins. A file without the keyword is no error: *offset then keeps
// the cached value, possibly 0, and the caller scans for markers.
int get_file_index(FILE* fp, int slot, int meas, int step, int fset, int64_t* offset) {
  const bool binary = BinC != STORAGE_ASCII;
  const int64_t size = cx_file_size(fp);
  *offset = t1file_cached_offset(fset, step, slot, meas);
  const int key_back = binary ? TEXT_RECORD_LEN : FILE_INDEX_KEY_LEN + 1;
  if (size < key_back) return Cx_err;  // too short to hold a block
  if (cx_fseek(fp, -key_back, SEEK_END) != 0) {
    Cx_err = CXE_SEEK;
    return index_fail("seeking to %s keyword from EOF", "FILE_INDEX");
  }
  char key[TEXT_RECORD_LEN + 1] = "";
  if (binary) {
    if (fread(key, 1, TEXT_RECORD_LEN, fp) != TEXT_RECORD_LEN) return index_fail("reading BINARY keyword %s", "FILE_INDEX");
  } else if (!fgets(key, sizeof key, fp)) {
    return index_fail("reading ASCII keyword %s", "FILE_INDEX");
  }
  if (strncmp(key, "FILE_INDEX", FILE_INDEX_KEY_LEN) != 0) return Cx_err;

  const int ptr_back = binary ? BINARY_INDEX_PTR_FROM_END : ASCII_INDEX_PTR_FROM_END;
  if (size < ptr_back || cx_fseek(fp, -ptr_back, SEEK_END) != 0) {
    Cx_err = CXE_SEEK;
    return index_fail("seeking to %s location ptr from EOF", "FILE_INDEX");
  }
  // Kept for two checks: the index must start before this place, and reading it must end exactly
  // here.
  const int64_t ptr_pos = cx_ftell(fp);
  int64_t ptr = 0;
  if (!(binary ? binary_number(fp, &ptr) : ascii_number(fp, &ptr)))
    return index_fail(binary ? "reading BINARY (long) for location of fseek index"
                             : "reading ASCII (long) for location of fseek index");
  // The pointer must lead to a place before itself inside the file.
  if (ptr < 0 || ptr >= ptr_pos || cx_fseek(fp, ptr, SEEK_SET) != 0) {
    Cx_err = CXE_CONDITION;
    return index_fail("seeking to begining of the fseek index from BOF");
  }
  int64_t n = 0;
  if (!(binary ? binary_number(fp, &n) : ascii_number(fp, &n)))
    return index_fail(binary ? "reading BINARY (int) for number of tsteps in file"
                             : "reading ASCII (int) for number of tsteps in file");
  // The first entry in the index belongs to the file's first step, not to the requested one, so
  // the matching row has to be found.
  int first = 0;
  if (get_t1file_tstep_index(fset, step, &first) != 0) return Cx_err;
  const OTFSET* s = T1file.set[fset];
  // The count is checked before it sizes the vector. With 20 rows and a file starting at row 12,
  // at most 8 steps can be meant.
  if (n < 0 || n > s->nalloc - first) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%lld time steps in the file index, %d rows from row %d of file set %d",
             static_cast<long long>(n), s->nalloc, first, fset);
    CX_FAIL(CXE_CONDITION, FN_INDEX, Cx_err_msg);
    return Cx_err;
  }
  std::vector<int64_t> offs(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    if (!(binary ? binary_number(fp, &offs[static_cast<size_t>(k)]) : ascii_number(fp, &offs[static_cast<size_t>(k)])))
      return index_fail(binary ? "reading BINARY (long) for location of fseek index"
                               : "reading ASCII (long) for location of fseek index");
    // Step data must lie before the index, and 0 is reserved for "unknown".
    if (offs[static_cast<size_t>(k)] <= 0 || offs[static_cast<size_t>(k)] >= ptr) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "file index offset %lld outside the step data",
               static_cast<long long>(offs[static_cast<size_t>(k)]));
      CX_FAIL(CXE_CONDITION, FN_INDEX, Cx_err_msg);
      return Cx_err;
    }
  }
  int64_t misc = 0;
  if (!(binary ? binary_number(fp, &misc) : ascii_number(fp, &misc)))
    return index_fail(binary ? "reading BINARY (int) for misc flag" : "reading ASCII (int) for misc flag");
  if (cx_ftell(fp) != ptr_pos) {
    CX_FAIL(CXE_CONDITION, FN_INDEX, "matching file position of index pointer");
    return Cx_err;
  }
  // Offsets enter the cache only after the whole block has passed its checks, so a damaged index
  // leaves none behind.
  for (int64_t k = 0; k < n; ++k)
    if (!t1file_cache_offset(fset, first + static_cast<int>(k), slot, meas, offs[static_cast<size_t>(k)]))
      return Cx_err;
  *offset = t1file_cached_offset(fset, step, slot, meas);
  return Cx_err;
}

// Leaves the handle at the first data byte of a step, just behind its marker. It uses the cached
// offset if there is one, otherwise starts from the nearest earlier step known in the same file,
// or from the index block, and scans markers for what remains. The offsets found on the way are
// cached, so later requests are cheaper.
int fseek_to_tstep_in_fset(FILE* fp, int fset, int slot, int meas, int step, int changes) {
  // the marker search and the index reader tell their outcome through Cx_err
  PendingCxErr pending;
  cx_rewind(fp);
  OTFSET* s = fset_ptr(fset);
  // Without a row table the file is not divided into steps here, and the rewound position is the
  // answer.
  if (!s || !s->tsteps || s->nalloc == 0) return Cx_err;
  // A geometry that does not change is stored once, so any requested step is served from step 0.
  if (slot == 0 && changes == 0) step = 0;
  if (step < 0 || step >= s->nalloc) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Step %d outside the %d steps of file set %d", step, s->nalloc, fset);
    CX_FAIL(CXE_CONDITION, FN_SEEK, Cx_err_msg);
    return Cx_err;
  }
  int64_t off = t1file_cached_offset(fset, step, slot, meas);
  int scan_row = step;
  int64_t scan_from = 0;
  if (off == 0) {
    const uint16_t fnum = s->tsteps[step].fnum;
    // Walks back to the nearest known step of the same file. If rows 4 to 9 share a file and only
    // row 4 is cached, a request for step 6 stops at r = 4 and scans for the markers of rows 5 and
    // 6. If none is cached, r ends at row 3 and the scan covers rows 4 to 6 from byte 0.
    int r = step - 1;
    while (r >= 0 && s->tsteps[r].fnum == fnum && t1file_cached_offset(fset, r, slot, meas) == 0) --r;
    if (r >= 0 && s->tsteps[r].fnum == fnum) {
      scan_from = t1file_cached_offset(fset, r, slot, meas);
      scan_row = r + 1;
    } else {
      scan_row = r + 1;  // the file's first step
      // The index block sits at fixed places of unframed files; Fortran-framed files are found
      // by their markers.
      if (BinC != STORAGE_FORTRAN_BINARY) {
        int64_t idx = 0;
        if (get_file_index(fp, slot, meas, step, fset, &idx) != 0) {
          CX_ERROR(FN_SEEK, "finding appended fseek index");
          return Cx_err;
        }
      }
      off = t1file_cached_offset(fset, step, slot, meas);
    }
  }
  if (off == 0) {
    // The index reader may have moved the handle, so the start of the scan is set explicitly.
    cx_fseek(fp, scan_from, SEEK_SET);
    for (int r = scan_row; r <= step; ++r) {
      find_next_file_str(fp, "BEGIN TIME STEP", STEP_MARKER_LEN);
      if (Cx_err) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Finding the next BEGIN TIME STEP # %d", step);
        CX_ERROR(FN_SEEK, Cx_err_msg);
        return Cx_err;
      }
      bool ok;
      if (BinC == STORAGE_ASCII) {
        char line[256];
        // Reading the marker back confirms that the search found one and also moves past it;
        // otherwise the next search would stop at the same marker.
        ok = fgets(line, sizeof line, fp) != nullptr && strncmp(line, "BEGIN TIME STEP", STEP_MARKER_LEN) == 0;
      } else {
        char rec[TEXT_RECORD_LEN];
        ok = bin_aline(fp, rec, BinC) == 0 && strncmp(rec, "BEGIN TIME STEP", STEP_MARKER_LEN) == 0;
      }
      if (!ok) {
        // No further marker: the step is not in the file.
        break;
      }
      // The position is now behind the marker record, which is where the step's data begins.
      // Offsets already known are left alone.
      if (t1file_cached_offset(fset, r, slot, meas) == 0 && !t1file_cache_offset(fset, r, slot, meas, cx_ftell(fp)))
        return Cx_err;
    }
    off = t1file_cached_offset(fset, step, slot, meas);
  }
  if (off == 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "No `BEGIN TIME STEP %d' data marker in file", step);
    CX_FAIL(CXE_CONDITION, FN_SEEK, Cx_err_msg);
    return Cx_err;
  }
  if (cx_fseek(fp, off, SEEK_SET) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "seeking to offset %lld of step %d", static_cast<long long>(off), step);
    CX_FAIL(CXE_SEEK, FN_SEEK, Cx_err_msg);
  }
  return Cx_err;
}

int fseek_to_beg_byte_of_tstep_data(FILE* fp, int slot, int meas, int step) {
  // Outside single-file mode the set stays 0, so the call below merely rewinds the file.
  int fset = 0;
  if (T1file.single_file) {
    if (slot == 0)
      fset = meas ? T1file.meas_geom_set : T1file.modl_geom_set;
    else if (const FVAR* r = vars_record(slot))
      fset = static_cast<int>(meas ? r->meas.fset : r->modl.fset);
  }
  // Variables pass 1 so that their step is used as given; only slot 0 can be redirected to step 0.
  int changes = slot == 0 ? (meas ? Mgeom_change : Geom_change) : 1;
  return fseek_to_tstep_in_fset(fp, fset, slot, meas, step, changes);
}
