/*
 * Reads the variable files of a model in two phases. The indexing phase walks one step, passes
 * over the values and stores in the step's FVIN record where the sections begin, their undefined
 * markers and their partial counts. The reading phase uses those offsets to fetch a whole section,
 * blended with the following step when asked, so a step must be indexed before its sections are
 * read. ASCII, plain binary and Fortran binary go through the same functions and differ in how
 * block lengths are computed. Errors travel through the global Cx_err, and the Fvar_ flags tell
 * the caller about the last result.
 */
#include "reading/varfile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "model/activetime.h"
#include "ownformat/geom.h"
#include "ownformat/geomstream.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"
#include "server/wordswap.h"

// Set to 1 when the section just read holds at least one defined value, and to 0 when marker
// replacement or the final scan finds none.
int Fvar_defined = 0;
// Set to 1 when a marker value was replaced by Undef_value; under All_Local it is recomputed from
// the finished buffer.
int Fvar_has_undef = 0;
// Cleared at the start of indexing a step and set on an END line. It is global because the line
// may be met inside a part, and the outer loop must then stop as well.
int Fvar_step_end = 0;

namespace {

const char* const FN_PTRS = "readcorvexa_fvar_sect_ptrs";
const char* const FN_PART = "withincorvexa_fvar_part";
const char* const FN_DATA = "readcorvexa_fvar_sect_data";
const char* const FN_SECT = "readcorvexa_fvar_sect";
const char* const FN_FUNDEF = "read_fundef_val";
const char* const FN_NUMP = "get_num_partial_ids";
const char* const FN_PIDS = "get_partial_ids";
// The position in this table is the slot number that also indexes deloff, fundef_val, any_fundef
// and n_partials. The slot constants below depend on this order: 13 is hexa8, 5 is quad4, 1 is
// bar2, 0 is point and 15 is nsided.
const char* const SLOT_NAMES[DEFINED_TYPES1] = {"point",   "bar2",      "bar3",    "tria3",   "tria6",   "quad4",
                                                "quad8",   "tetra4",    "tetra10", "pyramid5", "pyramid13", "penta6",
                                                "penta15", "hexa8",     "hexa20",  "nsided",  "coordinates"};
constexpr int NSIDED_SLOT = 15;
constexpr int BLOCK_SLOT_HEX = 13;
constexpr int BLOCK_SLOT_QUAD = 5;
constexpr int BLOCK_SLOT_BAR = 1;
constexpr int BLOCK_SLOT_POINT = 0;

int fail(int code, const char* fn, const char* detail) {
  CX_FAIL(code, fn, detail);
  return Cx_err;
}

GeomStream stream_of(FILE* fp, int storage) { return GeomStream(fp, storage, SwapBytes != 0); }

int storage_of(int measured) { return measured ? MbinC : BinC; }

// Storage and line layout of one value block.
struct Layout {
  // For interleaved components this covers all components of one entity, not a single number.
  int w;  // characters of one value
  int p;  // values per line
};
// A comp of 0 or more means each component has its own block, six numbers to a line. A negative
// comp means the components of an entity stand side by side, still six numbers to a line: six
// scalars, two vectors of 3 or one tensor of 6. All_Local files carry one number per line.
Layout ascii_layout(int comp, int c) {
  if (All_Local) return {VF_FIELD_WIDTH, 1};
  if (comp >= 0) return {VF_FIELD_WIDTH, 6};
  return {VF_FIELD_WIDTH * c, c == 1 ? 6 : c == 3 ? 2 : 1};
}

// Bytes of one ASCII block of n values whose lines carry e trailing characters.
int64_t ascii_block_len(int64_t n, const Layout& l, int e) {
  // Rounds up, because a short last line has its own trailing characters. With n = 8 and p = 6
  // this gives (8 + 5) / 6 = 2 lines, so the block takes 8 * w + 2 * e bytes.
  int64_t lines = (n + l.p - 1) / l.p;
  return n * l.w + static_cast<int64_t>(e) * lines;
}

// Trailing characters of the block's first line (which holds min(n, p) values).
int block_extra_chars(GeomStream& gs, int64_t n, const Layout& l, int* e) {
  // A block shorter than one line ends its first line early, so the trailer has to be looked for
  // after min(n, p) values and not after p.
  int64_t first = n < l.p ? n : l.p;
  *e = gs.extra_chars(static_cast<int>(first * l.w) - 1);
  // No trailing characters are accepted only at the end of the data, where the last line may lack
  // its line end. Elsewhere a zero would make the computed length of the block wrong.
  if (*e == 0 && !gs.at_end()) return fail(CXE_READ, FN_DATA, "Reading extra_chars() in a variable file's value section");
  return 0;
}

// An END line closes a step only when this holds; otherwise the word is treated like any other
// unknown line.
bool single_file_steps(int var, int measured) { return T1file.single_file && get_fvar_file_set_num(var, measured) > 0; }

// Measured geometry that changes over time has two particle counts at once, one for the step on
// the left of the current time and one for the step on the right; next selects the right one.
int nodes_of_all_nodes_block(int measured, int next) {
  if (!measured) return Number_unodes;
  if (Mgeom_change) return next ? Nn_meas_right : Nn_meas_left;
  return Number_mnodes;
}

// Reads the first `n` bytes of the next binary record (after a Fortran length word) as text.
bool probe_record(FILE* fp, int storage, int n, char* out) {
  // A Fortran record starts with a 4-byte length word, which has to be passed before the text
  // begins. The file stays behind the bytes read, so a caller that wants the full line must seek
  // back to the position it saved; out needs n + 1 bytes.
  if (storage == STORAGE_FORTRAN_BINARY) {
    unsigned char w[4];
    if (fread(w, 1, 4, fp) != 4) return false;
  }
  if (fread(out, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n)) return false;
  out[n] = '\0';
  return true;
}

bool is_word(const GeomWords& w, const char* s) { return w.n > 0 && strcmp(w.w[0], s) == 0; }

bool has_later_word(const GeomWords& w, const char* s) {
  // Starts at word 1 because word 0 names the section. In "tria3 partial" the option is found,
  // while a first word is never taken for an option.
  for (int k = 1; k < w.n; ++k)
    if (strcmp(w.w[k], s) == 0) return true;
  return false;
}

// Values that stay fixed while one step is indexed, handed down from readcorvexa_fvar_sect_ptrs to
// the part and section functions.
struct Pass {
  FILE* fp;
  int storage;
  int var;
  int measured;
  int imag;
  int step;
  // Length of the per-slot tables allocated by index_section, one entry per step.
  int nsteps;
  // Numbers per entity: 1 for a scalar, 3 for a vector, TENSOR_SYMM_6 for a tensor.
  int c;
  int location;
  bool vesk;
  bool single;
  FVIN* info;
  // Start of the step in the file. Section offsets are stored relative to it, and
  // read_step_section adds it back.
  int64_t begoff;
};

const char* etype_word(int s) { return s == VF_COORD_SLOT ? "coords" : "etype"; }

// Records where the section of slot s begins and passes over its values.
int index_section(Pass& x, VFLPART* row, int rowno, int s, int64_t n, const GeomWords& words, bool block,
                  bool by_comp) {
  const int t = x.step;
  if (calloc_long_etyp_by_nsteps(&row->deloff, s, x.nsteps) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN,
             s == VF_COORD_SLOT ? "callocing coords (long*)->vm->vf_lparts[%d].deloff[%d]x[%d]"
                                : "callocing (long*)->vm->vf_lparts[%d].deloff[%d]x[%d]",
             rowno, s, x.nsteps);
    CX_ERROR(FN_PART, Cx_err_msg);
    return Cx_err;
  }
  const char* kind = block ? "block" : etype_word(s);
  // The order of these blocks follows the file: the marker value comes first, then the partial
  // count, then the index list, then the values. Each read leaves the file where the next one
  // starts.
  if (x.vesk && has_later_word(words, "undef")) {
    if (calloc_float_etyp_by_nsteps(&row->fundef_val, s, x.nsteps) != 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "callocing %s (float*)->vm->vf_lparts[%d].fundef_val[%d]x[%d]", kind, rowno, s,
               x.nsteps);
      CX_ERROR(FN_PART, Cx_err_msg);
      return Cx_err;
    }
    if (calloc_int_etyp_by_nsteps(&row->any_fundef, s, x.nsteps) != 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "callocing %s (int*)->vm->vf_lparts[%d].any_fundef[%d]x[%d]", kind, rowno, s,
               x.nsteps);
      CX_ERROR(FN_PART, Cx_err_msg);
      return Cx_err;
    }
    row->any_fundef->a[s][t] = 1;
    x.info->vf_flags |= VF_HAS_UNDEF;
    Vars[x.var]->undef = 1;
    if (read_fundef_val(x.fp, x.storage, 0, &row->fundef_val->a[s][t]) != 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "reading specified undefined value in %s file sect", SLOT_NAMES[s]);
      CX_ERROR(FN_PART, Cx_err_msg);
      return Cx_err;
    }
  }
  // Taken after the marker, so that the stored offset leads straight to the values of a section
  // without a partial list.
  int64_t here = cx_ftell(x.fp);
  if (x.vesk && has_later_word(words, "partial")) {
    if (calloc_int_etyp_by_nsteps(&row->n_partials, s, x.nsteps) != 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "callocing %s (int*)->vm->vf_lparts[%d].n_partials[%d]x[%d]", kind, rowno, s,
               x.nsteps);
      CX_ERROR(FN_PART, Cx_err_msg);
      return Cx_err;
    }
    int32_t m = 0;
    if (get_num_partial_ids(x.fp, x.storage, 0, &m) != 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN,
               s == VF_COORD_SLOT ? "retrieving number of partial %s nodes" : "retrieving number of partial %s elems",
               SLOT_NAMES[s]);
      CX_ERROR(FN_PART, Cx_err_msg);
      return Cx_err;
    }
    // The count later sizes scratch memory and limits how far values are spread, so it must not
    // exceed the section's full count. Zero is allowed and means that no entry is listed.
    if (m < 0 || m > n) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Partial count %d outside 0..%lld of the %s section", m,
               static_cast<long long>(n), SLOT_NAMES[s]);
      return fail(CXE_BUFFERED, FN_PART, Cx_err_msg);
    }
    row->n_partials->a[s][t] = m;
    x.info->vf_flags |= VF_HAS_PARTIAL;
    Vars[x.var]->partial = 1;
    // For a partial section the stored offset points at the index list, behind the count. The
    // reader therefore takes the count from n_partials and does not read it from the file again.
    here = cx_ftell(x.fp);
    if (m > 0 && get_partial_ids(x.fp, x.storage, 0, m, nullptr) != 0) {
      CX_ERROR(FN_PART, s == VF_COORD_SLOT ? "retrieving partial node values" : "retrieving partial %s elem values");
      return Cx_err;
    }
    // Only the listed entries have values in the file, so from here on the section is m long.
    n = m;
  }
  // An offset of 0 is reserved: section_is_partial and the lookup of the following step take it as
  // "no section here". A real section lies at least one header line behind the step's start. The
  // upper limit exists because the table keeps 32-bit integers.
  int64_t rel = here - x.begoff;
  if (here < 0 || rel <= 0 || rel > VF_MAX_OFFSET)
    return fail(CXE_SEEK, FN_PART, "Section offset does not fit the 4-byte offset table");
  row->deloff->a[s][t] = static_cast<int32_t>(rel);
  if (n > INT_MAX) return fail(CXE_BUFFERED, FN_PART, "Section count out of range");
  // A null buffer means pass over the values. The sign of comp matters for ASCII lengths: outside
  // All_Local, 7 vectors stored by component take 3 * (7w + 2e) bytes for number width w and
  // trailer e, but interleaved they take 21w + 4e.
  return readcorvexa_fvar_sect_data(x.fp, x.storage, x.measured, 0, by_comp ? 0 : -1, x.c, static_cast<int>(n), nullptr);
}

