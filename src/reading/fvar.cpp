// The variable-loading layer: activation, the per-format preparation of a step's file, sizing
// of the section buffer and the reads that feed every part sharing a file label.
#include "reading/fvar.h"

#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "ownformat/geomstream.h"
#include "reading/casefile.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"

// Values of a section are taken together (several components per value) by the index pass.
constexpr uint32_t VF_TOGETHER = 32u;

namespace {

const char* const FN_ACT = "act_fvar";
const char* const FN_ADD = "add_fvar";
const char* const FN_OPEN = "fopen_fvar";
const char* const FN_PREP = "prepcorvexa_fvar";
const char* const FN_DATA = "add_fvar_data";
const char* const FN_READ = "read_fvar_data";
constexpr int OWN_SLOTS = 15;   // element types 0..14 of a version 6 file
constexpr int VESK_SLOTS = DEFINED_TYPES1;

// Records the error and hands back Cx_err, so callers can report and return in one statement.
int fail(int code, const char* fn, const char* detail) {
  CX_FAIL(code, fn, detail);
  return Cx_err;
}

bool own_format(int f) { return f == DF_OWN5 || f == DF_ZOMP4 || f == DF_MOVIE || f == DF_CASE; }

// For these formats prep_fvar() opens no file and marks the values as prepared, so add_fvar_data()
// takes them as one list for the whole model.
bool foreign_whole_file(int f) {
  return f == DF_FIDAP || f == DF_N3S || f == DF_ESTET || f == DF_ANSYS || f == DF_FASTUNS;
}

// Every type other than VECTOR and TENSOR falls back to the scalar comment.
int comment_kind(int type) {
  return type == VECTOR ? COMMENT_VECTOR : type == TENSOR ? COMMENT_TENSOR : COMMENT_SCALAR;
}

const FSECT* section_of(const FVAR* v, int measured) { return measured ? &v->meas : &v->modl; }

// The info flag, the record and a non-empty name are all needed before act_fvar() starts a load.
bool has_file(const FVAR* v, int measured, int imag) {
  const FSECT* s = section_of(v, measured);
  const FVIN* info = imag ? s->i : s->r;
  bool present = imag ? s->i_info : s->r_info;
  return present && info && info->fname[0] != '\0';
}

PVAR* pvar_of(const PART* p, int var) { return p && p->va ? p->va[var] : nullptr; }

bool selected(const PART* p, int selection) { return selection == FVAR_ALL_PARTS || p->part_kind == PART_KIND_DATASET; }

// The stamp is compared exactly with the current step: a part stamped 3.0 is skipped at 3.0 and
// loaded again at 3.5. A part without a PVAR counts as not loaded.
bool needs_load(const PART* p, int var, float c) {
  const PVAR* pv = pvar_of(p, var);
  return !pv || pv->step != c;
}

// A part that has no PVAR for the variable is left as it is; nothing is allocated just to mark it.
void mark_not_defined(PART* p, int var) {
  int loc = 0;
  if (!var_and_pvar_exists(p, var, &loc)) return;
  p->va[var]->defined = 0;
  p->va[var]->undef = 1;
}

// The stamp says the whole variable is loaded: a complex one only after its imaginary part.
void stamp(PART* p, int var, int imag, float c) {
  PVAR* pv = pvar_of(p, var);
  if (!pv) return;
  const FVAR* v = Vars[var];
  // Stamping after the real part would make needs_load() skip this part in the imaginary pass.
  if (v->modl.i_info && v->modl.i && !imag) return;
  pv->step = c;
}

// Values of one section of a block row for the format.
int block_count(int pbfi, int location, const PBUILD& pb, int* count) {
  int d[3];
  // Counts below 1 become 1, so a flat or unset direction does not turn the product into zero.
  for (int k = 0; k < 3; ++k) d[k] = pb.count[k] < 1 ? 1 : pb.count[k];
  if (location != PER_NODE && location != PER_ELEM)
    return fail(CXE_UNDEF_TERM, FN_DATA, "Unsupported variable reference option");
  if (Data_format == DF_CASE || Data_format == DF_PLOT3D || Data_format == DF_ESTET || Data_format == DF_USERD) {
    *count = fmt_block_size(pbfi, location, d[0], d[1], d[2]);
    return 0;
  }
  if (location == PER_NODE) {
    *count = d[0] * d[1] * d[2];
  } else {
    int cells = 1;
    // A block of 5 x 4 x 1 nodes has 20 nodal values and 4 * 3 * 1 = 12 cell values; a direction
    // one node thick still counts as one cell.
    for (int dk : d) cells *= dk > 1 ? dk - 1 : 1;
    *count = cells;
  }
  return 0;
}

// Makes the section buffer hold `floats` entries; its pointer.
float* section_buffer(int floats) {
  // A request for zero entries still allocates one, so an empty section does not depend on a
  // zero-sized allocation.
  if (temp_alloc(T_SCAL, floats > 0 ? floats : 1, 0, 0) != 1) {
    CX_ERROR(FN_ADD, "Allocating T_SCAL");
    return nullptr;
  }
  return static_cast<float*>(ta_pointer(T_SCAL));
}

// The per-node storage of a part whose nodes are the file's nodes in order, made for this
// load, when its layout is the section buffer's (scalars and vectors); else null.
float* file_order_storage(PART* p, int var, int imag, int nvalues) {
  const FVAR* v = Vars[var];
  if (v->vref != PER_NODE || (v->type != SCALAR && v->type != VECTOR) || p->nnode != nvalues || nvalues < 1)
    return nullptr;
  // Equal node counts are not enough: the order must match too, or values would land on the wrong
  // nodes.
  if (!part_nodes_in_file_order(p, nvalues)) return nullptr;
  const int slot = Part_cross[p->gui_part_num];
  if (inpvar_alloc(slot, 0, var, PER_NODE, 0) != 1) {
    Cx_err = 0;  // the copy through the buffer reports it
    return nullptr;
  }
  PVAR* pv = pvar_of(p, var);
  PVNO* arr = pv ? (imag ? pv->in : pv->rn) : nullptr;
  return arr ? arr->v : nullptr;
}

// Flags of each part over all its sections of one load.
struct PartLoad {
  PART* part;
  bool fresh = true;   // no section taken yet in this load
  bool bad = false;    // a map pointed outside the values read
  bool got = false;    // some section was taken
};

// The first section of a load clears what the previous step left, and later sections only add
// flags. If one section has undefined values and the next has none, undef stays 1 for the part.
void take_flags(PartLoad& pl, int var) {
  PVAR* pv = pvar_of(pl.part, var);
  if (!pv) return;
  if (pl.fresh) {
    pv->defined = 0;
    pv->undef = 0;
    pl.fresh = false;
  }
  if (Fvar_defined) pv->defined = 1;
  if (Fvar_has_undef) pv->undef = 1;
}

}  // namespace

