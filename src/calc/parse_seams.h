// What the math-expression code takes from other modules: the definition records and recompute
// order of the calculator core, the element value of a variable, the label lookups and the values
// at other time steps. Included by the math-expression sources only.
#pragma once

#include <cstdint>

#include "calc/compval.h"
#include "calc/nvctime.h"
#include "calc/pfunc.h"
#include "results/labels.h"

// The calculator core's definition of a derived variable.
using MathNcvDef = NCV_DEF;
constexpr int MATH_NCV_KIND = 22;                 // ncv_kind of an expression-defined variable
constexpr int NCV_DEF_SLOTS = NCV_VAR_ENTRIES;   // entries of the definition table
inline NCV_DEF* math_ncv_def(int v) { return v >= 0 && v < NCV_DEF_SLOTS ? How_NCV_var[v] : nullptr; }


