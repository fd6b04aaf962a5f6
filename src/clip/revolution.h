// Surface-of-revolution clip field: the signed distance, in the (r, z) half-plane about the tool
// axis, from each node to the profile polyline (positive left of the profile as it climbs), with
// +-1 standing in where whole elements lie clear of the profile.
//
// Passes: every parent node is carried once into tool-frame (r, theta, z) in scratch (the parts'
// coordinates are never written); the profile's end segments are stretched to the parts' range;
// then each element's (r, z) box is compared with the profile and segment boxes, and distances
// are evaluated only against overlapping segments. The cost is the distance pass over elements
// near the profile. No cache: every call recomputes. Main thread only.
#pragma once

inline constexpr int CLIP_FIELD_REVOLUTION = 8;       // Type11 of a profile from arrays
inline constexpr int CLIP_FIELD_REVOLUTION_LINE = 9;  // Type11 of a profile from a line part

// source 0: the profile is npts points (r[i], z[i]); source 1: the bar2 line part `line_part`
// (client number), chained and run from its lower end. keep_cache leaves Type11 alone. 1, or -1
// after the reports.
int revolution_clip_field(int nparents, const int* parents, float ax, float ay, float az, float ox, float oy,
                          float oz, int npts, const float* r, const float* z, int line_part, int source,
                          int keep_cache);
