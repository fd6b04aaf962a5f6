// Huge-page backing for the large arrays a load fills. A load touches every page of its arrays
// once; with 4 KB pages the page faults cost more than the decoding itself, so blocks of a few
// megabytes and more are advised onto huge pages where the system offers them (a hint only:
// nothing changes where it is refused).
#pragma once

#include <cstddef>
#include <vector>

inline constexpr size_t HUGE_ADVICE_BYTES = size_t{2} << 20;  // smaller blocks are left alone

// Advises the whole huge pages inside [p, p + bytes).
void advise_huge_pages(void* p, size_t bytes);

// Faults in the whole pages inside [p, p + bytes) ahead of their first write, in slices on the
// worker pool: the kernel's clearing of fresh pages, which costs more than filling them, runs on
// every pool thread instead of on the one that writes first. Blocks below PREFAULT_MIN_BYTES, an
// empty pool, a call from a pool thread or a system without the request leave it to the first
// touch. Contents are not changed.
inline constexpr size_t PREFAULT_MIN_BYTES = size_t{1} << 20;
void prefault_on_pool(void* p, size_t bytes);

// Zeroed allocation (calloc) of a block advised before its first touch; large blocks are
// faulted in on the pool.
void* huge_calloc(size_t n, size_t size);

// Reserves room for n entries and advises it, leaving the first touch of each page to whoever
// fills it (a read on the pool touches its own slices); false when the room was there already.
template <class T, class A>
bool reserve_huge_unfaulted(std::vector<T, A>& v, size_t n) {
  if (n <= v.capacity()) return false;
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
  return true;
}

// Reserves room for n entries and advises it, before the caller's resize touches the pages.
template <class T, class A>
void reserve_huge(std::vector<T, A>& v, size_t n) {
  if (reserve_huge_unfaulted(v, n)) prefault_on_pool(v.data(), v.capacity() * sizeof(T));
}
