// Feeds arbitrary text to the results-file reader of formats 0, 5 and 6 as a file in a scratch
// directory; the first byte picks the format.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/results.h"
#include "server/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/corvexa-fuzz-resu-XXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    snprintf(Data_path, FILENAME_BUF, "%s", dir.c_str());
    // the messages of missing data files go nowhere
    if (!freopen("/dev/null", "w", stdout)) return 0;
  }
  if (size == 0) return 0;
  static const int FORMATS[] = {DF_OWN5, DF_ZOMP4, DF_MOVIE};
  Data_format = FORMATS[data[0] % 3];
  const std::string path = dir + "/r.res";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  readzomp_resu("r.res");
  free_q_files();
  vars_free_all();
  free_tsets(0);
  Modl_geom_name[0] = '\0';
  Geom_change = 0;
  Cx_err = 0;
  return 0;
}
