// The PLOT3D standard-function placeholders: the check that enough flow inputs are present,
// and the companion variables (in use, inactive, without storage or definition) the client
// offers before it computes them.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "calc/calccmd.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

// Decides whether the flow inputs suffice for the standard functions, and adds or removes their
// placeholder variables. The client's names or operands arrive over the socket; the check counts
// matching variables, while the extension makes one variable for each standard name not yet in
// use. Placeholders carry the origin VORIG_COMPANION, by which the removal finds them again. Both
// sides keep the companion counts in Vsum in step.
constexpr int NAME_BUF = 80;            // each name of the check, with its terminator
constexpr int EXTEND_OPERANDS_MAX = 4;  // variables whose time sets the placeholders compose
// Sent as the first name, this lets every scalar in use count.
constexpr const char* ANY_SCALAR = "constant_value";

struct StandardFunction {
  const char* name;
  int type;
};
constexpr StandardFunction Standard_functions[] = {
    {"DensityLogNorm", SCALAR},   {"DensityNorm", SCALAR},    {"DensityNormStag", SCALAR}, {"DensityStag", SCALAR},
    {"Enthalpy", SCALAR},         {"EnthalpyNorm", SCALAR},   {"EnthalpyNormStag", SCALAR}, {"EnthalpyStag", SCALAR},
    {"Entropy", SCALAR},          {"Mach", SCALAR},           {"Pres", SCALAR},            {"PresCoef", SCALAR},
    {"PresDynam", SCALAR},        {"PresLogNorm", SCALAR},    {"PresNorm", SCALAR},        {"PresNormStag", SCALAR},
    {"PresPitot", SCALAR},        {"PresPitotRatio", SCALAR}, {"PresStag", SCALAR},        {"PresStagCoef", SCALAR},
    {"Speed", SCALAR},            {"Temperature", SCALAR},    {"TemperLogNorm", SCALAR},   {"TemperNorm", SCALAR},
    {"TemperNormStag", SCALAR},   {"TemperStag", SCALAR},     {"Velocity", VECTOR},        {"Vorticity", VECTOR},
};
static_assert(sizeof Standard_functions / sizeof Standard_functions[0] == 28);

// A null wanted name, as left by one that did not fit its buffer, matches nothing.
bool same(const char* name, const char* want) { return want && strcmp(name, want) == 0; }

bool name_in_use(const char* name) {
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* f = vars_record(v);
    if (f && f->used && strcmp(f->name, name) == 0) return true;
  }
  return false;
}

// Returns a reference so that adding and removing change the same counter, chosen by type.
int32_t& companions_of(int type) { return type == VECTOR ? Vsum.numcmpvec : Vsum.numcmpsca; }

}  // namespace

// At least three variables must match, each counted once. Two matching scalars and one matching
// vector give 1; two matches give 0. With the wildcard, three scalars are enough by themselves.
int plot3d_extended_funcs_avail(const char* first, const char* second, const char* third, const char* fourth) {
  const bool any_scalar = same(ANY_SCALAR, first);
  int count = 0;
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->used) continue;
    const bool scalar = f->type == SCALAR, vector = f->type == VECTOR;
    if ((scalar && (any_scalar || same(f->name, first) || same(f->name, second))) ||
        (vector && (same(f->name, third) || same(f->name, fourth))))
      ++count;
  }
  return count > 2 ? 1 : 0;
}

int plot3d_extended_funcs_avail_comm() {
  char names[4][NAME_BUF];
  const char* use[4];
  // All four names are read even after one fails, so the stream stays in step for the reply.
  for (int k = 0; k < 4; ++k) {
    // A name too long for its buffer is drained and matches nothing.
    use[k] = ccrtext_checked(Isockt, names[k], NAME_BUF) == 0 ? names[k] : nullptr;
  }
  return ccsint(Isockt, plot3d_extended_funcs_avail(use[0], use[1], use[2], use[3]));
}

int extend_variable_list_plot3d_funcs() {
  int first = -1;
  int list[EXTEND_OPERANDS_MAX];
  int n = 0;
  ccrint(Isockt, 1, &first);
  // A longer list is drained and nothing is added.
  if (ccrinn(Isockt, 1, list, EXTEND_OPERANDS_MAX, &n) != 0) return 0;
  const FVAR* located = first >= 1 ? vars_record(first) : nullptr;
  if (!located || !located->used) return 0;
  const uint32_t loc = located->vref;
  for (const StandardFunction& fn : Standard_functions) {
    // A name already in use is left alone, so repeating the request does not duplicate
    // placeholders.
    if (name_in_use(fn.name)) continue;
    int v = vars_assign_unused(0, 0);
    // With no free variable the loop ends, and the placeholders made so far remain.
    if (v < 0) return 0;
    FVAR* f = Vars[v];
    f->type = fn.type;
    ++companions_of(fn.type);
    f->used = 1;
    f->active = 0;
    f->origin = VORIG_COMPANION;
    f->vref = loc;
    // The placeholder may be undefined where its operands are, so the flag comes from the whole
    // operand list.
    f->undef = anyundef_vars(n, list);
    if (compose_var_tset(0, n, list, v) != 0) {
      cx_report_error("extend_variable_list_plot3d_funcs", "compval", __LINE__, "Composing variable time set", errno);
      return 0;
    }
    snprintf(f->name, VAR_NAME_LEN, "%s", fn.name);
  }
  return 0;
}

int remove_extended_plot3d_funcs_variables() {
  for (int v = 1; v <= Vsum.highest; ++v) {
    FVAR* f = vars_record(v);
    if (!f || f->origin != VORIG_COMPANION) continue;
    f->origin = 0;
    f->used = 0;
    // The type is still the one counted at creation, so the same counter goes down. Clearing the
    // origin above keeps a second call from counting it again.
    --companions_of(f->type);
    deact_all_var_info_ptr_flags(v);
  }
  return 0;
}
