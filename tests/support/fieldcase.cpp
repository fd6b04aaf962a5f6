/*
 * Writes a two-part dataset whose variables have values known in advance, and drives a server
 * session that reads it. Vars_table is the single source: write_field_dataset turns each entry
 * into files and a case entry, and tests look up the expected values through field_var. The
 * dataset has to be written before open_field_dataset or field_slot can use it. The functions that
 * take a session exchange commands and replies in a fixed order, so each must receive all that the
 * server sends before the next command goes out.
 */
#include "support/fieldcase.h"

#include <cstdio>
#include <map>

#include "model/vars.h"
#include "reading/casefile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/stepcase.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

namespace {

using Values = std::vector<float>;

// Steps count from 0 but the factor from 1, so step 0 gives 1 and step 1 gives 2. Values scaled by
// it differ between steps and do not vanish in the first.
float f(int step) { return static_cast<float>(step + 1); }

// Each entry holds the type, name, number of components and the functions for the real and
// imaginary values, called with step and part label; a null last one marks a real variable. The
// scalars c11 to c23 follow the component order of te. The pairs 3 f and 4 f give a modulus of 5
// f: 5 in step 0 and 10 in step 1.
const std::vector<FieldVar> Vars_table = {
    // Tensors: pure shear 10 f per node; (2 f, 3, 4, 1, 0, 0) per element; its six scalars.
    {"tensor symm per node", "ts", 6, [](int s, int) { return Values{0, 0, 0, 10 * f(s), 0, 0}; }, nullptr},
    {"tensor symm per element", "te", 6, [](int s, int) { return Values{2 * f(s), 3, 4, 1, 0, 0}; }, nullptr},
    {"scalar per node", "c11", 1, [](int s, int) { return Values{2 * f(s)}; }, nullptr},
    {"scalar per node", "c22", 1, [](int, int) { return Values{3}; }, nullptr},
    {"scalar per node", "c33", 1, [](int, int) { return Values{4}; }, nullptr},
    {"scalar per node", "c12", 1, [](int, int) { return Values{1}; }, nullptr},
    {"scalar per node", "c13", 1, [](int, int) { return Values{0}; }, nullptr},
    {"scalar per node", "c23", 1, [](int, int) { return Values{0}; }, nullptr},
    // Complex: 3 f + 4 f i per node and per element; a vector (3, 0, 1) f + (4, 1, 0) f i.
    {"complex scalar per node", "zs", 1, [](int s, int) { return Values{3 * f(s)}; },
     [](int s, int) { return Values{4 * f(s)}; }},
    {"complex vector per node", "zv", 3, [](int s, int) { return Values{3 * f(s), 0, f(s)}; },
     [](int s, int) { return Values{4 * f(s), f(s), 0}; }},
    {"complex scalar per element", "ze", 1, [](int s, int) { return Values{3 * f(s)}; },
     [](int s, int) { return Values{4 * f(s)}; }},
    {"scalar per node", "rn", 1, [](int s, int) { return Values{7 * f(s)}; }, nullptr},
    {"scalar per element", "re", 1, [](int s, int) { return Values{9 * f(s)}; }, nullptr},
    // Flow states: rho f, energy 2.5 f^2, velocity (1, 0, 0) (step 0: p 0.8, T 2 with R 0.4);
    // rho2 2, velocity (3 f, 4 f, 0), pressure f.
    {"scalar per node", "rho", 1, [](int s, int) { return Values{f(s)}; }, nullptr},
    {"scalar per node", "energy", 1, [](int s, int) { return Values{2.5f * f(s) * f(s)}; }, nullptr},
    {"vector per node", "vel", 3, [](int, int) { return Values{1, 0, 0}; }, nullptr},
    {"scalar per node", "rho2", 1, [](int, int) { return Values{2}; }, nullptr},
    {"vector per node", "vel2", 3, [](int s, int) { return Values{3 * f(s), 4 * f(s), 0}; }, nullptr},
    {"scalar per node", "pres", 1, [](int s, int) { return Values{f(s)}; }, nullptr},
    {"scalar per element", "energy_e", 1, [](int s, int) { return Values{2.5f * f(s) * f(s)}; }, nullptr},
    {"scalar per element", "gamma_e", 1, [](int, int) { return Values{1.4f}; }, nullptr},
    // A density that is 0 on the quad part only.
    {"scalar per node", "rho0", 1, [](int, int p) { return Values{p == kFieldQuad ? 0.0f : 1.0f}; }, nullptr},
};

// The cube's corners become nodes 1 to 8 and the plate's 9 to 12. var_file relies on this order
// when it tells the parts apart by node number.
GeomModel model() {
  GeomModel m;
  const float cube[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& c : cube) m.xyz.insert(m.xyz.end(), {c[0], c[1], c[2]});
  const float quad[4][2] = {{5, 0}, {6, 0}, {6, 1}, {5, 1}};
  for (const auto& q : quad) m.xyz.insert(m.xyz.end(), {q[0], q[1], 0.0f});
  GeomPart h;
  h.label = kFieldHexa;
  h.desc = "block";
  h.sections = {ElemSection{"hexa8", 8, {}, {1, 2, 3, 4, 5, 6, 7, 8}}};
  GeomPart q;
  q.label = kFieldQuad;
  q.desc = "plate";
  q.sections = {ElemSection{"quad4", 4, {}, {9, 10, 11, 12}}};
  m.parts = {h, q};
  return m;
}

bool per_element(const FieldVar& v) { return std::string(v.type_ref).find("element") != std::string::npos; }

// Node values form one list across both parts, while element values get a section per part under
// the keyword used in model(). Each part has a single element, so one set of components fills its
// section. Ask for imag just where v.imag is set.
VarFile var_file(const FieldVar& v, int step, bool imag) {
  VarFile file;
  file.desc = std::string(v.name) + " step " + std::to_string(step);
  file.components = v.components;
  auto value = imag ? v.imag : v.value;
  if (!per_element(v)) {
    for (int n = 1; n <= kFieldHexaNodes + kFieldQuadNodes; ++n) {
      Values x = value(step, n <= kFieldHexaNodes ? kFieldHexa : kFieldQuad);
      file.all_nodes.insert(file.all_nodes.end(), x.begin(), x.end());
    }
    return file;
  }
  VarSection hexa, quad;
  hexa.keyword = "hexa8";
  hexa.values = value(step, kFieldHexa);
  quad.keyword = "quad4";
  quad.values = value(step, kFieldQuad);
  file.parts = {VarPart{kFieldHexa, {hexa}}, VarPart{kFieldQuad, {quad}}};
  return file;
}

}  // namespace

