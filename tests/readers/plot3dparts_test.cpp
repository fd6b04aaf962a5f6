// PLOT3D zone parts built in-process from generated grids: node numbering and node maps, the
// coordinates of every form and precision, cell types, iblank options and cell states, the
// planar flag, the loaded-zone mark and failing loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "linkpair.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "plot3dwriter.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "model/activetime.h"
#include "tsetfixture.h"

using namespace corvexa_test;

namespace {

class Plot3dParts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("p3dparts");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 1;
    SwapBytes = 1;
    Geom_change = 0;
    Grid_precision = 0;
    Block_Partial_Cells = 0;
    Num_zones = 0;  // zone selections of an earlier test are not this grid's
    clear_parts();
  }
  void TearDown() override {
    clear_parts();
    stop_plot3d_parts();
  }
  void clear_parts() {
    while (Numparts > 0) {
      PART* p = Parts[Numparts - 1];
      delete_part(p ? p->gui_part_num : -1, nullptr);
      if (Numparts > 0 && Parts[Numparts - 1] == p) break;
    }
    for (int& s : Part_cross) s = -1;
  }
  // "read geom" of the grid through its handler; the zone count the client was sent.
  int read(const P3dGridLayout& g, const std::string& name = "grid.xyz") {
    write_file(dir_ + "/" + name, write_plot3d_grid(g));
    LinkPair link;
    link.send_ints({g.iblanked ? 1 : 0, g.multi ? 1 : 0, static_cast<int>(g.form), g.dims - 1});
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    int status = readplot3d_geom(name.c_str());
    EXPECT_EQ(link.recv_int(), 0);
    int n = link.recv_int();
    for (int z = 0; z < 4 * n; ++z) link.recv_int();
    EXPECT_EQ(status, 0);
    return n;
  }
  // "create plot3d part" through its handler; the status.
  int create(int part, const std::vector<int>& ranges, const std::vector<int>& zones, int option) {
    LinkPair link;
    link.send_int(part);
    link.send_ints(ranges);
    link.send_int(static_cast<int>(zones.size()));
    link.send_ints(zones);
    link.send_int(option);
    create_plot3d_part();
    EXPECT_EQ(link.recv_int(), 0);
    return link.recv_int();
  }
  PART* part(int client) {
    int slot = Part_cross[client];
    return slot >= 0 ? Parts[slot] : nullptr;
  }
  std::string dir_;
};

P3dGridLayout layout(P3dForm form, int dims, bool dbl, const std::vector<P3dZone>& zones, bool iblanked = false) {
  P3dGridLayout g;
  g.form = form;
  g.dims = dims;
  g.doubles = dbl;
  g.iblanked = iblanked;
  g.multi = zones.size() > 1;
  g.record_pad = form == P3dForm::Fortran ? 12 : 0;
  g.zones = zones;
  return g;
}

TEST_F(Plot3dParts, CoordinatesOfEveryFormAndTheNodeMap) {
  for (P3dForm form : {P3dForm::Ascii, P3dForm::CBinary, P3dForm::Fortran})
    for (bool dbl : {false, true}) {
      if (form == P3dForm::Ascii && dbl) continue;
      SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << " double " << dbl);
      clear_parts();
      Grid_precision = dbl ? 1 : 0;
      P3dZone z1 = make_p3d_zone(4, 3, 2), z2 = make_p3d_zone(5, 2, 2, 7.0f);
      ASSERT_EQ(read(layout(form, 3, dbl, {z1, z2})), 2);
      // Whole zone 2: no node map, part node p is file node p.
      ASSERT_EQ(create(1, {1, 5, 1, 1, 2, 1, 1, 2, 1}, {2}, 2), 0);
      PART* p = part(1);
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p->description, "block 2");
      EXPECT_EQ(p->file_seq_num, 2);
      EXPECT_EQ(p->nnode, 20);
      EXPECT_EQ(p->node_map_flag, 0);
      for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(p->coords[0][n], z2.x[n - 1]);
        EXPECT_EQ(p->coords[1][n], z2.y[n - 1]);
        EXPECT_EQ(p->coords[2][n], z2.z[n - 1]);
        EXPECT_EQ(p->nodeid[n], n);
      }
      EXPECT_EQ(p->cell_type, Hex08);
      EXPECT_EQ(p->ncells, 4);
      EXPECT_EQ(p->ne[Hex08], 4);
      EXPECT_EQ(Loaded_zone, 1);
      // i step 2 over zone 1: planes 0, 2, 3 -> a node map into the zone.
      ASSERT_EQ(create(2, {1, 4, 2, 1, 3, 1, 1, 2, 1}, {1}, 2), 0);
      p = part(2);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->nnode, 3 * 3 * 2);
      ASSERT_EQ(p->node_map_flag, 1);
      const int planes[3] = {0, 2, 3};
      for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) {
            int pn = (k * 3 + j) * 3 + i + 1;
            int f = (3 * k + j) * 4 + planes[i] + 1;
            EXPECT_EQ(p->fnode_map[pn], f);
            EXPECT_EQ(p->coords[0][pn], z1.x[f - 1]);
            EXPECT_EQ(p->coords[2][pn], z1.z[f - 1]);
          }
      EXPECT_EQ(Loaded_zone, 0);
    }
}

