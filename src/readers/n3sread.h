// Reader of mesh-plus-results datasets (data format 3): a fixed-column text mesh file (nodes,
// node colours, elements) and a text results file of step blocks that all share one layout.
//
// "read geom" runs readn3s_geom: it checks both files, measures the layout of the first step
// block once (every later read seeks by offset), reads the mesh into memory, parks the P1 node
// map in a temporary file and tells the client periodicity, colours and variable kinds. It
// builds no part; the client asks for parts by colour or boundary code afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr int N3S_KINDS = 25;             // results variable kinds 1..25
constexpr int N3S_KIND_SLOTS = N3S_KINDS + 1;
constexpr int N3S_BC_KINDS = 20;          // kinds that carry boundary-condition codes
constexpr int N3S_BC_ROW = N3S_BC_KINDS + 1;
constexpr int N3S_BC_CODES = 6;           // codes 0..5
constexpr int N3S_MAX_COLOURS = 500;      // colours 0..499
constexpr int N3S_NAME_SLOT = 18;         // a section name
constexpr int N3S_NAME_CHARS = 12;
constexpr int N3S_GLOBALS = 5;            // global values of a step
constexpr int N3S_GLOBAL_SLOT = 13;
constexpr int N3S_NAME_BUF = 256;         // mesh and results file names
constexpr int N3S_LINE_BUF = 84;          // header lines are read in pieces of 83 characters
constexpr int N3S_DESC_LINES = 4;         // description lines of the results file
constexpr int N3S_DESC_LEN = 82;
constexpr int N3S_TYPE_DESCS = 10;
constexpr int N3S_TYPE_NUMBERS = 22;      // type numbers 0..21
constexpr int N3S_VALUE_WIDTH = 10;       // a value field
constexpr int N3S_VALUES_PER_LINE = 8;
constexpr int N3S_MAX_CONN = 20;          // nodes of the largest element type

// Status of the geometry hook and the part commands beyond the shared ones.
constexpr int N3S_BAD_DATA = 7;

// Reader state, replaced by every geometry read of this format.
extern char N3s_mesh_name[N3S_NAME_BUF];
extern char N3s_resu_name[N3S_NAME_BUF];
extern FILE* N3s_mesh_file;
extern FILE* N3s_resu_file;
extern int N3sver;
extern int N3s_eol_len;
extern int N3s_ntyp, N3s_nelem, N3s_dim, Nump1, Nump2, N3s_nscal, N3s_nvect;
extern int N3s_elem_type;
extern int N3s_var_pos[N3S_KIND_SLOTS];
extern char N3s_var_names[N3S_KIND_SLOTS][N3S_NAME_SLOT];
extern int N3s_var_kind[N3S_KIND_SLOTS];
extern int N3s_var_group[N3S_KIND_SLOTS];
extern int N3s_var_loc[N3S_KIND_SLOTS];
extern int64_t N3s_sect_len[N3S_KIND_SLOTS];
extern int64_t N3s_step_len;
extern int64_t N3s_first_sect;
extern int64_t N3s_const_offset;
extern int N3s_var_list[N3S_KIND_SLOTS];
extern char N3s_global_names[N3S_GLOBALS][N3S_GLOBAL_SLOT];
extern char Res_desc[N3S_DESC_LINES][N3S_DESC_LEN];
extern int Num_res_desc_lines;
extern int N3s_p1_data;
extern int N3s_p1_loaded;
extern int N3s_mesh_loaded;
extern int N3s_mesh_parked;
extern int Comments_within;
extern char* Other_name;  // the P1 temporary file, removed at exit
extern int N3s_ncolors;   // how many colours are in use (the list the mesh reply sends)
extern int N3s_nbcvars;   // kinds 1..20 with boundary-condition codes

// Mesh arrays (entry 0 of every per-node or per-element array carries nothing).
extern std::vector<float> Nodes[3];    // x, y, z by node
extern std::vector<int> Nodcol;        // colour by node
extern std::vector<int> Bc;            // (Nump2 + 1) rows of N3S_BC_ROW codes
extern std::vector<int> Elements;      // (N3s_nelem + 1) rows of n3s_row_width() node numbers
extern std::vector<int> Elemcol;       // colour by element
extern std::vector<int> P1;            // (Nump2 + 1) rows of 2: P1 number, or both end vertices

// Element type code by type number (0: no row); description index by type number (-1: none).
extern const int N3s_ntyp_to_type[N3S_TYPE_NUMBERS];
extern const int N3s_ntyp_to_desc[N3S_TYPE_NUMBERS];
extern const char* const N3s_type_desc[N3S_TYPE_DESCS];

// Ints of one Elements row.
int n3s_row_width();
// Slot (1-based) of the system order that file node field i (0-based) goes to, for the element
// type and file version; null for a type without a record layout.
const int* n3s_node_order(int type, int version3);
// Mid-side slots of a type with their two corner slots: count, and rows of (m, i, j).
int n3s_midside(int type, const int (**rows)[3]);
// Stores a degenerate 8-node hexahedron (system order a[1..8]) as a prism when a pattern holds.
void n3s_collapse_hexa(int* row);

// Byte length of a section's values: n fields of 10, 8 a line, each line ended.
int64_t n3s_value_bytes(int64_t n, int eol);
// Values of a section by location code.
int64_t n3s_section_count(int loc);

// The results header from the start of the file: counts, presence, periodicity, globals and the
// measured section layout of the first step block; false for bad data. N3sver and N3s_eol_len
// are set beforehand.
bool n3s_read_header(FILE* r, int* dim);

