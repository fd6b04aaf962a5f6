/*
 * Routes each reading operation to the reader of the current data format. Small adapters give the
 * readers' differing functions one signature per operation, and a constant table holds one row of
 * adapter pointers per format. Each fmt_ dispatcher but the linked query takes the row from
 * current_format, calls the entry if there is one, and otherwise turns FMT_MISSING into a fallback
 * of its own. The table is indexed by Data_format and filled by position, so its rows must keep
 * the order of the DF_ constants and its entries the order of the FormatReader fields. Data_format
 * is looked up anew on each call, so it has to stay the same from opening a value file to closing
 * it.
 */
#include "reading/formats.h"

#include "archive/archive.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "ownformat/georefresh.h"
#include "plugins/userd_change.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "plugins/userd_vars.h"
#include "readers/abaqusread.h"
#include "readers/ansysread.h"
#include "readers/estetread.h"
#include "readers/fastunsread.h"
#include "readers/fidapread.h"
#include "readers/n3sread.h"
#include "readers/movieread.h"
#include "readers/plot3dread.h"
#include "readers/zomp4read.h"
#include "reading/casefile.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/results.h"
#include "reading/varfile.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

// Geometry reads.
int g_own(const char* name, int first) { return send_geom_summary(name, first, current_model_step()); }
// The first-call flag is dropped here because this reader's function has no parameter for it; N3S
// and ESTET below do the same.
int g_plot3d(const char* name, int) { return readplot3d_geom(name); }
int g_fidap(const char* name, int first) { return read_fidap7(name, first); }
int g_n3s(const char* name, int) { return readn3s_geom(name); }
int g_estet(const char* name, int) { return readestet_geom(name); }
int g_zomp4(const char* name, int first) { return readzomp4_geom(name, first); }
int g_movie(const char* name, int first) { return readmovie_geom(name, first); }
int g_ansys(const char* name, int first) { return read_ansys(name, first); }
int g_abaqus(const char* name, int first) { return read_abaqus(name, first); }
int g_fastuns(const char* name, int first) { return readfastuns_geom(name, first); }

// Results scans.
int r_zomp(const char* name) { return readzomp_resu(name); }
// Works in two stages: the scan must return 1, and any other result ends the call with -1. The
// descriptor it fills then decides whether the results file is read or the assumed Q variables are
// set up from the name alone.
int r_plot3d(const char* name) {
  int descriptor = 0;
  if (scanplot3d_resu(name, &descriptor) != 1) return -1;
  return descriptor ? readplot3d_resu(name) : set_assumed_q_info(name);
}
int r_n3s(const char* name) { return readn3s_resu(name); }
int r_estet(const char*) { return readestet_resu(); }
int r_ansys(const char*) { return readansys_resu(); }
int r_abaqus(const char* name) { return readabaqus_resu(name); }
int r_fastuns(const char* name) { return readfastuns_resu(name); }
int r_userd(const char*) { return readuserd_resu(); }

// Variable preparation.
int p_own(int var, int measured, int imag, int step, float frac, FILE** file, int* all) {
  return prep_own_fvar(var, measured, imag, step, frac, file, all);
}
// Hands the reader the FILE pointer itself, not its address, so this call cannot change the
// caller's handle. A null `file` is accepted and reaches the reader as a null handle.
int p_plot3d(int var, int, int, int step, float, FILE** file, int* all) {
  return prepplot3d_fvar(file ? *file : nullptr, var, step, all);
}
int p_userd(int var, int measured, int imag, int step, float, FILE**, int* all) {
  return prepuserd_fvar(var, measured, imag, step, all);
}
// The variable's info entry is obtained first, from variable, measured and imaginary flags
// together, because the reader takes that entry and not the separate flags.
int p_abaqus(int var, int measured, int imag, int, float, FILE**, int* all) {
  return prepabaqus_fvar(var, assign_fvar_info_ptr(var, measured, imag), all);
}

// Block sizes.
int b_case(int seq, int location) { return size_corvexa_block(seq, location); }
// This reader is given a number one lower than the dispatcher's, so file_seq 1 arrives as 0. The
// ESTET and plug-in adapters pass the number on unchanged.
int b_plot3d(int seq, int) { return size_plot3d_block(seq - 1); }
int b_estet(int seq, int) { return size_estet_block(seq); }
int b_userd(int seq, int) { return size_userd_block(seq); }

