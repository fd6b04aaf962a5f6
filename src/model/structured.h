// Structured blocks: ijk ranges, node and cell numbering, iblank selection, cell shapes of
// iblanked blocks (cases, collapse tables, faces), neighbours, and turning a block into
// element rows. The cell operations only read the part and constant tables and may run on pool
// threads; the ones that change a part run on the main thread.
#pragma once

#include <cstdint>

#include "model/part.h"

// Cell shape of one structured cell: case bits 0-3, corner bits 4-6, axis bits 7-9.
using DEGEN_CODE = uint32_t;
inline constexpr int DEGEN_CASE_MASK = 0xF;
inline constexpr int DEGEN_CORNER_SHIFT = 4;
inline constexpr int DEGEN_AXIS_SHIFT = 7;
inline DEGEN_CODE make_degen_code(int cas, int corner, int axis) {
  return static_cast<DEGEN_CODE>((cas & 0xF) | ((corner & 0x7) << 4) | ((axis & 0x7) << 7));
}
inline int degen_case(DEGEN_CODE c) { return static_cast<int>(c & 0xF); }
inline int degen_corner(DEGEN_CODE c) { return static_cast<int>((c >> 4) & 0x7); }
inline int degen_axis(DEGEN_CODE c) { return static_cast<int>((c >> 7) & 0x7); }

// Cell states in the cell word.
inline constexpr int CELL_HIDDEN = 0;
inline constexpr int CELL_PARTIAL = 1;
inline constexpr int CELL_PLAIN = 2;

inline constexpr int NUM_CELL_CASES = 12;
extern const int Cell_group[NUM_CELL_CASES];  // 0 out, 1 partial, 2 in
extern int Block_Partial_Cells;               // "partial_elements"
extern int Num_blocks;                        // blocks of the current data file
extern int* Idim;                             // plane counts per block, Num_blocks entries each
extern int* Jdim;
extern int* Kdim;

// Collapse tables (local node slots -> local corner).
extern const int Corner_tet_nodes[8][8];
extern const int Corner_cut_nodes[8][8];
extern const int Face_pyramid_nodes[3][8][8];
extern const int Edge_prism_nodes[3][4][8];
extern const int Edge_prism_select[3][8];
extern const int Quad_triangle_nodes[4][4];
extern const int Hexa_cell_faces[6][4];
extern const int Quad_cell_edges[4][2];
// Corner number (di + 2dj + 4dk) to local node, and back.
extern const int Corner_to_local[8];
extern const int Local_to_corner[8];

// Cell word access.
inline int cell_state(const IBLANK* ib, int cell) {
  int s = static_cast<int>(ib[cell].cell & CELL_STATE_MASK);
  return s == 3 ? CELL_PLAIN : s;
}
inline DEGEN_CODE cell_degen_code(const IBLANK* ib, int cell) {
  uint32_t w = ib[cell].cell;
  return make_degen_code(static_cast<int>((w >> CELL_CASE_SHIFT) & CELL_CASE_MASK),
                         static_cast<int>((w >> CELL_CORNER_SHIFT) & CELL_CORNER_MASK),
                         static_cast<int>((w >> CELL_AXIS_SHIFT) & CELL_AXIS_MASK));
}
void set_cell_word(IBLANK* ib, int cell, int state, DEGEN_CODE code);

// Blocks.
int setup_ijk(int slot, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin, int kmax, int kstep,
              int keep);
// Planes of one range (min..max by step, the last plane always max); step below 1 counts as 1.
int ijk_plane_count(int min, int max, int step);
int ijk_to_part_node(int slot, int i, int j, int k);
int part_node_to_ijk(int slot, int node, int* i, int* j, int* k);
// "part node to ijk" and "partial_elements".
int part_node_to_ijk_comm();
int partial_elements_comm();
int structured_cell_info(int slot, int* cell_type, int* ncells, int* nshown, int count_shown, int prev);
int structured_cell_nodes(int slot, int cell_type, int cell, int* nodes, int prev);
int load_cell_ib_3D(int slot, int cell, int prev, int classes[8]);
int load_cell_ib_2D(int slot, int cell, int prev, int classes[4]);
int load_cell_ib_1D(int slot, int cell, int prev, int classes[2]);
int accept_iblanked_node(int slot, int node);
// Types every cell of a structure-2 part from its iblank values and sets nshown.
int set_struct_cell_words(int slot);
// Cell type, cell count, shown count (every cell) and the element count of that type of a
// structured part from its ranges, as a builder sets them; the cell type.
int set_structured_cell_counts(int slot);
int unstructure_part(int slot);
int need_struct_node_map(int slot);
int check_node_map(int slot);
float fblock_elem_map(PART* part, int cell, const float* values);

// Cell shapes.
DEGEN_CODE type_structured_cell_3D(const int classes[8]);
DEGEN_CODE type_structured_cell_2D(const int classes[4]);
DEGEN_CODE type_structured_cell_1D(const int classes[2]);
int get_struct_cell_degen_code(int slot, int cell, int local[8], int prev);
int degen_code_node_map(DEGEN_CODE code, int local[8], int out_mode);
int get_number_degen_faces(DEGEN_CODE code, int out_mode);
int get_degen_face_nodes(int face, const int* nodes, DEGEN_CODE code, int out_mode, int face_nodes[4]);
int get_degen_quad_nodes(const int nodes[4], DEGEN_CODE code, int out_mode, int corners[4]);
void structured_element_neighbors(int slot, int cell, int* neighbours, int prev);
int neighbor_out_face(int slot, int cell_type, int cell, int side, int prev);
