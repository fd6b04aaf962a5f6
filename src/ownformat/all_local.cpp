/*
 * Reads Vesk geometry, ASCII or binary, in two passes. The pointer pass walks a step's data and
 * notes in Geom_ptrs where each part begins; the build pass then fills a Pbuild row per part with
 * its counts, block kind and coordinate offset. The block readers, the extents, the part loader
 * and the coordinate refresh seek by these two tables, so both passes have to come before them.
 * Values travel through the shared TA scratch arrays and Text_block, which later reads overwrite,
 * so a caller copies or uses them at once.
 */
#include "ownformat/all_local.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "ownformat/georefresh.h"
#include "ownformat/tessellator.h"
#include "model/partdims.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/front.h"
#include "reading/formats.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/widelanes.h"
#include "server/wordswap.h"

namespace {

int End_seen = 0;                 // "END" met in single-file mode; ends the pointer pass
std::vector<char> Text_block;     // ASCII sections read whole

// Covers the marks at both ends of a record, which is why record_bytes adds it once per record.
int frame(GeomStream* fp) { return fp->frame(); }

// Line ending after a fixed field of `width` characters on the next line; 0 when not measurable.
int line_end(GeomStream* fp, int width) { return fp->extra_chars(width - 1); }

// Bytes of `records` binary records of n 4-byte values.
int64_t record_bytes(GeomStream* fp, int64_t n, int records) { return records * (4 * n + frame(fp)); }

// Passes `blocks` ASCII blocks of n lines of one field each (t measured once), or as many binary
// records of n values. False on a failed measurement or a section past the end of the file.
bool pass_values(GeomStream* fp, int64_t n, int width, int blocks) {
  if (fp->binary()) return fp->skip(record_bytes(fp, n, blocks));
  // An empty ASCII section has no line to measure. Binary has been dealt with above, because there
  // even an empty record can have marks to pass.
  if (n <= 0) return true;
  int t = line_end(fp, width);
  if (t == 0) return false;
  // Three blocks of 100 lines with 12-character fields and a one-character line ending make 3 *
  // 100 * 13 = 3900 bytes.
  return fp->skip(blocks * n * (width + t));
}

// Reads an ASCII block of `lines` lines of `fields` integer fields each into out (fields of
// line after line). 3 on a short block or a field that is no number, 1 when out cannot grow.
int read_ascii_int_lines(GeomStream* fp, int64_t lines, int fields, int t, int32_t* out) {
  // Eight fields of 10 characters and a one-character ending make 81 bytes a line. The ending has
  // to be the same on each line of the block, as the fields are found by position alone.
  int64_t per = static_cast<int64_t>(fields) * VESK_INT_WIDTH + t;
  if (!fp->read_section(lines * per, &Text_block)) return 3;
  const char* p = Text_block.data();
  for (int64_t l = 0; l < lines; ++l, p += per)
    for (int f = 0; f < fields; ++f)
      if (!geom_field_int(p + f * VESK_INT_WIDTH, VESK_INT_WIDTH, out++)) return 3;
  return 0;
}

// n float lines of one 12-character field into out[0..n-1].
int read_ascii_float_lines(GeomStream* fp, int64_t n, int t, float* out) {
  int64_t per = VESK_FLOAT_WIDTH + t;
  if (!fp->read_section(n * per, &Text_block)) return 3;
  const char* p = Text_block.data();
  for (int64_t v = 0; v < n; ++v, p += per)
    if (!geom_field_float(p, VESK_FLOAT_WIDTH, out + v)) return 3;
  return 0;
}

// Grows a scratch slot for count entries; false when it cannot hold them.
bool scratch(int code, int64_t count) {
  // Tested before the cast below, which would otherwise cut a large 64-bit count down to a wrong
  // int.
  if (count < 0 || count >= INT32_MAX) return false;
  return temp_alloc(code, static_cast<int>(count), 0, 0) == 1;
}

// Block kind from the words of a "block" line: "iblanked" counts only as the second word, and
// the word after it (or the second) names the kind.
int block_kind(const GeomWords& w, int* iblanked) {
  *iblanked = strcmp(w.w[1], "iblanked") == 0;
  // "block iblanked uniform" gives VESK_UNIFORM with the flag set, while "block uniform" gives the
  // same kind without it. A word that names neither special kind means curvilinear.
  const char* k = w.w[*iblanked ? 2 : 1];
  if (strcmp(k, "rectilinear") == 0) return VESK_RECTILINEAR;
  if (strcmp(k, "uniform") == 0) return VESK_UNIFORM;
  return VESK_CURVILINEAR;
}

// Coordinate values a block of the kind stores per component (uniform: all six in one record).
int64_t block_coord_values(int kind, int i, int j, int k, int64_t n) {
  // One value per grid plane: a 10 x 20 x 30 block stores 60 values here against 18000 when
  // curvilinear. The cast makes the whole sum 64-bit.
  if (kind == VESK_RECTILINEAR) return static_cast<int64_t>(i) + j + k;
  if (kind == VESK_UNIFORM) return VESK_UNIFORM_VALUES;
  return 3 * n;
}

// Passes a block's coordinates by kind.
bool pass_block_coords(GeomStream* fp, int kind, int i, int j, int k, int64_t n) {
  if (kind == VESK_CURVILINEAR) return pass_values(fp, n, VESK_FLOAT_WIDTH, 3);
  // ASCII has no record marks, so the values of the two compact kinds are one plain run of lines.
  if (!fp->binary()) return pass_values(fp, block_coord_values(kind, i, j, k, n), VESK_FLOAT_WIDTH, 1);
  if (kind == VESK_UNIFORM) return fp->skip(record_bytes(fp, VESK_UNIFORM_VALUES, 1));
  // Rectilinear binary data is three records, one per axis, hence three frames around the i + j +
  // k values.
  return fp->skip(4 * block_coord_values(kind, i, j, k, n) + 3 * frame(fp));
}

bool is_word(const GeomWords& w, const char* word) { return w.n > 0 && strcmp(w.w[0], word) == 0; }

// Reads a part label (ASCII: first integer of its line; binary: one int).
int read_label(GeomStream* fp, int32_t* label) { return fp->read_count(label); }

bool label_in_range(int32_t label) { return label >= 0 && label <= MAX_PART_LABEL; }

// The row of Pbuild that the current pass may write into, or -1.
int writable_row(int row) { return Pbuild && row > 0 && row < Pbuild_rows ? row : -1; }

}  // namespace

bool vesk_geometry() { return Data_format == DF_CASE && All_Local != 0; }

// Gives the size of an element section after its count, or -1 for an unknown type or a line ending
// that cannot be measured. In ASCII the stream must stand on the section's first line, as that
// line is the one measured. Five eight-node elements with ids and one-character endings take 5 *
// 11 + 5 * 81 = 460 bytes.
int64_t al_element_section_bytes(int type, int m, GeomStream* fp) {
  if (type < 0 || type >= PBUILD_COUNTS) return -1;
  if (fp->binary()) return element_section_bytes(type, m > 0 ? m : 0, fp);
  if (m <= 0) return 0;
  int conn_width = VESK_INT_WIDTH * Conmany_geom[type];
  int64_t bytes = 0;
  int t;
  // With ids in the file the next line is an id line, so its ending is measured and then used for
  // the connectivity lines as well.
  if (element_ids_in_file()) {
    t = line_end(fp, VESK_INT_WIDTH);
    if (t == 0) return -1;
    bytes = static_cast<int64_t>(m) * (VESK_INT_WIDTH + t);
  } else {
    t = line_end(fp, conn_width);
    if (t == 0) return -1;
  }
  return bytes + static_cast<int64_t>(m) * (conn_width + t);
}

