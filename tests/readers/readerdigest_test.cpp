// Pins what the foreign-format readers build from generated files of a few thousand elements:
// the digest of the whole part store (coordinates, ids, connectivity, node maps, descriptions)
// and the model summary. A faster decoding path must give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "readers/abaqusread.h"
#include "readers/ansysread.h"
#include "readers/fastunsread.h"
#include "readers/plot3dread.h"
#include "readers/zomp4read.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/threads.h"
#include "ownformat/geomstream.h"
#include "model/structured.h"
#include "ownformat/geombuild.h"
#include "reading/datafile.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "support/abaquswriter.h"
#include "support/ansyswriter.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/linkpair.h"
#include "support/partdigest.h"
#include "support/partfixture.h"
#include "support/fastwriter.h"
#include "support/plot3dwriter.h"
#include "support/tsetfixture.h"
#include "support/zompwriter.h"

using namespace corvexa_test;

namespace {

// Digest of the part store with the model summary the readers fill beside it.
uint64_t store_and_summary_digest() {
  uint64_t h = part_store_digest();
  auto mix = [&h](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 1099511628211ull;
  };
  mix(&Number_unodes, sizeof Number_unodes);
  mix(&Tot_num_elements, sizeof Tot_num_elements);
  mix(Num_of_type, sizeof Num_of_type);
  for (const auto& d : Elem_desc) mix(d, strnlen(d, sizeof d));
  const float ext[6] = {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax};
  mix(ext, sizeof ext);
  return h;
}

// An 14 x 11 x 9 brick of hexas (two type names), a layer of shell quads, a few tetras and an
// unsupported element; node ids with gaps and coordinates off the grid; sets (one continued) and
// a surface.
AbaqusModel abaqus_brick() {
  constexpr int NX = 14, NY = 11, NZ = 9;
  AbaqusModel m;
  auto nid = [](int i, int j, int k) { return 3 + 2 * (i + (NX + 1) * (j + (NY + 1) * k)); };
  for (int k = 0; k <= NZ; ++k)
    for (int j = 0; j <= NY; ++j)
      for (int i = 0; i <= NX; ++i)
        m.nodes.push_back({nid(i, j, k), 0.37 * i + 0.01 * j * j, 1.25 * j - 0.003 * i * k, -0.5 * k + 1e-7 * i});
  int id = 1;
  std::vector<int> hexas, shells;
  for (int k = 0; k < NZ; ++k)
    for (int j = 0; j < NY; ++j)
      for (int i = 0; i < NX; ++i, ++id) {
        m.elems.push_back({id, (i + j) % 3 ? "C3D8R" : "C3D8I",
                           {nid(i, j, k), nid(i + 1, j, k), nid(i + 1, j + 1, k), nid(i, j + 1, k), nid(i, j, k + 1),
                            nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1), nid(i, j + 1, k + 1)}});
        hexas.push_back(id);
      }
  for (int j = 0; j < NY; ++j)
    for (int i = 0; i < NX; ++i, ++id) {
      m.elems.push_back({id, "S4R", {nid(i, j, NZ), nid(i + 1, j, NZ), nid(i + 1, j + 1, NZ), nid(i, j + 1, NZ)}});
      shells.push_back(id);
    }
  for (int t = 0; t < 5; ++t, ++id)
    m.elems.push_back({id, "C3D4", {nid(t, 0, 0), nid(t + 1, 0, 0), nid(t, 1, 0), nid(t, 0, 1)}});
  m.elems.push_back({id++, "ROTARYI", {nid(0, 0, 0)}});
  std::vector<int> odd;
  for (size_t k = 1; k < hexas.size(); k += 2) odd.push_back(hexas[k]);
  m.sets = {{"ODD-HEXAS", odd, 300}, {"SHELLS", shells}, {"MIXED", {1, 2, id - 3, shells[5], 999999}}};
  m.surfaces = {{"SHELLS", 3, {{nid(0, 0, 0), nid(1, 0, 0), nid(1, 1, 0)}, {nid(2, 0, 0), nid(3, 0, 0), nid(3, 1, 0), nid(2, 1, 0)}}}};
  return m;
}

struct AbaqusCase {
  const char* name;
  bool binary;
  bool sets;
  uint64_t digest;
};

class ReaderDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("readerdigest");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    SwapBytes = 1;
    Cx_err = 0;  // the dispatcher clears it before each command; a failed read of an earlier case leaves it set
    reset_part_store();
  }
  void TearDown() override {
    close_abaqus_file();
    free_q_files();
    reset_part_store();
  }
  // read_abaqus of m.fil, its standard error kept.
  static int read_quietly(std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = read_abaqus("m.fil", 1);
    testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
  // The summary of dir_/b.geo, then the build of r from it, with the passes on `threads` pool
  // threads in slices of any size (0: one thread); the status, and the output in *out.
  int summary_and_build(const BuildRequest& r, int threads, std::string* out = nullptr) {
    const int64_t min_per_thread = Geom_pool_min_per_thread;
    adjust_thread_pool(threads);
    Geom_pool_min_per_thread = threads ? 1 : min_per_thread;
    Geom_change = 0;
    stop_corvexa_parts();
    testing::internal::CaptureStdout();
    int rc = corvexa_geometry_summary("b.geo", 1, 0);
    FILE* f = fopen((dir_ + "/b.geo").c_str(), "rb");
    GeomStream gs(f, BinC, true);
    if (rc == 0 && f) rc = create_corvexa_parts(r, 1, &gs, 0);
    const std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    if (f) fclose(f);
    adjust_thread_pool(0);
    Geom_pool_min_per_thread = min_per_thread;
    return rc;
  }
  std::string dir_;
};

TEST_F(ReaderDigest, AbaqusModels) {
  const AbaqusCase cases[] = {
      {"binary, one part", true, false, 0xd15bb17ae9a6f2e2},
      {"binary, per set", true, true, 0x0a37aecd52f8c54d},
      {"ascii, one part", false, false, 0xd15bb17ae9a6f2e2},
      {"ascii, per set", false, true, 0x0a37aecd52f8c54d},
  };
  for (const AbaqusCase& c : cases) {
    SCOPED_TRACE(c.name);
    AbaqusModel m = abaqus_brick();
    if (!c.sets) m.sets.clear(), m.surfaces.clear();
    std::vector<AbaqusRec> recs = abaqus_model_records(m);
    write_file(dir_ + "/m.fil", c.binary ? abaqus_binary(recs) : abaqus_ascii(recs, AbaqusAsciiOptions{.crlf = true}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = read_abaqus("m.fil", 1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    ASSERT_GT(Numparts, 0);
    const uint64_t d = store_and_summary_digest();
    EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
    close_abaqus_file();
    free_q_files();
    reset_part_store();
  }
}

// The set listing reads on past an increment start that ends the counting, up to the first end of
// increment; a set after that end is not taken.
TEST_F(ReaderDigest, AbaqusSetsBeyondTheCountingPass) {
  AbaqusModel m = abaqus_brick();
  m.sets.clear();
  m.surfaces.clear();
  std::vector<AbaqusRec> recs = abaqus_model_records(m);
  size_t end = 0;
  while (end < recs.size() && recs[end].key != 2001) ++end;
  ASSERT_LT(end, recs.size());
  recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(end),
              {abaqus_values(2000, {0.5, 0.5}), AbaqusRec{1933, {af_text("LATE"), af_int(3), af_int(4)}}});
  recs.push_back(AbaqusRec{1933, {af_text("AFTER"), af_int(5)}});
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary);
    write_file(dir_ + "/m.fil", binary ? abaqus_binary(recs) : abaqus_ascii(recs));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = read_abaqus("m.fil", 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Abaqus_num_sets, 1);
    ASSERT_EQ(Numparts, 1);
    EXPECT_STREQ(Parts[0]->description, "LATE");
    close_abaqus_file();
    free_q_files();
    reset_part_store();
  }
}

