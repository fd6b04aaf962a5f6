// The clip command handlers.
#include "clip/clipcmd.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "clip/clip.h"
#include "clip/clippart.h"
#include "clip/realtime.h"
#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr const char* CMD_SOURCE = "main.cpp";  // clip reports name the server's main source

int slot_of(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }
bool has_part(int client) {
  const int s = slot_of(client);
  return s >= 0 && Parts[s] != nullptr;
}

// Everything "clip" receives.
struct ClipRequest {
  int tool = 0, finite = 0, count1 = 0, count2 = 0;
  float p[3][3] = {};
  float radius = 0, half_angle = 0;
  float coeffs[CLIP_ARRAY_MAX] = {};
  float radii[CLIP_ARRAY_MAX] = {};
  float heights[CLIP_ARRAY_MAX] = {};
  int profile_part = 0;
  int mode = 0;
  std::vector<int> parents;  // to_be_clipped, as received
  std::vector<int> numbers;  // the clip part (mode 1) or the new element-clip parts
  bool malformed = false;    // a count outside its bound: the request changes nothing
};

// One fixed-length float array: exactly n values.
void read_exact(float* v, int n, bool* bad) {
  int got = 0;
  if (ccrfln(Isockt, 1, v, n, &got) != 0 || got != n) *bad = true;
}
// Up to n values, the missing ones 0.
void read_upto(float* v, int n, bool* bad) {
  int got = 0;
  if (ccrfln(Isockt, 1, v, n, &got) != 0) *bad = true;
  for (int i = got < 0 ? 0 : got; i < n; ++i) v[i] = 0.0f;
}
int read_int(bool* bad) {
  int v = 0;
  if (ccrint(Isockt, 1, &v) != 0) *bad = true;
  return v;
}
// An int array of at most cap numbers into out (its count when it fits).
void read_ints(std::vector<int>* out, int cap, bool* bad) {
  std::vector<int> buf(static_cast<size_t>(cap > 0 ? cap : 1));
  int got = 0;
  if (ccrinn(Isockt, 1, buf.data(), cap, &got) != 0 || got < 0 || got > cap) {
    *bad = true;
    got = 0;
  }
  out->assign(buf.begin(), buf.begin() + got);
}

void read_clip_request(ClipRequest* r) {
  bool* bad = &r->malformed;
  r->tool = read_int(bad);
  r->finite = read_int(bad);
  r->count1 = read_int(bad);
  r->count2 = read_int(bad);
  for (auto& pt : r->p) read_exact(pt, 3, bad);
  if (r->tool == CLIP_TOOL_CYLINDER || r->tool == CLIP_TOOL_SPHERE)
    if (ccrflt(Isockt, 1, &r->radius) != 0) *bad = true;
  if (r->tool == CLIP_TOOL_CONE)
    if (ccrflt(Isockt, 1, &r->half_angle) != 0) *bad = true;
  if (r->tool == CLIP_TOOL_GENERAL) read_upto(r->coeffs, CLIP_ARRAY_MAX, bad);
  if (r->tool == CLIP_TOOL_REVOLUTION || r->tool == CLIP_TOOL_REVOLUTION_LINE) {
    read_upto(r->radii, CLIP_ARRAY_MAX, bad);
    read_upto(r->heights, CLIP_ARRAY_MAX, bad);
    r->profile_part = read_int(bad);
    // The profile arrays hold no more points than this.
    if (r->tool == CLIP_TOOL_REVOLUTION && (r->count1 < 0 || r->count1 > CLIP_ARRAY_MAX)) *bad = true;
  }
  if (r->tool == CLIP_TOOL_BOX) {
    const int inside = read_int(bad);
    float open[CLIP_BOX_SIDES];
    read_upto(open, CLIP_BOX_SIDES, bad);
    for (int i = 0; i < CLIP_BOX_SIDES; ++i)
      if (open[i] != 0.0f) r->p[i / 3][i % 3] = Undef_value;
    r->count1 = inside != 0 ? 1 : 0;
  }
  r->mode = read_int(bad);
  if (r->tool == CLIP_TOOL_BOX) r->mode = CLIP_MODE_SURFACE;  // the box always makes a surface clip
  const int n = read_int(bad);
  // A parent count the part table cannot hold still has its array drained.
  const bool n_ok = n >= 0 && n <= MAXPART;
  if (!n_ok) *bad = true;
  read_ints(&r->parents, n_ok ? n : 0, bad);
  if (static_cast<int>(r->parents.size()) != (n_ok ? n : 0)) *bad = true;
  if (r->mode == CLIP_MODE_SURFACE) {
    read_int(bad);  // not used
    read_ints(&r->numbers, 1, bad);
    if (r->numbers.size() != 1) *bad = true;
  } else {
    const int m = read_int(bad);
    const bool m_ok = m >= 0 && m <= MAXPART;
    if (!m_ok) *bad = true;
    read_ints(&r->numbers, m_ok ? m : 0, bad);
  }
}

