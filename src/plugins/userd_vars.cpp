/*
 * Connects the selected plug-in's results to the variable table. Reading the results registers the
 * plug-in's variables and records which plug-in number each table slot stands for; later calls go
 * from slot to number through that record. Preparing a variable for a step writes a section code
 * for each block part and each filled element type. The section reader later unpacks such a code
 * into part and type, asks the plug-in and blends in the following step. The plug-in holds one
 * current time step, so it has to be set before constants or sections are read. Most failures are
 * reported through the shared Cx_err.
 */
#include "plugins/userd_vars.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "reading/comments.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/tempmem.h"

int Num_var = 0;

namespace {

// The type takes the low five bits and the part id the rest. Part 3 with type 6 gives 6 | 3 << 5 =
// 102, and back again 102 >> 5 = 3 and 102 & 31 = 6.
constexpr int SECTION_SHIFT = 5;   // part id above the element type
constexpr int SECTION_TYPE_MASK = 31;
constexpr int MAX_VARIABLES = 100000;  // variables a plug-in may report

USERD_READER* reader_or_report() {
  USERD_READER* r = userd_selected();
  if (!r) printf("PROBLEM: No user-defined reader is loaded\n");
  return r;
}

const FVAR* var_of(int v) { return vars_record(v); }

// Plug-in number of each registered slot (constants keep no file name to hold it).
std::vector<int> Var_number;

}  // namespace

// Looks first in Var_number, filled at registration, then falls back to the decimal file name in
// the model's file record. The result is 1 or more, or 0 when neither source gives a number.
int userd_var_number(int var) {
  if (var >= 0 && static_cast<size_t>(var) < Var_number.size() && Var_number[static_cast<size_t>(var)] > 0)
    return Var_number[static_cast<size_t>(var)];
  const FVAR* f = var_of(var);
  // A constant with no recorded number yields 0, which readuserd_constant takes to mean the time
  // constant.
  if (f && f->type == CONSTANT) return 0;
  if (!f || !f->modl.r) return 0;
  const char* s = f->modl.r->fname;
  int n = 0;
  // The length is bounded by the field, so a name that fills it without a terminating zero is
  // still read correctly. A number beyond Num_var is rejected because the plug-in reported no such
  // variable.
  auto res = std::from_chars(s, s + strnlen(s, VFIN_FNAME_LEN), n);
  if (res.ec != std::errc() || n < 1 || n > Num_var) return 0;
  return n;
}

// Returns 1 on success, also when the plug-in has no variables, and -1 on failure. Variables
// merged before a failure stay registered.
int readuserd_resu() {
  USERD_READER* r = reader_or_report();
  if (!r) return -1;
  int n = r->get_number_of_variables();
  if (n < 0 || n > MAX_VARIABLES) {
    printf("PROBLEM: Trouble getting variable info\n");
    return -1;
  }
  Num_var = n;
  // Slots may be assigned differently on this read, so numbers from an earlier one must not
  // survive.
  Var_number.clear();
  if (n == 0) return 1;
  std::vector<char> desc(static_cast<size_t>(n) * USERD_LINE_LEN, '\0');
  std::vector<char> files(static_cast<size_t>(n) * USERD_LINE_LEN, '\0');
  std::vector<int32_t> types(static_cast<size_t>(n), -1), locations(static_cast<size_t>(n), 0);
  if (r->get_variable_info(reinterpret_cast<char(*)[USERD_LINE_LEN]>(desc.data()),
                           reinterpret_cast<char(*)[USERD_LINE_LEN]>(files.data()), types.data(),
                           locations.data()) == -1) {
    printf("PROBLEM: Trouble getting variable info\n");
    return -1;
  }
  const int tset = Tym.modl_geom_tset;
  for (int i = 0; i < n; ++i) {
    // The extra byte keeps the name terminated even when the plug-in fills the whole line.
    char name[USERD_LINE_LEN + 1] = {};
    memcpy(name, &desc[static_cast<size_t>(i) * USERD_LINE_LEN], USERD_LINE_LEN);
    char number[16];
    // Plug-in numbers start at 1, so entry 0 becomes "1". Entries of an unknown type are skipped
    // below without shifting the numbers of those that follow.
    snprintf(number, sizeof number, "%d", i + 1);
    const int t = types[static_cast<size_t>(i)];
    int slot = 0;
    if (t == USERD_SCALAR || t == USERD_VECTOR)
      slot = vars_merge_file(t == USERD_SCALAR ? SCALAR : VECTOR, name, VORIG_MODEL, locations[static_cast<size_t>(i)],
                             tset, 0, number, 0, 0, nullptr, nullptr, 0, 0, 0);
    else if (t == USERD_CONSTANT)
      slot = vars_merge_file(CONSTANT, name, VORIG_MODEL, 0, tset, 0, number, 0, 0, nullptr, nullptr, 0, 0, 0);
    else
      continue;
    if (slot == -1) return -1;
    // Slots need not come in sequence; the gaps are filled with 0, which userd_var_number reads as
    // "not recorded".
    if (static_cast<size_t>(slot) >= Var_number.size()) Var_number.resize(static_cast<size_t>(slot) + 1, 0);
    Var_number[static_cast<size_t>(slot)] = i + 1;
  }
  return 1;
}