TEST_F(Plot3dParts, CellTypesAndThePlanarFlag) {
  struct Case {
    int dims;
    std::vector<int> ranges;
    int cell_type, zone_cell_type, ncells;
  };
  const Case cases[] = {
      {2, {1, 4, 1, 1, 3, 1, 1, 1, 1}, Qua04, Qua04, 6},
      {1, {1, 4, 1, 1, 1, 1, 1, 1, 1}, Bar02, Bar02, 3},
      {3, {1, 4, 1, 1, 3, 1, 2, 2, 1}, Qua04, Hex08, 6},  // one k plane of a volume zone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dims);
    clear_parts();
    P3dZone z = make_p3d_zone(4, c.dims > 1 ? 3 : 1, c.dims > 2 ? 2 : 1);
    read(layout(P3dForm::CBinary, c.dims, false, {z}));
    ASSERT_EQ(create(3, c.ranges, {1}, 2), 0);
    PART* p = part(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cell_type, c.cell_type);
    EXPECT_EQ(p->ncells, c.ncells);
    EXPECT_EQ(Zone_cell_type[0], c.zone_cell_type);
    if (c.dims < 3) {
      // the missing coordinates are 0 and a part in one plane keeps the model planar
      for (int n = 1; n <= p->nnode; ++n) {
        EXPECT_EQ(p->coords[2][n], 0.0f);
        if (c.dims == 1) {
          EXPECT_EQ(p->coords[1][n], 0.0f);
        }
      }
      EXPECT_EQ(Zomp2d, 1);
    }
  }
  // Node and cell counts of the zones: a volume zone with J = 1 has I x K nodes and no cells, one
  // with K = 1 is a surface; a surface setting with J = 1 is a line.
  clear_parts();
  read(layout(P3dForm::CBinary, 3, false, {make_p3d_zone(4, 1, 3), make_p3d_zone(3, 3, 1), make_p3d_zone(5, 1, 1)}));
  EXPECT_EQ(std::vector<int>(NNsize, NNsize + 3), (std::vector<int>{12, 9, 5}));
  EXPECT_EQ(std::vector<int>(Zone_ncells, Zone_ncells + 3), (std::vector<int>{0, 4, 4}));
  read(layout(P3dForm::CBinary, 2, false, {make_p3d_zone(4, 1, 1)}));
  EXPECT_EQ(NNsize[0], 4);
  EXPECT_EQ(Zone_ncells[0], 3);
  // A zone with two k planes is not planar.
  clear_parts();
  read(layout(P3dForm::CBinary, 3, false, {make_p3d_zone(2, 2, 2)}));
  ASSERT_EQ(create(4, {1, 2, 1, 1, 2, 1, 1, 2, 1}, {1}, 2), 0);
  EXPECT_EQ(Zomp2d, 0);
}

