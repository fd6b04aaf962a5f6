// Parts made from other parts: the plain and developed part copy, extracted parts (parents taken
// whole, by their border or by their feature lines, merged into one unstructured part) and
// subset parts (nodes and elements chosen by id in a subset text), with the copy of one
// element's per-element values that downloads and element cuts share.
//
// Builders run on the main thread; they use hash tables 0 and 1, CB and TA scratch slots.
#pragma once

#include <cstdint>

struct PART;

inline constexpr int EXTRACT_DESC_PARENTS = 5;   // parents named in a description before "..."
inline constexpr int SUBSET_DESC_PARTS = 4;      // parts named in a subset description before ",..."
inline constexpr int SUBSET_PARTNUM_CHARS = 11;  // characters of a block's part-number field
inline constexpr int64_t SUBSET_MAX_NUMBERS = 100000000;  // numbers one list may expand to
inline constexpr int DEV_DESC_KEEP = 75;         // source characters a developed copy keeps

// Copies the part of client number `source` into client number `dest` (a new slot, or the
// existing part emptied first). 1, or -1 after a report; a source equal to the destination is
// refused.
int copy_one_part_to_another(int source, int dest, int developed, const char* description);
// Copies slot `sslot` into the allocated, empty slot `dslot` under client number `dnum`; a
// developed copy is unstructured and described as the source + "-DEV". 0, or the error code.
int copy_part_internal(int sslot, int dslot, int dnum, int developed, const char* description);

// Copies the per-element values of (src_type, src_row) to (dst_type, dst_row) for every
// variable both parts hold per element, with the defined and has-undefined flags. Rows outside
// either storage are left alone.
void ext_elem_pvars(PART* src, int src_type, int src_row, PART* dst, int dst_type, int dst_row);

// Builds or refills the extracted part `number` from n parents in their modes. 1, or -1 when the
// variable lists disagree, no slot can be had or an array cannot be allocated (the part is then
// left empty).
int extract_part(int n, int* parents, int* modes, int number);

// Builds or refills the subset part `number` from the subset text (normalised in place); the
// parents decide which variables it carries. 1 or -1.
int subset_part(int n, int* parents, int number, char* text);

// Working steps of the subset build.
void subset_normalise(char* text);
// Reads the block at *pos; its part number (0 when it has no digits), -1 when no "part_num"
// follows. The lists are views into the text: start and length.
int subset_block(int* pos, const char* text, const char** nodes, int* nodes_len, const char** elems, int* elems_len);
// Numbers a list stands for; -1 when it expands to more than SUBSET_MAX_NUMBERS or CB fails.
int64_t subset_count_items(const char* list, int len);
// Writes the list's numbers into values (room for subset_count_items entries); the count.
int subset_read_items(const char* list, int len, int32_t* values);
// Expands one item into values from *count on (store false: counts only).
void subset_item(const char* item, int64_t* count, int32_t* values, bool store);
// One walk over every block of the text; counting fills the counts of the build.
int subset_pass(char* text, int slot, int counting);
