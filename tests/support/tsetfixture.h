// Time-set state for tests that drive the time modules in-process.
#pragma once

#include <vector>

#include "model/timesets.h"

#include "reading/fileset.h"
#include "reading/front.h"
#include "reading/geomnames.h"

namespace corvexa_test {

// Back to what start-up leaves: geometry sets 1 (model) and 0 (measured), one step at 0.0 each,
// no dataset names, no geometry change, no variables, Cx_err 0.
void reset_time_state();
// Makes (or re-initialises) set id of the kind with these times; null on failure.
TSET* make_tset(int id, const std::vector<float>& times, int kind = TSET_GIVEN);
std::vector<float> tset_times(int id);
// A used variable with the origin bits and type, on these time sets (-1 leaves a section's set
// as the slot choice left it); its slot, or -1.
int make_var(int origin, int type, int modl_tset, int meas_tset = -1);

}  // namespace corvexa_test