// Passes an n-sided section after its count. The connectivity has no fixed size, so the node
// counts must really be read and summed before it can be skipped. Returns 1 when scratch memory
// fails, 3 on a read or seek failure and 7 on a node count out of range.
int al_skip_nsided_elements(int m, GeomStream* fp) {
  if (m <= 0) {
    // Fortran storage keeps the empty records of an empty section
    if (fp->storage() != STORAGE_FORTRAN_BINARY) return 0;
    // The records are ids, node counts and connectivity; without ids in the file two remain.
    int records = element_ids_in_file() ? 3 : 2;
    if (!fp->skip(records * static_cast<int64_t>(frame(fp)))) {
      printf("error seeking past nsided element ids in geom file\n");
      return 3;
    }
    return 0;
  }
  if (element_ids_in_file() && !pass_values(fp, m, VESK_INT_WIDTH, 1)) {
    printf("error seeking past nsided element ids in geom file\n");
    return 3;
  }
  int t = 0;
  if (fp->binary()) {
    // Compared before the allocation, so that a count larger than the file can hold asks for no
    // memory.
    int64_t left = fp->bytes_left();
    if (left < record_bytes(fp, m, 1)) {
      printf("error reading nsided number_ofs\n");
      return 3;
    }
    if (!scratch(T_NEWID, static_cast<int64_t>(m) + 1)) return 1;
    if (fp->read_ints(TA.newid.p, m)) {
      printf("error reading nsided number_ofs\n");
      return 3;
    }
  } else {
    t = line_end(fp, VESK_INT_WIDTH);
    // The one byte less allows a last line in the file that lacks a character of its ending.
    if (t == 0 || fp->bytes_left() < static_cast<int64_t>(m) * (VESK_INT_WIDTH + t) - 1) {
      printf("Error reading nsided number_ofs\n");
      return 3;
    }
    if (!scratch(T_NEWID, static_cast<int64_t>(m) + 1)) return 1;
    if (read_ascii_int_lines(fp, m, 1, t, TA.newid.p)) {
      printf("Error reading nsided number_ofs\n");
      return 3;
    }
  }
  int64_t sum = 0;
  for (int e = 0; e < m; ++e) {
    int32_t ne = TA.newid.p[e];
    if (ne < 0 || ne > VESK_NSIDED_MAX) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "nsided element with %d nodes", ne);
      CX_FAIL(CXE_BUFFERED, "al_skip_nsided_elements", Cx_err_msg);
      return 7;
    }
    sum += ne;
  }
  // For two elements of 5 and 6 nodes this is 44 bytes and the frame in binary. In ASCII it is 110
  // characters of fields and two line endings, since each element has a line of its own.
  int64_t bytes = fp->binary() ? 4 * sum + frame(fp) : VESK_INT_WIDTH * sum + static_cast<int64_t>(m) * t;
  if (!fp->skip(bytes)) {
    printf("error seeking past nsided element conns in geom file\n");
    return 3;
  }
  return 0;
}

// Passes node ids and coordinates of a part. With a row above 0 it also stores where the
// coordinates begin, after the ids, which is where part_coords_extents and al_read_part_coords
// later seek to.
int al_skip_part_coords(int n, GeomStream* fp, int first, int label, int announce, int row) {
  bool binary = fp->binary();
  if (n > 0 && node_ids_in_file() && !pass_values(fp, n, VESK_INT_WIDTH, 1)) {
    printf(binary ? "error seeking past part node ids in geom file\n" : "error seeking past part nodeids in geom file\n");
    return 3;
  }
  int64_t here = fp->tell();
  if (row > 0) {
    // The row keeps the offset in 32 bits, so a position that does not fit is refused here instead
    // of being cut.
    if (!geom_fits_offset(here)) {
      printf("error seeking past part coords in geom file\n");
      return 3;
    }
    Pbuild[row].vesk_coord_offset = static_cast<int32_t>(here);
  }
  if (n > 0 && !pass_values(fp, n, VESK_FLOAT_WIDTH, 3)) {
    printf("error seeking past part coords in geom file\n");
    return 3;
  }
  if (first && announce) printf("<Part %d in file ... %d nodes>\n", label, n);
  return 0;
}

// Passes a block's coordinates and, when iblanked, the integers after them. These are one per node
// whatever the kind, so a uniform block with six coordinate values still has n of them.
int al_skip_block_coords(int i, int j, int k, int iblanked, GeomStream* fp, int first, int kind) {
  int64_t n = geom_block_nodes(i, j, k);
  bool ok = n >= 0 && pass_block_coords(fp, kind, i, j, k, n);
  if (ok && iblanked) ok = pass_values(fp, n, VESK_INT_WIDTH, 1);
  if (!ok) {
    printf(fp->binary() ? "error seeking past block coords in geometry file\n"
                        : "error seeking past block coords in geom file\n");
    return 3;
  }
  if (first) printf("<Block %d x %d x %d in file ... %d nodes>\n", i, j, k, static_cast<int>(n));
  return 0;
}

// Does the work of al_skip_block_coords for the build pass. On the first pass it also adds the
// block to Number_bnodes and reads the iblank values to sum them up in *summary.
int al_skip_block_coords_but(int i, int j, int k, int iblanked, GeomStream* fp, int first, int* summary,
                             int kind) {
  *summary = IBLANK_NONE;
  int64_t n = geom_block_nodes(i, j, k);
  // The sum is made in 64 bits, so a total too large for Number_bnodes is found before it is
  // added.
  if (n < 0 || (first && static_cast<int64_t>(Number_bnodes) + n > INT32_MAX)) {
    printf("error seeking past block coords in geometry file\n");
    return 3;
  }
  if (first) Number_bnodes += static_cast<int>(n);
  if (!pass_block_coords(fp, kind, i, j, k, n)) {
    printf("error seeking past block coords in geometry file\n");
    return 3;
  }
  if (!iblanked) return 0;
  // Later passes only skip the values, so *summary stays IBLANK_NONE even for an iblanked block
  // and says nothing about it.
  if (!first) {
    if (!pass_values(fp, n, VESK_INT_WIDTH, 1)) {
      printf("error seeking past block coords in geometry file\n");
      return 3;
    }
    return 0;
  }
  if (fp->binary()) {
    if (fp->bytes_left() < record_bytes(fp, n, 1)) {
      printf("error reading block iblanking\n");
      return 3;
    }
    if (!scratch(T_NEWID, n + 1)) return 1;
    if (fp->read_ints(TA.newid.p, n)) {
      printf("error reading block iblanking\n");
      return 3;
    }
  } else if (n > 0) {
    int t = line_end(fp, VESK_INT_WIDTH);
    if (t == 0 || fp->bytes_left() < n * (VESK_INT_WIDTH + t) - 1) {
      printf("Error reading block iblanking\n");
      return 3;
    }
    if (!scratch(T_NEWID, n + 1)) return 1;
    if (read_ascii_int_lines(fp, n, 1, t, TA.newid.p)) {
      printf("Error reading block iblanking\n");
      return 3;
    }
  }
  return iblank_summary_of(n > 0 ? TA.newid.p : nullptr, n, summary);
}

namespace {

// Passes an element section of type t after its count m.
int pass_element_section(int t, int m, GeomStream* fp, const char* seek_fail) {
  // The last type code is the n-sided one, whose size cannot be worked out from m alone.
  if (t == PBUILD_COUNTS - 1) {
    int rc = al_skip_nsided_elements(m, fp);
    if (rc) printf("error dummy reading past nsided elements in geometry file\n");
    return rc;
  }
  int64_t bytes = al_element_section_bytes(t, m, fp);
  if (bytes < 0 || !fp->skip(bytes)) {
    printf("%s", seek_fail);
    return 3;
  }
  return 0;
}

}  // namespace

namespace {

// What the Vesk part sections need besides the stream.
struct VeskPart {
  int first;
  int label;
  // May name no row of Pbuild, so it goes through writable_row before anything is stored.
  int row;
};

int vesk_elements(int t, GeomStream* fp, void*) {
  int32_t m = 0;
  if (fp->read_count(&m)) {
    printf(fp->binary() ? "error reading geom file: # of elements of a type\n"
                        : "error reading geom file: # of an element type\n");
    return 3;
  }
  // A count of 0 or less is passed on as it is; the section code treats it as empty.
  return pass_element_section(t, m, fp, "error seeking past elements in geom file\n");
}

int vesk_coordinates(GeomStream* fp, void* ctx) {
  const VeskPart& p = *static_cast<const VeskPart*>(ctx);
  int32_t n = 0;
  if (fp->read_count(&n) || n < 0) {
    printf("error reading geom file: number of part coordinates\n");
    return 3;
  }
  // When Pbuild has no such row yet, writable_row gives -1 and no offset is kept. On a re-scan the
  // row exists, and this call is what moves its coordinate offset to the new step.
  return al_skip_part_coords(n, fp, p.first, p.label, 1, writable_row(p.row));
}

int vesk_block(const GeomWords& w, GeomStream* fp, void* ctx) {
  const VeskPart& p = *static_cast<const VeskPart*>(ctx);
  int iblanked = 0;
  int kind = block_kind(w, &iblanked);
  int32_t d[3];
  if ((fp->binary() ? fp->read_ints(d, 3) : fp->read_ascii_ints(d, 3)) || geom_block_nodes(d[0], d[1], d[2]) < 0) {
    printf("error reading geom file: i,j,k dimensions\n");
    return 3;
  }
  return al_skip_block_coords(d[0], d[1], d[2], iblanked, fp, p.first, kind);
}

}  // namespace

// The section callbacks get first, label and row through the context pointer. It points at a
// local, so it holds only while pass_part_sections runs.
int al_within_part(int first, GeomStream* fp, int label, int row) {
  VeskPart part{first, label, row};
  return pass_part_sections(fp, {vesk_elements, vesk_coordinates, vesk_block, &End_seen, false, false, &part});
}

