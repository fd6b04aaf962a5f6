/*
 * Brackets a reader test by pointing the data path at a new directory and emptying the global
 * model state before it, then freeing that state and the reader's own after it.
 */
#include "fastcase.h"

#include <cstdio>
#include <cstring>

#include "harness.h"
#include "model/vars.h"
#include "partfixture.h"
#include "readers/fastunsread.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "tsetfixture.h"

namespace corvexa_test {

std::string fast_case_begin(const std::string& tag) {
  const std::string dir = make_temp_dir(tag);
  snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
  reset_part_store();
  reset_time_state();
  vars_free_all();
  return dir;
}

void fast_case_end() {
  free_q_files();
  fastuns_free_grid();
  reset_part_store();
  vars_free_all();
  reset_time_state();
}

// Slot 0 is not searched, and of several equal names the lowest slot wins.
int fast_var_slot(const char* name) {
  for (int v = 1; v < FAST_VAR_ROWS; ++v) {
    FVAR* r = vars_record(v);
    if (r && r->used && strcmp(r->name, name) == 0) return v;
  }
  return -1;
}

}  // namespace corvexa_test
