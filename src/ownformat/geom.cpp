/*
 * Summarises a geometry file in three walks and serves its coordinates to the part builders. The
 * pointer pass stores the byte offsets of the node list and of the part lines in Geom_ptrs, the
 * part-information pass seeks back to those offsets to fill the Pbuild rows, and the extents pass
 * reads coordinates to bound the model. They must run in that order, because each works from
 * globals the one before has set. The section walks take hook tables, so one loop can serve
 * different file layouts. The extents pass may leave the node list or one binary block in memory,
 * tied to its file, for a later build to take.
 */
#include "ownformat/geom.h"
#include "reading/casefile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "model/activetime.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "model/structured.h"
#include "ownformat/all_local.h"
#include "ownformat/geombuild.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hugepages.h"
#include "server/threads.h"
#include "server/widelanes.h"
#include "server/server.h"

// Rows run from 1 to Numparts_available in file order, matching the entries of Geom_ptrs; row 0 is
// allocated but stays unused.
PBUILD* Pbuild = nullptr;
int Numparts_available = 0;
int Number_unodes = 0;
int Largest_ext_part_number = -1;
// Maps a part label to its Pbuild row. The array is indexed by label, so its size is the largest
// label plus one, and a label that no part carries keeps the zero it was allocated with.
int* Extpn_to_filepn = nullptr;
int Extpn_to_filepn_size = 0;
// Entry 0 is the offset just behind the "coordinates" line, where the node count stands; entry i
// from 1 up is the offset of the i-th "part" line. Entries are 32 bits wide, so a position past
// INT32_MAX is refused before it is stored.
int32_t* Geom_ptrs = nullptr;
int Geom_ptrs_size = 0;
// Analysis time the offsets in Geom_ptrs belong to. It is set once the "coordinates" line is found
// and goes back to PTRS_TIME_NONE when the id lines or that line are not as expected, so stale
// offsets are not taken for the current step.
float Ptrs_time = PTRS_TIME_NONE;
int Number_bnodes = 0;
int Number_lunodes = 0;
char Gen_desc[GEN_DESC_LINES][GEN_DESC_LEN] = {};
int Num_desc_lines = 0;
char Elem_desc[ELEM_DESC_ROWS][ELEM_DESC_LEN] = {};
// Runs parallel to Elem_desc: entry r is the element total of the type named in row r, for the
// first Num_elem_types rows.
int Num_of_type[ELEM_DESC_ROWS] = {};
int Num_elem_types = 0;
int Tot_num_elements = 0;
// Starts at 1 for a new dataset and is cleared by the first z that differs from the reference in
// Zomp2d_zval; nothing in the walk sets it back to 1.
int Zomp2d = 1;
float Zomp2d_zval = ZOMP2D_UNKNOWN;
// Codes for ids are 0 off, 1 assign and 2 given. "ignore" also has code 2 and is told apart by the
// matching Ignore flag.
int Node_labels = 0;
int Element_labels = 0;
int Ignore_node = 0;
int Ignore_element = 0;

// Nodes per element, indexed by element type. Its order must match Type_names and the index
// geom_element_type returns: entry 13 is hexa8 with 8 nodes. A changed order would make the
// section sizes wrong and every later seek in the part would miss.
const int Conmany_geom[PBUILD_COUNTS] = {1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20, 13};

namespace {

const char* const Type_names[PBUILD_COUNTS] = {"point",   "bar2",      "bar3",   "tria3",   "tria6", "quad4",
                                               "quad8",   "tetra4",    "tetra10", "pyramid5", "pyramid13",
                                               "penta6",  "penta15",   "hexa8",  "hexa20",  "nsided"};

// These widths are columns without the line ending. The ending may be one or two characters, so it
// is measured in the file and added wherever a size is worked out.
constexpr int NODE_LINE_WIDTH = 36;        // x, y, z as 12 columns each
constexpr int ID_WIDTH = 8;                // an id or a node number field
constexpr int COORD_WIDTH = 12;
constexpr int COORDS_PER_LINE = 6;         // block coordinates
constexpr int IBLANKS_PER_LINE = 10;
constexpr int COORD_LINE_WIDTH = COORD_WIDTH * COORDS_PER_LINE;
constexpr int IBLANK_LINE_WIDTH = ID_WIDTH * IBLANKS_PER_LINE;

// Set by the section walk or the part walk, whichever meets the line, and tested by the part
// walk's loop, so an "END" found inside a part also ends the outer loop. The part walk clears it
// before it starts.
int End_of_geometry = 0;                   // "END" met in single-file mode

bool fits_offset(int64_t off) { return geom_fits_offset(off); }
int64_t block_nodes(int i, int j, int k) { return geom_block_nodes(i, j, k); }

// Bytes of x, y and z of n nodes with a line ending of e characters. Each component starts on a
// new line, so the rounding to lines is done per component and then tripled. For n = 8 and e = 1
// there is one full line of 73 bytes and a short one of 2 x 12 + 1 = 25, so 98 per component and
// 294 in all.
int64_t ascii_block_coord_bytes(int64_t n, int e) {
  int64_t per = (n / COORDS_PER_LINE) * (COORD_LINE_WIDTH + e) +
                (n % COORDS_PER_LINE ? COORD_WIDTH * (n % COORDS_PER_LINE) + e : 0);
  return 3 * per;
}

// The same rule for one list of 8-column values, ten to a line. For n = 25 and e = 1 that is 2 x
// 81 + 41 = 203 bytes. A count that fills its last line adds no short line.
int64_t ascii_iblank_bytes(int64_t n, int e) {
  return (n / IBLANKS_PER_LINE) * (IBLANK_LINE_WIDTH + e) +
         (n % IBLANKS_PER_LINE ? ID_WIDTH * (n % IBLANKS_PER_LINE) + e : 0);
}

// Reads a part label word; false when it is out of range.
bool parse_label(const char* word, int* label) {
  char* end = nullptr;
  long long v = strtoll(word, &end, 10);
  if (end == word) v = 0;  // no digits: label 0, never offered
  // strtoll clamps a number too long for 64 bits to the limit of its type, so such a word fails
  // this range test as well. The label later serves as an array index, which is why negative
  // values are refused here.
  if (v < 0 || v > MAX_PART_LABEL) return false;
  *label = static_cast<int>(v);
  return true;
}

int read_dims(GeomStream* fp, int32_t dims[3]) {
  return fp->binary() ? fp->read_ints(dims, 3) : fp->read_ascii_ints(dims, 3);
}

}  // namespace

// Number of rows allocated in Pbuild, row 0 included. It stays at the size made from the first
// pass, while Numparts_available follows the step last scanned, so it is this count that limits
// later steps.
int Pbuild_rows = 0;

// Offsets are kept as 32-bit integers in Geom_ptrs, so a position counts as usable only from 0 to
// INT32_MAX.
bool geom_fits_offset(int64_t off) { return off >= 0 && off <= INT32_MAX; }

// Returns -1 for a negative dimension or a product beyond 32 bits, and 0 when a dimension is zero.
// The product of two ints fits in 64 bits, so only the third factor needs the overflow check. A
// block of 50000 x 50000 x 1 gives 2,500,000,000 and is refused.
int64_t geom_block_nodes(int i, int j, int k) {
  if (i < 0 || j < 0 || k < 0) return -1;
  int64_t n = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(i) * j, k, &n)) return -1;
  return n > INT32_MAX ? -1 : n;
}

bool geom_more_data(GeomStream* fp) {
  if (!fp->binary()) return !fp->at_end();
  // The C library reports end of file only after a read has failed, so a binary file is probed by
  // reading one byte and pushing it back. The position is unchanged for the caller, which usually
  // asks for it next.
  int c = getc(fp->file());
  if (c == EOF) return false;
  ungetc(c, fp->file());
  return true;
}

// Takes the third word of an id line, so the caller must have seen at least three words. A word
// that is none of the four leaves *code as it was but still clears *ignore.
void apply_id_mode(const GeomWords& w, int* code, int* ignore) {
  *ignore = 0;
  const char* m = w.w[2];
  if (strcmp(m, "off") == 0) {
    *code = 0;
  } else if (strcmp(m, "assign") == 0) {
    *code = 1;
  } else if (strcmp(m, "given") == 0) {
    *code = 2;
  } else if (strcmp(m, "ignore") == 0) {
    *code = 2;
    *ignore = 1;
  }
}


// Compares exactly, without a tolerance. The first z becomes the reference and is not itself
// tested: 0, 0, 0.5 leaves the reference at 0 and clears Zomp2d at the third value. A NaN differs
// from everything and so clears it too.
void planar_test(float z) {
  if (Zomp2d_zval == ZOMP2D_UNKNOWN)
    Zomp2d_zval = z;
  else if (z != Zomp2d_zval)
    Zomp2d = 0;
}

// One file holds the model geometry of many steps: no format record, "END" ends a step.
bool geom_single_file() { return Data_format == 10 && T1file.single_file && T1file.modl_geom_set > 0; }

// Writes the row field by field instead of copying the struct, so padding does not reach the
// output. The integers keep the byte order of the machine. The order of fields here must stay the
// same as in pbuild_row_from_bytes.
void pbuild_row_to_bytes(const PBUILD& row, unsigned char out[PBUILD_ROW_BYTES]) {
  unsigned char* p = out;
  auto put = [&p](int32_t v) {
    memcpy(p, &v, 4);
    p += 4;
  };
  put(row.label);
  memcpy(p, row.desc, PBUILD_DESC_LEN);
  p += PBUILD_DESC_LEN;
  put(row.kind);
  for (int t = 0; t < PBUILD_COUNTS; ++t) put(row.count[t]);
  put(row.iblank);
  put(row.vesk_nnodes);
  put(row.vesk_block_kind);
  put(row.vesk_coord_offset);
}

void pbuild_row_from_bytes(const unsigned char in[PBUILD_ROW_BYTES], PBUILD* row) {
  const unsigned char* p = in;
  auto get = [&p](int32_t* v) {
    memcpy(v, p, 4);
    p += 4;
  };
  get(&row->label);
  memcpy(row->desc, p, PBUILD_DESC_LEN);
  // The stored description may fill its field to the last byte, so a terminator is forced before
  // the text is used as a string.
  row->desc[PBUILD_DESC_LEN - 1] = '\0';
  p += PBUILD_DESC_LEN;
  get(&row->kind);
  for (int t = 0; t < PBUILD_COUNTS; ++t) get(&row->count[t]);
  get(&row->iblank);
  get(&row->vesk_nnodes);
  get(&row->vesk_block_kind);
  get(&row->vesk_coord_offset);
}

// Takes a flag and then a file name from the client socket, in that order, and returns the third
// number on the first line of that file that is neither blank nor a "#" line. Whatever goes wrong,
// the answer is 0, which the summary takes as unchanging geometry.
int read_results_geom_change() {
  int have = 0;
  if (ccrint(Isockt, 1, &have) != 0) return 0;
  if (have == 0) return 0;
  char name[FILENAME_BUF] = {};
  if (ccrtext(Isockt, name, FILENAME_BUF) != 0) return 0;
  if (!name[0]) return 0;
  fix_filename_path(name);
  FILE* f = fopen(name, "rb");
  if (!f) return 0;
  char line[80];
  int result = 0;
  for (;;) {
    if (!fgets(line, sizeof line, f)) {
      printf("Error reading first line of results file\n");
      line[0] = '\0';
      break;
    }
    const char* p = line;
    bool comment = line[0] == '#' || line[0] == '\n';
    if (!comment) {
      while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
      comment = *p == '\0';
    }
    if (!comment) {
      int a = 0, b = 0, c = 0;
      // The line counts only when it holds three integers; "2 10" leaves the result at 0. The loop
      // ends here in either case, so later lines are not tried.
      if (sscanf(line, "%d %d %d", &a, &b, &c) == 3) result = c;
      break;
    }
  }
  if (fclose(f) != 0) printf("Error closing results file\n");
  return result;
}

