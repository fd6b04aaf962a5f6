#include "results/addvars.h"

#include <cstdio>

#include "model/vars.h"
#include "reading/fvar.h"
#include "results/varlists.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

// Reads the slot, activates the variable and answers the load's code. A slot that names no
// variable of the class asked for is reported with the class error and answered 12; nothing is
// loaded, since loading a variable as another class would hand the client values it cannot read.
int add_var_ui(int type, const char* fn, const char* mismatch) {
  int v = 0;
  if (ccrint(Isockt, 1, &v) < 0) return -1;
  FVAR* f = vars_record(v);
  if (v < 1 || !f || !f->used || f->type != type) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, mismatch, v);
    CX_FAIL(CXE_COMPARE, fn, Cx_err_msg);
    return ccsint(Isockt, CXE_COMPARE);
  }
  if (f->active) return ccsint(Isockt, 0);
  int rc = act_fvar(v, FVAR_ALL_PARTS);
  int sent = ccsint(Isockt, rc);
  recompute_active_computed_parts();
  return sent;
}

}  // namespace

int add_scalar_ui() { return add_var_ui(SCALAR, "add_scalar_ui", "Vars[%d]->type != SCALAR"); }
int add_vector_ui() { return add_var_ui(VECTOR, "add_vector_ui", "Vars[%d]->type != VECTOR"); }
int add_tensor_ui() { return add_var_ui(TENSOR, "add_tensor_ui", "Vars[%d]->type != TENSOR"); }
