// Copying a section buffer into one part's storage of a variable: through the part's node map,
// the block's cell map or cyclically over the originals of a periodic frame, and turning the
// vectors of periodic instance copies.
#include <cstring>

#include "calc/compval.h"
#include "derived/devsurf.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/varfile.h"
#include "server/errors.h"

namespace {

const char* const FN_LOAD = "load_fvar_inpvar";
constexpr int V0 = 0, V1 = 1, V2 = 2;
constexpr int T11 = 0, T23 = 5;

int fail(int code, const char* fn, const char* detail) {
  CX_FAIL(code, fn, detail);
  return Cx_err;
}

// Cells of the part's file block as the cell map reads them; -1 when the format does not say.
long long block_cells(const PART* p) {
  int d[3] = {1, 1, 1};
  if (Data_format == DF_CASE || Data_format == DF_USERD) {
    if (pbuild_block_dims(p->file_seq_num, &d[0], &d[1], &d[2]) != 1) return -1;
  } else if (Data_format == DF_PLOT3D || Data_format == DF_ESTET) {
    int b = p->file_seq_num;
    if (b < 1 || b > Num_blocks || !Idim || !Jdim || !Kdim) return -1;
    d[0] = Idim[b - 1];
    d[1] = Jdim[b - 1];
    d[2] = Kdim[b - 1];
  } else {
    return -1;
  }
  long long cells = 1;
  for (int k : d) cells *= k > 1 ? k - 1 : 1;
  return cells;
}

// Every part node maps to a value that was read; *identity tells a map of node i to value i.
// The map is folded four entries at a time without an early exit: the check runs at memory speed.
bool map_within(const PART* p, int nvalues, bool* identity) {
  *identity = false;
  if (!p->fnode_map) return false;
  // four lanes at a time in a vector register (the compilers' vector extension)
  typedef uint32_t Lanes __attribute__((vector_size(16)));
  const uint32_t n = nvalues > 0 ? static_cast<uint32_t>(nvalues) : 0u;
  const int32_t* m = p->fnode_map;
  const Lanes one = {1u, 1u, 1u, 1u}, limit = {n, n, n, n}, step = {4u, 4u, 4u, 4u};
  Lanes bad_lanes = {0u, 0u, 0u, 0u}, moved_lanes = {0u, 0u, 0u, 0u};
  Lanes index = {1u, 2u, 3u, 4u};
  int i = 1;
  for (; i + 3 <= p->nnode; i += 4) {
    Lanes g;
    memcpy(&g, m + i, sizeof g);
    bad_lanes |= (g - one) >= limit;  // all ones where outside
    moved_lanes |= g ^ index;
    index += step;
  }
  uint32_t bad = 0, moved = 0;
  for (int k = 0; k < 4; ++k) {
    bad |= bad_lanes[k];
    moved |= moved_lanes[k];
  }
  for (; i <= p->nnode; ++i) {
    bad |= static_cast<uint32_t>(m[i]) - 1u >= n;
    moved |= static_cast<uint32_t>(m[i]) ^ static_cast<uint32_t>(i);
  }
  *identity = moved == 0;
  return bad == 0;
}

inline void copy_together(float* o, const float* buf, int64_t j, int type, int c) {
  if (type == SCALAR) {
    o[0] = buf[j];
  } else if (type == VECTOR) {
    o[V0] = buf[3 * j + V0];
    o[V1] = buf[3 * j + V1];
    o[V2] = buf[3 * j + V2];
  } else {
    for (int t = T11; t <= T23; ++t) o[t] = buf[c * j + t];
  }
}

// Freshly loaded per-node vectors of a developed surface into its developed frame, by the
// projection, a-line, origin and axis of its definition.
int map_developed_vectors(PART* part, int var) {
  const int client = part->gui_part_num;
  const CPART_DEF* d = valid_part_number(client) ? How_computed_parts[client] : nullptr;
  if (!d || d->w[0] != DEVSURF_PART_KIND || Part_cross[client] < 0) return Cx_err;
  const int type = d->w[4];
  float origin[3], axis[3];
  for (int k = 0; k < 3; ++k) {
    origin[k] = cpart_float(d, 21 + k);
    axis[k] = cpart_float(d, 24 + k);
  }
  int aline = 0;
  if (type == PROJ_M_THETA) {
    const int ac = d->w[5];
    aline = valid_part_number(ac) ? Part_cross[ac] : -1;
    if (aline < 0 || store_aline_coords(aline, origin, axis) != 1) return Cx_err;
    store_aline_dirvec(aline);
  }
  return mapv_rev2plane(var, Part_cross[client], aline, type, origin, axis);
}

void turn(float* xyz, const double* m) {
  double x = xyz[0], y = xyz[1], z = xyz[2];
  xyz[0] = static_cast<float>(x * m[0] + y * m[4] + z * m[8]);
  xyz[1] = static_cast<float>(x * m[1] + y * m[5] + z * m[9]);
  xyz[2] = static_cast<float>(x * m[2] + y * m[6] + z * m[10]);
}

}  // namespace

