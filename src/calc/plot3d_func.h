// Physical input checks and the compressible-flow standard functions (codes 31 to 53).
//
// A check refuses a non-positive density or total energy, a ratio of specific heats not above 1
// or a negative viscosity, with Cx_err 11 and a report; a field that passes is marked in its
// storage record (PV_CHECKED) until new values are loaded into it. Each check returns Cx_err.
//
// The workers compute one scalar per node or per element of one part into the result storage,
// evaluated in double from the point's density, ratio of specific heats, total energy per unit
// volume and velocity. Density and ratio are fields or constants (a negative variable number
// selects the constant); energy and velocity are fields. Each returns Cx_err.
#pragma once

#include "model/part.h"
#include "model/pvar.h"

inline constexpr int PLOT3D_FIRST_CODE = 31;
inline constexpr int PLOT3D_LAST_CODE = 53;

int prevalidate_density(PART* part, PVAR* field, float constant);
int prevalidate_energy(PART* part, PVAR* field, float constant);
int prevalidate_gamma(PART* part, PVAR* field, float constant);
int prevalidate_viscosity(PART* part, PVAR* field, float constant);

// Code 31, storage style: null density or ratio records stand for their constants.
int plot3d_mach(int slot, PVAR* density, float density_const, PVAR* energy, PVAR* gamma, float gamma_const,
                PVAR* velocity, PVAR* result);

// Full-input workers: (density, ratio, energy, velocity, result variable numbers, the free-stream
// values each takes, part, ratio constant, density constant).
int plot3d_enthalpy(int d, int g, int e, int v, int r, PART* p, float gc, float dc);
int plot3d_stagnation_enthalpy(int d, int g, int e, int v, int r, PART* p, float gc, float dc);
int plot3d_normal_stagnation_enthalpy(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p,
                                      float gc, float dc);
int plot3d_norm_enthalpy(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc);
int plot3d_entropy(int d, int g, int e, int v, int r, float rinf, float ainf, float gas, PART* p, float gc, float dc);
int plot3d_stag_dens(int d, int g, int e, int v, int r, PART* p, float gc, float dc);
int plot3d_norm_stag_dens(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc,
                          float dc);
int plot3d_npress(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc);
int plot3d_ntemp(int d, int g, int e, int v, int r, float rinf, float ainf, float gas, PART* p, float gc, float dc);
int plot3d_log_ntemp(int d, int g, int e, int v, int r, float rinf, float ainf, float gas, PART* p, float gc,
                     float dc);
int plot3d_stag_temp(int d, int g, int e, int v, int r, float gas, PART* p, float gc, float dc);
int plot3d_norm_stag_temp(int d, int g, int e, int v, int r, float gas, float rinf, float ainf, float vinf, PART* p,
                          float gc, float dc);
int plot3d_log_npress(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc);
int plot3d_stag_press(int d, int g, int e, int v, int r, PART* p, float gc, float dc);
int plot3d_norm_stag_press(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc,
                           float dc);
int plot3d_pitot_press(int d, int g, int e, int v, int r, PART* p, float gc, float dc);
int plot3d_pitot_press_ratio(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc);
int plot3d_Cp(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc, float dc);
int plot3d_Cp0(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc, float dc);
// Density workers.
int plot3d_ndens(int d, int r, float rinf, PART* p, float dc);
int plot3d_log_ndens(int d, int r, float rinf, PART* p, float dc);
int plot3d_dynamic_press(int d, int v, int r, PART* p, float dc);

// Free-stream values of a request, in one record.
struct PLOT3D_FREESTREAM {
  float rinf = 1.0f;  // density
  float ainf = 1.0f;  // speed of sound
  float vinf = 1.0f;  // speed
  float gas = 1.0f;   // gas constant
};
// Runs the worker of `code` with its own arguments; Cx_err 9 and the status for a code outside
// 32..53 (code 31 takes storage records: plot3d_mach).
int plot3d_function(int code, int d, int g, int e, int v, int r, const PLOT3D_FREESTREAM& fs, PART* p, float gc,
                    float dc);
