// Zomp readers (data formats 5 and 6): the model record both readers load a whole model into,
// the bank store of variable-length node and face lists, the translation of parts that hold
// global node numbers into parts of their own nodes, and the version-4 geometry reader with its
// polygons, solids and label parts.
//
// Main thread only: "read geom" and the connectivity re-read of the time-change update.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "server/tempmem.h"
#include "server/widelanes.h"

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

// ---- model record -------------------------------------------------------------------------------

enum T4SlotCode : int {
  T4_COORDS = 0,        // rows of x, y, z, node number i in row i - 1
  T4_LABELS = 1,        // polygon labels; the used-node flags of the translation
  T4_LIST = 2,          // polygon node list, later the solid face list
  T4_ELEM_NODES = 3,    // movie: node count of each element, element numbers from 1
  T4_PART_LIMITS = 4,   // movie: first and last element of each part
  T4_CONN = 5,          // movie: connectivity list
  T4_LABEL_COUNTS = 6,  // rows of T4_COUNT_TYPES ints per label
  T4_POLYGONS = 7,
  T4_SOLIDS = 8,
};
constexpr int T4_SLOT_COUNT = 9;
constexpr int T4_COUNT_TYPES = 15;  // element types point to hexa20 in the label counts

// One polygon: label (12 bits), node count (4 bits) and status (2 bits) in one word.
struct T4_POLYGON {
  uint32_t bits;
  int32_t position;  // bank position of its node count 0-based node indexes
};
constexpr uint32_t T4P_LABEL_MASK = 0xFFFu;
constexpr int T4P_COUNT_SHIFT = 12;
constexpr uint32_t T4P_COUNT_MASK = 0xFu;
constexpr int T4P_STATUS_SHIFT = 16;
constexpr uint32_t T4P_STATUS_MASK = 0x3u;
enum T4PolygonStatus : int { T4P_ELEMENT = 0, T4P_FACE = 1, T4P_REJECTED = 2 };

inline int t4p_label(const T4_POLYGON& p) { return static_cast<int>(p.bits & T4P_LABEL_MASK); }
inline int t4p_count(const T4_POLYGON& p) { return static_cast<int>((p.bits >> T4P_COUNT_SHIFT) & T4P_COUNT_MASK); }
inline int t4p_status(const T4_POLYGON& p) { return static_cast<int>((p.bits >> T4P_STATUS_SHIFT) & T4P_STATUS_MASK); }
inline void t4p_set(T4_POLYGON& p, int label, int count, int status) {
  p.bits = (p.bits & ~(T4P_LABEL_MASK | (T4P_COUNT_MASK << T4P_COUNT_SHIFT) | (T4P_STATUS_MASK << T4P_STATUS_SHIFT))) |
           (static_cast<uint32_t>(label) & T4P_LABEL_MASK) |
           ((static_cast<uint32_t>(count) & T4P_COUNT_MASK) << T4P_COUNT_SHIFT) |
           ((static_cast<uint32_t>(status) & T4P_STATUS_MASK) << T4P_STATUS_SHIFT);
}
inline void t4p_set_status(T4_POLYGON& p, int status) { t4p_set(p, t4p_label(p), t4p_count(p), status); }

// One solid: face count (4 bits), element type (4 bits) and mixed flag (1 bit) in one word.
struct T4_SOLID {
  int32_t label;
  uint32_t bits;
  int32_t position;  // bank position of its face count 0-based polygon indexes
};
constexpr uint32_t T4S_FACES_MASK = 0xFu;
constexpr int T4S_TYPE_SHIFT = 4;
constexpr uint32_t T4S_TYPE_MASK = 0xFu;
constexpr uint32_t T4S_MIXED_BIT = 1u << 8;