TEST_F(Plot3dParts, IblankOptionsSetNodeIdsAndCellStates) {
  // 3 x 3 x 3 nodes, 8 cells; only node 1 is blanked, so only cell 0 has a blanked corner.
  std::vector<int32_t> ib(27, 1);
  ib[0] = 0;
  P3dZone z = make_p3d_zone(3, 3, 3);
  z.iblank = ib;
  struct Case {
    int option;
    int hidden_cells;       // cells with state 0
    bool node1_kept, others_kept;
  };
  const Case cases[] = {{2, 0, true, true}, {1, 1, false, true}, {0, 7, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    clear_parts();
    read(layout(P3dForm::Fortran, 3, false, {z}, true));
    ASSERT_EQ(create(5, {1, 3, 1, 1, 3, 1, 1, 3, 1}, {1}, c.option), 0);
    PART* p = part(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->structure, 2);
    EXPECT_EQ(p->iblank_sel, c.option);
    EXPECT_EQ(p->nodeid[1] != -1, c.node1_kept);
    EXPECT_EQ(p->nodeid[14] != -1, c.others_kept);
    int hidden = 0;
    for (int e = 0; e < p->ncells; ++e) {
      bool h = cell_state(p->iblank, e) == CELL_HIDDEN;
      hidden += h;
      EXPECT_EQ(p->eleid[Hex08][e] == -1, h) << e;
      if (c.option == 2) {
        EXPECT_EQ(cell_state(p->iblank, e), CELL_PLAIN);
      }
    }
    EXPECT_EQ(hidden, c.hidden_cells);
    EXPECT_EQ(p->nshown, 8 - c.hidden_cells);
    // option 1 hides the cell with the blanked corner, option 0 shows only that one
    if (c.option == 1) {
      EXPECT_EQ(cell_state(p->iblank, 0), CELL_HIDDEN);
    } else if (c.option == 0) {
      EXPECT_EQ(cell_state(p->iblank, 0), CELL_PLAIN);
    }
  }
}

TEST_F(Plot3dParts, LoadedZoneMarkRebuildAndFailingLoads) {
  P3dZone z1 = make_p3d_zone(3, 2, 2), z2 = make_p3d_zone(2, 2, 2, 5.0f);
  read(layout(P3dForm::CBinary, 3, false, {z1, z2}));
  ASSERT_EQ(create(6, {1, 2, 1, 1, 2, 1, 1, 2, 1}, {2}, 2), 0);
  EXPECT_EQ(Loaded_zone, 1);
  // A new "read geom" forgets the step and the scratch content.
  Grid_step = 4;
  read(layout(P3dForm::CBinary, 3, false, {z1, z2}));
  EXPECT_EQ(Grid_step, -1);
  EXPECT_EQ(Loaded_zone, -1);
  // Rebuilding keeps the slot, the number and the description.
  int slot = Part_cross[6];
  ASSERT_EQ(build_plot3d_zone_part(6, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0), 0);
  EXPECT_EQ(Part_cross[6], slot);
  EXPECT_EQ(part(6)->nnode, 4);
  EXPECT_STREQ(part(6)->description, "block 2");
  stop_plot3d_parts();
  EXPECT_EQ(Loaded_zone, -1);
  // The grid shrinks on disk after the scan: the build fails and no part is left. (The zone is
  // larger than the stream's buffer, so the load reads the file again.)
  P3dZone big = make_p3d_zone(20, 20, 20);
  read(layout(P3dForm::CBinary, 3, false, {z1, big}));
  std::string full = write_plot3d_grid(layout(P3dForm::CBinary, 3, false, {z1, big}));
  ASSERT_EQ(truncate((dir_ + "/grid.xyz").c_str(), static_cast<off_t>(full.size() - 8)), 0);
  // (the open grid file sees the same, now shorter, file)
  EXPECT_EQ(create(7, {1, 20, 1, 1, 20, 1, 1, 20, 1}, {2}, 2), 1);
  EXPECT_EQ(part(7), nullptr);
  EXPECT_EQ(Loaded_zone, -1);
}

TEST_F(Plot3dParts, AllocationFailuresAnywhereInReadAndBuild) {
  P3dGridLayout g = layout(P3dForm::CBinary, 3, false, {make_p3d_zone(3, 2, 2), make_p3d_zone(2, 2, 2)}, true);
  for (auto& z : g.zones) z.iblank.assign(static_cast<size_t>(z.i * z.j * z.k), 1);
  write_file(dir_ + "/grid.xyz", write_plot3d_grid(g));
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    clear_parts();
    Num_zones = 0;
    LinkPair link;
    link.send_ints({1, 1, 1, 2});
    Cx_alloc_fail_after = n;
    int status = readplot3d_geom("grid.xyz");
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_EQ(link.recv_int(), 0);
    int zones = link.recv_int();
    EXPECT_EQ(zones, status == 0 ? 2 : zones);
    for (int v = 0; v < 4 * zones; ++v) link.recv_int();
    if (status == 0) {
      int r = build_plot3d_zone_part(11, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1);
      EXPECT_TRUE(r == 0 || r == 1);
      EXPECT_EQ(part(11) != nullptr, r == 0);
    }
    Cx_alloc_fail_after = 0;
    Cx_err = 0;
  }
}

