// "compute curl", "compute vorticity", "compute fluidshear", "compute max_fluid_shear", and the
// re-evaluation rows of the curl, the wall and maximum fluid shears and the standard flow
// functions.
#include "calc/calccmd.h"
#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "model/pvar.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr int W7 = 0;   // src word 7
constexpr int W8 = 1;
constexpr int W9 = 2;
constexpr int W10 = 3;  // src word 10
constexpr int KIND_VORTICITY = 20;
constexpr int KIND_FLUIDSHEAR = 28;
constexpr int KIND_CURL = 29;
constexpr int KIND_MAX_FLUID_SHEAR = 30;
constexpr int KIND_MACH = PLOT3D_FIRST_CODE;

PVAR* storage(int slot, int v) { return calc_storage(slot, v); }

void curl_on(int source, int v, PART* p) {
  int slot = p ? Part_cross[p->gui_part_num] : -1;
  if (slot < 0) return;
  PVAR* res = storage(slot, v);
  pf_curl(slot, storage(slot, source), res);
  if (res && res->undef) Vars[v]->undef = 1;
}

void store_source(NCV_DEF* d, const CALC_INPUTS& in) { d->src[W10] = in.var[0]; }

const CALC_COMMAND Curl = {
    "compute_curl", KIND_CURL, NCLASS_VECTOR, {CI_REQUIRED}, false, false, false, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { curl_on(in.var[0], v, p); }, store_source};

const CALC_COMMAND Vorticity = {
    "compute_vorticity", KIND_VORTICITY, NCLASS_VECTOR, {CI_REQUIRED}, false, true, false, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { curl_on(in.var[0], v, p); }, store_source};

// A variable number naming a constant cannot stand for a field.
bool names_constant(int v) {
  const FVAR* f = v >= 1 ? vars_record(v) : nullptr;
  return f && f->type == CONSTANT;
}

// Wire order: viscosity variable (-1 none), viscosity constant, velocity. Inputs: velocity, then
// the viscosity, which the setup uses only when it is in use and active.
CALC_COMMAND fluid_shear_command() {
  CALC_COMMAND c = {
      "compute_fluidshear", KIND_FLUIDSHEAR, NCLASS_SCALAR, {CI_REQUIRED, CI_LOOSE}, true, false, true, nullptr,
      [](const CALC_INPUTS& in, int v, PART* p) { pf_fluidshear(in.var[0], v, in.var[1], p, in.fconst); },
      [](NCV_DEF* d, const CALC_INPUTS& in) {
        d->src[W7] = in.var[1] < 0 ? -1 : in.var[1];
        d->src[W10] = in.var[0];
        d->fparm[0] = in.fconst;
      },
      [](CALC_INPUTS& in) {
        ccrint(Isockt, 1, &in.var[1]);
        ccrflt(Isockt, 1, &in.fconst);
        ccrint(Isockt, 1, &in.var[0]);
      }};
  c.check = [](CALC_INPUTS& in, int) { return !names_constant(in.var[1]); };
  return c;
}
const CALC_COMMAND FluidShear = fluid_shear_command();

// Wire order: velocity, density (-1 none), k, eps, laminar viscosity, density constant. Inputs:
// velocity, k, eps, density, the order of the result's setup.
CALC_COMMAND max_fluid_shear_command() {
  CALC_COMMAND c = {
      "compute_max_fluid_shear", KIND_MAX_FLUID_SHEAR, NCLASS_SCALAR,
      {CI_REQUIRED, CI_REQUIRED, CI_REQUIRED, CI_OPTIONAL}, true, false, true,
      [](const CALC_INPUTS& in) { return in.fconst < 0.0f || (in.var[3] < 0 && in.fconst2 <= Machine_Eps); },
      [](const CALC_INPUTS& in, int v, PART* p) {
        pf_max_fluid_shear(v, in.var[3], in.var[0], in.var[1], in.var[2], in.fconst, p, in.fconst2);
      },
      [](NCV_DEF* d, const CALC_INPUTS& in) {
        d->src[W7] = in.var[3] < 0 ? -1 : in.var[3];
        d->src[W8] = in.var[1];
        d->src[W9] = in.var[2];
        d->src[W10] = in.var[0];
        d->fparm[0] = in.fconst;
        d->fparm[1] = in.fconst2;
      },
      [](CALC_INPUTS& in) {
        ccrint(Isockt, 1, &in.var[0]);
        ccrint(Isockt, 1, &in.var[3]);
        ccrint(Isockt, 1, &in.var[1]);
        ccrint(Isockt, 1, &in.var[2]);
        ccrflt(Isockt, 1, &in.fconst);
        ccrflt(Isockt, 1, &in.fconst2);
      }};
  c.check = [](CALC_INPUTS& in, int) { return !names_constant(in.var[3]); };
  return c;
}
const CALC_COMMAND MaxFluidShear = max_fluid_shear_command();

