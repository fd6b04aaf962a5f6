// Feature-line representation of a part: the edges where its surface folds by at least the
// feature angle, its free surface edges and its own points and bars, with a parent map back to
// the part's elements; and the feature buffer table FB of grow-only working arrays it shares
// with the border build.
//
// Passes of a build: (1) one unit normal per walked face (own 2D elements or structured surface
// cells into F_regnorm, border faces of a volume part into F_bordnorm); (2) the edge walk - every
// face edge is looked up in a bucket addressed by its lower node; the first face records it, a
// later face compares its normal with the recorder's and drops the entry when they differ by
// less than the angle; (3) build_feature_elements writes the remaining entries bucket by bucket
// (lower node ascending, chain in recording order), then the part's own points and bars, and
// numbers the used nodes in ascending part-node order. Cost: one chain walk per edge, nothing is
// sorted. Main thread only; not re-entrant.
#pragma once

#include <cstdint>

#include "server/tempmem.h"

struct PART;

inline constexpr int FB_NORMAL_TYPES = 4;  // face types tria3, tria6, quad4, quad8 (index type - 3)

// The feature buffer table; written by fbt_alloc only, read by the feature and border builds.
struct FBT {
  TaSlot<int32_t> F_flag;                 // per part node: used by the representation being built
  TaSlot<int32_t> F_tran;                 // per part node: its number in that representation
  TaCoord F_bordnorm[FB_NORMAL_TYPES];    // unit normal per border face, by face type
  TaCoord F_regnorm[FB_NORMAL_TYPES];     // per own face (n-sided: index 0; structured cells: 2)
};
extern FBT FB;

inline constexpr int FBT_FLAG = 0;      // kinds of fbt_alloc
inline constexpr int FBT_TRAN = 1;
inline constexpr int FBT_BORDNORM = 2;
inline constexpr int FBT_REGNORM = 3;

// Sizes one FB array to at least `count` entries (rows of three floats for kinds 2 and 3, `index`
// 0..3 picking the face type). With `zero` the first count entries are zero on return; without
// it only the new ones are. 1 when ready, -1 after the reports (a failed growth keeps the old
// array and its capacity), 0 for any other kind or index.
int fbt_alloc(int kind, int index, int count, int zero);
// Gives back every FB array (tests that make every allocation again).
void fbt_release();

// Builds the feature representation of the part in `slot` afresh (a volume part first gets its
// border when it has none). With a non-zero `factor` the normals are taken on coordinates
// displaced by factor times the per-node vector `var`. Returns 1 when the part has a
// representation afterwards, 0 otherwise. Failures leave no representation (counts and
// feature_nnode 0) but for a failed edge table, which keeps the old one.
int create_feature(int slot, float angle, int var, float factor);
// Fills F_bordnorm (border 1) or F_regnorm (border 0) for the part; 1, or -1 when an array
// cannot be had.
int feature_face_normals(int slot, int border, int var, float factor);
// Turns the edge table of the last create_feature on `slot` into its representation.
void build_feature_elements(int slot);

// Last step of the border and feature builds: numbers the part nodes flagged in F_flag 1, 2, ...
// in ascending order into map (entries 1..flagged, map[0] = 0) and F_tran, and rewrites rows
// 0..counts[t]-1 of each type t through F_tran. false after the F_tran message.
bool fb_number_flagged_nodes(int nnode, int32_t* map, int32_t** const* rows, const int* counts, int ntypes);

// Parent element of feature element k, numbered over the types in order (points first).
void pack_elem_feature_map(PART* part, int k, int type, int elem);
void unpack_elem_feature_map(const PART* part, int k, int* type, int* elem);
// The number of row `row` of feature type `type` in that numbering.
int feature_elem_number(const PART* part, int type, int row);
