// Builds parts in the slot tables the way readers do, for tests of the data model.
#pragma once

namespace corvexa_test {

// Frees every part and clears the number tables (every number free).
void reset_part_store();
// Makes a new part for client number `client` following the builders' sequence; returns its
// slot or -1.
int add_test_part(int client, int nnode);

}  // namespace corvexa_test
