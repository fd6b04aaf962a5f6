/*
 * Resolves a requested mode by testing the measured kind before the default, so a measured part
 * never gets REP_BORDER.
 */
#include "results/repmode.h"

#include "model/part.h"

int resolve_part_rep_mode(int slot, int mode) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return mode;
  const PART* p = Parts[slot];
  if (p->part_kind == MEASURED_PART_KIND) return REP_FULL;
  if (mode == REP_DEFAULT) return p->twod == 0 ? REP_BORDER : REP_FULL;
  return mode;
}
