// PLOT3D reader (data format 1): grid files in ASCII, C binary or Fortran binary form, one to
// three dimensions, one or many zones, with or without iblanking, floats or doubles; the zone
// list offered at "read geom", the zone parts built from the client's choice, the divination of
// a grid's form and the precision settings; on the results side the solution-file headers, a
// bare solution file taken as one step, and the text results descriptor.
//
// Passes: "read geom" reads the zone header and scans every zone once (recording where each
// zone begins, the extents and the iblank codes); building or reloading a part seeks to its
// zone and reads only that zone's arrays whole into the coordinate scratch. Values are read in
// buffered runs; the cost lies in the one scan at "read geom".
#pragma once

#include <cstdint>
#include <cstdio>

#include "reading/filename.h"

constexpr int P3D_MAX_ZONES = 5000;          // zone tables and part tables hold 5000 entries
constexpr int P3D_SETTINGS = 4;              // iblanked, multi zone, form, dimension
constexpr int P3D_C_FIRST_MAX = 10000;       // largest first word a C binary grid may start with
constexpr int P3D_FORTRAN_FIRST_MAX = 9999;  // largest first record a Fortran grid may start with
constexpr int P3D_RANGE_VALUES = 9;          // i min, max, step, j ..., k ...
constexpr int P3D_TEST_NAME_CAP = 256;       // "plot3d_test" names: at most 255 characters
constexpr int P3D_ASCII_TOKEN_MAX = 81;      // longest ASCII token the readers take
constexpr int P3D_TEST_MAX_HEADER = 1000;    // header integers and words the test looks at
constexpr int P3D_TEST_MAX_FORTRAN_ZONES = 331;  // (1000 - 5) / 3 zones fit the test's words
constexpr float P3D_COND_START = 1.0f;       // FSMACH, ALPHA, RE, TIME before any header

// Forms and dimension codes.
constexpr int P3D_ASCII = 0;
constexpr int P3D_CBIN = 1;
constexpr int P3D_FORTRAN = 2;
constexpr int P3D_1D = 0;
constexpr int P3D_2D = 1;
constexpr int P3D_3D = 2;

// Modes of read_plot3d_zone.
constexpr int P3D_SCAN = 0;
constexpr int P3D_LOAD = 1;

// Format settings of "read geom" (written there and by the archive restore).
extern int Plot3d_iblanked;
extern int Plot3d_multi_zone;
extern int Plot3d_form;
extern int Plot3d_dim;
// 0 single, any other value double; -1 until decided ("plot3d_test") or set by hand.
extern int Grid_precision;
extern int Qr_precision;

// Zone tables of the current grid (written by the header read and the scan).
extern int Num_zones;
extern int* NNsize;            // node count per zone
extern int* Zone_ncells;       // cell count per zone
extern int* Zone_iblank_code;  // 0 only 0s, 1 only 1s, 2 both, 3 neither or not iblanked
extern int* Zone_selected;     // zones named by "create plot3d part"; only grows
extern int Num_selected_zones;
extern int64_t* Zone_start;    // file position of each zone's data (Fortran: its leading marker)
extern int Zone_alloc;         // entries of NNsize, Zone_ncells, Zone_iblank_code, Zone_selected
extern int Zone_start_alloc;   // entries of Zone_start
extern int Zone_node_offset[P3D_MAX_ZONES];
extern int Zone_cell_type[P3D_MAX_ZONES];  // cell element type of the zone's part

extern FILE* Grid_file;                     // grid file of Grid_step
extern char Grid_file_name[FILENAME_BUF];   // as received with "read geom"
extern char Grid_file_pattern[FILENAME_BUF];  // template of a step's grid file
extern int Grid_step;      // step whose grid file is open, -1 none
extern int Loaded_zone;    // zone whose coordinates T_COORD holds, -1 none
extern int Zone_part_built;
extern int Extents_cleared;

// The last "create plot3d part" request; minima, maxima and zones 0-based.
struct ZONE_REQUEST {
  int part = 0;
  int imin = 0, imax = 0, istep = 1;
  int jmin = 0, jmax = 0, jstep = 1;
  int kmin = 0, kmax = 0, kstep = 1;
  int iblank = 2;
  int nzones = 0;
  int* zones = nullptr;
};
extern ZONE_REQUEST Zone_request;

// Header of the solution file read last: FSMACH, ALPHA, RE, TIME.
extern float Cond[4];

// Geometry hook: the four settings, the open check, the zone list; status 0, 1, 2 or 3.
int readplot3d_geom(const char* path);
// The grid's own check of its first values, on an open file; 0, 1 (memory) or 3.
int plot3d_open_check(FILE* fp);
// Header and scan of an open, checked grid with the current settings (also the fuzz entry): 0,
// 1 memory, 3 a bad or short grid. The zone count stays 0 after a failure.
int plot3d_read_open_grid(FILE* fp);
int read_plot3d_zone_header();
int scan_plot3d_zones();
int read_plot3d_zone(int zone, int mode);
int load_plot3d_zone(int zone);
int read_plot3d_zone_iblank(int zone, int mode, int64_t* bytes);
int open_plot3d_grid_step(int step);
int rescan_plot3d_grid();

