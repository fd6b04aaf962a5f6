// Math expression evaluation: constant operands once per evaluation, the other operands per node
// or element, the instruction list over the register file, and the re-evaluation of stored
// expressions.
//
// Per-node parts go through a block pass: the operands of a block of nodes are loaded into one
// row per register, then each instruction sweeps its rows. The per-element arithmetic is the same
// inline code the node-by-node pass runs, so values and flags agree exactly; what changes is that
// the opcode dispatch and the storage lookups happen once per block instead of once per node. An
// instruction list that reads a register before it is written in the same node (only possible in a
// corrupted record) falls back to the node-by-node pass.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "calc/parse.h"
#include "calc/parse_seams.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/widelanes.h"

float Math_registers[MATH_MAX_REGS];
int Math_register_var[MATH_MAX_REGS];

namespace {

constexpr int LOC_NODE = 4;
constexpr int LOC_ELEM = 1;
constexpr int BLOCK_NODES = 256;   // nodes per block of the block pass (rows stay in cache)
constexpr int ELEM_KIND_SCALAR = 0;
constexpr int ELEM_KIND_VECTOR = 1;
constexpr int ELEM_KIND_COORDS = 2;
constexpr int ELEM_KIND_SCALAR_STEP = 10;
constexpr int ELEM_KIND_VECTOR_STEP = 11;
constexpr int MAX_ELEM_NODES = 8;  // node buffer of a structured cell

bool valid_reg(int r) { return r >= 0 && r < MATH_MAX_REGS; }

PART* part_of(int slot) {
  if (slot < 0 || slot >= MAXPART1) return nullptr;
  return Parts[slot];
}

// Storage of variable v on the part when it holds values of the given type.
PVAR* storage_of(const PART* p, int v, int type) {
  if (!p || !p->va || v < 0 || v >= pvar_vars_capacity()) return nullptr;
  PVAR* pv = p->va[v];
  if (!pv || pv->vtype != type) return nullptr;
  return pv;
}

// Per-node values of v on the part with room for every node, or null.
const float* node_array(int slot, int v, int type) {
  const PART* p = part_of(slot);
  PVAR* pv = storage_of(p, v, type);
  if (!pv || !pv->rn || !pv->rn->v) return nullptr;
  const PALLOC* pa = slot < MAXPART1 ? Palloc[slot] : nullptr;
  if (!pa || !pa->num_nodes_va || pa->num_nodes_va[v] < p->nnode + 1) return nullptr;
  return pv->rn->v;
}

// Per-element row array of type t of v, with room for every element of the type, or null.
float* const* elem_rows(int slot, int v, int type, int t) {
  const PART* p = part_of(slot);
  PVAR* pv = storage_of(p, v, type);
  if (!pv || !pv->re || !pv->re->e[t]) return nullptr;
  const PALLOC* pa = Palloc[slot];
  if (!pa || !pa->num_elems_va[t] || !pa->num_enods_va[t]) return nullptr;
  if (pa->num_elems_va[t][v] < p->ne[t] || pa->num_enods_va[t][v] < 1) return nullptr;  // columns count values
  return pv->re->e[t];
}

int var_location(int v) {
  const FVAR* rec = vars_record(v);
  return rec ? static_cast<int>(rec->vref) : -1;
}

// Mean over an element's nodes of what `node_value` gives; the first undefined node makes the
// result undefined. A blanked cell gives 0.
template <class F>
float element_node_mean(int slot, int t, int row, bool check_undef, F node_value) {
  int buffer[MAX_ELEM_NODES];
  int count = 0;
  int* nodes = nullptr;
  if (get_element_nodes(slot, t, row, buffer, &count, &nodes) != 1 || count <= 0) return 0.0f;
  const float undef = Undef_value;
  float sum = 0.0f;
  for (int k = 0; k < count; ++k) {
    float x = node_value(nodes[k]);
    if (check_undef && x == undef) return undef;
    sum += x;
  }
  return sum / static_cast<float>(count);
}

// Value-at-step slot of a step-table entry, -1 when the entry is out of its table.
int step_slot(int table, int entry) {
  if (entry < 0 || entry >= Math_step_num[table] || entry >= MATH_STEP_ENTRIES) return -1;
  return Math_step_tbl[table][2][entry];
}
int step_var(int table, int entry) {
  if (entry < 0 || entry >= Math_step_num[table] || entry >= MATH_STEP_ENTRIES) return -1;
  return Math_step_tbl[table][0][entry];
}

float step_value(int nvc_slot, int part_slot, int index, int t, int comp) {
  float value = 0.0f;
  if (nvc_slot >= 0) nvc_pointer_getvalue(nvc_slot, part_slot, index, t, comp, &value);
  return value;
}

// One component of a variable (or the coordinates: v = 0 with kind 2) at an element.
float element_value(int slot, int t, int row, int v, int comp, int kind) {
  PART* p = part_of(slot);
  if (!p) return Undef_value;
  if (kind == ELEM_KIND_COORDS)
    return element_node_mean(slot, t, row, false, [&](int n) { return p->coords[comp][n]; });
  int type = kind == ELEM_KIND_SCALAR ? SCALAR : VECTOR;
  PVAR* pv = storage_of(p, v, type);
  if (!pv) return Undef_value;
  return parse_get_elem_var_value(p, pv, row, t, comp, kind);
}

// A variable at another step at an element, through its value-at-step slot.
float element_step_value(int slot, int t, int row, int nvc_slot, int comp, int kind) {
  PART* p = part_of(slot);
  if (!p || nvc_slot < 0) return 0.0f;
  PVAR carrier{};
  carrier.vindx = nvc_slot;
  return parse_get_elem_var_value(p, &carrier, row, t, comp, kind);
}

// ---- Instruction arithmetic, shared by both passes ----------------------------------------------

// A double result stored as a float; anything not finite is undefined.
inline float finish(double d, float undef, bool* bad) {
  float f = static_cast<float>(d);
  if (!std::isfinite(f)) {
    *bad = true;
    return undef;
  }
  return f;
}

inline float unary_op(int opcode, float a, float undef, bool* bad, bool* unknown) {
  if (a == undef) {
    *bad = true;
    return undef;
  }
  double x = a;
  switch (opcode) {
    case MOP_SQRT:
      if (x < 0.0) break;
      return finish(std::sqrt(x), undef, bad);
    case MOP_SIN: return finish(std::sin(x), undef, bad);
    case MOP_COS: return finish(std::cos(x), undef, bad);
    case MOP_TAN: return finish(std::tan(x), undef, bad);
    case MOP_ASIN:
      if (std::fabs(x) > 1.0) break;
      return finish(std::asin(x), undef, bad);
    case MOP_ACOS:
      if (std::fabs(x) > 1.0) break;
      return finish(std::acos(x), undef, bad);
    case MOP_ATAN: return finish(std::atan(x), undef, bad);
    case MOP_ABS: return finish(std::fabs(x), undef, bad);
    case MOP_EXP: return finish(std::exp(x), undef, bad);
    case MOP_SUBTRACT: return finish(-x, undef, bad);
    case MOP_LOG:
      if (x <= 0.0) break;
      return finish(std::log(x), undef, bad);
    case MOP_LOG10:
      if (x <= 0.0) break;
      return finish(std::log10(x), undef, bad);
    default:
      *unknown = true;
      return a;
  }
  *bad = true;
  return undef;
}

inline float binary_op(int opcode, float a, float b, float undef, bool* bad, bool* unknown) {
  if (a == undef || b == undef) {
    *bad = true;
    return undef;
  }
  double x = a, y = b;
  switch (opcode) {
    case MOP_POWER:
      if (x < 0.0 && std::fabs(y) < 1.0) break;
      return finish(std::pow(x, y), undef, bad);
    case MOP_MULTIPLY: return finish(x * y, undef, bad);
    case MOP_DIVIDE:
      if (y == 0.0) break;
      return finish(x / y, undef, bad);
    case MOP_ADD: return finish(x + y, undef, bad);
    case MOP_SUBTRACT: return finish(x - y, undef, bad);
    default:
      *unknown = true;
      return a;
  }
  *bad = true;
  return undef;
}

bool is_vector_opcode(int opcode) { return opcode == MOP_CROSS || opcode == MOP_DOT || opcode == MOP_RMS; }

// Three components of the vector behind a register at a node or element: a vector variable's
// current storage, or the coordinates for variable 0. False when the part holds none.
bool read_vector(int slot, int index, int t, int location, int reg, float out[3]) {
  PART* p = part_of(slot);
  if (!p || !valid_reg(reg)) return false;
  int v = Math_register_var[reg];
  if (location == LOC_NODE) {
    if (index < 1 || index > p->nnode) return false;
    if (v == 0) {
      if (!p->coords) return false;
      for (int c = 0; c < 3; ++c) out[c] = p->coords[c][index];
      return true;
    }
    const float* a = node_array(slot, v, VECTOR);
    if (!a) return false;
    for (int c = 0; c < 3; ++c) out[c] = a[3 * index + c];
    return true;
  }
  if (v != 0 && !storage_of(p, v, VECTOR)) return false;
  for (int c = 0; c < 3; ++c) out[c] = element_value(slot, t, index, v, c, v == 0 ? ELEM_KIND_COORDS : ELEM_KIND_VECTOR);
  return true;
}

float vector_op(const MATH_INSTR& in, int slot, int index, int comp, int t, int location, float undef, bool* bad) {
  float a[3], b[3];
  if (!read_vector(slot, index, t, location, in.op1, a) ||
      (in.opcode == MOP_CROSS || in.opcode == MOP_DOT ? !read_vector(slot, index, t, location, in.op2, b) : false)) {
    *bad = true;
    return undef;
  }
  if (in.opcode == MOP_CROSS) {
    int c1 = (comp + 1) % 3, c2 = (comp + 2) % 3;
    if (a[c1] == undef || a[c2] == undef || b[c1] == undef || b[c2] == undef) {
      *bad = true;
      return undef;
    }
    return finish(static_cast<double>(a[c1]) * b[c2] - static_cast<double>(a[c2]) * b[c1], undef, bad);
  }
  if (in.opcode == MOP_DOT) {
    if (a[0] == undef || b[0] == undef) {
      *bad = true;
      return undef;
    }
    if (comp != 0) return 0.0f;
    return finish(static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2],
                  undef, bad);
  }
  if (a[0] == undef) {
    *bad = true;
    return undef;
  }
  if (comp != 0) return 0.0f;
  double s = static_cast<double>(a[0]) * a[0] + static_cast<double>(a[1]) * a[1] + static_cast<double>(a[2]) * a[2];
  return finish(std::sqrt(s), undef, bad);
}

