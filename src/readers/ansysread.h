// Reader of release-5 binary results files (data format 7): the record layer, the reader state
// and the model tables, the geometry hook with its model reading, and the element decoding that
// turns the file's elements into one part per material.
//
// The file is a sequence of records addressed by word position (4 bytes a word): length L (type
// word plus data bytes), type (0 doubles, > 0 integers), the data, a trailer copy of L. Every
// read goes through binrd, which checks a record against the file size before it sizes a buffer;
// the accessors below read the fixed header records and what they point to.
#pragma once

#include <cstdint>
#include <cstdio>

#include "reading/filename.h"

constexpr int ANSYS_HEADER_POS = 0;          // header record
constexpr int ANSYS_RESULTS_HEADER_POS = 103; // results header, right after the 100-word header
constexpr int ANSYS_RESULTS_FILE_CODE = 12;  // header data word 0 of a results file
constexpr int ANSYS_FIRST_WORD = 404;        // length word of the header record
constexpr int ANSYS_GEOM_HEADER_WORDS = 20;  // geometry-header words kept
constexpr int ANSYS_MAX_MATERIAL = 4999;     // material numbers 0..4999 (one part each at most)
constexpr int ANSYS_MATERIALS = ANSYS_MAX_MATERIAL + 1;
constexpr int ANSYS_MAX_TYPE_NODES = 20;     // nodes per element of the widest element type
constexpr int ANSYS_MAX_NODE_NUMBER = 1 << 28;  // Idtonod is sized by the highest node number
constexpr int ANSYS_NODE_DOUBLES = 7;        // number, x, y, z and three rotation angles
constexpr int ANSYS_ELEM_NODE_WORD = 10;     // element record: first node number
constexpr int ANSYS_ETYPE_NODES_WORD = 60;   // element-type record: nodes per element
constexpr int ANSYS_ETYPE_STRESS_WORD = 93;  // element-type record: nodes with stress output
constexpr int ANSYS_ROUTINES = 352;          // routine numbers with a decoding entry, 0..351
constexpr int ANSYS_NAMED_ROUTINES = 175;    // routine numbers with a name, 0..174
constexpr int ANSYS_ROUTINE_NAME_LEN = 30;   // 29 characters and the NUL
constexpr int ANSYS_DESC_LINES = 6;          // dataset description lines of a results file
constexpr int ROUTINE_UNSUPPORTED = -99;     // Routine_type_table: elements left out

// read_geometry_record kinds and its answer for an empty index entry.
constexpr int GREC_ETYPE = 1;
constexpr int GREC_NODES = 4;
constexpr int GREC_FIRST_ELEMENT = 5;
constexpr int GREC_ELEMENT = 6;
constexpr int GREC_NO_RECORD = 99;

// Reader state, replaced by every geometry read of this format (and by the archive restore).
extern FILE* Ansys_file;                 // kept open for the results side
extern char Ansys_path[FILENAME_BUF];    // resolved path of the results file
extern int64_t Ansys_file_bytes;         // size of Ansys_file, taken once per open
extern int Native_words, Word_bytes, Dp_words;
extern int32_t* Ivect;                   // integer data of the last integer record
extern int Ivect_size, Ivect_count;      // capacity in ints; ints of the last record (0 after doubles)
extern double* Dpvect;                   // double data of the last double record
extern int Dpvect_size;
extern float Ansys_version;
extern int Ansys_model_read;             // 1 after a model was read without error
extern int Ds_index_ptr, Time_table_ptr, Step_table_ptr, Elem_equiv_ptr, Node_equiv_ptr, Geom_header_ptr;
extern int Rst_max_node, Rst_num_nodes, Rst_num_elements, Rst_num_sets;
extern int Geom_header[ANSYS_GEOM_HEADER_WORDS];
extern int Geom_header_loaded;
extern int Num_etypes, Max_type_nodes, Ansys_num_elements;

// Model tables, filled by read_ansys_geom.
extern int32_t* Idtonod;           // node number -> node index 1..Number_unodes, 0 none; Rst_max_node + 1
extern int32_t* Nodal_equiv;       // entries 1..Rst_num_nodes
extern int32_t* Nodes_per_type;    // per element-type slot
extern int32_t* Nodes_per_stress;
extern int32_t* Elem_routine;
extern int32_t* Etype;             // element type number of each element
extern int32_t** Elem_nodes;       // Ansys_num_elements rows of Max_type_nodes node numbers
extern int Has_euler;
extern double (*Euler_angles)[3];  // Number_unodes + 1 rows, only while Has_euler is 1
extern int32_t* Elem_ptrs;         // element record positions, during the element pass only