// Gives the constant at a step, blended towards the next one by frac. Number 0 is answered from
// the time set's own step times, without asking the plug-in for a value.
int readuserd_constant(int var, float* value, int step, float frac) {
  USERD_READER* r = reader_or_report();
  if (!r) return Cx_err = CXE_READ;
  const int num = userd_var_number(var);
  if (num == 0) {
    // the time constant: the step's time
    TSET* ts = get_tset_ptr(0, 0);
    if (!ts || !ts->sim_times || step < 0 || step >= ts->n_steps) return Cx_err = CXE_READ;
    *value = ts->sim_times[step];
    // With times 2.0 and 4.0 and frac 0.25 the result is 2.5. At the last step there is no later
    // time to blend with, so its own time is returned.
    if (frac > Remainder_tol && step + 1 < ts->n_steps) *value += (ts->sim_times[step + 1] - *value) * frac;
    return 0;
  }
  // get_constant_value takes no step argument; the plug-in answers for the step set last, so the
  // order of these calls matters.
  r->set_time_step(step);
  *value = r->get_constant_value(num);
  if (frac > Remainder_tol) {
    r->set_time_step(step + 1);
    *value += (r->get_constant_value(num) - *value) * frac;
  }
  // an earlier variable's failure in the same update must not refuse this value
  return 0;
}

// The flags are refreshed on each call, but description lines and section codes are handled once
// per step, guarded by vf_begoff. Returns Cx_err, which this function does not clear.
int prepuserd_fvar(int var, int measured, int imag, int step, int* all_comps) {
  const FVAR* f = var_of(var);
  FVIN* model = f ? f->modl.r : nullptr;
  if (!f) return Cx_err = CXE_CONDITION;
  const bool unodal = Num_unstructured_parts > 0 && f->vref == PER_NODE;
  // The conditional covers the whole "or": per-element variables also report 1, while a per-node
  // variable without unstructured parts reports 0.
  if (all_comps) *all_comps = unodal || f->vref == PER_ELEM ? 1 : 0;
  // the loading layer reads every unstructured node in one pass when the file record says so
  if (model) {
    // The flag goes on the model's own record, even when the call concerns a measured or imaginary
    // one.
    if (unodal)
      model->vf_flags |= VF_PREPARED;
    else
      model->vf_flags &= ~VF_PREPARED;
  }
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!info) return Cx_err;
  if (!info->vf_begoff && calloc_vf_begoff(var, measured, info) != 0) return Cx_err;
  // A non-zero entry means this step was already prepared, so comments and codes are not produced
  // again. The -1 stored next is that mark, not a file offset.
  if (!info->vf_begoff || step < 0 || step >= info->vf_nbegoff || info->vf_begoff[step] != 0) return Cx_err;
  info->vf_begoff[step] = -1;
  USERD_READER* r = userd_selected();
  char line[2][USERD_LINE_LEN + 1] = {};
  // Description lines are optional: without them the variable simply gets no comment. Just the
  // first of the two lines is used.
  if (r && r->get_description_lines(1, userd_var_number(var), line[0], line[1]) == 1) {
    line[0][USERD_LINE_LEN] = '\0';
    comment_strings(line[0], f->type == VECTOR ? COMMENT_VECTOR : COMMENT_SCALAR, var, 1);
  }
  readuserd_fvar_sect_setup(var, measured, imag, step);
  return Cx_err;
}

