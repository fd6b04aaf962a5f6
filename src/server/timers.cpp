/*
 * Keeps wall-clock start times in one static array; start_timer swaps a negative number for the
 * next unused slot, so the caller's variable must persist until print_timer reads it.
 */
#include "server/timers.h"

#include <cstdio>
#include <sys/time.h>

static double Timer_start[MAX_TIMERS];
static int Num_timers = 0;

static double wall_seconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

void start_timer(int* t) {
  if (*t < 0) {
    if (Num_timers > MAX_TIMERS - 2) {
      fputs("start_timer: error, exceeded MAXTIMERS\n", stderr);
      return;
    }
    *t = Num_timers++;
  } else if (*t >= MAX_TIMERS) {
    fputs("start_timer: error, invalid timer number\n", stderr);
    return;
  }
  Timer_start[*t] = wall_seconds();
}

void print_timer(int* t) {
  if (*t < 0 || *t >= MAX_TIMERS) {
    fputs("print_timer: error, invalid timer number\n", stderr);
    return;
  }
  // Subtracted in double: a float holds present-day epoch seconds only in steps of 128.
  float elapsed = static_cast<float>(wall_seconds() - Timer_start[*t]);
  fprintf(stderr, "\ttime: %f\n", static_cast<double>(elapsed));
}