// Returns null for an unknown variable, and the callers here test for that before using the
// record.
FVIN* assign_fvar_info_ptr(int var, int measured, int imag) {
  const FVAR* v = vars_record(var);
  if (!v) return nullptr;
  const FSECT* s = section_of(v, measured);
  return imag ? s->i : s->r;
}

int get_fvar_file_set_num(int var, int measured) {
  const FVAR* v = vars_record(var);
  if (!v) return 0;
  return static_cast<int>(section_of(v, measured)->fset);
}

// The name buffer is filled even when the open fails, so fopen_fvar() can put the resolved path in
// its message. Null means an unknown variable, no file for the step or a failed open.
FILE* fvar_open_step(const char* templ, int step, int measured, int var, char name[FILENAME_BUF]) {
  name[0] = '\0';
  const FVAR* v = vars_record(var);
  if (!templ || !v) return nullptr;
  const FSECT* s = section_of(v, measured);
  // a step whose file is missing gives no name: the path alone would name the data directory
  const bool named = fix_name(templ, step, name, static_cast<int>(s->tset), static_cast<int>(s->fset)) != -1;
  fix_filename_path(name);
  int status = 0;
  return named && name[0] ? cx_fopen(name, 'r', &status) : nullptr;
}

int fopen_fvar(FILE** file, const char* templ, int step, int measured, int var) {
  Cx_err = 0;
  // Cleared before any check, so a caller that closes a non-null handle after a failure never sees
  // a stale one.
  if (file) *file = nullptr;
  const FVAR* v = vars_record(var);
  if (!file || !templ || !v) return fail(CXE_CONDITION, FN_OPEN, "accessing invalid option");
  char name[FILENAME_BUF] = {};
  *file = fvar_open_step(templ, step, measured, var, name);
  if (!*file) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Opening variable file:\n  %s", name[0] ? name : templ);
    return fail(CXE_OPEN, FN_OPEN, Cx_err_msg);
  }
  return Cx_err;
}

