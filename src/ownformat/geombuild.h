// Part builder of the own geometry files of versions 5 and 6: turns chosen rows of the
// part-building list into parts of the model, new or rebuilt in place.
//
// An unstructured part takes its local node list from the global node list through the nodes
// its elements name (marks over the global numbers, then a prefix numbering); a structured part
// takes an i, j, k sub-range of its block. The global coordinates, node ids and the id map stay
// loaded from one build to the next until "stop corvexa parts".
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ownformat/geomstream.h"

constexpr int MAX_BUILD_REQUEST = 5000;    // parts one "create corvexa parts" may name
constexpr int IJK_RANGE_VALUES = 9;        // i min, max, step, j ..., k ...
constexpr int PROGRESS_EVERY = 10000;      // elements between progress lines

extern int Gcoords_loaded;   // global coordinates of the current file are loaded
extern int Nid_hash_kept;    // the id map belongs to the current file
extern int Next_elem_id;

// Allocator whose construction without a value leaves the entry as it is: a list that a read
// fills over whole is not cleared first (a resize with a value still fills). Lists of a few huge
// pages lie on whole huge pages of their own, so that their ends fault as huge pages too.
template <class T>
struct ReadOverAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = ReadOverAllocator<U>;
  };
  ReadOverAllocator() = default;
  template <class U>
  ReadOverAllocator(const ReadOverAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    bool own_pages = false;
    void* p = huge_page_block(n * sizeof(T), &own_pages);
    if (!p && !own_pages) p = malloc(n ? n * sizeof(T) : 1);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { free(p); }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// The global node list: a float vector that resize() leaves uncleared, read as a plain one.
class CoordList : public std::vector<float, ReadOverAllocator<float>> {
 public:
  using std::vector<float, ReadOverAllocator<float>>::vector;
  operator std::vector<float>() const { return std::vector<float>(begin(), end()); }
};

// Global node list of the current file (node k at 3 * (k - 1)) and file ids (node k at k).
extern CoordList Gcoords;
using IdList = std::vector<int32_t, ReadOverAllocator<int32_t>>;
extern IdList Gnode_ids;

// The summary's extents pass reads the global coordinates into Gcoords when no build sequence
// holds them (Gcoords_loaded 0) and notes where they came from: the file (device, inode, size,
// modification time), the offset of its node list, storage, byte order and count. The next read
// of the same list takes them instead of reading them again, once; any other read, and "stop
// corvexa parts", drops the note.
void note_summary_coords(GeomStream* fp, int32_t n);
void drop_summary_coords();

struct BuildRequest {
  std::vector<int> ulabels, uclients;     // unstructured entries
  std::vector<int> slabels, sclients;     // structured entries
  std::vector<int> ranges[IJK_RANGE_VALUES];  // per structured entry, minima and maxima 0-based
  std::vector<int> iblank_sel;
};

int create_corvexa_parts(const BuildRequest& req, int new_parts, GeomStream* fp, int step);

// The readers a build uses: versions 5/6 or Vesk.
struct PartReaders {
  int (*rescan)(GeomStream* fp, int step);   // pointer and part-information passes, first 0
  bool global_coords;                        // unstructured parts take their nodes from the global list
  int (*unstructured)(GeomStream* fp, int slot, int row);
  int (*block_coords)(GeomStream* fp, int row, int comp, std::vector<float>* values);
  int (*block_iblank)(GeomStream* fp, int row, std::vector<int32_t>* values);
  bool drop_empty_rebuilt;                   // a rebuilt block part left without nodes is deleted too
  // Optional: a component in place instead of a copy (0, or a failure; unset: block_coords).
  int (*block_view)(GeomStream* fp, int row, int comp, const float** values, int64_t* count);
  // Optional: a component read straight into the part's coordinates when the part takes every node
  // of the block in order (see read_corvexa_block_into; -1 when not taken).
  int (*block_into)(GeomStream* fp, int row, int comp, float* out, int64_t n,
                    const std::function<void(int64_t, int64_t)>& each);
  // Optional: the block's components as the summary read them, for such a part to take whole
  // (see take_held_block).
  bool (*block_held)(GeomStream* fp, int row, int64_t n) = nullptr;
  int (*block_take)(GeomStream* fp, int row, int64_t n, float* rows[3]) = nullptr;
};
const PartReaders& v6_readers();
int build_parts_with(const BuildRequest& req, int new_parts, GeomStream* fp, int step, const PartReaders& rd);
int load_structured_part_with(GeomStream* fp, int slot, int row, int new_parts, const int range[IJK_RANGE_VALUES],
                              const PartReaders& rd);
int load_corvexa_unstructured_part(GeomStream* fp, int slot, int row);
int load_corvexa_structured_part(GeomStream* fp, int slot, int row, int new_parts, const int range[IJK_RANGE_VALUES]);
int load_global_coords_and_ids(GeomStream* fp);
int load_global_coords(GeomStream* fp);
int get_corvexa_block_data_iblanking(GeomStream* fp, int row, std::vector<int32_t>* values);

// Ids the built parts keep: assigned by the server, or given in the file and not ignored.
bool keep_element_ids();
bool keep_node_ids();

// A new part in the next slot with the client number `wanted` when it is free, else the first
// free one; the slot (client number in *client), or -1.
int new_part_slot(int wanted, int* client);

// The request of "create corvexa parts" and "create userd parts": count (0: nothing follows),
// kind, labels, and per block its nine range words (kept 0-based) and iblank selection. 1 with
// the request (too_many: it named more parts than a build takes and was only drained), 0 for
// count 0, -1 on a broken link.
int receive_build_request(BuildRequest* req, int* count, bool* too_many);
int corvexa_part_builder();
int stop_corvexa_parts();
