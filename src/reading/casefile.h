// Case file of the own format: the entry point of a case dataset. Reads the sections FORMAT,
// TIME, GEOMETRY, VARIABLE and FILE (in that order, one pass each) into the time sets, the
// variable table, the file sets, the geometry names and flags, then builds the dataset file list.
#pragma once

#include <cstdio>

constexpr int CASE_LINE_BUF = 255;       // lines of at most 254 characters
constexpr int CASE_SECTIONS = 5;
constexpr int CASE_DESC_LEN = 80;        // variable and time-set descriptions: 79 characters
constexpr int CASE_MAX_ID = 301;         // time-set and file-set ids 1..301
constexpr int CASE_MAX_COUNT = 65535;    // step counts, file numbers
constexpr int UNDEF_FREQ_NAME_CUT = 69;  // name cut before "_<f=UNDEF>"
constexpr int COMPANION_CUT = 75;        // description cut before "_mod" / "_arg"
constexpr int FREQ_COMPANION_CUT = 74;   // description cut before "_freq"

enum CaseSection : int { CSECT_FORMAT = 0, CSECT_GEOMETRY = 1, CSECT_VARIABLE = 2, CSECT_TIME = 3, CSECT_FILE = 4 };

struct CSECT {
  int id;
  int len;
  const char* name;
};
extern const CSECT Csect[CASE_SECTIONS];

extern int All_Local;   // 1 when the last case file read selected Vesk geometry (also archive restore)

// 1 on success, -1 on failure (Cx_err tells why).
int readcorvexa_casefile(const char* path);
int reload_casefile_time(const char* path);
// The same reads on an open stream; `path` names the case file in the dataset file list.
int readcorvexa_case_stream(FILE* fp, const char* path);

// Section scan and line handling.
int read_case_sect(FILE* fp, int id);
int read_case_line(FILE* fp, char* buf, int* len);
int split_line_words(char* line, int len);
int set_case_form_sect();
int set_case_geom_sect();
int set_case_vari_sect();
int set_case_time_sect();
int set_case_file_sect();

int scan_is_eof(int count);
int get_complex_frequency(int word, float* freq, char* name);
int invalid_range_int(int value, int low, int high, const char* what);
int read_tfile_set_id(const char* word, int tset);

// The raw lines the last read met, in order (the case file's description in the file list);
// valid until the next read.
int case_desc_line_count();
const char* case_desc_line(int i);