inline int t4s_faces(const T4_SOLID& s) { return static_cast<int>(s.bits & T4S_FACES_MASK); }
inline int t4s_type(const T4_SOLID& s) { return static_cast<int>((s.bits >> T4S_TYPE_SHIFT) & T4S_TYPE_MASK); }
inline bool t4s_mixed(const T4_SOLID& s) { return (s.bits & T4S_MIXED_BIT) != 0; }
inline void t4s_set(T4_SOLID& s, int faces, int type, bool mixed) {
  s.bits = (static_cast<uint32_t>(faces) & T4S_FACES_MASK) | ((static_cast<uint32_t>(type) & T4S_TYPE_MASK) << T4S_TYPE_SHIFT) |
           (mixed ? T4S_MIXED_BIT : 0u);
}

// The record: slot 0 a block of rows, slots 1..6 ints, 7 and 8 records. Capacities only grow.
struct T4_RECORD {
  TaCoord coords;
  TaSlot<int32_t> ints[7];  // slots 1..6 at index slot - 1 (slot 6: rows x T4_COUNT_TYPES entries)
  TaSlot<T4_POLYGON> polygons;
  TaSlot<T4_SOLID> solids;
};
extern T4_RECORD T4;

inline int32_t* t4_ints(int slot) { return T4.ints[slot - 1].p; }

// Makes a slot hold at least rows entries (slot 0: rows x cols floats; slot 6: rows label rows),
// the requested extent cleared when zero is set. 1, or -1 after the report (Cx_err 1); a failed
// growth keeps the old storage.
int t4_alloc(int slot, int rows, int cols, int zero);
// Frees a slot while Geom_change is 0; otherwise keeps it for the next re-read.
void t4_free(int slot);
// t4_alloc of slot 0 uncleared for a read that reaches its rows only through t4_node_row: a
// fresh block leaves its row pointers unset until t4_index_coords (the same storage and reports).
int t4_alloc_coords_unindexed(int rows, int cols);
// Sets the row pointers t4_alloc_coords_unindexed left unset; nothing when they are set.
void t4_index_coords();
// Row i of slot 0, whether its row pointers are set or not (the rows lie back to back).
inline float* t4_node_row(int64_t i) { return T4.coords.p[0] + i * T4.coords.cols; }

// Global node count of the model the reader holds.
extern int Nnode;

// ---- bank store -----------------------------------------------------------------------------------

// Length of every bank in ints; zeroed by the server core at start-up.
extern int Buflen;

struct BANKBUF {
  int32_t** banks = nullptr;
  int32_t nbanks = 0;
  int64_t next = 0;  // next free position
};
extern BANKBUF Bankbuf;

// Prepares the store for a read of runs up to n ints: 0, or 1 when a bank cannot be had.
int init_bankbuf(int n);
// Appends one zeroed bank: 0, or 1 after the report.
int increase_bankbuf();
// Bank and offset of a position: 0, or 1 with "Error in bankbuf retrieval\n" when that bank
// does not exist.
int locate_bankbuf(int position, int* bank, int* offset);
// Reserves a run of n ints inside one bank: its position, or -1 when n is not 1..Buflen or a
// bank cannot be appended.
int reserve_bankbuf(int n, int* bank, int* offset);
// The n ints at a position, null when the run is not inside an existing bank.
int32_t* bank_run(int position, int n);
// Frees every bank while Geom_change is 0.
void free_bankbuf();

// ---- fixed-width text blocks ----------------------------------------------------------------------

// Bytes of a section of n values, k a line in fields of f characters, each line ended by w
// characters; the newline of a full last line is not counted.
int64_t t4_block_bytes(int64_t n, int k, int f, int w);
// Reads up to bytes into CB (grown as needed): the count read, or -1 when CB cannot hold them.
int64_t t4_read_block(FILE* fp, int64_t bytes);
// Value i of the block in CB.
bool t4_field_int(int64_t i, int k, int f, int w, int32_t* v);
bool t4_field_real(int64_t i, int k, int f, int w, float* v);
// Next integer of free-format text; false at the end of the file or on a word that is no integer.
bool t4_next_int(FILE* fp, int32_t* v);
// Skips the rest of the current line with its newline.
void t4_skip_line(FILE* fp);
// Widens the extents and applies the planar test over the nodes in T4 slot 0.
void t4_extents_and_plane(int nodes);

