// Our loop against its baseline in the same run: every iteration runs the baseline untimed and
// then ours. The counter x_baseline is the median of our times over the median of the baseline's
// (lower is better), so a burst of load from the other users of the machine moves both sides;
// ours_ms and baseline_ms are the two medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

class XBaseline {
 public:
  template <class F>
  void baseline(benchmark::State& state, F&& f) {
    state.PauseTiming();
    base_.push_back(timed(f));
    state.ResumeTiming();
  }
  template <class F>
  void ours(F&& f) {
    ours_.push_back(timed(f));
  }
  void report(benchmark::State& state) {
    const double b = median(base_), o = median(ours_);
    state.counters["x_baseline"] = b > 0 ? o / b : 0;
    state.counters["ours_ms"] = o * 1e3;
    state.counters["baseline_ms"] = b * 1e3;
  }

 private:
  using Clock = std::chrono::steady_clock;
  template <class F>
  static double timed(F& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  std::vector<double> base_, ours_;
};