// Zone parts. Minima and maxima 0-based; is_new 0 rebuilds the part of that client number.
int build_plot3d_zone_part(int client, int zone, int imin, int imax, int istep, int jmin, int jmax, int jstep,
                           int kmin, int kmax, int kstep, int is_new);

// Divination of a grid's form from its first values.
struct PLT {
  int form = -1;
  int dim = -1;        // 2 or 3 once decided
  int multi = -1;
  int iblanked = -1;
  int precision = 0;   // 0 single, 1 double
};
PLT divine_plot3d_grid(FILE* fp);
// The four reply values of a divination: iblanked, multi zone, form, dimension code.
void plot3d_test_reply(const PLT& plt, int out[4]);

// Client commands.
int create_plot3d_part();
int stop_plot3d_parts();
int plot3d_test();
int plot3d_grid_precision();
int plot3d_qr_precision();
int return_free_mach();

// --- results: solution files and the results descriptor ------------------------------------

// Bits of a PLOT3D variable's model file flags word (beside the loading layer's own bits).
constexpr uint32_t P3D_FUNCTION_FILE = 4u;  // the variable's file is a function file
constexpr int P3D_COLUMN_SHIFT = 3;         // 20-bit column of its first value block
constexpr int P3D_COLUMN_BITS = 20;

extern int Zcond;    // 1 once this results load printed a header
// Prints the four Cond values on standard output unless Zcond is set, then sets it.
void print_cond();
extern int Do_free;  // ASCII values free format (1) or in 12-character fields (0)

// Header of the first zone of a solution file (a resolved path) into cond: 1, 2 when the file
// cannot be opened, -1 when the header is short (cond then unchanged).
int readplot3d_q_header(const char* path, float* cond);
// The results file taken as one solution file of one step: 1, 2 not opened, -1 failure.
int set_assumed_q_info(const char* name);
// Whether the results file is a descriptor; 1, or -1 when it cannot be opened.
int scanplot3d_resu(const char* name, int* is_descriptor);
// Reads a descriptor: 1, -1 failure, -10 a negative or decreasing time.
int readplot3d_resu(const char* name);

// The function-file flag and first column a results read recorded for a variable.
void set_plot3d_var_file_info(int var, int function_file, int column);
int plot3d_var_is_function_file(int var);
int plot3d_var_column(int var);

// --- over time: changing grids and iblanking ----------------------------------------------

// Coordinate hook of a grid that changes per step: all = 1 every part, else the count slots.
// 0, or Cx_err 2 when the step's grid cannot be opened (no part then takes the step).
int update_plot3d_coords(int all, int count, const int* slots, int step);
// Reloads one zone part's coordinates for the current time; 0 or a status.
int load_plot3d_part_coords(int slot);
// Makes T_COORD hold the zone's coordinates for the current time (blended at a fraction).
int check_zone_loaded(int zone);
// Connectivity hook of a changing iblanked grid: every iblanked zone part rebuilt; a status.
int update_plot3d_parts_conn();
// "update struct parts": the listed client parts rebuilt with 0-based ranges; the last status.
int update_plot3d_conn_by_parts(int count, const int* parts, const int* const ranges[P3D_RANGE_VALUES]);

// --- variable sections and node values ----------------------------------------------------

// Scans the variable's file of a step once (again when a selected zone has no offset yet);
// `interleaved` becomes 0. Cx_err.
int prepplot3d_fvar(FILE* file, int var, int step, int* interleaved);
int readplot3d_fvar_sect_ptrs(FILE* file, int var, int step, int* interleaved);
// Block count of a variable file read against a single-zone setting: 1 when it begins with the
// first zone's sizes, the count word when one stands before them, else 0. The file is left at
// the sizes.
int divine_plot3d_block_count(FILE* file);
bool readplot3d_zone_dims(FILE* file, int dims[3]);
bool readplot3d_block_count(FILE* file, int* count);
bool same_as_first_zone(const int dims[3]);
// Node count of a zone (0-based).
int size_plot3d_block(int zone);
// Component comp of the section at offset into entries 1..count of values, blended with the next
// step's file when frac exceeds Remainder_tol. Cx_err.
int readplot3d_fvar_sect(FILE* file, int offset, int var, int comp, int count, float* values, int step, float frac);
int readplot3d_fvar_sect_data(FILE* file, int offset, int comp, int count, float* values);
// The variable's file of a step, or null; the caller closes it.
FILE* open_plot3d_file(int var, int step);
// Value at node (from 1) of the zone part in slot part at step, from the file of that step; a
// vector gives the weighted sum of its components, or its length when the weights are 0.
float get_plot3d_node_value(int part, int node, int var, float wx, float wy, float wz, int step, FILE* file);
// The archive section "plot3dread_data": mode 0 writes, 2 reads; 1 or -1.
int plot3dread_bkup(FILE* file, int mode);