// Mode 0 reads the two description lines of a geometry file, the other modes the single one of a
// variable file. Mode 2 moves past the line without recording it. Gen_desc is written only on the
// first pass, so a re-scan for another step leaves the text shown to the user alone.
int readcorvexa_file_descrip(int first, GeomStream* fp, int storage, int kind, int index, int mode) {
  static const char* const fn = "readcorvexa_file_descrip";
  char line[GEOM_LINE_BUF];
  if (first) memset(Gen_desc, 0, sizeof Gen_desc);
  if (first && mode == 0) Num_desc_lines = vesk_geometry() ? GEN_DESC_LINES : QFILE_MODEL_LINES;
  for (int ln = 0; ln < (mode == 0 ? 2 : 1); ++ln) {
    if (Data_format == 6 && mode != 0) {
      // format 6 variable files carry no description line in any storage
      line[0] = '\0';
    } else if (storage != STORAGE_ASCII) {
      // A binary geometry file starts with a format record ahead of the descriptions. It is read
      // into the same buffer and overwritten by the next read. A file holding many steps has no
      // such record, and reading one there would swallow the first description line.
      if (ln == 0 && mode == 0 && !geom_single_file()) {
        if (fp->read_text(line)) {
          CX_FAIL(CXE_READ, fn, "Error reading geom file format line");
          return Cx_err;
        }
      }
      if (fp->read_text(line)) {
        CX_FAIL(CXE_READ, fn, mode == 0 ? "Reading geom file description line" : "Reading variable file description line");
        return Cx_err;
      }
    } else if (Data_format == 6) {
      line[0] = '\0';
    } else if (fp->read_text(line)) {
      CX_FAIL(CXE_READ, fn, mode == 0 ? "Reading geom file" : "Reading variable file");
      return Cx_err;
    }
    if (mode != 2) {
      comment_strings(line, kind, mode == 0 ? ln : index, 1);
      if (first) geom_trim_copy(line, Gen_desc[ln], GEN_DESC_LEN);
    }
    if (Data_format == 6) break;
  }
  return Cx_err;
}

// Reads id lines until "coordinates" turns up, then steps back to the start of that line, because
// set_geom_coord_ptr expects to read it itself. A line that is neither is a format error.
int load_id_info(int first, GeomStream* fp) {
  static const char* const fn = "load_id_info";
  int id_lines = 0;
  char line[GEOM_LINE_BUF];
  GeomWords w;
  for (;;) {
    int64_t pos = fp->tell();
    if (fp->read_text(line)) {
      CX_FAIL(CXE_READ, fn, fp->binary() ? "Reading geom id line" : "Reading geom file: id lines");
      return Cx_err;
    }
    geom_parse_line(line, &w);
    if (take_id_line(first, line, w, &id_lines, NUM_ID_LINES)) continue;
    if (w.n > 0 && strcmp(w.w[0], "coordinates") == 0) {
      if (!fp->seek(pos)) {
        CX_FAIL(CXE_READ, fn, "Reading geom file: id lines");
        return Cx_err;
      }
      break;
    }
    CX_FAIL(CXE_READ, fn, "Reading geom file: id lines");
    return Cx_err;
  }
  print_id_check();
  return Cx_err;
}

// Returns true when the line was an id line and has been dealt with. On a re-scan it is accepted
// but not applied, so the modes found on the first pass remain. Lines beyond `keep` are no longer
// stored, yet their mode still takes effect.
bool take_id_line(int first, const char* line, const GeomWords& w, int* id_lines, int keep) {
  bool is_node = w.n > 0 && strcmp(w.w[0], "node") == 0;
  bool is_elem = w.n > 0 && strcmp(w.w[0], "element") == 0;
  if (!is_node && !is_elem) return false;
  if (!first) return true;
  // Id lines follow the model's description lines in Gen_desc: the first goes to entry 3, and with
  // keep = 5 the last one stored goes to entry 7.
  if (*id_lines < keep) geom_trim_copy(line, Gen_desc[3 + *id_lines], GEN_DESC_LEN);
  ++*id_lines;
  if (w.n >= 3) {
    if (is_node)
      apply_id_mode(w, &Node_labels, &Ignore_node);
    else
      apply_id_mode(w, &Element_labels, &Ignore_element);
  }
  return true;
}

void print_id_check() {
  if (Cva_check) {
    static const char* const nl[] = {"NO_NODE_IDS", "ASSIGN_NODE_IDS", "GIVEN_NODE_IDS"};
    static const char* const el[] = {"NO_ELEMENT_IDS", "ASSIGN_ELEMENT_IDS", "GIVEN_ELEMENT_IDS"};
    // The code is checked before it indexes the name table; a value outside 0 to 2 is printed as a
    // number instead.
    if (Node_labels >= 0 && Node_labels <= 2)
      fprintf(stderr, "CVA_CHECK: Node_Labels = %s:\n", nl[Node_labels]);
    else
      fprintf(stderr, "CVA_CHECK: Node_Labels = <invalid value %d>:\n", Node_labels);
    fprintf(stderr, "CVA_CHECK: Ignore_node = %s:\n", Ignore_node ? "TRUE" : "FALSE");
    if (Element_labels >= 0 && Element_labels <= 2)
      fprintf(stderr, "CVA_CHECK: Element_Labels = %s:\n", el[Element_labels]);
    else
      fprintf(stderr, "CVA_CHECK: Element_Labels = <invalid value %d>:\n", Element_labels);
    fprintf(stderr, "CVA_CHECK: Ignore_element = %s:\n", Ignore_element ? "TRUE" : "FALSE");
  }
}

// Notes where the global node list starts and moves past it with one seek sized from the node
// count. Geom_ptrs must already be allocated, since entry 0 is written here. On success the stream
// stands where the parts begin.
int set_geom_coord_ptr(GeomStream* fp, int first) {
  static const char* const fn = "set_geom_coord_ptr";
  char line[GEOM_LINE_BUF];
  GeomWords w;
  if (fp->read_text(line)) {
    if (fp->binary()) {
      CX_FAIL(CXE_READ, fn, "Reading geom coordinate line");
    } else {
      Cx_err = CXE_READ;
    }
    return Cx_err;
  }
  if (Cva_check) fprintf(stderr, "CVA_CHECK: coordinate line:\n%s\n", line);
  geom_parse_line(line, &w);
  if (w.n < 1 || strcmp(w.w[0], "coordinates") != 0) {
    if (Geom_ptrs) Geom_ptrs[0] = 0;
    Ptrs_time = PTRS_TIME_NONE;
    Cx_err = CXE_READ;
    return CXE_READ;
  }
  // The offset is taken before the count is read, so a later reader that seeks to entry 0 finds
  // the count first and needs no size handed over.
  int64_t here = fp->tell();
  if (!fits_offset(here)) {
    CX_FAIL(CXE_SEEK, fn, "Seeking past coords in geometry file");
    return Cx_err;
  }
  Geom_ptrs[0] = static_cast<int32_t>(here);
  Ptrs_time = get_tspan_cur_time(0, 0);
  if (Cva_check) fprintf(stderr, "                     Geom_ptrs[0] = %ld\n", static_cast<long>(Geom_ptrs[0]));
  int32_t n = 0;
  if (fp->read_count(&n) || n < 0) {
    CX_FAIL(CXE_READ, fn, "Reading geom file: # of nodes");
    return Cx_err;
  }
  Number_unodes = n;
  if (first) printf("<Unstructured nodes in file ... %d>\n", n);
  if (n == 0) return Cx_err;
  int64_t bytes;
  if (fp->binary()) {
    // Binary ids, when present, form a record of their own ahead of the coordinates, each record
    // with its own frame. With 100 nodes, ids and a frame of 8 bytes the list takes 408 + 1208 =
    // 1616 bytes.
    bytes = (node_ids_in_file() ? 4LL * n + fp->frame() : 0) + 12LL * n + fp->frame();
  } else {
    int w_line = NODE_LINE_WIDTH + (node_ids_in_file() ? ID_WIDTH : 0);
    // The line ending is measured on the list's first line, so the stream must stand right behind
    // the count. Zero means it could not be measured, and then no size can be worked out. With ids
    // and a one-character ending, 100 nodes take 100 x 45 = 4500 bytes.
    int e = fp->extra_chars(w_line - 1);
    if (e == 0) {
      Cx_err = CXE_READ;
      return Cx_err;
    }
    bytes = static_cast<int64_t>(n) * (w_line + e);
  }
  if (!fp->skip(bytes)) {
    CX_FAIL(fp->binary() ? CXE_SEEK : CXE_READ, fn, "Seeking past coords in geometry file");
    return Cx_err;
  }
  return Cx_err;
}

// Size of the ids and connectivity of m elements, with the stream standing right behind the count;
// -1 for a bad type, a negative count or an unmeasurable line ending. Ten hexa8 with ids take 40 +
// 320 = 360 bytes in binary without frames, and 10 x (72 + 1) = 730 in ASCII with a one-character
// ending.
int64_t element_section_bytes(int type, int m, GeomStream* fp) {
  if (type < 0 || type >= PBUILD_COUNTS || m < 0) return -1;
  int nodes = Conmany_geom[type];
  int F = fp->frame();
  if (fp->binary()) {
    // An empty section still has its records in Fortran storage, each just a frame with nothing in
    // it: two with ids, one without. Treating the size as zero there would leave the stream in
    // front of those frames and break the next line read.
    if (m == 0) return fp->storage() == STORAGE_FORTRAN_BINARY ? (element_ids_in_file() ? 2 * F : F) : 0;
    return (element_ids_in_file() ? 4LL * m + F : 0) + 4LL * m * nodes + F;
  }
  if (m == 0) return 0;
  int w = ID_WIDTH * nodes + (element_ids_in_file() ? ID_WIDTH : 0);
  int e = fp->extra_chars(w - 1);
  if (e == 0) return -1;
  return static_cast<int64_t>(m) * (w + e);
}

namespace {

// Moves past a block's coordinates; for ASCII measures the line trailer of the first line.
int pass_block_coords(GeomStream* fp, int64_t n) {
  // In binary the three components share one record, so 12 bytes per node and a single frame. The
  // seek is made for n = 0 as well, because the frame is there even without values; in ASCII an
  // empty block has no line to measure and returns at once.
  if (fp->binary()) return fp->skip(12 * n + fp->frame()) ? 0 : 3;
  if (n == 0) return 0;
  int e = fp->extra_chars(COORD_LINE_WIDTH - 1);
  if (e == 0) return 3;
  return fp->skip(ascii_block_coord_bytes(n, e)) ? 0 : 3;
}

// Iblank values are one integer per node in a record or line group of their own, directly behind
// the coordinates, so the stream must already be past those.
int pass_iblanking(GeomStream* fp, int64_t n) {
  if (fp->binary()) return fp->skip(4 * n + fp->frame()) ? 0 : 3;
  if (n == 0) return 0;
  int e = fp->extra_chars(IBLANK_LINE_WIDTH - 1);
  if (e == 0) return 3;
  return fp->skip(ascii_iblank_bytes(n, e)) ? 0 : 3;
}

}  // namespace

// The pointer pass's way over a block: it moves by sizes alone and reads no value. The
// part-information pass uses skip_block_coords_but, which looks at the iblank values too.
int skip_block_coords(int i, int j, int k, int iblanked, GeomStream* fp, int first) {
  int64_t n = block_nodes(i, j, k);
  if (n < 0) return 3;
  int rc = pass_block_coords(fp, n);
  if (rc == 0 && iblanked) rc = pass_iblanking(fp, n);
  if (rc) {
    printf("error seeking past block coords in geometry file\n");
    return 3;
  }
  if (first) printf("<Block %d x %d x %d in file ... %d nodes>\n", i, j, k, static_cast<int>(n));
  return 0;
}

// Moves past a block and, on the first pass, sums up its iblank values in *summary. A block
// without iblanking leaves IBLANK_NONE there, and so does a re-scan, which seeks past the values
// to save the read.
int skip_block_coords_but(int i, int j, int k, int iblanked, GeomStream* fp, int first, int* summary) {
  *summary = IBLANK_NONE;
  int64_t n = block_nodes(i, j, k);
  if (n < 0) return 3;
  if (first) Number_bnodes += static_cast<int>(n);
  if (pass_block_coords(fp, n)) {
    printf("error seeking past block coords in geometry file\n");
    return 3;
  }
  if (!iblanked) return 0;
  if (!first) {
    if (pass_iblanking(fp, n)) {
      printf("error seeking past block coords in geometry file\n");
      return 3;
    }
    return 0;
  }
  std::vector<int32_t> ib;
  if (fp->binary()) {
    // The bytes left in the file are compared with the need before the vector is sized, so
    // dimensions that do not fit the file end in an error and not in a huge allocation.
    int64_t left = fp->bytes_left();
    if (left < 4 * n + fp->frame()) {
      printf("error reading block iblanking\n");
      return 3;
    }
    ib.resize(static_cast<size_t>(n));
    if (fp->read_ints(ib.data(), n)) {
      printf("error reading block iblanking\n");
      return 3;
    }
  } else if (n > 0) {
    int e = fp->extra_chars(IBLANK_LINE_WIDTH - 1);
    if (e == 0) {
      printf("Error reading block iblanking\n");
      return 3;
    }
    std::vector<char> buf;
    if (!fp->read_section(ascii_iblank_bytes(n, e), &buf)) {
      printf("Error reading block iblanking\n");
      return 3;
    }
    ib.resize(static_cast<size_t>(n));
    const char* p = buf.data();
    // Values are cut out by column and not by blanks, because numbers that fill their 8 columns
    // stand without a gap. After every tenth value the pointer also steps over the line ending of
    // e characters.
    for (int64_t v = 0; v < n; ++v) {
      char field[ID_WIDTH + 1];
      memcpy(field, p, ID_WIDTH);
      field[ID_WIDTH] = '\0';
      int32_t x = atoi(field);
      ib[static_cast<size_t>(v)] = x;
      p += ID_WIDTH;
      if ((v + 1) % IBLANKS_PER_LINE == 0) p += e;
    }
  }
  return iblank_summary_of(ib.data(), n, summary);
}