// Value reads.
int v_own(FmtValueRead* a) {
  return readcorvexa_fvar_sect(a->file, a->var, a->measured, a->imag, a->comp, a->count, a->values, a->slot, a->step,
                               a->frac, a->row);
}
int v_plot3d(FmtValueRead* a) {
  return readplot3d_fvar_sect(a->file, a->section, a->var, a->first, a->count, a->values, a->step, a->frac);
}
int v_userd(FmtValueRead* a) {
  return readuserd_fvar_sect(a->section, a->var, a->measured, a->imag, a->first, a->count, a->values, a->step,
                             a->frac);
}
// Reads the leading decimal number of the key for readers that identify variables by number. "12
// abc" gives 12; a null key, or one that does not start with a number, leaves the initial 0.
int key_num(const FmtValueRead* a) {
  int n = 0;
  if (a->key) sscanf(a->key, "%d", &n);
  return n;
}
// The foreign readers have a scalar and a vector hook; a tensor reads nothing.
#define BY_TYPE(a, scal, vect, ...) \
  ((a)->type == SCALAR ? (scal)(__VA_ARGS__) : (a)->type == VECTOR ? (vect)(__VA_ARGS__) : 0)
// Types other than scalar and vector return 0 without touching a->values. That 0 is an ordinary
// result to fmt_value_read, not FMT_MISSING, so it is not turned into CXE_OPEN.
int v_fidap(FmtValueRead* a) {
  if (a->type == SCALAR) return readfidap_scal(key_num(a), a->values, a->step, a->frac);
  return a->type == VECTOR ? readfidap_vect(key_num(a), a->values, a->step, a->frac) : 0;
}
int v_n3s(FmtValueRead* a) {
  if (a->type == SCALAR) return readn3s_scal(key_num(a), a->values, a->step, a->frac);
  return a->type == VECTOR ? readn3s_vect(key_num(a), a->values, a->step, a->frac) : 0;
}
int v_estet(FmtValueRead* a) {
  // BY_TYPE gives both hooks the same argument list, so it fits only readers whose scalar and
  // vector functions take the same parameters. Only the chosen hook runs, and the arguments are
  // evaluated once.
  return BY_TYPE(a, readestet_scal, readestet_vect, key_num(a), a->values, a->step, a->frac);
}
int v_ansys(FmtValueRead* a) {
  return BY_TYPE(a, readansys_scal, readansys_vect, key_num(a), a->values, a->desc, a->step, a->frac);
}
// Per-element data goes through separate hooks that take the variable slot and the key but not
// a->values; the other hooks take a->values and no slot. Both pairs can return 0 for a type that
// is neither scalar nor vector.
int v_abaqus(FmtValueRead* a) {
  if (a->location == PER_ELEM)
    return BY_TYPE(a, readabaqus_scalperelem, readabaqus_vectperelem, a->var, a->key, a->desc, a->step, a->frac);
  return BY_TYPE(a, readabaqus_scal, readabaqus_vect, a->key, a->values, a->desc, a->step, a->frac);
}
int v_fastuns(FmtValueRead* a) {
  if (a->type == SCALAR) return readfastuns_scal(a->key, a->values, a->desc, a->step, a->frac);
  return a->type == VECTOR ? readfastuns_vect(a->key, a->values, a->desc, a->step, a->frac) : 0;
}

// Values over time.
FILE* o_zomp(int var, int step, int*) { return open_var_file_zomp(var, step, 0); }
// The was-open flag is not set for this format, nor by the own-format and FAST openers. Their rows
// have no vot_close, so fmt_vot_close closes the handle without looking at the flag. FIDAP, N3S
// and ESTET do pass the flag on, and pair it with c_shared.
FILE* o_plot3d(int var, int step, int*) { return open_plot3d_file(var, step); }
FILE* o_fidap(int, int, int* was) { return open_fidap_file(was); }
FILE* o_n3s(int, int, int* was) { return open_n3s_resufile(was); }
FILE* o_estet(int, int, int* was) { return open_est_file(was); }
FILE* o_fastuns(int var, int step, int*) { return open_fastuns_file(var, step); }

