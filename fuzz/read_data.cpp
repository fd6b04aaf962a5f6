// The "read_data" section restore on the section of a small session (one tria3 part with
// coordinates, node ids, element ids and a border map) with the input written over one region of
// it (the first byte picks the header, the part record or the array block; a second byte above
// 127 also cuts the section after it). A section that restores is saved again.
#include <cstdint>
#include <string>

#include "archive/readdata.h"
#include "sectionfuzz.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "ownformat/geom.h"

namespace {

constexpr size_t kHeaderAt = 4 + 311 * 82;
constexpr size_t kOrigsAt = kHeaderAt + 48 + 20000 + 255 + 4 + 4 + 20000;
constexpr size_t kRecordAt = kOrigsAt + 144 + 20;          // after Dtlimit_skin, the list counts, Pmany3d
constexpr size_t kBlockAt = kRecordAt + 572;               // the part's array block
constexpr size_t kRegions[] = {kHeaderAt, kRecordAt, kRecordAt + 44, kBlockAt, kBlockAt + 40};

void make_session() {
  if (parts_alloc(0) != 1) return;
  Numparts = 1;
  for (int& c : Part_cross) c = -1;
  Part_cross[1] = 0;
  PART* p = Parts[0];
  p->gui_part_num = 1;
  p->nnode = 4;
  Node_labels = 1;
  Element_labels = 1;
  if (inpart_alloc(0, PCOORD, 0, 3, 5, 1) != 1 || inpart_alloc(0, NODEID, 0, 5, 0, 1) != 1 ||
      inpart_alloc(0, ELECON, Tri03, 2, Conmany[Tri03], 1) != 1 || inpart_alloc(0, ELEID, Tri03, 2, 0, 1) != 1 ||
      inpart_alloc(0, BORDMAP, 0, 5, 0, 1) != 1)
    return;
  for (int n = 1; n <= 4; ++n) {
    p->coords[0][n] = static_cast<float>(n & 1);
    p->coords[1][n] = static_cast<float>(n >> 1);
    p->nodeid[n] = 10 * n;
    p->border_map[n] = n;
  }
  p->nbord_nodes = 4;
  const int conn[2][3] = {{1, 2, 3}, {1, 3, 4}};
  for (int e = 0; e < 2; ++e) {
    for (int c = 0; c < 3; ++c) p->ele_con[Tri03][e][c] = conn[e][c];
    p->eleid[Tri03][e] = 100 + e;
  }
  p->ne[Tri03] = 2;
}

const std::string& base_section() {
  static const std::string bytes = [] {
    make_session();
    return saved_section(read_bkup);
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  restore_overlaid(read_bkup, base_section(), kRegions, sizeof kRegions / sizeof kRegions[0], data, size);
  return 0;
}
