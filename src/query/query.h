// Dataset and part information for the client's panels: the dataset summary and file list, one
// part's facts, the coordinates behind a node, block node or element label, and the smallest cell
// extent of the model. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int DSINFO_NAME_LEN = 255;     // file-name field: 254 bytes of name and zeros
inline constexpr int DSINFO_KIND_LEN = 30;      // element-kind name field
inline constexpr int DSINFO_DATE_LEN = 40;      // date text field
inline constexpr int DSINFO_LINE_LEN = 80;      // description-line field
inline constexpr int DSINFO_LINE_KEEP = 79;     // characters of a description line kept

// The n bits of value that end at bit position p (bits p - n + 1 .. p).
uint32_t extract_bits(uint32_t value, int p, int n);

// Slot of a client part number (looked up only within 0..4999), -1 when it names no part.
int part_slot(int client);

// Smallest extent of any 3-D cell of the model (the smallest box side above Machine_Eps of each
// cell), -1.0 when no cell has one.
float min_cell_extent();

// Handlers.
int gather_dataset_info();     // "dataset info"
int seekpart_info();           // "seekpart info"
int get_xyz_of_node();         // "return xyz given node"
int get_xyz_of_ijk();          // "return xyz given ijk"
int get_xyz_of_element();      // "return xyz given elem"
int send_min_cell_extent();    // "velocity offset"