bool instr_ok(const MATH_INSTR* in) {
  return in && valid_reg(in->op1) && valid_reg(in->op2) && valid_reg(in->result) && (in->nops == 1 || in->nops == 2);
}

// ---- Operand loading ---------------------------------------------------------------------------

// Value of one current-step operand at a node or element for the component being evaluated.
float operand_value(const MATH_OPERAND& op, int slot, int index, int comp, int t, int location) {
  PART* p = part_of(slot);
  if (!p) return Undef_value;
  int c = op.cls == VECTOR ? comp : op.comp;
  if (c < 0 || c > 2) c = 0;
  switch (op.kind) {
    case MKIND_SCALAR:
      if (location == LOC_NODE) {
        const float* a = node_array(slot, op.var, SCALAR);
        return a && index >= 1 && index <= p->nnode ? a[index] : Undef_value;
      }
      return element_value(slot, t, index, op.var, 0, ELEM_KIND_SCALAR);
    case MKIND_VECTOR:
      if (location == LOC_NODE) {
        const float* a = node_array(slot, op.var, VECTOR);
        return a && index >= 1 && index <= p->nnode ? a[3 * index + c] : Undef_value;
      }
      return element_value(slot, t, index, op.var, c, ELEM_KIND_VECTOR);
    case MKIND_COORDS:
      if (location == LOC_NODE) return p->coords && index >= 1 && index <= p->nnode ? p->coords[c][index] : Undef_value;
      return element_value(slot, t, index, 0, c, ELEM_KIND_COORDS);
    case MKIND_SCALAR_STEP:
    case MKIND_VECTOR_STEP: {
      int table = op.kind == MKIND_SCALAR_STEP ? MSTEP_SCALAR : MSTEP_VECTOR;
      int nvc = step_slot(table, op.var);
      if (location == LOC_NODE) return step_value(nvc, slot, index, 0, op.kind == MKIND_SCALAR_STEP ? 0 : c);
      return element_step_value(slot, t, index, nvc, op.kind == MKIND_SCALAR_STEP ? 0 : c,
                                op.kind == MKIND_SCALAR_STEP ? ELEM_KIND_SCALAR_STEP : ELEM_KIND_VECTOR_STEP);
    }
    default:
      return Undef_value;
  }
}

