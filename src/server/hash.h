// Numbered integer hash tables 0..3.
//
// Entries are fixed runs of ints in one array (the table's entry memory), identified by their
// offset in ints; an entry's first int is its key and its last int the offset of the next entry
// of its chain (-1 at the end). Free entries sit on a stack of offsets. Nothing is allocated per
// entry: a table whose entries run out grows by a tenth of its entry count, at least 10, and
// its storage stays in the scratch pool between uses. Keys are non-negative; chains keep
// insertion order. Main thread only.
//
// Table users: 0 node ids, edges and faces while parts are built; 1 element ids, boundary faces
// and coordinates matched between parts; 2 node ids that outlive a command; 3 element ids to
// part, type and number. Tables 2 and 3 are saved in the archive.
#pragma once

#include <cstdint>
#include <cstdio>

// Descriptor of one table, six ints in this order (also the archive order).
struct HASH_TABLE_DESC {
  int32_t entries;     // entry count the entry memory holds
  int32_t length;      // ints per entry
  int32_t top;         // free-stack top, -1 when no entry is free
  int32_t memlen;      // ints of entry memory, entries * length
  int32_t buckets;     // odd, fixed from init_hash_table on; 0 when the table is not set up
  int32_t identifier;  // kept for the table's user
};
constexpr int HASH_DESC_INTS = 6;
extern HASH_TABLE_DESC Hash_tables[4];  // written by the operations below only

// Sets table up with `size` buckets (made odd) and as many entries of `length` ints; every
// bucket empty, every entry free, identifier -1. Bucket heads, or null after the reports.
int32_t* init_hash_table(int table, int size, int length);
int free_hash_table(int table);  // identifier -1; storage and entries stay
int set_hash_identifier(int table, int identifier);
int get_hash_identifier(int table);

// Storage of a table in the scratch pool; valid until the next call that can take an entry.
int32_t* hash_heads(int table);
int32_t* hash_memory(int table);
int32_t* hash_avail(int table);
// Changes whenever what the table answers can change (set-up, restore, entries taken or given
// back, storage handed out for writing); 0 while the table is not set up. A caller may keep
// answers of its own for as long as the version stays the same.
uint64_t hash_table_version(int table);

// Takes a free entry (growing the table when none is left) and returns its offset; -1 when the
// growth fails. The entry memory may move: take hash_memory() again afterwards.
int alloc_hash_chunk(int table);
// Puts an entry back on the free stack (bucket heads and chains are not touched). 1, or -1 when
// the offset is not an entry of the table or the stack is already full.
int free_hash_chunk(int offset, int table);

// Find-or-insert. Found: the stored values are given back and 1 is returned (the entry is never
// changed). Not found: with `create` the caller's values are stored behind the chain; 0 either
// way, and also when no entry can be had or the key is negative.
int hash_for_ids(int key, int create, int* value);                 // table 0: key, value, next
int hash_for_elem_to_part(int key, int create, int* value);        // table 0
int hash_for_nodes_partial(int key, int create, int* value);       // table 0
int hash_for_ids_2(int key, int create, int* value);               // table 2
int hash_for_ids_abaqus(int key, int create, int* value);          // table 2
int hash_for_elems_partial(int key, int create, int* value);       // table 1
int hash_for_elems(int key, int create, int* value, int* value2);  // table 1: key, value, value2, next
int hash_for_sever(int key, int create, int* value, int key2);     // table 0: key, value, key2, next
int hash_for_devclip(int key, int create, int* value, int* value2,
                     int key2);  // table 0: key, key2, value, value2, next
int hash_for_period(int key, int create, int* value, int* key2,
                    int* key3);  // table 0: key, value, key2, key3, next

// Triples (key, a, b): 1 when the triple had not been seen (it is stored now), 0 when it had;
// also 1 when it is new but could not be stored. hash_for_n3s on table 0, hash_for_bnd on 1.
int hash_for_n3s(int* triple);
int hash_for_bnd(int* triple);

// Table 3: element id -> (part, type, number). Insert (`insert` non-zero) stores
// (id, parts[0], types[0], numbers[0]) unless the id is there for that part (then types[0] and
// numbers[0] get the stored ones and 1 is returned). Lookup: parts[0] -1 gives every part that
// holds the id, in insertion order, else only that part; *count entries written; 1 when any.
int hash_elemid_to_part_eltypnum(int id, int insert, int* count, int* parts, int* types, int* numbers);

// Runs of inserts, with the outcome of one call per item in order (entries, chains, reports),
// from items laid out `stride` bytes apart:
// hash_for_ids_abaqus(key k, 1, value first_value + k) for k in 0..n-1;
void hash_for_ids_abaqus_run(const int32_t* keys, size_t stride, int first_value, int n);
// hash_elemid_to_part_eltypnum(id k, 1, part, type k, number k) for k in 0..n-1.
void hash_elemid_to_part_eltypnum_run(const int32_t* ids, const int16_t* types, size_t stride, int part,
                                      const int32_t* numbers, int n);

// Table 1: entries (key, ids[0], ids[1], owner, value). Reports in owners/values every entry of
// another owner with the same key and ids (1 when any, nothing stored); otherwise stores the
// caller's entry and returns 0.
int float_hash(int key, int owner, int value, int* ids, int* count, int* owners, int* values);

// Archive section "hash_data": mode 0 saves tables 2 and 3 to `file`, mode 2 restores them,
// other modes do nothing. 1, or -1 on a short transfer or a restore that does not fit.
int hash_bkup(FILE* file, int mode);
