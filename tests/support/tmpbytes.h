// Runs a writer or a reader of an open file against a temporary file, for section tests that
// work on bytes in memory.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace corvexa_test {

// The bytes `write` puts into a fresh temporary file; *rc gets its return code.
std::string bytes_written_by(const std::function<int(FILE*)>& write, int* rc = nullptr);
// `read`'s return code on a temporary file holding these bytes, positioned at its start.
int read_from_bytes(const std::string& bytes, const std::function<int(FILE*)>& read);

}  // namespace corvexa_test
