// The comparative query: another data set's variable sampled at the nodes of this data set's
// parts, either asked of a peer server over a server-to-server link ("get compq points") or
// searched in this server's own parts (peer index -1). One side sends the part's nodes in
// batches, the other locates each point, interpolates the variable and answers six value rows.
// Main thread only: the buffers, last hits and the answering side's time record are
// process-wide and belong to one query at a time.
#pragma once

#include "model/part.h"
#include "server/peers.h"

inline constexpr int COMPQ_POINT_ROWS = 3;   // x, y, z of a batch

// Kinds of a batch answer, also the rows that carry values (kind 7: six rows).
inline constexpr int COMPQ_NONE = 0;         // no point of the request located: nothing to store
inline constexpr int COMPQ_SCALAR = 1;
inline constexpr int COMPQ_COMPLEX_SCALAR = 2;
inline constexpr int COMPQ_VECTOR = 3;
inline constexpr int COMPQ_COMPLEX_VECTOR = 6;
inline constexpr int COMPQ_TENSOR = 7;

// Mode bits of a request: the first part prepares, the last one finishes.
inline constexpr int COMPQ_PREPARE = 1;
inline constexpr int COMPQ_FINISH = 2;

// Interpolation flags: which locations a variable may have.
inline constexpr int COMPQ_NODE_VARS = 4;
inline constexpr int COMPQ_ELEM_VARS = 1;

// Point rows (3 x COMPQ_MAX_POINTS) and value rows (6 x COMPQ_MAX_POINTS), each a row pointer
// into one block; column i is point i of the current batch.
extern float* CompQ_pts[COMPQ_POINT_ROWS];
extern float* CompQ_vals[COMPQ_VALUE_ROWS];
extern int CompQ_allocated;

// Zeroes both buffers and sets CompQ_allocated.
void alloc_compq_buffers();

// Rows of CompQ_vals that carry values under a kind; 0 for a kind that stores nothing.
int compq_kind_rows(int kind);

// Every node of v's per-node storage on the part from node `from` on undefined; the storage is
// then defined and flagged, with v, as holding undefined values.
void compq_undefined_from(PART* part, int v, int from);

// Samples variable `other` (a slot on the peer at Csockt position `link`, or on this server for
// link -1) at every node of the part into v's per-node storage there, flagging undefined values
// on the part storage and on v. mode: 1 first part of a query, 2 last, 3 only, 0 between. 1 when
// every node was answered; -1 when the link is not open or failed on the way (the nodes not yet
// stored are then undefined) or the part holds no per-node storage of v.
int query_points_in_case(int mode, int other, int v, PART* part, int link);

// Serves one "get compq points" request arriving on connection `link` (its command string
// already read). 1 when answered; -1 when the link failed or the request is malformed.
int find_point_value(int link);

// Locates the first `count` points of CompQ_pts in this server's parts (preparing the search on
// the first batch of a first or only part) and fills CompQ_vals; *kind takes the kind of each
// located point and is left as it is when none is located.
void search_compq_points(int mode, int first_batch, int var, int count, int* kind);

// Value of variable `var` inside element (type, elem) of part slot `slot` from the node weights
// (index k + 1 for the element's node k): *kind and the six rows as CompQ_vals holds them. A slot
// without a part sets nothing.
void interp_compq_value(int slot, int elem, int type, const double* weights, int flags, int var, int* kind,
                        float values[COMPQ_VALUE_ROWS]);