// Next header line of a part section: 0 read, 1 end of data, else an error code.
int next_part_line(Pass& x, GeomStream& gs, char line[GEOM_LINE_BUF]) {
  // Saved so that a recognised header can be read again as a complete line after the short probe.
  int64_t pos = cx_ftell(x.fp);
  if (gs.binary()) {
    char probe[VF_BINARY_HEADER_PROBE + 1];
    if (!probe_record(x.fp, x.storage, VF_BINARY_HEADER_PROBE, probe)) {
      if (feof(x.fp)) return 1;
      return fail(CXE_READ, FN_PART, "Reading binary var-file, element line");
    }
    GeomWords w;
    geom_parse_line(probe, &w);
    // A probe that starts with one of these words is a header, and the file goes back to read it
    // in full. Other text is handed on as probed, with the file left behind the probe, and the
    // caller decides whether it is END or an error.
    bool header = w.n > 0 && (strcmp(w.w[0], "block") == 0 || geom_element_type(w.w[0]) >= 0 ||
                              strcmp(w.w[0], "part") == 0 || (x.vesk && strcmp(w.w[0], "coordinates") == 0));
    if (!header) {
      memcpy(line, probe, VF_BINARY_HEADER_PROBE + 1);
      return 0;
    }
    if (cx_fseek(x.fp, pos, SEEK_SET) != 0) return fail(CXE_SEEK, FN_PART, "Seeking to begin-line of data in variable file");
    if (gs.read_text(line)) {
      if (feof(x.fp)) return 1;
      return fail(CXE_READ, FN_PART, "Reading binary variable file, element line");
    }
    return 0;
  }
  if (gs.read_text(line)) {
    if (gs.at_end()) return 1;
    return fail(CXE_READ, FN_PART, "Reading ascii varialble file, element line");
  }
  return 0;
}

