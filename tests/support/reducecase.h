// A one-step own-format case dataset for the constant and surface-quantity commands through the
// real server: a unit quad4 square in z = 0 (counter-clockwise seen from +z), a unit hexa8 cube
// and a bar2 from (0,0,0) to (2,0,0), each its own part, with per-node and per-element fields
// given as functions of the node position.
#pragma once

#include <string>

#include "support/harness.h"

namespace corvexa_test {

inline constexpr int kReduceSquare = 1, kReduceCube = 2, kReduceBar = 3;  // labels and client numbers
inline constexpr const char* kReduceCase = "reduce.case";

// Variables of the dataset, in case order (slot = index + 1 in a fresh server).
enum ReduceVar : int {
  RV_X = 1,         // scalar per node: x
  RV_W,             // vector per node: (0, 0, 2)
  RV_VY,            // vector per node: (0, 3, 0)
  RV_PE,            // scalar per element: 1
  RV_S3,            // scalar per node: 3
  RV_P2,            // scalar per node: 2
  RV_U0,            // vector per node: 0
  RV_UX,            // vector per node: (x, 0, 0)
  RV_ZERO,          // scalar per node: 0
  RV_FZ,            // vector per node: (0, 0, 1)
  RV_VT,            // vector per node: (1, 0, 0), tangent to the square
  RV_UXE,           // vector per element: (0.5, 0, 0), the centre value of (x, 0, 0)
  RV_P2E,           // scalar per element: 2
  RV_COUNT = RV_P2E,
  RV_OFF,           // vector per node: (0, 0, 2), never activated
};

// Writes the geometry, the variable files and the case file into dir.
void write_reduce_dataset(const std::string& dir);
// Reads it through the server, builds the three parts and activates every variable but RV_OFF;
// false on a failed step.
bool open_reduce_dataset(ServerSession& s, const std::string& dir);

}  // namespace corvexa_test
