// Vector workers in the point-wise frame: resolve the inputs (a negative number brings in the
// constant), check physical inputs, then one pass over the nodes (per-node result) or over the
// elements of the types 0 to 15 (per-element result, inputs through their element values).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/vecutil.h"

namespace {

// Returns null for a negative number, a part without a variable table or a number at or past the
// capacity. The entry itself may also be null, so callers test the result. The part pointer is
// read unchecked and must be non-null.
PVAR* storage_of(PART* p, int v) {
  if (v < 0 || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

// What a variable-style worker writes into: the result's storage at the result's location.
struct Target {
  PART* p = nullptr;
  PVAR* res = nullptr;
  int loc = -1;
  bool armed = false;
  // For a per-element result this looks no further than the outer record; whether rows exist for a
  // given type is settled later in element_pass.
  bool ok() const { return res && (loc == PER_NODE ? res->rn && res->rn->v : loc == PER_ELEM ? res->re != nullptr : false); }
};

// A missing part or definition leaves res null, so ok() fails and the worker returns before
// touching anything. The location and the undefined switch come from the variable's definition,
// not from its storage; inputs are compared with Undef_value only when armed is set.
Target target_of(int v, PART* p) {
  Target t;
  t.p = p;
  const FVAR* f = vars_record(v);
  if (!p || !f) return t;
  t.res = storage_of(p, v);
  t.loc = static_cast<int>(f->vref);
  t.armed = f->undef != 0;
  return t;
}

// An input can be read at the result's location: per node its node values, per element either
// its rows (per-element input, type checked in the pass) or its node values.
bool readable(const PVAR* in, int res_loc) {
  // A per-node result needs node values even from a per-element input. For example, an input that
  // has element rows but no rn is refused for a per-node result and accepted for a per-element
  // one.
  if (!in) return false;
  if (res_loc == PER_NODE || pvar_location(in) != PER_ELEM) return in->rn && in->rn->v;
  return in->re != nullptr;
}
// An input that is not per element passes for any type, because its element values come from its
// nodes.
bool rows_of(const PVAR* in, int t) { return pvar_location(in) != PER_ELEM || (in->re && in->re->e[t]); }

// Element values of one input within one element type: the values parse_get_elem_var_value
// gives, with its lookups done once per type and unstructured rows gathered directly.
struct ElemInput {
  PART* p = nullptr;
  PVAR* pv = nullptr;
  int kind = EV_SCALAR;
  int type = 0;
  int mode = 0;  // 0 through parse_get_elem_var_value, 1 stored rows, 2 gathered node values
  // rows is set for mode 1 only; values, con, stride and n belong to mode 2. Mode 0 uses none of
  // them.
  float** rows = nullptr;
  const float* values = nullptr;
  int32_t** con = nullptr;
  int stride = 1;
  int n = 0;
  float operator()(int r, int comp) const {
    if (mode == 1) return rows[r][comp];
    if (mode == 0) return parse_get_elem_var_value(p, pv, r, type, comp, kind);
    const int32_t* row = con[r];
    const float undef = Undef_value;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
      // Components are interleaved by node: with stride 3, node 5 and component 1, the value read
      // is at index 16. One undefined node makes the element's component undefined, whatever the
      // other nodes hold.
      float v = values[stride * row[i] + comp];
      if (v == undef) return undef;
      sum += v;
    }
    return sum / static_cast<float>(n);
  }
  bool gathers() const { return mode == 2; }
};

// Mode 0 is the fallback whenever the shortcuts don't apply: temporaries, structured parts, Nsided
// elements, the last type, or missing rows or tables. A null pv also yields mode 0, so callers
// test their pointer before reading through the result.
ElemInput elem_input(PART* p, PVAR* pv, int kind, int t) {
  ElemInput in;
  in.p = p;
  in.pv = pv;
  in.kind = kind;
  in.type = t;
  if (!pv || (pv->vflags & PV_TEMPORARY)) return in;
  if (pvar_location(pv) == PER_ELEM) {
    if (pv->re && pv->re->e[t]) {
      in.mode = 1;
      in.rows = pv->re->e[t];
    }
    return in;
  }
  // The range test on t comes before ele_con[t] is looked at. The gather also relies on one node
  // count, Conmany[t], holding for the whole type.
  if (p->structure == 0 && t != Nsided && t < DEFINED_TYPES - 1 && p->ele_con[t] && pv->rn && pv->rn->v) {
    in.mode = 2;
    in.values = pv->rn->v;
    in.con = p->ele_con[t];
    in.stride = kind == EV_SCALAR ? 1 : 3;
    in.n = Conmany[t];
  }
  return in;
}

// The element pass over every type whose rows the result and the per-element inputs hold;
// `begin` sets up the inputs of a type (true when it computed the whole type itself), `fn`
// computes one element.
template <class Begin, class Fn>
void element_pass(Target& tg, std::initializer_list<const PVAR*> inputs, Begin&& begin, Fn&& fn) {
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (tg.p->ne[t] <= 0 || !tg.res->re->e[t]) continue;
    bool held = true;
    // A null input stands for a constant and doesn't hold a type back. A type that lacks rows in a
    // per-element input is skipped, and its result rows keep their previous contents.
    for (const PVAR* in : inputs) held = held && (!in || rows_of(in, t));
    if (!held) continue;
    // begin has to run before the rows of a type, since fn reads the ElemInput objects that begin
    // refills through captured references. Element rows count from 0, unlike the node loops, which
    // count from 1.
    if (begin(t)) continue;
    for (int r = 0; r < tg.p->ne[t]; ++r) fn(t, r, tg.res->re->e[t][r]);
  }
}

// Callers do the arithmetic in double and narrow to float once, here; velocity_gathered follows
// the same pattern so that both routes give the same values.
void put_vector(float* out, double x, double y, double z) {
  out[0] = static_cast<float>(x);
  out[1] = static_cast<float>(y);
  out[2] = static_cast<float>(z);
}
void put_undef_vector(Target& tg, float* out) {
  out[0] = Undef_vctr[0];
  out[1] = Undef_vctr[1];
  out[2] = Undef_vctr[2];
  tg.res->undef = 1;
}

// On refusal the check's code is left in Cx_err by pf_input_refused; the caller just returns.
bool density_refused(PART* p, PVAR* density, float constant) {
  return pf_input_refused(prevalidate_density, p, density, constant) != 0;
}

// Per-element velocity from per-node density and momentum, both gathered over the rows of one
// type in one pass; the values are those of the element reads (a component is undefined when
// one of its node values is). NN is the node count when known at compile time.
template <int NN>
void velocity_gathered(Target& tg, int t, const ElemInput& d, const ElemInput& m) {
  // With NN at 8 the inner loop has a constant trip count; NN at 0 takes the count from the input.
  // Density and momentum share d.con and d.n, which holds because both were set up for the same
  // part and type.
  const int n = NN > 0 ? NN : d.n;
  const float fn = static_cast<float>(n);
  const float undef = Undef_value;
  const float* rho = d.values;
  const float* mom = m.values;
  int32_t** con = d.con;
  float** out = tg.res->re->e[t];
  const int ne = tg.p->ne[t];
  const bool armed = tg.armed;
  bool defined = false, undefined = false;
  for (int r = 0; r < ne; ++r) {
    const int32_t* row = con[r];
    float s = 0.0f, m0 = 0.0f, m1 = 0.0f, m2 = 0.0f;
    bool bs = false, b0 = false, b1 = false, b2 = false;
    for (int i = 0; i < n; ++i) {
      const int k = row[i];
      const float a = rho[k];
      const float* v = mom + 3 * k;
      // Undefined nodes are recorded in flags instead of ending the loop early. The sums may then
      // contain the undefined marker, but such a sum is dropped below in favour of undef.
      bs |= a == undef;
      b0 |= v[0] == undef;
      b1 |= v[1] == undef;
      b2 |= v[2] == undef;
      s += a;
      m0 += v[0];
      m1 += v[1];
      m2 += v[2];
    }
    // With eight nodes whose densities add up to 16 and x momenta to 24, dv is 2, mx is 3 and the
    // x velocity is 1.5.
    const float dv = bs ? undef : s / fn;
    const float mx = b0 ? undef : m0 / fn;
    float* o = out[r];
    if (armed && (dv == undef || mx == undef)) {
      o[0] = Undef_vctr[0];
      o[1] = Undef_vctr[1];
      o[2] = Undef_vctr[2];
      undefined = true;
      continue;
    }
    const float my = b1 ? undef : m1 / fn;
    const float mz = b2 ? undef : m2 / fn;
    o[0] = static_cast<float>(static_cast<double>(mx) / dv);
    o[1] = static_cast<float>(static_cast<double>(my) / dv);
    o[2] = static_cast<float>(static_cast<double>(mz) / dv);
    defined = true;
  }
  // The record's flags are only raised, never cleared, so what earlier types set is kept.
  if (defined) tg.res->defined = 1;
  if (undefined) tg.res->undef = 1;
}

float node_value(const PVAR* s, int n, int stride, int c) { return s->rn->v[stride * n + c]; }

void unit_vector(float x, float y, float z, float* out) {
  float len = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                           static_cast<double>(z) * z));
  // The vector (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). Quotients no larger in magnitude
  // than Machine_Eps become exactly 0. A length that is not above Machine_Eps, including NaN,
  // falls through to the warning and a zero vector, which callers still count as defined.
  if (len > Machine_Eps) {
    float q[3] = {x / len, y / len, z / len};
    for (int i = 0; i < 3; ++i) out[i] = std::fabs(q[i]) > Machine_Eps ? q[i] : 0.0f;
    return;
  }
  fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", "pf_norm_vector");
  out[0] = out[1] = out[2] = 0.0f;
}

