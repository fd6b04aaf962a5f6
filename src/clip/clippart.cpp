// The surface clip builder.
#include "clip/clippart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "clip/clip.h"
#include "clip/clipfield.h"
#include "clip/revolution.h"
#include "clip/sever.h"
#include "iso/isofield.h"
#include "iso/isogen.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/errors.h"

// The finite-plane trim belongs to the element cutter; without it a finite plane stays untrimmed
// and the build reports the failed trim.

namespace {

// Builds one surface clip part from a tool code and the tool's geometry. The tool table gates the
// code and supplies the part's kind and description. Grid, line and box tools go straight to
// builders of their own; for the others a scalar field is computed on the parents, and the clip is
// the iso-surface of that field, generated into the client part. The per-parent level list ties
// the two steps together: the field routines may shift a level instead of recomputing, and the
// generator reads the same list.
constexpr const char* CLIP_SOURCE = "main.cpp";  // clip reports name the server's main source

constexpr CLIP_TOOL TOOLS[] = {
    {CLIP_TOOL_PLANE, 1, 1, "Clip_plane"},
    {CLIP_TOOL_GRID, 2, 2, "Clip_grid"},
    {CLIP_TOOL_LINE, 3, 3, "Clip_line"},
    {CLIP_TOOL_CYLINDER, 4, 4, "Clip_cylinder"},
    {CLIP_TOOL_CONE, 5, 5, "Clip_cone"},
    {CLIP_TOOL_SPHERE, 6, 6, "Clip_sphere"},
    {CLIP_TOOL_REVOLUTION, 7, 7, "Clip_revolution"},
    {CLIP_TOOL_REVOLUTION_LINE, 7, 8, "Clip_revolution"},
    {CLIP_TOOL_GENERAL, 9, 9, "Clip_general"},
    {CLIP_TOOL_BOX, 25, 25, "Clip_box"},
};

// A valid client number can still have no slot, so callers test the result for a negative value as
// well as for an empty Parts entry.
int slot_of(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }

// The tool's field on every parent; 1, or -1 after the routine's report.
int tool_field(int tool, int np, const int* parents, float* p1, float* p2, float* p3, float radius, int npts,
               float* radii, float* heights, float half_angle, float* coeffs, int profile_part, float* levels,
               int force) {
  switch (tool) {
    case CLIP_TOOL_PLANE:
      return planar_clip_field(np, parents, p1, p2, p3, levels, CLIP_FIELD_PLANE, force);
    case CLIP_TOOL_CYLINDER:
      // For the cylinder and the cone, p1 is a point (origin or apex) and p2 is the axis
      // direction, not a second point: p2 = (0, 0, 2) means along +z.
      return cyl_clip_field(np, parents, radius, p2[0], p2[1], p2[2], p1[0], p1[1], p1[2], levels, CLIP_FIELD_CYLINDER,
                            force);
    case CLIP_TOOL_CONE:
      return cone_clip_field(np, parents, half_angle, p2[0], p2[1], p2[2], p1[0], p1[1], p1[2], levels,
                             CLIP_FIELD_CONE, force);
    case CLIP_TOOL_SPHERE:
      return sphere_clip_field(np, parents, radius, p1[0], p1[1], p1[2], levels, CLIP_FIELD_SPHERE, force);
    case CLIP_TOOL_REVOLUTION:
    case CLIP_TOOL_REVOLUTION_LINE: {
      // The profile arrays hold CLIP_ARRAY_MAX points; a count beyond them would read past.
      const int n = npts < 0 ? 0 : (npts > CLIP_ARRAY_MAX ? CLIP_ARRAY_MAX : npts);
      return revolution_clip_field(np, parents, p2[0], p2[1], p2[2], p1[0], p1[1], p1[2], n, radii, heights,
                                   profile_part, tool == CLIP_TOOL_REVOLUTION ? 0 : 1, 0);
    }
    case CLIP_TOOL_GENERAL:
      return general_clip_field(np, parents, coeffs);
    default:
      return -1;
  }
}

}  // namespace

