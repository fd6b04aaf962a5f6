// "compute plot3d scalar": the function code comes before the part list; then the calculator
// pattern with the flow inputs, whose roles in the check and the result's setup depend on the
// code, and a worker failure that ends the command before the definition.
#include "calc/calccmd.h"
#include "calc/plot3d_func.h"
#include "model/pvar.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

// Input positions, in the order of the result's setup: velocity, ratio, density, energy.
constexpr int IN_VEL = 0;
constexpr int IN_GAMMA = 1;
constexpr int IN_RHO = 2;
constexpr int IN_ENERGY = 3;
constexpr int W7 = 0, W8 = 1, W9 = 2, W10 = 3;  // src words 7 to 10

void read_flow_inputs(CALC_INPUTS& in) {
  ccrint(Isockt, 1, &in.var[IN_VEL]);
  ccrint(Isockt, 1, &in.var[IN_ENERGY]);
  ccrint(Isockt, 1, &in.var[IN_RHO]);
  ccrint(Isockt, 1, &in.var[IN_GAMMA]);
  ccrflt(Isockt, 1, &in.fconst);   // ratio constant
  ccrflt(Isockt, 1, &in.fconst2);  // density constant
  for (float& f : in.freestream) ccrflt(Isockt, 1, &f);
}

PVAR* storage(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

bool flow_work_fails(const CALC_INPUTS& in, int v, PART* p) {
  const int d = in.var[IN_RHO], g = in.var[IN_GAMMA], e = in.var[IN_ENERGY], vel = in.var[IN_VEL];
  int r;
  if (in.code == PLOT3D_FIRST_CODE) {
    int slot = Part_cross[p->gui_part_num];
    r = plot3d_mach(slot, storage(p, d), in.fconst2, storage(p, e), storage(p, g), in.fconst, storage(p, vel),
                    storage(p, v));
    PVAR* res = storage(p, v);
    if (res && res->undef) Vars[v]->undef = 1;
  } else {
    PLOT3D_FREESTREAM fs;
    fs.rinf = in.freestream[0];
    fs.ainf = in.freestream[1];
    fs.vinf = in.freestream[2];
    fs.gas = in.freestream[3];
    r = plot3d_function(in.code, d, g, e, vel, v, fs, p, in.fconst, in.fconst2);
  }
  return r != 0;
}

void store_flow(NCV_DEF* def, const CALC_INPUTS& in) {
  def->src[W7] = in.var[IN_ENERGY];
  def->src[W8] = in.var[IN_RHO];
  def->src[W9] = in.var[IN_GAMMA];
  def->src[W10] = in.var[IN_VEL];
  def->fparm[0] = in.fconst;
  for (int k = 0; k < 4; ++k) def->fparm[1 + k] = in.freestream[k];
  def->fparm[5] = in.fconst2;
}

}  // namespace

int compute_plot3d_scalar_function() {
  int code = 0;
  ccrint(Isockt, 1, &code);
  CALC_COMMAND c{"compute_plot3d_scalar_function", code, NCLASS_SCALAR, {CI_NONE, CI_NONE, CI_NONE, CI_NONE},
                 false, true, true, nullptr, nullptr, store_flow, read_flow_inputs, flow_work_fails};
  if (code == 37 || code == 38) {
    c.roles[IN_RHO] = CI_OPTIONAL;
  } else if (code == 50) {
    c.roles[IN_VEL] = CI_REQUIRED;
    c.roles[IN_RHO] = CI_OPTIONAL;
  } else {
    c.roles[IN_VEL] = CI_REQUIRED;
    c.roles[IN_GAMMA] = CI_OPTIONAL;
    c.roles[IN_RHO] = CI_OPTIONAL;
    c.roles[IN_ENERGY] = CI_REQUIRED;
  }
  // A code outside the table is refused once its request has been read.
  if (code < PLOT3D_FIRST_CODE || code > PLOT3D_LAST_CODE) c.refused_early = [](const CALC_INPUTS&) { return true; };
  // The code rides along for the worker.
  static int current_code;
  current_code = code;
  c.read_inputs = [](CALC_INPUTS& in) {
    in.code = current_code;
    read_flow_inputs(in);
  };
  Cx_err = 0;
  return run_calc_command(c);
}
