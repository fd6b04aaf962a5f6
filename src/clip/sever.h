// Element cuts: parts cut by a scalar field held per node, keeping one side of a level (or the
// band between two levels), with the cut-part builder, the element splitter, the tool cutting
// fields of the element clip, the finite-plane trim and the isovolume cutter.
//
// A cut runs in two passes over the parent: a counting pass that classifies every element and
// counts the pieces per type and the cut nodes, then a build pass that writes the pieces into a
// part whose arrays were allocated once from those counts. Cut nodes are known by their
// unordered edge in hash table 0 and stored in Isonodes; while pieces are written their nodes
// carry parent numbers (1..nnode, then nnode + k for Isonodes record k), compacted at the end.
//
// Everything here runs on the main thread and uses single global resources (the cut state, St,
// Isonodes, hash table 0, the T_NID scratch slot, part slot 5000): one cut at a time.
#pragma once

#include <cstdint>
#include <vector>

// Cut options.
inline constexpr int CUT_FRONT = 3;      // keep the side above the level
inline constexpr int CUT_BACK = 4;       // keep the side below the level
inline constexpr int CUT_ISOVOLUME = 5;  // keep the isovolume's range (called front too)

// Cut kinds beyond the clip tool kinds 0..8.
inline constexpr int CUT_IN_PLACE = 10;   // the result replaces the part it was cut from
inline constexpr int CUT_SEAM = 11;       // development seam
inline constexpr int CUT_ISO_ABOVE = 12;  // isovolume at or above L0
inline constexpr int CUT_ISO_BELOW = 13;  // below L0
inline constexpr int CUT_ISO_BAND = 14;   // between L0 and L1

inline constexpr int ELEMENT_CLIP_KIND = 21;  // part kind of an element clip
inline constexpr int ISOVOLUME_KIND = 23;     // part kind of an isovolume
inline constexpr const char* ISOVOLUME_DESCRIPTION = "Iso_volume";

inline constexpr int NSIDED_PIECE_NODES = 12;  // nodes an n-sided row of a cut part holds
inline constexpr int MAX_CUT_PARENTS = 5000;   // parents of one combined cut

// Cut nodes one split element of each type is expected to add.
inline constexpr short Est_mx_cut_nodes[16] = {0, 1, 1, 2, 4, 3, 5, 4, 12, 5, 13, 6, 15, 9, 20, 2};

// ---- Cut state (valid during one cut driver call).
extern int Front_cut_slot;
extern int Back_cut_slot;
extern int Front_cut_nodes;
extern int Back_cut_nodes;
extern int Front_cut_elems[16];
extern int Back_cut_elems[16];
extern int Counting_pass;
extern int Any_front_corner;
extern int Any_back_corner;
extern int Combined_cut;
extern int Second_cut_pass;
extern int Carry_field_values;
extern int Do_nsided_part;
extern int Any_pvar_nodes;
extern int Any_pvar_elems;
// Per classification.
extern int Straddles_both_levels;
extern int Band_cut;
extern int Cut_level_index;
extern int Tria_flipped;
// Node numbers of the element or piece being split; grows with the element's node count.
extern std::vector<int32_t> St;

// ---- Cut-part builder. Operations return Cx_err (0 success) unless said otherwise.
// Lists the parent's active variables that add_elemental, add_old_nodal and add_new_nodal carry
// (per node when Any_pvar_nodes, per element when Any_pvar_elems); call before building.
void collect_travel(int parent_slot);
// N-sided rows of cut parts hold NSIDED_PIECE_NODES nodes: a longer polygon of m nodes is fanned
// from its first node into this many pieces.
int fan_pieces(int m);
// The nodes of fan piece k (room for NSIDED_PIECE_NODES); their count.
int nsided_fan_piece(const int32_t* poly, int m, int k, int32_t* nodes);
int hash_set_i(int size, int length);
// 1 when the unordered edge is known (value set to its cut node), 0 when value was stored for
// it, -1 when no hash entry could be had (Cx_err 1, reported).
int hash_sever_edge(int a, int b, int* value);
int log_new_cut_part(int cut_kind, int parent_slot, int* slot, const int counts[16], int client);
int alloc_new_part(int slot);
int init_new_part_com_attr(int cut_kind, int parent_slot, int new_slot, const int counts[16]);
int alloc_new_part_elems(int parent_slot, int new_slot, const int counts[16]);
int alloc_new_part_nodes(int parent_slot, int new_slot, int n);
int add_elemental(int parent_slot, int parent_type, int parent_elem, int keep_id, int new_slot, int new_type,
                  int new_row, int n, const int* nodes);
