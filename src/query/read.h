// Coordinate reads of parts for the queries and the downloads.
#pragma once

// Minimum and maximum of each coordinate over the part's nodes, the blanked nodes of an
// iblanked part skipped; all 0 when the part has no (accepted) node or the slot holds none.
// Long runs of an unblanked part are scanned on the pool.
void part_coord_extents(int slot, float* xmin, float* xmax, float* ymin, float* ymax, float* zmin, float* zmax);