// Per set, without surfaces: a file whose counting pass stops at an increment start and one whose
// counting runs into the end of the file give the same parts and messages, also with a node and
// an element (one of a type not taken) after the first end of increment, and a second heading.
TEST_F(ReaderDigest, AbaqusSetsWhereverTheCountingStops) {
  AbaqusModel m = abaqus_brick();
  m.surfaces.clear();
  std::string first_err;
  uint64_t first = 0;
  for (bool binary : {true, false})
    for (int increments : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "binary " << binary << ", increments " << increments);
      m.increments = increments;
      std::vector<AbaqusRec> recs = abaqus_model_records(m);
      size_t end = 0;
      while (end < recs.size() && recs[end].key != 2001) ++end;
      ASSERT_LT(end, recs.size());
      AbaqusRec late_head{1922, {}};
      for (int k = 0; k < 10; ++k) late_head.fields.push_back(af_text(k == 0 ? "LATER" : ""));
      recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(end + 1),
                  {AbaqusRec{1901, {af_int(100001), af_real(9.5), af_real(-1.0), af_real(2.0)}},
                   AbaqusRec{1900, {af_int(5001), af_text("C3D4"), af_int(3), af_int(5), af_int(100001), af_int(33)}},
                   AbaqusRec{1900, {af_int(5002), af_text("ROTARYI"), af_int(3)}}, late_head});
      write_file(dir_ + "/m.fil", binary ? abaqus_binary(recs) : abaqus_ascii(recs));
      std::string err;
      ASSERT_EQ(read_quietly(&err), 0) << err;
      ASSERT_GT(Numparts, 1);
      const uint64_t d = store_and_summary_digest();
      // The reads that meet the end of the file report it in the counting and in the build; the
      // messages are otherwise the same.
      int ends = 0;
      for (size_t at = 0; (at = err.find("ERROR reading the file!\n", at)) != std::string::npos; ++at) ++ends;
      EXPECT_EQ(ends, increments == 0 ? 2 : 0) << err;
      std::string shown = err;
      for (size_t at; (at = shown.find("ERROR reading the file!\n")) != std::string::npos;) shown.erase(at, 24);
      // The heading: the last one read, also in the results file's description.
      shown += std::string("\nheading: ") + Gen_desc[3] + " / " + Q_files[0].desc[3];
      if (first == 0) {
        first = d;
        first_err = shown;
        EXPECT_NE(shown.find("heading: LATER"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Unsupported element 5002"), std::string::npos) << shown;
      } else {
        EXPECT_EQ(d, first);
        EXPECT_EQ(shown, first_err);
      }
      close_abaqus_file();
      free_q_files();
      reset_part_store();
    }
}

// A model large enough for the build to share its loops out over the pool: the same parts with
// and without the pool; a node id missing in two elements far apart is reported for the first.
TEST_F(ReaderDigest, AbaqusBuildOverThePool) {
  constexpr int NX = 60, NY = 50, NZ = 50;   // 150,000 hexas
  AbaqusModel m;
  auto nid = [](int i, int j, int k) { return 1 + i + (NX + 1) * (j + (NY + 1) * k); };
  for (int k = 0; k <= NZ; ++k)
    for (int j = 0; j <= NY; ++j)
      for (int i = 0; i <= NX; ++i) m.nodes.push_back({nid(i, j, k), 0.5 * i, 0.25 * j + 0.001 * k, -1.0 * k});
  int id = 1;
  for (int k = 0; k < NZ; ++k)
    for (int j = 0; j < NY; ++j)
      for (int i = 0; i < NX; ++i, ++id)
        m.elems.push_back({id, (i + k) % 4 ? "C3D8R" : "C3D8",
                           {nid(i, j, k), nid(i + 1, j, k), nid(i + 1, j + 1, k), nid(i, j + 1, k), nid(i, j, k + 1),
                            nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1), nid(i, j + 1, k + 1)}});
  for (int t = 0; t < 7; ++t, ++id) m.elems.push_back({id, "S4R", {nid(t, 0, 0), nid(t + 1, 0, 0), nid(t + 1, 1, 0), nid(t, 1, 0)}});
  const int before = get_max_threads();
  for (bool missing : {false, true}) {
    AbaqusModel mm = m;
    if (missing) {
      mm.elems[140000].nodes[3] = 9999991;   // late in the file
      mm.elems[70001].nodes[5] = 9999992;    // the first one read
    }
    write_file(dir_ + "/m.fil", abaqus_binary(abaqus_model_records(mm)));
    uint64_t digest[2] = {};
    std::string err[2];
    for (int pool : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "missing " << missing << ", pool " << pool);
      adjust_thread_pool(pool);
      EXPECT_EQ(read_quietly(&err[pool != 0]), missing ? 5 : 0);
      if (!missing) {
        ASSERT_EQ(Numparts, 1);
        EXPECT_EQ(Parts[0]->ne[Hex08], NX * NY * NZ);
      } else {
        EXPECT_NE(err[pool != 0].find("*** node id: 9999992 has no corresponding node ****\n"), std::string::npos);
        EXPECT_EQ(err[pool != 0].find("9999991"), std::string::npos);
      }
      digest[pool != 0] = store_and_summary_digest();
      close_abaqus_file();
      free_q_files();
      reset_part_store();
    }
    EXPECT_EQ(digest[0], digest[1]);
    EXPECT_EQ(err[0], err[1]);
  }
  adjust_thread_pool(before);
}

