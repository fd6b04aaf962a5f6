// Vesk geometry files: every part carries its own coordinates, n-sided elements and three block
// kinds (curvilinear, rectilinear, uniform). This module holds the summary (the part-building
// list offered by "read geom"), the model extents and the block readers.
//
// Passes: the pointer pass walks the step's data once, reading only the header lines, the part
// labels and the n-sided node counts, and passes every other section by one seek sized from its
// count (ASCII: the line ending is measured once per section); the part-information pass
// revisits each part line to fill its row, reading the iblank values of iblanked blocks on the
// first pass. Extents read every coordinate, which is where their cost lies.
#pragma once

#include <cstdint>

#include "ownformat/geombuild.h"
#include "ownformat/geomstream.h"

constexpr int VESK_INT_WIDTH = 10;        // ids, node numbers, node counts, iblank values
constexpr int VESK_FLOAT_WIDTH = 12;      // coordinates, extents
constexpr int VESK_NSIDED_MAX = 12;       // node numbers an n-sided row holds
constexpr int VESK_ID_LINES = 5;          // id lines kept in Gen_desc 3..7
constexpr int VESK_UNIFORM_VALUES = 6;    // origin x, y, z and step dx, dy, dz
constexpr int64_t VESK_PART_HEAD_C = 164;     // "part" record, label int, description record
constexpr int64_t VESK_PART_HEAD_F = 188;
constexpr int64_t VESK_BLOCK_HEAD_C = 256;    // ... and the "block" record and the dimensions
constexpr int64_t VESK_BLOCK_HEAD_F = 296;

constexpr int VESK_CURVILINEAR = 0;
constexpr int VESK_RECTILINEAR = 1;
constexpr int VESK_UNIFORM = 2;

// The Vesk readers serve case datasets (format 10) whose case file selected Vesk geometry.
bool vesk_geometry();

// Summary of the step's file: 0, 1 memory, 2 not opened, 3 read/format error, 7 bad data, or a
// boundary-list code. first is 1 on "read geom", 0 on the re-scans of builders and refreshes.
int al_corvexa_geometry_summary(const char* name, int first, int step);
// Pointer and part-information passes on an open file (re-scans and the fuzz target).
int al_summarize_open(GeomStream* fp, int first, int step);

int al_set_corvexa_geometry_pointers(GeomStream* fp, int first, int step);
int al_set_geom_part_ptr(GeomStream* fp, int first);
int al_within_part(int first, GeomStream* fp, int label, int row);
int al_load_id_and_extents(int first, GeomStream* fp);
int al_load_part_build_info(GeomStream* fp, int first);
int al_load_element_info_for_part(int first, GeomStream* fp, int row);
int al_skip_part_coords(int n, GeomStream* fp, int first, int label, int announce, int row);
int al_skip_block_coords(int i, int j, int k, int iblanked, GeomStream* fp, int first, int kind);
int al_skip_block_coords_but(int i, int j, int k, int iblanked, GeomStream* fp, int first, int* summary,
                             int kind);
int al_skip_nsided_elements(int m, GeomStream* fp);
// Bytes of the ids and connectivity of a fixed-type section of m elements; -1 when the ASCII
// line ending cannot be measured.
int64_t al_element_section_bytes(int type, int m, GeomStream* fp);

// Model extents from the coordinates of every part of the current step's file: 0, 1, 2, 3 or 7.
int al_get_extents();
int al_get_extents_open(GeomStream* fp);

// One component (0 x, 1 y, 2 z) of the block of a row into TA slot T_SCAL entries 1..N, N the
// row's i x j x k: 0, 1 memory, 3 read error.
int al_get_corvexa_block_data(GeomStream* fp, int row, int comp);
// The iblank values of the block of a row (kind 2) into TA slot T_NEWID entries 0..N-1: 0, 1, 3.
int al_get_corvexa_block_data_iblanking(GeomStream* fp, int row);

// Builder: the parts of a request, new (new_parts 1) or rebuilt in place; 0, 5 when a part
// failed (it is deleted), or the code of a failed re-scan.
int al_create_corvexa_parts(const BuildRequest& req, int new_parts, GeomStream* fp, int step);
const PartReaders& vesk_readers();

// Refresh over time. Connectivity: every dataset part rebuilt from the step's file (block
// ranges that covered a direction follow its new size); 0, 2, a re-scan code or the builder's.
int al_update_corvexa_parts_conn(const char* name, int step);
int al_update_corvexa_structured_conn_by_parts(int count, const int* parts, int step, const int* const ranges[9]);
// Offsets of the step's file for a coordinate refresh (ASCII or single-file only): 0 or the pass's code.
int al_update_corvexa_parts_coords(GeomStream* fp, int step);
// Coordinates of every unstructured dataset part: mode 1 replace, 0 blend new = frac x file +
// (1 - frac) x held. The first failure, or 0.
int al_update_corvexa_unstructured_parts_coords(GeomStream* fp, int unused, int mode, float frac);
int al_read_part_coords(GeomStream* fp, int slot, int row, int mode, float frac);
// One unstructured part from its row: 0, 1 memory, 3 read or format error, 7 bad data.
int al_load_corvexa_unstructured_part(GeomStream* fp, int slot, int row);
// One block part: the structured loader with the Vesk block readers.
int al_load_corvexa_structured_part(GeomStream* fp, int slot, int row, int new_parts,
                                    const int range[IJK_RANGE_VALUES]);
