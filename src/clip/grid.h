// Grid clip: a c x d lattice of samples on a parallelogram becomes a part of quad4 (and, where the
// lattice crosses the parents' boundary, tria3) elements carrying the parents' variables.
//
// Passes: sample the lattice row by row, each point located by walking from the previous hit;
// count the lattice edges whose ends differ in the in flag (cut edges); give every cut edge one
// boundary node by bisection along the edge down to Machine_Eps, kept in hash table 0 by its end
// pair; emit each cell's rows from the case table; number the kept nodes in order and move them
// down in place; locate each element's centre for the per-element values. The cost is one walk
// step or two per sample plus one location per halving of every cut edge.
//
// This header also holds what the line and box clips share with the grid: the running point
// location, the parents' search preparation and the one value-transfer rule. Main thread only;
// the builders use T_NID (flagin), hash table 0 and Search_global_time.
#pragma once

#include <cstdint>

struct PART;
struct PVAR;

inline constexpr int CLIP_WEIGHTS = 21;  // node weights 1..20 of a location, entry 0 unused

// Outcome of the last location call and where it was.
struct CLIP_LOC {
  int found;  // 1 when the last call located its point
  int part;   // parent slot
  int elem;
  int type;
  double weights[CLIP_WEIGHTS];
};

// A location that has found nothing yet.
void clip_loc_reset(CLIP_LOC* loc);

// prev 0: search_global; otherwise search_from the given element with the global fall-back. No
// variable, no exit normal, the parts themselves, search bracket 0. 1 when found.
int locate_clip_point(int prev, const float point[3], int nparts, const int* plist, int* part, int* elem, int* type,
                      double* weights, int exact);
// The same on a running record: it starts from the last outcome and becomes the new one.
int clip_locate(CLIP_LOC* loc, const float point[3], int nparts, const int* plist, int exact);

// Slots of the listed client numbers that have one, in list order; every unstructured one gets
// its neighbour map. Returns the count written (slots holds at least nclients entries).
int clip_parent_slots(int nclients, const int* clients, int* slots);
// Rebuilds the parents' search structures when never built for a static geometry or when a
// moving geometry's time (of `var`'s time set, the model's below 1) differs from the last
// rebuild; otherwise builds the missing ones only.
void prepare_clip_search(int nparts, const int* slots, int var);

// Bisection of the segment from the inside point a (located at *loc) to the outside point b down
// to Machine_Eps: out is the last located point, always inside. *loc ends at its element.
void clip_bisect(const float a[3], const float b[3], float out[3], int nparts, const int* plist, CLIP_LOC* loc);

// Flags of what is carried: per-element and per-node variables. Outside realtime mode the active
// lists are rebuilt first (nothing is carried when that fails).
void find_clip_var_locations(int realtime, int var, int* elem_flag, int* node_flag);
// The one variable realtime mode carries: a slot of 0 or more holding an active non-constant.
bool clip_realtime_var(int var);
// Storage on the part for every carried variable at its own location, for its current counts;
// zeroed with `zero`. 1, or -1 after the allocator's report.
int alloc_clip_var_storage(int slot, int realtime, int var, int zero);

// Header fields of a sampled or selected clip part: client number, kind, description, file
// numbers 0, unstructured, dimensionality 1 until set_twod.
void set_clip_part_header(PART* p, int id, int kind, const char* description);

// Value transfer, one rule for every clip: a parent holding the variable gives its value and the
// defined flag (an undefined value also raises the has-undefined flag); one without it gives the
// undefined value of the type and the has-undefined flag. Tensors move T11..T23 and the other
// three floats become 0; complex scalars and vectors move their imaginary part alike.
// pslot -1 (no location) gives the undefined values with the flag.
// One value of a variable of `type` into dst (and dst_im when complex); held false (or no src)
// writes the undefined value. The flags go to `target`.
void clip_put_value(PVAR* target, int type, float* dst, float* dst_im, const float* src, const float* src_im,
                    bool held);
void set_grid_node_values(int node, int realtime, int pslot, int elem, int type, const double* weights, int slot,
                          int var);
void set_grid_elem_values(int row, int realtime, int pslot, int elem, int type, const double* weights, int slot,
                          int var, int eltype);
void copy_node_values(int realtime, const PART* source, PART* target, int target_node, int source_node, int var);

// Moves the coordinates and carried per-node values of every node whose map entry (1..nnode) is
// nonzero to that number (never above its own), and sets the node counts to the kept count.
void compact_grid_nodes(int slot, const int32_t* map, int realtime, int var);
// Rewrites the connectivity rows of one type through the map.
void renumber_clip_rows(PART* part, int type, const int32_t* map);

// Builds or rebuilds the grid clip part "Clip_grid" (kind 2) of client number `id`; c and d
// below 2 count as 2. P0, P1, P2 move to Zomp2d_zval in a planar model. Nothing at all when no
// listed part exists.
void build_plane_part(int nparents, const int* parents, int id, int c, int d, float* p0, float* p1, float* p2,
                      int realtime, int var);

// One build's state, shared by its steps.
struct GRID_BUILD {
  int slot;      // the grid part
  int id;        // its client number
  int c, d;      // samples per direction
  int realtime;
  int var;
  int elem_flag;  // per-element variables carried
  int node_flag;  // per-node variables carried
  int nparents;
  const int* parents;  // parent slots
  CLIP_LOC run;        // sampling
  CLIP_LOC run2;       // counting, boundary nodes, cells, element centres
  uint8_t* diag;       // per diagonal cell in cell order: 1 when its centre was found
  int64_t ndiag;
};

// Steps of a build, open for their tests. setup_grid_part: 0, or 1 when an allocation failed.
int setup_grid_part(GRID_BUILD* g, float* p0, float* p1, float* p2);
// One boundary node per cut edge, from number c*d + 1 on, entered in the edge table.
void make_grid_edge_nodes(GRID_BUILD* g);
// Bisection along a lattice edge (see clip_bisect); returns 1.
int bisect_boundary_point(const float a[3], const float b[3], float out[3], int nparts, const int* plist,
                          CLIP_LOC* loc);
// Rows of cell k from the case table, appended at *nquad and *ntria; *next_diag walks the
// recorded diagonal outcomes.
void make_grid_cell_elements(GRID_BUILD* g, int k, int* nquad, int* ntria, int64_t* next_diag);
