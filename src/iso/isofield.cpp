// The per-part field cache and the scalar field builder.
#include "iso/isofield.h"

#include <cerrno>
#include <cmath>

#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/vecutil.h"

// Computes the scalar field a cut reads into each part's variable Vfindex, and remembers per slot
// the parameters it was made with, so an equal request costs only a comparison. iso_prepare_field
// drives this: it takes the force flag from iso_field_time_force, compares the slot's entries with
// the request, and calls build_scalar_10 when they differ. The entries are written after a
// successful build, so they describe values that are really there. Field_memo is a second,
// single-entry check inside the component builder.
int Type11[ISO_CACHE_SLOTS];
int Var11[ISO_CACHE_SLOTS];
float Xcomp11[ISO_CACHE_SLOTS], Ycomp11[ISO_CACHE_SLOTS], Zcomp11[ISO_CACHE_SLOTS];
float Xori11[ISO_CACHE_SLOTS], Yori11[ISO_CACHE_SLOTS], Zori11[ISO_CACHE_SLOTS];
float Xaxx11[ISO_CACHE_SLOTS], Xaxy11[ISO_CACHE_SLOTS], Xaxz11[ISO_CACHE_SLOTS];
float Yaxx11[ISO_CACHE_SLOTS], Yaxy11[ISO_CACHE_SLOTS], Yaxz11[ISO_CACHE_SLOTS];
float D11[ISO_CACHE_SLOTS];
float Nx11[ISO_CACHE_SLOTS], Ny11[ISO_CACHE_SLOTS], Nz11[ISO_CACHE_SLOTS];
int Frame11[ISO_CACHE_SLOTS];
int Reload11[ISO_CACHE_SLOTS];
float Time11_part[ISO_CACHE_SLOTS];
float Time11 = ISO_UNSET_F;
int Iso_field_redo = 0;
// Slot -1 matches no part, so the first component request cannot be taken for a repeat.
FIELD_MEMO Field_memo = {-1, -1, ISO_UNSET_F, ISO_UNSET_F, ISO_UNSET_F};

