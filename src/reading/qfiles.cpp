#include "reading/qfiles.h"

#include <cstdlib>
#include <cstring>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/fileutil.h"

QFILES* Q_files = nullptr;
int Num_q_files = 0;

static const char* const FN_CASE = "set_case_query";
static const char* const FN_LOAD = "load_dataset_query";

static int Q_alloc = 0;  // entries allocated in Q_files

static void free_entry_lines(QFILES& q) {
  if (q.desc) {
    for (int i = 0; i < q.num_desc; ++i) free(q.desc[i]);
    free(q.desc);
  }
  q.desc = nullptr;
  q.num_desc = 0;
}

int free_q_files() {
  int visited = 0;
  for (int i = 0; i < Q_alloc; ++i, ++visited) free_entry_lines(Q_files[i]);
  free(Q_files);
  Q_files = nullptr;
  Num_q_files = 0;
  Q_alloc = 0;
  return visited;
}

int zero_q_files(int first, int end) {
  for (int i = first; i < end && i < Q_alloc; ++i) {
    Q_files[i].path[0] = '\0';
    Q_files[i].date[0] = '\0';
    Q_files[i].size = 0;
    Q_files[i].num_desc = 0;
    Q_files[i].desc = nullptr;
  }
  return end;
}

// Room for entry `index`; the table grows when the estimate falls short.
static bool ensure_entry(int index) {
  if (index < Q_alloc) return true;
  int want = Q_alloc * 2 > index + 1 ? Q_alloc * 2 : index + 1;
  QFILES* q = Q_files;
  if (!D1REALLOC(q, static_cast<size_t>(Q_alloc), static_cast<size_t>(want), FN_LOAD)) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Reallocing Q_files to %d", want);
    CX_ERROR(FN_LOAD, Cx_err_msg);
    return false;
  }
  Q_files = q;
  Q_alloc = want;
  return true;
}

static bool alloc_lines(QFILES& q, int n, int index) {
  if (q.desc) return true;
  char** lines = D1CALLOC(char*, static_cast<size_t>(n), FN_LOAD);
  bool ok = lines != nullptr;
  for (int i = 0; ok && i < n; ++i) {
    lines[i] = D1CALLOC(char, QFILE_DESC_LEN, FN_LOAD);
    if (!lines[i]) ok = false;
  }
  if (!ok) {
    if (lines)
      for (int i = 0; i < n; ++i) free(lines[i]);
    free(lines);
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating Q_files[%d].f_desc of <%.120s>", index, q.path);
    CX_FAIL(CXE_MEMORY, FN_LOAD, Cx_err_msg);
    return false;
  }
  q.desc = lines;
  q.num_desc = n;
  return true;
}

static void size_and_date(QFILES& q) {
  int size = 0;
  char date[FILE_DATE_LEN] = "";
  if (get_file_size_date(q.path, &size, date) == 1) {
    q.size = size;
    snprintf(q.date, sizeof q.date, "%s", date);
  } else {
    q.size = 0;
    q.date[0] = '\0';
  }
}

static int open_fail(const char* name) {
  CX_FAIL(CXE_OPEN, FN_LOAD, name);
  return -1;
}

// The record of six extents numbers that follows an "extents" line of a binary Vesk header is no
// text: it is passed over whole (its length words too) and gives an empty line, so the lines
// after it stay the file's own records.
static constexpr int64_t VESK_EXTENTS_BYTES = 24;  // six floats
static bool skip_extents_record(FILE* fp, int storage) {
  if (Cos_blocked) return true;
  int64_t n = VESK_EXTENTS_BYTES;
  if (storage == STORAGE_FORTRAN_BINARY) {
    uint32_t lead = 0;
    if (fread(&lead, 4, 1, fp) != 1) return false;
    uint32_t swapped = lead;
    swap4(&swapped);
    if (lead != VESK_EXTENTS_BYTES && swapped != VESK_EXTENTS_BYTES) return false;
    n += 4;  // the trailing length word
  }
  return cx_fseek(fp, n, SEEK_CUR) == CXF_OK;
}

