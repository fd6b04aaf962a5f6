// What lies at a point, at a labelled element or at a node, for the client's probe and pick
// tools: point location in the model parts with the nearest or coinciding node, and the
// description of one element or node with its labels, neighbours and values. Each point command
// keeps its last hit so a dragged probe walks from it instead of searching every part. Main
// thread only.
#pragma once

#include <cstdint>

inline constexpr int QUERY_MAX_PARTS = 5000;   // widest part list a request may carry
inline constexpr int QUERY_MAX_VARS = 300;     // width of the value table
inline constexpr int QUERY_MAX_VALS = 10;      // rows of the value table (complex vector)
inline constexpr int QUERY_WEIGHTS = 21;       // node weights 1..20, entry 0 unused
inline constexpr int ELEMENT_LIST_STEP = 25;   // growth of the element-label list of "node info"

// Last hit of one point command; valid 0 at start.
struct QUERY_HIT {
  int32_t valid;
  int32_t part;
  int32_t element;
  int32_t type;
  double weights[QUERY_WEIGHTS];
};
extern QUERY_HIT Point_info_hit;
extern QUERY_HIT Point_node_hit;
extern QUERY_HIT Point_query_hit;

// Index (0-based, into nodes) of the node nearest to the point in single precision; the first of
// equally near nodes wins. -1 when count is below 1.
int nearest_node_of(const float* const* coords, const int* nodes, int count, float x, float y, float z);
// Node 1..nnode whose squared distance to the point is smallest (the first wins) when that
// distance is below eps; 0 otherwise.
int coinciding_node_of(const float* const* coords, int nnode, float x, float y, float z, float eps);

// Builds the point-location structures of the listed slots that have none, and all of them
// when the geometry's time has moved since the last rebuild; a failed build writes `failure` on
// standard output and the search goes on.
inline constexpr const char* POINT_SEARCH_FAILED = "Error initializing the search global structures...\n";
void prepare_point_search(int n, const int* slots, const char* failure = POINT_SEARCH_FAILED);

// Handlers.
int point_info();                 // "point info"
int given_xyz_return_node_id();   // "point get node"
int given_xyz_return_value();     // "point get query"
int element_info();               // "element info"
int node_show_info();             // "node info"
