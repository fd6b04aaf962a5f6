/*
 * Reads a length, then that many bytes; a zero or negative length leaves the text empty.
 */
#include "support/linkfields.h"

#include <vector>

namespace corvexa_test {

Field recv_field(ServerSession& s) {
  Field f;
  f.len = s.recv_int();
  if (f.len > 0) {
    std::vector<unsigned char> b = s.recv_bytes(f.len);
    f.bytes.assign(b.begin(), b.end());
  }
  return f;
}

}  // namespace corvexa_test
