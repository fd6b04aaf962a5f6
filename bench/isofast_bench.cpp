// One realtime isosurface update against a same-run plain send.
//
// IsofastUpdate: "isofast_c" then "isofast_l" of a sphere isosurface (the distance from the
// centre of a 100^3-cell hexa8 part, levels 30 and 30.5 in turn, the iso-cell list resident)
// over a loopback TCP link whose far end a thread drains: the fast rebuild, the reply, the counts
// and the realtime part stream. RealtimeStream: the stream alone. PlainSend: the bytes of one
// update's replies with the stream in 1 MiB pieces over the same link. The update's time over
// the plain send's, and the stream's rate against the plain send's, are the figures to watch.
// IsofastPair: the update and the plain send of its bytes timed in the same iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "loopback.h"
#include "realtimebench.h"
#include "clip/realtime.h"
#include "iso/isocmd.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/threads.h"

namespace {

constexpr int BLOCK_CELLS = 100;  // cells per side
constexpr int PARENT = 1, ISO = 2;
constexpr float CENTRE = 50.0f, RADIUS = 30.0f, DRAGGED = 30.5f;

Loopback& link() {
  static Loopback l("isofast_bench");
  return l;
}

// The block and its sphere isosurface, made once through "isosurf".
bool iso_ready() {
  static bool ok = [] {
    if (!realtime_bench_state() || hexa_block_part(PARENT, BLOCK_CELLS) < 0) return false;
    Loopback& l = link();
    const float zero = 0, one = 1, off = -CENTRE;
    // Field kind 2 with no weights: the distance from the frame origin, moved to the centre.
    l.write_ints({2, -1, word(zero), word(zero), word(zero), word(RADIUS), 0, 16,     word(one), word(zero),
                  word(zero), word(zero), word(zero), word(one), word(zero), word(zero), word(zero), word(zero),
                  word(one), word(zero), word(off), word(off), word(off), word(one), 1, 1, PARENT, ISO});
    iso_surf_comm();
    return Part_cross[ISO] >= 0 && Parts[Part_cross[ISO]]->nnode > 0;
  }();
  return ok;
}

// "isofast_c" and "isofast_l", each request in one write.
void update(Loopback& l, float level) {
  l.write_ints({ISO, word(level)});
  iso_fast_change();
  l.write_ints({ISO, -1, -1});
  iso_surf_realtime_load();
}

const PART* iso_part() { return Parts[Part_cross[ISO]]; }
// Bytes of one update's replies: the "isofast_c" reply, the counts and the stream.
int64_t update_bytes() { return 4 + (4 + 12) + realtime_stream_bytes(iso_part(), Tri03); }

void BM_IsofastUpdate(benchmark::State& state) {
  realtime_pool(state);
  if (!iso_ready()) {
    state.SkipWithError("no isosurface part");
    return;
  }
  Loopback& l = link();
  bool near = false;
  int64_t bytes = 0;
  for (auto _ : state) {
    update(l, near ? RADIUS : DRAGGED);
    bytes += update_bytes();
    near = !near;
  }
  state.counters["tria3"] = iso_part()->ne[Tri03];
  state.counters["nodes"] = iso_part()->nnode;
  if (iso_part()->ne[Tri03] == 0) state.SkipWithError("empty fast part");
  state.SetBytesProcessed(bytes);
  state.counters["threads"] = get_max_threads();
  adjust_thread_pool(0);
}

// The update and the plain send of its bytes in the same iteration; "ratio" is the figure.
void BM_IsofastPair(benchmark::State& state) {
  Loopback& l = link();
  realtime_pair_row(
      state, l, iso_ready, [&](bool near) { update(l, near ? RADIUS : DRAGGED); }, update_bytes,
      [] { return iso_part()->ne[Tri03] != 0; });
}

void BM_RealtimeStream(benchmark::State& state) {
  if (!iso_ready()) {
    state.SkipWithError("no isosurface part");
    return;
  }
  update(link(), DRAGGED);
  const int slot = Part_cross[ISO];
  const int ne = iso_part()->ne[Tri03];
  for (auto _ : state)
    if (download_realtime_part(slot, -1, Tri03, iso_part()->nnode + 1, ne, 3 * ne) != 0)
      state.SkipWithError("stream failed");
  state.SetBytesProcessed(state.iterations() * realtime_stream_bytes(iso_part(), Tri03));
}

void BM_PlainSend(benchmark::State& state) {
  if (!iso_ready()) {
    state.SkipWithError("no isosurface part");
    return;
  }
  update(link(), DRAGGED);
  plain_send(state, link(), update_bytes());
}

}  // namespace

BENCHMARK(BM_IsofastUpdate)->Arg(0)->Arg(8)->Arg(-1)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_IsofastPair)->Arg(0)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RealtimeStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSend)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