// ---- Re-evaluation rows ----

int curl_row(int v, NCV_DEF* d, int) {
  int s = d->src[W10];
  return ncv_for_each_part(v, d, {s}, {}, false, true, [&](int slot) {
    pf_curl(slot, storage(slot, s), storage(slot, v));
    return 1;
  });
}

int fluidshear_row(int v, NCV_DEF* d, int) {
  int vec = d->src[W10], mu = d->src[W7];
  return ncv_for_each_part(v, d, {vec}, {mu}, false, false, [&](int slot) {
    pf_fluidshear(vec, v, mu, Parts[slot], d->fparm[0]);
    return 1;
  });
}

int max_fluid_shear_row(int v, NCV_DEF* d, int) {
  int rho = d->src[W7], k = d->src[W8], eps = d->src[W9], vel = d->src[W10];
  // The worker has no status: a refused density shows in Cx_err, which fails the item.
  const int pending = Cx_err;
  Cx_err = 0;
  int r = ncv_for_each_part(v, d, {vel, k, eps}, {rho}, true, false, [&](int slot) {
    pf_max_fluid_shear(v, rho, vel, k, eps, d->fparm[0], Parts[slot], d->fparm[1]);
    return Cx_err != 0 ? -1 : 1;
  });
  if (Cx_err == 0) Cx_err = pending;
  return r;
}

// Every code: the energy in w7, density w8, ratio w9, velocity w10; the ratio constant in f1,
// the free-stream values in f2 to f5, the density constant in f6.
int plot3d_row(int v, NCV_DEF* d, int) {
  const int code = d->kind;
  const int e = d->src[W7], rho = d->src[W8], g = d->src[W9], vel = d->src[W10];
  PLOT3D_FREESTREAM fs;
  fs.rinf = d->fparm[1];
  fs.ainf = d->fparm[2];
  fs.vinf = d->fparm[3];
  fs.gas = d->fparm[4];
  const float gc = d->fparm[0], dc = d->fparm[5];
  Cx_err = 0;  // the workers report the first refusal of this run only
  auto work = [&](int slot) {
    int r;
    if (code == KIND_MACH)
      r = plot3d_mach(slot, storage(slot, rho), dc, storage(slot, e), storage(slot, g), gc, storage(slot, vel),
                      storage(slot, v));
    else
      r = plot3d_function(code, rho, g, e, vel, v, fs, Parts[slot], gc, dc);
    return r != 0 ? -1 : 1;
  };
  if (code == 37 || code == 38) return ncv_for_each_part(v, d, {}, {rho}, true, false, work);
  if (code == 50) return ncv_for_each_part(v, d, {vel}, {rho}, true, false, work);
  return ncv_for_each_part(v, d, {vel, e}, {rho, g}, true, code == KIND_MACH, work);
}

const NcvRowRegistrar mesh_rows[] = {
    {KIND_CURL, NCLASS_VECTOR, {curl_row, nullptr}},
    {KIND_VORTICITY, NCLASS_VECTOR, {curl_row, nullptr}},
    {KIND_FLUIDSHEAR, NCLASS_SCALAR, {fluidshear_row, nullptr}},
    {KIND_MAX_FLUID_SHEAR, NCLASS_SCALAR, {max_fluid_shear_row, nullptr}},
};

struct Plot3dRows {
  Plot3dRows() {
    for (int code = PLOT3D_FIRST_CODE; code <= PLOT3D_LAST_CODE; ++code)
      ncv_row_set(code, NCLASS_SCALAR, {plot3d_row, nullptr});
  }
} plot3d_rows;

}  // namespace

int compute_curl() { return run_calc_command(Curl); }
int compute_vorticity() { return run_calc_command(Vorticity); }
int compute_fluidshear() { return run_calc_command(FluidShear); }
int compute_max_fluid_shear() { return run_calc_command(MaxFluidShear); }
