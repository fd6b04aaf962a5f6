// Shared-border removal: the border elements where parts of a group meet (coincident border
// nodes, or periodic partners of the neighbouring instance) are taken out of their borders, so
// that the outer skin of a multi-block or periodic model shows.
//
// Passes of refine_border: rebuild every border of the group; quantise every border node's
// position in the group's extents to Float_hash_digits digits and hash it in table 1 (a node
// that finds another part's node there marks both); periodic nodes instead find the previous
// instance through a last-visitor array; then drop every row whose nodes are all marked and
// close up the rows with their parents. One hash pass over the group's border nodes; no
// tolerance search. Main thread only; uses hash tables 1 and 2 and TA slot T_NID.
#pragma once

struct PART;

inline constexpr int FLOAT_HASH_DIGITS_MIN = 2;
inline constexpr int FLOAT_HASH_DIGITS_MAX = 14;
extern int Float_hash_digits;  // "float hash digits"; default 4

// Mode 0 stores the current digits into *value; mode 1 sets them from *value, clamped to 2..14.
void float_h_digits(int* value, int mode);

// `list` holds `count` client part numbers and is rewritten in place (slots, filtered). Mode 0
// keeps only parts with 3D elements. 0, or 1 when hash table 1 cannot be set up.
int refine_border(int count, int* list, int mode);
// Axis multipliers, scales (1 / range) and minima over every border-row node of the parts in
// `slots`.
void get_group_border_extents(int count, const int* slots, double mult[3], double scale[3], double minv[3]);
// Removes the border rows whose first node is -1, with their parent entries.
void squeeze_border(int slot);

// Records in the part which of its border nodes are periodic partners (from the model's match
// data); run by the serial border build.
void match_border_nodes(int slot);
void set_border_match(int slot, int k1, int k2);

// Handlers of "remove_boundary_for_group" and "float hash digits".
int remove_boundary_for_group_comm();
int float_hash_digits_comm();