// Indexes the sections of one part until the next part line, an END line or the end of the data.
// The row number follows the order in the variable file, while the counts come from the Pbuild
// entry with the same label, so parts may come in another order than in the geometry.
int withincorvexa_fvar_part(Pass& x, int rowno, int label, int* together) {
  VFLPART* row = &x.info->vf_lparts[rowno];
  int prow = 0;
  // Pbuild is used from index 1, which leaves 0 free to mean "not found". With a null Pbuild the
  // loop does not run and the part is reported as missing.
  for (int r = 1; Pbuild && r <= Numparts_available; ++r)
    if (Pbuild[r].label == label) {
      prow = r;
      break;
    }
  if (prow == 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Part %d of variable file not in geometry file", label);
    return fail(CXE_CONDITION, FN_PART, Cx_err_msg);
  }
  const PBUILD& pb = Pbuild[prow];
  const bool block = pb.kind == PBUILD_BLOCK || pb.kind == PBUILD_IBLANKED;
  int64_t block_n = 0;
  int block_slot = 0;
  if (block) {
    int64_t d[3];
    int ones = 0;
    // Dimensions below 1 count as 1, and the number of flat directions selects the slot. For
    // counts 5, 4, 1 one direction is flat, so the quad slot is used, with 5 * 4 * 1 = 20 node
    // values.
    for (int k = 0; k < 3; ++k) {
      d[k] = pb.count[k] < 1 ? 1 : pb.count[k];
      if (d[k] == 1) ++ones;
    }
    block_slot = ones == 0 ? BLOCK_SLOT_HEX : ones == 1 ? BLOCK_SLOT_QUAD : ones == 2 ? BLOCK_SLOT_BAR : BLOCK_SLOT_POINT;
    if (x.location == PER_NODE) {
      block_n = d[0] * d[1] * d[2];
    } else if (x.location == PER_ELEM) {
      block_n = 1;
      // Cells are one fewer than nodes in each direction, except that a flat direction counts as 1
      // so the product does not become zero. Counts 5, 4, 1 give 4 * 3 * 1 = 12.
      for (int64_t dk : d) block_n *= dk > 1 ? dk - 1 : dk;
    } else {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Unsupported variable reference option: %u", static_cast<unsigned>(x.location));
      return fail(CXE_UNDEF_TERM, FN_PART, Cx_err_msg);
    }
  } else if (!x.vesk) {
    *together = 1;
  }
  GeomStream gs = stream_of(x.fp, x.storage);
  char line[GEOM_LINE_BUF];
  GeomWords w;
  for (;;) {
    int64_t pos = cx_ftell(x.fp);
    int rc = next_part_line(x, gs, line);
    if (rc == 1) return 0;
    if (rc) return rc;
    geom_parse_line(line, &w);
    if (w.n <= 0) continue;
    if (block) {
      if (!is_word(w, "block")) return fail(CXE_READ, FN_PART, "Expecting block identifier in variable file");
      // A block part has a single section, so its function ends here without looking for the next
      // line.
      return index_section(x, row, rowno, block_slot, block_n, w, true, true);
    }
    int type = geom_element_type(w.w[0]);
    if (type >= 0) {
      if (type == NSIDED_SLOT && x.location == PER_ELEM) {
        CX_FAIL(CXE_CONDITION, FN_PART, "Nsided per element data not yet implemented");
        CX_FAIL(CXE_CONDITION, FN_PART, "Must remove Nsided per elem data from file to read");
        return Cx_err;
      }
      rc = index_section(x, row, rowno, type, pb.count[type], w, false, x.vesk);
      if (rc) return rc;
      continue;
    }
    if (x.vesk && is_word(w, "coordinates")) {
      rc = index_section(x, row, rowno, VF_COORD_SLOT, pb.vesk_nnodes, w, false, true);
      if (rc) return rc;
      continue;
    }
    if (is_word(w, "part")) {
      // The part line belongs to the loop in readcorvexa_fvar_sect_ptrs, which reads it again from
      // its first byte to get the label.
      if (cx_fseek(x.fp, pos, SEEK_SET) != 0) return fail(CXE_SEEK, FN_PART, "Seeking back to part in variable file");
      return 0;
    }
    if (x.single && is_word(w, "END")) {
      Fvar_step_end = 1;
      return 0;
    }
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%s%.120s\n", "Unidentifiable line read in variable file:\n", x.info->fname);
    return fail(CXE_READ, FN_PART, Cx_err_msg);
  }
}

}  // namespace

// An unknown type yields 0, which the readers reject through their c < 1 checks.
int fvar_values_per_value(int type) {
  return type == SCALAR ? 1 : type == VECTOR ? 3 : type == TENSOR ? TENSOR_SYMM_6 : 0;
}

