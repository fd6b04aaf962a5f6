// Part store: the slot tables, making and releasing the records of a slot, emptying a part for a
// rebuild, deleting a part with closing of the gap, and the client's table of part numbers.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "calc/compval.h"
#include "derived/period.h"
#include "elements/elemmap.h"
#include "iso/isofield.h"
#include "iso/isotmp.h"
#include "model/part.h"
#include "model/part_internal.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/widelanes.h"
#include "results/vardelete.h"
#include "traces/skin.h"

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

PART* Parts[MAXPART1];
ORIG* Origs[MAXPART1];
PALLOC* Palloc[MAXPART1];
SALLOC* Salloc[MAXPART1];
int Numparts = 0;
int Part_cross[MAXPART];
int Part_numbers_client[MAXPART];
int Use_maxpart1 = 0;

namespace {

constexpr const char* PVAR_SRC = "pvar";
#define STORE_REPORT(func, detail) cx_report_error((func), PVAR_SRC, __LINE__, (detail), errno)

// The previous-step geometry may refer to the current arrays instead of holding its own copy;
// such references are dropped before anything is released so nothing is freed twice.
void drop_aliased_prev(PART* p) {
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (p->prev_ele_con[t] == p->ele_con[t]) p->prev_ele_con[t] = nullptr;
    if (p->prev_ele_map_c[t] == p->ele_map_c[t]) p->prev_ele_map_c[t] = nullptr;
    if (p->prev_ele_map_t[t] == p->ele_map_t[t]) p->prev_ele_map_t[t] = nullptr;
  }
  if (p->prev_coords == p->coords) p->prev_coords = nullptr;
  if (p->prev_iblank == p->iblank) p->prev_iblank = nullptr;
  if (p->prev_srchg == p->srchg) p->prev_srchg = nullptr;
  for (int d = 0; d < 3; ++d) {
    if (p->prev_ijk[d].grid == p->ijk[d].grid) p->prev_ijk[d].grid = nullptr;
    if (p->prev_ijk[d].rgrid == p->ijk[d].rgrid) p->prev_ijk[d].rgrid = nullptr;
  }
}

void free_prev_geometry(PART* p) {
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    part_block_free(p->prev_ele_con[t]);
    part_block_free(p->prev_ele_map_c[t]);
    part_block_free(p->prev_ele_map_t[t]);
  }
  part_rows_free(p->prev_coords, 3);
  free(p->prev_iblank);
  p->prev_iblank = nullptr;
  for (int d = 0; d < 3; ++d) {
    free(p->prev_ijk[d].grid);
    free(p->prev_ijk[d].rgrid);
    p->prev_ijk[d].grid = p->prev_ijk[d].rgrid = nullptr;
  }
}

void release_skin(int slot) {
  PART* p = Parts[slot];
  if (!p || !p->skin) {
    pvar_free_salloc_ptrs_per_part(slot);
    return;
  }
  delete_skin_part(slot, p->skin);
  if (Salloc[slot]) pvar_free_salloc_ptrs_per_part(slot);
  p->skin = nullptr;
}

