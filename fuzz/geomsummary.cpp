// Summary pass over arbitrary bytes as a version 5/6 geometry file in each storage.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ownformat/geom.h"
#include "ownformat/geomstream.h"
#include "reading/front.h"
#include "server/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // first byte picks the storage, the id codes and the byte order
  int storage = data[0] % 3;
  int swap = (data[0] >> 2) & 1;
  Node_labels = (data[0] >> 3) % 3;
  Element_labels = (data[0] >> 5) % 3;
  Data_format = 10;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!f) return 0;
  GeomStream gs(f, storage, swap != 0);
  Cx_err = 0;
  corvexa_summarize_open(&gs, 1, 0);
  // a later pass reuses the first pass's rows and map
  Cx_err = 0;
  corvexa_summarize_open(&gs, 0, 0);
  fclose(f);
  return 0;
}
