// The archive section "block_data" (block sizes of the data file, the partial-cells flag and the
// boundary list) and the command that gives structured parts new ranges.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "elements/search.h"
#include "model/activetime.h"
#include "model/bndparts.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "reading/formats.h"
#include "reading/fvar.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "results/varlists.h"


namespace {

constexpr float BLOCK_DATA_VERSION = 8.0f;
// Marks locally that there is no current step; the steps used here come from get_current_tstep.
constexpr int UNDEF_STEP = -99999;
constexpr int RANGE_VALUES = 9;  // imin imax istep jmin jmax jstep kmin kmax kstep

bool put(FILE* f, const void* p, size_t n) { return fwrite(p, 1, n, f) == n; }
bool get(FILE* f, void* p, size_t n) { return fread(p, 1, n, f) == n; }

bool put_i32(FILE* f, int32_t v) { return put(f, &v, 4); }
bool get_i32(FILE* f, int32_t* v) { return get(f, v, 4); }

// Always gives -1, so a failed read or write can report and return in one statement.
int fail_io() {
  perror("block_bkup:");
  return -1;
}

// A count read from a file sizes arrays only when it fits in the bytes left.
bool plausible(FILE* f, int32_t count, size_t each) {
  if (count < 0) return false;
  long at = ftell(f);
  if (at < 0 || fseek(f, 0, SEEK_END) != 0) return true;  // not seekable: sizes are checked by the reads
  long end = ftell(f);
  // The position is put back, since the caller goes on reading from where the count ended.
  fseek(f, at, SEEK_SET);
  return end >= at && static_cast<unsigned long>(end - at) >= static_cast<unsigned long>(count) * each;
}

int* alloc_ints(int n, const char* func) {
  // At least one element is requested, because calloc may return null for a size of zero and that
  // would be taken for lack of memory.
  int* p = static_cast<int*>(cx_alloc_should_fail() ? nullptr : calloc(n > 0 ? n : 1, sizeof(int)));
  if (!p) {
    Cx_err = CXE_MEMORY;
    cx_report_error(func, "block", __LINE__, D1CALLOC_FAILED, ENOMEM);
  }
  return p;
}

}  // namespace

// Mode 0 writes the section, mode 2 restores it, and any other mode returns 1 without touching the
// file. The result is 1 or -1, and the restore must read the fields in exactly the order they are
// written.
int block_bkup(FILE* f, int mode) {
  if (!f) return -1;
  if (mode == 0) {
    bool ok = put(f, &BLOCK_DATA_VERSION, 4) && put_i32(f, Num_blocks);
    if (ok && Num_blocks > 0) {
      ok = put(f, Idim, 4 * static_cast<size_t>(Num_blocks)) && put(f, Jdim, 4 * static_cast<size_t>(Num_blocks)) &&
           put(f, Kdim, 4 * static_cast<size_t>(Num_blocks));
    }
    ok = ok && put_i32(f, Block_Partial_Cells) && put_i32(f, N_Bnd) && put_i32(f, Bnd_alloc);
    if (ok && N_Bnd > 0) ok = put(f, Bnd_map, 4 * static_cast<size_t>(N_Bnd)) && put(f, Bnd_list, BND_NAME_LEN * static_cast<size_t>(N_Bnd));
    return ok ? 1 : fail_io();
  }
  if (mode != 2) return 1;
  float version;
  int32_t nb;
  if (!get(f, &version, 4) || !get_i32(f, &nb)) return fail_io();
  // Each block takes 12 bytes, one 4-byte size in each of the three arrays, so a count of 3 needs
  // at least 36 bytes left in the file.
  if (nb < 0 || !plausible(f, nb, 12)) {
    Cx_err = CXE_CHECK;
    cx_report_error("block_bkup", "block", __LINE__, "block count out of range", 0);
    return -1;
  }
  int* di = alloc_ints(nb, "block_bkup - Idim");
  int* dj = di ? alloc_ints(nb, "block_bkup - Jdim") : nullptr;
  int* dk = dj ? alloc_ints(nb, "block_bkup - Kdim") : nullptr;
  // The allocations are chained, so dk is null if any of the three failed; freeing the pointers
  // that are null does nothing.
  if (!dk) {
    free(di);
    free(dj);
    return -1;
  }
  if (nb > 0 && !(get(f, di, 4 * static_cast<size_t>(nb)) && get(f, dj, 4 * static_cast<size_t>(nb)) &&
                  get(f, dk, 4 * static_cast<size_t>(nb)))) {
    free(di);
    free(dj);
    free(dk);
    return fail_io();
  }
  // The old arrays are released only after all three new ones have been read, so a short file up
  // to this point leaves the current block sizes as they were. From here on the new sizes stay in
  // force even if a later read fails.
  free(Idim);
  free(Jdim);
  free(Kdim);
  Idim = di;
  Jdim = dj;
  Kdim = dk;
  Num_blocks = nb;
  int32_t partial, nbnd, balloc;
  if (!get_i32(f, &partial) || !get_i32(f, &nbnd) || !get_i32(f, &balloc)) return fail_io();
  Block_Partial_Cells = partial;
  init_bnd_list();
  if (nbnd == 0) return 1;
  // Each entry needs a map int and a name row. The stored allocation must leave one entry spare,
  // and the sum is 64-bit so that nbnd + 1 cannot overflow.
  if (nbnd < 0 || !plausible(f, nbnd, 4 + BND_NAME_LEN) || static_cast<long long>(balloc) < static_cast<long long>(nbnd) + 1) {
    Cx_err = CXE_CHECK;
    cx_report_error("block_bkup", "block", __LINE__, "boundary list count out of range", 0);
    return -1;
  }
  // Only what the list holds is taken from the file; the allocation follows the list's own rule.
  int alloc = ((nbnd + 1 + BND_GROW - 1) / BND_GROW) * BND_GROW;
  Bnd_list = static_cast<char(*)[BND_NAME_LEN]>(cx_alloc_should_fail() ? nullptr : calloc(alloc, BND_NAME_LEN));
  if (!Bnd_list) {
    Cx_err = CXE_MEMORY;
    cx_report_error("block_bkup - Bnd_list", "block", __LINE__, D2CALLOC_ROWS_FAILED, ENOMEM);
    return -1;
  }
  Bnd_map = alloc_ints(alloc, "block_bkup - Bnd_map");
  if (!Bnd_map) {
    init_bnd_list();
    return -1;
  }
  Bnd_alloc = alloc;
  if (!get(f, Bnd_map, 4 * static_cast<size_t>(nbnd)) || !get(f, Bnd_list, BND_NAME_LEN * static_cast<size_t>(nbnd))) {
    init_bnd_list();
    return fail_io();
  }
  // A name from the file may fill its whole row, so the last byte is forced to end the string.
  for (int k = 0; k < nbnd; ++k) Bnd_list[k][BND_NAME_LEN - 1] = '\0';
  // The count is set last, after the map and the names have both been read.
  N_Bnd = nbnd;
  return 1;
}

