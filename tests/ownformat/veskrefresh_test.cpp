// Vesk parts over time on generated multi-step case datasets: coordinates replaced and blended
// for unstructured and block parts, offsets of binary step files, rebuilds for changing
// connectivity and block sizes, and the failures the refresh returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"
#include "model/activetime.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "ownformat/georefresh.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"
#include "veskwriter.h"

using namespace corvexa_test;

namespace {

// A triangle part shifted by `shift` in x, and one block of each kind, also shifted.
VeskModel step_model(float shift, int rect_i = 3) {
  // The result has four parts: the triangle as label 1, then the curvilinear, rectilinear and
  // uniform blocks as labels 2, 3 and 4. Tests rely on both the labels and this order, for
  // instance when they take parts[2] as the rectilinear block.
  VeskModel m;
  m.header = {"node id assign", "element id assign"};
  VeskPart t;
  t.label = 1;
  t.desc = "tri";
  t.x = {0 + shift, 1 + shift, 0 + shift};
  t.y = {0, 0, 1};
  t.z = {0, 0, 0};
  t.sections = {VeskSection{"tria3", {1}, {1, 2, 3}, {}}};
  VeskModel blocks = vesk_three_blocks(false);
  for (VeskPart& b : blocks.parts) {
    b.label += 1;
    // A uniform block is moved through its first x value alone. The tests expect its nodes to move
    // by the full shift, node 2 from 1.5 to 1.5 + shift, so the other values must stay as they
    // are.
    if (b.block.kind == "uniform") {
      b.block.x[0] += shift;
    } else {
      for (float& x : b.block.x) x += shift;
    }
  }
  VeskPart& rect = blocks.parts[1];
  rect.block.i = rect_i;
  // The x planes are written anew as 0, 1, 2 and so on plus the shift, one per i plane. Clearing
  // first drops the values shifted in the loop above, so the list matches rect_i and the shift
  // counts once.
  rect.block.x.clear();
  for (int i = 0; i < rect_i; ++i) rect.block.x.push_back(static_cast<float>(i) + shift);
  m.parts = {t, blocks.parts[0], blocks.parts[1], blocks.parts[2]};
  return m;
}

// These tests call the reading and refresh functions directly, inside the test process, and so
// work on global state. SetUp puts that state back, and several tests call it again before they
// make another dataset.
class VeskRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("veskrefresh");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    SwapBytes = 1;
    Geom_change = 0;
    Cx_err = 0;
    init_bnd_list();
    clear_parts();
  }
  void TearDown() override {
    clear_parts();
    All_Local = 0;
  }
  // Deletes from the end of Parts until none is left, then marks every client number as unused
  // with -1, the value part() checks for.
  void clear_parts() {
    while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    for (int& s : Part_cross) s = -1;
  }
  // Step files g0.geo, g1.geo, ... and a case file; then the summary of step 0 and every part
  // built whole. False when any of it fails.
  bool make_dataset(const std::vector<VeskModel>& steps, const WriteOptions& o, bool coords_only) {
    for (size_t s = 0; s < steps.size(); ++s) write_file(dir_ + "/g" + std::to_string(s) + ".geo", write_vesk(steps[s], o));
    write_file(dir_ + "/r.case",
               write_vesk_case(coords_only ? "g*.geo change_coords_only" : "g*.geo", static_cast<int>(steps.size())));
    Binc_set = 0;
    Mbinc_set = 0;
    if (readcorvexa_casefile("r.case") != 1) return false;
    // The active time is set to the first step before its geometry is summarised and built.
    set_active_time_backside(0.0f);
    if (al_corvexa_geometry_summary("g0.geo", 1, 0) != 0) return false;
    FILE* f = fopen((dir_ + "/g0.geo").c_str(), "rb");
    if (!f) return false;
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    // Rows of Pbuild count from 1. Each part is requested under its own label as client number,
    // which is why part(n) in the tests finds the part with label n.
    for (int row = 1; row <= Numparts_available; ++row) {
      const PBUILD& b = Pbuild[row];
      if (b.kind == PBUILD_UNSTRUCTURED) {
        r.ulabels.push_back(b.label);
        r.uclients.push_back(b.label);
        continue;
      }
      r.slabels.push_back(b.label);
      r.sclients.push_back(b.label);
      // Planes count from 0 here, as first, last and step per direction: 3 planes give 0, 2, 1.
      // Each of the nine values goes to its own list, with one entry per block in the order of
      // slabels.
      int full[9] = {0, b.count[0] - 1, 1, 0, b.count[1] - 1, 1, 0, b.count[2] - 1, 1};
      for (int v = 0; v < 9; ++v) r.ranges[v].push_back(full[v]);
      r.iblank_sel.push_back(2);
    }
    int rc = al_create_corvexa_parts(r, 1, &gs, 0);
    fclose(f);
    return rc == 0;
  }
  int refresh_at(float time) {
    set_active_time_backside(time);
    int step = 0;
    float frac = 0;
    // Turns the time into the earlier step and the fraction towards the next one, 2.25 into step 2
    // and 0.25. A failure here gives -1, apart from what the update itself returns.
    if (get_current_tstep(0, 0, &step, &frac) != 0) return -1;
    return update_corvexa_coords(1, 0, nullptr, step, frac);
  }
  PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  std::string dir_;
};

