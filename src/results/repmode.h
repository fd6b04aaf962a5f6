// Representation modes of a part in the downloads, and the one resolution every download
// applies before it counts or sends anything.
#pragma once

inline constexpr int REP_DEFAULT = 0;  // border for a part with 3D elements, else full
inline constexpr int REP_BORDER = 1;
inline constexpr int REP_FEATURE = 2;
inline constexpr int REP_FULL = 3;
inline constexpr int REP_FULL_NO_VALUES = 4;  // drawn as full; "load results" sends no values
inline constexpr int REP_BOX = 5;             // 8 corners, 12 edges
inline constexpr int MEASURED_PART_KIND = 12; // measured particles: always full

// The mode a download uses for the part in `slot` when the client asked for `mode`: a measured
// part takes full whatever was asked; the default becomes border when the part has 3D elements
// (dimensionality 0) and full otherwise; every other value stays as asked. An empty slot gives
// the mode back unchanged.
int resolve_part_rep_mode(int slot, int mode);

// How a resolved mode is drawn: border, feature lines and box as they are, anything else full.
inline int drawn_rep_mode(int mode) {
  return mode == REP_BORDER || mode == REP_FEATURE || mode == REP_BOX ? mode : REP_FULL;
}