static const FSECT* section_of(int slot, int meas) {
  FVAR* v = vars_record(slot);
  return v ? (meas ? &v->meas : &v->modl) : nullptr;
}

int load_dataset_query(int slot, int meas, const char* templ, int storage, int* counter) {
  int tset, fset, nlines;
  if (slot == 0) {
    tset = meas ? Tym.meas_geom_tset : Tym.modl_geom_tset;
    fset = meas ? T1file.meas_geom_set : T1file.modl_geom_set;
    nlines = meas ? QFILE_OTHER_LINES : (All_Local == 1 ? QFILE_VESK_LINES : QFILE_MODEL_LINES);
  } else {
    const FSECT* s = section_of(slot, meas);
    if (!s) return 1;
    tset = static_cast<int>(s->tset);
    fset = static_cast<int>(s->fset);
    nlines = QFILE_OTHER_LINES;
  }
  const TSET* ts = tset >= 0 && tset < MAX_SETS ? Tym.set[tset] : nullptr;
  const int nsteps = ts && ts->n_steps > 0 ? ts->n_steps : 1;
  int prev = -3;
  for (int i = 0; i < nsteps; ++i) {
    char name[FILENAME_BUF];
    int fnum = fix_name(templ, i, name, ts ? tset : -1, fset);
    if (fnum == -1) {
      // A later step's file that does not exist yet is listed with its first name and size 0.
      if (i == 0) return -1;
      Cx_err = 0;
    }
    if (fnum == prev && fnum != -1) continue;
    prev = fnum;
    if (!ensure_entry(*counter)) return -1;
    QFILES& q = Q_files[*counter];
    snprintf(q.path, sizeof q.path, "%s", name);
    FILE* fp = nullptr;
    if (i == 0) {
      char resolved[FILENAME_BUF];
      snprintf(resolved, sizeof resolved, "%s", name);
      fix_filename_path(resolved);
      if (slot == 0) {
        int& known = meas ? Mbinc_set : Binc_set;
        int& code = meas ? MbinC : BinC;
        if (!known) {
          int t = get_corvexa_file_type(resolved);
          if (t < 0) return open_fail(name);
          code = t;
          known = 1;
        }
        storage = code;
      }
      int status = 0;
      fp = cx_fopen(resolved, 'r', &status);
      if (status == CXF_NOT_OPENED || !fp) return open_fail(name);
      if (!alloc_lines(q, nlines, *counter)) {
        cx_fclose(fp);
        return -1;
      }
    }
    size_and_date(q);
    if (fp) {
      if (fseek_to_beg_byte_of_tstep_data(fp, slot, meas, 0) != 0) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Setting T1file.set[%d]->tstep[%d].%s[%d]", T1file.cur_set, 0,
                 meas ? "meas_begoff" : "modl_begoff", slot);
        CX_ERROR(FN_LOAD, Cx_err_msg);
        cx_fclose(fp);
        return -1;
      }
      const bool vesk_header = slot == 0 && !meas && All_Local == 1 && storage != STORAGE_ASCII;
      bool after_extents = false;
      for (int k = 0; k < nlines; ++k) {
        char line[TEXT_RECORD_LEN + LINE_BUF] = "";
        if (after_extents) {
          if (!skip_extents_record(fp, storage)) break;
          after_extents = false;
        } else if (storage != STORAGE_ASCII) {
          if (bin_aline(fp, line, storage) != 0) line[0] = '\0';
          after_extents = vesk_header && strncmp(line, "extents", 7) == 0;
        } else if (bufgets(fp, line) != 0) {
          line[0] = '\0';
        }
        line[QFILE_HEADER_CUT] = '\0';
        snprintf(q.desc[k], QFILE_DESC_LEN, "%s", line);
      }
      cx_fclose(fp);
    }
    ++*counter;
    if (fnum == -2) break;
  }
  return 1;
}