// The pooled parts of the one-part build against the rule of reading in order: extents keep the
// first of tied values and pass over NaNs unless the first node has one, the planar flag, the
// first node of a repeated id, type counts and "Unsupported element" lines (type names changing
// inside the records of a block), for several coordinate patterns.
TEST_F(ReaderDigest, AbaqusOrderedOutcomeOverThePool) {
  constexpr int NX = 60, NY = 50, NZ = 50;   // 150,000 hexas, 156,061 nodes
  auto nid = [](int i, int j, int k) { return 1 + i + (NX + 1) * (j + (NY + 1) * k); };
  struct Pattern {
    const char* name;
    bool nan_first, flat, repeated_id, unknown_node;
  };
  const Pattern patterns[] = {
      {"signed zeros and a NaN inside", false, false, true, false},
      {"NaN in the first node", true, false, false, false},
      {"one plane but a late node", false, true, false, false},
      {"an unknown node id", false, false, false, true},
  };
  // The element table as the build leaves it: descriptor, bucket heads, entries, free stack.
  auto element_table = [] {
    const HASH_TABLE_DESC d = Hash_tables[3];
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const int32_t* p, int32_t n) {
      for (int32_t k = 0; k < n; ++k) h = (h ^ static_cast<uint32_t>(p[k])) * 1099511628211ull;
    };
    const int32_t desc[5] = {d.entries, d.length, d.top, d.memlen, d.buckets};
    mix(desc, 5);
    mix(hash_heads(3), d.buckets);
    mix(hash_memory(3), d.memlen);
    mix(hash_avail(3), d.entries);
    return h;
  };
  const int before = get_max_threads();
  for (const Pattern& pt : patterns) {
    SCOPED_TRACE(pt.name);
    AbaqusModel m;
    for (int k = 0; k <= NZ; ++k)
      for (int j = 0; j <= NY; ++j)
        for (int i = 0; i <= NX; ++i) {
          // the least x (zero) comes first as +0 in the first slice, as -0 in later ones
          const double x = i == 0 ? (k > NZ / 2 ? -0.0 : 0.0) : 0.5 * i;
          const double y = i == 0 && j == 0 ? (k % 2 ? -0.0 : 0.0) - 1.0 * k : 0.25 * j;
          const double z = pt.flat ? 2.0 : -1.0 * k;
          m.nodes.push_back({nid(i, j, k), x, y, z});
        }
    m.nodes[77777].y = NAN;
    if (pt.nan_first) m.nodes[0].z = NAN;
    if (pt.flat) m.nodes[150000].z = 2.5;
    if (pt.repeated_id) m.nodes.push_back({nid(3, 4, 5), 99.0, 99.0, 99.0});   // the first one counts
    if (pt.unknown_node) m.nodes.erase(m.nodes.begin() + 120000);   // node (13, 29, 38)
    int id = 1;
    std::string unsupported;
    for (int k = 0; k < NZ; ++k)
      for (int j = 0; j < NY; ++j)
        for (int i = 0; i < NX; ++i, ++id) {
          const char* type = id % 997 == 0 ? "XQ42" : (id / 5) % 3 ? "C3D8R" : "C3D8";
          if (id % 997 == 0) unsupported += "Unsupported element " + std::to_string(id) + " type is XQ42     \n";
          m.elems.push_back({id, type,
                             {nid(i, j, k), nid(i + 1, j, k), nid(i + 1, j + 1, k), nid(i, j + 1, k), nid(i, j, k + 1),
                              nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1), nid(i, j + 1, k + 1)}});
        }
    write_file(dir_ + "/m.fil", abaqus_binary(abaqus_model_records(m)));
    // in reading order, as each node widens the extents in turn
    float lo[3], hi[3];
    bool planar = true;
    const float z0 = static_cast<float>(m.nodes[0].z);
    for (size_t k = 0; k < m.nodes.size(); ++k) {
      const float v[3] = {static_cast<float>(m.nodes[k].x), static_cast<float>(m.nodes[k].y),
                          static_cast<float>(m.nodes[k].z)};
      for (int d = 0; d < 3; ++d) {
        lo[d] = k == 0 ? v[d] : std::min(lo[d], v[d]);
        hi[d] = k == 0 ? v[d] : std::max(hi[d], v[d]);
      }
      if (k > 0 && v[2] != z0) planar = false;
    }
    uint64_t digest[2] = {};
    std::string err[2];
    for (int pool : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "pool " << pool);
      adjust_thread_pool(pool);
      Zomp2d_zval = ZOMP2D_UNKNOWN;
      if (pt.unknown_node) {
        ASSERT_EQ(read_quietly(&err[pool != 0]), 5);
        EXPECT_NE(err[pool != 0].find("has no corresponding node"), std::string::npos);
        digest[pool != 0] = element_table();
        // the element table holds the elements read before the first with the unknown node id
        // and that one
        size_t first_bad = 0;
        for (size_t e = 0, kept = 0; e < m.elems.size(); ++e) {
          if (m.elems[e].type == "XQ42") continue;
          const std::vector<int>& n = m.elems[e].nodes;
          if (std::find(n.begin(), n.end(), nid(13, 29, 38)) != n.end()) {
            first_bad = kept;
            break;
          }
          ++kept;
        }
        EXPECT_EQ(Hash_tables[3].entries - 1 - Hash_tables[3].top, static_cast<int32_t>(first_bad) + 1);
        close_abaqus_file();
        free_q_files();
        reset_part_store();
        continue;
      }
      ASSERT_EQ(read_quietly(&err[pool != 0]), 0);
      const float got[6] = {EXmin, EYmin, EZmin, EXmax, EYmax, EZmax};
      const float want[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
      for (int d = 0; d < 6; ++d) {
        if (std::isnan(want[d])) {
          EXPECT_TRUE(std::isnan(got[d])) << d;
        } else {
          EXPECT_EQ(got[d], want[d]) << d;
          EXPECT_EQ(std::signbit(got[d]), std::signbit(want[d])) << d;
        }
      }
      EXPECT_EQ(Zomp2d, planar ? 1 : 0);
      // once from the counting, once from the build
      EXPECT_TRUE(err[pool != 0] == unsupported + unsupported) << err[pool != 0].substr(0, 400);
      ASSERT_EQ(Numparts, 1);
      const PART* part = Parts[0];
      EXPECT_EQ(part->ne[Hex08], NX * NY * NZ - NX * NY * NZ / 997);
      if (pt.repeated_id) {
        // element 1 + 3 + 60 * (4 + 50 * 5) uses node (3, 4, 5) as its first node
        const int row = 3 + NX * (4 + NY * 5) - (3 + NX * (4 + NY * 5)) / 997;
        const int local = part->ele_con[Hex08][row][0];
        EXPECT_EQ(part->nodeid[local], nid(3, 4, 5));
        EXPECT_EQ(part->coords[0][local], 1.5f);
      }
      digest[pool != 0] = store_and_summary_digest();
      close_abaqus_file();
      free_q_files();
      reset_part_store();
    }
    EXPECT_EQ(digest[0], digest[1]);
    if (pt.unknown_node) {
      EXPECT_EQ(err[0], err[1]);
    }
  }
  adjust_thread_pool(before);
}

// Own geometry: an unstructured hexa part with given ids beside two blocks (one iblanked), with
// coordinates off the grid.
GeomModel own_model(bool ids) {
  GeomModel m;
  m.node_mode = ids ? "given" : "assign";
  m.element_mode = ids ? "given" : "assign";
  m.parts = {hexa_grid_part(m, 3, 7, 5, 4, 0.25f)};
  for (size_t k = 0; k < m.xyz.size(); ++k) m.xyz[k] += 0.001f * static_cast<float>(k % 17);
  if (ids) {
    for (int n = 1; n <= m.nnodes(); ++n) m.node_ids.push_back(7 + 3 * n);
    for (ElemSection& sec : m.parts[0].sections) {
      sec.ids.clear();
      for (size_t e = 0; e < sec.conn.size() / static_cast<size_t>(sec.nodes_per); ++e)
        sec.ids.push_back(static_cast<int>(1000 + 2 * e));
      for (int& c : sec.conn) c = 7 + 3 * c;
    }
  }
  GeomPart a = lattice_block(5, "plain block", 9, 6, 4);
  GeomPart b = lattice_block(8, "blanked block", 6, 5, 3, [](int i, int j, int k) { return (i + 2 * j + k) % 5 == 0; });
  for (GeomBlock* g : {&a.block, &b.block})
    for (size_t k = 0; k < g->x.size(); ++k) {
      g->x[k] = g->x[k] * 1.5f + 0.01f * static_cast<float>(k % 7);
      g->z[k] -= 0.003f * static_cast<float>(k % 11);
    }
  m.parts.push_back(a);
  m.parts.push_back(b);
  return m;
}

struct OwnCase {
  const char* name;
  WriteOptions options;
  bool ids;
  uint64_t digest;
};

TEST_F(ReaderDigest, OwnGeometryPartsAndBlocks) {
  const OwnCase cases[] = {
      {"ascii", WriteOptions{}, false, 0xd0c4a55ec8a2a8c8},
      {"ascii, ids", WriteOptions{.crlf = true}, true, 0xb0ba033663547a70},
      {"c binary", WriteOptions{.storage = Storage::CBinary}, false, 0xb2f35a369fef1e77},
      {"c binary, ids", WriteOptions{.storage = Storage::CBinary}, true, 0x2743b08cacecb267},
      {"fortran binary, ids", WriteOptions{.storage = Storage::FortranBinary}, true, 0x2743b08cacecb267},
  };
  Data_format = 10;
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ + "/b.geo", write_geometry(own_model(c.ids), c.options));
    Geom_change = 0;
    stop_corvexa_parts();
    testing::internal::CaptureStdout();
    ASSERT_EQ(corvexa_geometry_summary("b.geo", 1, 0), 0);
    FILE* f = fopen((dir_ + "/b.geo").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    r.ulabels = {3};
    r.uclients = {3};
    r.slabels = {5, 8};
    r.sclients = {5, 8};
    const int range[2][IJK_RANGE_VALUES] = {{1, 8, 3, 0, 5, 1, 0, 3, 2}, {0, 5, 1, 0, 4, 1, 0, 2, 1}};
    for (int v = 0; v < IJK_RANGE_VALUES; ++v) r.ranges[v] = {range[0][v], range[1][v]};
    r.iblank_sel = {2, 1};
    const int rc = create_corvexa_parts(r, 1, &gs, 0);
    testing::internal::GetCapturedStdout();
    fclose(f);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Numparts, 3);
    const uint64_t d = store_and_summary_digest();
    EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
    stop_corvexa_parts();
    reset_part_store();
  }
}