// Defines one getter per reader that shares this parameter list. Part, element type and the
// measured and imaginary flags are not forwarded; formats that need the part or more have a
// written-out getter below.
#define NODE_GETTER(nm, fn) \
  float nm(const FmtValueAt* a) { return fn(a->node, a->var, a->wx, a->wy, a->wz, a->step, a->file); }
NODE_GETTER(q_fidap, get_fidap_node_value)
NODE_GETTER(q_n3s, get_n3s_node_value)
NODE_GETTER(q_estet, get_est_node_value)
NODE_GETTER(q_ansys, get_ansys_node_value)
NODE_GETTER(q_abaqus, get_abaqus_node_value)
NODE_GETTER(q_fastuns, get_fastuns_node_value)
float q_zomp(const FmtValueAt* a) { return get_zomp_node_value(a->node, a->var, a->wx, a->wy, a->wz, a->step, a->file); }
float q_case(const FmtValueAt* a) {
  return get_corvexa6_node_value(a->part, a->elem_type, a->node, a->var, a->measured, a->imag, a->wx, a->wy, a->wz,
                                 a->step, a->file);
}
float q_plot3d(const FmtValueAt* a) {
  return get_plot3d_node_value(a->part, a->node, a->var, a->wx, a->wy, a->wz, a->step, a->file);
}
// No file is passed on: the plug-in row has no vot_open, so fmt_vot_open gives null for it.
float q_userd(const FmtValueAt* a) {
  return get_userd_node_value(a->part, a->node, a->var, a->wx, a->wy, a->wz, a->step);
}
// Shared result files are closed once, and only when the query opened them; the reader closes
// its file itself (with 1) so that forgetting it never leaves the descriptor open.
int c_shared(FILE*, int was_open) {
  // Finds the reader through the current row, since the handle alone does not tell whose shared
  // file it is. With was_open nonzero the file stays open for whoever opened it earlier, and the
  // result is 0 either way.
  const FormatReader* f = current_format();
  if (!was_open && f && f->vot_release) f->vot_release(1);
  return 0;
}

// Constants.
int k_case(int var, int measured, int imag, float* value, int step, float frac) {
  return readcorvexa_constant(var, measured, imag, value, step, frac);
}
int k_n3s(int var, int, int, float* value, int step, float frac) { return readn3s_constant(var, value, step, frac); }
int k_userd(int var, int, int, float* value, int step, float frac) {
  return readuserd_constant(var, value, step, frac);
}

// Coordinate updates.
int u_own(int step, float frac) { return update_corvexa_coords(1, 0, nullptr, step, frac); }
// The first argument selects the scope: 1 with a zero count and null list updates everything, 0
// limits the update to the n listed slots. The PLOT3D, plug-in and FAST pairs follow the same
// pattern, while FIDAP and N3S have two separate functions.
int up_own(int n, const int* s, int step, float frac) { return update_corvexa_coords(0, n, s, step, frac); }
// The fraction between steps is not forwarded, so this format's coordinates are requested for a
// whole step.
int u_plot3d(int step, float) { return update_plot3d_coords(1, 0, nullptr, step); }
int up_plot3d(int n, const int* s, int step, float) { return update_plot3d_coords(0, n, s, step); }
int u_userd(int step, float frac) { return update_userd_coords(1, 0, nullptr, step, frac); }
int up_userd(int n, const int* s, int step, float frac) { return update_userd_coords(0, n, s, step, frac); }
int u_fastuns(int step, float frac) { return update_fastuns_coords(1, 0, nullptr, step, frac); }
int up_fastuns(int n, const int* s, int step, float frac) {
  return update_fastuns_coords(0, n, s, step, frac);
}
int u_fidap(int step, float frac) { return update_fidap_coords(step, frac); }
int up_fidap(int n, const int* s, int step, float frac) { return update_fidap_coords_by_parts(n, s, step, frac); }
int u_n3s(int step, float frac) { return update_n3s_coords(step, frac); }
int up_n3s(int n, const int* s, int step, float frac) { return update_n3s_coords_by_parts(n, s, step, frac); }

