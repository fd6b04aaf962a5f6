// Runs a body over slices of an index range on the worker pool: 0..n-1 is cut into one slice
// per pool thread (the last takes the rest) and every thread of the pool gets exactly one task,
// empty slices included. With an empty pool, or fewer than min_per_thread items a thread, the
// main thread runs the whole range as slice 0. Callers combine per-slice results themselves,
// in slice order, so that what they add up does not depend on the pool size.
#pragma once

#include <cstdint>
#include <type_traits>

#include "server/threads.h"

template <class Body>
struct PoolSlice {
  Body* body;
  int64_t first;
  int64_t last;  // exclusive
  int index;
};

template <class Body>
void* run_pool_slice(void* arg) {
  auto* s = static_cast<PoolSlice<Body>*>(arg);
  (*s->body)(s->first, s->last, s->index);
  return nullptr;
}

// Number of slices pool_slices will cut n items into.
inline int pool_slice_count(int64_t n, int64_t min_per_thread) {
  const int pool = get_max_threads();
  if (pool <= 0 || n < min_per_thread * pool) return 1;
  return pool;
}

// pool_slices(n, min_per_thread, body) with beside() run by the calling thread while the pool
// works (body and beside must not touch the same data); without the pool, body, then beside.
template <class Body, class Beside>
int pool_slices_beside(int64_t n, int64_t min_per_thread, Body&& body, Beside&& beside) {
  using B = std::remove_reference_t<Body>;
  const int slices = pool_slice_count(n, min_per_thread);
  if (slices == 1) {
    body(int64_t{0}, n, 0);
    beside();
    return 1;
  }
  PoolSlice<B> rec[MAX_POOL_THREADS];
  const int64_t step = n / slices;
  for (int t = 0; t < slices; ++t) {
    rec[t] = {&body, step * t, t == slices - 1 ? n : step * (t + 1), t};
    dispatch_thread(t, run_pool_slice<B>, &rec[t]);
  }
  beside();
  wait_for_threads();
  return slices;
}

// body(first, last_exclusive, slice); returns the slice count.
template <class Body>
int pool_slices(int64_t n, int64_t min_per_thread, Body&& body) {
  return pool_slices_beside(n, min_per_thread, body, [] {});
}
