// A generated case dataset for the realtime drags ("isofast_l", "clipfast") through the real
// server: one hexa8 block of nx x ny x nz unit cells from the origin (client 1) carrying linear
// variables, so that every value the stream sends can be checked against the coordinates it
// sends; and the client side of the realtime part stream.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/casewriter.h"
#include "support/harness.h"

namespace corvexa_test {

// Variable slots, in the case file's order.
inline constexpr int kRtTemp = 1;      // scalar per node: rt_temp of the node
inline constexpr int kRtCellVel = 2;   // vector per element: the cell's centre
inline constexpr int kRtNodeVel = 3;   // vector per node: rt_node_vel of the node
inline constexpr int kRtCellId = 4;    // scalar per element: rt_cell_id of the cell's centre
inline constexpr int kRtStress = 5;    // tensor symm per node
inline constexpr int kRtBlock = 1;     // file label and client number of the block

inline float rt_temp(float x, float y, float z) { return x + 2.0f * y + 3.0f * z; }
inline std::array<float, 3> rt_node_vel(float x, float y, float z) { return {y, z, -x}; }
inline float rt_cell_id(float cx, float cy, float cz) { return cx + 10.0f * cy + 100.0f * cz; }

// Writes the block and its variable files and the case file into dir, reads them through the
// server, builds the block and activates every variable; false when a step fails.
bool open_realtime_dataset(ServerSession& s, const std::string& dir, int nx = 2, int ny = 2, int nz = 2);
// A variable line of a case file: type (e.g. "scalar per node"), description and file name.
CaseVariable case_var(const char* type, const char* desc, const char* file);
// "add scalar", "add vector" or "add tensor" of each (command, variable slot); true when every
// one answered 0.
bool activate_variables(ServerSession& s, const std::vector<std::pair<const char*, int>>& adds);
// A server started in dir (TCP or pipes) with the 2 x 2 x 2 dataset opened.
std::unique_ptr<ServerSession> start_realtime_session(const std::string& dir, bool pipes);

// The stream after the three counts: coordinates (x, y, z rows of counts[0] entries, entry 0
// first), the connectivity and the variable flag; the values when the flag is 0 (one float per
// entry for a scalar, interleaved triples for a vector, as the client's link layer reads them).
struct RealtimePart {
  int rows = -1, columns = -1;
  std::vector<float> x, y, z;
  std::vector<int> conn;
  int flag = -1;
  std::vector<float> values;
};
// components: 1 a scalar, 3 a vector (how the client reads what follows flag 0).
RealtimePart recv_realtime_part(ServerSession& s, int components);

// Every element of the stream as its node numbers (nodes per element from the counts).
std::vector<std::vector<int>> realtime_elements(const RealtimePart& p, int nodes_per);
// The area of a triangle of the stream (node numbers from 1).
float realtime_triangle_area(const RealtimePart& p, const std::vector<int>& tri);

}  // namespace corvexa_test
