// Mass flux and mass-flux-weighted average: the velocity is scaled in place by the density, then
// by the scalar, its flux taken with pf_flow each time, and its values, flags and location put
// back from the scratch copy.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "calc/reduce.h"
#include "model/convert.h"
#include "model/elemtables.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr const char* FUNC = "pf_mass_flux_avg";
constexpr const char* SRC = "pfunc";

bool stored_as(PART* p, int v, int type, int* loc) {
  const FVAR* f = vars_record(v);
  return f && f->used && f->type == type && var_and_pvar_exists(p, v, loc);
}

}  // namespace

// An unusable slot, velocity, scalar or density variable returns 0 with both fluxes at zero, so a
// zero status does not prove that anything was measured. A refused density returns its own code
// before the velocity is touched.
int pf_mass_fluxes(int slot, int velocity, int scalar, int density, float density_const, int result,
                   const float* plane_normal, float* f_mass, float* f_scalar) {
  *f_mass = *f_scalar = 0.0f;
  PART* p = slot >= 0 && slot < MAXPART ? Parts[slot] : nullptr;
  int vloc = -1, sloc = -1, dloc = -1;
  if (!p || !stored_as(p, velocity, VECTOR, &vloc) || !stored_as(p, scalar, SCALAR, &sloc)) return 0;
  if (density >= 0 && !stored_as(p, density, SCALAR, &dloc)) return 0;
  PVAR* dv = density >= 0 ? p->va[density] : nullptr;
  int r = prevalidate_density(p, dv, density >= 0 ? 0.0f : density_const);
  if (r != 0) return r;
  // The lower location code wins: a single per-element input moves the whole computation to
  // elements.
  int work = vloc < sloc ? vloc : sloc;
  if (density >= 0 && dloc < work) work = dloc;
  FVAR* vf = Vars[velocity];
  const uint32_t own_loc = vf->vref;
  // The storage's flags as they were before the call, averaging included.
  const int defined = p->va[velocity]->defined, undef = p->va[velocity]->undef;
  if (work == PER_ELEM && vloc == PER_NODE) {
    if (pvar_ave_elems_from_shared_nodes(slot, velocity) == -1) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Averaging Parts[%d]->va[%d] nodes to elems", slot, velocity);
      cx_report_error(FUNC, SRC, __LINE__, Cx_err_msg, errno);
      return Cx_err;
    }
    // Holds during both flux calls, so the record agrees with the averaged values; the later
    // returns put own_loc back.
    vf->vref = PER_ELEM;
  }
  PVAR* pv = p->va[velocity];
  const bool per_node = work == PER_NODE;
  int saved = 0;
  if (per_node) {
    // Nodes are numbered from 1 and the copy is indexed by node number, so entry 0 stays unused.
    saved = p->nnode + 1;
  } else {
    for (int t = Bar02; t <= Qua08; ++t) saved += p->ne[t];
  }
  if (temp_alloc(T_VCTR, saved, 0, 1) == -1) {
    cx_report_error(FUNC, SRC, __LINE__, "Allocating T_VCTR", errno);
    vf->vref = own_loc;
    return Cx_err;
  }
  float(*keep)[3] = TA.vctr.p;
  const FVAR* rf = vars_record(result);
  const bool skip = rf && rf->undef;
  // Visits the working values: fn(vector address, factor source type, index).
  auto each = [&](auto fn) {
    if (per_node) {
      for (int n = 1; n <= p->nnode; ++n) fn(pv->rn->v + 3 * static_cast<ptrdiff_t>(n), -1, n, n);
      return;
    }
    int k = 0;
    for (int t = Bar02; t <= Qua08; ++t)
      for (int e = 0; e < p->ne[t] && pv->re->e[t]; ++e) fn(pv->re->e[t][e], t, e, k++);
  };
  // A type of -1 marks a node; otherwise the value is fetched per element.
  auto factor = [&](int v, int t, int i) {
    PVAR* s = p->va[v];
    return t < 0 ? s->rn->v[i] : parse_get_elem_var_value(p, s, i, t, 0, EV_SCALAR);
  };
  each([&](float* x, int, int, int k) {
    for (int c = 0; c < 3; ++c) keep[k][c] = x[c];
  });
  auto scale = [&](int by, bool constant) {
    each([&](float* x, int t, int i, int) {
      const float c = constant ? density_const : factor(by, t, i);
      // The sentinel is tested only when the result is flagged as having undefined values; an
      // undefined factor or first component then makes the whole vector undefined instead of a
      // scaled sentinel.
      if (skip && (c == Undef_value || x[0] == Undef_value)) {
        for (int k = 0; k < 3; ++k) x[k] = Undef_vctr[k];
        return;
      }
      for (int k = 0; k < 3; ++k) x[k] *= c;
    });
  };
  // The second scaling builds on the first, so the mass flux has to be taken between them: a
  // component of 2 with density 3 and scalar 4 becomes 6, then 24.
  scale(density, density < 0);
  *f_mass = pf_flow(velocity, p, result, plane_normal);
  scale(scalar, false);
  *f_scalar = pf_flow(velocity, p, result, plane_normal);
  // Copied back rather than divided out, since scaling by zero could not be undone.
  each([&](float* x, int, int, int k) {
    for (int c = 0; c < 3; ++c) x[c] = keep[k][c];
  });
  pv->defined = defined;
  pv->undef = undef;
  vf->vref = own_loc;
  return 0;
}

// A mass flux within Machine_Eps of zero gives an average of 0 instead of a division; fluxes of 6
// and 24 give 4. On a nonzero status the average is not written.
int pf_mass_flux_avg(int slot, int velocity, int scalar, int density, float density_const, int result, float* average,
                     const float* plane_normal) {
  float m = 0.0f, s = 0.0f;
  int r = pf_mass_fluxes(slot, velocity, scalar, density, density_const, result, plane_normal, &m, &s);
  if (r != 0) return r;
  *average = std::fabs(m) > Machine_Eps ? s / m : 0.0f;
  return 0;
}