namespace {

// Every entry starts unset, also where start-up has not reset the cache.
[[maybe_unused]] const bool Cache_unset = [] {
  // Static arrays begin as zeros, and 0 is a real field kind and a real frame, so the unset values
  // have to be stored explicitly.
  for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
  return true;
}();

// The builder's reports name the server's main source.
constexpr const char* FIELD_SOURCE = "main.cpp";

bool cache_slot(int slot) { return slot >= 0 && slot < ISO_CACHE_SLOTS; }

PVAR* field_pvar(int slot) {
  PART* p = Parts[slot];
  return p && p->va ? p->va[Vfindex] : nullptr;
}

// A field held only per element gives false here, so iso_prepare_field treats it as stale each
// time; the memo test in build_components then ends an unchanged request early.
bool field_has_node_values(int slot) {
  PVAR* f = field_pvar(slot);
  return f && f->rn && f->rn->v;
}

int alloc_field(int slot, int location) {
  if (inpvar_alloc_field(slot, 0, SCALAR, location, nullptr, 1) == 1 && field_pvar(slot)) return 1;
  // errno is saved first, because later calls may overwrite it before the report is made.
  const int e = errno;
  Cx_err = CXE_MEMORY;
  cx_report_error("build_scalar_10", FIELD_SOURCE, __LINE__, "Allocating scalar field", e);
  return -1;
}

// All weights 0 select the magnitude: (3, 4, 0) gives 5, while weights (1, 0, 0) give 3.
inline float weighted(const float* v, float x, float y, float z) {
  if (x == 0.0f && y == 0.0f && z == 0.0f)
    return static_cast<float>(std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  return x * v[0] + y * v[1] + z * v[2];
}

int build_components(int slot, int var, int force, float x, float y, float z) {
  // The memo alone does not prove that the values are still there: build_frame_coordinate
  // overwrites the same variable without touching it. Type11 == 1 rules that case out.
  if (Field_memo.slot == slot && Field_memo.var == var && Field_memo.x == x && Field_memo.y == y &&
      Field_memo.z == z && Type11[slot] == 1 && force == 0)
    return 1;
  const FVAR* fv = vars_record(var);
  const int location = fv ? static_cast<int>(fv->vref) : PER_NODE;
  if (alloc_field(slot, location) != 1) return -1;
  PART* p = Parts[slot];
  PVAR* out = field_pvar(slot);
  const PVAR* in = p->va && fv && var > 0 ? p->va[var] : nullptr;
  // A vector that may hold undefined values: an undefined first component gives an undefined
  // field value, so that its cells drop out of the cut.
  const bool undef = fv && fv->undef != 0;
  const float uv = Undef_value;
  bool any_undef = false;
  if (location == PER_NODE && in && in->rn && in->rn->v && out->rn) {
    const float* v = in->rn->v;
    float* f = out->rn->v;
    for (int n = 1; n <= p->nnode; ++n) {
      // Nodes count from 1 with three floats each, so node 2 is at floats 6 to 8 and the first
      // triple is unused. Elements below count from 0.
      const float* a = v + 3 * n;
      if (undef && a[0] == uv) {
        f[n] = uv;
        any_undef = true;
      } else {
        f[n] = weighted(a, x, y, z);
      }
    }
  } else if (location == PER_ELEM && in && in->re && out->re) {
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (p->ne[t] <= 0 || !in->re->e[t] || !out->re->e[t]) continue;
      for (int e = 0; e < p->ne[t]; ++e) {
        const float* a = in->re->e[t][e];
        if (undef && a[0] == uv) {
          out->re->e[t][e][0] = uv;
          any_undef = true;
        } else {
          out->re->e[t][e][0] = weighted(a, x, y, z);
        }
      }
    }
  }
  // Comparisons with Undef_value are made only for variables whose record has undef set, so the
  // field's record must carry the flag as well as the part's variable.
  if (any_undef) {
    out->undef = 1;
    if (FVAR* ff = vars_record(Vfindex)) ff->undef = 1;
  }
  // Node averages of earlier element values no longer fit the new ones; iso_generate asks
  // pvar_averaged before it averages a per-element field.
  out->vflags = static_cast<uint16_t>(out->vflags & ~PV_AVERAGED);
  Field_memo = FIELD_MEMO{slot, var, x, y, z};
  return 1;
}

// Takes each node into the frame, converts it to the frame's components and stores their weighted
// sum. For an angle about the axis it stores a signed distance from the requested angle instead,
// so the surface lies at 0 and the field has no jump where the angle wraps.
int build_frame_coordinate(int slot, float x, float y, float z, int frame, const float* m, float level) {
  if (alloc_field(slot, PER_NODE) != 1) return -1;
  PART* p = Parts[slot];
  float* f = field_pvar(slot)->rn->v;
  const bool distance = x == 0.0f && y == 0.0f && z == 0.0f;
  const float lrad = to_radians(level);
  for (int n = 1; n <= p->nnode; ++n) {
    float q[3] = {p->coords[0][n], p->coords[1][n], p->coords[2][n]};
    premult(q, m);
    // The distance from the origin is the same in every frame kind, so no conversion is needed.
    if (distance) {
      f[n] = static_cast<float>(std::sqrt(static_cast<double>(q[0] * q[0] + q[1] * q[1] + q[2] * q[2])));
      continue;
    }
    float c[3] = {q[0], q[1], q[2]};
    float r = 0.0f, phi = 0.0f;
    if (frame == 1) {
      float cyl[3];
      cartesian_to_cylindrical(q, cyl);
      r = cyl[0];
      if (y != 0.0f) {
        c[0] = 0.0f;
        // With level 30, a node at radius 2 and 90 degrees gets 2 * sin(60 degrees), about 1.73; a
        // node at 30 degrees gets 0.
        c[1] = r * static_cast<float>(std::sin(static_cast<double>(cyl[1] - lrad)));
        c[2] = 0.0f;
      } else {
        c[0] = cyl[0];
        // This angle is in radians, but y is 0 in this branch, so it adds nothing to the sum.
        c[1] = cyl[1];
        c[2] = cyl[2];
      }
    } else if (frame == 2) {
      float sph[3];
      cartesian_to_spherical(q, sph);
      r = sph[0];
      phi = sph[1];
      if (z != 0.0f) {
        c[0] = 0.0f;
        c[1] = 0.0f;
        // r * sin(phi) is the distance from the polar axis, which takes the place of the
        // cylindrical radius.
        c[2] = r * static_cast<float>(std::sin(static_cast<double>(phi))) *
               static_cast<float>(std::sin(static_cast<double>(sph[2] - lrad)));
      } else {
        c[0] = r;
        // Stored in degrees, the unit of the level it is cut at.
        c[1] = to_degrees(phi);
        c[2] = 0.0f;
      }
    }
    const float X = x * c[0];
    float Y = y * c[1], Z = z * c[2];
    // On the axis the angle is undefined; 0 puts the node on the requested surface.
    if (frame == 1 && r == 0.0f && y != 0.0f) Y = 0.0f;
    if (frame == 2) {
      // At the origin both angles are undefined. The node is put on the surface: 0 for the
      // relative angle, the level itself for phi, which is stored as an absolute angle.
      if (r == 0.0f && z != 0.0f)
        Z = 0.0f;
      else if (r == 0.0f && y != 0.0f)
        Y = level;
      if (phi == 0.0f && z != 0.0f) Z = 0.0f;
    }
    f[n] = X + Y + Z;
  }
  return 1;
}

}  // namespace

// Type11 at -1 is enough to fail both reuse tests and the memo test, so Field_memo needs no reset
// here.
void zero_out_iso_save_stuff(int slot) {
  if (!cache_slot(slot)) return;
  Type11[slot] = -1;
  Var11[slot] = -1;
  Xcomp11[slot] = Ycomp11[slot] = Zcomp11[slot] = ISO_UNSET_F;
  Xori11[slot] = Yori11[slot] = Zori11[slot] = ISO_UNSET_F;
  Xaxx11[slot] = Xaxy11[slot] = Xaxz11[slot] = ISO_UNSET_F;
  Yaxx11[slot] = Yaxy11[slot] = Yaxz11[slot] = ISO_UNSET_F;
  D11[slot] = ISO_UNSET_F;
  Nx11[slot] = Ny11[slot] = Nz11[slot] = ISO_UNSET_F;
  Frame11[slot] = -1;
  Reload11[slot] = 0;
  Time11_part[slot] = ISO_UNSET_F;
}

