// Wall-clock stopwatches numbered once for good (the per-command timing uses one).
#pragma once

constexpr int MAX_TIMERS = 1024;   // numbers 0..1022 are handed out

void start_timer(int* t);
void print_timer(int* t);
