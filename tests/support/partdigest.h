// A digest of everything a reader puts into the part store (descriptions, coordinates, ids,
// connectivity, node maps), so that a reader's output can be pinned across changes to its
// decoding: a changed bit anywhere changes the digest.
#pragma once

#include <cstdint>

namespace corvexa_test {

// FNV-1a 64 over every part in the slot tables, in slot order.
uint64_t part_store_digest();

}  // namespace corvexa_test