int update_block_conn_by_format(int n, int* parts, int step, int* imin, int* imax, int* istep, int* jmin, int* jmax,
                                int* jstep, int* kmin, int* kmax, int* kstep) {
  // The order must match the nine values the client sends for each part: minimum, maximum and step
  // for i, then j, then k.
  const int* const ranges[9] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  return fmt_struct_conn_update(n, parts, step, ranges);
}

// "update struct parts": n, the part numbers, then nine range values per part (1-based min/max).
int update_structured_parts() {
  int n = 0, got = 0;
  // Static keeps an array of MAXPART ints off the stack, which also means that calls must not
  // overlap.
  static int parts[MAXPART];
  // Without a count nothing is answered; every later return sends exactly one int, 1 or -1.
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  bool ranges_ok = true;
  if (ccrinn(Isockt, 1, parts, MAXPART, &got) < 0) {
    got = 0;
    ranges_ok = false;
  }
  // A refused part list still has its range arrays behind it; they are read so the link stays
  // in step.
  int arrays = ranges_ok ? got : (n > 0 ? n : 0);
  std::vector<int> r[RANGE_VALUES];
  for (auto& v : r) v.assign(static_cast<size_t>(got > 0 ? got : 1), 0);
  for (int k = 0; k < arrays; ++k) {
    int vals[RANGE_VALUES] = {0};
    int m = 0;
    if (ccrinn(Isockt, 1, vals, RANGE_VALUES, &m) < 0 || m != RANGE_VALUES) ranges_ok = false;
    // Values without a kept part number have now been read off the link and are dropped.
    if (k >= got) continue;
    for (int q = 0; q < RANGE_VALUES; ++q) {
      // Every third value is a stride and stays as sent. The range 1, 11, 2 becomes 0, 10, 2.
      bool is_step = q % 3 == 2;
      // 1-based planes made 0-based; the lowest int stays out of range instead of wrapping.
      r[q][static_cast<size_t>(k)] = is_step || vals[q] == INT_MIN ? vals[q] : vals[q] - 1;
    }
  }
  if (got != n) ranges_ok = false;
  if (n != 0) Search_global_time = -1.0f;
  int step = UNDEF_STEP;
  float frac = 0.0f;
  int s = 0;
  // Any result other than 0, including an error code passed on from Cx_err, leaves the step
  // undefined.
  if (get_current_tstep(0, 0, &s, &frac) == 0) step = s;
  if (s == UNDEF_STEP) step = UNDEF_STEP;
  if (step == UNDEF_STEP) {
    // Without a current step the new ranges cannot be applied to a file step, so the parts are
    // only flagged as pending and the client is told 1.
    for (int k = 0; k < got; ++k) {
      int slot = find_part(parts[k]);
      if (slot >= 0 && Parts[slot]) Parts[slot]->update_pending = 1;
    }
    return ccsint(Isockt, 1);
  }
  if (!ranges_ok) return ccsint(Isockt, -1);
  int res = update_block_conn_by_format(got, parts, step, r[0].data(), r[1].data(), r[2].data(), r[3].data(),
                                        r[4].data(), r[5].data(), r[6].data(), r[7].data(), r[8].data());
  if (res != 0) return ccsint(Isockt, -1);
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc && res == 0; ++v) {
    FVAR* f = vars_record(v);
    if (!f || !f->active) continue;
    bool file_var = f->type == SCALAR || f->type == VECTOR || f->type == TENSOR;
    // Only active variables read from the data file are loaded again below. Those of type -1 are
    // added again as constants on their model or measured side, and computed ones are passed over.
    if (f->type == -1 || !file_var || is_computed(f->type, v)) {
      if (f->type == -1) {
        if (f->origin & VORIG_MODEL) res = add_constant(v, 0, 0, 1);
        else if (f->origin & VORIG_MEASURED) res = add_constant(v, 1, 0, 1);
      }
      continue;
    }
    for (int k = 0; k < got; ++k) {
      // Real steps are not negative, so -1 matches none of them and the values held for the old
      // ranges cannot pass as current when act_fvar runs.
      int slot = find_part(parts[k]);
      if (slot >= 0 && Parts[slot] && Parts[slot]->va && Parts[slot]->va[v]) Parts[slot]->va[v]->step = -1.0f;
    }
    res = act_fvar(v, FVAR_DATASET_PARTS);
  }
  return ccsint(Isockt, res == 0 ? 1 : -1);
}
