// Node and element conversion of a variable's values on one part.
#include "model/convert.h"

#include <cstring>

#include "model/pvar.h"
#include "model/structured.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"

namespace {

constexpr int NODE_LIST_MAX = 20;      // nodes of the largest row (hexa20)
constexpr int LAST_NODAL_TYPE = Hex20; // n-sided elements give nothing to nodes

// Components a conversion reads and writes: a tensor's six symmetric positions only.
int used_components(int type) { return type == SCALAR ? 1 : type == VECTOR ? 3 : type == TENSOR ? 6 : 0; }

struct Conversion {
  PART* part;
  PVAR* src;
  PVAR* dst;
  FVAR* dst_var;
  int type;
  int comps;   // components used
  int stride;  // floats per value
  bool aware;  // the source may hold undefined values
};

// Looks up the part and both storages; false after a report.
bool setup(const char* func, int slot, int src, int dst, Conversion* c) {
  PART* p = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  FVAR* sv = vars_record(src);
  FVAR* dv = vars_record(dst);
  if (!p || !p->va || !sv || !dv) {
    CX_FAIL(CXE_CONDITION, func, "accessing invalid option");
    return false;
  }
  if (dv->type != sv->type) {
    CX_FAIL(CXE_CHECK, func, "Variable type mis-match");
    return false;
  }
  *c = {p, p->va[src], p->va[dst], dv, sv->type, used_components(sv->type), var_type_floats(sv->type), sv->undef != 0};
  return true;
}

// The storage holds values of the variable's type with room for every node (PER_NODE) or
// every element row of each type present (PER_ELEM), as its recorded capacities say.
bool storage_fits(int slot, const Conversion& c, const PVAR* pv, int location) {
  const PALLOC* pa = Palloc[slot];
  if (!pv || pv->vtype != c.type || !pa || !pa->num_nodes_va) return false;
  int v = pv->vindx;
  if (v < 0 || v >= Vsum.alloc) return false;
  if (location == PER_NODE) return pv->rn && pv->rn->v && pa->num_nodes_va[v] >= c.part->nnode + 1;
  if (!pv->re) return false;
  for (int t = 0; t < DEFINED_TYPES; ++t)
    if (c.part->ne[t] > 0 && pv->re->e[t] && pa->num_elems_va[t][v] < c.part->ne[t]) return false;
  return true;
}

void write_undef(float* value, int comps) {
  for (int k = 0; k < comps; ++k) value[k] = Undef_value;
}

// The node list of element e of type t, or null for a hidden cell. count gets the entries.
const int* element_nodes(int slot, const PART* p, int t, int e, int* buf, int* count) {
  if (p->structure) {
    if (t == Nsided || structured_cell_nodes(slot, t, e, buf, 0) != 1) return nullptr;
    *count = Conmany[t];
    return buf;
  }
  if (!p->ele_con[t]) return nullptr;
  const int32_t* row = p->ele_con[t][e];
  if (t == Nsided) {
    *count = row[0];
    return row + 1;
  }
  *count = Conmany[t];
  return row;
}

// Element to node, first pass: sums of the element values at every node of their rows, and the
// incidence counts.
template <int COMPS, int STRIDE>
void scatter_elems(int slot, const Conversion& c, float* out, float* count) {
  const PART* p = c.part;
  const int nnode = p->nnode;
  int buf[NODE_LIST_MAX];
  for (int t = 0; t <= LAST_NODAL_TYPE; ++t) {
    float** rows = c.src->re->e[t];
    if (p->ne[t] <= 0 || !rows) continue;
    for (int e = 0; e < p->ne[t]; ++e) {
      int nn = 0;
      const int* nodes = element_nodes(slot, p, t, e, buf, &nn);
      if (!nodes) continue;
      const float* val = rows[e];
      if (c.aware && val[0] == Undef_value) continue;
      for (int j = 0; j < nn; ++j) {
        int n = nodes[j];
        if (n < 1 || n > nnode) continue;   // a row naming no node of the part gives nothing
        float* o = out + static_cast<size_t>(n) * STRIDE;
        for (int k = 0; k < COMPS; ++k) o[k] += val[k];
        count[n] += 1.0f;
      }
    }
  }
}

// Node to element: the mean of each element's node values.
template <int COMPS, int STRIDE>
void gather_nodes(int slot, const Conversion& c) {
  const PART* p = c.part;
  const float* in = c.src->rn->v;
  int buf[NODE_LIST_MAX];
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    float** rows = c.dst->re->e[t];
    if (p->ne[t] <= 0 || !rows) continue;
    for (int e = 0; e < p->ne[t]; ++e) {
      int nn = 0;
      const int* nodes = element_nodes(slot, p, t, e, buf, &nn);
      if (!nodes) continue;
      float* o = rows[e];
      float sum[COMPS] = {};
      bool undefined = nn <= 0;
      for (int j = 0; j < nn; ++j) {
        int n = nodes[j];
        if (n < 1 || n > p->nnode) {
          undefined = true;   // a row naming no node of the part has no mean
          break;
        }
        const float* v = in + static_cast<size_t>(n) * STRIDE;
        if (c.aware && v[0] == Undef_value) {
          undefined = true;
          break;
        }
        for (int k = 0; k < COMPS; ++k) sum[k] += v[k];
      }
      if (undefined) {
        write_undef(o, COMPS);
        c.dst->undef = 1;
        if (!c.aware) c.dst_var->undef = 1;
        continue;
      }
      for (int k = 0; k < COMPS; ++k) o[k] = sum[k] / static_cast<float>(nn);
      c.dst->defined = 1;
    }
  }
}

}  // namespace