// The fields every clip definition stores, whatever its kind.
void store_tool_fields(CPART_DEF* d, const ClipRequest& r) {
  d->w[4] = r.tool;
  const bool revolution = r.tool == CLIP_TOOL_REVOLUTION || r.tool == CLIP_TOOL_REVOLUTION_LINE;
  d->w[9] = revolution ? r.count1 : 0;
  d->w[10] = revolution ? r.profile_part : 0;
  for (int k = 0; k < 9; ++k) cpart_set_float(d, 21 + k, r.p[k / 3][k % 3]);
  if (r.tool == CLIP_TOOL_CYLINDER || r.tool == CLIP_TOOL_SPHERE) cpart_set_float(d, 14, r.radius);
  if (r.tool == CLIP_TOOL_CONE) cpart_set_float(d, 15, r.half_angle);
  if (r.tool == CLIP_TOOL_GENERAL)
    for (int i = 0; i < CLIP_ARRAY_MAX; ++i) cpart_set_float(d, 30 + i, r.coeffs[i]);
  if (revolution)
    for (int i = 0; i < CLIP_ARRAY_MAX; ++i) {
      cpart_set_float(d, 40 + i, r.radii[i]);
      cpart_set_float(d, 50 + i, r.heights[i]);
    }
}

// The definition of a client number, made when it has none; its place in the order refreshed.
CPART_DEF* definition_for(int id, bool is_new) {
  if (is_new) ++Numcompp;
  add_variable_to_order(NCLASS_PART, id);
  if (!How_computed_parts[id]) allocate_new_variable(id, NCLASS_PART);
  return How_computed_parts[id];
}

void surface_clip(ClipRequest& r, std::vector<int>& kept) {
  const int id = r.numbers[0];
  if (!valid_part_number(id)) return;
  const int k = static_cast<int>(kept.size());
  const bool is_new = !has_part(id);
  const bool revolution = r.tool == CLIP_TOOL_REVOLUTION || r.tool == CLIP_TOOL_REVOLUTION_LINE;
  if (is_new) {
    clip_part(k, kept.data(), id, r.tool, r.finite, r.count1, r.count2, r.p[0], r.p[1], r.p[2], r.radius,
              revolution ? r.count1 : 0, r.radii, r.heights, r.half_angle, r.coeffs, r.profile_part, 0, 0);
  } else {
    // An existing part is rebuilt by the recompute order; a structured one cannot hold a clip.
    const int s = slot_of(id);
    if (Parts[s]->structure != 0) zero_part_internal(s, 0);
  }
  if (!has_part(id)) return;
  CPART_DEF* d = definition_for(id, is_new);
  if (!d || set_cpart_parents(d, k, kept.data()) != 1) return;
  d->w[0] = clip_tool(r.tool)->def_kind;
  d->w[5] = r.finite;
  d->w[6] = r.count1;
  d->w[7] = r.count2;
  store_tool_fields(d, r);
  Parts[slot_of(id)]->part_kind = d->w[0];
}