void fclose_fvar(FILE* file) {
  if (!file) return;
  cx_fclose(file);
}

// Brings one step of the file to the indexed state: seek to the step, read its description, note
// where the data begins, then build the section offsets. A non-zero vf_begoff[step] marks the step
// as done, so later calls skip the work.
int prepcorvexa_fvar(FILE* file, int var, int measured, int next, int imag, int step, int* whole, int flag) {
  FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!file || !v || !info) return fail(CXE_CONDITION, FN_PREP, "accessing invalid option");
  if (calloc_vf_begoff(var, measured, info) != 0) return Cx_err;
  // The step indexes vf_begoff directly, so it is checked against the allocated count first.
  if (step < 0 || step >= info->vf_nbegoff) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Step %d outside the %d steps of the variable's time set", step,
             info->vf_nbegoff);
    return fail(CXE_CONDITION, FN_PREP, Cx_err_msg);
  }
  if (info->vf_begoff[step] != 0) {
    // The index pass does not run again here, so the answer comes from the flag it left in
    // vf_flags.
    if (whole) *whole = (info->vf_flags & VF_TOGETHER) ? 1 : 0;
    return Cx_err;
  }
  if (fseek_to_beg_byte_of_tstep_data(file, var, measured, step) != 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN,
             measured ? "Setting T1file.set[%d]->tstep[%d].meas_begoff[%d]" : "Setting T1file.set[%d]->tstep[%d].modl_begoff[%d]",
             T1file.cur_set, step, var);
    CX_ERROR(FN_PREP, Cx_err_msg);
    return Cx_err;
  }
  const int storage = measured ? MbinC : BinC;
  GeomStream gs(file, storage, SwapBytes != 0);
  if (readcorvexa_file_descrip(0, &gs, storage, comment_kind(v->type), var, flag) != 0) return Cx_err;
  int64_t pos = cx_ftell(file);
  // A failed position query is negative and is refused here too, before the value is narrowed to
  // 32 bits.
  if (pos < 0 || pos > VF_MAX_OFFSET) return fail(CXE_SEEK, FN_PREP, "Variable file step begins beyond 4-byte offsets");
  info->vf_begoff[step] = static_cast<int32_t>(pos);
  int together = 0;
  if (readcorvexa_fvar_sect_ptrs(file, var, measured, next, imag, step, &together) != 0) {
    // a step whose index pass failed is indexed again next time rather than trusted half-built
    info->vf_begoff[step] = 0;
    return Cx_err;
  }
  if (together) info->vf_flags |= VF_TOGETHER;
  if (whole) *whole = (info->vf_flags & VF_TOGETHER) ? 1 : 0;
  return Cx_err;
}