// Own geometry whose unstructured part takes only some of the global nodes, in reversed element
// order, over two sections of one type and a second type (its nodes renumbered), beside a
// stepped range of the blanked block. Ids are dense or sparse (every 1000th number); nodes no
// part names may hold a NaN; a signed zero ties with zero in the bounds.
GeomModel own_subset_model(bool ids, int id_step, bool nan) {
  GeomModel m;
  m.node_mode = ids ? "given" : "assign";
  m.element_mode = ids ? "given" : "assign";
  GeomPart first = hexa_grid_part(m, 3, 4, 3, 2, 0.25f);
  GeomPart used = hexa_grid_part(m, 4, 5, 4, 3, 0.5f);
  const int unused = m.nnodes();
  hexa_grid_part(m, 6, 2, 2, 2, 0.75f);  // nodes no built part names
  for (size_t k = 0; k < m.xyz.size(); ++k) m.xyz[k] += 0.002f * static_cast<float>(k % 13);
  m.xyz[5] = -0.0f;
  m.xyz[0] = 0.0f;
  if (nan) m.xyz[3 * static_cast<size_t>(unused) + 4] = std::nanf("");
  ElemSection all = used.sections[0];
  const int per = all.nodes_per, count = all.count();
  ElemSection a, b, q;
  a.type = b.type = all.type;
  a.nodes_per = b.nodes_per = per;
  for (int e = count - 1; e >= 0; --e) {
    ElemSection& s = e >= count / 2 ? a : b;
    s.conn.insert(s.conn.end(), all.conn.begin() + e * per, all.conn.begin() + (e + 1) * per);
  }
  q.type = "quad4";
  q.nodes_per = 4;
  for (int e = 0; e < first.sections[0].count(); e += 3)
    q.conn.insert(q.conn.end(), first.sections[0].conn.begin() + e * 8, first.sections[0].conn.begin() + e * 8 + 4);
  used.sections = {a, q, b};
  for (ElemSection& s : used.sections) {
    s.ids.clear();
    for (int e = 0; e < s.count(); ++e) s.ids.push_back(500 + 3 * e + s.nodes_per);
  }
  m.parts = {first, used};
  if (ids) {
    const int n = m.nnodes();
    for (int k = 1; k <= n; ++k) m.node_ids.push_back((n * 4 - 2 * k) * id_step);
    for (GeomPart& p : m.parts)
      for (ElemSection& s : p.sections)
        for (int& c : s.conn) c = (n * 4 - 2 * c) * id_step;
  }
  m.parts.push_back(lattice_block(8, "blanked block", 7, 5, 4, [](int i, int j, int k) { return (i * j + k) % 4 == 1; }));
  return m;
}

struct OwnSubsetCase {
  const char* name;
  WriteOptions options;
  bool ids;
  int id_step;
  bool nan;
  uint64_t digest;
};

// The same store with the passes on one thread and cut into slices on a pool.
TEST_F(ReaderDigest, OwnGeometrySubsetOnThePool) {
  const OwnSubsetCase cases[] = {
      {"ascii", WriteOptions{}, false, 1, false, 0xcb996e20fbd72cdd},
      {"c binary", WriteOptions{.storage = Storage::CBinary}, false, 1, false, 0xb5ae39112d6b669e},
      {"c binary, nan", WriteOptions{.storage = Storage::CBinary}, false, 1, true, 0xb5ae39112d6b669e},
      {"c binary, ids", WriteOptions{.storage = Storage::CBinary}, true, 1, false, 0x90c30216fb05a278},
      {"c binary, sparse ids", WriteOptions{.storage = Storage::CBinary}, true, 1000, false, 0xfc16f62872e9b020},
      {"fortran binary, ids", WriteOptions{.storage = Storage::FortranBinary}, true, 1, true, 0x90c30216fb05a278},
  };
  Data_format = 10;
  for (const OwnSubsetCase& c : cases)
    for (int threads : {0, 3}) {
      SCOPED_TRACE(std::string(c.name) + (threads ? ", pool" : ", one thread"));
      write_file(dir_ + "/b.geo", write_geometry(own_subset_model(c.ids, c.id_step, c.nan), c.options));
      BuildRequest r;
      r.ulabels = r.uclients = {4};
      r.slabels = r.sclients = {8};
      const int range[IJK_RANGE_VALUES] = {1, 6, 2, 0, 4, 3, 1, 3, 1};
      for (int v = 0; v < IJK_RANGE_VALUES; ++v) r.ranges[v] = {range[v]};
      r.iblank_sel = {0};
      ASSERT_EQ(summary_and_build(r, threads), 0);
      ASSERT_EQ(Numparts, 2);
      const uint64_t d = store_and_summary_digest();
      EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
      stop_corvexa_parts();
      reset_part_store();
    }
}

// A node id the list does not hold fails the build with the report of the first such entry in
// type order (quad4 before hexa8, then the rows of the type), whatever the storage and however
// the sections are cut. The subset model's part 4 has hexa8 sections a and b with a quad4
// section q between them in the file.
struct OwnUnknownIdCase {
  const char* name;
  int section;   // into used.sections: 0 (a), 1 (q), 2 (b)
  int element;   // of the section
  int corner;
  int second_section;  // a later entry in order, never reported (-1: none)
  const char* type;
};

TEST_F(ReaderDigest, OwnUnknownNodeIdReportsTheFirstInOrder) {
  const OwnUnknownIdCase cases[] = {
      {"in the last section read", 2, 3, 5, -1, "hexa8"},
      {"in the first section, and later in another", 0, 1, 2, 2, "hexa8"},
      {"in the quad section, and in the first hexa section read before it", 1, 2, 3, 0, "quad4"},
  };
  const WriteOptions storages[] = {WriteOptions{}, WriteOptions{.storage = Storage::CBinary},
                                   WriteOptions{.storage = Storage::FortranBinary}};
  Data_format = 10;
  for (const OwnUnknownIdCase& c : cases)
    for (const WriteOptions& o : storages)
      for (int threads : {0, 3}) {
        SCOPED_TRACE(std::string(c.name) + ", storage " + std::to_string(static_cast<int>(o.storage)) +
                     (threads ? ", pool" : ", one thread"));
        GeomModel m = own_subset_model(true, 1, false);
        std::vector<ElemSection>& sec = m.parts[1].sections;
        ElemSection& bad = sec[static_cast<size_t>(c.section)];
        bad.conn[static_cast<size_t>(c.element * bad.nodes_per + c.corner)] = 7777777;
        if (c.second_section >= 0) {
          ElemSection& later = sec[static_cast<size_t>(c.second_section)];
          later.conn[later.conn.size() - 1] = 7777779;
        }
        // rows of a type: hexa8 rows of a, then of b
        const int row = c.section == 2 ? sec[0].count() + c.element + 1 : c.element + 1;
        write_file(dir_ + "/b.geo", write_geometry(m, o));
        BuildRequest r;
        r.ulabels = r.uclients = {4};
        std::string out;
        EXPECT_NE(summary_and_build(r, threads, &out), 0);
        const std::string report = std::string("*** node id: 7777777 has no corresponding node ****\n") +
                                   " Occurred in part: 4\n          in element type: " + c.type +
                                   "\n          in location " + std::to_string(c.corner + 1) +
                                   " of internal element number: " + std::to_string(row) + "\n";
        EXPECT_NE(out.find(report), std::string::npos) << out;
        EXPECT_EQ(out.find("7777779"), std::string::npos) << out;
        stop_corvexa_parts();
        reset_part_store();
      }
}

