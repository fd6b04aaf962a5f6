// Reader of structured binary results files (data format 4): one file of Fortran records holding
// a single block, its coordinates (Cartesian lines, cylindrical lines or one point per node), one
// indicator per node and, step after step, node and cell variables.
//
// "read geom" checks the control record, scans coordinates and indicators and answers the block's
// dimensions; the client then builds sub-range parts ("create estet part"), lists and combines the
// file's variables into vectors, and "read result" indexes every step once. A value read then
// costs one seek and one record read; a node value over time one or eight single reads.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int EST_CONTROL_WORDS = 100;     // ints of the control record
constexpr int EST_HEADER_BYTES = 400;      // payload of the control and second header record
constexpr int EST_NAMES_BYTES = 800;       // payload of a names record
constexpr int EST_FIRST_NAMES = 9;         // names and units the first names record holds
constexpr int EST_MAX_VARS = 34;           // 9 in the first names record, 25 in the second
constexpr int EST_FIELD = 16;              // one name or unit field
constexpr int EST_NAME_ROW = 17;           // a name or unit and its NUL
constexpr int EST_TITLE_LEN = 81;          // a title line, its newline and NUL
constexpr int EST_TITLE_KEEP = 78;         // characters of a title kept before the newline
constexpr int EST_MAX_STEPS = 1000;        // step table entries; at most 999 steps are indexed
constexpr int EST_VARS_PER_STEP = 40;      // variable positions of a step
constexpr int EST_FNAME_LEN = 255;         // file name as the client gave it
constexpr int EST_DESC_LEN = 80;           // a client name of a file variable or a vector
constexpr int EST_MAX_PART = 4999;         // highest client part number
constexpr int EST_RANGE_VALUES = 9;        // imin, imax, istep, jmin, ... kstep
constexpr int EST_STATUS_NO_FILE = 1;      // "read geom" status: the file cannot be opened
constexpr int EST_STATUS_BAD = 7;          // "read geom" status: no usable block
constexpr float EST_BKUP_VERSION = 8.0f;
constexpr int EST_BKUP_HEADER = 35;        // header words of the archive section
constexpr int EST_BKUP_TEXTS = 2 * EST_TITLE_LEN + EST_FNAME_LEN;  // 417 text bytes

// Reader state of the single open file.
extern FILE* Estet_file;
extern char Estet_fname[EST_FNAME_LEN + 1];
extern int Im[3];          // IM, JM, KM
extern int Dsize;          // nodes
extern int Estet_ncells;   // (IM-1)(JM-1)(KM-1)
extern int Nbv1;           // node variables of a step
extern int Nbv2;           // cell variables of a step
extern int Coors;          // 0 cylindrical lines, 1 Cartesian lines, 2 a point per node
extern char Estet_title1[EST_TITLE_LEN];
extern char Estet_title2[EST_TITLE_LEN];
extern std::vector<float> Xcoore, Ycoore, Zcoore;  // resident points, node order
extern int Estet_coords_loaded;
extern std::vector<int> Pindic;                     // resident indicators after the -1/1 exchange
extern int Estet_pindic_loaded;
extern int Estet_indic_summary;  // 0 zeros only, 1 ones only, 2 both, 3 neither
extern int Estet_step_indexed[EST_MAX_STEPS];
extern int64_t Estet_step_offset[EST_MAX_STEPS];     // entry n + 1: the end of step n
extern int64_t Estet_var_offset[EST_MAX_STEPS][EST_VARS_PER_STEP];

// The last part request (minima and maxima 0-based).
extern int Estet_part_id;
extern int Estet_ijk_range[6];
extern int Estet_ijk_step[3];
extern int Estet_iblank_option;

// Variable lists: scalar k reads file variable Estscan[k]; vector r reads Estvecn[r][0..2]
// (negative: the component is absent).
extern std::vector<int> Estscan;
extern std::vector<std::array<int, 3>> Estvecn;
// Names and units as read (Nbv1 + Nbv2 rows), and the client names of the file variables and of
// the vectors, between "orig avail scalars" and "finish vector combine".
extern std::vector<std::array<char, EST_NAME_ROW>> Namevar, Unitvar;
extern std::vector<std::string> Scalar_desc;
extern std::vector<std::string> Vector_desc;
extern int Estet_names_ready;  // 1 while the name tables are held

// Records.
void estet_swap_words(void* data, size_t n);  // reverses the bytes of n 4-byte words in place
int read_control();
int estet_read_names();
void kill_leading_spaces(char* text);
int read_coordinates(int mode);   // 0 scan (extents; resident for a point per node), 1 resident
int read_indicators(int mode);    // 0 scan (summary, boundaries), 1 resident
int estet_seek_names();
int estet_seek_coords();
int estet_seek_indicators();
int estet_index_step(int n);      // 0, or 3
int estet_seek_step(int n);       // 0, or 3
// Forgets every record position, the step index and the resident grid of an earlier file.
void estet_start_afresh();
// After a restore: the restored step positions stand, the record positions are found anew.
void estet_keep_step_index();
// Closes the results file and forgets the state that came from it.
void estet_close_file();
// A cell read gives the resident grid back (the flags clear as when it is released), but the
// reader keeps it aside for the following cell reads at the same model time; a time change, a
// new file or a restore drops it.
void estet_park_grid();
// Makes the kept grid resident again when it was kept at the current model time: true then.
bool estet_unpark_grid();
void estet_drop_parked_grid();

// Geometry and parts.
int readestet_geom(const char* name);
int create_estet_part();
int stop_estet_parts();
int estet_part_builder(int client, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin, int kmax,
                       int kstep, int is_new);
int estet_reread_grid();
int update_estet_conn_by_parts(int count, const int* parts, const int* const ranges[9]);
int size_estet_block(int block);

// Variables.
int orig_avail_scalars();
int combine_to_vector();
int finish_vector_build();
int readestet_resu();
int estet_read_values(int step, int f, float* values, float* time);
int readestet_scal(int r, float* values, int step, float frac);
int readestet_vect(int r, float* values, int step, float frac);
int estet_node_value(int step, int f, int node, float* value);
float get_est_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file);
FILE* open_est_file(int* was_open);
int null_est(int close);
// The first file variable of a registered variable (a scalar's, or a vector's first present
// component); -1 when the variable is not one of this reader's.
int estet_first_file_variable(int var);

// Archive section "estetread_data": mode 0 saves, 2 restores; 1, or -1.
int estetread_bkup(FILE* file, int mode);
