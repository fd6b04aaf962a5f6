// Complex workers: modulus, phase in degrees, real and imaginary parts, the real response at a
// phase angle, the conjugate, and a complex variable made of two real ones. One pass over the
// nodes or the elements at the result's location; sources are read from their own arrays, so a
// part where a source is not held at the result's location (or a complex result lacks its
// imaginary arrays) is left alone.
#include <cmath>
#include <initializer_list>

#include "calc/pfunc.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/vecutil.h"

namespace {

PVAR* storage_of(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

int floats_of(int v) {
  const FVAR* f = vars_record(v);
  return f && f->type == SCALAR ? 1 : 3;
}

// Per-node or per-element arrays of one storage record, real or imaginary.
bool holds(const PVAR* s, int loc, bool imag) {
  if (!s) return false;
  if (loc == PER_NODE) {
    const PVNO* a = imag ? s->in : s->rn;
    return a && a->v;
  }
  return pvar_location(s) == PER_ELEM && (imag ? s->ie : s->re) != nullptr;
}

// One input of the pass: its real and imaginary values at a node or element.
struct Source {
  PVAR* s = nullptr;
  int floats = 1;
  bool imag = false;  // the imaginary arrays are read too
  const float* re(int loc, int t, int k) const {
    return loc == PER_NODE ? s->rn->v + static_cast<size_t>(floats) * k : s->re->e[t][k];
  }
  const float* im(int loc, int t, int k) const {
    return loc == PER_NODE ? s->in->v + static_cast<size_t>(floats) * k : s->ie->e[t][k];
  }
  bool rows(int loc, int t) const { return loc == PER_NODE || (s->re->e[t] && (!imag || s->ie->e[t])); }
};

// The pass of the family. `fn(t, k, out_re, out_im)` computes one node or element and answers
// true when it wrote a value (false: undefined, written by the frame into the real part).
template <class Fn>
void complex_pass(int v, PART* part, bool complex_result, std::initializer_list<Source*> inputs, int floats,
                  Fn&& fn) {
  const FVAR* f = vars_record(v);
  PVAR* res = storage_of(part, v);
  if (!f || !res) return;
  const int loc = static_cast<int>(f->vref);
  if (loc != PER_NODE && loc != PER_ELEM) return;
  if (!holds(res, loc, false) || (complex_result && !holds(res, loc, true))) return;
  for (Source* in : inputs)
    if (!holds(in->s, loc, false) || (in->imag && !holds(in->s, loc, true))) return;
  const bool armed = f->undef != 0;
  auto one = [&](int t, int k, float* out_re, float* out_im) {
    if (fn(t, k, armed, out_re, out_im)) {
      res->defined = 1;
      return;
    }
    for (int c = 0; c < floats; ++c) out_re[c] = floats == 1 ? Undef_sclr : Undef_vctr[c];
    res->undef = 1;
  };
  if (loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n)
      one(0, n, res->rn->v + static_cast<size_t>(floats) * n,
          complex_result ? res->in->v + static_cast<size_t>(floats) * n : nullptr);
    return;
  }
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (part->ne[t] <= 0 || !res->re->e[t] || (complex_result && !res->ie->e[t])) continue;
    bool held = true;
    for (Source* in : inputs) held = held && in->rows(loc, t);
    if (!held) continue;
    for (int r = 0; r < part->ne[t]; ++r) one(t, r, res->re->e[t][r], complex_result ? res->ie->e[t][r] : nullptr);
  }
}

// The single-source members: value(re, im) per component into the real part of the result.
template <class Value>
void real_of_complex(int source, int v, PART* part, Value&& value) {
  Source s{storage_of(part, source), floats_of(source), true};
  const int loc = vars_record(v) ? static_cast<int>(vars_record(v)->vref) : -1;
  complex_pass(v, part, false, {&s}, s.floats, [&](int t, int k, bool armed, float* out, float*) {
    const float* re = s.re(loc, t, k);
    if (armed && re[0] == Undef_value) return false;
    const float* im = s.im(loc, t, k);
    for (int c = 0; c < s.floats; ++c) out[c] = value(re[c], im[c]);
    return true;
  });
}

}  // namespace

void pf_complex_mod(int source, int v, PART* part) {
  real_of_complex(source, v, part, [](float re, float im) { return complex_modulus(re, im); });
}

void pf_complex_arg(int source, int v, PART* part) {
  real_of_complex(source, v, part, [](float re, float im) { return to_degrees(complex_argument(re, im)); });
}

void pf_complex_real(int source, int v, PART* part) {
  real_of_complex(source, v, part, [](float re, float) { return re; });
}

void pf_complex_imag(int source, int v, PART* part) {
  real_of_complex(source, v, part, [](float, float im) { return im; });
}

void pf_complex_transient_response(int source, int v, float angle, PART* part) {
  const double theta = to_radians(angle);
  const long double c = std::cos(theta), s = std::sin(theta);
  real_of_complex(source, v, part, [&](float re, float im) {
    return static_cast<float>(static_cast<long double>(re) * c - static_cast<long double>(im) * s);
  });
}

void pf_complex_conjugate(int source, int v, PART* part) {
  Source s{storage_of(part, source), floats_of(source), true};
  const int loc = vars_record(v) ? static_cast<int>(vars_record(v)->vref) : -1;
  complex_pass(v, part, true, {&s}, s.floats, [&](int t, int k, bool armed, float* out_re, float* out_im) {
    const float* re = s.re(loc, t, k);
    if (armed && re[0] == Undef_value) return false;
    const float* im = s.im(loc, t, k);
    for (int c = 0; c < s.floats; ++c) {
      out_re[c] = re[c];
      out_im[c] = -im[c];
    }
    return true;
  });
}

void pf_complex(int real, int imag, float frequency, int v, PART* part) {
  Source r{storage_of(part, real), floats_of(real), false};
  Source i{storage_of(part, imag), floats_of(imag), false};
  const int loc = vars_record(v) ? static_cast<int>(vars_record(v)->vref) : -1;
  complex_pass(v, part, true, {&r, &i}, r.floats, [&](int t, int k, bool armed, float* out_re, float* out_im) {
    const float* re = r.re(loc, t, k);
    const float* im = i.re(loc, t, k);
    if (armed && (re[0] == Undef_value || im[0] == Undef_value)) return false;
    // Each input is read in its own layout: a scalar imaginary part serves every component.
    for (int c = 0; c < r.floats; ++c) {
      out_re[c] = re[c];
      out_im[c] = im[i.floats == 1 ? 0 : c];
    }
    return true;
  });
  if (FVAR* f = vars_record(v)) f->modl.freq = frequency;
}
