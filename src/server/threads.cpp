#include "server/threads.h"

#include "server/errors.h"

#include <cstdio>

// Interim pool: records the clamped size only; tasks run nowhere yet.
static int Max_threads = 0;

int get_max_threads() { return Max_threads; }

int adjust_thread_pool(int n) {
  Max_threads = n;
  return n;
}

int set_max_threads(int n) {
  if (n < 0) {
    CX_WARNING("set_max_threads", "Number of processors must be 1 or greater.");
    n = 0;
  } else if (n > MAX_POOL_THREADS) {
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Can only have %d threads at most.", MAX_POOL_THREADS);
    CX_WARNING("set_max_threads", Cx_err_msg);
    n = MAX_POOL_THREADS;
  }
  return adjust_thread_pool(n);
}

void dispatch_thread(int, void* (*)(void*), void*) {}
int wait_for_threads() { return Max_threads; }
