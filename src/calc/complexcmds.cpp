// The complex commands and their re-evaluation rows: one complex source (or two real inputs for
// "compute complex"), the result's class from the source's type, the source in src word 7 for a
// scalar and word 10 for a vector.
#include "calc/calccmd.h"
#include "calc/pfunc.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/server.h"

namespace {

// Gives the complex workers two ways to run: a client request and a later recompute. For a
// request, the handler hands its constant CALC_COMMAND to run_calc_command, which receives,
// checks, computes and stores through the hooks set here. For a recompute, a registered row takes
// the source numbers back out of the NCV_DEF and calls the same worker one part at a time. The two
// ways meet only in the stored definition, so a store hook and its row must agree on the src word
// and on the field that holds the angle or frequency.
constexpr int W7 = 0, W8 = 1, W10 = 3, W11 = 4;  // src words
constexpr int KIND_MODULUS = 61;
constexpr int KIND_ARGUMENT = 62;
constexpr int KIND_COMPLEX = 63;
constexpr int KIND_REAL = 64;
constexpr int KIND_IMAG = 65;
constexpr int KIND_CONJUGATE = 66;
constexpr int KIND_TRANSIENT = 67;

// Only the first input decides, so "compute complex" takes its class from the real part. A number
// without a record gives the scalar class; refusing it is left to the check.
int class_of_source(const CALC_INPUTS& in) {
  const FVAR* f = in.var[0] >= 1 ? vars_record(in.var[0]) : nullptr;
  return f && f->type != SCALAR ? NCLASS_VECTOR : NCLASS_SCALAR;
}

// The source is recorded as accepted before the verdict, because a new result takes its location,
// undefined flag and time set from the accepted list. The sign test comes first, so a negative
// number is never looked up.
bool check_complex_source(CALC_INPUTS& in, int) {
  const int s = in.var[0];
  in.accepted[0] = s;
  in.naccepted = 1;
  return s >= 0 && calc_in_use_and_active(s) && complex_var(s) == 1;
}

// The conjugate and "compute complex" fill imaginary arrays: an existing target must have them.
bool complex_target(int target) { return target == -1 || complex_var(target) == 1; }

// The target is tested first; when it fails, naccepted keeps its -1.
bool check_conjugate(CALC_INPUTS& in, int target) { return complex_target(target) && check_complex_source(in, target); }

// Both inputs must share one vref, since the worker reads them with a single node or element
// index. Their types are not compared: a vector real part with a scalar imaginary part passes, and
// pf_complex then repeats the scalar for all three components.
bool check_two_reals(CALC_INPUTS& in, int target) {
  const int r = in.var[0], i = in.var[1];
  in.accepted[0] = r;
  in.accepted[1] = i;
  in.naccepted = 2;
  if (r < 0 || i < 0 || !calc_in_use_and_active(r) || !calc_in_use_and_active(i)) return false;
  const FVAR* fr = vars_record(r);
  const FVAR* fi = vars_record(i);
  return fr->modl.r_info && fi->modl.r_info && fr->vref == fi->vref && complex_target(target);
}

// The read order in these three hooks is the wire order, so swapping two reads would put the
// client's values in the wrong fields.
void read_source(CALC_INPUTS& in) { ccrint(Isockt, 1, &in.var[0]); }
void read_source_angle(CALC_INPUTS& in) {
  ccrint(Isockt, 1, &in.var[0]);
  ccrflt(Isockt, 1, &in.fconst);
}
// Real part, imaginary part, then the frequency, which travels in fconst.
void read_two_reals(CALC_INPUTS& in) {
  ccrint(Isockt, 1, &in.var[0]);
  ccrint(Isockt, 1, &in.var[1]);
  ccrflt(Isockt, 1, &in.fconst);
}

// Word of the first input: 7 for a scalar source, 10 for a vector one.
int first_word(const CALC_INPUTS& in) { return class_of_source(in) == NCLASS_SCALAR ? W7 : W10; }

// Sets one src word and leaves the rest at the -1 that allocate_new_variable gave them.
void store_source(NCV_DEF* d, const CALC_INPUTS& in) { d->src[first_word(in)] = in.var[0]; }

// The common base of all seven commands. The roles stay empty because read_source and
// check_complex_source take over reading and checking, and class_of overrides the scalar class
// given here.
CALC_COMMAND single(const char* func, int kind, void (*work)(const CALC_INPUTS&, int, PART*)) {
  CALC_COMMAND c{func, kind, NCLASS_SCALAR, {}, false, true, true, nullptr, work, store_source, read_source};
  c.class_of = class_of_source;
  c.check = check_complex_source;
  return c;
}

const CALC_COMMAND Modulus = single("compute_complex_modulus", KIND_MODULUS, [](const CALC_INPUTS& in, int v, PART* p) {
  pf_complex_mod(in.var[0], v, p);
});
const CALC_COMMAND Argument = single("compute_complex_argument", KIND_ARGUMENT,
                                     [](const CALC_INPUTS& in, int v, PART* p) { pf_complex_arg(in.var[0], v, p); });
const CALC_COMMAND Real = single("compute_complex_real", KIND_REAL,
                                 [](const CALC_INPUTS& in, int v, PART* p) { pf_complex_real(in.var[0], v, p); });
const CALC_COMMAND Imag = single("compute_complex_imag", KIND_IMAG,
                                 [](const CALC_INPUTS& in, int v, PART* p) { pf_complex_imag(in.var[0], v, p); });

// complex_result must go with this worker: pf_complex_conjugate skips a part whose result has no
// imaginary arrays. The stricter check asks the same of an existing target.
CALC_COMMAND conjugate_command() {
  CALC_COMMAND c = single("compute_complex_conjugate", KIND_CONJUGATE, [](const CALC_INPUTS& in, int v, PART* p) {
    pf_complex_conjugate(in.var[0], v, p);
  });
  c.check = check_conjugate;
  c.complex_result = true;
  return c;
}
const CALC_COMMAND Conjugate = conjugate_command();

// The angle stays in degrees here and in the definition; the worker converts it. At 90 degrees a
// value with real part 3 and imaginary part 4 gives 3*0 - 4*1 = -4.
CALC_COMMAND transient_command() {
  CALC_COMMAND c = single("compute_complex_transient_response", KIND_TRANSIENT,
                          [](const CALC_INPUTS& in, int v, PART* p) {
                            pf_complex_transient_response(in.var[0], v, in.fconst, p);
                          });
  c.read_inputs = read_source_angle;
  // transient_row reads the angle back from const_value, so it has to be stored there and not in
  // fparm.
  c.store = [](NCV_DEF* d, const CALC_INPUTS& in) {
    store_source(d, in);
    d->const_value = in.fconst;
  };
  return c;
}
const CALC_COMMAND Transient = transient_command();

CALC_COMMAND complex_command() {
  CALC_COMMAND c = single("compute_complex", KIND_COMPLEX, [](const CALC_INPUTS& in, int v, PART* p) {
    pf_complex(in.var[0], in.var[1], in.fconst, v, p);
  });
  c.read_inputs = read_two_reals;
  c.check = check_two_reals;
  c.complex_result = true;
  // The two inputs take neighbouring words, 0 and 1 for a scalar real part or 3 and 4 for a vector
  // one, and the frequency goes to fparm[0]; complex_row reads the same places.
  c.store = [](NCV_DEF* d, const CALC_INPUTS& in) {
    const int w = first_word(in);
    d->src[w] = in.var[0];
    d->src[w + 1] = in.var[1];
    d->fparm[0] = in.fconst;
  };
  return c;
}
const CALC_COMMAND Complex = complex_command();

// ---- Re-evaluation rows ----

template <int Word>
int single_row(int v, NCV_DEF* d, void (*w)(int, int, PART*)) {
  const int s = d->src[Word];
  return ncv_for_each_part(v, d, {s}, {}, false, false, [&](int slot) {
    w(s, v, Parts[slot]);
    return 1;
  });
}

// The worker is a template argument so that each pairing of word and worker becomes a plain
// function with the signature the table needs. The third parameter is ignored.
template <int Word, void (*W)(int, int, PART*)>
int row(int v, NCV_DEF* d, int) {
  return single_row<Word>(v, d, W);
}

template <int Word>
int transient_row(int v, NCV_DEF* d, int) {
  const int s = d->src[Word];
  return ncv_for_each_part(v, d, {s}, {}, false, false, [&](int slot) {
    pf_complex_transient_response(s, v, d->const_value, Parts[slot]);
    return 1;
  });
}

// Passing both inputs to ncv_for_each_part names each of them as a source of the result. The
// frequency is written to the variable again by pf_complex on each part.
template <int Word>
int complex_row(int v, NCV_DEF* d, int) {
  const int r = d->src[Word], i = d->src[Word + 1];
  return ncv_for_each_part(v, d, {r, i}, {}, false, false, [&](int slot) {
    pf_complex(r, i, d->fparm[0], v, Parts[slot]);
    return 1;
  });
}

// Guards the "+ 1" used in the store hook of complex_command and in complex_row.
static_assert(W8 == W7 + 1 && W11 == W10 + 1, "the imaginary-part input follows the real-part one");

// Each kind appears once per class, and the Word must match first_word: W7 for scalar, W10 for
// vector. With the wrong one, a row would read a word still at -1 instead of the source.
const NcvRowRegistrar complex_rows[] = {
    {KIND_MODULUS, NCLASS_SCALAR, {row<W7, pf_complex_mod>, nullptr}},
    {KIND_ARGUMENT, NCLASS_SCALAR, {row<W7, pf_complex_arg>, nullptr}},
    {KIND_REAL, NCLASS_SCALAR, {row<W7, pf_complex_real>, nullptr}},
    {KIND_IMAG, NCLASS_SCALAR, {row<W7, pf_complex_imag>, nullptr}},
    {KIND_CONJUGATE, NCLASS_SCALAR, {row<W7, pf_complex_conjugate>, nullptr}},
    {KIND_COMPLEX, NCLASS_SCALAR, {complex_row<W7>, nullptr}},
    {KIND_TRANSIENT, NCLASS_SCALAR, {transient_row<W7>, nullptr}},
    {KIND_MODULUS, NCLASS_VECTOR, {row<W10, pf_complex_mod>, nullptr}},
    {KIND_ARGUMENT, NCLASS_VECTOR, {row<W10, pf_complex_arg>, nullptr}},
    {KIND_REAL, NCLASS_VECTOR, {row<W10, pf_complex_real>, nullptr}},
    {KIND_IMAG, NCLASS_VECTOR, {row<W10, pf_complex_imag>, nullptr}},
    {KIND_CONJUGATE, NCLASS_VECTOR, {row<W10, pf_complex_conjugate>, nullptr}},
    {KIND_COMPLEX, NCLASS_VECTOR, {complex_row<W10>, nullptr}},
    {KIND_TRANSIENT, NCLASS_VECTOR, {transient_row<W10>, nullptr}},
};

}  // namespace

int compute_complex_modulus() { return run_calc_command(Modulus); }
int compute_complex_argument() { return run_calc_command(Argument); }
int compute_complex() { return run_calc_command(Complex); }
int compute_complex_real() { return run_calc_command(Real); }
int compute_complex_imag() { return run_calc_command(Imag); }
int compute_complex_conjugate() { return run_calc_command(Conjugate); }
int compute_complex_transient_response() { return run_calc_command(Transient); }
