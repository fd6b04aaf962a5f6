// Results file of data formats 0, 5 and 6: steps, times, file numbering, the changing-geometry
// template and one per-node scalar or vector per line, each with its file-name template. It
// registers the variables and lists the files it names; it reads no values.
#pragma once

// 1 read and no first-step data file to open, 0 read and every one opened, -1 failure or a
// first-step file missing, -10 times not increasing.
int readzomp_resu(const char* name);