// Null marks an unknown code, which clip_part turns into -1 before it touches any state.
const CLIP_TOOL* clip_tool(int code) {
  for (const CLIP_TOOL& t : TOOLS)
    if (t.code == code) return &t;
  return nullptr;
}

// The kind numbers in the table all lie in this set; 10 to 24 are rejected.
bool is_surface_clip_kind(int kind) { return (kind >= 1 && kind <= 9) || kind == 25; }

int clip_part(int np, int* parents, int id, int tool, int finite, int count1, int count2, float* p1, float* p2,
              float* p3, float radius, int npts, float* radii, float* heights, float half_angle, float* coeffs,
              int profile_part, int realtime, int var) {
  const CLIP_TOOL* row = clip_tool(tool);
  // A code outside the table has no field and no builder: nothing to generate.
  if (!row || !valid_part_number(id)) return -1;
  if (np < 0) np = 0;
  const float now = get_tspan_cur_time(var, 0);
  switch (tool) {
    case CLIP_TOOL_GRID:
      build_plane_part(np, parents, id, count1, count2, p1, p2, p3, realtime, var);
      return 1;
    case CLIP_TOOL_LINE:
      build_line_clip_part(np, parents, id, count1, p1, p2, realtime, var);
      return 1;
    case CLIP_TOOL_BOX:
      build_box_part(np, parents, id, p1, p2, count1 == 1 ? 1 : 0, realtime, var);
      return 1;
    default:
      break;
  }
  // The list must start at zero, because a field routine writes a level only when it reuses a
  // cached field. With a sphere cached at radius 5 and radius 3 requested, the level becomes 5 - 3
  // = 2, which the cached values 5 - distance reach at distance 3.
  float* levels = static_cast<float*>(
      cx_d1calloc(static_cast<size_t>(np > 0 ? np : 1), sizeof(float), "value_list:clip_part", CLIP_SOURCE, __LINE__));
  if (!levels) return -1;
  // Clip fields depend on the coordinates alone: only a moving geometry forces them.
  const int force = (Time11 != now && Geom_change != 0) ? 1 : 0;
  // Stored only after the comparison above; the other order would never force a field.
  Time11 = now;
  if (tool_field(tool, np, parents, p1, p2, p3, radius, npts, radii, heights, half_angle, coeffs, profile_part, levels,
                 force) == -1) {
    std::free(levels);
    return -1;
  }
  int rc = -1;
  if (np > 0) {
    if (vars_cinch_into_lists(0) == -1) {
      std::free(levels);
      return -1;
    }
    // Emptied only once the fields and lists have succeeded, so an earlier failure returns before
    // this step.
    empty_part_for_regeneration(slot_of(id));
    // The finite-plane window (bit 0) means something for the plane alone.
    const int flags = 2 * (tool + 1) + (tool == CLIP_TOOL_PLANE && finite != 0 ? 1 : 0);
    // Bit 0 is free for the window because the tool code is stored as 2 * (tool + 1).
    rc = iso_generate(realtime, flags, p1, p2, p3, np, parents, id, Vfindex, -1, levels);
  }
  const int s = slot_of(id);
  if (np > 0 && s >= 0 && Parts[s]) {
    PART* p = Parts[s];
    p->gui_part_num = id;
    p->part_kind = row->part_kind;
    std::snprintf(p->description, DESCRIPTION_LEN, "%s", row->description);
    if (tool == CLIP_TOOL_PLANE && finite != 0 && !realtime) {
      const int trimmed = quad_cookie_cutter(id, p1, p2, p3);
      if (trimmed != 0) {
        // An error code already set is kept; the generic one only fills a gap.
        if (Cx_err == 0) Cx_err = CXE_UNDEF_TERM;
        cx_report_error("clip_part", CLIP_SOURCE, __LINE__, "Problem cutting the finite plane", 0);
        rc = -1;
      }
    }
  }
  std::free(levels);
  return rc;
}
