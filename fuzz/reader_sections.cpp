// Archive restores of the results state and of the PLOT3D, ABAQUS and ANSYS readers: the first input
// byte picks the section, the rest overwrites bytes of a section saved from a small state (three
// bytes per change, a final byte cutting it short). Whatever a restore accepts is saved again.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/resultsbkup.h"
#include "fuzzbytes.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "readers/abaqusread.h"
#include "readers/ansysread.h"
#include "readers/plot3dread.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"

namespace {

std::string saved(int (*handler)(FILE*, int)) {
  FILE* t = tmpfile();
  if (!t) return std::string();
  handler(t, BKUP_MODE_SAVE);
  std::string s;
  rewind(t);
  for (int c = fgetc(t); c != EOF; c = fgetc(t)) s += static_cast<char>(c);
  fclose(t);
  return s;
}

// A time set of three steps and a scalar with its file information.
const std::string& results_seed() {
  static std::string s = [] {
    alloc_init_tsets(1, TSET_GIVEN);
    TSET* ts = Tym.set[1];
    ts->n_steps = 3;
    alloc_sim_times(1, 3);
    for (int k = 0; k < 3; ++k) ts->sim_times[k] = static_cast<float>(k);
    Tym.max_set = 1;
    vars_alloc_slot(1, 1);
    Vsum.highest = 1;
    FVAR* v = Vars[1];
    v->used = 1;
    snprintf(v->name, sizeof v->name, "pressure");
    v->modl.tset = 1;
    vinfo_alloc_init(&v->modl.r, 1);
    calloc_vf_begoff(1, 0, v->modl.r);
    v->modl.r->vf_flags = VF_PER_STEP;
    float values[3] = {1, 2, 3};
    alloc_assign_const_var_lis(0, 3, values, v->modl.r);
    Cx_err = 0;
    return saved(results_bkup);
  }();
  return s;
}

// A small ANSYS reader state: counts that size every table (held as zeros), the results
// file a path that always opens.
const std::string& ansys_seed() {
  static std::string s = [] {
    Data_format = DF_ANSYS;
    Ansys_model_read = 1;
    Rst_num_sets = 2;
    Rst_max_node = Rst_num_nodes = 4;
    Num_etypes = Ansys_num_elements = 1;
    Max_type_nodes = 8;
    Has_euler = 0;
    snprintf(Ansys_path, sizeof Ansys_path, "/dev/null");
    return saved(ansysread_bkup);
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  if (in.n < 1) return 0;
  const int pick = in.u8() % 4;
  std::string s;
  int (*handler)(FILE*, int) = results_bkup;
  if (pick == 0) {
    s = results_seed();
  } else if (pick == 1) {
    Data_format = DF_PLOT3D;
    handler = plot3dread_bkup;
    Zone_part_built = 1;
    s = saved(plot3dread_bkup);
  } else if (pick == 2) {
    Data_format = DF_ABAQUS;
    handler = abaqusread_bkup;
    s = saved(abaqusread_bkup);
  } else {
    s = ansys_seed();
    Data_format = DF_ANSYS;
    handler = ansysread_bkup;
  }
  if (s.empty()) return 0;
  while (in.n >= 3) {
    const size_t at = (static_cast<size_t>(in.u8()) << 8 | in.u8()) % s.size();
    s[at] = static_cast<char>(in.u8());
  }
  if (in.n >= 1) s.resize(s.size() - in.u8() % s.size());
  FILE* t = tmpfile();
  if (!t) return 0;
  fwrite(s.data(), 1, s.size(), t);
  rewind(t);
  Cx_err = 0;
  const int rc = handler(t, BKUP_MODE_RESTORE);
  fclose(t);
  if (rc == 1) saved(handler);
  Cx_err = 0;
  return 0;
}
