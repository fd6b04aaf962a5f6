// Feature buffer table: grow-only int working arrays of the feature-line and border builds.
#pragma once

#include <cstdint>

inline constexpr int FBT_SLOTS = 2;  // slot 0 F_flag, slot 1 F_tran of the border build

struct FBT_ENTRY {
  int32_t* p = nullptr;
  int32_t n = 0;  // capacity in ints
};
extern FBT_ENTRY FB[FBT_SLOTS];  // written by fbt_alloc only

// Makes slot 0 or 1 hold at least `count` ints: zeroed when first made, grown (new tail zeroed)
// when larger; with `zero` the whole array is cleared. `kind` is kept for callers and unused.
// 1, or -1 after the error report (Cx_err 1; a count of 0 or less is refused the same way, and
// a failed growth keeps the old array).
int fbt_alloc(int slot, int kind, int count, int zero);
