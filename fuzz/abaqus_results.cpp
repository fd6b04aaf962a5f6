// Reads arbitrary bytes as an ABAQUS results file through the model reading, the results scan and
// every loader of each variable registered, at the first step alone and blended with the next.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "readers/abaqusread.h"
#include "server/flags.h"

static FILE* const Quiet = freopen("/dev/null", "w", stdout);

constexpr int MAX_VARS_LOADED = 40;   // enough to reach every kind of record

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string dir = [] {
    char tmpl[] = "/tmp/corvexa_fuzz_abaqusresXXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
  SwapBytes = data[0] & 1;
  Replace = (data[0] >> 1) & 1;
  if (FILE* f = fopen((dir + "/f.fil").c_str(), "wb")) {
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
  }
  vars_free_all();
  if (read_abaqus("f.fil", 1) == 0 && readabaqus_resu("f.fil") == 0) {
    std::vector<float> values(3 * (static_cast<size_t>(Number_unodes) + 1));
    for (int v = 0, loaded = 0; v < Vsum.alloc && loaded < MAX_VARS_LOADED; ++v) {
      const FVAR* var = vars_record(v);
      if (!var || !var->modl.r) continue;
      ++loaded;
      const std::string code = var->modl.r->fname;
      for (float frac : {0.0f, 0.5f}) {
        if (var->type == VECTOR)
          readabaqus_vect(code.c_str(), values.data(), nullptr, 0, frac);
        else if (var->vref == PER_ELEM)
          readabaqus_scalperelem(v, code.c_str(), nullptr, 0, frac);
        else
          readabaqus_scal(code.c_str(), values.data(), nullptr, 0, frac);
      }
      get_abaqus_node_value(1, v, 0.0f, 0.0f, 0.0f, 0, nullptr);
    }
  }
  close_abaqus_file();
  free_q_files();
  vars_free_all();
  for (int s = Numparts - 1; s >= 0; --s) delete_part_internal(s, Parts[s] ? Parts[s]->gui_part_num : -1);
  return 0;
}
