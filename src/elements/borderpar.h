// Parallel border build: the gather of the serial build (same elements, sides, keys of three
// numbers and face codes) run on the pool, with the output step of the serial build after it.
//
// Pending sides hang in one chain per smallest node number (the border array); each chain is
// guarded by one of 100 striped mutexes per pool thread, and each thread takes and returns its
// side records through a free list of its own, grown in chunks of 10000, so no allocation is
// shared. Element types go one after another; a type with fewer than 1000 elements per pool
// thread is gathered on the calling thread. There is no Better_Border pass and no periodic match
// step. A worker that gets no record or no lock stops without touching the chain; after the wait
// the part is built again serially, so no incomplete border is kept. The cost is one locked chain
// walk per side; the output step is the serial one.
#pragma once

#include <cstdint>

#include "server/qelthread.h"
#include "server/threads.h"

inline constexpr int BORDER_CHUNK_NODES = 10000;  // side records per free-list chunk
inline constexpr int BORDER_MUTEXES_PER_THREAD = 100;
inline constexpr int BORDER_INLINE_PER_THREAD = 1000;  // below this many elements per thread: no dispatch

// One pending side.
struct BORDER_NODE {
  int32_t k2, k3, code, elem;
  BORDER_NODE* next;
};

struct BORDER_CHUNK {
  BORDER_CHUNK* next;
  BORDER_NODE* nodeList;
};

// Free records of one thread.
struct EmptyNodeList {
  int id;
  int nNodes;  // records per chunk
  int nfree;
  BORDER_NODE* head;
  BORDER_CHUNK* chunks;
};

// One chain head per node number 0..arrayLen-1.
struct BORDER_ARRAY {
  int arrayLen;
  BORDER_NODE** array;
};

struct BORDER_MUTEX {
  int arrayLen;
  int nMutexes;
  qelthread_mutex_t* mutexes;
};

// Work of one element type, or one thread's slice of it.
struct BORDER_WORK {
  int32_t count, type, slot, first_side, first, last, thread;
};

// How the last parallel build cut its work (main thread writes; tests read).
struct BORDER_SLICE {
  int32_t type, first, last, thread;
  int32_t pooled;  // 1 dispatched to the pool, 0 run on the calling thread
};
inline constexpr int BORDER_SLICE_LOG = 16 * MAX_POOL_THREADS;  // every type cut for every thread
extern BORDER_SLICE Border_slices[BORDER_SLICE_LOG];
extern int Border_slice_count;

// Test hooks, set on the main thread between builds (-1 none): the worker running as this thread
// number gets no side record, or no lock.
extern int Border_fail_record_thread;
extern int Border_fail_lock_thread;

void create_border_parallel(int slot, int threads);
int create_border_threads(BORDER_WORK* work);
void* create_border_faces(void* work);
void fill_border_parallel(int slot, int arrayLen);

BORDER_ARRAY* init_border_array(int arrayLen);
void free_border_array(BORDER_ARRAY** array);
EmptyNodeList* init_border_list(int nNodes, int id);
int new_chunk(EmptyNodeList* list);
BORDER_NODE* empty_border_node(EmptyNodeList* list);
void return_border_node(EmptyNodeList* list, BORDER_NODE* node);
void free_border_chunks(EmptyNodeList* list);
void free_border_list(EmptyNodeList** list);
BORDER_MUTEX* init_border_mutexes(int arrayLen, int nMutexes);
// Stripe of a node: (int64)node * nMutexes / arrayLen, always below nMutexes.
int border_mutex_index(const BORDER_MUTEX* m, int node);
int lock_border_mutex(BORDER_MUTEX* m, int node);
void unlock_border_mutex(BORDER_MUTEX* m, int mutexId);
void free_border_mutexes(BORDER_MUTEX** m);
