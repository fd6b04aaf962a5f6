// Results scan, loaders and node query over generated results files with data sets, words mutated as in the model
// target: the first bytes pick the sets, their degrees of freedom and the version, every further
// six bytes overwrite one word, and a final odd byte cuts the file short.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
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
    for (int i = 0; i < 8; ++i)
      for (size_t k = 0; k < set.dofs.size() + set.fluid_dofs.size(); ++k) set.nodal_values.push_back(i + 0.5 * k);
    if (set.element) {
      corvexa_test::AnsysItem item;
      item.item = (data[0] & 16) ? 6 : 3;
      item.values.assign(88, 1.5 + s);
      corvexa_test::AnsysItem zeros;
      zeros.item = 7;
      zeros.zeros = 88;
      set.elem_items = {{item, zeros}};
    }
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
  if (readansys_resu() != 0) return 0;
  // every registered variable loaded at each set (blended with the next) and queried at a few nodes
  std::vector<float> values;
  char desc[82];
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    if (!r || !r->used || !r->modl.r || r->type < 0) continue;
    int key = 0;
    if (sscanf(r->modl.r->fname, "%d", &key) != 1) continue;
    values.assign(3 * (static_cast<size_t>(Number_unodes) + 1), 0.0f);
    for (int set = 0; set < Rst_num_sets && set < 3; ++set) {
      if (r->type == VECTOR)
        readansys_vect(key, values.data(), desc, set, 0.5f);
      else
        readansys_scal(key, values.data(), desc, set, 0.5f);
      for (int node = 1; node <= Number_unodes && node <= 4; ++node) get_ansys_node_value(node, v, 0, 0, 0, set, nullptr);
    }
  }
  return 0;
}