// Refreshes the defined and has-undefined flags of every active non-constant on the part.
void refresh_var_flags(int slot) {
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* f = vars_record(v);
    if (f && f->active && f->type != CONSTANT) set_def_undef(slot, v);
  }
}

void element_clips(ClipRequest& r) {
  const int received = static_cast<int>(r.parents.size());
  const int paired = received < static_cast<int>(r.numbers.size()) ? received : static_cast<int>(r.numbers.size());
  // Each parent takes the new number at its own received index.
  for (int i = 0; i < paired; ++i) {
    int parent = r.parents[static_cast<size_t>(i)];
    const int id = r.numbers[static_cast<size_t>(i)];
    if (!has_part(parent) || !valid_part_number(id)) continue;
    const bool is_new = !has_part(id);
    if (is_new) {
      // The element cutter, through the builder table (a test may null it).
      if (Part_builders.clipper) {
        Part_builders.clipper(r.p[0], r.p[1], r.p[2], r.mode, 1, &parent, id, r.tool, r.radius, r.half_angle, r.count1, r.radii,
                r.heights, r.coeffs, r.profile_part);
      } else {
        Cx_err = CXE_UNDEF_TERM;
        cx_report_error("clip_part_comm", CMD_SOURCE, __LINE__, "Problem cutting parts", 0);
      }
      // The cut left the tool's field in the parent's field variable.
      zero_out_iso_save_stuff(slot_of(parent));
    }
    if (has_part(id)) refresh_var_flags(slot_of(id));
    CPART_DEF* d = definition_for(id, is_new && has_part(id));
    if (!d || set_cpart_parents(d, 1, &parent) != 1) continue;
    d->w[0] = PK_ELEMENT_CLIP;
    d->w[5] = r.mode;
    d->w[6] = parent;
    d->w[7] = id;
    store_tool_fields(d, r);
    if (has_part(id)) Parts[slot_of(id)]->node_map_flag = 0;
  }
}

// A surface clip's definition, or null (no definition, an element clip or another kind).
CPART_DEF* surface_definition(int id) {
  if (!valid_part_number(id)) return nullptr;
  CPART_DEF* d = How_computed_parts[id];
  return d && is_surface_clip_kind(d->w[0]) && clip_tool(d->w[4]) ? d : nullptr;
}

struct StoredClip {
  std::vector<int> parents;
  float p[3][3];
  float coeffs[CLIP_ARRAY_MAX], radii[CLIP_ARRAY_MAX], heights[CLIP_ARRAY_MAX];
  float radius, half_angle;
};

// Copies of the definition's arrays: a build may replace them.
StoredClip stored_clip(const CPART_DEF* d) {
  StoredClip c{};
  const int np = d->parents && d->w[1] > 0 ? d->w[1] : 0;
  c.parents.assign(d->parents, d->parents + np);
  c.parents.push_back(-1);  // never empty, so data() is valid
  for (int k = 0; k < 9; ++k) c.p[k / 3][k % 3] = cpart_float(d, 21 + k);
  for (int i = 0; i < CLIP_ARRAY_MAX; ++i) {
    c.coeffs[i] = cpart_float(d, 30 + i);
    c.radii[i] = cpart_float(d, 40 + i);
    c.heights[i] = cpart_float(d, 50 + i);
  }
  c.radius = cpart_float(d, 14);
  c.half_angle = cpart_float(d, 15);
  return c;
}

// The tool value is the radius of a cylinder or sphere and the half angle of a cone.
void apply_tool_value(int tool, float value, float* radius, float* half_angle) {
  if (tool == CLIP_TOOL_CYLINDER || tool == CLIP_TOOL_SPHERE) *radius = value;
  if (tool == CLIP_TOOL_CONE) *half_angle = value;
}

}  // namespace

