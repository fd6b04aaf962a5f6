// Label lookups: the part slot and internal index behind a node or element label that the data
// files gave. Linear searches in slot, type and index order; the first match wins. Main thread only.
#pragma once

// Mode of the lookups, passed in `found`: search only the given part slot.
inline constexpr int LABEL_ONE_PART = -1;

// Node with this label: node (1-based) in part (slot). found: LABEL_ONE_PART on entry searches the
// slot in part only, any other value every part from slot 0; on return 1 found, 0 not.
void external_to_internal_node_num(int label, int* part, int* node, int* found);
// The same for elements: type and 0-based index within the type. N-sided elements are not searched.
void external_to_internal_elem_num(int label, int* part, int* type, int* element, int* found);
