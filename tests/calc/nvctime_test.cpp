// Values at other time steps: the value-at-step slots in-process, against fake node-value readers
// that record what they are asked (their files count their closes), the element values of kinds
// 10 and 11, and "compute_math" with step operands on a generated part.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calc/compval.h"
#include "calc/nvctime.h"
#include "calc/parse.h"
#include "calc/pfunc.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/mathfixture.h"
#include "support/meshfixture.h"

using namespace corvexa_test;

namespace {

// What the fake readers were asked.
struct Call {
  // The -1 defaults double as "not given": get_by_node records -1 for the part and the element
  // type, and get_by_part records -1 for the type, so a check can tell which getter was asked.
  int part = -1, elem_type = -1, node = -1, var = -1, step = -1;
  float w[3] = {-1, -1, -1};
  bool file = false;
  long pos = -1;   // position of the file when the value was read
};
// Counters and switches shared by the fake hooks and the tests. A test sets fail_var, reader_open
// or value before the call that uses them and reads the counts afterwards. null_arg stays -1 until
// the release hook has run.
struct Readers {
  std::vector<Call> calls;
  int opens = 0;
  int closes = 0;        // files closed, by anyone
  int nulls = 0;         // close hooks of the shared-file readers
  int null_arg = -1;
  int fail_var = -1;     // the own-format open fails for this variable
  int reader_open = 0;   // the shared file was open before the set-up
  FILE* shared = nullptr;
  // Packs the whole question into one number: dataset node 23 at step 1, component z, gives 230 +
  // 1 + 200 = 431, so a wrong node, step or component shows in the result.
  std::function<float(int node, int step, int comp)> value = [](int node, int step, int comp) {
    return static_cast<float>(10 * node + step + 100 * comp);
  };
};
// Global because the format hooks are plain function pointers with no argument for test data.
// SetUp puts a fresh record here, which zeroes the counts for the next test.
Readers G;

// A readable stream of 64 bytes whose close is counted.
struct Cookie {
  long pos = 0;
};
constexpr long COOKIE_BYTES = 64;
// Hands out at most the bytes left before 64. At position 64 the count becomes 0, which stdio
// takes as end of file.
ssize_t ck_read(void* c, char* buf, size_t n) {
  auto* k = static_cast<Cookie*>(c);
  size_t left = static_cast<size_t>(COOKIE_BYTES - k->pos);
  if (n > left) n = left;
  memset(buf, 'x', n);
  k->pos += static_cast<long>(n);
  return static_cast<ssize_t>(n);
}
// Needed for rewind and ftell on the stream. fopencookie expects the resulting absolute position
// back through off, so SEEK_END with offset 0 must store 64 there.
int ck_seek(void* c, off64_t* off, int whence) {
  auto* k = static_cast<Cookie*>(c);
  long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? k->pos : COOKIE_BYTES;
  k->pos = base + static_cast<long>(*off);
  *off = k->pos;
  return 0;
}
// Runs from fclose, whoever calls it, so a file closed by the slots and one closed by a test count
// alike. It also frees the Cookie that counted_file allocated.
int ck_close(void* c) {
  ++G.closes;
  delete static_cast<Cookie*>(c);
  return 0;
}
// The stream owns the new Cookie until ck_close deletes it. The write hook is null because the
// stream is opened for reading.
FILE* counted_file() {
  ++G.opens;
  return fopencookie(new Cookie, "r", cookie_io_functions_t{ck_read, nullptr, ck_seek, ck_close});
}

// Turns the weights back into a component: (0, 0, 1) gives 2. A scalar is asked with weights (0,
// 0, 0) and falls through to 0, the same answer as for x.
int comp_of(float wx, float wy, float wz) { return wx == 1.0f ? 0 : wy == 1.0f ? 1 : wz == 1.0f ? 2 : 0; }

// Shared end of both getters. The position is taken before the fake reads anything from the file,
// so it shows whether the caller rewound it: 0 after a rewind, -1 without a file.
float record(int part, int type, int node, int var, float wx, float wy, float wz, int step, FILE* file) {
  Call c;
  c.part = part;
  c.elem_type = type;
  c.node = node;
  c.var = var;
  c.step = step;
  c.w[0] = wx;
  c.w[1] = wy;
  c.w[2] = wz;
  c.file = file != nullptr;
  c.pos = file ? ftell(file) : -1;
  G.calls.push_back(c);
  return G.value(node, step, comp_of(wx, wy, wz));
}

// Creates the file at the first call and returns the same FILE for later slots, so several slots
// hold one pointer that must be closed once. opens goes up here for the cookie stream but not for
// the temporary file.
FILE* open_shared(int* was_open) {
  *was_open = G.reader_open;
  if (!G.shared) {
    // descriptors need a real file; its close is counted by the reader below
    G.shared = Cos_blocked ? tmpfile() : counted_file();
    if (Cos_blocked && G.shared) fputs("values", G.shared);
  }
  return G.shared;
}
// With close set, the file is closed here; with 0, the pointer is merely dropped, because the
// caller has closed the file by then. A temporary file has no cookie hook, so its close is counted
// by hand, while a cookie stream counts its own through ck_close.
int null_shared(int close) {
  ++G.nulls;
  G.null_arg = close;
  if (close && G.shared) {
    if (Cos_blocked) ++G.closes;
    fclose(G.shared);
  }
  G.shared = nullptr;
  return 0;
}

// Stand-in readers of the formats without files here (the own formats' readers are real and read
// real files: tests/reading/nodevalue_test.cpp). PLOT3D stands for the formats with a file per slot.
FILE* open_per_slot(int var, int, int*) {
  // Leaves before opens is raised, so a failed open does not appear in the count.
  if (var == G.fail_var) return nullptr;
  if (!Cos_blocked) return counted_file();
  // descriptors need a real file
  ++G.opens;
  // The six bytes are written and the file is not rewound, so its position stays at 6. The test of
  // blocked records relies on that number.
  FILE* f = tmpfile();
  if (f) fputs("values", f);
  return f;
}
FILE* open_fastuns(int, int, int*) { return counted_file(); }
FILE* open_shared_row(int, int, int* was_open) { return open_shared(was_open); }
// PLOT3D and the plug-in read by part; the plug-in has no file.
float get_by_part(const FmtValueAt* a) {
  // For DF_USERD the file is replaced by null whatever the caller passed, so such a call would be
  // recorded with file false and pos -1.
  return record(a->part, -1, a->node, a->var, a->wx, a->wy, a->wz, a->step, Data_format == DF_USERD ? nullptr : a->file);
}
float get_by_node(const FmtValueAt* a) { return record(-1, -1, a->node, a->var, a->wx, a->wy, a->wz, a->step, a->file); }

// The format's real row with its value-over-time readers replaced.
struct StandIns {
  // Starts from a copy of the real row and replaces just the hooks named in the table, so the
  // format's other functions keep working as they are.
  StandIns() {
    struct Hooks {
      int format;
      FILE* (*open)(int, int, int*);
      float (*get)(const FmtValueAt*);
      bool shared;
    };
    // A null open keeps the row's own vot_open, as for DF_USERD. The flag shared selects the rows
    // whose release hook is replaced by null_shared.
    const Hooks hooks[] = {{DF_PLOT3D, open_per_slot, get_by_part, false}, {DF_FASTUNS, open_fastuns, get_by_node, false},
                           {DF_FIDAP, open_shared_row, get_by_node, true},  {DF_N3S, open_shared_row, get_by_node, true},
                           {DF_ESTET, open_shared_row, get_by_node, true},  {DF_USERD, nullptr, get_by_part, false}};
    for (const Hooks& h : hooks) {
      FormatReader& r = rows[h.format];
      r = Format_readers[h.format];
      if (h.open) r.vot_open = h.open;
      r.vot_get = h.get;
      if (h.shared) r.vot_release = null_shared;
      // The row is handed over by address, which is why rows is a member and not a local of the
      // constructor.
      set_format_row(h.format, &r);
    }
  }
  // Passes null for the whole range of formats, including those that were not replaced, so no row
  // keeps pointing into this object after it is gone.
  ~StandIns() {
    for (int f = 0; f < NUM_DATA_FORMATS; ++f) set_format_row(f, nullptr);
  }
  FormatReader rows[NUM_DATA_FORMATS] = {};
};

}  // namespace