// Everything a slot holds, in the order the owners expect; the entries of the slot become null.
void release_slot(int slot) {
  PART* p = Parts[slot];
  if (!p) return;
  drop_aliased_prev(p);
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    inpart_dealloc(slot, ELECON, t);
    inpart_dealloc(slot, ELEID, t);
  }
  inpart_dealloc(slot, BORDMAP, 0);
  inpart_dealloc(slot, BORDMATCH, 0);
  inpart_dealloc(slot, FEATMAP, 0);
  inpart_dealloc(slot, BORDMAP_ELEM, 0);
  inpart_dealloc(slot, FEATMAP_ELEM, 0);
  for (int t = 0; t < NBORD_TYPES; ++t) inpart_dealloc(slot, ELEBORD, t);
  for (int t = 0; t < NFEAT_TYPES; ++t) inpart_dealloc(slot, ELEFEAT, t);
  inpart_dealloc(slot, PCOORD, 0);
  inpart_dealloc(slot, IBLANKING, 0);
  for (int d = 0; d < 3; ++d) {
    inpart_dealloc(slot, IJK_GRID, d);
    inpart_dealloc(slot, IJK_RGRID, d);
  }
  inpart_dealloc(slot, NODEID, 0);
  inpart_dealloc(slot, FNODE_MAP, 0);
  inpart_dealloc(slot, UNDEV_COORDS, 0);
  inpart_dealloc(slot, UNDEV_SNORMS, 0);
  inpart_dealloc(slot, UNDEV_VERTEX, 0);
  if (slot < MAXPART) zero_out_iso_save_stuff(slot);
  // Unused border and feature types are released too: nothing else would.
  inpart_dealloc(slot, ELEBORD, 0);
  inpart_dealloc(slot, ELEFEAT, 0);
  for (int t = 0; t < DEFINED_TYPES; ++t) part_block_free(p->prev_ele_con[t]);
  part_rows_free(p->prev_coords, 3);
  inpart_dealloc(slot, SRCHG_A, 0);
  part_srchg_free(p->prev_srchg);
  really_free_map(p);
  // Maps the map owner did not release (types it does not handle, maps not marked built).
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    inpart_dealloc(slot, ELEMAPC, t);
    inpart_dealloc(slot, ELEMAPT, t);
  }
  free_prev_geometry(p);
  release_skin(slot);
  pvar_free_all_vars_per_part(slot, 0);
  pvar_free_ptrs_per_part(p);
  pvar_free_palloc_ptrs_per_part(slot);
  free(p);
  Parts[slot] = nullptr;
  orig_release_arrays(Origs[slot]);
  free(Origs[slot]);
  Origs[slot] = nullptr;
}

bool first_call = true;

}  // namespace

// Releases everything a skin part holds: its arrays, variable storage, pointer arrays, the
// owner's Salloc record and the record itself.
void release_skin_record(int slot, PART* skin) {
  if (!skin) return;
  drop_aliased_prev(skin);
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    part_block_free(skin->ele_con[t]);
    part_block_free(skin->ele_map_c[t]);
    part_block_free(skin->ele_map_t[t]);
    free(skin->eleid[t]);
    skin->eleid[t] = nullptr;
  }
  part_rows_free(skin->coords, 3);
  free(skin->nodeid);
  free(skin->fnode_map);
  part_srchg_free(skin->srchg);
  part_srchg_free(skin->prev_srchg);
  free_prev_geometry(skin);
  pvar_free_all_vars_per_part(slot, 1);
  pvar_free_ptrs_per_part(skin);
  pvar_free_salloc_ptrs_per_part(slot);
  free(skin);
}

void orig_release_arrays(ORIG* o) {
  if (!o) return;
  for (IJK_RANGE& r : o->ijk) {
    free(r.grid);
    free(r.rgrid);
    r.grid = nullptr;
    r.rgrid = nullptr;
  }
}

void reset_part_cross() {
  for (int& s : Part_cross) s = -1;
}

int parts_alloc(int slot) {
  char detail[CX_ERR_MSG_LEN];
  int limit = Use_maxpart1 ? MAXPART1 : MAXPART;
  if (slot < 0 || slot >= limit) {
    Cx_err = CXE_MAXDIM;
    STORE_REPORT("parts_alloc", "Increase MAXPART dimension");
    return -1;
  }
  if (first_call) {
    for (int i = 0; i < MAXPART1; ++i) {
      Origs[i] = nullptr;
      Palloc[i] = nullptr;
      Parts[i] = nullptr;
      Salloc[i] = nullptr;
    }
    first_call = false;
  }
  // A slot that still holds a part is emptied first, so nothing of the old part is left behind.
  if (Parts[slot]) release_slot(slot);
  pvar_free_salloc_ptrs_per_part(slot);
  if (!Origs[slot]) {
    Origs[slot] = static_cast<ORIG*>(part_zalloc(1, sizeof(ORIG)));
    if (!Origs[slot]) {
      Cx_err = CXE_MEMORY;
      STORE_REPORT("parts_alloc", D1CALLOC_FAILED);
      snprintf(detail, sizeof detail, "Allocating Origs[%d]", slot);
      STORE_REPORT("parts_alloc", detail);
      return -1;
    }
  }
  int cap = pvar_vars_capacity();
  bool had_palloc = Palloc[slot] != nullptr;
  if (pvar_palloc_ptrs_per_part(slot, 0, cap) != 1) {
    if (!had_palloc || !Palloc[slot]) {
      pvar_free_palloc_ptrs_per_part(slot);
      free(Origs[slot]);
      Origs[slot] = nullptr;
    }
    return -1;
  }
  PART* p = static_cast<PART*>(part_zalloc(1, sizeof(PART)));
  if (!p) {
    Cx_err = CXE_MEMORY;
    STORE_REPORT("parts_alloc", D1CALLOC_FAILED);
    free(Origs[slot]);
    Origs[slot] = nullptr;
    pvar_free_palloc_ptrs_per_part(slot);
    snprintf(detail, sizeof detail, "Allocating (PART*) Parts[%d]", slot);
    STORE_REPORT("parts_alloc", detail);
    return -1;
  }
  p->sweep_parent = -1;
  p->geom_step = -1.0f;
  Parts[slot] = p;
  if (pvar_alloc_ptrs_per_part(p, 0, cap) != 1) return -1;
  return 1;
}

