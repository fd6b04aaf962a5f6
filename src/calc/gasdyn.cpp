// Gas-dynamics workers: Mach number, static pressure, temperature, total pressure and kinetic
// energy of a perfect gas, one part per call at the result's location. Density and the ratio of
// specific heats are fields or constants; the physical checks run first and answer for the
// worker alone.
#include <cerrno>
#include <cmath>
#include <initializer_list>

#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

// Computes gas quantities from solution fields through one shared pass over the nodes or elements
// of a part. Each worker resolves its inputs to GasIn, gives up when a needed storage is missing,
// runs its prevalidation checks and hands gas_pass a lambda holding the formula for one point.
// gas_pass chooses the points by the result's location, and GasPoint reads the inputs there. The
// checks have to precede the pass, since several formulas divide by the density. The result's
// defined and undef flags are set as values are written.
constexpr const char* PFUNC_SRC = "pfunc";

// Null for a negative number, a part without a table or a number past the table's capacity;
// callers test for it before the pass.
PVAR* storage_of(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

// One input: a field (scalar or vector) or, without storage, the constant.
struct GasIn {
  PVAR* s = nullptr;
  float c = 0.0f;
  bool vector = false;
};

// A null storage here would read as the constant 0 at every point, so the workers refuse a missing
// required field before they start the pass.
GasIn field(PVAR* s, bool vector = false) { return GasIn{s, 0.0f, vector}; }
GasIn field_or_const(PVAR* s, float c) { return GasIn{s, c, false}; }

// A node or element of the pass.
struct GasPoint {
  PART* p = nullptr;
  int loc = PER_NODE;
  int type = 0;
  int k = 0;
  // Nodal vectors are interleaved: component 2 of node 5 is at 3 * 5 + 2 = 17. The location used
  // is the result's, so a per-element pass goes through parse_get_elem_var_value whatever the
  // input's own location.
  float get(const GasIn& in, int comp = 0) const {
    if (!in.s) return in.c;
    if (loc == PER_NODE) return in.s->rn->v[(in.vector ? 3 : 1) * static_cast<size_t>(k) + comp];
    return parse_get_elem_var_value(p, in.s, k, type, comp, in.vector ? EV_VECTOR : EV_SCALAR);
  }
};

// A per-node pass needs nodal values of every field. A per-element pass needs element storage only
// from inputs that are themselves per element; the others must have nodal values.
bool readable(const GasIn& in, int loc) {
  if (!in.s) return true;
  if (loc == PER_NODE || pvar_location(in.s) != PER_ELEM) return in.s->rn && in.s->rn->v;
  return in.s->re != nullptr;
}
bool rows_of(const GasIn& in, int t) {
  return !in.s || pvar_location(in.s) != PER_ELEM || (in.s->re && in.s->re->e[t]);
}

enum GasResult { GR_VALUE, GR_UNDEFINED, GR_STOP };

// The pass: fn(point, out) computes one value. GR_STOP ends a per-node pass, and the element
// type in a per-element pass.
template <class Fn>
void gas_pass(PART* part, PVAR* res, int loc, std::initializer_list<GasIn> inputs, Fn&& fn) {
  if (!part || !res) return;
  for (const GasIn& in : inputs)
    if (!readable(in, loc)) return;
  GasPoint pt;
  pt.p = part;
  pt.loc = loc;
  // Stores the outcome of one point and tells the loop whether to go on. Only a real value marks
  // the result as defined, so a pass that meets nothing but undefined points sets undef alone.
  auto one = [&](float* out) {
    GasResult r = fn(pt, out);
    if (r == GR_VALUE) res->defined = 1;
    if (r == GR_UNDEFINED) {
      *out = Undef_sclr;
      res->undef = 1;
    }
    return r != GR_STOP;
  };
  if (loc == PER_NODE) {
    if (!res->rn || !res->rn->v) return;
    // Nodes count from 1, elements from 0 in the loop further down.
    for (pt.k = 1; pt.k <= part->nnode; ++pt.k)
      if (!one(res->rn->v + pt.k)) return;
    return;
  }
  if (loc != PER_ELEM || !res->re) return;
  for (pt.type = 0; pt.type < DEFINED_TYPES; ++pt.type) {
    float** rows = res->re->e[pt.type];
    if (part->ne[pt.type] <= 0 || !rows) continue;
    bool held = true;
    // A type is passed over as a whole when a per-element input has no rows for it; its result
    // entries stay as they were.
    for (const GasIn& in : inputs) held = held && rows_of(in, pt.type);
    if (!held) continue;
    for (pt.k = 0; pt.k < part->ne[pt.type]; ++pt.k)
      if (!one(rows[pt.k])) break;
  }
}

// The caller has already read the x component for its undefined test and passes it in; only y and
// z are fetched here.
double squared(const GasPoint& pt, const GasIn& v, float vx) {
  const double x = vx, y = pt.get(v, 1), z = pt.get(v, 2);
  return x * x + y * y + z * z;
}

struct Result {
  PVAR* res = nullptr;
  int loc = -1;
  bool armed = false;
};
// An unknown variable leaves res null, which the workers refuse. armed is read once, before the
// pass can touch any flag, and decides whether the sentinel is tested at all.
Result result_of(int v, PART* p) {
  Result r;
  const FVAR* f = vars_record(v);
  if (!f) return r;
  r.res = storage_of(p, v);
  r.loc = static_cast<int>(f->vref);
  r.armed = f->undef != 0;
  return r;
}

}  // namespace

