/*
 * Starts both geometry names empty and both change flags at 0, static.
 */
#include "reading/geomnames.h"

char Modl_geom_name[FILENAME_BUF] = "";
char Meas_geom_name[FILENAME_BUF] = "";
int Geom_change = 0;
int Mgeom_change = 0;