namespace {

constexpr int CLIENT = 1;
constexpr int BUILT_NODES = 3;   // node 4 was added after the part was built: in no file
constexpr int MAP_BASE = 20;     // part node n is dataset node 20 + n

// Writes the step to the geometry span and to the model span of its time set together, so the two
// cannot disagree within a test.
void set_current_step(float s) {
  Tym.modl_geom_span.cur_step = s;
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = s;
}

// Fixture with two triangles on four nodes. The loaded values and the file values lie in different
// ranges, so a result shows its source: qq at node 2 is 52 when loaded, but 222 when the fake
// reader answers for dataset node 22 at step 2.
class NvcTime : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_format = Data_format;
    keep_blocked = Cos_blocked;
    reset_math_world();
    G = Readers{};
    Data_format = DF_PLOT3D;
    Cos_blocked = 0;
    qq = add_math_var("qq", SCALAR, PER_NODE);
    ee = add_math_var("ee", SCALAR, PER_ELEM);
    vel = add_math_var("vel", VECTOR, PER_NODE);
    tt = add_math_var("tt", TENSOR, PER_NODE);
    kk = add_math_var("kk", CONSTANT, PER_CASE);
    slot = add_math_part(CLIENT, 4, Tri03, {{1, 2, 3}, {1, 3, 4}});
    ASSERT_GE(slot, 0);
    fill_math_var(slot, qq, [](int n, int) { return 50.0f + static_cast<float>(n); });
    fill_math_var(slot, ee, [](int e, int) { return 70.0f + static_cast<float>(e); });
    // Node 3 has z = 80 + 30 + 2 = 112, and node 4 has x = 80 + 40 + 0 = 120.
    fill_math_var(slot, vel, [](int n, int c) { return 80.0f + static_cast<float>(10 * n + c); });
    fill_math_var(slot, tt, [](int, int) { return 1.0f; });
    PART* p = Parts[slot];
    // One entry more than the part has nodes, because nodes count from 1 and entry 0 is not a
    // node.
    ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, p->nnode + 1, 0, 1), 1);
    for (int n = 1; n <= p->nnode; ++n) p->fnode_map[n] = MAP_BASE + n;
    p->node_map_flag = 1;
    if (!Origs[slot]) Origs[slot] = static_cast<ORIG*>(calloc(1, sizeof(ORIG)));
    // The part has four nodes while its build record says three, which makes node 4 one without a
    // place in the dataset files.
    Origs[slot]->nnode = BUILT_NODES;
  }
  void TearDown() override {
    // The slots are closed while Data_format and Cos_blocked still have the test's values, since
    // null_shared looks at Cos_blocked to decide how a close is counted.
    nvc_pointer_close();
    // A shared file that was reported as open beforehand is not closed by the slots, so it may
    // still be here after a test that stopped early.
    if (G.shared) fclose(G.shared);
    G.shared = nullptr;
    reset_math_world();
    Data_format = keep_format;
    Cos_blocked = keep_blocked;
  }
  // Slots for (variable, class, step) in order; every set-up must succeed.
  void slots(const std::vector<std::vector<int>>& rows) {
    // The rows are written as variable, class, step, but the set-up takes slot, class, variable,
    // step, hence index 1 before index 0.
    ASSERT_EQ(nvc_pointer_init(static_cast<int>(rows.size())), 0);
    for (size_t s = 0; s < rows.size(); ++s)
      ASSERT_EQ(nvc_pointer_setup(static_cast<int>(s), rows[s][1], rows[s][0], rows[s][2]), 0) << "slot " << s;
  }
  // v starts at -1 so that an output the call never wrote cannot pass for a real 0.
  float value(int s, int index, int type, int comp, int want_status = 0) {
    float v = -1.0f;
    EXPECT_EQ(nvc_pointer_getvalue(s, slot, index, type, comp, &v), want_status);
    return v;
  }
  // As a member it is constructed before SetUp and destroyed after TearDown, so the replaced hooks
  // are still in place when TearDown closes the slots.
  StandIns stand_ins;
  int keep_format = 0, keep_blocked = 0;
  int qq = 0, ee = 0, vel = 0, tt = 0, kk = 0, slot = -1;
};