// Per routine number: element type 0..14, a decoding rule -1..-11, or ROUTINE_UNSUPPORTED.
extern const int (&Routine_type_table)[ANSYS_ROUTINES];
// Element name of each routine number ("SOLID45"; "???62" for routines without a name).
extern const char (&Routine_names)[ANSYS_NAMED_ROUTINES][ANSYS_ROUTINE_NAME_LEN];

// Record layer.
// One record at word *position into Ivect or Dpvect: 1 with *count its values and *position after
// it; -1 on failure (*count 0 for short data, the record's count when only the trailer failed,
// unchanged when the position, the length or the type was refused).
int binrd(int* position, int* count);
// Makes a resolved path the open results file (the previous one is closed) and takes its size;
// false when it does not open (no file is open then).
bool ansys_open_file(const char* resolved);
int ansys_file_mode();
int exinc4(const int32_t* words, char* text, int n);
int read_results_header(int* w1, int* w2, int* w3, int* w4, int* w5, int* w6, int* w7, int* w8);
int read_model_table();
int read_geometry_header(int* o1, int* o2, int* o3, int* o4, int* o5, int* o6, int* o7, int* o8, int* o9);
int read_geometry_record(int kind, int index);

// Geometry hook of data format 7 and the model reading: 0, 1 memory or empty node table, 2 not
// opened, 7 not a release-5 results file or a bad record.
int read_ansys(const char* path, int first);
int read_ansys_geom();
// The selection file read_ansys looks for beside the results file ("beam.rst" -> "beam.var").
void ansys_var_file_name(const char* path, char* out, int cap);

// Element decoding: at most one element of the server's types from element `element` of
// Elem_nodes; nodes (20 entries) are written when fill is set.
void decode_ansys_element(int routine, int element, int* count, int* type, int* nodes, int fill);
// One part per material, materials ascending; 0, or 1 after a failed allocation.
int build_ansys_parts(int nmat, const int* materials, const int* elem_mat, int nelem, int nnode,
                      const int* elem_numbers, const int* type_refs, int ntypes);

// ---- variable selection ---------------------------------------------------------------------
// Which nodal vectors, nodal scalars and element-result components the results scan offers.
// Defaults are set at start-up and kept across files; a ".var" file beside the results file
// changes single flags.
constexpr int ANSYS_DOF_KINDS = 4;       // displacement, acceleration, velocity, rotation
constexpr int ANSYS_SCALAR_KINDS = 8;    // PRES .. CURR
constexpr int ANSYS_CLASSES = 7;         // Stress .. Contact
constexpr int ANSYS_ITEMS = 11;          // _x .. _eqv
constexpr int ANSYS_CONTACT_CLASS = 6;
constexpr int ANSYS_THERMAL_CLASS = 5;
constexpr int ANSYS_ITEM_INT = 9;
constexpr int ANSYS_ITEM_EQV = 10;
constexpr int ANSYS_VAR_LINE = 119;      // selection lines are read in pieces of this many characters
constexpr int ANSYS_VAR_WORD = 19;       // first word of a selection line

extern const char* const Dof_names[ANSYS_DOF_KINDS];
extern int Dof_flags[ANSYS_DOF_KINDS];
extern const char* const Scalar_names[ANSYS_SCALAR_KINDS];
extern int Scalar_flags[ANSYS_SCALAR_KINDS];
extern const char* const Class_names[ANSYS_CLASSES];
extern const char* const Comp_names[ANSYS_ITEMS];
extern const char* const Contact_names[ANSYS_ITEMS];
extern int Comp_flags[ANSYS_ITEMS][ANSYS_CLASSES];

// Applies an open selection file to the flags; lines that do not fit are ignored.
void read_ansys_var_file(FILE* file);
// The selection text of one line (a piece of at most ANSYS_VAR_LINE characters).
void apply_ansys_var_line(const char* line);

// ---- result sets and variables ----------------------------------------------------------------
constexpr int ANSYS_MAX_DOFS = 64;       // degrees of freedom per set, codes 1..64
constexpr int ANSYS_DOF_CODES = ANSYS_MAX_DOFS + 1;
constexpr int ANSYS_EXT_LABELS = 32;     // labels ext_dof_code can number
constexpr int ANSYS_LABEL_LEN = 5;       // four characters and the NUL
constexpr int SOL_HEADER_WORDS = 100;
constexpr int ANSYS_ELEM_KEY_BASE = 100; // element-result keys: 100 + 10 item + class
constexpr float ANSYS_RELATIVE_PTRS_ABOVE = 5.49f;  // later files point relative to their set
constexpr float ANSYS_LABEL_CODES_BELOW = 5.39f;    // earlier files number labels as they come

