// Part builder over generated geometry files: local node lists, ids, block sub-ranges, iblanking
// and the failures of bad connectivity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"
#include "model/part.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/threads.h"

using namespace corvexa_test;

namespace {

// The ways a geometry file is written for these tests. The first two differ only in their line
// ends and so print the same storage number in a trace.
const WriteOptions kStorages[] = {
    WriteOptions{}, WriteOptions{.crlf = true}, WriteOptions{.storage = Storage::CBinary},
    WriteOptions{.storage = Storage::FortranBinary}};

// Six nodes; part 5 uses nodes 4, 5, 6 only, part 9 nodes 1, 2, 6.
GeomModel six_node_model(const std::string& node_mode, const std::string& elem_mode) {
  GeomModel m;
  m.node_mode = node_mode;
  m.element_mode = elem_mode;
  // The ids are 100 above the node numbers, so an id taken for a number, or the reverse, cannot
  // pass unnoticed.
  m.node_ids = {101, 102, 103, 104, 105, 106};
  for (int n = 1; n <= 6; ++n) {
    m.xyz.push_back(static_cast<float>(n));
    m.xyz.push_back(static_cast<float>(10 * n));
    m.xyz.push_back(0.0f);
  }
  // With "ignore" the file still holds ids and its elements still name nodes by them. The mode
  // only means that the built part carries no id array.
  bool ids = node_mode == "given" || node_mode == "ignore";
  auto node = [ids](int n) { return ids ? 100 + n : n; };
  GeomPart a;
  a.label = 5;
  // The blanks around the text are there to be trimmed by the builder.
  a.desc = "  tri part  ";
  // The corners are listed out of order, so that numbering local nodes by first appearance would
  // give another result than numbering them by their global order.
  a.sections = {ElemSection{"tria3", 3, {71}, {node(6), node(4), node(5)}}};
  GeomPart b;
  b.label = 9;
  b.desc = "bars";
  // Node 6 is shared with the other part and is local node 3 in both. The bars precede the point
  // in the file, while assigned element numbers follow the type order, which puts the point first.
  b.sections = {ElemSection{"bar2", 2, {81, 82}, {node(1), node(2), node(2), node(6)}},
                ElemSection{"point", 1, {83}, {node(6)}}};
  m.parts = {a, b};
  return m;
}

// A test writes a model with open(), which also runs the summary, and then builds parts from the
// open stream with build() or build_block(). The builder leaves its results in global tables
// (Parts, Part_cross, the node list), so both ends of a test clear them.
class Build : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("geombuild");
    // The summary is given the bare name b.geo and looks for it under Data_path, while the handle
    // for the builder is opened by its full path.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    SwapBytes = 1;
    Geom_change = 0;
    Cx_err = 0;  // the dispatcher clears it before each command; a failing case leaves it set
    clear_parts();
  }
  void TearDown() override {
    if (fp_) fclose(fp_);
    clear_parts();
    stop_corvexa_parts();
  }
  // Deletes from the last slot down until the table is empty. Numparts is read again each time,
  // because deleting a part changes it.
  void clear_parts() {
    while (Numparts > 0) {
      PART* p = Parts[Numparts - 1];
      delete_part(p ? p->gui_part_num : -1, nullptr);
      // If the last slot still holds the same part, the deletion did nothing, and going on would
      // loop forever.
      if (Numparts > 0 && Parts[Numparts - 1] == p) break;
    }
    // -1 means that no part holds the client number. part() relies on this to return null.
    for (int& s : Part_cross) s = -1;
  }
  // Summary of the file, then an open handle for the builder.
  void open(const GeomModel& m, const WriteOptions& o) {
    // Tests that loop over storages call open() repeatedly, so the handle of the previous file is
    // closed first.
    if (fp_) fclose(fp_);
    write_file(dir_ + "/b.geo", write_geometry(m, o));
    // Drops the node list kept from the previous file. Otherwise a build could take its
    // coordinates from there.
    stop_corvexa_parts();
    ASSERT_EQ(corvexa_geometry_summary("b.geo", 1, 0), 0);
    fp_ = fopen((dir_ + "/b.geo").c_str(), "rb");
    ASSERT_NE(fp_, nullptr);
    // The stream takes BinC as it stands after the summary, so it is made last. It reads through
    // fp_, which must stay open as long as the stream is in use.
    gs_ = std::make_unique<GeomStream>(fp_, BinC, true);
  }
  // m with one part, 3, of the given bars, summarised and open
  void open_bars(GeomModel* m, const ElemSection& bars_section, const WriteOptions& o) {
    // Any parts the model already had are replaced. The model's nodes and id modes stay as the
    // caller set them.
    GeomPart bars;
    bars.label = 3;
    bars.desc = "bars";
    bars.sections = {bars_section};
    m->parts = {bars};
    clear_parts();
    open(*m, o);
  }
  // part 3 built on a pool of `threads` (slices of at least min_per_thread), then on none again
  int build_bars_on_pool(int threads, int64_t min_per_thread) {
    // The slice minimum is a global, so it is kept here and put back after the build. Later tests
    // would otherwise split their work differently.
    const int64_t default_min = Geom_pool_min_per_thread;
    adjust_thread_pool(threads);
    if (threads) Geom_pool_min_per_thread = min_per_thread;
    const int rc = build({3});
    adjust_thread_pool(0);
    Geom_pool_min_per_thread = default_min;
    return rc;
  }
  // Each part asks for the client number equal to its file label. What it gets may differ if that
  // number is taken. The result is 0, or the error code when a part failed.
  int build(const std::vector<int>& labels) {
    BuildRequest r;
    r.ulabels = labels;
    r.uclients = labels;
    return create_corvexa_parts(r, 1, gs_.get(), 0);
  }
  // range0 holds first, last and step for i, then j, then k, with zero-based node planes. {0, 9,
  // 4, 1, 2, 1, 0, 0, 1} is i from 0 to 9 by 4, j from 1 to 2, and the single k plane.
  int build_block(int label, const std::vector<int>& range0, int sel) {
    BuildRequest r;
    r.slabels = {label};
    r.sclients = {label};
    // The request keeps one list per range value with an entry for each block part. With one part,
    // every list has one entry.
    for (int v = 0; v < IJK_RANGE_VALUES; ++v) r.ranges[v] = {range0[static_cast<size_t>(v)]};
    r.iblank_sel = {sel};
    return create_corvexa_parts(r, 1, gs_.get(), 0);
  }
  // Looks the part up by its client number, not by its label or slot, and gives null when no part
  // holds that number.
  PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }

  std::string dir_;
  FILE* fp_ = nullptr;
  std::unique_ptr<GeomStream> gs_;
};

}  // namespace

