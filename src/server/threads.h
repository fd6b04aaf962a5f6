// Worker thread pool: a fixed set of threads, each handed one task per parallel step.
#pragma once

constexpr int MAX_POOL_THREADS = 128;

int get_max_threads();
int set_max_threads(int n);
int adjust_thread_pool(int n);
void dispatch_thread(int i, void* (*fn)(void*), void* arg);
int wait_for_threads();
int set_threads();   // handler of "set_threads"
