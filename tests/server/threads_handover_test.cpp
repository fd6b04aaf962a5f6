// Handing tasks to the pool and back while its threads poll or sleep: many tiny rounds at several
// pool sizes, rounds far apart (the threads have gone to sleep) and close together (they are still
// polling), slow tasks (the main thread sleeps on them), resizing between rounds, and an idle pool
// that no longer uses the processor.
#include "server/qelthread.h"
#include "server/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

namespace {

class Handover : public testing::Test {
 protected:
  void TearDown() override { adjust_thread_pool(0); }
};

// A lost wake-up hangs; the body runs on a thread of its own (the one driving the pool) and a
// hang fails the test instead of waiting for the run's time-out.
template <class Body>
void within_seconds(int seconds, Body body) {
  auto run = std::async(std::launch::async, body);
  if (run.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "pool rounds did not finish within " << seconds << " s";
    std::_Exit(1);
  }
  run.get();
}

void busy_for_us(int us) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Each task sums its share of the round's input, takes part in a reduction of the whole pool and
// keeps how many tasks it ran.
struct Share {
  const std::vector<int32_t>* input;
  int first, last;
  int task_us;    // time the task takes
  int64_t sum;
  int32_t total;  // the pool-wide sum of the first items of every share
  int runs;
};

void* run_share(void* p) {
  Share* s = static_cast<Share*>(p);
  if (s->task_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(s->task_us));
  s->sum = 0;
  for (int i = s->first; i <= s->last; i++) s->sum += (*s->input)[i];
  s->total = qelthread_global_isum((*s->input)[s->first], get_max_threads());
  s->runs++;
  return nullptr;
}

// One round over the whole pool; checks every share and the combined result.
void round_checked(int threads, int round, int task_us, std::vector<Share>& shares) {
  constexpr int kItems = 96;
  static std::vector<int32_t> input(kItems);
  int64_t expected = 0;
  int32_t firsts = 0;
  for (int i = 0; i < kItems; i++) expected += input[i] = round * 13 + i * 7 - 300;
  const int each = kItems / threads;
  for (int t = 0; t < threads; t++) {
    shares[t].input = &input;
    shares[t].first = t * each;
    shares[t].last = t == threads - 1 ? kItems - 1 : (t + 1) * each - 1;
    shares[t].task_us = task_us;
    shares[t].sum = -1;
    firsts += input[shares[t].first];
  }
  std::vector<int> runs_before(threads);
  for (int t = 0; t < threads; t++) runs_before[t] = shares[t].runs;
  for (int t = 0; t < threads; t++) dispatch_thread(t, run_share, &shares[t]);
  ASSERT_EQ(wait_for_threads(), threads);
  int64_t sum = 0;
  for (int t = 0; t < threads; t++) {
    ASSERT_EQ(shares[t].runs, runs_before[t] + 1) << threads << " threads, round " << round << ", task " << t;
    ASSERT_EQ(shares[t].total, firsts) << threads << " threads, round " << round << ", task " << t;
    sum += shares[t].sum;
  }
  ASSERT_EQ(sum, expected) << threads << " threads, round " << round;
}

struct RoundsCase {
  const char* what;
  int rounds;
  int gap_us;      // main thread work between rounds: 0, within or past the threads' polling time
  bool sleep_gap;  // the gap is slept rather than spent
  int task_us;     // each task's own time: past the main thread's polling time when large
};

TEST_F(Handover, ManyRoundsAtSeveralPoolSizesCombineEveryTime) {
  const RoundsCase cases[] = {
      {"back to back", 3000, 0, false, 0},
      {"short busy gaps", 1000, 5, false, 0},
      {"gaps past the polling time", 60, 2000, true, 0},
      {"busy gaps around the polling time", 300, 18, false, 0},
      {"short sleeps between rounds", 200, 30, true, 0},
      {"slow tasks", 40, 0, false, 3000},
      {"slow tasks after long gaps", 20, 2000, true, 1500},
  };
  for (int threads : {1, 2, 3, 8, 17}) {
    ASSERT_EQ(adjust_thread_pool(threads), threads);
    std::vector<Share> shares(threads);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      within_seconds(60, [&] {
        for (int r = 0; r < c.rounds && !testing::Test::HasFatalFailure(); r++) {
          round_checked(threads, r, c.task_us, shares);
          if (c.sleep_gap)
            std::this_thread::sleep_for(std::chrono::microseconds(c.gap_us));
          else if (c.gap_us > 0)
            busy_for_us(c.gap_us);
        }
      });
      if (HasFatalFailure()) return;
    }
  }
}

// Resizing right after a round ends threads that are still polling; resizing after a pause ends
// threads that sleep. Either way the remaining and the new threads serve the next rounds.
TEST_F(Handover, ResizingBetweenRoundsEndsPollingAndSleepingThreads) {
  struct Step {
    int threads;
    int pause_us;   // before the resize
  };
  const Step steps[] = {{4, 0}, {2, 0}, {9, 0}, {9, 3000}, {1, 3000}, {6, 0}, {0, 0}, {3, 3000},
                        {12, 0}, {5, 3000}, {0, 3000}, {7, 0}, {2, 10}};
  within_seconds(60, [&] {
    for (int pass = 0; pass < 20; pass++) {
      for (const auto& s : steps) {
        if (s.pause_us) std::this_thread::sleep_for(std::chrono::microseconds(s.pause_us));
        ASSERT_EQ(adjust_thread_pool(s.threads), s.threads);
        if (s.threads == 0) {
          ASSERT_EQ(wait_for_threads(), 0);
          continue;
        }
        std::vector<Share> shares(s.threads);
        for (int r = 0; r < 5; r++) {
          round_checked(s.threads, pass * 5 + r, 0, shares);
          if (HasFatalFailure()) return;
        }
      }
    }
  });
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Polling is bounded: once past it, an idle pool of 8 costs the processor next to nothing.
TEST_F(Handover, IdlePoolStopsUsingTheProcessor) {
  ASSERT_EQ(adjust_thread_pool(8), 8);
  std::vector<Share> shares(8);
  for (int r = 0; r < 50; r++) round_checked(8, r, 0, shares);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double used = process_cpu_seconds() - before;
  // Eight threads polling throughout would use 1.6 s.
  EXPECT_LT(used, 0.02) << "idle pool used " << used << " s of processor in 0.2 s";
  round_checked(8, 50, 0, shares);   // and wakes up for the next round
}

}  // namespace
