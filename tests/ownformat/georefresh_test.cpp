// Parts over time on generated two-step case datasets: coordinate blend, rebuilds for changing
// connectivity and block sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"
#include "model/activetime.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "ownformat/georefresh.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// Part 1 is one triangle on nodes 1 to 3, part 2 a flat block of block_i by 2 by 1 nodes. The
// shift is added to x alone, so two models built with shifts 0 and 10 differ by exactly 10 in the
// x of every node, and a blend between them can be worked out by hand.
GeomModel tri_and_block(float shift, int block_i) {
  GeomModel m;
  m.node_mode = "assign";
  m.element_mode = "assign";
  m.xyz = {0 + shift, 0, 0, 1 + shift, 0, 0, 0 + shift, 1, 0};
  GeomPart t;
  t.label = 1;
  t.desc = "tri";
  t.sections = {ElemSection{"tria3", 3, {1}, {1, 2, 3}}};
  GeomPart b;
  b.label = 2;
  b.desc = "block";
  b.has_block = true;
  b.block.i = block_i;
  b.block.j = 2;
  b.block.k = 1;
  // The i direction runs fastest, so node 1 + i + j * block_i sits at (i, j). With block_i 3, node
  // 3 is (2, 0) and node 4 starts the second row.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < block_i; ++i) {
      b.block.x.push_back(static_cast<float>(i) + shift);
      b.block.y.push_back(static_cast<float>(j));
      b.block.z.push_back(0.0f);
    }
  m.parts = {t, b};
  return m;
}

class Refresh : public ::testing::Test {
 protected:
  // The framework runs this once per test, and the storage loops call it again for every round. It
  // therefore has to remove the parts of the previous round as well as reset the globals, and it
  // gives each round its own directory.
  void SetUp() override {
    dir_ = make_temp_dir("georefresh");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    SwapBytes = 1;
    Geom_change = 0;
    while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    // A value of -1 means that no part holds this client number; part() turns it into a null
    // pointer.
    for (int& s : Part_cross) s = -1;
    stop_corvexa_parts();
  }
  // Two step files g0.geo and g1.geo and a case file naming them.
  bool make_dataset(const GeomModel& s0, const GeomModel& s1, const WriteOptions& o, bool coords_only) {
    write_file(dir_ + "/g0.geo", write_geometry(s0, o));
    write_file(dir_ + "/g1.geo", write_geometry(s1, o));
    CaseLayout c;
    // The marker decides how later steps are treated: the tests find Geom_change 1 with it and 2
    // without it.
    c.geometry = coords_only ? "g*.geo change_coords_only" : "g*.geo";
    c.steps = 2;
    write_file(dir_ + "/r.case", write_case(c));
    Binc_set = 0;  // as "read casefile" does for every new dataset
    Mbinc_set = 0;
    if (readcorvexa_casefile("r.case") != 1) return false;
    // Time 0 is made active first because the summary and the parts built below both come from
    // g0.geo, the file of step 0.
    set_active_time_backside(0.0f);
    if (corvexa_geometry_summary("g0.geo", 1, 0) != 0) return false;
    FILE* f = fopen((dir_ + "/g0.geo").c_str(), "rb");
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    // Client numbers equal the part labels, so part(1) is the triangle and part(2) the block.
    r.ulabels = r.uclients = {1};
    r.slabels = r.sclients = {2};
    // The nine values are minimum, maximum and step for i, then j, then k, with planes counted
    // from 0. A block of i = 3 gives 0, 2, 1 for i, and the single k plane gives 0, 0, 1.
    int full[9] = {0, s0.parts[1].block.i - 1, 1, 0, 1, 1, 0, 0, 1};
    for (int v = 0; v < 9; ++v) r.ranges[v] = {full[v]};
    r.iblank_sel = {2};
    int rc = create_corvexa_parts(r, 1, &gs, 0);
    fclose(f);
    stop_corvexa_parts();
    return rc == 0;
  }
  PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  std::string dir_;
};

// The loops below expect the same numbers from all three storages.
const WriteOptions kStorages[] = {WriteOptions{}, WriteOptions{.storage = Storage::CBinary},
                                  WriteOptions{.storage = Storage::FortranBinary}};

}  // namespace

