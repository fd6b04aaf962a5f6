#include "derived/period.h"

#include <cstdlib>
#include <cstring>

#include "archive/bkupio.h"

PFRAME* Pframe = nullptr;
int Pframe_alloc = 0;

void pframe_free_all() {
  for (int f = 0; Pframe && f < Pframe_alloc; ++f)
    for (int32_t*& list : Pframe[f].inst_ids) {
      free(list);
      list = nullptr;
    }
  free(Pframe);
  Pframe = nullptr;
  Pframe_alloc = 0;
}

namespace {

// The image fields in order, with their sizes; writer and reader both walk this one list.
template <class Fn>
void layout(PFRAME& f, Fn&& fn) {
  fn(&f.kind, sizeof f.kind);
  fn(&f.ncopies, sizeof f.ncopies);
  fn(f.mirror_sel, sizeof f.mirror_sel);
  fn(&f.angle, sizeof f.angle);  // unaligned at byte 36 in the image
  fn(f.delta, sizeof f.delta);
  fn(f.origin, sizeof f.origin);
  fn(f.axes, sizeof f.axes);
  fn(&f.nmembers, sizeof f.nmembers);
  fn(f.members, sizeof f.members);
  fn(&f.inst_alloc, sizeof f.inst_alloc);
}

unsigned char Image[PFRAME_IMAGE_BYTES];  // pointer slots at the end stay 0

}  // namespace

bool pframe_put_image(BkupIo& io, const PFRAME& f) {
  size_t at = 0;
  layout(const_cast<PFRAME&>(f), [&](void* p, size_t n) {
    memcpy(Image + at, p, n);
    at += n;
  });
  memset(Image + at, 0, sizeof Image - at);
  return io.put_bytes(Image, sizeof Image);
}

bool pframe_get_image(BkupIo& io, PFRAME* f) {
  if (!io.get_bytes(Image, sizeof Image)) return false;
  size_t at = 0;
  layout(*f, [&](void* p, size_t n) {
    memcpy(p, Image + at, n);
    at += n;
  });
  for (int32_t*& list : f->inst_ids) list = nullptr;
  return true;
}
