// Arbitrary bytes as the results file of a PLOT3D dataset in every form: the descriptor test,
// the descriptor reading or the bare solution file, and the header reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/timesets.h"
#include "model/vars.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/qfiles.h"
#include "model/structured.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

const std::string& work_dir() {
  static std::string dir = [] {
    char t[] = "/tmp/p3dresfuzzXXXXXX";
    const char* d = mkdtemp(t);
    if (!freopen("/dev/null", "w", stdout)) return std::string("/tmp");  // header and type lines
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// A grid of two zones of 3 x 2 x 2 nodes as "read geom" leaves it.
void grid_state(int multi) {
  static int dims[3][2] = {{3, 3}, {2, 2}, {2, 2}};
  Idim = dims[0];
  Jdim = dims[1];
  Kdim = dims[2];
  Num_zones = multi ? 2 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t c = data[0];
  Data_format = 1;
  Plot3d_form = c % 3;
  Plot3d_dim = (c / 3) % 3;
  Plot3d_multi_zone = (c >> 4) & 1;
  Qr_precision = (c >> 5) & 1;
  Do_free = (c >> 6) & 1;
  SwapBytes = (c >> 7) & 1;
  Plot3d_iblanked = c & 1;
  grid_state(Plot3d_multi_zone);
  snprintf(Data_path, sizeof Data_path, "%s", work_dir().c_str());
  const std::string path = work_dir() + "/r.des";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  vars_free();
  Vsum = VSUM{};
  Vsum.maxfilvar = Vsum.maxmeavar = -1;
  free_q_files();
  free_tsets(1);
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
  Cx_err = 0;

  int descriptor = 0;
  if (scanplot3d_resu("r.des", &descriptor) == 1) {
    if (descriptor)
      readplot3d_resu("r.des");
    else
      set_assumed_q_info("r.des");
  }
  float cond[4];
  readplot3d_q_header(path.c_str(), cond);
  Idim = Jdim = Kdim = nullptr;
  Num_zones = 0;
  return 0;
}
