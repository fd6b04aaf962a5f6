// The tensor commands and their re-evaluation rows: the input list (a tensor, or six component
// scalars) received as one array, checked in tensor or component form, a new result placed and
// timed by the accepted inputs.
#include "calc/calccmd.h"
#include "calc/pfunc.h"
#include "model/pvar.h"
#include "model/vars.h"

namespace {

// Each command packs its input list into the definition's src, comp and selector words, and the
// row of the same kind unpacks those words into the same list before calling the same worker. A
// change to one side's layout therefore needs the same change on the other. These offsets index
// src directly: a six-entry list fills src[0] to src[5], and the eigenvector alone keeps its
// tensor at src[3].
constexpr int W7 = 0, W10 = 3;  // src words 7 and 10
constexpr int KIND_VON_MISES = 68;
constexpr int KIND_TRESCA = 69;
constexpr int KIND_TENSOR = 70;
constexpr int KIND_COMPONENT = 71;
constexpr int KIND_DETERMINANT = 72;
constexpr int KIND_EIGENVALUE = 73;
constexpr int KIND_EIGENVECTOR = 74;
// Must stay equal to the value the workers compare their form argument with. They take any other
// form as six scalars, so 6 selects components merely by not being 1.
constexpr int FORM_TENSOR = 1;
constexpr int FORM_COMPONENTS = 6;   // Tensor_symm_6
constexpr int FORM_ROW_COLUMN = 3;
constexpr int FORM_EIGEN = 2;
constexpr int SYMM_COUNT = 6;
constexpr int LIST_ENTRIES = 6;      // the list of the two-form commands
constexpr int COMPONENT_ENTRIES = 3; // tensor, row, column
constexpr int EIGEN_ENTRIES = 2;     // tensor, eigenvalue number

using Worker = void (*)(int form, const int* list, int v, PART* part);

// Runs before the entry is validated, so the accepted entry means something only when the check
// that called this returns true.
void accept_one(CALC_INPUTS& in, int v) {
  in.accepted[0] = v;
  in.naccepted = 1;
}

// The location the result will have: the existing target's, else the first accepted input's.
int intended_location(int target, int first) {
  // A target below 1 means no existing variable to look up. A record that is not in use is passed
  // over too, so its old location cannot decide the result's.
  const FVAR* f = target >= 1 ? vars_record(target) : nullptr;
  if (f && f->used) return static_cast<int>(f->vref);
  const FVAR* g = vars_record(first);
  return g ? static_cast<int>(g->vref) : -1;
}

// Component form: every entry -1, or a scalar in use and active at the result's location.
bool check_components(CALC_INPUTS& in, int target) {
  in.form = FORM_COMPONENTS;
  in.naccepted = 0;
  for (int j = 0; j < LIST_ENTRIES; ++j) {
    const int e = in.list[j];
    // Only -1 stands for a zero component here. 0 or -2 gets no record and refuses the whole list.
    if (e == -1) continue;
    const FVAR* f = e >= 1 ? vars_record(e) : nullptr;
    if (!f || f->type != SCALAR || !calc_in_use_and_active(e)) return false;
    // The accepted list is packed without the gaps: {5, -1, -1, 8, -1, -1} gives accepted {5, 8}
    // and naccepted 2. A scalar named twice is entered twice. The positions survive only in
    // in.list, which is what the worker reads.
    in.accepted[in.naccepted++] = e;
  }
  // A per-node pass reads every component per node: a component held elsewhere is refused.
  if (in.naccepted == 0) return true;
  // With no target in use, the first accepted scalar sets the location and the others must match
  // it. With one in use, even the first scalar can be refused. Reading accepted[0] relies on the
  // empty case having returned above.
  const int loc = intended_location(target, in.accepted[0]);
  for (int k = 0; k < in.naccepted; ++k)
    if (static_cast<int>(vars_record(in.accepted[k])->vref) != loc) return false;
  return true;
}

// Tensor form when entry 0 is a tensor (von Mises and Tresca: a symmetric one), else components.
bool check_two_forms(CALC_INPUTS& in, int target, bool symmetric_only) {
  const int e0 = in.list[0];
  const FVAR* f = e0 >= 1 ? vars_record(e0) : nullptr;
  // With symmetric_only, a nine-component tensor fails this test and falls through to the
  // component check, which refuses it because entry 0 is not a scalar. It is never cut down to six
  // components.
  if (f && f->type == TENSOR && (!symmetric_only || f->ncomp == SYMM_COUNT)) {
    in.form = FORM_TENSOR;
    accept_one(in, e0);
    return calc_in_use_and_active(e0);
  }
  return check_components(in, target);
}

bool check_tensor_entry(CALC_INPUTS& in, int form) {
  const int e0 = in.list[0];
  const FVAR* f = e0 >= 1 ? vars_record(e0) : nullptr;
  in.form = form;
  accept_one(in, e0);
  return f && f->type == TENSOR && calc_in_use_and_active(e0);
}

// Eigenvalue numbers outside 1 to 3 would index past the solver's three values.
bool check_eigen(CALC_INPUTS& in, int) {
  // The tensor check comes first, so form and the accepted entry are set even when the eigenvalue
  // number is then refused.
  return check_tensor_entry(in, FORM_EIGEN) && in.list[1] >= 1 && in.list[1] <= 3;
}

void store_two_forms(NCV_DEF* d, const CALC_INPUTS& in) {
  d->comp = in.form;
  d->src[W7] = in.list[0];
  // In tensor form src[1] to src[5] are left as they were. The row copies them as well, but the
  // worker reads only entry 0 when comp is 1.
  if (in.form != FORM_TENSOR)
    for (int j = 1; j < LIST_ENTRIES; ++j) d->src[W7 + j] = in.list[j];
}

void run_worker(Worker w, const CALC_INPUTS& in, int v, PART* p) { w(in.form, in.list, v, p); }

const CALC_COMMAND VonMises = {
    "compute_von_mises", KIND_VON_MISES, NCLASS_SCALAR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { run_worker(pf_von_mises, in, v, p); }, store_two_forms,
    [](CALC_INPUTS& in) { calc_read_list(in, LIST_ENTRIES); }, nullptr, false, nullptr, nullptr,
    [](CALC_INPUTS& in, int t) { return check_two_forms(in, t, true); }};

const CALC_COMMAND Tresca = {
    "compute_tresca", KIND_TRESCA, NCLASS_SCALAR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { run_worker(pf_tresca, in, v, p); }, store_two_forms,
    [](CALC_INPUTS& in) { calc_read_list(in, LIST_ENTRIES); }, nullptr, false, nullptr, nullptr,
    [](CALC_INPUTS& in, int t) { return check_two_forms(in, t, true); }};

// Passes false for symmetric_only, unlike the two commands above, because the determinant worker
// has a formula for nine components as well as for six.
const CALC_COMMAND Determinant = {
    "compute_determinant", KIND_DETERMINANT, NCLASS_SCALAR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { run_worker(pf_determinant, in, v, p); }, store_two_forms,
    [](CALC_INPUTS& in) { calc_read_list(in, LIST_ENTRIES); }, nullptr, false, nullptr, nullptr,
    [](CALC_INPUTS& in, int t) { return check_two_forms(in, t, false); }};

// Uses the component check directly, so a tensor in entry 0 is refused here instead of switching
// the form.
const CALC_COMMAND Tensor = {
    "compute_tensor", KIND_TENSOR, NCLASS_TENSOR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_tensor(FORM_COMPONENTS, in.list, v, p); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->comp = FORM_COMPONENTS;
      for (int j = 0; j < LIST_ENTRIES; ++j) d->src[W7 + j] = in.list[j];
    },
    [](CALC_INPUTS& in) { calc_read_list(in, LIST_ENTRIES); }, nullptr, false, nullptr, nullptr, check_components};

