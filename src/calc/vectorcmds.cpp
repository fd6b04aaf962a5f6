// "compute speed" and the vector commands, and their re-evaluation rows.
#include "calc/calccmd.h"
#include "calc/pfunc.h"

namespace {

// Slots in NCV_DEF::src where a variable's inputs are kept between the command and its
// re-evaluation. The store function of a command and its row function must use the same slots, or
// the row would recompute from another variable.
constexpr int SRC_W7 = 0;   // src word 7: first scalar input
constexpr int SRC_W8 = 1;
constexpr int SRC_W9 = 2;
constexpr int SRC_W10 = 3;  // src word 10: first vector input
// The kind number ties a command to its row: the same constant must stand in the CALC_COMMAND and
// in vector_rows.
constexpr int KIND_MERGE = 8;
constexpr int KIND_SPEED = 13;
constexpr int KIND_VELOCITY = 18;
constexpr int KIND_RCYL = 23;
constexpr int KIND_NORM_VECTOR = 57;

// ---- Commands ----

void store_vector_source(NCV_DEF* d, const CALC_INPUTS& in) { d->src[SRC_W10] = in.var[0]; }

const CALC_COMMAND Speed = {
    "compute_speed", KIND_SPEED, NCLASS_SCALAR, {CI_REQUIRED}, false, true, false, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) {
      // pf_speed takes the part first, while the other pf_ calls here take it after the variable
      // numbers.
      pf_speed(p, in.var[0], v);
    },
    store_vector_source};

// The second input is optional, with a constant beside it. The check is true just when both are
// absent: var[1] = -1 with fconst 0 gives true, var[1] = -1 with fconst 1.2 gives false.
const CALC_COMMAND Velocity = {
    "compute_velocity", KIND_VELOCITY, NCLASS_VECTOR, {CI_REQUIRED, CI_OPTIONAL}, true, true, true,
    [](const CALC_INPUTS& in) { return in.var[1] < 0 && in.fconst == 0.0f; },
    [](const CALC_INPUTS& in, int v, PART* p) { pf_velocity(in.var[0], in.var[1], v, p, in.fconst); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      // Any negative number is folded to -1, so -3 is stored as -1 and velocity_row meets a single
      // "no input" value.
      d->src[SRC_W7] = in.var[1] < 0 ? -1 : in.var[1];
      d->src[SRC_W10] = in.var[0];
      // The constant has to be kept, as velocity_row gets the definition but no CALC_INPUTS.
      d->fparm[0] = in.fconst;
    }};

const CALC_COMMAND NormVector = {
    "compute_norm_vector", KIND_NORM_VECTOR, NCLASS_VECTOR, {CI_REQUIRED}, false, true, false, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_norm_vector(in.var[0], v, p); }, store_vector_source};

const CALC_COMMAND Merge = {
    "compute_merge", KIND_MERGE, NCLASS_VECTOR, {CI_REQUIRED, CI_REQUIRED, CI_OPTIONAL}, true, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_merge(in.var[0], in.var[1], in.var[2], v, p, in.fconst); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      // Three scalars fill slots 0 to 2 in component order, and merge_row reads them back in that
      // order.
      d->src[SRC_W7] = in.var[0];
      d->src[SRC_W8] = in.var[1];
      d->src[SRC_W9] = in.var[2];
      d->fparm[0] = in.fconst;
    }};

const CALC_COMMAND Rcyl = {
    "compute_rcyl", KIND_RCYL, NCLASS_VECTOR, {CI_REQUIRED}, false, false, false, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_rcyl(in.var[0], v, p); }, store_vector_source};

// ---- Re-evaluation rows ----

int speed_row(int v, NCV_DEF* d, int) {
  int s = d->src[SRC_W10];
  return ncv_for_each_part(v, d, {s}, {}, false, false, [&](int slot) {
    pf_speed(Parts[slot], s, v);
    return 1;
  });
}

int merge_row(int v, NCV_DEF* d, int) {
  int x = d->src[SRC_W7], y = d->src[SRC_W8], z = d->src[SRC_W9];
  // The first list holds the inputs the command marks CI_REQUIRED, the second the CI_OPTIONAL one.
  // Keep both in step with Merge.
  return ncv_for_each_part(v, d, {x, y}, {z}, false, false, [&](int slot) {
    pf_merge(x, y, z, v, Parts[slot], d->fparm[0]);
    return 1;
  });
}

int velocity_row(int v, NCV_DEF* d, int) {
  int m = d->src[SRC_W10], rho = d->src[SRC_W7];
  return ncv_for_each_part(v, d, {m}, {rho}, false, false, [&](int slot) {
    pf_velocity(m, rho, v, Parts[slot], d->fparm[0]);
    return 1;
  });
}

int rcyl_row(int v, NCV_DEF* d, int) {
  int s = d->src[SRC_W10];
  return ncv_for_each_part(v, d, {s}, {}, false, false, [&](int slot) {
    pf_rcyl(s, v, Parts[slot]);
    return 1;
  });
}

int norm_vector_row(int v, NCV_DEF* d, int) {
  int s = d->src[SRC_W10];
  return ncv_for_each_part(v, d, {s}, {}, false, false, [&](int slot) {
    pf_norm_vector(s, v, Parts[slot]);
    return 1;
  });
}

// speed_row is entered under both the scalar and the vector class, though Speed itself declares a
// scalar result. The other kinds have one row each.
const NcvRowRegistrar vector_rows[] = {
    {KIND_SPEED, NCLASS_SCALAR, {speed_row, nullptr}},   {KIND_SPEED, NCLASS_VECTOR, {speed_row, nullptr}},
    {KIND_MERGE, NCLASS_VECTOR, {merge_row, nullptr}},   {KIND_VELOCITY, NCLASS_VECTOR, {velocity_row, nullptr}},
    {KIND_RCYL, NCLASS_VECTOR, {rcyl_row, nullptr}},     {KIND_NORM_VECTOR, NCLASS_VECTOR, {norm_vector_row, nullptr}},
};

}  // namespace

int compute_speed() { return run_calc_command(Speed); }
int compute_velocity() { return run_calc_command(Velocity); }
int compute_norm_vector() { return run_calc_command(NormVector); }
int compute_merge() { return run_calc_command(Merge); }
int compute_rcyl() { return run_calc_command(Rcyl); }