// Writes the codes into deloff[type][step] of each part row, where a file reader would keep
// offsets. Unstructured parts of a per-node variable get no code here, since code 0 stands for all
// global nodes.
int readuserd_fvar_sect_setup(int var, int measured, int imag, int step) {
  const FVAR* f = var_of(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!f || !info) return Cx_err = CXE_CONDITION;
  if (calloc_vf_lparts(info) != 0) return Cx_err;
  const int nsteps = get_tset_nsteps(var, measured ? 1 : 0);
  if (step < 0 || step >= nsteps) return Cx_err = CXE_CONDITION;
  // The row count is cut to the smallest of the parts available, the rows allocated, the part list
  // and the plug-in limit, so the loop stays inside each of these tables.
  int rows = Numparts_available;
  if (rows > static_cast<int>(info->vf_alparts)) rows = static_cast<int>(info->vf_alparts);
  if (rows > static_cast<int>(Part_list.size())) rows = static_cast<int>(Part_list.size());
  if (rows > USERD_MAX_PARTS) rows = USERD_MAX_PARTS;
  // Allocates the step array for one element type if needed and stores the code there. On failure
  // it reports and returns false, and the callers below then leave with Cx_err.
  auto mark = [&](VFLPART& row, int p, int slot, int id) {
    if (calloc_long_etyp_by_nsteps(&row.deloff, slot, nsteps) != 0) {
      snprintf(Cx_err_msg, sizeof Cx_err_msg, "callocing (long*)vm->vf_lparts[%d].deloff[%d]x[%d]", p, slot, step);
      CX_ERROR("readuserd_fvar_sect_setup", Cx_err_msg);
      return false;
    }
    row.deloff->a[slot][step] = slot | id << SECTION_SHIFT;
    return true;
  };
  for (int p = 0; p < rows; ++p) {
    VFLPART& row = info->vf_lparts[p];
    const int id = Part_list[static_cast<size_t>(p)];
    row.fpart = id;
    // Build records count from 1 while rows count from 0, so row p belongs to Pbuild[p + 1].
    const PBUILD* pb = Pbuild && p + 1 <= Numparts_available ? &Pbuild[p + 1] : nullptr;
    if (f->vref == PER_ELEM && pb) {
      for (int t = 0; t < PBUILD_COUNTS && t <= SECTION_TYPE_MASK; ++t)
        if (pb->kind == PBUILD_UNSTRUCTURED && pb->count[t] > 0 && !mark(row, p, t, id)) return Cx_err;
    }
    // A block has a single section under its one element type, whether the variable is per node or
    // per element.
    if (pb && pb->kind != PBUILD_UNSTRUCTURED) {
      const int slot = Block_elem_type[p];
      if (slot >= 0 && slot < PBUILD_COUNTS && !mark(row, p, slot, id)) return Cx_err;
    }
  }
  info->vf_nlparts = static_cast<uint32_t>(rows);
  return 0;
}

// Asks the plug-in for one section at the step already set. A negative component selects the
// unstructured calls, otherwise a block is read one component at a time. Entry 0 of the array is
// left alone, so scalars start at values[1] and vector triples at values[3].
int readuserd_fvar_sect_data(int part, int type, int var, int component, int ncomp, int count, float* values) {
  USERD_READER* r = reader_or_report();
  if (!r) return Cx_err = CXE_READ;
  if (!values) return Cx_err;
  const int num = userd_var_number(var);
  if (component < 0) {
    if (ncomp == 1 ? r->get_scalar_values(num, part, type, values + 1) == -1
                   : r->get_vector_values(num, part, type, reinterpret_cast<float(*)[3]>(values + 3)) == -1) {
      printf(ncomp == 1 ? "PROBLEM: Trouble reading unstructured scalar values\n"
                        : "PROBLEM: Trouble reading unstructured vector values\n");
      printf("         For variable %d\n", var);
      Cx_err = CXE_READ;
    }
  } else if (ncomp == 1) {
    if (r->get_block_scalar_values(part, num, values + 1) == -1) {
      printf("PROBLEM: Trouble reading structured block scalar values\n");
      printf("         For variable %d, block number %d\n", var, part);
      Cx_err = CXE_READ;
    }
  } else if (r->get_block_vector_values_by_component(part, num, component, values + 1) == -1) {
    printf("         For variable %d, block %d, comp %d\n", var, part, component);
    Cx_err = CXE_READ;
  }
  (void)count;
  // Cx_err is not cleared here, so an error already pending on entry also comes back as a failure.
  return Cx_err;
}

