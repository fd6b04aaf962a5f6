// Worker thread pool: a fixed set of threads, each handed one task per parallel step.
//
// Caller contract of every parallel loop: read get_max_threads(); with 0 threads, or a run too
// small for the caller's threshold, run inline on the main thread. Otherwise build one argument
// record per pool thread, dispatch_thread exactly once to every thread 0..T-1 of the whole pool,
// then wait_for_threads() once (or run_with_caller, which gives the last record to the calling
// thread); the tasks combine through the reductions of qelthread.h with party size T, or the
// caller combines the records afterwards. Only the main thread calls these.
#pragma once

#include "server/qelthread.h"

#include <atomic>
#include <cstdint>

constexpr int MAX_POOL_THREADS = 128;

using PoolTask = void* (*)(void*);

// One direction of a hand-over: the poster counts up, a waiter polls the count for a while and
// then raises `parked` and sleeps on a semaphore, which the poster releases only when it finds the
// flag raised.
struct POOL_SIGNAL {
  std::atomic<uint32_t> count;
  std::atomic<int32_t> parked;
  std::atomic<int64_t> posted_at;   // steady clock, ns, of the last count
  int32_t spin_ns;                  // the waiter's polling time, shortened when polling proves useless
  int32_t spin_max_ns;              // ... and its longest
  int32_t waits;                    // the waiter's waits
};

// One slot per pool thread; slot i belongs to thread i.
struct POOL_SLOT {
  int index;              // the slot's own number
  int quit;               // 1 tells the thread to end
  qelthread_sema_t work;  // the thread sleeps here when no task came while it polled
  qelthread_sema_t done;  // the main thread sleeps here when the task outlasted its polling
  PoolTask fn;
  void* arg;
  void* result;           // what the last task returned (kept, unread)
  alignas(64) POOL_SIGNAL handed;    // tasks handed over; the main thread posts
  alignas(64) POOL_SIGNAL finished;  // tasks finished; the pool thread posts
};

extern int Max_threads;                                  // written by adjust_thread_pool only
extern qelthread_t Pool_threads[MAX_POOL_THREADS];
extern POOL_SLOT Pool_slots[MAX_POOL_THREADS];

int get_max_threads();
// True on the pool's own threads, which must not hand work to the pool themselves.
bool on_pool_thread();
// Clamps n to 0..128 with a warning, resizes the pool and returns the new size.
int set_max_threads(int n);
// Makes the pool exactly n threads (0 <= n <= 128); returns n. A thread that cannot be created or
// joined ends the process with status 1.
int adjust_thread_pool(int n);
void dispatch_thread(int i, PoolTask fn, void* arg);
// Waits for the task of every pool thread, slot 0 first; returns the pool size.
int wait_for_threads();
// Runs fn on the n records at `first`, `each` bytes apart: record t on pool thread t for t < n - 1,
// the last on the calling thread, then waits for all. With a pool thread per processor, the last
// thread woken would otherwise wait for the caller's processor, and the whole round for it. While
// the caller runs its record it counts as a pool thread, so nothing it calls hands work to the
// busy pool; a task that throws ends the program, as on a pool thread. Not for tasks that meet
// in the reductions of qelthread.h, whose party is the pool's threads.
void run_with_caller(int n, PoolTask fn, void* first, size_t each);
// While one lives, pool threads 0..threads-1, and the main thread after its own slice of a
// run_with_caller round, poll for their next hand-over as long as it takes instead of sleeping
// after a while; they give way to threads waiting for their processor, and sleep when they lose
// it for a whole time slice. For a pass of many short rounds with serial steps between them, where
// each round would otherwise pay the wake-ups of the threads that finished the last one early.
// It does nothing when the process has fewer processors than polling threads. Main thread only;
// nests.
class PoolAwake {
 public:
  explicit PoolAwake(int threads);
  ~PoolAwake();
  PoolAwake(const PoolAwake&) = delete;
  PoolAwake& operator=(const PoolAwake&) = delete;

 private:
  int saved_;
};
// The work of "set_threads": a processor count (pool threads + 1), clamped with a warning; prints
// the new size on standard output and returns it.
int set_processor_count(int processors);
int set_threads();   // handler of "set_threads": reads the processor count from the client