int load_fvar_inpvar(PART* part, int var, int imag, int slot, int comp, const float* buf, int nvalues) {
  const FVAR* v = vars_record(var);
  if (!part || !v || !buf || !valid_part_number(part->gui_part_num))
    return fail(CXE_CONDITION, FN_LOAD, "accessing invalid option");
  const int ps = Part_cross[part->gui_part_num];
  if (ps < 0 || Parts[ps] != part) return fail(CXE_CONDITION, FN_LOAD, "accessing invalid option");
  const int loc = static_cast<int>(v->vref);
  const int type = v->type;
  const int s = var_type_floats(type);
  const int c = fvar_values_per_value(type);
  if (loc != PER_NODE && loc != PER_ELEM) return fail(CXE_UNDEF_TERM, FN_LOAD, "Unsupported variable reference option");
  if (loc == PER_ELEM && (slot < 0 || slot >= DEFINED_TYPES)) return fail(CXE_CONDITION, FN_LOAD, "accessing invalid option");

  // values read straight into this part's storage are in place already
  if (PVAR* pv0 = part->va ? part->va[var] : nullptr; loc == PER_NODE && comp < 0 && pv0) {
    PVNO* arr = imag ? pv0->in : pv0->rn;
    if (arr && arr->v == buf) {
      pv0->vflags &= static_cast<uint16_t>(~PV_AVERAGED);
      return Cx_err;
    }
  }
  // Every map is checked before anything is written, so a refused part keeps what it held.
  const int nm = check_node_map(ps);
  bool use_map = false;
  if (loc == PER_NODE) {
    use_map = comp >= 0 ? nm != 0 : (part->node_map_flag && (Data_format != DF_ESTET || nm != 0));
    bool identity = false;
    if (use_map ? !map_within(part, nvalues, &identity) : part->nnode > nvalues) return -1;
    if (identity) use_map = false;
  } else if (comp >= 0 && nm != 0) {
    long long cells = block_cells(part);
    if (cells < 0 || cells > nvalues || !part->fnode_map) return -1;
  } else if (comp >= 0) {
    if (part->ne[slot] > nvalues) return -1;
  } else if (part->pframe_num) {
    const ORIG* o = Origs[ps];
    if (part->ne[slot] > 0 && (!o || o->ne[slot] <= 0 || o->ne[slot] > nvalues)) return -1;
  } else if (part->ne[slot] > nvalues) {
    return -1;
  }

  if (comp <= 0 && inpvar_alloc(ps, 0, var, loc, 0) != 1) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating part[%d] variable[%d]", ps, var);
    CX_FAIL(CXE_MEMORY, FN_LOAD, Cx_err_msg);
    return Cx_err;
  }
  PVAR* pv = part->va ? part->va[var] : nullptr;
  if (!pv) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating part[%d] variable[%d]", ps, var);
    CX_FAIL(CXE_MEMORY, FN_LOAD, Cx_err_msg);
    return Cx_err;
  }
  pv->vflags &= static_cast<uint16_t>(~PV_AVERAGED);

  if (loc == PER_NODE) {
    PVNO* arr = imag ? pv->in : pv->rn;
    if (!arr || !arr->v) return fail(CXE_MEMORY, FN_LOAD, "Part variable arrays missing");
    float* out = arr->v;
    const int32_t* map = part->fnode_map;
    if (type == SCALAR && (comp <= 0)) {
      // the common case in one tight loop
      if (use_map)
        for (int i = 1; i <= part->nnode; ++i) out[i] = buf[map[i]];
      else
        memcpy(out + 1, buf + 1, static_cast<size_t>(part->nnode) * sizeof(float));
      return Cx_err;
    }
    for (int i = 1; i <= part->nnode; ++i) {
      const int64_t j = use_map ? part->fnode_map[i] : i;
      float* o = out + static_cast<int64_t>(i) * s;
      if (comp >= 0) {
        if (comp < s) o[comp] = buf[j];
      } else {
        copy_together(o, buf, j, type, c);
      }
    }
    return Cx_err;
  }

  PVEL* el = imag ? pv->ie : pv->re;
  if (!el) return fail(CXE_MEMORY, FN_LOAD, "Part variable arrays missing");
  if (comp >= 0 && nm != 0) {
    const int ct = part->cell_type;
    if (ct < 0 || ct >= DEFINED_TYPES || !el->e[ct]) return Cx_err;
    for (int e = 0; e < part->ne[ct]; ++e)
      if (comp < s) el->e[ct][e][comp] = fblock_elem_map(part, e, buf);
    return Cx_err;
  }
  float** rows = el->e[slot];
  if (!rows) return Cx_err;
  const int orig = part->pframe_num && Origs[ps] ? Origs[ps]->ne[slot] : 0;
  for (int e = 0; e < part->ne[slot]; ++e) {
    float* o = rows[e];
    if (comp >= 0) {
      if (comp < s) o[comp] = buf[e + 1];
      continue;
    }
    const int64_t j = (orig > 0 ? e % orig : e) + 1;
    copy_together(o, buf, j, type, c);
  }
  return Cx_err;
}