TEST_F(Build, UnstructuredPartsGetLocalNodesInEveryStorageAndIdMode) {
  struct Mode {
    const char* nodes;
    const char* elems;
  };
  const Mode modes[] = {{"off", "off"}, {"assign", "assign"}, {"given", "given"}, {"ignore", "ignore"},
                        {"given", "assign"}};
  for (const WriteOptions& o : kStorages) {
    for (const Mode& md : modes) {
      SCOPED_TRACE(std::string(md.nodes) + "/" + md.elems + " storage " + std::to_string(static_cast<int>(o.storage)) +
                   (o.crlf ? " crlf" : ""));
      // Client numbers 5 and 9 must be free again, or the parts of this round would get other
      // numbers and part(5) would not find them.
      clear_parts();
      open(six_node_model(md.nodes, md.elems), o);
      ASSERT_EQ(build({5, 9}), 0);
      ASSERT_EQ(Numparts, 2);
      PART* a = part(5);
      ASSERT_NE(a, nullptr);
      EXPECT_STREQ(a->description, "tri part");
      EXPECT_EQ(a->file_lab_num, 5);
      EXPECT_EQ(a->file_seq_num, 1);
      EXPECT_EQ(a->structure, 0);
      ASSERT_EQ(a->nnode, 3);
      // Elements are kept by type index. In these models 0 is the point, 1 the two-node bar and 3
      // the triangle.
      ASSERT_EQ(a->ne[3], 1);
      // global nodes 4, 5, 6 become local 1, 2, 3; the element (6, 4, 5) becomes (3, 1, 2)
      EXPECT_EQ(a->ele_con[3][0][0], 3);
      EXPECT_EQ(a->ele_con[3][0][1], 1);
      EXPECT_EQ(a->ele_con[3][0][2], 2);
      // fnode_map leads from a local node back to its global number. Local nodes count from 1, so
      // entries 1 to nnode are the ones in use.
      EXPECT_EQ(a->fnode_map[1], 4);
      EXPECT_EQ(a->fnode_map[3], 6);
      EXPECT_FLOAT_EQ(a->coords[0][1], 4.0f);
      // Local node 3 is global node 6, whose y is 10 * 6.
      EXPECT_FLOAT_EQ(a->coords[1][3], 60.0f);
      std::string nm = md.nodes, em = md.elems;
      if (nm == "given") {
        ASSERT_NE(a->nodeid, nullptr);
        EXPECT_EQ(a->nodeid[1], 104);
      } else if (nm == "assign") {
        ASSERT_NE(a->nodeid, nullptr);
        EXPECT_EQ(a->nodeid[1], 4);
      } else {
        EXPECT_EQ(a->nodeid, nullptr);
      }
      PART* b = part(9);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->nnode, 3);  // nodes 1, 2, 6
      // The second bar joins global nodes 2 and 6, which are local nodes 2 and 3.
      EXPECT_EQ(b->ele_con[1][1][1], 3);
      EXPECT_EQ(b->ele_con[0][0][0], 3);
      if (em == "given") {
        ASSERT_NE(b->eleid[1], nullptr);
        EXPECT_EQ(b->eleid[1][1], 82);
        EXPECT_EQ(b->eleid[0][0], 83);
      } else if (em == "assign") {
        // numbered over the part in type order: the point first, then the bars
        ASSERT_NE(b->eleid[0], nullptr);
        EXPECT_EQ(b->eleid[0][0], 1);
        EXPECT_EQ(b->eleid[1][0], 2);
        EXPECT_EQ(b->eleid[1][1], 3);
      } else {
        EXPECT_EQ(b->eleid[1], nullptr);
      }
    }
  }
}

// One bad reference costs only the part that holds it. The call reports error 5 but still builds
// the other part, so a caller cannot take a nonzero result to mean that nothing was built.
TEST_F(Build, BadNodeReferencesFailTheirPartOnly) {
  struct Case {
    const char* name;
    const char* mode;
    int bad;
  };
  const Case cases[] = {
      {"unknown_id", "given", 177},
      {"number_zero", "off", 0},
      {"number_beyond_list", "assign", 7},
      {"negative_number", "off", -2},
  };
  for (const WriteOptions& o : kStorages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      clear_parts();
      GeomModel m = six_node_model(c.mode, "off");
      // Only the second corner of part 5's triangle is changed. The other corners stay valid, so
      // the part has to be dropped on a single bad entry.
      m.parts[0].sections[0].conn[1] = c.bad;
      open(m, o);
      EXPECT_EQ(build({5, 9}), 5);
      EXPECT_EQ(Numparts, 1);
      EXPECT_EQ(part(5), nullptr);
      ASSERT_NE(part(9), nullptr);
      EXPECT_EQ(part(9)->nnode, 3);
    }
  }
}

TEST_F(Build, TakenClientNumbersMoveToTheFirstFreeOne) {
  GeomModel m = six_node_model("off", "off");
  m.parts[0].label = 3;
  open(m, WriteOptions{});
  ASSERT_EQ(build({3}), 0);  // client number 3 now in use
  ASSERT_EQ(build({3, 9}), 0);
  ASSERT_EQ(Numparts, 3);
  // Number 3 is held by the first build, so the second copy moves to 1, the lowest free number.
  // Its label stays 3, and part 9 gets the number it asked for.
  EXPECT_EQ(Parts[1]->gui_part_num, 1);
  EXPECT_EQ(Parts[1]->file_lab_num, 3);
  EXPECT_EQ(Parts[2]->gui_part_num, 9);
  EXPECT_EQ(Part_cross[1], 1);
}

