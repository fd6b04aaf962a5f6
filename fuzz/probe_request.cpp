// Feeds arbitrary bytes to the probe, history, range and extent commands (picked by the first
// byte) as the client's request, on a part of hexa8 rows and an iblanked block. Whatever the
// request, the handler must end without a fault and read no more than it was sent.
#include <cstddef>
#include <cstdint>

#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "query/overtime.h"
#include "query/probes.h"
#include "query/read.h"

namespace {

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  int a = new_part(1, 12);
  rows(a, Hex08, 3, 12);
  iblanked_block(2);
}

int (*const HANDLERS[])() = {query_points_surface_line, query_several_points, query_point_over_time,
                             query_elem_over_time,      query_node,           query_variable_minmax,
                             scalar_minmax_range,       vector_minmax,        part_minmax_many,
                             part_minmax_all_range,     variable_minmax_range_dynamic, part_minmax};
constexpr int NHANDLERS = sizeof HANDLERS / sizeof HANDLERS[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  int (*handler)() = HANDLERS[(data[0] >> 1) % NHANDLERS];
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, handler);
  return 0;
}