TEST_F(NvcTime, TheCurrentStepReadsTheLoadedValues) {
  set_current_step(1.6f);   // counts as step 1
  // The first three slots name the step that is current; the last one names step 2 and is the one
  // that must go to the file.
  slots({{qq, SCALAR, 1}, {ee, SCALAR, 1}, {vel, VECTOR, 1}, {qq, SCALAR, 2}});
  EXPECT_EQ(value(0, 2, Tri03, 0), 52.0f);
  EXPECT_EQ(value(1, 1, Tri03, 0), 71.0f);
  EXPECT_EQ(value(2, 3, Tri03, 2), 112.0f);
  EXPECT_EQ(value(2, 4, Tri03, 0), 120.0f) << "a node added after the build still has its loaded value";
  EXPECT_TRUE(G.calls.empty()) << "the current step never touches a file";
  // Part node 2 is dataset node 22, so the reader gives 220 + 2 = 222 where the loaded value would
  // be 52.
  EXPECT_EQ(value(3, 2, Tri03, 0), 10.0f * (MAP_BASE + 2) + 2);
  EXPECT_EQ(G.calls.size(), 1u);
}

TEST_F(NvcTime, OtherStepsAskTheFormatsReaderWithTheDatasetNumber) {
  set_current_step(2.0f);
  slots({{qq, SCALAR, 0}, {vel, VECTOR, 1}, {ee, SCALAR, 0}});
  // the slot's file is rewound before each read
  ASSERT_NE(Fpoints[0].file, nullptr);
  // Moves the file off its start on purpose. Without a rewind before the read, the position
  // recorded below would not be 0.
  fgetc(Fpoints[0].file);
  EXPECT_EQ(value(0, 2, Tri03, 0), 10.0f * 22);
  // Node 23 at step 1 with the z weight: 230 + 1 + 200 = 431.
  EXPECT_EQ(value(1, 3, Tri03, 2), 10.0f * 23 + 1 + 200);
  EXPECT_EQ(value(2, 1, Tri03, 0), 10.0f * 1) << "an element row is passed as it is";
  ASSERT_EQ(G.calls.size(), 3u);
  struct Want {
    int part, type, node, var, step;
    float w[3];
  } want[] = {{slot, -1, 22, qq, 0, {0, 0, 0}}, {slot, -1, 23, vel, 1, {0, 0, 1}}, {slot, -1, 1, ee, 0, {0, 0, 0}}};
  // Calls are recorded in the order the values were asked, so entry k belongs to slot k here.
  for (size_t k = 0; k < 3; ++k) {
    const Call& c = G.calls[k];
    EXPECT_EQ(c.part, want[k].part) << k;
    EXPECT_EQ(c.elem_type, want[k].type) << k;
    EXPECT_EQ(c.node, want[k].node) << k;
    EXPECT_EQ(c.var, want[k].var) << k;
    EXPECT_EQ(c.step, want[k].step) << k;
    for (int d = 0; d < 3; ++d) EXPECT_EQ(c.w[d], want[k].w[d]) << k << " weight " << d;
    EXPECT_TRUE(c.file) << k;
    EXPECT_EQ(c.pos, 0) << k;
  }
  // PLOT3D and FAST read files of their own, PLOT3D by zone part.
  for (int f : {DF_FASTUNS, DF_PLOT3D}) {
    // Closed before the format changes, so the files are released under the format that opened
    // them. The close count is taken after this, which leaves the earlier slots' files out of it.
    nvc_pointer_close();
    Data_format = f;
    G.calls.clear();
    const int closes = G.closes;
    slots({{qq, SCALAR, 1}});
    EXPECT_EQ(value(0, 1, Tri03, 0), 10.0f * 21 + 1) << f;
    ASSERT_EQ(G.calls.size(), 1u) << f;
    EXPECT_EQ(G.calls[0].elem_type, -1) << f;
    EXPECT_EQ(G.calls[0].part, f == DF_PLOT3D ? slot : -1) << f;
    EXPECT_TRUE(G.calls[0].file) << f;
    nvc_pointer_close();
    EXPECT_EQ(G.closes, closes + 1) << f;
  }
}