// Takes the id lines and the optional extents at the head of a step and stops at the first part
// line, which it leaves unread for al_set_geom_part_ptr. A failure is put in Cx_err and returned.
int al_load_id_and_extents(int first, GeomStream* fp) {
  static const char* const fn = "al_load_id_and_extents";
  bool binary = fp->binary();
  int id_lines = 0;
  char line[GEOM_LINE_BUF];
  GeomWords w;
  for (;;) {
    // Remembered before each line is read, so that the part line can be given back.
    int64_t pos = fp->tell();
    if (fp->read_text(line)) {
      CX_FAIL(CXE_READ, fn, binary ? "Reading geom id line" : "Reading geom file: id lines");
      return Cx_err;
    }
    geom_parse_line(line, &w);
    // Asked before the keyword tests, so a line taken as an id line is not searched for keywords,
    // even if it begins with "part".
    if (take_id_line(first, line, w, &id_lines, VESK_ID_LINES)) continue;
    if (is_word(w, "extents")) {
      float e[6];
      if (binary) {
        if (fp->read_floats(e, 6)) {
          CX_FAIL(CXE_READ, fn, "Reading model extents");
          return Cx_err;
        }
      } else {
        // Each ASCII line holds the minimum and maximum of one axis, so e runs xmin, xmax, ymin,
        // ymax, zmin, zmax, as the binary record does.
        for (int a = 0; a < 3; ++a) {
          char field[2 * VESK_FLOAT_WIDTH + 1];
          memset(field, ' ', sizeof field - 1);
          field[sizeof field - 1] = '\0';
          bool ok = fp->read_text(line) == 0;
          // The line comes without its leading blanks; the fields are right-aligned, so the text
          // goes back to the right end (a positive minimum's blank is all that parts it from a
          // negative maximum).
          if (ok) {
            const size_t len = std::min(strlen(line), sizeof field - 1);
            // A text of 23 characters lands at offset 1 of the 24, so the second number still
            // begins at offset 12.
            memcpy(field + (sizeof field - 1 - len), line, len);
          }
          ok = ok && geom_field_float(field, VESK_FLOAT_WIDTH, &e[2 * a]) &&
               geom_field_float(field + VESK_FLOAT_WIDTH, VESK_FLOAT_WIDTH, &e[2 * a + 1]);
          if (!ok) {
            CX_FAIL(CXE_READ, fn, "Reading geom file: id lines");
            return Cx_err;
          }
        }
      }
      EXmin = e[0];
      EXmax = e[1];
      EYmin = e[2];
      EYmax = e[3];
      EZmin = e[4];
      EZmax = e[5];
      continue;
    }
    if (is_word(w, "part")) {
      if (!fp->seek(pos)) {
        CX_FAIL(CXE_READ, fn, binary ? "Reading geom id line" : "Reading geom file: id lines");
        return Cx_err;
      }
      break;
    }
    // Here a coordinates line comes before any part, which the error reports as the regular
    // format.
    if (is_word(w, "coordinates")) {
      CX_FAIL(CXE_READ, fn, "geom file: Is Regular corvexa, instead of Vesk format");
      return Cx_err;
    }
    CX_FAIL(CXE_READ, fn, "Reading geom file: id or extent lines");
    return Cx_err;
  }
  print_id_check();
  return 0;
}

namespace {

// Vesk labels follow the part line.
int vesk_label(const GeomWords&, GeomStream* fp, int first, int* label) {
  int32_t v = 0;
  if (read_label(fp, &v)) {
    CX_FAIL(CXE_READ, "al_set_geom_part_ptr", "error reading geom file: part number");
    return Cx_err;
  }
  // the label sizes the label map; one outside it (or past the first pass's) has no entry
  if (!label_in_range(v) || (!first && v > Largest_ext_part_number)) {
    printf("error, part label %d outside 0 to %d\n", v, first ? MAX_PART_LABEL : Largest_ext_part_number);
    // The message above only prints, so the code is set by hand; without it the return value could
    // be 0 and pass for success.
    Cx_err = CXE_BUFFERED;
    return Cx_err;
  }
  *label = v;
  return 0;
}

}  // namespace

// Runs the shared pointer pass with the Vesk hooks: vesk_label reads the number after a part line
// and al_within_part passes the part's sections. The stream must stand on the first part line.
// End_seen is shared with al_within_part, so an "END" met inside a part also ends this pass.
int al_set_geom_part_ptr(GeomStream* fp, int first) {
  static const char* const fn = "al_set_geom_part_ptr";
  const PartPointerHooks hooks{vesk_label, al_within_part,
                               fp->binary() ? "Reading geom part line" : "Reading geom file, part lines", &End_seen,
                               false, false};
  int n = 0;
  if (pass_part_pointers(fp, first, fn, hooks, &n)) return Cx_err;
  if (geom_ptrs_finish(n, fn, "Geom_ptrs")) return Cx_err;
  return 0;
}

// Positions the file at the step and runs the pointer pass. The order is fixed by the file:
// description, id lines and extents, then parts. With first at 0 an existing Geom_ptrs is filled
// again instead of being started anew.
int al_set_corvexa_geometry_pointers(GeomStream* fp, int first, int step) {
  static const char* const fn = "al_set_corvexa_geometry_pointers";
  if (fseek_to_beg_byte_of_tstep_data(fp->file(), 0, 0, step) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Setting T1file.set[%d]->tstep[%d].modl_begoff[0]", T1file.modl_geom_set,
             step);
    CX_ERROR(fn, Cx_err_msg);
    // A failed seek must not come back as 0, which the callers take for success.
    if (!Cx_err) Cx_err = CXE_SEEK;
    return Cx_err;
  }
  if (readcorvexa_file_descrip(first, fp, fp->storage(), 0, 0, 0)) return Cx_err ? Cx_err : CXE_READ;
  if (al_load_id_and_extents(first, fp)) return Cx_err;
  if ((first || !Geom_ptrs) && geom_ptrs_begin(fn)) return Cx_err;
  int rc = al_set_geom_part_ptr(fp, first);
  if (rc) return rc;
  // the builder re-scans when the time it builds for differs from the one the offsets were taken at
  Ptrs_time = get_tspan_cur_time(0, 0);
  return 0;
}

namespace {

// An empty ASCII description leaves the row's text as it was (empty on a first pass).
void vesk_describe(char* line, bool binary, int, PBUILD& row) {
  char desc[PBUILD_DESC_KEEP + 1];
  geom_trim_copy(line, desc, sizeof desc);
  if (binary || desc[0]) snprintf(row.desc, sizeof row.desc, "%s", desc);
  // Cleared before the sections are read, so a re-scan does not keep the node count or block kind
  // of the step read before when a part no longer has that section.
  row.iblank = 0;
  row.vesk_nnodes = 0;
  row.vesk_block_kind = VESK_CURVILINEAR;
}

int vesk_pass_elements(int t, int32_t m, GeomStream* fp) {
  return pass_element_section(t, m, fp, "error seeking past elements in geometry file\n");
}

int vesk_row_coordinates(GeomStream* fp, int first, int r) {
  int32_t n = 0;
  if (fp->read_count(&n) || n < 0) {
    printf("error reading geom file: number of part coordinates\n");
    return 3;
  }
  Pbuild[r].vesk_nnodes = n;
  // The 0 keeps the part from being announced again, since the pointer pass has printed it.
  return al_skip_part_coords(n, fp, first, Pbuild[r].label, 0, r);
}

// The kind is stored in the row as well as returned, since al_get_corvexa_block_data needs it
// later to find the values without reading the block line again.
int vesk_block_kind(const GeomWords& w, int* iblanked, PBUILD& row) {
  row.vesk_block_kind = block_kind(w, iblanked);
  return row.vesk_block_kind;
}

int vesk_skip_block(const int32_t d[3], int iblanked, GeomStream* fp, int first, int* summary, int kind) {
  return al_skip_block_coords_but(d[0], d[1], d[2], iblanked, fp, first, summary, kind);
}

}  // namespace

int al_load_element_info_for_part(int first, GeomStream* fp, int r) {
  // a count of 0 or less is an empty section
  static const PartBuildHooks hooks{vesk_describe,   vesk_pass_elements, vesk_row_coordinates, vesk_block_kind,
                                    vesk_skip_block, true,               "error seekingback to part in geometry file\n"};
  return pass_part_build_row(first, fp, r, hooks);
}

namespace {

// Vesk labels follow the part line.
int vesk_row_label(const GeomWords&, GeomStream* fp, int* label) {
  int32_t v = 0;
  if (read_label(fp, &v)) {
    printf("error reading geom file: part number\n");
    return 3;
  }
  // Labels index a map whose size was settled by the first pass, so a part that first appears in a
  // later step has no entry and is refused.
  if (v < 0 || v >= Extpn_to_filepn_size) {
    printf("error, part label %d is not in the first step's file\n", v);
    return 7;
  }
  *label = v;
  return 0;
}

}  // namespace

int al_load_part_build_info(GeomStream* fp, int first) {
  return pass_part_build_list(fp, first, "al_load_part_build_info", vesk_row_label, al_load_element_info_for_part);
}

