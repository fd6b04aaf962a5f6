// Periodic frames: the table of frame records that group member parts and name the instance
// parts repeating them, and the fixed 40172-byte image of one record that the session archive
// carries.
#pragma once

#include <cstdint>

class BkupIo;

constexpr int PFRAME_MEMBERS = 5000;       // member parts of one frame
constexpr int PFRAME_MIRRORS = 7;          // mirror selections, one per copy 1..7
constexpr int PFRAME_MAX_RECORDS = 1024;   // frame indices live in a 10-bit part field
constexpr int PFRAME_MAX_COPIES = 1022;    // the instance count (copies + 1) lives in 10 bits
constexpr int PFRAME_IMAGE_BYTES = 40172;  // one record in the archive
constexpr int PFRAME_NCOPIES_AT = 4;       // byte offsets the archive relies on
constexpr int PFRAME_NMEMBERS_AT = 164;
constexpr int PFRAME_INST_IDS_AT = 20172;

struct PFRAME {
  int32_t kind;                         // -1 cleared, 0 mirror, 1 rotation, 2 translation
  int32_t ncopies;                      // copies per member
  int32_t mirror_sel[PFRAME_MIRRORS];   // mirror sign row of copy k in entry k - 1
  double angle;                         // rotation step, radians
  double delta[3];                      // translation step in frame coordinates
  double origin[3];                     // origin of the local frame
  double axes[9];                       // axis 1, 2, 3 as received
  int32_t nmembers;
  int32_t members[PFRAME_MEMBERS];      // client part numbers of the members
  int32_t inst_alloc;                   // entries of each instance list
  int32_t* inst_ids[PFRAME_MEMBERS];    // per member: client part numbers of copies 1..
};

extern PFRAME* Pframe;    // Pframe_alloc records; record 0 unused
extern int Pframe_alloc;

// Releases every record and its instance lists.
void pframe_free_all();

// The record's image, field by field, pointer slots as 0. False after a failed write.
bool pframe_put_image(BkupIo& io, const PFRAME& f);
// Reads an image into f; the pointer slots are ignored and left null. False after a short read.
bool pframe_get_image(BkupIo& io, PFRAME* f);
