/*
 * Copies the surface elements of parent parts into one part, moves the copied nodes along smoothed
 * normals by a height, and can append wall quads along the free borders. Control runs from
 * elev_surf_comm, which reads the request and records the definition, through elev_surf, which
 * checks the parents and refreshes the active variable lists, to elev_surf_generate, which does
 * the geometry. The builder allocates by counts first and fills afterwards, so the counting and
 * copying walks must visit the same elements. Parts, Part_cross, Numparts and the pending error
 * Cx_err are shared global state.
 */
#include "derived/elev_surf.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "derived/sweep.h"
#include "elements/border.h"
#include "elements/snormal.h"
#include "model/activetime.h"
#include "model/convert.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/smooth.h"

namespace {

constexpr const char* ELEV_DESCRIPTION = "elevated_surface";
constexpr int ELEV_MAX_PARENTS = 5000;  // parents one "elevsurf" may name
constexpr int SOURCE_SCALAR = 0;
constexpr int SOURCE_VECTOR = 1;
constexpr int SOURCE_COORDS = 2;
constexpr int FIRST_SURFACE = Tri03;
constexpr int LAST_SURFACE = Qua08;
constexpr int ELEV_INT_WORDS = 4;   // words 4..7
constexpr int ELEV_FLOAT_WORD = 14; // words 14..18
constexpr int ELEV_FLOAT_WORDS = 5;

// A structured part has a single cell type, so one comparison decides; an unstructured one is
// searched through its counts from Tet04 to Hex20.
bool has_volume_elements(const PART* p) {
  if (p->structure != 0) return p->cell_type == Hex08 && p->ncells > 0;
  for (int t = Tet04; t <= Hex20; ++t)
    if (p->ne[t] > 0) return true;
  return false;
}

bool has_cells(const PART* p) {
  if (p->structure != 0) return p->cell_type >= Tri03 && p->cell_type <= Hex20 && p->ncells > 0;
  for (int t = Tri03; t <= Hex20; ++t)
    if (p->ne[t] > 0) return true;
  return false;
}

// Every active non-constant variable of the rebuilt lists.
template <class F>
void each_active(F&& f) {
  // A null list is passed over. The lists must be current before this runs, which is why elev_surf
  // calls vars_cinch_into_lists ahead of the builder.
  for (const auto& [n, list] : {std::pair{Vsum.numlissca, Vsum.scalis}, std::pair{Vsum.numlisvec, Vsum.veclis},
                                std::pair{Vsum.numlisten, Vsum.tenlis}})
    for (int i = 0; list && i < n; ++i) f(list[i]);
}

// Keeps an error code that is already pending and falls back to CXE_MEMORY otherwise, so a caller
// can return the result directly as its failure code.
int generate_fail(const char* detail) {
  if (Cx_err == 0) Cx_err = CXE_MEMORY;
  CX_ERROR("elev_surf_generate", detail);
  return Cx_err;
}

// One value of v (floats nf) from src to dst when both hold it at location loc.
void copy_value(const PART* s, int sindex, int stype, PART* t, int tindex, int ttype, int v, int loc) {
  int ls = -1, lt = -1;
  // A variable missing on either side, or held at another location, is skipped without an error,
  // so parents holding different variables can be merged.
  if (!var_and_pvar_exists(s, v, &ls) || ls != loc || !var_and_pvar_exists(t, v, &lt) || lt != loc) return;
  int nf = var_type_floats(Vars[v]->type);
  const PVAR* sp = s->va[v];
  PVAR* tp = t->va[v];
  if (loc == PER_NODE) {
    if (!sp->rn || !tp->rn) return;
    // Values are packed nf floats per node and indexed by the node number itself: a three-float
    // vector at node 5 occupies floats 15 to 17.
    memcpy(tp->rn->v + static_cast<size_t>(tindex) * nf, sp->rn->v + static_cast<size_t>(sindex) * nf,
           sizeof(float) * static_cast<size_t>(nf));
    // The second value array is copied only when both sides have it allocated; otherwise the
    // target's is left as it is.
    if (sp->in && sp->in->v && tp->in && tp->in->v)
      memcpy(tp->in->v + static_cast<size_t>(tindex) * nf, sp->in->v + static_cast<size_t>(sindex) * nf,
             sizeof(float) * static_cast<size_t>(nf));
    return;
  }
  if (!sp->re || !sp->re->e[stype] || !tp->re || !tp->re->e[ttype]) return;
  memcpy(tp->re->e[ttype][tindex], sp->re->e[stype][sindex], sizeof(float) * static_cast<size_t>(nf));
  if (sp->ie && sp->ie->e[stype] && tp->ie && tp->ie->e[ttype])
    memcpy(tp->ie->e[ttype][tindex], sp->ie->e[stype][sindex], sizeof(float) * static_cast<size_t>(nf));
}

// Surface elements of one parent, in copy order: f(type, index, nodes); a structured parent's
// usable quad cells as quad4.
template <class F>
void each_surface_element(int pslot, F&& f) {
  // The sizing pass takes a structured parent's quad count from nshown, so the cells accepted here
  // must not outnumber it, or rows would be written past the allocation.
  const PART* p = Parts[pslot];
  if (p->structure != 0) {
    if (p->cell_type != Qua04 || p->nshown == 0) return;
    int nodes[8];
    for (int c = 0; c < p->ncells; ++c)
      if (structured_cell_nodes(pslot, Qua04, c, nodes, 0) == 1) f(Qua04, c, nodes);
    return;
  }
  for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t)
    for (int e = 0; p->ele_con[t] && e < p->ne[t]; ++e) f(t, e, p->ele_con[t][e]);
}