bool per_point_operand(const MATH_OPERAND* op) { return op && op->cls != CONSTANT && valid_reg(op->reg); }

// Variable number an operand names, through the step table for the step kinds; -1 none.
int operand_variable(const MATH_OPERAND& op) {
  switch (op.kind) {
    case MKIND_SCALAR:
    case MKIND_VECTOR:
    case MKIND_CONSTANT: return op.var;
    case MKIND_SCALAR_STEP: return step_var(MSTEP_SCALAR, op.var);
    case MKIND_VECTOR_STEP: return step_var(MSTEP_VECTOR, op.var);
    case MKIND_CONSTANT_STEP: return step_var(MSTEP_CONSTANT, op.var);
    default: return -1;
  }
}

bool has_current_step(int v) { return get_tspan_cur_step(v, 0) != Undef_value; }

// Label lookups on one part.
bool find_node_label(int slot, int label, int* node) {
  int s = slot, found = LABEL_ONE_PART;
  external_to_internal_node_num(label, &s, node, &found);
  return found == 1;
}
bool find_elem_label(int slot, int label, int* t, int* row) {
  int s = slot, found = LABEL_ONE_PART;
  external_to_internal_elem_num(label, &s, t, row, &found);
  return found == 1;
}

// Value of a labelled operand on the first listed part that carries the label.
bool label_value(const MATH_OPERAND& op, int n, const int* ids, float* value) {
  int v = operand_variable(op);
  for (int k = 0; k < n && ids; ++k) {
    if (!valid_part_number(ids[k])) continue;
    int slot = Part_cross[ids[k]];
    if (slot < 0 || !part_of(slot)) continue;
    const PART* p = Parts[slot];
    bool per_elem = op.kind != MKIND_COORDS && var_location(v) == LOC_ELEM;
    int node = 0, t = 0, row = 0;
    if (per_elem ? !find_elem_label(slot, op.label, &t, &row) : !find_node_label(slot, op.label, &node)) continue;
    int c = op.kind == MKIND_SCALAR || op.kind == MKIND_SCALAR_STEP ? 0 : op.comp;
    if (c < 0 || c > 2) c = 0;
    switch (op.kind) {
      case MKIND_COORDS:
        *value = p->coords ? p->coords[c][node] : Undef_value;
        return true;
      case MKIND_SCALAR_STEP:
      case MKIND_VECTOR_STEP: {
        int nvc = step_slot(op.kind == MKIND_SCALAR_STEP ? MSTEP_SCALAR : MSTEP_VECTOR, op.var);
        *value = per_elem ? step_value(nvc, slot, row, t, c) : step_value(nvc, slot, node, 0, c);
        return true;
      }
      default: {
        int type = op.kind == MKIND_SCALAR ? SCALAR : VECTOR;
        int stride = var_type_floats(type);
        if (per_elem) {
          float* const* rows = elem_rows(slot, v, type, t);
          *value = rows ? rows[row][c] : Undef_value;
        } else {
          const float* a = node_array(slot, v, type);
          *value = a ? a[stride * node + c] : Undef_value;
        }
        return true;
      }
    }
  }
  return false;
}

