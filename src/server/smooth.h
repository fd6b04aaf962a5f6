// Per-node averaging of vectors (smoothed normals). One instance for the process, main thread
// only: smooth_begin, any number of smooth_add, smooth_them, then the getters. The storage only
// grows and is kept until smooth_end, so repeated uses of no more nodes allocate nothing.
// Slots are 0 to n for n nodes, matching the 1-based node numbers of parts.
#pragma once

#include <cstdint>

extern int Smooth_size;         // slots held, 0 when nothing is held
extern float** Smooth_sums;     // a float triple per slot, one block
extern int16_t* Smooth_counts;  // vectors added per slot

// Slots 0..n ready and zeroed: 1; 0 when memory failed (reported, nothing held).
int smooth_begin(int n);
void smooth_add(const float* v, int node);
// smooth_add of v for each of the m nodes in order that lies in 1..last (the others are passed
// over without a report): one call per element instead of one per node.
void smooth_add_nodes(const float* v, const int32_t* nodes, int m, int last);
// smooth_add_nodes of the vector (n[0][l], n[1][l], n[2][l]) with the k nodes of rows[l], for
// l = 0..m - 1 in order: one call for a run of elements.
void smooth_add_rows(const float* const* n, const int32_t* const* rows, int m, int k, int last);
// Every counted slot 0..n becomes the unit mean direction ((0, 0, 0) when the mean is shorter
// than Machine_Eps); counts stay. Returns n + 1.
int smooth_them(int n);
// smooth_them(n), then every node 1..n copied into rows[0..2][node] as smooth_get_by_node gives
// it ((0, 0, 0) for a node without contributions), in the same pass. Returns n + 1.
int smooth_them_into(int n, float* const* rows);
// Copies the node's slot; returns its count.
int smooth_get_by_node(float* out, int node);
// Copies the slots of m listed nodes into m triples; returns m.
int smooth_get(int m, const int* nodes, float* out);
void smooth_end();