// Turns the x and y components into radial and tangential ones at the angle of point, leaving z
// alone. At 90 degrees c is 0 and s is 1, so (0, 2, 5) becomes (2, 0, 5), up to rounding. v and
// out must not overlap: out[0] is written before v[0] is read for out[1].
void rotate_about_z(const float* v, const float* point, float* out) {
  float p[3] = {point[0], point[1], point[2]};
  float cyl[3];
  cartesian_to_cylindrical(p, cyl);
  float c = static_cast<float>(std::cos(static_cast<double>(cyl[1])));
  float s = static_cast<float>(std::sin(static_cast<double>(cyl[1])));
  out[0] = v[0] * c + v[1] * s;
  out[1] = v[1] * c - v[0] * s;
  out[2] = v[2];
}

}  // namespace

// Cx_err is zeroed so that the check starts without an earlier error, then settled from the return
// value alone. If it held 5, a passing check puts 5 back, while a check returning 7 leaves 7.
int pf_input_refused(int (*check)(PART*, PVAR*, float), PART* p, PVAR* field, float constant) {
  int saved = Cx_err;
  Cx_err = 0;
  int r = check(p, field, constant);
  Cx_err = r != 0 ? r : saved;
  return r;
}

// A negative density number means dconst is used throughout. All tests come before the first
// write, so a missing input or a refused density leaves the result as it was.
void pf_velocity(int momentum, int density, int v, PART* part, float dconst) {
  Target tg = target_of(v, part);
  if (!tg.ok()) return;
  PVAR* mom = storage_of(part, momentum);
  PVAR* den = density >= 0 ? storage_of(part, density) : nullptr;
  if (!readable(mom, tg.loc) || (density >= 0 && !readable(den, tg.loc))) return;
  if (density_refused(part, den, density >= 0 ? 0.0f : dconst)) return;
  const bool armed = tg.armed;
  const float undef = Undef_value;
  if (tg.loc == PER_NODE) {
    float* out = tg.res->rn->v;
    const float* m = mom->rn->v;
    const float* d = den ? den->rn->v : nullptr;
    // Node numbers run from 1 to nnode inclusive and index the arrays directly, so node 1's vector
    // occupies floats 3 to 5.
    for (int n = 1; n <= part->nnode; ++n) {
      float rho = d ? d[n] : dconst;
      const float* mv = m + 3 * n;
      if (armed && (rho == undef || mv[0] == undef)) {
        put_undef_vector(tg, out + 3 * n);
        continue;
      }
      put_vector(out + 3 * n, static_cast<double>(mv[0]) / rho, static_cast<double>(mv[1]) / rho,
                 static_cast<double>(mv[2]) / rho);
      tg.res->defined = 1;
    }
    return;
  }
  ElemInput m_in, d_in;
  auto begin = [&](int t) {
    m_in = elem_input(part, mom, EV_VECTOR, t);
    d_in = elem_input(part, den, EV_SCALAR, t);
    // The combined pass needs both inputs in gathered form. A constant density, stored element
    // rows or a fallback read returns false here and goes element by element through the lambda
    // below.
    if (!den || !m_in.gathers() || !d_in.gathers()) return false;
    if (m_in.n == 8)
      velocity_gathered<8>(tg, t, d_in, m_in);
    else
      velocity_gathered<0>(tg, t, d_in, m_in);
    return true;
  };
  element_pass(tg, {mom, den}, begin, [&](int, int r, float* out) {
    // den is tested first because d_in has no variable behind it when the density is constant.
    float rho = den ? d_in(r, 0) : dconst;
    float mx = m_in(r, 0);
    if (armed && (rho == undef || mx == undef)) return put_undef_vector(tg, out);
    float my = m_in(r, 1);
    float mz = m_in(r, 2);
    put_vector(out, static_cast<double>(mx) / rho, static_cast<double>(my) / rho, static_cast<double>(mz) / rho);
    tg.res->defined = 1;
  });
}

