// Kinetic energy, pressure, temperature and total pressure commands and the re-evaluation rows
// of kinds 5, 7, 16, 17 and 21. Density and ratio of specific heats come as a variable or, for a
// negative number, as a constant received with the inputs.
#include "calc/calccmd.h"
#include "calc/pfunc.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/server.h"

namespace {

constexpr int W7 = 0, W8 = 1, W9 = 2, W10 = 3;  // src words 7 to 10
constexpr int F1 = 0, F2 = 1, F3 = 2, F4 = 3;    // fparm words 1 to 4
constexpr int KIND_KINENERGY = 5;
constexpr int KIND_MACH = 7;
constexpr int KIND_TEMP = 16;
constexpr int KIND_TPRESSURE = 17;
constexpr int KIND_PRESSURE = 21;

// Input positions: the order of the location, undefined flag and time-set list.
constexpr int VEL = 0;
constexpr int SECOND = 1;  // energy (pressure, temp) or static pressure (tpressure)
constexpr int DENS = 2;    // density; kinenergy keeps it here too
constexpr int GAMMA = 3;   // temp only: the ratio takes part in the result's setup
// "compute pressure" checks a ratio variable but leaves it out of the result's setup.
constexpr int PRESSURE_GAMMA = 0;  // in CALC_INPUTS::list

PVAR* storage(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

int slot_of(PART* p) { return valid_part_number(p->gui_part_num) ? Part_cross[p->gui_part_num] : -1; }

// Pressure of one part from variable numbers; the result's undefined flag takes the storage's.
int pressure_on(int density, float dc, int energy, int gamma, float gc, int vel, int v, PART* p) {
  int r = pf_pressure(slot_of(p), storage(p, density), dc, storage(p, energy), storage(p, gamma), gc, storage(p, vel),
                      storage(p, v));
  const PVAR* res = storage(p, v);
  if (res && res->undef && Vars[v]) Vars[v]->undef = 1;
  return r;
}

const CALC_COMMAND Kinenergy = {
    "compute_kinenergy", KIND_KINENERGY, NCLASS_SCALAR, {CI_REQUIRED, CI_NONE, CI_OPTIONAL}, false, false, true,
    nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_ke(in.var[DENS], in.var[VEL], v, p, in.fconst); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W7] = in.var[DENS];
      d->src[W10] = in.var[VEL];
      d->fparm[F1] = in.fconst;
    },
    [](CALC_INPUTS& in) {
      ccrint(Isockt, 1, &in.var[DENS]);
      ccrflt(Isockt, 1, &in.fconst);
      ccrint(Isockt, 1, &in.var[VEL]);
    }};

const CALC_COMMAND Pressure = {
    "compute_pressure", KIND_PRESSURE, NCLASS_SCALAR, {CI_REQUIRED, CI_REQUIRED, CI_OPTIONAL}, false, true, true,
    // A density constant of 0 or a ratio constant below 1 is refused at once.
    [](const CALC_INPUTS& in) {
      return (in.var[DENS] < 0 && in.fconst2 == 0.0f) || (in.list[PRESSURE_GAMMA] < 0 && in.fconst < 1.0f);
    },
    [](const CALC_INPUTS& in, int v, PART* p) {
      pressure_on(in.var[DENS], in.fconst2, in.var[SECOND], in.list[PRESSURE_GAMMA], in.fconst, in.var[VEL], v, p);
    },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W7] = in.var[DENS];
      d->src[W8] = in.var[SECOND];
      d->src[W9] = in.list[PRESSURE_GAMMA];
      d->src[W10] = in.var[VEL];
      d->fparm[F1] = in.fconst2;
      d->fparm[F3] = in.fconst;
    },
    [](CALC_INPUTS& in) {
      ccrint(Isockt, 1, &in.var[DENS]);
      ccrint(Isockt, 1, &in.var[SECOND]);
      ccrint(Isockt, 1, &in.list[PRESSURE_GAMMA]);
      ccrint(Isockt, 1, &in.var[VEL]);
      ccrflt(Isockt, 1, &in.fconst);   // ratio constant
      ccrflt(Isockt, 1, &in.fconst2);  // density constant
    },
    nullptr, false, nullptr, nullptr,
    [](CALC_INPUTS& in, int) { return in.list[PRESSURE_GAMMA] < 0 || calc_in_use_and_active(in.list[PRESSURE_GAMMA]); }};