int pvar_nodal_from_elems_values(int slot, int src, int dst) {
  Conversion c;
  if (!setup("pvar_nodal_from_elems_values", slot, src, dst, &c)) return -1;
  if (c.comps == 0) return 1;
  if (!storage_fits(slot, c, c.src, PER_ELEM) || !storage_fits(slot, c, c.dst, PER_NODE)) {
    CX_FAIL(CXE_CONDITION, "pvar_nodal_from_elems_values", "No part variable per element to average");
    return -1;
  }
  const PART* p = c.part;
  const int nnode = p->nnode;
  if (temp_alloc(T_SCAL, nnode + 1, 0, 1) != 1) {
    CX_ERROR("pvar_nodal_from_elems_values", "Allocating T_SCAL");
    return -1;
  }
  float* count = TA.scal.p;
  float* out = c.dst->rn->v;
  for (int n = 1; n <= nnode; ++n)
    for (int k = 0; k < c.comps; ++k) out[n * c.stride + k] = 0.0f;

  switch (c.type) {
    case SCALAR: scatter_elems<1, 1>(slot, c, out, count); break;
    case VECTOR: scatter_elems<3, 3>(slot, c, out, count); break;
    default: scatter_elems<6, 9>(slot, c, out, count); break;
  }

  for (int n = 1; n <= nnode; ++n) {
    float* o = out + static_cast<size_t>(n) * c.stride;
    if (count[n] > 0.0f) {
      for (int k = 0; k < c.comps; ++k) o[k] /= count[n];
      c.dst->defined = 1;
    } else {
      // Also on the plain path: a node no element reaches has no mean.
      write_undef(o, c.comps);
      c.dst->undef = 1;
      c.dst_var->undef = 1;
    }
  }
  return 1;
}

int pvar_elems_from_nodes_values(int slot, int dst, int src) {
  Conversion c;
  if (!setup("pvar_elems_from_nodes_values", slot, src, dst, &c)) return -1;
  if (c.comps == 0) return 1;
  if (!storage_fits(slot, c, c.src, PER_NODE) || !storage_fits(slot, c, c.dst, PER_ELEM)) {
    CX_FAIL(CXE_CONDITION, "pvar_elems_from_nodes_values", "No part variable per node to average");
    return -1;
  }
  switch (c.type) {
    case SCALAR: gather_nodes<1, 1>(slot, c); break;
    case VECTOR: gather_nodes<3, 3>(slot, c); break;
    default: gather_nodes<6, 9>(slot, c); break;
  }
  return 1;
}

int pvar_ave_nodes_from_shared_elems(int slot, int v) {
  PART* p = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  PVAR* s = p && p->va && v >= 0 && v < Vsum.alloc ? p->va[v] : nullptr;
  if (!s || !s->re) {
    CX_FAIL(CXE_CONDITION, "pvar_ave_nodes_from_shared_elems", "No part variable per element to average");
    return -1;
  }
  if (inpvar_alloc(slot, 0, v, PER_NODE, 1) != 1) return -1;
  int rc = pvar_nodal_from_elems_values(slot, v, v);
  p->va[v]->vflags = static_cast<uint16_t>(p->va[v]->vflags | PV_AVERAGED);
  return rc;
}

int pvar_ave_elems_from_shared_nodes(int slot, int v) {
  PART* p = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  PVAR* s = p && p->va && v >= 0 && v < Vsum.alloc ? p->va[v] : nullptr;
  if (!s || !s->rn) {
    CX_FAIL(CXE_CONDITION, "pvar_ave_elems_from_shared_nodes", "No part variable per node to average");
    return -1;
  }
  if (inpvar_alloc(slot, 0, v, PER_ELEM, 1) != 1) return -1;
  int rc = pvar_elems_from_nodes_values(slot, v, v);
  p->va[v]->vflags = static_cast<uint16_t>(p->va[v]->vflags | PV_AVERAGED);
  return rc;
}
