// The model folder: parts and their storage, structured blocks, variables, time sets and the
// active time.
//
// The part record, its capacity records and the slot tables every subsystem reads parts
// through. Parts live in slots 0..Numparts-1 without gaps; slot SCRATCH_SLOT is a scratch part
// for the builders of cut and boundary parts. Client part numbers map to slots through
// Part_cross. All of it is touched on the main thread only; pool threads only read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/elemtables.h"

struct PVAR;  // per-part variable storage, owned by the variables module

inline constexpr int MAXPART = 5000;       // client part numbers 0..4999 and part slots 0..4999
inline constexpr int MAXPART1 = 5001;      // slot tables, with the scratch slot
inline constexpr int SCRATCH_SLOT = 5000;  // cut and iblank boundary builders
inline constexpr int DESCRIPTION_LEN = 80; // part description, NUL-terminated
inline constexpr int NBORD_TYPES = 7;      // border element types 0..6: point to quad8
inline constexpr int NFEAT_TYPES = 3;      // feature element types 0..2: point, bar2, bar3
inline constexpr int SRCHG_SLOTS = 128;    // search brackets, one per searching thread

// Field codes of inpart_alloc / inpart_dealloc.
enum InpartCode : int {
  MAPCOR = 0,
  ELECON = 1,
  ELEMAPC = 2,
  ELEMAPT = 3,
  ELEBORD = 4,
  ELEFEAT = 5,
  ELEID = 6,
  PCOORD = 7,
  NODEID = 8,
  BORDMAP = 9,
  BORDMAP_ELEM = 10,
  FEATMAP = 11,
  FEATMAP_ELEM = 12,
  UNDEV_COORDS = 13,
  UNDEV_SNORMS = 14,
  UNDEV_VERTEX = 15,
  SRCHG_A = 16,
  IBLANKING = 17,
  IJK_GRID = 18,
  IJK_RGRID = 19,
  CONTRIB_FPN = 20,
  FNODE_MAP = 21,
  FELEM_MAP = 22,
  BORDMATCH = 23,
};
inline constexpr int INPART_NAMED_CODES = 23;  // codes with a name, 0..22
extern const char* const Inpart_alloc_cond_str[INPART_NAMED_CODES];

// One ijk direction of a structured part.
struct IJK_RANGE {
  int32_t min;     // first block index taken, 0-based
  int32_t max;     // last block index taken
  int32_t step;    // stride, at least 1
  int32_t count;   // planes taken
  int32_t* grid;   // plane -> block index, count entries
  int32_t* rgrid;  // block index -> plane or -1, max + 1 entries
};

// Per node the iblank value; entry c's cell word belongs to cell c.
struct IBLANK {
  int32_t value;  // 1 in, 0 blanked, other values other
  uint32_t cell;  // cell word: state, case, corner, axis bit fields
};

// Cell-word fields.
inline constexpr uint32_t CELL_STATE_MASK = 0x3u;
inline constexpr int CELL_CASE_SHIFT = 2;
inline constexpr uint32_t CELL_CASE_MASK = 0xFu;
inline constexpr int CELL_CORNER_SHIFT = 6;
inline constexpr uint32_t CELL_CORNER_MASK = 0x7u;
inline constexpr int CELL_AXIS_SHIFT = 9;
inline constexpr uint32_t CELL_AXIS_MASK = 0x7u;

// One point-location entry: the element's type and its index within the type.
struct SRCH_ELEM {
  int16_t type;
  int32_t index;
};
// Quantised key range of an element along one axis.
struct SRCH_KEY {
  uint16_t lo;
  uint16_t hi;
};
struct SRCHG_INDEX;
// Point-location record of a part; the part store makes it and its three arrays, the search
// code fills it.
struct SRCHG {
  float xyz_min[3];
  float xyz_max[3];
  int32_t axis_order[3];
  SRCH_KEY** qxyz;  // two rows: longest axis, second axis
  int32_t max_span;
  int32_t bracket_lo[SRCHG_SLOTS];
  int32_t bracket_hi[SRCHG_SLOTS];
  int32_t bracket_key[SRCHG_SLOTS];
  int32_t nelems;
  SRCH_ELEM* elems;
  SRCHG_INDEX* index;  // the search code's grid over the entries; in memory only, rebuilt with them
};

