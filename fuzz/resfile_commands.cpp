// Feeds arbitrary bytes to "read result", "read casefile" and "reload case time" as the client's
// request under every data format (and one outside the table). Whatever the request - counts,
// lengths past the name buffer, truncated strings - the handler must end without a fault.
#include <cstddef>
#include <cstdint>

#include "linkdrive.h"
#include "reading/front.h"
#include "results/resfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t head = size > 0 ? data[0] : 0;
  Data_format = static_cast<int>(head % 13) - 1;  // -1 .. 11
  const int which = (head >> 4) % 3;
  fuzz_run_handler(data, size, 1, (head & 0x80) != 0, [which] {
    if (which == 0) read_rfile();
    else if (which == 1) reread_casefile_time();
    else read_casefile();
  });
  return 0;
}