// Until the client sends "use part numbers" every number counts as taken in the reservation
// table; the labels still name the parts, and a number a part holds is never handed out again.
TEST_F(Build, BeforeUsePartNumbersLabelsNameThePartsAndHeldNumbersStayTheirs) {
  // A zero entry marks the number as taken, so this puts the whole table into the state before the
  // client's message.
  for (int& n : Part_numbers_client) n = 0;
  open(six_node_model("off", "off"), WriteOptions{});
  ASSERT_EQ(build({5, 9}), 0);
  ASSERT_EQ(Numparts, 2);
  EXPECT_EQ(Parts[0]->gui_part_num, 5);
  EXPECT_EQ(Parts[1]->gui_part_num, 9);
  ASSERT_EQ(build({5}), 0);
  ASSERT_EQ(Numparts, 3);
  // Number 5 is held by the part in slot 0, so the search for a free number starts at the bottom
  // and ends at 1.
  EXPECT_EQ(Parts[2]->gui_part_num, 1);
  EXPECT_EQ(Part_cross[5], 0) << "the first part keeps its number";
  EXPECT_EQ(Part_cross[1], 2);
}

// The node list and its id lookup are loaded by the first build and kept until stop_corvexa_parts.
// Builds in between use what is in memory.
TEST_F(Build, SecondBuildOfASequenceReusesTheNodeList) {
  open(six_node_model("given", "off"), WriteOptions{.storage = Storage::CBinary});
  ASSERT_EQ(build({5}), 0);
  EXPECT_EQ(Gcoords_loaded, 1);
  EXPECT_EQ(Nid_hash_kept, 1);
  std::vector<float> before = Gcoords;
  Gcoords[3 * 5] = 99.0f;  // node 6 x: a reload would bring back 6
  ASSERT_EQ(build({9}), 0);
  // Local node 3 of part 9 is global node 6, the one whose x was just changed.
  EXPECT_FLOAT_EQ(part(9)->coords[0][3], 99.0f) << "taken from the kept list";
  stop_corvexa_parts();
  EXPECT_EQ(Gcoords_loaded, 0);
  ASSERT_EQ(build({9}), 0);
  // The earlier part still holds client number 9, so the new one has another number and is found
  // as the last slot instead.
  EXPECT_FLOAT_EQ(Parts[Numparts - 1]->coords[0][3], 6.0f) << "reloaded after stop";
}

namespace {

// One block of ni x nj x 1 nodes, x = i, y = j, optional iblanking.
GeomModel block_model(int ni, int nj, const std::vector<int>& iblank) {
  GeomModel m;
  m.node_mode = "assign";
  m.element_mode = "assign";
  GeomPart p;
  p.label = 4;
  p.desc = "grid";
  p.has_block = true;
  p.block.i = ni;
  p.block.j = nj;
  p.block.k = 1;
  // An empty list means a block without iblanking.
  p.block.iblanked = !iblank.empty();
  p.block.iblank = iblank;
  // i runs fastest, so node (i, j) has the number j * ni + i + 1, which the checks on node maps
  // and ids rely on.
  for (int j = 0; j < nj; ++j)
    for (int i = 0; i < ni; ++i) {
      p.block.x.push_back(static_cast<float>(i));
      // y rises by 10 a row, so row 1 lies at 10 and row 2 at 20.
      p.block.y.push_back(static_cast<float>(10 * j));
      p.block.z.push_back(0.0f);
    }
  m.parts = {p};
  return m;
}

}  // namespace

TEST_F(Build, BlockSubRangesWithSteps) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    clear_parts();
    open(block_model(10, 3, {}), o);
    // i 0..9 step 4 gives planes 0, 4, 8, 9; j 1..2
    ASSERT_EQ(build_block(4, {0, 9, 4, 1, 2, 1, 0, 0, 1}, 2), 0);
    PART* p = part(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->structure, 1);
    // The last plane is kept even where the step does not land on it: 0, 4 and 8 are followed by
    // 9, a shorter stride.
    EXPECT_EQ(p->ijk[0].count, 4);
    EXPECT_EQ(p->ijk[0].grid[3], 9);
    // Four i planes times two j planes. Local nodes run along i first, so node 4 is the end of the
    // first row and node 5 starts the second.
    ASSERT_EQ(p->nnode, 8);
    EXPECT_FLOAT_EQ(p->coords[0][2], 4.0f);
    EXPECT_FLOAT_EQ(p->coords[0][4], 9.0f);
    EXPECT_FLOAT_EQ(p->coords[1][1], 10.0f);
    EXPECT_FLOAT_EQ(p->coords[1][8], 20.0f);
    ASSERT_NE(p->fnode_map, nullptr);
    EXPECT_EQ(p->fnode_map[1], 11);  // block node (i 0, j 1)
    // The last node is (i 9, j 2), which is 2 * 10 + 9 + 1 in the whole block. Node ids keep the
    // numbering of the block, not that of the sub-range.
    EXPECT_EQ(p->nodeid[8], 30);
    EXPECT_EQ(p->cell_type, Qua04);
    // Cells lie between the chosen planes: 3 along i times 1 along j. Unlike the nodes, their ids
    // are numbered within the sub-range, so the last one is 3.
    EXPECT_EQ(p->ncells, 3);
    ASSERT_NE(p->eleid[Qua04], nullptr);
    EXPECT_EQ(p->eleid[Qua04][2], 3);

    clear_parts();
    ASSERT_EQ(build_block(4, {0, 9, 1, 0, 2, 1, 0, 0, 1}, 2), 0);
    EXPECT_EQ(part(4)->node_map_flag, 0) << "the full block needs no node map";
    EXPECT_EQ(part(4)->nnode, 30);

    clear_parts();
    // The ends 40 and 9 are cut to the last planes, 9 and 2, which gives the full 10 x 3 nodes.
    ASSERT_EQ(build_block(4, {0, 40, 1, 0, 9, 1, 0, 0, 1}, 2), 0) << "ranges beyond the block are kept inside it";
    EXPECT_EQ(part(4)->nnode, 30);
  }
}

