// The worker pool: sizing and clamping, shrinking, dispatch and wait, tasks combining through
// the reductions.
#include "server/qelthread.h"
#include "server/threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests here size the pool, give numbered threads a task function with a pointer to a record, and
// read those records back only after wait_for_threads has returned. The records are locals of the
// test, so the wait must also come before they go out of scope. The pool belongs to the whole
// process, so the fixture shrinks it to zero after each test and the next one starts empty.
class Pool : public testing::Test {
 protected:
  void TearDown() override { adjust_thread_pool(0); }
};

// Searches for the head and the detail separately because the source line number printed between
// them may change. The newline after the detail makes a longer message fail to match.
bool has_warning(const std::string& err, const std::string& func, const std::string& detail) {
  return err.find("W> " + func + "()\n  in threads.cpp at line ") != std::string::npos &&
         err.find("\n  " + detail + "\n") != std::string::npos;
}

struct ClampCase {
  int requested;
  int threads;
  const char* warning;   // detail text, or null for none
};

// The cases share one pool, so each starts from the size the previous one left: 129, 200 and 500
// arrive when 128 threads already stand, and the final 2 has to end 126 of them. Zero is a silent,
// valid size, while a negative number gives the same size with a warning.
TEST_F(Pool, SetMaxThreadsClampsWithWarnings) {
  const std::vector<ClampCase> cases = {
      {-5, 0, "Number of processors must be 1 or greater."},
      {-1, 0, "Number of processors must be 1 or greater."},
      {0, 0, nullptr},
      {3, 3, nullptr},
      {128, 128, nullptr},
      {129, 128, "Can only have 128 threads at most."},
      {200, 128, "Can only have 128 threads at most."},
      {500, 128, "Can only have 128 threads at most."},
      {2, 2, nullptr},   // shrinks from 128
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    int got = set_max_threads(c.requested);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.threads) << c.requested;
    EXPECT_EQ(get_max_threads(), c.threads) << c.requested;
    if (c.warning)
      EXPECT_TRUE(has_warning(err, "set_max_threads", c.warning)) << c.requested << ":\n" << err;
    else
      EXPECT_EQ(err, "") << c.requested;
  }
}

// The clamping of "set_threads" counts processors: the main thread is one of them.
TEST_F(Pool, ProcessorCountClampsWithWarningsAndPrintsTheSize) {
  // The expected size is one below the request, so 4 gives 3 and 129 is the largest request
  // without a warning. Unlike in set_max_threads, 0 is warned about here, as it does not even
  // count the main thread.
  const std::vector<ClampCase> cases = {
      {-3, 0, "number of processors must be 1 or greater."},
      {0, 0, "number of processors must be 1 or greater."},
      {1, 0, nullptr},
      {4, 3, nullptr},
      {129, 128, nullptr},
      {130, 128, "Can only have 128 processors at most."},
      {200, 128, "Can only have 128 processors at most."},
      {2, 1, nullptr},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int got = set_processor_count(c.requested);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.threads) << c.requested;
    EXPECT_EQ(get_max_threads(), c.threads) << c.requested;
    // The printed number is the pool size reached, not the request: asking for 4 prints 3.
    EXPECT_EQ(out, "set_threads = " + std::to_string(c.threads) + "\n") << c.requested;
    if (c.warning)
      EXPECT_TRUE(has_warning(err, "set_threads", c.warning)) << c.requested << ":\n" << err;
    else
      EXPECT_EQ(err, "") << c.requested;
  }
}

struct Probe {
  // Unset until a task has run, so it may be read only after the wait.
  pthread_t who;
  int runs = 0;
};

void* record_self(void* p) {
  Probe* probe = static_cast<Probe*>(p);
  probe->who = pthread_self();
  // Counts up instead of setting a flag, so a task run twice shows as 2.
  probe->runs++;
  return nullptr;
}