int parts_skin_alloc(int slot) {
  if (slot < 0 || slot > MAXPART - 1) {
    Cx_err = CXE_MAXDIM;
    STORE_REPORT("p in parts_skin_alloc", "Increase MAXPART dimension");
    return -1;
  }
  if (!Parts[slot]) (void)parts_alloc(slot);
  if (!Parts[slot]) return -1;
  int cap = pvar_vars_capacity();
  PART* p = Parts[slot];
  // An existing skin and its capacity record already have the table's capacity (the table's
  // growth grows them): asking again keeps its variable storage instead of dropping it.
  int have = p->skin && Salloc[slot] && p->skin->va && p->skin->vb ? cap : 0;
  if (pvar_salloc_ptrs_per_part(slot, have, cap) != 1) return -1;
  if (!p->skin) {
    p->skin = static_cast<PART*>(part_zalloc(1, sizeof(PART)));
    if (!p->skin) {
      Cx_err = CXE_MEMORY;
      STORE_REPORT("Parts[]:parts_skin_alloc", D1CALLOC_FAILED);
      return -1;
    }
  }
  if (pvar_alloc_ptrs_per_part(p->skin, have, cap) != 1) {
    pvar_free_salloc_ptrs_per_part(slot);
    return -1;
  }
  return 1;
}

void parts_free_one_p(int slot) {
  if (slot < 0 || slot >= MAXPART1) return;
  PART* p = Parts[slot];
  if (p) {
    pvar_free_all_vars_per_part(slot, 0);
    if (p->skin) pvar_free_all_vars_per_part(slot, 1);
    release_slot(slot);
  }
  orig_release_arrays(Origs[slot]);
  free(Origs[slot]);
  Origs[slot] = nullptr;
  pvar_free_palloc_ptrs_per_part(slot);
  pvar_free_salloc_ptrs_per_part(slot);
}

int parts_free_all_p() {
  for (int i = 0; i < Numparts; ++i) parts_free_one_p(i);
  return Numparts;
}

int find_part(int client) {
  if (!valid_part_number(client)) return -1;
  return Part_cross[client];
}

void find_existing_part_num(int* num) {
  if (!num) return;
  for (int i = 0; i < Numparts; ++i)
    if (Parts[i] && Parts[i]->gui_part_num == *num) return;
  *num = -1;
}

namespace {

constexpr int FREE_SCAN_BLOCK = 64;  // table entries tested per look at the compares

#ifdef CORVEXA_WIDE_LANES
// Entries k .. k + 7 of the table that are free (-1), as lanes of all ones.
CORVEXA_WIDE __m256i free_lanes(int k) {
  return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Part_numbers_client + k)),
                            _mm256_set1_epi32(-1));
}