// Structured connectivity updates.
int s_case(int n, const int* p, int step, const int* const r[9]) {
  // The geometry kind is tested on every call, so one row serves both connectivity readers; x_own
  // makes the same choice for unstructured re-reads.
  if (vesk_geometry()) return al_update_corvexa_structured_conn_by_parts(n, p, step, r);
  return update_corvexa_structured_conn_by_parts(n, p, step, r);
}
int s_plot3d(int n, const int* p, int, const int* const r[9]) { return update_plot3d_conn_by_parts(n, p, r); }
int s_estet(int n, const int* p, int, const int* const r[9]) { return update_estet_conn_by_parts(n, p, r); }
int s_userd(int n, const int* p, int, const int* const r[9]) {
  return update_userd_structured_conn_by_parts(n, p, r);
}

// Connectivity re-reads.
int x_own(const char* name, int step, float) {
  if (vesk_geometry()) return al_update_corvexa_parts_conn(name, step);
  return update_corvexa_parts_conn(name, step);
}
// Connectivity is re-read by running the full geometry reader again with the first flag at 0. The
// step and fraction are not used.
int x_zomp4(const char* name, int, float) { return readzomp4_geom(name, 0); }
int x_movie(const char* name, int, float) { return readmovie_geom(name, 0); }
int x_plot3d(const char*, int, float) { return update_plot3d_parts_conn(); }
int x_userd(const char* name, int step, float frac) { return update_userd_parts_conn(name, step, frac); }

// Archive sections.
int a_geom(FILE* f, int m) { return geom_bkup(f, m); }
int a_plot3d(FILE* f, int m) { return plot3dread_bkup(f, m); }
int a_userd(FILE* f, int m) { return userd_bkup(f, m); }
int a_fidap(FILE* f, int m) { return fidapread_bkup(f, m); }
int a_n3s(FILE* f, int m) { return n3sread_bkup(f, m); }
int a_estet(FILE* f, int m) { return estetread_bkup(f, m); }
int a_ansys(FILE* f, int m) { return ansysread_bkup(f, m); }
int a_abaqus(FILE* f, int m) { return abaqusread_bkup(f, m); }
int a_fastuns(FILE* f, int m) { return fastunsread_bkup(f, m); }

}  // namespace

// Columns: name, label kinds, geometry, results, preparation, block size, value read, value over
// time (open, get, close, shared-file release), constant, coordinates (all, list), structured connectivity,
// connectivity re-read, archive.
const FormatReader Format_readers[NUM_DATA_FORMATS] = {
    {"own version 5", -1, g_own, r_zomp, p_own, nullptr, v_own, o_zomp, q_zomp, nullptr, nullptr, nullptr, u_own,
     up_own, nullptr, x_own, a_geom},
    {"PLOT3D", 1, g_plot3d, r_plot3d, p_plot3d, b_plot3d, v_plot3d, o_plot3d, q_plot3d, nullptr, nullptr, nullptr,
     u_plot3d, up_plot3d, s_plot3d, x_plot3d, a_plot3d},
    {"FIDAP", -1, g_fidap, nullptr, nullptr, nullptr, v_fidap, o_fidap, q_fidap, c_shared, null_fidap, nullptr, u_fidap,
     up_fidap, nullptr, nullptr, a_fidap},
    {"N3S", 2, g_n3s, r_n3s, nullptr, nullptr, v_n3s, o_n3s, q_n3s, c_shared, null_n3sr, k_n3s, u_n3s, up_n3s, nullptr,
     nullptr, a_n3s},
    {"ESTET", 1, g_estet, r_estet, nullptr, b_estet, v_estet, o_estet, q_estet, c_shared, null_est, nullptr, nullptr,
     nullptr, s_estet, nullptr, a_estet},
    {"Zomp 4", 1, g_zomp4, r_zomp, p_own, nullptr, v_own, o_zomp, q_zomp, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, x_zomp4, nullptr},
    {"Zomp movie", 1, g_movie, r_zomp, p_own, nullptr, v_own, o_zomp, q_zomp, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, x_movie, nullptr},
    {"ANSYS", -1, g_ansys, r_ansys, nullptr, nullptr, v_ansys, nullptr, q_ansys, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, a_ansys},
    {"ABAQUS", -1, g_abaqus, r_abaqus, p_abaqus, nullptr, v_abaqus, nullptr, q_abaqus, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, a_abaqus},
    {"FAST unstructured", 1, g_fastuns, r_fastuns, nullptr, nullptr, v_fastuns, o_fastuns, q_fastuns, nullptr, nullptr,
     nullptr, u_fastuns, up_fastuns, nullptr, nullptr, a_fastuns},
    {"own case", -1, g_own, nullptr, p_own, b_case, v_own, o_zomp, q_case, nullptr, nullptr, k_case, u_own, up_own,
     s_case, x_own, a_geom},
    {"plug-in", -1, g_own, r_userd, p_userd, b_userd, v_userd, nullptr, q_userd, nullptr, nullptr, k_userd, u_userd,
     up_userd, s_userd, x_userd, a_userd},
};

