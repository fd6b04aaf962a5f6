// The results folder: variable lists, the time-change update, the downloads of geometry, values
// and labels, and part information.
//
// Time-change update: after the active time moved, changing geometry is re-read through the
// format table, every active file variable and constant reloaded, the periodic copies
// refreshed and the recompute order re-evaluated. Variants serve queries over time, pathlines,
// particle traces and the reload without recompute. Main thread only.
#pragma once

// A recompute list has the layout of Computed_order_array: an index row and a class row of
// NCV_ORDER_LEN ints each, one block.

int update_results();                // "update result": 0 or an error code; no reply
int update_results_no_computed();    // "update_result_no_recompute": reload only; no reply
int update_some_results(int count, const int* vars, const int* classes, int ncomp, int* complist);
int update_results_transient(int ncomp, int* complist, int nparts, const int* slots);
int update_results_select_computed(int ncomp, int* complist);

// Re-reads changing geometry for the current step (all parts, or the listed part slots).
int changing_geometry();
int changing_geometry_transient(int nparts, const int* slots);

// Pass 0 records the periodic frames of the active dataset and measured parts before the update;
// pass 1 refreshes those frames after it.
void update_periodic_after_time_update(int pass);

// Coordinate-only refresh through the format table; acts only when Geom_change is 1. The
// reader's code, or Cx_err as found when nothing is to be done.
int update_changing_coords(int step, float frac);
int update_changing_coords_by_parts(int nparts, const int* slots, int step, float frac);

// 1 when the part's client number is active (every part while no active-part table is linked).
struct PART;
bool update_part_active(const PART* p);