// The same blocks in 256-bit lanes: half the loads and compares per block.
CORVEXA_WIDE int first_block_with_free_wide(int from) {
  int n = from;
  for (; n + FREE_SCAN_BLOCK <= MAXPART; n += FREE_SCAN_BLOCK) {
    const __m256i a = _mm256_or_si256(free_lanes(n), free_lanes(n + 8));
    const __m256i b = _mm256_or_si256(free_lanes(n + 16), free_lanes(n + 24));
    const __m256i c = _mm256_or_si256(free_lanes(n + 32), free_lanes(n + 40));
    const __m256i d = _mm256_or_si256(free_lanes(n + 48), free_lanes(n + 56));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return n;
}
#endif

// The start of the first block of numbers from `from` on that may hold a free one (-1). Whole
// blocks are tested with one look at the result each: a scan of the table runs with every part
// made, and a look per few entries would cost more than the compares.
int first_block_with_free(int from) {
  int n = from;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) return first_block_with_free_wide(from);
#endif
#if defined(__SSE2__)
  constexpr int BLOCK = FREE_SCAN_BLOCK;
  const __m128i unused = _mm_set1_epi32(-1);
  const auto at = [](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Part_numbers_client + k)); };
  for (; n + BLOCK <= MAXPART; n += BLOCK) {
    __m128i a = _mm_cmpeq_epi32(at(n), unused), b = _mm_cmpeq_epi32(at(n + 4), unused);
    __m128i c = _mm_cmpeq_epi32(at(n + 8), unused), d = _mm_cmpeq_epi32(at(n + 12), unused);
    for (int k = 16; k < BLOCK; k += 16) {
      a = _mm_or_si128(a, _mm_cmpeq_epi32(at(n + k), unused));
      b = _mm_or_si128(b, _mm_cmpeq_epi32(at(n + k + 4), unused));
      c = _mm_or_si128(c, _mm_cmpeq_epi32(at(n + k + 8), unused));
      d = _mm_or_si128(d, _mm_cmpeq_epi32(at(n + k + 12), unused));
    }
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
  }
#endif
  return n;
}

}  // namespace

void get_avail_part_number(int* num) {
  if (!num) return;
  bool wanted_free = valid_part_number(*num) && Part_numbers_client[*num] == -1;
  if (wanted_free) {
    Part_numbers_client[*num] = *num == -1 ? 0 : *num;
    return;
  }
  int n = first_block_with_free(1);
  for (; n < MAXPART; ++n) {
    if (Part_numbers_client[n] == -1) {
      Part_numbers_client[n] = n;
      *num = n;
      return;
    }
  }
}

void delete_part(int client, int* slot) {
  int s = find_part(client);
  if (slot) *slot = s;
  if (s == -1) return;
  update_NVC_lists(s);
  delete_computed_part_def(client);
  delete_part_internal(s, client);
}

void delete_part_internal(int slot, int client) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  release_slot(slot);
  pvar_free_salloc_ptrs_per_part(slot);
  if (slot >= Numparts) {
    // The scratch part (or a slot past the counted ones) leaves no gap to close.
    if (valid_part_number(client) && Part_cross[client] == slot) Part_cross[client] = -1;
    return;
  }
  for (int i = slot; i < Numparts - 1; ++i) {
    Parts[i] = Parts[i + 1];
    Palloc[i] = Palloc[i + 1];
    Salloc[i] = Salloc[i + 1];
    Origs[i] = Origs[i + 1];
    PART* p = Parts[i];
    if (!p) continue;
    if (valid_part_number(p->gui_part_num) && Part_cross[p->gui_part_num] == i + 1) Part_cross[p->gui_part_num] = i;
    if (p->skin) p->skin->gui_part_num = i;
  }
  // Periodic copies name their member by slot; those slots moved too.
  for (int i = 0; i < Numparts - 1; ++i) {
    PART* p = Parts[i];
    if (!p || p->pframe_num == 0) continue;
    if (p->pframe_member == slot)
      p->pframe_member = -1;
    else if (p->pframe_member > slot && p->pframe_member < Numparts)
      p->pframe_member -= 1;
  }
  int index = 0;
  int frame = in_which_frame(client, &index);
  if (frame != 0) remove_from_frame(frame, client);
  if (valid_part_number(client)) Part_cross[client] = -1;
  --Numparts;
  Parts[Numparts] = nullptr;
  Palloc[Numparts] = nullptr;
  Salloc[Numparts] = nullptr;
  Origs[Numparts] = nullptr;
}

void zero_part(int client, int* slot) {
  int s = find_part(client);
  if (slot) *slot = s;
  if (s == -1 || !Parts[s]) return;
  zero_part_internal(s, 0);
  if (Parts[s]->skin) zero_part_internal(s, 1);
}