bool part_nodes_in_file_order(const PART* part, int nvalues) {
  if (!part || !valid_part_number(part->gui_part_num) || Part_cross[part->gui_part_num] < 0) return false;
  if (part->nnode > nvalues) return false;
  if (!part->node_map_flag) return true;
  if (Data_format == DF_ESTET && check_node_map(Part_cross[part->gui_part_num]) == 0) return true;
  bool identity = false;
  return map_within(part, nvalues, &identity) && identity;
}

int transform_fvar_vectors(PART* part, int var, int imag) {
  const FVAR* v = vars_record(var);
  if (!part || !v || v->type != VECTOR) return Cx_err;
  PVAR* pv = part->va ? part->va[var] : nullptr;
  if (!pv) return Cx_err;
  // an instance copy turns its vectors by the rotation of its transform; a translation moves
  // points, never directions
  const bool instance = part->pframe_num && part->pframe_instance;
  const double* m = part->pframe_matrix;
  if (v->vref == PER_NODE) {
    PVNO* arr = imag ? pv->in : pv->rn;
    if (!arr || !arr->v) return Cx_err;
    if (instance)
      for (int i = 1; i <= part->nnode; ++i) turn(arr->v + 3 * static_cast<int64_t>(i), m);
    if (part->part_kind == DEVSURF_PART_KIND && !imag) return map_developed_vectors(part, var);
    return Cx_err;
  }
  if (!instance) return Cx_err;
  PVEL* el = imag ? pv->ie : pv->re;
  if (!el) return Cx_err;
  for (int t = 0; t < DEFINED_TYPES - 1; ++t) {
    if (!el->e[t]) continue;
    for (int e = 0; e < part->ne[t]; ++e) turn(el->e[t][e], m);
  }
  return Cx_err;
}
