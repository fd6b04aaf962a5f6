#include "geomsession.h"

#include <gtest/gtest.h>

namespace corvexa_test {

bool open_case_dataset(ServerSession& s, const std::string& dir, const GeomModel& m) {
  write_file(dir + "/model.geo", write_geometry(m, WriteOptions{}));
  write_file(dir + "/data.case", write_case(CaseSpec{.geometry = "model.geo", .match = ""}));
  s.command("set data type");
  s.send_int(10);
  s.command("set file path");
  s.send_string(dir);
  s.command("read casefile");
  s.send_string("data.case");
  if (s.recv_int() == -1) return false;
  s.recv_string();
  s.recv_string();
  s.command("read geom");
  s.send_string("model.geo");
  s.send_int(0);
  if (s.recv_int() != 0) return false;
  // The summary of the parts in the file: status, cap flag, counts, map and one row per part.
  if (s.recv_int() == 0) {
    if (s.recv_int() == 1) s.recv_int();
    int unstructured = s.recv_int(), structured = s.recv_int();
    if (unstructured + structured > 0) {
      s.recv_int();
      s.recv_ints();
      for (int i = 0; i < unstructured + structured; ++i) {
        s.recv_int();
        s.recv_string();
        s.recv_int();
        s.recv_ints();
        s.recv_int();
      }
    }
  }
  for (int k = 0; k < 5; ++k) s.recv_int();  // match flag, geometry change, labels, status
  return s.ok();
}

namespace {

std::vector<int> finish_create(ServerSession& s, size_t expected) {
  int n = s.recv_int();
  std::vector<int> numbers, labels;
  if (n > 0) {
    numbers = s.recv_ints();
    labels = s.recv_ints();
  }
  int status = s.recv_int();
  EXPECT_EQ(n, static_cast<int>(expected));
  EXPECT_EQ(status, 0);
  s.command("stop corvexa parts");
  return numbers;
}

}  // namespace

std::vector<int> create_parts(ServerSession& s, const std::vector<int>& labels) {
  s.command("create corvexa parts");
  s.send_int(static_cast<int>(labels.size()));
  s.send_int(0);
  s.send_ints(labels);
  return finish_create(s, labels.size());
}

std::vector<int> create_block_part(ServerSession& s, int label, const std::vector<int>& ranges, int sel) {
  s.command("create corvexa parts");
  s.send_int(1);
  s.send_int(1);
  s.send_ints({label});
  s.send_ints(ranges);
  s.send_int(sel);
  return finish_create(s, 1);
}

std::vector<std::vector<int>> PartGeometry::polygons() const {
  std::vector<std::vector<int>> out;
  for (size_t c = 0; c < chunk_starts.size(); ++c) {
    const std::vector<int>& st = chunk_starts[c];
    const std::vector<int>& rf = chunk_refs[c];
    if (st.empty()) continue;
    int base = st[0];
    for (size_t k = 0; k < st.size(); ++k) {
      int b = st[k] - base;
      int e = k + 1 < st.size() ? st[k + 1] - base : static_cast<int>(rf.size());
      if (b < 0 || e > static_cast<int>(rf.size()) || b > e) {
        ADD_FAILURE() << "polygon starts out of step with the references";
        return out;
      }
      out.emplace_back(rf.begin() + b, rf.begin() + e);
    }
  }
  return out;
}

Download loadp_many(ServerSession& s, const std::vector<int>& numbers, const std::vector<int>& modes) {
  const size_t n = numbers.size();
  s.command("loadp_many");
  s.send_int(static_cast<int>(n));
  s.send_ints(numbers);
  s.send_ints(modes);
  s.send_ints(std::vector<int>(n, -1));
  s.send_floats(std::vector<float>(n, 0.0f));
  s.send_floats(std::vector<float>(n, 30.0f));
  Download d;
  d.missing = s.recv_ints();
  d.modes = s.recv_ints();
  d.nodes = s.recv_ints();
  d.polys = s.recv_ints();
  d.refs = s.recv_ints();
  d.structured = s.recv_ints();
  d.parts.resize(d.missing.size());
  if (!s.ok() || d.nodes.size() != d.missing.size()) return d;
  auto sends = [&](size_t i) { return d.missing[i] == 0 && d.nodes[i] > 0; };
  for (size_t i = 0; i < d.parts.size(); ++i) {
    if (!sends(i)) continue;
    d.parts[i].x = s.recv_floats();
    d.parts[i].y = s.recv_floats();
    d.parts[i].z = s.recv_floats();
  }
  for (size_t i = 0; i < d.parts.size() && s.ok(); ++i) {
    if (!sends(i)) continue;
    for (int k = s.recv_int(); k != 0 && s.ok(); k = s.recv_int()) {
      d.parts[i].chunk_starts.push_back(s.recv_ints());
      d.parts[i].chunk_refs.push_back(s.recv_ints());
      EXPECT_EQ(static_cast<int>(d.parts[i].chunk_starts.back().size()), k);
    }
  }
  return d;
}

int add_node(GeomModel& m, float x, float y, float z) {
  m.xyz.push_back(x);
  m.xyz.push_back(y);
  m.xyz.push_back(z);
  return m.nnodes();
}

}  // namespace corvexa_test
