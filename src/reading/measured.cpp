// Measured geometry files: storage detection, the header, id and coordinate readers and the
// record readers with the measured storage code.
#include "reading/measured.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "ownformat/geomstream.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/tempmem.h"

// Reads measured particle geometry in ASCII, C binary or Fortran binary storage and pairs the
// particles of two steps by id. get_file_format_set_globals has to run first, since the MbinC it
// sets picks the branch in the readers. read_meas_headers then opens a step and stops just after
// the particle count, and an id or coordinate reader continues from that position. ASCII particle
// lines pass through the shared buffer CB, so each such read replaces what CB held. The geometry
// readers record their failures in Cx_err.
BETWEEN_INFO Between_info = {nullptr, nullptr, nullptr};
int Between_alloc = 0;
int Meas_number_between = 0;
float Between_step = -1.0f;
int Nn_meas_left = 0;
int Nn_meas_right = 0;
int Meas_left_only = 0;
int Number_mnodes = 0;
int Cos_blocked_measured = 0;
int Mp_inum = 0;
int Mp_xnum = 0;
int Meas_part_made[2] = {0, 0};

namespace {

constexpr int NAME_BUF = 512;          // an expanded and resolved step file name
constexpr int COUNT_LINE_REST = 82;    // rest of the ASCII count line (81 characters)
constexpr int INT_TEXT = 16;           // characters of an ASCII particle count
constexpr int BINARY_BYTES_PER = 16;   // id and three floats of a binary particle

// The bin_* readers with the measured storage and no blocked-record mode.
class MeasuredStorage {
 public:
  // BinC and Cos_blocked are globals, so they are swapped only for the span of one call; the
  // destructor puts the caller's values back on every return path.
  MeasuredStorage() : binc_(BinC), blocked_(Cos_blocked) {
    BinC = MbinC;
    Cos_blocked = 0;
  }
  ~MeasuredStorage() {
    BinC = binc_;
    Cos_blocked = blocked_;
  }
  MeasuredStorage(const MeasuredStorage&) = delete;
  MeasuredStorage& operator=(const MeasuredStorage&) = delete;

 private:
  int binc_, blocked_;
};

bool two_words(const char* text, const char* a, const char* b) {
  char words[PARSE_WORDS][LINE_BUF];
  int n = parse_line(text, words);
  return n >= 2 && strcmp(words[0], a) == 0 && strcmp(words[1], b) == 0;
}

int meas_step_file(int step, char* name) {
  if (fix_name(Meas_geom_name, step, name, Tym.meas_geom_tset, T1file.meas_geom_set) == -1) {
    name[0] = '\0';
    return -1;
  }
  fix_filename_path(name);
  return 0;
}

// The next integer of an ASCII file, the position left just after it.
bool ascii_next_int(FILE* fp, int* value) {
  int c = getc(fp);
  while (c != EOF && isspace(c)) c = getc(fp);
  char text[INT_TEXT] = {};
  int len = 0;
  while (c != EOF && len < INT_TEXT - 1 && (isdigit(c) || ((c == '-' || c == '+') && len == 0))) {
    text[len++] = static_cast<char>(c);
    c = getc(fp);
  }
  // The character after the number goes back, so that read_ascii_block can drop the rest of the
  // count line with one fgets from there.
  if (c != EOF) ungetc(c, fp);
  const char* b = text[0] == '+' ? text + 1 : text;
  auto r = std::from_chars(b, text + len, *value);
  // The whole text must convert: a lone sign, or a number too large for int, fails instead of
  // giving a partial value.
  return len > 0 && r.ec == std::errc() && r.ptr == text + len;
}

// Reads the ASCII particle block after the count line into CB; the line length, 0 after a report.
int read_ascii_block(FILE* fp, int n, const char* func, const char* extra_msg, const char* alloc_msg,
                     const char* read_msg) {
  // The file still stands within the count line; its rest has to go before the length of a
  // particle line can be measured.
  char rest[COUNT_LINE_REST];
  if (!fgets(rest, sizeof rest, fp)) {
    CX_FAIL(CXE_READ, func, extra_msg);
    return 0;
  }
  int e = extra_chars(fp, MEAS_FIELDS_LEN - 1);
  if (e == 0) {
    CX_FAIL(CXE_READ, func, extra_msg);
    return 0;
  }
  // The length includes the line end: with e of 1 a line has 45 characters, and 1000 particles
  // need 45000, worked out in 64 bits. 44999 remaining bytes are enough, because the last line end
  // may be missing.
  int line = MEAS_FIELDS_LEN + e;
  int64_t need = static_cast<int64_t>(line) * n;
  if (need > INT_MAX - 1 || need - 1 > cx_remaining_bytes(fp)) {
    CX_FAIL(CXE_BUFFERED, func, "measured particle count beyond the file");
    return 0;
  }
  if (cbuf_alloc(static_cast<int>(need)) != 1) {
    CX_FAIL(CXE_MEMORY, func, alloc_msg);
    return 0;
  }
  if (mbin_carray(fp, CB.Cbuf, static_cast<int>(need)) != 0) {
    CX_FAIL(CXE_READ, func, read_msg);
    return 0;
  }
  return line;
}

// Counted from 0, the id takes columns 0 to 7, x 8 to 19, y 20 to 31 and z 32 to 43, together the
// 44 of MEAS_FIELDS_LEN. The first bad field ends the parse, and fields before it may already be
// stored.
bool ascii_fields(const char* row, int32_t* id, float* x, float* y, float* z) {
  return geom_field_int(row, MEAS_ID_WIDTH, id) && geom_field_float(row + 8, MEAS_COORD_WIDTH, x) &&
         geom_field_float(row + 20, MEAS_COORD_WIDTH, y) && geom_field_float(row + 32, MEAS_COORD_WIDTH, z);
}

}  // namespace