float constant_variable_value(int v) {
  const FVAR* rec = vars_record(v);
  if (rec->origin == VORIG_COMPUTED) {
    const MathNcvDef* def = math_ncv_def(v);
    if (def) return def->const_value;
    NCV_error_occured = 1;
    return Undef_value;
  }
  if (rec->meas.r_info && rec->meas.r) return rec->meas.r->vc_val;
  if (rec->modl.r) return rec->modl.r->vc_val;
  NCV_error_occured = 1;
  return Undef_value;
}

}  // namespace

int load_constant_operands(int n, const int* client_part_ids) {
  for (int k = 0; k < Math_operand_num && k < MATH_MAX_OPERAND; ++k) {
    const MATH_OPERAND* op = Math_operand_tbl[k];
    if (!op || !valid_reg(op->reg)) continue;
    Math_register_var[op->reg] = op->var;
    int v = operand_variable(*op);
    bool names_variable = op->kind == MKIND_SCALAR || op->kind == MKIND_VECTOR || op->kind == MKIND_SCALAR_STEP ||
                          op->kind == MKIND_VECTOR_STEP;
    if (names_variable && !has_current_step(v)) return 8;
    if (op->cls != CONSTANT) continue;
    float& reg = Math_registers[op->reg];
    switch (op->kind) {
      case MKIND_NUMBER:
        reg = op->number;
        break;
      case MKIND_CONSTANT: {
        const FVAR* rec = vars_record(v);
        if (!rec || !rec->used || rec->type != CONSTANT) {
          // The constant was deleted since the expression was compiled.
          reg = Undef_value;
          NCV_error_occured = 1;
          break;
        }
        if (!has_current_step(v)) return 8;
        reg = constant_variable_value(v);
        break;
      }
      case MKIND_CONSTANT_STEP:
        if (v < 0 || !has_current_step(v)) return 8;
        reg = step_value(step_slot(MSTEP_CONSTANT, op->var), 0, 0, 0, 0);
        break;
      case MKIND_COORDS:
        if (!has_current_step(-1)) return 8;
        if (!label_value(*op, n, client_part_ids, &reg)) return 12;
        break;
      case MKIND_SCALAR:
      case MKIND_SCALAR_STEP:
        if (!label_value(*op, n, client_part_ids, &reg)) return 10;
        break;
      case MKIND_VECTOR:
      case MKIND_VECTOR_STEP:
        if (!label_value(*op, n, client_part_ids, &reg)) return 11;
        break;
      default:
        break;
    }
  }
  return 0;
}

