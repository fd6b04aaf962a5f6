#include "reading/geomnames.h"

// Weak so that the reading front's own definitions take their place once it is linked in.
__attribute__((weak)) char Modl_geom_name[FILENAME_BUF] = "";
__attribute__((weak)) char Meas_geom_name[FILENAME_BUF] = "";
__attribute__((weak)) int Geom_change = 0;
__attribute__((weak)) int Mgeom_change = 0;