// Blocks built whole (every node in file order), alone or beside an unstructured part: a flat
// block, a blanked one with a NaN, a signed zero tying with zero, a first z at the "unknown"
// marker of the planar test (blocks alone), or both blocks in one plane.
GeomModel own_whole_blocks(bool unstructured, bool nan, bool flat) {
  GeomModel m;
  if (unstructured) m.parts = {hexa_grid_part(m, 3, 4, 3, 2, 0.25f)};
  GeomPart a = lattice_block(5, "flat block", 7, 6, 1);
  for (float& z : a.block.z) z = 0.5f;
  if (!unstructured && !flat) a.block.z[0] = ZOMP2D_UNKNOWN;
  GeomPart b = lattice_block(8, "blanked block", 6, 5, 4, [](int i, int j, int k) { return (i + j * k) % 3 == 0; });
  for (size_t k = 0; k < b.block.x.size(); ++k) {
    b.block.x[k] = b.block.x[k] * 1.25f - 0.01f * static_cast<float>(k % 5);
    b.block.y[k] -= 0.004f * static_cast<float>(k % 9);
  }
  b.block.x[0] = 0.0f;
  b.block.x[7] = -0.0f;
  if (flat)
    for (float& z : b.block.z) z = 0.5f;
  if (nan) b.block.y[11] = std::nanf("");
  m.parts.push_back(a);
  m.parts.push_back(b);
  return m;
}

struct OwnWholeCase {
  const char* name;
  WriteOptions options;
  bool unstructured;
  bool nan;
  bool flat;
  uint64_t digest;
  int planar;
};

TEST_F(ReaderDigest, OwnGeometryWholeBlocks) {
  const OwnWholeCase cases[] = {
      {"ascii", WriteOptions{}, true, false, false, 0x2a6eab4d982749ca, 0},
      {"c binary", WriteOptions{.storage = Storage::CBinary}, true, false, false, 0xc346462437d58b6d, 0},
      {"c binary, blocks alone", WriteOptions{.storage = Storage::CBinary}, false, false, false, 0xbec738416f766901, 0},
      {"c binary, flat blocks", WriteOptions{.storage = Storage::CBinary}, false, false, true, 0x6c5ed5d910321e9b, 0},
      {"c binary, nan", WriteOptions{.storage = Storage::CBinary}, false, true, false, 0x7bad41e217a6344b, 0},
      {"fortran binary, nan", WriteOptions{.storage = Storage::FortranBinary}, true, true, false, 0xcb6a7ba1f87299ff, 0},
  };
  Data_format = 10;
  for (const OwnWholeCase& c : cases)
    for (int threads : {0, 3}) {
      SCOPED_TRACE(std::string(c.name) + (threads ? ", pool" : ", one thread"));
      write_file(dir_ + "/b.geo", write_geometry(own_whole_blocks(c.unstructured, c.nan, c.flat), c.options));
      BuildRequest r;
      if (c.unstructured) r.ulabels = r.uclients = {3};
      r.slabels = r.sclients = {5, 8};
      const int range[2][IJK_RANGE_VALUES] = {{0, 6, 1, 0, 5, 1, 0, 0, 1}, {0, 5, 1, 0, 4, 1, 0, 3, 1}};
      for (int v = 0; v < IJK_RANGE_VALUES; ++v) r.ranges[v] = {range[0][v], range[1][v]};
      r.iblank_sel = {2, 1};
      std::string out;
      ASSERT_EQ(summary_and_build(r, threads, &out), 0);
      ASSERT_EQ(Numparts, c.unstructured ? 3 : 2);
      const uint64_t d = store_and_summary_digest();
      EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
      EXPECT_EQ(Zomp2d, c.planar);
      // each block announced by the summary and again by the build
      size_t announced = 0;
      for (size_t at = out.find("<Reading"); at != std::string::npos; at = out.find("<Reading", at + 1)) ++announced;
      EXPECT_EQ(announced, 4u) << out;
      stop_corvexa_parts();
      reset_part_store();
    }
}

// A block's x bound tied between +0 and -0 keeps the sign of the zero that comes first in the
// file, however the values fall into the summary's lanes and slices.
TEST_F(ReaderDigest, OwnBlockZeroBoundKeepsTheFirstZero) {
  Data_format = 10;
  const int64_t min_per_thread = Geom_pool_min_per_thread;
  for (bool minus_first : {false, true})
    for (int threads : {0, 3}) {
      SCOPED_TRACE(std::string(minus_first ? "-0 first" : "+0 first") + (threads ? ", pool" : ", one thread"));
      GeomModel m;
      GeomPart a = lattice_block(5, "block", 8, 6, 1);
      for (float& x : a.block.x) x += 1.0f;
      a.block.x[1] = minus_first ? -0.0f : 0.0f;
      a.block.x[8] = minus_first ? 0.0f : -0.0f;
      a.block.x[45] = minus_first ? 0.0f : -0.0f;
      m.parts = {a};
      adjust_thread_pool(threads);
      Geom_pool_min_per_thread = threads ? 16 : min_per_thread;
      write_file(dir_ + "/z.geo", write_geometry(m, WriteOptions{.storage = Storage::CBinary}));
      Geom_change = 0;
      stop_corvexa_parts();
      testing::internal::CaptureStdout();
      const int rc = corvexa_geometry_summary("z.geo", 1, 0);
      testing::internal::GetCapturedStdout();
      adjust_thread_pool(0);
      Geom_pool_min_per_thread = min_per_thread;
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(EXmin, 0.0f);
      EXPECT_EQ(std::signbit(EXmin), minus_first);
      stop_corvexa_parts();
      reset_part_store();
    }
}

// A geometry file replaced between the summary and the build (same layout, new coordinates):
// the build takes the new file's nodes and blocks, not what the summary read.
TEST_F(ReaderDigest, OwnGeometryReplacedAfterTheSummary) {
  const WriteOptions storages[] = {WriteOptions{}, WriteOptions{.storage = Storage::CBinary},
                                   WriteOptions{.storage = Storage::FortranBinary}};
  Data_format = 10;
  for (const WriteOptions& o : storages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    GeomModel m = own_model(false);
    write_file(dir_ + "/b.geo", write_geometry(m, o));
    Geom_change = 0;
    stop_corvexa_parts();
    testing::internal::CaptureStdout();
    ASSERT_EQ(corvexa_geometry_summary("b.geo", 1, 0), 0);
    const float x0 = m.xyz[0], bx0 = m.parts[1].block.x[0];
    for (size_t k = 0; k < m.xyz.size(); k += 3) m.xyz[k] += 64.0f;
    for (float& x : m.parts[1].block.x) x += 64.0f;
    write_file(dir_ + "/b.new", write_geometry(m, o));
    ASSERT_EQ(rename((dir_ + "/b.new").c_str(), (dir_ + "/b.geo").c_str()), 0);
    FILE* f = fopen((dir_ + "/b.geo").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    r.ulabels = r.uclients = {3};
    r.slabels = r.sclients = {5};
    const int range[IJK_RANGE_VALUES] = {0, 8, 1, 0, 5, 1, 0, 3, 1};
    for (int v = 0; v < IJK_RANGE_VALUES; ++v) r.ranges[v] = {range[v]};
    r.iblank_sel = {2};
    const int rc = create_corvexa_parts(r, 1, &gs, 0);
    testing::internal::GetCapturedStdout();
    fclose(f);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Numparts, 2);
    EXPECT_NEAR(Parts[0]->coords[0][1], x0 + 64.0f, 1e-3f) << "global nodes of the new file";
    EXPECT_NEAR(Parts[1]->coords[0][1], bx0 + 64.0f, 1e-3f) << "block of the new file";
    stop_corvexa_parts();
    reset_part_store();
  }
}