// The mesh file N3s_mesh_file into the mesh arrays after n3s_read_header: 0, 1 memory, 7 bad data.
int n3s_parse_mesh(int dim);

// Geometry hook: 0, 1 memory, 2 a file not accepted or the P1 file not made, 4 the P1 file
// written short, 7 bad data.
int readn3s_geom(const char* name);
// The mesh parsers on N3s_mesh_file: 0, or 7 for bad data or a file that ends too soon.
int readn3s_nodes(int dim, int* nper, int (*bcact)[N3S_BC_CODES]);
int readn3s_elements(int* ncolours, int* colact, int* tempp1);
// Client command "painfull n3s".
int painfull_read();

// ---- results scan and constants ---------------------------------------------------------------
constexpr int N3S_VARN_ROWS = 301;  // variable slots 0..300

// Kinds of each variable slot's sections (row 0: the coordinate sections).
extern int N3svarn[N3S_VARN_ROWS][3];
// -1, -2, -3 for x, y, z when the coordinate has a section, else 0.
extern int Changing_coords[3];

// Results scan of "read result" (an empty name scans N3s_resu_name): 0, or -1.
int readn3s_resu(const char* name);
// A constant at the model time: 0, 2 the file does not open, 3 the time line unreadable.
int readn3s_constant(int var, float* value, int step, float frac);
// A constant at a step through the node-value session's handle: 0, or 5.
int nvc_n3s_constant(int var, int step, float* value);

// ---- scalar and vector reading ----------------------------------------------------------------
// A slot's values at a step, blended towards the next when frac exceeds the tolerance: scalars
// into values[1..Nump2] (slot -1..-3: the x, y, z coordinate sections), vectors into
// values[3i..3i+2]. 0, 1 memory, 2 the file does not open, 3 a short section or no P1 map.
int readn3s_scal(int slot, float* values, int step, float frac);
int readn3s_vect(int slot, float* values, int step, float frac);
// n fields of 10 characters, 8 a line, from the file position into values[1..n]: 0, or 3.
int n3s_read_values(int n, float* values, FILE* f);

// ---- parts by colour or boundary code ---------------------------------------------------------
constexpr int N3S_MAX_CODES = 64;        // boundary-condition codes of one request
constexpr int N3S_SIDE_ROWS = 51;        // rows of the side tables
constexpr int N3S_SIDE_NODES = 8;        // nodes of the largest side
constexpr int N3S_HASH_ENTRY_LEN = 4;    // side key (three ints) and the chain link

// The last "create n3s part" request and the builder state (archived).
extern int N3s_part_num;      // client part number
extern int N3s_part_select;   // colour (negative: every element), or the code kind 1..20
extern int Num_bc_codes;      // 0 colour mode, else the codes in Bc_codes
extern std::vector<int> Bc_codes;
extern int N3s_part_slot;
extern int N3s_add_constants;  // 1 until a build has loaded the file constants
extern int N3s_hash_ready;
extern char* Part_build_name;  // the parked mesh, removed at exit

// Sides of each element type: rows of node slots (0-based, in the element's node order), the
// row's node count and side element type; per element type its side count, the type of its
// first sides and its first row.
extern const int N3s_side_nodes[N3S_SIDE_ROWS][N3S_SIDE_NODES];
extern const int N3s_side_nnodes[N3S_SIDE_ROWS];
extern const int N3s_side_row_type[N3S_SIDE_ROWS];
extern const int N3s_side_count[16];
extern const int N3s_side_type[16];
extern const int N3s_first_side[16];

// Duplicate key of a side of the type from its local node numbers: the sorted distinct numbers
// (at most three, missing 0), the third negated for a quadrilateral.
void n3s_side_key(int side_type, const int* local, int key[3]);
// Hash table 0 with `size` buckets for the side keys: 1, or 0 after the report.
int n3s_hash_setup(int size);
// One part from the request and the mesh in memory: 0 (also for an empty selection), 1 memory,
// or what loading the constants gave.
int n3s_part_builder();
// Client commands "create n3s part" and "stop n3s parts".
int create_n3s_part();
int stop_n3s_parts();
// The mesh into and out of the part-building file: put 0, 2 not created, 4 short; get 0,
// 1 memory, 2 missing, 3 short or bad.
int putn3stmp(int n, int e, int c);
int getn3stmp();
// Frees the mesh arrays (and the P1 map while it is loaded from its file).
void n3s_release_mesh();
// The P1 map into its temporary file (made when there is none): 0, 2 not made, 4 short.
int n3s_park_p1();
// A fresh "Corv_" file in TMPDIR (else /tmp), registered for removal at exit; malloc'd path, or
// null after `message` on standard error.
char* n3s_make_temp(const char* message);
// An existing temporary file opened for writing, emptied (links are not followed).
FILE* n3s_open_temp(const char* path);

// ---- coordinate updates and node values over time ---------------------------------------------
int update_n3s_coords(int step, float frac);
int update_n3s_coords_by_parts(int count, const int* slots, int step, float frac);
FILE* open_n3s_resufile(int* was_open);
float get_n3s_node_value(int node, int slot, float wx, float wy, float wz, int step, FILE* file);
int null_n3sr(int close);
// Node `node` of kind v's section starting at the position of f into out[comp]; 0, or 3.
int sample_load(FILE* f, int node, int v, int comp, float out[3]);

// The P1 map in memory, from its file when needed (exactly 2 (Nump2 + 1) ints): true when held.
bool n3s_ensure_p1();
// Pasper again from line 10 of the results file: false when it cannot be read.
bool n3s_read_pasper();

// ---- archive section "n3sread_data" -----------------------------------------------------------
int n3sread_bkup(FILE* file, int mode);
