// Cost of loading an element result (Stress_eqv) onto the nodes of 10^5 hexa8 elements (a
// 100 x 100 x 10 brick) against the same item reads done with binrd alone (the element-solution
// index, each element's index record and its stress record). "per_reads" is the model load time
// over the best time of the bare reads in the same run (1 = nothing beyond the reads).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "server/flags.h"
#include "support/ansyswriter.h"

namespace {

constexpr int kNx = 100, kNy = 100, kNz = 10;
constexpr int kEqvKey = ANSYS_ELEM_KEY_BASE + 10 * ANSYS_ITEM_EQV;

struct Fixture {
  std::string dir, path;
  Fixture() {
    char tmpl[] = "/tmp/bench_ansysload_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    path = dir + "/big.rst";
    corvexa_test::AnsysModel m = corvexa_test::ansys_hex_brick(kNx, kNy, kNz);
    corvexa_test::AnsysSet set;
    set.dofs = {1};
    set.element = true;
    for (size_t e = 0; e < m.elements.size(); ++e) {
      corvexa_test::AnsysItem it;
      for (int c = 0; c < 8; ++c) it.values.insert(it.values.end(), {1, 2, 3, 0, 0, 0, 3, 2, 1, 2, 1.0 + e % 7});
      set.elem_items.push_back({it});
    }
    m.sets = {set};
    corvexa_test::ansys_write_file(path, corvexa_test::write_ansys(m, false));
  }
  ~Fixture() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool open_model() {
  char dir[FILENAME_BUF];
  snprintf(dir, sizeof dir, "%s", fixture().dir.c_str());
  which_path(dir, 1);
  SwapBytes = 0;
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
  return read_ansys("big.rst", 1) == 0 && readansys_resu() == 0;
}

// The reads the load makes, with nothing done with the values.
double bare_reads_seconds() {
  auto t0 = std::chrono::steady_clock::now();
  load_solution_header(0);
  int pos = Sol_header[Sol_header_slot][11], count = 0;
  binrd(&pos, &count);
  std::vector<int> index(Ivect, Ivect + count);
  const int base = Ds_indx[0];
  double sum = 0;
  for (int e : index) {
    int p = e + base, n = 0;
    binrd(&p, &n);
    int item = Ivect[2] + base;
    binrd(&item, &n);
    sum += Dpvect[0];
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LoadStressEqv(benchmark::State& state) {
  if (!open_model()) {
    state.SkipWithError("model not read");
    return;
  }
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, bare_reads_seconds());
  std::vector<float> values(static_cast<size_t>(Number_unodes) + 1);
  char desc[82];
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    readansys_scal(kEqvKey, values.data(), desc, 0, 0.0f);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["per_reads"] = (total / static_cast<double>(state.iterations())) / best;
}
BENCHMARK(BM_LoadStressEqv)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