// The part record. In memory the packed words of the archive image are separate fields; the
// image is written and read by part_image_write / part_image_read only.
struct PART {
  int32_t gui_part_num;  // client part number; in a skin part the owner's slot
  int32_t file_lab_num;  // 15 bits in the image
  int32_t file_seq_num;  // 15 bits in the image
  int32_t file_block;    // 1 bit: built from a structured block of its file
  int32_t sweep_parent;  // client number of the part an ijk sweep was cut from, -1 none (15 bits signed)
  int32_t part_kind;     // 0 dataset, 12 measured, else the derived-part kind
  int32_t nsided_on;
  char description[DESCRIPTION_LEN];
  int32_t node_map_flag;
  int32_t n3s_extract;
  int32_t twod;  // 0 volume, 1 flat, 2 curved surface
  int32_t plane_normal_set;
  double plane_normal[3];
  int32_t map_built;
  int32_t nsided_map_built;
  int32_t pframe_num;        // 10 bits in the image
  int32_t pframe_instances;  // 10 bits
  int32_t pframe_instance;   // 10 bits
  double pframe_matrix[16];
  double pframe_offset[3];
  int32_t pframe_member;  // slot of the member a periodic copy was made from
  float feature_angle;
  int32_t feature_var;
  float feature_factor;
  int32_t border_match_set;
  PART* skin;
  int32_t structure;  // 0 unstructured, 1 structured, 2 structured with iblanking
  int32_t cell_type;
  int32_t ncells;
  int32_t prev_ncells;
  int32_t nshown;
  int32_t prev_nshown;
  IJK_RANGE ijk[3];
  IBLANK* iblank;
  int32_t d2_dirs[2];
  int32_t iblank_sel;  // 0 blanked region, 1 in region, 2 all
  int32_t ne[DEFINED_TYPES];
  int32_t** ele_con[DEFINED_TYPES];
  int32_t** ele_map_c[DEFINED_TYPES];  // [side][element]
  int16_t** ele_map_t[DEFINED_TYPES];  // [side][element]
  int32_t nbord[NBORD_TYPES];
  int32_t** ele_con_border[NBORD_TYPES];
  int32_t nfeat[NFEAT_TYPES];
  int32_t** ele_con_feature[NFEAT_TYPES];
  int32_t* eleid[DEFINED_TYPES];
  int32_t nnode;
  float** coords;  // x, y, z rows of nnode + 1 entries, entry 0 unused
  int32_t* nodeid;
  PVAR** va;  // current step, one entry per variable slot
  PVAR** vb;  // previous step (pathlines)
  float geom_step;
  int32_t update_pending;
  int32_t nbord_nodes;
  int32_t* border_map;
  int32_t* elem_border_parent_elem;
  int16_t* elem_border_parent_eltyp;
  int32_t* border_match;
  int32_t nfeat_nodes;
  int32_t* feature_map;
  int32_t* elem_feature_parent_elem;
  int16_t* elem_feature_parent_eltyp;
  int32_t prev_map_built;
  int32_t prev_ne[DEFINED_TYPES];
  int32_t** prev_ele_con[DEFINED_TYPES];
  int32_t** prev_ele_map_c[DEFINED_TYPES];
  int32_t prev_nnode;
  int16_t** prev_ele_map_t[DEFINED_TYPES];
  float** prev_coords;
  IJK_RANGE prev_ijk[3];
  IBLANK* prev_iblank;
  float** undev_coords;
  float** undev_snorms;
  int32_t nundev_vertex;
  int32_t** undev_vertex;
  SRCHG* srchg;
  SRCHG* prev_srchg;
  int32_t* fnode_map;
  // Not in the image: array shapes the capacity words do not record. border_match has no
  // capacity word of its own; block arrays keep the fixed dimension they were made with.
  int32_t border_match_len;
  int32_t ele_con_cols[DEFINED_TYPES];
  int32_t ele_map_c_rows[DEFINED_TYPES];
  int32_t ele_map_t_rows[DEFINED_TYPES];
  int32_t ele_con_border_cols[NBORD_TYPES];
  int32_t ele_con_feature_cols[NFEAT_TYPES];
  int32_t coords_rows;
  int32_t undev_coords_rows;
  int32_t undev_snorms_rows;
  int32_t undev_vertex_rows;
};

