// Feeds arbitrary text to the case-file reader through a memory-backed stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "model/timesets.h"
#include "reading/casefile.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = false;
  if (!once) {
    // Names resolve under a directory that holds nothing.
    snprintf(Data_path, FILENAME_BUF, "%s", "/nonexistent-corvexa-fuzz");
    once = true;
  }
  // The first byte picks a section start so that the bytes reach every section handler.
  static const char* const PREFIX[] = {
      "",
      "FORMAT\ntype: corvexa\nTIME\n",
      "FORMAT\ntype: corvexa\nTIME\ntime set: 1\nnumber of steps: 3\nGEOMETRY\n",
      "FORMAT\ntype: corvexa\nTIME\ntime set: 1\nnumber of steps: 3\nVARIABLE\n",
      "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: 1 1 g.geo\nTIME\ntime set: 1\nnumber of steps: 4\nFILE\n",
      "FORMAT\n",
  };
  constexpr size_t NPREFIX = sizeof PREFIX / sizeof PREFIX[0];
  if (size == 0) return 0;
  const char* prefix = PREFIX[data[0] % NPREFIX];
  size_t plen = strlen(prefix);
  static char text[1 << 16];
  size_t body = size - 1 < sizeof text - plen ? size - 1 : sizeof text - plen;
  memcpy(text, prefix, plen);
  memcpy(text + plen, data + 1, body);
  if (plen + body == 0) return 0;
  FILE* fp = fmemopen(text, plen + body, "rb");
  if (!fp) return 0;
  readcorvexa_case_stream(fp, "fuzz.case");
  fclose(fp);
  free_q_files();
  free_all_t1file_sets();
  free_tsets(0);
  Modl_geom_name[0] = Meas_geom_name[0] = '\0';
  Geom_change = Mgeom_change = 0;
  Cx_err = 0;
  return 0;
}
