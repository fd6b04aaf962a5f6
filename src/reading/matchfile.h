// Periodic match file of a case dataset: how one period maps onto the next and which nodes or
// structured blocks lie on the matching periodic boundaries.
#pragma once

#include "reading/filename.h"

constexpr int MATCH_BLOCKS = 5000;       // Model_ijk_array entries
constexpr int MATCH_TYPE_WORD = 21;      // longest type word read
constexpr int MATCH_LINE_BUF = 255;      // lines of at most 254 characters
constexpr double DEG_TO_RAD = 0.017453292519943295;

// Periodicity kinds.
constexpr int KPERIO_NONE = 0;
constexpr int KPERIO_TRANSLATE = 1;
constexpr int KPERIO_ROTATE = 2;

extern char Model_match_file[FILENAME_BUF];  // the case file's "match" line; archive restore
extern int Kperio;                            // this reader, the N3S reader
extern float Pasper[3];                       // translation vector, or the rotation angle in [0]
extern int Model_num_matches;                 // node pairs in Model_match_array
extern int* Model_match_array;                // 2 x Model_num_matches node numbers
extern int Model_ijk_array[MATCH_BLOCKS];     // periodic direction per block: 0 none, 1 i, 2 j, 3 k
extern int Model_ijk_match;                   // 1 once a block line gave a direction

void read_periodic_match_file();
// Releases the node pairs (exit and archive restore).
void free_periodic_matches();
