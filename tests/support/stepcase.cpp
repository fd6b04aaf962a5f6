/*
 * Writes a transient case dataset with one numbered geometry file per step, and drives a server
 * session to open it, change the time and query the time sets. The session functions must read
 * every field of a reply in the order sent, including those they discard, or the next command
 * would read leftovers. Optional fields are announced by a flag or a marker value, which decides
 * whether another read follows.
 */
#include "support/stepcase.h"

#include "support/casewriter.h"

namespace corvexa_test {

void write_step_dataset(const std::string& dir, const StepDataset& d, const WriteOptions& o) {
  // Ready-made file texts take precedence over models, and the list in use sets the number of
  // steps.
  const bool raw = !d.geometry_files.empty();
  const int n = static_cast<int>(raw ? d.geometry_files.size() : d.geometry.size());
  for (int k = 0; k < n; ++k) {
    write_file(dir + "/g" + std::to_string(k) + ".geo", raw ? d.geometry_files[k] : write_geometry(d.geometry[k], o));
    // Variable lists may be shorter than the step count; later steps then get no file, while the
    // time set still declares all n steps.
    if (k < static_cast<int>(d.scalar.size()))
      write_file(dir + "/p" + std::to_string(k) + ".var", write_varfile(d.scalar[k], o));
    if (k < static_cast<int>(d.vector.size()))
      write_file(dir + "/v" + std::to_string(k) + ".var", write_varfile(d.vector[k], o));
  }
  CaseDescription c;
  c.third_word = d.type_word;
  c.geometry.model = "g*.geo";
  c.geometry.model_tset = 1;
  c.geometry.model_coords_only = d.coords_only;
  CaseTimeSet ts;
  ts.id = 1;
  ts.nsteps = n;
  // Numbering from 0 in steps of 1 must match the loop above: "g*.geo" stands for g0.geo, g1.geo
  // and so on.
  ts.start = 0;
  ts.increment = 1;
  ts.times = d.times;
  c.time_sets = {ts};
  auto file_variable = [&](const char* type_ref, const char* desc, const char* file) {
    CaseVariable v;
    v.type_ref = type_ref;
    v.tset = 1;
    v.desc = desc;
    v.file = file;
    c.variables.push_back(v);
  };
  // Variables are declared as pressure, load, velocity; an empty list drops its entry and moves
  // the later ones up.
  if (!d.scalar.empty()) file_variable("scalar per node", "pressure", "p*.var");
  if (!d.constant.empty()) {
    CaseVariable k;
    k.type_ref = "constant per case";
    k.tset = 1;
    k.desc = "load";
    k.values = d.constant;
    c.variables.push_back(k);
  }
  if (!d.vector.empty()) file_variable("vector per node", "velocity", "v*.var");
  write_file(dir + "/" + STEP_CASE_NAME, case_file_text(c));
}

bool open_step_dataset(ServerSession& s, const std::string& dir) {
  s.command("set data type");
  s.send_int(10);
  s.command("set file path");
  s.send_string(dir);
  s.command("read casefile");
  s.send_string(STEP_CASE_NAME);
  if (s.recv_int() != 1) return false;
  s.recv_string();
  s.recv_string();
  s.command("read geom");
  s.send_string("g*.geo");
  s.send_int(0);
  // Evaluated left to right, which is also the order of the two replies.
  if (s.recv_int() != 0 || s.recv_int() != 0) return false;  // accepted, summary status
  if (s.recv_int() == 1) s.recv_int();                         // capped: the largest label
  const int nu = s.recv_int(), ns = s.recv_int();
  s.recv_int();
  s.recv_ints();
  // Each of the nu + ns records has the same five fields, so one loop drains both kinds.
  for (int r = 0; r < nu + ns; ++r) {
    s.recv_int();
    s.recv_string();
    s.recv_int();
    s.recv_ints();
    s.recv_int();
  }
  for (int k = 0; k < 5; ++k) s.recv_int();  // match file, changes, labels, status
  return s.ok();
}

// Returns the server's count. Zero or a negative value ends the reply, so nothing more is read.
int set_active_time(ServerSession& s, float t) {
  s.command("active time");
  s.send_float(t);
  const int count = s.recv_int();
  if (count <= 0) return count;
  s.recv_int();
  s.recv_float();
  if (s.recv_int() != -1) s.recv_float();  // measured geometry
  // The session check keeps a failed connection from running through a large count.
  for (int i = 0; i < count && s.ok(); ++i) {
    s.recv_int();
    if (s.recv_int()) s.recv_float();
    if (s.recv_int()) s.recv_float();
  }
  return count;
}

// Returns only the model's times, or an empty list if the server does not answer 1. The other sets
// are requested and dropped to complete the exchange.
std::vector<float> get_time_steps(ServerSession& s) {
  s.command("get time steps");
  if (s.recv_int() != 1) return {};
  const int count = s.recv_int();
  // a set's description, step count and times, asked for
  auto times_of = [&]() {
    s.send_int(1);
    s.recv_string();
    s.recv_int();
    return s.recv_floats();
  };
  auto step_defs = [&]() {
    s.recv_ints();
    s.recv_float();
  };
  s.recv_int();
  std::vector<float> model = times_of();
  step_defs();
  // Any value but -1 announces one more set, laid out like the model's.
  if (s.recv_int() != -1) {
    times_of();
    step_defs();
  }
  for (int i = 0; i < count && s.ok(); ++i) {
    s.recv_int();
    times_of();
    // Each variable ends with two independent flags, each followed by step data only when
    // non-zero.
    for (int side = 0; side < 2; ++side)
      if (s.recv_int()) step_defs();
  }
  return model;
}

}  // namespace corvexa_test
