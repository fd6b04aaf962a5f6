// Boundary list, boundary parts of generated iblanked blocks, and the "block_data" section.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "model/bndparts.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "model/structured.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using corvexa_test::add_block_part;

namespace {

constexpr int BOUNDARY = 5;

class BndParts : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_part_store();
    init_bnd_list();
    Data_format = 10;
    Num_blocks = 0;
  }
  void TearDown() override {
    Data_format = 0;
    if (Parts[SCRATCH_SLOT]) delete_part_internal(SCRATCH_SLOT, -1);
    corvexa_test::reset_part_store();
    init_bnd_list();
    free(Idim);
    free(Jdim);
    free(Kdim);
    Idim = Jdim = Kdim = nullptr;
    Num_blocks = 0;
    Block_Partial_Cells = 0;
  }
  // An iblanked block of ni x nj x nk nodes, every node in; `mark` picks the nodes that carry
  // the boundary value.
  int block(int client, int ni, int nj, int nk, bool (*mark)(int i, int j, int k)) {
    int range[3][3] = {{0, ni - 1, 1}, {0, nj - 1, 1}, {0, nk - 1, 1}};
    int slot = add_block_part(client, range, 2);
    if (slot < 0) return -1;
    PART* p = Parts[slot];
    for (int k = 0; k < nk; ++k)
      for (int j = 0; j < nj; ++j)
        for (int i = 0; i < ni; ++i)
          if (mark(i, j, k)) p->iblank[ijk_to_part_node(slot, i + 1, j + 1, k + 1)].value = BOUNDARY;
    p->iblank_sel = 1;
    set_struct_cell_words(slot);
    return slot;
  }
  int boundary_index() {
    for (int k = 0; k < N_Bnd; ++k)
      if (Bnd_map[k] == BOUNDARY) return k;
    check_bnd_list(BOUNDARY);
    return N_Bnd - 1;
  }
};

int total_elements(const PART* p) {
  int n = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) n += p->ne[t];
  return n;
}

}  // namespace

TEST_F(BndParts, NamesByFormat) {
  Data_format = 1;
  for (int v : {-2, 2, 2}) EXPECT_EQ(check_bnd_list(v), 0);
  ASSERT_EQ(N_Bnd, 2);
  EXPECT_STREQ(Bnd_list[0], "Between (-2)");
  EXPECT_STREQ(Bnd_list[1], "IntBnd (2)");
  init_bnd_list();
  Data_format = 4;
  for (int v : {2, 3, 4, 4, 7}) check_bnd_list(v);
  ASSERT_EQ(N_Bnd, 1);
  EXPECT_STREQ(Bnd_list[0], "Symmetry (4)");
  init_bnd_list();
  Data_format = 11;
  for (int v : {3, 4, 9}) check_bnd_list(v);
  EXPECT_STREQ(Bnd_list[2], "Bnd (9)");
  init_bnd_list();
  Data_format = 10;
  // Growth past the first hundred entries keeps every name; long values are cut to 15 characters.
  for (int v = 2; v < 252; ++v) check_bnd_list(v);
  ASSERT_EQ(N_Bnd, 250);
  EXPECT_GE(Bnd_alloc, 251);
  EXPECT_STREQ(Bnd_list[0], "Bnd (2)");
  EXPECT_STREQ(Bnd_list[249], "Bnd (251)");
  check_bnd_list(-2000000000);
  EXPECT_EQ(strlen(Bnd_list[N_Bnd - 1]), 15u);
}

TEST_F(BndParts, OneFaceOfABlockGivesItsQuads) {
  const int ni = 5, nj = 4, nk = 3;
  int src = block(1, ni, nj, nk, [](int, int, int k) { return k == 0; });
  ASSERT_GE(src, 0);
  int list[1] = {1};
  ASSERT_EQ(make_bnd_iblanked_part(1, list, 20, boundary_index()), 0);
  int slot = find_part(20);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  EXPECT_EQ(p->ne[Qua04], (ni - 1) * (nj - 1));
  EXPECT_EQ(total_elements(p), (ni - 1) * (nj - 1));
  EXPECT_EQ(p->nnode, ni * nj);
  EXPECT_EQ(p->part_kind, BND_PART_KIND);
  EXPECT_STREQ(p->description, "Iblank(5) part");
  EXPECT_EQ(p->twod, 1);
  for (int e = 0; e < p->ne[Qua04]; ++e)
    for (int m = 0; m < 4; ++m) {
      int n = p->ele_con[Qua04][e][m];
      ASSERT_GE(n, 1);
      ASSERT_LE(n, p->nnode);
      EXPECT_EQ(p->coords[2][n], 0.0f);
    }
}

