// The isosurface generator, the per-parent list protocol and the variables on the new part.
#include "iso/isogen.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "iso/isocut.h"
#include "iso/isofield.h"
#include "iso/isoreport.h"
#include "iso/isolut.h"
#include "iso/isoreject.h"
#include "iso/isosurf.h"
#include "iso/isotmp.h"
#include "model/convert.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/threads.h"

namespace {

constexpr int ISO_POLY_MAX = 13;  // corners of the largest triangulated polygon
constexpr int ISO_POOLED_COPY = 1 << 13;  // fewer nodes or polygons are copied on the calling thread

// Slices iso_pool_for makes of n items.
int pool_slices(int n) {
  const int T = get_max_threads();
  return T < 2 || n < ISO_POOLED_COPY ? 1 : T;
}

int slot_of(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }

PVAR* pvar_at(PART* p, int var) { return p && p->va && var >= 0 && var < Vsum.alloc ? p->va[var] : nullptr; }

// The polygon's corners (cut-node numbers) and count.
inline const int32_t* poly_corners(int p, int* k) {
  *k = Isopolys[p + 1].first - Isopolys[p].first;
  return Isoconns + Isopolys[p].first;
}

// Corner coordinates of polygon p on the new part (node base + cut node) into xyz.
void poly_coords(const PART* np, int base, int p, float* xyz, int* k) {
  const int32_t* c = poly_corners(p, k);
  const int n = *k < ISO_POLY_MAX ? *k : ISO_POLY_MAX;
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) xyz[3 * i + d] = np->coords[d][base + c[i]];
  *k = n;
}

// Is any variable of the active lists stored per element on the part?
bool any_listed_per_element(const PART* p) {
  const int counts[3] = {Vsum.numlissca, Vsum.numlisvec, Vsum.numlisten};
  const int32_t* lists[3] = {Vsum.scalis, Vsum.veclis, Vsum.tenlis};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < counts[c] && lists[c]; ++i) {
      int loc = -1;
      if (var_and_pvar_exists(p, lists[c][i], &loc) && loc == PER_ELEM) return true;
    }
  return false;
}

// Restores Cx_err after a park or restore that did not work out: the file goes, the list is
// built afresh and the surface goes on.
void drop_parked(int slot, int var, int kind) {
  int fslot;
  if (!tmpisofile_slot(kind, &fslot)) return;
  PART* p = slot >= 0 && slot < MAXPART ? Parts[slot] : nullptr;
  remove_tmpisofile(pvar_at(p, var), fslot);
}

// Spanning records at a level: sizes the cut-node hash after a restore.
int count_spanning(float level) {
  int n = 0;
  for (int i = 0; i < N_isocells; ++i) n += Isocell[i].min <= level && level <= Isocell[i].max;
  return n;
}

}  // namespace

int prep_iso_node_hist(int nparents, const int* parents, int new_slot, int flags) {
  PART* np = Parts[new_slot];
  int word = 0;
  for (int i = 0; i < nparents; ++i) {
    const int s = slot_of(parents[i]);
    if (s >= 0 && Parts[s]) word |= Parts[s]->twod;
  }
  const int tool = (flags >> 1) - 1;
  if (tool == 0 || tool == 1) word = 1;
  if (word == 0) word = 2;
  np->twod = word;
  np->file_lab_num = 0;
  np->file_seq_num = 0;
  np->sweep_parent = -1;
  np->file_block = 0;
  return 1;
}