int set_case_query(const char* case_path) {
  free_q_files();
  if (!ensure_entry(0)) {
    CX_FAIL(CXE_MEMORY, FN_CASE, "Allocating (QFILES*) Q_files");
    return -1;
  }
  QFILES& c = Q_files[0];
  snprintf(c.path, sizeof c.path, "%s", case_path ? case_path : "");
  int nd = case_desc_line_count();
  if (nd > 0) {
    if (!alloc_lines(c, nd, 0)) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating case file description for %.120s", c.path);
      CX_FAIL(CXE_MEMORY, FN_CASE, Cx_err_msg);
      return -1;
    }
    for (int i = 0; i < nd; ++i) snprintf(c.desc[i], QFILE_DESC_LEN, "%s", case_desc_line(i));
  }
  size_and_date(c);
  int counter = 1;
  if (load_dataset_query(0, 0, Modl_geom_name, BinC, &counter) != 1) return -1;
  if (Meas_geom_name[0] && load_dataset_query(0, 1, Meas_geom_name, MbinC, &counter) != 1) return -1;
  for (int v = 1; v <= Vsum.highest; ++v) {
    FVAR* r = vars_record(v);
    if (!r || !r->used || r->type == CONSTANT || r->cmplx_kind != 0) continue;
    struct Half {
      const FSECT* s;
      int meas;
      int storage;
    } halves[2] = {{&r->modl, 0, BinC}, {&r->meas, 1, MbinC}};
    for (const Half& h : halves) {
      if (h.s->r && h.s->r->fname[0] && load_dataset_query(v, h.meas, h.s->r->fname, h.storage, &counter) != 1)
        return -1;
      if (h.s->i && h.s->i->fname[0] && load_dataset_query(v, h.meas, h.s->i->fname, h.storage, &counter) != 1)
        return -1;
    }
  }
  Num_q_files = counter;
  return 1;
}

int q_files_append(const char* path, int nlines) {
  int index = Num_q_files;
  if (!ensure_entry(index)) return -1;
  zero_q_files(index, index + 1);
  QFILES& q = Q_files[index];
  snprintf(q.path, sizeof q.path, "%s", path ? path : "");
  if (nlines > 0 && !alloc_lines(q, nlines, index)) return -1;
  size_and_date(q);
  Num_q_files = index + 1;
  return index;
}

bool q_files_resize_lines(int index, int n) {
  if (index < 0 || index >= Num_q_files || n < 0) return false;
  QFILES& q = Q_files[index];
  if (n <= q.num_desc) return true;
  char** lines = q.desc;
  if (!D1REALLOC(lines, static_cast<size_t>(q.num_desc), static_cast<size_t>(n), FN_LOAD)) {
    free_entry_lines(q);
    return false;
  }
  q.desc = lines;
  for (int i = q.num_desc; i < n; ++i) {
    lines[i] = D1CALLOC(char, QFILE_DESC_LEN, FN_LOAD);
    if (!lines[i]) {
      q.num_desc = i;
      free_entry_lines(q);
      return false;
    }
  }
  q.num_desc = n;
  return true;
}

void qfiles_image_write(const QFILES* q, unsigned char out[QFILES_IMAGE_BYTES]) {
  unsigned char* o = out;
  memcpy(o, q->path, QFILE_PATH_LEN);
  o += QFILE_PATH_LEN;
  int32_t size = q->size;
  memcpy(o, &size, 4);
  o += 4;
  memcpy(o, q->date, QFILE_DATE_LEN);
  o += QFILE_DATE_LEN;
  int32_t lines = q->num_desc;
  memcpy(o, &lines, 4);
  o += 4;
  memset(o, 0, 4);  // line table
}

void qfiles_image_read(const unsigned char in[QFILES_IMAGE_BYTES], QFILES* q) {
  const unsigned char* p = in;
  memcpy(q->path, p, QFILE_PATH_LEN);
  q->path[QFILE_PATH_LEN - 1] = '\0';
  p += QFILE_PATH_LEN;
  int32_t v = 0;
  memcpy(&v, p, 4);
  q->size = v;
  p += 4;
  memcpy(q->date, p, QFILE_DATE_LEN);
  q->date[QFILE_DATE_LEN - 1] = '\0';
  p += QFILE_DATE_LEN;
  memcpy(&v, p, 4);
  q->num_desc = v;
}