int add_old_nodal(int parent_slot, int parent_node, int new_slot, int new_node);
int add_new_nodal(int parent_slot, int node, int new_slot, int new_node);
int init_new_part_and_elems(int cut_kind, int parent_slot, int* slot, const int counts[16], int client);
int init_tmp_part_elems(int cut_kind, int parent_slot);
int init_both_part_and_elems(int cut_option, int cut_kind, int parent_slot, int client);
int add_new_part_nodals(int parent_slot, int new_slot, int count, int* flags);
int update_parts_nodals(int cut_option, int cut_kind, int parent_slot, int count, int* flags, int cut_var);
int make_new_parts_copy_old(int cut_option, int cut_kind, int parent_slot, int client, int cut_var);
int append_tmp_cut_part(int tmp_slot, int combined_slot);

// ---- Element splitting.
void delta_figure(int slot, float* tol, int var);
int split_old_part_elems(int cut_option, int cut_kind, int slot, int var, int* counter, const float* levels,
                         float tol);
void classify_cut_corners(int n, int slot, int* front, int* back, int* on, int* front_list, int* back_list, int var,
                          const float* levels, float tol, int cut_option, int cut_kind);
void new_node_percentage(int a, int b, float* fraction, int slot, int var, float level);
// Appends {a, b, fraction}; grows Isonodes when it is full. 0, or Cx_err after a report.
int store_new_node(int a, int b, float fraction);
// Split one element whose nodes are in St; 0 or Cx_err.
int chop_bar(int slot, int cut_option, int cut_kind, int type, int* counter, int elem, int var, const float* levels,
             float tol);
int chop_tria(int slot, int cut_option, int cut_kind, int type, int* counter, int elem, int var, const float* levels,
              float tol);
int chop_tetra(int slot, int cut_option, int cut_kind, int type, int* counter, int elem, int var, const float* levels,
               float tol);
int chop_nsided(int slot, int cut_option, int cut_kind, int type, int elem, int n, int* counter, int var,
                const float* levels, float tol);
// The piece in St of the cut in progress: its code (-1 undefined corner, 0 no split, else the
// split pattern), St reordered, side 1 front or 0 back.
int classify_bar_piece(int* side);
int classify_tria_piece(int* side);
int classify_tetra_piece(int* side);
// The front and back polygons of the n-sided ring, with the cut nodes where edges cross.
int split_old_nsided_elems(int cut_option, int cut_kind, int slot, int var, const float* levels, float tol,
                           int* counter, int n, const int32_t* ring, std::vector<int32_t>* back_poly,
                           std::vector<int32_t>* front_poly);
void bar2_conn_orient(int code, int pos);
void tria3_conn_orient(int code, int i, int j);
void tetra4_conn_orient(int code, int i, int j);
void check_tetra_orientation(int slot);
// Particles of a measured part: flags 1 front, 0 back, and the two counts.
void flag_cut_particles(int slot, int* front, int* back, int* flags, int var, const float* levels, int cut_option,
                        int cut_kind);

// ---- Element clip driver and tool fields (1, or -1 after a report).
int planar_cut_field(int n, const int* parents, const float* a, const float* b, const float* c);
int cyl_cut_field(int n, const int* parents, float radius, float ax, float ay, float az, float ox, float oy, float oz);
int cone_cut_field(int n, const int* parents, float half_angle, float ax, float ay, float az, float ox, float oy,
                   float oz);
int sphere_cut_field(int n, const int* parents, float radius, float cx, float cy, float cz);
int general_cut_field(int n, const int* parents, const float* coeffs);
// The element clip of "clip" modes 3 and 4 and of the kind-21 rebuild; returns Cx_err.
int clipper(float* p1, float* p2, float* p3, int cut_option, int nparents, int* parents, int client, int tool_kind,
            float radius, float half_angle, int npts, float* prof_r, float* prof_z, float* coeffs, int line_part);
int clip_solid(int cut_option, int cut_kind, int nparents, int* parents, int client, int var, float* levels);

// ---- Finite plane and isovolume.
int quad_cookie_cutter(int client, float* p1, float* p2, float* p3);
int iso_solid_cutter(int cut_option, int kind, int nparents, int* parents, int client, int var, float* levels);
