// Tensor workers: von Mises and Tresca values, the determinant, a tensor from six scalars, one
// component, and eigenvalues and eigenvectors, one part per call at the result's location.
// Inputs are checked by the callers; a worker only raises the result storage's defined and
// has-undefined flags.
#include <cmath>

#include "calc/eigen.h"
#include "calc/pfunc.h"
#include "model/vars.h"
#include "server/flags.h"

namespace {

constexpr int T11 = 0, T22 = 1, T33 = 2, T12 = 3, T13 = 4, T23 = 5, T21 = 6, T31 = 7, T32 = 8;
constexpr int TENSOR_FORM = 1;    // form argument: entry 0 is a tensor
constexpr int SYMM_COMPONENTS = 6;
constexpr int ASYM_COMPONENTS = 9;
constexpr int LIST_COMPONENTS = 6;  // component form: six scalar entries

PVAR* storage_of(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

// What a point of the pass reads: per node the arrays, per element the element values.
struct TensorPoint {
  PART* p = nullptr;
  int loc = PER_NODE;
  int type = 0;
  int k = 0;  // node number or element row
  float tensor(PVAR* s, int pos) const {
    return loc == PER_NODE ? s->rn->v[9 * k + pos] : parse_get_elem_var_value(p, s, k, type, pos, EV_TENSOR);
  }
  float scalar(PVAR* s) const {
    return loc == PER_NODE ? s->rn->v[k] : parse_get_elem_var_value(p, s, k, type, 0, EV_SCALAR);
  }
};

// An input can be read at the result's location: per node it needs its node values.
bool readable(const PVAR* s, int loc) {
  if (!s) return false;
  return loc != PER_NODE || (s->rn && s->rn->v);
}

enum PointResult { PR_COMPUTED, PR_UNDEFINED, PR_NONE };

// The pass of every member: per node or per element, `fn(point, out)` computes one value into
// out (the result's floats) and tells what it did.
template <class Fn>
void tensor_pass(int v, PART* part, int result_floats, Fn&& fn) {
  const FVAR* f = vars_record(v);
  PVAR* res = storage_of(part, v);
  if (!f || !res) return;
  TensorPoint pt;
  pt.p = part;
  pt.loc = static_cast<int>(f->vref);
  const bool armed = f->undef != 0;
  auto one = [&](float* out) {
    switch (fn(pt, armed, out)) {
      case PR_COMPUTED: res->defined = 1; break;
      case PR_UNDEFINED:
        for (int i = 0; i < result_floats; ++i)
          out[i] = result_floats == 1 ? Undef_sclr : result_floats == 3 ? Undef_vctr[i] : Undef_tnsr[i];
        res->undef = 1;
        break;
      default: break;
    }
  };
  if (pt.loc == PER_NODE) {
    if (!res->rn || !res->rn->v) return;
    for (pt.k = 1; pt.k <= part->nnode; ++pt.k) one(res->rn->v + static_cast<size_t>(result_floats) * pt.k);
    return;
  }
  if (pt.loc != PER_ELEM || !res->re) return;
  for (pt.type = 0; pt.type < DEFINED_TYPES; ++pt.type) {
    float** rows = res->re->e[pt.type];
    if (part->ne[pt.type] <= 0 || !rows) continue;
    for (pt.k = 0; pt.k < part->ne[pt.type]; ++pt.k) one(rows[pt.k]);
  }
}

// The inputs of the tensor or the component form on one part; false when one cannot be read.
struct FormInputs {
  bool tensor_form = false;
  PVAR* tensor = nullptr;
  int ncomp = 0;                       // the tensor's recorded component count
  PVAR* comp[LIST_COMPONENTS] = {};    // component form: null for a zero component
};

bool resolve_form(int form, const int* list, int v, PART* part, FormInputs& in) {
  const FVAR* f = vars_record(v);
  if (!f || !list) return false;
  const int loc = static_cast<int>(f->vref);
  in.tensor_form = form == TENSOR_FORM;
  if (in.tensor_form) {
    in.tensor = storage_of(part, list[0]);
    const FVAR* t = vars_record(list[0]);
    in.ncomp = t ? t->ncomp : 0;
    return readable(in.tensor, loc);
  }
  for (int j = 0; j < LIST_COMPONENTS; ++j) {
    if (list[j] < 1) continue;
    in.comp[j] = storage_of(part, list[j]);
    if (!readable(in.comp[j], loc)) return false;
  }
  return true;
}

// Gathers c[0..5] (and c[6..8] when count is 9); false when a tested input is undefined.
bool gather(const TensorPoint& pt, bool armed, const FormInputs& in, int count, float* c) {
  const float undef = Undef_value;
  if (in.tensor_form) {
    c[T11] = pt.tensor(in.tensor, T11);
    if (armed && c[T11] == undef) return false;
    for (int i = 1; i < count; ++i) c[i] = pt.tensor(in.tensor, i);
    return true;
  }
  for (int j = 0; j < LIST_COMPONENTS; ++j) {
    if (!in.comp[j]) {
      c[j] = 0.0f;
      continue;
    }
    c[j] = pt.scalar(in.comp[j]);
    if (armed && c[j] == undef) return false;
  }
  return true;
}

// Principal values s[1..3]; a diagonal tensor gives its diagonal unsorted without a solve.
void principal(const float* c, float* s) {
  if (c[T12] == 0.0f && c[T13] == 0.0f && c[T23] == 0.0f) {
    s[1] = c[T11];
    s[2] = c[T22];
    s[3] = c[T33];
    return;
  }
  int nrot = 0;
  prin_stress_strain(c[T11], c[T22], c[T33], c[T12], c[T13], c[T23], s, &nrot);
}

float von_mises_of(const float* c) {
  float s[4];
  principal(c, s);
  const double a = static_cast<double>(s[1]) - s[2], b = static_cast<double>(s[2]) - s[3],
               d = static_cast<double>(s[3]) - s[1];
  return static_cast<float>(std::sqrt(0.5 * (a * a + b * b + d * d)));
}

float tresca_of(const float* c) {
  float s[4];
  principal(c, s);
  float d = std::fabs(s[1] - s[2]);
  if (std::fabs(s[2] - s[3]) > d) d = std::fabs(s[2] - s[3]);
  if (std::fabs(s[3] - s[1]) > d) d = std::fabs(s[3] - s[1]);
  return d;
}

// Symmetric matrix of the six components, eigenvalues largest first, eigenvectors in columns.
void solve_eigen(const float* c, float* d, float vec[4][4]) {
  float a[4][4] = {};
  a[1][1] = c[T11];
  a[2][2] = c[T22];
  a[3][3] = c[T33];
  a[1][2] = a[2][1] = c[T12];
  a[1][3] = a[3][1] = c[T13];
  a[2][3] = a[3][2] = c[T23];
  int nrot = 0;
  eigen(a, d, vec, &nrot);
}

// Scalar members of the two forms.
template <class Value>
void form_worker(int form, const int* list, int v, PART* part, Value&& value) {
  FormInputs in;
  if (!resolve_form(form, list, v, part, in)) return;
  tensor_pass(v, part, 1, [&](const TensorPoint& pt, bool armed, float* out) {
    float c[ASYM_COMPONENTS] = {};
    if (!gather(pt, armed, in, SYMM_COMPONENTS, c)) return PR_UNDEFINED;
    *out = value(c);
    return PR_COMPUTED;
  });
}

// Members that read one tensor and test its T11.
template <class Value>
void tensor_worker(const int* list, int v, PART* part, int result_floats, Value&& value) {
  const FVAR* f = vars_record(v);
  if (!f || !list) return;
  PVAR* t = storage_of(part, list[0]);
  if (!readable(t, static_cast<int>(f->vref))) return;
  tensor_pass(v, part, result_floats, [&](const TensorPoint& pt, bool armed, float* out) {
    float c[SYMM_COMPONENTS];
    c[T11] = pt.tensor(t, T11);
    if (armed && c[T11] == Undef_value) return PR_UNDEFINED;
    for (int i = 1; i < SYMM_COMPONENTS; ++i) c[i] = pt.tensor(t, i);
    value(c, out);
    return PR_COMPUTED;
  });
}

// Eigenvalue numbers 1 to 3 index the solver's arrays; anything else is refused by the commands
// and computes nothing here.
bool valid_which(int which) { return which >= 1 && which <= 3; }

int component_position(int row, int col) {
  auto axis = [](int i) { return i == 1 || i == 2 ? i : 3; };
  static constexpr int pos[4][4] = {{}, {0, T11, T12, T13}, {0, T12, T22, T23}, {0, T13, T23, T33}};
  return pos[axis(row)][axis(col)];
}

}  // namespace

void pf_von_mises(int form, const int* list, int v, PART* part) { form_worker(form, list, v, part, von_mises_of); }

void pf_tresca(int form, const int* list, int v, PART* part) { form_worker(form, list, v, part, tresca_of); }

void pf_determinant(int form, const int* list, int v, PART* part) {
  FormInputs in;
  if (!resolve_form(form, list, v, part, in)) return;
  const int count = in.tensor_form ? in.ncomp : SYMM_COMPONENTS;
  // A tensor without a recorded component count has no determinant.
  if (count != SYMM_COMPONENTS && count != ASYM_COMPONENTS) return;
  tensor_pass(v, part, 1, [&](const TensorPoint& pt, bool armed, float* out) {
    float c[ASYM_COMPONENTS] = {};
    if (!gather(pt, armed, in, count, c)) return PR_UNDEFINED;
    if (in.tensor_form && armed && pt.loc == PER_ELEM)
      for (int i = 1; i < count; ++i)
        if (c[i] == Undef_value) return PR_UNDEFINED;
    float plus, minus;
    if (count == SYMM_COMPONENTS) {
      plus = c[T11] * c[T22] * c[T33] + c[T12] * c[T23] * c[T13] + c[T13] * c[T12] * c[T23];
      minus = c[T13] * c[T22] * c[T13] + c[T23] * c[T23] * c[T11] + c[T33] * c[T12] * c[T12];
    } else {
      plus = c[T11] * c[T22] * c[T33] + c[T12] * c[T23] * c[T31] + c[T13] * c[T21] * c[T32];
      minus = c[T11] * c[T23] * c[T32] + c[T12] * c[T21] * c[T33] + c[T13] * c[T22] * c[T31];
    }
    *out = plus - minus;
    return PR_COMPUTED;
  });
}

int pf_tensor(int, const int* list, int v, PART* part) {
  FormInputs in;
  if (!resolve_form(LIST_COMPONENTS, list, v, part, in)) return 0;
  PVAR* res = storage_of(part, v);
  tensor_pass(v, part, ASYM_COMPONENTS, [&](const TensorPoint& pt, bool armed, float* out) {
    float c[ASYM_COMPONENTS] = {};
    // Every point counts as defined, undefined components included.
    if (res) res->defined = 1;
    if (!gather(pt, armed, in, SYMM_COMPONENTS, c)) return PR_UNDEFINED;
    for (int j = 0; j < SYMM_COMPONENTS; ++j) out[j] = c[j];
    return PR_COMPUTED;
  });
  return 0;
}

int pf_tensor_component(int, const int* list, int v, PART* part) {
  if (!list) return 0;
  const int pos = component_position(list[1], list[2]);
  tensor_worker(list, v, part, 1, [&](const float* c, float* out) { *out = c[pos]; });
  return 0;
}

int pf_eigenvalue(int, const int* list, int v, PART* part) {
  if (!list || !valid_which(list[1])) return 0;
  const int which = list[1];
  tensor_worker(list, v, part, 1, [&](const float* c, float* out) {
    float d[4], vec[4][4];
    solve_eigen(c, d, vec);
    *out = d[which];
  });
  return 0;
}

int pf_eigenvector(int, const int* list, int v, PART* part) {
  if (!list || !valid_which(list[1])) return 0;
  const int which = list[1];
  tensor_worker(list, v, part, 3, [&](const float* c, float* out) {
    float d[4], vec[4][4];
    solve_eigen(c, d, vec);
    out[0] = vec[1][which];
    out[1] = vec[2][which];
    out[2] = vec[3][which];
  });
  return 0;
}