// ANSYS: a 12 x 9 x 7 brick over three materials, every fifth element a collapsed wedge, a row
// of shell quads of a second type, nodes off the grid with a few rotation angles.
AnsysModel ansys_brick() {
  AnsysModel m = ansys_hex_brick(12, 9, 7);
  m.types = {AnsysElementType{1, 45, 8, 8}, AnsysElementType{2, 82, 8, 4}};
  for (size_t e = 0; e < m.elements.size(); ++e) {
    AnsysElement& el = m.elements[e];
    el.mat = 1 + static_cast<int>(e % 3);
    el.number = 5 + 2 * static_cast<int>(e);
    if (e % 5 == 0) {
      el.nodes[3] = el.nodes[2];
      el.nodes[7] = el.nodes[6];
    }
  }
  for (int q = 0; q < 12; ++q) {
    AnsysElement quad;
    quad.mat = 4;
    quad.type = 2;
    quad.number = 9000 + q;
    quad.nodes = {1 + q, 2 + q, 15 + q, 14 + q, 0, 0, 0, 0};
    m.elements.push_back(quad);
  }
  for (size_t k = 0; k < m.nodes.size(); ++k) {
    AnsysNode& n = m.nodes[k];
    n.x += 0.013 * static_cast<double>(k % 7);
    n.y -= 1e-5 * static_cast<double>(k);
    n.z *= 1.75;
    if (k % 97 == 3) n.az = 12.5;
  }
  return m;
}

TEST_F(ReaderDigest, AnsysModel) {
  which_path(const_cast<char*>(dir_.c_str()), 1);
  write_file(dir_ + "/m.rst", write_ansys(ansys_brick(), true).bytes);
  testing::internal::CaptureStdout();
  const int rc = read_ansys("m.rst", 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(Numparts, 4);
  uint64_t d = store_and_summary_digest();
  for (int i = 1; i <= Number_unodes; ++i)
    if (Euler_angles) d = (d ^ static_cast<uint64_t>(Euler_angles[i][2] * 8)) * 1099511628211ull;
  EXPECT_EQ(d, 0xdf9198d67053bb5aull) << "digest now 0x" << std::hex << d;
}

// The part build of a model large enough to be cut into slices gives the same parts on the pool
// as on the main thread: two materials, collapsed wedges, and elements left out because a node of
// theirs is missing from the node record, in every slice.
TEST_F(ReaderDigest, AnsysModelOnThePool) {
  AnsysModel m = ansys_hex_brick(48, 40, 36);
  const int highest = static_cast<int>(m.nodes.size());
  for (size_t e = 0; e < m.elements.size(); ++e) {
    AnsysElement& el = m.elements[e];
    el.mat = 1 + static_cast<int>((e / 500) % 2);
    el.number = 3 + static_cast<int>(e);
    if (e % 7 == 0) {
      el.nodes[3] = el.nodes[2];
      el.nodes[7] = el.nodes[6];
    }
  }
  std::vector<AnsysNode> kept;
  for (size_t k = 0; k < m.nodes.size(); ++k)
    if (k % 1009 != 17) kept.push_back(m.nodes[k]);
  m.nodes = kept;
  m.max_node = highest;
  which_path(const_cast<char*>(dir_.c_str()), 1);
  write_file(dir_ + "/pool.rst", write_ansys(m, true).bytes);
  uint64_t digest[2] = {};
  int elements[2] = {};
  for (int run = 0; run < 2; ++run) {
    adjust_thread_pool(run == 0 ? 0 : 2);  // two slices of each material
    testing::internal::CaptureStdout();
    const int rc = read_ansys("pool.rst", 1);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << said;
    ASSERT_EQ(Numparts, 2);
    // the part store hands out new client numbers on a second read; they are not what is compared
    std::vector<int> numbers;
    for (int s = 0; s < Numparts; ++s) {
      numbers.push_back(Parts[s]->gui_part_num);
      Parts[s]->gui_part_num = Parts[s]->file_lab_num = s + 1;
    }
    digest[run] = store_and_summary_digest();
    for (int s = 0; s < Numparts; ++s) Parts[s]->gui_part_num = Parts[s]->file_lab_num = numbers[static_cast<size_t>(s)];
    for (int s = 0; s < Numparts; ++s)
      for (int t = 0; t < DEFINED_TYPES; ++t) elements[run] += Parts[s]->ne[t];
  }
  adjust_thread_pool(0);
  EXPECT_LT(elements[0], static_cast<int>(m.elements.size())) << "some elements lack a node";
  EXPECT_EQ(elements[1], elements[0]);
  EXPECT_EQ(digest[1], digest[0]);
}

// Zomp version 4: a 23 x 17 sheet of quadrilaterals over a second layer of nodes, split cells,
// bars, six- and eight-node polygons, rejected polygons and labels 0, above 4095 and multiples
// of 4096; hexahedra, tetrahedra and a penta over their faces, with one of mixed labels, one
// with a face of label 0 and an invalid pyramid.
Zomp4File zomp4_sheet() {
  constexpr int NX = 23, NY = 17;
  Zomp4File z;
  auto nd = [](int i, int j, int k) { return 1 + i + NX * (j + NY * k); };
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < NY; ++j)
      for (int i = 0; i < NX; ++i)
        z.nodes.push_back({0.31f * i + 0.002f * j * j, 0.77f * j - 0.0005f * i * k, 1.5f * k + 1e-4f * (i % 5)});
  auto poly = [&z](int label, std::vector<int> nodes) {
    z.labels.push_back(label);
    z.polygons.push_back(std::move(nodes));
  };
  for (int j = 0; j + 1 < NY; ++j)
    for (int i = 0; i + 1 < NX; ++i) {
      const int a = nd(i, j, 0), b = nd(i + 1, j, 0), c = nd(i + 1, j + 1, 0), d = nd(i, j + 1, 0);
      int label = 1 + (i * 7 + j * 3) % 6;
      if ((i + j) % 41 == 0) label = 0;
      if ((i * j) % 53 == 7) label = 4097;
      if ((i * j) % 59 == 11) label = 8192;
      if ((i + 2 * j) % 9 == 4) {
        poly(label, {a, b, c});
        poly(label + 1, {a, c, d});
      } else {
        poly(label, {a, b, c, d});
      }
    }
  for (int i = 0; i + 1 < NX; ++i) poly(9, {nd(i, 0, 1), nd(i + 1, 0, 1)});
  for (int i = 0; i + 2 < NX; i += 2) {
    poly(11, {nd(i, 2, 1), nd(i + 1, 2, 1), nd(i + 2, 2, 1), nd(i + 1, 3, 1), nd(i, 4, 1), nd(i, 3, 1)});
    poly(12, {nd(i, 5, 1), nd(i + 1, 5, 1), nd(i + 2, 5, 1), nd(i + 2, 6, 1), nd(i + 2, 7, 1), nd(i + 1, 7, 1),
              nd(i, 7, 1), nd(i, 6, 1)});
  }
  poly(3, {1, 2, 3, 4, 5});
  poly(3, {7});
  poly(4, {8, 9, 10, 11, 12, 13, 14});
  auto solid = [&](std::vector<int> labels, const std::vector<std::vector<int>>& faces) {
    std::vector<int> run;
    for (size_t f = 0; f < faces.size(); ++f) {
      poly(labels[f % labels.size()], faces[f]);
      run.push_back(static_cast<int>(z.polygons.size()));
    }
    z.solids.push_back(run);
  };
  for (int j = 8; j < 12; ++j)
    for (int i = 3; i < 9; ++i) {
      const int n1 = nd(i, j, 0), n2 = nd(i + 1, j, 0), n3 = nd(i + 1, j + 1, 0), n4 = nd(i, j + 1, 0);
      const int n5 = nd(i, j, 1), n6 = nd(i + 1, j, 1), n7 = nd(i + 1, j + 1, 1), n8 = nd(i, j + 1, 1);
      std::vector<int> labels{7};
      if (i == 4 && j == 9) labels = {7, 8};
      if (i == 6 && j == 10) labels = {7, 7, 0};
      solid(labels, {{n1, n2, n3, n4}, {n1, n2, n6, n5}, {n5, n6, n7, n8}, {n2, n3, n7, n6}, {n3, n4, n8, n7},
                     {n4, n1, n5, n8}});
    }
  for (int i = 12; i < 20; ++i) {
    const int a = nd(i, 12, 0), b = nd(i + 1, 12, 0), c = nd(i, 13, 0), d = nd(i, 12, 1);
    solid({10}, {{a, b, c}, {a, b, d}, {b, c, d}, {c, a, d}});
  }
  {
    const int a = nd(1, 14, 0), b = nd(2, 14, 0), c = nd(1, 15, 0), d = nd(1, 14, 1), e = nd(2, 14, 1),
              f = nd(1, 15, 1);
    solid({13}, {{a, b, e, d}, {a, b, c}, {b, c, f, e}, {d, e, f}, {c, a, d, f}});
    const int p = nd(4, 14, 0), q = nd(5, 14, 0), r = nd(5, 15, 0), s = nd(4, 15, 0), t = nd(4, 14, 1);
    solid({14}, {{p, q, r, s}, {p, q, t}, {q, r, t}, {r, s, t}, {s, p, t}});
  }
  return z;
}