const std::vector<FieldVar>& field_vars() { return Vars_table; }

const FieldVar& field_var(const char* name) {
  for (const FieldVar& v : Vars_table)
    if (std::string(v.name) == name) return v;
  // An unknown name yields the first entry, ts, and raises no error.
  return Vars_table.front();
}

void write_field_dataset(const std::string& dir) {
  const WriteOptions o;
  write_file(dir + "/field.geo", write_geometry(model(), o));
  CaseDescription d;
  d.geometry.model = "field.geo";
  CaseTimeSet ts;
  ts.nsteps = kFieldSteps;
  ts.start = 0;
  ts.increment = 1;
  // Two times are listed, so this line has to change together with kFieldSteps.
  ts.times = {0.0f, 1.0f};
  d.time_sets = {ts};
  for (const FieldVar& v : Vars_table) {
    CaseVariable c;
    c.type_ref = v.type_ref;
    c.tset = 1;
    c.desc = v.name;
    // The asterisk stands for the step number that the loop below puts into the file names:
    // rho*.var covers rho0.var and rho1.var. The variable named rho0 writes rho00.var, so the two
    // do not collide.
    c.file = std::string(v.name) + "*.var";
    for (int s = 0; s < kFieldSteps; ++s) {
      write_file(dir + "/" + v.name + std::to_string(s) + ".var", write_varfile(var_file(v, s, false), o));
      if (v.imag)
        write_file(dir + "/" + v.name + "_i" + std::to_string(s) + ".var", write_varfile(var_file(v, s, true), o));
    }
    if (v.imag) {
      c.ifile = std::string(v.name) + "_i*.var";
      c.freq = "50.0";
    }
    d.variables.push_back(c);
  }
  write_file(dir + "/" + kFieldCase, case_file_text(d));
}

bool open_field_dataset(ServerSession& s, const std::string& dir) {
  if (!read_case_files(s, dir, kFieldCase, "field.geo")) return false;
  // The returned numbers must equal the labels asked for, because the tests go on to use
  // kFieldHexa and kFieldQuad as part numbers.
  BuiltParts b = create_parts(s, {kFieldHexa, kFieldQuad});
  return s.ok() && b.status == 0 && b.clients == std::vector<int>({kFieldHexa, kFieldQuad});
}

int field_slot(const std::string& dir, const char* name) {
  // The case is read once per directory into a fresh table; the slots are remembered.
  static std::string read_dir;
  static std::map<std::string, int> slots;
  if (read_dir != dir) {
    // Remembered before the read, so a failed read leaves the map empty and later calls for this
    // directory return -1 without another try. Files rewritten in the same directory are not read
    // again either.
    read_dir = dir;
    slots.clear();
    // A call with a new directory empties this process's variable table and changes Data_path and
    // Data_format, so make it before setting up state that depends on them.
    vars_free_all();
    snprintf(Data_path, FILENAME_BUF, "%s", dir.c_str());
    Data_format = 10;
    if (readcorvexa_casefile(kFieldCase) == 1)
      for (int v = 1; v <= Vsum.highest; ++v)
        if (vars_record(v) && vars_record(v)->used) slots[vars_record(v)->name] = v;
    vars_free_all();
  }
  auto it = slots.find(name);
  return it == slots.end() ? -1 : it->second;
}