// The time is recorded at once, so a second call at the same time returns 0 unless Iso_field_redo
// is set. Call it once per parent and request, and act on the result.
int iso_field_time_force(int slot, int var) {
  const float now = get_tspan_cur_time(var, 0);
  int force = Iso_field_redo != 0;
  if (cache_slot(slot)) {
    if (Time11_part[slot] != now) force = 1;
    Time11_part[slot] = now;
  }
  Time11 = now;
  return force;
}

// Kinds are numbered as in Type11, so kind 2 of iso_prepare_field arrives here as 3.
int build_scalar_10(int slot, int kind, int var, int force, float x, float y, float z, int frame, const float* m,
                    float level) {
  if (!cache_slot(slot) || !Parts[slot]) return 1;
  if (kind == 1) return build_components(slot, var, force, x, y, z);
  if (kind == 3) return build_frame_coordinate(slot, x, y, z, frame, m, level);
  return 1;
}

int iso_prepare_field(int nparents, const int* slots, int kind, int var, float x, float y, float z, int frame,
                      const float* m, int isovolume, int nlevels, float* levels, int* field_var, int* iso_var) {
  *iso_var = var;
  *field_var = -1;
  if (kind < 0 || kind > 2) return 1;
  // Angle fields of all parents are built relative to this first level.
  const float level = nlevels > 0 ? levels[0] : 0.0f;
  for (int i = 0; i < nparents; ++i) {
    const int s = slots[i];
    if (!cache_slot(s) || !Parts[s]) continue;  // parents without a slot are skipped
    const int force = iso_field_time_force(s, var);
    if (kind == 0) {
      Type11[s] = 0;
      continue;
    }
    // Cleared before the test, so a reused field is not reported as newly computed.
    Reload11[s] = 0;
    if (kind == 1) {
      // Parameters are compared exactly; the smallest change in a weight rebuilds the field.
      const bool stale = Type11[s] != 1 || Var11[s] != var || Xcomp11[s] != x || Ycomp11[s] != y ||
                         Zcomp11[s] != z || !field_has_node_values(s) || force;
      if (!stale) continue;
      if (build_scalar_10(s, 1, var, force, x, y, z, frame, m, level) != 1) return -1;
      Type11[s] = 1;
      Var11[s] = var;
      Xcomp11[s] = x;
      Ycomp11[s] = y;
      Zcomp11[s] = z;
      Reload11[s] = 1;
      continue;
    }
    // An angle field depends on the level, which the cache does not keep, so it is rebuilt on
    // every request.
    const bool angle = (frame == 1 && y != 0.0f) || (frame == 2 && z != 0.0f);
    const bool stale = Type11[s] != 3 || Xcomp11[s] != x || Ycomp11[s] != y || Zcomp11[s] != z ||
                       Xori11[s] != m[12] || Yori11[s] != m[13] || Zori11[s] != m[14] || Frame11[s] != frame ||
                       Xaxx11[s] != m[0] || Xaxy11[s] != m[4] || Xaxz11[s] != m[8] || Yaxx11[s] != m[1] ||
                       Yaxy11[s] != m[5] || Yaxz11[s] != m[9] || angle || !field_has_node_values(s) || force;
    if (!stale) continue;
    if (build_scalar_10(s, 3, var, force, x, y, z, frame, m, level) != 1) return -1;
    Type11[s] = 3;
    // A coordinate does not depend on a variable, so none is recorded or compared.
    Var11[s] = -1;
    Xcomp11[s] = x;
    Ycomp11[s] = y;
    Zcomp11[s] = z;
    Xori11[s] = m[12];
    Yori11[s] = m[13];
    Zori11[s] = m[14];
    Xaxx11[s] = m[0];
    Xaxy11[s] = m[4];
    Xaxz11[s] = m[8];
    Yaxx11[s] = m[1];
    Yaxy11[s] = m[5];
    Yaxz11[s] = m[9];
    Frame11[s] = frame;
    Reload11[s] = 1;
  }
  if (kind == 0) {
    *field_var = var;
    return 1;
  }
  *field_var = Vfindex;
  // With no iso variable, update_isovars interpolates each listed node variable instead of setting
  // one to the level.
  if (kind == 2) {
    *iso_var = -1;
    // The levels change only after the loop, since the builder needs the original angle for every
    // parent.
    const bool angle = (frame == 1 && y != 0.0f) || (frame == 2 && z != 0.0f);
    if (angle) {
      if (isovolume && nlevels >= 2) {
        // The difference is taken before the lower bound is cleared: (30, 75) becomes (0, 45),
        // where the other order would leave (0, 75).
        levels[1] = levels[1] - levels[0];
        levels[0] = 0.0f;
      } else {
        for (int i = 0; i < nlevels; ++i) levels[i] = 0.0f;
      }
    }
  }
  return 1;
}
