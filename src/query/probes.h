// Probes along lines and at listed points: one variable sampled at many points in one exchange,
// located by the point worker walking from each point's element to the next. Also the array
// reads the probe and history commands share. Main thread only.
#pragma once

#include <vector>

inline constexpr int PROBE_MAX_POINTS = 1 << 20;   // points one probe request may carry
inline constexpr int PROBE_NO_USABLE_PART = 99;    // "query several points": nothing to search

// An int or float array of exactly `expected` entries (at most `limit`) from the client link;
// anything else is drained and gives false. An expected count of 0 or less reads an array only
// when the client sends one even then (`always`).
bool recv_exact_ints(std::vector<int>& out, int expected, int limit, bool always = false);
bool recv_exact_floats(std::vector<float>& out, int expected, int limit, bool always = false);

// Role of a variable for the point worker: 0 scalar, 1 vector, 4 tensor, -1 nothing to ask.
int probe_role(int var);

// Handlers.
int query_points_surface_line();   // "query points line surface"
int query_several_points();        // "query several points"