// The build pass seeks by the pointers, so it runs only after the pointer pass has succeeded. A
// failure status goes back unchanged.
int al_summarize_open(GeomStream* fp, int first, int step) {
  int status = al_set_corvexa_geometry_pointers(fp, first, step);
  if (status) {
    if (Cva_check) fprintf(stderr, "CVA_CHECK: Trouble loading geometry pointers!!\n");
    return status;
  }
  status = al_load_part_build_info(fp, first);
  if (status) {
    if (Cva_check) fprintf(stderr, "CVA_CHECK: Trouble loading part building info!!\n");
    return status;
  }
  Zomp2d = 0;
  if (first) ds_query();
  return 0;
}

// Opens the geometry file of a step and scans it with both passes. Returns 0, CXE_OPEN when the
// file cannot be opened, or the status of the scan that failed.
int al_corvexa_geometry_summary(const char* name, int first, int step) {
  printf("==> Corvexa Data Type: Vesk\n");
  if (first) {
    summary_first_pass_setup("al_corvexa_geometry_summary");
    // extents left by an earlier dataset would pass for this file's; zero asks for them anew
    EXmin = EXmax = EYmin = EYmax = EZmin = EZmax = 0.0f;
  }
  char path[FILENAME_BUF] = {};
  snprintf(path, sizeof path, "%s", name);
  fix_filename_path(path);
  // an empty name would resolve to the data directory itself
  FILE* f = name[0] ? fopen(path, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "Error opening %s\n", path);
    return CXE_OPEN;
  }
  GeomStream gs(f, BinC, SwapBytes != 0);
  int status = al_summarize_open(&gs, first, step);
  // The stream works on f, so f stays open until the scan is over and is closed whatever the
  // status.
  fclose(f);
  // Only a first scan that went through entirely is accepted.
  if (first && status == 0) summary_accepted();
  return status;
}

namespace {

// Moves to the first coordinate value of the block of a row; false when the header items
// cannot be passed.
bool position_at_block_values(GeomStream* fp, int row) {
  if (!fp->seek(Geom_ptrs[row])) return false;
  if (fp->binary()) return fp->skip(fp->storage() == STORAGE_FORTRAN_BINARY ? VESK_BLOCK_HEAD_F : VESK_BLOCK_HEAD_C);
  char line[GEOM_LINE_BUF];
  // The five lines are the part line, its number, the description, the block line and the i, j, k
  // line. In binary the same items have a fixed size and are skipped in one step.
  for (int item = 0; item < 5; ++item)
    if (fp->read_text(line)) return false;
  return true;
}

bool block_row(int row) {
  // Checks the row against both tables, since the readers below index Geom_ptrs and Pbuild with
  // it.
  return Pbuild && Geom_ptrs && row >= 1 && row <= Numparts_available && row < Geom_ptrs_size &&
         (Pbuild[row].kind == PBUILD_BLOCK || Pbuild[row].kind == PBUILD_IBLANKED);
}

}  // namespace

// Reads component comp (0 x, 1 y, 2 z) of a block into TA.scal.p[1..n], one value per node; the
// two compact kinds are spread out over the grid. The values stay there only until the scratch
// array is used again. Returns 1 when memory fails and 3 on other failures.
int al_get_corvexa_block_data(GeomStream* fp, int row, int comp) {
  if (comp < 0 || comp > 2 || !block_row(row)) return 3;
  const PBUILD& pb = Pbuild[row];
  int d[3] = {pb.count[0], pb.count[1], pb.count[2]};
  int kind = pb.vesk_block_kind;
  int64_t n = geom_block_nodes(d[0], d[1], d[2]);
  if (n < 0) return 3;
  bool binary = fp->binary();
  if (!position_at_block_values(fp, row)) {
    printf(binary ? "error seeking past block line and ijk line in geom file\n"
                  : "error reading block line and ijk line in geometry file\n");
    return 3;
  }
  if (comp == 0)
    printf(pb.kind == PBUILD_IBLANKED ? "<Reading iblanked block, %d x %d x %d>\n" : "<Reading block, %d x %d x %d>\n",
           d[0], d[1], d[2]);
  // One entry more than the nodes, as the values start at index 1.
  if (!scratch(T_SCAL, n + 1)) {
    printf("E> Error allocating T_SCAL in get_corvexa_block_data\n");
    return 1;
  }
  if (n == 0) return 0;
  // values stored for this component, and how many come before it
  int64_t count = n, before = comp * n;
  if (kind == VESK_RECTILINEAR) {
    count = d[comp];
    // In a 10 x 20 x 30 block the z values come after 10 + 20 = 30 others and are 30 in number.
    before = comp == 0 ? 0 : comp == 1 ? d[0] : static_cast<int64_t>(d[0]) + d[1];
  } else if (kind == VESK_UNIFORM) {
    // The six values are read for any component, because both the start and the spacing are needed
    // and they share one record.
    count = VESK_UNIFORM_VALUES;
    before = 0;
  }
  int t = 0;
  bool moved;
  if (binary) {
    // Each earlier component has a record of its own, so its marks are passed too: z of a 100-node
    // curvilinear block lies 800 bytes and two frames further on.
    int records_before = kind == VESK_UNIFORM ? 0 : comp;
    moved = fp->skip(4 * before + records_before * static_cast<int64_t>(frame(fp)));
  } else {
    t = line_end(fp, VESK_FLOAT_WIDTH);
    moved = t != 0 && fp->skip(before * (VESK_FLOAT_WIDTH + t));
  }
  if (!moved) {
    printf("error seeking past coord components in geom file\n");
    return 3;
  }
  int64_t need = binary ? record_bytes(fp, count, 1) : count * (VESK_FLOAT_WIDTH + t) - 1;
  if (fp->bytes_left() < need) {
    printf(binary ? "error reading block node coord component\n" : "Error reading block coords\n");
    return 3;
  }
  float* out = TA.scal.p;
  if (kind == VESK_CURVILINEAR) {
    int rc = binary ? fp->read_floats(out + 1, n) : read_ascii_float_lines(fp, n, t, out + 1);
    if (rc) {
      printf(binary ? "error reading block node coord component\n" : "Error reading block coords\n");
      return 3;
    }
    return 0;
  }
  // The compact kinds are read into a separate vector, since the loops below write the full set of
  // nodes into the scratch array.
  std::vector<float> vec(static_cast<size_t>(count));
  int rc = binary ? fp->read_floats(vec.data(), count) : read_ascii_float_lines(fp, count, t, vec.data());
  if (rc) {
    if (!binary)
      printf("Error reading block coords\n");
    else
      printf(kind == VESK_UNIFORM ? "error reading block node coord uniform delta info\n"
                                  : "error reading block node coord component vector\n");
    return 3;
  }
  // Nodes are numbered with i running fastest, then j, then k, so v just counts up through the
  // three loops.
  int64_t v = 1;
  for (int c = 0; c < d[2]; ++c)
    for (int b = 0; b < d[1]; ++b)
      for (int a = 0; a < d[0]; ++a, ++v) {
        int plane = comp == 0 ? a : comp == 1 ? b : c;
        // Rectilinear takes the plane's own value. Uniform has the three starts first and the
        // three spacings after them: start 1, spacing 0.5 and plane 4 give 1 + 4 * 0.5 = 3.
        out[v] = kind == VESK_RECTILINEAR ? vec[static_cast<size_t>(plane)]
                                          : vec[static_cast<size_t>(comp)] +
                                                static_cast<float>(plane) * vec[static_cast<size_t>(comp + 3)];
      }
  return 0;
}

// Reads the iblank integers of a block into TA.newid.p[0..n-1], counted from 0 unlike the
// coordinates. For a block that is not iblanked it returns 0 and leaves the array alone, so a
// caller has to look at the kind before using the values.
int al_get_corvexa_block_data_iblanking(GeomStream* fp, int row) {
  if (!block_row(row)) return 3;
  const PBUILD& pb = Pbuild[row];
  if (pb.kind != PBUILD_IBLANKED) return 0;
  int d[3] = {pb.count[0], pb.count[1], pb.count[2]};
  int64_t n = geom_block_nodes(d[0], d[1], d[2]);
  if (n < 0) return 3;
  bool binary = fp->binary();
  if (!position_at_block_values(fp, row)) {
    printf(binary ? "error seeking past block line and ijk line in geom file\n"
                  : "error reading block line & ijk line in geometry file\n");
    return 3;
  }
  if (!scratch(T_NEWID, n + 1)) {
    printf("E>Error allocating T_NEWID,al_get_corvexa_block_data_iblanking\n");
    return 1;
  }
  // The integers follow the coordinates, whose length depends on the block kind.
  if (!pass_block_coords(fp, pb.vesk_block_kind, d[0], d[1], d[2], n)) {
    printf(binary ? "error seeking past block coords in geometry file\n" : "error seeking past block coords in geom file\n");
    return 3;
  }
  if (n == 0) return 0;
  if (binary) {
    if (fp->bytes_left() < record_bytes(fp, n, 1) || fp->read_ints(TA.newid.p, n)) {
      printf("error reading block iblanking\n");
      return 3;
    }
    return 0;
  }
  int t = line_end(fp, VESK_INT_WIDTH);
  if (t == 0 || read_ascii_int_lines(fp, n, 1, t, TA.newid.p)) {
    printf("Error reading block coords\n");
    return 3;
  }
  return 0;
}

