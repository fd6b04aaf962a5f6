// Hexa8 elements whose node lists repeat nodes, as some data sets store tetrahedra, pyramids and
// prisms: classified by the pattern of coinciding nodes and moved into the part's tetra4, pyramid5
// or penta6 rows before a geometry download, while the "degen_hex8_check" switch is on.
#pragma once

// Tables of the patterns; node positions 1 to 8 of the hexa8 row as stored.
extern const int Degen_face_nodes[6][4];         // faces tested for collapse into one point
extern const int Degen_tetra_pairs[6][2][2][2];  // per face: first test's two pairs, second test's
extern const int Degen_tetra_nodes[6][2][4];     // tetra4 lists chosen by the first or second test
extern const int Degen_pyramid_nodes[6][5];      // pyramid5 list when neither test holds
extern const int Degen_edge_pairs[12][2][2];     // two pairs that collapse a face into an edge
extern const int Degen_penta_nodes[12][6];       // penta6 list of each edge row
extern const int Degen_new_types[3];             // tetra4, pyramid5, penta6 in preparation order

// The type a hexa8 row really is: 7 tetra4, 9 pyramid5, 11 penta6 (the first 4, 5 or 6 entries
// of nodes rewritten to its node list), or 13 when it stays a hexa8.
int type_degen_hex8(int nodes[8]);
// Moves the collapsed hexa8 rows of an unstructured part, with their ids and element values, into
// the rows of their real types and closes up the rest in order; drops the border, feature lines,
// neighbour maps and search structure built from the old rows. 0 when done or nothing to do, 1
// when an allocation failed (the part is then as it was).
int convert_degen_hex8_elements(int slot);
