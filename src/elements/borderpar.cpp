/*
 * Finds the element sides that stay unpaired in a part, using several pool threads, and hands them
 * to the common output step. create_border_parallel makes the chain array, one free list per
 * thread and the striped mutexes, gathers the element types in turn, and frees all three before it
 * returns. Each slice of elements passes through visit_border_sides into gather_side_locked, which
 * inserts a side or removes its pending twin. These structures are file-level state, so one build
 * must end before another starts. Workers report a stop through Worker_failed, which is read after
 * the wait and before any output.
 */
#include "elements/borderpar.h"

#include <cstdio>
#include <cstdlib>

#include "elements/border.h"
#include "model/part.h"

BORDER_SLICE Border_slices[BORDER_SLICE_LOG];
int Border_slice_count = 0;
int Border_fail_record_thread = -1;
int Border_fail_lock_thread = -1;

namespace {

constexpr size_t CACHE_LINE = 64;
// Rounded up to whole cache lines, because aligned_alloc wants a size that is a multiple of the
// alignment: a 32-byte list takes (32 + 63) / 64 * 64 = 64 bytes.
constexpr size_t LIST_BYTES = (sizeof(EmptyNodeList) + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE;

// Structures of the build in progress (made and freed by create_border_parallel).
BORDER_ARRAY* Array = nullptr;
EmptyNodeList* Lists[MAX_POOL_THREADS];
BORDER_MUTEX* Mutexes = nullptr;
// Per thread number: 1 when its worker had to stop. Each worker writes only its own entry.
int Worker_failed[MAX_POOL_THREADS];

// Called on the building thread before the slice is run or dispatched, so the count needs no lock.
// Slices beyond the log's capacity go unrecorded but are still gathered.
void log_slice(const BORDER_WORK& w, int pooled) {
  if (Border_slice_count >= BORDER_SLICE_LOG) return;
  Border_slices[Border_slice_count++] = BORDER_SLICE{w.type, w.first, w.last, w.thread, pooled};
}

struct WorkerCtx {
  EmptyNodeList* list;
  int thread;
};

// One side into the border array under its bucket's lock; false when it could not be.
bool gather_side_locked(void* vctx, const int* corners, int n, int code, int elem) {
  WorkerCtx* ctx = static_cast<WorkerCtx*>(vctx);
  // With better false the fourth key number plays no part, so k2 and k3 are enough to compare; the
  // bucket is implied by the chain.
  BORDER_KEY key = border_side_key(corners, n, false);
  // The lock is held from the search through to the insert or removal. Otherwise two threads
  // meeting the same side at once could both miss it and both insert it.
  int mid = ctx->thread == Border_fail_lock_thread ? -1 : lock_border_mutex(Mutexes, key.bucket);
  if (mid < 0) return false;
  BORDER_NODE** head = &Array->array[key.bucket];
  BORDER_NODE* prev = nullptr;
  for (BORDER_NODE* r = *head; r; prev = r, r = r->next) {
    if (r->k2 == key.k2 && r->k3 == key.k3) {
      if (prev)
        prev->next = r->next;
      else
        *head = r->next;
      // The record joins the list of the thread that met the twin, which need not be the one whose
      // chunk holds it. Lists may therefore lend records to each other, and no chunk can be freed
      // while workers still run.
      return_border_node(ctx->list, r);
      unlock_border_mutex(Mutexes, mid);
      return true;
    }
  }
  BORDER_NODE* r = ctx->thread == Border_fail_record_thread ? nullptr : empty_border_node(ctx->list);
  if (!r) {
    printf("E> Error in getting an empty node for thread %d\n", ctx->thread);
    printf("E> Please restart Corvexa!\n");
    unlock_border_mutex(Mutexes, mid);
    return false;
  }
  r->k2 = key.k2;
  r->k3 = key.k3;
  r->code = code;
  r->elem = elem;
  // New sides go to the front, so the order within a chain depends on thread timing.
  r->next = *head;
  *head = r;
  unlock_border_mutex(Mutexes, mid);
  return true;
}

// Takes the number of lists that were made, which is smaller than the thread count when setup
// stopped halfway. The free functions null the shared pointers, so a later build does not see
// stale ones.
void free_structures(int threads) {
  for (int i = 0; i < threads; ++i)
    if (Lists[i]) free_border_list(&Lists[i]);
  if (Array) free_border_array(&Array);
  if (Mutexes) free_border_mutexes(&Mutexes);
}

}  // namespace

void create_border_parallel(int slot, int threads) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  PART* p = Parts[slot];
  if (threads > MAX_POOL_THREADS) threads = MAX_POOL_THREADS;
  if (threads < 1) threads = 1;
  Border_slice_count = 0;
  if (p->nnode <= 0) {
    clear_border_counts(p);
    return;
  }
  // Chains are used from node 1 up, so entry 0 stays empty: a part with 8 nodes gets 9 heads.
  const int len = p->nnode + 1;
  Array = init_border_array(len);
  if (!Array) {
    printf("E> Error setting up border array\n");
    clear_border_counts(p);
    return;
  }
  for (int i = 0; i < threads; ++i) {
    Lists[i] = init_border_list(BORDER_CHUNK_NODES, i);
    if (!Lists[i]) {
      printf("E> Error setting up EmptyNodeList %d\n", i);
      free_structures(i);
      clear_border_counts(p);
      return;
    }
  }
  Mutexes = init_border_mutexes(len, BORDER_MUTEXES_PER_THREAD * threads);
  if (!Mutexes) {
    printf("E> Error initializing init_border_mutex\n");
    free_structures(threads);
    clear_border_counts(p);
    return;
  }
  for (int i = 0; i < threads; ++i) Worker_failed[i] = 0;
  int types[DEFINED_TYPES], counts[DEFINED_TYPES];
  int nt = border_visited_types(p, types, counts);
  bool failed = false;
  for (int k = 0; k < nt && !failed; ++k) {
    BORDER_WORK w{counts[k], types[k], slot, 0, 0, counts[k] - 1, 0};
    // With 4 threads, 3999 elements are gathered here and 4000 go to the pool. The inline run
    // borrows list 0, which no worker is using because each dispatched type is waited for.
    if (static_cast<int64_t>(w.count) < static_cast<int64_t>(BORDER_INLINE_PER_THREAD) * threads) {
      log_slice(w, 0);
      create_border_faces(&w);
    } else {
      create_border_threads(&w);
    }
    for (int i = 0; i < threads; ++i) failed = failed || Worker_failed[i] != 0;
  }
  // The output step reads the chains, so it must come before the structures are freed.
  if (!failed) fill_border_parallel(slot, len);
  free_structures(threads);
  // The serial build starts over from the part itself, after the memory of the failed attempt has
  // been given back.
  if (failed) create_border_serial(slot);
}

