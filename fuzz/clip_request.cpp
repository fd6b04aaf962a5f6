// Feeds arbitrary bytes to "clip", "change clip coords" and "clipfast" (picked by the first byte)
// as the client's request, on a 2 x 2 x 2 hexa8 block and a surface clip of it. Whatever the
// request, the handler must end without a fault and read no more than it was sent.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clip/clipcmd.h"
#include "fuzzparts.h"
#include "iso/isofield.h"
#include "linkdrive.h"
#include "model/part.h"
#include "server/flags.h"

namespace {

constexpr int BLOCK = 1, CLIP = 10;
constexpr int32_t SAMPLE_MAX = 64;  // larger grid and line sample counts only cost time here

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  if (Machine_Eps == 0.0f) Machine_Eps = 1.192093e-7f, Machine_Eps_SQ = 1.4210855e-14, Machine_Eps_Double = 2.220446e-16;
  for (int c = 0; c < MAXPART; ++c) Part_cross[c] = -1;
  for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
  const int s = new_part(BLOCK, 27);
  for (int n = 1; n <= 27; ++n) {
    Parts[s]->coords[0][n] = static_cast<float>((n - 1) % 3);
    Parts[s]->coords[1][n] = static_cast<float>(((n - 1) / 3) % 3);
    Parts[s]->coords[2][n] = static_cast<float>((n - 1) / 9);
  }
  inpart_alloc(s, ELECON, Hex08, 8, 8, 1);
  Parts[s]->ne[Hex08] = 8;
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        auto node = [](int a, int b, int c) { return 1 + a + 3 * (b + 3 * c); };
        const int v[8] = {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                          node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        for (int m = 0; m < 8; ++m) Parts[s]->ele_con[Hex08][e][m] = v[m];
        ++e;
      }
  // The surface clip "clipfast" and "change clip coords" act on: a plane at x = 0.5.
  const int32_t words[] = {0, 0, 0, 0, 3, 0x3f000000, 0, 0, 3, 0x3f000000, 0x3f800000, 0, 3, 0x3f000000, 0,
                           0x3f800000, 1, 1, 1, BLOCK, 0, 1, CLIP};
  fuzz_run_handler(reinterpret_cast<const uint8_t*>(words), sizeof words, 0, true, clip_part_comm);
}

int (*const HANDLERS[])() = {clip_part_comm, change_clip_coords, clip_comm_realtime};
constexpr int NHANDLERS = sizeof HANDLERS / sizeof HANDLERS[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  const int pick = (data[0] >> 1) % NHANDLERS;
  const bool native = (data[0] & 1) != 0;
  if (HANDLERS[pick] == clip_part_comm && size >= 1 + 16) {
    uint32_t head[4];
    std::memcpy(head, data + 1, sizeof head);
    if (!native)
      for (uint32_t& w : head) w = __builtin_bswap32(w);  // the link's big-endian order
    const auto count = [](uint32_t w) { return static_cast<int32_t>(w); };
    if ((head[0] == 1 || head[0] == 2) && (count(head[2]) > SAMPLE_MAX || count(head[3]) > SAMPLE_MAX)) return 0;
  }
  fuzz_run_handler(data + 1, size - 1, 0, native, HANDLERS[pick]);
  return 0;
}