const CALC_COMMAND Temp = {
    "compute_temp", KIND_TEMP, NCLASS_SCALAR, {CI_REQUIRED, CI_REQUIRED, CI_OPTIONAL, CI_OPTIONAL}, false, true, true,
    [](const CALC_INPUTS& in) {
      return (in.var[GAMMA] < 0 && in.fconst < 1.0f) || !(in.freestream[3] > 0.0f) ||
             (in.var[DENS] < 0 && in.fconst2 == 0.0f);
    },
    [](const CALC_INPUTS& in, int v, PART* p) {
      pf_temp(in.var[DENS], in.var[SECOND], in.var[GAMMA], in.var[VEL], v, p, in.freestream[3], in.fconst2, in.fconst);
    },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W7] = in.var[DENS];
      d->src[W8] = in.var[SECOND];
      d->src[W9] = in.var[GAMMA];
      d->src[W10] = in.var[VEL];
      d->fparm[F1] = in.fconst2;
      d->fparm[F3] = in.fconst;
      d->fparm[F4] = in.freestream[3];
    },
    [](CALC_INPUTS& in) {
      ccrint(Isockt, 1, &in.var[DENS]);
      ccrint(Isockt, 1, &in.var[SECOND]);
      ccrint(Isockt, 1, &in.var[GAMMA]);
      ccrint(Isockt, 1, &in.var[VEL]);
      ccrflt(Isockt, 1, &in.fconst);          // ratio constant
      ccrflt(Isockt, 1, &in.freestream[3]);   // gas constant
      ccrflt(Isockt, 1, &in.fconst2);         // density constant
    }};

const CALC_COMMAND Tpressure = {
    "compute_tpressure", KIND_TPRESSURE, NCLASS_SCALAR, {CI_REQUIRED, CI_REQUIRED, CI_OPTIONAL}, false, false, true,
    nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_ptotal(in.var[SECOND], in.var[DENS], in.var[VEL], v, p, in.fconst); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W7] = in.var[SECOND];
      d->src[W8] = in.var[DENS];
      d->src[W10] = in.var[VEL];
      d->fparm[F1] = in.fconst;
    },
    [](CALC_INPUTS& in) {
      float unused = 0.0f;
      ccrint(Isockt, 1, &in.var[SECOND]);
      ccrflt(Isockt, 1, &unused);  // received and used nowhere
      ccrint(Isockt, 1, &in.var[DENS]);
      ccrflt(Isockt, 1, &in.fconst);
      ccrint(Isockt, 1, &in.var[VEL]);
    }};

// ---- Re-evaluation rows ----

int kinenergy_row(int v, NCV_DEF* d, int) {
  const int rho = d->src[W7], vel = d->src[W10];
  return ncv_for_each_part(v, d, {vel}, {rho}, false, false, [&](int s) {
    pf_ke(rho, vel, v, Parts[s], d->fparm[F1]);
    return 1;
  });
}

int mach_row(int v, NCV_DEF* d, int) {
  const int rho = d->src[W7], e = d->src[W8], m = d->src[W10];
  return ncv_for_each_part(v, d, {m, e}, {rho}, true, false, [&](int s) {
    return pf_mach(rho, e, m, v, Parts[s], d->fparm[F1], d->fparm[F2]) != 0 ? -1 : 1;
  });
}

int temp_row(int v, NCV_DEF* d, int) {
  const int rho = d->src[W7], e = d->src[W8], g = d->src[W9], vel = d->src[W10];
  return ncv_for_each_part(v, d, {vel, e}, {rho, g}, false, false, [&](int s) {
    pf_temp(rho, e, g, vel, v, Parts[s], d->fparm[F4], d->fparm[F1], d->fparm[F3]);
    return 1;
  });
}

int tpressure_row(int v, NCV_DEF* d, int) {
  const int p = d->src[W7], rho = d->src[W8], vel = d->src[W10];
  return ncv_for_each_part(v, d, {p, vel}, {rho}, false, false, [&](int s) {
    pf_ptotal(p, rho, vel, v, Parts[s], d->fparm[F1]);
    return 1;
  });
}

int pressure_row(int v, NCV_DEF* d, int) {
  const int rho = d->src[W7], e = d->src[W8], g = d->src[W9], vel = d->src[W10];
  return ncv_for_each_part(v, d, {vel, e}, {rho, g}, true, true, [&](int s) {
    return pressure_on(rho, d->fparm[F1], e, g, d->fparm[F3], vel, v, Parts[s]) != 0 ? -1 : 1;
  });
}

const NcvRowRegistrar gas_rows[] = {
    {KIND_KINENERGY, NCLASS_SCALAR, {kinenergy_row, nullptr}}, {KIND_MACH, NCLASS_SCALAR, {mach_row, nullptr}},
    {KIND_TEMP, NCLASS_SCALAR, {temp_row, nullptr}},           {KIND_TPRESSURE, NCLASS_SCALAR, {tpressure_row, nullptr}},
    {KIND_PRESSURE, NCLASS_SCALAR, {pressure_row, nullptr}},
};

}  // namespace

int compute_kinenergy() { return run_calc_command(Kinenergy); }
int compute_pressure() { return run_calc_command(Pressure); }
int compute_temp() { return run_calc_command(Temp); }
int compute_tpressure() { return run_calc_command(Tpressure); }
