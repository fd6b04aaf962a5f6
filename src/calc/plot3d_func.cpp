// Physical input checks and the compressible-flow standard functions. One pass per location:
// per node the inputs are read straight from their node arrays, per element through their
// element values (the formula is applied to element means). The formulas are instantiated per
// code so the node pass carries no dispatch.
#include "calc/plot3d_func.h"

#include <cerrno>
#include <cmath>

#include "calc/pfunc.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr const char* P3D_SRC = "plot3d_func";
constexpr const char* NOT_PER_NODE = "Undefined variable reference for this feature";

// Raises Cx_err and reports the failure, with errno read first so that nothing done in between can
// change the value reported. The result is Cx_err as it stands after the report, so callers can
// return it directly.
int fail(const char* func, int line, const char* detail, int code = CXE_CHECK) {
  int saved = errno;
  Cx_err = code;
  cx_report_error(func, P3D_SRC, line, detail, saved);
  return Cx_err;
}

// ---- Input checks ----

struct CheckRule {
  // One rule per physical quantity: the name to report under, the messages, and a predicate that
  // is true for a refused value. The predicates capture nothing, which is what lets a lambda
  // convert to the plain function pointer.
  const char* func;
  const char* detail;       // constant and per-node field
  const char* elem_detail;  // element scan
  bool (*offends)(float);
};

// Tests the constant when there is no field, otherwise scans the field on the part and stops at
// the first refused value. A pass returns Cx_err rather than a literal 0, so an error that was
// already pending comes back from a check that found nothing wrong.
int prevalidate(const CheckRule& r, PART* part, PVAR* field, float constant) {
  const float undef = Undef_value;
  if (!field) {
    // The undefined marker is exempt here and in both scans: it stands for "no value", so it must
    // not be refused even if its number lies in the forbidden range.
    if (r.offends(constant) && constant != undef) return fail(r.func, __LINE__, r.detail);
    return Cx_err;
  }
  // A field that has passed once is not scanned again; code that changes its values has to clear
  // this flag to get a new scan.
  if (field->vflags & PV_CHECKED) return Cx_err;
  // Without a part there is nothing to scan, and the field stays unmarked so that a later call
  // with a part still checks it.
  if (!part) return Cx_err;
  if (pvar_location(field) == PER_NODE) {
    const float* v = field->rn ? field->rn->v : nullptr;
    // Node values start at index 1, so the loop runs up to and including nnode.
    for (int n = 1; v && n <= part->nnode; ++n)
      if (r.offends(v[n]) && v[n] != undef) return fail(r.func, __LINE__, r.detail);
  } else {
    for (int t = 0; t < DEFINED_TYPES; ++t)
      for (int e = 0; e < part->ne[t]; ++e) {
        // For a field that is not stored per node, the first component of each element is tested,
        // over all element types.
        float v = parse_get_elem_var_value(part, field, e, t, 0, EV_SCALAR);
        if (r.offends(v) && v != undef) return fail(r.func, __LINE__, r.elem_detail);
      }
  }
  // Reached only when no scanned value was refused; a refused field stays unmarked and is scanned
  // again on the next call.
  field->vflags = static_cast<uint16_t>(field->vflags | PV_CHECKED);
  return Cx_err;
}

// Zero and negative densities are both refused. The formulas divide by the density, and a negative
// one would turn the sign of the pressure terms.
const CheckRule Density = {"prevalidate_density", "Unphysical data, Density value = 0.",
                           "Unphysical data, Density value = 0.", [](float v) { return v <= 0.0f; }};
const CheckRule Energy = {"prevalidate_energy", "Unphysical data, Total Energy value <= 0.",
                          "Unphysical data, Total Energy value <= 0.", [](float v) { return v <= 0.0f; }};
// Exactly 1 is refused too, because the exponents 1 / (g - 1) and g / (g - 1) divide by g - 1.
const CheckRule Gamma = {"prevalidate_gamma", "Unphysical data, Ratio of Specific Heats <= 1.",
                         "Unphysical data, Ratio of Specific Heats <= 1.", [](float v) { return v <= 1.0f; }};
// Unlike the other rules this one lets 0 pass. The functions in run() do not use it; it is there
// for callers of prevalidate_viscosity.
const CheckRule Viscosity = {"prevalidate_viscosity", "Unphysical data, Viscosity < 0.",
                             "Unphysical data, Viscosity < 0", [](float v) { return v < 0.0f; }};

