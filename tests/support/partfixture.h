// Builds parts in the slot tables the way readers do, for tests of the data model.
#pragma once

namespace corvexa_test {

// Frees every part and clears the number tables (every number free).
void reset_part_store();
// Makes a new part for client number `client` following the builders' sequence; returns its
// slot or -1.
int add_test_part(int client, int nnode);

}  // namespace corvexa_test

namespace corvexa_test {

// Makes a structured part (structure 1, or 2 with every node value 1) from 0-based ranges,
// fills its coordinates with the block indices (x = i, y = j, z = k), the spanning directions and
// the cell counts; returns its slot or -1.
int add_block_part(int client, const int range[3][3], int structure);

}  // namespace corvexa_test