const CALC_COMMAND Component = {
    "compute_tensor_components", KIND_COMPONENT, NCLASS_SCALAR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_tensor_component(FORM_ROW_COLUMN, in.list, v, p); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W7] = in.list[0];
      // comp carries the row and selector the column, not a form. The worker maps the pair to a
      // stored symmetric position, so row 2, column 1 reads the same value as row 1, column 2.
      d->comp = in.list[1];
      d->selector = in.list[2];
    },
    [](CALC_INPUTS& in) { calc_read_list(in, COMPONENT_ENTRIES); }, nullptr, false, nullptr, nullptr,
    [](CALC_INPUTS& in, int) { return check_tensor_entry(in, FORM_ROW_COLUMN); }};

const CALC_COMMAND Eigenvalue = {
    "compute_eigenvalue", KIND_EIGENVALUE, NCLASS_SCALAR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_eigenvalue(FORM_EIGEN, in.list, v, p); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W7] = in.list[0];
      // comp holds the eigenvalue number, 1 to 3. The worker solves for all three values, largest
      // first, and this number picks one.
      d->comp = in.list[1];
    },
    [](CALC_INPUTS& in) { calc_read_list(in, EIGEN_ENTRIES); }, nullptr, false, nullptr, nullptr, check_eigen};

const CALC_COMMAND Eigenvector = {
    "compute_eigenvector", KIND_EIGENVECTOR, NCLASS_VECTOR, {}, false, false, true, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) { pf_eigenvector(FORM_EIGEN, in.list, v, p); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[W10] = in.list[0];
      d->comp = in.list[1];
    },
    [](CALC_INPUTS& in) { calc_read_list(in, EIGEN_ENTRIES); }, nullptr, false, nullptr, nullptr, check_eigen};

// ---- Re-evaluation rows ----

bool present_scalar_or_none(int e) {
  // Any negative entry counts as absent, wider than the command's -1. The worker agrees, since it
  // treats entries below 1 as zero components.
  if (e < 0) return true;
  const FVAR* f = vars_record(e);
  return f && f->type == SCALAR;
}