int create_border_threads(BORDER_WORK* work) {
  static BORDER_WORK slices[MAX_POOL_THREADS];
  int n = get_max_threads();
  if (n < 1) {
    create_border_faces(work);
    return 1;
  }
  // The last slice takes the remainder: 10003 elements on 4 threads give 0..2499, 2500..4999,
  // 5000..7499 and 7500..10002. With fewer elements than threads the slice is 0, so all but the
  // last range end before they begin and their workers return at once.
  int slice = work->count / n;
  for (int i = 0; i < n; ++i) {
    slices[i] = *work;
    slices[i].thread = i;
    slices[i].first = i * slice;
    slices[i].last = i == n - 1 ? work->count - 1 : slices[i].first + slice - 1;
    log_slice(slices[i], 1);
  }
  for (int i = 0; i < n; ++i) dispatch_thread(i, create_border_faces, &slices[i]);
  // The slices are static and the next type overwrites them, so the workers must be done with them
  // before this returns.
  wait_for_threads();
  return 1;
}

void* create_border_faces(void* arg) {
  const BORDER_WORK* w = static_cast<const BORDER_WORK*>(arg);
  int t = w->thread;
  if (t < 0 || t >= MAX_POOL_THREADS || !Lists[t] || !Array || !Mutexes) return nullptr;
  WorkerCtx ctx{Lists[t], t};
  if (w->first > w->last) return arg;
  if (!visit_border_sides(w->slot, w->type, w->first, w->last, gather_side_locked, &ctx)) {
    Worker_failed[t] = 1;
    return nullptr;
  }
  return arg;
}

void fill_border_parallel(int slot, int arrayLen) {
  if (!Array || Array->arrayLen != arrayLen) return;
  // Reads the chains without locks, which holds only once the workers have finished. A false from
  // the visitor ends the whole walk.
  fill_border_sides(slot, [arrayLen](const BorderSideVisit& visit) {
    for (int b = 1; b < arrayLen; ++b)
      for (const BORDER_NODE* r = Array->array[b]; r; r = r->next)
        if (!visit(r->code, r->elem)) return false;
    return true;
  });
}

