/*
 * Bridges byte strings and stdio callbacks through a temporary file that is closed before the
 * result is returned.
 */
#include "support/tmpbytes.h"

namespace corvexa_test {

std::string bytes_written_by(const std::function<int(FILE*)>& write, int* rc) {
  FILE* f = tmpfile();
  if (!f) return {};
  int r = write(f);
  if (rc) *rc = r;
  // The length is the file position, so the callback must finish at the end of its output.
  long n = ftell(f);
  std::string d(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  rewind(f);
  if (fread(d.data(), 1, d.size(), f) != d.size()) d.clear();
  fclose(f);
  return d;
}

int read_from_bytes(const std::string& bytes, const std::function<int(FILE*)>& read) {
  FILE* f = tmpfile();
  if (!f) return -2;
  if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    fclose(f);
    return -2;
  }
  rewind(f);
  int r = read(f);
  fclose(f);
  return r;
}

}  // namespace corvexa_test