// Numbers the parent's surface nodes from next + 1 in order of first use.
int number_surface_nodes(int pslot, std::vector<int>& map, int next) {
  // The map goes from parent node number to new number, with -1 for nodes that no surface element
  // uses. The result depends only on the walk order and the start, so later passes rebuild the
  // same map by passing the same start. From 0, quads (5,6,9,8) and (6,7,10,9) number 5,6,9,8 as 1
  // to 4, then 7 as 5 and 10 as 6, and 6 is returned.
  std::fill(map.begin(), map.end(), -1);
  each_surface_element(pslot, [&](int t, int, const int* nodes) {
    for (int k = 0; k < Conmany[t]; ++k)
      if (map[nodes[k]] < 0) map[nodes[k]] = ++next;
  });
  return next;
}

int free_edges(const PART* p, int type) {
  // On an unstructured part the border count includes the part's own bars, which get no wall: 12
  // border bars with 4 own bars leave 8. The wall loops read rows 0 to 7 in that case, so the free
  // edges have to come first in the border connectivity.
  int n = p->nbord[type] - (p->structure == 0 ? p->ne[type] : 0);
  return n > 0 && p->ele_con_border[type] ? n : 0;
}

// Removes the walls-alone surface part whatever path the build leaves by.
struct TempPart {
  // Stays -1 until the temporary part exists, so an earlier return deletes nothing. The slot is
  // looked up again from the client number at deletion time.
  int number = -1;
  ~TempPart() {
    if (number >= 0 && Part_cross[number] >= 0) delete_part_internal(Part_cross[number], number);
  }
};

}  // namespace

int elsurf_node_pvars(int sslot, int snode, int tslot, int tnode) {
  // Returns the pending code rather than a result of its own, so an error already pending on entry
  // also reads as a failure to the caller.
  each_active([&](int v) { copy_value(Parts[sslot], snode, 0, Parts[tslot], tnode, 0, v, PER_NODE); });
  return Cx_err;
}

int elsurf_elem_pvars(int sslot, int stype, int selem, int tslot, int ttype, int telem) {
  each_active([&](int v) { copy_value(Parts[sslot], selem, stype, Parts[tslot], telem, ttype, v, PER_ELEM); });
  return Cx_err;
}

