// Geometry names and change flags of the current dataset. The reading front owns them; the case
// file sets them for a case dataset and the file-set and file-list code reads them.
#pragma once

#include "reading/filename.h"

extern char Modl_geom_name[FILENAME_BUF];  // model geometry file name or template
extern char Meas_geom_name[FILENAME_BUF];  // measured geometry file name or template; empty for none
extern int Geom_change;                    // 0 static, 1 coordinates change, 2 connectivity too
extern int Mgeom_change;                   // the same for the measured geometry