// Energy is per unit volume and the velocity is not momentum. Density 2, energy 5, gamma 1.4 and
// speed 1 give 0.4 * 2 * (2.5 - 0.5) = 1.6. Density is a divisor and must not be 0.
void get_pressure(double density, double energy, double gamma, double vx, double vy, double vz, double* p) {
  const double eor = energy / density;
  const double vv = vx * vx + vy * vy + vz * vz;
  *p = (gamma - 1.0) * density * (eor - 0.5 * vv);
}

int pf_mach(int density, int energy, int momentum, int v, PART* part, float gamma_const, float density_const) {
  Result r = result_of(v, part);
  PVAR* den = density >= 0 ? storage_of(part, density) : nullptr;
  GasIn rho = field_or_const(den, density_const), e = field(storage_of(part, energy)),
        m = field(storage_of(part, momentum), true);
  // A negative density number selects the constant, while a number without storage is a missing
  // input and ends the call with 0.
  if (!r.res || !e.s || !m.s || (density >= 0 && !den)) return 0;
  if (int c = pf_input_refused(prevalidate_density, part, den, density >= 0 ? 0.0f : density_const)) return c;
  if (int c = pf_input_refused(prevalidate_energy, part, e.s, 0.0f)) return c;
  int status = 0;
  const double g = gamma_const;
  // The vector input is momentum, so its square is divided by density twice. Density 2, energy 5,
  // momentum (2, 0, 0) and gamma 1.4 give vv = 1, h = 2, p = 1.6, c = 1.058 and Mach 0.945.
  gas_pass(part, r.res, r.loc, {rho, e, m}, [&](const GasPoint& pt, float* out) {
    const float ev = pt.get(e), mx = pt.get(m, 0), rv = pt.get(rho);
    if (r.armed && (ev == Undef_value || mx == Undef_value || rv == Undef_value)) return GR_UNDEFINED;
    const double o = 1.0 / rv;
    const double vv = squared(pt, m, mx) * o * o;
    const double h = ev * o - 0.5 * vv;
    // h = 0 would give a zero speed of sound: refused with the negative ones.
    if (h <= 0.0) {
      // status outlives the stop: per element the remaining types are still computed, yet the call
      // returns the error. Values already written stay.
      Cx_err = status = CXE_CHECK;
      cx_report_error("pf_mach", PFUNC_SRC, __LINE__, "Unphysical data, Energy value <= 0.", errno);
      return GR_STOP;
    }
    const double p = (g - 1.0) * rv * h;
    const double c = std::sqrt(g * p * o);
    *out = static_cast<float>(static_cast<float>(std::sqrt(vv)) / c);
    return GR_VALUE;
  });
  return status;
}

int pf_pressure(int slot, PVAR* density, float density_const, PVAR* energy, PVAR* gamma, float gamma_const,
                PVAR* velocity, PVAR* result) {
  PART* part = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  if (!part || !energy || !velocity || !result) return 0;
  // The inputs' storages and constants decide here whether undefined values are looked for, not
  // the result variable's flag as in the other workers.
  const bool armed = (density && density->undef) || energy->undef || (gamma && gamma->undef) || velocity->undef ||
                     (!density && density_const == Undef_value) || (!gamma && gamma_const == Undef_value);
  if (int c = pf_input_refused(prevalidate_gamma, part, gamma, gamma_const)) return c;
  if (int c = pf_input_refused(prevalidate_density, part, density, density_const)) return c;
  GasIn rho = field_or_const(density, density_const), g = field_or_const(gamma, gamma_const), e = field(energy),
        vel = field(velocity, true);
  gas_pass(part, result, pvar_location(result), {rho, g, e, vel}, [&](const GasPoint& pt, float* out) {
    const float ev = pt.get(e), vx = pt.get(vel, 0), rv = pt.get(rho), gv = pt.get(g);
    if (armed && (ev == Undef_value || vx == Undef_value || rv == Undef_value || gv == Undef_value))
      return GR_UNDEFINED;
    double p = 0.0;
    get_pressure(rv, ev, gv, vx, pt.get(vel, 1), pt.get(vel, 2), &p);
    *out = static_cast<float>(p);
    return GR_VALUE;
  });
  return 0;
}

