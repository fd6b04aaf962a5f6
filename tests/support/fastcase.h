// In-process state of the tetrahedral-grid reader tests: a fresh data path with the part store,
// time sets and variables as start-up leaves them, the reader's state freed afterwards, and the
// slot of a variable by name.
#pragma once

#include <string>

namespace corvexa_test {

// A fresh temporary directory as the data path, the model emptied; the directory.
std::string fast_case_begin(const std::string& tag);
// Frees the reader's grid, the file list, parts, variables and time sets.
void fast_case_end();
// Slot of the used variable of that name, or -1.
int fast_var_slot(const char* name);

}  // namespace corvexa_test