TEST_F(BndParts, SharedFaceIsTakenOncePerSource) {
  const int ni = 4, nj = 3, nk = 3;
  auto mid = [](int, int, int k) { return k == 1; };  // an inner plane: each face lies between two cells
  ASSERT_GE(block(1, ni, nj, nk, mid), 0);
  int list[1] = {1};
  ASSERT_EQ(make_bnd_iblanked_part(1, list, 30, boundary_index()), 0);
  EXPECT_EQ(Parts[find_part(30)]->ne[Qua04], (ni - 1) * (nj - 1));
  // The same plane in two sources gives two copies, nodes of the first source first.
  ASSERT_GE(block(2, ni, nj, nk, mid), 0);
  int both[2] = {1, 2};
  ASSERT_EQ(make_bnd_iblanked_part(2, both, 31, boundary_index()), 0);
  PART* p = Parts[find_part(31)];
  EXPECT_EQ(p->ne[Qua04], 2 * (ni - 1) * (nj - 1));
  EXPECT_EQ(p->nnode, 2 * ni * nj);
  int half = (ni - 1) * (nj - 1);
  for (int e = 0; e < half; ++e)
    for (int m = 0; m < 4; ++m) {
      EXPECT_LE(p->ele_con[Qua04][e][m], ni * nj);
      EXPECT_GT(p->ele_con[Qua04][e + half][m], ni * nj);
    }
}

TEST_F(BndParts, WholeCellsWhenEveryNodeIsBoundary) {
  ASSERT_GE(block(1, 3, 3, 2, [](int, int, int) { return true; }), 0);
  int list[1] = {1};
  ASSERT_EQ(make_bnd_iblanked_part(1, list, 40, boundary_index()), 0);
  PART* p = Parts[find_part(40)];
  EXPECT_EQ(p->ne[Hex08], 4);
  EXPECT_EQ(total_elements(p), 4);
  EXPECT_EQ(p->nnode, 18);
  // A rebuild over the same number refills in place.
  ASSERT_EQ(make_bnd_iblanked_part(1, list, 40, boundary_index()), 0);
  EXPECT_EQ(p->ne[Hex08], 4);
}

// Values of one variable on the boundary part built from several sources: a source that holds
// the variable gives its values, one that does not gives undefined values, whatever an earlier
// source or an earlier build left behind.
TEST_F(BndParts, SourcesWithoutAVariableGiveUndefinedValues) {
  corvexa_test::reset_var_table();
  int vn = corvexa_test::add_file_var("pressure", SCALAR, PER_NODE);
  int ve = corvexa_test::add_file_var("flux", SCALAR, PER_ELEM);
  ASSERT_GT(vn, 0);
  ASSERT_GT(ve, 0);
  Vars[vn]->active = 1;
  Vars[ve]->active = 1;
  auto bottom = [](int, int, int k) { return k == 0; };
  int a = block(1, 3, 3, 2, bottom);  // 9 boundary nodes, 4 faces
  int b = block(2, 5, 4, 2, bottom);  // 20 boundary nodes, 12 faces
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  PART* pa = Parts[a];
  ASSERT_EQ(inpvar_alloc(a, 0, vn, PER_NODE, 1), 1);
  ASSERT_EQ(inpvar_alloc(a, 0, ve, PER_ELEM, 1), 1);
  for (int n = 1; n <= pa->nnode; ++n) pa->va[vn]->rn->v[n] = 100.0f + static_cast<float>(n);
  for (int c = 0; c < pa->ncells; ++c) pa->va[ve]->re->e[Hex08][c][0] = 500.0f + static_cast<float>(c);

  int both[2] = {1, 2};
  ASSERT_EQ(make_bnd_iblanked_part(2, both, 60, boundary_index()), 0);
  PART* t = Parts[find_part(60)];
  ASSERT_EQ(t->nnode, 29);
  ASSERT_EQ(t->ne[Qua04], 16);
  ASSERT_TRUE(t->va[vn] && t->va[vn]->rn);
  ASSERT_TRUE(t->va[ve] && t->va[ve]->re && t->va[ve]->re->e[Qua04]);
  for (int n = 1; n <= 9; ++n) {
    float x = t->coords[0][n], y = t->coords[1][n];
    int src = ijk_to_part_node(a, static_cast<int>(x) + 1, static_cast<int>(y) + 1, 1);
    EXPECT_EQ(t->va[vn]->rn->v[n], 100.0f + static_cast<float>(src)) << "node " << n;
  }
  for (int n = 10; n <= 29; ++n) EXPECT_EQ(t->va[vn]->rn->v[n], Undef_value) << "node " << n;
  for (int e = 0; e < 4; ++e) EXPECT_GE(t->va[ve]->re->e[Qua04][e][0], 500.0f) << "face " << e;
  for (int e = 4; e < 16; ++e) EXPECT_EQ(t->va[ve]->re->e[Qua04][e][0], Undef_value) << "face " << e;
  EXPECT_EQ(t->va[vn]->undef, 1);
  EXPECT_EQ(t->va[vn]->defined, 1);

  // Element values once derived from the node values (a shorter per-element array on the same
  // record) do not make a rebuild drop the node values the source still gives.
  int only_a[1] = {1};
  ASSERT_EQ(make_bnd_iblanked_part(1, only_a, 60, boundary_index()), 0);
  ASSERT_EQ(t->ne[Qua04], 4);
  ASSERT_EQ(inpvar_alloc(find_part(60), 0, vn, PER_ELEM, 1), 1);
  int held = -1;
  ASSERT_EQ(var_and_pvar_exists(t, vn, &held), 1);
  ASSERT_EQ(make_bnd_iblanked_part(2, both, 60, boundary_index()), 0);
  ASSERT_EQ(t->ne[Qua04], 16);
  ASSERT_EQ(var_and_pvar_exists(t, vn, &held), 1);
  EXPECT_EQ(t->va[vn]->rn->v[29], Undef_value);

  // A rebuild after the first source lost the variable, with a larger second source: the
  // boundary part no longer holds it, and nothing of the old, smaller storage is written to.
  ASSERT_EQ(inpvar_free(a, 0, vn, 0), 1);
  ASSERT_EQ(inpvar_free(a, 0, ve, 0), 1);
  ASSERT_GE(block(3, 7, 6, 2, bottom), 0);  // 42 boundary nodes, 30 faces
  int again[2] = {1, 3};
  ASSERT_EQ(make_bnd_iblanked_part(2, again, 60, boundary_index()), 0);
  ASSERT_EQ(t->nnode, 51);
  int loc = -1;
  EXPECT_EQ(var_and_pvar_exists(t, vn, &loc), 0);
  EXPECT_EQ(var_and_pvar_exists(t, ve, &loc), 0);

  // The same with one source: a part built from the first source, rebuilt from the larger one.
  ASSERT_EQ(inpvar_alloc(a, 0, vn, PER_NODE, 1), 1);
  int first[1] = {1}, third[1] = {3};
  ASSERT_EQ(make_bnd_iblanked_part(1, first, 61, boundary_index()), 0);
  PART* u = Parts[find_part(61)];
  ASSERT_EQ(var_and_pvar_exists(u, vn, &loc), 1);
  ASSERT_EQ(make_bnd_iblanked_part(1, third, 61, boundary_index()), 0);
  ASSERT_EQ(u->nnode, 42);
  EXPECT_EQ(var_and_pvar_exists(u, vn, &loc), 0);
  corvexa_test::reset_part_store();
  corvexa_test::reset_var_table();
}