void pf_temp(int density, int energy, int gamma, int velocity, int v, PART* part, float gas_const,
             float density_const, float gamma_const) {
  Result r = result_of(v, part);
  PVAR* den = density >= 0 ? storage_of(part, density) : nullptr;
  PVAR* gam = gamma >= 0 ? storage_of(part, gamma) : nullptr;
  GasIn rho = field_or_const(den, density_const), g = field_or_const(gam, gamma_const),
        e = field(storage_of(part, energy)), vel = field(storage_of(part, velocity), true);
  if (!r.res || !e.s || !vel.s || (density >= 0 && !den) || (gamma >= 0 && !gam)) return;
  // With no return value, a refusal shows only in the result being left unwritten by this call.
  if (pf_input_refused(prevalidate_gamma, part, gam, gamma >= 0 ? 0.0f : gamma_const)) return;
  if (pf_input_refused(prevalidate_energy, part, e.s, 0.0f)) return;
  if (pf_input_refused(prevalidate_density, part, den, density >= 0 ? 0.0f : density_const)) return;
  gas_pass(part, r.res, r.loc, {rho, g, e, vel}, [&](const GasPoint& pt, float* out) {
    const float ev = pt.get(e), vx = pt.get(vel, 0), rv = pt.get(rho), gv = pt.get(g);
    if (r.armed && (ev == Undef_value || vx == Undef_value || rv == Undef_value || gv == Undef_value))
      return GR_UNDEFINED;
    // The gas constant is a divisor and must not be 0. With gamma 1.4 and gas constant 0.5, k is
    // 0.8; energy 5, density 2 and speed 1 then give 0.8 * (2.5 - 0.5) = 1.6.
    const float k = (gv - 1.0f) / gas_const;
    const float i = 1.0f / rv;
    const float mx = vx * rv, my = pt.get(vel, 1) * rv, mz = pt.get(vel, 2) * rv;
    const float q = (mx * mx + my * my + mz * mz) * i * i;
    *out = k * (ev * i - 0.5f * q);
    return GR_VALUE;
  });
}

// Static plus dynamic pressure, without a compressibility term: pressure 10, density 2 and speed 3
// give 10 + 2 * 9 * 0.5 = 19.
void pf_ptotal(int pressure, int density, int velocity, int v, PART* part, float density_const) {
  Result r = result_of(v, part);
  PVAR* den = density >= 0 ? storage_of(part, density) : nullptr;
  GasIn p = field(storage_of(part, pressure)), rho = field_or_const(den, density_const),
        vel = field(storage_of(part, velocity), true);
  if (!r.res || !p.s || !vel.s || (density >= 0 && !den)) return;
  if (pf_input_refused(prevalidate_density, part, den, density >= 0 ? 0.0f : density_const)) return;
  gas_pass(part, r.res, r.loc, {p, rho, vel}, [&](const GasPoint& pt, float* out) {
    const float pv = pt.get(p), vx = pt.get(vel, 0);
    const float rv = pt.get(rho);
    // The density is tested like the other inputs: an undefined one is no number.
    if (r.armed && (pv == Undef_value || vx == Undef_value || rv == Undef_value)) return GR_UNDEFINED;
    const float vy = pt.get(vel, 1), vz = pt.get(vel, 2);
    const float q = vx * vx + vy * vy + vz * vz;
    *out = pv + rv * q * 0.5f;
    return GR_VALUE;
  });
}

// Kinetic energy per unit volume: density 2 and speed 3 give 9.
void pf_ke(int density, int velocity, int v, PART* part, float density_const) {
  Result r = result_of(v, part);
  PVAR* den = density >= 0 ? storage_of(part, density) : nullptr;
  GasIn rho = field_or_const(den, density_const), vel = field(storage_of(part, velocity), true);
  if (!r.res || !vel.s || (density >= 0 && !den)) return;
  if (pf_input_refused(prevalidate_density, part, den, density >= 0 ? 0.0f : density_const)) return;
  gas_pass(part, r.res, r.loc, {rho, vel}, [&](const GasPoint& pt, float* out) {
    const float rv = pt.get(rho), vx = pt.get(vel, 0);
    // Only the x component stands for the whole velocity in the undefined test.
    if (r.armed && (rv == Undef_value || vx == Undef_value)) return GR_UNDEFINED;
    const float vy = pt.get(vel, 1), vz = pt.get(vel, 2);
    *out = (vx * vx + vy * vy + vz * vz) * rv * 0.5f;
    return GR_VALUE;
  });
}
