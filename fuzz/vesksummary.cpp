// Vesk summary over arbitrary bytes in each storage: the pointer and part-information passes,
// then the extents, the block readers of every block row, the build of every part and a later
// pass over the same bytes.
#include <cstdint>
#include <cstdio>

#include "model/bndparts.h"
#include "model/part.h"
#include "drop_parts.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/front.h"
#include "server/errors.h"

namespace {
constexpr int64_t MAX_BLOCK_NODES = 1 << 16;  // a uniform block may name more nodes than its bytes
constexpr int MAX_BUILT_PARTS = 64;          // parts built per input
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // first byte: storage, byte order, id codes
  int storage = data[0] % 3;
  bool swap = ((data[0] >> 2) & 1) != 0;
  Node_labels = (data[0] >> 3) % 3;
  Element_labels = (data[0] >> 5) % 3;
  Ignore_node = Ignore_element = 0;
  Data_format = 10;
  All_Local = 1;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!f) return 0;
  GeomStream gs(f, storage, swap);
  Cx_err = 0;
  if (al_summarize_open(&gs, 1, 0) == 0) {
    bool small = true;
    for (int r = 1; r <= Numparts_available; ++r) {
      const PBUILD& row = Pbuild[r];
      if (row.kind == PBUILD_UNSTRUCTURED) continue;
      int64_t n = geom_block_nodes(row.count[0], row.count[1], row.count[2]);
      if (n < 0 || n > MAX_BLOCK_NODES) {
        small = false;
        continue;
      }
      for (int c = 0; c < 3; ++c) al_get_corvexa_block_data(&gs, r, c);
      al_get_corvexa_block_data_iblanking(&gs, r);
    }
    if (small) al_get_extents_open(&gs);
    if (small && Numparts_available <= MAX_BUILT_PARTS) {
      // build every listed part, whole blocks included, then drop them
      BuildRequest req;
      for (int r = 1; r <= Numparts_available; ++r) {
        const PBUILD& row = Pbuild[r];
        if (row.kind == PBUILD_UNSTRUCTURED) {
          req.ulabels.push_back(row.label);
          req.uclients.push_back(row.label);
          continue;
        }
        req.slabels.push_back(row.label);
        req.sclients.push_back(row.label);
        int full[IJK_RANGE_VALUES] = {0, row.count[0] - 1, 1, 0, row.count[1] - 1, 1, 0, row.count[2] - 1, 1};
        for (int v = 0; v < IJK_RANGE_VALUES; ++v) req.ranges[v].push_back(full[v]);
        req.iblank_sel.push_back(r % 3);
      }
      al_create_corvexa_parts(req, 1, &gs, 0);
      fuzz_drop_parts();
    }
  }
  Cx_err = 0;
  al_summarize_open(&gs, 0, 0);
  fclose(f);
  init_bnd_list();
  return 0;
}
