// The "read_data" section: the model as held in memory (description lines, dataset header,
// Part_cross, match data, every part with its record, arrays, variable values and skin, the
// surface-trace lists, the part-building list), so a restore rebuilds every part without opening
// a data file. The variable table (restored by "results_data") must already stand.
#pragma once

#include <cstdio>

constexpr float READ_DATA_VERSION = 8.0f;
constexpr int READ_HEADER_INTS = 12;
constexpr int READ_PART_INTS = 55;        // the part record's int count
constexpr int READ_SKIN_LIST_ROWS = 300;  // rows of the trace probe tables
constexpr int READ_VCTS_WORDS = 6;        // 4-byte values per vector row
constexpr int READ_SCLS_WORDS = 2;        // per scalar row
constexpr int READ_PLIST_ROOM = 5000;     // entries of the volume-part list
constexpr int READ_EMPTY_BYTES = 65849;   // section data of a session without parts

int read_bkup(FILE* file, int mode);
