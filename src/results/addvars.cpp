#include "results/addvars.h"

#include <cstdio>

#include "model/vars.h"
#include "reading/fvar.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

// The results layer rebuilds the active derived parts; called only when linked in.
int recompute_active_computed_parts() __attribute__((weak));

namespace {

// Reads the slot, activates the variable and answers the load's code. A class mismatch is
// reported and the activation goes on; the code stays set and is the reply.
int add_var_ui(int type, const char* fn, const char* mismatch) {
  int v = 0;
  if (ccrint(Isockt, 1, &v) < 0) return -1;
  FVAR* f = vars_record(v);
  if (v < 1 || !f || !f->used) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Vars[%d] is not a variable of the dataset", v);
    CX_FAIL(CXE_CONDITION, fn, Cx_err_msg);
    return ccsint(Isockt, Cx_err);
  }
  if (f->type != type) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, mismatch, v);
    CX_FAIL(CXE_COMPARE, fn, Cx_err_msg);
  }
  if (f->active) return ccsint(Isockt, 0);
  int rc = act_fvar(v, FVAR_ALL_PARTS);
  int sent = ccsint(Isockt, rc);
  if (recompute_active_computed_parts) recompute_active_computed_parts();
  return sent;
}

}  // namespace

int add_scalar_ui() { return add_var_ui(SCALAR, "add_scalar_ui", "Vars[%d]->type != SCALAR"); }
int add_vector_ui() { return add_var_ui(VECTOR, "add_vector_ui", "Vars[%d]->type != VECTOR"); }
int add_tensor_ui() { return add_var_ui(TENSOR, "add_tensor_ui", "Vars[%d]->type != TENSOR"); }