// Reads one fixed-width column. The end pointer stops the number at the column edge, which matters
// because neighbouring fields may touch without a blank. Text that is not a number gives 0.
float vf_field_value(const char* p, int width) {
  const char* end = p + width;
  while (p < end && *p == ' ') ++p;
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are passed first; "
  // +1.5e+00" then reads as 1.5.
  if (p < end && *p == '+') ++p;
  float v = 0.0f;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec != std::errc()) {
    // out-of-range magnitudes keep what strtof gives; anything else is 0
    if (r.ec == std::errc::result_out_of_range) {
      // strtof needs a terminated string, and the field itself is followed directly by the next
      // one.
      char buf[VF_FIELD_WIDTH * TENSOR_SYMM_6 + 1];
      size_t n = static_cast<size_t>(end - p) < sizeof buf - 1 ? static_cast<size_t>(end - p) : sizeof buf - 1;
      memcpy(buf, p, n);
      buf[n] = '\0';
      return strtof(buf, nullptr);
    }
    return 0.0f;
  }
  return v;
}

// Indexes one step, starting at the current position of fp and not at vf_begoff[step], so the
// caller must have placed the file inside that step. The together flag is only ever raised to 1
// here and has to be initialised by the caller.
int readcorvexa_fvar_sect_ptrs(FILE* fp, int var, int measured, int next, int imag, int step, int* together) {
  FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!fp || !v || !info || !info->vf_begoff || step < 0 || step >= info->vf_nbegoff)
    return fail(CXE_CONDITION, FN_PTRS, "accessing invalid option");
  Pass x{fp,   storage_of(measured), var, measured, imag, step, info->vf_nbegoff, fvar_values_per_value(v->type),
         static_cast<int>(v->vref), All_Local != 0, single_file_steps(var, measured), info, info->vf_begoff[step]};
  Fvar_step_end = 0;
  uint32_t rows = 0;
  bool all_nodes_passed = false;
  GeomStream gs = stream_of(fp, x.storage);
  char line[GEOM_LINE_BUF];
  GeomWords w;
  while (!feof_test(fp) && !Fvar_step_end) {
    // Kept because a line that turns out to hold values has already been consumed and must be
    // given back.
    int64_t pos = cx_ftell(fp);
    if (gs.binary()) {
      char probe[VF_BINARY_PROBE + 1];
      if (!probe_record(fp, x.storage, VF_BINARY_PROBE, probe)) {
        if (feof(fp)) break;
        CX_FAIL(CXE_READ, FN_PTRS, "Reading binary var-file, uns-node data or part id");
        break;
      }
      geom_parse_line(probe, &w);
      if (is_word(w, "part")) {
        if (cx_fseek(fp, pos, SEEK_SET) != 0 || gs.read_text(line)) {
          if (feof(fp)) break;
          CX_FAIL(CXE_READ, FN_PTRS, "Reading binary var-file, uns-node data or part id");
          break;
        }
      } else {
        memcpy(line, probe, VF_BINARY_PROBE + 1);
      }
    } else if (gs.read_text(line)) {
      if (gs.at_end()) break;
      CX_FAIL(CXE_READ, FN_PTRS, "Reading ascii var-file, uns-node data or part id");
      break;
    }
    geom_parse_line(line, &w);
    if (is_word(w, "part")) {
      int32_t label = 0;
      if (x.vesk) {
        if (gs.read_count(&label) != 0) {
          CX_FAIL(CXE_READ, FN_PTRS, "error reading geom file: part number");
          break;
        }
      } else {
        const char* s = w.n > 1 ? w.w[1] : "";
        // As in vf_field_value, std::from_chars would refuse the plus sign. A missing or
        // unreadable number becomes label 0, which then has to match a geometry part like any
        // other label.
        if (*s == '+') ++s;
        if (std::from_chars(s, s + strlen(s), label).ec != std::errc()) label = 0;
      }
      // vf_lparts has vf_alparts rows, so this test must come before the row is written.
      if (rows >= info->vf_alparts) {
        CX_FAIL(CXE_BUFFERED, FN_PTRS, "More parts in the variable file than in the geometry file");
        break;
      }
      info->vf_lparts[rows].fpart = label;
      int rc = withincorvexa_fvar_part(x, static_cast<int>(rows), label, together);
      ++rows;
      if (rc) break;
      continue;
    }
    if (is_word(w, "END") && x.single) {
      Fvar_step_end = 1;
      continue;
    }
    // Outside All_Local, per-node data may begin with one unnamed block for all nodes. It has no
    // header, so the first line that is neither part nor END is taken as its values. The flag
    // allows this once per step; a later unknown line with words ends in the error below.
    if (!all_nodes_passed && x.location == PER_NODE && !x.vesk) {
      if (cx_fseek(fp, pos, SEEK_SET) != 0) {
        CX_FAIL(CXE_SEEK, FN_PTRS, "Seeking back to beg-line of data in var-file");
        break;
      }
      int n = nodes_of_all_nodes_block(measured, next);
      if (readcorvexa_fvar_sect_data(fp, x.storage, measured, 0, -1, x.c, n, nullptr) != 0) break;
      all_nodes_passed = true;
      info->vf_flags |= VF_ALL_NODES | VF_PREPARED;
      *together = 1;
      continue;
    }
    if (w.n > 0) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN,
               "Not EOF, expecting part id in variable file.\n  Possible extra white space appended to record\n  data "
               "file<%.60s>",
               info->fname);
      CX_FAIL(CXE_CONDITION, FN_PTRS, Cx_err_msg);
      break;
    }
  }
  // Stored after an error as well, and the count then includes the part in which indexing stopped.
  info->vf_nlparts = rows;
  return Cx_err;
}

