// A two-step own-format case dataset for the calculator's point-wise commands through the real
// server: a hexa8 part (client 1, nodes 1-8) and a quad4 part (client 2, nodes 9-12), with
// tensors, tensor components, complex scalars and vectors, real scalars and the flow states of
// a perfect gas, per node and per element. Every value is uniform over a part and changes with
// the step; the accessors below give what the files hold.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace corvexa_test {

inline constexpr int kFieldHexa = 1, kFieldQuad = 2;   // file labels and client numbers
inline constexpr int kFieldHexaNodes = 8, kFieldQuadNodes = 4;
inline constexpr int kFieldSteps = 2;                  // at times 0 and 1
inline constexpr const char* kFieldCase = "field.case";
inline constexpr float kFieldFrequency = 50.0f;

// One variable of the dataset: its case type, its name, and its value at a step as the
// components of one node or element (part is the file label).
struct FieldVar {
  const char* type_ref;
  const char* name;
  int components;
  std::vector<float> (*value)(int step, int part);
  std::vector<float> (*imag)(int step, int part);  // complex variables, else null
};
const std::vector<FieldVar>& field_vars();
const FieldVar& field_var(const char* name);

// Writes the geometry, the variable files of both steps and the case file into dir.
void write_field_dataset(const std::string& dir);
// Reads the written dataset through the server and builds both parts; false when a step fails.
bool open_field_dataset(ServerSession& s, const std::string& dir);
// The slot the server gives a variable of the dataset (the case reader run in-process).
int field_slot(const std::string& dir, const char* name);

// Per-node values of a scalar or vector variable on one client part ("load scalar parts" or
// "load vector parts" in full mode): node-major from node 1, the imaginary part in *imag when
// the variable is complex. Empty when the download refused the request.
std::vector<float> field_node_values(ServerSession& s, int part, int v, bool vector, std::vector<float>* imag = nullptr);

// "add scalar", "add vector" or "add tensor" of the slot, by the case type; the reply.
int field_activate(ServerSession& s, int v, const char* type_ref);

// One variable of the "get results" lists.
struct FieldEntry {
  int slot = 0, origin = 0, vref = 0;
  int cls = 0;           // 0 scalar, 1 vector, 4 tensor, -1 constant
  bool complex = false;
  float freq = 0.0f;     // complex variables
  std::string name;
};
std::vector<FieldEntry> field_results(ServerSession& s);
// The entry of that name in "get results", or one with slot -1.
FieldEntry field_result(ServerSession& s, const std::string& name);

// "active time" t, then "update result".
void field_update(ServerSession& s, float t);

}  // namespace corvexa_test