TEST_F(Build, IblankedBlockCellStatesFollowTheSelection) {
  // 3 x 2 nodes; the left column blanked out: cell 0 has blanked corners, cell 1 is inside
  const std::vector<int> ib = {0, 1, 1, 0, 1, 1};
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    clear_parts();
    open(block_model(3, 2, ib), o);
    // The summary has to find the iblanking first, and the builder's choice of cells rests on it.
    // Entry 1 is the first part of the file.
    ASSERT_EQ(Pbuild[1].iblank, IBLANK_BOTH);
    ASSERT_EQ(build_block(4, {0, 2, 1, 0, 1, 1, 0, 0, 1}, 1), 0);
    PART* p = part(4);
    ASSERT_NE(p, nullptr);
    // Structure is 2 for a block with iblanking, 1 for a plain block and 0 for an unstructured
    // part.
    EXPECT_EQ(p->structure, 2);
    ASSERT_NE(p->iblank, nullptr);
    EXPECT_EQ(p->iblank[1].value, 0);
    EXPECT_EQ(p->iblank[2].value, 1);
    EXPECT_EQ(p->nodeid[1], -1) << "a node the selection hides";
    EXPECT_EQ(p->nodeid[2], 2);
    // Hidden cells still count in ncells. The selection shows in the cell states, where 2 marks a
    // cell that is shown.
    EXPECT_EQ(p->ncells, 2);
    EXPECT_EQ(cell_state(p->iblank, 1), 2);
    EXPECT_NE(cell_state(p->iblank, 0), 2);

    clear_parts();
    ASSERT_EQ(build_block(4, {0, 2, 1, 0, 1, 1, 0, 0, 1}, 2), 0);
    EXPECT_EQ(cell_state(part(4)->iblank, 0), 2) << "selection 2 shows every cell";
    // Under selection 2 node 1 keeps its id, although its iblank value in the file is 0.
    EXPECT_EQ(part(4)->nodeid[1], 1);
  }
}

TEST_F(Build, PartNumberKinds) {
  open(six_node_model("off", "off"), WriteOptions{});
  // The slots follow the order of the request: label 9 in slot 0, then label 5 in slots 1 and 2.
  // The second copy cannot have client number 5 as well.
  ASSERT_EQ(build({9, 5, 5}), 0);  // label 5 built twice
  ASSERT_EQ(Numparts, 3);
  int second = Parts[2]->gui_part_num;
  EXPECT_NE(second, 5);
  for (const char* k : {"internal_num", "file_lab_num", "file_seq_num"})
    EXPECT_EQ(convert_part_num("gui_part_num", 0, k), -1) << k;
  // Both slots 1 and 2 carry label 5, and the search stops at the first.
  EXPECT_EQ(convert_part_num("file_lab_num", 5, "internal_num"), 1) << "the lower slot";
  EXPECT_EQ(convert_part_num("file_lab_num", 5, "gui_part_num"), 5);
  EXPECT_EQ(convert_part_num("gui_part_num", second, "file_lab_num"), 5);
  EXPECT_EQ(convert_part_num("gui_part_num", second, "file_seq_num"), 1);
  EXPECT_EQ(convert_part_num("internal_num", 0, "gui_part_num"), 9);
  EXPECT_EQ(convert_part_num("file_seq_num", 2, "file_lab_num"), 9);
  // The file has only two parts, so sequence number 3 gives -1, however many parts were built.
  EXPECT_EQ(convert_part_num("file_seq_num", 3, "file_lab_num"), -1);
  EXPECT_EQ(convert_part_num("file_seq_num", 2, "internal_num"), 0);
  // A label within the file's range that no part uses gives 0, whereas one above the largest gives
  // -1. A caller has to treat both as not found.
  EXPECT_EQ(convert_part_num("file_lab_num", 7, "file_seq_num"), 0) << "no part with that label in the file";
  EXPECT_EQ(convert_part_num("file_lab_num", 10, "file_seq_num"), -1) << "above the largest label";
  // Converting a kind to itself is refused, even for a label that exists.
  EXPECT_EQ(convert_part_num("file_lab_num", 5, "file_lab_num"), -1);
  EXPECT_EQ(convert_part_num("part", 5, "internal_num"), -1);
}

TEST_F(Build, GeometryArchiveSectionRoundTrip) {
  GeomModel m = six_node_model("off", "off");
  GeomPart extra = m.parts[0];
  extra.label = 12;
  m.parts.push_back(extra);
  open(m, WriteOptions{});
  // The copied triangle part makes three parts in the file, while only one of them is built.
  ASSERT_EQ(Numparts_available, 3);
  ASSERT_EQ(build({5}), 0);
  EXPECT_EQ(Gcoords_loaded, 1);
  // Copied before saving, to compare with what the restore brings back.
  std::vector<int32_t> ptrs(Geom_ptrs, Geom_ptrs + 4);
  std::string path = dir_ + "/section.bin";
  FILE* f = fopen(path.c_str(), "wb");
  // Mode 0 writes the section and mode 2 reads it back. The result is 1 on success and -1 when the
  // data cannot be read in full.
  ASSERT_EQ(geom_bkup(f, 0), 1);
  fclose(f);
  EXPECT_EQ(read_file(path).size(), 32u);
  EXPECT_EQ(Gcoords_loaded, 0) << "saving ends the build sequence";
  // Spoils the values in memory, so the checks after the restore can only pass on what came from
  // the file.
  Geom_ptrs[2] = -1;
  Ptrs_time = 5.0f;
  f = fopen(path.c_str(), "rb");
  ASSERT_EQ(geom_bkup(f, 2), 1);
  fclose(f);
  EXPECT_EQ(std::vector<int32_t>(Geom_ptrs, Geom_ptrs + 4), ptrs);
  EXPECT_FLOAT_EQ(Ptrs_time, 0.0f);
  // a truncated section fails
  write_file(path, read_file(path).substr(0, 20));
  // The file now ends after 20 of its 32 bytes, so the read runs out partway through.
  f = fopen(path.c_str(), "rb");
  EXPECT_EQ(geom_bkup(f, 2), -1);
  fclose(f);

  Data_format = 1;
  f = fopen(path.c_str(), "wb");
  // Saving succeeds but writes nothing when the data format is not the one this section belongs
  // to.
  EXPECT_EQ(geom_bkup(f, 0), 1);
  fclose(f);
  EXPECT_EQ(read_file(path).size(), 0u) << "other formats write an empty section";
  Data_format = 10;
}

