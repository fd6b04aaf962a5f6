// Feeds arbitrary bytes to the trace commands ("traces", "fast_trace_start", "ftrace",
// "fast_trace_end", "create_sand_traces", picked by the first byte) as the client's request, on
// a part of hexa8 rows and an iblanked block carrying a still velocity (every pass ends at its
// first step, so no request runs long). The handlers must read what they are sent and end
// without a fault.
#include <cstddef>
#include <cstdint>

#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "traces/sand.h"
#include "traces/tracecmd.h"

namespace {

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  Zomp2d = 0;
  int a = new_part(1, 12);
  rows(a, Hex08, 3, 12);
  int c = iblanked_block(2);
  int v = vars_merge_file(VECTOR, "still", VORIG_MODEL, PER_NODE, 1, 1, "still.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  if (v < 1) return;
  Vars[v]->active = 1;
  inpvar_alloc(a, 0, v, PER_NODE, 1);
  inpvar_alloc(c, 0, v, PER_NODE, 1);
}

int fast_start() { return fast_particle_trace(0); }
int fast_trace() { return fast_particle_trace(1); }
int fast_end() { return fast_particle_trace(2); }

int (*const HANDLERS[])() = {particle_trace, fast_start, fast_trace, fast_end, sand_particle_trace};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  int (*handler)() = HANDLERS[(data[0] >> 1) % 5];
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, handler);
  return 0;
}