// A source whose storage is shorter than the block (left from before its ranges grew) gives
// undefined values where it has none, and nothing is read past it.
TEST_F(BndParts, ShortSourceStorageGivesUndefinedValues) {
  corvexa_test::reset_var_table();
  int vn = corvexa_test::add_file_var("t", SCALAR, PER_NODE);
  int ve = corvexa_test::add_file_var("q", VECTOR, PER_ELEM);
  Vars[vn]->active = 1;
  Vars[ve]->active = 1;
  int a = block(1, 20, 20, 2, [](int, int, int k) { return k == 0; });
  ASSERT_GE(a, 0);
  PART* pa = Parts[a];
  int nnode = pa->nnode, ncells = pa->ne[Hex08];
  pa->nnode = 1;
  pa->ne[Hex08] = 1;
  ASSERT_EQ(inpvar_alloc(a, 0, vn, PER_NODE, 1), 1);
  ASSERT_EQ(inpvar_alloc(a, 0, ve, PER_ELEM, 1), 1);
  pa->nnode = nnode;
  pa->ne[Hex08] = ncells;
  pa->va[vn]->rn->v[1] = 3.0f;
  for (int c = 0; c < 3; ++c) pa->va[ve]->re->e[Hex08][0][c] = 7.0f;
  int list[1] = {1};
  ASSERT_EQ(make_bnd_iblanked_part(1, list, 62, boundary_index()), 0);
  PART* t = Parts[find_part(62)];
  ASSERT_EQ(t->nnode, 400);
  ASSERT_EQ(t->ne[Qua04], 361);
  EXPECT_EQ(t->va[vn]->rn->v[1], 3.0f);
  for (int n = 2; n <= t->nnode; ++n) ASSERT_EQ(t->va[vn]->rn->v[n], Undef_value) << "node " << n;
  EXPECT_EQ(t->va[ve]->re->e[Qua04][0][0], 7.0f);
  for (int e = 1; e < t->ne[Qua04]; ++e)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(t->va[ve]->re->e[Qua04][e][c], Undef_vctr[c]) << "face " << e;
  corvexa_test::reset_part_store();
  corvexa_test::reset_var_table();
}

