// Measured/particle data shared by the measured part and the measured variable reads: the
// particle counts of the steps last read and the pairing of the particles of two steps by id.
#pragma once

#include <cstdint>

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
