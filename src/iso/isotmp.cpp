// Parked iso-cell lists in temporary files.
#include "iso/isotmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iso/isofield.h"
#include "iso/isoreport.h"
#include "iso/isosurf.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr int IO_CHUNK_CELLS = 8192;  // records serialised per write or read


// Returns null for a bad slot, an empty part, a part without a variable table or a variable
// outside Vsum.alloc, so callers test one pointer instead of repeating these bounds. The result
// can also be null when the table entry itself is empty.
PVAR* pvar_of(int slot, int var) {
  if (slot < 0 || slot >= MAXPART || !Parts[slot]) return nullptr;
  PART* p = Parts[slot];
  if (!p->va || var < 0 || var >= Vsum.alloc) return nullptr;
  return p->va[var];
}

// Outside the per-part cache this yields -1, which tmpisofile_slot maps to no slot, so such parts
// count as having no storable list.
int kind_of(int slot) { return (slot >= 0 && slot < ISO_CACHE_SLOTS) ? Type11[slot] : -1; }
// Slots beyond the cache fall back to the global Time11, so a time comparison still has an
// operand.
float time_of(int slot) { return (slot >= 0 && slot < ISO_CACHE_SLOTS) ? Time11_part[slot] : Time11; }
int reload_of(int slot) { return (slot >= 0 && slot < ISO_CACHE_SLOTS) ? Reload11[slot] : 0; }

// ---- field-by-field encoding, native order
inline void put_i(unsigned char*& o, int32_t v) {
  std::memcpy(o, &v, 4);
  o += 4;
}
inline void put_f(unsigned char*& o, float v) {
  std::memcpy(o, &v, 4);
  o += 4;
}
inline int32_t get_i(const unsigned char*& i) {
  int32_t v;
  std::memcpy(&v, i, 4);
  i += 4;
  return v;
}
inline float get_f(const unsigned char*& i) {
  float v;
  std::memcpy(&v, i, 4);
  i += 4;
  return v;
}

