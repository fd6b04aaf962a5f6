// A one-step case dataset for the results tests: a tria3 surface, a part of 10 points and 5
// triangles, a hexa8 volume and a tria6 surface, with per-node and per-element scalars, a
// vector, a symmetric tensor, a constant, a complex scalar and a scalar of a 25-character name.
#pragma once

#include <string>
#include <vector>

#include "casesession.h"
#include "harness.h"

namespace corvexa_test {

// File labels (the builder gives the same client numbers).
inline constexpr int kSurfPart = 1, kPointsPart = 2, kVolPart = 3, kTria6Part = 4;
inline constexpr int kSurfNodes = 4, kPointsNodes = 10, kVolNodes = 8, kTria6Nodes = 6;
inline constexpr float kConstValue = 2.5f;
inline constexpr int kPointsTriaKey = 20;  // elem_value key of the triangles of the points part
inline constexpr float kStepTime = 0.75f;
inline const std::string kLongName = "abcdefghijklmnopqrstuvwxy";  // 25 characters

// Values the files hold: global node g (from 1), element e of a part (from 0), component k.
float node_value(int g, int k = 0);
float elem_value(int part, int e);
float imag_value(int g);
// First global node of each part.
int first_node(int part);

// Writes the dataset into dir: "r.case" and "r.geo" with their variable files.
void write_results_dataset(const std::string& dir);
// Reads it through the server and builds all four parts; false when a step fails.
bool open_results_dataset(ServerSession& s, const std::string& dir);

}  // namespace corvexa_test
