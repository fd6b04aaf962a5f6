// ABAQUS part building: one part per set for 100 sets over 10^6 elements against the single part
// of the same model (one pass over the elements), in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abaqusbrick.h"
#include "model/part.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "readers/abaqusread.h"
#include "server/flags.h"

namespace {

using abaqus_brick::model_file;

void write_once(const char* name, bool sets) {
  static bool done[2] = {false, false};
  if (done[sets]) return;
  std::string bytes = model_file(sets);
  FILE* f = fopen(name, "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  done[sets] = true;
}

void BM_AbaqusBuild(benchmark::State& state) {
  const bool sets = state.range(0) != 0;
  const char* name = sets ? "/tmp/corvexa_abaqus_sets.fil" : "/tmp/corvexa_abaqus_one.fil";
  write_once(name, sets);
  snprintf(Data_path, sizeof Data_path, "/");
  SwapBytes = 1;
  for (auto _ : state) {
    read_abaqus(name, 1);
    benchmark::DoNotOptimize(Numparts);
    state.PauseTiming();
    close_abaqus_file();
    free_q_files();
    for (int s = Numparts - 1; s >= 0; --s) delete_part_internal(s, Parts[s]->gui_part_num);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AbaqusBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
