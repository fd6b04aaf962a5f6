// Downloads placed on a part's nodes or element centres: vector arrows ("arrows"), element
// centres ("cntloc") and tensor glyphs ("tensor glyph"). Each walks a part in its full, border
// or feature representation; counting and filling passes share one walk, so counts and rows
// always agree. Nothing outlives a command but the grow-only TA slots T_SCAL and T_SCAL2.
// Main thread only.
#pragma once

#include <cstdint>

inline constexpr int ARROW_CHUNK = 100;        // arrows per streamed chunk
inline constexpr int MAX_LISTED_PARTS = 5000;  // entries of a part list in a request

// Settled representation of a download: measured parts full (3), representation 0 the full
// set on surfaces and lines and the border on volume parts; other values stand.
int settle_download_rep(int slot, int rep);

// Visits the elements of the part in `slot` in representation `rep` (1 border, 2 feature, else
// the full set), skipping blanked cells of the full set and thinning with erand0 when
// `fraction` is below 1 (an element survives when its draw is at most the fraction). `take`
// gets (type, index within type). Returns the number taken.
int walk_part_elements(int slot, int rep, float fraction, int32_t& seed, void (*take)(void*, int, int), void* ctx);

// Centre of element k of type t in representation rep and every scalar and vector variable of
// the part there: scalcenter[v] (Vsum.highest + 1 entries), veccenter[3v..3v+2].
void element_center_values(int slot, int t, int k, float centre[3], float* veccenter, float* scalcenter, int rep);

// Colour value of an arrow at node `node`, or at a centre from the values element_center_values
// left (the centre undisplaced).
void arrow_node_color(int slot, int node, int mflag, float wx, float wy, float wz, int source, int var, float* value);
void arrow_center_color(const float centre[3], const float* veccenter, const float* scalcenter, int mflag, float wx,
                        float wy, float wz, int source, int var, float* value);

// Ordered unit eigenvectors of one tensor (location 4: node `index`; 1: element `index` of
// `type`) into the scratch arrays of the glyph reply (array c at c * N + i of TA.scal).
void glyph_eigenvectors(int slot, int variable, int location, int index, int type, int i, int N);

// Handlers of "arrows", "cntloc" and "tensor glyph".
int vector_arrows();
int center_of_elements();
int tensor_glyph_comm();
