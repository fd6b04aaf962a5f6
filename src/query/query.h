// The query folder: dataset and part information, picks, probes, histograms, values over time,
// comparisons between servers.
//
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

// ---- Values at a point, a node or an element, and the point worker of probes and histories ----

#include "elements/walk.h"
#include "query/pick.h"

// Value table rows by kind: the count is both the kind and the rows it fills.
inline constexpr int QCOUNT_SCALAR = 1;
inline constexpr int QCOUNT_COMPLEX_SCALAR = 3;   // complex real, imaginary, own value
inline constexpr int QCOUNT_VECTOR = 4;           // x, y, z, magnitude
inline constexpr int QCOUNT_COMPLEX_VECTOR = 10;  // real xyz, imaginary xyz, own xyz, own magnitude
inline constexpr int Tensor_symm_6 = 6;           // T11 T22 T33 T12 T13 T23

// Gatherers: column u of values (rows 0..9) and counts[u] for variable vars[u]; at most
// QUERY_MAX_VARS variables. A slot without a part leaves everything untouched. Weights are
// doubles from index 1 as the point locator gives them; mask: 4 per-node, 1 per-element.
void get_var_vals(int slot, int elem, int type, const double* weights, int mask, int nvars, const int* vars,
                  int* counts, float (*values)[QUERY_MAX_VARS]);
void get_node_var_vals(int slot, int node, int nvars, const int* vars, int* counts,
                       float (*values)[QUERY_MAX_VARS]);
void get_elem_var_vals(int slot, int elem, int type, int nvars, const int* vars, int* counts,
                       float (*values)[QUERY_MAX_VARS]);

// Stable reorder of part slots: parts with 3-D elements first.
void put_3D_parts_first(int nparts, int* plist);
// Node of the measured-particle part carrying particle id; 1 when found with a file node other
// than -1, else 0 (node and file node -1 when the id is absent).
int meas_id_to_node(int id, int* node, int* file_node);

// The point worker's last location, shared by every command that uses it.
extern QUERY_HIT Last_query_hit;

// Values of listed variables at one point of the listed client parts. Scalars give their real
// value, vectors the weighted sum of x, y, z (all weights 0: the magnitude), tensors the weighted
// sum of their six components (all 0: the root of the sum of squares). new_point: search
// globally; search_again: walk from the last hit; neither (fixed geometry): reuse the last hit.
// The work arrays hold 2 floats per scalar, 6 per vector and 6 per tensor. 1 when located (with
// *client_out set), else 0 with every result Undef_value.
int query_points_values(const float xyz[3], int nscal, const int* scal, int nvec, const int* vec,
                        const float vweights[3], int nten, const int* ten, const float tweights[6],
                        float* scal_res, float* vec_res, float* ten_res, float* scal_work, float* vec_work,
                        float* ten_work, int new_point, int search_again, int nparts, const int* clients,
                        int* client_out);
// The worker's search for a later point of a command in unchanged geometry, in a search slot of
// the caller's: a walk from the hit h, or a global search when h is not valid; h takes the answer.
// The listed slots' structures and maps must already be built (by the command's first point).
bool query_walk_again(float x, float y, float z, int nslots, const int* slots, QUERY_HIT& h, int search_slot);
// query_walk_again a move at a time, for a caller with other points in hand: begin, then step
// until it returns true (found then set), asking between steps with search_walk_ask(run.walk, stage)
// for what the next one reads. The same searches and answer as query_walk_again. h and run stay
// in place until the walk has ended.
struct QUERY_WALK {
  SEARCH_WALK walk;
  double vec[3];
};
bool query_walk_begin(float x, float y, float z, int nslots, const int* slots, QUERY_HIT& h, int search_slot,
                      QUERY_WALK& run, bool* found);
bool query_walk_step(QUERY_WALK& run, QUERY_HIT& h, bool* found);
// The worker's results for a located hit (valid 0: every result Undef_value, 0 returned). Reads
// only, so pool threads may call it with work arrays of their own.
int query_hit_values(const QUERY_HIT& h, int nscal, const int* scal, int nvec, const int* vec,
                     const float vweights[3], int nten, const int* ten, const float tweights[6], float* scal_res,
                     float* vec_res, float* ten_res, float* scal_work, float* vec_work, float* ten_work);
