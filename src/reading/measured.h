// Measured/particle data: the storage of the measured geometry files and their readers, the
// measured results file ("read meas"), the measured/particle part ("build measured part") with
// the pairing of the particles of two steps by id, and the measured archive section.
#pragma once

#include <cstdint>
#include <cstdio>

// One row per pair: the particle id and its index (from 0) in the left and the right step's file.
struct BETWEEN_INFO {
  int32_t* id;
  int32_t* left;
  int32_t* right;
};

// Written by the measured part builder; read by the measured variable reads.
extern BETWEEN_INFO Between_info;
extern int Between_alloc;         // rows allocated in each array (grow-only)
extern int Meas_number_between;   // rows in use
extern float Between_step;        // measured step of the last pairing, -1.0 none
extern int Nn_meas_left;          // particles of the left step last read
extern int Nn_meas_right;         // particles of the right step, -1 for the left step alone
extern int Meas_left_only;        // 1 while the part is the left step alone
extern int Number_mnodes;         // node count of the measured part last built
extern int Cos_blocked_measured;  // 0 after every storage detection; kept by the archive
extern int Mp_inum;               // slot of the measured part made last
extern int Mp_xnum;               // its client number
extern int Meas_part_made[2];     // 0, 0 until a measured part is made, then 2, -1 (archive only)

constexpr int MEAS_LABEL_BUF = 82;        // label buffer of read_meas_headers
constexpr int MEAS_FIELDS_LEN = 44;       // characters of fields on an ASCII particle line
constexpr int MEAS_ID_WIDTH = 8;          // id columns 1-8
constexpr int MEAS_COORD_WIDTH = 12;      // each coordinate field
constexpr int MEAS_ASCII_BYTES_PER = 60;  // CB bytes per particle kept for ASCII steps
constexpr int MEAS_PART_KIND = 12;        // creation kind of the measured part

// Storage detection of a measured geometry template (step 0): sets MbinC; Cx_err.
int get_file_format_set_globals(const char* templ);
// Opens a step's geometry file and reads up to and including the particle count; Cx_err.
// *fp stays open (also after a failure once opened); the caller closes it with meas_fclose.
int read_meas_headers(int keep, int side, FILE** fp, int step, char* label, int* count);
int read_meas_node_ids(FILE* fp, int n, int* ids);
// mode 0 into the part of `slot` (xyz is scratch of 3 n floats), 1 or 2 into xyz.
int read_meas_coords(FILE* fp, int mode, int slot, int n, float* xyz);
int read_meas_binary_coords(FILE* fp, int mode, int slot, int n, float* xyz);
int read_meas_ascii_coords(FILE* fp, int mode, int slot, int n, float* xyz);
int alloc_meas_cbuf_coords_nids(int slot, int n);
// Record readers; Fortran framing when MbinC is 2.
int mbin_aline(FILE* fp, char* buf80);
int mbin_int(FILE* fp, int32_t* value);
int mbin_intarray(FILE* fp, int32_t* values, int n);
int mbin_fltarray(FILE* fp, float* values, int n);
int mbin_carray(FILE* fp, char* buf, int n);
void meas_fclose(FILE* fp);

// Pairs right-step indices with left ids: rows (id, left index, right index) in left order, the
// k-th left particle of an id with the k-th right one. Returns the rows written (at most nl).
int pair_measured_ids(const int32_t* left_ids, int nl, const int32_t* right_ids, int nr, int32_t* out_id,
                      int32_t* out_left, int32_t* out_right);

// "read meas" and the measured results file reading.
int read_meas();
int read_measured_file(const char* name);
int load_qfile_query_stuff(const char* templ, int nsteps, int* index);

// "build measured part" and its builder; flag 0 makes a part numbered id, 1 refreshes slot id.
int create_meas_geom();
int create_measured_part(int id, int flag);
int get_measured_step_info();
int get_part_coord_extents(int slot);

// Archive section "measured_data": mode 0 saves, 2 restores; 1 or -1.
int measured_bkup(FILE* file, int mode);