int mbin_aline(FILE* fp, char* buf80) {
  MeasuredStorage ms;
  return bin_aline(fp, buf80, MbinC);
}

int mbin_int(FILE* fp, int32_t* value) {
  MeasuredStorage ms;
  return bin_int(fp, value);
}

int mbin_intarray(FILE* fp, int32_t* values, int n) {
  MeasuredStorage ms;
  return bin_intarray(fp, values, n);
}

int mbin_fltarray(FILE* fp, float* values, int n) {
  MeasuredStorage ms;
  return bin_fltarray(fp, values, n);
}

// Fortran storage has a four-byte length word before and after the text. Both must be consumed
// here, or the next read would start at the wrong byte.
int mbin_carray(FILE* fp, char* buf, int n) {
  if (!fp || n < 0) return CXF_READ_ERROR;
  bool fortran = MbinC == STORAGE_FORTRAN_BINARY;
  if (fortran && fread(&Fortran_len_word, 4, 1, fp) != 1) {
    fputs("E> Reading binary fortran header\n", stdout);
    return CXF_READ_ERROR;
  }
  size_t got = fread(buf, 1, static_cast<size_t>(n), fp);
  // a last line without its line end is accepted
  if (n > 0 && got < static_cast<size_t>(n) - 1) return CXF_READ_ERROR;
  if (fortran && fread(&Fortran_len_word, 4, 1, fp) != 1) {
    fputs("E> Reading binary fortran tail\n", stdout);
    return CXF_READ_ERROR;
  }
  return 0;
}

void meas_fclose(FILE* fp) {
  if (fp) fclose(fp);
}