int readuserd_fvar_sect(int section, int var, int measured, int imag, int component, int count, float* values,
                        int step, float frac) {
  (void)measured;
  (void)imag;
  USERD_READER* r = reader_or_report();
  const FVAR* f = var_of(var);
  if (!r || !f || count < 0) return Cx_err = CXE_READ;
  const int part = section >> SECTION_SHIFT;
  const int type = section & SECTION_TYPE_MASK;
  const int ncomp = f->type == VECTOR ? 3 : 1;
  // Must precede the read, because the value calls for a section carry no step.
  r->set_time_step(step);
  if (readuserd_fvar_sect_data(part, type, var, component, ncomp, count, values)) return Cx_err;
  if (frac <= Remainder_tol) return Cx_err;
  // Room for the unused entry 0 is included: 10 vectors need 11 * 3 = 33 floats, of which 3 to 32
  // are blended. The 64-bit product cannot wrap before it is compared with the int limit.
  const int64_t floats = (static_cast<int64_t>(count) + 1) * ncomp;
  if (floats >= INT32_MAX || temp_alloc(T_SCAL2, static_cast<int>(floats), 0, 1) != 1) {
    CX_FAIL(CXE_MEMORY, "readuserd_fvar_sect", "Can not allocate memory to do variable interpolation");
    return Cx_err;
  }
  r->set_time_step(step + 1);
  float* next = TA.scal2.p;
  if (readuserd_fvar_sect_data(part, type, var, component, ncomp, count, next)) return Cx_err;
  // an unstructured vector is n triples from triple 1; anything else n values from entry 1
  const int64_t first = component < 0 && ncomp == 3 ? 3 : 1;
  const int64_t last = component < 0 && ncomp == 3 ? 3LL * count + 2 : count;
  // With 8 at this step, 4 at the next and frac 0.25 the result is 0.25 * 4 + 0.75 * 8 = 7.
  for (int64_t k = first; k <= last; ++k) values[k] = frac * next[k] + (1.0f - frac) * values[k];
  return Cx_err;
}

namespace {

// Shared by the node and element queries; a node query passes type 0 to the plug-in. A missing
// plug-in, a variable without a number or a reply other than 1 prints a message and gives 0.0,
// which a caller cannot tell from a real zero.
float specific_value(int part_slot, int index, int type, int var, float wx, float wy, float wz, int step,
                     bool element) {
  USERD_READER* r = reader_or_report();
  const int row = convert_part_num("internal_num", part_slot, "file_seq_num");
  const int num = userd_var_number(var);
  float v[3] = {0.0f, 0.0f, 0.0f};
  if (r && num && r->get_variable_value_at_specific(num, index, row, element ? type : 0, step, v) == 1) {
    const FVAR* f = var_of(var);
    if (!f || f->type != VECTOR) return v[0];
    // A zero direction asks for the magnitude, any other for the dot product. For (3, 4, 0) that
    // is 5 with no direction and 3 along (1, 0, 0). The direction is not normalised here, so its
    // length scales the result.
    if (wx == 0.0f && wy == 0.0f && wz == 0.0f) return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return wx * v[0] + wy * v[1] + wz * v[2];
  }
  if (element) {
    printf("PROBLEM: Trouble getting variable value at element\n");
    printf("         variable %d, elemtype %d, elem# %d\n", var, type, index);
    printf("         file part %d, time step %d\n", row, step);
  } else {
    printf("PROBLEM: Trouble getting variable value at node\n");
    printf("         variable %d, node %d, file part %d, time step %d\n", var, index, row, step);
  }
  return 0.0f;
}

}  // namespace

float get_userd_node_value(int part, int node, int var, float wx, float wy, float wz, int step) {
  return specific_value(part, node, 0, var, wx, wy, wz, step, false);
}

float get_userd_elem_value(int part, int type, int elem, int var, float wx, float wy, float wz, int step) {
  return specific_value(part, elem, type, var, wx, wy, wz, step, true);
}