const WriteOptions kStorages[] = {WriteOptions{}, WriteOptions{.crlf = true},
                                  WriteOptions{.storage = Storage::CBinary},
                                  WriteOptions{.storage = Storage::FortranBinary}};

}  // namespace

TEST_F(VeskRefresh, CoordinatesFollowTheStepsAndBlendBetweenThem) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage) * 10 + o.crlf);
    // A new directory and an empty part list for each storage; without this the parts of the pass
    // before would still be there.
    SetUp();
    ASSERT_TRUE(make_dataset({step_model(0), step_model(10), step_model(20), step_model(40)}, o, true));
    // A case with change_coords_only gives 1 here; the rebuild test below, without that word,
    // expects 2.
    ASSERT_EQ(Geom_change, 1);
    ASSERT_TRUE(vesk_geometry());
    struct Case {
      float time, shift;
    };
    // 2.25: 0.75 of step 2 and 0.25 of step 3; 0.01 and below read only the earlier step
    for (const Case& c : {Case{0.5f, 5}, Case{0.01f, 0}, Case{1.0f, 10}, Case{2.25f, 25}, Case{3.0f, 40}}) {
      SCOPED_TRACE(c.time);
      // The times go back as well as forward, 0.5 and then 0.01, so a refresh has to replace the
      // coordinates and not add to those of the last one.
      ASSERT_EQ(refresh_at(c.time), 0);
      // coords is indexed by axis and then by node, with nodes counted from 1, so this is x of the
      // second node, 1 in the unshifted model. At 2.25 the shift is 0.75 * 20 + 0.25 * 40 = 25,
      // which gives 26.
      EXPECT_FLOAT_EQ(part(1)->coords[0][2], 1 + c.shift);
      EXPECT_FLOAT_EQ(part(1)->coords[1][3], 1.0f);
      EXPECT_FLOAT_EQ(part(2)->coords[0][3], 2 + c.shift) << "curvilinear";
      EXPECT_FLOAT_EQ(part(3)->coords[0][2], 1 + c.shift) << "rectilinear";
      EXPECT_FLOAT_EQ(part(4)->coords[0][2], 1.5f + c.shift) << "uniform";
      // The last node of the 2 x 2 x 3 block; its z must not change with a shift in x.
      EXPECT_FLOAT_EQ(part(4)->coords[2][12], 7.0f);
    }
  }
}