// Unlike the other workers, this takes the records themselves and a part slot instead of variable
// numbers, and reports through Cx_err. Null density selects dconst; a null velocity or result, or
// an empty slot, returns with Cx_err as it stood.
int pf_momentum(int slot, PVAR* density, float dconst, PVAR* velocity, PVAR* result) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || !velocity || !result) return Cx_err;
  PART* part = Parts[slot];
  Target tg;
  tg.p = part;
  tg.res = result;
  tg.loc = pvar_location(result);
  // There is no definition to consult here, so the switch comes from the inputs' own undef flags.
  // A constant density equal to Undef_value also arms it, and then every vector written is
  // undefined.
  tg.armed = (density && density->undef) || velocity->undef || (!density && dconst == Undef_value);
  if (!tg.ok() || !readable(velocity, tg.loc) || (density && !readable(density, tg.loc))) return Cx_err;
  if (density_refused(part, density, dconst)) return Cx_err;
  const float undef = Undef_value;
  if (tg.loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n) {
      float rho = density ? node_value(density, n, 1, 0) : dconst;
      float vx = node_value(velocity, n, 3, 0);
      float* out = result->rn->v + 3 * n;
      if (tg.armed && (rho == undef || vx == undef)) {
        put_undef_vector(tg, out);
        continue;
      }
      put_vector(out, static_cast<double>(rho) * vx, static_cast<double>(rho) * node_value(velocity, n, 3, 1),
                 static_cast<double>(rho) * node_value(velocity, n, 3, 2));
      result->defined = 1;
    }
    return Cx_err;
  }
  ElemInput d_in, v_in;
  auto begin = [&](int t) {
    d_in = elem_input(part, density, EV_SCALAR, t);
    v_in = elem_input(part, velocity, EV_VECTOR, t);
    return false;
  };
  element_pass(tg, {density, velocity}, begin, [&](int, int r, float* out) {
    float rho = density ? d_in(r, 0) : dconst;
    float vx = v_in(r, 0);
    if (tg.armed && (rho == undef || vx == undef)) return put_undef_vector(tg, out);
    float vy = v_in(r, 1);
    float vz = v_in(r, 2);
    put_vector(out, static_cast<double>(rho) * vx, static_cast<double>(rho) * vy, static_cast<double>(rho) * vz);
    result->defined = 1;
  });
  return Cx_err;
}

