#include "server/qelthread.h"

#include <cstdio>

thread_local int Qelthread_lock_fail_errno = 0;
int Qelthread_create_fail_after = 0;
int Qelthread_join_fail_after = 0;

// Counts a fail-after hook down; true when this call is the one that fails.
static bool hook_fires(int& after) {
  if (after <= 0) return false;
  return --after == 0;
}

int qelthread_create(qelthread_t* thread, void* (*start)(void*), void* arg) {
  if (hook_fires(Qelthread_create_fail_after)) return -1;
  return pthread_create(thread, nullptr, start, arg) ? -1 : 0;
}

int qelthread_join(qelthread_t thread, void** result) {
  if (hook_fires(Qelthread_join_fail_after)) return -1;
  return pthread_join(thread, result) ? -1 : 0;
}

int qelthread_setconcurrency() { return 0; }

qelthread_t qelthread_self() { return pthread_self(); }

int qelthread_mutex_init(qelthread_mutex_t* m) { return pthread_mutex_init(m, nullptr) ? -1 : 0; }
int qelthread_mutex_destroy(qelthread_mutex_t* m) { return pthread_mutex_destroy(m) ? -1 : 0; }
int qelthread_mutex_lock(qelthread_mutex_t* m) { return pthread_mutex_lock(m) ? -1 : 0; }
int qelthread_mutex_unlock(qelthread_mutex_t* m) { return pthread_mutex_unlock(m) ? -1 : 0; }

// ---- semaphore ----

int qelthread_sema_init(qelthread_sema_t* s, int value) {
  if (pthread_mutex_init(&s->mutex, nullptr)) return -1;
  if (pthread_cond_init(&s->cond, nullptr)) {
    pthread_mutex_destroy(&s->mutex);
    return -1;
  }
  s->waiters = 0;
  s->count = value;
  return 0;
}

int qelthread_sema_destroy(qelthread_sema_t* s) {
  int rc = 0;
  if (pthread_mutex_destroy(&s->mutex)) rc = -1;
  if (pthread_cond_destroy(&s->cond)) rc = -1;
  return rc;
}

int qelthread_sema_wait(qelthread_sema_t* s) {
  if (pthread_mutex_lock(&s->mutex)) return -1;
  int rc = 0;
  if (--s->count < 0) {
    s->waiters++;
    while (s->count < 0) {
      if (pthread_cond_wait(&s->cond, &s->mutex)) {
        rc = -1;
        break;
      }
    }
    s->waiters--;
    // Several waiters are let through one after the other: each passes the wake-up on.
    if (s->count >= 0 && s->waiters > 0 && pthread_cond_signal(&s->cond)) rc = -1;
  }
  if (pthread_mutex_unlock(&s->mutex)) rc = -1;
  return rc;
}

int qelthread_sema_release(qelthread_sema_t* s) {
  if (pthread_mutex_lock(&s->mutex)) return -1;
  int rc = 0;
  if (s->count++ == -1 && pthread_cond_signal(&s->cond)) rc = -1;
  if (pthread_mutex_unlock(&s->mutex)) rc = -1;
  return rc;
}

// ---- barrier ----

int qelthread_barrier_init(qelthread_barrier_t* b) {
  b->count = 0;
  b->remaining = 0;
  b->generation = 0;
  if (pthread_mutex_init(&b->mutex, nullptr)) return -1;
  if (pthread_cond_init(&b->cond, nullptr)) {
    pthread_mutex_destroy(&b->mutex);
    return -1;
  }
  b->tag = QELTHREAD_BARRIER_VALID;
  return 0;
}

void qelthread_barrier_reinit(qelthread_barrier_t* b) {
  // Under the mutex: waiters of the cycle just finished may still be waking up inside it.
  bool locked = pthread_mutex_lock(&b->mutex) == 0;
  b->count = 0;
  if (locked) pthread_mutex_unlock(&b->mutex);
}

int qelthread_barrier_destroy(qelthread_barrier_t* b) {
  if (b->tag != QELTHREAD_BARRIER_VALID) return -1;
  b->tag = QELTHREAD_BARRIER_DEAD;
  pthread_mutex_destroy(&b->mutex);
  pthread_cond_destroy(&b->cond);
  return 0;
}

int qelthread_barrier(qelthread_barrier_t* b, int n) {
  if (b->tag != QELTHREAD_BARRIER_VALID) return -1;
  if (pthread_mutex_lock(&b->mutex)) return -1;
  if (b->count == 0) {
    // A cycle of no parties could never complete; refuse it instead of blocking for ever.
    if (n < 1) {
      pthread_mutex_unlock(&b->mutex);
      return -1;
    }
    b->count = n;
    b->remaining = n;
  }
  int g = b->generation;
  int rc;
  if (b->remaining-- == 1) {
    b->generation = 1 - g;
    b->remaining = b->count;
    rc = pthread_cond_broadcast(&b->cond) ? -1 : 1;
  } else {
    int old_state = 0;
    int ignored = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    rc = 0;
    while (b->generation == g) {
      if (pthread_cond_wait(&b->cond, &b->mutex)) {
        rc = -1;
        break;
      }
    }
    pthread_setcancelstate(old_state, &ignored);
  }
  if (pthread_mutex_unlock(&b->mutex)) rc = -1;
  return rc;
}

