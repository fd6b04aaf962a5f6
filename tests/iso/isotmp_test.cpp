// Parked iso-cell lists: one file per switch of field kind, restored bit for bit, removed when
// stale or freed, forged files rebuilt, an unusable temporary directory reported and survived,
// and no files with a pool of two threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iso/isofield.h"
#include "iso/isogen.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "iso/isotmp.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// What a generated part holds, for bit-for-bit comparison.
struct Snapshot {
  // Coordinates as all x, then all y, then all z.
  std::vector<float> coords;
  // Connectivity rows end to end, triangles before n-sided elements.
  std::vector<int32_t> rows;
  bool operator==(const Snapshot&) const = default;
};

class IsoTmp : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    reset_time_state();
    // Cached iso state and lists from an earlier test would otherwise decide whether a list is
    // built, restored or parked here.
    for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
    free_all_isosurf_lists();
    ASSERT_TRUE(tmp_.make("isotmp_test"));
    // One thread is needed for parking: with a pool of two no files are written, as a later test
    // checks.
    adjust_thread_pool(1);
    a_ = make_iso_lattice(1, Hex08, 5);
    b_ = make_iso_lattice(2, Hex08, 4);
    s_ = add_node_field(a_, [](float x, float y, float z) { return x * x + y - 0.5f * z; });
    // The vector at each node is the node's own position, so its magnitude is the distance from
    // the origin.
    vec_ = add_part_variable(b_, 0, VECTOR, PER_NODE, [this](int n, int c) { return Parts[b_]->coords[c][n]; });
  }
  void TearDown() override {
    for (int s : {a_, b_})
      if (s >= 0) free_tmpisofiles_inpvar(s);
    adjust_thread_pool(0);
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  // Lists the parked files by their name prefix. The order is that of the directory, so the tests
  // use the first entry only after checking that there is one file.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(tmp_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "Corv_", 5) == 0) out.push_back(tmp_.path() + "/" + e->d_name);
      closedir(d);
    }
    return out;
  }
  // An isosurface of part A (the variable itself) or B (vector magnitude) into a new part.
  Snapshot surface_a(float level = 2.2f) { return surface(a_, 0, s_, level); }
  Snapshot surface_b(float level = 3.0f) { return surface(b_, 1, vec_, level); }
  // Runs a request in two steps: iso_prepare_field turns the kind and variable into a field index,
  // and generate cuts that field. The preparation takes the slot, the cut takes the client part
  // number.
  Snapshot surface(int slot, int kind, int var, float level) {
    int fv = -1, iv = -1;
    EXPECT_EQ(iso_prepare_field(1, &slot, kind, var, 0, 0, 0, 0, Identity, 0, 1, &level, &fv, &iv), 1);
    return generate(Parts[slot]->gui_part_num, fv, level);
  }
  Snapshot generate(int parent, int field, float level) {
    const float z[3] = {0, 0, 0};
    // Each surface goes to a new client number, so earlier results are not replaced.
    const int client = next_++;
    EXPECT_EQ(iso_generate(0, 0, z, z, z, 1, &parent, client, field, field, &level), 1);
    const PART* p = Parts[Part_cross[client]];
    Snapshot s;
    // Nodes are numbered from 1, so entry 0 of each coordinate array is skipped.
    for (int d = 0; d < 3; ++d) s.coords.insert(s.coords.end(), p->coords[d] + 1, p->coords[d] + 1 + p->nnode);
    // A triangle row has 3 entries; 8 are copied from each n-sided row.
    for (int t : {Tri03, Nsided})
      for (int e = 0; e < p->ne[t]; ++e) s.rows.insert(s.rows.end(), p->ele_con[t][e], p->ele_con[t][e] + (t == Tri03 ? 3 : 8));
    return s;
  }
  ScopedTmpdir tmp_;
  int a_ = -1, b_ = -1, s_ = -1, vec_ = -1, next_ = 100;
};

