// A small model for the tests of math expressions: parts with coordinates and element rows,
// model-file variables with per-node or per-element values, and the compiler stages run in the
// order the "compute_math" command runs them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvexa_test {

// No parts, no variables, no compiled records; the model geometry's time set has the steps 0, 1
// and 2 with step 0 current; the default undefined value.
void reset_math_world();
// A model-file variable at the location (4 per node, 1 per element) whose time span stands at
// step 0; its slot or -1.
int add_math_var(const std::string& name, int type, int vref);
// A part of `nnode` nodes at (node, 0, 0) with elements of one type; its slot or -1.
int add_math_part(int client, int nnode, int type, const std::vector<std::vector<int>>& rows);
// Allocates v's storage on the part at v's location and fills it: per node f(node, component),
// per element f(row, component) for the elements of every type.
void fill_math_var(int slot, int v, const std::function<float(int, int)>& f);
// Value of v on the part: node or element row (of `type`), component.
float math_node_value(int slot, int v, int node, int comp = 0);
float math_elem_value(int slot, int v, int type, int row, int comp = 0);

// Everything the stages report for one text, in the order the command replies them.
struct MathCompile {
  int names = 0;            // name rewriting: 0, 28, 29, -1 or the too-long status
  int syntax = 0;           // 1 accepted, -1 refused
  int steps = 0;            // step operands: 1 or a failure status
  int op_status = 0;        // operand scan
  int compile_status = 0;   // group compilation
  int result_class = -1;
  int result_reg = 0;
  int label = 0;
  int time_indep = 0;
  int location = 4;
  std::string rewritten;    // text after the name rewriting
};
// Runs the stages on `expr`, stopping at the first that fails; the working tables hold the result.
MathCompile compile_math(const std::string& expr);
// Frees every record of the working tables and of How_NCV_math.
void free_math_records();

}  // namespace corvexa_test

namespace corvexa_test {
// Moves the working tables of the last compile into a new record of How_NCV_math for variable v
// (the record owns them from then on); the record's slot or -1.
int store_math_record(const MathCompile& c, int v);
}  // namespace corvexa_test

namespace corvexa_test {
// Runs "compute_math" in-process for a named result of class cls (0 scalar, 1 vector) on the
// parts; the last int it replied (0 when the expression was evaluated).
int run_compute_math(const std::vector<int>& parts, const std::string& expr, const std::string& name, int cls = 0);
// Slot of the used variable of that name, or -1.
int math_var_named(const std::string& name);
}  // namespace corvexa_test
