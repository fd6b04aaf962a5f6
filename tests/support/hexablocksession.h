// A server holding part 1, a 2 x 2 x 2 hexa8 block on [0, 2]^3 of a generated case dataset, in
// its own working directory; the server is told to exit, and must exit cleanly, at the end.
#pragma once

#include <memory>
#include <string>

#include "support/harness.h"

namespace corvexa_test {

struct HexaBlockSession {
  std::string dir;
  std::unique_ptr<ServerSession> s;
  explicit HexaBlockSession(const char* tag);
  ~HexaBlockSession();
};

}  // namespace corvexa_test
