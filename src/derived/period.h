// Periodic frames: the table of frame records that group member parts and name the instance
// parts repeating them by rotation, translation or mirroring in a local frame; the command that
// defines a frame and makes the copies, the refresh of the copies at a time change, the removal
// of deleted parts from their frames, the fixed 40172-byte image of one record that the session
// archive carries, and the periodic match file check. Main thread only.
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
constexpr int PFRAME_MAX_FRAME = 1022;     // client frame numbers 0..1022 (record n + 1 in 10 bits)
constexpr int PFRAME_MAX_INSTANCES = 1023; // instance count N, the member included
constexpr int PFRAME_MAX_MIRROR_INSTANCES = PFRAME_MIRRORS + 1;
constexpr int PFRAME_FIRST_ALLOC = 10;     // records of the first table allocation
constexpr int PFRAME_DESC_KEEP = 70;       // member description characters an instance name keeps
constexpr double PFRAME_DEG_TO_RAD = 0.0174532952;  // the degree factor the frames have always used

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

// Frame kinds.
constexpr int PFRAME_CLEARED = -1;
constexpr int PFRAME_MIRROR = 0;
constexpr int PFRAME_ROTATION = 1;
constexpr int PFRAME_TRANSLATION = 2;

// Transforms of one frame (4 x 4 doubles, row vectors).
struct PFRAME_XFORM {
  double R[16], W2F[16], F2W[16], Rinv[16];
};

// Record index of the first frame whose members hold the client number, with its position in
// *index; 0 (index 0) when none.
int in_which_frame(int client, int* index);
// Removes every member entry equal to the number; later members move down with their lists.
void remove_from_frame(int frame, int client);
// Adds the client number as the next member of frame f (nothing when the frame has no copies);
// its position in *pos (-1 when not added). 0, or -1 when memory or the member table failed.
int add_to_frame(int f, int client, int* pos);
void build_frame_transforms(const double* origin, const double* axes, PFRAME_XFORM* x);
// Tk of copy k.
void copy_transform(int kind, int k, const double* delta, double angle, const int32_t* mirror_sel, double* Tk);
// Makes (or remakes) copy k of the member in slot s under client number id in frame f. 0 or -1.
int make_periodic_instance(int f, const PFRAME_XFORM& x, int k, int s, int id);
// The rotation step in radians of a step in degrees (snapped to a whole division of a turn).
double pframe_rotation_step(double degrees);
// Refresh of every frame listed in frames[0..count) (the frame of each part slot): copies
// remade (connectivity changes) or their nodes moved with the member (coordinates only). 1 or -1.
int pframe_update(int count, int* frames);
int pframe_coord_only_update(int count, int* frames);

// Client commands "periodicity" and "check match".
int periodicity();
int check_on_match_file();

// The record's image, field by field, pointer slots as 0. False after a failed write.
bool pframe_put_image(BkupIo& io, const PFRAME& f);
// Reads an image into f; the pointer slots are ignored and left null. False after a short read.
bool pframe_get_image(BkupIo& io, PFRAME* f);