// Opens and indexes the current step, and also the next one when interpolation needs it. The
// current file stays open for the value reads and belongs to the caller, even when indexing fails.
int prep_own_fvar(int var, int measured, int imag, int step, float frac, FILE** file, int* whole) {
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!info || !file) return fail(CXE_CONDITION, FN_PREP, "accessing invalid option");
  if (fopen_fvar(file, info->fname, step, measured, var) != 0) return Cx_err;
  if (prepcorvexa_fvar(*file, var, measured, 0, imag, step, whole, 1) != 0) return Cx_err;
  // The next step matters only for a real fraction and only if it exists: with 10 steps, step 8 at
  // 0.5 also indexes step 9, while step 9 at 0.5 has no successor.
  if (frac > Remainder_tol && step + 1 < get_tset_nsteps(var, measured ? 1 : 0)) {
    FILE* f2 = nullptr;
    if (fopen_fvar(&f2, info->fname, step + 1, measured, var) != 0) {
      Cx_err = 0;  // the step's own values stand (the open failure is reported)
      return Cx_err;
    }
    int ignored = 0;
    // the next step's description line is read past: the line shown is the current step's
    int rc = prepcorvexa_fvar(f2, var, measured, 1, imag, step + 1, &ignored, 2);
    // Closed before rc is looked at, so success and failure both release it.
    fclose_fvar(f2);
    if (rc != 0) return Cx_err;
  }
  return Cx_err;
}

// Sets up what the later sizing and reading depend on: the index rows, the open file if the format
// uses one, and whether values come as a whole. VF_PREPARED sends add_fvar_data() through its
// whole-list stage.
int prep_fvar(int var, int measured, int imag, int step, float frac, int* whole, FILE** file) {
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!info) return fail(CXE_CONDITION, "prep_fvar", "accessing invalid option");
  if (calloc_vf_lparts(info) != 0) return Cx_err;
  *whole = 0;
  int rc = 0;
  if (own_format(Data_format)) {
    rc = fmt_var_prep(var, measured, imag, step, frac, file, whole);
  } else if (Data_format == DF_PLOT3D) {
    // Here the file is opened before the format's own preparation is called, whereas the other
    // branches leave any opening to that call.
    rc = fopen_fvar(file, info->fname, step, measured, var);
    if (rc == 0) rc = fmt_var_prep(var, measured, imag, step, frac, file, whole);
  } else if (foreign_whole_file(Data_format)) {
    info->vf_flags |= VF_PREPARED;
    *whole = 1;
  } else {
    rc = fmt_var_prep(var, measured, imag, step, frac, file, whole);
    // the results reader's values are whole-file values, also when it prepares nothing itself
    if (rc == 0 && Data_format == DF_ABAQUS && *whole) info->vf_flags |= VF_PREPARED;
  }
  // Cx_err wins when it is set; otherwise the raw code goes up, so add_fvar() can still tell
  // UNDEF_TSTEP from a failure.
  if (rc != 0) return Cx_err ? Cx_err : rc;
  return 0;
}

// Finds the longest value list of a load and also marks the index rows that have a part, so it
// must run before add_fvar_data(), which skips unmarked rows. A longest list of 100 gives a size
// of 101; if nothing is found the size is 0 and add_fvar() reads nothing.
int size_fvar_parts(int var, int measured, int imag, int* size) {
  const FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  *size = 0;
  if (!v || !info) return fail(CXE_CONDITION, "size_fvar_parts", "accessing invalid option");
  int biggest = 0;
  for (uint32_t r = 0; info->vf_lparts && r < info->vf_nlparts; ++r) {
    VFLPART& row = info->vf_lparts[r];
    for (int s = 0; s < Numparts; ++s) {
      const PART* p = Parts[s];
      if (!p || p->file_lab_num != row.fpart) continue;
      // Several parts may share one file label; one match is enough to keep the row.
      row.found = 1;
      int n = 0;
      if (v->vref == PER_NODE) {
        if (p->structure != 0 || p->file_block)
          n = fmt_block_size(p->file_seq_num, PER_NODE, p->ijk[0].count, p->ijk[1].count, p->ijk[2].count);
        else
          n = p->nnode;
      } else {
        // Element values are read one type at a time, so the largest single type counts and not
        // the sum over types.
        for (int t = 0; t < DEFINED_TYPES - 1; ++t)
          if (p->ne[t] > n) n = p->ne[t];
      }
      if (n > biggest) biggest = n;
    }
  }
  // whole-file values of other formats have no index rows; their list is of the model's nodes
  if ((info->vf_flags & VF_PREPARED) && !own_format(Data_format) && Number_unodes > biggest) biggest = Number_unodes;
  // Without local numbering a nodal section covers all nodes of the model, however few the part
  // uses.
  if (v->vref == PER_NODE && !All_Local) {
    if (!measured) {
      if (Number_unodes > biggest) biggest = Number_unodes;
    } else {
      // Measured node counts can differ between the steps on either side of the current time, so
      // the largest one decides.
      for (int n : {Nn_meas_left, Nn_meas_right, Number_mnodes})
        if (n > biggest) biggest = n;
    }
  }
  *size = biggest > 0 ? biggest + 1 : 0;
  return Cx_err;
}

