// Shared by the realtime drag benchmarks ("clipfast", "isofast_c" + "isofast_l"): the state a
// fast rebuild needs without the server's start-up, the size of the realtime part stream, and
// the plain-send baseline of a byte count over the loopback link.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "loopback.h"
#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/ccp.h"
#include "server/server.h"
#include "server/threads.h"

// Machine tolerances, an empty field cache and no client numbers in use, as start-up leaves them.
inline bool realtime_bench_state() {
  if (Machine_Eps == 0.0f) Machine_Eps = 1.192093e-7f, Machine_Eps_SQ = 1.4210855e-14, Machine_Eps_Double = 2.220446e-16;
  for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
  for (int c = 0; c < MAXPART; ++c) Part_cross[c] = -1;
  return true;
}

// The bits of a float as the int word a request carries.
inline int32_t word(float f) {
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Bytes of the realtime stream of a part's elements of one type with no variable: coordinates
// (3 rows of nnode + 1), connectivity and the variable flag.
inline int64_t realtime_stream_bytes(const PART* p, int type) {
  const int64_t ncoords = p->nnode + 1, conlen = static_cast<int64_t>(Conmany[type]) * p->ne[type];
  return (8 + 12 * ncoords) + (4 + 4 * conlen) + 4;
}

// The baseline: `total` bytes in PIECE_BYTES writes over the link, per iteration.
inline void plain_send(benchmark::State& state, Loopback& l, int64_t total) {
  std::vector<char> bytes(static_cast<size_t>(total), 1);
  for (auto _ : state)
    for (int64_t at = 0; at < total; at += PIECE_BYTES)
      SendData(l.record, bytes.data() + at, std::min<int64_t>(PIECE_BYTES, total - at));
  state.SetBytesProcessed(state.iterations() * total);
}

// The update and a plain send of the bytes it just sent, both timed in the same iteration, so
// that the machine's memory state weighs on both alike. `update` runs one update; `bytes` gives
// the byte count of the update just made. Counters: each half's mean time, the ratio of the sums,
// and the median of the per-iteration ratios (an iteration caught by another process weighs less).
template <class Update, class Bytes>
void update_send_pair(benchmark::State& state, Loopback& l, Update update, Bytes bytes) {
  using clock = std::chrono::steady_clock;
  std::vector<char> piece;
  std::vector<double> ratios;
  ratios.reserve(4096);
  double update_s = 0, send_s = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    update();
    const auto t1 = clock::now();
    const int64_t total = bytes();
    if (piece.size() < static_cast<size_t>(total)) piece.assign(static_cast<size_t>(total), 1);
    const auto t2 = clock::now();
    for (int64_t at = 0; at < total; at += PIECE_BYTES)
      SendData(l.record, piece.data() + at, std::min<int64_t>(PIECE_BYTES, total - at));
    const auto t3 = clock::now();
    const double u = std::chrono::duration<double>(t1 - t0).count(), s = std::chrono::duration<double>(t3 - t2).count();
    update_s += u;
    send_s += s;
    if (s > 0) ratios.push_back(u / s);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && send_s > 0) {
    state.counters["update_ms"] = 1e3 * update_s / n;
    state.counters["send_ms"] = 1e3 * send_s / n;
    state.counters["ratio"] = update_s / send_s;
  }
  if (!ratios.empty()) {
    auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), mid, ratios.end());
    state.counters["ratio_med"] = *mid;
  }
}

// The pool of a realtime row from its argument: 0 none, -1 all cores.
inline void realtime_pool(const benchmark::State& state) {
  const int threads =
      state.range(0) < 0 ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(state.range(0));
  adjust_thread_pool(threads < MAX_POOL_THREADS ? threads : MAX_POOL_THREADS);
}

// A pair row: the part `ready` makes, then updates `step(near)` with near alternating, each paired
// with the plain send of its bytes; `ok` checks the last part.
template <class Ready, class Step, class Bytes, class Ok>
void realtime_pair_row(benchmark::State& state, Loopback& l, Ready ready, Step step, Bytes bytes, Ok ok) {
  realtime_pool(state);
  if (!ready()) {
    state.SkipWithError("no realtime part");
    return;
  }
  bool near = false;
  update_send_pair(
      state, l,
      [&] {
        step(near);
        near = !near;
      },
      bytes);
  if (!ok()) state.SkipWithError("unexpected fast part");
  state.counters["threads"] = get_max_threads();
  adjust_thread_pool(0);
}