TEST_F(Build, NodeListThatCannotBeLoadedFailsThePartsThatNeedIt) {
  // the step's file announces more nodes than it holds: the list is not loaded, and the parts
  // that take their coordinates from it fail instead of reading an empty list
  open(six_node_model("assign", "assign"), WriteOptions{.storage = Storage::CBinary});
  std::string bytes = write_geometry(six_node_model("assign", "assign"), WriteOptions{.storage = Storage::CBinary});
  // In C binary the line "coordinates" is a record of 80 characters, and the node count follows it
  // directly.
  size_t count = bytes.find("coordinates") + 80;
  const unsigned char big[4] = {0x00, 0x0F, 0x42, 0x40};  // 1000000, stored big-endian
  memcpy(&bytes[count], big, 4);
  write_file(dir_ + "/other.geo", bytes);
  FILE* f = fopen((dir_ + "/other.geo").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The summary was made from the intact b.geo, so the false count is first met when the builder
  // loads the node list.
  GeomStream other(f, BinC, true);
  BuildRequest r;
  r.ulabels = r.uclients = {5, 9};
  EXPECT_EQ(create_corvexa_parts(r, 1, &other, 0), 5);
  EXPECT_EQ(Numparts, 0) << "no part is left half built";
  fclose(f);
  // the intact file still builds
  EXPECT_EQ(build({5, 9}), 0);
  EXPECT_EQ(Numparts, 2);
}

TEST_F(Build, BlockReadsAnnounceTheirBlock) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    clear_parts();
    // full first lines, which CR-LF files need to be measured right
    open(model_blocks({{}, {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}}), o);
    // Both builds are captured together, so the order of the two announcements is checked as well
    // as their number.
    testing::internal::CaptureStdout();
    int rc1 = build_block(1, {0, 6, 1, 0, 0, 1, 0, 0, 1}, 2);
    int rc2 = build_block(2, {0, 11, 1, 0, 0, 1, 0, 0, 1}, 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
    // once per block read, not once per coordinate component
    EXPECT_EQ(out, "<Reading block, 7 x 1 x 1>\n<Reading iblanked block, 12 x 1 x 1>\n");
  }
}

namespace {

// The block model with every x moved by dx: the same file size, other values.
GeomModel shifted_block_model(int ni, int nj, const std::vector<int>& iblank, float dx) {
  // A changed value takes the same room in a binary file, so only the contents and the
  // modification time can tell the two files apart.
  GeomModel m = block_model(ni, nj, iblank);
  for (float& x : m.parts[0].block.x) x += dx;
  return m;
}

struct HeldBlockCase {
  const char* name;
  WriteOptions options;
  std::vector<int> iblank;
  bool rewritten;  // the file changes between the summary and the build
};

}  // namespace

// A build of a whole binary block takes the coordinates the summary read, announced as a read,
// and gives what a read of the file gives; once taken, or when the file was rewritten after the
// summary (same size, new values, its modification time moved on), the block is read again.
TEST_F(Build, WholeBlockTakesTheSummarysReadUnlessTheFileChanged) {
  // One value for each of the 4 x 3 nodes, in file order with i fastest.
  const std::vector<int> ib = {1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1};
  const HeldBlockCase cases[] = {
      {"c binary", WriteOptions{.storage = Storage::CBinary}, {}, false},
      {"fortran binary", WriteOptions{.storage = Storage::FortranBinary}, {}, false},
      {"c binary, iblanked", WriteOptions{.storage = Storage::CBinary}, ib, false},
      {"c binary, rewritten", WriteOptions{.storage = Storage::CBinary}, {}, true},
      {"fortran binary, iblanked, rewritten", WriteOptions{.storage = Storage::FortranBinary}, ib, true},
  };
  const int whole[IJK_RANGE_VALUES] = {0, 3, 1, 0, 2, 1, 0, 0, 1};
  const std::vector<int> range(whole, whole + IJK_RANGE_VALUES);
  for (const HeldBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_parts();
    open(block_model(4, 3, c.iblank), c.options);
    // Makes sure the summary did keep the block of 12 nodes. Without this the test could pass with
    // every build simply reading the file.
    ASSERT_TRUE(held_block_for(gs_.get(), 1, 12));
    const float dx = c.rewritten ? 100.0f : 0.0f;
    if (c.rewritten) {
      const std::string path = dir_ + "/b.geo";
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      const std::string bytes = write_geometry(shifted_block_model(4, 3, c.iblank, dx), c.options);
      // With another size the change would be noticed by the size alone, and the modification time
      // would go untested.
      ASSERT_EQ(static_cast<off_t>(bytes.size()), st.st_size);
      write_file(path, bytes);
      // A rewrite right after the summary may fall within the resolution of the file clock and
      // leave the same time, so the time is moved on by 5 seconds. The access time stays as it
      // was.
      const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      EXPECT_FALSE(held_block_for(gs_.get(), 1, 12)) << "the changed file does not match what was read";
    }
    // The first round takes the held coordinates if the file is unchanged. The second finds them
    // gone and reads the file, and must give the same part and the same announcement.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first build" : "second build");
      clear_parts();
      testing::internal::CaptureStdout();
      const int rc = build_block(4, range, 2);
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(out, c.iblank.empty() ? "<Reading block, 4 x 3 x 1>\n" : "<Reading iblanked block, 4 x 3 x 1>\n");
      EXPECT_FALSE(held_block_for(gs_.get(), 1, 12)) << "taken by the first build";
      PART* p = part(4);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->nnode, 12);
      for (int v = 1; v <= 12; ++v) {
        const int i = (v - 1) % 4, j = (v - 1) / 4;
        // In the rewritten cases dx is 100, so coordinates left over from the summary would be off
        // by that much.
        EXPECT_EQ(p->coords[0][v], static_cast<float>(i) + dx) << v;
        EXPECT_EQ(p->coords[1][v], static_cast<float>(10 * j)) << v;
        EXPECT_EQ(p->coords[2][v], 0.0f) << v;
        EXPECT_EQ(p->nodeid[v], v);
        if (!c.iblank.empty()) {
          // Selection 2 shows all cells, yet the node values are kept as the file has them.
          EXPECT_EQ(p->iblank[v].value, c.iblank[static_cast<size_t>(v - 1)]) << v;
        }
      }
      // Nodes count from 1. Entry 0 belongs to no node and has to be zero, not left unset.
      EXPECT_EQ(p->coords[0][0], 0.0f);
      EXPECT_EQ(p->node_map_flag, 0);
    }
  }
}

