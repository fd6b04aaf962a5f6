// Feeds arbitrary bytes to the tensor, complex and gas-dynamics commands and the standard-
// function list (picked by the first byte) as the client's request, on a part of hexa8 and tria3
// rows and an iblanked block holding per-node and per-element tensors, scalars, vectors and
// complex variables. Whatever the request, the handler must end without a fault; the variable
// table is emptied of computed variables when it fills up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "calc/calccmd.h"
#include "calc/compval.h"
#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr int FULL_TABLE = 250;  // computed variables are dropped beyond this slot

int file_var(int type, int loc, bool complex, int ncomp) {
  static int serial = 0;
  char name[16];
  snprintf(name, sizeof name, "f%d", ++serial);
  int v = vars_merge_file(type, name, VORIG_MODEL, loc, 1, 1, name, 0, 0, nullptr, nullptr, 0, 0, ncomp);
  if (v < 0) return v;
  Vars[v]->active = 1;
  if (complex) Vars[v]->modl.i_info = 1;
  for (int s = 0; s < Numparts; ++s) {
    if (inpvar_alloc(s, 0, v, loc, 1) != 1) continue;
    PVAR* pv = Parts[s]->va[v];
    const int nf = var_type_floats(type);
    if (pv->rn && pv->rn->v)
      for (int n = 1; n <= Parts[s]->nnode; ++n)
        for (int c = 0; c < nf; ++c) pv->rn->v[nf * n + c] = n % 9 == 0 ? Undef_value : static_cast<float>(n % 5 + c);
  }
  return v;
}

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  measure_machine_tolerances();
  int a = new_part(1, 12);
  rows(a, Hex08, 3, 12);
  rows(a, Tri03, 2, 12);
  iblanked_block(2);
  for (int loc : {PER_NODE, PER_ELEM}) {
    file_var(TENSOR, loc, false, 6);
    file_var(TENSOR, loc, false, 9);
    for (int k = 0; k < 3; ++k) file_var(SCALAR, loc, false, 0);
    file_var(VECTOR, loc, false, 0);
    file_var(SCALAR, loc, true, 0);
    file_var(VECTOR, loc, true, 0);
  }
}

void drop_computed() {
  if (Vsum.highest < FULL_TABLE) return;
  for (int v = 1; v <= Vsum.highest; ++v) {
    FVAR* f = vars_record(v);
    if (!f || f->origin == VORIG_MODEL) continue;
    delete_variable_from_order(f->type, v);
    if (v < NCV_VAR_ENTRIES && How_NCV_var[v]) {
      free(How_NCV_var[v]->part_ids);
      free(How_NCV_var[v]);
      How_NCV_var[v] = nullptr;
    }
    vars_free_one(v);
  }
}

int (*const HANDLERS[])() = {
    compute_von_mises,        compute_tresca,           compute_determinant,
    compute_tensor,           compute_tensor_component, compute_eigenvalue,
    compute_eigenvector,      compute_complex_modulus,  compute_complex_argument,
    compute_complex,          compute_complex_real,     compute_complex_imag,
    compute_complex_conjugate, compute_complex_transient_response, compute_kinenergy,
    compute_pressure,         compute_temp,             compute_tpressure,
    plot3d_extended_funcs_avail_comm, extend_variable_list_plot3d_funcs, remove_extended_plot3d_funcs_variables,
};
constexpr int NHANDLERS = sizeof HANDLERS / sizeof HANDLERS[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  drop_computed();
  int (*handler)() = HANDLERS[(data[0] >> 1) % NHANDLERS];
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, handler);
  // Re-evaluate what the request defined.
  re_compute(Computed_order_num, Computed_order_array[0], 0);
  Cx_err = 0;
  return 0;
}
