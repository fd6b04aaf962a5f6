// Element value of a variable: read once per element and component by every per-element loop of
// the calculator, so it allocates nothing (a structured cell's nodes go into a local buffer).
#include <cerrno>

#include "calc/nvctime.h"
#include "calc/pfunc.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"


namespace {

constexpr const char* PARSE_SRC = "parse";
constexpr int CELL_NODES_MAX = 8;  // hexa8 cell

const char* blanked_detail(int kind) {
  switch (kind) {
    case EV_SCALAR: return "Loading invalid iblanked element node indices for SCALAR";
    case EV_VECTOR: return "Loading invalid iblanked element node indices for VECTOR";
    case EV_COORDS: return "Loading invalid iblanked element node indices for COORDS";
    case EV_TENSOR: return "Loading invalid iblanked element node indices for TENSOR";
    case EV_SCALAR_AT_STEP: return "Loading invalid ibanked element node indices for SCALAR_TIME";
    default: return "Loading invalid iblanked element node indices for VECTOR_TIME";
  }
}

// EV_SCALAR only warns, while the other kinds report an error with errno. Either way the result is
// 0, not Undef_value, so Cx_err is what tells it from a real 0.
float blanked(int kind) {
  Cx_err = CXE_BLANKED;
  if (kind == EV_SCALAR)
    cx_report_warning("parse_get_elem_var_value", PARSE_SRC, __LINE__, blanked_detail(kind));
  else
    cx_report_error("parse_get_elem_var_value", PARSE_SRC, __LINE__, blanked_detail(kind), errno);
  return 0.0f;
}

int floats_of(int kind) { return kind == EV_SCALAR ? 1 : kind == EV_VECTOR ? 3 : 9; }

// A missing value reads as 0, which then counts in a nodal mean like a real one.
float at_step(int slot, int part_slot, int index, int type, int component) {
  float value = 0.0f;
  if (nvc_pointer_getvalue(slot, part_slot, index, type, component, &value) == NVC_NO_VALUE) return 0.0f;
  return value;
}

}  // namespace

// Returns -1 for a null pv, a temporary index outside TPV or a variable with no record. vindx
// indexes TPV for temporaries and is a variable number otherwise.
int pvar_location(const PVAR* pv) {
  if (!pv) return -1;
  if (pv->vflags & PV_TEMPORARY) return pv->vindx >= 0 && pv->vindx < Max_t_pvar_alloc ? TPV[pv->vindx].vloc : -1;
  const FVAR* f = vars_record(pv->vindx);
  return f ? static_cast<int>(f->vref) : -1;
}

float parse_get_elem_var_value(PART* part, PVAR* pv, int element, int type, int component, int kind) {
  if (kind == EV_ZERO || !part || type < 0 || type >= DEFINED_TYPES || element < 0) return 0.0f;
  int slot = valid_part_number(part->gui_part_num) ? Part_cross[part->gui_part_num] : -1;
  if (slot < 0) return 0.0f;
  bool step_kind = kind == EV_SCALAR_AT_STEP || kind == EV_VECTOR_AT_STEP;
  int loc = PER_NODE;
  if (step_kind) {
    // For the at-step kinds vindx is a position in Num_array, which holds the variable number, so
    // it gets its own range test and pvar_location does not apply.
    if (!pv || !Num_array || pv->vindx < 0 || pv->vindx >= Nvc_count) return 0.0f;
    const FVAR* f = vars_record(Num_array[pv->vindx]);
    loc = f ? static_cast<int>(f->vref) : PER_NODE;
  } else if (kind != EV_COORDS) {
    // EV_COORDS bypasses this test and works with a null pv, as it reads only the part's
    // coordinates.
    if (!pv) return 0.0f;
    loc = pvar_location(pv);
  }
  int comp = kind == EV_SCALAR || kind == EV_SCALAR_AT_STEP ? 0 : component;
  // Values stored per element are returned as they are, without averaging; what follows this block
  // takes a mean over the element's nodes.
  if (loc == PER_ELEM && kind != EV_COORDS) {
    if (step_kind) return at_step(pv->vindx, slot, element, type, comp);
    if (!pv->re || !pv->re->e[type]) return 0.0f;
    return pv->re->e[type][element][comp];
  }
  int buffer[CELL_NODES_MAX];
  int n = 0;
  int* nodes = nullptr;
  if (get_element_nodes(slot, type, element, buffer, &n, &nodes) == -1) return blanked(kind);
  // An empty node list gives 0 and keeps the means below from dividing by zero.
  if (n <= 0 || !nodes) return 0.0f;
  float sum = 0.0f;
  if (kind == EV_COORDS) {
    if (!part->coords || component < 0 || component > 2) return 0.0f;
    const float* c = part->coords[component];
    for (int i = 0; i < n; ++i) sum += c[nodes[i]];
    return sum / static_cast<float>(n);
  }
  if (step_kind) {
    for (int i = 0; i < n; ++i) {
      float v = at_step(pv->vindx, slot, nodes[i], type, comp);
      // One undefined node makes the whole element undefined; adding the marker to the sum would
      // give a meaningless mean.
      if (v == Undef_value) return Undef_value;
      sum += v;
    }
    return sum / static_cast<float>(n);
  }
  if (!pv->rn || !pv->rn->v) return 0.0f;
  const int stride = floats_of(kind);
  const float* values = pv->rn->v;
  for (int i = 0; i < n; ++i) {
    // Components lie together per node: for a vector, component 2 of node 5 is entry 3 * 5 + 2 =
    // 17.
    float v = values[stride * nodes[i] + comp];
    if (v == Undef_value) return Undef_value;
    sum += v;
  }
  return sum / static_cast<float>(n);
}