// A single write may take only part of the buffer, so the loop advances by what was accepted. An
// interrupted call is repeated; a zero or any other negative result counts as failure.
bool write_all(int fd, const unsigned char* b, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
// End of file before n bytes gives r == 0 and is a failure, so true means that the buffer is
// completely filled.
bool read_all(int fd, unsigned char* b, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A new file "Corv_XXXXXX" in TMPDIR (else /tmp), mode 0600; its descriptor or -1.
int make_tmp_name(TMPISOFILE& e, std::string* tried) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + TMPISO_PREFIX + "XXXXXX";
  *tried = path;
  char* name = static_cast<char*>(std::malloc(path.size() + 1));
  // The separate code -2 lets save_list report a memory failure rather than a file that can't be
  // opened.
  if (!name) return -2;
  std::memcpy(name, path.c_str(), path.size() + 1);
  // mkstemp overwrites the X characters in place, which is why the path was copied to a writable
  // heap buffer. On success the entry owns that buffer until remove_tmpisofile frees it.
  const int fd = mkstemp(name);
  if (fd < 0) {
    std::free(name);
    return -1;
  }
  e.name = name;
  e.reg = register_temp_file(name);
  return fd;
}

// Writes the resident list to the entry's file as five ints, three floats, the map rows, then the
// records. With M = 2 and N = 10000 that is 20 + 12 + 16 + 120000 = 120048 bytes. The entry's time
// is not set here; update_tmpisofile_attr does that. The caller must pass an fslot that
// tmpisofile_slot accepted.
int save_list(int slot, int var, int fslot, const int* lo, const int* hi, const float* level, const float* band,
              const float* maxval) {
  PVAR* pv = pvar_of(slot, var);
  if (!pv || alloc_pvar_tmpisofile(pv) != 1) {
    iso_fail(CXE_MEMORY, "io_tmp_isofile", __LINE__, "Callocing pvar->tmpisofile");
    return -1;
  }
  TMPISOFILE& e = pvar_tmpisofiles(pv)[fslot];
  int fd;
  if (!e.name) {
    std::string tried;
    fd = make_tmp_name(e, &tried);
    if (fd == -2) {
      std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocing Parts[%d]->va[%d]->tmpisofiles[%d].name", slot, var, fslot);
      iso_fail(CXE_MEMORY, "io_tmp_isofile", __LINE__, Cx_err_msg);
      return 1;
    }
    if (fd < 0) {
      std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Can't OPEN-WRITE to binary iso-file '%s'", tried.c_str());
      iso_fail(CXE_OPEN, "io_tmp_isofile", __LINE__, Cx_err_msg);
      return CXE_OPEN;
    }
  } else {
    // The entry keeps its name across saves, so an existing file is emptied and reused. Without
    // O_TRUNC a shorter list would leave old records at the end, and the exact size test in
    // restore_list would refuse the file. O_NOFOLLOW makes the open fail if the name has become a
    // symbolic link.
    fd = ::open(e.name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Can't OPEN-WRITE to binary iso-file '%s'", e.name);
      iso_fail(CXE_OPEN, "io_tmp_isofile", __LINE__, Cx_err_msg);
      return CXE_OPEN;
    }
  }
  const int M = N_isocell_map, N = N_isocells;
  unsigned char head[TMPISO_HEADER_BYTES];
  unsigned char* o = head;
  put_i(o, M);
  put_i(o, N);
  put_i(o, *lo);
  put_i(o, *hi);
  put_i(o, Isocell_sorted);
  put_f(o, *level);
  put_f(o, *band);
  put_f(o, *maxval);
  // Success returns the current Cx_err rather than a fixed value.
  int rc = Cx_err;
  if (!write_all(fd, head, 20)) {
    iso_fail(CXE_WRITE, "io_tmp_isofile", __LINE__, "Can't WRITE binary `int_tmps' values");
    rc = CXE_WRITE;
  } else if (!write_all(fd, head + 20, 12)) {
    iso_fail(CXE_WRITE, "io_tmp_isofile", __LINE__, "Can't WRITE binary `float_tmps' values");
    rc = CXE_WRITE;
  } else {
    unsigned char map[TMPISO_MAP_BYTES * ISOCELL_MAP_ROWS];
    o = map;
    // Only the M rows in use are stored, so the write length comes from the cursor and not from
    // the array size.
    for (int r = 0; r < M; ++r) {
      put_i(o, Isocell_map[r].type);
      put_i(o, Isocell_map[r].count);
    }
    if (!write_all(fd, map, static_cast<size_t>(o - map))) {
      iso_fail(CXE_WRITE, "io_tmp_isofile", __LINE__, "Can't WRITE binary `Isocell_map' values");
      rc = CXE_WRITE;
    } else {
      static unsigned char buf[TMPISO_CELL_BYTES * IO_CHUNK_CELLS];
      for (int at = 0; at < N && rc == Cx_err; at += IO_CHUNK_CELLS) {
        // The last chunk is the remainder: for N = 10000 the passes take 8192 and then 1808
        // records.
        const int k = N - at < IO_CHUNK_CELLS ? N - at : IO_CHUNK_CELLS;
        o = buf;
        for (int i = 0; i < k; ++i) {
          put_i(o, Isocell[at + i].cell);
          put_f(o, Isocell[at + i].min);
          put_f(o, Isocell[at + i].max);
        }
        if (!write_all(fd, buf, static_cast<size_t>(o - buf))) {
          iso_fail(CXE_WRITE, "io_tmp_isofile", __LINE__, "Can't WRITE binary `Isocell' list values");
          rc = CXE_WRITE;
        }
      }
    }
  }
  ::close(fd);
  return rc;
}

// Reads in the order save_list writes, replacing the resident map and records. A refused header
// leaves the outputs and the resident list untouched, but later failures come after some of them
// were overwritten. The Isocell_owner_ values are not changed here.
int restore_list(int slot, int var, int fslot, int* lo, int* hi, float* level, float* band, float* maxval) {
  PVAR* pv = pvar_of(slot, var);
  TMPISOFILE* e = pv ? pvar_tmpisofiles(pv) : nullptr;
  // An entry that is absent or has no name becomes an empty string, which skips the open and still
  // gives the error message something to print.
  const char* name = e && e[fslot].name ? e[fslot].name : "";
  const int fd = *name ? ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) {
    std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Can's OPEN-READ from binary iso-file '%s'", name);
    iso_fail(CXE_OPEN, "io_tmp_isofile", __LINE__, Cx_err_msg);
    return CXE_OPEN;
  }
  int rc = Cx_err;
  unsigned char head[TMPISO_HEADER_BYTES];
  struct stat st;
  if (!read_all(fd, head, 20)) {
    iso_fail(CXE_READ, "io_tmp_isofile", __LINE__, "Can't READ binary `int_tmps' values");
    ::close(fd);
    return CXE_READ;
  }
  const unsigned char* in = head;
  // Declarators are initialised left to right, so these five reads follow the file order;
  // reordering them would swap fields.
  const int M = get_i(in), N = get_i(in), l = get_i(in), h = get_i(in), sorted = get_i(in);
  // The header must describe exactly the file: a forged or truncated file is refused.
  const long long want = TMPISO_HEADER_BYTES + static_cast<long long>(TMPISO_MAP_BYTES) * M +
                         static_cast<long long>(TMPISO_CELL_BYTES) * N;
  // M is bounded before it sizes any read, since both the local map buffer and Isocell_map have
  // ISOCELL_MAP_ROWS rows. The expected size is computed in long long because 12 bytes times a
  // large N would overflow an int.
  if (M < 0 || M > ISOCELL_MAP_ROWS || N < 0 || fstat(fd, &st) != 0 || st.st_size != want) {
    std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Iso-file '%s' holds %d map rows and %d cells in %lld bytes", name, M,
                  N, static_cast<long long>(st.st_size));
    iso_fail(CXE_CHECK, "io_tmp_isofile", __LINE__, Cx_err_msg);
    ::close(fd);
    return CXE_CHECK;
  }
  N_isocell_map = M;
  // The count stays at zero until records arrive, so a failure in the header or map reads does not
  // leave the old count beside a new map.
  N_isocells = 0;
  *lo = l;
  *hi = h;
  Isocell_sorted = sorted;
  if (!read_all(fd, head + 20, 12)) {
    iso_fail(CXE_READ, "io_tmp_isofile", __LINE__, "Can't READ binary `float_tmps' values");
    ::close(fd);
    return CXE_READ;
  }
  in = head + 20;
  *level = get_f(in);
  *band = get_f(in);
  *maxval = get_f(in);
  unsigned char map[TMPISO_MAP_BYTES * ISOCELL_MAP_ROWS];
  if (!read_all(fd, map, static_cast<size_t>(TMPISO_MAP_BYTES) * M)) {
    iso_fail(CXE_READ, "io_tmp_isofile", __LINE__, "Can't READ binary `Isocell_map' values");
    ::close(fd);
    return CXE_READ;
  }
  in = map;
  for (int r = 0; r < M; ++r) {
    Isocell_map[r].type = get_i(in);
    Isocell_map[r].count = get_i(in);
  }
  // Room for N records is needed before the loop below stores into Isocell.
  if (init_isocell_lists(N) != 1) {
    std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "C/RE-ALLOCing Iso-cell lists at N_isocells = %d", N);
    iso_fail(CXE_MEMORY, "io_tmp_isofile", __LINE__, Cx_err_msg);
    ::close(fd);
    return CXE_MEMORY;
  }
  static unsigned char buf[TMPISO_CELL_BYTES * IO_CHUNK_CELLS];
  for (int at = 0; at < N; at += IO_CHUNK_CELLS) {
    const int k = N - at < IO_CHUNK_CELLS ? N - at : IO_CHUNK_CELLS;
    if (!read_all(fd, buf, static_cast<size_t>(TMPISO_CELL_BYTES) * k)) {
      iso_fail(CXE_READ, "io_tmp_isofile", __LINE__, "Can't READ binary `Isocell' list values");
      rc = CXE_READ;
      break;
    }
    in = buf;
    for (int i = 0; i < k; ++i) {
      Isocell[at + i].cell = get_i(in);
      Isocell[at + i].min = get_f(in);
      Isocell[at + i].max = get_f(in);
    }
    // The count grows with each complete chunk, so after a failed read it covers just the records
    // that were loaded.
    N_isocells = at + k;
  }
  ::close(fd);
  return rc;
}

}  // namespace