// The x component decides whether a source vector counts as undefined; y and z are read only after
// that test in the element pass.
void pf_norm_vector(int source, int v, PART* part) {
  Target tg = target_of(v, part);
  if (!tg.ok()) return;
  PVAR* src = storage_of(part, source);
  if (!readable(src, tg.loc)) return;
  const float undef = Undef_value;
  if (tg.loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n) {
      const float* s = src->rn->v + 3 * n;
      float* out = tg.res->rn->v + 3 * n;
      if (tg.armed && s[0] == undef) {
        put_undef_vector(tg, out);
        continue;
      }
      unit_vector(s[0], s[1], s[2], out);
      tg.res->defined = 1;
    }
    return;
  }
  ElemInput s_in;
  auto begin = [&](int t) {
    s_in = elem_input(part, src, EV_VECTOR, t);
    return false;
  };
  element_pass(tg, {src}, begin, [&](int, int r, float* out) {
    float x = s_in(r, 0);
    if (tg.armed && x == undef) return put_undef_vector(tg, out);
    unit_vector(x, s_in(r, 1), s_in(r, 2), out);
    tg.res->defined = 1;
  });
}

// A negative z number makes zconst the third component everywhere, while a z that is given but
// unreadable stops the merge.
void pf_merge(int x, int y, int z, int v, PART* part, float zconst) {
  Target tg = target_of(v, part);
  if (!tg.ok()) return;
  PVAR* sx = storage_of(part, x);
  PVAR* sy = storage_of(part, y);
  PVAR* sz = z >= 0 ? storage_of(part, z) : nullptr;
  if (!readable(sx, tg.loc) || !readable(sy, tg.loc) || (z >= 0 && !readable(sz, tg.loc))) return;
  const float undef = Undef_value;
  auto put = [&](float* out, float a, float b, float c) {
    // Three separate scalars are joined, so an undefined value in any one of them makes the whole
    // vector undefined. An armed target with zconst equal to Undef_value therefore gets undefined
    // vectors throughout.
    if (tg.armed && (a == undef || b == undef || c == undef)) return put_undef_vector(tg, out);
    out[0] = a;
    out[1] = b;
    out[2] = c;
    tg.res->defined = 1;
  };
  if (tg.loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n)
      put(tg.res->rn->v + 3 * n, sx->rn->v[n], sy->rn->v[n], sz ? sz->rn->v[n] : zconst);
    return;
  }
  ElemInput x_in, y_in, z_in;
  auto begin = [&](int t) {
    x_in = elem_input(part, sx, EV_SCALAR, t);
    y_in = elem_input(part, sy, EV_SCALAR, t);
    z_in = elem_input(part, sz, EV_SCALAR, t);
    return false;
  };
  element_pass(tg, {sx, sy, sz}, begin, [&](int, int r, float* out) { put(out, x_in(r, 0), y_in(r, 0), sz ? z_in(r, 0) : zconst); });
}