struct Zomp4Case {
  const char* name;
  ZompForm form;
  Endian order;
  uint64_t digest;
};

// The sheet's digests in every form, read by the main thread alone (threads 0) or with its
// sections and translation cut into slices on a pool.
void zomp4_sheet_digests(const std::string& dir, int threads) {
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  adjust_thread_pool(threads);
  Zomp_pool_min_per_thread = threads ? 1 : min_per_thread;
  LinkPair link;
  ASSERT_TRUE(link.ok());
  Data_format = 5;
  const Zomp4Case cases[] = {
      {"c binary, reversed", ZompForm::CBinary, Endian::Big, 0x43fce89055ec9fe8},
      {"c binary, native", ZompForm::CBinary, Endian::Little, 0x43fce89055ec9fe8},
      {"fortran binary", ZompForm::FortranBinary, Endian::Big, 0x43fce89055ec9fe8},
      {"ascii", ZompForm::Ascii, Endian::Big, 0x61fa6f6a0e932dce},
  };
  for (const Zomp4Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zomp4File z = zomp4_sheet();
    z.form = c.form;
    z.order = c.order;
    z.marker_2d = c.form == ZompForm::FortranBinary;
    SwapBytes = c.order == Endian::Big ? 1 : 0;
    Geom_change = 0;
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    write_file(dir + "/s.geo", zomp4_file(z));
    uint64_t d = 0;
    for (int first : {1, 0}) {
      if (first) link.send_int(0);
      testing::internal::CaptureStdout();
      const int rc = readzomp4_geom("s.geo", first);
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0) << out;
      ASSERT_EQ(Numparts, 14);
      d = store_and_summary_digest() ^ d;
      for (char ch : out) d = (d ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
      Geom_change = 2;
    }
    EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
    Geom_change = 0;
    reset_part_store();
  }
  SwapBytes = 1;
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
}

TEST_F(ReaderDigest, Zomp4Sheet) { zomp4_sheet_digests(dir_, 0); }

TEST_F(ReaderDigest, Zomp4SheetOnThePool) {
  for (int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    zomp4_sheet_digests(dir_, threads);
  }
}

