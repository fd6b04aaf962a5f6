// Bar chain ordering: a part made only of bars becomes one polyline whose bar2 rows follow each
// other, each running from the node reached so far to the next, from the lowest-numbered end
// (or, for a closed loop, from its lowest-numbered node). Bar3 elements are split into two bar2
// each first. Two node-indexed tables (each node's first and second bar) and two walks of the
// line: one that checks it is a single piece, one that writes the rows. Main thread only.
#pragma once

// 0 done; 1 memory; 5 not a contiguous line of bars (the bar2 rows then stay as they were).
int order_bar2s(int slot);
// Appends every bar3 (a, b, c) as the bar2 rows (a, b), (b, c); 0, or 1 when the bar2 array
// cannot grow.
int split_bar3_into_bar2s(int slot);
