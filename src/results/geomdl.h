// Geometry download: per-part counts, node coordinates and the drawn polygons of each part in
// its representation mode, as a stream of node references cut into chunks of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PART;

inline constexpr int LOADP_MAX_PARTS = 5000;   // parts in one "loadp_many" request
inline constexpr int CHUNK_MAX_POLYS = 10000;  // polygon starts per chunk
inline constexpr int CHUNK_MAX_REFS = 50000;   // node references per chunk (a longer n-sided row goes alone)

inline constexpr int MAX_CELL_NODES = 8;        // nodes of a structured cell
inline constexpr int MAX_DEGEN_FACES = 7;       // faces of a collapsed hexa8 cell
inline constexpr int MAX_DEGEN_FACE_NODES = 4;  // nodes of one such face

// Rows of an element array that can be read: the count, or 0 without rows.
inline int drawn_rows(int32_t count, int32_t* const* rows) { return count > 0 && rows ? count : 0; }
// Node count of an n-sided row as far as its row holds nodes.
int nsided_row_count(const PART* p, const int32_t* row);
// The polygons a collapsed cell of an iblanked part draws, given the cell's nodes as
// structured_cell_nodes gives them: a quad4 cell one, a hexa8 cell one per face the collapse
// leaves, a bar2 cell none. Their nodes go back to back into `nodes` (room for MAX_DEGEN_FACES x
// MAX_DEGEN_FACE_NODES), their node counts into `counts`; returns the polygon count.
int collapsed_cell_polygons(const PART* p, int cell, const int* cell_nodes, int* nodes, int* counts);

// What a part sends in a resolved mode, summed in 64 bits.
struct GEOM_COUNTS {
  int64_t refs = 0;
  int64_t polys = 0;
  int64_t nodes = 0;
};
GEOM_COUNTS part_geom_counts(int slot, int mode);

// The same in ints for the value downloads: 1, or -1 (counts 0, Cx_err 8) when a count passes
// the int range or the slot holds no part.
int count_part_geom_entities(int slot, int mode, int* nrefs, int* npolys, int* nnodes);

// The polygon stream of one part in a resolved mode: chunks (k, k starts, the chunk's
// references), then int 0. 0, or -1 when the link broke.
int send_part_polygons(int link, int slot, int mode);

// Node count of a part in a drawn mode (border, feature, box or full).
struct PART;
int64_t part_mode_nodes(const PART* p, int drawn);

// Visits the elements a full-drawn structured, iblanked or n-sided part draws, in the order of
// its polygon stream: visit(ctx, type, index, polygons) for each cell or n-sided row that draws
// at least one polygon. Nothing is visited for any other part.
void for_each_drawn_cell(int slot, void (*visit)(void* ctx, int type, int index, int polys), void* ctx);

// A float array as ccsfln sends it. On a link of this machine's float format the count rides in
// the first piece and the rest goes out in pieces: a lone 4-byte write ahead of bulk data can
// leave a TCP link waiting on a delayed acknowledgement.
bool send_floats(int link, const float* values, int n);

// Reads an int array (its count, then the values one by one, so that any count is consumed
// whole), keeping the first `keep` values; false when the link broke.
bool recv_int_list(int link, std::vector<int>& out, size_t keep);

// Handler of "loadp_many".
int part_load_many();
