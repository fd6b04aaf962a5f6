// Value downloads: the values of the active variables on one part ("load results"), of one
// variable on a list of parts ("load scalar parts", "load vector parts") and of one constant
// ("load 1 constant"), per node in the node order of each part's representation and per
// element one value for each polygon of its polygon stream.
#pragma once

inline constexpr int VALUE_DL_MAX_PARTS = 5000;  // parts in one list download

int result_download();        // "load results"
int download_scalar_parts();  // "load scalar parts"
int download_vector_parts();  // "load vector parts"
int download_1_constant();    // "load 1 constant"

// Append a part's per-element value sequence of the list downloads to T_SCLR (T_VCTR) from
// *count on, advancing *count; imaginary 1 takes the imaginary element arrays. Values past the
// slot's capacity are not written. 1, or -1 when the part or the variable's storage is absent.
int load_up_scalar_per_elem(int slot, int mode, int v, int* count, int imaginary);
int load_up_vector_per_elem(int slot, int mode, int v, int* count, int imaginary);