TEST_F(Plot3dParts, ChangingGridNeedsADefinedStep) {
  reset_time_state();
  Data_format = 1;
  P3dZone z = make_p3d_zone(3, 2, 2);
  read(layout(P3dForm::Fortran, 3, false, {z}));
  Geom_change = 1;
  // No current step: error 14 and no part.
  set_tspan_cur_step(0, 0, Undef_value);
  EXPECT_EQ(create(9, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}, 2), 1);
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  EXPECT_EQ(part(9), nullptr);
  Cx_err = 0;
  // Step 0: the step's grid file is opened and the part built from it.
  set_tspan_cur_step(0, 0, 0.0f);
  EXPECT_EQ(create(9, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}, 2), 0);
  EXPECT_EQ(Grid_step, 0);
  ASSERT_NE(part(9), nullptr);
  EXPECT_EQ(part(9)->coords[0][3], z.x[2]);
  EXPECT_FLOAT_EQ(part(9)->geom_step, 0.0f);
  Geom_change = 0;
}

TEST_F(Plot3dParts, SelectionsExtentsAndFileLines) {
  // Zones 3 and 1: only zone 3 is built, both are selected.
  P3dZone a = make_p3d_zone(2, 2, 2), b = make_p3d_zone(3, 2, 2, 4.0f), c = make_p3d_zone(2, 3, 2, 9.0f);
  ASSERT_EQ(read(layout(P3dForm::Ascii, 3, false, {a, b, c})), 3);
  ASSERT_EQ(create(8, {1, 2, 1, 1, 3, 1, 1, 2, 1}, {3, 1}, 2), 0);
  EXPECT_STREQ(part(8)->description, "block 3");
  EXPECT_EQ(Numparts, 1);
  EXPECT_EQ(Zone_selected[0], 1);
  EXPECT_EQ(Zone_selected[1], 0);
  EXPECT_EQ(Zone_selected[2], 1);
  EXPECT_EQ(Num_selected_zones, 2);
  // the scan's extents over all zones
  EXPECT_FLOAT_EQ(EXmin, 0.125f);
  EXPECT_FLOAT_EQ(EXmax, 9.0f + 1.5f + 0.125f);
  EXPECT_FLOAT_EQ(EZmax, 3.5f);
  // the grid's file record: the zone count, then one line of sizes per zone
  ASSERT_GE(Num_q_files, 1);
  EXPECT_STREQ(Q_files[0].path, "grid.xyz");
  ASSERT_EQ(Q_files[0].num_desc, 4);
  EXPECT_STREQ(Q_files[0].desc[0], "3");
  EXPECT_STREQ(Q_files[0].desc[2], "3 2 2");
  EXPECT_EQ(Number_bnodes, 8 + 12 + 12);
  EXPECT_EQ(Tot_num_elements, 1 + 2 + 2);
  EXPECT_STREQ(Elem_desc[0], "Original cells");
  EXPECT_EQ(Pbuild[2].count[0], 3);
  EXPECT_EQ(Pbuild[2].kind, 1);
  EXPECT_EQ(Pbuild[2].iblank, 3);
  // A one-dimensional file leaves the y and z extents alone.
  EYmin = -7.0f, EYmax = 7.0f, EZmin = -8.0f, EZmax = 8.0f;
  read(layout(P3dForm::CBinary, 1, false, {make_p3d_zone(5, 1, 1, 2.0f)}));
  EXPECT_FLOAT_EQ(EXmin, 2.125f);
  EXPECT_FLOAT_EQ(EXmax, 2.0f + 6.0f + 0.125f);
  EXPECT_FLOAT_EQ(EYmin, -7.0f);
  EXPECT_FLOAT_EQ(EZmax, 8.0f);
}

}  // namespace