// t4_extents_and_plane in steps, so that the nodes can be taken while they are read: made once
// the first node is in slot 0, then take(a, z) for each run of quads of nodes (four nodes,
// twelve values: quads a .. z - 1) as it comes, end() once every node is in. The same result
// as t4_extents_and_plane for any cut into runs.
class T4Extents {
 public:
  explicit T4Extents(int nodes);
  void take(int64_t a, int64_t z);
  void end();

 private:
  friend void t4_extents_and_plane(int nodes);
  int nodes_;
  int lanes_ = 0;  // quads of nodes taken in vectors (0: the in-order pass)
#ifdef __SSE2__
  struct Lanes {
    __m128 lo0, lo1, lo2, hi0, hi1, hi2, nan, off;
  };
  bool cols_ok() const;
  Lanes scan(int64_t a, int64_t z) const;
#ifdef CORVEXA_WIDE_LANES
  CORVEXA_WIDE Lanes scan_wide(int64_t a, int64_t z) const;
#endif
  void merge(const Lanes& l);
  __m128 first0_, first1_, first2_;
  bool take_z_ = false;
  float zval_ = 0;
  Lanes all_;
#endif
};


// ---- translation -------------------------------------------------------------------------------

// Gives the parts (all of them, or the one in slot) their own node numbering, coordinates from
// T4 slot 0, node ids, element ids and node map. 0, or 1 when storage cannot be had; the parts
// that still hold global node numbers are then deleted.
int translator4M(int all, int slot);
// The scratch translator4M(all, slot) numbers through, had ahead of it: 1, 0 when it has no part
// to translate, -1 when it would fail before touching a part.
int t4_translation_scratch(int all, int slot);

#ifdef __SSE2__
// Smallest and largest values seen, four lanes at a time (SSE2 has no signed min or max).
struct T4RangeLanes {
  __m128i mn, mx;
  T4RangeLanes(int32_t lo, int32_t hi) : mn(_mm_set1_epi32(lo)), mx(_mm_set1_epi32(hi)) {}
  void take(__m128i x) {
    const __m128i below = _mm_cmplt_epi32(x, mn), above = _mm_cmpgt_epi32(x, mx);
    mn = _mm_or_si128(_mm_and_si128(below, x), _mm_andnot_si128(below, mn));
    mx = _mm_or_si128(_mm_and_si128(above, x), _mm_andnot_si128(above, mx));
  }
  // widens lo and hi to the lanes
  void settle(int32_t* lo, int32_t* hi) const {
    alignas(16) int32_t a[4], b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), mn);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), mx);
    for (int k = 0; k < 4; ++k) *lo = std::min(*lo, a[k]), *hi = std::max(*hi, b[k]);
  }
};
#endif

#ifdef CORVEXA_WIDE_LANES
// The smallest of the lanes of mn and the largest of those of mx.
CORVEXA_WIDE inline void t4_settle_wide(__m256i mn, __m256i mx, int32_t* lo, int32_t* hi) {
  __m128i l = _mm_min_epi32(_mm256_castsi256_si128(mn), _mm256_extracti128_si256(mn, 1));
  __m128i h = _mm_max_epi32(_mm256_castsi256_si128(mx), _mm256_extracti128_si256(mx, 1));
  l = _mm_min_epi32(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2)));
  h = _mm_max_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
  l = _mm_min_epi32(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 3, 0, 1)));
  h = _mm_max_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
  *lo = _mm_cvtsi128_si32(l);
  *hi = _mm_cvtsi128_si32(h);
}
#endif

