// Thread primitives over POSIX threads: threads, mutexes, a counting semaphore, a reusable barrier
// and the barrier-synchronised reductions by which the threads of one parallel step combine a
// value (or an array) and all receive the combined result.
//
// Everything returns 0 on success and -1 on failure unless said otherwise; any non-zero result of
// the platform call counts as a failure.
#pragma once

#include <pthread.h>

using qelthread_t = pthread_t;
using qelthread_mutex_t = pthread_mutex_t;

// Counting semaphore. `count` is negative while threads wait.
struct qelthread_sema_t {
  int count;     // releases not yet taken
  int waiters;   // threads blocked in a wait
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

constexpr int QELTHREAD_BARRIER_VALID = 0xABCD;   // tag of a live barrier
constexpr int QELTHREAD_BARRIER_DEAD = -1;        // tag after destruction

// Reusable barrier. The first arrival of a cycle fixes the party size when `count` is 0.
struct qelthread_barrier_t {
  int count;        // party size of the current cycle; 0 = the next arrival sets it
  int remaining;    // arrivals still missing in this cycle
  int generation;   // 0 or 1, flipped by the last arrival of each cycle
  int tag;          // QELTHREAD_BARRIER_VALID while usable
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

// A barrier ready for use without qelthread_barrier_init (for static storage).
#define QELTHREAD_BARRIER_INITIALIZER \
  { 0, 0, 0, QELTHREAD_BARRIER_VALID, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER }

int qelthread_create(qelthread_t* thread, void* (*start)(void*), void* arg);
int qelthread_join(qelthread_t thread, void** result);
int qelthread_setconcurrency();
qelthread_t qelthread_self();

int qelthread_mutex_init(qelthread_mutex_t* m);
int qelthread_mutex_destroy(qelthread_mutex_t* m);
int qelthread_mutex_lock(qelthread_mutex_t* m);
int qelthread_mutex_unlock(qelthread_mutex_t* m);

int qelthread_sema_init(qelthread_sema_t* s, int value);
int qelthread_sema_destroy(qelthread_sema_t* s);
int qelthread_sema_wait(qelthread_sema_t* s);
int qelthread_sema_release(qelthread_sema_t* s);

int qelthread_barrier_init(qelthread_barrier_t* b);
void qelthread_barrier_reinit(qelthread_barrier_t* b);
int qelthread_barrier_destroy(qelthread_barrier_t* b);
// 1 for the last arrival of the cycle, 0 for the others, -1 on a bad tag or a platform failure.
int qelthread_barrier(qelthread_barrier_t* b, int n);

// Reductions: each of the n threads of one step calls once with its own value and the same n and
// receives the combined value. A caller that cannot lock the reduction's mutex writes a message,
// still passes both barriers (so the others are not left waiting) and gets 0; its value is left
// out of the result.
double qelthread_reduce_dmax(double value, int n);
double qelthread_reduce_dmin(double value, int n);
double qelthread_global_dsum(double value, int n);
int qelthread_global_isum(int value, int n);
// Element-wise sums of every caller's `in` into the one `out` array that all callers pass.
void qelthread_global_dsums(const double* in, double* out, int count, int n);
void qelthread_global_isums(const int* in, int* out, int count, int n);

// Test hooks. When non-zero, the next lock of a reduction's mutex on this thread fails with this
// error number (then the hook is cleared).
extern thread_local int Qelthread_lock_fail_errno;
// When N > 0, the N-th qelthread_create (or qelthread_join) from now fails (then the hook is
// cleared). Set on the main thread only.
extern int Qelthread_create_fail_after;
extern int Qelthread_join_fail_after;
