// The own-format folder: geometry summaries (versions 5 and 6, and Vesk), the part builder, the
// geometry refresh at a time change and the writer.
//
// Own geometry files of versions 5 and 6: the summary pass over one file (index of the global
// coordinates and of every part line, the part-building list, the label map, extents, the
// "dataset info" element table) and the fixed-width skips shared with the part builder.
//
// Passes: set_corvexa_geometry_pointers walks the file once, skipping every number section by
// arithmetic (ASCII: the line-end trailer is measured once per section) and records part-line
// offsets; load_part_build_info revisits each part line to fill its row (reading only block
// iblanking on the first pass); get_corvexa_extents reads the coordinates themselves, which is
// where the cost of the summary lies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "ownformat/geomstream.h"

constexpr int PBUILD_ROW_BYTES = 168;      // fixed row size, saved byte for byte by the archive
constexpr int PBUILD_DESC_LEN = 80;
constexpr int PBUILD_DESC_KEEP = 49;       // characters of a part description kept
constexpr int PBUILD_COUNTS = 16;          // element types point .. nsided
constexpr int PBUILD_SENT_COUNTS = 15;     // the n-sided count is not sent
constexpr int MAX_OFFERED_LABEL = 4999;    // labels offered to the client in "read geom"
constexpr int MAX_PART_LABEL = 32767;      // part records keep labels in 15 bits
constexpr int GEOM_PTRS_CHUNK = 5000;      // growth step of the part-line offsets
constexpr int GEN_DESC_LINES = 8;          // 6 used by versions 5 and 6
constexpr int GEN_DESC_LEN = 82;
constexpr int ELEM_DESC_ROWS = 200;
constexpr int ELEM_DESC_LEN = 30;
constexpr int NUM_ID_LINES = 3;            // id lines kept in Gen_desc lines 3..5
constexpr float PTRS_TIME_NONE = -9999.99f;
constexpr float ZOMP2D_UNKNOWN = 123456.0f;

constexpr int PBUILD_UNSTRUCTURED = 0;
constexpr int PBUILD_BLOCK = 1;
constexpr int PBUILD_IBLANKED = 2;

constexpr int IBLANK_ONLY_OUT = 0;
constexpr int IBLANK_ONLY_IN = 1;
constexpr int IBLANK_BOTH = 2;
constexpr int IBLANK_NONE = 3;

// One part of the geometry file.
struct PBUILD {
  int32_t label = 0;
  char desc[PBUILD_DESC_LEN] = {};
  int32_t kind = 0;
  int32_t count[PBUILD_COUNTS] = {};   // per type, or i, j, k of a block
  int32_t iblank = IBLANK_NONE;
  int32_t vesk_nnodes = 0;
  int32_t vesk_block_kind = 0;
  int32_t vesk_coord_offset = 0;
};

// The 168-byte native-order image of a row (archive form) and back.
void pbuild_row_to_bytes(const PBUILD& row, unsigned char out[PBUILD_ROW_BYTES]);
void pbuild_row_from_bytes(const unsigned char in[PBUILD_ROW_BYTES], PBUILD* row);

// Part-building list and index of the current geometry file (written by the summary).
extern PBUILD* Pbuild;                 // rows 1..Numparts_available, row 0 unused
extern int Numparts_available;
extern int Number_unodes;              // node count of the global node list; every geometry read
extern int Largest_ext_part_number;    // -1 before the first part line
extern int* Extpn_to_filepn;           // label -> row, Largest_ext_part_number + 1 entries
extern int Extpn_to_filepn_size;       // entries allocated in Extpn_to_filepn
extern int32_t* Geom_ptrs;             // 0: after "coordinates"; i: part line of row i
extern int Geom_ptrs_size;
extern float Ptrs_time;
extern int Number_bnodes;
extern int Number_lunodes;  // nodes of the per-part coordinates of Vesk geometry
extern char Gen_desc[GEN_DESC_LINES][GEN_DESC_LEN];
extern int Num_desc_lines;  // lines of Gen_desc the last geometry read filled: 0, 6, or 8 with Vesk
extern char Elem_desc[ELEM_DESC_ROWS][ELEM_DESC_LEN];
extern int Num_of_type[ELEM_DESC_ROWS];
extern int Num_elem_types;
extern int Tot_num_elements;
extern int Zomp2d;                     // 1 while every z seen equals Zomp2d_zval
extern float Zomp2d_zval;
// The planar test of every z value a reader fills in: the first sets Zomp2d_zval, another clears Zomp2d.
void planar_test(float z);
// Id codes of the geometry file: 0 none, 1 assigned, 2 given in the file.
extern int Node_labels;
extern int Element_labels;
extern int Ignore_node;
extern int Ignore_element;
inline bool node_ids_in_file() { return Node_labels == 2; }
inline bool element_ids_in_file() { return Element_labels == 2; }