// Fetches one variable on one part. An empty result means that the server refused the variable or
// has no values for the part; imag is then left as it was. For a real variable imag is emptied.
std::vector<float> field_node_values(ServerSession& s, int part, int v, bool vector, std::vector<float>* imag) {
  s.command(vector ? "load vector parts" : "load scalar parts");
  s.send_int(1);
  s.send_ints({part});
  s.send_ints({3});
  s.send_int(v);
  // The replies arrive in this order. Those not needed are still received, or the next read would
  // pick up the wrong one.
  std::vector<int> vars = s.recv_ints();
  s.recv_ints();
  std::vector<int> counts = s.recv_ints();
  s.recv_ints();
  s.recv_ints();
  int cpx = s.recv_int();
  if (vars.size() != 1 || vars[0] == -1 || counts.empty() || counts[0] == 0) return {};
  std::vector<float> re = vector ? s.recv_vectors() : s.recv_floats();
  std::vector<float> im;
  if (cpx) im = vector ? s.recv_vectors() : s.recv_floats();
  if (imag) *imag = im;
  return re;
}

// The type text alone selects the command, so "complex vector per node" is sent as "add vector".
// The return value is the server's answer, passed on unchecked.
int field_activate(ServerSession& s, int v, const char* type_ref) {
  const std::string t(type_ref);
  s.command(t.find("tensor") != std::string::npos ? "add tensor"
            : t.find("vector") != std::string::npos ? "add vector" : "add scalar");
  s.send_int(v);
  return s.recv_int();
}

// Reads the whole reply, since entries have no length in front and a skipped field would shift all
// that follow. Six counts come first, but the lists arrive in the order 4, 5, 0, 1, 2, 3, with the
// complex ones leading.
std::vector<FieldEntry> field_results(ServerSession& s) {
  s.command("get results");
  int counts[6];
  for (int& c : counts) c = s.recv_int();
  // The length of the time part depends on its code: 6 is followed by two integers, 0 by none and
  // any other code by one. All are dropped.
  auto time = [&]() {
    int code = s.recv_int();
    int n = code == 6 ? 2 : code == 0 ? 0 : 1;
    for (int k = 0; k < n; ++k) s.recv_int();
  };
  std::vector<FieldEntry> out;
  const int cls_of[6] = {0, 1, 4, -1, 0, 1};
  for (int list : {4, 5}) {
    // The check on the session ends the loop once the connection has failed, whatever count was
    // received.
    for (int i = 0; i < counts[list] && s.ok(); ++i) {
      FieldEntry e;
      e.cls = cls_of[list];
      e.complex = true;
      e.slot = s.recv_int();
      e.origin = s.recv_int();
      time();
      e.freq = s.recv_float();
      e.vref = s.recv_int();
      e.name = s.recv_string();
      out.push_back(e);
    }
  }
  for (int list : {0, 1}) {
    for (int i = 0; i < counts[list] && s.ok(); ++i) {
      FieldEntry e;
      e.cls = cls_of[list];
      e.slot = s.recv_int();
      // These two lists carry two more integers between slot and origin than the others do.
      s.recv_int();
      s.recv_int();
      e.origin = s.recv_int();
      time();
      e.vref = s.recv_int();
      e.name = s.recv_string();
      out.push_back(e);
    }
  }
  for (int i = 0; i < counts[2] && s.ok(); ++i) {
    FieldEntry e;
    e.cls = 4;
    e.slot = s.recv_int();
    e.origin = s.recv_int();
    time();
    e.vref = s.recv_int();
    e.name = s.recv_string();
    out.push_back(e);
  }
  // Entries of this list have no vref on the wire, so that field keeps its default.
  for (int i = 0; i < counts[3] && s.ok(); ++i) {
    FieldEntry e;
    e.cls = -1;
    e.slot = s.recv_int();
    e.origin = s.recv_int();
    time();
    e.name = s.recv_string();
    out.push_back(e);
  }
  return out;
}

// Asks the server for the full list on each call. Where a name occurs twice, the complex entry
// wins because those lists come first. A slot of -1 means not found.
FieldEntry field_result(ServerSession& s, const std::string& name) {
  for (const FieldEntry& e : field_results(s))
    if (e.name == name) return e;
  FieldEntry none;
  none.slot = -1;
  return none;
}

// The time is set first so that the update works with the new one. No reply to the update is read
// here.
void field_update(ServerSession& s, float t) {
  set_active_time(s, t);
  s.command("update result");
}

}  // namespace corvexa_test