int make_isosurface(int mode, int keep_parent, int slot, int var, float level) {
  iso_rows_forget();
  PART* p = Parts[slot];
  const int kind = slot < ISO_CACHE_SLOTS ? Type11[slot] : -1;
  bool stale = isocell_list_is_stale(slot, var) != 0;
  // A list made for one level holds only that level's cells: it is never parked or walked at
  // another level, and a second level of the same field makes the whole list.
  const bool whole = Isocell_one_level && !stale;
  if (Isocell_one_level) {
    free_current_isocell_lists(0);
    stale = true;
  }
  if (stale) {
    const int threads = get_max_threads();
    const int oslot = slot_of(Isocell_owner_part);
    if (threads <= 1 && Isocell_owner_part != -1 && Isocell_owner_var != -1 && oslot >= 0 &&
        Isocell_owner_type != kind && tmpisofile_is_missing(oslot, Isocell_owner_var, Isocell_owner_type)) {
      const int saved = Cx_err;
      Cx_err = 0;
      if (io_tmp_isofile(0, oslot, Isocell_owner_var, Isocell_owner_type, &Isocell_lo, &Isocell_hi, &Isocell_level,
                         &Isocell_bandwidth, &Isocell_maxval) != 0)
        drop_parked(oslot, Isocell_owner_var, Isocell_owner_type);
      Cx_err = saved;
      N_isocell_map = 0;
    }
    bool restored = false;
    if (threads <= 1 && tmpisofile_is_valid(slot, var, kind)) {
      const int saved = Cx_err;
      Cx_err = 0;
      if (io_tmp_isofile(1, slot, var, kind, &Isocell_lo, &Isocell_hi, &Isocell_level, &Isocell_bandwidth,
                         &Isocell_maxval) == 0) {
        restored = true;
        Isocell_nspan = count_spanning(level);
      } else {
        drop_parked(slot, var, kind);
      }
      Cx_err = saved;
    }
    if (!restored) {
      N_isocell_map = 0;
      const int made =
          whole ? create_isolists(slot, var, &Isocell_bandwidth, &Isocell_maxval, level, &Isocell_nspan, threads)
                : create_isolists_one_level(slot, var, &Isocell_bandwidth, &Isocell_maxval, level, &Isocell_nspan,
                                            threads);
      if (made != 1) return -1;
    }
  }
  Isocell_owner_part = p->gui_part_num;
  Isocell_owner_var = var;
  Isocell_owner_type = kind;
  if (update_tmpisofile_attr(slot, var) != 1) return -1;
  N_isotries = 0;
  if (N_isocells == 0) {
    N_isonodes = N_isopolys = N_isoconns = 0;
  } else {
    Isocell_lo = 0;
    Isocell_hi = N_isocells - 1;
    Isocell_level = level;
    Iso_list_reused = !stale;
    const int made = create_isopolys(mode, keep_parent, slot, var, Isocell_lo, Isocell_hi, Isocell_nspan, level);
    Iso_list_reused = false;
    if (made != 1) return -1;
  }
  Isocell_level = level;
  return 1;
}

void empty_part_for_regeneration(int s) {
  PART* p = s >= 0 && s < MAXPART ? Parts[s] : nullptr;
  if (!p) return;
  p->nnode = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = 0;
  if (Origs[s]) {
    Origs[s]->nnode = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) Origs[s]->ne[t] = 0;
  }
}