// Values 0 and 1 are counted; another value is handed to check_bnd_list, and a nonzero code from
// it ends the scan and becomes the result. Such values do not affect the summary: 1, 1, 0 gives
// IBLANK_BOTH, while ones plus an accepted other value give IBLANK_ONLY_IN.
int iblank_summary_of(const int32_t* ib, int64_t n, int* summary) {
  *summary = IBLANK_NONE;
  int64_t zeros = 0, ones = 0;
  for (int64_t v = 0; v < n; ++v) {
    int32_t x = ib[v];
    if (x == 0) {
      ++zeros;
    } else if (x == 1) {
      ++ones;
    } else {
      int rc = check_bnd_list(x, x);
      if (rc) return rc;
    }
  }
  if (zeros && ones)
    *summary = IBLANK_BOTH;
  else if (zeros)
    *summary = IBLANK_ONLY_OUT;
  else if (ones)
    *summary = IBLANK_ONLY_IN;
  else
    *summary = IBLANK_NONE;
  return 0;
}

// Walks one part from its description line to its end, with the part line already consumed. A hook
// is called right behind its section's keyword and must leave the stream behind the whole section,
// or the next keyword read fails. Returns 0 at the end of the part, 3 for a read or seek error, 7
// for an unknown keyword, or a hook's own code.
int pass_part_sections(GeomStream* fp, const PartSectionHooks& hooks) {
  char line[GEOM_LINE_BUF];
  GeomWords w;
  if (fp->read_text(line)) {
    printf(fp->binary() ? "error reading geom part description line\n" : "error reading geom file: part description\n");
    return 3;
  }
  if (hooks.trace) fprintf(stderr, "    %s\n", line);
  for (;;) {
    if (!geom_more_data(fp)) return 0;
    int64_t pos = fp->tell();
    if (fp->read_text(line)) {
      printf("error reading geom file, element line\n");
      return 3;
    }
    geom_parse_line(line, &w);
    if (w.n < 1) continue;
    int t = geom_element_type(w.w[0]);
    if (t >= 0) {
      if (hooks.trace) fprintf(stderr, "      %s\n", line);
      int rc = hooks.elements(t, fp, hooks.ctx);
      if (rc) return rc;
    } else if (hooks.coordinates && strcmp(w.w[0], "coordinates") == 0) {
      int rc = hooks.coordinates(fp, hooks.ctx);
      if (rc) return rc;
    } else if (strcmp(w.w[0], "block") == 0) {
      if (hooks.trace) fprintf(stderr, "----- block -----\n");
      // A block closes its part, so its result is returned directly and no further section is
      // looked for.
      return hooks.block(w, fp, hooks.ctx);
    } else if (strcmp(w.w[0], "part") == 0) {
      if (hooks.trace) fprintf(stderr, "----- part -----\n");
      // The next part's line belongs to the caller, which has to record its offset, so the stream
      // goes back to the start of that line.
      if (!fp->seek(pos)) {
        printf("error seeking back to part in geom file\n");
        return 3;
      }
      return 0;
    } else if (geom_single_file() && strcmp(w.w[0], "END") == 0) {
      *hooks.end_seen = 1;
      return 0;
    } else {
      if (hooks.report_unknown) {
        fprintf(stderr, "Error, expecting element type, block or part line\n");
        fprintf(stderr, "first token found was: [%s]\n", w.w[0]);
        fprintf(stderr, "Whole line read was:\n");
        fprintf(stderr, "%s\n", line);
      }
      return 7;
    }
  }
}

namespace {

// Reads the count and jumps over the section in one seek. The size must be worked out after the
// count is read, since in ASCII the line ending is measured from there.
int v56_elements(int t, GeomStream* fp, void*) {
  int32_t m = 0;
  if (fp->read_count(&m) || m < 0) {
    printf(fp->binary() ? "error reading geom file: # of elements of a type\n"
                        : "error reading geom file: # of an element type\n");
    return 3;
  }
  if (Cva_check) fprintf(stderr, "      %d\n", m);
  int64_t bytes = element_section_bytes(t, m, fp);
  if (Cva_check) fprintf(stderr, "Jumping over %ld bytes\n", static_cast<long>(bytes));
  if (bytes < 0 || !fp->skip(bytes)) {
    printf("error seeking past elements in geometry file\n");
    return 3;
  }
  return 0;
}

// ctx points to the pass's `first` flag, which decides whether the block is announced. The
// dimensions are checked before they are multiplied into a seek distance.
int v56_block(const GeomWords& w, GeomStream* fp, void* ctx) {
  int iblanked = strcmp(w.w[1], "iblanked") == 0;
  int32_t d[3];
  if (read_dims(fp, d) || block_nodes(d[0], d[1], d[2]) < 0) {
    printf("error reading geom file: i,j,k dimensions\n");
    return 3;
  }
  return skip_block_coords(d[0], d[1], d[2], iblanked, fp, *static_cast<const int*>(ctx));
}

}  // namespace

int within_part(int first, GeomStream* fp) {
  // The hooks hold the address of the parameter `first`; that is enough because they are used only
  // while this call runs.
  return pass_part_sections(fp, {v56_elements, nullptr, v56_block, &End_of_geometry, Cva_check != 0, true, &first});
}

// Finds the "part" lines from the current position to the end of the step's data, stores their
// offsets and lets the `within` hook walk each part's contents. Returns 0, or 1 with the code in
// Cx_err. Numparts_available changes only when the whole walk succeeds.
int pass_part_pointers(GeomStream* fp, int first, const char* fn, const PartPointerHooks& hooks, int* count) {
  char line[GEOM_LINE_BUF];
  GeomWords w;
  if (first) Largest_ext_part_number = -1;
  int i = 0;
  *count = 0;
  *hooks.end_seen = 0;
  while (!*hooks.end_seen && geom_more_data(fp)) {
    int64_t pos = fp->tell();
    if (fp->read_text(line)) {
      CX_FAIL(CXE_READ, fn, fp->binary() ? "Reading geom part line" : "Reading geom file, part lines");
      return 1;
    }
    geom_parse_line(line, &w);
    if (w.n < 1) continue;
    if (strcmp(w.w[0], "part") == 0) {
      if (hooks.trace) fprintf(stderr, "CVA_CHECK: P=> %s\n", line);
      // Parts are numbered from 1 because entry 0 of Geom_ptrs belongs to the node list.
      ++i;
      if (geom_ptrs_store(i, pos, fn, hooks.store_detail)) return 1;
      if (hooks.trace) fprintf(stderr, "                   Geom_ptrs[%d] = %ld\n", i, static_cast<long>(pos));
      int label = 0;
      if (hooks.label(w, fp, first, &label)) return 1;
      // The largest label is collected on the first pass alone, since it sizes the label map,
      // which later steps reuse without growing it.
      if (first && label > Largest_ext_part_number) Largest_ext_part_number = label;
      int rc = hooks.within(first, fp, label, i);
      if (rc) {
        Cx_err = rc;
        return 1;
      }
    } else if (geom_single_file() && strcmp(w.w[0], "END") == 0) {
      *hooks.end_seen = 1;
    } else {
      if (hooks.report_unknown) {
        fprintf(stderr, "Error,expecting part or END, found:[%s]\n", w.w[0]);
        fprintf(stderr, "line read was:\n");
        fprintf(stderr, "%s\n", line);
      }
      Cx_err = CXE_READ;
      return 1;
    }
  }
  // Later passes index a step's file against the first pass's part list, which has no rows for
  // more parts; the count must not outgrow it.
  if (!first && Pbuild && i + 1 > Pbuild_rows) {
    printf("error, the step's file has more parts (%d) than the first step's file (%d)\n", i, Pbuild_rows - 1);
    Cx_err = CXE_BUFFERED;
    return 1;
  }
  Numparts_available = i;
  *count = i;
  return 0;
}

namespace {

// Version 5 and 6 labels stand on the part line itself.
int v56_label(const GeomWords& w, GeomStream*, int, int* label) {
  if (!parse_label(w.w[1], label)) {
    printf("Error, part label out of range 0 to %d: [%s]\n", MAX_PART_LABEL, w.w[1]);
    Cx_err = CXE_BUFFERED;
    return Cx_err;
  }
  return 0;
}

int v56_within(int first, GeomStream* fp, int, int) { return within_part(first, fp); }

}  // namespace

int set_geom_part_ptr(GeomStream* fp, int first) {
  static const char* const fn = "set_geom_part_ptr";
  const PartPointerHooks hooks{v56_label, v56_within, "Reading geom file, part lines", &End_of_geometry,
                               Cva_check != 0, true};
  int n = 0;
  if (pass_part_pointers(fp, first, fn, hooks, &n)) return Cx_err;
  geom_ptrs_finish(n, fn, "Error allocating Geom_ptrs back down\n");
  return Cx_err;
}

// The size is set to zero before the allocation, so a failure leaves a null array with size 0 and
// not an old size on freed memory. The new entries start at zero.
int geom_ptrs_begin(const char* fn) {
  free(Geom_ptrs);
  Geom_ptrs_size = 0;
  Geom_ptrs = D1CALLOC(int32_t, GEOM_PTRS_CHUNK, fn);
  if (!Geom_ptrs) {
    CX_FAIL(CXE_MEMORY, fn, "Allocating (long*) Geom_ptrs");
    return Cx_err;
  }
  Geom_ptrs_size = GEOM_PTRS_CHUNK;
  return 0;
}

// Grows the array by one chunk when i reaches its end. One chunk is enough because the caller
// stores its entries in rising order without gaps. Nonzero means the allocation failed or the
// offset does not fit 32 bits.
int geom_ptrs_store(int i, int64_t pos, const char* fn, const char* seek_detail) {
  if (i >= Geom_ptrs_size) {
    if (!D1REALLOC(Geom_ptrs, static_cast<size_t>(Geom_ptrs_size),
                   static_cast<size_t>(Geom_ptrs_size) + GEOM_PTRS_CHUNK, fn)) {
      CX_FAIL(CXE_MEMORY, fn, "Allocating (long*) Geom_ptrs");
      return Cx_err;
    }
    Geom_ptrs_size += GEOM_PTRS_CHUNK;
  }
  if (!fits_offset(pos)) {
    CX_FAIL(CXE_SEEK, fn, seek_detail);
    return Cx_err;
  }
  Geom_ptrs[i] = static_cast<int32_t>(pos);
  return 0;
}

// Cuts the array to the n part entries and entry 0. A re-scan with more entries than this can
// still store them, since geom_ptrs_store grows the array from the size kept here.
int geom_ptrs_finish(int n, const char* fn, const char* detail) {
  if (!D1REALLOC(Geom_ptrs, static_cast<size_t>(Geom_ptrs_size), static_cast<size_t>(n) + 1, fn)) {
    CX_FAIL(CXE_MEMORY, fn, detail);
    return Cx_err;
  }
  Geom_ptrs_size = n + 1;
  return 0;
}

// Reads the step's data from its first byte: descriptions, id lines, node list, parts. Each stage
// leaves the stream exactly where the next one starts, so none can be left out or moved. The
// result is the code in Cx_err.
int set_corvexa_geometry_pointers(GeomStream* fp, int first, int step) {
  static const char* const fn = "set_corvexa_geometry_pointers";
  if (fseek_to_beg_byte_of_tstep_data(fp->file(), 0, 0, step) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Seeking model geometry data of time step: %d", step);
    CX_ERROR(fn, Cx_err_msg);
    return Cx_err;
  }
  if (readcorvexa_file_descrip(first, fp, fp->storage(), 0, 0, 0)) {
    fprintf(stderr, "Error loading description lines\n");
    return Cx_err;
  }
  if (load_id_info(first, fp)) {
    Ptrs_time = PTRS_TIME_NONE;  // the id lines ran into something other than "coordinates"
    fprintf(stderr, "Error loading node and element id info lines\n");
    return Cx_err;
  }
  // The pointer array has to exist before set_geom_coord_ptr writes entry 0. A re-scan keeps the
  // array it finds and overwrites it.
  if ((first || !Geom_ptrs) && geom_ptrs_begin(fn)) return Cx_err;
  if (set_geom_coord_ptr(fp, first)) {
    fprintf(stderr, "Error setting coordinate location pointer\n");
    return Cx_err;
  }
  if (set_geom_part_ptr(fp, first)) fprintf(stderr, "Error setting part location pointers\n");
  return Cx_err;
}