// ---- Formulas ----

struct Pt {
  // Density, ratio of specific heats, total energy per unit volume and velocity at one point. The
  // passes zero-initialise it and fill in only what the code reads.
  double rho, gam, e, vx, vy, vz;
};
struct Fs {
  // Free-stream density, speed of sound and speed, then the gas constant. The order matters,
  // because P3D_FULL fills this struct by position.
  double rinf, ainf, vinf, gas;
};

// Codes for which a free-stream pressure of 0 is an error that ends the pass. The other codes that
// need the pressure let a division by 0 run through, and put() turns the non-finite result into an
// undefined value.
constexpr bool checks_pinf(int c) { return c == 35 || c == 36 || (c >= 40 && c <= 43) || c == 45 || c == 46; }
constexpr bool needs_pinf(int c) {
  return checks_pinf(c) || c == 34 || c == 48 || c == 51 || c == 52 || c == 53;
}

// The function of code C at one point; false when the free-stream pressure is 0 for a code
// that checks it.
template <int C>
inline bool eval(const Pt& x, const Fs& f, double& out) {
  // For codes 37, 38 and 50 the passes leave gam at 0, so g must not be used in those three
  // branches.
  const double g = x.gam;
  if constexpr (C == 37) {
    out = x.rho / f.rinf;
  } else if constexpr (C == 38) {
    out = std::log(x.rho / f.rinf);
  } else if constexpr (C == 50) {
    // Equals rho |v|^2 / 2, computed from the momentum. With rho = 2 and v = (3, 0, 0), mx is 6
    // and the result is 36 / 4 = 9.
    const double mx = x.rho * x.vx, my = x.rho * x.vy, mz = x.rho * x.vz;
    out = (mx * mx + my * my + mz * mz) / (2.0 * x.rho);
  } else {
    double pinf = 0.0;
    if constexpr (needs_pinf(C)) {
      // From a^2 = g p / rho, solved for p. With rinf = 1, ainf = 1 and g = 1.4 this gives about
      // 0.714. It uses the point's own g, so a gamma field makes the free-stream pressure vary
      // from point to point.
      pinf = f.rinf * f.ainf * f.ainf / g;
      if (checks_pinf(C) && pinf == 0.0) return false;
    }
    const double vv = x.vx * x.vx + x.vy * x.vy + x.vz * x.vz;
    const double q = vv / 2.0;
    const double eor = x.e / x.rho;
    if constexpr (C == 31) {
      // With g = 1.4, rho = 1, e = 2.5 and v = (1, 0, 0): q = 0.5, p = 0.4 * 2 = 0.8, c2 = 1.12,
      // and the Mach number is sqrt(1 / 1.12), about 0.945.
      const double p = (g - 1.0) * x.rho * (eor - q);
      const double c2 = g * p / x.rho;
      // A squared speed of sound that is zero, negative or NaN gives the undefined value, which
      // put() recognises, instead of a division by zero or the root of a negative number.
      if (c2 > Machine_Eps_Double)
        out = vv >= Machine_Eps_Double ? std::sqrt(vv / c2) : 0.0;
      else
        out = Undef_value;
      return true;
    }
    // The quantities below are computed for each remaining code, whether its branch reads them or
    // not. eor - q is the internal energy per unit mass, and g times it is the static enthalpy.
    const double h = g * (eor - q);
    const double p = (g - 1.0) * (x.e - x.rho * q);
    const double c2 = g * (g - 1.0) * (eor - q);
    const double m2 = vv / c2;
    // The ratio of stagnation to static temperature. Code 44 multiplies by it directly; the
    // stagnation density and pressure raise it to 1 / (g - 1) and g / (g - 1).
    const double b = 1.0 + (g - 1.0) / 2.0 * m2;
    const double t = p / (x.rho * f.gas);
    // The square of vinf / ainf: with rinf = 1, ainf = 1, vinf = 2 and g = 1.4 it is 4, and binf
    // becomes 1.8. For codes that do not need pinf, pinf is 0 here and this divides by zero; their
    // branches must not read minf2 or binf.
    const double minf2 = f.vinf * f.vinf / (g * pinf / f.rinf);
    const double binf = 1.0 + (g - 1.0) / 2.0 * minf2;
    const double tinf = pinf / (f.rinf * f.gas);
    const double qinf = f.rinf * f.vinf * f.vinf / 2.0;
    const double ex = g / (g - 1.0);
    // The stagnation and pitot pressures are lambdas so that the calls to pow run only in the
    // codes that use them.
    auto p0 = [&] { return p * std::pow(b, ex); };
    auto p0inf = [&] { return pinf * std::pow(binf, ex); };
    // At m2 = 1 both branches agree, since b is then (g + 1) / 2, so the switch causes no jump.
    auto pitot = [&] { return m2 > 1.0 ? p * std::pow((g + 1.0) / 2.0 * m2, ex) : p0(); };
    // A ratio of 0 or less gives 0, which counts as a defined result and not as an undefined one.
    auto log0 = [](double a) { return a <= 0.0 ? 0.0 : std::log(a); };
    // Exactly one branch is compiled per code. The chain has no closing else, so a newly added
    // code needs its own branch or out stays unwritten while eval still returns true.
    if constexpr (C == 32) out = h;
    else if constexpr (C == 33) out = q + h;
    else if constexpr (C == 34) out = (q + h) / (f.vinf * f.vinf / 2.0 + g * pinf / (f.rinf * (g - 1.0)));
    else if constexpr (C == 35) out = h / (g * pinf / (f.rinf * (g - 1.0)));
    else if constexpr (C == 36) {
      // Entropy relative to the free stream: at free-stream pressure and density the ratio is 1
      // and the result is 0.
      const double a = (p / pinf) / std::pow(x.rho / f.rinf, g);
      out = a <= 0.0 ? 0.0 : f.gas / (g - 1.0) * std::log(a);
    } else if constexpr (C == 39) out = x.rho * std::pow(b, 1.0 / (g - 1.0));
    else if constexpr (C == 40) out = x.rho * std::pow(b, 1.0 / (g - 1.0)) / (f.rinf * std::pow(binf, 1.0 / (g - 1.0)));
    else if constexpr (C == 41) out = p / pinf;
    else if constexpr (C == 42) out = t / tinf;
    else if constexpr (C == 43) out = log0(t / tinf);
    else if constexpr (C == 44) out = t * b;
    else if constexpr (C == 45) out = t * b / (tinf * binf);
    else if constexpr (C == 46) out = log0(p / pinf);
    else if constexpr (C == 47) out = p0();
    else if constexpr (C == 48) out = p0() / p0inf();
    else if constexpr (C == 49) out = pitot();
    else if constexpr (C == 51) out = pitot() / pinf;
    else if constexpr (C == 52) out = (p - pinf) / qinf;
    else if constexpr (C == 53) out = (p0() - p0inf()) / qinf;
  }
  return true;
}