namespace {
// Replacement rows by format number; null means the constant table's row applies. Static
// initialisation leaves all entries null.
const FormatReader* Row_in_place[NUM_DATA_FORMATS] = {};
}

// The range check comes before either array is indexed. A replacement row wins over the table row,
// and null is returned only for a format number out of range.
const FormatReader* current_format() {
  if (Data_format < 0 || Data_format >= NUM_DATA_FORMATS) return nullptr;
  return Row_in_place[Data_format] ? Row_in_place[Data_format] : &Format_readers[Data_format];
}

// Keeps the pointer without copying, so the row must outlive its use here. The replacement is
// whole: a null entry in it counts as a missing operation and does not fall back to the table's
// function. A format number out of range is ignored.
void set_format_row(int format, const FormatReader* row) {
  if (format >= 0 && format < NUM_DATA_FORMATS) Row_in_place[format] = row;
}

int fmt_geometry_read(const char* name, int first) {
  const FormatReader* f = current_format();
  // A format number out of range gives 0 here, unlike a valid format whose row lacks a geometry
  // reader, which is reported and gives CXE_OPEN.
  if (!f) return 0;
  int rc = f->geometry_read ? f->geometry_read(name, first) : FMT_MISSING;
  if (rc == FMT_MISSING) {
    // Reporting success would leave the client waiting for parts that never come.
    printf("No reader of data format %d (%s) in this server\n", Data_format, f->name);
    return CXE_OPEN;
  }
  return rc;
}

int fmt_results_scan(const char* name) {
  const FormatReader* f = current_format();
  if (!f) return 1;
  // A reader may itself return FMT_MISSING; it is then treated like a null entry, here and in the
  // other dispatchers that test the result code.
  int rc = f->results_scan ? f->results_scan(name) : FMT_MISSING;
  return rc == FMT_MISSING ? 1 : rc;
}

int fmt_var_prep(int var, int measured, int imag, int step, float frac, FILE** file, int* all_comps) {
  const FormatReader* f = current_format();
  int rc = f && f->var_prep ? f->var_prep(var, measured, imag, step, frac, file, all_comps) : FMT_MISSING;
  if (rc == FMT_MISSING) {
    // Without a preparation step the flag is set to 1 and `file` is left as the caller had it.
    // When a reader does run, setting the flag is left to that reader.
    if (all_comps) *all_comps = 1;
    return 0;
  }
  return rc;
}

int fmt_block_size(int file_seq, int location, int i, int j, int k) {
  const FormatReader* f = current_format();
  int rc = f && f->block_size ? f->block_size(file_seq, location) : FMT_MISSING;
  if (rc != FMT_MISSING) return rc;
  // Fallback from the block's dimensions, with any below 1 counted as 1 so that a flat block does
  // not come out empty: 5, 4, 0 gives 5 * 4 * 1 = 20. A reader's own size, even 0, is returned
  // above and never replaced.
  return (i < 1 ? 1 : i) * (j < 1 ? 1 : j) * (k < 1 ? 1 : k);
}

int fmt_value_read(FmtValueRead* args) {
  const FormatReader* f = current_format();
  int rc = f && f->value_read ? f->value_read(args) : FMT_MISSING;
  return rc == FMT_MISSING ? CXE_OPEN : rc;
}

