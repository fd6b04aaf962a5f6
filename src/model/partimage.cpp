// Word images of the part record (1276 bytes) and the ORIG record (144 bytes) as the archive
// keeps them. Pointer words are written as 0 and never read back as references. Packed words
// use explicit masks so the layout does not depend on the compiler.
#include <cstring>

#include "model/part.h"
#include "server/wordimage.h"

namespace {

// Fields are cut to their width, so 32768 in a 15-bit field would be stored as 0.
constexpr uint32_t MASK15 = 0x7FFFu;
constexpr uint32_t MASK10 = 0x3FFu;
constexpr uint32_t BIT30 = 1u << 30;

using Writer = ImageOut;
using Reader = ImageIn;

// Six words per range: four numbers and a zero word for each of the two array pointers.
void write_ijk(Writer& w, const IJK_RANGE& r) {
  w.i32(r.min);
  w.i32(r.max);
  w.i32(r.step);
  w.i32(r.count);
  w.ptr();
  w.ptr();
}

void read_ijk(Reader& r, IJK_RANGE& x) {
  x.min = r.i32();
  x.max = r.i32();
  x.step = r.i32();
  x.count = r.i32();
  // Steps over the two pointer words; the grid pointers already in x stay as they were.
  r.skip(8);
}

// Bit 14 is the sign: 0x7FFF comes back as -1, while 5 stays 5. The field therefore carries -16384
// to 16383.
int32_t sign_extend15(uint32_t v) {
  v &= MASK15;
  return (v & 0x4000u) ? static_cast<int32_t>(v | ~MASK15) : static_cast<int32_t>(v);
}

}  // namespace

// The order of the calls is the layout, and the trailing numbers are word indexes: 0 to 318 make
// 319 words, or 1276 bytes. A change here needs the same change in part_image_read, or every later
// field shifts.
void part_image_write(const PART* p, uint8_t out[PART_IMAGE_BYTES]) {
  Writer w(out);
  w.i32(p->gui_part_num);  // 0
  // Label 3 and sequence 2 with the block bit set give 3 + 65536 + 1073741824 = 1073807363. Any
  // nonzero file_block comes back as 1.
  w.u32((static_cast<uint32_t>(p->file_lab_num) & MASK15) | ((static_cast<uint32_t>(p->file_seq_num) & MASK15) << 15) |
        (p->file_block ? BIT30 : 0u));                      // 1
  // The value -1, which parts_alloc sets, is stored as 0x7FFF; the reader restores the sign.
  w.u32(static_cast<uint32_t>(p->sweep_parent) & MASK15);  // 2
  w.i32(p->part_kind);                                      // 3
  w.i32(p->nsided_on);                                      // 4
  w.bytes(p->description, DESCRIPTION_LEN);                 // 5-24
  w.i32(p->node_map_flag);                                  // 25
  w.i32(p->n3s_extract);
  w.i32(p->twod);
  w.i32(p->plane_normal_set);
  // Each double fills two words, so three of them take 29 to 34.
  for (double d : p->plane_normal) w.f64(d);  // 29-34
  w.i32(p->map_built);                        // 35
  w.i32(p->nsided_map_built);
  // Three 10-bit fields: number 1, instances 4 and instance 2 give 1 + 4096 + 2097152 = 2101249.
  w.u32((static_cast<uint32_t>(p->pframe_num) & MASK10) | ((static_cast<uint32_t>(p->pframe_instances) & MASK10) << 10) |
        ((static_cast<uint32_t>(p->pframe_instance) & MASK10) << 20));  // 37
  for (double d : p->pframe_matrix) w.f64(d);                           // 38-69
  for (double d : p->pframe_offset) w.f64(d);                           // 70-75
  w.i32(p->pframe_member);                                              // 76
  w.f32(p->feature_angle);
  w.i32(p->feature_var);
  w.f32(p->feature_factor);
  w.i32(p->border_match_set);  // 80
  w.ptr();                     // 81 skin
  w.i32(p->structure);
  w.i32(p->cell_type);
  w.i32(p->ncells);
  w.i32(p->prev_ncells);
  w.i32(p->nshown);
  w.i32(p->prev_nshown);                         // 87
  for (const IJK_RANGE& r : p->ijk) write_ijk(w, r);  // 88-105
  w.ptr();                                       // 106 iblank
  w.i32(p->d2_dirs[0]);
  w.i32(p->d2_dirs[1]);
  w.i32(p->iblank_sel);                      // 109
  for (int32_t n : p->ne) w.i32(n);          // 110-125
  // One pointer word per element type for each of the three arrays, 3 x 16 in all.
  for (int t = 0; t < 48; ++t) w.ptr();      // 126-173 ele_con, ele_map_c, ele_map_t
  for (int32_t n : p->nbord) w.i32(n);       // 174-180
  for (int t = 0; t < 7; ++t) w.ptr();       // 181-187
  for (int32_t n : p->nfeat) w.i32(n);       // 188-190
  for (int t = 0; t < 3; ++t) w.ptr();       // 191-193
  for (int t = 0; t < 16; ++t) w.ptr();      // 194-209 eleid
  w.i32(p->nnode);                           // 210
  for (int t = 0; t < 4; ++t) w.ptr();       // 211-214 coords, nodeid, va, vb
  w.f32(p->geom_step);                       // 215
  w.i32(p->update_pending);
  w.i32(p->nbord_nodes);
  for (int t = 0; t < 4; ++t) w.ptr();  // 218-221
  w.i32(p->nfeat_nodes);                // 222
  for (int t = 0; t < 3; ++t) w.ptr();  // 223-225
  w.i32(p->prev_map_built);             // 226
  for (int32_t n : p->prev_ne) w.i32(n);  // 227-242
  for (int t = 0; t < 32; ++t) w.ptr();   // 243-274
  w.i32(p->prev_nnode);                   // 275
  for (int t = 0; t < 17; ++t) w.ptr();   // 276-292
  for (const IJK_RANGE& r : p->prev_ijk) write_ijk(w, r);  // 293-310
  w.ptr();                                // 311
  w.ptr();                                // 312
  w.ptr();                                // 313
  w.i32(p->nundev_vertex);                // 314
  for (int t = 0; t < 4; ++t) w.ptr();    // 315-318
}