// Which inputs a code reads.
constexpr bool density_only(int c) { return c == 37 || c == 38; }
// True for the codes that need density, gamma, energy and velocity. Code 50 needs only density and
// velocity. This predicate decides which inputs are required, checked and read, so a new code with
// fewer inputs has to be excluded here.
constexpr bool uses_all(int c) { return !density_only(c) && c != 50; }

// Everything one run needs for one part. A null density or gamma storage means that the constant
// dc or gc is used; energy and velocity have no such constant. The storages are borrowed.
struct Job {
  const char* func = "";
  PART* part = nullptr;
  PVAR* d = nullptr;
  PVAR* g = nullptr;
  PVAR* e = nullptr;
  PVAR* v = nullptr;
  PVAR* res = nullptr;
  FVAR* rvar = nullptr;  // the result variable, when known by number
  float dc = 0.0f, gc = 0.0f;
  int loc = -1;
  // When set, inputs are compared with the undefined marker before the formula is applied. When
  // clear, a marker in the input is computed with like any other number.
  bool armed = false;
  Fs fs{1.0, 1.0, 1.0, 1.0};
};

// Stores one result and raises the matching storage flag. NaN, infinity, a value too large for
// float (1e39, say) and a value that happens to equal the undefined marker are all stored as
// undefined.
inline void put(Job& j, float* out, double value) {
  const float f = static_cast<float>(value);
  if (!std::isfinite(f) || f == Undef_value) {
    *out = Undef_sclr;
    j.res->undef = 1;
    // Raising the flag on the variable makes later jobs with the same result variable armed; the
    // current job took its copy before the pass and does not change.
    if (j.rvar && !std::isfinite(f)) j.rvar->undef = 1;
    return;
  }
  *out = f;
  j.res->defined = 1;
}

