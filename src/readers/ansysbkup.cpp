// The "ansysread_data" archive section: the whole ANSYS reader state (record positions, model
// tables, the set and degree-of-freedom tables, the solution-header cache), so a restored
// session loads values and answers node queries without reading the model again. Nothing is
// written or read unless the ANSYS format is active.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/bkupio.h"
#include "ownformat/geom.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "readers/ansysread.h"
#include "server/errors.h"

namespace {

// Saves and restores the reader state as one sequential stream, so save and restore must put and
// get the same fields in the same order. A version and a model flag come first, then the state
// ints, whose counts size the model tables after them. Restore checks those counts, shapes the
// tables, fills them, then reopens the results file by its saved path before it reads the headers
// and flags. Both directions work directly on the reader's globals.
constexpr const char* SECTION = "ansysread_bkup";
constexpr float ANSYS_DATA_VERSION = 8.0f;
// Slots 0 to 24 hold the scalars; the offsets below place the vector codes from 25, the scalar
// codes from 37, the set codes from 101 and the geometry header from 165. Moving one changes what
// stored sections mean.
constexpr int STATE_INTS = 185;
constexpr int DSET_COLS = ANSYS_DOF_CODES;  // ints of a Dset_map row
constexpr int VECTOR_DOFS_AT = 25;
constexpr int SCALAR_DOFS_AT = 37;
constexpr int SET_CODES_AT = 101;
constexpr int GEOM_HEADER_AT = 165;
constexpr int ANSYS_PATH_FIELD = 255;   // results file path field
constexpr int64_t MAX_SCRATCH = int64_t{1} << 28;  // entries of Ivect or Dpvect a restore accepts

int failed() {
  perror("ansysread_bkup:");
  return -1;
}

// The 185 state ints, one table for both directions.
template <class F>
void state_fields(F&& f) {
  // The order here is the stored order, and restore picks entries by number: 9 is Rst_num_nodes,
  // 11 Rst_max_node, 15 Rst_num_sets, 22 Sol_header_slot. Inserting a field in the middle shifts
  // them.
  int* scalars[] = {&Ivect_size,      &Dpvect_size,   &Ds_index_ptr,   &Step_table_ptr,     &Time_table_ptr,
                    &Node_equiv_ptr,  &Geom_header_ptr, &Elem_equiv_ptr, &Rst_num_elements,  &Rst_num_nodes,
                    &Has_euler,       &Rst_max_node,  &Num_etypes,     &Max_type_nodes,     &Ansys_num_elements,
                    &Rst_num_sets,    &Native_words,  &Word_bytes,     &Dp_words,           &Dof_by_label,
                    &Geom_header_loaded, &Ds_indx_loaded, &Sol_header_slot, &Sol_header_set[0], &Sol_header_set[1]};
  int k = 0;
  for (int* p : scalars) f(k++, p);
  for (int d = 0; d < ANSYS_DOF_KINDS; ++d)
    for (int c = 0; c < 3; ++c) f(VECTOR_DOFS_AT + 3 * d + c, &Vector_dofs[d][c]);
  for (int i = 0; i < ANSYS_MAX_DOFS; ++i) f(SCALAR_DOFS_AT + i, &Scalar_dofs[i]);
  for (int i = 0; i < ANSYS_MAX_DOFS; ++i) f(SET_CODES_AT + i, &Set_dof_codes[i]);
  for (int i = 0; i < ANSYS_GEOM_HEADER_WORDS; ++i) f(GEOM_HEADER_AT + i, &Geom_header[i]);
}

// n ints from a table that may hold fewer (`have`), zeros after them.
bool put_ints(BkupIo& io, const int32_t* t, int64_t have, int64_t n) {
  // A null table counts as holding nothing. With 5 ints held and 8 wanted, 5 are copied and 12
  // zero bytes follow, so the length always matches what restore expects.
  const int64_t k = t ? std::clamp<int64_t>(have, 0, n) : 0;
  return io.put_i32s(t, static_cast<size_t>(k)) && io.put_zeros(static_cast<size_t>(n - k) * 4);
}

int save(FILE* file) {
  BkupIo io(file, SECTION);
  if (!io.put_f32(ANSYS_DATA_VERSION)) return failed();
  // Without a model the section ends at this 0, and restore returns success there without touching
  // any global.
  if (!Ansys_model_read) return io.put_i32(0) ? 1 : failed();
  int32_t state[STATE_INTS] = {};
  state_fields([&](int k, int* p) { state[k] = *p; });
  if (!io.put_i32(1) || !io.put_i32s(state, STATE_INTS)) return failed();
  // Tables of "read result" are written as zeros of their size before it made them.
  if (Rst_num_sets != -1 && !put_ints(io, Ds_indx, ansys_ds_index_entries(), int64_t{Rst_num_sets} + 1)) return failed();
  // A count of -1 writes no table, while 0 still writes one entry because of the extra slot.
  // Restore repeats the same tests on the stored counts to stay in step.
  if (Rst_max_node != -1 && !put_ints(io, Idtonod, int64_t{Rst_max_node} + 1, int64_t{Rst_max_node} + 1)) return failed();
  if (Rst_num_nodes != -1 && !put_ints(io, Nodal_equiv, int64_t{Rst_num_nodes} + 1, int64_t{Rst_num_nodes} + 1))
    return failed();
  if (Num_etypes != 0)
    for (const int32_t* t : {Nodes_per_type, Nodes_per_stress, Elem_routine})
      if (!put_ints(io, t, Num_etypes, Num_etypes)) return failed();
  if (Ansys_num_elements != 0 && !put_ints(io, Etype, Ansys_num_elements, Ansys_num_elements)) return failed();
  if (Max_type_nodes != 0)
    for (int e = 0; e < Ansys_num_elements; ++e)
      if (!put_ints(io, Elem_nodes ? Elem_nodes[e] : nullptr, Max_type_nodes, Max_type_nodes)) return failed();
  static const double no_angles[3] = {0.0, 0.0, 0.0};
  // The row count is not stored with the rows: restore loops over its own Number_unodes, which
  // must be the same by then.
  if (Has_euler)
    for (int n = 1; n <= Number_unodes; ++n)
      if (!io.put_bytes(Euler_angles ? Euler_angles[n] : no_angles, 3 * sizeof(double))) return failed();
  // The buffer starts zeroed, so the fixed-length field has only zeros after the name.
  char path[FILENAME_BUF] = {};
  memcpy(path, Ansys_path, strnlen(Ansys_path, FILENAME_BUF - 1));
  if (!io.put_bytes(path, ANSYS_PATH_FIELD) || !io.put_i32s(&Sol_header[0][0], 2 * SOL_HEADER_WORDS) ||
      !io.put_bytes(Set_dof_labels, sizeof Set_dof_labels) || !io.put_i32s(Scalar_flags, ANSYS_SCALAR_KINDS) ||
      !io.put_i32s(Dof_flags, ANSYS_DOF_KINDS) || !io.put_i32(ANSYS_ITEMS) || !io.put_i32(ANSYS_CLASSES) ||
      !io.put_i32s(&Comp_flags[0][0], ANSYS_ITEMS * ANSYS_CLASSES) || !io.put_f32(Ansys_version))
    return failed();
  // Sets without a row in the map are written as zero rows, which dof_position later reads as an
  // absent degree of freedom.
  for (int s = 0; s < Rst_num_sets; ++s)
    if (!put_ints(io, Dset_map && s < Dset_map_rows ? Dset_map[s] : nullptr, DSET_COLS, DSET_COLS)) return failed();
  return 1;
}

// A count of zero or less succeeds without reading, so callers need no test for empty tables.
bool read_table(BkupIo& io, int32_t* t, int64_t n) { return n <= 0 || io.get_i32s(t, static_cast<size_t>(n)); }

int restore(FILE* file) {
  BkupIo io(file, SECTION);
  float version = 0.0f;
  int32_t model = 0;
  if (!io.get_f32(&version) || !io.get_i32(&model)) return failed();
  if (model == 0) return 1;
  if (model != 1) return io.bad("model flag is neither 0 nor 1"), -1;
  int32_t st[STATE_INTS];
  if (!io.get_i32s(st, STATE_INTS)) return failed();
  // The counts size tables: each is checked against the reader's own limits and what the
  // section can still hold before anything is replaced.
  const int64_t sets = st[15], max_node = st[11], nodes = st[9], ntypes = st[12], type_nodes = st[13],
                nelems = st[14];
  // Any nonzero stored value means angles are present; the flag is set to exactly 1 once the state
  // is applied.
  const bool euler = st[10] != 0;
  // A count of -1 is legal for sets, nodes and the highest node number. Entry 22 later subscripts
  // the two solution-header slots, so only 0 and 1 pass.
  if (sets < -1 || max_node < -1 || max_node > ANSYS_MAX_NODE_NUMBER || nodes < -1 || ntypes < 0 || nelems < 0 ||
      type_nodes < 0 || type_nodes > ANSYS_MAX_TYPE_NODES || st[0] < 0 || st[0] > MAX_SCRATCH || st[1] < 0 ||
      st[1] > MAX_SCRATCH || st[22] < 0 || st[22] > 1 || Number_unodes < 0)
    return io.bad("ANSYS counts out of range"), -1;
  // Counted in 4-byte words and 64-bit arithmetic; an angle row is three doubles, hence 6. With 1
  // set, highest node 8, 8 nodes, 1 type and 2 elements of 4 nodes, the sum is 2+9+9+3+2+8 = 33,
  // plus DSET_COLS.
  const int64_t words = (sets + 1) + (max_node + 1) + (nodes + 1) + 3 * ntypes + nelems + nelems * type_nodes +
                        (euler ? 6 * int64_t{Number_unodes} : 0) + std::max<int64_t>(sets, 0) * DSET_COLS;
  if (!io.fits(words, 4)) return io.bad("ANSYS tables beyond the section"), -1;
  // Shaping comes before the stored state is applied, so a refusal here returns before that state
  // overwrites the globals.
  if (!ansys_shape_model_tables(max_node + 1, nodes + 1, static_cast<int>(ntypes), static_cast<int>(nelems),
                                static_cast<int>(type_nodes), euler))
    return -1;
  Ansys_model_read = 1;
  state_fields([&](int k, int* p) { *p = st[k]; });
  Has_euler = euler ? 1 : 0;
  // The load caches are matched by file position alone, so entries from the previous results file
  // could pass for records of the new one.
  ansys_reset_load_caches();
  if (sets != -1) {
    int32_t* t = ansys_shape_ds_index(static_cast<int>(sets), st[21]);
    if (!t || !read_table(io, t, sets + 1)) return t ? failed() : -1;
  }
  if (max_node != -1 && !read_table(io, Idtonod, max_node + 1)) return failed();
  if (nodes != -1 && !read_table(io, Nodal_equiv, nodes + 1)) return failed();
  if (ntypes != 0)
    for (int32_t* t : {Nodes_per_type, Nodes_per_stress, Elem_routine})
      if (!read_table(io, t, ntypes)) return failed();
  // These counts bound loops over an element's node row, so a bad one is refused before any load
  // uses it.
  for (int64_t t = 0; t < ntypes; ++t)
    if (Nodes_per_type[t] < 0 || Nodes_per_type[t] > ANSYS_MAX_TYPE_NODES) return io.bad("nodes per element type"), -1;
  if (nelems != 0 && !read_table(io, Etype, nelems)) return failed();
  if (type_nodes != 0)
    for (int e = 0; e < nelems; ++e)
      if (!read_table(io, Elem_nodes[e], type_nodes)) return failed();
  if (euler)
    for (int n = 1; n <= Number_unodes; ++n)
      if (!io.get_bytes(Euler_angles[n], 3 * sizeof(double))) return failed();
  char path[ANSYS_PATH_FIELD + 1] = {};
  if (!io.get_bytes(path, ANSYS_PATH_FIELD)) return failed();
  // Opened before the old handle is closed, so a missing file leaves Ansys_file usable.
  FILE* f = fopen(path, "rb");
  if (!f) {
    printf("Results File could not be opened!\n");
    fflush(stdout);
    return -1;
  }
  if (Ansys_file) fclose(Ansys_file);
  Ansys_file = f;
  snprintf(Ansys_path, FILENAME_BUF, "%s", path);
  // The length limits the scratch sizes just below and, during loads, the zero runs that
  // read_item_entry accepts.
  fseek(f, 0, SEEK_END);
  Ansys_file_bytes = ftell(f);
  rewind(f);
  // the live reader never grows its scratch past entries the results file could ask for
  if (Dpvect_size > Ansys_file_bytes || Ivect_size > Ansys_file_bytes)
    return io.bad("ANSYS scratch sizes beyond the results file"), -1;
  // Only the sizes are stored, not the contents. Ivect_size and Dpvect_size already hold the
  // restored values, so buffers of the old sizes must be replaced.
  free(Dpvect);
  free(Ivect);
  Dpvect = nullptr;
  Ivect = nullptr;
  Ivect_count = 0;
  if (Dpvect_size != 0 && !(Dpvect = D1CALLOC(double, static_cast<size_t>(Dpvect_size), "Dpvect"))) return -1;
  if (Ivect_size != 0 && !(Ivect = D1CALLOC(int32_t, static_cast<size_t>(Ivect_size), "Ivect"))) return -1;
  int32_t dims[2];
  if (!io.get_i32s(&Sol_header[0][0], 2 * SOL_HEADER_WORDS) || !io.get_bytes(Set_dof_labels, sizeof Set_dof_labels) ||
      !io.get_i32s(Scalar_flags, ANSYS_SCALAR_KINDS) || !io.get_i32s(Dof_flags, ANSYS_DOF_KINDS) || !io.get_i32s(dims, 2))
    return failed();
  if (dims[0] != ANSYS_ITEMS || dims[1] != ANSYS_CLASSES) return io.bad("component flags are not 11 x 7"), -1;
  // The labels come back as raw bytes, so each is terminated here before it is used as a string.
  for (auto& row : Set_dof_labels) row[ANSYS_LABEL_LEN - 1] = '\0';
  if (!io.get_i32s(&Comp_flags[0][0], ANSYS_ITEMS * ANSYS_CLASSES) || !io.get_f32(&Ansys_version)) return failed();
  // Creates the rows that the loop below fills from the section; at least one row is asked for
  // even when the set count is -1 or 0.
  if (build_dset_map(static_cast<int>(std::max<int64_t>(sets, 1)), 0, nullptr, nullptr) != 0) return -1;
  for (int s = 0; s < sets; ++s)
    if (!read_table(io, Dset_map[s], DSET_COLS)) return failed();
  return 1;
}

}  // namespace

// Mode 0 saves and any other value restores. The result is 1 on success, also for an inactive
// format, and -1 on failure.
int ansysread_bkup(FILE* file, int mode) {
  if (Data_format != DF_ANSYS) return 1;
  return mode == 0 ? save(file) : restore(file);
}