BORDER_ARRAY* init_border_array(int arrayLen) {
  if (arrayLen < 1) {
    fprintf(stderr, "init_array: error, arrayLen (%d) < 0\n", arrayLen);
    return nullptr;
  }
  BORDER_ARRAY* a = static_cast<BORDER_ARRAY*>(malloc(sizeof(BORDER_ARRAY)));
  if (!a) {
    fprintf(stderr, "init_array: error, can't malloc array\n");
    return nullptr;
  }
  // Zeroed heads are the empty chains that the gather starts from.
  a->array = static_cast<BORDER_NODE**>(calloc(static_cast<size_t>(arrayLen), sizeof(BORDER_NODE*)));
  if (!a->array) {
    fprintf(stderr, "init_array: error, can't malloc array->array\n");
    free(a);
    return nullptr;
  }
  a->arrayLen = arrayLen;
  return a;
}

// Frees the heads only; the records hanging from them belong to the chunks of the free lists.
void free_border_array(BORDER_ARRAY** array) {
  if (!array || !*array) {
    fprintf(stderr, "free_border_array: error, NULL array\n");
    return;
  }
  free((*array)->array);
  free(*array);
  *array = nullptr;
}

EmptyNodeList* init_border_list(int nNodes, int id) {
  if (nNodes < 1) {
    fprintf(stderr, "init_border_list: error, nNodes (%d) < 1\n", nNodes);
    return nullptr;
  }
  // A cache line of its own: every record taken or returned writes the list's head and count.
  EmptyNodeList* list = static_cast<EmptyNodeList*>(aligned_alloc(CACHE_LINE, LIST_BYTES));
  if (!list) {
    fprintf(stderr, "init_border_list: error, can't malloc list\n");
    return nullptr;
  }
  *list = EmptyNodeList{id, nNodes, 0, nullptr, nullptr};
  if (new_chunk(list) != 0) {
    fprintf(stderr, "init_border_list: error, can't malloc new_chunk\n");
    free(list);
    return nullptr;
  }
  return list;
}

int new_chunk(EmptyNodeList* list) {
  if (!list) {
    fprintf(stderr, "new_chunk: list == NULL\n");
    return -1;
  }
  BORDER_CHUNK* c = static_cast<BORDER_CHUNK*>(malloc(sizeof(BORDER_CHUNK)));
  if (!c) {
    fprintf(stderr, "new_chunk: error, can't malloc chunk\n");
    return -1;
  }
  size_t bytes = static_cast<size_t>(list->nNodes) * sizeof(BORDER_NODE);
  c->nodeList = static_cast<BORDER_NODE*>(malloc(bytes));
  if (!c->nodeList) {
    fprintf(stderr, "new_chunk: error, can't malloc nodeList %d\n", static_cast<int>(bytes));
    free(c);
    return -1;
  }
  // Links the records in order and hangs the old free records behind the last one: with 3 records,
  // 0 -> 1 -> 2 -> old head.
  for (int k = 0; k + 1 < list->nNodes; ++k) c->nodeList[k].next = &c->nodeList[k + 1];
  c->nodeList[list->nNodes - 1].next = list->head;
  list->head = &c->nodeList[0];
  list->nfree += list->nNodes;
  c->next = list->chunks;
  list->chunks = c;
  return 0;
}

// Hands out the record returned last, or grows the list by a chunk when none is left. Apart from
// next, its fields hold old or unset values that the caller must fill.
BORDER_NODE* empty_border_node(EmptyNodeList* list) {
  if (!list) {
    fprintf(stderr, "empty_border_node: error, NULL list\n");
    return nullptr;
  }
  if (!list->head && new_chunk(list) != 0) {
    fprintf(stderr, "init_border_list: error, can't malloc new_chunk\n");
    return nullptr;
  }
  BORDER_NODE* r = list->head;
  list->head = r->next;
  --list->nfree;
  r->next = nullptr;
  return r;
}

void return_border_node(EmptyNodeList* list, BORDER_NODE* node) {
  if (!list) {
    fprintf(stderr, "return_border_node: error, NULL list\n");
    return;
  }
  if (!node) {
    fprintf(stderr, "return_border_node: error, NULL node\n");
    return;
  }
  node->next = list->head;
  list->head = node;
  ++list->nfree;
}

// Invalidates every record carved from these chunks, including those still in a border chain or on
// another thread's list.
void free_border_chunks(EmptyNodeList* list) {
  if (!list) return;
  for (BORDER_CHUNK* c = list->chunks; c;) {
    BORDER_CHUNK* next = c->next;
    free(c->nodeList);
    free(c);
    c = next;
  }
  list->chunks = nullptr;
  list->head = nullptr;
  list->nfree = 0;
}