// Size of a part as first built; setup_ijk keeps copies of the ranges.
struct ORIG {
  int32_t nnode;
  int32_t ne[DEFINED_TYPES];
  int32_t cleared;  // only ever cleared
  IJK_RANGE ijk[3];
};

// Allocated sizes of a part's arrays (0 not allocated) and its per-variable capacities.
struct PALLOC {
  int32_t coords;  // entries per row
  int32_t nodeid;
  int32_t ele_con[DEFINED_TYPES];  // rows
  int32_t eleid[DEFINED_TYPES];
  int32_t ele_map_c[DEFINED_TYPES];  // columns
  int32_t ele_map_t[DEFINED_TYPES];  // columns
  int32_t mapcor;                    // never set
  int32_t border_map;
  int32_t border_elem;  // both border parent arrays
  int32_t feature_map;
  int32_t feature_elem;  // both feature parent arrays
  int32_t ele_con_border[NBORD_TYPES];
  int32_t ele_con_feature[NFEAT_TYPES];
  int32_t prev_coords;
  int32_t prev_ele_con[DEFINED_TYPES];
  int32_t prev_ele_map_c[DEFINED_TYPES];
  int32_t prev_ele_map_t[DEFINED_TYPES];
  int32_t undev_coords;
  int32_t undev_snorms;
  int32_t undev_vertex;
  int32_t srchg_elems;
  int32_t prev_srchg_elems;
  int32_t srchg_qxyz[2];
  int32_t prev_srchg_qxyz[2];
  int32_t iblank;
  int32_t prev_iblank;
  int32_t* num_nodes_va;  // per variable slot
  int32_t* num_elems_va[DEFINED_TYPES];
  int32_t* num_enods_va[DEFINED_TYPES];
  int32_t* num_nodes_vb;
  int32_t* num_elems_vb[DEFINED_TYPES];
  int32_t* num_enods_vb[DEFINED_TYPES];
  int32_t unused207;
  int32_t ijk_grid[3];
  int32_t ijk_rgrid[3];
  int32_t unused214;
  int32_t fnode_map;
};

// Capacities of a skin part, kept under its owner's slot.
struct SALLOC {
  int32_t coords;
  int32_t ele_con[DEFINED_TYPES];
  int32_t ele_map_c[DEFINED_TYPES];
  int32_t ele_map_t[DEFINED_TYPES];
  int32_t srchg_elems;
  int32_t srchg_qxyz[2];
  int32_t* num_nodes_va;
  int32_t* num_elems_va[DEFINED_TYPES];
  int32_t* num_enods_va[DEFINED_TYPES];
  int32_t* num_nodes_vb;
  int32_t* num_elems_vb[DEFINED_TYPES];
  int32_t* num_enods_vb[DEFINED_TYPES];
};

// Slot tables (written by the part store only, read by everyone).
extern PART* Parts[MAXPART1];
extern ORIG* Origs[MAXPART1];
extern PALLOC* Palloc[MAXPART1];
extern SALLOC* Salloc[MAXPART1];
extern int Numparts;                        // slots in use, without gaps
extern int Part_cross[MAXPART];             // client number -> slot, -1 none
extern int Part_numbers_client[MAXPART];    // -1 free, else in use ("use part numbers")
extern int Use_maxpart1;                    // set by scratch-part builders around parts_alloc

// Global coordinate extents, widened by the coordinate fills.
extern float EXmin, EXmax, EYmin, EYmax, EZmin, EZmax;
// Sets the six model extents from per-axis bounds.
void set_model_extents(const float lo[3], const float hi[3]);
// Widens the model extents to a point; `first` starts them at it.
void widen_model_extents(float x, float y, float z, bool first);

