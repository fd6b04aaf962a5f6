// Scratch buffer pool: numbered, grow-only working arrays shared by every operation of the main
// thread, and the character buffer readers load text blocks into.
//
// A caller asks temp_alloc for a slot code and an entry count, then reads the slot's pointer from
// TA (again after every call that may move it) and never frees or keeps it. Slots keep their
// memory between commands; only t_free and the two free commands give it back.
#pragma once

#include <cstddef>
#include <cstdint>

// Slot codes.
enum TaSlotCode : int {
  T_COORD = 0,       // floats, 2-D: rows of columns in one block
  T_NEWID = 1,       // ints
  T_NID = 2,         // ints
  T_HASH_TABLE = 3,  // ints, bucket heads of a numbered hash table (one slot per table)
  T_HASH_MEM = 4,    // ints, entry memory of a numbered hash table
  T_HASH_AVAIL = 5,  // ints, free stack of a numbered hash table
  T_SCAL5 = 6,       // floats
  T_SCAL3 = 7,       // floats
  T_SCAL4 = 8,       // floats
  T_TMPELECON = 9,   // ints
  T_SCAL = 10,       // floats
  T_SCAL7 = 11,      // floats
  T_SCAL8 = 12,      // floats
  T_SCAL6 = 13,      // floats
  T_SCAL2 = 14,      // floats
  T_GCOORD = 15,     // float triples
  T_SCLR = 16,       // floats
  T_SPARE17 = 17,    // 4-byte words, unused
  T_VCTR = 18,       // float triples
  T_SPARE19 = 19,    // triples of 4-byte words, unused
  T_FLINT = 20,      // ints
  T_DCOMP1 = 21,     // doubles
  T_DCOMP2 = 22,
  T_DCOMP3 = 23,
  T_DCOMP4 = 24,
  T_DCOMP5 = 25,
  T_DCOMP6 = 26,
  T_SPARE27 = 27,  // 4-byte words, unused
  T_INT1 = 28,     // ints
  T_INT2 = 29,
  T_INT3 = 30,
  T_INT4 = 31,
  T_INT5 = 32,
  T_SPARE33 = 33,  // 16-bit int + 32-bit int records, unused
  T_SHORT1 = 34,   // 16-bit ints
};
constexpr int TA_SLOT_CODES = 35;    // codes 0..34
constexpr int HASH_TABLE_COUNT = 4;  // numbered hash tables 0..3

// One 1-D slot: entries and capacity in entries (0 with a null pointer when empty).
template <class T>
struct TaSlot {
  T* p = nullptr;
  int32_t n = 0;
};

// The 2-D coordinate slot: row pointers into one block of rows x cols floats.
struct TaCoord {
  float** p = nullptr;  // row i starts at entry i * cols of the block
  int32_t rows = 0;
  int32_t cols = 0;
};

// Record of the unused slot 33.
struct TaShortInt {
  int16_t s;
  int32_t i;
};

// The pool. Slots lie in this order; the hash slots of tables 0 and 1 sit among the geometry
// slots, those of tables 2 and 3 near the end. Written only by temp_alloc, t_free and the
// hash-table storage calls, on the main thread.
struct TEMP_ARRAYS {
  TaCoord coord;          // T_COORD
  TaSlot<float> scal6;    // T_SCAL6
  TaSlot<int32_t> newid;  // T_NEWID
  TaSlot<int32_t> nid;    // T_NID
  TaSlot<int32_t> hash_table0, hash_mem0, hash_avail0;
  TaSlot<int32_t> hash_table1, hash_mem1, hash_avail1;
  TaSlot<float> scal5;                                            // T_SCAL5
  TaSlot<float> scal3;                                            // T_SCAL3
  TaSlot<float> scal4;                                            // T_SCAL4
  TaSlot<int32_t> tmpelecon;                                      // T_TMPELECON
  TaSlot<float> scal;                                             // T_SCAL
  TaSlot<float> sclr;                                             // T_SCLR
  TaSlot<float> scal2;                                            // T_SCAL2
  TaSlot<float> scal7;                                            // T_SCAL7
  TaSlot<float[3]> vctr;                                          // T_VCTR
  TaSlot<float> scal8;                                            // T_SCAL8
  TaSlot<float[3]> gcoord;                                        // T_GCOORD
  TaSlot<int32_t> flint;                                          // T_FLINT
  TaSlot<double> dcomp1, dcomp2, dcomp3, dcomp4, dcomp5, dcomp6;  // T_DCOMP1..6
  TaSlot<int32_t> int1, int2, int3, int4, int5;                   // T_INT1..5
  TaSlot<int32_t> spare27;                                        // code 27
  TaSlot<TaShortInt> spare33;                                     // code 33
  TaSlot<int16_t> short1;                                         // T_SHORT1
  TaSlot<int32_t> hash_table2, hash_mem2, hash_avail2;
  TaSlot<int32_t> hash_table3, hash_mem3, hash_avail3;
  TaSlot<int32_t> spare17;     // code 17
  TaSlot<int32_t[3]> spare19;  // code 19
};
extern TEMP_ARRAYS TA;

// The character buffer: Cbuf holds size + 1 bytes, so a text of size characters can be ended.
struct CHAR_BUFFER {
  char* Cbuf = nullptr;
  int32_t size = 0;
};
extern CHAR_BUFFER CB;  // grown by cbuf_alloc only; never freed

// Makes slot `code` hold at least `count` entries (T_COORD: exactly count rows by `columns`
// columns when it has to change; `columns` is ignored otherwise). With `zero`, the requested
// entries are zero on return; entries that are new are always zero. 1, or -1 after the reports
// (Cx_err 1). A failed growth keeps the old block and capacity. Hash codes are refused here.
int temp_alloc(int code, int count, int columns, int zero);
// Empties one slot. The hash codes and codes 26, 33 and 34 are left alone.
int t_free(int code);
// Makes CB hold at least count + 1 bytes; contents kept, added bytes not cleared. 1 or -1.
int cbuf_alloc(int count);

// Storage of numbered hash table `table` (0..3) for code 3, 4 or 5, with the same contract as a
// 1-D slot; t_free_hash_table empties the three slots of one table.
int temp_alloc_hash_table(int code, int count, int table, int zero);
int t_free_hash_table(int table);
// The slot holding `code` (3, 4 or 5) of `table`, null for anything else.
TaSlot<int32_t>* ta_hash_slot(int code, int table);

// Generic view of a slot by code: its pointer (the row-pointer array for T_COORD) and capacity
// in entries (rows for T_COORD); null / 0 for hash codes and unknown codes.
void* ta_pointer(int code);
int32_t ta_capacity(int code);
size_t ta_entry_size(int code);

// The pool's growth rules for arrays other owners keep (their reports name `report_file`): ints
// as a 1-D slot, rows of floats as T_COORD (reports "TA_D2FAST"). 1, or -1 after the reports;
// a failed growth keeps the old array and capacity.
int grow_int_array(TaSlot<int32_t>& s, int count, int zero, const char* report_name, const char* report_file);
int grow_float_rows(TaCoord& c, int rows, int cols, int zero, const char* report_file);
void release_float_rows(TaCoord& c);

// Client commands: release the geometry slots (and hash tables 0 and 1) or the variable slots.
// Neither reads nor replies.
int free_geom_temps();
int free_var_temps();
