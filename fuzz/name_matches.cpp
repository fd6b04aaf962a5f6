// The file-browser pattern test against a plain recursive definition of the same language: "*"
// any run of characters, everything else literal, the whole name covered.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/fileutil.h"

#include <vector>

// m[i][j]: the pattern from i matches the name from j.
static bool reference(const std::string& p, const std::string& s) {
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(s.size() + 1, 0));
  m[p.size()][s.size()] = 1;
  for (size_t i = p.size(); i-- > 0;)
    for (size_t j = s.size() + 1; j-- > 0;) {
      if (p[i] == '*')
        m[i][j] = m[i + 1][j] || (j < s.size() && m[i][j + 1]);
      else
        m[i][j] = j < s.size() && p[i] == s[j] && m[i + 1][j + 1];
    }
  return m[0][0] != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t MAX_LEN = 300;  // longer than any name a directory holds
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t cut = bytes.find('\0');
  if (cut == std::string::npos) cut = bytes.size() / 2;
  std::string pattern = bytes.substr(0, cut).substr(0, MAX_LEN);
  std::string name = (cut < bytes.size() ? bytes.substr(cut + 1) : std::string()).substr(0, MAX_LEN);
  pattern = pattern.substr(0, pattern.find('\0'));
  name = name.substr(0, name.find('\0'));
  if (name_matches(pattern.c_str(), name.c_str()) != (reference(pattern, name) ? 1 : 0)) abort();
  return 0;
}