TEST_F(BndParts, QuadFaceKeysNeverMatchTriangles) {
  int quad[4] = {7, 3, 9, 5}, tri[4] = {3, 5, 7, -1}, key_q[3], key_t[3];
  prepare_for_hash(4, quad, key_q);
  prepare_for_hash(3, tri, key_t);
  EXPECT_EQ(std::vector<int>(key_q, key_q + 3), (std::vector<int>{3, 5, -7}));
  EXPECT_EQ(std::vector<int>(key_t, key_t + 3), (std::vector<int>{3, 5, 7}));
  int collapsed[4] = {4, 4, 2, 8};
  prepare_for_hash(4, collapsed, key_q);
  EXPECT_EQ(std::vector<int>(key_q, key_q + 3), (std::vector<int>{2, 4, -8}));
}

namespace {

std::string section_bytes(int mode_after = -1) {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(block_bkup(f, 0), 1);
  long n = ftell(f);
  std::string bytes(static_cast<size_t>(n), '\0');
  rewind(f);
  EXPECT_EQ(fread(&bytes[0], 1, bytes.size(), f), bytes.size());
  if (mode_after == 2) {
    rewind(f);
    EXPECT_EQ(block_bkup(f, 2), 1);
  }
  fclose(f);
  return bytes;
}

int read_section(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  testing::internal::CaptureStderr();
  int r = block_bkup(f, 2);
  testing::internal::GetCapturedStderr();
  fclose(f);
  return r;
}

}  // namespace

TEST_F(BndParts, BlockSectionRoundTripAndSizes) {
  Block_Partial_Cells = 1;
  EXPECT_EQ(section_bytes().size(), 20u) << "no blocks, empty boundary list";
  Num_blocks = 2;
  Idim = static_cast<int*>(calloc(2, sizeof(int)));
  Jdim = static_cast<int*>(calloc(2, sizeof(int)));
  Kdim = static_cast<int*>(calloc(2, sizeof(int)));
  Idim[0] = 4, Idim[1] = 7, Jdim[1] = 3, Kdim[0] = 9;
  check_bnd_list(BOUNDARY);
  check_bnd_list(-3);
  std::string bytes = section_bytes();
  EXPECT_EQ(bytes.size(), 20u + 3 * 2 * 4 + 2 * (4 + 16));
  // The names travel as whole 16-byte fields.
  EXPECT_EQ(bytes.substr(bytes.size() - 32, 16), std::string("Bnd (5)\0\0\0\0\0\0\0\0\0", 16));
  init_bnd_list();
  Num_blocks = 0;
  Block_Partial_Cells = 0;
  ASSERT_EQ(read_section(bytes), 1);
  EXPECT_EQ(Num_blocks, 2);
  EXPECT_EQ(Idim[1], 7);
  EXPECT_EQ(Kdim[0], 9);
  EXPECT_EQ(Block_Partial_Cells, 1);
  ASSERT_EQ(N_Bnd, 2);
  EXPECT_EQ(Bnd_map[1], -3);
  EXPECT_STREQ(Bnd_list[1], "Bnd (-3)");
  EXPECT_EQ(section_bytes(), bytes);
}

TEST_F(BndParts, BlockSectionRefusesBadCounts) {
  std::string good = section_bytes();
  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
  } cases[] = {
      {"negative block count", 4, -1},
      {"block count past the section", 4, 1 << 28},
      {"negative boundary count", 12, -5},
      {"boundary count past the section", 12, 1000000},
      {"allocation below the count", 16, 0},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    if (std::string(c.what) == "allocation below the count") {
      int32_t one = 1;
      memcpy(&bad[12], &one, 4);
    }
    memcpy(&bad[c.offset], &c.value, 4);
    EXPECT_EQ(read_section(bad), -1) << c.what;
  }
  EXPECT_EQ(read_section(good.substr(0, 10)), -1) << "truncated";
}

TEST(BndCommands, ThroughTheServer) {
  corvexa_test::ServerSession s;
  ASSERT_TRUE(s.start());
  s.command("get bnd list");
  EXPECT_EQ(s.recv_int(), 0);
  // No source part qualifies: nothing is built and the answer is -1.
  s.command("bnd part");
  s.send_int(2);
  s.send_ints({3, 4});
  s.send_int(0);
  s.send_int(77);
  EXPECT_EQ(s.recv_int(), -1);
  s.command("partial_elements");
  s.send_int(1);
  s.command("order 2d part");
  s.send_int(2);
  s.send_ints({1, 2});
  // No time step is defined yet: the parts are marked and the answer is 1.
  s.command("update struct parts");
  s.send_int(1);
  s.send_ints({5});
  s.send_ints({1, 10, 2, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(s.recv_int(), 1);
  s.command("get bnd list");
  EXPECT_EQ(s.recv_int(), 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