TEST_F(NvcTime, BlockedRecordsKeepDescriptorsAndAreNotRewound) {
  set_current_step(2.0f);
  // Must be set before the set-up: the fake open looks at it to choose a real temporary file, and
  // a cookie stream has no descriptor to compare with.
  Cos_blocked = 1;
  slots({{qq, SCALAR, 0}});
  ASSERT_NE(Fpoints[0].file, nullptr);
  EXPECT_EQ(Fpoints[0].fd, fileno(Fpoints[0].file));
  EXPECT_EQ(value(0, 1, Tri03, 0), 10.0f * 21);
  ASSERT_EQ(G.calls.size(), 1u);
  EXPECT_EQ(G.calls[0].pos, 6) << "left where the writer stood";
  nvc_pointer_close();
  // Closing gives up the whole table of file entries, not just the file in it.
  EXPECT_EQ(Fpoints, nullptr);
  Cos_blocked = 0;
}

TEST_F(NvcTime, ValuesTheSlotCannotGiveAreZeroWithStatus7) {
  set_current_step(2.0f);
  // Set before the set-up because the fake open compares it with the variable at that moment.
  G.fail_var = ee;
  ASSERT_EQ(nvc_pointer_init(5), 0);
  ASSERT_EQ(nvc_pointer_setup(0, SCALAR, qq, 0), 0);
  ASSERT_EQ(nvc_pointer_setup(1, CONSTANT, kk, 0), 0);
  ASSERT_EQ(nvc_pointer_setup(2, VECTOR, vel, 0), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nvc_pointer_setup(3, SCALAR, ee, 0), NVC_NO_FILE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open the variable file\n");
  ASSERT_EQ(nvc_pointer_setup(4, SCALAR, tt, 0), 0);
  // The three are qq, vel and tt. The constant kk needs no file, and the open for ee fails before
  // it is counted.
  EXPECT_EQ(G.opens, 3) << "constants get no file";
  struct Case {
    const char* what;
    int s, part, index, type, comp;
  } cases[] = {
      {"a constant", 1, slot, 1, Tri03, 0},
      {"a node added after the build (map -1)", 0, slot, 4, Tri03, 0},
      {"node 0", 0, slot, 0, Tri03, 0},
      {"a node past the part", 0, slot, 5, Tri03, 0},
      {"a part slot without a part", 0, slot + 1, 1, Tri03, 0},
      {"a negative part slot", 0, -1, 1, Tri03, 0},
      {"a slot outside the table", 7, slot, 1, Tri03, 0},
      {"a vector component past z", 2, slot, 1, Tri03, 3},
      {"a slot whose file did not open", 3, slot, 1, Tri03, 0},
      {"an element row past the type", 3, slot, 2, Tri03, 0},
      {"an element type out of range", 3, slot, 0, DEFINED_TYPES, 0},
  };
  for (const Case& c : cases) {
    // Reset to -1 for each case, so the 0 checked below must have been written by the call, even
    // when the slot or the part does not exist.
    float v = -1.0f;
    EXPECT_EQ(nvc_pointer_getvalue(c.s, c.part, c.index, c.type, c.comp, &v), NVC_NO_VALUE) << c.what;
    EXPECT_EQ(v, 0.0f) << c.what;
  }
  EXPECT_TRUE(G.calls.empty()) << "no reader is asked without its file or a dataset number";
  // The caller may pass no place for the value and still gets the status.
  EXPECT_EQ(nvc_pointer_getvalue(0, slot, 1, Tri03, 0, nullptr), NVC_NO_VALUE);
  // Unlike the cases above this comes back with status 0: the tensor's 0 counts as a value, not as
  // a failure.
  EXPECT_EQ(value(4, 1, Tri03, 0), 0.0f) << "a tensor gives 0";
  // The current step refuses constants by the same test.
  set_current_step(0.0f);
  EXPECT_EQ(value(1, 1, Tri03, 0, NVC_NO_VALUE), 0.0f);
}

TEST_F(NvcTime, FormatsWithoutFiles) {
  set_current_step(2.0f);
  Data_format = DF_USERD;
  slots({{qq, SCALAR, 0}});
  // The 0 comes with status 0, and the empty call list shows that the replaced getter was not
  // reached.
  EXPECT_EQ(value(0, 1, Tri03, 0), 0.0f) << "the plug-in format gives 0";
  EXPECT_TRUE(G.calls.empty());
  // The second close finds no table and must do nothing.
  nvc_pointer_close();
  nvc_pointer_close();
  // The results-file reader needs no file of its own; with no increments scanned it gives 0.
  Data_format = DF_ABAQUS;
  slots({{vel, VECTOR, 1}});
  EXPECT_EQ(value(0, 2, Tri03, 0), 0.0f);
  EXPECT_EQ(G.opens, 0);
  EXPECT_TRUE(G.calls.empty());
}

TEST_F(NvcTime, ASharedFileIsClosedOnceAndOnlyWhenTheSetUpOpenedIt) {
  set_current_step(2.0f);
  // When the set-up opened the file, two slots sharing it lead to one close and one release call.
  // When the reader had it open, neither happens and null_arg keeps its -1. The argument is 0 if
  // the slots closed the file themselves and 1 if the release hook has to do it.
  struct Case {
    int format;
    int reader_open;
    int blocked;
    int closes, nulls, null_arg;
  } cases[] = {
      {DF_FIDAP, 0, 0, 1, 1, 0}, {DF_FIDAP, 1, 0, 0, 0, -1}, {DF_N3S, 0, 0, 1, 1, 0},
      {DF_N3S, 1, 0, 0, 0, -1},  {DF_ESTET, 0, 0, 1, 1, 0},  {DF_ESTET, 1, 0, 0, 0, -1},
      {DF_ESTET, 0, 1, 1, 1, 1},  // descriptors: the reader closes its own, once
  };
  for (const Case& c : cases) {
    // Counts start from 0 for the case. The pointer in the old record is null by now, because the
    // previous case ended with its file closed.
    G = Readers{};
    G.reader_open = c.reader_open;
    Data_format = c.format;
    Cos_blocked = c.blocked;
    slots({{qq, SCALAR, 0}, {vel, VECTOR, 1}, {kk, CONSTANT, 0}});
    EXPECT_EQ(Fpoints[0].file, G.shared);
    EXPECT_EQ(Fpoints[1].file, G.shared);
    EXPECT_EQ(Fpoints[2].file != nullptr, c.format == DF_N3S) << "N3S serves every class from its file";
    // The answer given through was_open is remembered here, and it decides at close time whether
    // the file is left alone.
    EXPECT_EQ(Nvc_keep, c.reader_open);
    EXPECT_EQ(value(0, 1, Tri03, 0), 10.0f * 21);
    if (!c.blocked) {
      EXPECT_EQ(G.calls.back().pos, 0) << "rewound";
    }
    nvc_pointer_close();
    EXPECT_EQ(G.closes, c.closes) << c.format << " open before " << c.reader_open;
    EXPECT_EQ(G.nulls, c.nulls) << c.format;
    EXPECT_EQ(G.null_arg, c.null_arg) << c.format;
    // The test stands in for the reader and closes the file itself, after the counts were
    // compared; the next case would otherwise overwrite the last pointer to it.
    if (c.reader_open) {
      ASSERT_NE(G.shared, nullptr);
      EXPECT_NE(fgetc(G.shared), EOF) << "the reader's file stays usable";
      fclose(G.shared);
      G.shared = nullptr;
    }
    Cos_blocked = 0;
  }
}

TEST_F(NvcTime, ASecondInitClosesTheTableAndCloseFreesTheNodeMaps) {
  set_current_step(2.0f);
  slots({{qq, SCALAR, 0}, {vel, VECTOR, 0}});
  EXPECT_EQ(G.opens, 2);
  EXPECT_EQ(value(0, 1, Tri03, 0), 10.0f * 21);
  // By the time a node value has been read, the map of the part exists.
  ASSERT_EQ(Nvc_map_built[slot], 1);
  // entry 0 and the nodes past the built count are in no file
  ASSERT_EQ(Nvc_map_len[slot], 4 + 2);
  EXPECT_EQ(std::vector<int>(Nvc_node_map[slot], Nvc_node_map[slot] + 6), (std::vector<int>{-1, 21, 22, 23, -1, -1}));
  // No close comes before this. The init itself must close the two open files and drop the map
  // before it makes the new table.
  ASSERT_EQ(nvc_pointer_init(1), 0);
  EXPECT_EQ(G.closes, 2);
  EXPECT_EQ(Nvc_count, 1);
  EXPECT_EQ(Nvc_map_built[slot], 0);
  EXPECT_EQ(Nvc_node_map[slot], nullptr);
  ASSERT_EQ(nvc_pointer_setup(0, SCALAR, qq, 1), 0);
  // Builds the map directly, without reading a value, so that the close below has one to free.
  EXPECT_EQ(build_PtoM(slot), 0);
  nvc_pointer_close();
  EXPECT_EQ(G.closes, 3);
  EXPECT_EQ(Nvc_initialised, 0);
  EXPECT_EQ(Nvc_map_built[slot], 0);
  EXPECT_EQ(Num_array, nullptr);
  nvc_pointer_close();   // closing twice is harmless
  // Zero slots is accepted but leaves no table behind, whereas one slot above the limit is refused
  // with a code.
  EXPECT_EQ(nvc_pointer_init(0), 0);
  EXPECT_EQ(Nvc_initialised, 0);
  EXPECT_EQ(nvc_pointer_init(NVC_MAX_SLOTS + 1), NVC_ALLOC_FAILED);
  EXPECT_EQ(Nvc_initialised, 0);
  // The error code is global, so it is cleared here and not carried into the next test.
  Cx_err = 0;
}

// ---- element values at a step ---------------------------------------------------------------

TEST_F(NvcTime, ElementValuesOfKinds10And11) {
  set_current_step(2.0f);
  slots({{qq, SCALAR, 0}, {ee, SCALAR, 0}, {vel, VECTOR, 1}, {kk, CONSTANT, 0}, {qq, SCALAR, 2}});
  // For these kinds vindx carries the slot number, not a variable number, so an otherwise empty
  // PVAR is enough.
  auto at = [&](int s, int elem, int comp, int kind) {
    PVAR pv{};
    pv.vindx = s;
    return parse_get_elem_var_value(Parts[slot], &pv, elem, Tri03, comp, kind);
  };
  EXPECT_FLOAT_EQ(at(0, 0, 0, EV_SCALAR_AT_STEP), 10.0f * 22) << "mean of nodes 21, 22, 23";
  EXPECT_FLOAT_EQ(at(1, 1, 0, EV_SCALAR_AT_STEP), 10.0f) << "the element's own value";
  EXPECT_FLOAT_EQ(at(2, 0, 2, EV_VECTOR_AT_STEP), 10.0f * 22 + 1 + 200);
  EXPECT_FLOAT_EQ(at(3, 0, 0, EV_SCALAR_AT_STEP), 0.0f) << "a value the slot cannot give";
  // Element 1 has nodes 1, 3 and 4. The missing node adds 0 but still counts in the divisor: 440 /
  // 3, about 146.67, and not 440 / 2.
  EXPECT_FLOAT_EQ(at(0, 1, 0, EV_SCALAR_AT_STEP), (210.0f + 230.0f + 0.0f) / 3.0f) << "node 4 has no dataset number: 0";
  EXPECT_FLOAT_EQ(at(4, 0, 0, EV_SCALAR_AT_STEP), 52.0f) << "the current step: loaded values";
  // Node 22 belongs to element 0. One undefined node must make the result exactly Undef_value, not
  // a mean with that number mixed in.
  G.value = [](int node, int, int) { return node == 22 ? Undef_value : 1.0f; };
  EXPECT_EQ(at(0, 0, 0, EV_SCALAR_AT_STEP), Undef_value);
  EXPECT_EQ(Cx_err, 0);
}

TEST_F(NvcTime, BlankedCellsAtAStepReportTheirKind) {
  const int range[3][3] = {{0, 3, 1}, {0, 1, 1}, {0, 0, 1}};
  // The four blanked nodes are the corners of cell 0 in a strip of three quads, which is the cell
  // read below.
  int b = add_blanked_block(2, range, {1, 2, 5, 6});
  ASSERT_GE(b, 0);
  fill_math_var(b, qq, [](int, int) { return 2.0f; });
  slots({{qq, SCALAR, 0}, {vel, VECTOR, 0}});
  for (int kind : {EV_SCALAR_AT_STEP, EV_VECTOR_AT_STEP}) {
    PVAR pv{};
    pv.vindx = kind == EV_SCALAR_AT_STEP ? 0 : 1;
    // Cleared in each pass, so the code checked for the vector kind cannot be left over from the
    // scalar one.
    Cx_err = 0;
    testing::internal::CaptureStderr();
    float got = parse_get_elem_var_value(Parts[b], &pv, 0, Qua04, 0, kind);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, 0.0f);
    EXPECT_EQ(Cx_err, CXE_BLANKED);
    EXPECT_NE(err.find("E>"), std::string::npos) << err;
    const char* detail = kind == EV_SCALAR_AT_STEP ? "Loading invalid ibanked element node indices for SCALAR_TIME"
                                                   : "for VECTOR_TIME";
    EXPECT_NE(err.find(detail), std::string::npos) << err;
  }
  Cx_err = 0;
}