// Reads the arrays without testing them, so run() must first have confirmed that the result and
// each input present have node values.
template <int C>
int node_pass(Job& j) {
  const float undef = Undef_value;
  const float* d = j.d ? j.d->rn->v : nullptr;
  const float* g = j.g ? j.g->rn->v : nullptr;
  const float* e = j.e ? j.e->rn->v : nullptr;
  const float* v = j.v ? j.v->rn->v : nullptr;
  float* out = j.res->rn->v;
  const int nn = j.part->nnode;
  const bool armed = j.armed;
  // Index 0 is not used. Vectors are interleaved by node, so node 1 has its components at 3, 4 and
  // 5.
  for (int n = 1; n <= nn; ++n) {
    Pt x{};
    const float rho = d ? d[n] : j.dc;
    x.rho = rho;
    if constexpr (density_only(C)) {
      if (armed && rho == undef) {
        out[n] = Undef_sclr;
        j.res->undef = 1;
        continue;
      }
    } else {
      const float vx = v[3 * n];
      float gam = 0.0f, en = 0.0f;
      if constexpr (uses_all(C)) {
        gam = g ? g[n] : j.gc;
        en = e[n];
      }
      // Only the first velocity component is tested; it stands for the whole vector.
      if (armed && (rho == undef || vx == undef || (uses_all(C) && (gam == undef || en == undef)))) {
        out[n] = Undef_sclr;
        j.res->undef = 1;
        continue;
      }
      x.gam = gam;
      x.e = en;
      x.vx = vx;
      x.vy = v[3 * n + 1];
      x.vz = v[3 * n + 2];
    }
    double r;
    // Leaves the pass at once: undefined values already written to earlier nodes remain, and the
    // rest of the result is untouched.
    if (!eval<C>(x, j.fs, r)) return fail(j.func, __LINE__, "Unphysical data, Freestream pressure = 0.");
    put(j, out + n, r);
  }
  return Cx_err;
}

template <int C>
int elem_pass(Job& j) {
  const float undef = Undef_value;
  PART* p = j.part;
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    // Types without elements or without result rows are skipped without an error.
    if (p->ne[t] <= 0 || !j.res->re || !j.res->re->e[t]) continue;
    float** rows = j.res->re->e[t];
    for (int el = 0; el < p->ne[t]; ++el) {
      Pt x{};
      // The inputs may be stored per node or per element; the helper gives one value per element
      // in either case, so this pass has no demand on the location of its inputs.
      const float rho = j.d ? parse_get_elem_var_value(p, j.d, el, t, 0, EV_SCALAR) : j.dc;
      x.rho = rho;
      bool undefined = j.armed && rho == undef;
      if constexpr (!density_only(C)) {
        float gam = 0.0f, en = 0.0f;
        if constexpr (uses_all(C)) {
          gam = j.g ? parse_get_elem_var_value(p, j.g, el, t, 0, EV_SCALAR) : j.gc;
          en = parse_get_elem_var_value(p, j.e, el, t, 0, EV_SCALAR);
        }
        const float vx = parse_get_elem_var_value(p, j.v, el, t, 0, EV_VECTOR);
        undefined = undefined || (j.armed && (vx == undef || (uses_all(C) && (gam == undef || en == undef))));
        // The y and z components are fetched only for a defined point, which saves two element
        // means where the result is undefined anyway.
        if (!undefined) {
          x.gam = gam;
          x.e = en;
          x.vx = vx;
          x.vy = parse_get_elem_var_value(p, j.v, el, t, 1, EV_VECTOR);
          x.vz = parse_get_elem_var_value(p, j.v, el, t, 2, EV_VECTOR);
        }
      }
      if (undefined) {
        rows[el][0] = Undef_sclr;
        j.res->undef = 1;
        continue;
      }
      double r;
      if (!eval<C>(x, j.fs, r)) return fail(j.func, __LINE__, "Unphysical data, Freestream pressure = 0.");
      put(j, &rows[el][0], r);
    }
  }
  return Cx_err;
}