void load_operands_at(int slot, int index, int component, int element_type, int location) {
  for (int k = 0; k < Math_operand_num && k < MATH_MAX_OPERAND; ++k) {
    const MATH_OPERAND* op = Math_operand_tbl[k];
    if (!per_point_operand(op)) continue;
    Math_register_var[op->reg] = op->var;
    Math_registers[op->reg] = operand_value(*op, slot, index, component, element_type, location);
  }
}

int execute_instructs(int slot, int index, int component, int element_type, int location) {
  const float undef = Undef_value;
  int status = 0;
  for (int k = 0; k < Math_instruct_num && k < MATH_MAX_INSTR; ++k) {
    const MATH_INSTR* in = Math_instruct_tbl[k];
    if (!instr_ok(in)) {
      status = 13;
      continue;
    }
    bool bad = false, unknown = false;
    float r;
    if (is_vector_opcode(in->opcode))
      r = vector_op(*in, slot, index, component, element_type, location, undef, &bad);
    else if (in->nops == 1)
      r = unary_op(in->opcode, Math_registers[in->op1], undef, &bad, &unknown);
    else
      r = binary_op(in->opcode, Math_registers[in->op1], Math_registers[in->op2], undef, &bad, &unknown);
    if (unknown) {
      status = 13;
      continue;
    }
    if (bad) NCV_error_occured = 1;
    Math_registers[in->result] = r;
  }
  return status;
}

float compute_math_no_part(int, int result_reg, int* status) {
  *status = execute_instructs(0, 0, 0, 0, LOC_NODE);
  if (NCV_error_occured || !valid_reg(result_reg)) return Undef_value;
  return Math_registers[result_reg];
}