// ---- "compute_math" with step operands ------------------------------------------------------

TEST_F(NvcTime, MathExpressionsWithStepOperands) {
  // The reader gives s + 1 at step s (its x component for a vector, z 10 more); loaded: step 2.
  G.value = [](int, int step, int comp) { return static_cast<float>(step + 1 + 10 * comp); };
  // a format with a stand-in reader whose steps the math operands may name
  Data_format = DF_ESTET;
  // Step 2 read from the files would also give 3, so the loaded values and the fake reader agree
  // at the current step.
  fill_math_var(slot, qq, [](int, int) { return 3.0f; });
  set_current_step(2.0f);
  // Empties the recompute order, so that re_compute later runs the expressions of this test alone.
  Computed_order_num = 0;
  struct Case {
    const char* expr;
    const char* name;
    std::vector<float> want;   // nodes 1-4
  } cases[] = {
      {"qq{0}", "q0", {1, 1, 1, 0}},   // node 4 is in no file
      {"qq{2}", "q2", {3, 3, 3, 3}},   // the loaded values
      {"qq-qq{0}", "dq", {2, 2, 2, 3}},
      {"vel{1}[z]", "vz1", {22, 22, 22, 0}},
      {"qq{0}*2", "q0x2", {2, 2, 2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_compute_math({CLIENT}, c.expr, c.name), 0) << c.expr;
    int v = math_var_named(c.name);
    ASSERT_GT(v, 0) << c.expr;
    for (int n = 1; n <= 4; ++n) EXPECT_FLOAT_EQ(math_node_value(slot, v, n), c.want[n - 1]) << c.expr << " node " << n;
  }
  EXPECT_EQ(Nvc_initialised, 0) << "the command closes the slots";
  // A time change: qq is reloaded; the reader's other steps stay as they are.
  fill_math_var(slot, qq, [](int, int) { return 1.0f; });
  set_current_step(0.0f);
  // With 0 as the last argument the time-independent expressions are skipped; dq uses the loaded
  // qq and becomes 1 - 1 = 0.
  ASSERT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 0), 1);
  EXPECT_FLOAT_EQ(math_node_value(slot, math_var_named("dq"), 1), 0.0f);
  EXPECT_FLOAT_EQ(math_node_value(slot, math_var_named("q0"), 1), 1.0f) << "step 0 is now the current step";
  // a time-independent expression keeps its values until it is asked for
  const int q0x2 = math_var_named("q0x2");
  // A marker no expression here yields. It survives the pass with 0 and is replaced by 1 * 2 = 2
  // in the pass with 1.
  Parts[slot]->va[q0x2]->rn->v[1] = -5.0f;
  ASSERT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 0), 1);
  EXPECT_FLOAT_EQ(math_node_value(slot, q0x2, 1), -5.0f);
  ASSERT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 1), 1);
  EXPECT_FLOAT_EQ(math_node_value(slot, q0x2, 1), 2.0f);
  EXPECT_EQ(Nvc_initialised, 0) << "the re-evaluation closes the slots";
  Computed_order_num = 0;
  // d is a reference into the table, so setting it to null clears the entry itself. The part list
  // is freed before the record that points to it.
  for (NCV_DEF*& d : How_NCV_var) {
    if (d) free(d->part_ids);
    free(d);
    d = nullptr;
  }
}

}  // namespace