FILE* fmt_vot_open(int var, int step, int* was_open) {
  const FormatReader* f = current_format();
  int dummy = 0;
  // The dummy lets openers write the flag without checking for null. A caller that passes null
  // loses the flag, which the shared-file formats need again in fmt_vot_close.
  return f && f->vot_open ? f->vot_open(var, step, was_open ? was_open : &dummy) : nullptr;
}

float fmt_vot_get(const FmtValueAt* at) {
  const FormatReader* f = current_format();
  return f && f->vot_get ? f->vot_get(at) : Undef_value;
}

// Answers from the format number alone, without looking at the row, so a replacement row does not
// change the result. ANSYS, ABAQUS and the plug-in count as linked although their rows have no
// vot_open; a null from fmt_vot_open therefore does not mean that values cannot be queried.
bool fmt_vot_reader_linked() {
  switch (Data_format) {
    case DF_OWN5:
    case DF_ZOMP4:
    case DF_MOVIE:
    case DF_CASE: return true;
    case DF_PLOT3D:
    case DF_FIDAP:
    case DF_N3S:
    case DF_ESTET:
    case DF_ANSYS:
    case DF_ABAQUS:
    case DF_FASTUNS:
    case DF_USERD: return true;
    default: return false;
  }
}

// A row's own close function gets the call even with a null file and decides by was_open.
// Otherwise a non-null handle is closed here, also when no row applies, so the caller must not use
// it afterwards.
void fmt_vot_close(FILE* file, int was_open) {
  const FormatReader* f = current_format();
  if (f && f->vot_close) {
    f->vot_close(file, was_open);
  } else if (file) {
    fclose(file);
  }
}

int fmt_coord_update_all(int step, float frac) {
  const FormatReader* f = current_format();
  int rc = f && f->coord_update_all ? f->coord_update_all(step, frac) : FMT_MISSING;
  // Returning the current Cx_err means a format without this operation, such as ESTET, neither
  // raises a new error nor hides one that is already set.
  return rc == FMT_MISSING ? Cx_err : rc;
}

int fmt_coord_update_parts(int count, const int* slots, int step, float frac) {
  const FormatReader* f = current_format();
  int rc = f && f->coord_update_parts ? f->coord_update_parts(count, slots, step, frac) : FMT_MISSING;
  return rc == FMT_MISSING ? Cx_err : rc;
}

int fmt_struct_conn_update(int count, const int* parts, int step, const int* const ranges[9]) {
  const FormatReader* f = current_format();
  int rc = f && f->struct_conn_update ? f->struct_conn_update(count, parts, step, ranges) : FMT_MISSING;
  // -99999 differs by one from FMT_MISSING (-100000). It comes from a reader that ran, while
  // FMT_MISSING normally marks a null entry; both count as success.
  if (rc == FMT_MISSING || rc == -99999) return 0;  // -99999: nothing to do
  return rc;
}

int fmt_conn_reread(const char* name, int step, float frac) {
  const FormatReader* f = current_format();
  int rc = f && f->conn_reread ? f->conn_reread(name, step, frac) : FMT_MISSING;
  return rc == FMT_MISSING ? 0 : rc;
}

int fmt_archive_section(FILE* file, int mode) {
  const FormatReader* f = current_format();
  int rc = f && f->archive_section ? f->archive_section(file, mode) : FMT_MISSING;
  // Formats without a section, such as Zomp 4 and Zomp movie, report 1 and leave the archive file
  // untouched, both in position and content.
  return rc == FMT_MISSING ? 1 : rc;
}

// `handled` separates a reader's own 0 from the 0 of a missing operation: PLOT3D gives result 0
// with handled 0 and leaves *value alone, while the own case format sets handled to 1 whatever its
// reader returns. The pointer is written without a check, so it must not be null.
int fmt_constant_read(int var, int measured, int imag, float* value, int step, float frac, int* handled) {
  const FormatReader* f = current_format();
  int rc = f && f->constant_read ? f->constant_read(var, measured, imag, value, step, frac) : FMT_MISSING;
  *handled = rc != FMT_MISSING;
  return rc == FMT_MISSING ? 0 : rc;
}