namespace {

// Node-by-node pass over the per-node values of one part.
void node_pass(int slot, const PART* p, int ncomp, int result_reg, float* out, int* status, bool* any) {
  for (int n = 1; n <= p->nnode; ++n)
    for (int c = 0; c < ncomp; ++c) {
      load_operands_at(slot, n, c, 0, LOC_NODE);
      int st = execute_instructs(slot, n, c, 0, LOC_NODE);
      if (st) *status = st;
      *any = true;
      out[ncomp * n + c] = Math_registers[result_reg];
    }
}

// True when every register an instruction reads is an operand, a register no node writes, or
// the result of an earlier instruction, and no register is written twice: the block pass then
// gives what the node-by-node pass gives.
bool block_safe() {
  bool written[MATH_MAX_REGS] = {};
  bool per_node[MATH_MAX_REGS] = {};
  bool result[MATH_MAX_REGS] = {};
  for (int k = 0; k < Math_operand_num; ++k)
    if (per_point_operand(Math_operand_tbl[k])) per_node[Math_operand_tbl[k]->reg] = true;
  for (int k = 0; k < Math_instruct_num; ++k) {
    const MATH_INSTR* in = Math_instruct_tbl[k];
    if (in && valid_reg(in->result)) result[in->result] = true;
  }
  for (int k = 0; k < Math_instruct_num; ++k) {
    const MATH_INSTR* in = Math_instruct_tbl[k];
    if (!instr_ok(in)) return false;
    if (!is_vector_opcode(in->opcode)) {
      if (result[in->op1] && !written[in->op1]) return false;
      if (in->nops == 2 && result[in->op2] && !written[in->op2]) return false;
    }
    if (written[in->result] || per_node[in->result]) return false;
    written[in->result] = true;
  }
  return true;
}

float Block_rows[MATH_MAX_REGS][BLOCK_NODES];

// Not finite: infinite or NaN. Written as a compare so the loops below vectorize.
inline unsigned not_finite(float x) { return !(std::fabs(x) <= FLT_MAX); }

// The four arithmetic operators in float give the double result rounded once, as the general
// path does (double holds every product and sum of two floats exactly or rounds innocuously);
// written out so the loops vectorize. N > 0 is a whole block, N = 0 the first `len` rows.
template <int N, int OP>
[[gnu::always_inline]] inline unsigned arith_body(float* __restrict r, const float* __restrict a,
                                                  const float* __restrict b, float undef, int len) {
  unsigned bad = 0;
  const int n = N > 0 ? N : len;
  for (int i = 0; i < n; ++i) {
    float x = OP == MOP_MULTIPLY ? a[i] * b[i] : OP == MOP_ADD ? a[i] + b[i] : OP == MOP_SUBTRACT ? a[i] - b[i] : a[i] / b[i];
    unsigned u = static_cast<unsigned>(a[i] == undef) | static_cast<unsigned>(b[i] == undef) | not_finite(x);
    if (OP == MOP_DIVIDE) u |= static_cast<unsigned>(b[i] == 0.0f);
    bad |= u;
    r[i] = u ? undef : x;
  }
  return bad;
}

template <int N>
unsigned negate_rows(float* __restrict r, const float* __restrict a, float undef, int len) {
  unsigned bad = 0;
  const int n = N > 0 ? N : len;
  for (int i = 0; i < n; ++i) {
    unsigned u = static_cast<unsigned>(a[i] == undef);
    bad |= u;
    r[i] = u ? undef : -a[i];
  }
  return bad;
}

#ifdef CORVEXA_WIDE_LANES
// Where the processor has them, the operator rows run eight lanes wide.
template <int N, int OP>
CORVEXA_WIDE unsigned arith_rows_wide(float* __restrict r, const float* __restrict a,
                                                 const float* __restrict b, float undef, int len) {
  return arith_body<N, OP>(r, a, b, undef, len);
}
#endif

template <int N, int OP>
unsigned arith_rows(float* __restrict r, const float* __restrict a, const float* __restrict b, float undef, int len) {
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) return arith_rows_wide<N, OP>(r, a, b, undef, len);
#endif
  return arith_body<N, OP>(r, a, b, undef, len);
}

// A one-operand function over rows, the opcode fixed so the loop holds no dispatch; the same
// per-value code as the node-by-node pass.
template <int OP>
unsigned function_rows(float* __restrict r, const float* __restrict a, float undef, int len) {
  bool bad = false, unknown = false;
  for (int i = 0; i < len; ++i) r[i] = unary_op(OP, a[i], undef, &bad, &unknown);
  return bad;
}

template <int OP>
unsigned power_rows(float* __restrict r, const float* __restrict a, const float* __restrict b, float undef, int len) {
  bool bad = false, unknown = false;
  for (int i = 0; i < len; ++i) r[i] = binary_op(OP, a[i], b[i], undef, &bad, &unknown);
  return bad;
}

// One instruction over the rows of a block.
template <int N>
void run_rows(const MATH_INSTR& in, float* r, const float* a, const float* b, int len, int slot, int n0, int c,
              float undef, bool* bad, bool* unknown) {
  unsigned flag = 0;
  if (is_vector_opcode(in.opcode)) {
    bool vb = false;
    for (int i = 0; i < len; ++i) r[i] = vector_op(in, slot, n0 + i, c, 0, LOC_NODE, undef, &vb);
    flag = vb;
  } else if (in.nops == 1) {
    switch (in.opcode) {
      case MOP_SUBTRACT: flag = negate_rows<N>(r, a, undef, len); break;
      case MOP_SQRT: flag = function_rows<MOP_SQRT>(r, a, undef, len); break;
      case MOP_SIN: flag = function_rows<MOP_SIN>(r, a, undef, len); break;
      case MOP_COS: flag = function_rows<MOP_COS>(r, a, undef, len); break;
      case MOP_TAN: flag = function_rows<MOP_TAN>(r, a, undef, len); break;
      case MOP_ASIN: flag = function_rows<MOP_ASIN>(r, a, undef, len); break;
      case MOP_ACOS: flag = function_rows<MOP_ACOS>(r, a, undef, len); break;
      case MOP_ATAN: flag = function_rows<MOP_ATAN>(r, a, undef, len); break;
      case MOP_ABS: flag = function_rows<MOP_ABS>(r, a, undef, len); break;
      case MOP_EXP: flag = function_rows<MOP_EXP>(r, a, undef, len); break;
      case MOP_LOG: flag = function_rows<MOP_LOG>(r, a, undef, len); break;
      case MOP_LOG10: flag = function_rows<MOP_LOG10>(r, a, undef, len); break;
      default: *unknown = true; break;
    }
  } else {
    switch (in.opcode) {
      case MOP_MULTIPLY: flag = arith_rows<N, MOP_MULTIPLY>(r, a, b, undef, len); break;
      case MOP_ADD: flag = arith_rows<N, MOP_ADD>(r, a, b, undef, len); break;
      case MOP_SUBTRACT: flag = arith_rows<N, MOP_SUBTRACT>(r, a, b, undef, len); break;
      case MOP_DIVIDE: flag = arith_rows<N, MOP_DIVIDE>(r, a, b, undef, len); break;
      case MOP_POWER: flag = power_rows<MOP_POWER>(r, a, b, undef, len); break;
      default: *unknown = true; break;
    }
  }
  if (flag) *bad = true;
}