// A missing storage counts as ready because either a constant replaces it or the code does not
// read it.
bool per_node_ready(const PVAR* s) { return !s || (pvar_location(s) == PER_NODE && s->rn && s->rn->v); }

// Checks the inputs, then picks the pass by the location of the result. The checks return Cx_err
// itself, so an error pending on entry also ends the run here, before anything is written.
template <int C>
int run(Job& j) {
  if constexpr (C == 52 || C == 53) {
    // This product is the free-stream dynamic pressure, the divisor of both pressure coefficients.
    // It does not depend on the point, so it is refused once, ahead of the field scans.
    if (j.fs.rinf * j.fs.vinf * j.fs.vinf / 2.0 == 0.0)
      return fail(j.func, __LINE__, "Freestream density or freestream velocity set to 0.");
  }
  if constexpr (uses_all(C)) {
    if (prevalidate_gamma(j.part, j.g, j.gc) != 0) return Cx_err;
  }
  if (prevalidate_density(j.part, j.d, j.dc) != 0) return Cx_err;
  if constexpr (uses_all(C)) {
    // The 0 is only a placeholder: both ways into run() refuse a missing energy storage, so the
    // constant is not consulted.
    if (prevalidate_energy(j.part, j.e, 0.0f) != 0) return Cx_err;
  }
  if (j.loc == PER_NODE) {
    // A result without node storage is not reported; the call just writes nothing.
    if (!j.res->rn || !j.res->rn->v) return Cx_err;
    // The node pass indexes each input by node and cannot convert, so an input stored per element
    // is an error here, though the element pass accepts both kinds.
    if (!per_node_ready(j.d) || !per_node_ready(j.g) || !per_node_ready(j.e) || !per_node_ready(j.v))
      return fail(j.func, __LINE__, NOT_PER_NODE, CXE_UNDEF_TERM);
    return node_pass<C>(j);
  }
  if (j.loc == PER_ELEM) return elem_pass<C>(j);
  return Cx_err;
}

// Negative numbers, which callers use for "take the constant" or "not used", give null, as do
// numbers beyond the table.
PVAR* storage(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

// The job of a variable-style worker; false (with Cx_err 9) when the result or a field input
// has no storage on the part.
bool variable_job(Job& j, const char* func, int code, int d, int g, int e, int v, int r, PART* p, float gc, float dc) {
  j.func = func;
  j.part = p;
  j.rvar = vars_record(r);
  j.res = storage(p, r);
  j.d = storage(p, d);
  j.g = storage(p, g);
  j.e = storage(p, e);
  j.v = storage(p, v);
  j.dc = dc;
  j.gc = gc;
  bool ok = p && j.rvar && j.res && (d < 0 || j.d);
  // A negative gamma number is allowed because gc replaces it, but energy and velocity must have
  // storage. Inputs the code does not use are not required.
  if (uses_all(code)) ok = ok && (g < 0 || j.g) && j.e && j.v;
  if (code == 50) ok = ok && j.v;
  if (!ok) {
    fail(func, __LINE__, NOT_PER_NODE, CXE_UNDEF_TERM);
    return false;
  }
  // Location and arming come from the result variable and not from the inputs. Its undef flag must
  // therefore be set before the call if undefined input values are to be recognised.
  j.loc = static_cast<int>(j.rvar->vref);
  j.armed = j.rvar->undef != 0;
  return true;
}

template <int C>
int full(const char* func, int d, int g, int e, int v, int r, Fs fs, PART* p, float gc, float dc) {
  Job j;
  if (!variable_job(j, func, C, d, g, e, v, r, p, gc, dc)) return Cx_err;
  j.fs = fs;
  return run<C>(j);
}

// Fills the free-stream slots that a code does not read. Being nonzero, it keeps the shared
// intermediate terms from dividing by 0 on its account.
constexpr double one = 1.0;

}  // namespace

int prevalidate_density(PART* part, PVAR* field, float constant) { return prevalidate(Density, part, field, constant); }
int prevalidate_energy(PART* part, PVAR* field, float constant) { return prevalidate(Energy, part, field, constant); }
int prevalidate_gamma(PART* part, PVAR* field, float constant) { return prevalidate(Gamma, part, field, constant); }
int prevalidate_viscosity(PART* part, PVAR* field, float constant) {
  return prevalidate(Viscosity, part, field, constant);
}

