// The clip folder: the clip commands, the element cutter and the grid, line, box, field,
// revolution and realtime clips.
//
// The clip commands: "clip" defines a surface clip (one part) or element clips (one part per
// parent) and records each definition for the recompute order; "change clip coords" moves a
// surface clip's tool and can rebuild it at once; "clipfast" rebuilds a surface clip in realtime
// mode at points it does not store and streams the fast part.
#pragma once

inline constexpr int CLIP_MODE_SURFACE = 1;
inline constexpr int CLIP_MODE_KEEP_A = 3;  // element clip, one side of the tool
inline constexpr int CLIP_MODE_KEEP_B = 4;  // element clip, the other side
inline constexpr int CLIP_FAST_FLOATS = 10;  // "clipfast": P1, P2, P3 and the tool value
inline constexpr int CLIP_BOX_SIDES = 6;     // open-side flags of the box

int clip_part_comm();
int change_clip_coords();
int clip_comm_realtime();
