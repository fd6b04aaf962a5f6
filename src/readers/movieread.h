// Reader of Zomp movie files (data format 6): nodes, a flat list of 2-D elements and one range
// of element numbers per part, read on "read geom" and again at every step while the
// connectivity changes. Main thread only.
#pragma once

#include <cstdint>

// Geometry hook of data format 6: 0, 1 memory, 2 not opened, 3 a line end not measurable, a
// short file or lists that do not match their counts.
int readmovie_geom(const char* path, int first);
// Builds or refills one part per range from the lists in T4 slots 4 and 5: 0, 1 memory, 3 lists
// that do not match their counts.
int build_movie_parts(int parts, int elements, int list_length, const int32_t* limits, const int32_t* conn, int first);
