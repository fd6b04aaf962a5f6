// Levels of one field on a pool: the first pooled level of an element part keeps only its
// spanning records; what it reports, and every later level, is what the whole list gives.
#include <gtest/gtest.h>


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "iso/isofield.h"
#include "iso/isogen.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "iso/isotmp.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"

using namespace corvexa_test;

namespace {

float wave(float x, float y, float z) {
  return std::sin(0.3f * x) * std::cos(0.3f * y) + std::sin(0.3f * y) * std::cos(0.3f * z) +
         std::sin(0.3f * z) * std::cos(0.3f * x);
}

// A period of about three cells: nearly every cell spans a level near zero.
float ripple(float x, float y, float z) {
  return std::sin(2.1f * x) * std::cos(2.1f * y) + std::sin(2.1f * y) * std::cos(2.1f * z) +
         std::sin(2.1f * z) * std::cos(2.1f * x);
}

class IsoLevels : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
    free_all_isosurf_lists();
    ASSERT_TRUE(tmp_.make("isolevels_test"));
  }
  void TearDown() override {
    for (int s : made_) free_tmpisofiles_inpvar(s);
    adjust_thread_pool(0);
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  int lattice(int client, int type, int n) {
    const int slot = make_iso_lattice(client, type, n);
    if (slot >= 0) made_.push_back(slot);
    return slot;
  }
  // The surface of one parent at a level into a new part, as floats.
  std::vector<float> surface(int parent, int field, float level) {
    const float z[3] = {0, 0, 0};
    const int client = next_++;
    EXPECT_EQ(iso_generate(0, 0, z, z, z, 1, &parent, client, field, field, &level), 1);
    return iso_part_dump(client);
  }
  ScopedTmpdir tmp_;
  std::vector<int> made_;
  int next_ = 500;
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct ListResult {
  std::vector<ISOCELL_LIST> recs;
  float band, maxval;
  int nspan;
  bool one_level;
};

ListResult build(bool one_level, int slot, int var, float level) {
  free_current_isocell_lists(0);
  ListResult r{};
  const int made = one_level ? create_isolists_one_level(slot, var, &r.band, &r.maxval, level, &r.nspan, get_max_threads())
                             : create_isolists(slot, var, &r.band, &r.maxval, level, &r.nspan, get_max_threads());
  EXPECT_EQ(made, 1);
  r.recs.assign(Isocell, Isocell + N_isocells);
  r.one_level = Isocell_one_level;
  return r;
}

TEST_F(IsoLevels, AOneLevelListIsTheWholeListsSpanningRecordsWithItsFigures) {
  // Signed zeros and NaN values test the order of the running maximum and the span tests; a NaN
  // or a -0 at the first corner starts the maximum from it. Lattices whose cell counts are not a
  // multiple of four leave a tail after the four-cell groups.
  struct Case {
    const char* name;
    int type, n;
    int odd;  // 0 plain; 1 zeros of both signs and NaN; 2 the first node NaN; 3 the first node -0
  } cases[] = {{"tetra4", Tet04, 17, 0},       {"tetra4 zeros and NaN", Tet04, 13, 1},
               {"tetra4 first NaN", Tet04, 11, 2}, {"tetra4 first -0", Tet04, 11, 3},
               {"hexa8", Hex08, 19, 0},        {"hexa8 zeros and NaN", Hex08, 15, 1}};
  int client = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = lattice(client++, c.type, c.n);
    ASSERT_GE(slot, 0);
    const int f = add_node_field(slot, wave);
    ASSERT_GE(f, 0);
    float* v = Parts[slot]->va[f]->rn->v;
    const int nn = Parts[slot]->nnode;
    if (c.odd == 1)
      for (int i = 1; i <= nn; ++i) {
        if (i % 7 == 0) v[i] = -0.0f;
        if (i % 11 == 0) v[i] = 0.0f;
        if (i % 97 == 0) v[i] = std::numeric_limits<float>::quiet_NaN();
      }
    const int first = Parts[slot]->ele_con[c.type][0][0];
    if (c.odd == 2) v[first] = std::numeric_limits<float>::quiet_NaN();
    if (c.odd == 3) v[first] = -0.0f;
    for (int pool : {2, 7, 15}) {
      adjust_thread_pool(pool);
      for (float level : {0.1f, 0.0f, -0.0f, 5.0f}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool << " level " << level);
        const ListResult whole = build(false, slot, f, level);
        const ListResult one = build(true, slot, f, level);
        EXPECT_FALSE(whole.one_level);
        EXPECT_TRUE(one.one_level);
        std::vector<ISOCELL_LIST> want;
        for (const ISOCELL_LIST& r : whole.recs)
          if (r.min <= level && level <= r.max) want.push_back(r);
        ASSERT_EQ(one.recs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
          ASSERT_EQ(one.recs[i].cell, want[i].cell) << i;
          ASSERT_TRUE(same_bits(one.recs[i].min, want[i].min) && same_bits(one.recs[i].max, want[i].max)) << i;
        }
        EXPECT_TRUE(same_bits(one.band, whole.band)) << one.band << " " << whole.band;
        // The pool's reduction takes the slices' maxima in the order they arrive, so only a zero's
        // sign may differ between two builds.
        EXPECT_TRUE(one.maxval == whole.maxval || (std::isnan(one.maxval) && std::isnan(whole.maxval)))
            << one.maxval << " " << whole.maxval;
        EXPECT_EQ(one.nspan, whole.nspan);
      }
    }
    adjust_thread_pool(0);
  }
}

