// Reader of unstructured tetrahedral grids (data format 9): nodes, boundary triangles tagged
// with the surface they belong to, and tetrahedra, stored as ASCII, C binary or Fortran binary.
//
// "read geom" runs readfastuns_geom: it detects the grid's storage (every later file of the
// dataset is read in the same storage), takes the optional change file from the client, reads
// the grid and builds "Tet Domain" and one "Tri_tag %d" part per tag at once.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int FAST_NAME_BUF = 256;        // grid and change file names: at most 255 characters
constexpr int FAST_PROBE_BYTES = 100;     // bytes of the text test
constexpr int FAST_HEADER_WORD = 12;      // Fortran length word of the header record
constexpr int FAST_TAGS = 5000;           // triangle tags 0..4999
constexpr int FAST_CHANGE_LINE = 80;      // change-file lines keep 79 characters
constexpr int FAST_ASCII_VALUE_BYTES = 2; // an ASCII value takes a separator and a digit at least

// Statuses of the geometry hook beyond 0.
constexpr int FAST_MEMORY = 1;
constexpr int FAST_NOT_OPENED = 2;
constexpr int FAST_UNKNOWN_STORAGE = 3;
constexpr int FAST_BAD_TETRA = 5;
constexpr int FAST_BAD_DATA = 7;

// Grid state, replaced by every grid read.
extern int Fast_nnodes, Fast_ntris, Fast_ntets;
extern float* Xcoord;  // node k (1-based) at entry k - 1
extern float* Ycoord;
extern float* Zcoord;
extern int Fast_coords_held;   // 1 while the three coordinate arrays are held
extern int32_t** Tri_info;     // Fast_ntris rows of 3 node numbers, views into one block
extern int32_t* Tri_tags;      // Fast_ntris tags
extern int32_t** Tet_info;     // Fast_ntets rows of 4 node numbers, views into one block
extern int Fast_storage;       // 0 ASCII, 1 C binary, 2 Fortran binary
extern int64_t Fast_coord_offset;  // where the x coordinates begin in a grid (or coordinate) file
extern FILE* Fast_grid_file;

// Storage of a resolved grid path: 0, 1, 2, or -1 when not recognised or not openable.
int fastuns_storage_of(const char* path);
// Geom_change that a resolved change file asks for: 2, 1 or 0.
int fastuns_change_file(const char* path);

// Geometry hook: 0, 1 memory, 2 not opened, 3 storage not recognised, 5 bad tetrahedron, 7 bad
// data.
int readfastuns_geom(const char* name, int first);
// The reading steps after the client exchange on a resolved path in storage Fast_storage, then
// the parts (also the fuzz target's entry): the hook's statuses 0, 1, 2, 5 and 7.
int fastuns_read_grid(const char* path, int first);
// Frees the coordinate, triangle and tetrahedron arrays and clears the counts.
void fastuns_free_grid();
void fastuns_free_coords();
// Zeroed coordinate arrays of Fast_nnodes nodes (reports tagged "<func> - Xcoord" ...): 0, or 1.
int fastuns_hold_coords(const char* func, bool name_arrays = true);
void fastuns_free_connectivity();

// Counts from the start of the file in storage Fast_storage: 0, or 7.
int read_fastuns_header(FILE* f, int* nnodes, int* ntris, int* ntets);
// Coordinates of Fast_nnodes nodes from Fast_grid_file's position: 0, or 1 after a report.
int read_fastuns_coordinates();
// Triangles and their tags, then tetrahedra, from Fast_grid_file's position: 0.
int read_fastuns_triangles();
int read_fastuns_tetras();

// "Tet Domain" and the "Tri_tag %d" parts from the grid state: 0, 1 memory, 5 bad tetrahedron.
int fastuns_part_builder(int first);

// ---- results description ----------------------------------------------------------------------
constexpr int FAST_VAR_ROWS = 300;        // rows 1..299 by variable slot
constexpr int FAST_TEMPLATE_LEN = 255;
constexpr int FAST_MAX_STEPS = 1000000;   // steps a description may announce
constexpr int FAST_MAX_QFILES = 1000000;  // entries the file list may reach
constexpr int FAST_FIXED_FIELD = 12;      // fixed-form ASCII solution values
constexpr int FAST_MAX_RESTORED_ELEMENTS = 1 << 24;  // nodes, triangles or tetrahedra a restore sizes blind

extern int Fast_do_free;  // ASCII solution files free form (1) or in 12-character fields (0)
extern char Fast_scal_file[FAST_VAR_ROWS][FAST_TEMPLATE_LEN];
extern char Fast_scal_type[FAST_VAR_ROWS][2];
extern int Fast_scal_col[FAST_VAR_ROWS];
extern char Fast_vect_file[FAST_VAR_ROWS][FAST_TEMPLATE_LEN];
extern char Fast_vect_type[FAST_VAR_ROWS][2];
extern int Fast_vect_cols[FAST_VAR_ROWS][3];

// Results scan of "read result": 0, -1 refused, -10 negative or decreasing times, or the time
// array's allocation code.
int readfastuns_resu(const char* name);
// The header of a resolved solution file into Cond (printed once a scan): 1.
int read_fastuns_q_header(const char* path);

// ---- solution and function files ---------------------------------------------------------------
// Reads the wanted columns of one open solution file (conditions to Cond, printed when `show`)
// or, with `function`, function file in storage Fast_storage: component k of want[0..ncomp-1]
// (a column number) goes to out[stride * i + k] for value i = 1.. the file's count, cut to
// Number_unodes. 0, or 1 when a component array cannot be had (after its report).
int fastuns_read_columns(FILE* f, bool function, const int* want, int ncomp, float* out, bool show);

// Values of a variable (key: its slot as "%d") at a step, blended towards the next step when
// frac exceeds the tolerance: 0, 1 memory, 2 a file not opened. desc is emptied.
int readfastuns_scal(const char* key, float* values, char* desc, int step, float frac);
int readfastuns_vect(const char* key, float* values, char* desc, int step, float frac);

// ---- coordinates over time and node values ----------------------------------------------------
struct PART;
// The coordinate file of a step as Fast_grid_file, at Fast_coord_offset: 0, or 7.
int open_fastuns_coord_file(int step);
// The grid coordinates into one part through its node map.
void load_fastuns_part_coords(PART* part);
// Coordinates of the step (blended towards the next) into every part (all 1) or the listed slots:
// Cx_err (0), 7 a coordinate file not opened, 1 memory.
int update_fastuns_coords(int all, int count, const int* slots, int step, float frac);
// The variable's file of a step, open for reading (the caller closes it); null when not opened.
FILE* open_fastuns_file(int var, int step);
// One node's value of a variable at a step (a vector's weighted sum, or its length for weights
// 0); 0 for other types or a node outside the grid. The model span's step and time are kept.
float get_fastuns_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file);

// Archive section "fastunsread_data": mode 0 saves, 2 restores; 1, or -1 failed. Nothing under
// another data format.
int fastunsread_bkup(FILE* file, int mode);