// Kinds 68, 69 and 72: the tensor alone when comp is 1, else the six component words.
int two_form_row(int v, NCV_DEF* d, Worker w, bool symmetric_only) {
  int list[LIST_ENTRIES];
  for (int j = 0; j < LIST_ENTRIES; ++j) list[j] = d->src[W7 + j];
  const int form = d->comp;
  if (form == FORM_TENSOR) {
    const FVAR* t = vars_record(list[0]);
    // The component count is looked up again at each re-evaluation. Without this test the worker
    // would read only the first six components of a nine-component tensor and ignore 21, 31 and
    // 32.
    if (symmetric_only && (!t || t->ncomp != SYMM_COUNT)) return 0;
    return ncv_for_each_part(v, d, {list[0]}, {}, false, false, [&](int slot) {
      w(form, list, v, Parts[slot]);
      return 1;
    });
  }
  // All six entries are tested before the first part is visited, so a bad one returns 0 with no
  // part computed.
  for (int e : list)
    if (!present_scalar_or_none(e)) return 0;
  return ncv_for_each_part(v, d, {}, {list[0], list[1], list[2], list[3], list[4], list[5]}, false, false,
                           [&](int slot) {
                             w(form, list, v, Parts[slot]);
                             return 1;
                           });
}

int von_mises_row(int v, NCV_DEF* d, int) { return two_form_row(v, d, pf_von_mises, true); }
int tresca_row(int v, NCV_DEF* d, int) { return two_form_row(v, d, pf_tresca, true); }
int determinant_row(int v, NCV_DEF* d, int) { return two_form_row(v, d, pf_determinant, false); }

int tensor_row(int v, NCV_DEF* d, int) {
  int list[LIST_ENTRIES];
  for (int j = 0; j < LIST_ENTRIES; ++j) list[j] = d->src[W7 + j];
  return ncv_for_each_part(v, d, {list[0]}, {}, false, false, [&](int slot) {
    pf_tensor(FORM_COMPONENTS, list, v, Parts[slot]);
    return 1;
  });
}

int component_row(int v, NCV_DEF* d, int) {
  // Rebuilds the order tensor, row, column that the worker indexes as list[0], list[1] and
  // list[2].
  int list[COMPONENT_ENTRIES] = {d->src[W7], d->comp, d->selector};
  return ncv_for_each_part(v, d, {list[0]}, {}, false, false, [&](int slot) {
    pf_tensor_component(FORM_ROW_COLUMN, list, v, Parts[slot]);
    return 1;
  });
}

int eigenvalue_row(int v, NCV_DEF* d, int) {
  // The number is not tested here. The worker tests it again and leaves the part untouched when it
  // is outside 1 to 3.
  int list[EIGEN_ENTRIES] = {d->src[W7], d->comp};
  return ncv_for_each_part(v, d, {list[0]}, {}, false, false, [&](int slot) {
    pf_eigenvalue(FORM_EIGEN, list, v, Parts[slot]);
    return 1;
  });
}

int eigenvector_row(int v, NCV_DEF* d, int) {
  // Reads the tensor from src[3], where the eigenvector command stored it, and not from src[0] as
  // the eigenvalue row does.
  int list[EIGEN_ENTRIES] = {d->src[W10], d->comp};
  return ncv_for_each_part(v, d, {list[0]}, {}, false, false, [&](int slot) {
    pf_eigenvector(FORM_EIGEN, list, v, Parts[slot]);
    return 1;
  });
}

// Kind and class repeat those of the command objects above and have to change together with them,
// because the kind ties a stored definition to the row that knows its word layout.
const NcvRowRegistrar tensor_rows[] = {
    {KIND_VON_MISES, NCLASS_SCALAR, {von_mises_row, nullptr}},
    {KIND_TRESCA, NCLASS_SCALAR, {tresca_row, nullptr}},
    {KIND_TENSOR, NCLASS_TENSOR, {tensor_row, nullptr}},
    {KIND_COMPONENT, NCLASS_SCALAR, {component_row, nullptr}},
    {KIND_DETERMINANT, NCLASS_SCALAR, {determinant_row, nullptr}},
    {KIND_EIGENVALUE, NCLASS_SCALAR, {eigenvalue_row, nullptr}},
    {KIND_EIGENVECTOR, NCLASS_VECTOR, {eigenvector_row, nullptr}},
};

}  // namespace

int compute_von_mises() { return run_calc_command(VonMises); }
int compute_tresca() { return run_calc_command(Tresca); }
int compute_determinant() { return run_calc_command(Determinant); }
int compute_tensor() { return run_calc_command(Tensor); }
int compute_tensor_component() { return run_calc_command(Component); }
int compute_eigenvalue() { return run_calc_command(Eigenvalue); }
int compute_eigenvector() { return run_calc_command(Eigenvector); }