// Slots and numbers.
int parts_alloc(int slot);
int parts_skin_alloc(int slot);
void parts_free_one_p(int slot);
// Releases every array, the variable storage and Salloc[slot] of a skin part, then the record.
void release_skin_record(int slot, PART* skin);
int parts_free_all_p();
int find_part(int client);
void find_existing_part_num(int* num);
void get_avail_part_number(int* num);
void delete_part(int client, int* slot);
void delete_part_internal(int slot, int client);
void zero_part(int client, int* slot);
void zero_part_internal(int slot, int skin);
void scalar_zero(PART* part, int v);
void vector_zero(PART* part, int v);
// Releases the copies of the ijk arrays an ORIG record holds.
void orig_release_arrays(ORIG* orig);
// Resets Part_cross to -1 throughout (start of a client session).
void reset_part_cross();
// "delete" and "use part numbers".
int part_gone();
int part_numbers_frontend();
// True for a client part number that indexes the number tables.
inline bool valid_part_number(int client) { return client >= 0 && client < MAXPART; }

// Per-part arrays by field code.
int inpart_alloc(int slot, int code, int index, int rows, int cols, int zero);
// inpart_alloc for an array the caller writes whole (ELECON, ELEID, PCOORD, NODEID, FNODE_MAP):
// one that does not exist yet is made without clearing; the same failures and reports.
int inpart_alloc_uncleared(int slot, int code, int index, int rows, int cols, int zero);
// inpart_alloc_uncleared that leaves a new array's first touch to the caller's fill (on the pool).
int inpart_alloc_unfaulted(int slot, int code, int index, int rows, int cols, int zero);
void inpart_dealloc(int slot, int code, int index);
// The part takes rows[0..2] (malloc'd, n entries each, entry 0 unused) as its coordinates in place
// of the ones it had; 1, or -1 when it could not (the rows stay the caller's).
int inpart_take_coords(int slot, float* const rows[3], int n);
void print_palloc_size(const char* label, int slot, int code, int index, int mode);
// Capacity word of a code in a PALLOC (nullptr for codes without one).
int32_t* palloc_word_of(PALLOC* pa, int code, int index);

// Per-part variable pointer arrays and capacity records.
int pvar_alloc_ptrs_per_part(PART* part, int old_cap, int new_cap);
int pvar_palloc_ptrs_per_part(int slot, int old_cap, int new_cap);
int pvar_salloc_ptrs_per_part(int slot, int old_cap, int new_cap);
void pvar_free_ptrs_per_part(PART* part);
void pvar_free_palloc_ptrs_per_part(int slot);
void pvar_free_salloc_ptrs_per_part(int slot);

// Coordinates and element nodes.
void update_coord_component(PART* part, float* values, int component);
void update_coord_components(PART* part, float* xyz[3]);
void update_coord_components_1darray(PART* part, float* triples);
void update_crd_components(PART* part);
// update_crd_components in three steps for callers that fill many parts on the pool: where the
// part's nodes lie in the global triples (0: not fillable; reads only), the part's arrays (the
// calling thread; false: not fillable), then the copy, which writes only the part's own
// coordinates.
int32_t crd_components_source(const PART* part);
bool prepare_crd_components(PART* part);
// rows_cold: the part's rows were last written long before (an update of every part to a new
// step), so long runs are written past the cache instead of reading the rows' lines in first.
void gather_crd_components(PART* part, int32_t source, bool rows_cold = false);
// The same from a given array of global triples (triple k - 1 holds global node k).
void update_crd_components_from(PART* part, const float* gcoord);
int get_element_nodes(int slot, int type, int n, int* buffer, int* count, int** nodes);

// Archive images of the records with fixed word layouts (pointer words written as 0).
inline constexpr int PART_IMAGE_WORDS = 319;
inline constexpr size_t PART_IMAGE_BYTES = PART_IMAGE_WORDS * 4;  // 1276
inline constexpr int ORIG_IMAGE_WORDS = 36;
inline constexpr size_t ORIG_IMAGE_BYTES = ORIG_IMAGE_WORDS * 4;  // 144
// Native byte order; the archive layer swaps when it needs to.
void part_image_write(const PART* part, uint8_t out[PART_IMAGE_BYTES]);
// Takes every non-pointer word of the image into *part; pointer fields are left as they are.
void part_image_read(const uint8_t in[PART_IMAGE_BYTES], PART* part);
void orig_image_write(const ORIG* orig, uint8_t out[ORIG_IMAGE_BYTES]);
void orig_image_read(const uint8_t in[ORIG_IMAGE_BYTES], ORIG* orig);

