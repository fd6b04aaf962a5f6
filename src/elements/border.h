// Border representation of a part: the element sides no other element of the part shares, plus
// the part's own points and bars (and, for a part with 3D elements, its own 2D elements).
//
// Passes of the serial build: (1) gather - every side of every visited element is hashed in
// hash table 0 under its sorted corner numbers, the bucket being the smallest number itself; a
// side met again cancels the pending one, so the odd occurrences remain; (2) with Better_Border,
// a quad side covered by two pending triangles is dropped with them; (3) fill_border - count the
// remaining sides per border type, write the rows, flag the nodes they use (F_flag), number
// those nodes in ascending order (F_tran, border_map) and rewrite the rows in border numbers.
// The cost is one chain walk per side; nothing is sorted. Main thread only; not re-entrant.
#pragma once

#include <cstdint>
#include <functional>

struct PART;

// Parent type of a side of a collapsed structured cell: this plus the side's node count.
inline constexpr int BORDER_DEGEN_CODE = 90;
inline constexpr int BORDER_MAX_SIDES = 6;       // sides per element type (hexahedra)
inline constexpr int BORDER_MAX_SIDE_NODES = 8;  // nodes of the longest side row (quad8 face)

// Side row of the border's own side table: local nodes, how many lead the row as corners (the
// key), and the border element type the row is written as.
struct BORDER_SIDE {
  int32_t nodes;    // entries of `local`
  int32_t corners;  // leading corner entries that make the key
  int32_t btype;    // border element type 1..6
  int32_t local[BORDER_MAX_SIDE_NODES];
};
// Sides of element type t, and their count (0 for points, bars and n-sided elements).
const BORDER_SIDE* border_sides(int type, int* count);

// Key of a side: its smallest corner number (the bucket) and up to two (three with `better`)
// further distinct numbers; the third negated on a four-corner side so it never matches a
// triangle. Serial and parallel gathers share it.
struct BORDER_KEY {
  int32_t bucket, k2, k3, k4;
};
BORDER_KEY border_side_key(const int* corners, int n, bool better);

// Receives each side the gather meets: corner numbers, face code, element; false stops the visit.
using BorderSideSink = bool (*)(void* ctx, const int* corners, int n, int code, int elem);
// Element types the gather visits in a part (a structured part: its cell type), in order, with
// their element (cell) counts; returns how many.
int border_visited_types(const PART* p, int types[], int counts[]);
// Visits the sides of elements first..last of `type` of the part in `slot`; false when the sink
// stopped it. Safe on pool threads: it only reads the part.
bool visit_border_sides(int slot, int type, int first, int last, BorderSideSink sink, void* ctx);

// Builds the border of the part in `slot` afresh: on the pool with two or more pool threads,
// serially otherwise. Whatever cannot be had (hash entries, working arrays, rows) leaves no
// partial border: every count and nbord_nodes end 0.
void create_border(int slot);
// The serial build alone (also what a failed parallel build falls back to).
void create_border_serial(int slot);
// Output step over the serial side table of the last gather.
void fill_border(int slot);
// Output step over any store of pending sides: `walk` hands every pending side (face code,
// element) to its visitor, bucket by bucket from 1 to nnode, and returns false when the visitor
// did; it is walked twice.
using BorderSideVisit = std::function<bool(int code, int elem)>;
void fill_border_sides(int slot, const std::function<bool(const BorderSideVisit&)>& walk);

// Parent of border element k (types bar2..quad8 counted in type order).
void pack_elem_border_map(PART* part, int k, int type, int elem);
void unpack_elem_border_map(const PART* part, int k, int* type, int* elem);

// Clears every border count and the border-node count (arrays stay for reuse).
void clear_border_counts(PART* part);
