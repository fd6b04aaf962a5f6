// Orientation of 2D parts: a depth-first walk over the neighbour map from element 0 of the first
// 2D type, reversing every neighbour that runs through the shared edge the same way as the
// element it is reached from. Cost is one pass over the elements plus the map build.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "elements/elemmap.h"
#include "model/partdims.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/pairstack.h"
#include "server/server.h"

namespace {

constexpr int TYPES_2D[4] = {Tri03, Tri06, Qua04, Qua08};

// The range test, like the type - Tri03 table index further down, relies on the four 2D types
// having consecutive codes.
inline bool is_2d(int t) { return t >= Tri03 && t <= Qua08; }
// Mid-side nodes do not add sides. The corners come first in the connectivity, so the first
// sides_of(t) entries run around the element.
inline int sides_of(int t) { return (t == Tri03 || t == Tri06) ? 3 : 4; }

PART* part_at(int slot) { return (slot >= 0 && slot < MAXPART1) ? Parts[slot] : nullptr; }

// Edge links of the 2D elements alone, written into the part's map arrays of types 3 to 6; used
// when the full neighbour map could not be built. The map-built flag is left alone since the
// volume types are not mapped.
int build_2d_edge_map(int slot) {
  PART* p = Parts[slot];
  struct Side {
    int e, t, k;
  };
  std::map<std::pair<int, int>, std::vector<Side>> by_edge;
  for (int t : TYPES_2D) {
    if (p->ne[t] <= 0) continue;
    if (inpart_alloc(slot, ELEMAPC, t, Facen[t], p->ne[t], 0) != 1) return -1;
    if (inpart_alloc(slot, ELEMAPT, t, Facen[t], p->ne[t], 0) != 1) return -1;
    int s = sides_of(t);
    for (int e = 0; e < p->ne[t]; ++e) {
      const int* r = p->ele_con[t][e];
      for (int k = 0; k < s; ++k) {
        // -1 means no neighbour and remains on sides that are not paired below.
        p->ele_map_c[t][k][e] = -1;
        p->ele_map_t[t][k][e] = -1;
        // The smaller node goes first in the key, so an edge run as 7 to 3 by one element and 3 to
        // 7 by another lands under the same entry {3, 7}.
        int a = r[k], b = r[(k + 1) % s];
        by_edge[{a < b ? a : b, a < b ? b : a}].push_back({e, t, k});
      }
    }
  }
  for (auto& kv : by_edge) {
    std::vector<Side>& v = kv.second;
    // An edge met by more than two elements is linked pairwise in the order met.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      const Side& x = v[i];
      const Side& y = v[i + 1];
      p->ele_map_c[x.t][x.k][x.e] = y.e;
      p->ele_map_t[x.t][x.k][x.e] = static_cast<int16_t>(y.t);
      p->ele_map_c[y.t][y.k][y.e] = x.e;
      p->ele_map_t[y.t][y.k][y.e] = static_cast<int16_t>(x.t);
    }
  }
  return 1;
}

}  // namespace

// Two neighbours are consistently oriented when they run through the shared edge in opposite
// directions. If one has 1 to 2, a result of 1 for the other means it must be reversed.
int edge_in_same_direction(int a, int b, int element, int type, int slot) {
  PART* p = part_at(slot);
  if (!p || !is_2d(type) || !p->ele_con[type]) return 0;
  const int* r = p->ele_con[type][element];
  int s = sides_of(type);
  for (int i = 0; i < s; ++i)
    if (r[i] == a && r[(i + 1) % s] == b) return 1;
  return 0;
}

void flip_2d_element_order(int element, int type, int slot) {
  PART* p = part_at(slot);
  if (!p || !is_2d(type) || !p->ele_con[type]) return;
  // The first node stays and the rest reverse, with mid-side nodes following their edges: a Tri06
  // of 10 11 12 13 14 15 becomes 10 12 11 15 14 13.
  static const int ROW[4][8] = {{0, 2, 1}, {0, 2, 1, 5, 4, 3}, {0, 3, 2, 1}, {0, 3, 2, 1, 7, 6, 5, 4}};
  // Reversing also renumbers the sides: in a triangle, new side 0 is the old side 2. The neighbour
  // links must move along, because the walk reads node pair k and link k together.
  static const int SIDE[4][4] = {{2, 1, 0}, {2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}};
  int f = type - Tri03;
  int* r = p->ele_con[type][element];
  int old[8];
  for (int k = 0; k < Conmany[type]; ++k) old[k] = r[k];
  for (int k = 0; k < Conmany[type]; ++k) r[k] = old[ROW[f][k]];
  int s = sides_of(type);
  PALLOC* pa = Palloc[slot];
  if (p->ele_map_c[type] && pa && pa->ele_map_c[type] > element && p->ele_map_c_rows[type] >= s) {
    int oc[4];
    for (int k = 0; k < s; ++k) oc[k] = p->ele_map_c[type][k][element];
    for (int k = 0; k < s; ++k) p->ele_map_c[type][k][element] = oc[SIDE[f][k]];
  }
  if (p->ele_map_t[type] && pa && pa->ele_map_t[type] > element && p->ele_map_t_rows[type] >= s) {
    int16_t ot[4];
    for (int k = 0; k < s; ++k) ot[k] = p->ele_map_t[type][k][element];
    for (int k = 0; k < s; ++k) p->ele_map_t[type][k][element] = ot[SIDE[f][k]];
  }
}