int iso_generate(int mode, int flags, const float* p1, const float* p2, const float* p3, int nparents,
                 const int* parents, int new_part, int field_var, int iso_var, const float* levels) {
  if (!valid_part_number(new_part)) return -1;
  int ns = Part_cross[new_part];
  if (ns < 0) {
    if (Numparts >= MAXPART || parts_alloc(Numparts) != 1) return -1;
    ns = Numparts;
    Part_cross[new_part] = ns;
    Parts[ns]->gui_part_num = new_part;
    ++Numparts;
  }
  PART* np = Parts[ns];
  np->structure = 0;
  const bool reject = mode != 0 && (flags & 1);
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0, window[16] = {};
  if (mode == 0) {
    prep_iso_node_hist(nparents, parents, ns, flags);
  } else {
    np->twod = 2;
    if (reject) init_reject_poly(p1, p2, p3, &xmin, &xmax, &ymin, &ymax, window);
  }
  // Pieces of earlier calls stay; the counts below start after them.
  ORIG* orig = Origs[ns];
  if (orig) {
    orig->nnode = np->nnode;
    for (int t = 0; t < DEFINED_TYPES; ++t) orig->ne[t] = np->ne[t];
  }
  char msg[CX_ERR_MSG_LEN];
  for (int i = 0; i < nparents; ++i) {
    const int ps = slot_of(parents[i]);
    if (ps < 0 || !Parts[ps] || ps == ns) continue;
    PART* pp = Parts[ps];
    int loc = -1;
    if (!var_and_pvar_exists(pp, field_var, &loc) || pp->nnode < 1) continue;
    const bool keep = loc == PER_ELEM || any_listed_per_element(pp);
    if (keep && loc == PER_ELEM) {
      PVAR* f = pvar_at(pp, field_var);
      if ((!f->rn || !pvar_averaged(f)) && pvar_ave_nodes_from_shared_elems(ps, field_var) != 1) {
        iso_fail(CXE_MEMORY, "iso_generate", __LINE__, "Averaging nodes from elems");
        return -1;
      }
    }
    // A level is a dozen pool rounds with short serial steps between them; the threads that finish
    // a round first would otherwise sleep before the next. The caller runs the last slice itself.
    const PoolAwake awake(get_max_threads() - 1);
    // A full cut's polygons are written beside the rows they become, in the rows' round.
    iso_defer_polygon_write(mode == 0);
    const int made = make_isosurface(mode, keep ? 1 : 0, ps, field_var, levels[i]);
    iso_defer_polygon_write(false);
    // Every way out of this level that does not take the pending write writes the lists.
    struct PendingWrite {
      ~PendingWrite() { iso_polygon_write_flush(); }
    } pending;
    if (made != 1 || N_isonodes <= 0 || mode != 0) iso_polygon_write_flush();
    if (made != 1) return -1;
    np = Parts[ns];
    const int B = np->nnode;
    int tris = 0, bars = 0;
    if (N_isonodes > 0) {
      const long long total = static_cast<long long>(B) + N_isonodes;
      if (total + 1 > INT32_MAX) {
        iso_fail(CXE_MAXDIM, "iso_generate", __LINE__, "exceeding maximum array dimension");
        return -1;
      }
      const int count = static_cast<int>(total);
      if (inpart_alloc(ns, PCOORD, 0, 3, count + 1, 0) != 1) {
        std::snprintf(msg, sizeof msg, "inpart_alloc'ing part[%d]->coords\n", ns);
        iso_fail(CXE_MEMORY, "iso_generate", __LINE__, msg);
        return -1;
      }
      if (Toggle_debug_node_ids && inpart_alloc(ns, NODEID, 0, count + 1, 0, 0) != 1) {
        iso_fail(CXE_MEMORY, "iso_generate", __LINE__, "Allocating NODEID for isosurface part");
        return -1;
      }
      np->nnode = count;
      float* const* pc = pp->coords;
      float* const* nc = np->coords;
      int* ids = Toggle_debug_node_ids ? np->nodeid : nullptr;
      auto copy_nodes = [&](int, int lo, int hi) {
        // The stores could alias the row pointers: read once, they stay in registers.
        const float *px = pc[0], *py = pc[1], *pz = pc[2];
        float *ox = nc[0], *oy = nc[1], *oz = nc[2];
        for (int k = lo + 1; k <= hi + 1; ++k) {
          // The ends of later cut edges are scattered over the parent's coordinates.
          constexpr int AHEAD = 16;
          if (k + AHEAD <= hi + 1) {
            const ISONODE_LIST& q = Isonodes[k + AHEAD];
            for (const float* at : {px, py, pz}) {
              __builtin_prefetch(at + q.a);
              __builtin_prefetch(at + q.b);
            }
          }
          const ISONODE_LIST& r = Isonodes[k];
          const float t = r.t;
          const float ax = px[r.a], ay = py[r.a], az = pz[r.a], bx = px[r.b], by = py[r.b], bz = pz[r.b];
          ox[B + k] = ax + (bx - ax) * t;
          oy[B + k] = ay + (by - ay) * t;
          oz[B + k] = az + (bz - az) * t;
          if (ids) ids[B + k] = B + k;
        }
      };
      // Rows of each slice of polygons start after the rows of the slices before it. A pooled
      // cut hands over its slices with their row counts; the coordinates are then copied in the
      // round that writes the rows, the two being independent.
      static int bars_at[MAX_POOL_THREADS], tris_at[MAX_POOL_THREADS], tries_at[MAX_POOL_THREADS],
          poly_at[MAX_POOL_THREADS + 1];
      const int cut_slices = iso_polygon_slices(poly_at, bars_at, tris_at, tries_at);
      // A rejecting fast cut reads the new coordinates when it writes its rows.
      const bool nodes_with_rows = cut_slices > 0 && (mode == 0 || !reject);
      bool copied = false;
      auto copy_all = [&] {
        iso_pool_for(N_isonodes, ISO_POOLED_COPY, copy_nodes);
        if (Toggle_debug_node_ids) np->nodeid[0] = 0;
        copied = true;
      };
      // A failure leaves the part as it was when the coordinates came before the rows.
      auto fail = [&](int line, const char* m) {
        if (!copied) copy_all();
        iso_fail(CXE_MEMORY, "iso_generate", line, m);
        return -1;
      };
      if (!nodes_with_rows) copy_all();
      if (mode == 0) {
        const int ns0 = np->ne[Nsided];
        if (N_isopolys > 0 && inpart_alloc(ns, ELECON, Nsided, ns0 + N_isopolys, NSIDED_WIDTH, 0) != 1) {
          std::snprintf(msg, sizeof msg, " Alloc'ing part[%d]->ele_con[%d]", ns, Nsided);
          return fail(__LINE__, msg);
        }
        if (cut_slices == 0) {
          iso_polygon_write_flush();
          bars_at[0] = tris_at[0] = 0;
          iso_pool_for(N_isopolys, ISO_POOLED_COPY, [&](int t, int lo, int hi) {
            int b = 0, r = 0;
            for (int p = lo + 1; p <= hi + 1; ++p) {
              int k;
              poly_corners(p, &k);
              if (k == 2)
                ++b;
              else if (k > 2)
                r += k - 2;
            }
            bars_at[t] = b;
            tris_at[t] = r;
          });
        }
        for (int t = 0; t < (cut_slices > 0 ? cut_slices : pool_slices(N_isopolys)); ++t) {
          const int b = bars_at[t], r = tris_at[t];
          bars_at[t] = bars;
          tris_at[t] = tris;
          bars += b;
          tris += r;
        }
        const int b0 = np->ne[Bar02], t0 = np->ne[Tri03];
        if (bars > 0 && inpart_alloc(ns, ELECON, Bar02, b0 + bars, 2, 0) != 1) {
          std::snprintf(msg, sizeof msg, "Alloc'ing part[%d]->ele_con[%d]", ns, Bar02);
          return fail(__LINE__, msg);
        }
        if (tris > 0 && inpart_alloc(ns, ELECON, Tri03, t0 + tris, 3, 0) != 1) {
          std::snprintf(msg, sizeof msg, "Alloc'ing part[%d]->ele_con[%d]", ns, Tri03);
          return fail(__LINE__, msg);
        }
        int32_t** nrow = np->ele_con[Nsided];
        int32_t** brow = np->ele_con[Bar02];
        int32_t** trow = np->ele_con[Tri03];
        // Triangle rows in one block are written through the first, as the fast cut's are.
        const int trows = t0 + tris;
        int32_t* tflat = trows > 0 && np->ele_con_cols[Tri03] == 3 &&
                                 trow[trows - 1] == trow[0] + 3 * static_cast<size_t>(trows - 1)
                             ? trow[0]
                             : nullptr;
        // Polygons lo + 1 .. hi + 1; the last one's corners end at `end`.
        auto fill = [&](int t, int lo, int hi, int end) {
          // Read once: the row stores could alias them, and they would be read again per corner.
          const int base = B, first_row = ns0;
          const ISOPOLY* polys = Isopolys;
          const int32_t* conns = Isoconns;
          int32_t* const tf = tflat;
          int nb = b0 + bars_at[t], nt = t0 + tris_at[t];
          for (int p = lo + 1; p <= hi + 1; ++p) {
            const int at = polys[p].first, k = (p <= hi ? polys[p + 1].first : end) - at;
            const int32_t* c = conns + at;
            int32_t* row = nrow[first_row + p - 1];
            row[0] = k;
            for (int j = 0; j < k && j < NSIDED_WIDTH - 1; ++j) row[1 + j] = c[j] + base;
            if (k == 2) {
              brow[nb][0] = c[0] + base;
              brow[nb][1] = c[1] + base;
              ++nb;
            } else if (k > 2) {
              const ISO_FACET& f = Facet[k];
              const int n = f.ntri;
              if (tf) {
                int32_t* out = tf + 3 * static_cast<size_t>(nt);
                for (int q = 0; q < n; ++q, out += 3) {
                  const int a = f.tri[q][0], b = f.tri[q][1], d = f.tri[q][2];
                  out[0] = c[a] + base;
                  out[1] = c[b] + base;
                  out[2] = c[d] + base;
                }
                nt += n;
                continue;
              }
              for (int q = 0; q < n; ++q, ++nt)
                for (int j = 0; j < 3; ++j) trow[nt][j] = c[f.tri[q][j]] + base;
            }
          }
        };
        // Given the end of its last polygon, a slice reads no record another slice writes.
        auto fill_lists = [&](int t, int lo, int hi) { fill(t, lo, hi, Isopolys[hi + 2].first); };
        if (nodes_with_rows && iso_take_polygon_write())
          iso_pool_for_and_ranges(N_isonodes, copy_nodes, poly_at,
                                  [&](int t, int lo, int hi) { fill(t, lo, hi, iso_polygon_write_slice(t)); });
        else if (nodes_with_rows)
          iso_pool_for_and_ranges(N_isonodes, copy_nodes, poly_at, fill_lists);
        else if (cut_slices > 0)
          iso_pool_ranges(poly_at, fill_lists);
        else
          iso_pool_for(N_isopolys, ISO_POOLED_COPY, fill_lists);
        np->ne[Nsided] = ns0 + N_isopolys;
        np->ne[Bar02] = b0 + bars;
        np->ne[Tri03] = t0 + tris;
      } else {
        const int t0 = np->ne[Tri03];
        if (N_isotries > 0 && inpart_alloc(ns, ELECON, Tri03, t0 + N_isotries, 3, 0) != 1) {
          std::snprintf(msg, sizeof msg, "Alloc'ing part[%d]->ele_con[%d]", ns, Tri03);
          return fail(__LINE__, msg);
        }
        int32_t** trow = np->ele_con[Tri03];
        // The triangles a polygon gets: none when it is rejected beside the window.
        auto tris_of = [&](int p, int k) {
          if (k < 1 || k >= ISO_FACET_K) return 0;
          if (reject) {
            float xyz[3 * ISO_POLY_MAX];
            int kk;
            poly_coords(np, B, p, xyz, &kk);
            if (reject_poly(kk, xyz, xmin, xmax, ymin, ymax, window)) return 0;
          }
          return Facet[k].ntri;
        };
        // Writes the triangles of polygons lo + 1 .. hi + 1 from row nt on; the rows written.
        // Rows made three wide lie one after another in their block: written through the first.
        const int rows_now = t0 + N_isotries;
        int32_t* flat = rows_now > 0 && np->ele_con_cols[Tri03] == 3 &&
                                trow[rows_now - 1] == trow[0] + 3 * static_cast<size_t>(rows_now - 1)
                            ? trow[0]
                            : nullptr;
        // The same rows when nothing is rejected and they lie in one block: the lists, the table's
        // triangles of the common triangle and quadrilateral and the base are read once, as the
        // row stores could alias them, and each polygon's end is the next one's start.
        auto write_flat = [&](int lo, int hi, int nt) {
          const ISOPOLY* polys = Isopolys;
          const int32_t* conns = Isoconns;
          const int base = B;
          const ISO_FACET f3 = Facet[3], f4 = Facet[4];
          int32_t* out = flat + 3 * static_cast<size_t>(nt);
          int32_t* const start = out;
          auto put = [&](const int32_t* c, const ISO_FACET& f) {
            for (int q = 0; q < f.ntri; ++q, out += 3) {
              out[0] = c[f.tri[q][0]] + base;
              out[1] = c[f.tri[q][1]] + base;
              out[2] = c[f.tri[q][2]] + base;
            }
          };
          int at = polys[lo + 1].first;
          for (int p = lo + 1; p <= hi + 1; ++p) {
            const int end = polys[p + 1].first, k = end - at;
            const int32_t* c = conns + at;
            at = end;
            if (k == 3)
              put(c, f3);
            else if (k == 4)
              put(c, f4);
            else if (k >= 1 && k < ISO_FACET_K)
              put(c, Facet[k]);
          }
          return static_cast<int>((out - start) / 3);
        };
        auto write_tris = [&](int lo, int hi, int nt) {
          if (flat && !reject) return write_flat(lo, hi, nt);
          const int from = nt;
          for (int p = lo + 1; p <= hi + 1; ++p) {
            int k;
            const int32_t* c = poly_corners(p, &k);
            if (tris_of(p, k) == 0) continue;
            const ISO_FACET& f = Facet[k];
            if (flat) {
              int32_t* out = flat + 3 * static_cast<size_t>(nt);
              for (int q = 0; q < f.ntri; ++q, out += 3) {
                out[0] = c[f.tri[q][0]] + B;
                out[1] = c[f.tri[q][1]] + B;
                out[2] = c[f.tri[q][2]] + B;
              }
              nt += f.ntri;
              continue;
            }
            for (int q = 0; q < f.ntri; ++q, ++nt)
              for (int j = 0; j < 3; ++j) trow[nt][j] = c[f.tri[q][j]] + B;
          }
          return nt - from;
        };
        if (nodes_with_rows) {
          // Nothing is rejected: a slice's triangles are those its cut counted.
          tris = 0;
          for (int t = 0; t < cut_slices; ++t) {
            const int r = tries_at[t];
            tries_at[t] = tris;
            tris += r;
          }
          iso_pool_for_and_ranges(N_isonodes, copy_nodes, poly_at,
                                  [&](int t, int lo, int hi) { write_tris(lo, hi, t0 + tries_at[t]); });
        } else if (pool_slices(N_isopolys) == 1) {
          // One slice starts at the first row: no count is needed before the write.
          tris = N_isopolys > 0 ? write_tris(0, N_isopolys - 1, t0) : 0;
        } else {
          iso_pool_for(N_isopolys, ISO_POOLED_COPY, [&](int t, int lo, int hi) {
            int r = 0;
            for (int p = lo + 1; p <= hi + 1; ++p) r += tris_of(p, Isopolys[p + 1].first - Isopolys[p].first);
            tris_at[t] = r;
          });
          tris = 0;
          for (int t = 0; t < pool_slices(N_isopolys); ++t) {
            const int r = tris_at[t];
            tris_at[t] = tris;
            tris += r;
          }
          iso_pool_for(N_isopolys, ISO_POOLED_COPY, [&](int t, int lo, int hi) { write_tris(lo, hi, t0 + tris_at[t]); });
        }
        np->ne[Tri03] = t0 + tris;
      }
      if (nodes_with_rows && Toggle_debug_node_ids) np->nodeid[0] = 0;
      const int counts[3] = {Vsum.numlissca, Vsum.numlisvec, Vsum.numlisten};
      const int32_t* lists[3] = {Vsum.scalis, Vsum.veclis, Vsum.tenlis};
      for (int c = 0; c < 3; ++c) {
        if (counts[c] <= 0 || !lists[c]) continue;
        if (update_isovars(mode, reject ? 1 : 0, ps, ns, counts[c], lists[c], xmin, xmax, ymin, ymax, iso_var,
                           levels[i], window) != 0)
          return -1;
      }
      if (orig) {
        orig->nnode += N_isonodes;
        orig->ne[Tri03] += tris;
        if (mode == 0) {
          orig->ne[Bar02] += bars;
          orig->ne[Nsided] += N_isopolys;
        }
      }
    }
    N_isopolys = N_isoconns = N_isonodes = N_isotries = 0;
  }
  np = Parts[ns];
  np->nsided_on = mode == 0 ? Do_nsided : 0;
  np->nbord_nodes = 0;
  np->nfeat_nodes = 0;
  zero_out_iso_save_stuff(ns);
  return 1;
}