// Works on storages instead of variable numbers. A bad slot or a missing energy, velocity or
// result storage returns the current Cx_err with nothing written or reported. With no result
// variable known, only the flags of the result storage are raised.
int plot3d_mach(int slot, PVAR* density, float dc, PVAR* energy, PVAR* gamma, float gc, PVAR* velocity,
                PVAR* result) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || !energy || !velocity || !result) return Cx_err;
  Job j;
  j.func = "plot3d_mach";
  j.part = Parts[slot];
  j.d = density;
  j.g = gamma;
  j.e = energy;
  j.v = velocity;
  j.res = result;
  j.dc = dc;
  j.gc = gc;
  j.loc = pvar_location(result);
  const float undef = Undef_value;
  // Arming is taken from the inputs here: any input flagged as holding undefined values, or a
  // constant that is itself the undefined marker.
  j.armed = (density && density->undef) || energy->undef || (gamma && gamma->undef) || velocity->undef ||
            (!density && dc == undef) || (!gamma && gc == undef);
  return run<31>(j);
}

// Picks up d, g, e, v, r, p, gc and dc by name from the enclosing function, so each user must have
// all eight in scope. The name is turned into the string used in error reports, and the trailing
// arguments fill Fs in the order rinf, ainf, vinf, gas.
#define P3D_FULL(name, code, ...) \
  full<code>(#name, d, g, e, v, r, Fs{__VA_ARGS__}, p, gc, dc)

int plot3d_enthalpy(int d, int g, int e, int v, int r, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_enthalpy, 32, one, one, one, one);
}
int plot3d_stagnation_enthalpy(int d, int g, int e, int v, int r, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_stagnation_enthalpy, 33, one, one, one, one);
}
int plot3d_normal_stagnation_enthalpy(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p,
                                      float gc, float dc) {
  return P3D_FULL(plot3d_normal_stagnation_enthalpy, 34, rinf, ainf, vinf, one);
}
int plot3d_norm_enthalpy(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_norm_enthalpy, 35, rinf, ainf, one, one);
}
int plot3d_entropy(int d, int g, int e, int v, int r, float rinf, float ainf, float gas, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_entropy, 36, rinf, ainf, one, gas);
}
int plot3d_stag_dens(int d, int g, int e, int v, int r, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_stag_dens, 39, one, one, one, one);
}
int plot3d_norm_stag_dens(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc,
                          float dc) {
  return P3D_FULL(plot3d_norm_stag_dens, 40, rinf, ainf, vinf, one);
}
int plot3d_npress(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_npress, 41, rinf, ainf, one, one);
}
// The gas constant divides both t and tinf and so cancels from the ratio, but a value of 0 still
// makes the result undefined.
int plot3d_ntemp(int d, int g, int e, int v, int r, float rinf, float ainf, float gas, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_ntemp, 42, rinf, ainf, one, gas);
}
int plot3d_log_ntemp(int d, int g, int e, int v, int r, float rinf, float ainf, float gas, PART* p, float gc,
                     float dc) {
  return P3D_FULL(plot3d_log_ntemp, 43, rinf, ainf, one, gas);
}
int plot3d_stag_temp(int d, int g, int e, int v, int r, float gas, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_stag_temp, 44, one, one, one, gas);
}
// Here gas comes before the free-stream values in the parameter list, and the call below puts it
// last to match Fs. All four are floats, so a swapped argument would compile without complaint.
int plot3d_norm_stag_temp(int d, int g, int e, int v, int r, float gas, float rinf, float ainf, float vinf, PART* p,
                          float gc, float dc) {
  return P3D_FULL(plot3d_norm_stag_temp, 45, rinf, ainf, vinf, gas);
}
int plot3d_log_npress(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_log_npress, 46, rinf, ainf, one, one);
}
int plot3d_stag_press(int d, int g, int e, int v, int r, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_stag_press, 47, one, one, one, one);
}
int plot3d_norm_stag_press(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc,
                           float dc) {
  return P3D_FULL(plot3d_norm_stag_press, 48, rinf, ainf, vinf, one);
}
int plot3d_pitot_press(int d, int g, int e, int v, int r, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_pitot_press, 49, one, one, one, one);
}
// A free-stream pressure of 0 is not reported for this code; the division gives a non-finite value
// and the points become undefined.
int plot3d_pitot_press_ratio(int d, int g, int e, int v, int r, float rinf, float ainf, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_pitot_press_ratio, 51, rinf, ainf, one, one);
}
int plot3d_Cp(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_Cp, 52, rinf, ainf, vinf, one);
}
int plot3d_Cp0(int d, int g, int e, int v, int r, float rinf, float ainf, float vinf, PART* p, float gc, float dc) {
  return P3D_FULL(plot3d_Cp0, 53, rinf, ainf, vinf, one);
}
int plot3d_ndens(int d, int r, float rinf, PART* p, float dc) {
  // Supplies the names the macro expects. The value -1 yields null storages, which is accepted
  // because a density-only code does not require them.
  const int g = -1, e = -1, v = -1;
  const float gc = 0.0f;
  return P3D_FULL(plot3d_ndens, 37, rinf, one, one, one);
}
int plot3d_log_ndens(int d, int r, float rinf, PART* p, float dc) {
  const int g = -1, e = -1, v = -1;
  const float gc = 0.0f;
  return P3D_FULL(plot3d_log_ndens, 38, rinf, one, one, one);
}
int plot3d_dynamic_press(int d, int v, int r, PART* p, float dc) {
  // Gamma and energy are not read for this code, while velocity is a real input and must have
  // storage.
  const int g = -1, e = -1;
  const float gc = 0.0f;
  return P3D_FULL(plot3d_dynamic_press, 50, one, one, one, one);
}
#undef P3D_FULL

