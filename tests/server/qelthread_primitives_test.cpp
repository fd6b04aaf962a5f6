// Semaphore, barrier and the global reductions, driven by plain threads (no pool).
#include "server/qelthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs body(t) on n threads at once and joins them.
void run_parallel(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; t++) threads.emplace_back(body, t);
  for (auto& th : threads) th.join();
}

int sema_waiters(qelthread_sema_t* s) {
  pthread_mutex_lock(&s->mutex);
  int w = s->waiters;
  pthread_mutex_unlock(&s->mutex);
  return w;
}

// ---- semaphore ----

TEST(Semaphore, InitialCountLetsThatManyWaitsPassAndTheNextWaitsForARelease) {
  qelthread_sema_t s;
  ASSERT_EQ(qelthread_sema_init(&s, 2), 0);
  EXPECT_EQ(qelthread_sema_wait(&s), 0);
  EXPECT_EQ(qelthread_sema_wait(&s), 0);
  EXPECT_EQ(s.count, 0);

  std::atomic<bool> passed{false};
  std::thread third([&] {
    EXPECT_EQ(qelthread_sema_wait(&s), 0);
    passed = true;
  });
  // Blocked for certain once it is counted as a waiter.
  while (sema_waiters(&s) != 1) std::this_thread::yield();
  EXPECT_FALSE(passed);
  EXPECT_EQ(qelthread_sema_release(&s), 0);
  third.join();
  EXPECT_TRUE(passed);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.waiters, 0);
  EXPECT_EQ(qelthread_sema_destroy(&s), 0);
}