TEST_F(IsoLevels, EveryLevelAfterAPooledFirstOneIsTheColdOneThreadSurface) {
  // A drag over levels of one field, the list never dropped: the second level must not walk the
  // first level's records alone, nor the third a list made for the second. The ripples span so
  // many cells that the list build's spanning places are joined on the pool.
  const float levels[] = {0.1f, 0.35f, 0.1f, -0.2f, 0.35f, 0.6f};
  struct Case {
    const char* name;
    int type, n;
    float (*field)(float, float, float);
    int min_span;  // spanning cells at the first level at least
  } cases[] = {{"tetra4", Tet04, 22, wave, 0},
               {"hexa8", Hex08, 30, wave, 0},
               {"penta6", Pen06, 22, wave, 0},
               {"tetra4 ripple", Tet04, 30, ripple, 1 << 16},
               {"hexa8 ripple", Hex08, 44, ripple, 1 << 16}};
  int client = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = lattice(client, c.type, c.n);
    ASSERT_GE(slot, 0);
    const int f = add_node_field(slot, c.field);
    ASSERT_GE(f, 0);
    Type11[slot] = 0;
    if (c.min_span > 0) {
      float band = 0, maxval = 0;
      int nspan = 0;
      free_current_isocell_lists(0);
      ASSERT_EQ(create_isolists(slot, f, &band, &maxval, levels[0], &nspan, 1), 1);
      ASSERT_GE(nspan, c.min_span);
    }
    std::vector<std::vector<float>> want;
    for (float level : levels) {
      free_current_isocell_lists(0);
      want.push_back(surface(client, f, level));
    }
    ASSERT_GT(want[0].size(), 1000u);
    for (int pool : {2, 7, 15}) {
      adjust_thread_pool(pool);
      free_current_isocell_lists(0);
      for (size_t i = 0; i < std::size(levels); ++i)
        EXPECT_TRUE(surface(client, f, levels[i]) == want[i]) << "pool " << pool << " level " << levels[i];
    }
    adjust_thread_pool(0);
    ++client;
  }
}

TEST_F(IsoLevels, APoolShrunkToOneThreadNeverParksAOneLevelList) {
  // One thread parks the resident list when a part of another field kind takes its place, and
  // restores it when the first part is asked again: a list of one level's records must not be
  // what comes back.
  const int a = lattice(60, Tet04, 18), b = lattice(61, Tet04, 9);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int fa = add_node_field(a, wave), fb = add_node_field(b, wave);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  Type11[a] = 0;
  Type11[b] = 1;
  adjust_thread_pool(1);
  const std::vector<float> want = surface(60, fa, -0.2f);
  free_current_isocell_lists(0);
  adjust_thread_pool(7);
  surface(60, fa, 0.35f);
  adjust_thread_pool(1);
  surface(61, fb, 0.35f);
  EXPECT_TRUE(surface(60, fa, -0.2f) == want);
  surface(61, fb, 0.1f);
  EXPECT_TRUE(surface(60, fa, -0.2f) == want) << "after a park and restore of the whole list";
}

}  // namespace

namespace {

// At most zero, with zeros of both signs: the maximum is a zero, and its sign is that of the
// first zero the build meets.
float dip(float x, float y, float z) { return -std::fabs(wave(x, y, z)); }

TEST_F(IsoLevels, AOneLevelListBuiltInChunksIsTheOneThreadListsSpanningRecords) {
  // The pool takes the cells in chunks, many more than threads: fewer cells than chunks leaves
  // most of them empty, and the maximum must come out as one thread takes it, a zero's sign too.
  struct Case {
    const char* name;
    int n;
    float (*field)(float, float, float);
    bool zeros;  // nodes set to +0 and -0
  } cases[] = {{"fewer cells than chunks", 2, wave, false},
               {"cells not a multiple of the chunks", 13, wave, false},
               {"the maximum a zero of either sign", 9, dip, true}};
  int client = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = lattice(client++, Tet04, c.n);
    ASSERT_GE(slot, 0);
    const int f = add_node_field(slot, c.field);
    ASSERT_GE(f, 0);
    float* v = Parts[slot]->va[f]->rn->v;
    if (c.zeros) {
      for (int i = 1; i <= Parts[slot]->nnode; ++i) {
        if (i % 5 == 0) v[i] = 0.0f;
        if (i % 3 == 0) v[i] = -0.0f;
      }
      // The maximum starts from the first cell's first corner: not a zero, so the first zero met
      // is the one kept.
      v[Parts[slot]->ele_con[Tet04][0][0]] = -1.0f;
    }
    for (float level : {-0.3f, 0.0f, -0.0f}) {
      adjust_thread_pool(0);
      const ListResult whole = build(false, slot, f, level);
      std::vector<ISOCELL_LIST> want;
      for (const ISOCELL_LIST& r : whole.recs)
        if (r.min <= level && level <= r.max) want.push_back(r);
      for (int pool : {2, 8, 15}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool << " level " << level);
        adjust_thread_pool(pool);
        const ListResult one = build(true, slot, f, level);
        EXPECT_TRUE(one.one_level);
        ASSERT_EQ(one.recs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
          ASSERT_EQ(one.recs[i].cell, want[i].cell) << i;
          ASSERT_TRUE(same_bits(one.recs[i].min, want[i].min) && same_bits(one.recs[i].max, want[i].max)) << i;
        }
        EXPECT_TRUE(same_bits(one.maxval, whole.maxval)) << one.maxval << " " << whole.maxval;
        EXPECT_TRUE(same_bits(one.band, whole.band)) << one.band << " " << whole.band;
        EXPECT_EQ(one.nspan, whole.nspan);
      }
    }
  }
  adjust_thread_pool(0);
}

}  // namespace
