// Version 5 and 6 parts over time: connectivity re-read, new block ranges, coordinate refresh.
#pragma once

#include "ownformat/geombuild.h"
#include "ownformat/geomstream.h"

int update_corvexa_parts_conn(const char* name, int step);
int update_corvexa_parts_coords(GeomStream* fp, int step);
int update_corvexa_structured_conn_by_parts(int count, const int* parts, int step, const int* const ranges[9]);
// Node count of the block of a row, or with mode 1 its cell count (dimensions below 1 count 1).
int size_corvexa_block(int row, int mode);
int update_corvexa_coords(int all, int count, const int* slots, int step, float frac);

// The rebuilds above with the readers of either format (extents: recompute them after the re-scan).
int rebuild_parts_conn(const char* name, int step, const PartReaders& rd, bool extents);
int rebuild_structured_by_parts(int count, const int* parts, int step, const int* const ranges[9],
                                const PartReaders& rd);