// Packs one read into a FmtValueRead and passes it to the reader of the format. A comp of -1 asks
// for all components together, and 0 or more for that one alone. The globals Fvar_defined and
// Fvar_has_undef describe this read only, so callers must use them before the next one.
int read_fvar_data(FILE* file, int64_t offset, int var, int measured, int imag, int comp, int count, int slot,
                   int step, float frac, float* buf, const VFLPART* row) {
  const FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!v || !info) return fail(CXE_CONDITION, FN_READ, "accessing invalid option");
  Fvar_has_undef = 0;
  Fvar_defined = 1;
  char desc[FVAR_DESC_LEN] = {};
  FmtValueRead a;
  a.var = var;
  a.key = info->fname;
  a.values = buf;
  a.desc = desc;
  a.step = step;
  a.frac = frac;
  a.file = file;
  a.section = static_cast<int>(offset);
  a.first = comp;
  a.count = count;
  a.measured = measured;
  a.imag = imag;
  a.type = v->type;
  a.location = static_cast<int>(v->vref);
  a.comp = comp;
  a.slot = slot;
  a.row = row;
  // For DF_CASE the values count as undefined unless the read itself sets the flag.
  if (Data_format == DF_CASE) Fvar_defined = 0;
  int rc = fmt_value_read(&a);
  const int f = Data_format;
  // These formats show the shortened variable name as their description, while the next group uses
  // whatever the reader left in desc. Testing comp < 1 keeps this to once per value: of components
  // 0, 1 and 2 only 0 passes.
  if (comp < 1 && (f == DF_FIDAP || f == DF_N3S || f == DF_ESTET)) {
    snprintf(desc, sizeof desc, "%.*s", FVAR_FOREIGN_DESC_CUT, v->name);
    comment_strings(desc, comment_kind(v->type), var, 1);
  } else if (comp < 1 && (f == DF_ANSYS || f == DF_ABAQUS || f == DF_FASTUNS)) {
    comment_strings(desc, comment_kind(v->type), var, 1);
  }
  return rc;
}

// Tells how many values a section holds and whether its components are stored one after another.
// Callers size the buffer and choose the component loop from these two answers, so both must match
// the file layout.
int fvar_row_section_count(int var, const VFLPART* row, int slot, int* count, bool* by_comp) {
  const FVAR* v = vars_record(var);
  if (!v || !row || !count || !by_comp || slot < 0 || slot >= DEFINED_TYPES1)
    return fail(CXE_CONDITION, FN_DATA, "accessing invalid option");
  const bool vesk = All_Local != 0;
  int pbfi = convert_part_num("file_lab_num", row->fpart, "file_seq_num");
  if (pbfi < 1 || !Pbuild || pbfi > Numparts_available)
    return fail(CXE_UNDEF_TERM, FN_DATA, "Invalid part-builder-file-index, pbfi < 1");
  const PBUILD& pb = Pbuild[pbfi];
  const bool block = pb.kind != PBUILD_UNSTRUCTURED;
  *count = 0;
  if (!block) {
    // Coordinate sections and locally numbered nodal sections count the part's own nodes. Other
    // nodal sections count the whole model's, and element sections the elements of that type.
    if (slot == VF_COORD_SLOT || (v->vref == PER_NODE && vesk))
      *count = pb.vesk_nnodes;
    else if (v->vref == PER_NODE)
      *count = Number_unodes;
    else
      *count = pb.count[slot];
  } else if (block_count(pbfi, static_cast<int>(v->vref), pb, count) != 0) {
    return Cx_err;
  }
  if (*count < 0) *count = 0;
  *by_comp = block || vesk;
  return 0;
}

