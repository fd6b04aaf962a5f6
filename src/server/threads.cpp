#include "server/threads.h"

#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sched.h>

int Max_threads = 0;
qelthread_t Pool_threads[MAX_POOL_THREADS];
POOL_SLOT Pool_slots[MAX_POOL_THREADS];

namespace {
thread_local bool In_pool_thread = false;
// Pool threads below this index are kept polling, and so is the main thread after its own slice
// of a round while it is above 0; waiting on a round the pool runs alone, it would take a
// processor from the round's last thread.
std::atomic<int> Awake_below{0};
constexpr int kMainAfterSlice = -1;
constexpr int kMainAlone = MAX_POOL_THREADS;
// Processors the process may run on, counted when the pool is sized.
int Pool_processors = 1;
}

bool on_pool_thread() { return In_pool_thread; }

// How long a waiter polls before it sleeps. A pooled pass runs its rounds closer together than
// this, so a round rarely pays a wake-up; an idle pool sleeps once the time is up. When the
// processors are all taken, a polling thread loses its processor and then sees the count late,
// after a whole time slice of another program, where a sleeping one would have been woken at
// once: a waiter that finds itself late or preempted halves its polling time, down to none, and
// tries a short poll again now and then; each timely find gives back a sixteenth of the longest.
constexpr int32_t kSpinNs = 20'000;       // a pool thread waiting for work
constexpr int32_t kDoneSpinNs = 10'000;   // the main thread waiting for a task to end
constexpr int32_t kProbeNs = 4'000;    // the poll tried again every 16th wait when shortened
constexpr int64_t kLateNs = 10'000;    // a count seen later than this was not seen polling
constexpr int64_t kPreemptedNs = 10'000;
// A kept-awake waiter sleeps only when it lost a whole time slice to another program: shorter
// stalls (interrupts, a virtual processor held up by its host) come often on a loaded machine.
constexpr int64_t kAwakePreemptedNs = 200'000;

static inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

static inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Counts wrap; a count has reached the target when it is not behind it.
static inline bool reached(uint32_t count, uint32_t target) { return static_cast<int32_t>(count - target) >= 0; }

static void shorten_spin(POOL_SIGNAL& sig) { sig.spin_ns = sig.spin_ns / 2 < kProbeNs ? 0 : sig.spin_ns / 2; }

static void reset_signal(POOL_SIGNAL& sig, int32_t spin_max_ns) {
  sig.count.store(0, std::memory_order_relaxed);
  sig.parked.store(0, std::memory_order_relaxed);
  sig.posted_at.store(0, std::memory_order_relaxed);
  sig.spin_ns = sig.spin_max_ns = spin_max_ns;
  sig.waits = 0;
}

// Waiter: a pool thread's index, or one of the main thread's two.
static inline bool kept_awake(int waiter) { return waiter < Awake_below.load(std::memory_order_relaxed); }

// Polls, then sleeps, until the count of `sig` reaches `target`. Only one thread waits on a signal.
static void await_count(POOL_SIGNAL& sig, uint32_t target, qelthread_sema_t* park, int waiter) {
  if (reached(sig.count.load(std::memory_order_acquire), target)) return;
  int64_t spin = sig.spin_ns;
  if (spin < kProbeNs && sig.spin_max_ns > 0 && (++sig.waits & 15) == 0) spin = kProbeNs;
  if (spin > 0 || kept_awake(waiter)) {
    const int64_t start = now_ns();
    for (int64_t last = start;;) {
      for (int k = 0; k < 64; k++) {
        if (reached(sig.count.load(std::memory_order_acquire), target)) {
          if (now_ns() - sig.posted_at.load(std::memory_order_relaxed) > kLateNs)
            shorten_spin(sig);
          else
            sig.spin_ns = std::min(sig.spin_max_ns, std::max(sig.spin_ns + sig.spin_max_ns / 16, kProbeNs));
          return;
        }
        cpu_relax();
      }
      const int64_t now = now_ns();
      const bool awake = kept_awake(waiter);
      if (now - last > (awake ? kAwakePreemptedNs : kPreemptedNs)) {
        shorten_spin(sig);
        break;
      }
      if (now - start > spin) {
        if (!awake) break;
        // Past its own polling time a kept-awake waiter gives way to any thread waiting for its
        // processor, such as a round's slower thread when another program holds a processor.
        std::this_thread::yield();
      }
      last = now_ns();
    }
  }
  for (;;) {
    // The flag and the count are both sequentially consistent: either this look sees the new
    // count, or the poster sees the flag.
    sig.parked.store(1, std::memory_order_seq_cst);
    if (reached(sig.count.load(std::memory_order_seq_cst), target)) {
      if (sig.parked.exchange(0, std::memory_order_seq_cst) == 1) return;
      // The poster took the flag down and releases: take that release.
      qelthread_sema_wait(park);
      return;
    }
    qelthread_sema_wait(park);
    if (reached(sig.count.load(std::memory_order_acquire), target)) return;
  }
}

