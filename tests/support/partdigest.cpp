/*
 * Walks the global part table in slot order and feeds counts, flags and array contents into one
 * running hash. The order and width of what is fed are part of the result, so adding, removing or
 * moving a field changes every stored digest.
 */
#include "partdigest.h"

#include <cstring>

#include "model/elemtables.h"
#include "model/part.h"

namespace corvexa_test {

namespace {

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    // Each step depends on all bytes before it, so swapped values change the result; the product
    // wraps modulo 2^64.
    for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 1099511628211ull;
  }
  // Hashes the integer as it lies in memory, so the digest depends on the machine's byte order.
  void i32(int32_t v) { bytes(&v, sizeof v); }
};

}  // namespace

uint64_t part_store_digest() {
  Fnv f;
  f.i32(Numparts);
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = Parts[s];
    if (!p) {
      // An empty slot leaves a mark, so parts that move to other slots are noticed.
      f.i32(-1);
      continue;
    }
    f.i32(p->gui_part_num);
    f.i32(p->file_lab_num);
    // Stops at the terminator, so leftover bytes behind it do not count, and never runs past the
    // array.
    f.bytes(p->description, strnlen(p->description, sizeof p->description));
    f.i32(p->structure);
    f.i32(p->twod);
    f.i32(p->nnode);
    // Includes the unused entry 0; the arrays below are hashed from entry 1, with n - 1 values.
    const size_t n = p->nnode > 0 ? static_cast<size_t>(p->nnode) + 1 : 0;
    // Presence is hashed on its own, so an absent array differs from one without nodes.
    f.i32(p->coords != nullptr);
    if (p->coords && n)
      for (int d = 0; d < 3; ++d) f.bytes(p->coords[d] + 1, (n - 1) * sizeof(float));
    f.i32(p->nodeid != nullptr);
    if (p->nodeid && n) f.bytes(p->nodeid + 1, (n - 1) * sizeof(int32_t));
    f.i32(p->node_map_flag);
    if (p->node_map_flag && p->fnode_map && n) f.bytes(p->fnode_map + 1, (n - 1) * sizeof(int32_t));
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      f.i32(p->ne[t]);
      if (p->ne[t] <= 0) continue;
      if (p->ele_con[t])
        for (int e = 0; e < p->ne[t]; ++e) f.bytes(p->ele_con[t][e], sizeof(int32_t) * static_cast<size_t>(Conmany[t]));
      f.i32(p->eleid[t] != nullptr);
      if (p->eleid[t]) f.bytes(p->eleid[t], sizeof(int32_t) * static_cast<size_t>(p->ne[t]));
    }
  }
  return f.h;
}

}  // namespace corvexa_test