// Works in two stages. The first reads one list covering all nodes and deals it out to the parts,
// for prepared or measured values; the second goes through the index rows and reads each section
// for the parts with that label. The stamps set in the first stage keep those parts out of the
// second.
int add_fvar_data(FILE* file, int var, int selection, int measured, int imag, int step, float frac) {
  const FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!v || !info) return fail(CXE_CONDITION, FN_DATA, "accessing invalid option");
  // This value becomes the stamp of every part loaded here, so an undefined one is refused before
  // anything is read.
  const float c = get_tspan_cur_step(var, measured);
  if (c == Undef_value) return fail(CXE_CONDITION, FN_DATA, "Invalid undefined step detected");
  const int ncomp = fvar_values_per_value(v->type);
  const bool abaqus_elem = Data_format == DF_ABAQUS && v->vref == PER_ELEM;
  std::vector<PartLoad> loads;

  if ((info->vf_flags & VF_PREPARED) || measured) {
    int nvals = Number_unodes;
    // When the measured geometry changes over time, the count of the left step applies to the list
    // being read.
    if (own_format(Data_format) && measured) nvals = Mgeom_change ? Nn_meas_left : Number_mnodes;
    if (own_format(Data_format) && nvals <= 0) return Cx_err;
    int cap = nvals;
    if (measured && Nn_meas_right > cap) cap = Nn_meas_right;
    bool read = false;
    float* buf = nullptr;
    for (int s = 0; s < Numparts; ++s) {
      PART* p = Parts[s];
      if (!p || !needs_load(p, var, c)) continue;
      // DF_ESTET parts take the whole-list route even when they are structured.
      bool unstructured = p->structure == 0 || Data_format == DF_ESTET;
      if (!unstructured) {
        if (!p->file_block) continue;
        bool carried = false;
        for (uint32_t r = 0; info->vf_lparts && r < info->vf_nlparts; ++r)
          if (info->vf_lparts[r].fpart == p->file_lab_num) carried = true;
        // A block part whose label has an index row is left for the second stage, which reads its
        // own sections.
        if (carried) continue;
      }
      if (measured) {
        if (p->part_kind != PART_KIND_MEASURED) continue;
      } else if (p->part_kind == PART_KIND_MEASURED || !selected(p, selection)) {
        continue;
      }
      if (check_node_map(s) < 0) {
        mark_not_defined(p, var);
        continue;
      }
      // The read waits for the first part that needs it, so nothing is read when all parts are
      // current. Later parts reuse the same buffer.
      if (!read) {
        // a part holding every node in file order takes the values straight into its storage,
        // and the other parts copy from there
        buf = !measured && !abaqus_elem ? file_order_storage(p, var, imag, nvals) : nullptr;
        // Room for one extra value is included: a vector list with a capacity of 100 takes 101 * 3
        // = 303 floats.
        if (!buf) buf = section_buffer((cap + 1) * ncomp);
        if (!buf) return Cx_err;
        if (int rc = read_fvar_data(file, 0, var, measured, imag, -1, nvals, -1, step, frac, buf, nullptr); rc != 0) {
          // A positive code from the reader is kept as the error; zero is excluded above, so
          // anything negative becomes CXE_READ.
          if (!Cx_err) Cx_err = rc > 0 ? rc : CXE_READ;
          CX_ERROR(FN_DATA, "Reading unstructured nodal data");
          return Cx_err;
        }
        read = true;
      }
      if (!abaqus_elem) {
        int rc = load_fvar_inpvar(p, var, imag, 0, -1, buf, nvals);
        // A result of -1 with no error recorded concerns this part alone: it is marked undefined
        // and the load goes on. Any other failure ends the load.
        if (rc == -1 && Cx_err == 0) {
          mark_not_defined(p, var);
          continue;
        }
        if (rc != 0) return Cx_err;
      }
      PVAR* pv = pvar_of(p, var);
      if (pv) {
        pv->defined = Fvar_defined;
        pv->undef = Fvar_has_undef;
      }
      stamp(p, var, imag, c);
      if (v->type == VECTOR && transform_fvar_vectors(p, var, imag) != 0) return Cx_err;
    }
    // block parts of the model keep their own sections after the all-nodes block
    if (measured) return Cx_err;
  }

  const bool vesk = All_Local != 0;
  const int nslots = vesk ? VESK_SLOTS : OWN_SLOTS;
  loads.reserve(static_cast<size_t>(Numparts));
  // One entry is added per part slot, null parts included, so loads[s] and Parts[s] stay in step.
  for (int s = 0; s < Numparts; ++s) loads.push_back(PartLoad{Parts[s]});
  for (uint32_t r = 0; info->vf_lparts && r < info->vf_nlparts; ++r) {
    const VFLPART* row = &info->vf_lparts[r];
    if (!row->found) continue;
    // The takers are fixed before the row's first section is read. stamp() runs after each
    // section, so asking needs_load() again would drop a part after its first element type.
    std::vector<int> takers;
    for (int s = 0; s < Numparts; ++s) {
      PART* p = Parts[s];
      if (!p || p->file_lab_num != row->fpart || p->part_kind == PART_KIND_MEASURED || !selected(p, selection) ||
          !needs_load(p, var, c) || loads[static_cast<size_t>(s)].bad)
        continue;
      if (check_node_map(s) < 0) {
        loads[static_cast<size_t>(s)].bad = true;
        continue;
      }
      takers.push_back(s);
    }
    if (takers.empty()) continue;
    for (int slot = 0; slot < nslots; ++slot) {
      // An offset of 0 means the step has no section for this element type, as does a step beyond
      // the stored count.
      if (!row->deloff || !row->deloff->a[slot] || step >= row->deloff->n[slot] || row->deloff->a[slot][step] == 0)
        continue;
      int count = 0;
      bool by_comp = false;
      if (fvar_row_section_count(var, row, slot, &count, &by_comp) != 0) return Cx_err;
      // Separate components of a vector give passes 0, 1 and 2; values stored together give a
      // single pass with -1.
      const int first_comp = by_comp ? 0 : -1;
      const int last_comp = by_comp ? ncomp - 1 : -1;
      // For 10 vector values this is 11 floats when components come one by one, and 33 when they
      // come together.
      float* buf = section_buffer((count + 1) * (by_comp ? 1 : ncomp));
      if (!buf) return Cx_err;
      for (int k = first_comp; k <= last_comp; ++k) {
        bool read = false;
        for (int s : takers) {
          PartLoad& pl = loads[static_cast<size_t>(s)];
          if (pl.bad) continue;
          // One read serves all parts with the label; each takes its values from the same buffer.
          if (!read) {
            if (int rc = read_fvar_data(file, row->deloff->a[slot][step], var, 0, imag, k, count, slot, step, frac, buf, row);
                rc != 0) {
              if (!Cx_err) Cx_err = rc > 0 ? rc : CXE_READ;
              CX_ERROR(FN_DATA, "Reading component data");
              return Cx_err;
            }
            read = true;
          }
          if (!abaqus_elem) {
            int rc = load_fvar_inpvar(pl.part, var, imag, slot, k, buf, count);
            if (rc == -1 && Cx_err == 0) {
              // The part drops out of the remaining sections while the other takers go on.
              pl.bad = true;
              continue;
            }
            if (rc != 0) return Cx_err;
          }
          take_flags(pl, var);
          pl.got = true;
          stamp(pl.part, var, imag, c);
        }
      }
    }
  }
  for (PartLoad& pl : loads) {
    if (pl.bad) {
      mark_not_defined(pl.part, var);
      PVAR* pv = pvar_of(pl.part, var);
      // An earlier section may already have stamped the part as current. The -1 undoes that, so
      // the part is tried again on the next load.
      if (pv) pv->step = -1.0f;
      continue;
    }
    // Vectors are transformed once per part after all sections are in, because the components may
    // have arrived in separate passes.
    if (pl.got && v->type == VECTOR && transform_fvar_vectors(pl.part, var, imag) != 0) return Cx_err;
  }
  return Cx_err;
}

