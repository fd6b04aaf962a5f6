// Skin parts of surface traces: one layer of penta6 wedges straddling a part's surface (the
// part itself, or a volume part's border), hung on the part's `skin` field. The skin record
// reuses fields of the part record (see the accessors below); its arrays grow only, to exactly
// the size asked, against the capacities of Salloc[owner slot]. Main thread only.
#pragma once

#include <cstdint>

#include "model/part.h"

inline constexpr int SKIN_LIST_ROOM = 300;      // entries of the probe-value tables
inline constexpr int SKIN_SCLS_WORDS = 2;       // real, imaginary
inline constexpr int SKIN_VCTS_WORDS = 6;       // real x y z, imaginary x y z
inline constexpr int SKIN_TENS_WORDS = 6;       // symmetric components
inline constexpr float SKIN_DTLIMIT_START = 2e-06f;  // thinnest skin at start-up
inline constexpr float SKIN_DEFAULT_NORMAL = 0.01f;  // each component where no normal can be formed
inline constexpr float SKIN_SHRINK = 0.75f;           // thickness factor while a wedge is folded

// Thinnest skin: never started below, never shrunk to or below.
extern float Dtlimit_skin;
// Values of all active scalars, vectors and tensors at one probe point, in active-list order.
extern float Scls_skin[SKIN_LIST_ROOM][SKIN_SCLS_WORDS];
extern float Vcts_skin[SKIN_LIST_ROOM][SKIN_VCTS_WORDS];
extern float Tens_skin[SKIN_LIST_ROOM][SKIN_TENS_WORDS];
// Dataset volume parts, in slot order, probed by skins of surface parts.
extern int* Plist3d;
extern int Pmany3d;

// Skin value modes.
inline constexpr int SKIN_MODE_SURFACE = 0;  // the surface part's own values
inline constexpr int SKIN_MODE_BORDER = 1;   // the volume part's values through its border map
inline constexpr int SKIN_MODE_VOLUMES = 5;  // probes off the surface in the model's volume parts
inline constexpr int SKIN_MODE_OFFSET = 9;   // probes off the surface inside the volume part

// Fields of the part record as a skin uses them.
inline int32_t& skin_mode(PART* s) { return s->part_kind; }
inline int32_t& skin_side(PART* s) { return s->nbord_nodes; }        // +1 or -1
inline int32_t& skin_side_fixed(PART* s) { return s->nfeat_nodes; }
inline float& skin_set_time(PART* s) { return s->geom_step; }
inline float& skin_offset(PART* s) { return s->feature_angle; }      // image word 77
inline int32_t& skin_refill(PART* s) { return s->feature_var; }      // image word 78
// Wedge parent table {type, element} and quad corner table, in unused connectivity rows.
inline int32_t** skin_wedge_parents(PART* s) { return s->ele_con[Bar02]; }
inline int32_t** skin_quad_corners(PART* s) { return s->ele_con[Qua04]; }

// Record and storage.
// kind: ELECON, ELEMAPC, ELEMAPT (of `type`), PCOORD or SRCHG_A. 1 when the array is there at
// the requested size, -1 on failure (a failed growth keeps the old array and capacity).
int skinpart_alloc(PART* skin, int slot, int kind, int type, int rows, int cols, int zero);
void skinpart_dealloc(PART* skin, int slot, int kind, int type);
// Releases a skin while its owner in `slot` still refers to it; null does nothing.
void delete_skin_part(int slot, PART* skin);

// Construction. 0 when the skin exists afterwards, 1 when its record or storage cannot be had,
// 5 for slot -1.
int build_skin_part(int slot, int rebuild);
// Orientation sign of a volume part: -1 when its first element turns counter-clockwise seen
// from the opposite node, else 1.
int n_direction(int slot);
// Build steps, open for their tests.
int make_skin_triangles(PART* skin, int slot, int ns, int nq, int border);
int make_skin_coords(PART* skin, int slot, int ns, int n, int border);
float get_skin_thickness(PART* skin);
int get_element_normal(PART* skin, int type, int elem, float* out);
double test_wedge_fold(const int* nodes, float* const* xyz);

// Skin variables.
int setup_for_skin_variables(int nparts, const int* slots, float velocity_offset, float time);
int onetime_alloc_for_skin_variables();
void build_plist3d();
// Fills the wedge scratch of the part's skin for `wedge`, then makes variable `var` tangent at
// its six nodes. 1, or -1 when the skin does not hold var per node or per element.
int tangent_skin_vectors(int slot, int var, int wedge, int* hint_part, int* hint_elem, int* hint_type,
                         float velocity_offset);
void skin_vars_from_surface(int slot, PART* skin, int wedge);
void skin_vars_from_border(int slot, PART* skin, int wedge);
void skin_vars_offset_in_part(int slot, PART* skin, int wedge, float velocity_offset, int* hp, int* he, int* ht);
void skin_vars_offset_in_volumes(int slot, PART* skin, int wedge, float velocity_offset, int* hp, int* he, int* ht);
void tangent_skin_node_vector(PART* skin, int node, int wedge, int var, int location);
