// Pins what the foreign-format readers build from generated files of a few thousand elements:
// the digest of the whole part store (coordinates, ids, connectivity, node maps, descriptions)
// and the model summary. A faster decoding path must give the same bits.
#include <gtest/gtest.h>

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
#include "readers/zomp4read.h"
#include "server/flags.h"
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
    reset_part_store();
  }
  void TearDown() override {
    close_abaqus_file();
    free_q_files();
    reset_part_store();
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

TEST_F(ReaderDigest, Zomp4Sheet) {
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
    write_file(dir_ + "/s.geo", zomp4_file(z));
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
}

}  // namespace