// Fills only the plain fields. The counts return without the arrays they describe, and the
// pointers in p keep what the caller had there, so the arrays must be set up separately before the
// counts are used to walk them.
void part_image_read(const uint8_t in[PART_IMAGE_BYTES], PART* p) {
  Reader r(in);
  p->gui_part_num = r.i32();
  uint32_t w1 = r.u32();
  // Both numbers come back as 0 to 32767, without a sign; only sweep_parent below gets one.
  p->file_lab_num = static_cast<int32_t>(w1 & MASK15);
  p->file_seq_num = static_cast<int32_t>((w1 >> 15) & MASK15);
  p->file_block = (w1 & BIT30) ? 1 : 0;
  p->sweep_parent = sign_extend15(r.u32());
  p->part_kind = r.i32();
  p->nsided_on = r.i32();
  r.bytes(p->description, DESCRIPTION_LEN);
  // The text is copied at full length, so an image whose last byte is not zero would otherwise
  // leave it unterminated.
  p->description[DESCRIPTION_LEN - 1] = '\0';
  p->node_map_flag = r.i32();
  p->n3s_extract = r.i32();
  p->twod = r.i32();
  p->plane_normal_set = r.i32();
  for (double& d : p->plane_normal) d = r.f64();
  p->map_built = r.i32();
  p->nsided_map_built = r.i32();
  uint32_t w37 = r.u32();
  p->pframe_num = static_cast<int32_t>(w37 & MASK10);
  p->pframe_instances = static_cast<int32_t>((w37 >> 10) & MASK10);
  p->pframe_instance = static_cast<int32_t>((w37 >> 20) & MASK10);
  for (double& d : p->pframe_matrix) d = r.f64();
  for (double& d : p->pframe_offset) d = r.f64();
  p->pframe_member = r.i32();
  p->feature_angle = r.f32();
  p->feature_var = r.i32();
  p->feature_factor = r.f32();
  p->border_match_set = r.i32();
  // The skin pointer word. Each skip must match the number of ptr() calls the writer makes at the
  // same place, four bytes apiece.
  r.skip(4);
  p->structure = r.i32();
  p->cell_type = r.i32();
  p->ncells = r.i32();
  p->prev_ncells = r.i32();
  p->nshown = r.i32();
  p->prev_nshown = r.i32();
  for (IJK_RANGE& x : p->ijk) read_ijk(r, x);
  r.skip(4);
  p->d2_dirs[0] = r.i32();
  p->d2_dirs[1] = r.i32();
  p->iblank_sel = r.i32();
  for (int32_t& n : p->ne) n = r.i32();
  // 192 bytes, the writer's words 126 to 173.
  r.skip(48 * 4);
  for (int32_t& n : p->nbord) n = r.i32();
  r.skip(7 * 4);
  for (int32_t& n : p->nfeat) n = r.i32();
  r.skip(3 * 4);
  // The eleid pointers, words 194 to 209, directly after the three feature pointers.
  r.skip(16 * 4);
  p->nnode = r.i32();
  r.skip(4 * 4);
  p->geom_step = r.f32();
  p->update_pending = r.i32();
  p->nbord_nodes = r.i32();
  r.skip(4 * 4);
  p->nfeat_nodes = r.i32();
  r.skip(3 * 4);
  p->prev_map_built = r.i32();
  for (int32_t& n : p->prev_ne) n = r.i32();
  r.skip(32 * 4);
  p->prev_nnode = r.i32();
  r.skip(17 * 4);
  for (IJK_RANGE& x : p->prev_ijk) read_ijk(r, x);
  // Words 311 to 313, which the writer emits as three single pointers.
  r.skip(3 * 4);
  p->nundev_vertex = r.i32();
  r.skip(4 * 4);
}

// One word for nnode, 16 for ne, one for cleared and 18 for the three ranges make 36 words, or 144
// bytes.
void orig_image_write(const ORIG* o, uint8_t out[ORIG_IMAGE_BYTES]) {
  Writer w(out);
  w.i32(o->nnode);
  for (int32_t n : o->ne) w.i32(n);
  w.i32(o->cleared);
  for (const IJK_RANGE& r : o->ijk) write_ijk(w, r);
}

// The grid pointers in o are not set here, and orig_release_arrays later frees whatever they hold,
// so o must come in with null or owned pointers.
void orig_image_read(const uint8_t in[ORIG_IMAGE_BYTES], ORIG* o) {
  Reader r(in);
  o->nnode = r.i32();
  for (int32_t& n : o->ne) n = r.i32();
  o->cleared = r.i32();
  for (IJK_RANGE& x : o->ijk) read_ijk(r, x);
}
