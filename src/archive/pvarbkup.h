// Per-part variable records of the "read_data" section: the current-step storage of one variable
// on one part (or skin part): presence, location bits, averaged, defined and has-undefined flags,
// the step as a truncated int, then the per-node and per-element value arrays it holds.
#pragma once

#include <cstdio>

struct PART;

// Writes the record of variable slot `vindx` on `part`. 1, or -1 after a short write (printed
// after the prefix `name`).
int pvar_bkup_save(FILE* file, const char* name, const PART* part, int vindx);
// Reads a record back into `part` (skin 1 for a skin part), allocating the storage first.
// `version` is the section's and not used. 1 (also for an absent record), or -1.
int pvar_bkup_restore(FILE* file, const char* name, PART* part, int skin, int vindx, float version);
