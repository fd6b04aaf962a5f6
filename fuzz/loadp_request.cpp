// Feeds arbitrary bytes to "loadp_many" as the client's request (native ints and floats) over a
// socket pair whose far end a thread drains; the parts are a hexa8 block, a mixed surface and an
// iblanked block. Whatever the request, the handler must end without a fault.
#include <cstddef>
#include <cstdint>

#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "model/structured.h"
#include "results/geomdl.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

void make_parts() {
  static bool made = false;
  if (made) return;
  made = true;
  int a = new_part(1, 27);
  rows(a, Hex08, 8, 27);
  rows(a, Tet10, 2, 27);
  rows(a, Pen15, 1, 27);
  int b = new_part(2, 12);
  Parts[b]->twod = 1;
  rows(b, Tri06, 2, 12);
  rows(b, Qua08, 1, 12);
  rows(b, Bar03, 2, 12);
  rows(b, Point, 3, 12);
  rows(b, Nsided, 2, 12);
  Parts[b]->ele_con[Nsided][1][0] = 40;  // more nodes than the row holds
  iblanked_block(3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_parts();
  Better_Border = size > 0 && (data[0] & 2);
  Parts[0]->twod = size > 0 && (data[0] & 4) ? 1 : 0;
  Parts[0]->nbord_nodes = 0;  // border built anew each run
  const bool native = size > 0 && (data[0] & 1);
  if (size > 0) fuzz_run_handler(data + 1, size - 1, 0, native, part_load_many);
  else fuzz_run_handler(data, 0, 0, native, part_load_many);
  return 0;
}
