// Surface clip builder: one entry for every clip that makes a surface part (or a sampled line or
// grid, or a box selection) rather than cutting the parents' elements. Field tools write their
// field into the parents' field variable and the isosurface generator cuts it at each parent's
// level; the grid, line and box go to their own builders; a finite plane is trimmed to its
// parallelogram outside realtime mode.
#pragma once

// Clip tool codes.
inline constexpr int CLIP_TOOL_PLANE = 0;
inline constexpr int CLIP_TOOL_GRID = 1;
inline constexpr int CLIP_TOOL_LINE = 2;
inline constexpr int CLIP_TOOL_CYLINDER = 3;
inline constexpr int CLIP_TOOL_CONE = 4;
inline constexpr int CLIP_TOOL_SPHERE = 5;
inline constexpr int CLIP_TOOL_REVOLUTION = 6;       // profile given as arrays
inline constexpr int CLIP_TOOL_REVOLUTION_LINE = 7;  // profile given as a line part
inline constexpr int CLIP_TOOL_GENERAL = 8;
inline constexpr int CLIP_TOOL_BOX = 15;

inline constexpr int CLIP_ARRAY_MAX = 10;  // coefficients, profile radii, profile heights

// One row of the tool table.
struct CLIP_TOOL {
  int code;
  int part_kind;            // kind of the built part
  int def_kind;             // kind of the clip definition
  const char* description;  // 80-character part description
};

// The row of a tool code, or null for a code outside the table.
const CLIP_TOOL* clip_tool(int code);
// True for a definition kind made by a surface clip (1 to 9 and 25).
bool is_surface_clip_kind(int kind);

// Builds or rebuilds the surface clip part `id` from the parents (client numbers). The caller
// keeps every array; radii and heights hold CLIP_ARRAY_MAX values, coeffs as well. realtime 1
// is the fast build of "clipfast"; var is its one carried variable (-1 none), whose time set
// decides the forced recomputation (0: the model geometry's). 1 when built, -1 when nothing
// was generated; callers do not depend on it.
int clip_part(int nparents, int* parents, int id, int tool, int finite, int count1, int count2, float* p1, float* p2,
              float* p3, float radius, int npts, float* radii, float* heights, float half_angle, float* coeffs,
              int profile_part, int realtime, int var);
