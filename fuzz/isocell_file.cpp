// Reads arbitrary bytes as a parked iso-cell file through the restore: a file whose header does
// not describe it exactly is refused, and no count read from it sizes or indexes past the lists.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iso/isosurf.h"
#include "iso/isotmp.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int var = -1;
  static std::string path;
  if (var < 0) {
    char tmpl[] = "/tmp/corvexa_fuzz_isocellXXXXXX";
    const char* d = mkdtemp(tmpl);
    path = std::string(d ? d : "/tmp") + "/Corv_fuzz";
    if (parts_alloc(0) != 1) return 0;
    Numparts = 1;
    Part_cross[1] = 0;
    Parts[0]->gui_part_num = 1;
    Parts[0]->nnode = 8;
    var = vars_merge_file(SCALAR, "f", VORIG_MODEL, PER_NODE, 1, 1, "f.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
    if (var < 0 || inpvar_alloc(0, 0, var, PER_NODE, 1) != 1) return 0;
    PVAR* pv = Parts[0]->va[var];
    if (alloc_pvar_tmpisofile(pv) != 1) return 0;
    pvar_tmpisofiles(pv)[0].name = strdup(path.c_str());
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  int lo = 0, hi = 0;
  float level = 0, band = 0, maxval = 0;
  Cx_err = 0;
  io_tmp_isofile(1, 0, var, 0, &lo, &hi, &level, &band, &maxval);
  if (N_isocell_map < 0 || N_isocell_map > ISOCELL_MAP_ROWS || N_isocells < 0 || N_isocells > M_isocells) abort();
  Cx_err = 0;
  return 0;
}
