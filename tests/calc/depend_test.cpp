// Dependency closure on hand-built orders and definitions, and the dependency commands run
// in-process against those orders.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "calcfixture.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/vars.h"
#include "partfixture.h"
#include "tsetfixture.h"

using corvexa_test::define_part;
using corvexa_test::define_var;
using corvexa_test::Item;
using corvexa_test::set_order;
using Items = std::vector<Item>;

namespace {

// Stand-in expressions: (class, variable) of the result and the (kind, variable) of each operand.
struct FakeExpr {
  int cls, var;
  std::vector<std::pair<int, int>> operands;
};
// An entry's index is the slot number that the three hooks below pass around, so entries must stay
// in place while a closure runs. Entries hold variable numbers, so a test fills the table after
// creating its variables.
std::vector<FakeExpr> Exprs;

// Both class and variable must match: a constant's entry is found under class -1, not 0. The first
// match wins, and -1 means that the variable has no expression.
int fake_find(int cls, int v) {
  for (size_t i = 0; i < Exprs.size(); ++i)
    if (Exprs[i].cls == cls && Exprs[i].var == v) return static_cast<int>(i);
  return -1;
}
// There is no range check here, so the slot must be one that fake_find returned and not its -1.
int fake_count(int slot) { return static_cast<int>(Exprs[static_cast<size_t>(slot)].operands.size()); }
// Returns 1 with both outputs written, or 0 with both left alone when k is outside the operand
// list.
int fake_operand(int slot, int k, int* kind, int* var) {
  const auto& ops = Exprs[static_cast<size_t>(slot)].operands;
  if (k < 0 || k >= static_cast<int>(ops.size())) return 0;
  *kind = ops[static_cast<size_t>(k)].first;
  *var = ops[static_cast<size_t>(k)].second;
  return 1;
}

// What one find_ncv_dependency call gives back, as (number, class) pairs. The classes used in
// these tests are 0 scalar, 1 vector, 4 tensor, -1 constant and -3 part.
struct Closure {
  Items result;
  Items files;
};

// Mode 0 looks from the given items towards their sources, mode 1 towards what depends on them.
// The static arrays keep old values between calls, so only the first given.size() entries count,
// and that size must not exceed NCV_ORDER_LEN.
Closure closure(int mode, const Items& given) {
  static int idx[NCV_ORDER_LEN], cls[NCV_ORDER_LEN], result[2 * NCV_ORDER_LEN], fi[FILE_LIST_LEN], fc[FILE_LIST_LEN];
  for (size_t i = 0; i < given.size(); ++i) {
    idx[i] = given[i].first;
    cls[i] = given[i].second;
  }
  int n = -7, nf = -7;
  find_ncv_dependency(mode, static_cast<int>(given.size()), idx, cls, result, &n, fi, fc, &nf);
  Closure c;
  c.result = corvexa_test::list_items(result, n);
  for (int i = 0; i < nf; ++i) c.files.emplace_back(fi[i], fc[i]);
  return c;
}

class Depend : public ::testing::Test {
 protected:
  // The hooks are installed after the resets, so nothing a reset does to the calculation state can
  // undo them.
  void SetUp() override {
    corvexa_test::reset_time_state();
    corvexa_test::reset_part_store();
    corvexa_test::reset_calc_state();
    Exprs.clear();
    Math_links.find_slot = fake_find;
    Math_links.operand_count = fake_count;
    Math_links.operand_kind_var = fake_operand;
  }
  void TearDown() override {
    corvexa_test::reset_calc_state();
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
  }
  int plain(int type) { return corvexa_test::make_var(VORIG_MODEL, type, 1); }
  int derived(int type) { return corvexa_test::make_var(VORIG_COMPUTED, type, 1); }
  // A part in the slot tables with the creation kind.
  void part(int client, int kind) {
    // A failed ASSERT in a helper leaves only the helper, so the calling test would still run on.
    int s = corvexa_test::add_test_part(client, 4);
    ASSERT_GE(s, 0);
    Parts[s]->part_kind = kind;
  }
};

TEST_F(Depend, SourcesOfVariables) {
  // The derived scalar reads a scalar through its first input position and a vector through its
  // fourth. Variable p is not in the order, so asking for it gives an empty result and p itself as
  // a file variable.
  int p = plain(SCALAR), q = plain(VECTOR), d = derived(SCALAR);
  define_var(d, 13, {p, -1, -1, q}, {1});
  set_order({{d, 0}});
  Closure a = closure(0, {{p, 0}});
  EXPECT_EQ(a.result, Items{});
  EXPECT_EQ(a.files, (Items{{p, 0}}));
  Closure b = closure(0, {{d, 0}});
  EXPECT_EQ(b.result, (Items{{d, 0}}));
  EXPECT_EQ(b.files, (Items{{p, 0}, {q, 1}}));
}

TEST_F(Depend, DependentsOfParts) {
  part(1, PK_DATASET);
  int s = derived(SCALAR), v = derived(VECTOR), k = derived(CONSTANT), t = derived(TENSOR), o = derived(SCALAR);
  // Four variables share one definition and differ only in type, so the tensor's absence from the
  // result comes from its type alone.
  for (int x : {s, v, k, t}) define_var(x, 13, {}, {1});
  // This one works on part 2, which shows that scanning the whole order does not simply return
  // everything in it.
  define_var(o, 13, {}, {2});
  define_part(20, PK_BOUNDARY, {1});
  set_order({{s, 0}, {20, -3}, {v, 1}, {k, -1}, {t, 4}, {o, 0}});
  // A dataset part: the whole order is scanned, its derived part comes along; the tensor is not
  // linked to its parts.
  EXPECT_EQ(closure(1, {{1, -3}}).result, (Items{{s, 0}, {20, -3}, {v, 1}, {k, -1}}));
  // A derived part nothing uses: itself.
  EXPECT_EQ(closure(1, {{20, -3}}).result, (Items{{20, -3}}));
  // Nothing given, or nothing in the order: both counts 0.
  EXPECT_EQ(closure(1, {}).result, Items{});
  // The definition of part 20 still stands, but membership is decided by the order: with an empty
  // order even the given part is not returned.
  set_order({});
  Closure none = closure(1, {{20, -3}});
  EXPECT_EQ(none.result, Items{});
  EXPECT_EQ(none.files, Items{});
}

TEST_F(Depend, DerivedSourceBringsItsOwnDependents) {
  // Asking for s2 pulls in its source s1, and s1 then pulls in x, although s2 and x never refer to
  // each other. Variable y shares only part 1 with them and stays out. The result follows the
  // order, not the sequence of discovery.
  int s1 = derived(SCALAR), x = derived(SCALAR), s2 = derived(SCALAR), y = derived(SCALAR);
  define_var(s1, 13, {}, {1});
  define_var(x, 13, {s1}, {1});
  define_var(s2, 13, {s1}, {1});
  define_var(y, 13, {}, {1});
  set_order({{s1, 0}, {x, 0}, {y, 0}, {s2, 0}});
  EXPECT_EQ(closure(1, {{s2, 0}}).result, (Items{{s1, 0}, {x, 0}, {s2, 0}}));
}

TEST_F(Depend, ExpressionOperands) {
  int vec = plain(VECTOR), ev = derived(SCALAR), ew = derived(SCALAR), c = derived(CONSTANT);
  // These definitions name no input variables, so the variable links in this test come from Exprs
  // through the hooks.
  define_var(ev, 22, {}, {1});
  define_var(ew, 22, {}, {1});
  define_var(c, 22, {}, {});
  Exprs = {{0, ev, {{1, vec}, {-2, 0}, {2, 0}}},  // vec[x] + 2 + Coordinates[x]
           {0, ew, {{11, vec}}},                   // vec{3}[x]: at another step
           {-1, c, {{0, ev}}}};                    // reads ev[12]
  set_order({{ev, 0}, {ew, 0}, {c, -1}});
  // A component operand links the vector as a vector item; a step operand links nothing.
  EXPECT_EQ(closure(1, {{vec, 1}}).result, (Items{{ev, 0}, {c, -1}}));
  // The given class 0 does not match the vector's type, yet the answer is the same as with class
  // 1.
  EXPECT_EQ(closure(1, {{vec, 0}}).result, (Items{{ev, 0}, {c, -1}})) << "the class is the variable's type";
  EXPECT_EQ(closure(0, {{ev, 0}}).files, (Items{{vec, 1}}));
  EXPECT_EQ(closure(0, {{ew, 0}}).files, Items{});
  // Two levels deep: the constant reads ev, and ev reads vec. The source ev is listed ahead of c,
  // as in the order.
  Closure k = closure(0, {{c, -1}});
  EXPECT_EQ(k.result, (Items{{ev, 0}, {c, -1}}));
  EXPECT_EQ(k.files, (Items{{vec, 1}}));
}

TEST_F(Depend, PartLinks) {
  part(1, PK_DATASET);
  part(25, PK_BOUNDARY);
  part(31, PK_ISOSURFACE);
  int s = derived(SCALAR), f = plain(SCALAR);
  define_var(s, 13, {}, {1});
  define_part(25, PK_BOUNDARY, {1});
  CPART_DEF* tool = define_part(30, PK_CLIP_REVOLUTION_B, {1});
  // Part 30 names only part 1 as its parent, so this word is its one link to part 25.
  tool->w[10] = 25;  // R13: the tool refers to part 25
  CPART_DEF* iso = define_part(31, PK_ISOSURFACE, {25});
  iso->w[4] = 0;
  iso->w[5] = s;  // driven by the derived scalar
  CPART_DEF* elev = define_part(32, PK_ELEVATED, {1});
  elev->w[4] = 0;
  elev->w[5] = f;  // driven by a file scalar
  // Part 32 hangs on part 1 and on f only, so it serves as the item that neither mode 1 query may
  // return.
  set_order({{s, 0}, {25, -3}, {30, -3}, {31, -3}, {32, -3}});
  // Mode 1: R13 and R14 from part 25, R5 from the scalar.
  EXPECT_EQ(closure(1, {{25, -3}}).result, (Items{{25, -3}, {30, -3}, {31, -3}}));
  EXPECT_EQ(closure(1, {{s, 0}}).result, (Items{{s, 0}, {31, -3}}));
  // Mode 0: R11 gives the driving variable, R15 the derived parents in the range.
  Closure back = closure(0, {{31, -3}});
  EXPECT_EQ(back.result, (Items{{s, 0}, {25, -3}, {31, -3}}));
  EXPECT_EQ(back.files, (Items{{s, 0}})) << "a driving variable is offered whether or not it is derived";
  Closure e = closure(0, {{32, -3}});
  EXPECT_EQ(e.files, (Items{{f, 0}})) << "the driving file variable is reloaded";
}

// ---- The commands against hand-built orders ----

TEST_F(Depend, VarDependInfo) {
  int s = derived(SCALAR), x = derived(SCALAR), u = derived(VECTOR), p = plain(SCALAR), t = plain(TENSOR);
  define_var(s, 13, {}, {1});
  define_var(x, 13, {p}, {1});
  define_var(u, 18, {}, {1});
  set_order({{s, 0}, {x, 0}, {u, 1}});
  // The first and fourth cases differ on purpose. Given s alone, x and u follow because they come
  // later in the order, though neither reads s. Given s and u together, the closure is used and x
  // drops out, since it reads only p.
  struct Case {
    const char* what;
    std::vector<int> idx, cls;
    Items want;
  } cases[] = {
      {"one variable in the order: it and every later item", {s}, {0}, {{s, 0}, {x, 0}, {u, 1}}},
      {"a plain file scalar: the closure over the whole order", {p}, {0}, {{x, 0}}},
      {"a tensor file variable: only the last entry is examined", {t}, {4}, {}},
      {"two items: the closure", {s, u}, {0, 1}, {{s, 0}, {u, 1}}},
      {"n = 0", {}, {}, {}},
  };
  for (const Case& c : cases) {
    corvexa_test::LinkPair link;
    ASSERT_TRUE(link.ok());
    // The whole request is sent before the call because the command reads it on this same thread.
    link.send_int(static_cast<int>(c.idx.size()));
    link.send_ints(c.idx);
    link.send_ints(c.cls);
    find_ncv_dependency_comm();
    int n = link.recv_int();
    Items got;
    // With a count of 0 no arrays follow, so a read here would wait for data that is not coming.
    if (n != 0) {
      std::vector<int> i = link.recv_ints(), k = link.recv_ints();
      // Stopping at the shorter array turns a length mismatch into a failed comparison instead of
      // a read past the end.
      for (size_t j = 0; j < i.size() && j < k.size(); ++j) got.emplace_back(i[j], k[j]);
    }
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.what;
    EXPECT_TRUE(link.drained()) << c.what;
  }
}

TEST_F(Depend, VarDependList) {
  int s = plain(SCALAR), v = derived(VECTOR), w = derived(SCALAR), e = derived(SCALAR);
  // Input position i lands in word 7 + i, so position 0 is word 7 and position 3 is word 10.
  define_var(v, 18, {s}, {1});         // s in word 7
  define_var(w, 13, {-1, -1, -1, s}, {1});  // s in word 10: not a scalar input
  define_var(e, 22, {}, {1});
  Exprs = {{0, e, {{1, v}}}};
  CPART_DEF* iso = define_part(40, PK_ISOSURFACE, {1});
  iso->w[4] = 0;
  iso->w[5] = s;
  define_part(41, PK_BOUNDARY, {1});
  set_order({{40, -3}, {41, -3}, {v, 1}, {w, 0}, {e, 0}});
  // The given scalar is listed although it is a file variable and not in the order. From s the
  // chain runs to v and on to e. Part 40 is driven by s and still left out, because only variables
  // are listed.
  struct Case {
    const char* what;
    std::vector<int> idx, cls;
    Items want;
  } cases[] = {
      {"a scalar: its vector and what reads the vector; the part is not listed", {s}, {0}, {{s, 0}, {v, 1}, {e, 0}}},
      {"parts only: empty", {40, 41}, {-3, -3}, {}},
      {"n = 0: empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    corvexa_test::LinkPair link;
    ASSERT_TRUE(link.ok());
    link.send_int(static_cast<int>(c.idx.size()));
    link.send_ints(c.idx);
    link.send_ints(c.cls);
    find_variable_delete_list();
    int n = link.recv_int();
    // Here both arrays arrive even for a count of 0, unlike the reply of find_ncv_dependency_comm.
    std::vector<int> i = link.recv_ints(), k = link.recv_ints();
    Items got;
    for (size_t j = 0; j < i.size() && j < k.size(); ++j) got.emplace_back(i[j], k[j]);
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_TRUE(link.drained()) << c.what;
  }
}

// No order is set: the variables are found through the part lists of their definitions. Part 40 is
// driven by a, but no variable is defined on it, so asking for it finds nothing.
TEST_F(Depend, PartVarDepend) {
  int a = derived(SCALAR), b = derived(VECTOR), f = plain(SCALAR);
  define_var(a, 13, {}, {3, 4});
  define_var(b, 18, {}, {5});
  define_var(f, 13, {}, {3});  // a definition on a file variable does not count
  CPART_DEF* iso = define_part(40, PK_ISOSURFACE, {3});
  iso->w[5] = a;
  struct Case {
    const char* what;
    std::vector<int> parts;
    int found;
    Items want;
  } cases[] = {
      {"both parts of one variable: listed once", {3, 4}, 1, {{a, 0}}},
      {"two variables in increasing number", {5, 4}, 1, {{a, 0}, {b, 1}}},
      {"numbers outside the table", {-1, 5000, 40}, 0, {}},
      {"an empty list", {}, 0, {}},
  };
  for (const Case& c : cases) {
    corvexa_test::LinkPair link;
    ASSERT_TRUE(link.ok());
    link.send_int(static_cast<int>(c.parts.size()));
    link.send_ints(c.parts);
    check_var_part_dependency();
    // The reply opens with the found flag, then the count, and the arrays only for a non-zero
    // count.
    EXPECT_EQ(link.recv_int(), c.found) << c.what;
    int n = link.recv_int();
    Items got;
    if (n != 0) {
      std::vector<int> i = link.recv_ints(), k = link.recv_ints();
      for (size_t j = 0; j < i.size() && j < k.size(); ++j) got.emplace_back(i[j], k[j]);
    }
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_TRUE(link.drained()) << c.what;
  }
}

}  // namespace