// Returns 0 with the next line that has a word on it, GEOM_DATA_END at the end of the data, or 3.
// *pos is the start of the returned line and not of blank lines before it, so seeking there reads
// that line again.
int next_section_line(GeomStream* fp, char line[GEOM_LINE_BUF], GeomWords* w, int64_t* pos) {
  for (;;) {
    if (!geom_more_data(fp)) return GEOM_DATA_END;
    *pos = fp->tell();
    if (fp->read_text(line)) {
      printf(fp->binary() ? "error reading element line\n" : "error reading geom file, element line\n");
      return 3;
    }
    geom_parse_line(line, w);
    if (w->n >= 1) return 0;
  }
}

// Fills row r from the sections of one part; the stream stands behind the part line and its label.
// The meaning of the counts depends on row.kind: element counts by type for an unstructured part,
// the i, j, k dimensions in the first three entries for a block.
int pass_part_build_row(int first, GeomStream* fp, int r, const PartBuildHooks& hooks) {
  PBUILD& row = Pbuild[r];
  bool binary = fp->binary();
  char line[GEOM_LINE_BUF];
  GeomWords w;
  int rc = binary ? fp->read_text(line) : fp->read_raw_line(line);
  if (rc) {
    printf(binary ? "error reading part description\n" : "error reading geom file: part description\n");
    return 3;
  }
  line[PBUILD_DESC_KEEP] = '\0';
  hooks.describe(line, binary, r, row);
  memset(row.count, 0, sizeof row.count);
  row.kind = PBUILD_UNSTRUCTURED;
  int64_t pos = 0;
  while ((rc = next_section_line(fp, line, &w, &pos)) == 0) {
    int t = geom_element_type(w.w[0]);
    if (t >= 0) {
      row.kind = PBUILD_UNSTRUCTURED;
      int32_t m = 0;
      // A type may occur in more than one section, so counts are added up: hexa8 sections of 100
      // and 50 give 150. The sum is tested in 64 bits before it goes into the int. A negative
      // count is an error unless the layout treats it as an empty section.
      if (fp->read_count(&m) || (m < 0 && !hooks.negative_count_is_empty) ||
          static_cast<int64_t>(row.count[t]) + std::max(m, 0) > INT32_MAX) {
        printf("error reading geom file: # of elements\n");
        return 3;
      }
      if (m > 0) row.count[t] += m;
      rc = hooks.pass_elements(t, m, fp);
      if (rc) return rc;
    } else if (hooks.coordinates && strcmp(w.w[0], "coordinates") == 0) {
      rc = hooks.coordinates(fp, first, r);
      if (rc) return rc;
    } else if (strcmp(w.w[0], "block") == 0) {
      int iblanked = 0;
      int kind = hooks.block_kind(w, &iblanked, row);
      row.kind = iblanked ? PBUILD_IBLANKED : PBUILD_BLOCK;
      int32_t d[3];
      if (read_dims(fp, d) || block_nodes(d[0], d[1], d[2]) < 0) {
        printf("error reading geom file: i,j,k dimensions\n");
        return 3;
      }
      // The dimensions replace whatever element counts these three entries held, so readers must
      // look at row.kind before using them.
      row.count[0] = d[0];
      row.count[1] = d[1];
      row.count[2] = d[2];
      int summary = IBLANK_NONE;
      rc = hooks.skip_block(d, iblanked, fp, first, &summary, kind);
      row.iblank = summary;
      return rc;
    } else if (strcmp(w.w[0], "part") == 0) {
      if (!fp->seek(pos)) {
        printf("%s", hooks.seek_back_error);
        return 3;
      }
      return 0;
    } else if (geom_single_file() && strcmp(w.w[0], "END") == 0) {
      return 0;
    } else {
      return 7;
    }
  }
  // Running out of data is the normal end of the last part; a read error keeps its code.
  return rc == GEOM_DATA_END ? 0 : rc;
}

namespace {

// Versions 5 and 6 cut the description at a line feed and name an empty one after its row.
void v56_describe(char* line, bool, int r, PBUILD& row) {
  char* nl = strchr(line, '\n');
  if (nl) *nl = '\0';
  geom_trim_copy(line, row.desc, PBUILD_DESC_KEEP + 1);
  if (!row.desc[0]) snprintf(row.desc, sizeof row.desc, "Part %d", r);
  row.iblank = IBLANK_NONE;
}

int v56_pass_elements(int t, int32_t m, GeomStream* fp) {
  int64_t bytes = element_section_bytes(t, m, fp);
  if (bytes < 0 || !fp->skip(bytes)) {
    printf("error seeking past elements in geom file\n");
    return 3;
  }
  return 0;
}

// These versions know a single kind of block, so the value returned is a constant 0 that
// v56_skip_block takes and does not use.
int v56_block_kind(const GeomWords& w, int* iblanked, PBUILD&) {
  *iblanked = strcmp(w.w[1], "iblanked") == 0;
  return 0;
}

int v56_skip_block(const int32_t d[3], int iblanked, GeomStream* fp, int first, int* summary, int) {
  return skip_block_coords_but(d[0], d[1], d[2], iblanked, fp, first, summary);
}

}  // namespace

int load_element_info_for_part(int first, GeomStream* fp, int r) {
  // The coordinates hook is null because here the nodes stand in one list ahead of the parts; a
  // "coordinates" line inside a part therefore ends in code 7. The `false` makes a negative
  // element count an error.
  static const PartBuildHooks hooks{v56_describe, v56_pass_elements, nullptr, v56_block_kind, v56_skip_block, false,
                                    "error seeking back to part in geom file\n"};
  return pass_part_build_row(first, fp, r, hooks);
}

// Goes back to each part line through the offsets of the pointer pass, which must have run on the
// same file and step. The `label` hook has to return a value below Extpn_to_filepn_size, because
// it is used as an index right after.
int pass_part_build_list(GeomStream* fp, int first, const char* fn, PartLineLabel label,
                         int (*fill_row)(int first, GeomStream* fp, int r)) {
  int rc = prepare_part_build_list(first, fn);
  if (rc) return rc;
  char line[GEOM_LINE_BUF];
  GeomWords w;
  for (int r = 1; r <= Numparts_available; ++r) {
    if (!fp->seek(Geom_ptrs[r])) {
      printf("error seeking to part in geometry file\n");
      return 3;
    }
    if (fp->read_text(line)) {
      printf(fp->binary() ? "error reading part line\n" : "error reading geom file, part lines\n");
      return 3;
    }
    geom_parse_line(line, &w);
    int lab = 0;
    rc = label(w, fp, &lab);
    if (rc) return rc;
    // When two parts carry the same label the later one wins in the map; both keep their own rows
    // in Pbuild.
    Extpn_to_filepn[lab] = r;
    Pbuild[r].label = lab;
    rc = fill_row(first, fp, r);
    if (rc) return rc;
  }
  return 0;
}

namespace {

// Version 5 and 6 labels stand on the part line itself.
int v56_row_label(const GeomWords& w, GeomStream*, int* label) {
  // The map was sized from the first pass, so a later step cannot bring in a larger label: with 12
  // as the largest the map has 13 entries and label 13 is refused with code 7.
  if (!parse_label(w.w[1], label) || *label >= Extpn_to_filepn_size) {
    printf("error, part label %s is not in the first step's file\n", w.w[1]);
    return 7;
  }
  return 0;
}

}  // namespace

int load_part_build_info(GeomStream* fp, int first) {
  return pass_part_build_list(fp, first, "load_part_build_info", v56_row_label, load_element_info_for_part);
}

// A first pass gets new, zeroed arrays. A re-scan reuses the rows and overwrites them, so it must
// not have more parts than there are rows.
int prepare_part_build_list(int first, const char* fn) {
  if (first || !Pbuild) return alloc_part_build_list(fn);
  if (Numparts_available + 1 > Pbuild_rows) {
    printf("error, the step's file has more parts (%d) than the first step's file (%d)\n", Numparts_available,
           Pbuild_rows - 1);
    return 7;
  }
  return 0;
}

// Both arrays are freed and their pointers and sizes reset before the first allocation, so after a
// failure no pointer refers to freed memory and the sizes agree with what exists.
int alloc_part_build_list(const char* fn) {
  free(Pbuild);
  free(Extpn_to_filepn);
  Pbuild = nullptr;
  Extpn_to_filepn = nullptr;
  Pbuild_rows = Extpn_to_filepn_size = 0;
  Pbuild = D1CALLOC(PBUILD, static_cast<size_t>(Numparts_available) + 1, fn);
  if (!Pbuild) {
    CX_ERROR(fn, "Pbuild");
    return 1;
  }
  Pbuild_rows = Numparts_available + 1;
  // A file without parts leaves the largest label at -1; the map then gets one entry, so that a
  // zero-length allocation is not asked for.
  int map_size = Largest_ext_part_number + 1 > 0 ? Largest_ext_part_number + 1 : 1;
  Extpn_to_filepn = D1CALLOC(int, static_cast<size_t>(map_size), fn);
  if (!Extpn_to_filepn) {
    CX_ERROR(fn, "Extpn_to_filepn");
    return 1;
  }
  Extpn_to_filepn_size = map_size;
  return 0;
}

namespace {

// Bounds of one slice of node triples, folded from the slice's first triple.
struct SliceBounds {
  // Stays false for slices the pool did not use. The bounds array has room for the largest number
  // of threads, and folding an unused entry would mix its zeros into the extents.
  bool any = false;
  bool nan = false;    // a NaN in the slice: the bounds are made again in file order
  bool flat = true;    // every z equal to z0
  float z0 = 0.0f;
  float lo[3] = {}, hi[3] = {};
};

#ifdef CORVEXA_WIDE_LANES
#define BOUND_AVX2 1
// The fold below eight triples at a time, into lo/hi/flat/nan as the loop leaves them; lane k of
// register r holds component (8r + k) % 3. Equal values of other bits (+0 and -0) may come out of
// the lanes in another order: the caller settles those. Returns the triples folded.
__attribute__((target("avx2"))) int64_t bound_triples_avx2(const float* v, int64_t n, float lo[3], float hi[3],
                                                           float z0, bool* flat, bool* nan) {
  // With fewer than eight triples there is no full set of three registers; nothing is folded and
  // the caller's plain loop does it all.
  if (n < 8) return 0;
  __m256 l[3], h[3], zs[3];
  for (int r = 0; r < 3; ++r) {
    // The lanes start from the first 24 values themselves. Since 24 is a multiple of 3, a lane
    // holds the same component on every round.
    l[r] = h[r] = _mm256_loadu_ps(v + 8 * r);
    alignas(32) float m[8];
    // Masks the z lanes: lanes 2 and 5 of the first register, 0, 3 and 6 of the second, 1, 4 and 7
    // of the third. Without the mask, x and y values would count against the flatness test.
    for (int k = 0; k < 8; ++k) memset(&m[k], (8 * r + k) % 3 == 2 ? 0xff : 0, sizeof(float));
    zs[r] = _mm256_load_ps(m);
  }
  const __m256 zv = _mm256_set1_ps(z0);
  __m256 bad = _mm256_setzero_ps(), off = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int r = 0; r < 3; ++r) {
      const __m256 x = _mm256_loadu_ps(v + 3 * i + 8 * r);
      l[r] = _mm256_min_ps(x, l[r]);  // x < l ? x : l, as the fold
      h[r] = _mm256_max_ps(x, h[r]);
      bad = _mm256_or_ps(bad, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
      // The unordered form of "not equal" is true for a NaN as well, just as t[2] == z0 is false
      // for one in the plain loop.
      off = _mm256_or_ps(off, _mm256_and_ps(_mm256_cmp_ps(x, zv, _CMP_NEQ_UQ), zs[r]));
    }
  }
  alignas(32) float ls[24], hs[24];
  for (int r = 0; r < 3; ++r) {
    _mm256_store_ps(ls + 8 * r, l[r]);
    _mm256_store_ps(hs + 8 * r, h[r]);
  }
  for (int s = 0; s < 24; ++s) {
    const int c = s % 3;
    lo[c] = ls[s] < lo[c] ? ls[s] : lo[c];
    hi[c] = hs[s] > hi[c] ? hs[s] : hi[c];
  }
  *nan = *nan || _mm256_movemask_ps(bad);
  *flat = *flat && !_mm256_movemask_ps(off);
  return i;
}
#endif