void pf_rcyl(int source, int v, PART* part) {
  Target tg = target_of(v, part);
  if (!tg.ok()) return;
  PVAR* src = storage_of(part, source);
  if (!readable(src, tg.loc) || !part->coords) return;
  const float undef = Undef_value;
  if (tg.loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n) {
      const float* s = src->rn->v + 3 * n;
      float* out = tg.res->rn->v + 3 * n;
      if (tg.armed && s[0] == undef) {
        put_undef_vector(tg, out);
        continue;
      }
      // Coordinates are stored as one array per axis, unlike the interleaved vector values.
      float point[3] = {part->coords[0][n], part->coords[1][n], part->coords[2][n]};
      rotate_about_z(s, point, out);
      tg.res->defined = 1;
    }
    return;
  }
  int slot = Part_cross[part->gui_part_num];
  FVAR* f = vars_record(v);
  auto cell = [&](int t, int r, float* out) {
    int buffer[8];
    int n = 0;
    int* nodes = nullptr;
    // An element whose nodes can't be fetched, or that has none, has no centre and hence no angle.
    // It is set undefined even when the target isn't armed, and the definition is marked too,
    // because that mark is what arms a target built from this variable.
    if (get_element_nodes(slot, t, r, buffer, &n, &nodes) == -1 || n <= 0) {
      put_undef_vector(tg, out);
      if (f) f->undef = 1;
      return;
    }
    float s[3];
    s[0] = parse_get_elem_var_value(part, src, r, t, 0, EV_VECTOR);
    if (tg.armed && s[0] == undef) return put_undef_vector(tg, out);
    s[1] = parse_get_elem_var_value(part, src, r, t, 1, EV_VECTOR);
    s[2] = parse_get_elem_var_value(part, src, r, t, 2, EV_VECTOR);
    // The element's angle is taken at the mean of its node coordinates: x values of 0, 2, 2 and 0
    // give a centre x of 1.
    float centre[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < 3; ++d) centre[d] += part->coords[d][nodes[i]];
    for (float& c : centre) c /= static_cast<float>(n);
    rotate_about_z(s, centre, out);
    tg.res->defined = 1;
  };
  // A structured part holds its cells under the single type cell_type, so the pass over types is
  // bypassed. The smaller count bounds the loop: with ncells 100 and ne[t] 80, rows 0 to 79 are
  // computed.
  if (part->structure != 0) {
    int t = part->cell_type;
    if (t < 0 || t >= DEFINED_TYPES || !tg.res->re->e[t] || !rows_of(src, t)) return;
    int cells = part->ncells < part->ne[t] ? part->ncells : part->ne[t];
    for (int r = 0; r < cells; ++r) cell(t, r, tg.res->re->e[t][r]);
    return;
  }
  element_pass(tg, {src}, [](int) { return false; }, cell);
}
