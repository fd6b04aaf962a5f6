// Wall-clock timers: numbers handed out once, the table's limit, and the printed format.
#include "server/timers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The seconds of a "\ttime: %f\n" line, or -1 when the line has another form.
double elapsed_seconds(const std::string& line) {
  double seconds = -1.0;
  int used = 0;
  if (sscanf(line.c_str(), "\ttime: %lf\n%n", &seconds, &used) != 1 || used != static_cast<int>(line.size()))
    return -1.0;
  size_t dot = line.find('.');
  if (dot == std::string::npos || line.size() - dot - 1 != 7) return -1.0;   // six decimals and the newline
  return seconds;
}

TEST(Timers, NumbersAreHandedOutOnceUntilTheTableIsFull) {
  int first = -1;
  start_timer(&first);
  ASSERT_GE(first, 0);
  int again = first;
  start_timer(&again);   // restarting keeps the number
  EXPECT_EQ(again, first);

  // Take every number that is left; the last one handed out is 1022.
  int last = first;
  for (;;) {
    int t = -1;
    testing::internal::CaptureStderr();
    start_timer(&t);
    std::string err = testing::internal::GetCapturedStderr();
    if (t < 0) {
      EXPECT_EQ(err, "start_timer: error, exceeded MAXTIMERS\n");
      break;
    }
    ASSERT_EQ(err, "");
    ASSERT_EQ(t, last + 1);
    last = t;
  }
  EXPECT_EQ(last, MAX_TIMERS - 2);

  // Still refused, and a number already held can still be restarted.
  int t = -1;
  testing::internal::CaptureStderr();
  start_timer(&t);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "start_timer: error, exceeded MAXTIMERS\n");
  EXPECT_EQ(t, -1);
  testing::internal::CaptureStderr();
  start_timer(&first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Timers, PrintTimerAcceptsZeroTo1023) {
  struct Case {
    int number;
    bool accepted;
  };
  const Case cases[] = {{-1, false}, {0, true}, {1023, true}, {1024, false}, {-100, false}, {5000, false}};
  for (const auto& c : cases) {
    int t = c.number;
    testing::internal::CaptureStderr();
    print_timer(&t);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.accepted)
      EXPECT_GE(elapsed_seconds(err), 0.0) << c.number << ": " << err;
    else
      EXPECT_EQ(err, "print_timer: error, invalid timer number\n") << c.number;
  }
}

TEST(Timers, StartedTimerPrintsTheTimeSinceItsStart) {
  int t = 1023;
  start_timer(&t);
  testing::internal::CaptureStderr();
  print_timer(&t);
  std::string err = testing::internal::GetCapturedStderr();
  double seconds = elapsed_seconds(err);
  ASSERT_GE(seconds, 0.0) << err;
  EXPECT_LT(seconds, 60.0);   // not the time since the epoch
}

// A number the caller made up beyond the table is refused rather than written past its end.
TEST(Timers, StartTimerRefusesANumberBeyondTheTable) {
  for (int number : {1024, 100000}) {
    int t = number;
    testing::internal::CaptureStderr();
    start_timer(&t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "start_timer: error, invalid timer number\n");
    EXPECT_EQ(t, number);
  }
}

}  // namespace