TEST_F(IsoTmp, SwitchingKindsParksOnceAndRestoresBitForBit) {
  const Snapshot first = surface_a();
  EXPECT_TRUE(files().empty()) << "nothing parked yet";
  // The counts and the list are copied now because the switch to B replaces the resident ones.
  const int M = N_isocell_map, N = N_isocells;
  ASSERT_GT(N, 0);
  const std::vector<ISOCELL_LIST> list(Isocell, Isocell + N);
  surface_b();
  std::vector<std::string> f = files();
  ASSERT_EQ(f.size(), 1u) << "A's list parked when B's kind took its place";
  struct stat st;
  ASSERT_EQ(stat(f[0].c_str(), &st), 0);
  // A header of 32 bytes, 8 bytes for each map row and 12 for each cell. One map row and 100 cells
  // would take 32 + 8 + 1200 = 1240 bytes.
  EXPECT_EQ(st.st_size, 32 + 8 * M + 12 * N);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file layout, field by field.
  {
    FILE* in = std::fopen(f[0].c_str(), "rb");
    ASSERT_NE(in, nullptr);
    int32_t head[5];
    // Five header words are read, and words 0, 1 and 4 are checked.
    ASSERT_EQ(std::fread(head, 4, 5, in), 5u);
    EXPECT_EQ(head[0], M);
    EXPECT_EQ(head[1], N);
    EXPECT_EQ(head[4], 0) << "never sorted";
    // Skips the header and the map to reach the first cell record.
    std::fseek(in, 32 + 8 * M, SEEK_SET);
    for (int i = 0; i < N; ++i) {
      int32_t cell;
      float mn, mx;
      ASSERT_EQ(std::fread(&cell, 4, 1, in), 1u);
      ASSERT_EQ(std::fread(&mn, 4, 1, in), 1u);
      ASSERT_EQ(std::fread(&mx, 4, 1, in), 1u);
      // Cells are compared place by place, so the file must keep the order of the resident list
      // and not just its contents.
      ASSERT_EQ(cell, list[i].cell);
      ASSERT_EQ(mn, list[i].min);
      ASSERT_EQ(mx, list[i].max);
    }
    std::fclose(in);
  }
  const Snapshot again = surface_a();
  EXPECT_TRUE(again == first) << "restored surface identical";
  EXPECT_EQ(N_isocells, N);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), Isocell, [](const ISOCELL_LIST& x, const ISOCELL_LIST& y) {
    return x.cell == y.cell && x.min == y.min && x.max == y.max;
  }));
  EXPECT_EQ(stat(f[0].c_str(), &st), 0) << "a restore keeps the file";
  // B's list was parked on that switch; its kind is recomputed per request, so it never restores.
  EXPECT_EQ(files().size(), 2u);
  // A new level of the resident list parks nothing and reads nothing.
  surface_a(1.7f);
  EXPECT_EQ(files().size(), 2u);
  // A field time change makes A's file stale: removed on its next request, the list rebuilt.
  ASSERT_NE(make_tset(1, {0.0f, 1.0f}), nullptr);
  // Only the time of the field moves; its node values stay, so the rebuilt surface must still
  // equal the first one.
  set_tspan_cur_time(s_, 0, 1.0f);
  surface_b();
  const Snapshot later = surface_a();
  EXPECT_TRUE(later == first);
  for (const std::string& name : files()) EXPECT_NE(name, f[0]) << "the stale file is gone";
  // Freeing the parts' records leaves no file.
  free_tmpisofiles_inpvar(a_);
  free_tmpisofiles_inpvar(b_);
  EXPECT_TRUE(files().empty());
}