// A file cut short after the summary: the rows its sections no longer fill are taken as node 0,
// whatever the heap held there, so the part fails on the first of them.
TEST_F(Build, RowsAFileNoLongerHoldsFailTheirPartAsNodeZero) {
  constexpr int kListed = 40, kLeft = 30;
  // Replaces the triangle of part 5 by the given number of equal triangles. All of them are valid,
  // so the only rows that can fail are those the shorter file lacks.
  auto model = [](int tris) {
    GeomModel m = six_node_model("off", "off");
    ElemSection& s = m.parts[0].sections[0];
    s.ids.assign(static_cast<size_t>(tris), 71);
    s.conn.clear();
    for (int e = 0; e < tris; ++e) s.conn.insert(s.conn.end(), {6, 4, 5});
    return m;
  };
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    clear_parts();
    open(model(kListed), o);
    // The summary counted 40 triangles and the file now holds 30, so the builder still sets up
    // room for 40.
    write_file(dir_ + "/b.geo", write_geometry(model(kLeft), o));
    fclose(fp_);
    fp_ = fopen((dir_ + "/b.geo").c_str(), "rb");
    ASSERT_NE(fp_, nullptr);
    // The old stream belongs to the handle just closed, so it is replaced before anything is read.
    gs_ = std::make_unique<GeomStream>(fp_, BinC, true);
    // blocks of the connectivity's size left dirty on the heap
    for (int k = 0; k < 4; ++k) {
      void* q = malloc(sizeof(int32_t) * 3 * kListed);
      ASSERT_NE(q, nullptr);
      // Four bytes of 0x03 make a number far beyond the six nodes. Rows that kept the old contents
      // would fail with that number and not with node 0.
      memset(q, 0x03, sizeof(int32_t) * 3 * kListed);
      free(q);
    }
    testing::internal::CaptureStdout();
    const int rc = build({5});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(part(5), nullptr);
    EXPECT_NE(out.find("*** node: 0 is not in the node list (1 to 6) ****"), std::string::npos) << out;
    // Elements 1 to 30 were read, so the first missing row is element 31 and its first corner is
    // the one reported.
    EXPECT_NE(out.find("in location 1 of internal element number: 31\n"), std::string::npos) << out;
  }
}

TEST_F(Build, NodeIdsGoToTheirFirstNodeWithAnyPool) {
  // 24 nodes in a line, bars between neighbours; one node repeats the id of node 3, so the bars
  // that name it take node 3 and the repeating node drops out of the part
  constexpr int kNodes = 24;
  struct Case {
    const char* name;
    int threads;
    int64_t min_per_thread;  // 0: the default
    int id_step;             // 2: ids close enough for the direct table; 1000: the hash map
    int repeat;              // the node with the id of node 3
  };
  // The repeating node 20 comes long after node 3 and is likely to be met by another thread, while
  // node 5 lies close behind it: 24 nodes split evenly over 4 threads are 6 each, with 3 and 5 in
  // the first slice. In both cases the lowest node has to win.
  const Case cases[] = {{"direct, no pool", 0, 0, 2, 20},
                        {"direct, 3 threads", 3, 2, 2, 20},
                        {"direct, 4 threads", 4, 1, 2, 20},
                        {"direct, 4 threads, repeat in the same slice", 4, 1, 2, 5},
                        {"hash, 4 threads", 4, 1, 1000, 20}};
  const int64_t default_min = Geom_pool_min_per_thread;
  for (const WriteOptions& o : kStorages)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", storage " + std::to_string(static_cast<int>(o.storage)));
      GeomModel m;
      m.node_mode = "given";
      m.element_mode = "off";
      // With step 2 node 3 has id 7 + 2 * 3 = 13, and so has the repeating node. Step 1000 spreads
      // the ids far apart.
      auto id_of = [&c](int n) { return 7 + c.id_step * (n == c.repeat ? 3 : n); };
      for (int n = 1; n <= kNodes; ++n) {
        m.node_ids.push_back(id_of(n));
        m.xyz.insert(m.xyz.end(), {static_cast<float>(n), 0.5f * static_cast<float>(n), 0.0f});
      }
      GeomPart bars;
      bars.label = 3;
      bars.desc = "bars";
      ElemSection sec{"bar2", 2, {}, {}};
      for (int n = 1; n < kNodes; ++n) sec.conn.insert(sec.conn.end(), {id_of(n), id_of(n + 1)});
      bars.sections = {sec};
      m.parts = {bars};
      clear_parts();
      // The pool is set before open(), so the summary runs on it too and not only the build.
      adjust_thread_pool(c.threads);
      Geom_pool_min_per_thread = c.min_per_thread ? c.min_per_thread : default_min;
      open(m, o);
      const int rc = build({3});
      adjust_thread_pool(0);
      Geom_pool_min_per_thread = default_min;
      ASSERT_EQ(rc, 0);
      PART* p = part(3);
      ASSERT_NE(p, nullptr);
      // No element leads to the repeating node any more, since its id means node 3, so one of the
      // 24 nodes is left out.
      ASSERT_EQ(p->nnode, kNodes - 1);
      ASSERT_EQ(p->ne[1], kNodes - 1);
      ASSERT_NE(p->nodeid, nullptr);
      for (int e = 0; e < kNodes - 1; ++e)
        for (int k = 0; k < 2; ++k) {
          const int named = e + 1 + k;
          // The bars before and after the repeating node name it by id 13, so that corner must
          // come out as global node 3, with node 3's id and coordinates.
          const int global = named == c.repeat ? 3 : named;
          const int local = p->ele_con[1][e][k];
          ASSERT_GE(local, 1);
          ASSERT_LE(local, p->nnode);
          EXPECT_EQ(p->fnode_map[local], global) << "element " << e + 1 << " corner " << k + 1;
          EXPECT_EQ(p->nodeid[local], id_of(global));
          EXPECT_EQ(p->coords[0][local], static_cast<float>(global));
        }
    }
}