// Block pass over the per-node values of one part.
void block_pass(int slot, const PART* p, int ncomp, int result_reg, float* out, int* status, bool* any) {
  const float undef = Undef_value;
  struct Source {
    const MATH_OPERAND* op;
    const float* base;  // per-node array, null for step operands and missing storage
    int stride;
  };
  Source sources[MATH_MAX_OPERAND];
  int nsources = 0;
  bool loaded[MATH_MAX_REGS] = {};
  // Where each register's rows are read: its own block row, or a scalar's storage directly.
  const float* rows[MATH_MAX_REGS];
  for (int r = 0; r < MATH_MAX_REGS; ++r) rows[r] = Block_rows[r];
  for (int k = 0; k < Math_operand_num; ++k) {
    const MATH_OPERAND* op = Math_operand_tbl[k];
    if (!per_point_operand(op)) continue;
    Source s{op, nullptr, 0};
    if (op->kind == MKIND_SCALAR) {
      s.base = node_array(slot, op->var, SCALAR);
      s.stride = 1;
    } else if (op->kind == MKIND_VECTOR) {
      s.base = node_array(slot, op->var, VECTOR);
      s.stride = 3;
    }
    sources[nsources++] = s;
    loaded[op->reg] = true;
    Math_register_var[op->reg] = op->var;
  }
  // Registers no node writes keep one value for the whole pass.
  bool result[MATH_MAX_REGS] = {};
  for (int k = 0; k < Math_instruct_num; ++k) result[Math_instruct_tbl[k]->result] = true;
  for (int k = 0; k < Math_instruct_num; ++k) {
    const MATH_INSTR* in = Math_instruct_tbl[k];
    for (int r : {in->op1, in->op2})
      if (!loaded[r] && !result[r]) {
        std::fill(Block_rows[r], Block_rows[r] + BLOCK_NODES, Math_registers[r]);
        loaded[r] = true;
      }
  }
  bool any_bad = false;
  int last_len = 0;
  for (int n0 = 1; n0 <= p->nnode; n0 += BLOCK_NODES) {
    const int len = std::min(BLOCK_NODES, p->nnode - n0 + 1);
    last_len = len;
    for (int c = 0; c < ncomp; ++c) {
      for (int s = 0; s < nsources; ++s) {
        const Source& src = sources[s];
        const int reg = src.op->reg;
        float* row = Block_rows[reg];
        rows[reg] = row;
        int off = src.op->cls == VECTOR ? c : src.op->comp;
        if (off < 0 || off > 2) off = 0;
        if (src.base && src.stride == 1) {
          rows[reg] = src.base + n0;
        } else if (src.base) {
          const float* a = src.base + static_cast<size_t>(src.stride) * n0 + off;
          for (int i = 0; i < len; ++i) row[i] = a[static_cast<size_t>(src.stride) * i];
        } else if (src.op->kind == MKIND_COORDS && p->coords) {
          rows[reg] = p->coords[off] + n0;
        } else if (src.op->kind == MKIND_SCALAR_STEP || src.op->kind == MKIND_VECTOR_STEP) {
          for (int i = 0; i < len; ++i) row[i] = operand_value(*src.op, slot, n0 + i, c, 0, LOC_NODE);
        } else {
          std::fill(row, row + len, undef);
        }
      }
      for (int k = 0; k < Math_instruct_num; ++k) {
        const MATH_INSTR& in = *Math_instruct_tbl[k];
        float* r = Block_rows[in.result];
        const float* a = rows[in.op1];
        const float* b = rows[in.op2];
        bool bad = false, unknown = false;
        if (len == BLOCK_NODES)
          run_rows<BLOCK_NODES>(in, r, a, b, len, slot, n0, c, undef, &bad, &unknown);
        else
          run_rows<0>(in, r, a, b, len, slot, n0, c, undef, &bad, &unknown);
        if (unknown) {
          *status = 13;
          // The node-by-node pass leaves an unknown instruction's register as it was.
          std::fill(r, r + len, Math_registers[in.result]);
        }
        any_bad |= bad;
      }
      const float* res = rows[result_reg];
      for (int i = 0; i < len; ++i) out[ncomp * (n0 + i) + c] = res[i];
    }
  }
  if (p->nnode > 0) {
    *any = true;
    // Leave the registers as the last node and component left them.
    for (int r = 0; r < MATH_MAX_REGS; ++r)
      if (loaded[r] || result[r]) Math_registers[r] = rows[r][last_len - 1];
  }
  if (any_bad) NCV_error_occured = 1;
}

