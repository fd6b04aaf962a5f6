// Shared by the readers that build structured block parts from an ijk range of a file block:
// the part record, its node arrays, and its cells once the nodes are filled.
#pragma once

#include <cstddef>

#include "model/part.h"

// Empties what a rebuild of the part at `slot` replaces: its geometry step, maps, element,
// border and feature counts, the planar-normal flag, the iso caches of its old grid, and the
// planar z value.
void reset_rebuilt_part(PART* p, int slot);
// The slot of client's block part: with is_new a fresh record at Numparts (file label and
// sequence number file_num, the iblank selection given), else the existing part emptied for its
// rebuild; -1 when none can be had (a number in use, no such part, no memory).
int take_block_part_slot(int client, int file_num, int iblank_sel, int is_new);
// After setup_ijk: coordinates, node ids, the iblanking when iblanked, and the file node map when
// the part is a sub-range or stepped selection of its block (*map then true); false on failure.
bool alloc_block_node_arrays(int slot, bool iblanked, bool* map);
// Once the nodes are filled: cell type and counts, dimensionality, element ids and, when
// iblanked, the hidden nodes and cells and every cell's state; the cell type, or -1 when the
// element ids cannot be had.
int finish_block_cells(int slot, bool iblanked);
// planar_test for each of the n z values, in order.
void planar_test_run(const float* z, size_t n);