TEST(NodeLists, ListsOfAFewHugePagesLieOnWholeOnesOfTheirOwn) {
  // Whole huge pages are 2 MB. At four bytes an entry, 524288 entries fill exactly one.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  struct Case {
    size_t entries;
    // 1000001 entries take 4000004 bytes, and two pages hold 4194304, so under a twentieth is
    // lost. 600000 entries would also need two pages but fill little more than half of them.
    bool own_pages;  // rounding up to whole huge pages wastes at most an eighth
  };
  const Case cases[] = {{3000000, true}, {1000001, true}, {524288, true}, {600000, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    CoordList xyz;
    IdList ids;
    xyz.reserve(c.entries);
    ids.reserve(c.entries);
    // For the other sizes the address is left unchecked, since an ordinary block may happen to
    // start on such a boundary.
    if (c.own_pages) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(xyz.data()) % kHuge, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(ids.data()) % kHuge, 0u);
    }
    // the whole list is there to be written, and grows as any list does
    xyz.resize(c.entries);
    ids.resize(c.entries);
    xyz.front() = 1.0f;
    xyz.back() = 2.0f;
    ids.back() = 7;
    // Growing past the reserved room may move the list, and the values written before must move
    // with it.
    xyz.push_back(3.0f);
    EXPECT_EQ(xyz[c.entries - 1], 2.0f);
    EXPECT_EQ(xyz.front(), 1.0f);
    EXPECT_EQ(ids.back(), 7);
  }
}

TEST_F(Build, NodeIdsOfOneStepFindTheirNodesAndFailOnTheFirstIdWithout) {
  // a chain of bars over ids first, first + step, ...; long enough that a read on one thread
  // goes in more than one piece. Up to two entries are replaced by ids no node holds.
  constexpr int kNodes = 40001;
  constexpr int kLong = 2 * (kNodes - 1);  // entries of the connectivity
  struct Miss {
    int64_t at;  // entry of the connectivity, -1 none
    // For evenly spaced ids a node follows from (id - first) / step, and an id is valid only if
    // that division leaves no remainder and lands within the list. The replaced ids break one
    // condition each: with first 7 and step 6, id 10 is off by 3 and id 11 by 4, neither a
    // multiple of 6.
    int32_t id;
  };
  struct Case {
    const char* name;
    int32_t first;
    int32_t step;
    int threads;
    Miss miss[2];
    bool binary_only = false;  // ids wider than a text file's fields
    int bend = 0;              // from this node on the ids are one higher: no longer one step
  };
  // With ids this high, the distance down to INT32_MIN does not fit in 32 bits, and a wrapped
  // difference could pass for a valid one.
  const int32_t top3 = INT32_MAX - 3 * (kNodes - 1);  // the last id is INT32_MAX
  const Case cases[] = {
      {"1..n", 1, 1, 0, {{-1, 0}, {-1, 0}}},
      {"step 3", 10, 3, 0, {{-1, 0}, {-1, 0}}},
      {"step 4 from below zero", -50, 4, 0, {{-1, 0}, {-1, 0}}},
      {"step 6", 7, 6, 0, {{-1, 0}, {-1, 0}}},
      {"step 1000, beyond the direct table", -7, 1000, 0, {{-1, 0}, {-1, 0}}},
      {"ids up to the largest", top3, 3, 0, {{-1, 0}, {-1, 0}}, true},
      {"step 3, 4 threads", 10, 3, 4, {{-1, 0}, {-1, 0}}},
      {"between two ids", 10, 3, 0, {{70001, 10 + 3 * 500 + 1}, {-1, 0}}},
      {"even, not a multiple of 4", -50, 4, 0, {{5, -50 + 4 * 7 + 2}, {-1, 0}}},
      {"a multiple of the odd part only", 7, 6, 0, {{9, 7 + 3}, {-1, 0}}},
      {"even, not a multiple of 3", 7, 6, 0, {{9, 7 + 4}, {-1, 0}}},
      {"below the first", 10, 3, 0, {{3, 7}, {-1, 0}}},
      {"one step past the last", 1, 1, 0, {{kLong - 1, kNodes + 1}, {-1, 0}}},
      {"the smallest beneath the largest", top3, 3, 0, {{100, INT32_MIN}, {-1, 0}}, true},
      {"first piece's miss reported, not the later one's", 10, 3, 0, {{66000, 11}, {200, 12}}},
      {"lowest miss of 4 threads", 10, 3, 4, {{60000, 11}, {7, 12}}},
      {"a bend, no pool", 10, 3, 0, {{-1, 0}, {-1, 0}}, false, 20000},
      {"a bend where a slice of 4 threads starts", 10, 3, 4, {{-1, 0}, {-1, 0}}, false, 10001},
  };
  const int64_t default_min = Geom_pool_min_per_thread;
  for (const WriteOptions& o : kStorages)
    for (const Case& c : cases) {
      if (c.binary_only && o.storage != Storage::CBinary && o.storage != Storage::FortranBinary) continue;
      SCOPED_TRACE(std::string(c.name) + ", storage " + std::to_string(static_cast<int>(o.storage)));
      GeomModel m;
      m.node_mode = "given";
      m.element_mode = "off";
      auto id_of = [&c](int n) {
        // The comparison adds 1 from the bend on. With first 10 and step 3, node 20000 gets 60008
        // instead of 60007, so the ids still rise but no longer by one step.
        return static_cast<int32_t>(c.first + static_cast<int64_t>(c.step) * (n - 1) + (c.bend && n >= c.bend));
      };
      for (int n = 1; n <= kNodes; ++n) {
        m.node_ids.push_back(id_of(n));
        m.xyz.insert(m.xyz.end(), {static_cast<float>(n), 0.0f, 0.0f});
      }
      ElemSection sec{"bar2", 2, {}, {}};
      for (int n = 1; n < kNodes; ++n) sec.conn.insert(sec.conn.end(), {id_of(n), id_of(n + 1)});
      // The lowest bad entry is the one to be reported, whatever order the case lists them in and
      // whichever thread or piece meets its own first.
      int64_t first_miss = -1;
      for (const Miss& x : c.miss)
        if (x.at >= 0) {
          sec.conn[static_cast<size_t>(x.at)] = x.id;
          if (first_miss < 0 || x.at < first_miss) first_miss = x.at;
        }
      // Here the summary runs without a pool, and only the build below uses the threads.
      open_bars(&m, sec, o);
      adjust_thread_pool(c.threads);
      if (c.threads) Geom_pool_min_per_thread = 1000;
      testing::internal::CaptureStdout();
      const int rc = build({3});
      const std::string out = testing::internal::GetCapturedStdout();
      adjust_thread_pool(0);
      Geom_pool_min_per_thread = default_min;
      if (first_miss >= 0) {
        EXPECT_EQ(rc, 5);
        EXPECT_EQ(part(3), nullptr);
        const std::string said = "node id: " + std::to_string(sec.conn[static_cast<size_t>(first_miss)]) +
                                 " has no corresponding node";
        EXPECT_NE(out.find(said), std::string::npos) << out;
        // Two entries make a bar, and both numbers in the message count from 1. Entry 70001 is
        // corner 2 of element 35001.
        EXPECT_NE(out.find("in location " + std::to_string(first_miss % 2 + 1) +
                           " of internal element number: " + std::to_string(first_miss / 2 + 1)),
                  std::string::npos)
            << out;
        // A refused part leaves nothing to compare, so the checks below are for the cases without
        // a miss.
        continue;
      }
      ASSERT_EQ(rc, 0) << out;
      PART* p = part(3);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->nnode, kNodes);
      ASSERT_NE(p->nodeid, nullptr);
      for (int e = 0; e < kNodes - 1; ++e)
        for (int k = 0; k < 2; ++k) {
          const int local = p->ele_con[1][e][k];
          // Every node is used, so local numbers equal global ones, and bar e joins e + 1 and e +
          // 2.
          ASSERT_EQ(local, e + 1 + k) << "element " << e + 1 << " corner " << k + 1;
          ASSERT_EQ(p->nodeid[local], id_of(e + 1 + k));
          ASSERT_EQ(p->coords[0][local], static_cast<float>(e + 1 + k));
        }
    }
}