TEST_F(Refresh, CoordinatesBlendBetweenTwoSteps) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    SetUp();
    ASSERT_TRUE(make_dataset(tri_and_block(0, 3), tri_and_block(10, 3), o, true));
    ASSERT_EQ(Geom_change, 1);
    struct Case {
      float time, x_tri, x_block;
    };
    // node 2 of the triangle has x 1 (+10 at step 1), block node 3 x 2 (+10)
    const Case cases[] = {{0.5f, 6.0f, 7.0f}, {0.01f, 1.0f, 2.0f}, {1.0f, 11.0f, 12.0f}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.time);
      set_active_time_backside(c.time);
      int step = 0;
      float frac = 0;
      // The step and fraction are derived from the active time, so the time must be set before
      // this call and the coordinates updated after it.
      ASSERT_EQ(get_current_tstep(0, 0, &step, &frac), 0);
      ASSERT_EQ(update_corvexa_coords(1, 0, nullptr, step, frac), 0);
      EXPECT_FLOAT_EQ(part(1)->coords[0][2], c.x_tri);
      EXPECT_FLOAT_EQ(part(2)->coords[0][3], c.x_block);
      EXPECT_FLOAT_EQ(part(1)->geom_step, get_tspan_cur_step(0, 0));
    }
    // through the format table as the time-change update calls it
    set_active_time_backside(0.5f);
    // The last case left this node at 11, so a result of 6 shows that this call blended again.
    ASSERT_EQ(fmt_coord_update_all(0, 0.5f), 0);
    EXPECT_FLOAT_EQ(part(1)->coords[0][2], 6.0f);
  }
}

TEST_F(Refresh, ConnectivityRebuildFollowsTheNewBlock) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    SetUp();
    ASSERT_TRUE(make_dataset(tri_and_block(0, 10), tri_and_block(0, 12), o, false));
    ASSERT_EQ(Geom_change, 2);
    // a second block part over i 3..8 (2..7 from 0)
    {
      FILE* f = fopen((dir_ + "/g0.geo").c_str(), "rb");
      GeomStream gs(f, BinC, true);
      BuildRequest r;
      // Client 2 already belongs to the whole block. The new part ends up under another number,
      // which is read from its slot further down.
      r.slabels = r.sclients = {2};
      int sub[9] = {2, 7, 1, 0, 1, 1, 0, 0, 1};
      for (int v = 0; v < 9; ++v) r.ranges[v] = {sub[v]};
      r.iblank_sel = {2};
      ASSERT_EQ(create_corvexa_parts(r, 1, &gs, 0), 0);
      fclose(f);
    }
    ASSERT_EQ(Numparts, 3);
    int sub_client = Parts[2]->gui_part_num;
    set_active_time_backside(1.0f);
    ASSERT_EQ(update_corvexa_parts_conn("g1.geo", 1), 0);
    ASSERT_EQ(Numparts, 3);
    // The whole block follows the new size: i = 12 gives the maximum 11 and 12 * 2 * 1 = 24 nodes.
    // The sub-range 2..7 still fits and stays as it was.
    EXPECT_EQ(part(2)->ijk[0].max, 11) << "the whole block stays whole";
    EXPECT_EQ(part(2)->nnode, 24);
    EXPECT_EQ(part(sub_client)->ijk[0].min, 2);
    EXPECT_EQ(part(sub_client)->ijk[0].max, 7);
    EXPECT_EQ(part(1)->nnode, 3);

    // the block shrinks to i = 5: the sub-range's maximum is held at the last plane
    write_file(dir_ + "/g1.geo", write_geometry(tri_and_block(0, 5), o));
    // The step file was replaced under the same name, and the update has to read it again. With
    // planes 0..4 left, the range 2..7 becomes 2..4 and the whole block goes from 0..11 to 0..4.
    ASSERT_EQ(update_corvexa_parts_conn("g1.geo", 1), 0);
    EXPECT_EQ(part(sub_client)->ijk[0].min, 2);
    EXPECT_EQ(part(sub_client)->ijk[0].max, 4);
    EXPECT_EQ(part(2)->ijk[0].max, 4);
    stop_corvexa_parts();
  }
}

TEST_F(Refresh, StructuredRangesFromTheClient) {
  ASSERT_TRUE(make_dataset(tri_and_block(0, 10), tri_and_block(0, 10), WriteOptions{}, false));
  int c2 = 2, c_unstructured = 1;
  // Entry n of each array belongs to the nth structured part found, not to the nth entry of the
  // part list. Taken by list position, the block would get the second entries, a single i plane at
  // 0.
  int imin[] = {1, 0}, imax[] = {5, 0}, istep[] = {2, 1}, zero[] = {0, 0}, one[] = {1, 1};
  const int* ranges[9] = {imin, imax, istep, zero, one, one, zero, zero, one};
  int list[] = {c_unstructured, c2};  // the unstructured part is passed over
  ASSERT_EQ(update_corvexa_structured_conn_by_parts(2, list, 0, ranges), 0);
  EXPECT_EQ(part(2)->ijk[0].min, 1) << "the first gathered part takes the first entry";
  EXPECT_EQ(part(2)->ijk[0].max, 5);
  EXPECT_EQ(part(2)->ijk[0].count, 3);  // planes 1, 3, 5
  EXPECT_EQ(part(2)->nnode, 6);
  int full_max[] = {9}, full_min[] = {0}, step1[] = {1};
  // The ranges count planes of the block in the file, not of the part as last cut, so a part
  // reduced to 3 planes can be widened to all 10 again.
  const int* full[9] = {full_min, full_max, step1, full_min, one, step1, full_min, full_min, step1};
  ASSERT_EQ(fmt_struct_conn_update(1, &c2, 0, full), 0);
  EXPECT_EQ(part(2)->ijk[0].count, 10);
  EXPECT_EQ(part(2)->nnode, 20);
  EXPECT_EQ(part(1)->nnode, 3) << "unstructured parts are left alone";
}

