// Case dataset writer: "write_geom" saves chosen parts with every active variable over chosen
// times as a new Vesk case dataset (model parts as Vesk geometry, measured-particle parts as a
// measured geometry, one file per step or single-file, ASCII or C binary), and the file-size
// limit every saved file keeps to. Main thread only.
#pragma once

#include <cstdio>

// Largest file the writer produces, in MB (10^6 bytes): what a 4-byte signed file position
// reaches. Set at start-up.
extern float Max_fsize_mb;

inline constexpr int SAVE_BASE_MAX = 254;  // characters of a save's base name
inline constexpr int SAVE_MAX_STEPS = 1000000;  // steps of one save: the most a dataset's time set announces

// Run state of one save.
extern int Save_single_file;
extern int Save_model_parts;
extern int Save_measured_parts;
extern int Save_write_loc;
extern float Save_limit_mb;
extern int Save_limit_passed;

// File-name prefix of a location written in the other order: 1 "E_", 2 "D_", 4 "N_".
extern const char* const Per_ref_prefix[5];

// Start-up: sets Max_fsize_mb to 2^31 / 10^6.
void set_max_file_size_limit();

// "max_file_size": sends Max_fsize_mb.
int send_max_file_size();
// "write_geom".
int write_geom();

// The contents writers: model geometry of the listed parts as a Vesk geometry step, and one
// step of a model variable at `Save_write_loc` (imag 1: the imaginary values). Cx_err: 4 on a
// failed write (the caller names the file).
int write_geom_time_step(FILE* f, int binary, int nparts, const int* parts);
int write_var_time_step(FILE* f, int var, int binary, int imag, int nparts, const int* parts);
// The first listed unstructured measured-particle part: its particles as a measured geometry
// step, and its per-node values of a measured variable (six to a line in ASCII). Cx_err: 4 on a
// failed write, 14 for a variable written at another location than per node.
int write_mgeo_time_step(FILE* f, int binary, int nparts, const int* parts);
int write_mvar_time_step(FILE* f, int var, int binary, int nparts, const int* parts);