TMPISOFILE* pvar_tmpisofiles(const PVAR* pvar) {
  return pvar ? static_cast<TMPISOFILE*>(pvar->tmpisofiles) : nullptr;
}

// Kinds 0, 1 and 2 share slot 0, and kinds 3 to 7 have slots 1 to 5. Thus kind 5 gives slot 3,
// while kind 9 or -1 gives -1 and false. Callers must check the result before indexing the table
// with it.
bool tmpisofile_slot(int kind, int* fslot) {
  static const int slots[11] = {0, 0, 0, 1, 2, 3, 4, 5, -1, -1, -1};
  *fslot = (kind >= 0 && kind <= 10) ? slots[kind] : -1;
  return *fslot >= 0;
}

// Creates the table on first use and returns 1 at once if it exists, so it can be called before
// every access.
int alloc_pvar_tmpisofile(PVAR* pvar) {
  if (!pvar) return -1;
  if (pvar->tmpisofiles) return 1;
  TMPISOFILE* e = static_cast<TMPISOFILE*>(std::calloc(TMPISO_SLOTS, sizeof(TMPISOFILE)));
  if (!e) {
    iso_fail(CXE_MEMORY, "alloc_pvar_tmpisofile", __LINE__, D1CALLOC_FAILED);
    iso_fail(CXE_MEMORY, "alloc_pvar_tmpisofile", __LINE__, "Callocing pvar->tmpisofile");
    return -1;
  }
  // calloc leaves reg at 0, so -1 is set explicitly as the value of an entry with no registered
  // file.
  for (int i = 0; i < TMPISO_SLOTS; ++i) e[i].reg = -1;
  pvar->tmpisofiles = e;
  return 1;
}

