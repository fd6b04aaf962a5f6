/*
 * Supplies zeroed weak defaults for shared globals, so references to them link without their
 * owning module.
 */
#include "reading/links.h"


#define CX_WEAK __attribute__((weak))

CX_WEAK int BinC = 0;
CX_WEAK int Binc_set = 0;
CX_WEAK int Number_unodes = 0;
CX_WEAK int All_Local = 0;
CX_WEAK int Geom_change = 0;
CX_WEAK int Part_cross[PART_CROSS_ENTRIES] = {};
CX_WEAK float EXmin = 0, EXmax = 0, EYmin = 0, EYmax = 0, EZmin = 0, EZmax = 0;
CX_WEAK char Modl_geom_name[NAME_BUF_LEN] = {};
CX_WEAK char Meas_geom_name[NAME_BUF_LEN] = {};
CX_WEAK char Model_match_file[NAME_BUF_LEN] = {};
CX_WEAK int Kperio = 0;
CX_WEAK float Pasper[3] = {};

void geom_resolve_name(char name[NAME_BUF_LEN]) {
  // An unlinked weak function has a null address, so the test prevents a call through null.
  if (fix_filename_path) fix_filename_path(name);
}