// Maps a run-time code to the function compiled for it. Code 31 has no case, since plot3d_mach
// takes storages instead of numbers, so it ends in the default like any unknown code.
int plot3d_function(int code, int d, int g, int e, int v, int r, const PLOT3D_FREESTREAM& fs, PART* p, float gc,
                    float dc) {
  const float ri = fs.rinf, ai = fs.ainf, vi = fs.vinf, R = fs.gas;
  switch (code) {
    case 32: return plot3d_enthalpy(d, g, e, v, r, p, gc, dc);
    case 33: return plot3d_stagnation_enthalpy(d, g, e, v, r, p, gc, dc);
    case 34: return plot3d_normal_stagnation_enthalpy(d, g, e, v, r, ri, ai, vi, p, gc, dc);
    case 35: return plot3d_norm_enthalpy(d, g, e, v, r, ri, ai, p, gc, dc);
    case 36: return plot3d_entropy(d, g, e, v, r, ri, ai, R, p, gc, dc);
    case 37: return plot3d_ndens(d, r, ri, p, dc);
    case 38: return plot3d_log_ndens(d, r, ri, p, dc);
    case 39: return plot3d_stag_dens(d, g, e, v, r, p, gc, dc);
    case 40: return plot3d_norm_stag_dens(d, g, e, v, r, ri, ai, vi, p, gc, dc);
    case 41: return plot3d_npress(d, g, e, v, r, ri, ai, p, gc, dc);
    case 42: return plot3d_ntemp(d, g, e, v, r, ri, ai, R, p, gc, dc);
    case 43: return plot3d_log_ntemp(d, g, e, v, r, ri, ai, R, p, gc, dc);
    case 44: return plot3d_stag_temp(d, g, e, v, r, R, p, gc, dc);
    case 45: return plot3d_norm_stag_temp(d, g, e, v, r, R, ri, ai, vi, p, gc, dc);
    case 46: return plot3d_log_npress(d, g, e, v, r, ri, ai, p, gc, dc);
    case 47: return plot3d_stag_press(d, g, e, v, r, p, gc, dc);
    case 48: return plot3d_norm_stag_press(d, g, e, v, r, ri, ai, vi, p, gc, dc);
    case 49: return plot3d_pitot_press(d, g, e, v, r, p, gc, dc);
    case 50: return plot3d_dynamic_press(d, v, r, p, dc);
    case 51: return plot3d_pitot_press_ratio(d, g, e, v, r, ri, ai, p, gc, dc);
    case 52: return plot3d_Cp(d, g, e, v, r, ri, ai, vi, p, gc, dc);
    case 53: return plot3d_Cp0(d, g, e, v, r, ri, ai, vi, p, gc, dc);
    default: return fail("plot3d_function", __LINE__, NOT_PER_NODE, CXE_UNDEF_TERM);
  }
}