bool Math_block_pass_enabled = true;

}  // namespace

// Test hook: the node-by-node pass alone, to compare the two.
void math_set_block_pass(bool on) { Math_block_pass_enabled = on; }

int compute_math_one_part(int slot, int cls, int result_reg, int v, int location, int* status) {
  *status = 0;
  if (slot < 0) return 0;
  if (cls == CONSTANT) {  // a constant has no storage: the result stays in its register
    *status = execute_instructs(slot, 0, 0, 0, LOC_NODE);
    return 0;
  }
  PART* p = part_of(slot);
  const FVAR* rec = vars_record(v);
  if (!p || !rec || !valid_reg(result_reg) || (cls != SCALAR && cls != VECTOR) || rec->type != cls) return 0;
  if (inpvar_alloc(slot, 0, v, static_cast<int>(rec->vref), 0) != 1) return 0;
  PVAR* pv = storage_of(p, v, cls);
  if (!pv) return 0;
  int ncomp = cls == VECTOR ? 3 : 1;
  bool any = false;
  if (location == LOC_NODE) {
    float* out = const_cast<float*>(node_array(slot, v, cls));
    if (!out) return 0;
    if (Math_block_pass_enabled && block_safe())
      block_pass(slot, p, ncomp, result_reg, out, status, &any);
    else
      node_pass(slot, p, ncomp, result_reg, out, status, &any);
  } else if (location == LOC_ELEM) {
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (p->ne[t] <= 0) continue;
      float* const* rows = elem_rows(slot, v, cls, t);
      if (!rows) continue;
      for (int row = 0; row < p->ne[t]; ++row)
        for (int c = 0; c < ncomp; ++c) {
          load_operands_at(slot, row, c, t, LOC_ELEM);
          int st = execute_instructs(slot, row, c, t, LOC_ELEM);
          if (st) *status = st;
          any = true;
          rows[row][c] = Math_registers[result_reg];
        }
    }
  }
  if (any && NCV_error_occured) pv->undef = 1;
  return 0;
}

int load_up_existing_equation(int slot, int* result_reg, int* cls) {
  const NCV_MATH* rec = slot >= 0 && slot < MATH_MAX_RECORDS ? How_NCV_math[slot] : nullptr;
  if (!rec) {
    NCV_error_occured = 1;
    return 8;
  }
  math_reset_working_state();
  Math_instruct_num = std::clamp(rec->ninstr, 0, MATH_MAX_INSTR);
  Math_operand_num = std::clamp(rec->noperand, 0, MATH_MAX_OPERAND);
  std::copy(std::begin(rec->instr), std::end(rec->instr), Math_instruct_tbl);
  std::copy(std::begin(rec->operand), std::end(rec->operand), Math_operand_tbl);
  memcpy(Math_step_tbl, rec->step, sizeof Math_step_tbl);
  for (int t = 0; t < MATH_STEP_TABLES; ++t) Math_step_num[t] = std::clamp(rec->nstep[t], 0, MATH_STEP_ENTRIES);
  *result_reg = rec->result_reg;
  *cls = rec->result_class;
  if (setup_step_slots() != 0) {
    NCV_error_occured = 1;
    return 8;
  }
  // Labels are looked up on the definition's parts, also for scalar and vector expressions.
  const MathNcvDef* def = math_ncv_def(rec->result_var);
  int st = load_constant_operands(def ? def->npart : 0, def ? def->part_ids : nullptr);
  if (st == 8) NCV_error_occured = 1;
  return st;
}
