// "read result" and "reload case time".
#include "results/resfiles.h"

#include "reading/casefile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/ccp.h"
#include "server/server.h"

namespace {

constexpr int STATUS_REFUSED = -1;  // no reader for the data format, or not a case dataset

// A name the bounded receive refuses names no file; the reader then reports it.
void receive_name(char name[FILENAME_BUF]) {
  if (ccrtext(Isockt, name, FILENAME_BUF)) name[0] = '\0';
}

}  // namespace

int read_rfile() {
  int n = 0;
  char name[FILENAME_BUF] = {};
  ccrint(Isockt, 1, &n);
  if (n != 0) receive_name(name);
  // the results scan of the format row; a format outside the table has no reader at all
  const int status = current_format() ? fmt_results_scan(name) : STATUS_REFUSED;
  ccsint(Isockt, Geom_change);
  ccsint(Isockt, status);
  return status;
}

int reread_casefile_time() {
  char name[FILENAME_BUF] = {};
  receive_name(name);
  const int status = Data_format == DF_CASE ? reload_casefile_time(name) : STATUS_REFUSED;
  ccsint(Isockt, status);
  return status;
}
