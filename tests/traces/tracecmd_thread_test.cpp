// "traces" on a server with a pool of four threads: every seed's records arrive whole, in order
// per seed, and equal to those of a server tracing on its main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "support/harness.h"
#include "support/tracecase.h"

using namespace corvexa_test;

namespace {

// Traces the same six seeds in a fresh server for a given thread setting and returns the records
// grouped by seed, so that two runs can be compared with plain equality. Grouping removes the
// order between seeds but keeps the order within one. An early failure returns an empty map.
std::map<int, std::vector<std::vector<float>>> run(const std::string& dir, const TraceCase& c, const char* threads,
                                                    std::vector<std::pair<int, int>>* results) {
  ServerOptions o;
  o.env = {{"CORVEXA7_MAX_THREADS", threads}};
  ServerSession s(o);
  std::map<int, std::vector<std::vector<float>>> out;
  if (!s.start()) return out;
  std::vector<int> parts = open_trace_case(s, dir, c, {TRACE_VEL, TRACE_XX});
  if (parts.empty()) return out;
  TraceRequestMsg r;
  for (int k = 0; k < 6; ++k) r.seeds.insert(r.seeds.end(), {0.3f + 0.25f * k, 0.1f * k, 0.5f});
  r.start_times.assign(6, 0.0f);
  r.direction = 2;
  r.max_time = 2.0f;
  r.parts = parts;
  send_traces(s, r);
  recv_trace_header(s);
  StreamResult st = recv_streamlines(s, 1, 1, true, 2);
  EXPECT_TRUE(st.ended);
  for (const TraceRecord& p : st.passes) {
    // Points, times and the scalar are joined into one vector, so a difference in any of them
    // makes the records unequal.
    std::vector<float> rec = p.pts;
    rec.insert(rec.end(), p.times.begin(), p.times.end());
    rec.insert(rec.end(), p.scalars[0].begin(), p.scalars[0].end());
    out[p.seed].push_back(rec);
  }
  *results = st.results;
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  return out;
}

TEST(ThreadedTraces, PoolRecordsEqualTheMainThreadRecords) {
  TraceCase c;
  c.nx = 6;
  c.ny = 6;
  // Centres the 6 by 6 block on zero in x and y.
  c.origin[0] = c.origin[1] = -3.0f;
  c.flow = Flow::Rotation;
  std::string dir = make_temp_dir("threadtraces");
  write_trace_case(dir, c);
  std::vector<std::pair<int, int>> r1, r4;
  auto one = run(dir, c, "0", &r1);
  auto four = run(dir, c, "4", &r4);
  // Without this check two failed runs, both empty, would compare as equal.
  ASSERT_EQ(one.size(), 6u);
  EXPECT_EQ(one, four);
  ASSERT_EQ(r4.size(), 6u);
  // Results are listed in order of arrival, which a pool may change, so both lists are sorted by
  // seed first.
  std::sort(r1.begin(), r1.end());
  std::sort(r4.begin(), r4.end());
  EXPECT_EQ(r1, r4);
}

}  // namespace
