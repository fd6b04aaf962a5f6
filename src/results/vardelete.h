// Variable deletion: a file variable is deactivated and its values dropped from the parts (it
// stays in the dataset and can be added again); a derived variable or constant loses its
// definition, its expression and its place in the recompute order, and its slot becomes free.
#pragma once

int delete_scalar();    // "delete scalar"
int delete_vector();    // "delete vector"
int delete_tensor();    // "delete tensor"
int delete_constant();  // "delete constant"

// Removes the client number of the part in `slot` from every derivation's part list; called
// before the part's slot is given up.
void update_NVC_lists(int slot);
