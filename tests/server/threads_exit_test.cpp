// A pool thread that cannot be created or joined ends the process with status 1.
#include "server/qelthread.h"
#include "server/threads.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PoolExit : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process ends with pool threads still standing; that is the point, not a leak.
    setenv("TSAN_OPTIONS", "report_thread_leaks=0", 1);
  }
};

TEST_F(PoolExit, FailedCreationEndsTheProcess) {
  EXPECT_EXIT(
      {
        Qelthread_create_fail_after = 3;   // the third new thread, number 2
        set_max_threads(4);
      },
      testing::ExitedWithCode(1), "^adjust_thread_pool: error from qelthread_create thread 2\n$");
}

TEST_F(PoolExit, FailedJoinEndsTheProcess) {
  EXPECT_EXIT(
      {
        set_max_threads(3);
        Qelthread_join_fail_after = 2;   // threads 0, 1, 2 are joined in order
        set_max_threads(0);
      },
      testing::ExitedWithCode(1), "^adjust_thread_pool: error from qelthread_join thread 1\n$");
}

}  // namespace
