// Reader of neutral files (data format 2): a fixed-column ASCII file holding the node
// coordinates, the element groups (one part per entity, or per group) and, behind them, the
// titled result blocks of every time step.
//
// "read geom" runs read_fidap7, which reads the nodes, builds the parts and scans the results
// once: the scan keeps where each block of the first and second step lies, so that every later
// value read (scalars, vectors, coordinates, single node values, at any step) is one seek and one
// bulk read found by arithmetic. Fields are cut from the bulk buffer by column.
#pragma once

#include <cstdint>
#include <cstdio>

#include "reading/filename.h"

constexpr int FIDAP_MAX_BLOCKS = 100;        // result blocks of a step that are kept
constexpr int FIDAP_NAMED_LIST = 20;         // blocks of each named kind (species, scalar, vector)
constexpr int FIDAP_BLOCK_NAME = 80;         // name field of a block record
constexpr int FIDAP_MAX_ENTITIES = 5000;     // entity records
constexpr int FIDAP_ENTITY_NAME = 24;        // name field of an entity record
constexpr int FIDAP_ENTITY_MATCH = 20;       // characters two entity names are compared on
constexpr int FIDAP_ENTITY_TYPES = 15;       // element types point .. hexa20 counted per entity
constexpr int FIDAP_WORDS = 10;              // words kept of a group header or entity line
constexpr int FIDAP_WORD_CHARS = 19;         // characters kept of a word
constexpr int FIDAP_WORD_SLOT = FIDAP_WORD_CHARS + 1;
constexpr int FIDAP_RAW_LINE = 83;           // header lines are read as raw lines of this many characters
constexpr int FIDAP_DESC_LINES = 4;          // dataset description lines
constexpr int FIDAP_PART_DESC = 49;          // characters of an entity name kept as the part description
constexpr int FIDAP_VALUE_WIDTH = 16;        // a result value field
constexpr int FIDAP_VALUES_PER_LINE = 5;
constexpr int FIDAP_VALUE_LAST_COL = 79;     // last column index of a full value line
constexpr int FIDAP_STEP_TIMES = 1000;       // first room for step times
constexpr int FIDAP_STEP_TIMES_GROW = 500;
constexpr int FIDAP_PROGRESS = 10000;        // progress line every this many nodes or elements
constexpr float FIDAP_BKUP_VERSION = 8.0f;

// Block kinds.
enum FidapKind : int {
  FK_NONE = -1,
  FK_VELOCITY = 0,
  FK_DISPLACEMENT = 1,
  FK_PRESSURE = 2,
  FK_TEMPERATURE = 3,
  FK_COORDINATES = 4,
  FK_TURB_K = 5,
  FK_TURB_D = 6,
  FK_DENSITY = 7,
  FK_SPECIES = 8,
  FK_SCALAR = 9,
  FK_VECTOR = 10,
};
constexpr int FIDAP_KINDS = 11;
constexpr int FIDAP_SINGLE_KINDS = 8;  // kinds 0..7 appear once a step

// One result block of the first step. Offsets are from Fidap_results_offset (first step) and
// from the start of the second step (-1: the second step lacks the block).
struct FIDAP_BLOCK {
  int32_t kind;
  char name[FIDAP_BLOCK_NAME];
  int32_t present;
  int64_t offset2;
  int64_t offset1;
};
constexpr int FIDAP_BLOCK_BYTES = 4 + FIDAP_BLOCK_NAME + 4 + 4 + 4;  // archive image of a record

struct FIDAP_ENTITY {
  char name[FIDAP_ENTITY_NAME];
  int32_t count[FIDAP_ENTITY_TYPES];
};

// Reader state, replaced by every geometry read of this format (results part also by the
// archive restore).
extern char Fidap_file_name[FILENAME_BUF];
extern int Fidap_num_nodes;
extern int Fidap_coord_dim;
extern int Fidap_coord_fields;
extern int Fidap_vector_comps;
extern int Fidap_moving_mesh;
extern int Fidap_geom_read;
extern int64_t Fidap_results_offset;
extern int64_t Fidap_first_step_size;
extern int64_t Fidap_step_size;
extern int64_t Fidap_con_size;
extern FIDAP_BLOCK Fidap_blocks[FIDAP_MAX_BLOCKS];
extern int Fidap_coord_block;
extern FIDAP_ENTITY Fidap_entity[FIDAP_MAX_ENTITIES];
extern int Num_fidap_entities;
extern int32_t* Group_to_entity;   // during a geometry read: entity record of each group (1-based)
extern int32_t* Group_to_extpart;  // client part number receiving each group's elements
extern FILE* Fidap_nv_file;        // shared handle of the node-value reads

// ---- geometry -------------------------------------------------------------------------------
// Geometry hook: 0, 1 memory, 2 not opened / not a neutral file, 3 read error or bad layout,
// 5 an element names a node id without a node.
int read_fidap7(const char* name, int first);
// Pre-scan of the element groups from the file position behind the "ELEMENT" line: enters each
// group into the entity table, sets Fidap_results_offset and returns to where it started.
// 0, 1 memory, 3 bad group.
int fidap_scan_groups(FILE* file, int ngroups, int line_end);
int fidap_add_group(const char* entity, int elements, int geometry, int nodes, int group);
int fidap_part_builder(FILE* file, int ngroups);
int fidap_read_elements(FILE* file, int ngroups);
// Element type of a geometry code and node count, -1 unsupported.
int fidap_element_type(int geometry, int nodes);
// Server position (1-based, 0 dropped) of each file node of an element, or null for file order.
const int* Fidap_node_order(int geometry, int nodes);
int fidap_number_part_nodes(int client);
// At most FIDAP_WORDS blank-separated words of at most FIDAP_WORD_CHARS characters; the count,
// -1 for an empty line.
int fidap_split_words(const char* line, char words[FIDAP_WORDS][FIDAP_WORD_SLOT]);
// Results scan: 1, or -1.
int readfidap_resu();

// Fixed-column fields converted as strtol / strtod would (leading blanks, sign).
long fidap_field_long(const char* p, int width);
double fidap_field_double(const char* p, int width);
// A result field: converted only when it holds "E", else 0.
float fidap_value_field(const char* p);

// ---- values ---------------------------------------------------------------------------------
// File position of block b's first value line at step index k; -1 for a block that is not present.
int64_t fidap_block_position(int block, int step);
// Position of value index j of a block whose first value line starts at pos, line end e.
inline int64_t fidap_value_position(int64_t pos, int64_t j, int e) {
  return pos + FIDAP_VALUE_WIDTH * j + static_cast<int64_t>(e) * (j / FIDAP_VALUES_PER_LINE);
}
// Scalar hook: values[1..nodes]; 0, 1 memory, 2 not opened, 3 read error.
int readfidap_scal(int block, float* values, int step, float frac);
// Vector hook: values[3i..3i+2]; 0, 1 memory, 3 read error, -1 not opened.
int readfidap_vect(int block, float* values, int step, float frac);
// Coordinate updates at a time change: Cx_err afterwards.
int update_fidap_coords(int step, float frac);
int update_fidap_coords_by_parts(int count, const int* slots, int step, float frac);
// Node values over time through the shared handle.
FILE* open_fidap_file(int* was_open);
float get_fidap_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file);
int null_fidap(int close);

// ---- archive --------------------------------------------------------------------------------
// Section "fidapread_data": mode 0 saves, 2 restores; 1, or -1.
int fidapread_bkup(FILE* file, int mode);