// Summary of one file; status 0, 1, 2, 3, 7 or 13.
int corvexa_geometry_summary(const char* name, int first, int model_step);
// The summary body on an open file of known storage (also the entry of the fuzz target).
int corvexa_summarize_open(GeomStream* fp, int first, int model_step);
int read_results_geom_change();

int set_corvexa_geometry_pointers(GeomStream* fp, int first, int step);
int readcorvexa_file_descrip(int first, GeomStream* fp, int storage, int kind, int index, int mode);
int load_id_info(int first, GeomStream* fp);
int set_geom_coord_ptr(GeomStream* fp, int first);
int set_geom_part_ptr(GeomStream* fp, int first);
int within_part(int first, GeomStream* fp);

// How a geometry format passes the sections of one part (versions 5 and 6 here, Vesk in
// all_local.cpp). Each hook returns 0 or an error code; ctx is handed to every hook.
struct PartSectionHooks {
  int (*elements)(int type, GeomStream* fp, void* ctx);         // reads the count, passes the section
  int (*coordinates)(GeomStream* fp, void* ctx);                 // part coordinates; null: the format has none
  int (*block)(const GeomWords& w, GeomStream* fp, void* ctx);  // passes a block, which ends the part
  int* end_seen;        // set to 1 at "END" of a single file
  bool trace;           // echo the lines passed on stderr
  bool report_unknown;  // print an unknown line before failing with 7
  void* ctx;
};
// Passes the part whose description line comes next, up to the next "part" line (left unread),
// the end of the data or "END". 0, 3 after a read or seek failure, 7 at an unknown line, or what
// a hook returned.
int pass_part_sections(GeomStream* fp, const PartSectionHooks& hooks);

// How a geometry format reads a part's label and passes the part in the pointer pass.
struct PartPointerHooks {
  int (*label)(const GeomWords& part_line, GeomStream* fp, int first, int* label);  // 0, else Cx_err set
  int (*within)(int first, GeomStream* fp, int label, int index);                    // 0 or an error code
  const char* store_detail;  // detail of a failed pointer store
  int* end_seen;             // "END" of a single file met
  bool trace;                // echo the part lines and their positions on stderr
  bool report_unknown;       // print a line that is neither a part nor "END"
};
// The pointer pass over a geometry file's parts: Geom_ptrs[1..n] the position of each part line,
// the largest label on the first pass, Numparts_available. 0 with *count = n, or 1 after the
// failure was reported with its code in Cx_err.
int pass_part_pointers(GeomStream* fp, int first, const char* fn, const PartPointerHooks& hooks, int* count);
int load_part_build_info(GeomStream* fp, int first);
int load_element_info_for_part(int first, GeomStream* fp, int row);

// How a geometry format fills one row of the part-building list (versions 5 and 6 here, Vesk in
// all_local.cpp). The walk reads the description, clears the counts, adds each section's element
// count and reads a block's dimensions; the hooks hold what the formats do differently.
struct PartBuildHooks {
  // Stores the description line (already cut to PBUILD_DESC_KEEP) and sets the format's own fields.
  void (*describe)(char* line, bool binary, int row, PBUILD& r);
  int (*pass_elements)(int type, int32_t m, GeomStream* fp);   // passes a section of m elements
  int (*coordinates)(GeomStream* fp, int first, int row);      // part coordinates; null: the format has none
  // Reads the block line's kind words; gives the block kind for skip_block and sets *iblanked.
  int (*block_kind)(const GeomWords& w, int* iblanked, PBUILD& r);
  int (*skip_block)(const int32_t dims[3], int iblanked, GeomStream* fp, int first, int* summary, int kind);
  bool negative_count_is_empty;  // else a negative element count is a read error
  const char* seek_back_error;   // message when the next part line cannot be gone back to
};
// Reads the next line with words of a part's sections into line and w, its start into *pos: 0,
// GEOM_DATA_END at the end of the data, or 3 after the line's read error was printed.
constexpr int GEOM_DATA_END = -1;
int next_section_line(GeomStream* fp, char line[GEOM_LINE_BUF], GeomWords* w, int64_t* pos);
// Fills row r of Pbuild from the part whose description line comes next, up to the next "part"
// line (left unread), the end of the data, "END" or a block. 0, 3 after a read or seek failure,
// 7 at an unknown line, or what a hook returned.
int pass_part_build_row(int first, GeomStream* fp, int r, const PartBuildHooks& hooks);
// Reads the label of the part whose line was just read (words w); 0, or 3 or 7 after its message.
using PartLineLabel = int (*)(const GeomWords& w, GeomStream* fp, int* label);
// The part-information pass: Pbuild and Extpn_to_filepn for every part of the pointer pass, each
// row filled by fill_row. 0, or the first nonzero code.
int pass_part_build_list(GeomStream* fp, int first, const char* fn, PartLineLabel label,
                         int (*fill_row)(int first, GeomStream* fp, int r));
int get_corvexa_extents(GeomStream* fp, int first);
void ds_query();