// The offset comes before the direction here but last in elev_surf. All five are floats, so a
// swapped call would still compile.
int elev_surf_generate(int nparents, const int* parents, int id, int tmp, int source, int var, int walls, int keep,
                       float offset, float dx, float dy, float dz, float scale) {
  std::vector<int> usable;
  int maxnode = 0;
  // A scalar source reads one float per value and a vector source three: a variable of the
  // other class gives no height.
  const FVAR* vf = vars_record(var);
  const bool var_fits = source == SOURCE_COORDS || (vf && vf->type == (source == SOURCE_VECTOR ? VECTOR : SCALAR));
  for (int k = 0; k < nparents && var_fits; ++k) {
    if (!valid_part_number(parents[k]) || Part_cross[parents[k]] < 0) continue;
    int s = Part_cross[parents[k]];
    int loc = -1;
    const PART* p = Parts[s];
    // The variable must exist on the parent even when the heights come from coordinates, because
    // it also sets the time step and drives the final removal of undefined elements.
    if (!p || !var_and_pvar_exists(p, var, &loc) || p->nnode < 1 || !has_cells(p)) continue;
    usable.push_back(s);
    if (walls) create_border(s);
    if (Parts[s]->nnode > maxnode) maxnode = Parts[s]->nnode;
  }
  // An existing target is emptied before the test for usable parents, so a rebuild with none
  // leaves an empty part and returns 0. A target that does not exist yet is not created in that
  // case.
  int fslot = valid_part_number(id) ? Part_cross[id] : -1;
  if (fslot >= 0) {
    PART* f = Parts[fslot];
    f->nnode = 0;
    for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t) f->ne[t] = 0;
  }
  if (maxnode == 0) return 0;
  // Node numbers start at 1, hence the extra entry. One map sized for the largest parent serves
  // all of them in turn.
  std::vector<int> smap(static_cast<size_t>(maxnode) + 1), bmap;
  if (walls) bmap.resize(static_cast<size_t>(maxnode) + 1);

  // Sizing.
  int64_t count[DEFINED_TYPES] = {}, wallq = 0, reserved = 0;
  int nsurf = 0;
  std::vector<int> first_node;  // per usable parent: surface numbering starts after it
  for (int s : usable) {
    const PART* p = Parts[s];
    first_node.push_back(nsurf);
    nsurf = number_surface_nodes(s, smap, nsurf);
    if (p->structure != 0)
      count[Qua04] += p->cell_type == Qua04 ? p->nshown : 0;
    else
      for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t) count[t] += p->ne[t];
    if (walls) {
      // A three-node border bar becomes two quads, one on each side of its middle node.
      wallq += free_edges(p, Bar02) + 2 * free_edges(p, Bar03);
      // Room for the unmoved border nodes plus one more per parent. With 100 surface nodes and
      // borders of 20 and 12 nodes, the total is 100 + 21 + 13 = 134.
      reserved += p->nbord_nodes + 1;
    }
  }
  int64_t total = nsurf + reserved;
  if (total == 0) return 0;
  // The limit is one below INT32_MAX because the coordinates are allocated with nnode + 1 entries.
  if (total > INT32_MAX - 1 || count[Qua04] + wallq > INT32_MAX) return generate_fail("Allocating part_t->coords");

  // Parts.
  if (fslot < 0) {
    fslot = Numparts;
    if (parts_alloc(fslot) != 1) return generate_fail("Allocating both elevated-surface & sidewalls part");
    Part_cross[id] = fslot;
    ++Numparts;
    Parts[fslot]->gui_part_num = id;
  }
  Parts[fslot]->twod = 2;
  Parts[fslot]->part_kind = ELEV_PART_KIND;
  // With walls alone, the moved surface is built in a temporary part and the target receives only
  // the walls; in the other cases both roles fall to the same part.
  bool alone = walls && !keep;
  TempPart temp;
  int sslot = fslot;
  if (alone) {
    if (!valid_part_number(tmp) || Part_cross[tmp] >= 0 || parts_alloc(Numparts) != 1)
      return generate_fail("Allocating only elevated-sidewalls part");
    sslot = Numparts;
    Part_cross[tmp] = sslot;
    ++Numparts;
    Parts[sslot]->gui_part_num = tmp;
    temp.number = tmp;
  }
  // Allocates for the final size, walls included, so that the later wall pass can append without
  // reallocating. Returns 0 or the failure code.
  auto size_part = [&](int slot, bool surface, const char* what) -> int {
    PART* p = Parts[slot];
    p->geom_step = get_tspan_cur_step(var, 0);
    p->nnode = static_cast<int>(total);
    for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t) p->ne[t] = surface ? static_cast<int>(count[t]) : 0;
    if (surface && walls && keep) p->ne[Qua04] += static_cast<int>(wallq);
    if (!surface) p->ne[Qua04] = static_cast<int>(wallq);
    if (Origs[slot]) {
      Origs[slot]->nnode = nsurf;
      for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t) Origs[slot]->ne[t] = p->ne[t];
    }
    if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return generate_fail(what);
    for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t)
      if (p->ne[t] > 0 && inpart_alloc(slot, ELECON, t, p->ne[t], Conmany[t], 1) != 1) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating part_t->ele_con[%d]", t);
        return generate_fail(Cx_err_msg);
      }
    bool ok = true;
    each_active([&](int v) { ok = ok && inpvar_alloc(slot, 0, v, static_cast<int>(Vars[v]->vref), 1) == 1; });
    if (!ok) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, surface ? "Allocating inpvar for tmp Parts[%d]" : "Allocating inpvar for Parts[ipart=%d]", slot);
      return generate_fail(Cx_err_msg);
    }
    return 0;
  };
  if (int rc = size_part(sslot, true, "Allocating part_t->coords")) return rc;
  if (alone)
    if (int rc = size_part(fslot, false, "Allocating PRTCOORD")) return rc;
  PART* S = Parts[sslot];
  PART* F = Parts[fslot];
  // The allocation keeps room for the walls, but the count drops back to the surface quads: the
  // wall pass uses it as its next free row, and the averaging below must not meet rows that are
  // still unfilled.
  S->ne[Qua04] = static_cast<int>(count[Qua04]);  // walls are appended later
  if (alone) F->ne[Qua04] = 0;

  // Surface copy.
  int row[DEFINED_TYPES] = {};
  // Rows run on across parents, while the node map is rebuilt for each from its recorded start, so
  // parents do not share nodes even where their coordinates coincide.
  for (size_t u = 0; u < usable.size(); ++u) {
    int ps = usable[u];
    const PART* P = Parts[ps];
    number_surface_nodes(ps, smap, first_node[u]);
    for (int n = 1; n <= P->nnode; ++n) {
      int to = smap[n];
      if (to < 0) continue;
      for (int a = 0; a < 3; ++a) S->coords[a][to] = P->coords[a][n];
      if (elsurf_node_pvars(ps, n, sslot, to) != 0) return generate_fail("Updating part_t node-variables");
      // The walls-alone target also needs the surface nodes under the same numbers, because the
      // upper corners of its walls refer to them.
      if (alone) {
        for (int a = 0; a < 3; ++a) F->coords[a][to] = P->coords[a][n];
        if (elsurf_node_pvars(ps, n, fslot, to) != 0) return generate_fail("Updating part_n node-variables");
      }
    }
    // The callback cannot return from the builder, so a failure is latched; later elements then
    // skip the value copy and the error is returned after the walk.
    bool failed = false;
    each_surface_element(ps, [&](int t, int e, const int* nodes) {
      int r = row[t]++;
      for (int k = 0; k < Conmany[t]; ++k) S->ele_con[t][r][k] = smap[nodes[k]];
      failed = failed || elsurf_elem_pvars(ps, P->structure != 0 ? P->cell_type : t, e, sslot, t, r) != 0;
    });
    if (failed) return generate_fail("Updating part_t elem-variables");
  }

  // Node normals: the normalised mean of the element normals around each node.
  if (!smooth_begin(nsurf)) return Cx_err;
  for (int t = FIRST_SURFACE; t <= LAST_SURFACE; ++t)
    for (int e = 0; e < row[t]; ++e) {
      float nrm[3] = {0.0f, 0.0f, 0.0f};
      // An element without a usable normal contributes a zero vector and so does not turn the
      // normals of its nodes.
      if (get_simple_normal(sslot, t, e, 0, nrm, 0) != 0) nrm[0] = nrm[1] = nrm[2] = 0.0f;
      for (int k = 0; k < Conmany[t]; ++k) smooth_add(nrm, S->ele_con[t][e][k]);
    }
  smooth_them(nsurf);

  int loc = -1;
  var_and_pvar_exists(S, var, &loc);
  // Heights are read per node, so a per-element variable is first averaged onto the nodes unless
  // that has already been done. This has to happen before the elevation loop reads pv->rn.
  if (source != SOURCE_COORDS && loc == PER_ELEM && !(S->va[var]->rn && pvar_averaged(S->va[var])) &&
      pvar_ave_nodes_from_shared_elems(sslot, var) < 0)
    return generate_fail("Averaging pvar nodes from pvar elements");

  // Elevation.
  const float dir[3] = {dx, dy, dz};
  bool no_dir = dx == 0.0f && dy == 0.0f && dz == 0.0f;
  const PVAR* pv = S->va[var];
  for (int n = 1; n <= nsurf; ++n) {
    float nrm[3];
    // A node without a smoothed normal stays at its parent's position.
    if (smooth_get_by_node(nrm, n) == 0) continue;
    float s = 0.0f;
    if (source == SOURCE_SCALAR) {
      s = pv->rn ? pv->rn->v[n] : 0.0f;
    } else if (source == SOURCE_VECTOR || source == SOURCE_COORDS) {
      float v[3];
      for (int a = 0; a < 3; ++a) v[a] = source == SOURCE_COORDS ? S->coords[a][n] : (pv->rn ? pv->rn->v[3 * n + a] : 0.0f);
      // Without a direction the height is the vector's length, otherwise the dot product with the
      // direction as given, which is not normalised here. Vector (3,4,0) gives 5 without a
      // direction, 3 with (1,0,0) and 6 with (2,0,0).
      s = no_dir ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) : v[0] * dir[0] + v[1] * dir[1] + v[2] * dir[2];
    }
    // The offset is added before scaling: a value of 5 with offset 1 and scale 0.5 moves the node
    // by 3.
    float d = (s + offset) * scale;
    for (int a = 0; a < 3; ++a) {
      S->coords[a][n] = S->coords[a][n] + d * nrm[a];
      // Moves the target's copy by the same amount, so the upper wall edges coincide with the
      // moved surface.
      if (alone) F->coords[a][n] = F->coords[a][n] + d * nrm[a];
    }
  }

  // Walls.
  if (walls) {
    PART* W = alone ? F : S;
    int wslot = alone ? fslot : sslot;
    if (Origs[wslot]) Origs[wslot]->nnode = W->nnode;
    // Unmoved border copies are numbered after all surface nodes, in the same parent order that
    // the sizing used.
    int next = nsurf;
    for (size_t u = 0; u < usable.size(); ++u) {
      int ps = usable[u];
      const PART* P = Parts[ps];
      number_surface_nodes(ps, smap, first_node[u]);
      std::fill(bmap.begin(), bmap.end(), -1);
      for (int j = 1; j <= P->nbord_nodes; ++j) {
        int p = P->border_map[j];
        // Records the unmoved copy of each border node by its parent node number, while smap still
        // gives the moved one; a wall needs both.
        bmap[p] = ++next;
        for (int a = 0; a < 3; ++a) W->coords[a][next] = P->coords[a][p];
        if (elsurf_node_pvars(ps, p, wslot, next) != 0) return generate_fail("Updating part_n variables");
      }
      // The spare node ending the parent's wall nodes repeats its last border node.
      ++next;
      if (P->nbord_nodes > 0) {
        int last = P->border_map[P->nbord_nodes];
        for (int a = 0; a < 3; ++a) W->coords[a][next] = P->coords[a][last];
        if (elsurf_node_pvars(ps, last, wslot, next) != 0) return generate_fail("Updating part_n variables");
      }
      auto wall = [&](int a, int b, int k, const char* what) -> bool {
        int r = W->ne[Qua04]++;
        int32_t* q = W->ele_con[Qua04][r];
        // The corners go round the quad: moved a, moved b, unmoved b, unmoved a. Listing the
        // unmoved pair in the order a, b would make the quad cross itself.
        q[0] = smap[a];
        q[1] = smap[b];
        q[2] = bmap[b];
        q[3] = bmap[a];
        int ptype = 0, pelem = 0;
        // Border edge k leads back to the element it belongs to, and the wall takes over that
        // element's values.
        unpack_elem_border_map(P, k, &ptype, &pelem);
        if (elsurf_elem_pvars(ps, ptype, pelem, wslot, Qua04, r) != 0) {
          generate_fail(what);
          return false;
        }
        return true;
      };
      for (int e = 0; e < free_edges(P, Bar02); ++e) {
        const int32_t* b = P->ele_con_border[Bar02][e];
        if (!wall(P->border_map[b[0]], P->border_map[b[1]], e, "Updating part_t (sidewall/Bar02) elem-vars"))
          return Cx_err;
      }
      for (int e = 0; e < free_edges(P, Bar03); ++e) {
        const int32_t* b = P->ele_con_border[Bar03][e];
        // Edge numbers continue after all two-node border bars, own bars included: with
        // nbord[Bar02] at 12, the first three-node edge is 12 even if only 8 of the 12 are free.
        int k = P->nbord[Bar02] + e;
        int a = P->border_map[b[0]], m = P->border_map[b[1]], c = P->border_map[b[2]];
        if (!wall(a, m, k, "Updating part_t (sidewall/Bar03/1:2) elem-vars")) return Cx_err;
        if (!wall(m, c, k, "Updating part_t (sidewall/Bar03/2:2) elem-vars")) return Cx_err;
      }
    }
    // The count is final only now that every parent's walls have been appended.
    if (Origs[wslot]) Origs[wslot]->ne[Qua04] = W->ne[Qua04];
  }

  // Runs once all values and wall rows are in place, since the removal of undefined elements works
  // on the finished part.
  each_active([&](int v) { set_def_undef(fslot, v); });
  eliminate_undefined_elements(fslot, var);
  set_twod(fslot);
  return 0;
}