// Works in two modes. With a null buf it passes over all components from the current position and
// ignores offset. With a buffer it seeks to offset and reads either all components interleaved
// (comp negative) or the one block of component comp.
int readcorvexa_fvar_sect_data(FILE* fp, int storage, int measured, int64_t offset, int comp, int c, int n,
                               float* buf) {
  (void)measured;  // measured files differ only by their storage code
  if (!fp || n < 0 || c < 1) return fail(CXE_CONDITION, FN_DATA, "accessing invalid option");
  // An empty section has no lines or record to measure, so the position stays where it is.
  if (n == 0) return Cx_err;
  GeomStream gs = stream_of(fp, storage);
  const int64_t nn = n;
  if (gs.binary()) {
    const int64_t frame = storage == STORAGE_FORTRAN_BINARY ? GEOM_FORTRAN_FRAME : 0;
    if (!buf) {
      int64_t len = nn * c * 4 + frame;
      if (gs.bytes_left() < len) return fail(CXE_BUFFERED, FN_DATA, "Value count beyond the end of the variable file");
      if (cx_fseek(fp, len, SEEK_CUR) != 0)
        return fail(CXE_SEEK, FN_DATA, "Seeking from current offset to next data section, var-file");
      return Cx_err;
    }
    if (cx_fseek(fp, offset, SEEK_SET) != 0)
      return fail(CXE_SEEK, FN_DATA, "Seeking to the binary data section in the variable file");
    int64_t want = comp < 0 ? nn * c : nn;
    // Component blocks follow one another, each n floats long. For n = 10 and comp = 2 the values
    // start 2 * 10 * 4 = 80 bytes behind the first float.
    int64_t skip = comp < 0 ? 0 : static_cast<int64_t>(comp) * nn * 4;
    if (gs.bytes_left() < skip + want * 4 + frame / 2)
      return fail(CXE_BUFFERED, FN_DATA, "Value count beyond the end of the variable file");
    if (skip && cx_fseek(fp, skip, SEEK_CUR) != 0)
      return fail(CXE_SEEK, FN_DATA, "Seeking from curr offset to next data section in var-file");
    // the record's trailing length word is not needed; one float of a later component may stand there
    if (frame) {
      unsigned char lw[4];
      // The length word stands at the front of the record, but passing four bytes after the skip
      // reaches the same place as passing them before it: 4 + 80 = 80 + 4 in the example above.
      if (fread(lw, 1, 4, fp) != 4) return fail(CXE_READ, FN_DATA, "Reading binary variable values");
    }
    // Entities are numbered from 1 in the buffers, so entry 0 is left untouched and the caller
    // must provide (n + 1) * stride floats, where stride is c or 1.
    float* dst = comp < 0 ? buf + c : buf + 1;
    if (fread(dst, 4, static_cast<size_t>(want), fp) != static_cast<size_t>(want)) {
      Cx_err = CXE_READ;
      return Cx_err;
    }
    if (SwapBytes) reverse_words(dst, want);
    return Cx_err;
  }
  const Layout l = ascii_layout(comp, c);
  if (buf && cx_fseek(fp, offset, SEEK_SET) != 0)
    return fail(CXE_SEEK, FN_DATA, "Seeking to the ascii data section in the variable file");
  int e = 0;
  if (block_extra_chars(gs, nn, l, &e) != 0) return Cx_err;
  const int64_t L = ascii_block_len(nn, l, e);
  if (!buf) {
    // L is the length of one block. Separate component blocks occur c times, while interleaved
    // values already have the components counted in the width.
    int64_t len = comp < 0 ? L : L * c;
    // One byte less is accepted, so that a file whose last line has no line-end character can
    // still be used.
    if (gs.bytes_left() < len - 1) return fail(CXE_BUFFERED, FN_DATA, "Value count beyond the end of the variable file");
    if (cx_fseek(fp, len, SEEK_CUR) != 0)
      return fail(CXE_SEEK, FN_DATA, "Seeking from current offset to next data section, var-file");
    return Cx_err;
  }
  if (comp > 0 && cx_fseek(fp, L * comp, SEEK_CUR) != 0)
    return fail(CXE_SEEK, FN_DATA, "Seeking from curr offset to next data section in var-file");
  // cbuf_alloc takes an int, so the length is checked before the cast.
  if (L >= INT_MAX || gs.bytes_left() < L - 1) return fail(CXE_BUFFERED, FN_DATA, "Error reading variables value in Cbuf");
  if (cbuf_alloc(static_cast<int>(L)) != 1) return fail(CXE_MEMORY, FN_DATA, "Allocating Cbuf");
  char* text = CB.Cbuf;
  size_t got = fread(text, 1, static_cast<size_t>(L), fp);
  if (static_cast<int64_t>(got) < L - 1) return fail(CXE_BUFFERED, FN_DATA, "Error reading variables value in Cbuf");
  text[got] = '\0';
  if (static_cast<int64_t>(got) < L) text[L - 1] = '\n';
  const int64_t line_len = static_cast<int64_t>(l.p) * l.w + e;
  for (int64_t i = 0; i < nn; ++i) {
    const char* f = text + (i / l.p) * line_len + (i % l.p) * l.w;
    if (comp < 0) {
      for (int j = 0; j < c; ++j) buf[(i + 1) * c + j] = vf_field_value(f + j * VF_FIELD_WIDTH, VF_FIELD_WIDTH);
    } else {
      buf[i + 1] = vf_field_value(f, VF_FIELD_WIDTH);
    }
  }
  return Cx_err;
}