// Bounds n triples starting at an x value. A comparison with a NaN is false, so a NaN does not
// replace a bound, but it is flagged, and the extents are then made again in file order from the
// values.
void bound_triples(const float* v, int64_t n, SliceBounds* b) {
  if (n <= 0) return;
  b->any = true;
  float lo[3] = {v[0], v[1], v[2]}, hi[3] = {v[0], v[1], v[2]};
  const float z0 = v[2];
  bool flat = true, nan = false;
  int64_t i = 0;
#if defined(BOUND_AVX2)
  if (Wide_lanes) i = bound_triples_avx2(v, n, lo, hi, z0, &flat, &nan);
#endif
  // Nonzero when the wide fold took part. The plain loop alone keeps the first of two equal zeros,
  // so the search for the right sign of zero below is needed only after the wide fold.
  const int64_t lanes = i;
  for (const float* t = v + 3 * i; i < n; ++i, t += 3) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = t[c] < lo[c] ? t[c] : lo[c];
      hi[c] = t[c] > hi[c] ? t[c] : hi[c];
      nan |= t[c] != t[c];
    }
    flat &= t[2] == z0;
  }
  // a zero bound is, in order, the first zero of its component: nothing below (above) it replaces it
  for (int c = 0; c < 3 && lanes; ++c)
    for (float* bound : {&lo[c], &hi[c]}) {
      if (*bound != 0.0f) continue;
      for (int64_t k = 0; k < n; ++k)
        if (v[3 * k + c] == 0.0f) {
          *bound = v[3 * k + c];
          break;
        }
    }
  for (int c = 0; c < 3; ++c) {
    b->lo[c] = lo[c];
    b->hi[c] = hi[c];
  }
  b->z0 = z0;
  b->flat = flat;
  b->nan = nan;
}

// Binary lists are read on the pool, and each slice is bounded while in cache (bounds[slice]);
// *sliced tells whether the bounds were made.
template <class List>
int load_global_coords_from(GeomStream* fp, List* xyz, SliceBounds* bounds, bool* sliced) {
  xyz->clear();
  *sliced = false;
  // Entry 0 leads to the node count, which is read again here and not taken from Number_unodes, so
  // the list always has the size its own step gives.
  if (!Geom_ptrs || !fp->seek(Geom_ptrs[0])) return 3;
  int32_t n = 0;
  if (fp->read_count(&n) || n < 0) return 3;
  if (n == 0) return 0;
  int64_t left = fp->bytes_left();
  bool ids = node_ids_in_file();
  if (fp->binary()) {
    int64_t need = (ids ? 4LL * n + fp->frame() : 0) + 12LL * n + fp->frame();
    if (left < need) return 3;
    if (ids && !fp->skip(4LL * n + fp->frame())) return 3;
    reserve_huge_unfaulted(*xyz, 3 * static_cast<size_t>(n));
    xyz->resize(3 * static_cast<size_t>(n));  // a CoordList is not cleared first: the read covers it
    float* v = xyz->data();
    // The bounding function takes v + a for an x and (z - a) / 3 for the number of triples, so
    // slices must begin and end on whole triples. The slice number picks the entry in bounds,
    // which keeps the threads from writing to the same one.
    auto bound = [&](int64_t a, int64_t z, int slice) { bound_triples(v + a, (z - a) / 3, &bounds[slice]); };
    if (fp->read_words_on_pool(reinterpret_cast<uint32_t*>(v), 3LL * n, bound, 3)) return 3;
    *sliced = true;
    return 0;
  }
  int w = NODE_LINE_WIDTH + (ids ? ID_WIDTH : 0);
  int e = fp->extra_chars(w - 1);
  if (e == 0) return 3;
  std::vector<char> buf;
  if (!fp->read_section(static_cast<int64_t>(n) * (w + e), &buf)) return 3;
  xyz->resize(3 * static_cast<size_t>(n), 0.0f);
  for (int64_t i = 0; i < n; ++i) {
    // Start of node i's line, behind its id. With ids and a one-character ending, node 2 starts at
    // 2 x 45 + 8 = 98 and its y at 110. The fields are cut by column, since neighbouring numbers
    // may touch.
    const char* p = buf.data() + i * (w + e) + (ids ? ID_WIDTH : 0);
    for (int c = 0; c < 3; ++c)
      if (!geom_field_float(p + c * COORD_WIDTH, COORD_WIDTH, &(*xyz)[static_cast<size_t>(3 * i + c)])) return 3;
  }
  return 0;
}

}  // namespace

// For callers that want the list alone; the bounds made on the way are thrown away.
int load_global_coords_from(GeomStream* fp, std::vector<float>* xyz) {
  SliceBounds bounds[MAX_POOL_THREADS];
  bool sliced = false;
  return load_global_coords_from(fp, xyz, bounds, &sliced);
}

// Leaves the stream on the first coordinate of the row's block and its dimensions in d. Element
// sections ahead of the block are jumped over by size. Needs the offsets of the current step; 3
// for a row out of range, a part without a block, or a read error.
int position_at_block(GeomStream* fp, int row, int32_t d[3]) {
  if (!Pbuild || !Geom_ptrs || row < 1 || row > Numparts_available) return 3;
  if (!fp->seek(Geom_ptrs[row])) return 3;
  char line[GEOM_LINE_BUF];
  GeomWords w;
  if (fp->read_text(line) || fp->read_text(line)) return 3;  // part line, description
  for (;;) {
    if (fp->read_text(line)) return 3;
    geom_parse_line(line, &w);
    if (w.n < 1) continue;
    int t = geom_element_type(w.w[0]);
    if (t >= 0) {
      int32_t m = 0;
      if (fp->read_count(&m) || m < 0) return 3;
      int64_t bytes = element_section_bytes(t, m, fp);
      if (bytes < 0 || !fp->skip(bytes)) return 3;
      continue;
    }
    if (strcmp(w.w[0], "block") != 0) return 3;
    break;
  }
  if (read_dims(fp, d) || block_nodes(d[0], d[1], d[2]) < 0) return 3;
  return 0;
}

namespace {

// A binary block holds x, then y, then z in one record, and callers ask for the components one
// after the other (the summary's extents, then the build): the record read for one component
// serves every component of the same block of the same file until another block is read or the
// build sequence stops.
struct BlockRecord {
  GeomFileId file;
  int row = -1;
  // In a file holding many steps the file identity stays the same, so the offset is what shows
  // that a re-scan has moved on to another step and that the record no longer fits the row.
  int32_t offset = -1;   // the block's geometry pointer when it was read
  int32_t dims[3] = {};
  int64_t n = 0;
  std::unique_ptr<float[]> all;   // 3 n values, read over whole: never cleared first
  void drop() {
    file = GeomFileId{};
    row = -1;
    all.reset();
  }
  bool holds(GeomStream* f, int r) const {
    return all && r == row && Geom_ptrs && r >= 1 && r <= Numparts_available && offset == Geom_ptrs[r] &&
           file == geom_file_id(f);
  }
};
BlockRecord Block_record;

// The first binary block the summary's extents bound is read into arrays of the form a part
// keeps (entry 0 unused, then the nodes in file order), which a build of every node of the same
// block of the same file takes instead of reading the block again. Another extents pass, a read
// of another file and "stop corvexa parts" drop them.
struct HeldBlock {
  GeomFileId file;
  int row = -1;
  int32_t offset = -1;  // the block's geometry pointer when it was read
  int64_t n = 0;
  float* xyz[3] = {};
  // The arrays are released with free, so whatever fills them must come from an allocation that
  // free accepts. A build that takes them over has to clear the pointers first.
  void drop() {
    for (float*& v : xyz) {
      free(v);
      v = nullptr;
    }
    file = GeomFileId{};
    row = -1;
    n = 0;
  }
  bool holds(GeomStream* f, int r, int64_t nodes) const {
    return xyz[0] && r == row && nodes == n && Geom_ptrs && r >= 1 && r <= Numparts_available &&
           offset == Geom_ptrs[r] && file == geom_file_id(f);
  }
};
HeldBlock Held_block;

void announce_block(int row, const int32_t d[3]) {
  printf(Pbuild[row].kind == PBUILD_IBLANKED ? "<Reading iblanked block, %d x %d x %d>\n"
                                             : "<Reading block, %d x %d x %d>\n",
         d[0], d[1], d[2]);
}

}  // namespace

void drop_block_record() { Block_record.drop(); }

void drop_held_block() { Held_block.drop(); }

bool held_block_for(GeomStream* fp, int row, int64_t n) { return Held_block.holds(fp, row, n); }

// Hands the three arrays to the caller, who then owns them: n + 1 floats each, with entry 0
// unused. Returns -1 without touching rows when the held block does not match; it stays held if it
// is of the same file, since another row may still want it.
int take_held_block(GeomStream* fp, int row, int64_t n, float* rows[3]) {
  HeldBlock& h = Held_block;
  if (!h.holds(fp, row, n)) {
    if (h.xyz[0] && !(h.file == geom_file_id(fp))) h.drop();  // another file: it cannot serve
    return -1;
  }
  int32_t d[3] = {Pbuild[row].count[0], Pbuild[row].count[1], Pbuild[row].count[2]};
  announce_block(row, d);
  for (int c = 0; c < 3; ++c) {
    rows[c] = h.xyz[c];
    // Clearing the pointer passes ownership on; the drop below would otherwise free the array just
    // handed over.
    h.xyz[c] = nullptr;
  }
  h.drop();
  return 0;
}

// Gives a pointer into memory and not a copy. The record already read is tried first, then the
// held block, and only then the file. The pointer stays good until that record or block is
// dropped, which reading a different block also does. An empty block returns 0 with a null pointer
// and count 0.
int get_corvexa_block_view(GeomStream* fp, int row, int comp, const float** values, int64_t* count) {
  *values = nullptr;
  *count = 0;
  if (comp < 0 || comp > 2 || !fp->binary()) return 3;
  BlockRecord& br = Block_record;
  if (br.holds(fp, row)) {
    if (comp == 0) announce_block(row, br.dims);
    *values = br.all.get() + comp * br.n;
    *count = br.n;
    return 0;
  }
  if (Pbuild && row >= 1 && row <= Numparts_available) {
    const PBUILD& b = Pbuild[row];
    const int64_t n = block_nodes(b.count[0], b.count[1], b.count[2]);
    // Held arrays keep entry 0 unused, so the view starts at entry 1, whereas the record holds
    // component comp from comp x n on.
    if (n > 0 && Held_block.holds(fp, row, n)) {
      if (comp == 0) announce_block(row, b.count);
      *values = Held_block.xyz[comp] + 1;
      *count = n;
      return 0;
    }
  }
  br.drop();
  int32_t d[3];
  if (position_at_block(fp, row, d)) {
    printf("error seeking past block line and ijk line in geometry file\n");
    return 3;
  }
  int64_t n = block_nodes(d[0], d[1], d[2]);
  if (n < 0) return 3;
  if (comp == 0) announce_block(row, d);
  if (n == 0) return 0;
  // The record is allocated only when the file has enough bytes left for it; otherwise `all` stays
  // null and the test below reports a read error.
  if (fp->bytes_left() >= 12 * n + fp->frame()) {
    br.all.reset(new (std::nothrow) float[3 * static_cast<size_t>(n)]);
    advise_huge_pages(br.all.get(), 12 * static_cast<size_t>(n));
    prefault_on_pool(br.all.get(), 12 * static_cast<size_t>(n));
  }
  if (!br.all ||
      fp->read_words_on_pool(reinterpret_cast<uint32_t*>(br.all.get()), 3 * n, [](int64_t, int64_t, int) {})) {
    br.drop();
    printf("error reading block node coord component\n");
    return 3;
  }
  // The identity is filled in only after the read has succeeded, so a failed read cannot later
  // pass for this block.
  br.file = geom_file_id(fp);
  br.row = row;
  br.offset = Geom_ptrs[row];
  for (int k = 0; k < 3; ++k) br.dims[k] = d[k];
  br.n = n;
  *values = br.all.get() + comp * n;
  *count = n;
  return 0;
}

// Reads one component straight into the caller's array and keeps nothing. Returns -1 when nothing
// was read and another way has to be taken, which includes the case that the record is in memory
// already; 3 means the read itself failed. `each` is told the index range of each piece read.
int read_corvexa_block_into(GeomStream* fp, int row, int comp, float* out, int64_t n,
                            const std::function<void(int64_t, int64_t)>& each) {
  if (comp < 0 || comp > 2 || !fp->binary() || n <= 0 || Block_record.holds(fp, row)) return -1;
  int32_t d[3];
  if (position_at_block(fp, row, d) || block_nodes(d[0], d[1], d[2]) != n || fp->bytes_left() < 12 * n + fp->frame())
    return -1;
  if (comp == 0) announce_block(row, d);
  // Half the frame is the marker in front of the record; the components follow one another without
  // a gap. For n = 1000, comp = 2 and a frame of 8 the z values start 4 + 8000 bytes behind the
  // current position.
  const int64_t start = fp->tell() + fp->frame() / 2 + 4 * comp * n;
  if (fp->read_words_at_on_pool(start, reinterpret_cast<uint32_t*>(out), n,
                                [&](int64_t a, int64_t z, int) { each(a, z); })) {
    printf("error reading block node coord component\n");
    return 3;
  }
  return 0;
}