TEST_F(IsoTmp, ForgedFilesAreRebuilt) {
  const Snapshot want = surface_a();
  struct Forge {
    const char* name;
    void (*apply)(const std::string&);
  };
  const Forge forges[] = {
      {"twenty map rows",
       [](const std::string& f) {
         // Mode r+b overwrites in place, so only the first header word, the map row count, changes
         // and the file keeps its length.
         FILE* io = std::fopen(f.c_str(), "r+b");
         const int32_t m = 20;
         std::fwrite(&m, 4, 1, io);
         std::fclose(io);
       }},
      {"cells past the size",
       [](const std::string& f) {
         FILE* io = std::fopen(f.c_str(), "r+b");
         // The second header word is the cell count. At 12 bytes each, 1 << 28 cells would need
         // 3221225472 bytes, far more than the file has.
         std::fseek(io, 4, SEEK_SET);
         const int32_t n = 1 << 28;
         std::fwrite(&n, 4, 1, io);
         std::fclose(io);
       }},
      {"truncated", [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 40), 0); }},
  };
  for (const Forge& fg : forges) {
    SCOPED_TRACE(fg.name);
    // Every round starts without files or a resident list, so the file forged below is a fresh one
    // from A.
    free_tmpisofiles_inpvar(a_);
    free_tmpisofiles_inpvar(b_);
    free_current_isocell_lists(0);
    surface_a();
    surface_b();
    std::vector<std::string> f = files();
    ASSERT_EQ(f.size(), 1u);
    // B's list is resident at this point, so the next request for A has to go through the damaged
    // file.
    fg.apply(f[0]);
    Cx_err = 0;
    const Snapshot got = surface_a();
    EXPECT_TRUE(got == want) << "the list is built afresh";
    EXPECT_EQ(Cx_err, 0) << "the refusal does not fail the surface";
    for (const std::string& name : files()) EXPECT_NE(name, f[0]) << "the refused file is removed";
  }
}

TEST_F(IsoTmp, AnUnusableDirectoryIsReportedAndTheSurfaceBuilt) {
  // Names a directory that does not exist, so a parked file cannot be created there.
  setenv("TMPDIR", (tmp_.path() + "/missing").c_str(), 1);
  surface_a();
  // Cleared before the switch to B, since that is when A's list would be parked.
  Cx_err = 0;
  const Snapshot b = surface_b();
  EXPECT_FALSE(b.coords.empty()) << "the surface is built";
  EXPECT_EQ(Cx_err, 0);
  const PVAR* pv = Parts[a_]->va[s_];
  const TMPISOFILE* e = pvar_tmpisofiles(pv);
  EXPECT_TRUE(!e || !e[0].name) << "no name kept";
  // Straight to the save: code 2.
  int lo = 0, hi = 0;
  float lv = 0, bw = 0, mx = 0;
  Cx_err = 0;
  // A direct call hands the failure to the caller and leaves it in Cx_err, whereas the same
  // failure during a surface request leaves Cx_err at 0.
  EXPECT_EQ(io_tmp_isofile(0, a_, s_, 0, &lo, &hi, &lv, &bw, &mx), 2);
  EXPECT_EQ(Cx_err, 2);
  Cx_err = 0;
  // Non-parametric kinds never park.
  EXPECT_EQ(io_tmp_isofile(0, a_, s_, 8, &lo, &hi, &lv, &bw, &mx), 0);
  // A kind that is not parked has no file to miss, so the answer is 0.
  EXPECT_EQ(tmpisofile_is_missing(a_, s_, 10), 0);
}

TEST_F(IsoTmp, TwoPoolThreadsWriteNoFile) {
  adjust_thread_pool(2);
  // A, B and A again is the sequence that parks and restores with one thread; here the second
  // surface of A must match without any file.
  const Snapshot first = surface_a();
  surface_b();
  const Snapshot again = surface_a();
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(again == first);
}

TEST_F(IsoTmp, EmptyingTheOwnerForgetsItsList) {
  surface_a();
  surface_b();
  ASSERT_EQ(files().size(), 1u);
  // Emptying B (the owner) leaves the list without owner and nothing to park on the next switch.
  ASSERT_EQ(Isocell_owner_part, 2);
  // The call takes a slot, while Isocell_owner_part holds the client number, 2 for B.
  update_isocell_lists(b_);
  EXPECT_EQ(Isocell_owner_part, -1);
  surface_a();
  EXPECT_EQ(files().size(), 1u) << "nothing parked for an unowned list";
  // Emptying A also removes the file parked for it by the first switch.
  update_isocell_lists(a_);
  EXPECT_TRUE(files().empty());
}

}  // namespace