// Fetches the value of a single entity without loading the section. Here pos counts from 0, unlike
// the section buffers, and n must be the count stored in the file because it fixes the distance
// between component blocks.
int readcorvexa_fvar_node_value(FILE* fp, int storage, int64_t offset, int pos, int comp, int c, int n, float* out,
                                int measured) {
  (void)measured;  // measured files differ only by their storage code
  static const char* const FN = "readcorvexa_fvar_node_value";
  if (!fp || !out || c < 1 || c > TENSOR_SYMM_6 || comp >= c || n < 0 || offset < 0)
    return fail(CXE_CONDITION, FN, "accessing invalid option");
  const int got = comp < 0 ? c : 1;
  // Cleared before the query is checked, so an error from here on leaves zeros in out; the binary
  // branch clears again after a short read for the same reason.
  for (int j = 0; j < got; ++j) out[j] = 0.0f;
  if (pos < 0 || pos >= n) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Queried number %d outside the data section", pos);
    return fail(CXE_UNDEF_TERM, FN, Cx_err_msg);
  }
  if (cx_fseek(fp, offset, SEEK_SET) != 0) return fail(CXE_SEEK, FN, "Seeking to the data section in the variable file");
  GeomStream gs = stream_of(fp, storage);
  const int64_t nn = n, q = pos;
  int64_t skip = 0;
  if (gs.binary()) {
    // a Fortran record's length word stands in front of the section's first float
    const int64_t frame = storage == STORAGE_FORTRAN_BINARY ? GEOM_FORTRAN_FRAME / 2 : 0;
    // Interleaved values lie c floats apart, separate components n floats apart. For pos 7, n = 10
    // and comp = 1 the float number is 7 + 10 = 17, which is 68 bytes plus the leading length
    // word.
    skip = frame + 4 * (comp < 0 ? q * c : q + comp * nn);
    if (gs.bytes_left() < skip + 4 * got || cx_fseek(fp, skip, SEEK_CUR) != 0)
      return fail(CXE_SEEK, FN, "Updating file ptr to queried node value location");
    if (fread(out, 4, static_cast<size_t>(got), fp) != static_cast<size_t>(got)) {
      for (int j = 0; j < got; ++j) out[j] = 0.0f;
      Cx_err = CXE_READ;
      return Cx_err;
    }
    if (SwapBytes) reverse_words(out, got);
    return Cx_err;
  }
  const Layout l = ascii_layout(comp, c);
  int e = 0;
  {
    // the trailer of the section's first line; the position stays at the section's start
    const int64_t first = nn < l.p ? nn : l.p;
    e = gs.extra_chars(static_cast<int>(first * l.w) - 1);
    if (e == 0) return fail(CXE_READ, FN, "Reading extra chars in variable file's section");
  }
  if (comp > 0) skip = comp * ascii_block_len(nn, l, e);
  // A trailer is added for each complete line in front of the value. With p = 6 and pos = 7 one
  // line is complete, so the skip is 7 * w + e.
  skip += q * l.w + static_cast<int64_t>(e) * (q / l.p);
  const int width = comp < 0 ? VF_FIELD_WIDTH * c : VF_FIELD_WIDTH;
  char text[VF_FIELD_WIDTH * TENSOR_SYMM_6 + 1] = {};
  if (gs.bytes_left() < skip + width || cx_fseek(fp, skip, SEEK_CUR) != 0 ||
      fread(text, 1, static_cast<size_t>(width), fp) != static_cast<size_t>(width))
    return fail(CXE_READ, FN, "Reading queried node value in var-file section");
  for (int j = 0; j < got; ++j) out[j] = vf_field_value(text + j * VF_FIELD_WIDTH, VF_FIELD_WIDTH);
  return Cx_err;
}

// An offset of 0 or less means "read at the current position", which is how indexing calls it. The
// file is left behind the marker, where the partial count or the values follow.
int read_fundef_val(FILE* fp, int storage, int64_t offset, float* value) {
  if (offset > 0 && cx_fseek(fp, offset, SEEK_SET) != 0)
    return fail(CXE_SEEK, FN_FUNDEF, "Seeking to the binary data section in the variable file");
  GeomStream gs = stream_of(fp, storage);
  if (gs.binary()) {
    if (gs.read_floats(value, 1) != 0) Cx_err = CXE_READ;
    return Cx_err;
  }
  char buf[VF_MARKER_CHARS + 1] = {};
  // Reads more than the number itself so that the file moves past the rest of the marker's line; a
  // short read is accepted as long as the number is complete.
  size_t got = fread(buf, 1, VF_MARKER_CHARS, fp);
  if (got < VF_FIELD_WIDTH) return fail(CXE_BUFFERED, FN_FUNDEF, "Error reading variables value in Cbuf");
  *value = vf_field_value(buf, VF_FIELD_WIDTH);
  return Cx_err;
}

// Follows the same offset convention as read_fundef_val and leaves the file at the index list.
int get_num_partial_ids(FILE* fp, int storage, int64_t offset, int32_t* count) {
  if (offset > 0 && cx_fseek(fp, offset, SEEK_SET) != 0)
    return fail(CXE_SEEK, FN_NUMP, "Seeking to the binary data section in the variable file");
  GeomStream gs = stream_of(fp, storage);
  if (gs.read_count(count) != 0) return fail(CXE_READ, FN_NUMP, "reading partial variable file: numn");
  return Cx_err;
}

// The ids pointer selects the mode: null passes over the list from the current position, otherwise
// the list is read at offset into ids[1..m], which needs m + 1 entries. Either way the values of
// the section follow at the new position.
int get_partial_ids(FILE* fp, int storage, int64_t offset, int m, int32_t* ids) {
  if (m <= 0) return Cx_err;
  if (ids && cx_fseek(fp, offset, SEEK_SET) != 0)
    return fail(CXE_SEEK, FN_PIDS, "Seeking to the partial indices section in the variable file");
  GeomStream gs = stream_of(fp, storage);
  if (gs.binary()) {
    const int64_t frame = storage == STORAGE_FORTRAN_BINARY ? GEOM_FORTRAN_FRAME : 0;
    if (gs.bytes_left() < static_cast<int64_t>(m) * 4 + frame)
      return fail(CXE_BUFFERED, FN_PIDS, "Partial index count beyond the end of the variable file");
    if (!ids) {
      if (cx_fseek(fp, static_cast<int64_t>(m) * 4 + frame, SEEK_CUR) != 0)
        return fail(CXE_SEEK, FN_PIDS, "Seeking from current offset to next data section, var-file");
      return Cx_err;
    }
    if (gs.read_ints(ids + 1, m) != 0) Cx_err = CXE_READ;
    return Cx_err;
  }
  int e = gs.extra_chars(VF_INDEX_WIDTH - 1);
  if (e == 0) return fail(CXE_READ, FN_PIDS, "Reading extra_chars() in a variable file's value section");
  // Indices stand one to a line, so every index brings its own trailer. With m = 3 the list takes
  // 3 * (VF_INDEX_WIDTH + e) bytes.
  const int64_t L = static_cast<int64_t>(m) * (VF_INDEX_WIDTH + e);
  if (L >= INT_MAX || gs.bytes_left() < L - 1)
    return fail(CXE_BUFFERED, FN_PIDS, "Error reading variables value in Cbuf");
  if (!ids) {
    if (cx_fseek(fp, L, SEEK_CUR) != 0)
      return fail(CXE_SEEK, FN_PIDS, "Seeking from current offset to next data section, var-file");
    return Cx_err;
  }
  if (cbuf_alloc(static_cast<int>(L)) != 1) return fail(CXE_MEMORY, FN_PIDS, "Allocating Cbuf");
  size_t got = fread(CB.Cbuf, 1, static_cast<size_t>(L), fp);
  if (static_cast<int64_t>(got) < L - 1) return fail(CXE_BUFFERED, FN_PIDS, "Error reading variables value in Cbuf");
  for (int i = 0; i < m; ++i) {
    int32_t v = 0;
    // An unreadable index becomes 0. That lies outside 1..n, so read_step_section drops the entry
    // instead of writing its value somewhere.
    if (!geom_field_int(CB.Cbuf + static_cast<int64_t>(i) * (VF_INDEX_WIDTH + e), VF_INDEX_WIDTH, &v)) v = 0;
    ids[i + 1] = v;
  }
  return Cx_err;
}