void zero_part_internal(int slot, int skin) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  PART* p = skin ? Parts[slot]->skin : Parts[slot];
  if (!p) return;
  if (!skin && Origs[slot]) {
    orig_release_arrays(Origs[slot]);
    memset(Origs[slot], 0, sizeof(ORIG));
  }
  p->file_lab_num = 0;
  p->file_seq_num = 0;
  p->file_block = 0;
  p->sweep_parent = -1;
  p->part_kind = 0;
  p->nsided_on = 0;
  p->node_map_flag = 0;
  p->n3s_extract = 0;
  p->twod = 0;
  p->plane_normal_set = 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  memset(p->description, 0, sizeof p->description);
  p->structure = 0;
  p->cell_type = 0;
  p->ncells = 0;
  p->nshown = 0;
  PALLOC* pa = skin ? nullptr : Palloc[slot];
  for (int d = 0; d < 3; ++d) {
    IJK_RANGE& r = p->ijk[d];
    // Cleared only over what the arrays hold, whatever the range fields say.
    if (r.grid) {
      int n = r.count;
      if (pa && n > pa->ijk_grid[d]) n = pa->ijk_grid[d];
      if (n > 0) memset(r.grid, 0, static_cast<size_t>(n) * sizeof(int32_t));
    }
    if (r.rgrid) {
      int n = r.max + 1;
      if (pa && n > pa->ijk_rgrid[d]) n = pa->ijk_rgrid[d];
      if (n > 0) memset(r.rgrid, 0, static_cast<size_t>(n) * sizeof(int32_t));
    }
    r.min = r.max = r.step = r.count = 0;
  }
  if (p->nnode != 0 && p->iblank) {
    int n = p->nnode;
    if (pa && n > pa->iblank) n = pa->iblank;
    if (n > 0) memset(p->iblank, 0, static_cast<size_t>(n) * sizeof(IBLANK));
  }
  p->d2_dirs[0] = 0;
  p->d2_dirs[1] = 0;
  p->iblank_sel = 2;
  memset(p->ne, 0, sizeof p->ne);
  for (int t = 0; t < NBORD_TYPES; ++t) p->nbord[t] = 0;  // point rows are entry 0
  p->nfeat[1] = p->nfeat[2] = 0;
  p->nbord_nodes = 0;
  p->nfeat_nodes = 0;
  p->update_pending = 0;
  p->nundev_vertex = 0;
  p->nnode = 0;
  p->geom_step = -1.0f;
  int highest = pvar_vars_highest();
  int cap = pvar_vars_capacity();
  if (highest >= cap) highest = cap - 1;
  for (int v = 0; v <= highest; ++v) {
    if (p->va && p->va[v]) {
      pvar_zero_flags(p->va[v]);
      // the rebuilt part holds none of the values its stamp names: the next load must read
      p->va[v]->step = -1.0f;
      if (p->vb && p->vb[v]) pvar_zero_flags(p->vb[v]);
    }
  }
  if (slot < MAXPART) {
    zero_out_iso_save_stuff(slot);
    update_isocell_lists(slot);
  }
}

// "delete": one client part number.
int part_gone() {
  int client = -1;
  if (ccrint(Isockt, 1, &client) < 0) return -1;
  int slot = -1;
  delete_part(client, &slot);
  return 0;
}

// "use part numbers": the client's table of numbers in use (-1 free), from number 0 on.
int part_numbers_frontend() {
  static int incoming[MAXPART];
  int n = 0;
  if (ccrinn(Isockt, 1, incoming, MAXPART, &n) < 0) return -1;
  if (n < 0 || n > MAXPART) return -1;
  memcpy(Part_numbers_client, incoming, static_cast<size_t>(n) * sizeof(int));
  return 0;
}

namespace {

// Per-node storage of v on the part, every value set to zero; `floats` per value.
void zero_nodal(PART* part, int v, int floats, const char* fail_text) {
  if (!part || !valid_part_number(part->gui_part_num)) return;
  int slot = Part_cross[part->gui_part_num];
  if (slot < 0) return;
  const FVAR* f = vars_record(v);
  if (!f) return;
  int zero = (!part->va || !part->va[v] || !part->va[v]->rn) ? 1 : 0;
  if (inpvar_alloc(slot, 0, v, f->vref, zero) != 1 || !part->va || !part->va[v] || !part->va[v]->rn) {
    DISPERR(fail_text);
    return;
  }
  float* values = part->va[v]->rn->v;
  memset(values, 0, static_cast<size_t>(part->nnode + 1) * floats * sizeof(float));
}

}  // namespace

void scalar_zero(PART* part, int v) { zero_nodal(part, v, 1, "scalar_zero()\n"); }

void vector_zero(PART* part, int v) {
  // Null_vctr is the zero vector.
  zero_nodal(part, v, 3, "E>vector_zero()\n");
}
