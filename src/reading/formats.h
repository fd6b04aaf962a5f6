// The reading folder: the data-format choice and geometry request, this format table, case files,
// file sets, measured data and the loading of variables.
//
// Format reader interface: one row of operations per data format (0..11). Callers never name a
// reader; they call the fmt_* dispatchers, which pick the row of Data_format. An operation a
// format lacks is a null entry and takes the missing-operation behaviour the dispatcher gives it.
// A reader plugs in by filling its row's operations with its own functions (formats.cpp).
#pragma once

#include <cstdio>

#include "reading/nodevalue.h"

constexpr int NUM_DATA_FORMATS = 12;
constexpr int FMT_MISSING = -100000;   // what a dispatcher takes from a null entry

// Data formats.
constexpr int DF_OWN5 = 0;
constexpr int DF_PLOT3D = 1;
constexpr int DF_FIDAP = 2;
constexpr int DF_N3S = 3;
constexpr int DF_ESTET = 4;
constexpr int DF_ZOMP4 = 5;
constexpr int DF_MOVIE = 6;
constexpr int DF_ANSYS = 7;
constexpr int DF_ABAQUS = 8;
constexpr int DF_FASTUNS = 9;
constexpr int DF_CASE = 10;
constexpr int DF_USERD = 11;

struct VFLPART;

// One section read of a variable at a step.
struct FmtValueRead {
  int var = 0;                 // variable slot
  const char* key = nullptr;   // the reader's key of the variable (file-name field)
  float* values = nullptr;     // filled from entry 1
  char* desc = nullptr;        // 80-character description out, for the readers that give one
  int step = 0;
  float frac = 0.0f;
  FILE* file = nullptr;        // file-based formats
  int section = 0;             // own formats, PLOT3D, plug-in: the section and part range
  int first = 0;
  int count = 0;
  int measured = 0;
  int imag = 0;
  int type = 0;                // variable type: the foreign readers have a scalar and a vector hook
  int location = 0;            // per node or per element
  int comp = -1;               // -1 all components together, else the one component read
  int slot = 0;                // element type of the section (own formats)
  const VFLPART* row = nullptr;  // own formats: the file part's index row, null for all nodes
};

struct FmtValueAt {
  int part = 0;                // part slot (PLOT3D, plug-in, own case files)
  int elem_type = 0;           // element type of a per-element value (own case files)
  int node = 0;                // model node or element number
  int var = 0;
  int measured = 0;            // measured-particle data (own formats)
  int imag = 0;                // imaginary part of a complex variable (own formats)
  float wx = 0, wy = 0, wz = 0;
  int step = 0;
  FILE* file = nullptr;
};

struct FormatReader {
  const char* name;
  int label_kind;   // label kinds "read geom" sets for the format; -1 leaves them to the reader
  int (*geometry_read)(const char* name, int first);
  int (*results_scan)(const char* name);
  int (*var_prep)(int var, int measured, int imag, int step, float frac, FILE** file, int* all_comps);
  int (*block_size)(int file_seq, int location);
  int (*value_read)(FmtValueRead* args);
  FILE* (*vot_open)(int var, int step, int* was_open);
  float (*vot_get)(const FmtValueAt* at);
  int (*vot_close)(FILE* file, int was_open);   // null: close the file the open gave
  int (*vot_release)(int close);                // shared-file readers: forget (with 1: close) their file
  int (*constant_read)(int var, int measured, int imag, float* value, int step, float frac);
  int (*coord_update_all)(int step, float frac);
  int (*coord_update_parts)(int count, const int* slots, int step, float frac);
  int (*struct_conn_update)(int count, const int* parts, int step, const int* const ranges[9]);
  int (*conn_reread)(const char* name, int step, float frac);
  int (*archive_section)(FILE* file, int mode);
};

extern const FormatReader Format_readers[NUM_DATA_FORMATS];

// Row of the current data format; null outside 0..11.
const FormatReader* current_format();
// Puts `row` in place of the format's table row until called again with null; tests give a format
// stand-in readers this way.
void set_format_row(int format, const FormatReader* row);

// Dispatchers. The result for a missing operation is given beside each.
int fmt_geometry_read(const char* name, int first);       // 2: no reader of the format
int fmt_results_scan(const char* name);                   // 1, nothing read
int fmt_var_prep(int var, int measured, int imag, int step, float frac, FILE** file, int* all_comps);  // 0, flag 1
int fmt_block_size(int file_seq, int location, int i, int j, int k);  // i*j*k (dimensions below 1 count 1)
int fmt_value_read(FmtValueRead* args);                   // 2: nothing can be read
FILE* fmt_vot_open(int var, int step, int* was_open);     // none
float fmt_vot_get(const FmtValueAt* at);                  // the undefined value
bool fmt_vot_reader_linked();                             // the format reads values at other steps
void fmt_vot_close(FILE* file, int was_open);
int fmt_coord_update_all(int step, float frac);           // Cx_err unchanged
int fmt_coord_update_parts(int count, const int* slots, int step, float frac);  // Cx_err unchanged
int fmt_struct_conn_update(int count, const int* parts, int step, const int* const ranges[9]);  // 0
int fmt_conn_reread(const char* name, int step, float frac);  // 0, nothing re-read
int fmt_archive_section(FILE* file, int mode);            // 1, empty section
// 1 when the format has a constant read of its own; else the caller keeps "Analysis_Time" only.
int fmt_constant_read(int var, int measured, int imag, float* value, int step, float frac, int* handled);