int elev_surf(int nparents, int* parents, int id, int source, int var, int walls, int keep, float dx,
              float dy, float dz, float scale, float offset) {
  if (!valid_part_number(id)) return -1;
  // Refuses the whole request if one parent has volume elements, before anything is built or
  // emptied. Unknown parents are passed over here and again in the builder.
  for (int k = 0; k < nparents; ++k)
    if (valid_part_number(parents[k]) && Part_cross[parents[k]] >= 0 && Parts[Part_cross[parents[k]]] &&
        has_volume_elements(Parts[Part_cross[parents[k]]]))
      return -1;
  if (vars_cinch_into_lists(0) < 0) {
    cx_report_error("elev_surf", "main", __LINE__, "Cinching active variables", 0);
    return -1;
  }
  // Takes the lowest free client number other than id. A new id is still unassigned at this point
  // and would otherwise be picked, then clash once the builder claims it.
  int tmp = 0;
  while (tmp < MAXPART && (Part_cross[tmp] >= 0 || tmp == id)) ++tmp;
  int rc = elev_surf_generate(nparents, parents, id, tmp, source, var, walls, keep, offset, dx, dy, dz, scale);
  // The part is stamped even after a failed build, because the builder may already have created
  // it.
  if (Part_cross[id] >= 0 && Parts[Part_cross[id]]) {
    PART* p = Parts[Part_cross[id]];
    p->gui_part_num = id;
    p->part_kind = ELEV_PART_KIND;
    snprintf(p->description, DESCRIPTION_LEN, "%s", ELEV_DESCRIPTION);
  }
  // An empty parent list reports -1 even though the builder returned 0 and emptied an existing
  // part.
  return nparents == 0 || rc != 0 ? -1 : 1;
}