// Returns 0 when the walk is done or the part is structured, and 5 when there is no such part, no
// 2D element or a step failed.
int order_2d_part(int slot) {
  if (slot == -1) return 5;
  PART* p = part_at(slot);
  if (!p) return 5;
  if (p->structure != 0) return 0;
  int seed = -1;
  int total = 0;
  std::vector<std::vector<short>> visited(DEFINED_TYPES);
  for (int t : TYPES_2D) {
    if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
    if (cx_alloc_should_fail()) {
      Cx_err = CXE_MEMORY;
      cx_report_error("order_2d_part", "main", __LINE__, D1CALLOC_FAILED, ENOMEM);
      return 5;
    }
    visited[t].assign(static_cast<size_t>(p->ne[t]), 0);
    total += p->ne[t];
    if (seed < 0) seed = t;
  }
  if (seed < 0) return 5;
  bool have_map = false;
  if (p->map_built) {
    have_map = true;
  } else {
    build_map(p, 0, 0);
    have_map = p->map_built != 0;
  }
  if (!have_map && build_2d_edge_map(slot) != 1) return 5;
  if (st_init() != 1) return 5;
  if (st_push(0, seed) != 1) {
    st_free();
    return 5;
  }
  // Elements are marked when pushed, not when popped, so none is stacked or flipped twice and its
  // node order is final by the time it is popped.
  visited[seed][0] = 1;
  int reached = 1;
  int e, t;
  while (st_pop(&e, &t) == 1) {
    const int* r = p->ele_con[t][e];
    int s = sides_of(t);
    for (int k = 0; k < s; ++k) {
      int a = r[k], b = r[(k + 1) % s];
      if (!p->ele_map_c[t] || !p->ele_map_t[t]) break;
      int ne = p->ele_map_c[t][k][e];
      int nt = p->ele_map_t[t][k][e];
      // The order of tests matters: nt must be a 2D type before it may index ne and visited.
      if (ne < 0 || !is_2d(nt) || ne >= p->ne[nt] || visited[nt].empty() || visited[nt][static_cast<size_t>(ne)]) continue;
      // A collapsed edge has no direction to compare. The neighbour stays unvisited and can still
      // be reached through another side.
      if (a == b) continue;
      if (edge_in_same_direction(a, b, ne, nt, slot) == 1) flip_2d_element_order(ne, nt, slot);
      visited[nt][static_cast<size_t>(ne)] = 1;
      if (st_push(ne, nt) != 1) {
        st_free();
        return 5;
      }
      ++reached;
    }
  }
  if (reached == total)
    printf("All 2D elements reordered for part %d\n", p->gui_part_num);
  else
    printf("%d elements in non-contiguous portions of part %d not reordered\n", total - reached, p->gui_part_num);
  fflush(stdout);
  st_free();
  return 0;
}

// Redirects the connectivity of nodes that coincide within tol on each axis separately;
// coordinates and node count stay as they are. Every node pair may be compared, so cost grows with
// the square of the node count.
int rm_shared_coords_in_part_conn(int client, float tol) {
  int slot = find_part(client);
  PART* p = part_at(slot);
  if (!p || !p->coords) return -1;
  int n = p->nnode;
  int* newnode = static_cast<int*>(cx_alloc_should_fail() ? nullptr : calloc(static_cast<size_t>(n) + 1, sizeof(int)));
  if (!newnode) {
    Cx_err = CXE_MEMORY;
    cx_report_error("newnodes", "main", __LINE__, D1CALLOC_FAILED, ENOMEM);
    DISPERR("E>rm_shared_coords_in_part_conn: D1CALLOCing newnodes.\n");
    return -1;
  }
  // Nodes count from 1, hence n + 1 entries. Each starts mapped to itself, and newnode[j] != j
  // marks a node already merged into a lower one.
  for (int i = 0; i <= n; ++i) newnode[i] = i;
  float** x = p->coords;
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      if (newnode[j] != j) continue;
      if (std::fabs(x[0][j] - x[0][i]) <= tol && std::fabs(x[1][j] - x[1][i]) <= tol &&
          std::fabs(x[2][j] - x[2][i]) <= tol)
        newnode[j] = i;
    }
  for (int t = 0; t <= Hex20; ++t) {
    if (!p->ele_con[t]) continue;
    for (int e = 0; e < p->ne[t]; ++e)
      for (int k = 0; k < Conmany[t]; ++k) {
        int v = p->ele_con[t][e][k];
        // Entries outside 0 to n are left alone, since newnode has no element for them.
        if (v >= 0 && v <= n) p->ele_con[t][e][k] = newnode[v];
      }
  }
  free(newnode);
  return 1;
}

// "order 2d part": a count, then that many client part numbers.
int order_2d_part_comm() {
  int n = 0;
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  static int list[MAXPART];
  int got = 0;
  if (ccrinn(Isockt, 1, list, MAXPART, &got) < 0) return -1;
  // Unknown part numbers are skipped, and a part that cannot be ordered does not stop the ones
  // after it.
  for (int k = 0; k < got; ++k) {
    int slot = find_part(list[k]);
    if (slot >= 0) order_2d_part(slot);
  }
  return 0;
}
