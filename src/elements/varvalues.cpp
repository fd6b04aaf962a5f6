// Values at a point: weighted sums of stored node values, element values as held.
#include "elements/varvalues.h"

#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"

namespace {

constexpr int MAX_NODES = 20;   // hexa20
constexpr int TENSOR_STORED = 9;
// Stored tensor positions of the six symmetric components, in output order.
constexpr int Tensor_pick[6] = {0, 1, 2, 3, 4, 5};

struct Element {
  const PART* part;
  int slot;
  int elem;
  int type;
  int n;           // nodes with weights
  int nodes[MAX_NODES];
  bool have_nodes;
};

// The per-element rows of a variable's real or imaginary storage for the element, or null.
const float* element_row(const PVEL* pv, const Element& e) {
  if (!pv || !pv->e[e.type]) return nullptr;
  return pv->e[e.type][e.elem];
}

// floats: stored floats per value; comps/pick: which of them the output takes.
void one_entry(const Element& e, const double* w, int mask, int var, int floats, int comps, const int* pick,
               bool imaginary_out, float* out) {
  int total = imaginary_out ? 2 * comps : comps;
  for (int c = 0; c < total; ++c) out[c] = Undef_value;
  if (var == -1) return;
  int loc = -1;
  const PVAR* pv = nullptr;
  if (var_and_pvar_exists(e.part, var, &loc)) {
    pv = e.part->va[var];
  } else if (loc == PER_ENOD && e.part->va && var < Vsum.alloc && e.part->va[var] && e.part->va[var]->re &&
             e.part->va[var]->re->e[e.type]) {
    // Element-node values are held in the per-element rows.
    pv = e.part->va[var];
  }
  if (!pv || !(loc & mask)) return;
  bool cplx = imaginary_out && complex_var(var);
  for (int part = 0; part < (cplx ? 2 : 1); ++part) {
    float* o = out + part * comps;
    if (loc == PER_NODE) {
      const PVNO* vals = part ? pv->in : pv->rn;
      if (!vals || !vals->v || !e.have_nodes) continue;
      bool undefined = w[1] == Undef_value;
      if (comps == 1 && pick[0] == 0) {
        // A scalar: the same sum in a register.
        double sum = 0;
        for (int k = 0; k < e.n && !undefined; ++k) {
          const float v = vals->v[static_cast<size_t>(e.nodes[k]) * floats];
          undefined = v == Undef_value;
          sum += w[k + 1] * v;
        }
        if (!undefined) o[0] = static_cast<float>(sum);
        continue;
      }
      double sum[TENSOR_STORED] = {};
      for (int k = 0; k < e.n && !undefined; ++k) {
        const float* v = vals->v + static_cast<size_t>(e.nodes[k]) * floats;
        if (v[0] == Undef_value) {
          undefined = true;
          break;
        }
        for (int c = 0; c < comps; ++c) sum[c] += w[k + 1] * v[pick[c]];
      }
      if (!undefined)
        for (int c = 0; c < comps; ++c) o[c] = static_cast<float>(sum[c]);
    } else if (loc == PER_ELEM) {
      const float* v = element_row(part ? pv->ie : pv->re, e);
      if (!v || v[0] == Undef_value) continue;
      for (int c = 0; c < comps; ++c) o[c] = v[pick[c]];
    } else if (loc == PER_ENOD) {
      const float* v = element_row(part ? pv->ie : pv->re, e);
      if (!v) continue;
      double sum[TENSOR_STORED] = {};
      for (int j = 1; j <= e.n; ++j)
        for (int c = 0; c < comps; ++c) sum[c] += w[j] * v[j * floats + pick[c]];
      for (int c = 0; c < comps; ++c) o[c] = static_cast<float>(sum[c]);
    }
  }
}

}  // namespace

void get_var_values(int slot, int elem, int type, const double* weights, int mask, int nscal, const int* scal,
                    float* scal_out, int nvect, const int* vect, float* vect_out, int ntens, const int* tens,
                    float* tens_out) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  // no zeroing of the whole record: nodes are read only once have_nodes says they are all set
  Element e;
  e.have_nodes = false;
  e.part = Parts[slot];
  e.slot = slot;
  e.elem = elem;
  e.type = type;
  bool known = type >= Point && type <= Hex20 && elem >= 0;
  if (known && e.part->structure == 0) known = elem < e.part->ne[type] && e.part->ele_con[type];
  if (known && e.part->structure != 0) known = type == e.part->cell_type && elem < e.part->ncells;
  e.n = known ? Conmany[type] : 0;
  if (known && (mask & (PER_NODE | PER_ENOD))) {
    if (e.part->structure != 0) {
      e.have_nodes = structured_cell_nodes(slot, type, elem, e.nodes, 0) == 1;
    } else {
      e.have_nodes = true;
      for (int k = 0; k < e.n; ++k) e.nodes[k] = e.part->ele_con[type][elem][k];
    }
    for (int k = 0; k < e.n && e.have_nodes; ++k)
      if (e.nodes[k] < 1 || e.nodes[k] > e.part->nnode) e.have_nodes = false;
  }
  // An element the part does not hold gives undefined entries only.
  int use_mask = known ? mask : 0;
  static constexpr int Identity[3] = {0, 1, 2};
  for (int i = 0; i < nscal; ++i)
    one_entry(e, weights, use_mask, scal[i], 1, 1, Identity, true, scal_out + i * VALUES_SCALAR);
  for (int i = 0; i < nvect; ++i)
    one_entry(e, weights, use_mask, vect[i], 3, 3, Identity, true, vect_out + i * VALUES_VECTOR);
  for (int i = 0; i < ntens; ++i) {
    one_entry(e, weights, use_mask, tens[i], TENSOR_STORED, 6, Tensor_pick, false, tens_out + i * VALUES_TENSOR);
  }
}