// Runs one load from start to end: find the step, prepare the file, size the buffer, then read.
// Each stage runs only if the one before it succeeded, and the file is closed in either case.
int add_fvar(int var, int selection, int measured, int imag) {
  if (Numparts <= 0) return Cx_err;
  const FVAR* v = vars_record(var);
  if (!v) return fail(CXE_CONDITION, FN_ADD, "accessing invalid option");
  int step = 0;
  float frac = 0.0f;
  // No defined step at the current time is not an error; the parts keep what they have.
  if (get_current_tstep(var, measured, &step, &frac) == UNDEF_TSTEP) return Cx_err;
  FILE* file = nullptr;
  int whole = 0;
  int rc = prep_fvar(var, measured, imag, step, frac, &whole, &file);
  int size = 0;
  if (rc == 0) rc = size_fvar_parts(var, measured, imag, &size);
  // Values stored together need room for every component, so a size of 101 becomes 303 for a
  // vector.
  if (rc == 0 && whole) size *= v->type == VECTOR ? 3 : v->type == TENSOR ? TENSOR_SYMM_6 : 1;
  if (rc == 0 && size > 0) {
    if (!section_buffer(size))
      rc = CXE_MEMORY;
    else
      rc = add_fvar_data(file, var, selection, measured, imag, step, frac);
  }
  if (file) fclose_fvar(file);
  if (rc != 0 && rc != UNDEF_TSTEP) {
    // After a failure every part is marked, not just the selected ones, because some may already
    // hold values of the new step.
    for (int s = 0; s < Numparts; ++s)
      if (Parts[s]) mark_not_defined(Parts[s], var);
  }
  return Cx_err ? Cx_err : (rc == UNDEF_TSTEP ? 0 : rc);
}