// Looks for the flag record at the start of the file, then four bytes in, behind a Fortran length
// word. Anything else, including a file too short for the record, counts as ASCII. Only step 0 is
// examined, and its storage stands for the whole template.
int get_file_format_set_globals(const char* templ) {
  Cos_blocked_measured = 0;
  char name[NAME_BUF];
  FILE* fp = nullptr;
  if (fix_name(templ, 0, name, Tym.meas_geom_tset, T1file.meas_geom_set) != -1) {
    fix_filename_path(name);
    fp = name[0] ? fopen(name, "rb") : nullptr;
  } else {
    snprintf(name, sizeof name, "%s", templ);
  }
  if (!fp) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "File: %.170s", name);
    CX_FAIL(CXE_OPEN, "get_file_format_set_globals", Cx_err_msg);
    return CXE_OPEN;
  }
  char rec[TEXT_RECORD_LEN + 1] = {};
  MbinC = STORAGE_ASCII;
  if (fread(rec, 1, TEXT_RECORD_LEN, fp) == TEXT_RECORD_LEN && two_words(rec, "C", "Binary")) {
    MbinC = STORAGE_C_BINARY;
  } else {
    rewind(fp);
    memset(rec, 0, sizeof rec);
    if (fseek(fp, 4, SEEK_SET) == 0 && fread(rec, 1, TEXT_RECORD_LEN, fp) == TEXT_RECORD_LEN &&
        two_words(rec, "Fortran", "Binary"))
      MbinC = STORAGE_FORTRAN_BINARY;
  }
  Mbinc_set = 1;
  fclose(fp);
  return Cx_err;
}

// Description, label and count are read in file order, so none can be left out even when its text
// is not wanted. The count is handed back only after it has passed the size check.
int read_meas_headers(int keep, int side, FILE** fp, int step, char* label, int* count) {
  static const char* const FN = "read_meas_headers";
  PendingCxErr pending;
  char name[NAME_BUF];
  *fp = nullptr;
  if (meas_step_file(step, name) == 0 && name[0]) *fp = fopen(name, "rb");
  if (!*fp) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Opening measured file: %.150s", name);
    CX_FAIL(CXE_OPEN, FN, Cx_err_msg);
    return CXE_OPEN;
  }
  FILE* f = *fp;
  if (fseek_to_beg_byte_of_tstep_data(f, 0, 1, step) != CXF_OK) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Setting T1file.set[%d]->tstep[%d].meas_begoff[0]", T1file.cur_set, step);
    CX_ERROR(FN, Cx_err_msg);
    if (Cx_err == 0) Cx_err = CXE_SEEK;
    return Cx_err;
  }
  char desc[MEAS_LABEL_BUF] = {};
  if (MbinC == STORAGE_ASCII) {
    if (bufgets(f, desc) != 0) desc[0] = '\0';
  } else {
    char rec[TEXT_RECORD_LEN];
    // In a single file no flag record is expected at the step's start; reading one there would
    // swallow the description.
    if (!T1file.single_file && mbin_aline(f, rec) != 0) {
      CX_FAIL(CXE_READ, FN, "Reading measured binary flag line");
      return Cx_err;
    }
    if (mbin_aline(f, rec) != 0) {
      CX_FAIL(CXE_READ, FN, "Reading measured description line");
      return Cx_err;
    }
    snprintf(desc, sizeof desc, "%s", rec);
  }
  if (keep == 1 && side == 1) comment_strings(desc, COMMENT_MEASURED, 0, 0);
  label[0] = '\0';
  if (MbinC == STORAGE_ASCII) {
    if (bufgets(f, label) != 0) label[0] = '\0';
  } else {
    char rec[TEXT_RECORD_LEN];
    if (mbin_aline(f, rec) != 0) {
      CX_FAIL(CXE_READ, FN, "Reading measured/particle coordinate descriptor");
      return Cx_err;
    }
    snprintf(label, MEAS_LABEL_BUF, "%s", rec);
  }
  if (!two_words(label, "particle", "coordinates")) {
    CX_FAIL(CXE_READ, FN, "Reading invalid 'particle coordinates' label");
    return CXE_READ;
  }
  int32_t n = 0;
  if (MbinC == STORAGE_ASCII) {
    if (!ascii_next_int(f, &n)) {
      CX_FAIL(CXE_BUFFERED, FN, "Reading # of measured/particle coordinates");
      return Cx_err;
    }
  } else if (mbin_int(f, &n) != 0) {
    CX_FAIL(CXE_READ, FN, "Reading # of measured/particle coordinates");
    return Cx_err;
  }
  // a count must fit what is left of the file before it sizes anything
  int64_t per = MbinC == STORAGE_ASCII ? MEAS_FIELDS_LEN + 1 : BINARY_BYTES_PER;
  // Ten ASCII particles need 10 * 45 - 1 = 449 bytes and ten binary ones 159; the byte taken off
  // allows for a missing last line end. The product is formed in 64 bits so that a huge count
  // cannot wrap.
  if (n < 0 || (n > 0 && static_cast<int64_t>(n) * per - 1 > cx_remaining_bytes(f))) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid measured particle count %d", n);
    CX_FAIL(CXE_BUFFERED, FN, Cx_err_msg);
    return Cx_err;
  }
  *count = n;
  return Cx_err;
}