int get_corvexa_block_data(GeomStream* fp, int row, int comp, std::vector<float>* values) {
  values->clear();
  if (comp < 0 || comp > 2) return 3;
  if (fp->binary()) {
    const float* v = nullptr;
    int64_t n = 0;
    int rc = get_corvexa_block_view(fp, row, comp, &v, &n);
    if (rc == 0 && n > 0) values->assign(v, v + n);
    return rc;
  }
  int32_t d[3];
  if (position_at_block(fp, row, d)) {
    printf("error reading block line and ijk line in geometry file\n");
    return 3;
  }
  int64_t n = block_nodes(d[0], d[1], d[2]);
  if (n < 0) return 3;
  if (comp == 0) announce_block(row, d);
  if (n == 0) return 0;
  int64_t left = fp->bytes_left();
  int e = fp->extra_chars(COORD_LINE_WIDTH - 1);
  if (e == 0) return 3;
  int64_t per = ascii_block_coord_bytes(n, e) / 3;
  // All three components must be there even if only x is wanted. One byte may be missing, as when
  // the last line has no line feed. With n = 8 and e = 1 a component takes 98 bytes, so z starts
  // after skipping 196.
  if (left < 3 * per - 1 || !fp->skip(comp * per)) {
    printf("error seeking past coord components in geometry file\n");
    return 3;
  }
  std::vector<char> buf;
  if (!fp->read_section(per, &buf)) {
    printf("Error reading block coords\n");
    return 3;
  }
  values->resize(static_cast<size_t>(n));
  const char* p = buf.data();
  for (int64_t v = 0; v < n; ++v) {
    if (!geom_field_float(p, COORD_WIDTH, &(*values)[static_cast<size_t>(v)])) return 3;
    p += COORD_WIDTH;
    if ((v + 1) % COORDS_PER_LINE == 0) p += e;
  }
  return 0;
}

namespace {

// Bounds of one run of values, folded from its first value.
struct RunBounds {
  bool any = false;
  bool nan = false;
  bool flat = true;   // every value equal to the first
  // w is the run's first value. Together with `flat` it lets runs be compared later without their
  // values: two flat runs form one flat run only if their w agree.
  float w = 0.0f, lo = 0.0f, hi = 0.0f;
};

// The reference fold, one value at a time. It reads v[0] first, so n must be at least 1.
void bound_run_in_order(const float* v, int64_t n, RunBounds* b) {
  float lo = v[0], hi = v[0];
  const float w = v[0];
  bool nan = false, flat = true;
  for (int64_t i = 0; i < n; ++i) {
    lo = v[i] < lo ? v[i] : lo;
    hi = v[i] > hi ? v[i] : hi;
    nan |= v[i] != v[i];
    flat &= v[i] == w;
  }
  *b = RunBounds{true, nan, flat, w, lo, hi};
}

constexpr int RUN_LANES = 8;

#if defined(__SSE2__)
// Eight lanes in two registers each: minps/maxps keep the bound on ties and against a NaN, as
// the in-order comparisons do. Returns the values taken (a whole number of lanes).
int64_t lanes_bound(const float* v, int64_t n, float* lo, float* hi, bool* nan, bool* flat) {
  const __m128 w = _mm_set1_ps(v[0]);
  __m128 lo0 = w, lo1 = w, hi0 = w, hi1 = w;
  __m128 nan0 = _mm_setzero_ps(), nan1 = nan0;
  // All bits set to begin with, unless the first value is a NaN: that is not equal to itself, so
  // the run counts as not flat, as in the in-order fold.
  __m128 eq0 = _mm_cmpeq_ps(w, w), eq1 = eq0;
  int64_t i = 0;
  for (; i + RUN_LANES <= n; i += RUN_LANES) {
    const __m128 x0 = _mm_loadu_ps(v + i), x1 = _mm_loadu_ps(v + i + 4);
    lo0 = _mm_min_ps(x0, lo0);
    lo1 = _mm_min_ps(x1, lo1);
    hi0 = _mm_max_ps(x0, hi0);
    hi1 = _mm_max_ps(x1, hi1);
    nan0 = _mm_or_ps(nan0, _mm_cmpunord_ps(x0, x0));
    nan1 = _mm_or_ps(nan1, _mm_cmpunord_ps(x1, x1));
    eq0 = _mm_and_ps(eq0, _mm_cmpeq_ps(x0, w));
    eq1 = _mm_and_ps(eq1, _mm_cmpeq_ps(x1, w));
  }
  alignas(16) float l[RUN_LANES], h[RUN_LANES];
  _mm_store_ps(l, lo0);
  _mm_store_ps(l + 4, lo1);
  _mm_store_ps(h, hi0);
  _mm_store_ps(h + 4, hi1);
  float a = v[0], z = v[0];
  for (int k = 0; k < RUN_LANES; ++k) {
    a = l[k] < a ? l[k] : a;
    z = h[k] > z ? h[k] : z;
  }
  *lo = a;
  *hi = z;
  *nan = _mm_movemask_ps(_mm_or_ps(nan0, nan1)) != 0;
  *flat = _mm_movemask_ps(_mm_and_ps(eq0, eq1)) == 0xF;
  return i;
}
#else
// One step of eight lanes; a fixed trip count and no aliasing let the compiler make whole-vector
// minimum, maximum and compare instructions of it.
inline void lanes_run(float* __restrict lo, float* __restrict hi, int32_t* __restrict nan, int32_t* __restrict flat,
                      const float* __restrict x, float w) {
  for (int l = 0; l < RUN_LANES; ++l) {
    lo[l] = x[l] < lo[l] ? x[l] : lo[l];
    hi[l] = x[l] > hi[l] ? x[l] : hi[l];
    nan[l] |= x[l] != x[l];
    flat[l] &= x[l] == w;
  }
}

int64_t lanes_bound(const float* v, int64_t n, float* lo, float* hi, bool* nan, bool* flat) {
  const float w = v[0];
  float llo[RUN_LANES], lhi[RUN_LANES];
  int32_t lnan[RUN_LANES], lflat[RUN_LANES];
  for (int l = 0; l < RUN_LANES; ++l) {
    llo[l] = lhi[l] = w;
    lnan[l] = 0;
    lflat[l] = 1;
  }
  int64_t i = 0;
  for (; i + RUN_LANES <= n; i += RUN_LANES) lanes_run(llo, lhi, lnan, lflat, v + i, w);
  float a = w, z = w;
  bool any_nan = false, all_flat = true;
  for (int l = 0; l < RUN_LANES; ++l) {
    a = llo[l] < a ? llo[l] : a;
    z = lhi[l] > z ? lhi[l] : z;
    any_nan |= lnan[l] != 0;
    all_flat &= lflat[l] != 0;
  }
  *lo = a;
  *hi = z;
  *nan = any_nan;
  *flat = all_flat;
  return i;
}
#endif

// The bounds of n values as bound_run_in_order makes them, in eight lanes. Without NaNs a bound
// other than zero is the same value whichever lane met it first. A zero bound (+0 and -0 tie)
// is the first zero of the run in order: nothing before it is below (or above) zero, so the
// in-order fold takes it and keeps it.
void bound_run(const float* v, int64_t n, RunBounds* b) {
  if (n <= 0) return;
  // Short runs do not repay the setting up of the lanes and are folded in order, which also gives
  // the right zero without a search.
  if (n < 4 * RUN_LANES) {
    bound_run_in_order(v, n, b);
    return;
  }
  const float w = v[0];
  float lo, hi;
  bool nan, flat;
  int64_t i = lanes_bound(v, n, &lo, &hi, &nan, &flat);
  // The lanes take whole groups of eight; up to seven values are left. For n = 35 the lanes cover
  // 32 and this loop the last 3.
  for (; i < n; ++i) {
    lo = v[i] < lo ? v[i] : lo;
    hi = v[i] > hi ? v[i] : hi;
    nan |= v[i] != v[i];
    flat &= v[i] == w;
  }
  if (!nan && (lo == 0.0f || hi == 0.0f)) {
    int64_t z = 0;
    while (z + 1 < n && v[z] != 0.0f) ++z;  // a zero bound is one of the values
    if (lo == 0.0f) lo = v[z];
    if (hi == 0.0f) hi = v[z];
  }
  *b = RunBounds{true, nan, flat, w, lo, hi};
}

// Folds the bounds of a component's slices (in file order; v0 its first value) into the extents:
// what the value-by-value pass gives (seeded by the first value when asked; the planar test on z
// in the first pass). False, with nothing changed, when a NaN is among the values: the caller
// then takes them in order.
bool fold_block_component(const RunBounds* b, int slices, float v0, int c, int first, bool seed, float* lo,
                          float* hi) {
  for (int k = 0; k < slices; ++k)
    if (b[k].any && b[k].nan) return false;
  const bool planar = first && c == 2;
  // a first z equal to the marker leaves the reference unknown for the next value
  if (planar && Zomp2d_zval == ZOMP2D_UNKNOWN && v0 == ZOMP2D_UNKNOWN) return false;
  float l = seed ? v0 : *lo, h = seed ? v0 : *hi;
  bool flat = true;
  // The z reference the values are held against: the one already set, or this component's first
  // value if there is none yet. It is written to the global only further down, after the cases
  // that return false.
  const float zval = planar && Zomp2d_zval == ZOMP2D_UNKNOWN ? v0 : Zomp2d_zval;
  for (int k = 0; k < slices; ++k) {
    if (!b[k].any) continue;
    l = b[k].lo < l ? b[k].lo : l;
    h = b[k].hi > h ? b[k].hi : h;
    // A slice is planar with the rest only if it is flat and its first value equals the reference.
    // Slices flat at 0 and at 1 are each flat, yet together they clear Zomp2d.
    flat &= b[k].flat && b[k].w == zval;
  }
  *lo = l;
  *hi = h;
  if (planar) {
    Zomp2d_zval = zval;
    if (!flat) Zomp2d = 0;
  }
  return true;
}

// One component of a block in memory into the extents, in slices on the pool.
bool bound_block_component(const float* v, int64_t n, int c, int first, bool seed, float* lo, float* hi) {
  // There must be at least one value, since v[0] is handed on as the first. A result of false
  // means a NaN or the marker value was met and the extents are unchanged.
  RunBounds b[MAX_POOL_THREADS];
  const int slices =
      pool_slices(n, Geom_pool_min_per_thread, [&](int64_t a, int64_t z, int k) { bound_run(v + a, z - a, &b[k]); });
  return fold_block_component(b, slices, v[0], c, first, seed, lo, hi);
}

// Folds the bounds of the next run of a slice into the slice's bounds: the same as bounding the
// slice's values in one run when none is a NaN (equal values keep the first).
void fold_run(const RunBounds& r, RunBounds* s) {
  // Runs must be folded in file order: the first one supplies w, and on equal bounds the earlier
  // value stays, which decides between +0 and -0.
  if (!r.any) return;
  if (!s->any) {
    *s = r;
    return;
  }
  s->lo = r.lo < s->lo ? r.lo : s->lo;
  s->hi = r.hi > s->hi ? r.hi : s->hi;
  s->nan = s->nan || r.nan;
  s->flat = s->flat && r.flat && r.w == s->w;
}

// With `hold`, the three components of binary block `row` into Held_block, each slice bounded
// while in cache: (*b)[c][slice]. 0 when held, -1 when they could not be had.
int hold_block_bounds(GeomStream* fp, int row, int64_t nodes, int64_t start, RunBounds (*b)[MAX_POOL_THREADS]) {
  HeldBlock& h = Held_block;
  if (nodes >= INT32_MAX) return -1;  // a part's arrays hold n + 1 entries
  uint32_t* outs[3];
  const size_t bytes = (static_cast<size_t>(nodes) + 1) * sizeof(float);
  bool own_pages = false;
  for (int c = 0; c < 3; ++c) {
    // fresh pages, first touched by the slice that reads into them: no pass ahead to fault them;
    // on whole huge pages where they fill them, so that the ends take no small-page faults
    float*& v = h.xyz[c];
    v = static_cast<float*>(huge_page_block(bytes, &own_pages));
    // Ordinary zeroed memory is the second choice, taken when no huge-page block was given and
    // own_pages is not set.
    if (!v && !own_pages) {
      v = static_cast<float*>(calloc(static_cast<size_t>(nodes) + 1, sizeof(float)));
      advise_huge_pages(v, bytes);
    }
    // Dropping frees the arrays already obtained for the earlier components. The -1 sends the
    // caller to the scan that keeps nothing, so lack of memory here does not fail the summary.
    if (!v) {
      h.drop();
      return -1;
    }
    // The values go in from entry 1, the layout a part's arrays have, so that a build can take
    // them over without moving anything.
    outs[c] = reinterpret_cast<uint32_t*>(v + 1);
  }
  const void* runs[3] = {outs[0], outs[1], outs[2]};
  const int64_t counts[3] = {nodes, nodes, nodes};
  const std::vector<PageShare> shares = fresh_page_shares(runs, counts, 3, own_pages);
  // One result per share and not per thread: each share writes its own entry, and its place in the
  // file is known from `shares`.
  std::vector<RunBounds> got(shares.size());
  auto each = [&got, &outs](int c, int64_t a, int64_t z, int64_t share) {
    bound_run(reinterpret_cast<const float*>(outs[c]) + a, z - a, &got[static_cast<size_t>(share)]);
  };
  if (fp->read_runs_at_on_pool(start, nodes, 3, outs, shares, each)) {
    h.drop();
    return 3;
  }
  // entry 0 lies on the first share's page: cleared once the pool has faulted it
  for (float* v : h.xyz) v[0] = 0.0f;
  // the shares' bounds in file order, as one run gives them
  std::vector<size_t> order(shares.size());
  for (size_t s = 0; s < order.size(); ++s) order[s] = s;
  // The shares need not be listed in file order, so they are sorted by component and then by
  // position before they are folded.
  std::sort(order.begin(), order.end(), [&shares](size_t x, size_t y) {
    return shares[x].run != shares[y].run ? shares[x].run < shares[y].run : shares[x].first < shares[y].first;
  });
  // The whole component ends up in slice 0; the other slices keep any = false and are passed over
  // by fold_block_component.
  for (size_t s : order) fold_run(got[s], &b[shares[s].run][0]);
  h.file = geom_file_id(fp);
  h.row = row;
  h.offset = Geom_ptrs[row];
  h.n = nodes;
  return 0;
}

// The three components of binary block `row`, bounded as they are read in chunks, without
// holding the record (into Held_block with `hold`): (*b)[c][slice]. 0; 3 with the reading
// errors' messages; -1 when the caller is to take the record in place instead (it is held
// already). *n is the node count.
int scan_block_bounds(GeomStream* fp, int row, bool hold, RunBounds (*b)[MAX_POOL_THREADS], int64_t* n,
                      int64_t* start) {
  *n = 0;
  if (Block_record.holds(fp, row)) return -1;
  // The record of another block is released before this one is read, so that two large blocks are
  // not in memory at once.
  Block_record.drop();
  int32_t d[3];
  if (position_at_block(fp, row, d)) {
    printf("error seeking past block line and ijk line in geometry file\n");
    return 3;
  }
  const int64_t nodes = block_nodes(d[0], d[1], d[2]);
  if (nodes < 0) return 3;
  announce_block(row, d);
  if (nodes == 0) return 0;
  if (fp->bytes_left() < 12 * nodes + fp->frame()) {
    printf("error reading block node coord component\n");
    return 3;
  }
  *start = fp->tell() + fp->frame() / 2;
  // Three outcomes: 0 means held and bounded, a positive value is a read failure already cleaned
  // up, and -1 means not held, in which case the components are scanned in chunks below.
  const int held = hold ? hold_block_bounds(fp, row, nodes, *start, b) : -1;
  if (held > 0) printf("error reading block node coord component\n");
  if (held >= 0) {
    *n = held ? 0 : nodes;
    return held;
  }
  for (int c = 0; c < 3; ++c) {
    RunBounds* bc = b[c];
    // Called for one chunk of a slice at a time. The chunk is bounded by itself and folded onto
    // what the slice has so far, so the chunks of a slice have to arrive in file order.
    auto each = [&](const uint32_t* w, int64_t a, int64_t z, int slice) {
      RunBounds r;
      bound_run(reinterpret_cast<const float*>(w), z - a, &r);
      fold_run(r, &bc[slice]);
    };
    if (fp->scan_words_on_pool(*start + 4 * c * nodes, nodes, each)) {
      printf("error reading block node coord component\n");
      return 3;
    }
  }
  *n = nodes;
  return 0;
}

// Component c of a block whose record starts at `start` (n values), read whole in file order.
int read_block_component(GeomStream* fp, int64_t start, int64_t n, int c, std::vector<float>* v) {
  v->resize(static_cast<size_t>(n));
  if (!fp->seek(start + 4 * c * n) || !fp->read_bytes(reinterpret_cast<char*>(v->data()), 4 * n)) {
    printf("error reading block node coord component\n");
    return 3;
  }
  // read_bytes delivers the bytes as they stand in the file, so words of the other byte order are
  // turned round here before the values are used.
  if (fp->swapping()) reverse_words(v->data(), n);
  return 0;
}

}  // namespace