TEST_F(VeskRefresh, AsciiStepFilesAreIndexedAgainAndBinaryOnesKeepTheFirstOffsets) {
  // the step-1 file of the ASCII dataset has more header lines, so its parts lie further on
  VeskModel s1 = step_model(10);
  // The repeated id lines change nothing but the length of the header. Offsets taken from step 0
  // would point too early in this file, so the right x below shows that it was indexed anew.
  s1.header = {"node id assign", "element id assign", "node id assign", "element id assign"};
  ASSERT_TRUE(make_dataset({step_model(0), s1}, WriteOptions{}, true));
  ASSERT_EQ(refresh_at(1.0f), 0);
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], 11.0f);

  SetUp();
  ASSERT_TRUE(make_dataset({step_model(0), step_model(10)}, WriteOptions{.storage = Storage::CBinary}, true));
  // The offsets live in a global array, so they are copied before the refresh; entry 0 is included
  // because rows count from 1.
  std::vector<int32_t> before(Geom_ptrs, Geom_ptrs + Numparts_available + 1);
  int32_t coord_at = Pbuild[1].vesk_coord_offset;
  ASSERT_EQ(refresh_at(1.0f), 0);
  EXPECT_EQ(std::vector<int32_t>(Geom_ptrs, Geom_ptrs + Numparts_available + 1), before);
  EXPECT_EQ(Pbuild[1].vesk_coord_offset, coord_at);
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], 11.0f);
}

TEST_F(VeskRefresh, InstanceCopiesAndPartsWithoutNodesAreLeftAlone) {
  ASSERT_TRUE(make_dataset({step_model(0), step_model(10)}, WriteOptions{}, true));
  // With a non-zero instance the refresh succeeds but passes the part over: x of node 2 stays 1
  // instead of becoming 11.
  part(1)->pframe_instance = 1;
  ASSERT_EQ(refresh_at(1.0f), 0);
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], 1.0f);
  part(1)->pframe_instance = 0;
  // a row listing no nodes reads nothing
  Pbuild[Part_cross[1] >= 0 ? Parts[Part_cross[1]]->file_seq_num : 1].vesk_nnodes = 0;
  ASSERT_EQ(refresh_at(0.0f), 0);
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], 1.0f);
}

TEST_F(VeskRefresh, TheFirstFailingPartIsReported) {
  VeskModel m = step_model(0);
  VeskPart second = m.parts[0];
  second.label = 9;
  m.parts = {m.parts[0], second};
  ASSERT_TRUE(make_dataset({m, m}, WriteOptions{}, true));
  // cut the step file inside the first part's y values: that part fails with a short block (7),
  // the second with a failed measurement (3)
  std::string bytes = read_file(dir_ + "/g1.geo");
  // A value takes 13 bytes in this ASCII file. The cut keeps three x values, 3 * 13 bytes, and one
  // of the three y values. The offset measured in step 0 fits because both steps are written from
  // the same model.
  write_file(dir_ + "/g1.geo", bytes.substr(0, static_cast<size_t>(Pbuild[1].vesk_coord_offset) + 3 * 13 + 13));
  FILE* f = fopen((dir_ + "/g1.geo").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  GeomStream gs(f, BinC, true);
  testing::internal::CaptureStdout();
  // Both parts fail, and the 7 of the first must come back, not the 3 of the second.
  EXPECT_EQ(al_update_corvexa_unstructured_parts_coords(&gs, 0, 1, 0.0f), 7);
  testing::internal::GetCapturedStdout();
  fclose(f);
  // through the refresh the failure is returned too
  Cx_err = 0;
  testing::internal::CaptureStdout();
  EXPECT_NE(refresh_at(1.0f), 0);
  testing::internal::GetCapturedStdout();
  Cx_err = 0;
}

TEST_F(VeskRefresh, ConnectivityChangesRebuildThePartsAndAdjustBlockRanges) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage) * 10 + o.crlf);
    SetUp();
    VeskModel s0 = step_model(0, 10), s1 = step_model(10, 12);
    s1.parts[0].x.push_back(5);
    s1.parts[0].y.push_back(5);
    s1.parts[0].z.push_back(5);
    // The triangle turns into one n-sided element over four nodes, so both the node count and the
    // element type differ from step 0.
    s1.parts[0].sections = {VeskSection{"nsided", {1}, {1, 2, 4, 3}, {4}}};
    // a second rectilinear part over planes 2 to 8 of a block that shrinks to 6 planes
    VeskPart narrow = s0.parts[2];
    narrow.label = 7;
    s0.parts.push_back(narrow);
    VeskPart narrow1 = step_model(10, 6).parts[2];
    narrow1.label = 7;
    s1.parts.push_back(narrow1);
    ASSERT_TRUE(make_dataset({s0, s1}, o, false));
    ASSERT_EQ(Geom_change, 2);
    // part 7 takes planes 2 to 8 only
    const int r7[9] = {2, 8, 1, 0, 2, 1, 0, 1, 1};
    // Each of the nine pointers leads to a list with one entry per part. Only one part is passed,
    // so each can point straight at one value of r7.
    const int* ranges[9];
    for (int v = 0; v < 9; ++v) ranges[v] = &r7[v];
    int seven = 7;
    ASSERT_EQ(al_update_corvexa_structured_conn_by_parts(1, &seven, 0, ranges), 0);
    ASSERT_EQ(part(7)->ijk[0].max, 8);
    set_active_time_backside(1.0f);
    testing::internal::CaptureStdout();
    ASSERT_EQ(al_update_corvexa_parts_conn("g1.geo", 1), 0);
    testing::internal::GetCapturedStdout();
    PART* rect = part(3);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->ijk[0].min, 0);
    // The part covered all 10 planes, 0 to 9, and follows the block to its new last plane, 11. Its
    // node 12 then lies at x = 11 + 10 = 21.
    EXPECT_EQ(rect->ijk[0].max, 11);
    EXPECT_EQ(rect->nnode, 12 * 3 * 2);
    EXPECT_FLOAT_EQ(rect->coords[0][12], 21.0f);
    EXPECT_EQ(part(7)->ijk[0].min, 2);
    // A partial range keeps its first plane and is cut at the end: 2 to 8 becomes 2 to 5, since a
    // block of 6 planes ends at 5.
    EXPECT_EQ(part(7)->ijk[0].max, 5);
    PART* tri = part(1);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->nnode, 4);
    // The n-sided element is counted once in slot 15, and its four nodes also give two triangles
    // in slot 3.
    EXPECT_EQ(tri->ne[15], 1);
    EXPECT_EQ(tri->ne[3], 2);
    EXPECT_FLOAT_EQ(tri->coords[0][4], 5.0f);
    // Labels 1, 2, 3, 4 and 7: the rebuild replaces parts and neither adds nor loses one.
    EXPECT_EQ(Numparts, 5);
  }
}

