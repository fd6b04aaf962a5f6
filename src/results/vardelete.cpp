/*
 * Reads a variable's slot number from the client and takes that variable out of use. Scalars,
 * vectors and tensors share one routine driven by a row of class settings, which also frees the
 * values held on parts and skins; constants take a shorter path without part storage. Both paths
 * clear the active flag and lower the class count before touching the derivation record in
 * How_NCV_var, whose presence decides whether the slot is given up. The part list update works on
 * the same records from the side of a part that is going away.
 */
#include "results/vardelete.h"

#include <cstdio>
#include <cstdlib>

#include "calc/compval.h"
#include "calc/parse.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/server.h"

namespace {

// The member pointers select which Vsum counters go down, so the shared routine needs no switch on
// the class.
struct DeleteRow {
  int cls;
  int32_t VSUM::* active;
  int32_t VSUM::* computed;
  const char* part_msg;
  const char* skin_msg;
};

constexpr DeleteRow SCALAR_ROW{SCALAR, &VSUM::numactsca, &VSUM::numcmpsca, "E>delete_scalar(): part var\n",
                               "E>delete_scalar(): skin part var\n"};
constexpr DeleteRow VECTOR_ROW{VECTOR, &VSUM::numactvec, &VSUM::numcmpvec, "delete_vector():  part var\n",
                               "delete_vector():  skin_part var\n"};
constexpr DeleteRow TENSOR_ROW{TENSOR, &VSUM::numactten, &VSUM::numcmpten, "E>delete_tensor(): part var\n",
                               "E>delete_tensor(): skin part var\n"};

// The variable of a client slot when it is one of the class, else null: a slot out of the
// table or of another class changes nothing.
FVAR* class_var(int v, int cls) {
  FVAR* f = vars_record(v);
  return v >= 1 && f && f->used && f->type == cls ? f : nullptr;
}

// The record owns its part_ids array, so that goes first; clearing the table entry makes a second
// call for the same slot do nothing.
void free_definition(int v) {
  if (v < 0 || v >= NCV_VAR_ENTRIES || !How_NCV_var[v]) return;
  free(How_NCV_var[v]->part_ids);
  free(How_NCV_var[v]);
  How_NCV_var[v] = nullptr;
}

void free_expression(int cls, int v) {
  int m = find_math_function_slot(cls, v);
  if (m >= 0) free_math_function_slot(m);
}

int delete_field_var(const DeleteRow& row) {
  int v = -1;
  if (ccrint(Isockt, 1, &v) != 0) return -1;
  FVAR* f = class_var(v, row.cls);
  if (!f || !f->active) return 0;
  f->active = 0;
  --(Vsum.*row.active);
  for (int s = 0; s < Numparts; ++s) {
    if (inpvar_free(s, 0, v, 0) == -1) {
      fputs(row.part_msg, stderr);
      return 0;
    }
    if (Parts[s] && Parts[s]->skin && inpvar_free(s, 1, v, 0) == -1) {
      fputs(row.skin_msg, stderr);
      return 0;
    }
  }
  if (f->origin == VORIG_COMPUTED) deact_all_var_info_ptr_flags(v);
  // Without a derivation record the slot keeps used and origin, so the variable can be activated
  // again.
  if (v < NCV_VAR_ENTRIES && How_NCV_var[v]) {
    free_definition(v);
    f->used = 0;
    f->origin = 0;
    --(Vsum.*row.computed);
    delete_variable_from_order(row.cls, v);
  }
  free_expression(row.cls, v);
  return 0;
}

}  // namespace

int delete_scalar() { return delete_field_var(SCALAR_ROW); }
int delete_vector() { return delete_field_var(VECTOR_ROW); }
int delete_tensor() { return delete_field_var(TENSOR_ROW); }

int delete_constant() {
  int v = -1;
  if (ccrint(Isockt, 1, &v) != 0) return -1;
  FVAR* f = class_var(v, CONSTANT);
  // Constants read from the data files stay as they are.
  if (!f || !f->active || f->origin != VORIG_COMPUTED) return 0;
  f->active = 0;
  --Vsum.numactcon;
  if (v < NCV_VAR_ENTRIES && How_NCV_var[v]) {
    free_definition(v);
    f->used = 0;
    --Vsum.numcmpcon;
    delete_variable_from_order(NCLASS_CONSTANT, v);
  }
  free_expression(NCLASS_CONSTANT, v);
  deact_all_var_info_ptr_flags(v);
  return 0;
}

void update_NVC_lists(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  // The derivation lists hold client part numbers, not slots, so the slot is translated while its
  // part still exists.
  const int client = Parts[slot]->gui_part_num;
  for (NCV_DEF* d : How_NCV_var) {
    if (!d || !d->part_ids || d->npart <= 0) continue;
    // Compacts the list in place and keeps its order: removing client 3 from 3, 5, 3, 8 leaves 5,
    // 8 and npart 2.
    int kept = 0;
    for (int k = 0; k < d->npart; ++k)
      if (d->part_ids[k] != client) d->part_ids[kept++] = d->part_ids[k];
    d->npart = kept;
  }
}