namespace {

// One step's section into buf (stride floats per value): partial indices spread, marker applied.
// *special is set when the section has a marker or is partial.
int read_step_section(FILE* fp, int var, int measured, int imag, int comp, int c, int n, float* buf, int slot, int t,
                      const VFLPART* row, FVIN* info, int ta_ints, int ta_floats, const char* alloc_ints_text,
                      const char* alloc_floats_text, bool* special) {
  (void)var;
  (void)imag;
  const int storage = storage_of(measured);
  *special = false;
  // a format 6 file holds one step with no description line: its data begins at offset 0
  if (t < 0 || t >= info->vf_nbegoff || (info->vf_begoff[t] == 0 && Data_format != DF_MOVIE))
    return fail(CXE_CONDITION, FN_SECT, "Variable file step not indexed");
  // Without a row the values start directly at the step, as the block for all nodes does. With a
  // row the section's relative offset is added below.
  int64_t offset = info->vf_begoff[t];
  float marker = 0.0f;
  bool has_marker = false;
  int32_t m = 0;
  if (row) {
    // A table can be absent, can lack this slot or can be shorter than the step number, since it
    // is allocated only when a section first needs it. All three are tested before an entry is
    // used.
    auto at = [&](auto* table) { return table && slot >= 0 && slot < DEFINED_TYPES1 && table->a[slot] && t < table->n[slot]; };
    int64_t d = at(row->deloff) ? row->deloff->a[slot][t] : 0;
    if (at(row->any_fundef) && row->any_fundef->a[slot][t] && at(row->fundef_val)) {
      has_marker = true;
      marker = row->fundef_val->a[slot][t];
    }
    if (at(row->n_partials)) m = row->n_partials->a[slot][t];
    offset += d;
  }
  const int stride = comp < 0 ? c : 1;
  if (m > n || m < 0) return fail(CXE_BUFFERED, FN_SECT, "Partial count outside the section");
  if (m > 0) {
    *special = true;
    if (temp_alloc(ta_ints, m + 1, 0, 0) != 1) return fail(CXE_MEMORY, FN_SECT, alloc_ints_text);
    if (temp_alloc(ta_floats, (m + 1) * stride, 0, 0) != 1) return fail(CXE_MEMORY, FN_SECT, alloc_floats_text);
    int32_t* ids = static_cast<int32_t*>(ta_pointer(ta_ints));
    float* pbuf = static_cast<float*>(ta_pointer(ta_floats));
    if (get_partial_ids(fp, storage, offset, m, ids) != 0) {
      CX_ERROR(FN_SECT, "Reading partial indices buffer vidbuf");
      return Cx_err;
    }
    // The values begin where the index list ended, so this depends on get_partial_ids having just
    // moved the file there; no other file access may come between the two calls.
    if (readcorvexa_fvar_sect_data(fp, storage, measured, cx_ftell(fp), comp, c, m, pbuf) != 0) {
      CX_ERROR(FN_SECT, "Reading partial values in buffer partial_buf");
      return Cx_err;
    }
    // Filled first, so that entries not named in the list remain undefined. With n = 10 and
    // indices 3 and 7, the other eight entries keep Undef_value.
    for (int64_t i = stride; i < static_cast<int64_t>(n + 1) * stride; ++i) buf[i] = Undef_value;
    int dropped = 0;
    for (int i = 1; i <= m; ++i) {
      int32_t k = ids[i];
      if (k < 1 || k > n) {
        ++dropped;
        continue;
      }
      // If an index occurs twice, the later value replaces the earlier one.
      for (int j = 0; j < stride; ++j) buf[static_cast<int64_t>(k) * stride + j] = pbuf[static_cast<int64_t>(i) * stride + j];
    }
    if (dropped) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%d partial indices outside 1..%d dropped", dropped, n);
      CX_WARNING(FN_SECT, Cx_err_msg);
    }
  } else if (readcorvexa_fvar_sect_data(fp, storage, measured, offset, comp, c, n, buf) != 0) {
    return Cx_err;
  }
  if (has_marker) {
    *special = true;
    int replaced = 0;
    for (int64_t i = stride; i < static_cast<int64_t>(n + 1) * stride; ++i)
      if (buf[i] == marker) {
        buf[i] = Undef_value;
        ++replaced;
      }
    if (replaced) Fvar_has_undef = 1;
    // Counts single floats, not entities: with n = 4 and stride 3 the section is wholly undefined
    // when 12 were replaced.
    Fvar_defined = replaced == static_cast<int64_t>(n) * stride ? 0 : 1;
  }
  return Cx_err;
}

// A "partial" section is one whose count table exists for the step (m may be 0).
bool section_is_partial(const VFLPART* row, int slot, int t) {
  // A count of 0 qualifies here. This keeps "nothing listed" apart from "not partial", since
  // read_step_section would read a count of 0 as a full section.
  return row && row->n_partials && slot >= 0 && slot < DEFINED_TYPES1 && row->n_partials->a[slot] &&
         t < row->n_partials->n[slot] && row->deloff && row->deloff->a[slot] && t < row->deloff->n[slot] &&
         row->deloff->a[slot][t] != 0 && row->n_partials->a[slot][t] >= 0;
}

}  // namespace

