// Cutting single cells at a level: per-primitive case tables, shared cut nodes and polygons.
//
// Every element is cut as one of seven primitives by its corner nodes. The corner values give a
// case index; the case record lists the cut edges polygon by polygon. Each cut edge becomes one
// cut node found through a hash keyed on the edge's lower node, so a point shared by many cells is
// stored once; each polygon becomes a run of cut-node numbers. The cost is one hash walk per cut
// and, in normal mode, one chain walk per polygon to drop the second copy of a shared face.
//
// The working lists are process-wide, main-thread only, grow-only until free_all_isosurf_lists.
#pragma once

#include <cstddef>
#include <cstdint>

struct PART;

// Primitive numbers.
inline constexpr int ISO_BAR = 0;
inline constexpr int ISO_TRI = 1;
inline constexpr int ISO_QUA = 2;
inline constexpr int ISO_TET = 3;
inline constexpr int ISO_PYR = 4;
inline constexpr int ISO_PEN = 5;
inline constexpr int ISO_HEX = 6;
inline constexpr int ISO_PRIMS = 7;

inline constexpr int ISO_MAX_CUTS = 12;   // a hexahedron has 12 edges
inline constexpr int ISO_MAX_POLYS = 4;   // most polygons of any case
inline constexpr int ISO_MAX_CORNERS = 8; // corner nodes of a hexahedron
inline constexpr int ISO_FACET_K = 14;    // polygons of 0..13 corners are triangulated

struct ISOLUT_BASIS {
  const char* name;
  int32_t corners;
  int32_t cases;
  int32_t most_cuts;
  int32_t most_polys;
};
extern const ISOLUT_BASIS Isolut_basis[ISO_PRIMS];

// One case: its cuts listed polygon by polygon in corner order; left is the set bit, right clear.
struct ISOLUT_CASE {
  int32_t ncuts;
  int32_t npolys;
  int32_t nverts[ISO_MAX_POLYS];
  int32_t left[ISO_MAX_CUTS];
  int32_t right[ISO_MAX_CUTS];
};
// Prim[p] holds Isolut_basis[p].cases records.
extern const ISOLUT_CASE* const Prim[ISO_PRIMS];

// Case bit i of primitive p stands for local element node V2m[p][i].
extern const int32_t* const V2m[ISO_PRIMS];

// Element type rows {type, corner nodes, primitive}; Iso_etype_row maps a type to its row.
struct ISO_ETYPE {
  int32_t type;
  int32_t corners;
  int32_t prim;
};
inline constexpr int ISO_ETYPES = 14;
extern const ISO_ETYPE Iso_etype_prim[ISO_ETYPES];
extern const int32_t Iso_etype_row[16];

// Triangulation of a polygon of K corners.
struct ISO_FACET {
  int32_t ntri;
  int32_t tri[ISO_FACET_K - 2][3];
};
extern const ISO_FACET Facet[ISO_FACET_K];

using CaseIndexFn = int (*)(int prim, float level, const float* values);
extern const CaseIndexFn Case_index[ISO_PRIMS];
int bar_case_index(int prim, float level, const float* values);
int tri_case_index(int prim, float level, const float* values);
int qua_case_index(int prim, float level, const float* values);
int tet_case_index(int prim, float level, const float* values);
int pyr_case_index(int prim, float level, const float* values);
int pen_case_index(int prim, float level, const float* values);
int hex_case_index(int prim, float level, const float* values);

// Building the tables from the face-joining rule (TRI, QUA, TET are written out and checked).
// Fills out[0 .. 2^corners - 1]; returns the number of cases.
int isolut_generate_cases(int prim, ISOLUT_CASE* out);

// ---- Working lists.
struct ISONODE_LIST {
  int32_t a;      // lower node of the cut edge, or the node the cut is snapped to
  int32_t b;      // the other end
  float t;        // from a toward b
  int32_t ppoly;  // first polygon whose smallest corner is this node, 0 none
};
struct ISOPOLY {
  int32_t next;   // next polygon starting at the same cut node, 0 none
  int32_t first;  // first corner in Isoconns
};
struct ISONODE_ENTRY {
  int32_t node;
  int32_t next;
};
struct ISONODE_HASH {
  ISONODE_ENTRY* entries;
  int32_t limit;
  int32_t nalloc;
  int32_t* heads;
  int32_t nbuckets;  // always odd
  int32_t nheads;
};

