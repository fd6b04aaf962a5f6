// Variable loading: brings a file variable's values of the current step into every part that
// carries it, through the data format's reader (prepare the step's file, size a buffer, read
// each section once, copy it into each part sharing the file label), and the copy itself with
// its node, cell and periodic mappings and the turning of vectors on instance copies.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/part.h"
#include "reading/filename.h"
#include "model/vars.h"

constexpr int FVAR_ALL_PARTS = 1;      // part selection: every part
constexpr int FVAR_DATASET_PARTS = 0;  // part selection: dataset parts only (creation kind 0)
constexpr int PART_KIND_DATASET = 0;
constexpr int PART_KIND_MEASURED = 12;
constexpr int PART_KIND_DEVELOPED = 19;
constexpr int FVAR_NAME_LEN = 255;     // expanded variable-file names
constexpr int FVAR_DESC_LEN = 82;      // description text of the foreign readers
constexpr int FVAR_FOREIGN_DESC_CUT = 20;  // FIDAP, N3S, ESTET describe a variable by its name

int act_fvar(int var, int selection);
int add_fvar(int var, int selection, int measured, int imag);
int prep_fvar(int var, int measured, int imag, int step, float frac, int* whole, FILE** file);
int get_fvar_file_set_num(int var, int measured);
int fopen_fvar(FILE** file, const char* templ, int step, int measured, int var);
void fclose_fvar(FILE* file);
// The variable's file of a step (template expanded, data path in front) opened for reading, or
// null without a report; name receives the expanded name.
FILE* fvar_open_step(const char* templ, int step, int measured, int var, char name[FILENAME_BUF]);
// Value count of the row's section of a slot as the loader reads it, and whether its components
// are stored one block after another. Returns Cx_err.
int fvar_row_section_count(int var, const VFLPART* row, int slot, int* count, bool* by_comp);
// The own branch of prep_fvar (formats 0, 5, 6, 10): opens and indexes the step's file, and the
// next step's as well when the fraction calls for a blend.
int prep_own_fvar(int var, int measured, int imag, int step, float frac, FILE** file, int* whole);
int prepcorvexa_fvar(FILE* file, int var, int measured, int next, int imag, int step, int* whole, int flag);
int size_fvar_parts(int var, int measured, int imag, int* size);
int add_fvar_data(FILE* file, int var, int selection, int measured, int imag, int step, float frac);
int read_fvar_data(FILE* file, int64_t offset, int var, int measured, int imag, int comp, int count, int slot,
                   int step, float frac, float* buf, const VFLPART* row);

// Copies a section (nvalues values in buf from entry 1; together: c floats per value) into the
// part's storage. A part whose maps point outside the values keeps nothing and answers -1 with
// Cx_err unchanged; other failures set Cx_err.
int load_fvar_inpvar(PART* part, int var, int imag, int slot, int comp, const float* buf, int nvalues);
int transform_fvar_vectors(PART* part, int var, int imag);
// True when the part's node i is the file's node i for every node, through its map or without one.
bool part_nodes_in_file_order(const PART* part, int nvalues);
