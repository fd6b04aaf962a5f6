// Direct value reads over time in-process, through stand-in reader hooks: blending between
// steps, the shared files of FIDAP, N3S and ESTET and when the reset closes them, the node
// argument passed on, and element reads of formats without element hooks.
#include <gtest/gtest.h>

#include <vector>

#include "model/vars.h"
#include "query/grab.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

struct Calls {
  int opens = 0, nulls = 0, report_open = 0;
  std::vector<int> nodes, steps;
  std::vector<FILE*> files;
};
Calls calls;
int dummy_file;
FILE* const kFile = reinterpret_cast<FILE*>(&dummy_file);

FILE* open_stub(int* was_open) {
  ++calls.opens;
  *was_open = calls.report_open;
  return kFile;
}
float get_stub(int node, int, float, float, float, int step, FILE* file) {
  calls.nodes.push_back(node);
  calls.steps.push_back(step);
  calls.files.push_back(file);
  return 10.0f * static_cast<float>(step + 1);
}
int null_stub(int) {
  ++calls.nulls;
  return 0;
}

class Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_var_table();
    reset_time_state();
    saved_ = Grab_hooks;
    Grab_hooks = GRAB_HOOKS{open_stub, get_stub, null_stub, open_stub, get_stub, null_stub,
                            open_stub, get_stub, null_stub, get_stub};
    calls = Calls{};
    TSET* ts = make_tset(1, {0.0f, 1.0f, 2.0f});
    ASSERT_NE(ts, nullptr);
    for (TSPAN* sp : {&ts->modl_span, &Tym.modl_geom_span}) {
      sp->between_def = TSTEP_INTERP;
      sp->before_def = sp->after_def = TSTEP_NEAREST;
    }
    var_ = make_var(VORIG_MODEL, SCALAR, 1);
    ASSERT_GT(var_, 0);
    reset_grab_files();
  }
  void TearDown() override {
    Grab_hooks = saved_;
    Data_format = DF_CASE;
    reset_grab_files();
    reset_var_table();
    reset_time_state();
  }
  float node_at(float t, int node = 5) {
    float v = -1.0f;
    EXPECT_EQ(grab_node_value(0, 0, node, var_, 0, 0, 0, 0, t, &v), 0);
    return v;
  }
  GRAB_HOOKS saved_;
  int var_ = -1;
};

}  // namespace

TEST_F(Grab, BlendsAboveTheTolerance) {
  Data_format = DF_ABAQUS;
  struct Case {
    float t, value;
    size_t reads;
  } cases[] = {{1.0f, 20.0f, 1}, {0.25f, 12.5f, 2}, {0.5f, 15.0f, 2}, {1.005f, 20.0f, 1}};
  for (const Case& c : cases) {
    calls = Calls{};
    EXPECT_FLOAT_EQ(node_at(c.t), c.value) << c.t;
    EXPECT_EQ(calls.steps.size(), c.reads) << c.t;
  }
  // The node argument reaches the hook as given.
  calls = Calls{};
  node_at(1.0f, 4242);
  EXPECT_EQ(calls.nodes, std::vector<int>{4242});
}

TEST_F(Grab, SharedFilesCloseOnlyWhenTheQueryOpenedThem) {
  for (int format : {DF_FIDAP, DF_N3S}) {
    for (int was_open : {0, 1}) {
      SCOPED_TRACE(format * 10 + was_open);
      Data_format = format;
      calls = Calls{};
      calls.report_open = was_open;
      EXPECT_FLOAT_EQ(node_at(0.5f), 15.0f);
      EXPECT_FLOAT_EQ(node_at(1.0f), 20.0f);
      // FIDAP opens its file for each read, N3S reads the next step on the file left open.
      EXPECT_EQ(calls.opens, format == DF_FIDAP ? 3 : 2);
      EXPECT_EQ(calls.files, std::vector<FILE*>(3, kFile));
      reset_grab_files();
      EXPECT_EQ(calls.nulls, was_open ? 0 : 1);
      EXPECT_EQ(Grab_open_pending, 1);
      EXPECT_EQ(Grab_file_was_open, 0);
    }
  }
  // The ESTET file reported open stays open.
  Data_format = DF_ESTET;
  calls = Calls{};
  calls.report_open = 1;
  node_at(0.5f);
  reset_grab_files();
  EXPECT_EQ(calls.nulls, 0);
}

TEST_F(Grab, ElementReadsOfOtherFormatsGiveZero) {
  for (int format : {DF_OWN5, DF_FIDAP, DF_ABAQUS, DF_ANSYS}) {
    Data_format = format;
    const float w[3] = {0, 0, 0};
    float v = -1.0f;
    EXPECT_EQ(grab_elem_value(0, 13, 0, var_, 0, 0, w, 0.5f, &v), 0) << format;
    EXPECT_EQ(v, 0.0f) << format;
  }
  EXPECT_TRUE(calls.steps.empty());
}
