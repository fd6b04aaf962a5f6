// Empties the part store between fuzz inputs.
#pragma once

#include "model/part.h"

// Deletes from the last slot down, giving up when neither call lowers Numparts, then resets the
// client number table to -1.
inline void fuzz_drop_parts() {
  while (Numparts > 0) {
    int before = Numparts;
    delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    if (Numparts == before) delete_part_internal(Numparts - 1, Parts[Numparts - 1]->gui_part_num);
    if (Numparts == before) break;
  }
  for (int& s : Part_cross) s = -1;
}