// Skips. element_section_bytes gives -1 when the section length cannot be had.
int64_t element_section_bytes(int type, int m, GeomStream* fp);
int skip_block_coords(int i, int j, int k, int iblanked, GeomStream* fp, int first);
int skip_block_coords_but(int i, int j, int k, int iblanked, GeomStream* fp, int first, int* summary);

// Coordinates of the current file: the global node list (x, y, z interleaved, node 1 at 0) and
// one component of the block of a row. 0 or a read code.
int load_global_coords_from(GeomStream* fp, std::vector<float>* xyz);
int get_corvexa_block_data(GeomStream* fp, int row, int comp, std::vector<float>* values);
// Binary files: component comp of the block of row in place, valid until another block is read
// or drop_block_record(); *count values (0 for an empty block). 0, or 3 (also for ASCII files).
int get_corvexa_block_view(GeomStream* fp, int row, int comp, const float** values, int64_t* count);
void drop_block_record();
// The block of `row` (n nodes) as the summary's extents read it, while held for this file:
// held_block_for tells; take_held_block hands its components over, rows[c] of n + 1 entries
// (entry 0 unused, malloc'd), announced as a read would be: 0, or -1 when not held.
bool held_block_for(GeomStream* fp, int row, int64_t n);
int take_held_block(GeomStream* fp, int row, int64_t n, float* rows[3]);
void drop_held_block();
// Component comp of binary block `row`, n values, read straight into out[0..n) on the pool;
// each(first, last) runs for every slice of values once it is in place. -1 when the block cannot
// be taken so (not binary, held in memory, another node count, short or unreadable before its
// values): the caller then takes the view. 0, or 3 when the values could not be read.
int read_corvexa_block_into(GeomStream* fp, int row, int comp, float* out, int64_t n,
                            const std::function<void(int64_t, int64_t)>& each);
// Moves to the first coordinate of the block of a row and gives its dimensions; 0 or 3.
int position_at_block(GeomStream* fp, int row, int32_t dims[3]);
// Bytes of the ASCII block coordinates and iblanking of n nodes with line trailer e.
int64_t ascii_block_coord_section(int64_t n, int e);
int64_t ascii_iblank_section(int64_t n, int e);

// i, j, k of the block of a Pbuild row; 1, or 0 for a row without a block.
int pbuild_block_dims(int block, int* ni, int* nj, int* nk);

// Number kinds "internal_num", "gui_part_num", "file_lab_num", "file_seq_num"; -1 when none.
int convert_part_num(const char* from_kind, int num, const char* to_kind);

// Archive section "geom_data": index of the current file; mode 0 save, 2 restore; 1 or -1.
int geom_bkup(FILE* file, int mode);

// Pieces shared by the summaries of versions 5/6 and of Vesk files.
extern int Pbuild_rows;                // rows allocated in Pbuild, row 0 included
// One file holds the model geometry of many steps: no format record, "END" ends a step.
bool geom_single_file();
// More bytes to read (ASCII: not at the end or a ^Z).
bool geom_more_data(GeomStream* fp);
bool geom_fits_offset(int64_t off);
// Block node count, or -1 when a dimension is negative or the count does not fit an int.
int64_t geom_block_nodes(int i, int j, int k);
// Id code and ignore flag from the third word of an id line.
void apply_id_mode(const GeomWords& w, int* code, int* ignore);
// Iblank summary of n values (other values registered as boundary types); 0 or the list's code.
int iblank_summary_of(const int32_t* values, int64_t n, int* summary);
// A "node ..." or "element ..." header line: on a first pass kept in Gen_desc from slot 3 (at most
// `keep` of them) and, with three words, applied to the id settings. False for other lines.
bool take_id_line(int first, const char* line, const GeomWords& w, int* id_lines, int keep);
// With -gdbg, the id settings on standard error.
void print_id_check();
// First-pass state of a summary: boundary node count, one block entry.
void summary_first_pass_setup(const char* fn);
// A first summary that succeeded takes the client numbers from the parts of the dataset before;
// one that failed leaves those parts their numbers.
void summary_accepted();
// Geom_ptrs: fresh list, entry i at offset pos (grown by chunks), cut to n + 1 entries. 0 or Cx_err.
int geom_ptrs_begin(const char* fn);
int geom_ptrs_store(int i, int64_t pos, const char* fn, const char* seek_detail);
int geom_ptrs_finish(int n, const char* fn, const char* detail);
// Fresh Pbuild (Numparts_available + 1 rows) and label map (Largest_ext_part_number + 1); 0 or 1.
int alloc_part_build_list(const char* fn);
// First pass: a fresh list; later passes: the step's parts must fit the first pass's rows. 0, 1, 7.
int prepare_part_build_list(int first, const char* fn);

// Nodes per element of types 0..15 (n-sided skipped as its widest row).
extern const int Conmany_geom[PBUILD_COUNTS];