TEST_F(Pool, EachTaskRunsOnItsOwnPoolThread) {
  ASSERT_EQ(adjust_thread_pool(4), 4);
  Probe probes[4];
  for (int i = 0; i < 4; i++) dispatch_thread(i, record_self, &probes[i]);
  EXPECT_EQ(wait_for_threads(), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(probes[i].runs, 1);
    // Task i must run on thread i itself, not on whichever thread happens to be free.
    EXPECT_TRUE(pthread_equal(probes[i].who, Pool_threads[i])) << i;
    EXPECT_FALSE(pthread_equal(probes[i].who, pthread_self())) << i;
    EXPECT_EQ(Pool_slots[i].index, i);
  }
}

TEST_F(Pool, ShrinkingEndsTheTopThreadsAndKeepsTheOthersServing) {
  ASSERT_EQ(adjust_thread_pool(4), 4);
  // Handles are copied before the shrink so that threads 0 and 1 can be shown to be the same ones
  // afterwards.
  pthread_t before[4];
  for (int i = 0; i < 4; i++) before[i] = Pool_threads[i];

  ASSERT_EQ(adjust_thread_pool(2), 2);
  EXPECT_EQ(get_max_threads(), 2);
  for (int round = 0; round < 3; round++) {
    Probe probes[2];
    for (int i = 0; i < 2; i++) dispatch_thread(i, record_self, &probes[i]);
    EXPECT_EQ(wait_for_threads(), 2);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(probes[i].runs, 1);
      EXPECT_TRUE(pthread_equal(probes[i].who, before[i])) << "thread " << i << " was replaced";
    }
  }

  // Growing again starts fresh threads on the retired slots.
  ASSERT_EQ(adjust_thread_pool(4), 4);
  Probe probes[4];
  for (int i = 0; i < 4; i++) dispatch_thread(i, record_self, &probes[i]);
  EXPECT_EQ(wait_for_threads(), 4);
  // Only the run counts are checked, since the system may reuse the ids of ended threads.
  for (int i = 0; i < 4; i++) EXPECT_EQ(probes[i].runs, 1) << i;
}

TEST_F(Pool, DispatchOutsideThePoolIsRefusedAndRunsNothing) {
  ASSERT_EQ(adjust_thread_pool(2), 2);
  Probe stray;
  // With two threads the valid numbers are 0 and 1, so 2 is the first one past the end.
  for (int i : {3, 2, -1}) {
    testing::internal::CaptureStderr();
    dispatch_thread(i, record_self, &stray);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dispatch_threads: error, invalid threadNo " + std::to_string(i) + "\n");
  }
  Probe probes[2];
  for (int i = 0; i < 2; i++) dispatch_thread(i, record_self, &probes[i]);
  // The refused dispatches must not be counted, nor leave the wait hanging.
  EXPECT_EQ(wait_for_threads(), 2);
  EXPECT_EQ(stray.runs, 0);
  EXPECT_EQ(probes[0].runs + probes[1].runs, 2);
}

TEST_F(Pool, AdjustKeepsTheSizeWithinTheSlotTable) {
  EXPECT_EQ(adjust_thread_pool(-2), 0);
  EXPECT_EQ(adjust_thread_pool(1000), MAX_POOL_THREADS);
  EXPECT_EQ(get_max_threads(), MAX_POOL_THREADS);
  // Sized up front, so the record addresses handed to the threads stay valid.
  std::vector<Probe> probes(MAX_POOL_THREADS);
  for (int i = 0; i < MAX_POOL_THREADS; i++) dispatch_thread(i, record_self, &probes[i]);
  EXPECT_EQ(wait_for_threads(), MAX_POOL_THREADS);
  for (int i = 0; i < MAX_POOL_THREADS; i++) EXPECT_EQ(probes[i].runs, 1) << i;
}

TEST_F(Pool, EmptyPoolWaitsForNothing) {
  ASSERT_EQ(adjust_thread_pool(0), 0);
  // With no threads the wait must return at once.
  EXPECT_EQ(wait_for_threads(), 0);
  Probe stray;
  testing::internal::CaptureStderr();
  dispatch_thread(0, record_self, &stray);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dispatch_threads: error, invalid threadNo 0\n");
  EXPECT_EQ(stray.runs, 0);
}