// Compares the entry's time stamp with the part's current time and does not look at whether a file
// exists. A missing table or bad fslot counts as stale.
int tmpisofile_is_stale(int slot, int var, int fslot) {
  TMPISOFILE* e = pvar_tmpisofiles(pvar_of(slot, var));
  if (!e || fslot < 0 || fslot >= TMPISO_SLOTS) return 1;
  const float T = e[fslot].time, now = time_of(slot);
  const float diff = std::fabs(T - now);
  const float scale = std::fabs(T) > std::fabs(now) ? std::fabs(T) : std::fabs(now);
  // The tolerance is relative to the larger magnitude. Two zero times give 0 > 0, which is false,
  // so they match; 2.0 against 2.5 differs by 0.5 and is stale.
  const bool differ = diff > scale * Machine_Eps;
  // For kind 0 the time alone decides; the reload flag is consulted for the other kinds, including
  // 1 and 2, which use the same slot.
  if (fslot == 0 && kind_of(slot) == 0) return differ ? 1 : 0;
  return (differ || reload_of(slot) != 0) ? 1 : 0;
}

// The resident list is current only if part, variable and kind all match its owner values. The
// part is compared by gui_part_num, not by slot index.
int isocell_list_is_stale(int slot, int var) {
  if (slot < 0 || slot >= MAXPART || !Parts[slot]) return 1;
  const int k = kind_of(slot);
  if (Isocell_owner_part != Parts[slot]->gui_part_num || Isocell_owner_var != var || Isocell_owner_type != k) return 1;
  int fslot;
  if (reload_of(slot) != 0 || !tmpisofile_slot(k, &fslot)) return 1;
  // The time stamp lives in the table, so without a table there is nothing to compare and the
  // owner match is enough.
  if (pvar_tmpisofiles(pvar_of(slot, var))) return tmpisofile_is_stale(slot, var, fslot);
  return 0;
}

