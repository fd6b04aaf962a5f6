/*
 * Gives tests an empty variable table and a short way to register file variables in it.
 */
#include "support/varfixture.h"

#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"

namespace corvexa_test {

void reset_var_table() {
  vars_free();
  Vsum = VSUM{};
  Vsum.maxfilvar = -1;
  Vsum.maxmeavar = -1;
  Field_var_undescribed = 1;
  Cx_err = 0;
  Cx_alloc_fail_after = 0;
}

int add_file_var(const std::string& name, int type, int vref) {
  // Only TENSOR passes 6 as the last argument; the temporary file name lives until the call
  // returns.
  return vars_merge_file(type, name.c_str(), VORIG_MODEL, vref, 1, 1, (name + ".dat").c_str(), 0, 0, nullptr,
                         nullptr, 0, 0, type == TENSOR ? 6 : 0);
}

}  // namespace corvexa_test