TEST_F(VeskRefresh, OnlyDerivedPartsReadNothing) {
  ASSERT_TRUE(make_dataset({step_model(0), step_model(10)}, WriteOptions{}, false));
  // With kind 3 on every part there is nothing to read from the file, so the call returns 0 and
  // leaves the coordinates alone.
  for (int s = 0; s < Numparts; ++s) Parts[s]->part_kind = 3;
  float x = part(1)->coords[0][2];
  EXPECT_EQ(al_update_corvexa_parts_conn("g1.geo", 1), 0);
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], x);
  // The file is opened even when no part needs it, so a missing one is still an error.
  EXPECT_EQ(al_update_corvexa_parts_conn("missing.geo", 1), CXE_OPEN);
  // The kinds go back to 0 before TearDown deletes the parts.
  for (int s = 0; s < Numparts; ++s) Parts[s]->part_kind = 0;
}

TEST_F(VeskRefresh, ABlockRebuiltWithoutNodesIsDropped) {
  VeskModel s1 = step_model(10);
  VeskBlock& gone = s1.parts[1].block;  // the curvilinear block has no nodes at step 1
  gone.i = 0;
  gone.x.clear();
  gone.y.clear();
  gone.z.clear();
  ASSERT_TRUE(make_dataset({step_model(0), s1}, WriteOptions{.storage = Storage::CBinary}, true));
  ASSERT_NE(part(2), nullptr);
  // The whole 3 x 2 x 1 block as it was at step 0; at step 1 no plane of it is left.
  const int r[9] = {0, 2, 1, 0, 1, 1, 0, 0, 1};
  const int* ranges[9];
  for (int v = 0; v < 9; ++v) ranges[v] = &r[v];
  int two = 2;
  set_active_time_backside(1.0f);
  testing::internal::CaptureStdout();
  // Losing the block is not a failure: the call returns 0, part 2 is gone and its neighbour
  // remains.
  EXPECT_EQ(al_update_corvexa_structured_conn_by_parts(1, &two, 1, ranges), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(part(2), nullptr);
  EXPECT_NE(part(3), nullptr);
}
