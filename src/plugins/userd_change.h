// Plug-in geometry over time: connectivity changes rebuild every dataset part under its client
// number from the new step, coordinate changes reload (and blend between two steps) the
// coordinates of the active dataset parts, and "update struct parts" rebuilds listed blocks with
// new ranges. Only dataset parts (creation kind 0, not periodic copies) are touched.
#pragma once

// Connectivity change: 0, or the first failing status. The name is not used.
int update_userd_parts_conn(const char* name, int step, float frac);
// Coordinates of every part (all 1) or of the count slots listed, at step + frac; 0 or the
// failing status.
int update_userd_coords(int all, int count, const int* slots, int step, float frac);
// Blocks among the listed client numbers rebuilt with the ranges at their own positions of the
// request (minima and maxima 0-based); 0 when nothing was rebuilt, else the rebuild's status.
int update_userd_structured_conn_by_parts(int count, const int* parts, const int* const ranges[9]);