static void post_count(POOL_SIGNAL& sig, qelthread_sema_t* park) {
  sig.posted_at.store(now_ns(), std::memory_order_relaxed);
  sig.count.fetch_add(1, std::memory_order_seq_cst);
  if (sig.parked.load(std::memory_order_seq_cst) != 0 && sig.parked.exchange(0, std::memory_order_seq_cst) == 1)
    qelthread_sema_release(park);
}

static void* pool_thread_main(void* p) {
  In_pool_thread = true;
  POOL_SLOT* slot = static_cast<POOL_SLOT*>(p);
  uint32_t taken = 0;
  for (;;) {
    await_count(slot->handed, taken + 1, &slot->work, slot->index);
    taken++;
    if (slot->quit) return nullptr;
    slot->result = slot->fn(slot->arg);
    post_count(slot->finished, &slot->done);
  }
}

int get_max_threads() { return Max_threads; }

int adjust_thread_pool(int n) {
  // The callers clamp with their warnings; this only keeps the slot table in bounds.
  if (n < 0) n = 0;
  if (n > MAX_POOL_THREADS) n = MAX_POOL_THREADS;
  qelthread_setconcurrency();
  cpu_set_t allowed;
  Pool_processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  if (n < Max_threads) {
    for (int i = n; i < Max_threads; i++) {
      POOL_SLOT& s = Pool_slots[i];
      s.quit = 1;
      post_count(s.handed, &s.work);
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
      reset_signal(s.handed, kSpinNs);
      reset_signal(s.finished, kDoneSpinNs);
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
  POOL_SLOT& s = Pool_slots[i];
  s.fn = fn;
  s.arg = arg;
  post_count(s.handed, &s.work);
}

static void wait_all(int waiter) {
  for (int i = 0; i < Max_threads; i++) {
    POOL_SLOT& s = Pool_slots[i];
    // Only the main thread counts `handed`; a slot given no task is not waited for.
    await_count(s.finished, s.handed.count.load(std::memory_order_relaxed), &s.done, waiter);
  }
}

namespace {
void run_as_pool_thread(PoolTask fn, void* arg) noexcept {
  const bool was = In_pool_thread;
  In_pool_thread = true;
  fn(arg);
  In_pool_thread = was;
}
}  // namespace

void run_with_caller(int n, PoolTask fn, void* first, size_t each) {
  char* at = static_cast<char*>(first);
  for (int t = 0; t + 1 < n; ++t) dispatch_thread(t, fn, at + each * static_cast<size_t>(t));
  if (n > 0) run_as_pool_thread(fn, at + each * static_cast<size_t>(n - 1));
  wait_all(kMainAfterSlice);
}

PoolAwake::PoolAwake(int threads) : saved_(Awake_below.load(std::memory_order_relaxed)) {
  // Polling pays only while each polling thread, the main one too, has a processor of its own.
  if (threads + 1 <= Pool_processors) Awake_below.store(std::max(saved_, threads), std::memory_order_relaxed);
}

PoolAwake::~PoolAwake() { Awake_below.store(saved_, std::memory_order_relaxed); }

int wait_for_threads() {
  wait_all(kMainAlone);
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