// Many short steps: each task reads input the main thread wrote before the dispatch and writes
// its own record, which the main thread reads after the wait.
struct Slice {
  const std::vector<int>* input;
  // Both ends are included: of 64 items over 4 threads, thread 1 sums items 16 to 31.
  int first, last;
  long sum;
};

void* sum_slice(void* p) {
  Slice* s = static_cast<Slice*>(p);
  s->sum = 0;
  for (int i = s->first; i <= s->last; i++) s->sum += (*s->input)[i];
  return nullptr;
}

TEST_F(Pool, ThousandsOfDispatchWaitCyclesHandDataBackAndForth) {
  constexpr int kThreads = 4;
  constexpr int kCycles = 5000;
  constexpr int kItems = 64;
  ASSERT_EQ(adjust_thread_pool(kThreads), kThreads);
  std::vector<int> input(kItems);
  Slice slices[kThreads];
  for (int c = 0; c < kCycles; c++) {
    long expected = 0;
    // The values change with each cycle, so stale input shows up in the total: cycle 0 adds up to
    // 2016, cycle 1 to 2464.
    for (int i = 0; i < kItems; i++) expected += input[i] = c * 7 + i;
    const int slice = kItems / kThreads;
    for (int t = 0; t < kThreads; t++) {
      // The sum starts at -1, which no slice of these non-negative items can give, so a skipped
      // task spoils the total.
      slices[t] = {&input, t * slice, t == kThreads - 1 ? kItems - 1 : (t + 1) * slice - 1, -1};
      dispatch_thread(t, sum_slice, &slices[t]);
    }
    ASSERT_EQ(wait_for_threads(), kThreads);
    long total = 0;
    for (int t = 0; t < kThreads; t++) total += slices[t].sum;
    ASSERT_EQ(total, expected) << "cycle " << c;
  }
}

struct ReduceTask {
  int value;
  double max, min;
  int isum;
};

void* reduce_in_task(void* p) {
  ReduceTask* r = static_cast<ReduceTask*>(p);
  // The party is the whole pool, so each pool thread needs a task in the round, and the tasks must
  // make the three calls in the same order for their values to meet.
  const int party = get_max_threads();
  r->max = qelthread_reduce_dmax(r->value, party);
  r->min = qelthread_reduce_dmin(r->value, party);
  r->isum = qelthread_global_isum(r->value, party);
  return nullptr;
}

TEST_F(Pool, TasksCombineThroughReductionsAcrossPoolResizes) {
  for (int threads : {3, 1, 6, 2}) {
    ASSERT_EQ(adjust_thread_pool(threads), threads);
    for (int c = 0; c < 500; c++) {
      std::vector<ReduceTask> tasks(threads);
      int sum = 0;
      // Values run from -5 to 5. With 3 threads in cycle 0 they are -5, -1 and 3, giving a maximum
      // of 3, a minimum of -5 and a sum of -3.
      for (int t = 0; t < threads; t++) sum += tasks[t].value = (t * 37 + c) % 11 - 5;
      int mx = tasks[0].value, mn = tasks[0].value;
      for (auto& t : tasks) mx = std::max(mx, t.value), mn = std::min(mn, t.value);
      for (int t = 0; t < threads; t++) dispatch_thread(t, reduce_in_task, &tasks[t]);
      wait_for_threads();
      // The combined result must reach every task, not just one of them.
      for (int t = 0; t < threads; t++) {
        ASSERT_EQ(tasks[t].max, mx) << threads << " threads, cycle " << c;
        ASSERT_EQ(tasks[t].min, mn) << threads << " threads, cycle " << c;
        ASSERT_EQ(tasks[t].isum, sum) << threads << " threads, cycle " << c;
      }
    }
  }
}

}  // namespace
