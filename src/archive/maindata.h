// The "main_data" section: the server's global state that belongs to no reader (element-kind
// summary and description lines, data-file list, coordinate extents, the isosurface field cache,
// the calculator's definitions, expressions and recompute order, and the settings). A restore
// installs values only: it computes nothing and builds no part.
#pragma once

#include <cstdio>

constexpr float MAIN_DATA_VERSION = 8.3f;
constexpr int MAIN_INT_BLOCK = 216;          // ints of the int block
constexpr int MAIN_FLOATS = 9;               // extents, field time, planar z, minimum speed
constexpr int MAIN_CACHE_SLOTS = 5000;       // entries of each field-cache array
constexpr int MAIN_CACHE_ARRAYS = 19;
constexpr int MAIN_DESC_LINE_BYTES = 80;     // bytes kept of each description line
constexpr int MAIN_QFILE_LINE_BYTES = 255;   // one data-file description line
constexpr int MAIN_TRAILING_INTS = 7;
constexpr int MAIN_MAX_LIST = 5000;          // part ids of a definition, parents of a derived part
constexpr int MAIN_MAX_ELEM_TYPES = 200;     // element kinds of the summary
constexpr int MAIN_EMPTY_BYTES = 458940;     // section data of an empty session

extern int All_local_append;  // archived flag; nothing else sets or reads it

int main_bkup(FILE* file, int mode);