// Bounds the model from the node list, if there is one, and then from every block part. Elements
// add nothing, since their nodes are in the list. With first = 1 the z values also decide Zomp2d;
// a re-scan leaves that result alone.
int get_corvexa_extents(GeomStream* fp, int first) {
  Held_block.drop();
  // When there are global nodes they set the starting extents and blocks only widen them.
  // Otherwise the first block with values has to supply the start, or extents of an earlier model
  // would be mixed in.
  bool have_global = Number_unodes > 0;
  if (have_global) {
    // The list goes where the build takes it from, unless a build sequence holds one already.
    const bool keep = !Gcoords_loaded;
    CoordList local;
    CoordList& xyz = keep ? Gcoords : local;
    if (keep) drop_summary_coords();
    SliceBounds bounds[MAX_POOL_THREADS];
    bool sliced = false;
    int rc = load_global_coords_from(fp, &xyz, bounds, &sliced);
    if (rc) {
      // A list that was only partly read must not be left where a build could take it for
      // complete.
      if (keep) xyz.clear();
      return rc;
    }
    size_t n = xyz.size() / 3;
    if (keep && n > 0) note_summary_coords(fp, static_cast<int32_t>(n));
    if (n > 0) {
      // in locals: the extents are globals the values could alias
      const float* v = xyz.data();
      float lo[3] = {v[0], v[1], v[2]}, hi[3] = {v[0], v[1], v[2]};
      // The first z is tested before the reference is copied to zval, so on a first pass zval is a
      // real z value; the rest can then be compared with a local.
      if (first) planar_test(v[2]);
      const float zval = Zomp2d_zval;
      bool flat = true;
      bool in_order = !sliced;
      // One NaN anywhere, or a list read without bounds as in ASCII, sends the whole list through
      // the value-by-value loop.
      for (const SliceBounds& b : bounds) in_order |= b.any && b.nan;
      if (in_order) {
        for (size_t i = 0; i < n; ++i, v += 3) {
          for (int c = 0; c < 3; ++c) {
            lo[c] = v[c] < lo[c] ? v[c] : lo[c];
            hi[c] = v[c] > hi[c] ? v[c] : hi[c];
          }
          flat &= v[2] == zval;
        }
      } else {
        // Without NaNs the fold keeps the first of equal values, so slices folded on their own
        // and then in file order give the same bounds, signed zeros included.
        for (const SliceBounds& b : bounds) {
          if (!b.any) continue;
          for (int c = 0; c < 3; ++c) {
            lo[c] = b.lo[c] < lo[c] ? b.lo[c] : lo[c];
            hi[c] = b.hi[c] > hi[c] ? b.hi[c] : hi[c];
          }
          flat &= b.flat && b.z0 == zval;
        }
      }
      if (first && !flat) Zomp2d = 0;
      set_model_extents(lo, hi);
    }
  }
  float* lo[3] = {&EXmin, &EYmin, &EZmin};
  float* hi[3] = {&EXmax, &EYmax, &EZmax};
  bool first_block = true;
  for (int r = 1; r <= Numparts_available; ++r) {
    if (Pbuild[r].kind != PBUILD_BLOCK && Pbuild[r].kind != PBUILD_IBLANKED) continue;
    bool seeded = false;
    // binary blocks are bounded as they are read, unless the record is held already
    RunBounds scanned[3][MAX_POOL_THREADS];
    int64_t scanned_n = 0, start = 0;
    // The block is held only while nothing is held yet, so it is the first binary block with nodes
    // that stays in memory and later ones are only scanned.
    int scan = fp->binary() ? scan_block_bounds(fp, r, !Held_block.xyz[0], scanned, &scanned_n, &start) : -1;
    if (scan > 0) return scan;
    for (int c = 0; c < 3; ++c) {
      std::vector<float> v;
      if (scan == 0) {
        if (scanned_n == 0) continue;
        const bool seed = !have_global && first_block;
        // The seed is the first value of slice 0, which is the component's first value in the
        // file. False comes back with the extents untouched, so the component can be read again
        // and taken value by value below.
        if (fold_block_component(scanned[c], MAX_POOL_THREADS, scanned[c][0].w, c, first, seed, lo[c], hi[c])) {
          if (seed) seeded = true;
          continue;
        }
        int rc = read_block_component(fp, start, scanned_n, c, &v);
        if (rc) return rc;
      } else if (fp->binary()) {
        // in place, bounded on the pool
        const float* in = nullptr;
        int64_t nv = 0;
        int rc = get_corvexa_block_view(fp, r, c, &in, &nv);
        if (rc) return rc;
        if (nv > 0 && bound_block_component(in, nv, c, first, !have_global && first_block, lo[c], hi[c])) {
          if (!have_global && first_block) seeded = true;
          continue;
        }
        // Reached for an empty block, which leaves v empty, or when the fold refused the values;
        // the copy lets the loop below treat them like ASCII ones.
        v.assign(in, in + nv);
      } else {
        int rc = get_corvexa_block_data(fp, r, c, &v);
        if (rc) return rc;
      }
      for (size_t i = 0; i < v.size(); ++i) {
        if (first && c == 2) planar_test(v[i]);
        if (i == 0 && !have_global && first_block) {
          *lo[c] = *hi[c] = v[i];
          seeded = true;
        } else {
          // Comparisons with a NaN are false, so one met after the seed moves neither bound.
          if (v[i] < *lo[c]) *lo[c] = v[i];
          if (v[i] > *hi[c]) *hi[c] = v[i];
        }
      }
    }
    // Changed only after all three components: y and z must be seeded from the same first block as
    // x, not compared with extents that were not set yet.
    if (seeded) first_block = false;
  }
  return 0;
}

namespace {

// The summary's counts are ints: a sum beyond them stays at the limit.
int summary_sum(int a, int64_t b) {
  const int64_t s = int64_t{a} + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int>(s);
}

}  // namespace

// Makes the element table of the summary from Pbuild: one row for each type that occurs, in type
// order, and a last row for the cells of the blocks. Types without elements get no row, and the
// table stops at ELEM_DESC_ROWS.
void ds_query() {
  memset(Elem_desc, 0, sizeof Elem_desc);
  memset(Num_of_type, 0, sizeof Num_of_type);
  Num_elem_types = 0;
  Tot_num_elements = 0;
  for (int t = 0; t < PBUILD_SENT_COUNTS; ++t) {
    int rowi = -1;
    for (int r = 1; r <= Numparts_available; ++r) {
      // Block rows are left out, since their first three counts are dimensions and would be taken
      // for points and bars.
      if (Pbuild[r].kind != PBUILD_UNSTRUCTURED || Pbuild[r].count[t] <= 0) continue;
      if (rowi < 0) {
        if (Num_elem_types >= ELEM_DESC_ROWS) break;
        rowi = Num_elem_types++;
        snprintf(Elem_desc[rowi], ELEM_DESC_LEN, "%s", Type_names[t]);
      }
      Num_of_type[rowi] = summary_sum(Num_of_type[rowi], Pbuild[r].count[t]);
      Tot_num_elements = summary_sum(Tot_num_elements, Pbuild[r].count[t]);
    }
  }
  if (All_Local) {
    int64_t nodes = 0;
    for (int r = 1; r <= Numparts_available; ++r)
      if (Pbuild[r].kind == PBUILD_UNSTRUCTURED) nodes += Pbuild[r].vesk_nnodes;
    Number_lunodes = nodes > INT32_MAX ? INT32_MAX : static_cast<int>(nodes);
  }
  int cells_row = -1;
  for (int r = 1; r <= Numparts_available; ++r) {
    if (Pbuild[r].kind != PBUILD_BLOCK && Pbuild[r].kind != PBUILD_IBLANKED) continue;
    if (cells_row < 0) {
      if (Num_elem_types >= ELEM_DESC_ROWS) break;
      cells_row = Num_elem_types++;
      snprintf(Elem_desc[cells_row], ELEM_DESC_LEN, "Orig Cells");
    }
    int64_t cells = 1;
    for (int d = 0; d < 3; ++d) {
      int dim = Pbuild[r].count[d];
      // A dimension of 1 counts as one layer and not as zero cells, so 10 x 20 x 1 gives 9 x 19 x
      // 1 = 171. Clamping after each factor keeps the next product within 64 bits.
      cells = std::clamp<int64_t>(cells * (dim == 1 ? 1 : int64_t{dim} - 1), INT32_MIN, INT32_MAX);
    }
    Num_of_type[cells_row] = summary_sum(Num_of_type[cells_row], cells);
    Tot_num_elements = summary_sum(Tot_num_elements, cells);
  }
}