TEST_F(Build, APartOfEveryNodeKeepsTheGlobalNumbersInEveryIdMode) {
  // a chain of bars that visits every node once, out of order; an odd count, so that slices of
  // 4 threads and runs of four entries both leave a remainder
  constexpr int kNodes = 5003;
  struct Case {
    const char* nodes;
    int threads;
    int bend;  // given ids: one higher from this node on (no longer one step)
  };
  const Case cases[] = {{"off", 0, 0},   {"off", 4, 0},    {"assign", 0, 0},    {"assign", 4, 0},
                        {"ignore", 4, 0}, {"given", 0, 0}, {"given", 4, 0},     {"given", 4, 2600}};
  // Steps through the nodes 7 at a time, wrapping at the end: 1, 8, 15 and so on. 7 and 5003 have
  // no common factor, so every node comes up exactly once before the order repeats.
  auto visit = [](int n) { return 1 + static_cast<int>((static_cast<int64_t>(n - 1) * 7) % kNodes); };
  for (const WriteOptions& o : kStorages)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.nodes) + ", " + std::to_string(c.threads) + " threads, bend " +
                   std::to_string(c.bend) + ", storage " + std::to_string(static_cast<int>(o.storage)));
      const bool given = std::string(c.nodes) == "given";
      const bool in_file = given || std::string(c.nodes) == "ignore";  // ids the file holds
      auto id_of = [&c](int n) { return 20 + 3 * n + (c.bend && n >= c.bend); };
      GeomModel m;
      m.node_mode = c.nodes;
      m.element_mode = "off";
      for (int n = 1; n <= kNodes; ++n) {
        if (in_file) m.node_ids.push_back(id_of(n));
        m.xyz.insert(m.xyz.end(), {static_cast<float>(n), 0.5f * static_cast<float>(n), -0.25f * static_cast<float>(n)});
      }
      ElemSection sec{"bar2", 2, {}, {}};
      for (int n = 1; n < kNodes; ++n) {
        const int a = visit(n), b = visit(n + 1);
        // The connectivity must name nodes the way the file does: by id when it holds ids, also
        // under "ignore", and by number otherwise.
        sec.conn.insert(sec.conn.end(), {in_file ? id_of(a) : a, in_file ? id_of(b) : b});
      }
      open_bars(&m, sec, o);
      ASSERT_EQ(build_bars_on_pool(c.threads, 500), 0);
      PART* p = part(3);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->nnode, kNodes);
      // The map is present even though every entry maps to itself. A full block, by contrast, goes
      // without one.
      ASSERT_NE(p->fnode_map, nullptr);
      const std::string nm = c.nodes;
      if (nm == "off" || nm == "ignore") {
        EXPECT_EQ(p->nodeid, nullptr);
      } else {
        ASSERT_NE(p->nodeid, nullptr);
      }
      for (int l = 1; l <= kNodes; ++l) {
        ASSERT_EQ(p->fnode_map[l], l);
        ASSERT_EQ(p->coords[0][l], static_cast<float>(l));
        ASSERT_EQ(p->coords[1][l], 0.5f * static_cast<float>(l));
        ASSERT_EQ(p->coords[2][l], -0.25f * static_cast<float>(l));
        if (p->nodeid) {
          // "given" takes the ids from the file, bend included, and "assign" numbers the nodes, so
          // there the id equals the node number.
          ASSERT_EQ(p->nodeid[l], given ? id_of(l) : l) << "node " << l;
        }
      }
      for (int e = 0; e < kNodes - 1; ++e) {
        // As local and global numbers agree, the connectivity has to come out as the plain
        // visiting order, in whatever form the file named the nodes.
        ASSERT_EQ(p->ele_con[1][e][0], visit(e + 1)) << "element " << e + 1;
        ASSERT_EQ(p->ele_con[1][e][1], visit(e + 2)) << "element " << e + 1;
      }
    }
}
