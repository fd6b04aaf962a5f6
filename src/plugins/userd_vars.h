// Plug-in variables: registration at "read result", constants per step, the sections the
// variable-loading layer reads (blended between two steps), and single values for queries over
// time. The plug-in is always asked by its own variable number, kept as the decimal file name of
// each registered variable, never by the variable's slot in the table.
#pragma once

extern int Num_var;  // variables the plug-in reported at "read result"

int readuserd_resu();
int readuserd_constant(int var, float* value, int step, float frac);
// Readies a variable for a step: whether the loading layer reads its values in one pass for all
// unstructured nodes (*all_comps), and the section code of every part for that step. Cx_err.
int prepuserd_fvar(int var, int measured, int imag, int step, int* all_comps);
// The section codes of one step for every build row; 0 or Cx_err after an allocation failure.
int readuserd_fvar_sect_setup(int var, int measured, int imag, int step);
// Section code = element type | part id << 5; code 0 is every global node. Component -1 for
// unstructured sections, 0..2 for block components. Values from entry 1 (triples for an
// unstructured vector).
int readuserd_fvar_sect(int section, int var, int measured, int imag, int component, int count, float* values,
                        int step, float frac);
int readuserd_fvar_sect_data(int part, int type, int var, int component, int ncomp, int count, float* values);
// Values at one step for queries over time: part slot, (element type, element,) node, variable
// slot, direction and step. 0.0 when the plug-in fails.
float get_userd_node_value(int part, int node, int var, float wx, float wy, float wz, int step);
float get_userd_elem_value(int part, int type, int elem, int var, float wx, float wy, float wz, int step);
// The plug-in's number of the variable in a slot, 0 when it has none.
int userd_var_number(int var);
