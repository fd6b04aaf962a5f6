// The derived-parts folder: extract, subset, sweep, elevated and developed surfaces, arrows,
// features and periodic copies.
//
// The shared step of the derived-part commands: once a part stands under the client number,
// count a new part, enter it in the recompute order and give it a definition record that takes
// over the received parent list. "extract part" and "subset part" are built on it here; the
// sweep, elevated-surface and developed-surface commands use the same step.
#pragma once

#include <cstdint>

struct CPART_DEF;

inline constexpr int DERIVED_MAX_PARENTS = 5000;    // parents one command may name
inline constexpr int SUBSET_MAX_TEXT = 1048576;     // characters of a subset text

struct DerivedRecordStep {
  int number;                // client part number
  int kind;                  // part_kind stored in word 0
  bool is_new;               // the command made the part
  bool order_existing;       // also move an existing part to the end of the order
  bool replace_text;         // free the record's earlier subset text
};

// Record of `step.number` with words 0 and 1 and the parent list taken over (no copy). Null when
// the record cannot be allocated: nothing changed and `parents` freed.
CPART_DEF* store_derived_record(const DerivedRecordStep& step, int nparents, int32_t* parents);

// Client commands.
int extract_it();
int subset_it();