// Loads the variable for the current time and marks it active. The real part goes before the
// imaginary one because only the imaginary pass stamps a complex variable as loaded. A failed load
// returns before the active flag is touched.
int act_fvar(int var, int selection) {
  FVAR* v = vars_record(var);
  if (!v || !v->used) return fail(CXE_CONDITION, FN_ACT, "accessing invalid option");
  if (v->vref != PER_NODE && v->vref != PER_ELEM && v->vref != PER_ENOD)
    return fail(CXE_COMPARE, FN_ACT, "vars->vref != {PER_NODE, PER_ELEM, PER_ENOD}");
  PendingCxErr pending;
  // Computed variables have no file to load, so they become active without touching the Vsum
  // counts.
  if (v->origin == VORIG_COMPUTED) {
    v->active = 1;
    return Cx_err;
  }
  if (has_file(v, 0, 0) && add_fvar(var, selection, 0, 0) != 0) return Cx_err;
  if (has_file(v, 0, 1) && add_fvar(var, selection, 0, 1) != 0) return Cx_err;
  int mstep = 0;
  float mfrac = 0.0f;
  if (Number_mnodes > 0 && get_current_tstep(var, 1, &mstep, &mfrac) != UNDEF_TSTEP && mstep >= 0 &&
      (has_file(v, 1, 0) || has_file(v, 1, 1))) {
    const int keep_format = Data_format, keep_local = All_Local;
    // Measured values are read as DF_CASE data without local numbering, whatever the model's
    // format. The helpers consult these two globals, so they are switched for the duration of the
    // load.
    Data_format = DF_CASE;
    All_Local = 0;
    int rc = 0;
    if (has_file(v, 1, 0)) rc = add_fvar(var, selection, 1, 0);
    if (rc == 0 && has_file(v, 1, 1)) rc = add_fvar(var, selection, 1, 1);
    // Restored before rc is tested, so a failed measured load does not leave the model with the
    // wrong format.
    Data_format = keep_format;
    All_Local = keep_local;
    if (rc != 0) return Cx_err;
  }
  // A variable that is already active is only being reloaded, so it must not be counted a second
  // time.
  if (!v->active) {
    if (v->type == SCALAR) ++Vsum.numactsca;
    else if (v->type == VECTOR) ++Vsum.numactvec;
    else if (v->type == TENSOR) ++Vsum.numactten;
  }
  v->active = 1;
  return Cx_err;
}
