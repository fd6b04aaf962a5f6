// Conversion of a variable's values between nodes and elements on one part.
//
// Element to node: one pass over the elements of types 0..14 adds each element's value (first
// column of its rows) to every node of its row and counts the incidences in the scratch slot
// T_SCAL; one pass over the nodes divides. Node to element: one pass over the elements of types
// 0..15 averages the values of each element's nodes. Only the real values are converted; a
// tensor's components 6..8 are neither read nor written. When the source variable may hold
// undefined values, undefined elements contribute nothing and an element with an undefined node
// becomes undefined. A node that no element reaches is undefined on either path.
#pragma once

// Fills the per-node values of dst from the per-element values of src; 1, or -1 after a report.
int pvar_nodal_from_elems_values(int slot, int src, int dst);
// Fills the per-element values of dst (first argument) from the per-node values of src.
int pvar_elems_from_nodes_values(int slot, int dst, int src);
// Gives v, held per element, per-node values in its own storage (the averaged flag is set).
int pvar_ave_nodes_from_shared_elems(int slot, int v);
// Gives v, held per node, per-element values in its own storage.
int pvar_ave_elems_from_shared_nodes(int slot, int v);