// "elevsurf": source, variable, walls, keep; direction, scale, offset; parent count, parent list,
// new number. One reply, last.
int elev_surf_comm() {
  int ints[ELEV_INT_WORDS] = {};
  float floats[ELEV_FLOAT_WORDS] = {};
  for (int& v : ints) ccrint(Isockt, 1, &v);
  for (float& f : floats) ccrflt(Isockt, 1, &f);
  int n = 0, got = 0, id = -1;
  static int received[ELEV_MAX_PARENTS];
  ccrint(Isockt, 1, &n);
  int rc = ccrinn(Isockt, 1, received, ELEV_MAX_PARENTS, &got);
  // The remaining words are read before anything is judged, so a bad count or list is answered
  // only after the new number has been taken from the stream. If that last read fails, no reply is
  // sent.
  if (ccrint(Isockt, 1, &id) != 0) return -1;
  if (rc != 0 || n < 0 || n > ELEV_MAX_PARENTS || got != n || !valid_part_number(id)) return ccsint(Isockt, -1);
  std::vector<int> kept;
  for (int k = 0; k < n; ++k)
    if (received[k] != id && valid_part_number(received[k]) && Part_cross[received[k]] >= 0) kept.push_back(received[k]);
  // With no usable parent left after dropping unknown numbers and the target itself, the reply is
  // 1 and nothing is built or recorded.
  if (kept.empty()) return ccsint(Isockt, 1);
  bool is_new = Part_cross[id] < 0;
  int status = 1;
  // Only a new number is built here. For an existing part the definition is recorded and the
  // status stays 1.
  if (is_new)
    status = elev_surf(static_cast<int>(kept.size()), kept.data(), id, ints[0], ints[1], ints[2], ints[3], floats[0],
                       floats[1], floats[2], floats[3], floats[4]);
  // Tests for the part rather than the status, so a definition is also recorded when a build
  // failed after creating its part.
  if (Part_cross[id] >= 0) {
    CPART_DEF* d = record_derived_part(id, ELEV_PART_KIND, static_cast<int>(kept.size()), kept.data(), is_new);
    if (d) {
      for (int k = 0; k < ELEV_INT_WORDS; ++k) d->w[4 + k] = ints[k];
      for (int k = 0; k < ELEV_FLOAT_WORDS; ++k) cpart_set_float(d, ELEV_FLOAT_WORD + k, floats[k]);
    }
  }
  return ccsint(Isockt, status);
}
