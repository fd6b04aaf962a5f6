// The calculator folder: derived variables and their commands, expressions, reductions, streams,
// the recompute order and the dependency closure.
//
// Calculator bookkeeping: the definition records of derived variables (NCV_DEF) and derived parts
// (CPART_DEF), the recompute order, the re-evaluation of derived objects from their definitions,
// and the dependency closure with the dependency commands.
//
// Records are held as 32-bit word images plus the arrays they own; the archive form of a record
// is its image written word by word with the pointer words as 0. Everything here runs on the
// command thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

inline constexpr int NCV_VAR_ENTRIES = 300;   // How_NCV_var: variable numbers 0..299
inline constexpr int CPART_ENTRIES = 5000;    // How_computed_parts: client part numbers 0..4999
inline constexpr int NCV_ORDER_LEN = 5900;        // recompute order and every item list, per row
inline constexpr int FILE_LIST_LEN = 900;     // file-variable lists of the closure
inline constexpr int NCV_FPARM_WORDS = 6;
inline constexpr int NCV_SRC_WORDS = 12;
inline constexpr int NCV_DEF_WORDS = 92;
inline constexpr size_t NCV_DEF_BYTES = NCV_DEF_WORDS * 4;    // 368
inline constexpr int CPART_DEF_WORDS = 77;
inline constexpr size_t CPART_DEF_BYTES = CPART_DEF_WORDS * 4;  // 308
inline constexpr int NCV_KINDS = 77;          // ncv_kind codes 0..76

// ncv_class codes (the class row of the order; for variables the FVAR type).
inline constexpr int NCLASS_SCALAR = 0;
inline constexpr int NCLASS_VECTOR = 1;
inline constexpr int NCLASS_TENSOR = 4;
inline constexpr int NCLASS_CONSTANT = -1;
inline constexpr int NCLASS_PART = -3;

// part_kind codes that the re-evaluation and the closure look at.
inline constexpr int PK_DATASET = 0;
inline constexpr int PK_CLIP_PLANE = 1;
inline constexpr int PK_CLIP_CYLINDER = 4;
inline constexpr int PK_CLIP_SPHERE = 6;
inline constexpr int PK_CLIP_REVOLUTION_B = 8;  // its word 10 names a part the tool refers to
inline constexpr int PK_CLIP_GENERAL = 9;
inline constexpr int PK_SWEEP = 10;
inline constexpr int PK_ISOSURFACE = 14;
inline constexpr int PK_ELEVATED = 18;
inline constexpr int PK_DEVELOPED = 19;
inline constexpr int PK_EXTRACT = 20;
inline constexpr int PK_ELEMENT_CLIP = 21;
inline constexpr int PK_BOUNDARY = 22;
inline constexpr int PK_ISOVOLUME = 23;
inline constexpr int PK_SUBSET = 24;
inline constexpr int PK_CLIP_BOX = 25;

inline constexpr int NCV_KIND_TEMPORAL_MEAN = 15;
inline constexpr int NCV_KIND_MATH = 22;
inline constexpr int NCV_KIND_OFFSET = 60;

// Definition of a derived variable: 92 words.
struct NCV_DEF {
  int32_t kind;                      // word 0: ncv_kind
  float fparm[NCV_FPARM_WORDS];      // words 1-6
  int32_t src[NCV_SRC_WORDS];        // words 7-18: source variables, -1 none
  int32_t npart;                     // word 19
  int32_t* part_ids;                 // word 20: owned, npart client part numbers
  int32_t selector;                  // word 21
  int32_t word22;                    // word 22: kept as read
  int32_t comp;                      // word 23
  int32_t step_beg;                  // word 24
  int32_t step_end;                  // word 25
  int32_t math_const;                // word 26
  float const_value;                 // word 27
  int32_t spare[64];                 // words 28-91
};

// Definition of a derived part: 77 words. Words 2, 3 and 76 are pointers: in `w` they stay 0 and
// the arrays they stand for are the owned members below.
struct CPART_DEF {
  int32_t w[CPART_DEF_WORDS];  // word images (ints and floats by kind)
  int32_t* parents;            // word 2: w[1] parent client numbers
  int32_t* reps;               // word 3: extract parts, w[1] representations
  char* subset;                // word 76: subset parts, the subset text
};

inline float cpart_float(const CPART_DEF* d, int k) {
  float f;
  __builtin_memcpy(&f, &d->w[k], 4);
  return f;
}
inline void cpart_set_float(CPART_DEF* d, int k, float f) { __builtin_memcpy(&d->w[k], &f, 4); }

extern NCV_DEF* How_NCV_var[NCV_VAR_ENTRIES];        // written by the calculator commands
extern CPART_DEF* How_computed_parts[CPART_ENTRIES];  // written by the derived-part builders
extern int Computed_order_array[2][NCV_ORDER_LEN];       // row 0 item index, row 1 item class
extern int Computed_order_num;                       // items in the order
extern int Numcompp;                                 // derived parts with a definition

// Definitions and the order.
void allocate_new_variable(int index, int cls);
// Appends a new item; a redefined part moves with its dependents to the end; a redefined
// variable keeps its place. A full order refuses with error 8.
void add_variable_to_order(int cls, int index);
int delete_variable_from_order(int cls, int index);
int is_computed(int cls, int v);
// Moves a variable (and what depends on it in between) behind its last derived source when one
// stands later in the order. Cycles are left as they are.
void reorder_behind_sources(int cls, int v);
// Replaces a record's part list with a copy of ids; 1, or -1 after an allocation report.
int set_ncv_part_ids(NCV_DEF* def, int n, const int* ids);
int set_cpart_parents(CPART_DEF* def, int n, const int* ids);
// Releases the derived-part definition of a client number and its place in the order.
void delete_computed_part_def(int client);
// Definition of a boundary part: kind 22, its sources, its number and the boundary index.
int store_bnd_part_definition(int id, int count, const int* parts, int index);

