// Skin blocks of the "read_data" section, in-process: a part's skin is saved, the skin is lost,
// and the restore brings it back marked for a rebuild; crafted skin blocks fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/readdata.h"
#include "elements/elemmap.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/tmpbytes.h"
#include "traces/skin.h"

using namespace corvexa_test;

namespace {

class ReadDataSkin : public ElementTest {};

// A flat part of two quad4 with a built skin and neighbour maps on it; its slot.
int skinned_sheet() {
  int slot = add_test_part(3, 6);
  PART* p = Parts[slot];
  EXPECT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 7, 1), 1);
  const float xy[6][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  for (int n = 1; n <= 6; ++n) {
    p->coords[0][n] = xy[n - 1][0];
    p->coords[1][n] = xy[n - 1][1];
    p->coords[2][n] = 0.0f;
  }
  EXPECT_TRUE(add_elements(slot, Qua04, {{1, 2, 5, 4}, {2, 3, 6, 5}}));
  p->twod = 1;
  EXPECT_EQ(build_skin_part(slot, 0), 0);
  EXPECT_EQ(build_map(p->skin, 1, 0), 1);
  return slot;
}

std::string save() {
  int rc = 0;
  std::string d = bytes_written_by([](FILE* f) { return read_bkup(f, 0); }, &rc);
  EXPECT_EQ(rc, 1);
  return d;
}

int restore(const std::string& d) {
  return read_from_bytes(d, [](FILE* f) { return read_bkup(f, 2); });
}

std::vector<int> rows(int32_t** a, int n, int cols) {
  std::vector<int> v;
  for (int r = 0; r < n; ++r) v.insert(v.end(), a[r], a[r] + cols);
  return v;
}

// Byte offset of the skin record image in a saved section.
size_t skin_image_at(const std::string& d, int slot) {
  std::string desc = "Skin of internal " + std::to_string(slot);
  size_t at = d.find(desc);
  EXPECT_NE(at, std::string::npos);
  return at - 5 * 4;  // five words precede the description
}

void set_i32(std::string& d, size_t at, int32_t v) { memcpy(&d[at], &v, 4); }

// Byte offset of nnode within a record image.
size_t nnode_in_image() {
  PART probe{};
  probe.nnode = 0x5A5A1234;
  uint8_t image[PART_IMAGE_BYTES];
  part_image_write(&probe, image);
  for (size_t at = 0; at + 4 <= sizeof image; at += 4) {
    int32_t v;
    memcpy(&v, image + at, 4);
    if (v == probe.nnode) return at;
  }
  ADD_FAILURE() << "nnode not in the image";
  return 0;
}

TEST_F(ReadDataSkin, SkinComesBackWithItsArraysAndIsMarkedForARebuild) {
  int slot = skinned_sheet();
  PART* s = Parts[slot]->skin;
  ASSERT_NE(s, nullptr);
  const int nn = s->nnode, w = s->ne[Pen06];
  ASSERT_GT(w, 0);
  std::vector<float> xyz;
  for (int c = 0; c < 3; ++c) xyz.insert(xyz.end(), s->coords[c], s->coords[c] + nn + 1);
  std::vector<int> wedges = rows(s->ele_con[Pen06], w, 6);
  std::vector<int> parents = rows(s->ele_con[Bar02], w, 2);
  std::vector<int> quads = rows(s->ele_con[Qua04], 2, 4);
  std::vector<int> neighbours = rows(s->ele_map_c[Pen06], Facen[Pen06], w);
  std::vector<float> field(s->va[Vfindex]->rn->v, s->va[Vfindex]->rn->v + 3 * (nn + 1));
  const std::string first = save();

  delete_skin_part(slot, Parts[slot]->skin);
  Parts[slot]->skin = nullptr;
  ASSERT_EQ(restore(first), 1);
  s = Parts[slot]->skin;
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->description, ("Skin of internal " + std::to_string(slot)).c_str());
  EXPECT_EQ(s->gui_part_num, slot);
  EXPECT_EQ(s->nnode, nn);
  EXPECT_EQ(s->ne[Pen06], w);
  std::vector<float> got;
  for (int c = 0; c < 3; ++c) got.insert(got.end(), s->coords[c], s->coords[c] + nn + 1);
  EXPECT_EQ(got, xyz);
  EXPECT_EQ(rows(s->ele_con[Pen06], w, 6), wedges);
  // The wedge parents {type, element} come back whole, not only as the wedge rows' first entries.
  EXPECT_EQ(rows(s->ele_con[Bar02], w, 2), parents);
  EXPECT_EQ(rows(s->ele_con[Qua04], 2, 4), quads);
  EXPECT_EQ(rows(s->ele_map_c[Pen06], Facen[Pen06], w), neighbours);
  ASSERT_NE(s->va[Vfindex], nullptr);
  ASSERT_NE(s->va[Vfindex]->rn, nullptr);
  EXPECT_EQ(std::vector<float>(s->va[Vfindex]->rn->v, s->va[Vfindex]->rn->v + 3 * (nn + 1)), field);
  EXPECT_EQ(skin_refill(s), 1);
  EXPECT_EQ(s->srchg, nullptr);

  // Saved again, only the refresh flag (image word 78) differs.
  std::string second = save();
  ASSERT_EQ(second.size(), first.size());
  size_t flag_at = skin_image_at(second, slot) + 78 * 4;
  set_i32(second, flag_at, 0);
  EXPECT_EQ(second, first);
}

// A restore replaces the slot whole: the skin the slot had is released (the leak check sees it)
// and the archive's skin stands in its place.
TEST_F(ReadDataSkin, RestoreOverASkinnedPartReplacesTheSkin) {
  int slot = skinned_sheet();
  const std::string d = save();
  skin_offset(Parts[slot]->skin) = 0.5f;
  ASSERT_EQ(restore(d), 1);
  ASSERT_NE(Parts[slot]->skin, nullptr);
  EXPECT_EQ(skin_offset(Parts[slot]->skin), 0.0f);
  EXPECT_EQ(skin_refill(Parts[slot]->skin), 1);
}

TEST_F(ReadDataSkin, CraftedSkinBlocksFail) {
  int slot = skinned_sheet();
  const std::string d = save();
  const size_t image = skin_image_at(d, slot);
  const int nn = Parts[slot]->skin->nnode;
  const size_t first_row = image + PART_IMAGE_BYTES + 3 * (static_cast<size_t>(nn) + 1) * 4 + 4;
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"skin of another parent", image, slot + 1},
      {"skin nnode beyond an int", image + nnode_in_image(), INT32_MAX},
      {"wedge count below 0", first_row - 4, -1},
      {"wedge node beyond the skin's nodes", first_row, nn + 1},
      {"wedge node 0", first_row + 4, 0},
  };
  for (const Case& c : cases) {
    std::string bad = d;
    set_i32(bad, c.at, c.value);
    EXPECT_EQ(restore(bad), -1) << c.what;
  }
  // Cut inside the skin block.
  EXPECT_EQ(restore(d.substr(0, first_row + 8)), -1);
  // A flag other than 0 or 1.
  std::string bad = d;
  set_i32(bad, image - 4, 2);
  EXPECT_EQ(restore(bad), -1);
}

}  // namespace