namespace {

#ifdef CORVEXA_WIDE_LANES
// Tells widen_lanes below that the kernel is compiled in; whether it runs is decided by
// Wide_lanes.
#define VESK_AVX2_KERNEL 1
// Minimum and maximum of n big-endian or native floats, 16 lanes at a time; the caller checks
// that the processor has AVX2. Leaves the last n % 16 values to the caller; returns how many
// it took.
__attribute__((target("avx2"))) int64_t minmax_avx2(const uint32_t* w, int64_t n, bool swap, float* lo, float* hi) {
  // Each lane starts from the caller's current extent, so *lo and *hi must be set beforehand. Two
  // registers for each bound take 16 values a round.
  __m256 a0 = _mm256_set1_ps(*lo), a1 = a0, b0 = _mm256_set1_ps(*hi), b1 = b0;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 8));
    if (swap) {
      x0 = reverse_words_in(x0);
      x1 = reverse_words_in(x1);
    }
    __m256 f0 = _mm256_castsi256_ps(x0), f1 = _mm256_castsi256_ps(x1);
    // The order of the operands matters: when one is NaN the instruction returns the second, so a
    // NaN in the data leaves the running bound as it was, like the comparison in the scalar loop.
    a0 = _mm256_min_ps(f0, a0);
    a1 = _mm256_min_ps(f1, a1);
    b0 = _mm256_max_ps(f0, b0);
    b1 = _mm256_max_ps(f1, b1);
  }
  float la[16], hb[16];
  _mm256_storeu_ps(la, a0);
  _mm256_storeu_ps(la + 8, a1);
  _mm256_storeu_ps(hb, b0);
  _mm256_storeu_ps(hb + 8, b1);
  for (int k = 0; k < 16; ++k) {
    *lo = la[k] < *lo ? la[k] : *lo;
    *hi = hb[k] > *hi ? hb[k] : *hi;
  }
  return i;
}

#endif

constexpr int64_t EXTENTS_CHUNK = 16384;  // coordinate values read at a time (fits the second cache)

struct ExtentsRun {
  // These point at the global extents, so widening an axis changes EXmin and the others directly.
  float* lo[3] = {&EXmin, &EYmin, &EZmin};
  float* hi[3] = {&EXmax, &EYmax, &EZmax};
  // The first value of an axis replaces the extents instead of widening them. Otherwise the zeros
  // they are reset to would count as data, and values from 5 to 9 would give 0 to 9.
  bool seeded[3] = {false, false, false};
  void widen(int axis, const float* v, int64_t n) {
    widen_lanes<false>(axis, reinterpret_cast<const uint32_t*>(v), n);
  }
  // Values as 4-byte words, reversed first when SWAP. With SSE2, eight lanes at a time in two
  // pairs of vector registers; the extents stay in locals, as they are globals the values could
  // alias. The minimum keeps its first operand only where it is smaller, as x < a ? x : a does.
  template <bool SWAP>
  void widen_lanes(int axis, const uint32_t* w, int64_t n) {
    // Returns before w[0] is read for the first extent.
    if (n <= 0) return;
    if (!seeded[axis]) {
      *lo[axis] = *hi[axis] = scalar_value<SWAP>(w[0]);
      seeded[axis] = true;
    }
    float lo_v = *lo[axis], hi_v = *hi[axis];
    // The stages share i and each goes on where the one before stopped: of 45 values AVX2 takes
    // 32, SSE2 the next 8 and the last loop 5. A stage that is not built or not enabled leaves its
    // values to the next.
    int64_t i = 0;
#if defined(VESK_AVX2_KERNEL)
    if (Wide_lanes) i = minmax_avx2(w, n, SWAP, &lo_v, &hi_v);
#endif
#if defined(__SSE2__)
    __m128 a0 = _mm_set1_ps(lo_v), a1 = a0, b0 = _mm_set1_ps(hi_v), b1 = b0;
    for (; i + 8 <= n; i += 8) {
      __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
      __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 4));
      if (SWAP) {
        // SSE2 has no byte shuffle, so a word is reversed in two steps: its 16-bit halves are
        // swapped here, then the bytes in each half below. 0x11223344 becomes 0x33441122 and then
        // 0x44332211.
        x0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x0, 0xB1), 0xB1);
        x1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x1, 0xB1), 0xB1);
        x0 = _mm_or_si128(_mm_slli_epi16(x0, 8), _mm_srli_epi16(x0, 8));
        x1 = _mm_or_si128(_mm_slli_epi16(x1, 8), _mm_srli_epi16(x1, 8));
      }
      __m128 f0 = _mm_castsi128_ps(x0), f1 = _mm_castsi128_ps(x1);
      a0 = _mm_min_ps(f0, a0);
      a1 = _mm_min_ps(f1, a1);
      b0 = _mm_max_ps(f0, b0);
      b1 = _mm_max_ps(f1, b1);
    }
    float la[8], hb[8];
    _mm_storeu_ps(la, a0);
    _mm_storeu_ps(la + 4, a1);
    _mm_storeu_ps(hb, b0);
    _mm_storeu_ps(hb + 4, b1);
    // Folds the eight lanes into one pair of bounds, which the last loop carries on with.
    for (int k = 0; k < 8; ++k) {
      lo_v = la[k] < lo_v ? la[k] : lo_v;
      hi_v = hb[k] > hi_v ? hb[k] : hi_v;
    }
#endif
    for (; i < n; ++i) {
      float x = scalar_value<SWAP>(w[i]);
      lo_v = x < lo_v ? x : lo_v;
      hi_v = x > hi_v ? x : hi_v;
    }
    *lo[axis] = lo_v;
    *hi[axis] = hi_v;
  }
  template <bool SWAP>
  static float scalar_value(uint32_t x) {
    if (SWAP) x = __builtin_bswap32(x);
    float f;
    memcpy(&f, &x, 4);
    return f;
  }
  // One binary record of n floats read piece by piece into `buf` (chunk values), each piece
  // reversed and compared while it is still in cache. False on a short read.
  bool widen_record(GeomStream* fp, int axis, int64_t n, uint32_t* buf, int64_t chunk) {
    // Holds the 4-byte marks around a Fortran record, which are read only to get past them.
    char frame_word[4];
    bool fortran = fp->storage() == STORAGE_FORTRAN_BINARY;
    if (fortran && !fp->read_bytes(frame_word, 4)) return false;
    // A record of 40000 values with a chunk of 16384 is read as 16384, 16384 and 7232. The chunk
    // must be above 0 or the loop would not move on.
    for (int64_t at = 0; at < n; at += chunk) {
      int64_t len = n - at < chunk ? n - at : chunk;
      if (!fp->read_bytes(reinterpret_cast<char*>(buf), 4 * len)) return false;
      if (fp->swapping())
        widen_lanes<true>(axis, buf, len);
      else
        widen_lanes<false>(axis, buf, len);
    }
    return !fortran || fp->read_bytes(frame_word, 4);
  }
};

// Widens the extents by the coordinates of one unstructured part, found through the offset in its
// row. The caller has made sure that the part has nodes.
int part_coords_extents(GeomStream* fp, const PBUILD& row, ExtentsRun* run) {
  int64_t n = row.vesk_nnodes;
  if (!fp->seek(row.vesk_coord_offset)) {
    printf("error seeking to part coords in geometry file\n");
    return 3;
  }
  static const char* const fails[3] = {"error reading geom file: x coords\n", "error reading geom file: y coords\n",
                                       "error reading geom file: z coords\n"};
  if (fp->binary()) {
    // All three records are checked at once, before scratch memory is taken.
    if (fp->bytes_left() < record_bytes(fp, n, 3)) {
      printf("%s", fails[0]);
      return 3;
    }
    int64_t chunk = n < EXTENTS_CHUNK ? n : EXTENTS_CHUNK;
    if (!scratch(T_SCAL, chunk + 1)) return 1;
    // The scratch floats serve as raw words here, because the bytes are put in order only while
    // the values are compared.
    auto* words = reinterpret_cast<uint32_t*>(TA.scal.p);
    for (int c = 0; c < 3; ++c) {
      if (!run->widen_record(fp, c, n, words, chunk)) {
        printf("%s", fails[c]);
        return 3;
      }
    }
    return 0;
  }
  // Measured on the first x line, where the seek has left the stream, and used for the y and z
  // lines too.
  int t = line_end(fp, VESK_FLOAT_WIDTH);
  if (t == 0) {
    printf("Error reading coordinates\n");
    return 7;
  }
  if (fp->bytes_left() < 3 * n * (VESK_FLOAT_WIDTH + t) - 1) {
    printf("Error reading coordinates\n");
    return 7;
  }
  if (!scratch(T_SCAL, n + 1)) return 1;
  for (int c = 0; c < 3; ++c) {
    if (read_ascii_float_lines(fp, n, t, TA.scal.p)) {
      printf("Error reading coordinates\n");
      return 7;
    }
    run->widen(c, TA.scal.p, n);
  }
  return 0;
}

}  // namespace

