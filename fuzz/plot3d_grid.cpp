// Arbitrary bytes as a PLOT3D grid in every form: the open check, the zone header and scan, and
// the whole-zone parts built from what the scan accepted.
#include <cstdint>
#include <cstdio>

#include "model/part.h"
#include "model/structured.h"
#include "readers/plot3dread.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {
constexpr int FUZZ_MAX_ZONES = 8;       // zones built per input
constexpr int FUZZ_MAX_NODES = 100000;  // nodes of a zone that is built
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // first byte: form, dimension, zoning, iblanking, precision and byte order
  const uint8_t c = data[0];
  Data_format = 1;
  Plot3d_form = c % 3;
  Plot3d_dim = (c / 3) % 3;
  Plot3d_multi_zone = (c >> 4) & 1;
  Plot3d_iblanked = (c >> 5) & 1;
  Grid_precision = (c >> 6) & 1;
  SwapBytes = (c >> 7) & 1;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!f) return 0;
  Cx_err = 0;
  if (plot3d_open_check(f) == 0) {
    rewind(f);
    if (plot3d_read_open_grid(f) == 0) {
      for (int z = 0; z < Num_zones && z < FUZZ_MAX_ZONES; ++z) {
        if (NNsize[z] > FUZZ_MAX_NODES) continue;
        Zone_request.iblank = z % 3;
        build_plot3d_zone_part(z + 1, z, 0, Idim[z] - 1, 1 + z % 2, 0, Jdim[z] - 1, 1, 0, Kdim[z] - 1, 1, 1);
      }
      while (Numparts > 0) {
        int before = Numparts;
        delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
        if (Numparts == before) break;
      }
      for (int& s : Part_cross) s = -1;
      stop_plot3d_parts();
    }
  }
  Grid_file = nullptr;
  fclose(f);
  return 0;
}
