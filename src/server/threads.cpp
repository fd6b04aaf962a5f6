#include "server/threads.h"

#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

#include <cstdio>
#include <cstdlib>

int Max_threads = 0;
qelthread_t Pool_threads[MAX_POOL_THREADS];
POOL_SLOT Pool_slots[MAX_POOL_THREADS];

namespace {
thread_local bool In_pool_thread = false;
}

bool on_pool_thread() { return In_pool_thread; }

static void* pool_thread_main(void* p) {
  In_pool_thread = true;
  POOL_SLOT* slot = static_cast<POOL_SLOT*>(p);
  for (;;) {
    qelthread_sema_wait(&slot->work);
    if (slot->quit) return nullptr;
    slot->result = slot->fn(slot->arg);
    qelthread_sema_release(&slot->done);
  }
}

int get_max_threads() { return Max_threads; }

int adjust_thread_pool(int n) {
  // The callers clamp with their warnings; this only keeps the slot table in bounds.
  if (n < 0) n = 0;
  if (n > MAX_POOL_THREADS) n = MAX_POOL_THREADS;
  qelthread_setconcurrency();
  if (n < Max_threads) {
    for (int i = n; i < Max_threads; i++) {
      Pool_slots[i].quit = 1;
      qelthread_sema_release(&Pool_slots[i].work);
    }
    for (int i = n; i < Max_threads; i++) {
      if (qelthread_join(Pool_threads[i], nullptr) != 0) {
        fprintf(stderr, "adjust_thread_pool: error from qelthread_join thread %d\n", i);
        exit(1);
      }
      // Released so that a slot taken into use again starts from freshly made ones.
      qelthread_sema_destroy(&Pool_slots[i].work);
      qelthread_sema_destroy(&Pool_slots[i].done);
    }
  } else {
    for (int i = Max_threads; i < n; i++) {
      POOL_SLOT& s = Pool_slots[i];
      s.index = i;
      s.quit = 0;
      qelthread_sema_init(&s.work, 0);
      qelthread_sema_init(&s.done, 0);
      s.fn = nullptr;
      s.arg = nullptr;
      if (qelthread_create(&Pool_threads[i], pool_thread_main, &s) != 0) {
        fprintf(stderr, "adjust_thread_pool: error from qelthread_create thread %d\n", i);
        exit(1);
      }
    }
  }
  Max_threads = n;
  return n;
}

// A pool thread count brought into 0..MAX_POOL_THREADS, with the warning of the side it left.
static int clamped_thread_count(int n, const char* func, const char* below, const char* above_format) {
  if (n < 0) {
    CX_WARNING(func, below);
    return 0;
  }
  if (n > MAX_POOL_THREADS) {
    snprintf(Cx_err_msg, sizeof Cx_err_msg, above_format, MAX_POOL_THREADS);
    CX_WARNING(func, Cx_err_msg);
    return MAX_POOL_THREADS;
  }
  return n;
}

int set_max_threads(int n) {
  n = clamped_thread_count(n, "set_max_threads", "Number of processors must be 1 or greater.",
                           "Can only have %d threads at most.");
  return adjust_thread_pool(n);
}

void dispatch_thread(int i, PoolTask fn, void* arg) {
  if (i < 0 || i >= Max_threads) {
    fprintf(stderr, "dispatch_threads: error, invalid threadNo %d\n", i);
    return;
  }
  Pool_slots[i].fn = fn;
  Pool_slots[i].arg = arg;
  qelthread_sema_release(&Pool_slots[i].work);
}

int wait_for_threads() {
  for (int i = 0; i < Max_threads; i++) qelthread_sema_wait(&Pool_slots[i].done);
  return Max_threads;
}

int set_processor_count(int processors) {
  // Below one processor the count is refused before the subtraction could wrap.
  const int threads = processors < 1 ? -1 : processors - 1;
  int n = clamped_thread_count(threads, "set_threads", "number of processors must be 1 or greater.",
                               "Can only have %d processors at most.");
  adjust_thread_pool(n);
  printf("set_threads = %d\n", Max_threads);
  fflush(stdout);
  return Max_threads;
}

int set_threads() {
  int processors = 0;
  if (ccrint(Isockt, 1, &processors) != 0) return -1;
  set_processor_count(processors);
  return 1;
}