void free_border_list(EmptyNodeList** list) {
  if (!list || !*list) {
    fprintf(stderr, "free_border_list: error, NULL list\n");
    return;
  }
  free_border_chunks(*list);
  free(*list);
  *list = nullptr;
}

BORDER_MUTEX* init_border_mutexes(int arrayLen, int nMutexes) {
  if (arrayLen < 1) {
    fprintf(stderr, "init_border_mutexes: error, arrayLen %d < 1\n", arrayLen);
    return nullptr;
  }
  if (nMutexes < 1) {
    fprintf(stderr, "init_border_mutexes: error, nMutexes %d < 1\n", nMutexes);
    return nullptr;
  }
  BORDER_MUTEX* m = static_cast<BORDER_MUTEX*>(malloc(sizeof(BORDER_MUTEX)));
  if (!m) {
    fprintf(stderr, "init_border_mutexes: error, can't malloc borderMutex\n");
    return nullptr;
  }
  m->mutexes = static_cast<qelthread_mutex_t*>(malloc(static_cast<size_t>(nMutexes) * sizeof(qelthread_mutex_t)));
  if (!m->mutexes) {
    fprintf(stderr, "init_border_mutexes: error, can't malloc mutex array\n");
    free(m);
    return nullptr;
  }
  for (int i = 0; i < nMutexes; ++i) {
    if (qelthread_mutex_init(&m->mutexes[i]) != 0) {
      fprintf(stderr, "init_border_mutexes: error, can't init mutex %d\n", i);
      // Mutex i was not initialised, so only those before it are destroyed.
      for (int k = 0; k < i; ++k) qelthread_mutex_destroy(&m->mutexes[k]);
      free(m->mutexes);
      free(m);
      return nullptr;
    }
  }
  m->arrayLen = arrayLen;
  m->nMutexes = nMutexes;
  return m;
}

// Neighbouring nodes share a stripe: with arrayLen 1001 and 400 mutexes, nodes 3 to 5 give 1 and
// node 1000 gives 400000 / 1001 = 399. The product is 64-bit because 10 million nodes times 400
// would overflow an int.
int border_mutex_index(const BORDER_MUTEX* m, int node) {
  return static_cast<int>(static_cast<int64_t>(node) * m->nMutexes / m->arrayLen);
}

// Returns the stripe to pass to unlock_border_mutex, or -1 with nothing locked. The gather holds
// one stripe at a time, so its workers cannot deadlock on each other.
int lock_border_mutex(BORDER_MUTEX* m, int node) {
  if (!m) {
    fprintf(stderr, "lock_border_mutex: error, invalid mutexArray\n");
    return -1;
  }
  if (node < 0 || node >= m->arrayLen) {
    fprintf(stderr, "lock_border_mutex: error, invalid node %d\n", node);
    return -1;
  }
  int id = border_mutex_index(m, node);
  if (qelthread_mutex_lock(&m->mutexes[id]) != 0) {
    fprintf(stderr, "lock_border_mutex: lock error node %d mutexId %d\n", node, id);
    return -1;
  }
  return id;
}

void unlock_border_mutex(BORDER_MUTEX* m, int mutexId) {
  if (!m) {
    fprintf(stderr, "unlock_border_mutex: error, invalid mutexArray\n");
    return;
  }
  if (mutexId < 0 || mutexId >= m->nMutexes) {
    fprintf(stderr, "unlock_border_mutex: error, invalid mutexId %d\n", mutexId);
    return;
  }
  if (qelthread_mutex_unlock(&m->mutexes[mutexId]) != 0)
    fprintf(stderr, "unlock_border_mutex: unlock error mutexId %d\n", mutexId);
}

// No mutex may still be held or waited for here. A failed destroy is reported, and the rest are
// still released.
void free_border_mutexes(BORDER_MUTEX** m) {
  if (!m || !*m) {
    fprintf(stderr, "free_border_mutexes: error, null mutexArray\n");
    return;
  }
  for (int i = 0; i < (*m)->nMutexes; ++i)
    if (qelthread_mutex_destroy(&(*m)->mutexes[i]) != 0)
      fprintf(stderr, "free_border_mutexes: error, can't destroy mutex %d\n", i);
  free((*m)->mutexes);
  free(*m);
  *m = nullptr;
}