// Word images (native byte order). Reading takes every non-pointer word; owned arrays are left
// as they are.
void ncv_def_image_write(const NCV_DEF* def, uint8_t out[NCV_DEF_BYTES]);
void ncv_def_image_read(const uint8_t in[NCV_DEF_BYTES], NCV_DEF* def);
void cpart_def_image_write(const CPART_DEF* def, uint8_t out[CPART_DEF_BYTES]);
void cpart_def_image_read(const uint8_t in[CPART_DEF_BYTES], CPART_DEF* def);

// Re-evaluation.
int re_compute(int n, int* list, int flag);
int re_compute_scalar(int v, int flag);
int re_compute_vector(int v, int flag);
int re_compute_tensor(int v, int flag);
int re_compute_constant(int v, int flag);
int re_compute_part(int id);

// Re-evaluation rows, one per (ncv_kind, result class). A row computes the variable from its
// definition and returns 1 (computed or kept), 0 (nothing to compute) or -1 (failed). `keeps`,
// when given, tells the preparation to keep the stored values instead of clearing them.
struct NCV_ROW {
  int (*run)(int v, NCV_DEF* def, int flag);
  int (*keeps)(int v, const NCV_DEF* def, int flag);
};
// Row class index of an ncv_class: 0 scalar, 1 vector, 2 tensor, 3 constant; -1 otherwise.
int ncv_row_class(int cls);
// Installs a row and returns the one it replaces (empty when none).
NCV_ROW ncv_row_set(int kind, int cls, NCV_ROW row);
const NCV_ROW* ncv_row_find(int kind, int cls);
// Command modules register their rows at start-up with a static registrar.
struct NcvRowRegistrar {
  NcvRowRegistrar(int kind, int cls, NCV_ROW row) { ncv_row_set(kind, cls, row); }
};

// The part loop of a worker kind: for each part of the definition that has a slot, runs `work`
// when v and every required source are present and every optional source is negative or
// present. Returns 1 when a part ran, 0 when none did, -1 when a run failed and `fail_stops`.
// With `or_undef` the result's has-undefined flag takes the storage's after each run.
int ncv_for_each_part(int v, const NCV_DEF* def, std::initializer_list<int> required,
                      std::initializer_list<int> optional, bool fail_stops, bool or_undef,
                      const std::function<int(int slot)>& work);

// Derived-part builders, called through this table so tests can stand fakes in. Entries start
// as the subsystems' builders; a test may null one to see the caller fail cleanly.
struct PART_BUILDERS {
  int (*iso_surf)(int, int, int*, int, int, int, float, float, float, float, int, float*);
  int (*iso_solid)(int, int*, int, int, int, float, float, float, float*, int, float*, int, int);
  int (*elev_surf)(int, int*, int, int, int, int, int, float, float, float, float, float);
  int (*extract_part)(int, int*, int*, int);
  int (*subset_part)(int, int*, int, char*);
  int (*make_bnd_iblanked_part)(int, const int*, int, int);
  int (*dev_surf_part)(int, int, int, int16_t, float, float, float*, float*, float*);
  int (*extract_sweep_part)(int, int, int, int, int, int, int, int, int, int, int, int, int, int);
  int (*clip_part)(int, int*, int, int, int, int, int, float*, float*, float*, float, int, float*, float*, float,
                   float*, int, int, int);
  int (*clipper)(float*, float*, float*, int, int, int*, int, int, float, float, int, float*, float*, float*, int);
  void (*create_border)(int);
  int (*create_feature)(int, float, int, float);
  // the time-change refresh of measured parts and periodic copies (never null)
  int (*create_measured_part)(int id, int flag);
  int (*pframe_update)(int count, int* frames);
  int (*pframe_coord_only_update)(int count, int* frames);
};
extern PART_BUILDERS Part_builders;
PART_BUILDERS default_part_builders();

// What the calculator needs of compiled expressions, through one table so the closure and the
// expression rows can be driven without the compiler. Entries start as the compiler's functions.
struct MATH_LINKS {
  int (*find_slot)(int cls, int v);                               // find_math_function_slot
  int (*operand_count)(int slot);                                 // operands of the record
  int (*operand_kind_var)(int slot, int k, int* kind, int* var);  // 1 when operand k exists
  int (*time_indep)(int slot);                                    // the record's time_indep
  int (*result_loc)(int slot);                                    // the record's result_loc
  int (*load)(int slot, int* reg, int* cls);                      // load_up_existing_equation
  float (*eval_no_part)(int, int, int*);                          // compute_math_no_part
  int (*eval_one_part)(int, int, int, int, int, int*);            // compute_math_one_part
  void (*close)();                                                // nvc_pointer_close
};
extern MATH_LINKS Math_links;
MATH_LINKS default_math_links();

// Dependency closure.
void find_ncv_dependency(int mode, int n, int* indices, int* classes, int* result, int* result_count,
                         int* file_indices, int* file_classes, int* file_count);
int find_order_first_pos(int index, int cls);
int find_order_last_pos(int index, int cls);
// Item lists hold NCV_ORDER_LEN entries; an offer to a full list is dropped.
void add_ncv_dependency_item(int* indices, int* classes, int* count, int cls, int index, int* added);
// File lists hold FILE_LIST_LEN entries.
void add_ncv_file_source(int v, int* indices, int* classes, int* count, int* added);

// Client commands.
int check_parts();
int check_var_part_dependency();
int find_variable_delete_list();
int send_computed_order();
int find_ncv_dependency_comm();
int execute_dependency_list();