// Works out the extents from the coordinates of the listed parts and blocks. Without the two
// tables it reports success with extents of zero. After a failure the extents cover only what was
// read until then.
int al_get_extents_open(GeomStream* fp) {
  EXmin = EXmax = EYmin = EYmax = EZmin = EZmax = 0.0f;
  if (!Pbuild || !Geom_ptrs) return 0;
  ExtentsRun run;
  static const char* const fails[3] = {"error reading block coordinate x component\n",
                                       "error reading block coordinate y component\n",
                                       "error reading block coordinate z component\n"};
  for (int r = 1; r <= Numparts_available && r < Pbuild_rows; ++r) {
    const PBUILD& row = Pbuild[r];
    if (row.kind == PBUILD_UNSTRUCTURED) {
      if (row.vesk_nnodes <= 0) continue;
      int rc = part_coords_extents(fp, row, &run);
      if (rc) return rc;
      continue;
    }
    int64_t n = geom_block_nodes(row.count[0], row.count[1], row.count[2]);
    if (n <= 0) continue;
    for (int c = 0; c < 3; ++c) {
      int rc = al_get_corvexa_block_data(fp, r, c);
      if (rc) {
        printf("%s", fails[c]);
        // A memory failure keeps its code 1; any other becomes 3.
        return rc == 1 ? 1 : 3;
      }
      // Block values begin at index 1 of the scratch array.
      run.widen(c, TA.scal.p + 1, n);
    }
  }
  return 0;
}

// Opens the geometry file of the current step and works out its extents. No scan is made here, so
// the offsets in Geom_ptrs and Pbuild must already suit that file.
int al_get_extents() {
  EXmin = EXmax = EYmin = EYmax = EZmin = EZmax = 0.0f;
  // The cast drops the fraction, so at step 2.7 the file of step 2 is read.
  int step = static_cast<int>(get_tspan_cur_step(0, 0));
  char name[FILENAME_BUF] = {};
  if (fix_name(Modl_geom_name, step, name, get_tset_index(0, 0), T1file.modl_geom_set) == -1) return CXE_OPEN;
  fix_filename_path(name);
  FILE* f = name[0] ? fopen(name, "rb") : nullptr;
  if (!f) return CXE_OPEN;
  GeomStream gs(f, BinC, SwapBytes != 0);
  int rc = al_get_extents_open(&gs);
  fclose(f);
  return rc;
}

// ---- part builder -----------------------------------------------------------------------------

namespace {

constexpr int NSIDED = PBUILD_COUNTS - 1;
constexpr int FIXED_TYPES = PBUILD_COUNTS - 1;   // point .. hexa20
constexpr int PROGRESS_LINES = 10000;           // elements between ASCII progress lines

const char* const Type_names[PBUILD_COUNTS] = {"point",   "bar2",     "bar3",      "tria3",    "tria6",    "quad4",
                                               "quad8",   "tetra4",   "tetra10",   "pyramid5", "pyramid13", "penta6",
                                               "penta15", "hexa8",    "hexa20",    "nsided"};

int Elem_id_counter = 1;   // ids the server assigns, from 1 in every part

// Reads m ints of one binary record (or ASCII lines of one 10-wide field each) into out.
int read_int_column(GeomStream* fp, int64_t m, int32_t* out, int* t_out) {
  // Returns 3 for a short binary record or an ASCII line ending that cannot be measured, and 7
  // when the ASCII block itself cannot be read.
  if (fp->binary()) {
    if (fp->bytes_left() < record_bytes(fp, m, 1)) return 3;
    return fp->read_ints(out, m);
  }
  int t = line_end(fp, VESK_INT_WIDTH);
  if (t == 0) return 3;
  // Handed back so that the next block of the section need not be measured; a binary read leaves
  // it as it was.
  if (t_out) *t_out = t;
  return read_ascii_int_lines(fp, m, 1, t, out) ? 7 : 0;
}

// Reads m rows of `nodes` node numbers into rows r.. of ele_con[t]: binary straight into the
// rows (one read when they lie end to end), ASCII through the text block.
int read_fixed_rows(GeomStream* fp, PART* p, int t, int r, int m, int* t_line) {
  const int nodes = Conmany[t];
  int32_t** rows = p->ele_con[t];
  if (fp->binary()) {
    if (fp->bytes_left() < record_bytes(fp, static_cast<int64_t>(m) * nodes, 1)) return 3;
    // With 8 nodes and 3 elements the rows lie end to end when the third begins 16 numbers after
    // the first. The single read also needs no handling of marks here, as read_ints takes a whole
    // record.
    bool end_to_end = rows[r + m - 1] == rows[r] + static_cast<ptrdiff_t>(m - 1) * nodes;
    if (end_to_end) return fp->read_ints(rows[r], static_cast<int64_t>(m) * nodes);
    // rows wider than the type: one record read piece by piece
    char frame_word[4];
    bool fortran = fp->storage() == STORAGE_FORTRAN_BINARY;
    if (fortran && !fp->read_bytes(frame_word, 4)) return 3;
    // A second stream on the same file, marked as C binary so that each small read expects no
    // record marks. Both streams move the one file position, so the closing mark is next for fp.
    GeomStream plain(fp->file(), STORAGE_C_BINARY, fp->swapping());
    for (int e = 0; e < m; ++e)
      if (plain.read_ints(rows[r + e], nodes)) return 3;
    return fortran && !fp->read_bytes(frame_word, 4) ? 3 : 0;
  }
  int width = VESK_INT_WIDTH * nodes;
  // Uses the ending measured on the id lines, if there was one; 0 means that it is still unknown.
  int te = *t_line ? *t_line : line_end(fp, width);
  if (te == 0) return 3;
  int64_t per = width + te;
  if (!fp->read_section(m * per, &Text_block)) return 7;
  const char* q = Text_block.data();
  for (int e = 0; e < m; ++e, q += per) {
    for (int k = 0; k < nodes; ++k)
      if (!geom_field_int(q + k * VESK_INT_WIDTH, VESK_INT_WIDTH, &rows[r + e][k])) return 7;
    if ((e + 1) % PROGRESS_LINES == 0) printf("[Type %s Elements read... %d]\r", Type_names[t], r + e + 1);
  }
  printf("[Type %s Elements read... %d]\n", Type_names[t], m);
  return 0;
}

int node_outside(int node, int n) {
  // reported only: the part fails, the build goes on with the next one
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "node %d outside part of %d nodes", node, n);
  CX_ERROR("al_load_corvexa_unstructured_part", Cx_err_msg);
  return 7;
}

// Every node number of rows r..r+m-1 of a fixed type within 1..n.
int check_fixed_rows(const PART* p, int t, int r, int m, int n) {
  int32_t** rows = p->ele_con[t];
  // rows end to end: one pass over the block finds whether any number is out
  if (rows[r + m - 1] == rows[r] + static_cast<ptrdiff_t>(m - 1) * Conmany[t] &&
      first_int_outside(rows[r], static_cast<int64_t>(m) * Conmany[t], 1, n) < 0)
    return 0;
  // Reached when the rows lie apart or the quick pass met a number out of range. It finds the
  // first bad number for the message.
  for (int e = r; e < r + m; ++e)
    for (int k = 0; k < Conmany[t]; ++k) {
      int v = p->ele_con[t][e][k];
      if (v < 1 || v > n) return node_outside(v, n);
    }
  return 0;
}