// Works on a stream that is already positioned by step through the pointer pass, and leaves it
// open for the caller to close. The first failing pass ends the run with its code.
int corvexa_summarize_open(GeomStream* fp, int first, int model_step) {
  int status = set_corvexa_geometry_pointers(fp, first, model_step);
  if (status) {
    if (Cva_check) fprintf(stderr, "CVA_CHECK: Trouble loading geometry pointers!!\n");
    return status;
  }
  if (Cva_check) fprintf(stderr, "CVA_CHECK: Loaded geometry pointers successfully\n");
  status = load_part_build_info(fp, first);
  if (status) {
    if (Cva_check) fprintf(stderr, "CVA_CHECK: Trouble loading part building info!!\n");
    return status;
  }
  if (Cva_check) fprintf(stderr, "CVA_CHECK: Loaded part building info successfully\n");
  status = get_corvexa_extents(fp, first);
  if (status) {
    if (Cva_check) fprintf(stderr, "CVA_CHECK: Trouble getting the model range info!!\n");
    return status;
  }
  if (Cva_check) fprintf(stderr, "CVA_CHECK: Gathered model range info successfully\n");
  if (first) ds_query();
  return 0;
}

void summary_first_pass_setup(const char* fn) {
  // The part-information pass adds each block's nodes to this count, so it must be zero before a
  // new dataset is read.
  Number_bnodes = 0;
  Number_lunodes = 0;
  // one block entry, filled by the structured builder
  int** dims[3] = {&Idim, &Jdim, &Kdim};
  for (int** d : dims) {
    free(*d);
    *d = D1CALLOC(int, 1, fn);
  }
  Num_blocks = 1;
}

// Opens the file, settles its storage type on a first pass, runs the three walks and closes it
// again. Returns 0, 2 when the file cannot be opened or its type not determined, 3 when the
// dataset query fails, or the code of the walks.
int corvexa_geometry_summary(const char* name, int first, int model_step) {
  if (Data_format == 10)
    printf("==> Corvexa Data Type: Case (Corvexa6)\n");
  else if (Data_format == 0)
    printf("==> Corvexa Data Type: Corvexa5\n");
  if (first) {
    Zomp2d = 1;
    summary_first_pass_setup("corvexa_geometry_summary");
  }
  if (Data_format == 0 && first) {
    int g = read_results_geom_change();
    // The results file numbers the changes the other way round from Geom_change: its 1 means
    // changing connectivity, held here as 2, and its 2 means changing coordinates alone, held as
    // 1. Other values count as no change.
    Geom_change = g == 1 ? 2 : g == 2 ? 1 : 0;
  }
  if (Cva_check) {
    static const char* const gc[] = {"NO_CHANGE", "COORD_CHANGE", "CONN_CHANGE"};
    if (Geom_change >= 0 && Geom_change <= 2)
      fprintf(stderr, "CVA_CHECK: Geom_change = %s\n", gc[Geom_change]);
    else
      fprintf(stderr, "CVA_CHECK: Geom_change = <invalid value %d>\n", Geom_change);
  }
  char path[FILENAME_BUF] = {};
  snprintf(path, sizeof path, "%s", name);
  fix_filename_path(path);
  // an empty name would resolve to the data directory itself
  FILE* f = name[0] ? fopen(path, "rb") : nullptr;
  // Every new dataset's storage is detected from its own file: a code left from an earlier
  // dataset would misread a file stored differently.
  if (first && !geom_single_file()) {
    if (!f) {
      fprintf(stderr, "Error opening %s for file type determination\n", path);
      return 2;
    }
    int st = geom_detect_storage(f);
    if (st < 0) {
      fprintf(stderr, "Error could not determine type for file %s\n", path);
      fclose(f);
      return 2;
    }
    BinC = st;
    Binc_set = 1;
  }
  if (Cva_check) {
    static const char* const bc[] = {"ASCII", "CBIN", "FORTRANBIN"};
    if (BinC >= 0 && BinC <= 2)
      fprintf(stderr, "CVA_CHECK: BinC = %s\n", bc[BinC]);
    else
      fprintf(stderr, "CVA_CHECK: BinC = <invalid value %d>\n", BinC);
  }
  if (!f) {
    fprintf(stderr, "Error opening %s\n", path);
    return 2;
  }
  if (Cva_check) fprintf(stderr, "CVA_CHECK: Opened %s successfully\n", path);
  if (Data_format == 0 && first) {
    // a version 5 geometry file is the first file of its dataset
    free_q_files();
    Num_q_files = 0;
    if (load_dataset_query(0, 0, name, BinC, &Num_q_files) == -1) {
      if (Cva_check) fprintf(stderr, "CVA_CHECK: Trouble loading the dataset query info!!\n");
      fclose(f);
      return 3;
    }
    if (Cva_check) fprintf(stderr, "CVA_CHECK: Loaded dataset query info successfully\n");
  }
  GeomStream gs(f, BinC, SwapBytes != 0);
  int status = corvexa_summarize_open(&gs, first, model_step);
  fclose(f);
  // Only a new dataset whose summary succeeded resets the table from user part numbers to slots; a
  // failed read leaves the one in use.
  if (first && status == 0) summary_accepted();
  return status;
}

void summary_accepted() { reset_part_cross(); }

namespace {

enum PartNumKind { PN_NONE = -1, PN_INTERNAL, PN_GUI, PN_LABEL, PN_SEQ };

PartNumKind part_num_kind(const char* k) {
  if (!k) return PN_NONE;
  if (strcmp(k, "internal_num") == 0) return PN_INTERNAL;
  if (strcmp(k, "gui_part_num") == 0) return PN_GUI;
  if (strcmp(k, "file_lab_num") == 0) return PN_LABEL;
  if (strcmp(k, "file_seq_num") == 0) return PN_SEQ;
  return PN_NONE;
}

// PN_INTERNAL has no field of its own, because the internal number is the slot index itself;
// callers deal with it before they come here.
int part_field(const PART* p, PartNumKind k) {
  switch (k) {
    case PN_GUI: return p->gui_part_num;
    case PN_LABEL: return p->file_lab_num;
    case PN_SEQ: return p->file_seq_num;
    default: return -1;
  }
}

// First slot, in slot order, whose part carries num in the given field.
int first_slot_with(PartNumKind k, int num) {
  // If several parts carry the same number the lowest slot is returned.
  for (int s = 0; s < Numparts; ++s)
    if (Parts[s] && part_field(Parts[s], k) == num) return s;
  return -1;
}

}  // namespace

// Translates between the four ways of numbering a part; -1 for an unknown or equal pair of kinds,
// a number out of range or a part that is not there. Label and file sequence numbers are converted
// into each other from the file's own list, so that works for parts that have not been built; the
// other pairs need a part in a slot.
int convert_part_num(const char* from_kind, int num, const char* to_kind) {
  PartNumKind from = part_num_kind(from_kind), to = part_num_kind(to_kind);
  if (from == PN_NONE || to == PN_NONE || from == to) return -1;
  switch (from) {
    case PN_INTERNAL: {
      if (num < 0 || num >= MAXPART1 || !Parts[num]) return -1;
      return part_field(Parts[num], to);
    }
    case PN_GUI: {
      if (num < 1 || num >= MAXPART) return -1;
      int slot = Part_cross[num];
      if (to == PN_INTERNAL) return slot;
      if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
      return part_field(Parts[slot], to);
    }
    case PN_LABEL: {
      if (num < 1) return -1;
      if (to == PN_SEQ) {
        if (num > Largest_ext_part_number || num >= Extpn_to_filepn_size || !Extpn_to_filepn) return -1;
        // A label within range that no part in the file carries gives 0, which is not a part row,
        // since rows start at 1.
        return Extpn_to_filepn[num];
      }
      int slot = first_slot_with(PN_LABEL, num);
      if (to == PN_INTERNAL || slot < 0) return slot;
      // The sequence and internal kinds have been answered above, so the user's part number is the
      // one kind left.
      return Parts[slot]->gui_part_num;
    }
    case PN_SEQ: {
      if (num < 1) return -1;
      if (to == PN_LABEL) {
        if (num > Numparts_available || !Pbuild) return -1;
        return Pbuild[num].label;
      }
      int slot = first_slot_with(PN_SEQ, num);
      if (to == PN_INTERNAL || slot < 0) return slot;
      return Parts[slot]->gui_part_num;
    }
    default:
      return -1;
  }
}

// Mode 0 writes this module's section of an archive, mode 2 reads it back, other modes do nothing.
// Returns 1 on success or when the data format has no such section, -1 on failure. With three
// parts the section is 4 + 8 + 16 + 4 = 32 bytes: version, two flags, four offsets, time.
int geom_bkup(FILE* file, int mode) {
  if (Data_format != 0 && Data_format != 10) return 1;
  if (!file) return -1;
  auto fail = [] {
    perror("geom_bkup:");
    return -1;
  };
  constexpr float SECTION_VERSION = 8.0f;
  if (mode == 0) {
    // A running build sequence is ended before the flags are written, so they describe the state
    // after it.
    if (Gcoords_loaded) stop_corvexa_parts();
    float version = SECTION_VERSION;
    int32_t flags[2] = {Gcoords_loaded, Nid_hash_kept};
    if (fwrite(&version, 4, 1, file) != 1 || fwrite(flags, 4, 2, file) != 2) return fail();
    if (Numparts_available != 0 && Numparts_available != -1) {
      size_t n = static_cast<size_t>(Numparts_available) + 1;
      if (!Geom_ptrs || Geom_ptrs_size < static_cast<int>(n)) {
        CX_FAIL(CXE_CHECK, "geom_bkup", "Geom_ptrs");
        return -1;
      }
      if (fwrite(Geom_ptrs, 4, n, file) != n) return fail();
    }
    // Written for a count of -1 too, although no offsets are then; the reading side makes the same
    // distinction, and the two must stay in step or later sections shift.
    if (Numparts_available != 0 && fwrite(&Ptrs_time, 4, 1, file) != 1) return fail();
    return 1;
  }
  if (mode == 2) {
    float version = 0;
    int32_t flags[2] = {0, 0};
    if (fread(&version, 4, 1, file) != 1 || fread(flags, 4, 2, file) != 2) return fail();
    Gcoords_loaded = flags[0];
    Nid_hash_kept = flags[1];
    if (Numparts_available != 0) {
      if (Numparts_available > 0) {
        size_t n = static_cast<size_t>(Numparts_available) + 1;
        // the count came from an earlier section: the rows must be in this file before they are sized
        GeomStream gs(file, STORAGE_C_BINARY, false);
        const int64_t left = gs.bytes_left();
        if (left < 0 || static_cast<uint64_t>(left) < 4 * static_cast<uint64_t>(n)) {
          CX_FAIL(CXE_CHECK, "geom_bkup", "Geom_ptrs beyond the end of the archive");
          return -1;
        }
        // The offsets are read into a new array, and the old one is freed only when the read is
        // complete, so a short archive leaves the pointers in use as they were.
        int32_t* p = D1CALLOC(int32_t, n, "Geom_ptrs");
        if (!p) return -1;
        if (fread(p, 4, n, file) != n) {
          free(p);
          return fail();
        }
        free(Geom_ptrs);
        Geom_ptrs = p;
        Geom_ptrs_size = static_cast<int>(n);
      }
      if (fread(&Ptrs_time, 4, 1, file) != 1) return fail();
    }
    return 1;
  }
  return 1;
}

// Returns 1 with the dimensions of a block part, or 0 with the outputs untouched when there is no
// list, the row is out of range or the part is unstructured. Rows count from 1.
int pbuild_block_dims(int block, int* ni, int* nj, int* nk) {
  if (!Pbuild || block < 1 || block > Numparts_available) return 0;
  const PBUILD& row = Pbuild[block];
  if (row.kind != PBUILD_BLOCK && row.kind != PBUILD_IBLANKED) return 0;
  *ni = row.count[0];
  *nj = row.count[1];
  *nk = row.count[2];
  return 1;
}

// Makes the local size rules available to other readers, so that a section is sized in one place.
// e is the measured line ending; the result covers all three components, and a third of it is
// exactly one.
int64_t ascii_block_coord_section(int64_t n, int e) { return ascii_block_coord_bytes(n, e); }
int64_t ascii_iblank_section(int64_t n, int e) { return ascii_iblank_bytes(n, e); }
