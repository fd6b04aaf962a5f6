// Case datasets for the trace tests: a block of hexa8 (or tetra4) cells, an open cylinder of
// quad4 facets or two planar quad4 parts sharing an edge, with a per-node velocity per step, a
// scalar equal to the step's time, a scalar equal to x, and an optional part of bar elements; and
// the trace stream as the client reads it.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace corvexa_test {

// (1, 0, 0), (-y, x, 0), (1, t, 0), (0, 0, 1), 0, (z, 0, 0)
enum class Flow { Uniform, Rotation, Shear, AlongZ, Still, Layer };
// Block: nx x ny x nz hexa8 cells. Cylinder: radius 1 about the z axis, CYLINDER_FACETS quad4
// facets around, z from 0 to 1, normals outward. TwoPlanes: unit quad4 parts 1 on [0, 1] x [0, 1]
// and 2 on [1, 2] x [0, 1] in z = 0, each on nodes of its own.
enum class Shape { Block, Cylinder, TwoPlanes };
inline constexpr int CYLINDER_FACETS = 36;

struct TraceCase {
  int nx = 10, ny = 1, nz = 1;
  float origin[3] = {0.0f, 0.0f, 0.0f};
  bool tetra = false;
  bool bars = false;         // adds part 2 of bar2 elements along the block's lower x edge
  Flow flow = Flow::Uniform;
  std::vector<float> times = {0.0f, 1.0f, 2.0f, 3.0f};
  float move_y = 0.0f;       // not 0: one geometry file per step, moved by step x move_y along y
  bool coords_only = true;   // with move_y: the steps change coordinates only, else connectivity too
  Shape shape = Shape::Block;
  bool constant = false;     // adds "cc", a constant per case of value 2 x step + 1 (slot TRACE_CC)
};

inline constexpr const char* TRACE_CASE_NAME = "trace.case";
inline constexpr const char* TRACE_CASE_GEOMETRY = "block.geo";
inline constexpr const char* TRACE_CASE_MOVING = "block*.geo";  // geometry of a moving block
// Variable slots in case order.
inline constexpr int TRACE_VEL = 1;
inline constexpr int TRACE_TT = 2;
inline constexpr int TRACE_XX = 3;
inline constexpr int TRACE_CC = 4;

void write_trace_case(const std::string& dir, const TraceCase& c);
// Reads the dataset, builds the parts (block, and bars when written) and activates the given
// variables (vector slot TRACE_VEL is activated as a vector, the others as scalars). The client
// part numbers, empty on failure.
std::vector<int> open_trace_case(ServerSession& s, const std::string& dir, const TraceCase& c,
                                 const std::vector<int>& active);

inline constexpr int TRACE_SEEDS_AS_SENT = -99;  // seed count: the number of seeds sent
struct TraceRequestMsg {
  std::vector<float> seeds;  // triples
  std::vector<float> start_times;
  int seed_count = TRACE_SEEDS_AS_SENT;
  int kind = 0;
  int velocity = TRACE_VEL;
  float factors[3] = {1.0f, 1.0f, 1.0f};
  int steps_per_element = 4;
  float grow = 5.0f, halve = 30.0f, rotation = 90.0f;
  float max_time = 100.0f;
  int direction = 0;
  int surface = 0;
  float velocity_offset = 0.0f;
  std::vector<int> parts;
  int seed_columns = 3;
};
void send_traces(ServerSession& s, const TraceRequestMsg& r);

struct TraceRecord {
  int seed = -1;
  int n = 0;
  std::vector<float> pts, times, ribs;
  std::vector<std::vector<float>> scalars, vectors;
};
struct TraceHeader {
  std::vector<int> scalars, vectors;
};
TraceHeader recv_trace_header(ServerSession& s);
std::vector<float> recv_fl2(ServerSession& s, int* rows = nullptr, int* cols = nullptr);
// One pass or chunk record after its seed index has been read.
TraceRecord recv_trace_record(ServerSession& s, int seed, int ns, int nv, bool full);

struct StreamResult {
  std::vector<TraceRecord> passes;           // in arrival order
  std::vector<std::pair<int, int>> results;  // seed, result
  bool ended = false;                        // -1 received
};
// Streamline stream: per seed `passes_per_seed` pass records, then its result record; up to -1.
StreamResult recv_streamlines(ServerSession& s, int ns, int nv, bool full, int passes_per_seed);
// Pathline (chunk) stream up to -1.
std::vector<TraceRecord> recv_chunks(ServerSession& s, int ns, int nv, bool* ended);
// Surface-trace stream up to -1: per seed its chunks (count above 0), then its index and result.
struct SurfaceStream {
  std::vector<TraceRecord> chunks;           // in arrival order
  std::vector<std::pair<int, int>> results;  // seed, result
  bool ended = false;
};
SurfaceStream recv_surface_traces(ServerSession& s, int ns, int nv);

}  // namespace corvexa_test

namespace corvexa_test {
// "set timespan info" for the model span of time set 1: before, between and after definitions.
void set_var_span(ServerSession& s, int before, int between, int after);
}  // namespace corvexa_test
