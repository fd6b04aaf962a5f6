// Feeds arbitrary bytes to "devsurf" as the client's request, on a small closed tube, a cone
// fan round the axis, a bar chain and a hexa block, made anew for every input. Whatever the
// request, the handler must end without a fault and read no more than it was sent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "derived/devsurf.h"
#include "drop_parts.h"
#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "server/server.h"

namespace {

constexpr int TUBE = 1, CONE = 2, LINE = 3, BLOCK = 4;
constexpr int RING = 8;

void make_model() {
  if (Machine_Eps == 0.0f) Machine_Eps = 1.192093e-7f, Machine_Eps_SQ = 1.4210855e-14, Machine_Eps_Double = 2.220446e-16;
  fuzz_drop_parts();
  int s = new_part(TUBE, 2 * RING);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < RING; ++j) {
      const double a = 2.0 * M_PI * j / RING;
      const int n = 1 + j + k * RING;
      Parts[s]->coords[0][n] = static_cast<float>(std::cos(a));
      Parts[s]->coords[1][n] = static_cast<float>(std::sin(a));
      Parts[s]->coords[2][n] = static_cast<float>(k);
    }
  inpart_alloc(s, ELECON, Qua04, RING, 4, 1);
  Parts[s]->ne[Qua04] = RING;
  for (int j = 0; j < RING; ++j) {
    const int32_t v[4] = {1 + j, 1 + (j + 1) % RING, 1 + RING + (j + 1) % RING, 1 + RING + j};
    for (int m = 0; m < 4; ++m) Parts[s]->ele_con[Qua04][j][m] = v[m];
  }
  Parts[s]->twod = 2;
  s = new_part(CONE, RING + 1);
  Parts[s]->coords[0][1] = Parts[s]->coords[1][1] = 0.0f;
  Parts[s]->coords[2][1] = 1.0f;
  for (int j = 0; j < RING; ++j) {
    const double a = 2.0 * M_PI * j / RING;
    Parts[s]->coords[0][2 + j] = static_cast<float>(std::cos(a));
    Parts[s]->coords[1][2 + j] = static_cast<float>(std::sin(a));
    Parts[s]->coords[2][2 + j] = 0.0f;
  }
  inpart_alloc(s, ELECON, Tri03, RING, 3, 1);
  Parts[s]->ne[Tri03] = RING;
  for (int j = 0; j < RING; ++j) {
    Parts[s]->ele_con[Tri03][j][0] = 1;
    Parts[s]->ele_con[Tri03][j][1] = 2 + j;
    Parts[s]->ele_con[Tri03][j][2] = 2 + (j + 1) % RING;
  }
  Parts[s]->twod = 2;
  s = new_part(LINE, 3);
  for (int n = 1; n <= 3; ++n) {
    Parts[s]->coords[0][n] = 2.0f;
    Parts[s]->coords[1][n] = 0.0f;
    Parts[s]->coords[2][n] = 0.5f * static_cast<float>(n - 1);
  }
  inpart_alloc(s, ELECON, Bar02, 2, 2, 1);
  Parts[s]->ne[Bar02] = 2;
  Parts[s]->ele_con[Bar02][0][0] = 1;
  Parts[s]->ele_con[Bar02][0][1] = 2;
  Parts[s]->ele_con[Bar02][1][0] = 2;
  Parts[s]->ele_con[Bar02][1][1] = 3;
  Parts[s]->twod = 2;
  s = new_part(BLOCK, 8);
  rows(s, Hex08, 1, 8);
  Parts[s]->twod = 0;
}

// A well-framed request whose values come from the bytes: vectors of any direction, small part
// numbers, every projection type.
std::vector<int32_t> framed(const uint8_t* data, size_t size) {
  std::vector<int32_t> w;
  size_t off = 0;
  auto next = [&]() {
    int32_t v = 0;
    if (off + 4 <= size) std::memcpy(&v, data + off, 4);
    off += 4;
    return v;
  };
  auto small_float = [&]() { return static_cast<float>(static_cast<int8_t>(next() & 0xff)) / 8.0f; };
  auto put_float = [&](float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    w.push_back(v);
  };
  for (int a = 0; a < 3; ++a) {
    w.push_back(3);
    for (int k = 0; k < 3; ++k) put_float(small_float());
  }
  w.push_back(static_cast<int32_t>(static_cast<uint32_t>(next()) % 7));
  w.push_back(static_cast<int32_t>(static_cast<uint32_t>(next()) % 6));
  put_float(small_float());
  put_float(small_float());
  w.push_back(static_cast<int32_t>(static_cast<uint32_t>(next()) % 12));
  w.push_back(static_cast<int32_t>(static_cast<uint32_t>(next()) % 6));
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  make_model();
  if (data[0] & 2) {
    const std::vector<int32_t> w = framed(data + 1, size - 1);
    // Two requests: the second may name the part the first made.
    for (int r = 0; r < 2; ++r)
      fuzz_run_handler(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4, 0, true, dev_surf_comm);
  } else {
    fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, dev_surf_comm);
  }
  aseg_free();
  return 0;
}