// ---- reductions ----

// The shared state of one reduction. Its barriers are ready from the start, so that a caller
// that cannot lock the mutex can still take part in the barriers of its cycle.
struct Reduction {
  const char* func;
  const char* mutex_name;
  pthread_mutex_t mutex;
  int first;   // the next caller to lock opens the cycle
  qelthread_barrier_t entered;   // everyone has combined
  qelthread_barrier_t read;      // everyone has read the result
};

#define REDUCTION(func, mutex_name) \
  { func, mutex_name, PTHREAD_MUTEX_INITIALIZER, 1, QELTHREAD_BARRIER_INITIALIZER, QELTHREAD_BARRIER_INITIALIZER }

static Reduction Dmax = REDUCTION("qelthread_reduce_dmax", "dmax_mutex");
static Reduction Dmin = REDUCTION("qelthread_reduce_dmin", "dmin_mutex");
static Reduction Dsum = REDUCTION("qelthread_global_dsum", "dsum_mutex");
static Reduction Dsums = REDUCTION("qelthread_global_dsums", "dsums_mutex");
static Reduction Isum = REDUCTION("qelthread_global_isum", "isum_mutex");
static Reduction Isums = REDUCTION("qelthread_global_isums", "isums_mutex");

static double Dmax_acc;
static double Dmin_acc;
static double Dsum_acc;
static int Isum_acc;

static int lock_reduction(pthread_mutex_t* m) {
  if (Qelthread_lock_fail_errno) {
    int e = Qelthread_lock_fail_errno;
    Qelthread_lock_fail_errno = 0;
    return e;
  }
  return pthread_mutex_lock(m);
}

// One cycle of a reduction for one caller: `combine(first)` runs under the mutex, `take()` between
// the two barriers, when every caller has combined and none has yet opened the next cycle.
//
// Each barrier is made ready for a new party size by the caller that completes it. Nobody can
// arrive at that barrier again before that caller has gone on to the other barrier, so the reset
// cannot meet an arrival of the next cycle.
template <class Combine, class Take>
static bool reduction_cycle(Reduction& r, int n, Combine combine, Take take) {
  int e = lock_reduction(&r.mutex);
  bool locked = e == 0;
  if (locked) {
    combine(r.first != 0);
    r.first = 0;
    pthread_mutex_unlock(&r.mutex);
  } else {
    fprintf(stderr, "%s: error from locking %s %d\n", r.func, r.mutex_name, e);
  }
  if (qelthread_barrier(&r.entered, n) == 1) {
    r.first = 1;
    qelthread_barrier_reinit(&r.entered);
  }
  if (locked) take();
  if (qelthread_barrier(&r.read, n) == 1) qelthread_barrier_reinit(&r.read);
  return locked;
}

double qelthread_reduce_dmax(double value, int n) {
  if (n < 1) return value;   // no party to combine with
  double result = 0.0;
  reduction_cycle(
      Dmax, n, [&](bool first) { if (first || value > Dmax_acc) Dmax_acc = value; },
      [&] { result = Dmax_acc; });
  return result;
}

double qelthread_reduce_dmin(double value, int n) {
  if (n < 1) return value;
  double result = 0.0;
  reduction_cycle(
      Dmin, n, [&](bool first) { if (first || value < Dmin_acc) Dmin_acc = value; },
      [&] { result = Dmin_acc; });
  return result;
}

double qelthread_global_dsum(double value, int n) {
  if (n < 1) return value;
  double result = 0.0;
  reduction_cycle(
      Dsum, n, [&](bool first) { Dsum_acc = first ? value : Dsum_acc + value; }, [&] { result = Dsum_acc; });
  return result;
}

int qelthread_global_isum(int value, int n) {
  if (n < 1) return value;
  int result = 0;
  reduction_cycle(
      Isum, n, [&](bool first) { Isum_acc = first ? value : Isum_acc + value; }, [&] { result = Isum_acc; });
  return result;
}

template <class T>
static void array_sums(Reduction& r, const T* in, T* out, int count, int n) {
  if (n < 1) {
    for (int i = 0; i < count; i++) out[i] = in[i];
    return;
  }
  reduction_cycle(
      r, n,
      [&](bool first) {
        if (first) {
          for (int i = 0; i < count; i++) out[i] = in[i];
        } else {
          for (int i = 0; i < count; i++) out[i] += in[i];
        }
      },
      [] {});
}

void qelthread_global_dsums(const double* in, double* out, int count, int n) { array_sums(Dsums, in, out, count, n); }
void qelthread_global_isums(const int* in, int* out, int count, int n) { array_sums(Isums, in, out, count, n); }