// Returns 0 when the kind has no slot or the variable doesn't exist, so 0 does not prove that a
// file is there.
int tmpisofile_is_missing(int slot, int var, int kind) {
  PVAR* pv = pvar_of(slot, var);
  int fslot;
  if (!pv || !tmpisofile_slot(kind, &fslot)) return 0;
  TMPISOFILE* e = pvar_tmpisofiles(pv);
  return (!e || !e[fslot].name) ? 1 : 0;
}

int tmpisofile_is_valid(int slot, int var, int kind) {
  PVAR* pv = pvar_of(slot, var);
  int fslot;
  if (!pv || !tmpisofile_slot(kind, &fslot)) return 0;
  TMPISOFILE* e = pvar_tmpisofiles(pv);
  if (!e || !e[fslot].name) return 0;
  if (tmpisofile_is_stale(slot, var, fslot)) {
    // Asking has a side effect: a stale file is deleted, and the next save then creates a new one.
    remove_tmpisofile(pv, fslot);
    return 0;
  }
  return 1;
}

// Stamps the entry of the part's current kind with its current time, which later staleness tests
// compare against. A kind without a slot or an absent variable is nothing to do and returns 1.
int update_tmpisofile_attr(int slot, int var) {
  int fslot;
  if (!tmpisofile_slot(kind_of(slot), &fslot)) return 1;
  PVAR* pv = pvar_of(slot, var);
  if (!pv) return 1;
  if (alloc_pvar_tmpisofile(pv) != 1) {
    iso_fail(CXE_MEMORY, "update_tmpisofile_attr", __LINE__, "Callocing pvar->tmpisofile");
    return -1;
  }
  pvar_tmpisofiles(pv)[fslot].time = time_of(slot);
  return 1;
}

// The name is needed by unlink, so it is freed afterwards. Clearing it makes a second call a no-op
// and tells save_list to create a new file.
void remove_tmpisofile(PVAR* pvar, int fslot) {
  TMPISOFILE* e = pvar_tmpisofiles(pvar);
  if (!e || fslot < 0 || fslot >= TMPISO_SLOTS || !e[fslot].name) return;
  ::unlink(e[fslot].name);
  unregister_temp_file(e[fslot].reg);
  std::free(e[fslot].name);
  e[fslot].name = nullptr;
  e[fslot].reg = -1;
}

void free_pvar_tmpisofiles(PVAR* pvar) {
  if (!pvar || !pvar->tmpisofiles) return;
  // Files go first, because their names are held only in the table that is freed next.
  for (int i = 0; i < TMPISO_SLOTS; ++i) remove_tmpisofile(pvar, i);
  std::free(pvar->tmpisofiles);
  pvar->tmpisofiles = nullptr;
}

void free_tmpisofiles_inpvar(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || !Parts[slot]->va) return;
  PART* p = Parts[slot];
  for (int v = 0; v <= Vsum.highest && v < Vsum.alloc; ++v)
    if (p->va[v]) free_pvar_tmpisofiles(p->va[v]);
}

int update_isocell_lists(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return 1;
  // Dropping the owner makes isocell_list_is_stale report the resident list as stale for this
  // part, though its records stay in memory.
  if (Parts[slot]->gui_part_num == Isocell_owner_part) Isocell_owner_part = -1;
  free_tmpisofiles_inpvar(slot);
  return 1;
}

// Mode 0 saves and mode 1 restores; another mode does nothing and returns Cx_err. The kind is
// turned into a checked fslot here, which both helpers rely on.
int io_tmp_isofile(int mode, int slot, int var, int kind, int* lo, int* hi, float* level, float* bandwidth,
                   float* maxval) {
  if (mode != 0 && mode != 1) return Cx_err;
  int fslot;
  if (!tmpisofile_slot(kind, &fslot)) {
    cx_report_warning("io_tmp_isofile", ISO_SOURCE, __LINE__, "Can't save/restore a non-parametric isofield");
    return Cx_err;
  }
  if (mode == 0) return save_list(slot, var, fslot, lo, hi, level, bandwidth, maxval);
  return restore_list(slot, var, fslot, lo, hi, level, bandwidth, maxval);
}