// set-table kinds of read_set_table
constexpr int SET_INDEX_TABLE = 1;
constexpr int SET_TIME_TABLE = 2;
constexpr int SET_STEP_TABLE = 3;

extern int32_t* Ds_indx;          // solution-header position of each set, Rst_num_sets entries
extern int Ds_indx_loaded;
extern int Sol_header[2][SOL_HEADER_WORDS];
extern int Sol_header_set[2];     // set held in each cache slot, -1 none
extern int Sol_header_slot;       // slot of the current set
extern int Set_dof_codes[ANSYS_MAX_DOFS];
extern char Set_dof_labels[ANSYS_MAX_DOFS][ANSYS_LABEL_LEN];
extern int Set_dof_count;
extern int Dof_by_label;
extern char Ext_dof_labels[ANSYS_EXT_LABELS + 1][ANSYS_LABEL_LEN];
extern int Ext_dof_count;
extern int32_t** Dset_map;        // [set][code]: 1-based position of the code in the set, 0 absent
extern int Dset_map_rows;
extern int Vector_dofs[ANSYS_DOF_KINDS][3];
extern int Scalar_dofs[ANSYS_MAX_DOFS];
extern char Dof_labels[ANSYS_DOF_CODES][ANSYS_LABEL_LEN];

// Results scan of data format 7: 0, or -1.
int readansys_resu();
int load_ds_index_table();
int load_solution_header(int set);
int read_solution_header(int set, int* ndof, char* title, int* has_nodal, int* has_elem);
int read_set_table(int kind);
int ext_dof_code(const char* label);
int build_dset_map(int nsets, int ndof, int* has_nodal, int* has_elem);
int elem_var_name(int item, int cls, char* name);
// A new results file starts with no set tables, no header cache and no vector or scalar codes.
void ansys_reset_results_state();
// Entries Ds_indx holds (0 while it is not made).
int ansys_ds_index_entries();
// Archive restore: Ds_indx as n + 1 zeroed entries with the loaded flag; null after the report.
int32_t* ansys_shape_ds_index(int n, int loaded);
// Archive restore: the model tables zeroed at these sizes (grow-only storage reused), Euler
// angles for Number_unodes + 1 nodes when `euler`; false after the allocation report.
bool ansys_shape_model_tables(int64_t idtonod, int64_t nodal, int ntypes, int nelems, int type_nodes, bool euler);

// ---- variable loading and node values -------------------------------------------------------
constexpr int ANSYS_LAYOUT_ROUTINES = 176;   // Stress_layout entries, routines 0..175
constexpr int ANSYS_ELEM_ITEMS = 25;         // entries of an element index record
constexpr int ANSYS_SUM_VALUES = 200;        // element values summed per element
constexpr int ANSYS_MAX_ITEMS = 3;           // items one class sums (Total_strain)
constexpr int ANSYS_CONTACT_ITEM = 21;
constexpr double ANSYS_DEG_TO_RAD = 0.0174532925199;

extern const int Stress_layout[ANSYS_LAYOUT_ROUTINES];
extern int Elem_index_rec[ANSYS_ELEM_ITEMS];
extern int Elem_index_ptr;
extern int32_t* Esl_table[2];
extern int Esl_table_ptr[2];
extern int Esl_table_size;
extern int Esl_table_count[2];

int read_nodal_solution(int set);
int read_elem_solution_index(int set);
int read_elem_item(int item, int position, int set);
int element_solutions_index_table(int position);
int read_elem_item_record(int set, int item, int element);
void decode_elem_key(int key, int* items, int* nitems, int* comp);
float node_component_value(int offset, const float* block, int comp, int second, int layer, int contact);
// Adds each midside node's mean of its two corners (when both are present) to its sum and count.
void average_midside_nodes(int nnodes, float* sums, const int* nodes, const float* corner, const bool* present,
                           int* counts);
int euler_matrix(int dim, const double angles[3], double m[3][3], int* rotated);
// Value hooks: scalars Number_unodes + 1 floats, vectors 3 floats an entry (node n at 3 n).
int readansys_scal(int key, float* values, char* desc, int set, float frac);
int readansys_vect(int key, float* values, char* desc, int set, float frac);
float get_ansys_node_value(int node, int var, float wx, float wy, float wz, int set, FILE* file);
// The element caches of a new file start empty.
void ansys_reset_load_caches();
// The archive section "ansysread_data": mode 0 writes, 2 reads; 1 or -1.
int ansysread_bkup(FILE* file, int mode);