TEST(Semaphore, ReleasesBeforeWaitsAreBanked) {
  qelthread_sema_t s;
  ASSERT_EQ(qelthread_sema_init(&s, 0), 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(qelthread_sema_release(&s), 0);
  EXPECT_EQ(s.count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(qelthread_sema_wait(&s), 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(qelthread_sema_destroy(&s), 0);
}

TEST(Semaphore, SeveralWaitersAreAllLetThroughOnceTheCountIsBack) {
  constexpr int kWaiters = 4;
  qelthread_sema_t s;
  ASSERT_EQ(qelthread_sema_init(&s, 0), 0);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; i++)
    waiters.emplace_back([&] {
      EXPECT_EQ(qelthread_sema_wait(&s), 0);
      through++;
    });
  while (sema_waiters(&s) != kWaiters) std::this_thread::yield();
  for (int i = 0; i < kWaiters; i++) EXPECT_EQ(qelthread_sema_release(&s), 0);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(through, kWaiters);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(qelthread_sema_destroy(&s), 0);
}

TEST(Semaphore, PingPongBetweenTwoThreadsKeepsStrictAlternation) {
  constexpr int kRounds = 5000;
  qelthread_sema_t ping, pong;
  ASSERT_EQ(qelthread_sema_init(&ping, 0), 0);
  ASSERT_EQ(qelthread_sema_init(&pong, 0), 0);
  int shared = 0;   // handed back and forth; the semaphores order every access
  std::thread other([&] {
    for (int i = 0; i < kRounds; i++) {
      qelthread_sema_wait(&ping);
      shared++;
      qelthread_sema_release(&pong);
    }
  });
  for (int i = 0; i < kRounds; i++) {
    EXPECT_EQ(shared, i);
    qelthread_sema_release(&ping);
    qelthread_sema_wait(&pong);
  }
  other.join();
  EXPECT_EQ(shared, kRounds);
  qelthread_sema_destroy(&ping);
  qelthread_sema_destroy(&pong);
}

// ---- barrier ----

TEST(Barrier, PartyOfOneReturnsOneAtOnceEveryTime) {
  qelthread_barrier_t b;
  ASSERT_EQ(qelthread_barrier_init(&b), 0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(qelthread_barrier(&b, 1), 1);
  EXPECT_EQ(qelthread_barrier_destroy(&b), 0);
}

TEST(Barrier, DestroyedOrUninitialisedBarrierIsRefusedWithoutBlocking) {
  qelthread_barrier_t b;
  ASSERT_EQ(qelthread_barrier_init(&b), 0);
  EXPECT_EQ(qelthread_barrier_destroy(&b), 0);
  EXPECT_EQ(b.tag, QELTHREAD_BARRIER_DEAD);
  EXPECT_EQ(qelthread_barrier(&b, 3), -1);
  EXPECT_EQ(qelthread_barrier_destroy(&b), -1);

  qelthread_barrier_t never{};
  EXPECT_EQ(qelthread_barrier(&never, 2), -1);
}

TEST(Barrier, CycleOfNoPartiesIsRefusedInsteadOfBlocking) {
  qelthread_barrier_t b;
  ASSERT_EQ(qelthread_barrier_init(&b), 0);
  EXPECT_EQ(qelthread_barrier(&b, 0), -1);
  EXPECT_EQ(qelthread_barrier(&b, -3), -1);
  EXPECT_EQ(qelthread_barrier(&b, 1), 1);   // still usable
  qelthread_barrier_destroy(&b);
}

// Over many cycles exactly one arrival per cycle is the last, and nobody leaves a cycle before
// everybody has arrived in it.
TEST(Barrier, ReusedOverManyCyclesOfTheSameParty) {
  constexpr int kParty = 4;
  constexpr int kCycles = 2000;
  qelthread_barrier_t b;
  ASSERT_EQ(qelthread_barrier_init(&b), 0);
  std::vector<std::atomic<int>> arrived(kCycles);
  std::vector<std::atomic<int>> last(kCycles);
  std::atomic<int> early_leave{0};
  run_parallel(kParty, [&](int) {
    for (int c = 0; c < kCycles; c++) {
      arrived[c]++;
      int r = qelthread_barrier(&b, kParty);
      if (r == 1) last[c]++;
      if (r < 0 || arrived[c] != kParty) early_leave++;
    }
  });
  EXPECT_EQ(early_leave, 0);
  for (int c = 0; c < kCycles; c++) ASSERT_EQ(last[c], 1) << "cycle " << c;
  qelthread_barrier_destroy(&b);
}

TEST(Barrier, ReinitLetsTheNextCycleChooseAnotherPartySize) {
  qelthread_barrier_t b;
  ASSERT_EQ(qelthread_barrier_init(&b), 0);
  for (int party : {3, 5, 2, 1, 4}) {
    std::atomic<int> lasts{0};
    run_parallel(party, [&](int) {
      if (qelthread_barrier(&b, party) == 1) lasts++;
    });
    EXPECT_EQ(lasts, 1) << "party " << party;
    qelthread_barrier_reinit(&b);
    EXPECT_EQ(b.count, 0);
  }
  qelthread_barrier_destroy(&b);
}

// ---- reductions ----

TEST(Reduction, MaxOfThreeCallersReachesEveryCallerAndNothingCarriesOver) {
  const std::vector<std::vector<double>> cycles = {{1.0, 5.0, 3.0}, {2.0, 2.0, 2.0}, {-7.0, -9.0, -8.0}};
  const std::vector<double> expected = {5.0, 2.0, -7.0};
  for (size_t c = 0; c < cycles.size(); c++) {
    std::vector<double> got(3);
    run_parallel(3, [&](int t) { got[t] = qelthread_reduce_dmax(cycles[c][t], 3); });
    for (int t = 0; t < 3; t++) EXPECT_EQ(got[t], expected[c]) << "cycle " << c << " thread " << t;
  }
}

struct ScalarCase {
  const char* name;
  std::function<double(double, int)> reduce;
  std::vector<double> values;
  double expected;
};

TEST(Reduction, SingleValueReductionsTable) {
  const std::vector<ScalarCase> cases = {
      {"dmax", qelthread_reduce_dmax, {1.0, 5.0, 3.0}, 5.0},
      {"dmax negative", qelthread_reduce_dmax, {-4.0, -2.5, -3.0, -10.0}, -2.5},
      {"dmin", qelthread_reduce_dmin, {1.0, 5.0, 3.0}, 1.0},
      {"dmin equal", qelthread_reduce_dmin, {2.0, 2.0, 2.0, 2.0, 2.0}, 2.0},
      {"dsum", qelthread_global_dsum, {1.5, 2.5, 3.0}, 7.0},
      {"dsum one", qelthread_global_dsum, {4.25}, 4.25},
      {"isum", [](double v, int n) { return double(qelthread_global_isum(int(v), n)); }, {3, -1, 10, 4}, 16},
      {"isum six", [](double v, int n) { return double(qelthread_global_isum(int(v), n)); }, {1, 1, 1, 1, 1, 1}, 6},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.values.size());
    std::vector<double> got(n);
    run_parallel(n, [&](int t) { got[t] = c.reduce(c.values[t], n); });
    for (int t = 0; t < n; t++) EXPECT_EQ(got[t], c.expected) << c.name << " thread " << t;
  }
}

TEST(Reduction, ArraySumsOverwriteTheSharedOutputWhateverItHeld) {
  constexpr int kThreads = 3;
  constexpr int kCount = 4;
  const int in[kThreads][kCount] = {{1, 2, 3, 4}, {10, 20, 30, 40}, {100, 200, 300, 400}};
  for (int round = 0; round < 2; round++) {
    int out[kCount] = {-999, 12345, 7, -1};
    run_parallel(kThreads, [&](int t) { qelthread_global_isums(in[t], out, kCount, kThreads); });
    EXPECT_EQ(std::vector<int>(out, out + kCount), (std::vector<int>{111, 222, 333, 444})) << "round " << round;
  }

  const double din[2][3] = {{0.5, -1.0, 2.0}, {0.25, 1.0, 8.0}};
  double dout[3] = {1e300, 1e300, 1e300};
  run_parallel(2, [&](int t) { qelthread_global_dsums(din[t], dout, 3, 2); });
  EXPECT_EQ(std::vector<double>(dout, dout + 3), (std::vector<double>{0.75, 0.0, 10.0}));
}

// The party size may change from one step to the next, and one step may run the same reduction
// many times back to back, mixed with the others.
TEST(Reduction, BackToBackCyclesWithChangingPartySizes) {
  constexpr int kRounds = 300;
  for (int party : {4, 2, 7, 1, 3}) {
    std::atomic<int> wrong{0};
    run_parallel(party, [&](int t) {
      for (int r = 0; r < kRounds; r++) {
        double v = t * 10.0 + r;
        if (qelthread_reduce_dmax(v, party) != (party - 1) * 10.0 + r) wrong++;
        if (qelthread_reduce_dmin(v, party) != r) wrong++;
        if (qelthread_reduce_dmax(-v, party) != -r) wrong++;
        if (qelthread_global_isum(t + r, party) != party * (party - 1) / 2 + party * r) wrong++;
      }
    });
    EXPECT_EQ(wrong, 0) << "party " << party;
  }
}

// A large party running one reduction back to back: the callers released first reach the next
// cycle's first barrier while the last ones are still leaving this cycle. No arrival may be lost.
TEST(Reduction, LargePartyBackToBackLosesNoArrival) {
  constexpr int kParty = 12;
  constexpr int kRounds = 1000;
  std::atomic<int> wrong{0};
  run_parallel(kParty, [&](int t) {
    for (int r = 0; r < kRounds; r++)
      if (qelthread_reduce_dmax(t + r, kParty) != kParty - 1 + r) wrong++;
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Reduction, NoPartyGivesTheCallersOwnValue) {
  EXPECT_EQ(qelthread_reduce_dmax(3.5, 0), 3.5);
  EXPECT_EQ(qelthread_global_isum(-4, -1), -4);
  int in[2] = {5, 6};
  int out[2] = {0, 0};
  qelthread_global_isums(in, out, 2, 0);
  EXPECT_EQ(out[1], 6);
}

// One caller that cannot lock: it reports, gets 0 and is left out; the others still finish the
// cycle with each other and the next cycle is whole again.
struct LockFailCase {
  const char* message;
  // One cycle with value v on n threads; what the caller got (array forms: the output's total).
  std::function<double(double v, int n)> call;
};

double Dsums_out[1];
int Isums_out[1];

TEST(Reduction, CallerThatCannotLockReportsAndTheOthersDoNotHang) {
  const std::vector<LockFailCase> cases = {
      {"qelthread_reduce_dmax: error from locking dmax_mutex 22\n", qelthread_reduce_dmax},
      {"qelthread_reduce_dmin: error from locking dmin_mutex 22\n",
       [](double v, int n) { return -qelthread_reduce_dmin(-v, n); }},
      {"qelthread_global_dsum: error from locking dsum_mutex 22\n", qelthread_global_dsum},
      {"qelthread_global_isum: error from locking isum_mutex 22\n",
       [](double v, int n) { return double(qelthread_global_isum(int(v), n)); }},
      {"qelthread_global_dsums: error from locking dsums_mutex 22\n",
       [](double v, int n) {
         qelthread_global_dsums(&v, Dsums_out, 1, n);
         return Dsums_out[0];
       }},
      {"qelthread_global_isums: error from locking isums_mutex 22\n",
       [](double v, int n) {
         int iv = int(v);
         qelthread_global_isums(&iv, Isums_out, 1, n);
         return double(Isums_out[0]);
       }},
  };
  constexpr int kThreads = 3;
  const double values[kThreads] = {4.0, 9.0, 2.0};   // thread 1 (the 9) fails to lock
  for (const auto& c : cases) {
    const bool is_sum = std::string(c.message).find("sum") != std::string::npos;
    std::vector<double> got(kThreads);
    testing::internal::CaptureStderr();
    run_parallel(kThreads, [&](int t) {
      if (t == 1) Qelthread_lock_fail_errno = EINVAL;
      got[t] = c.call(values[t], kThreads);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(got[0], is_sum ? 6.0 : 4.0) << c.message;
    EXPECT_EQ(got[2], is_sum ? 6.0 : 4.0) << c.message;
    if (std::string(c.message).find("sums") == std::string::npos) {
      EXPECT_EQ(got[1], 0.0) << c.message;
    }

    // The next cycle counts everyone again.
    run_parallel(kThreads, [&](int t) { got[t] = c.call(values[t], kThreads); });
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(got[t], is_sum ? 15.0 : 9.0) << c.message;
  }
}

TEST(Threads, CreateJoinAndSelf) {
  qelthread_t th;
  static qelthread_t seen;
  auto body = [](void* arg) -> void* {
    seen = qelthread_self();
    return static_cast<int*>(arg) + 1;
  };
  int values[2] = {0, 0};
  ASSERT_EQ(qelthread_create(&th, body, values), 0);
  void* result = nullptr;
  ASSERT_EQ(qelthread_join(th, &result), 0);
  EXPECT_EQ(result, values + 1);
  EXPECT_TRUE(pthread_equal(seen, th));
  EXPECT_FALSE(pthread_equal(qelthread_self(), th));
  EXPECT_EQ(qelthread_setconcurrency(), 0);
}

}  // namespace
