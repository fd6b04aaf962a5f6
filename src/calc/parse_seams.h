// What the math-expression code calls in modules that are built elsewhere: the definition records
// and recompute order of the calculator core, the element value of a variable, the values at other
// time steps and the label lookups of the results subsystem. Every one is weak and null-checked;
// included by the math-expression sources only.
#pragma once

#include <cstdint>

struct PART;
struct PVAR;

// Definition record of a derived variable, word for word as the calculator core lays it out.
// Only the math-expression sources view it through this name; the core owns the type.
struct MathNcvDef {
  int32_t kind;
  float fparm[6];
  int32_t src[12];
  int32_t npart;
  int32_t* part_ids;
  int32_t selector;
  int32_t unused22;
  int32_t comp;
  int32_t step_beg;
  int32_t step_end;
  int32_t math_const;
  float const_value;
  int32_t unused28[64];
};
constexpr int MATH_NCV_KIND = 22;   // ncv_kind of an expression-defined variable
constexpr int NCV_DEF_SLOTS = 300;  // entries of the definition table

// The definition table; null entries have no definition.
extern void* How_NCV_var[] __attribute__((weak));
inline MathNcvDef* math_ncv_def(int v) {
  if (!How_NCV_var || v < 0 || v >= NCV_DEF_SLOTS) return nullptr;
  return static_cast<MathNcvDef*>(How_NCV_var[v]);
}

void allocate_new_variable(int index, int cls) __attribute__((weak));
void add_variable_to_order(int cls, int index) __attribute__((weak));
// Moves a redefined variable behind its derived sources in the recompute order.
void reorder_behind_sources(int cls, int v) __attribute__((weak));
float parse_get_elem_var_value(PART* part, PVAR* pvar, int element, int type, int component, int kind)
    __attribute__((weak));

int nvc_pointer_init(int n) __attribute__((weak));
int nvc_pointer_setup(int slot, int cls, int v, int step) __attribute__((weak));
int nvc_pointer_getvalue(int slot, int part_slot, int index, int element_type, int component, float* value)
    __attribute__((weak));
void nvc_pointer_close() __attribute__((weak));

void external_to_internal_node_num(int label, int* part_slot, int* node, int* found) __attribute__((weak));
void external_to_internal_elem_num(int label, int* part_slot, int* type, int* row, int* found)
    __attribute__((weak));
