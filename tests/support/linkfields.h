// Fixed-length text fields as the server sends them: an announced length and that many bytes.
#pragma once

#include <string>

#include "support/harness.h"

namespace corvexa_test {

struct Field {
  int len = 0;
  std::string bytes;
  std::string text() const { return bytes.substr(0, bytes.find('\0')); }
};

Field recv_field(ServerSession& s);

}  // namespace corvexa_test
