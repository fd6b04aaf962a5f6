// Plug-in data set, geometry summary and part building (data format 11): "send userd files" opens
// the data set and its steps, the summary of "read geom" fills the part-building list, the
// extents and the dataset files from the plug-in, and "create userd parts" builds unstructured
// parts from the plug-in's global nodes and blocks from its block arrays.
//
// Passes: the summary asks the plug-in for its build information once and reads the global
// coordinates (and every block) once for the extents; the coordinates stay loaded for the part
// builder. An unstructured part costs its own size: its nodes are found by marking the global
// numbers its elements name and sorting the marked ones, never by a walk over every global node.
// Whatever the plug-in returns (counts, ids, sizes, connectivity) is checked before it sizes or
// indexes anything.
#pragma once

#include <cstdint>
#include <vector>

constexpr int USERD_MAX_PARTS = 5000;          // build rows; Block_elem_type holds 5000
constexpr int USERD_MAX_LABEL = 32767;         // part ids become 15-bit file labels
constexpr int USERD_HASH_TABLE_LIMIT = 2000000;  // above: the id map lives in shared table 0
constexpr int USERD_MAX_STEPS = 1000000;       // time steps a data set may announce
constexpr int USERD_MAX_QFILES = 10000;        // dataset files a plug-in may list
constexpr int USERD_FILENAME_BUF = 255;        // file names of "send userd files"

// Build lists of the current data set (written by load_userd_part_build_info).
extern std::vector<int32_t> Part_list;   // part ids, build row r at r - 1
extern std::vector<int32_t> Part_types;  // 0 unstructured, 1 block, 2 iblanked block
extern int Block_elem_type[USERD_MAX_PARTS];  // cell element type of each block row
extern int Num_unstructured_parts;
extern int Num_structured_parts;
extern int Global_coords_loaded;  // TA slot 15 holds the global coordinates of the current step
extern int Global_ids_hashed;     // the node-id map of the current step is built
// Marks of the parts built so far lie at or below it (written by the unstructured part builder,
// which restarts it at 0 with a cleared marker before a part's marks could pass INT32_MAX). It
// may be raised, never lowered, by anyone else.
extern int32_t Marker_base;

int receive_userd_filenames();   // "send userd files"
// The opening step of "send userd files": the plug-in's names, steps and times; 1 or -1.
int userd_open_dataset(const char* name1, const char* name2);
int userd_geometry_summary(const char* name, int first);
int load_userd_part_build_info(int first);
int load_userd_model_extents();
int size_userd_block(int file_seq);

int userd_part_builder();        // "create userd parts"
int stop_userd_parts();          // "stop userd parts"
// Unstructured and block entries of a request; ranges[v][i] is range value v (i min, i max,
// i step, j ..., k ...; minima and maxima 0-based) of block i. first 1 makes new parts, first 0
// rebuilds the parts of the given client numbers. 0, or 5 when any part failed.
int build_userd_parts(int ucount, const int* uids, const int* uclients, int bcount, const int* bids,
                      const int* bclients, const int* const ranges[9], const int* iblank_sel, int first);
int load_userd_global_nodes();
int load_userd_unstructured_part(int slot, int row);
int load_userd_structured_part(int slot, int row, int first, int imin, int imax, int istep, int jmin, int jmax,
                               int jstep, int kmin, int kmax, int kstep);
// One block component into TA slot T_SCAL entries 1..I*J*K; 0, 1 memory, 3 the plug-in failed.
int get_userd_block_data(int row, int component);
// The iblank values of an iblanked block row into T_NEWID entries 0..I*J*K-1; 0 also for other rows.
int get_userd_block_data_iblanking(int row);
