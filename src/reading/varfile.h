// Own variable files: the index pass over one step of a file (where each part's value sections
// begin, with their "undef" markers and "partial" counts) and the section reader that brings one
// section into a 1-based float buffer, blended with the next step when the time lies between.
//
// Passes: the index pass reads only header lines, labels, markers, counts and partial indices and
// passes every value block by arithmetic (ASCII: the line trailer is measured on the block's
// first line); the section reader positions once and reads a block in one go. The cost is in the
// section read: one fread and one conversion per field.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/vars.h"

constexpr int VF_FIELD_WIDTH = 12;         // ASCII value field
constexpr int VF_INDEX_WIDTH = 10;         // ASCII partial-index field
constexpr int VF_MARKER_CHARS = 13;        // an "undef" marker: one field and its newline
constexpr int VF_PART_REST = 82;           // rest of a label line that is skipped
constexpr int VF_BINARY_PROBE = 4;         // bytes that tell a "part" record in the index pass
constexpr int VF_BINARY_HEADER_PROBE = 12; // bytes that tell a section header record
constexpr int VF_COORD_SLOT = 16;          // Vesk "coordinates" section
constexpr int TENSOR_SYMM_6 = 6;           // tensor components held in the files
constexpr int64_t VF_MAX_OFFSET = 2147483647;  // offsets are kept in 4 bytes (the archive's size)

// Further bits of FVIN.vf_flags set by the index pass (VF_PREPARED marks whole-file values).
constexpr uint32_t VF_ALL_NODES = 4u;      // the file has an all-nodes block
constexpr uint32_t VF_HAS_PARTIAL = 8u;    // some section is "partial"
constexpr uint32_t VF_HAS_UNDEF = 16u;     // some section has an "undef" marker

// Results of one section read (reset by the loading layer before each read) and the end-of-step
// mark of one index pass.
extern int Fvar_defined;
extern int Fvar_has_undef;
extern int Fvar_step_end;

// Values per value of a variable type: 1, 3, 6 (0 for a constant).
int fvar_values_per_value(int type);

// The file record of one part of a variable: model/measured, real/imaginary; null when none.
FVIN* assign_fvar_info_ptr(int var, int measured, int imag);

int readcorvexa_fvar_sect_ptrs(FILE* fp, int var, int measured, int next, int imag, int step, int* together);
int readcorvexa_fvar_sect_data(FILE* fp, int storage, int measured, int64_t offset, int comp, int c, int n,
                               float* buf);
int readcorvexa_fvar_sect(FILE* fp, int var, int measured, int imag, int comp, int n, float* buf, int slot, int step,
                          float frac, const VFLPART* row);
// One value of a section at position pos (0-based) into out[0..c-1] (one float when comp >= 0):
// the section begins at offset and holds n values, together (comp -1) or by component. A
// position outside 0..n-1 is error 9 and reads nothing. Returns Cx_err.
int readcorvexa_fvar_node_value(FILE* fp, int storage, int64_t offset, int pos, int comp, int c, int n, float* out,
                                int measured);
int read_fundef_val(FILE* fp, int storage, int64_t offset, float* value);
int get_num_partial_ids(FILE* fp, int storage, int64_t offset, int32_t* count);
int get_partial_ids(FILE* fp, int storage, int64_t offset, int m, int32_t* ids);

// ASCII field conversion: leading blanks and one '+' skipped; a field that does not convert is 0.
float vf_field_value(const char* p, int width);