TEST(BlockSize, NodesAndCellsOfARow) {
  // Row 0 is left empty because part rows count from 1; two available parts therefore need three
  // entries.
  PBUILD rows[3] = {};
  rows[1].kind = PBUILD_BLOCK;
  rows[1].count[0] = 1;
  rows[1].count[1] = 4;
  rows[1].count[2] = 3;
  rows[2].kind = PBUILD_BLOCK;
  rows[2].count[0] = 0;
  rows[2].count[1] = 2;
  rows[2].count[2] = 2;
  // The global table points at a local array until the end of the test. The old pointer has to be
  // put back before returning, and the checks between are EXPECT so that a failing one does not
  // skip that.
  PBUILD* saved = Pbuild;
  int saved_n = Numparts_available;
  Pbuild = rows;
  Numparts_available = 2;
  // The second argument picks nodes (0) or cells (1). Counts 1, 4, 3 give 12 nodes and 1 * 3 * 2 =
  // 6 cells, a single plane counting as one cell layer. In row 2 a count of 0 is taken as 1,
  // giving 1 * 2 * 2 = 4.
  EXPECT_EQ(size_corvexa_block(1, 0), 12);
  EXPECT_EQ(size_corvexa_block(1, 1), 6);
  EXPECT_EQ(size_corvexa_block(2, 0), 4);
  Data_format = 10;
  EXPECT_EQ(fmt_block_size(1, 1, 99, 99, 99), 6) << "the case format's row answers, not the product";
  Data_format = 0;
  EXPECT_EQ(fmt_block_size(1, 1, 2, 3, 4), 24);
  Pbuild = saved;
  Numparts_available = saved_n;
}

TEST_F(Refresh, BlendOfStepFilesWithDifferentPartCounts) {
  // the earlier step's file has a third part; its offsets must not overrun the later file's table
  GeomModel s0 = tri_and_block(0, 3);
  GeomPart extra = s0.parts[0];
  extra.label = 3;
  extra.desc = "extra";
  // Step 0 ends up with 42 parts against 2 in step 1, and time 0.5 needs both files.
  for (int k = 0; k < 40; ++k) s0.parts.push_back(extra);
  ASSERT_TRUE(make_dataset(s0, tri_and_block(10, 3), WriteOptions{}, true));
  ASSERT_EQ(Geom_change, 1);
  set_active_time_backside(0.5f);
  int step = 0;
  float frac = 0;
  ASSERT_EQ(get_current_tstep(0, 0, &step, &frac), 0);
  ASSERT_EQ(update_corvexa_coords(1, 0, nullptr, step, frac), 0);
  EXPECT_FLOAT_EQ(part(2)->coords[0][3], 7.0f);
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], 6.0f);
  EXPECT_EQ(Numparts_available, 2) << "the offsets of the file read last";
  EXPECT_GE(Geom_ptrs_size, Numparts_available + 1);
}

TEST_F(Refresh, StepFileWithMorePartsThanTheListIsRefused) {
  // the part list holds the first step's parts; a later step's index may not count more
  GeomModel s1 = tri_and_block(10, 3);
  GeomPart extra = s1.parts[0];
  extra.label = 3;
  s1.parts.push_back(extra);
  ASSERT_TRUE(make_dataset(tri_and_block(0, 3), s1, WriteOptions{}, true));
  set_active_time_backside(1.0f);
  int step = 0;
  float frac = 0;
  ASSERT_EQ(get_current_tstep(0, 0, &step, &frac), 0);
  // Step 1 counts three parts while the list from step 0 has two, so the update reports an error.
  // The triangle's x stays 1 instead of becoming 11.
  EXPECT_EQ(update_corvexa_coords(1, 0, nullptr, step, frac), CXE_BUFFERED);
  EXPECT_EQ(Numparts_available, 2) << "the index still matches the part list";
  EXPECT_FLOAT_EQ(part(1)->coords[0][2], 1.0f) << "parts keep the coordinates they had";
}