// In ASCII the ids share their lines with the coordinates, so the whole block is consumed; in
// binary the file is left at the start of the coordinates. ids is filled from index 0.
int read_meas_node_ids(FILE* fp, int n, int* ids) {
  static const char* const FN = "read_meas_node_ids";
  PendingCxErr pending;
  if (n < 1) return Cx_err;
  if (MbinC != STORAGE_ASCII) {
    if (mbin_intarray(fp, ids, n) != 0) CX_FAIL(CXE_READ, FN, "Reading measured file node ids");
    return Cx_err;
  }
  int line = read_ascii_block(fp, n, FN, "Reading extra end-of-record characters", "Allocating Cbuf",
                              "Reading particle coordinate node ids");
  if (line == 0) return Cx_err;
  for (int i = 0; i < n; ++i)
    if (!geom_field_int(CB.Cbuf + static_cast<int64_t>(i) * line, MEAS_ID_WIDTH, &ids[i])) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Bad particle id on particle line %d", i + 1);
      CX_FAIL(CXE_BUFFERED, FN, Cx_err_msg);
      return Cx_err;
    }
  return Cx_err;
}

int read_meas_binary_coords(FILE* fp, int mode, int slot, int n, float* xyz) {
  static const char* const FN = "read_meas_binary_coords";
  PART* p = mode == 0 ? Parts[slot] : nullptr;
  if (mode == 0 && Node_labels && p && p->nodeid) {
    if (mbin_intarray(fp, p->nodeid + 1, n) != 0) {
      CX_FAIL(CXE_READ, FN, "Reading measured node ids");
      return CXE_READ;
    }
  } else {
    // Ids that are not stored are skipped: 100 particles take 400 bytes, or 408 in Fortran storage
    // with its two length words.
    int64_t skip = 4LL * n + (MbinC == STORAGE_FORTRAN_BINARY ? 8 : 0);
    if (cx_fseek(fp, skip, SEEK_CUR) != CXF_OK) {
      CX_FAIL(CXE_READ, FN, "Reading measured node ids");
      return CXE_READ;
    }
  }
  if (mbin_fltarray(fp, xyz, 3 * n) != 0) {
    CX_FAIL(CXE_READ, FN, "Reading measured coordinates");
    return CXE_READ;
  }
  // xyz holds x, y and z together per particle from index 0, while the part has one array per axis
  // from index 1: node 2 takes xyz[3] to xyz[5]. The smaller of nnode and n limits the copy.
  if (mode == 0 && p && p->coords)
    for (int i = 1; i <= p->nnode && i <= n; ++i)
      for (int a = 0; a < 3; ++a) p->coords[a][i] = xyz[3 * (i - 1) + a];
  return Cx_err;
}

int read_meas_ascii_coords(FILE* fp, int mode, int slot, int n, float* xyz) {
  static const char* const FN = "read_meas_ascii_coords";
  if (n < 1) {
    char rest[COUNT_LINE_REST];
    // With no particles only the rest of the count line is consumed. If the file ends right there,
    // clearerr removes the end-of-file mark, and this is no error.
    if (!fgets(rest, sizeof rest, fp)) clearerr(fp);
    return Cx_err;
  }
  int line = read_ascii_block(fp, n, FN, "Reading ascii measured extra_chars",
                              "Allocating measured Cbuf for ascii coords", "Reading ascii measured CB.Cbuf");
  if (line == 0) return Cx_err;
  PART* p = mode == 0 ? Parts[slot] : nullptr;
  for (int i = 0; i < n; ++i) {
    int32_t id = 0;
    float c[3];
    if (!ascii_fields(CB.Cbuf + static_cast<int64_t>(i) * line, &id, &c[0], &c[1], &c[2])) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Bad particle line %d", i + 1);
      CX_FAIL(CXE_BUFFERED, FN, Cx_err_msg);
      return Cx_err;
    }
    if (p) {
      // Particles beyond the part's node count are still parsed, so a bad line is reported, but
      // they are not stored.
      if (i + 1 > p->nnode || !p->coords) continue;
      if (Node_labels && p->nodeid) p->nodeid[i + 1] = id;
      for (int a = 0; a < 3; ++a) p->coords[a][i + 1] = c[a];
    } else {
      for (int a = 0; a < 3; ++a) xyz[3 * i + a] = c[a];
    }
  }
  return Cx_err;
}

