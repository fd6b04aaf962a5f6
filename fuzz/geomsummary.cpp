// Summary pass over arbitrary bytes as a version 5/6 geometry file in each storage.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "model/part.h"
#include "drop_parts.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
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
  if (corvexa_summarize_open(&gs, 1, 0) == 0 && Numparts_available <= 64) {
    // build every listed part, whole blocks included
    BuildRequest req;
    for (int r = 1; r <= Numparts_available; ++r) {
      const PBUILD& row = Pbuild[r];
      if (row.kind == PBUILD_UNSTRUCTURED) {
        req.ulabels.push_back(row.label);
        req.uclients.push_back(row.label);
      } else {
        req.slabels.push_back(row.label);
        req.sclients.push_back(row.label);
        int full[IJK_RANGE_VALUES] = {0, row.count[0] - 1, 1, 0, row.count[1] - 1, 1, 0, row.count[2] - 1, 1};
        for (int v = 0; v < IJK_RANGE_VALUES; ++v) req.ranges[v].push_back(full[v]);
        req.iblank_sel.push_back(r % 3);
      }
    }
    create_corvexa_parts(req, 1, &gs, 0);
    stop_corvexa_parts();
    fuzz_drop_parts();
  }
  // a later pass reuses the first pass's rows and map
  Cx_err = 0;
  corvexa_summarize_open(&gs, 0, 0);
  fclose(f);
  return 0;
}
