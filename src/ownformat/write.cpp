#include "ownformat/write.h"

#include "server/ccp.h"
#include "server/server.h"

namespace {
constexpr double FILE_POSITION_LIMIT = 2147483648.0;  // 2^31 bytes: a 4-byte signed offset
constexpr double BYTES_PER_MB = 1.0e6;
}  // namespace

float Max_fsize_mb = 0.0f;

void set_max_file_size_limit() { Max_fsize_mb = static_cast<float>(FILE_POSITION_LIMIT / BYTES_PER_MB); }

int send_max_file_size() {
  ccsflt(Isockt, Max_fsize_mb);
  return 0;
}