// ---- Variables on the new part.

namespace {

constexpr int TENSOR_SYMMETRIC = 6;  // T11 T22 T33 T12 T13 T23 lead the nine floats

const float* undefined_of(int type) {
  static float sclr[1], vctr[3], tnsr[9];
  const float u = Undef_value;
  sclr[0] = u;
  for (float& x : vctr) x = u;
  for (float& x : tnsr) x = u;
  return type == SCALAR ? sclr : type == VECTOR ? vctr : tnsr;
}

// A vector made unit length and times the level.
void scale_to_level(const float* in, float level, float* out) {
  const double len = std::sqrt(static_cast<double>(in[0]) * in[0] + static_cast<double>(in[1]) * in[1] +
                               static_cast<double>(in[2]) * in[2]);
  const float l = static_cast<float>(len);
  if (l <= Machine_Eps) {
    std::fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", "vnorm");
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    float u = in[c] / l;
    if (std::fabs(u) <= Machine_Eps) u = 0.0f;
    out[c] = u * level;
  }
}

}  // namespace

int update_isovars(int mode, int reject, int ps, int ns, int nvars, const int* vars, float xmin, float xmax,
                   float ymin, float ymax, int iso_var, float level, const float* window) {
  PART* pp = Parts[ps];
  PART* np = Parts[ns];
  const ORIG* orig = Origs[ns];
  const int node0 = orig ? orig->nnode : 0;
  char msg[CX_ERR_MSG_LEN];
  for (int i = 0; i < nvars; ++i) {
    const int v = vars[i];
    const FVAR* fv = vars_record(v);
    if (!fv) continue;
    int loc = static_cast<int>(fv->vref);
    const bool has = var_and_pvar_exists(pp, v, &loc) != 0;
    if (!has) loc = static_cast<int>(fv->vref);
    if (loc != PER_NODE && loc != PER_ELEM) {
      // Values per element node or per case cannot be carried onto cut pieces; the rest can.
      cx_report_warning("update_isovars", ISO_SOURCE, __LINE__, "Undefined variable reference for this feature");
      continue;
    }
    const int type = fv->type;
    const int nf = var_type_floats(type);
    if (nf == 0) continue;
    if (inpvar_alloc(ns, 0, v, loc, 0) != 1) return Cx_err;
    np = Parts[ns];
    PVAR* out = pvar_at(np, v);
    const PVAR* in = has ? pvar_at(pp, v) : nullptr;
    const bool undef_flag = fv->undef != 0;
    const float uv = Undef_value;
    const float* U = undefined_of(type);
    if (loc == PER_NODE) {
      if (!out || !out->rn || !out->rn->v) {
        std::snprintf(msg, sizeof msg, "Allocated Part[%d]->va[%d]->rn->sca/vec/ten NULL", ns, v);
        iso_fail(CXE_MEMORY, "update_isovars", __LINE__, msg);
        return 1;
      }
      float* o = out->rn->v;
      const int ncomp = type == TENSOR ? TENSOR_SYMMETRIC : nf;
      if (!has) {
        for (int k = 1; k <= N_isonodes; ++k)
          for (int c = 0; c < nf; ++c) o[nf * (node0 + k) + c] = U[c];
        out->undef = 1;
        continue;
      }
      if (type == SCALAR && v == iso_var) {
        for (int k = 1; k <= N_isonodes; ++k) o[node0 + k] = level;
        out->defined = 1;
        continue;
      }
      const float* a = in->rn->v;
      // Each slice of cut nodes notes whether it met defined and undefined values.
      static bool def_at[MAX_POOL_THREADS], undef_at[MAX_POOL_THREADS];
      const int slices = pool_slices(N_isonodes);
      for (int t = 0; t < slices; ++t) def_at[t] = undef_at[t] = false;
      iso_pool_for(N_isonodes, ISO_POOLED_COPY, [&](int t, int lo, int hi) {
        bool any_def = false, any_undef = false;
        for (int k = lo + 1; k <= hi + 1; ++k) {
          const ISONODE_LIST& r = Isonodes[k];
          const float* va = a + static_cast<size_t>(nf) * r.a;
          const float* vb = a + static_cast<size_t>(nf) * r.b;
          float* w = o + static_cast<size_t>(nf) * (node0 + k);
          if (undef_flag && (va[0] == uv || vb[0] == uv)) {
            w[0] = uv;
            any_undef = true;
            continue;
          }
          for (int c = 0; c < ncomp; ++c) w[c] = va[c] + (vb[c] - va[c]) * r.t;
          any_def = true;
        }
        def_at[t] = any_def;
        undef_at[t] = any_undef;
      });
      for (int t = 0; t < slices; ++t) {
        if (def_at[t]) out->defined = 1;
        if (undef_at[t]) out->undef = 1;
      }
      continue;
    }
    // Per element.
    if (!out || !out->re) {
      std::snprintf(msg, sizeof msg, "Allocated Part[%d]->va[%d]->re is NULL", ns, v);
      iso_fail(CXE_MEMORY, "update_isovars", __LINE__, msg);
      return 1;
    }
    bool any_def = false, any_undef = false;
    // The value polygon p gives its elements.
    auto value_of = [&](int p, float* val) {
      if (!has) {
        for (int c = 0; c < nf; ++c) val[c] = U[c];
        any_undef = true;
        return;
      }
      if (v == iso_var && type == SCALAR) {
        val[0] = level;
        any_def = true;
        return;
      }
      const int t = TA.short1.p[p], row = TA.nid.p[p];
      const float* src = in->re->e[t] ? in->re->e[t][row] : nullptr;
      if (!src) {
        for (int c = 0; c < nf; ++c) val[c] = U[c];
        any_undef = true;
        return;
      }
      if (v == iso_var && type == VECTOR) {
        scale_to_level(src, level, val);
        any_def = true;
        return;
      }
      if (undef_flag && src[0] == uv) {
        for (int c = 0; c < nf; ++c) val[c] = U[c];
        any_undef = true;
        return;
      }
      for (int c = 0; c < nf; ++c) val[c] = src[c];
      any_def = true;
    };
    auto put = [&](int type_out, int row, const float* val) {
      float* w = out->re->e[type_out][row];
      for (int c = 0; c < nf; ++c) w[c] = val[c];
    };
    float val[9];
    if (mode == 0) {
      int nn = orig ? orig->ne[Nsided] : 0, nb = orig ? orig->ne[Bar02] : 0, nt = orig ? orig->ne[Tri03] : 0;
      for (int p = 1; p <= N_isopolys; ++p) {
        int k;
        poly_corners(p, &k);
        value_of(p, val);
        if (out->re->e[Nsided]) put(Nsided, nn, val);
        ++nn;
        if (k == 2) {
          if (out->re->e[Bar02]) put(Bar02, nb, val);
          ++nb;
        } else if (k > 2 && k < ISO_FACET_K) {
          for (int q = 0; q < Facet[k].ntri; ++q, ++nt)
            if (out->re->e[Tri03]) put(Tri03, nt, val);
        }
      }
    } else if (!has) {
      for (int t = orig ? orig->ne[Tri03] : 0; t < np->ne[Tri03]; ++t)
        if (out->re->e[Tri03]) put(Tri03, t, U);
      any_undef = true;
    } else {
      int nt = orig ? orig->ne[Tri03] : 0;
      float xyz[3 * ISO_POLY_MAX];
      for (int p = 1; p <= N_isopolys; ++p) {
        int k;
        poly_corners(p, &k);
        if (k < 1 || k >= ISO_FACET_K) continue;
        if (reject) {
          int kk;
          poly_coords(np, node0, p, xyz, &kk);
          if (reject_poly(kk, xyz, xmin, xmax, ymin, ymax, window)) continue;
        }
        value_of(p, val);
        for (int q = 0; q < Facet[k].ntri && nt < np->ne[Tri03]; ++q, ++nt)
          if (out->re->e[Tri03]) put(Tri03, nt, val);
      }
    }
    if (any_def) out->defined = 1;
    if (any_undef) out->undef = 1;
  }
  return Cx_err;
}
