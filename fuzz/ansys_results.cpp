// Results scan over generated results files with data sets, words mutated as in the model
// target: the first bytes pick the sets, their degrees of freedom and the version, every further
// six bytes overwrite one word, and a final odd byte cuts the file short.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/timesets.h"
#include "model/vars.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/ansyswriter.h"

namespace {

const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_ansysres_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

const char* const kVersions[] = {" 5.5", " 5.4", " 5.3", " 5.0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  corvexa_test::AnsysModel m = corvexa_test::ansys_hex_row(1);
  m.version = kVersions[data[0] & 3];
  const int nsets = 1 + (data[0] >> 2) % 3;
  for (int s = 0; s < nsets; ++s) {
    corvexa_test::AnsysSet set;
    for (int c = 1; c <= 26; ++c)
      if ((data[1] >> (c % 8)) & 1) set.dofs.push_back(c);
    set.extension = (data[2] & 1) != 0;
    for (size_t k = 0; k < set.dofs.size(); ++k) set.labels.push_back(k % 2 ? "UX  " : "TEMP");
    if (data[2] & 2) {
      set.fluid_dofs = {33, 40};
      set.fluid_labels = {"DENS", "MACH"};
    }
    set.element = (data[2] & 4) != 0;
    set.time = s * ((data[2] >> 3) & 3);
    m.sets.push_back(set);
  }
  const bool swapped = (data[2] & 32) != 0;
  corvexa_test::AnsysImage img = corvexa_test::write_ansys(m, swapped);
  corvexa_test::ansys_mutate(&img, data + 3, size - 3);
  const std::string path = work_dir() + (data[2] & 64 ? "/m.rth" : "/m.rst");
  if (!corvexa_test::ansys_write_file(path, img)) return 0;
  char dir[FILENAME_BUF];
  snprintf(dir, sizeof dir, "%s", work_dir().c_str());
  which_path(dir, 1);
  SwapBytes = swapped;
  Cx_err = 0;
  vars_free();
  free_tsets(1);
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
  read_ansys(data[2] & 64 ? "m.rth" : "m.rst", 1);
  readansys_resu();
  return 0;
}