int clip_part_comm() {
  ClipRequest r;
  read_clip_request(&r);
  if (r.malformed) return -1;
  // Modes without a builder and codes outside the tool table make and record nothing.
  if (r.mode != CLIP_MODE_SURFACE && r.mode != CLIP_MODE_KEEP_A && r.mode != CLIP_MODE_KEEP_B) return 0;
  if (!clip_tool(r.tool)) return 0;
  std::vector<int> kept;
  for (int p : r.parents)
    if (has_part(p)) kept.push_back(p);
  if (kept.empty()) return 0;
  if (r.mode == CLIP_MODE_SURFACE)
    surface_clip(r, kept);
  else
    element_clips(r);
  return 0;
}

int change_clip_coords() {
  float p[3][3];
  bool bad = false;
  for (auto& pt : p) read_exact(pt, 3, &bad);
  float value = 0;
  if (ccrflt(Isockt, 1, &value) != 0) bad = true;
  const int id = read_int(&bad);
  const int redo = read_int(&bad);
  if (bad) return -1;
  CPART_DEF* d = surface_definition(id);
  if (!d) return 0;  // nothing to move: no surface clip of that number
  for (int k = 0; k < 9; ++k) cpart_set_float(d, 21 + k, p[k / 3][k % 3]);
  float radius = cpart_float(d, 14), half = cpart_float(d, 15);
  apply_tool_value(d->w[4], value, &radius, &half);
  cpart_set_float(d, 14, radius);
  cpart_set_float(d, 15, half);
  if (redo) {
    StoredClip c = stored_clip(d);
    const int w[11] = {d->w[0], d->w[1], d->w[2], d->w[3], d->w[4], d->w[5], d->w[6], d->w[7], d->w[8], d->w[9],
                       d->w[10]};
    clip_part(static_cast<int>(c.parents.size()) - 1, c.parents.data(), id, w[4], w[5], w[6], w[7], c.p[0], c.p[1],
              c.p[2], c.radius, w[9], c.radii, c.heights, c.half_angle, c.coeffs, w[10], 0, 0);
  }
  return 0;
}

int clip_comm_realtime() {
  bool bad = false;
  const int id = read_int(&bad);
  float v[CLIP_FAST_FLOATS];
  read_exact(v, CLIP_FAST_FLOATS, &bad);
  const int sv = read_int(&bad);
  const int vv = read_int(&bad);
  const CPART_DEF* d = surface_definition(id);
  // Only a surface clip with a part is dragged; anything else answers as a missing part.
  if (bad || !d || !has_part(id)) return ccsint(Isockt, 1);
  ccsint(Isockt, 0);
  const int var = sv != -1 ? sv : (vv != -1 ? vv : -1);
  StoredClip c = stored_clip(d);
  const int tool = d->w[4];
  apply_tool_value(tool, v[9], &c.radius, &c.half_angle);
  float* p1 = v;
  float* p2 = v + 3;
  float* p3 = v + 6;
  const int np = static_cast<int>(c.parents.size()) - 1;
  int type = Tri03;
  if (tool == CLIP_TOOL_LINE) {
    build_line_clip_part(np, c.parents.data(), id, d->w[6], p1, p2, 1, var);
    type = Bar02;
  } else {
    clip_part(np, c.parents.data(), id, tool, d->w[5], d->w[6], d->w[7], p1, p2, p3, c.radius, d->w[9], c.radii,
              c.heights, c.half_angle, c.coeffs, d->w[10], 1, var);
    if (tool == CLIP_TOOL_GRID) type = Qua04;
  }
  const int s = slot_of(id);
  int counts[3] = {0, 0, 0};
  if (s >= 0 && Parts[s]) {
    counts[0] = Parts[s]->nnode + 1;
    counts[1] = Parts[s]->ne[type];
    counts[2] = counts[1] * Conmany[type];
  }
  // The counts go out with the stream, in its write.
  if (counts[1] == 0)
    ccsinn(Isockt, counts, 3);
  else if (download_realtime_part_after(counts, 3, s, var, type, counts[0], counts[1], counts[2]) != 0)
    cx_report_error("clip_comm_realtime", CMD_SOURCE, __LINE__, "Downloading realtime part", 0);
  return 0;
}