// An allocation that fails anywhere in a read ends it with the same status, messages and parts
// whether its passes run in order or in slices on a pool.
TEST_F(ReaderDigest, Zomp4SheetFailingAllocationOnThePool) {
  LinkPair link;
  ASSERT_TRUE(link.ok());
  Data_format = 5;
  Zomp4File z = zomp4_sheet();
  z.form = ZompForm::CBinary;
  z.order = Endian::Big;
  write_file(dir_ + "/s.geo", zomp4_file(z));
  const int64_t min_per_thread = Zomp_pool_min_per_thread;
  SwapBytes = 1;
  Geom_change = 0;
  int rc[2] = {-1, -1};
  bool failed = true;  // the k-th allocation was reached
  int k = 1;
  for (; k < 2000 && failed; ++k) {
    SCOPED_TRACE(k);
    uint64_t d[2] = {};
    for (int run = 0; run < 2; ++run) {
      adjust_thread_pool(run ? 3 : 0);
      Zomp_pool_min_per_thread = run ? 1 : min_per_thread;
      // a whole read first, so that both runs find the storage a failed read keeps in one state
      link.send_int(0);
      testing::internal::CaptureStdout();
      ASSERT_EQ(readzomp4_geom("s.geo", 1), 0);
      testing::internal::GetCapturedStdout();
      reset_part_store();
      Zomp2d_zval = ZOMP2D_UNKNOWN;
      link.send_int(0);
      testing::internal::CaptureStdout();
      Cx_alloc_fail_after = k;
      rc[run] = readzomp4_geom("s.geo", 1);
      if (run == 0) failed = Cx_alloc_fail_after == 0;
      Cx_alloc_fail_after = 0;
      const std::string out = testing::internal::GetCapturedStdout();
      d[run] = store_and_summary_digest() ^ static_cast<uint64_t>(rc[run]);
      for (char ch : out) d[run] = (d[run] ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
      reset_part_store();
    }
    EXPECT_EQ(rc[1], rc[0]);
    EXPECT_EQ(d[1], d[0]);
  }
  EXPECT_FALSE(failed);
  EXPECT_GT(k, 20);
  EXPECT_EQ(rc[0], 0);
  adjust_thread_pool(0);
  Zomp_pool_min_per_thread = min_per_thread;
  Cx_err = 0;
}

// PLOT3D: three zones with coordinates off the grid (one flat, one a line of nodes), in every
// form and precision, with and without iblank values; parts of whole zones and of strided ranges.
P3dZone p3d_digest_zone(int i, int j, int k, float offset, const std::vector<int32_t>& ib) {
  P3dZone z = make_p3d_zone(i, j, k, offset, ib);
  for (size_t n = 0; n < z.x.size(); ++n) {
    z.x[n] += 0.0137f * static_cast<float>(n % 13) - 1e-6f * static_cast<float>(n);
    z.y[n] *= 1.0f + 0.001f * static_cast<float>(n % 7);
    z.z[n] -= 0.25f * static_cast<float>((n * 5) % 3);
  }
  return z;
}

struct P3dCase {
  const char* name;
  P3dForm form;
  int dims;
  bool doubles;
  bool iblanked;
  bool big_endian;
  uint64_t digest;
};

TEST_F(ReaderDigest, Plot3dZoneParts) {
  const P3dCase cases[] = {
      {"c binary", P3dForm::CBinary, 3, false, false, true, 0xb0edba83f989d7b0},
      {"c binary, iblanked, little-endian", P3dForm::CBinary, 3, false, true, false, 0xb148ec964a30bd5a},
      {"c binary, doubles, iblanked", P3dForm::CBinary, 3, true, true, true, 0xb148ec964a30bd5a},
      {"fortran", P3dForm::Fortran, 3, false, true, true, 0xb148ec964a30bd5a},
      {"fortran, doubles", P3dForm::Fortran, 3, true, false, true, 0xb0edba83f989d7b0},
      {"fortran, 2d, iblanked", P3dForm::Fortran, 2, false, true, true, 0xb9c1dbc2cfefb85a},
      {"ascii, iblanked", P3dForm::Ascii, 3, false, true, true, 0xb148ec964a30bd5a},
      {"ascii, 1d", P3dForm::Ascii, 1, false, false, true, 0x12a2522d324d9f4e},
      {"c binary, signed zeros", P3dForm::CBinary, 3, false, false, true, 0x05df40e5362e59c3},
      {"fortran, signed zeros", P3dForm::Fortran, 3, false, false, false, 0x05df40e5362e59c3},
  };
  Data_format = 1;
  Geom_change = 0;
  Block_Partial_Cells = 0;
  for (const P3dCase& c : cases) {
    SCOPED_TRACE(c.name);
    Grid_precision = c.doubles ? 1 : 0;
    SwapBytes = c.big_endian ? 1 : 0;
    Num_zones = 0;
    Number_unodes = 0;  // left by the readers before; a grid has block nodes only
    P3dGridLayout g;
    g.form = c.form;
    g.dims = c.dims;
    g.doubles = c.doubles;
    g.iblanked = c.iblanked;
    g.big_endian = c.big_endian;
    g.multi = true;
    g.record_pad = c.form == P3dForm::Fortran ? 8 : 0;
    const std::vector<int32_t> ib = c.iblanked ? std::vector<int32_t>{1, 1, 0, 1, 2, 1, 0} : std::vector<int32_t>{};
    const int k3 = c.dims == 3 ? 5 : 1, j2 = c.dims >= 2 ? 6 : 1;
    g.zones = {p3d_digest_zone(9, j2, k3, 0.0f, ib), p3d_digest_zone(7, j2, 1, 20.0f, ib),
               p3d_digest_zone(11, 1, 1, -4.0f, ib)};
    if (strstr(c.name, "zeros")) {
      // extents that are zeros of both signs: which one a tie keeps is pinned too
      for (P3dZone& z : g.zones) {
        if (&z != &g.zones[0]) z.x[0] = 99.0f;
        z.y[0] = -5.0f;
        for (size_t n = 1; n < z.x.size(); ++n) {
          // the first zero of each sign that a pass of four or eight lanes meets differs
          z.x[n] = n % 8 == 4 ? -0.0f : n % 8 == 0 ? 0.0f : 1.0f + std::fabs(z.x[n]);
          z.y[n] = n % 8 == 5 ? -0.0f : n % 8 == 1 && n > 8 ? 0.0f : -1.0f - std::fabs(z.y[n]);
        }
      }
    }
    write_file(dir_ + "/grid.xyz", write_plot3d_grid(g));
    testing::internal::CaptureStdout();
    {
      LinkPair link;
      link.send_ints({c.iblanked ? 1 : 0, 1, static_cast<int>(c.form), c.dims - 1});
      ASSERT_EQ(readplot3d_geom("grid.xyz"), 0);
      ASSERT_EQ(link.recv_int(), 0);
      ASSERT_EQ(link.recv_int(), 3);
      for (int z = 0; z < 12; ++z) link.recv_int();
    }
    // the extents of the scan itself (building parts sets them again from the parts)
    const float scanned[6] = {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax};
    auto create = [](int part, const std::vector<int>& ranges, int zone, int option) {
      LinkPair link;
      link.send_int(part);
      link.send_ints(ranges);
      link.send_int(1);
      link.send_ints({zone});
      link.send_int(option);
      create_plot3d_part();
      EXPECT_EQ(link.recv_int(), 0);
      return link.recv_int();
    };
    EXPECT_EQ(create(1, {1, 9, 1, 1, j2, 1, 1, k3, 1}, 1, 2), 0);
    EXPECT_EQ(create(2, {2, 9, 3, 1, j2, 2, 1, k3, 2}, 1, 1), 0);
    EXPECT_EQ(create(3, {1, 7, 1, 1, j2, 1, 1, 1, 1}, 2, 0), 0);
    EXPECT_EQ(create(4, {3, 11, 2, 1, 1, 1, 1, 1, 1}, 3, 2), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Numparts, 4);
    uint64_t d = store_and_summary_digest();
    auto mix = [&d](const void* p, size_t n) {
      const unsigned char* b = static_cast<const unsigned char*>(p);
      for (size_t k = 0; k < n; ++k) d = (d ^ b[k]) * 1099511628211ull;
    };
    for (int s = 0; s < Numparts; ++s) {
      const PART* p = Parts[s];
      mix(&p->structure, sizeof p->structure);
      if (p->iblank)
        for (int n = 1; n <= p->nnode; ++n) mix(&p->iblank[n], sizeof p->iblank[n]);
    }
    mix(scanned, sizeof scanned);
    for (int z = 0; z < Num_zones; ++z) {
      const int t[3] = {NNsize[z], Zone_ncells[z], Zone_iblank_code[z]};
      mix(t, sizeof t);
    }
    EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
    stop_plot3d_parts();
    reset_part_store();
  }
}

// FAST: a 6 x 4 x 3 lattice of tetrahedra with six tagged boundary parts, coordinates off the grid,
// in every storage and byte order.
struct FastCase {
  const char* name;
  FastStorage storage;
  Endian order;
  uint64_t digest;
};

TEST_F(ReaderDigest, FastTagParts) {
  const FastCase cases[] = {
      {"c binary", FastStorage::CBinary, Endian::Big, 0xc0f23d87ab9c0db1},
      {"c binary, little-endian", FastStorage::CBinary, Endian::Little, 0xc0f23d87ab9c0db1},
      {"fortran", FastStorage::Fortran, Endian::Big, 0xc0f23d87ab9c0db1},
      {"ascii", FastStorage::Ascii, Endian::Big, 0xc0f23d87ab9c0db1},
  };
  FastGrid g = fast_block(6, 4, 3);
  for (size_t n = 0; n < g.x.size(); ++n) {
    g.x[n] += 0.0137f * static_cast<float>(n % 13) - 1e-6f * static_cast<float>(n);
    g.y[n] *= 1.0f + 0.001f * static_cast<float>(n % 7);
    g.z[n] -= 0.125f * static_cast<float>((n * 5) % 3);
  }
  for (const FastCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    FastLayout l;
    l.storage = c.storage;
    l.order = c.order;
    l.per_line = c.storage == FastStorage::Ascii ? 7 : 0;
    write_file(dir_ + "/g.fgrid", fast_grid(g, l));
    uint16_t one = 1;
    unsigned char b0 = 0;
    memcpy(&b0, &one, 1);
    SwapBytes = (c.order == Endian::Big) == (b0 == 1) ? 1 : 0;
    Number_unodes = 0;
    reset_time_state();
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    // counts of types this reader has none of are left as an earlier dataset set them
    memset(Num_of_type, 0, sizeof Num_of_type);
    memset(Elem_desc, 0, sizeof Elem_desc);
    LinkPair link;
    link.send_int(0);
    testing::internal::CaptureStdout();
    const int rc = readfastuns_geom("g.fgrid", 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Numparts, 7);
    const uint64_t d = store_and_summary_digest();
    EXPECT_EQ(d, c.digest) << "digest now 0x" << std::hex << d;
    fastuns_free_grid();
    free_q_files();
    reset_part_store();
  }
  SwapBytes = 1;
}

}  // namespace