extern ISONODE_LIST* Isonodes;  // numbered from 1
extern int N_isonodes;
extern int M_isonodes;
extern ISOPOLY* Isopolys;       // numbered from 1; record N_isopolys + 1 ends the last
extern int N_isopolys;
extern int M_isopolys;
extern int32_t* Isoconns;
extern int N_isoconns;
extern int M_isoconns;
extern int N_isotries;
extern int Isochunk;
extern ISONODE_HASH Isonode_hash;

int alloc_isonode_list(int n);
int init_isopoly_list(int n);
// As init_isopoly_list, but the next fields are left for the caller to clear.
int size_isopoly_list(int n);
int init_isoconn_list(int n);
int init_isonode_hash_memry(int n);
int init_isonode_hash_table(int n);
void free_isonode_list();
void free_isopoly_list();
void free_isoconn_list();
void free_isonode_hash_lists();
void free_all_isosurf_lists();

// One cut normalised as the cut-node hash keys it: a snapped cut sits on its node a with t 0,
// an unsnapped one has a < b.
struct ISO_CUT {
  int32_t a;
  int32_t b;
  float t;
  int32_t snap;
};
inline ISO_CUT iso_normal_cut(int a, int b, int snap_a, int snap_b, float t) {
  if (!snap_a && (snap_b || b < a)) {
    const int x = a;
    a = b;
    b = x;
    t = 1.0f - t;
    snap_a = snap_b;
  }
  if (snap_a) t = 0.0f;
  return ISO_CUT{a, b, t, snap_a};
}
// Case index of a cell and its cuts in table order, normalised; cuts has ISO_MAX_CUTS entries.
int iso_cell_cuts(int prim, float level, const int* nodes, const float* values, ISO_CUT* cuts);
// Element type, row and corner nodes of list cell `cell` of part `slot`; nodes is scratch for a
// structured cell (20 entries). False when a structured cell has no corner nodes.
bool iso_cell_corners(int slot, bool structured, int cell, int* etype, int* row, const int** corners, int* nodes);

// Before cutting the cell at span[at] of an unstructured part, asks the memory for what later
// cells need, a stage per step of indirection: the connectivity row pointer, the row, the corner
// values. The walk is bound by these loads, not by the arithmetic.
void iso_prefetch_ahead(const PART* part, const float* val, const int* span, size_t n, size_t at);

// A polygon's corners made unique for normal mode into v: rotated to its smallest cut node, runs
// of one node collapsed; the corner count, 0 when nothing is left to keep (one corner, or two of
// a volume cell).
// Inline: the pooled polygon pass calls them for every polygon.
inline int iso_unique_corners(const int* in, int n, bool volume, int* v) {
  int lo = 0;
  for (int i = 1; i < n; ++i)
    if (in[i] < in[lo]) lo = i;
  int k = 0;
  v[k++] = in[lo];
  // Walked from lo around to lo - 1 without a division per corner.
  for (int i = lo + 1; i < n; ++i)
    if (in[i] != v[k - 1]) v[k++] = in[i];
  for (int i = 0; i < lo; ++i)
    if (in[i] != v[k - 1]) v[k++] = in[i];
  if (k == 1) return 0;
  while (k > 1 && (v[k - 1] == v[0] || v[k - 1] == v[k - 2])) --k;
  if (k < 2 || (k == 2 && volume)) return 0;
  return k;
}
// Stored polygon of k corners equals v in the same or the reverse direction from corner 0.
inline bool iso_same_polygon(const int32_t* stored, int k, const int* v) {
  for (int j = 1; j < k; ++j)
    if (stored[j] != v[j] && stored[j] != v[k - j]) return false;
  return true;
}

int hash_isonode(int a, int b, int snap_a, int snap_b, float* t, int* num);
int append_isopolys(int keep_parent, int etype, int row, int prim, int cas, const int* cutnodes);
int append_unique_isopolys(int keep_parent, int etype, int row, int prim, int cas, const int* cutnodes);
int lookup_isopolys(int mode, int keep_parent, int etype, int row, int cell, int pos, int prim, float level,
                    const int* nodes, const float* values);
int create_isopolys(int mode, int keep_parent, int slot, int var, int first, int last, int nspan, float level);
