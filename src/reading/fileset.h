// File sets of the case format: which file holds each step of a time set and where the step's
// data begins inside it, for datasets that keep several steps in one file.
//
// A file of several steps wraps each step in "BEGIN TIME STEP" / "END TIME STEP" markers and may
// end with a FILE_INDEX block giving each step's data offset. Positioning at a step uses, in
// order: the offset cache, the FILE_INDEX block of the file (read once per file and slot), and a
// scan over the markers from the nearest earlier step whose offset is known.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int MAX_FSETS = 302;            // file-set ids 1..301
constexpr int FIND_CHUNK = 1048576;       // marker search reads this many bytes at a time
constexpr int STEP_MARKER_LEN = 15;       // "BEGIN TIME STEP"
constexpr int FILE_INDEX_KEY_LEN = 10;    // "FILE_INDEX"
constexpr int ASCII_INDEX_PTR_FROM_END = 32;
constexpr int BINARY_INDEX_PTR_FROM_END = 84;
constexpr int ASCII_INDEX_LINE = 21;      // "%20d\n"
constexpr int MAX_FILE_NUMBER = 65535;    // file numbers and steps in a file are 16 bits

// One step of a file set.
struct TSTEP_ROW {
  uint16_t fnum;          // number that replaces the '*' run for this step
  uint16_t step_in_file;  // 1-based place of the step in its file
  int64_t* modl_begoff;   // per model slot (0 the geometry): data offset, 0 not known yet
  int64_t* meas_begoff;   // the same for measured data
  int32_t n_modl;         // entries of modl_begoff
  int32_t n_meas;         // entries of meas_begoff
};

struct OTFSET {
  int32_t kind;       // 0 free, 1 in use
  int32_t nfiles;     // files of the set
  int32_t time_set;   // whose steps the rows follow; 0 until assigned
  int32_t nalloc;     // rows allocated
  TSTEP_ROW* tsteps;  // one per step
};

struct T1FILE {
  int32_t single_file;         // 1 once a FILE section named a set
  int32_t cur_set;             // id named last
  int32_t modl_geom_set;       // 0 none
  int32_t meas_geom_set;       // 0 none
  int32_t modl_geom_borrowed;  // the model geometry uses a variable's file set
  int32_t meas_geom_borrowed;
  int32_t max_set;             // highest id in use
  OTFSET* set[MAX_FSETS];
};

// Written by the case reader, fix_name, the archive restore; read by every own-format reader.
extern T1FILE T1file;

int alloc_init_t1file_set(int id, int kind);
int assign_tfile_set_id(int tset, int fset);
int get_unused_t1file_set(int kind);
// Rows for the step count of the set's time set.
int alloc_init_t1file_tsteps(int fset);
// Rows for an explicit step count (the archive restore and the above).
int alloc_t1file_rows(int fset, int count);
int alloc_all_fsets_tsteps_begoffs();
int alloc_fset_tsteps_begoffs(int fset);
void free_t1file_set(int id);
void free_t1file_tsteps(int id);
void free_fset_tsteps_begoffs(int id);
void free_all_t1file_sets();

// Cached data offset of (step, slot) in a set's model or measured column; 0 unknown.
int64_t t1file_cached_offset(int fset, int step, int slot, int meas);
// Stores an offset; the column grows as needed. False when the row does not exist.
bool t1file_cache_offset(int fset, int step, int slot, int meas, int64_t offset);

// File number of a step of a single-file set (makes it the current set); 0, or -1 without a row.
int t1file_step_file_number(int fset, int step, int* number);

int fseek_to_beg_byte_of_tstep_data(FILE* fp, int slot, int meas, int step);
// Positioning inside a known file set; `changes` 0 reads a slot-0 geometry at step 0 always.
int fseek_to_tstep_in_fset(FILE* fp, int fset, int slot, int meas, int step, int changes);
int get_file_index(FILE* fp, int slot, int meas, int step, int fset, int64_t* offset);
int get_t1file_tstep_index(int fset, int step, int* first);
int find_next_file_str(FILE* fp, const char* text, int length);
