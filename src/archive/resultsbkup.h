// The "results_data" section: the model geometry name, the undefined value, the time sets and
// geometry spans, the periodic frames, the variable summary, every variable record with its file
// information, and the file sets of the case format. A restore rebuilds these records only; the
// variables load from their files again as before the save.
#pragma once

#include <cstdio>

constexpr float RESULTS_DATA_VERSION = 8.0f;
constexpr int RESULTS_NAME_BYTES = 255;     // model geometry name and file names in the section
constexpr int RESULTS_TIME_HEADER = 34;     // ints of the time header
constexpr int RESULTS_TIME_FLOATS = 5;
constexpr int RESULTS_TSET_INTS = 33;
constexpr int RESULTS_SUMMARY_INTS = 15;
constexpr int RESULTS_VAR_INTS = 20;
constexpr int RESULTS_FVIN_INTS = 7;
constexpr int RESULTS_T1FILE_INTS = 7;
constexpr int RESULTS_KEPT_NAME = 19;       // restored variable names are cut to this length
constexpr int RESULTS_MAX_CONST_LIST = 1 << 24;  // floats of one restored per-step constant list

int results_bkup(FILE* file, int mode);
