// Resets the variable table between tests of the data model.
#pragma once

#include <string>

namespace corvexa_test {

// Releases every variable and returns the table and its counts to the start state.
void reset_var_table();
// Registers a model-file variable of `type` under `name` at location `vref`; its slot or -1.
int add_file_var(const std::string& name, int type, int vref);

}  // namespace corvexa_test
