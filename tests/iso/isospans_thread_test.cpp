// Element parts whose levels span most cells: the spanning places the list build hands to the cut
// are joined on the pool, and every level is still the one-thread surface.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "iso/isofield.h"
#include "iso/isogen.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "iso/isotmp.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"

using namespace corvexa_test;

namespace {

// A period of about three cells: nearly every cell spans a level near zero.
float ripple(float x, float y, float z) {
  return std::sin(2.1f * x) * std::cos(2.1f * y) + std::sin(2.1f * y) * std::cos(2.1f * z) +
         std::sin(2.1f * z) * std::cos(2.1f * x);
}

class IsoSpans : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
    free_all_isosurf_lists();
    ASSERT_TRUE(tmp_.make("isospans_test"));
  }
  void TearDown() override {
    for (int s : made_) free_tmpisofiles_inpvar(s);
    adjust_thread_pool(0);
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  std::vector<float> surface(int parent, int field, float level) {
    const float z[3] = {0, 0, 0};
    const int client = next_++;
    EXPECT_EQ(iso_generate(0, 0, z, z, z, 1, &parent, client, field, field, &level), 1);
    return iso_part_dump(client);
  }
  ScopedTmpdir tmp_;
  std::vector<int> made_;
  int next_ = 700;
};

TEST_F(IsoSpans, LevelsSpanningMostCellsAreTheOneThreadSurfaces) {
  // A first level (its own list), a second (the whole list), a third (its walk) and a fourth (the
  // index); the first two hand over more spanning places than one thread joins.
  const float levels[] = {0.1f, -0.15f, 0.1f, 0.05f};
  struct Case {
    const char* name;
    int type, n;
  } cases[] = {{"tetra4", Tet04, 30}, {"hexa8", Hex08, 44}};
  int client = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = make_iso_lattice(client, c.type, c.n);
    ASSERT_GE(slot, 0);
    made_.push_back(slot);
    const int f = add_node_field(slot, ripple);
    ASSERT_GE(f, 0);
    Type11[slot] = 0;
    {
      float band = 0, maxval = 0;
      int nspan = 0;
      free_current_isocell_lists(0);
      ASSERT_EQ(create_isolists(slot, f, &band, &maxval, levels[0], &nspan, 1), 1);
      ASSERT_GE(nspan, 1 << 16) << "the fixture must hand over more places than one thread joins";
    }
    std::vector<std::vector<float>> want;
    for (float level : levels) {
      free_current_isocell_lists(0);
      want.push_back(surface(client, f, level));
    }
    for (int pool : {2, 8, 15}) {
      adjust_thread_pool(pool);
      free_current_isocell_lists(0);
      for (size_t i = 0; i < std::size(levels); ++i)
        EXPECT_TRUE(surface(client, f, levels[i]) == want[i]) << "pool " << pool << " level " << levels[i];
    }
    adjust_thread_pool(0);
    ++client;
  }
}

}  // namespace
