// Arbitrary bytes as the function or solution file of a PLOT3D variable in every form: the block
// count divination, the section scan and the reads of every component of the sections found.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/elemtables.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/qfiles.h"
#include "model/structured.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr int ZONES = 2;

// The first call also sends stdout to /dev/null for the rest of the process, so it has to come
// before the readers run.
const std::string& work_dir() {
  static std::string dir = [] {
    char t[] = "/tmp/p3dsectfuzzXXXXXX";
    const char* d = mkdtemp(t);
    if (!freopen("/dev/null", "w", stdout)) return std::string("/tmp");  // header and size lines
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Two zones of 3 x 2 x 2 and 2 x 2 x 1 nodes, both selected, as "read geom" and the parts leave them.
void grid_state(int multi) {
  // Static because the globals keep pointers to these arrays after the function returns. The node
  // counts are the products of the dimensions: 3 * 2 * 2 = 12 and 2 * 2 * 1 = 4.
  static int idim[ZONES] = {3, 2}, jdim[ZONES] = {2, 2}, kdim[ZONES] = {2, 1};
  static int nn[ZONES] = {12, 4};
  static int selected[ZONES] = {1, 1};
  Idim = idim;
  Jdim = jdim;
  Kdim = kdim;
  NNsize = nn;
  Zone_selected = selected;
  Num_zones = Num_blocks = Numparts_available = multi ? ZONES : 1;
  Num_selected_zones = Num_zones;
  for (int z = 0; z < ZONES; ++z) Zone_cell_type[z] = Hex08;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Form and dimension come from the whole of c, the flags from its bits: 0x95 (149) gives form 2,
  // dimension 1, several zones and swapped bytes. For d = 5 the file is a function file and the
  // column is 1 + 2 = 3.
  const uint8_t c = data[0], d = data[1];
  Data_format = 1;
  Plot3d_form = c % 3;
  Plot3d_dim = (c / 3) % 3;
  Plot3d_multi_zone = (c >> 4) & 1;
  Qr_precision = (c >> 5) & 1;
  Do_free = (c >> 6) & 1;
  SwapBytes = (c >> 7) & 1;
  Plot3d_iblanked = 0;
  const bool function = (d & 1) != 0;
  const int column = 1 + (d >> 1) % 8;
  grid_state(Plot3d_multi_zone);
  snprintf(Data_path, sizeof Data_path, "%s", work_dir().c_str());
  const std::string var_path = work_dir() + "/v.fun";
  const std::string desc_path = work_dir() + "/r.des";
  FILE* f = fopen(var_path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 2, 1, size - 2, f);
  fclose(f);
  f = fopen(desc_path.c_str(), "wb");
  if (!f) return 0;
  // The descriptor is well formed for every input; with d = 5 its last line reads "v.fun f 3".
  // Only the variable file holds arbitrary bytes.
  fprintf(f, "1 0 0\n1\n0\nv.fun %c %d\n", function ? 'f' : 's', column);
  fclose(f);

  vars_free();
  Vsum = VSUM{};
  // Has to follow the reset of the whole struct, which would overwrite both values.
  Vsum.maxfilvar = Vsum.maxmeavar = -1;
  free_q_files();
  free_tsets(1);
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
  Cx_err = 0;
  // a solution descriptor reads the file's headers; a broken one registers nothing
  if (readplot3d_resu("r.des") == 1) {
    for (int v = 1; v <= Vsum.highest; ++v) {
      FVAR* r = vars_record(v);
      if (!r || !r->used || !r->modl.r_info) continue;
      FILE* vf = open_plot3d_file(v, 0);
      if (!vf) continue;
      int interleaved = 1;
      // Runs before the section table is looked at, since the loop below reads the offsets from
      // it.
      prepplot3d_fvar(vf, v, 0, &interleaved);
      const FVIN* info = r->modl.r;
      for (uint32_t z = 0; info && info->vf_lparts && z < info->vf_nlparts && z < info->vf_alparts; ++z) {
        const ETYP_STEPS<int32_t>* t = info->vf_lparts[z].deloff;
        // An offset of 0 counts as no section, and only the first step's offset is used.
        if (!t || !t->a[Hex08] || t->n[Hex08] < 1 || t->a[Hex08][0] == 0) continue;
        const int n = size_plot3d_block(static_cast<int>(z));
        std::vector<float> values(static_cast<size_t>(n) + 1);
        for (int comp = 0; comp < 3; ++comp) {
          // Cleared for each component so that an error in one does not carry over to the next.
          Cx_err = 0;
          readplot3d_fvar_sect(vf, t->a[Hex08][0], v, comp, n, values.data(), 0, 0.0f);
          readplot3d_fvar_sect_data(vf, t->a[Hex08][0], comp, n, values.data());
        }
      }
      fclose(vf);
    }
  }
  vars_free();
  free_q_files();
  // The arrays are static in grid_state, so the pointers are dropped, not freed, and the counts go
  // to 0 with them.
  Idim = Jdim = Kdim = nullptr;
  NNsize = nullptr;
  Zone_selected = nullptr;
  Num_zones = Num_blocks = Numparts_available = 0;
  Cx_err = 0;
  return 0;
}