// Smallest and largest of n values, widening *lo and *hi.
void t4_widen_range(const int32_t* v, int64_t n, int32_t* lo, int32_t* hi);
// The polygon part build notes the range of the node numbers it wrote into a part that had no
// rows before, with their count; the translation of that part takes it instead of reading the
// rows for it. A second note for one slot, or a count that no longer matches, leaves none.
//
// With a bit, the build wrote that part's rows shifted down by lo - 1 and set the bit in
// t4_build_flags for every node they use, so the translation reads neither the rows nor the
// flags of other parts. Such a note must be taken as it was made: the translation fails
// otherwise, as the rows no longer hold global numbers.
void t4_note_built_range(int slot, int32_t lo, int32_t hi, int64_t entries, uint8_t bit = 0);
// The note of a slot, if it matches entries; *bit is the note's bit either way.
bool t4_take_built_range(int slot, int64_t entries, int32_t* lo, int32_t* hi, uint8_t* bit);
// Adds by back to every row entry of the part in slot: the global numbers of a part whose rows
// the build shifted and that is not translated.
void t4_unshift_rows(int slot, int32_t by);
// Forgets every note and clears the build flags of this read.
void t4_forget_built_ranges();
// Parts whose rows one build can write shifted and flagged: one bit of a flag byte each.
constexpr int T4_BUILD_BITS = 8;
// Node flags of Nnode + 1 entries for the build to set in nodes lo .. hi (cleared when the
// notes are forgotten); null when they cannot be had.
uint8_t* t4_build_flags(int32_t lo, int32_t hi);

// Whether every one of n values lies in 1 .. limit. With ends given, each value is taken as |v|
// and, when all are good, the negative ones (run ends of a list) are added to *ends.
bool t4_node_numbers(const int32_t* v, int64_t n, uint32_t limit, int64_t* ends);

// Drops every part of an earlier dataset with its client number.
void t4_drop_all_parts();
// Empties the dataset element-type table.
void t4_clear_type_table();
// Counts one element of a type (0..15) in the dataset element-type table.
void t4_count_type(int type);
// Client number and slot of the part for file number f (first read: a new part; re-read: the
// part of that number, emptied), described "Part %d"; the slot, or -1 when no record can be had.
int t4_label_part(int f, int first);

// ---- version-4 geometry (data format 5) ---------------------------------------------------------

constexpr int ZOMP_LABEL_SLOTS = 5000;  // label to client number table
constexpr int ZOMP4_BAD_DATA = 7;

extern int Label_to_gui[ZOMP_LABEL_SLOTS];
extern int Max_label;
extern int Prev_label_to_gui[ZOMP_LABEL_SLOTS];
extern int Prev_max_label;
// Values per pool thread below which the reader's passes (section reads, translation) stay on
// the calling thread; a variable so that tests can cut small models into slices.
extern int64_t Zomp_pool_min_per_thread;
// Header of the last file: polygons, solids, nodes, polygon-list length, solid-list length.
extern int Zomp4_header[5];

// Polygon records from the labels (slot 1) and the polygon list, read into the start of bank 0
// (one bank longer than the list), whose runs become the node lists in place: 0, 1 memory, 7 a
// list that does not hold the runs its counts announce.
int t4_polygons();
// Solid records from the solid list (slot 2): 0, 1 memory, 7 a bad list.
int t4_solids();
void t4_count_elements();
// Every polygon element into the part of its label: 0, or 1 when a part cannot be had.
int t4_polygon_parts(int first);
// Every used solid as one volume element of its label's part: 0, or 1.
int t4_solid_parts(int first);
// Decomposition rules: the element's nodes (0-based node indexes) into nodes.
void solid_to_tetra4(int solid, int* nodes);
void solid_to_tetra10(int solid, int* nodes);
void solid_to_penta6(int solid, int* nodes);
void solid_to_hexa8(int solid, int* nodes);
void solid_to_hexa20(int solid, int* nodes);
void swap_ints(int* list, int i, int j);
// The nodes of a solid of element type `type` from its m faces (polygon indexes), in the type's
// node order, oriented when `orient` is set (coordinates in T4 slot 0); false when the faces do
// not close into such a solid.
bool t4_solid_nodes(int type, const int32_t* faces, int m, int* nodes, bool orient);
// Label part rule: the slot of the part of a label, made or emptied on its first use in a read;
// -1 when no part record can be had.
int t4_label_slot(int label, int first);
// Appends one element of a type with 0-based global nodes to the part in slot: 0, or 1.
int t4_add_element(int slot, int label, int type, const int* nodes);

// Geometry hook of data format 5: 0, 1 memory, 2 not opened, 3 form not recognised or file too
// short, 7 bad data. A first read receives the change-file exchange from the client.
int readzomp4_geom(const char* path, int first);