int read_meas_coords(FILE* fp, int mode, int slot, int n, float* xyz) {
  if (MbinC == STORAGE_ASCII) {
    if (read_meas_ascii_coords(fp, mode, slot, n, xyz) != 0) CX_ERROR("read_meas_coords", "Reading meas-geom ascii coords");
  } else if (read_meas_binary_coords(fp, mode, slot, n, xyz) != 0) {
    CX_ERROR("read_meas_coords", "Reading meas-geom binary coords");
  }
  return Cx_err;
}

// The slot must already hold a part. Arrays get n + 1 entries because nodes count from 1. For
// ASCII steps CB is sized ahead at 60 bytes per particle, so 1000 particles ask for 60000.
int alloc_meas_cbuf_coords_nids(int slot, int n) {
  static const char* const FN = "alloc_meas_cbuf_coords_nids";
  PART* p = Parts[slot];
  p->nnode = n;
  if (Origs[slot]) Origs[slot]->nnode = n;
  Number_mnodes = n;
  if (MbinC == STORAGE_ASCII && n != 0) {
    int64_t need = static_cast<int64_t>(MEAS_ASCII_BYTES_PER) * n;
    if (need > INT_MAX - 1 || cbuf_alloc(static_cast<int>(need)) != 1) {
      CX_FAIL(CXE_MEMORY, FN, "Allocating measured Cbuf");
      return CXE_MEMORY;
    }
  }
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 0) != 1) {
    CX_FAIL(CXE_MEMORY, FN, "Allocating measured PRTCOORD");
    return CXE_MEMORY;
  }
  if (Node_labels && inpart_alloc(slot, NODEID, 0, n + 1, 0, 0) != 1) {
    CX_FAIL(CXE_MEMORY, FN, "Allocating measured NODEID");
    return CXE_MEMORY;
  }
  return Cx_err;
}

// Left ids 5, 7, 5 against right ids 5, 5, 9 give the rows (5, 0, 0) and (5, 2, 1): the 7 has no
// partner and the unused 9 leaves no row. The three output arrays need room for nl rows.
int pair_measured_ids(const int32_t* left_ids, int nl, const int32_t* right_ids, int nr, int32_t* out_id,
                      int32_t* out_left, int32_t* out_right) {
  // id -> first unused right index of that id; next[] chains the rest in file order
  std::unordered_map<int32_t, int32_t> head;
  head.reserve(static_cast<size_t>(nr));
  std::vector<int32_t> next(static_cast<size_t>(nr), -1);
  // Going backwards puts each right index in front of the later ones with the same id, so a chain
  // is used up in file order.
  for (int r = nr - 1; r >= 0; --r) {
    auto [it, fresh] = head.try_emplace(right_ids[r], r);
    if (!fresh) {
      next[static_cast<size_t>(r)] = it->second;
      it->second = r;
    }
  }
  int rows = 0;
  for (int l = 0; l < nl; ++l) {
    auto it = head.find(left_ids[l]);
    // A left particle gets no row if its id is absent on the right, or if the right indices of
    // that id are used up, which -1 marks.
    if (it == head.end() || it->second < 0) continue;
    int r = it->second;
    it->second = next[static_cast<size_t>(r)];
    out_id[rows] = left_ids[l];
    out_left[rows] = l;
    out_right[rows] = r;
    ++rows;
  }
  return rows;
}
