// Case datasets for the query tests: a grid of nx x ny x nz hexa8 elements over
// [0,lx] x [0,ly] x [0,lz] (part label 1, node (i,j,k) numbered from 1 with i fastest, node id
// 100 + number, element id 500 + number), optionally a bar-only part (label 2) along the
// grid's first row of nodes, and per step s at time times[s]:
//   "f"   scalar per node:   t x (transient) or x + y + z
//   "g"   scalar per node:   10 (s + 1)
//   "vel" vector per node:   (x, 2y, 3z)
//   "ten" tensor symm per node: (x, y, z, 1, 2, 3)
//   "ef"  scalar per element: 1000 t + element number
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace corvexa_test {

struct QueryCase {
  int nx = 3, ny = 3, nz = 3;
  float lx = 1.0f, ly = 1.0f, lz = 1.0f;
  std::vector<float> times{0.0f};
  bool transient = false;
  bool bar_part = false;
};

inline constexpr const char* QUERY_CASE_NAME = "query.case";
inline constexpr const char* QUERY_GEOMETRY = "query.geo";
inline constexpr int QUERY_GRID_LABEL = 1;
inline constexpr int QUERY_BAR_LABEL = 2;

float query_f(const QueryCase& c, float x, float y, float z, float t);
int query_node_id(int node);     // 100 + node
int query_elem_id(int elem);     // 500 + element (from 1)
float query_ef(float t, int elem);

void write_query_case(const std::string& dir, const QueryCase& c);

// Opens the written case through the server, builds the parts (grid, then the bar part) and
// activates f, g, vel, ten and ef; false when a step fails. clients gets the client numbers.
bool open_query_case(ServerSession& s, const std::string& dir, const QueryCase& c, std::vector<int>* clients);

// Slots of the variables in the order the case declares them.
inline constexpr int QV_F = 1, QV_G = 2, QV_VEL = 3, QV_TEN = 4, QV_EF = 5;

}  // namespace corvexa_test