// An n-sided section of m elements after its ids: counts, rows {n_e, nodes...}, and the faces
// cut into tria3 rows.
int read_nsided_section(GeomStream* fp, int slot, int r, int m, int n, int* tri_rows) {
  PART* p = Parts[slot];
  // Counts go to scratch first, because the connectivity cannot be split into rows without them.
  if (!scratch(T_NEWID, static_cast<int64_t>(m) + 1)) return 1;
  int t = 0;
  int rc = read_int_column(fp, m, TA.newid.p, &t);
  if (rc) {
    printf(fp->binary() ? "error reading nsided number_ofs\n" : "Error reading nsided number_ofs\n");
    return 3;
  }
  int64_t reserve = 0, sum = 0;
  for (int e = 0; e < m; ++e) {
    int ne = TA.newid.p[e];
    if (ne < 0 || ne > VESK_NSIDED_MAX) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "nsided element with %d nodes", ne);
      CX_ERROR("al_load_corvexa_unstructured_part", Cx_err_msg);
      return 7;
    }
    sum += ne;
    // Room for the triangles of one face. A simple polygon of 5 corners cuts into 3 triangles and
    // 4 rows are set aside; a face of 1 or 2 nodes still gets one row, an empty one none.
    reserve += ne >= 3 ? ne - 1 : ne >= 1 ? 1 : 0;
  }
  if (reserve > 0) {
    // Triangles from earlier n-sided sections of the part are already counted in ne, so the new
    // rows come on top of them.
    int64_t rows = reserve + p->ne[Tri03];
    if (rows > INT32_MAX) return 1;
    if (inpart_alloc(slot, ELECON, Tri03, static_cast<int>(rows), 3, 0) != 1) return 1;
    if (keep_element_ids() && inpart_alloc(slot, ELEID, Tri03, static_cast<int>(rows), 0, 0) != 1) return 1;
  }
  int32_t** rows = p->ele_con[NSIDED];
  if (fp->binary()) {
    if (fp->bytes_left() < record_bytes(fp, sum, 1)) {
      printf("error reading geom file: element connectivities\n");
      return 3;
    }
    // one record for the section, each element's numbers read into its own row
    char frame_word[4];
    bool fortran = fp->storage() == STORAGE_FORTRAN_BINARY;
    GeomStream plain(fp->file(), STORAGE_C_BINARY, fp->swapping());
    bool ok = !fortran || fp->read_bytes(frame_word, 4);
    for (int e = 0; e < m && ok; ++e) {
      // Entry 0 of an n-sided row is its node count and the node numbers follow from entry 1, so a
      // row takes ne + 1 entries.
      rows[r + e][0] = TA.newid.p[e];
      ok = plain.read_ints(rows[r + e] + 1, TA.newid.p[e]) == 0;
    }
    if (ok && fortran) ok = fp->read_bytes(frame_word, 4);
    if (!ok) {
      printf("error reading geom file: element connectivities\n");
      return 3;
    }
  } else {
    int64_t len = VESK_INT_WIDTH * sum + static_cast<int64_t>(m) * t;
    if (!fp->read_section(len, &Text_block)) {
      printf("Error reading nsided number_ofs\n");
      return 3;
    }
    const char* q = Text_block.data();
    for (int e = 0; e < m; ++e) {
      int ne = TA.newid.p[e];
      rows[r + e][0] = ne;
      for (int k = 0; k < ne; ++k)
        if (!geom_field_int(q + k * VESK_INT_WIDTH, VESK_INT_WIDTH, &rows[r + e][k + 1])) {
          printf("Error reading nsided number_ofs\n");
          return 3;
        }
      // An element's numbers fill one line, so the step to the next depends on its own count.
      q += VESK_INT_WIDTH * ne + t;
      if ((e + 1) % PROGRESS_LINES == 0) printf("[Type %s Elements read... %d]\r", Type_names[NSIDED], r + e + 1);
    }
    printf("[Type %s Elements read... %d]\n", Type_names[NSIDED], m);
  }
  // Must come before the faces are cut, as the node numbers index the coordinate arrays there.
  // Those arrays have to be filled by then, so the coordinates section must stand before this one
  // in the file.
  for (int e = r; e < r + m; ++e)
    for (int k = 1; k <= rows[e][0]; ++k)
      if (rows[e][k] < 1 || rows[e][k] > n) return node_outside(rows[e][k], n);
  // Starts at zero for each section, so that only the triangles made here are added to the part's
  // count below.
  Tot_tri_produced = 0;
  for (int e = r; e < r + m; ++e) {
    BeginPolygon();
    for (int k = 1; k <= rows[e][0]; ++k) {
      int v = rows[e][k];
      double pt[3] = {p->coords[0][v], p->coords[1][v], p->coords[2][v]};
      AddVertex(pt, v);
    }
    // Writes the triangles from row *tri_rows on; the index then moves by the number this face
    // really gave, not by the rows set aside for it.
    EndPolygon(p, *tri_rows);
    *tri_rows += Num_tri_produced;
  }
  p->ne[Tri03] += Tot_tri_produced;
  if (Origs[slot]) Origs[slot]->ne[Tri03] += Tot_tri_produced;
  p->nsided_on = 1;
  return 0;
}

// Ids of m elements (when in the file) into rows r.. of eleid[t], or passed.
int element_ids(GeomStream* fp, PART* p, int t, int r, int m, int* t_line) {
  // Ids stand before the connectivity. When they are only passed, *t_line stays 0 and
  // read_fixed_rows measures the line ending itself.
  if (!element_ids_in_file()) return 0;
  if (keep_element_ids() && p->eleid[t]) {
    int rc = read_int_column(fp, m, p->eleid[t] + r, t_line);
    if (rc) printf(fp->binary() ? "error reading geom file: element ids\n" : "Error reading element ids\n");
    return rc;
  }
  if (!pass_values(fp, m, VESK_INT_WIDTH, 1)) {
    printf("error seeking past ids in geometry file\n");
    return 3;
  }
  return 0;
}

// The coordinates section of a part of n nodes (count already read as n_file).
int part_coordinates(GeomStream* fp, PART* p, int n, int n_file) {
  // More coordinates than the listing gave would run past arrays made for n nodes. Fewer are
  // accepted, and the nodes after them are not written.
  if (n_file > n) {
    printf("Error: Number of part coordinates mismatch\n");
    return 3;
  }
  if (n_file <= 0) return 0;
  bool binary = fp->binary();
  if (node_ids_in_file()) {
    if (keep_node_ids() && p->nodeid) {
      if (read_int_column(fp, n_file, p->nodeid + 1, nullptr)) {
        printf(binary ? "error reading geom file: node ids\n" : "Error reading nodeids\n");
        return binary ? 3 : 7;
      }
    } else if (!pass_values(fp, n_file, VESK_INT_WIDTH, 1)) {
      printf("error seeking past ids in geometry file\n");
      return 3;
    }
  }
  static const char* const fails[3] = {"error reading geom file: x coords\n", "error reading geom file: y coords\n",
                                       "error reading geom file: z coords\n"};
  // Measured after the ids are behind, since it has to be a coordinate line.
  int t = binary ? 0 : line_end(fp, VESK_FLOAT_WIDTH);
  if (!binary && t == 0) {
    printf("Error reading coordinates\n");
    return 7;
  }
  for (int c = 0; c < 3; ++c) {
    if (binary) {
      if (fp->bytes_left() < record_bytes(fp, n_file, 1) || fp->read_floats(p->coords[c] + 1, n_file)) {
        printf("%s", fails[c]);
        return 3;
      }
    } else if (read_ascii_float_lines(fp, n_file, t, p->coords[c] + 1)) {
      printf("Error reading coordinates\n");
      return 7;
    }
  }
  return 0;
}

// Block readers in the form the structured loader takes.
int vesk_block_coords(GeomStream* fp, int row, int comp, std::vector<float>* values) {
  values->clear();
  int rc = al_get_corvexa_block_data(fp, row, comp);
  if (rc) return rc;
  int64_t n = geom_block_nodes(Pbuild[row].count[0], Pbuild[row].count[1], Pbuild[row].count[2]);
  // Copied out because the next component is read into the same scratch array.
  if (n > 0) values->assign(TA.scal.p + 1, TA.scal.p + 1 + n);
  return 0;
}

int vesk_block_iblank(GeomStream* fp, int row, std::vector<int32_t>* values) {
  values->clear();
  int rc = al_get_corvexa_block_data_iblanking(fp, row);
  if (rc) return rc;
  int64_t n = geom_block_nodes(Pbuild[row].count[0], Pbuild[row].count[1], Pbuild[row].count[2]);
  // The kind is tested again, since the reader reports success without filling the scratch array
  // for a plain block.
  if (n > 0 && Pbuild[row].kind == PBUILD_IBLANKED) values->assign(TA.newid.p, TA.newid.p + n);
  return 0;
}

// Runs both passes for another step with first at 0. The pointer pass goes first, as the build
// pass seeks by what it finds.
int vesk_rescan(GeomStream* fp, int step) {
  int rc = al_set_corvexa_geometry_pointers(fp, 0, step);
  return rc ? rc : al_load_part_build_info(fp, 0);
}

// The table through which the shared build and refresh code reaches the readers of this format.
const PartReaders VESK_READERS = {vesk_rescan, false, al_load_corvexa_unstructured_part, vesk_block_coords,
                                  vesk_block_iblank, true, nullptr, nullptr};

}  // namespace