// Reads the section of one step into buf[1..n] and, when frac exceeds Remainder_tol, blends it
// with the following step as (1 - frac) * this + frac * next. Without a usable following step, the
// values of this step are returned unchanged.
int readcorvexa_fvar_sect(FILE* fp, int var, int measured, int imag, int comp, int n, float* buf, int slot, int step,
                          float frac, const VFLPART* row) {
  FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!fp || !v || !info || !buf || n < 0) return fail(CXE_CONDITION, FN_SECT, "accessing invalid option");
  const int c = fvar_values_per_value(v->type);
  if (c < 1) return fail(CXE_CONDITION, FN_SECT, "accessing invalid option");
  const int stride = comp < 0 ? c : 1;
  int n_next = n;
  // With changing measured geometry the two steps may have different particle counts, so the
  // caller's n is replaced by the left count and buf must be large enough for it.
  if (measured && Mgeom_change) {
    n = Nn_meas_left;
    n_next = Nn_meas_right;
  }
  bool partial_here = section_is_partial(row, slot, step);
  bool special = false;
  if (partial_here && row->n_partials->a[slot][step] == 0) {
    // listed entries only, and none listed
    for (int64_t i = stride; i < static_cast<int64_t>(n + 1) * stride; ++i) buf[i] = Undef_value;
    special = true;
  } else if (read_step_section(fp, var, measured, imag, comp, c, n, buf, slot, step, row, info, T_INT1, T_SCAL4,
                               "Allocating T_INT1 for vidbuf for partial indices", "Allocating T_SCAL4 for partial_buf",
                               &special) != 0) {
    return Cx_err;
  }
  bool special_next = false;
  if (frac > Remainder_tol && n_next > 0) {
    // Sized with c although one component needs less, so the slot suits both values of stride.
    if (temp_alloc(T_SCAL2, (n_next + 1) * c, 0, 0) != 1)
      return fail(CXE_MEMORY, FN_SECT, "Can not allocate memory to do variable interpolation");
    const int saved = Cx_err;
    FILE* f2 = nullptr;
    bool have_next = step + 1 < info->vf_nbegoff && info->vf_begoff[step + 1] != 0;
    // Failing to open the following step is not an error: Cx_err is put back and no blending takes
    // place. A failure while reading the opened step is reported further down.
    if (have_next && fopen_fvar(&f2, info->fname, step + 1, measured, var) != 0) {
      Cx_err = saved;  // the step's values stand
      have_next = false;
    }
    if (have_next && row) {
      const int t1 = step + 1;
      have_next = row->deloff && slot >= 0 && slot < DEFINED_TYPES1 && row->deloff->a[slot] &&
                  t1 < row->deloff->n[slot] && row->deloff->a[slot][t1] != 0;
    }
    if (have_next) {
      float* nb = static_cast<float*>(ta_pointer(T_SCAL2));
      // Reading the following step also writes these flags. They are restored so that, unless the
      // final scan replaces them, they describe the step in buf.
      int keep_def = Fvar_defined, keep_undef = Fvar_has_undef;
      int rc = 0;
      if (section_is_partial(row, slot, step + 1) && row->n_partials->a[slot][step + 1] == 0) {
        for (int64_t i = stride; i < static_cast<int64_t>(n_next + 1) * stride; ++i) nb[i] = Undef_value;
        special_next = true;
      } else {
        // Reuses the scratch slots of the first read. That is possible because the first step's
        // partial values have already been spread into buf; the following step goes to T_SCAL2
        // instead.
        rc = read_step_section(f2, var, measured, imag, comp, c, n_next, nb, slot, step + 1, row, info, T_INT1, T_SCAL4,
                               "Allocating T_INT1", "Allocating T_SCAL4", &special_next);
      }
      Fvar_defined = keep_def;
      Fvar_has_undef = keep_undef;
      if (rc == 0) {
        const float x = frac;
        const float wgt = 1.0f - x;
        const bool vesk = All_Local != 0;
        if (measured && Mgeom_change == 2) {
          // pairs of particles present in both steps; the result holds Meas_number_between values
          const int pairs = Meas_number_between;
          const int64_t len = static_cast<int64_t>(n + 1) * stride;
          bool ok = Between_info.left && Between_info.right && pairs <= Between_alloc && pairs <= n;
          if (ok && temp_alloc(T_SCAL5, static_cast<int>(len), 0, 0) != 1) {
            fclose_fvar(f2);
            return fail(CXE_MEMORY, FN_SECT, "Can not allocate memory to do variable interpolation");
          }
          // the left step's values are kept apart: the pairs are written over the buffer they come from
          float* left = ok ? static_cast<float*>(ta_pointer(T_SCAL5)) : nullptr;
          // Without the copy a pair could destroy input still needed: if pair 1 takes left
          // particle 4, it writes entry 1, which is the source of a later pair with left particle
          // 0.
          if (ok) memcpy(left, buf, static_cast<size_t>(len) * sizeof(float));
          for (int i = 1; ok && i <= pairs; ++i) {
            int a = Between_info.left[i - 1], b = Between_info.right[i - 1];
            if (a < 0 || a >= n || b < 0 || b >= n_next) continue;
            for (int j = 0; j < stride; ++j) {
              // The pair tables count particles from 0 and the buffers from 1, hence the added 1.
              float l = left[static_cast<int64_t>(a + 1) * stride + j];
              float r = nb[static_cast<int64_t>(b + 1) * stride + j];
              buf[static_cast<int64_t>(i) * stride + j] = wgt * l + x * r;
            }
          }
        } else {
          // Only entries present in both steps are blended; those beyond the shorter step keep the
          // value of the left one.
          const int64_t upto = static_cast<int64_t>((n < n_next ? n : n_next) + 1) * stride;
          const bool undef_rule = vesk && (special || special_next);
          for (int64_t i = stride; i < upto; ++i) {
            float& b = buf[i];
            const float nx = nb[i];
            // An undefined value on either side makes the result undefined, as blending the
            // placeholder would produce a number that looks real. The test applies only when one
            // of the sections had a marker or was partial.
            if (undef_rule && (b == Undef_value || nx == Undef_value)) {
              b = Undef_value;
              continue;
            }
            // With frac 0.25, a value of 2 here and 6 in the following step, the result is 0.25 *
            // 6 + 0.75 * 2 = 3.
            b = x * nx + wgt * b;
          }
        }
      }
      fclose_fvar(f2);
      if (rc != 0) return Cx_err;
    } else if (f2) {
      fclose_fvar(f2);
    }
  }
  // Blending can add undefined entries, so the flags are taken from the final buffer and not from
  // the reads. The scan stops once both kinds have been seen, and an empty section leaves both
  // flags at 0.
  if (All_Local && (special || special_next)) {
    Fvar_defined = 0;
    Fvar_has_undef = 0;
    for (int64_t i = stride; i < static_cast<int64_t>(n + 1) * stride && !(Fvar_defined && Fvar_has_undef); ++i) {
      if (buf[i] == Undef_value)
        Fvar_has_undef = 1;
      else
        Fvar_defined = 1;
    }
  } else if (!special) {
    Fvar_defined = 1;
  }
  return 0;
}