// Makes the arrays of a part from the counts in its Pbuild row, then reads the part's sections
// into them. The row must match the file being read, because the file is not measured again.
// Returns 0, 1 when memory fails, and 3 or 7 on bad or short data; a failed part may be partly
// filled.
int al_load_corvexa_unstructured_part(GeomStream* fp, int slot, int row) {
  PART* p = Parts[slot];
  ORIG* o = Origs[slot];
  const PBUILD& b = Pbuild[row];
  const int n = b.vesk_nnodes;
  bool binary = fp->binary();
  Elem_id_counter = 1;
  if (n > 0) {
    // Nodes are numbered from 1, so entry 0 stays unused and n + 1 are needed.
    if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1) return 1;
    if (keep_node_ids()) {
      if (inpart_alloc(slot, NODEID, 0, n + 1, 0, 1) != 1) return 1;
      if (Node_labels == 1)
        for (int v = 1; v <= n; ++v) p->nodeid[v] = v;
    }
  }
  for (int t = 0; t < PBUILD_COUNTS; ++t) {
    int c = b.count[t];
    if (c <= 0) continue;
    p->ne[t] = c;
    if (o) o->ne[t] = c;
    if (inpart_alloc(slot, ELECON, t, c, Conmany[t], 1) != 1) return 1;
    if (keep_element_ids()) {
      if (inpart_alloc(slot, ELEID, t, c, 0, 1) != 1) return 1;
      // The counter runs on through the types: 4 tria3 elements get ids 1 to 4 and 2 quad4
      // elements after them 5 and 6.
      if (Element_labels == 1)
        for (int e = 0; e < c; ++e) p->eleid[t][e] = Elem_id_counter++;
    }
  }
  if (!fp->seek(Geom_ptrs[row])) {
    printf("error seeking to part in geometry file\n");
    return 3;
  }
  char line[GEOM_LINE_BUF];
  if (binary) {
    if (!fp->skip(fp->storage() == STORAGE_FORTRAN_BINARY ? VESK_PART_HEAD_F : VESK_PART_HEAD_C)) {
      printf("error seeking part & part descrip line in geom file\n");
      return 3;
    }
  } else if (fp->read_text(line) || fp->read_text(line) || fp->read_text(line)) {
    printf("error reading geom file, part line\n");
    return 3;
  }
  // Rows filled so far for each type. A type may come in several sections, and each goes on where
  // the last one ended.
  int loaded[PBUILD_COUNTS] = {};
  bool met_nsided = false;
  int tri_rows = 0;
  GeomWords w;
  int64_t pos = 0;
  int got = 0;
  while ((got = next_section_line(fp, line, &w, &pos)) == 0) {
    int t = geom_element_type(w.w[0]);
    if (t < 0 && strncmp(w.w[0], "coordinates", 11) == 0) {
      int32_t n_file = 0;
      if (fp->read_count(&n_file)) {
        printf("error reading geom file: number of part coordinates\n");
        return 3;
      }
      int rc = part_coordinates(fp, p, n, n_file);
      if (rc) return rc;
      continue;
    }
    if (t < 0) {
      // The line belongs to no section of this part, so it is given back and the part ends here.
      if (!fp->seek(pos)) {
        printf("error seeking back to part in geometry file\n");
        return 3;
      }
      break;
    }
    int32_t m = 0;
    if (fp->read_count(&m)) {
      printf("error reading geom file: # of elements of a type\n");
      return 3;
    }
    if (m <= 0) {
      // Fortran storage keeps the empty records of an empty section
      int rc = pass_element_section(t, m, fp, "error seeking past elements in geometry file\n");
      if (rc) return rc;
      continue;
    }
    int r = loaded[t];
    // The listing is used for tria3 because ne also counts the triangles cut from n-sided faces,
    // which are not elements of the file.
    int room = t == Tri03 ? b.count[Tri03] : p->ne[t];
    if (static_cast<int64_t>(r) + m > room) {
      printf("error, part holds more %s elements than its listing (%d)\n", Type_names[t], room);
      return 7;
    }
    int t_line = 0;
    int rc = element_ids(fp, p, t, r, m, &t_line);
    if (rc) return rc;
    if (t != NSIDED) {
      // Refuses a fixed type after an n-sided section; the opposite order is caught below.
      if (met_nsided) {
        printf("error part with nsided contains other elem types\n");
        return 3;
      }
      rc = read_fixed_rows(fp, p, t, r, m, &t_line);
      if (rc) {
        printf(binary ? "error reading geom file: element connectivities\n" : "Error reading connectivities\n");
        return rc;
      }
      rc = check_fixed_rows(p, t, r, m, n);
      if (rc) return rc;
      if (t == Tri03) tri_rows = r + m;
    } else {
      // Looked at only for the first n-sided section. After that ne holds the triangles cut from
      // its faces, and a second section would be refused because of them.
      if (!met_nsided)
        for (int f = 0; f < FIXED_TYPES; ++f)
          if (p->ne[f] > 0) {
            printf("error part with nsided contains other elem types\n");
            return 3;
          }
      met_nsided = true;
      rc = read_nsided_section(fp, slot, r, m, n, &tri_rows);
      if (rc) return rc;
    }
    loaded[t] += m;
  }
  // A value below 0 is the plain end of the data and goes on; one above 0 is an error code.
  if (got > 0) return got;
  // Set only now, so a part that failed on the way does not get its node count here.
  p->nnode = n;
  if (o) o->nnode = n;
  set_twod(slot);
  return 0;
}

int al_load_corvexa_structured_part(GeomStream* fp, int slot, int row, int new_parts,
                                    const int range[IJK_RANGE_VALUES]) {
  return load_structured_part_with(fp, slot, row, new_parts, range, VESK_READERS);
}

int al_create_corvexa_parts(const BuildRequest& req, int new_parts, GeomStream* fp, int step) {
  return build_parts_with(req, new_parts, fp, step, VESK_READERS);
}

// ---- refresh over time ------------------------------------------------------------------------

const PartReaders& vesk_readers() { return VESK_READERS; }

int al_update_corvexa_parts_conn(const char* name, int step) {
  // element ids the server assigns start again with the rebuild
  Elem_id_counter = 1;
  return rebuild_parts_conn(name, step, VESK_READERS, false);
}

int al_update_corvexa_structured_conn_by_parts(int count, const int* parts, int step, const int* const ranges[9]) {
  return rebuild_structured_by_parts(count, parts, step, ranges, VESK_READERS);
}

int al_update_corvexa_parts_coords(GeomStream* fp, int step) {
  // binary files of one step each keep the offsets of the first scan
  if (fp->storage() == STORAGE_ASCII || geom_single_file()) return al_set_corvexa_geometry_pointers(fp, 0, step);
  return 0;
}

// Reads the coordinates of a row into an existing part. Mode 0 blends them with those in the part,
// and any other mode replaces them. The components are handled one after another, so a failure at
// y leaves x already changed.
int al_read_part_coords(GeomStream* fp, int slot, int row, int mode, float frac) {
  if (!Pbuild || row < 1 || row >= Pbuild_rows || slot < 0 || slot >= MAXPART1 || !Parts[slot]) return 3;
  PART* p = Parts[slot];
  int64_t n = Pbuild[row].vesk_nnodes;
  if (n < 1) return 0;
  // a part built from a shorter listing holds fewer nodes than the step's file
  if (!p->coords || p->nnode < n) return 3;
  if (!fp->seek(Pbuild[row].vesk_coord_offset)) {
    printf("error seeking to part coords in geometry file\n");
    return 3;
  }
  static const char* const fails[3] = {"error reading geom file: x coords\n", "error reading geom file: y coords\n",
                                       "error reading geom file: z coords\n"};
  bool binary = fp->binary();
  int t = 0;
  if (!binary) {
    t = line_end(fp, VESK_FLOAT_WIDTH);
    if (t == 0) return 3;
  }
  bool blend = mode == 0;
  // A binary read that replaces goes straight into the part's arrays. The other cases need
  // scratch, to keep the old values for the blend or to hold back an ASCII block until it has been
  // read in full.
  if ((blend || !binary) && !scratch(T_SCAL, n + 1)) return 1;
  for (int c = 0; c < 3; ++c) {
    float* dst = p->coords[c] + 1;
    float* in = blend || !binary ? TA.scal.p : dst;
    if (binary) {
      if (fp->bytes_left() < record_bytes(fp, n, 1) || fp->read_floats(in, n)) {
        printf("%s", fails[c]);
        return 3;
      }
    } else if (read_ascii_float_lines(fp, n, t, in)) {
      printf("Error reading coordinates\n");
      return 7;
    }
    // With 10 in the part, 20 in the file and frac 0.25 the result is 5 + 7.5 = 12.5. The part
    // must therefore still hold the other step's coordinates when this runs.
    if (blend)
      for (int64_t v = 0; v < n; ++v) dst[v] = in[v] * frac + (1.0f - frac) * dst[v];
    else if (in != dst)
      memcpy(dst, in, static_cast<size_t>(n) * sizeof(float));
  }
  return 0;
}

// Refreshes the coordinates of the parts that were read from unstructured file parts and leaves
// the others alone. A part that fails does not stop the rest; the first failure code is returned
// at the end.
int al_update_corvexa_unstructured_parts_coords(GeomStream* fp, int /*unused*/, int mode, float frac) {
  int first_failure = 0;
  for (int s = 0; s < Numparts; ++s) {
    PART* p = Parts[s];
    if (!p || p->part_kind != 0 || p->structure != 0 || p->pframe_instance != 0) continue;
    // Rows follow the order of parts in the file, so the part's file label is turned into that
    // number first.
    int row = convert_part_num("file_lab_num", p->file_lab_num, "file_seq_num");
    if (row < 1 || row >= Pbuild_rows || Pbuild[row].kind != PBUILD_UNSTRUCTURED) continue;
    p->geom_step = get_tspan_cur_step(0, 0);
    int rc = al_read_part_coords(fp, s, row, mode, frac);
    if (rc && !first_failure) first_failure = rc;
  }
  return first_failure;
}
