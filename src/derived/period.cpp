/*
 * Keeps a table of frame records and makes the copies of member parts that they describe. The
 * command handler registers the members, stores the geometry, then reads one list of copy numbers
 * per member and answers copy by copy; the two refresh functions later work from the stored record
 * alone. A copy is placed by taking points into the local frame, applying the step of copy k
 * there, and going back. Client frame n lives in record n + 1, so 0 can mean "no frame". The table
 * moves when it grows, so a reference to a record holds only until the next growth.
 */
#include "derived/period.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "archive/bkupio.h"
#include "derived/extract.h"
#include "iso/isofield.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/filename.h"
#include "reading/fvar.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/vecutil.h"

PFRAME* Pframe = nullptr;
int Pframe_alloc = 0;

void pframe_free_all() {
  // All member slots are visited, not just the first nmembers, because remove_from_frame parks the
  // storage of leaving members behind the last one.
  for (int f = 0; Pframe && f < Pframe_alloc; ++f)
    for (int32_t*& list : Pframe[f].inst_ids) {
      free(list);
      list = nullptr;
    }
  // Pointer and count go back to null and 0 together; grow_table takes a null table as a fresh
  // start and clears from index Pframe_alloc.
  free(Pframe);
  Pframe = nullptr;
  Pframe_alloc = 0;
}

namespace {

// The image fields in order, with their sizes; writer and reader both walk this one list.
template <class Fn>
void layout(PFRAME& f, Fn&& fn) {
  // Fields are copied one by one because the image is packed. The offsets run kind 0, ncopies 4,
  // mirror_sel 8, angle 36, delta 44, origin 68, axes 92, nmembers 164, members 168, inst_alloc
  // 20168, pointer slots from 20172. A reordered or resized field would shift everything behind it
  // and make existing archives unreadable.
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

// One buffer shared by writer and reader, so its content is valid only within a single call.
unsigned char Image[PFRAME_IMAGE_BYTES];  // pointer slots at the end stay 0

}  // namespace

bool pframe_put_image(BkupIo& io, const PFRAME& f) {
  size_t at = 0;
  // The cast only lets the writer share layout with the reader; this callback reads from p and
  // leaves the record unchanged.
  layout(const_cast<PFRAME&>(f), [&](void* p, size_t n) {
    memcpy(Image + at, p, n);
    at += n;
  });
  // Clears the 40172 - 20172 = 20000 bytes of pointer slots, since an earlier pframe_get_image may
  // have left archive bytes there.
  memset(Image + at, 0, sizeof Image - at);
  return io.put_bytes(Image, sizeof Image);
}

bool pframe_get_image(BkupIo& io, PFRAME* f) {
  // A short read returns before any field of f is written.
  if (!io.get_bytes(Image, sizeof Image)) return false;
  size_t at = 0;
  layout(*f, [&](void* p, size_t n) {
    memcpy(p, Image + at, n);
    at += n;
  });
  // Pointers already in f are overwritten, not freed, so f must own no lists on entry. inst_alloc
  // comes from the image while the lists are null; they have to be attached before the frame is
  // refreshed.
  for (int32_t*& list : f->inst_ids) list = nullptr;
  return true;
}

// ---- the frame table ------------------------------------------------------------------------

namespace {

constexpr const char* REPORT_FILE = "period";
constexpr double TWO_PI_D = 6.283185307179586;
constexpr int MATCH_WORD_LEN = 64;  // type word of a match file, read with this bound

// Signs of the frame coordinates per mirror selection.
constexpr int MIRROR_SIGNS[PFRAME_MIRRORS][3] = {{1, 1, -1},  {1, -1, 1},  {-1, 1, 1}, {-1, -1, 1},
                                                 {1, -1, -1}, {-1, 1, -1}, {-1, -1, -1}};

// errno is saved first, so the report gets the value the failing call left.
void fail_report(int code, const char* func, const char* detail) {
  const int saved = errno;
  Cx_err = code;
  cx_report_error(func, REPORT_FILE, __LINE__, detail, saved);
}

void memory_failure(const char* func, bool fresh) {
  fail_report(CXE_MEMORY, func, fresh ? D1CALLOC_FAILED : D1REALLOC_FAILED);
}

// Records up to index f exist (zero-filled when new). False after the report.
bool grow_table(int f) {
  // On failure the old table stays in place with its old count.
  if (f < Pframe_alloc) return true;
  const bool fresh = Pframe == nullptr;
  // The first allocation holds at least PFRAME_FIRST_ALLOC records, later ones exactly what is
  // needed: f = 3 on an empty table gives 10 records, f = 12 after that gives 13.
  const int want = fresh ? (f + 1 > PFRAME_FIRST_ALLOC ? f + 1 : PFRAME_FIRST_ALLOC) : f + 1;
  void* mem = realloc(Pframe, static_cast<size_t>(want) * sizeof(PFRAME));
  if (!mem) {
    memory_failure("periodicity - Pframe", fresh);
    return false;
  }
  Pframe = static_cast<PFRAME*>(mem);
  // Only the added records are cleared; on a fresh table Pframe_alloc is 0, so that is the whole
  // block. Zero counts and null lists are what the other functions take as an empty frame.
  memset(Pframe + Pframe_alloc, 0, static_cast<size_t>(want - Pframe_alloc) * sizeof(PFRAME));
  Pframe_alloc = want;
  return true;
}

// List slot i of frame r resized to n entries, new entries 0.
bool resize_list(PFRAME& r, int i, int old_n, int n) {
  int32_t* list = r.inst_ids[i];
  // At least one entry is requested, because a realloc to size 0 may free the block and return
  // null, which would look like a failure. When realloc fails the slot still owns its old list.
  void* mem = realloc(list, static_cast<size_t>(n > 0 ? n : 1) * sizeof(int32_t));
  if (!mem) {
    memory_failure("periodicity", list == nullptr);
    return false;
  }
  r.inst_ids[i] = static_cast<int32_t*>(mem);
  // First entry to clear: growing from 3 to 8 clears 3..7, a new list is cleared whole, and
  // shrinking clears nothing.
  const int from = list ? (old_n < n ? old_n : n) : 0;
  if (n > from) memset(r.inst_ids[i] + from, 0, static_cast<size_t>(n - from) * sizeof(int32_t));
  return true;
}

// Every member list of the frame holds at least n entries.
bool grow_lists(PFRAME& r, int n) {
  // The lists of a frame share one length, inst_alloc, and it only goes up here. It is raised
  // after the last list has been resized, so after a failure midway it is still a length that all
  // of them reach.
  if (n <= r.inst_alloc) return true;
  for (int i = 0; i < r.nmembers; ++i)
    if (!resize_list(r, i, r.inst_alloc, n)) return false;
  r.inst_alloc = n;
  return true;
}

PART* part_of_client(int client) {
  // Part_cross maps a client number to its slot in Parts; a negative slot means that no part has
  // this number.
  if (!valid_part_number(client) || Part_cross[client] < 0) return nullptr;
  return Parts[Part_cross[client]];
}

bool member_of(const PFRAME& r, int client) {
  for (int i = 0; i < r.nmembers; ++i)
    if (r.members[i] == client) return true;
  return false;
}

void mult4(const double* a, const double* b, double* out) { mult_matrix_d(a, b, out, 4, 4, 4); }

// Points are row vectors, so the product reads left to right: world to frame, the step of the
// copy, frame back to world.
void point_transform(const PFRAME_XFORM& x, const double* Tk, double* Pk) {
  double t[16];
  mult4(x.W2F, Tk, t);
  mult4(t, x.F2W, Pk);
}

// Uses the rotation alone, without the origin shift. For rotations and mirrors Vk therefore has no
// translation part, and directions turn without being displaced.
void vector_transform(const PFRAME_XFORM& x, const double* Tk, double* Vk) {
  double t[16];
  mult4(x.R, Tk, t);
  mult4(t, x.Rinv, Vk);
}

// A row-vector point (x, y, z, 1) times the matrix, in double; the loops below keep the matrix
// in locals, as they run over every node of every copy.
struct Xform {
  double m[16];
  explicit Xform(const double* a) { memcpy(m, a, sizeof m); }
  // The coordinates arrive by value, so out may be the array they were read from; transform_point
  // depends on this.
  void apply(float x, float y, float z, float* out) const {
    const double dx = x, dy = y, dz = z;
    out[0] = static_cast<float>(dx * m[0] + dy * m[4] + dz * m[8] + m[12]);
    out[1] = static_cast<float>(dx * m[1] + dy * m[5] + dz * m[9] + m[13]);
    out[2] = static_cast<float>(dx * m[2] + dy * m[6] + dz * m[10] + m[14]);
  }
};

void transform_point(float* xyz, const Xform& t) { t.apply(xyz[0], xyz[1], xyz[2], xyz); }

void transform_coords(PART* p, const PART* from, const double* Pk) {
  if (!p->coords || !from->coords) return;
  const Xform t(Pk);
  // Nodes count from 1 and entry 0 is left alone. The smaller node count bounds the loop in case
  // the two parts differ. p and from may be the same part, as they are when a new copy is moved.
  const int n = p->nnode < from->nnode ? p->nnode : from->nnode;
  const float *fx = from->coords[0], *fy = from->coords[1], *fz = from->coords[2];
  float *x = p->coords[0], *y = p->coords[1], *z = p->coords[2];
  for (int i = 1; i <= n; ++i) {
    float q[3];
    t.apply(fx[i], fy[i], fz[i], q);
    x[i] = q[0];
    y[i] = q[1];
    z[i] = q[2];
  }
}

// Every active vector the part holds turned by Vk: per node, and per element for the 15 fixed
// element types.
void turn_vectors(int slot, const double* Vk) {
  PART* p = Parts[slot];
  const Xform tr(Vk);
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* f = vars_record(v);
    int loc = -1;
    if (!f || !f->used || !f->active || f->type != VECTOR || !var_and_pvar_exists(p, v, &loc)) continue;
    PVAR* pv = p->va[v];
    if (loc == PER_NODE && pv->rn && pv->rn->v) {
      // This v is the value array and hides the variable number of the outer loop. Node i has its
      // three components at 3 * i, so the first three floats are not used.
      float* v = pv->rn->v;
      for (int64_t i = 1; i <= p->nnode; ++i) transform_point(v + 3 * i, tr);
    } else if (loc == PER_ELEM && pv->re) {
      for (int t = 0; t < Nsided; ++t) {
        if (!pv->re->e[t]) continue;
        // Elements count from 0, and the loop stops at the smaller of the element count and the
        // capacity of the value array.
        const int cap = pvar_elem_cap(slot, t, v);
        const Xform& xf = tr;
        for (int e = 0; e < p->ne[t] && e < cap; ++e) transform_point(pv->re->e[t][e], xf);
      }
    }
  }
}

// The set of frame record indices named in the per-slot list.
std::set<int> listed_frames(int count, const int* frames) {
  // Many part slots can name the same frame; the set makes the refresh handle it once. Slots
  // outside the table and those with 0 drop out: {2, 0, 2, 5} gives {2, 5} if the table holds
  // record 5.
  std::set<int> out;
  for (int j = 0; frames && j < count; ++j)
    if (frames[j] >= 1 && frames[j] < Pframe_alloc) out.insert(frames[j]);
  return out;
}

}  // namespace

int in_which_frame(int client, int* index) {
  *index = 0;
  // The search starts at record 1 because a return of 0 means that no frame holds the number.
  for (int f = 1; Pframe && f < Pframe_alloc; ++f)
    for (int i = 0; i < Pframe[f].nmembers; ++i)
      if (Pframe[f].members[i] == client) {
        *index = i;
        return f;
      }
  return 0;
}

void remove_from_frame(int frame, int client) {
  if (!Pframe || frame < 1 || frame >= Pframe_alloc) return;
  PFRAME& r = Pframe[frame];
  int i = 0;
  // After a removal i stays put, since the next member has moved into its place. Removing 7 from
  // {7, 9, 7} thus takes out both entries and leaves {9}.
  while (i < r.nmembers) {
    if (r.members[i] != client) {
      ++i;
      continue;
    }
    // the leaving member's list storage goes to the first free slot, to be reused
    int32_t* kept = r.inst_ids[i];
    for (int j = i; j + 1 < r.nmembers; ++j) {
      r.members[j] = r.members[j + 1];
      r.inst_ids[j] = r.inst_ids[j + 1];
    }
    r.nmembers -= 1;
    r.members[r.nmembers] = 0;
    r.inst_ids[r.nmembers] = kept;
  }
}

int add_to_frame(int f, int client, int* pos) {
  *pos = -1;
  PFRAME& r = Pframe[f];
  // The caller must have set ncopies for the new definition before adding members; with 0 copies
  // the call succeeds but *pos stays -1.
  if (r.ncopies <= 0) return 0;
  if (r.nmembers >= PFRAME_MEMBERS) {
    fail_report(CXE_CONDITION, "periodicity", "Too many members in one periodic frame");
    return -1;
  }
  // The common length is raised first, so that the new list gets the same number of entries as the
  // others.
  if (r.inst_alloc < r.ncopies && !grow_lists(r, r.ncopies)) return -1;
  int32_t* old = r.inst_ids[r.nmembers];
  // a reused slot's size is unknown: make it afresh
  free(old);
  // The slot is nulled before allocating, so a failure leaves no freed pointer behind. The member
  // is counted only once its list exists.
  r.inst_ids[r.nmembers] = nullptr;
  if (!resize_list(r, r.nmembers, 0, r.inst_alloc)) return -1;
  r.members[r.nmembers] = client;
  *pos = r.nmembers;
  r.nmembers += 1;
  return 0;
}

void build_frame_transforms(const double* origin, const double* axes, PFRAME_XFORM* x) {
  init_matrix_d(x->R);
  // Axis j becomes column j of R, so a row vector times R yields its components along the three
  // axes.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) x->R[4 * i + j] = axes[3 * j + i];
  double T0[16];
  init_matrix_d(T0);
  for (int c = 0; c < 3; ++c) T0[12 + c] = -origin[c];
  // The origin is subtracted first and the axes applied after it. The axes must be linearly
  // independent, or the inverses below do not exist.
  mult4(T0, x->R, x->W2F);
  memcpy(x->F2W, x->W2F, sizeof x->F2W);
  inv4x4_d(x->F2W);
  memcpy(x->Rinv, x->R, sizeof x->Rinv);
  inv4x4_d(x->Rinv);
}

// Works in frame coordinates. An unknown kind or a mirror selection out of range leaves the
// identity.
void copy_transform(int kind, int k, const double* delta, double angle, const int32_t* mirror_sel, double* Tk) {
  init_matrix_d(Tk);
  if (kind == PFRAME_ROTATION) {
    // Rotation about the third frame axis. With angle 90 degrees and k = 1, c is 0 and s is 1, so
    // the row vector (1, 0, 0) goes to (0, 1, 0).
    const double a = k * angle, c = std::cos(a), s = std::sin(a);
    Tk[0] = c;
    Tk[1] = s;
    Tk[4] = -s;
    Tk[5] = c;
  } else if (kind == PFRAME_TRANSLATION) {
    for (int d = 0; d < 3; ++d) Tk[12 + d] = k * delta[d];
  } else if (kind == PFRAME_MIRROR && k >= 1 && k <= PFRAME_MIRRORS) {
    // Mirror copies do not accumulate: copy k takes its own sign row. Row 0 is {1, 1, -1} and
    // flips the third coordinate; the signs go on the diagonal, entries 0, 5 and 10.
    const int row = mirror_sel[k - 1];
    if (row >= 0 && row < PFRAME_MIRRORS)
      for (int d = 0; d < 3; ++d) Tk[5 * d] = MIRROR_SIGNS[row][d];
  }
}

double pframe_rotation_step(double degrees) {
  if (degrees == 0.0) return 0.0;
  // a whole division of the turn, either way round
  double q = 360.0 / degrees;
  const double sign = q < 0.0 ? -1.0 : 1.0;
  q = std::fabs(q);
  // Snapping makes the copies close the circle despite a rounded step. 51.43 gives 360 / 51.43 =
  // 6.9998, so n becomes 7 and the step 2 pi / 7; -90 gives -2 pi / 4; 50 gives 7.2 and is
  // converted as it stands.
  double n = std::trunc(q);
  const double r = q - n;
  bool snap = false;
  if (r > 0.99) {
    n += 1.0;
    snap = true;
  } else if (r < 0.01) {
    snap = true;
  }
  // The test on n prevents a division by 0 for huge steps: 100000 degrees gives q = 0.0036, which
  // snaps to n = 0.
  if (snap && n >= 1.0) return sign * (TWO_PI_D / n);
  return degrees * PFRAME_DEG_TO_RAD;
}

// s is a slot of Parts while id is a client number. Remaking an existing copy takes the same path
// as making a new one.
int make_periodic_instance(int f, const PFRAME_XFORM& x, int k, int s, int id) {
  const PFRAME& r = Pframe[f];
  PART* member = s >= 0 && s < Numparts ? Parts[s] : nullptr;
  // copying a member onto itself or onto another member would empty it
  if (!member || !valid_part_number(id) || id == member->gui_part_num || member_of(r, id)) return -1;
  double Tk[16], Pk[16], Vk[16];
  copy_transform(r.kind, k, r.delta, r.angle, r.mirror_sel, Tk);
  vector_transform(x, Tk, Vk);
  point_transform(x, Tk, Pk);
  char desc[DESCRIPTION_LEN + 16];  // 70 characters and "_ins" with at most four digits fit the field
  // The member counts as instance 1, so copy k = 1 is named "_ins2".
  snprintf(desc, sizeof desc, "%.*s_ins%d", PFRAME_DESC_KEEP, member->description, k + 1);
  const int mnum = member->gui_part_num;
  if (copy_one_part_to_another(mnum, id, 0, desc) != 1) return -1;
  const int cs = Part_cross[id];
  // The member is looked up again by client number, so nothing below relies on the pointer or slot
  // taken before the copying.
  member = Parts[Part_cross[mnum]];
  PART* copy = cs >= 0 ? Parts[cs] : nullptr;
  if (!copy) return -1;
  transform_coords(copy, copy, Pk);
  // A translation leaves directions alone, so vectors are not turned and the matrix is the
  // identity. The offset is the total shift in frame coordinates: k = 2 with delta (0, 0, 5)
  // stores (0, 0, 10).
  if (r.kind == PFRAME_TRANSLATION) {
    init_matrix_d(copy->pframe_matrix);
    for (int d = 0; d < 3; ++d) copy->pframe_offset[d] = k * r.delta[d];
  } else {
    turn_vectors(cs, Vk);
    memcpy(copy->pframe_matrix, Vk, sizeof copy->pframe_matrix);
    for (double& o : copy->pframe_offset) o = 0.0;
  }
  copy->pframe_instance = k;
  copy->pframe_member = Part_cross[mnum];
  return 0;
}

int pframe_update(int count, int* frames) {
  int result = 1;
  for (int f : listed_frames(count, frames)) {
    const PFRAME& r = Pframe[f];
    if (r.ncopies <= 0 || r.nmembers <= 0) continue;
    PFRAME_XFORM x;
    build_frame_transforms(r.origin, r.axes, &x);
    // the member list as it stands: the copies change nothing in it, but the record may move
    std::vector<int> members(r.members, r.members + r.nmembers);
    std::vector<std::vector<int>> lists;
    // Reads ncopies entries per list, which relies on inst_alloc being at least ncopies;
    // add_to_frame and periodicity keep it so.
    for (int i = 0; i < r.nmembers; ++i) lists.emplace_back(r.inst_ids[i], r.inst_ids[i] + r.ncopies);
    const int ncopies = r.ncopies;
    for (size_t i = 0; i < members.size(); ++i) {
      const int ms = valid_part_number(members[i]) ? Part_cross[members[i]] : -1;
      if (ms < 0) continue;
      // A failed copy sets the result to -1, but the remaining copies and frames are still done.
      for (int k = 1; k <= ncopies; ++k)
        if (make_periodic_instance(f, x, k, Part_cross[members[i]], lists[i][static_cast<size_t>(k - 1)]) != 0)
          result = -1;
    }
  }
  return result;
}

int pframe_coord_only_update(int count, int* frames) {
  for (int f : listed_frames(count, frames)) {
    const PFRAME& r = Pframe[f];
    if (r.ncopies <= 0 || r.nmembers <= 0) continue;
    PFRAME_XFORM x;
    build_frame_transforms(r.origin, r.axes, &x);
    for (int i = 0; i < r.nmembers; ++i) {
      const PART* member = part_of_client(r.members[i]);
      if (!member || !r.inst_ids[i]) continue;
      for (int k = 1; k <= r.ncopies && k <= r.inst_alloc; ++k) {
        PART* copy = part_of_client(r.inst_ids[i][k - 1]);
        // Skips numbers that now belong to no part, to the member itself or to a part outside any
        // frame, so that unrelated nodes are not overwritten.
        if (!copy || copy == member || copy->pframe_num == 0) continue;
        double Tk[16], Pk[16];
        copy_transform(r.kind, k, r.delta, r.angle, r.mirror_sel, Tk);
        point_transform(x, Tk, Pk);
        // Starts from the nodes of the member, not from those of the copy, so repeated refreshes
        // do not add up. Vectors are not turned here.
        transform_coords(copy, member, Pk);
      }
    }
  }
  return 1;
}

// ---- "periodicity" --------------------------------------------------------------------------

namespace {

// Frame f cleared: its members' fields reset, the geometry of the frame zeroed; the lists stay.
void clear_frame(int f) {
  PFRAME& r = Pframe[f];
  for (int i = 0; i < r.nmembers; ++i) {
    const int client = r.members[i];
    PART* p = part_of_client(client);
    if (!p) continue;
    p->pframe_num = p->pframe_instances = p->pframe_instance = 0;
    p->pframe_member = Part_cross[client];
  }
  r.kind = PFRAME_CLEARED;
  // With ncopies 0 both refresh functions pass the frame over, although its member entries remain.
  r.ncopies = 0;
  memset(r.mirror_sel, 0, sizeof r.mirror_sel);
  r.angle = 0.0;
  memset(r.delta, 0, sizeof r.delta);
  memset(r.origin, 0, sizeof r.origin);
  memset(r.axes, 0, sizeof r.axes);
  r.axes[0] = r.axes[4] = r.axes[8] = 1.0;
}

// The received frame geometry, widened to double.
struct FrameIn {
  double delta[3], step_deg, origin[3], axes[9];
  int32_t mirror[PFRAME_MIRRORS];
};

// False when a value could not be taken or an array was refused; every value is read all the
// same, so the instance lists behind them stay in step.
bool read_frame_geometry(FrameIn* in) {
  bool ok = true;
  // Order on the link: three deltas, the rotation step in degrees, three origin coordinates; then
  // the three axes and the mirror selections.
  float fl[7] = {};
  for (float& v : fl)
    if (ccrflt(Isockt, 1, &v) != 0) ok = false;
  float ax[3][3] = {};
  int got = 0;
  for (auto& a : ax)
    if (ccrfln(Isockt, 1, a, 3, &got) != 0) ok = false;
  int mir[PFRAME_MIRRORS] = {};
  if (ccrinn(Isockt, 1, mir, PFRAME_MIRRORS, &got) != 0) ok = false;
  for (int d = 0; d < 3; ++d) {
    in->delta[d] = fl[d];
    in->origin[d] = fl[4 + d];
    for (int c = 0; c < 3; ++c) in->axes[3 * d + c] = ax[d][c];
  }
  in->step_deg = fl[3];
  for (int k = 0; k < PFRAME_MIRRORS; ++k) in->mirror[k] = mir[k];
  return ok;
}

// Exact comparison works because stored and received values are the same floats widened alike, and
// the angle comes from the same computation. Only the fields that the kind uses are compared.
bool same_frame(const PFRAME& r, int kind, const FrameIn& in, double angle) {
  if (r.kind != kind) return false;
  for (int d = 0; d < 3; ++d)
    if (r.origin[d] != in.origin[d]) return false;
  for (int c = 0; c < 9; ++c)
    if (r.axes[c] != in.axes[c]) return false;
  switch (kind) {
    case PFRAME_TRANSLATION:
      for (int d = 0; d < 3; ++d)
        if (r.delta[d] != in.delta[d]) return false;
      return true;
    case PFRAME_ROTATION: return r.angle == angle;
    case PFRAME_MIRROR:
      for (int k = 0; k < PFRAME_MIRRORS; ++k)
        if (r.mirror_sel[k] != in.mirror[k]) return false;
      return true;
    default: return false;
  }
}

// The client's next instance list: count m, then m numbers (at most MAXPART). False when the
// link failed or the list is unusable; *m 0 ends the command.
bool read_instance_list(int* m, std::vector<int>* ids) {
  if (ccrint(Isockt, 1, m) != 0) return false;
  if (*m <= 0) return true;
  ids->assign(MAXPART, 0);
  int got = 0;
  if (ccrinn(Isockt, 1, ids->data(), MAXPART, &got) != 0) return false;
  // Keeps the smaller of the announced and received counts: m = 5 with 3 numbers received leaves
  // 3.
  ids->resize(static_cast<size_t>(got < *m ? got : *m));
  return true;
}

}  // namespace

// n is the client frame number, N the instance count with the member included, and P the number of
// members. A return of -1 means the link, an allocation or the variable step failed; refused
// requests are answered with 5 or simply end.
int periodicity() {
  int n = 0, N = 0, kind = 0, P = 0;
  if (ccrint(Isockt, 1, &n) != 0 || ccrint(Isockt, 1, &N) != 0 || ccrint(Isockt, 1, &kind) != 0 ||
      ccrint(Isockt, 1, &P) != 0)
    return -1;
  std::vector<int> members;
  bool members_ok = true;
  if (P > 0) {
    members.assign(PFRAME_MEMBERS, 0);
    int got = 0;
    members_ok = ccrinn(Isockt, 1, members.data(), PFRAME_MEMBERS, &got) == 0 && got == P;
    members.resize(members_ok ? static_cast<size_t>(P) : 0);
  }
  const bool frame_ok = n >= 0 && n <= PFRAME_MAX_FRAME;
  // Without members, or with fewer than two instances, there is nothing to copy, and the request
  // clears the frame. Such a request carries no geometry and gets no reply.
  const bool clearing = P <= 0 || N < 2;
  FrameIn in{};
  if (!clearing) {
    const bool geometry_ok = read_frame_geometry(&in);
    bool valid = geometry_ok && frame_ok && members_ok && N <= PFRAME_MAX_INSTANCES && kind >= PFRAME_MIRROR &&
                 kind <= PFRAME_TRANSLATION && (kind != PFRAME_MIRROR || N <= PFRAME_MAX_MIRROR_INSTANCES);
    // Only the N - 1 selections that copies will use are checked.
    for (int k = 0; valid && kind == PFRAME_MIRROR && k < N - 1; ++k)
      if (in.mirror[k] < 0 || in.mirror[k] >= PFRAME_MIRRORS) valid = false;
    if (!valid) {
      // the first member's list is still on the link
      int m = 0;
      std::vector<int> ids;
      if (!read_instance_list(&m, &ids)) return -1;
      if (m <= 0) return 0;
      return ccsint(Isockt, 5);
    }
  } else if (!frame_ok || !members_ok) {
    return 0;
  }

  const int f = n + 1;
  // Taken before ncopies is overwritten below; it tells later which copies of a staying member
  // already existed.
  const int former = Pframe && f < Pframe_alloc ? Pframe[f].ncopies : 0;
  if (!grow_table(f)) return -1;
  // N may be any int on a clearing request: compared, never decremented, until N >= 2 holds.
  Pframe[f].ncopies = N > 1 ? N - 1 : 0;

  // prev is the number of copies a member had before this request, 0 if it was in no frame. pos is
  // its place in frame f and stays valid, as this loop only appends to f.
  std::vector<int> prev(members.size(), 0), pos(members.size(), -1);
  for (size_t i = 0; i < members.size(); ++i) {
    const int num = members[i];
    int index = 0;
    const int u = in_which_frame(num, &index);
    if (u == f) {
      prev[i] = former;
      pos[i] = index;
      if (N > 1 && !grow_lists(Pframe[f], N - 1)) return -1;
      continue;
    }
    if (u != 0) {
      // The old copy count is noted before the member leaves its former frame, so that it ends up
      // in one frame only.
      prev[i] = Pframe[u].ncopies;
      remove_from_frame(u, num);
    }
    if (add_to_frame(f, num, &pos[i]) != 0) return -1;
  }

  if (clearing) {
    clear_frame(f);
    // a member taken out of another frame by this request is in no frame now
    for (int num : members) {
      int index = 0;
      PART* p = part_of_client(num);
      if (p && in_which_frame(num, &index) == 0) {
        p->pframe_num = p->pframe_instances = p->pframe_instance = 0;
        p->pframe_member = Part_cross[num];
      }
    }
    return 0;
  }

  PFRAME& r = Pframe[f];
  const double angle = kind == PFRAME_ROTATION ? pframe_rotation_step(in.step_deg) : in.step_deg * PFRAME_DEG_TO_RAD;
  // Must be decided before the assignments below overwrite the stored geometry.
  const bool same = same_frame(r, kind, in, angle);
  r.kind = kind;
  memcpy(r.mirror_sel, in.mirror, sizeof r.mirror_sel);
  r.angle = angle;
  memcpy(r.delta, in.delta, sizeof r.delta);
  memcpy(r.origin, in.origin, sizeof r.origin);
  memcpy(r.axes, in.axes, sizeof r.axes);
  Iso_field_redo = 1;
  if (vars_cinch_into_lists(0) != 1) return -1;
  PFRAME_XFORM x;
  build_frame_transforms(r.origin, r.axes, &x);

  const int ncopies = N - 1;
  // Exchange per member: its list comes in, 0 goes out to accept it, then one reply per copy. A
  // refusal with 5 or an empty list ends the whole command, leaving the members after it undone.
  for (size_t i = 0; i < members.size(); ++i) {
    int m = 0;
    std::vector<int> ids;
    if (!read_instance_list(&m, &ids)) return -1;
    if (m <= 0) return 0;
    const int at = pos[i];
    if (at < 0) return ccsint(Isockt, 5);
    // the list holds max(m, N - 1) entries; copies beyond m have no number
    const int need = m > ncopies ? m : ncopies;
    if (!grow_lists(Pframe[f], need)) return -1;
    PFRAME& fr = Pframe[f];
    for (int k = 0; k < fr.inst_alloc; ++k)
      fr.inst_ids[at][k] = k < static_cast<int>(ids.size()) ? ids[static_cast<size_t>(k)] : -1;
    const int num = members[i];
    const int slot = valid_part_number(num) ? Part_cross[num] : -1;
    PART* p = slot >= 0 ? Parts[slot] : nullptr;
    if (!p || (p->part_kind != PART_KIND_DATASET && p->part_kind != PART_KIND_MEASURED)) return ccsint(Isockt, 5);
    // True when the part is new to this frame or its instance count changed; its copies are then
    // made again even if the geometry is the same.
    const bool reset = p->pframe_num != f || p->pframe_instances != N;
    if (reset) zero_out_iso_save_stuff(slot);
    p->pframe_num = f;
    p->pframe_instances = N;
    p->pframe_instance = 0;
    p->pframe_member = slot;
    if (ccsint(Isockt, 0) != 0) return -1;

    const int before = prev[i];
    for (int k = 1; k <= ncopies; ++k) {
      int reply = 2;
      bool make = true;
      // Nothing moved and the member was already set up: with an equal count no copy is made and
      // each reply is 2. Otherwise only copies beyond the former count are made, and the last one
      // kept is answered with 1.
      if (same && !reset) {
        if (ncopies == before) {
          make = false;
        } else if (k <= before) {
          make = false;
          reply = k == before || k == ncopies ? 1 : 2;
        }
      }
      if (make) {
        const int id = fr.inst_ids[at][k - 1];
        const int ms = Part_cross[num];
        // 0 reports a new copy, 1 a remade one, 2 a failure. Going from 2 to 4 copies with a reset
        // answers 1, 1, 0, 0.
        if (make_periodic_instance(f, x, k, ms, id) == 0) reply = k > before ? 0 : 1;
        else reply = 2;
        // A failed copy is reported through its reply alone, so the error code is cleared and the
        // command goes on.
        Cx_err = 0;
      }
      if (ccsint(Isockt, reply) != 0) return -1;
    }
  }
  return 0;
}

// ---- "check match" --------------------------------------------------------------------------

namespace {

bool read_word(FILE* fp, char* word) {
  char fmt[16];
  // The format becomes "%63s", leaving room for the terminating zero in the 64-byte buffer.
  snprintf(fmt, sizeof fmt, "%%%ds", MATCH_WORD_LEN - 1);
  return fscanf(fp, fmt, word) == 1;
}

bool read_float(FILE* fp, float* out) {
  char word[MATCH_WORD_LEN];
  if (!read_word(fp, word)) return false;
  const char* end = word + strlen(word);
  // std::from_chars does not accept a leading plus sign, so it is stepped over. The number must
  // use up the whole word: "1.5x" is refused.
  const char* b = word[0] == '+' ? word + 1 : word;
  auto [ptr, ec] = std::from_chars(b, end, *out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

int check_on_match_file() {
  char name[FILENAME_BUF] = {};
  const int got = ccrtext_checked(Isockt, name, FILENAME_BUF);
  if (got < 0) return -1;
  int expected = 0;
  if (ccrint(Isockt, 1, &expected) != 0) return -1;
  // These four values are not used, but they must be taken off the link to keep it in step.
  for (int k = 0; k < 4; ++k) {
    float unused = 0.0f;
    if (ccrflt(Isockt, 1, &unused) != 0) return -1;
  }
  int open_failed = 0, read_failed = 0, unknown = 0, mismatch = 0, kind = 0;
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // dx, dy, dz, rotation step
  if (got == 0 && name[0] != '/' && name[0] != '\0') fix_filename_path(name);
  FILE* fp = got == 0 && name[0] ? fopen(name, "rb") : nullptr;
  if (!fp) {
    open_failed = 1;
    printf("Trouble opening the periodic match file \n");
  } else {
    char word[MATCH_WORD_LEN];
    if (!read_word(fp, word)) {
      read_failed = 1;
      // Three letters decide the type, so "rot" and "rotation" are read alike.
      printf("Trouble reading the periodic match file, type\n");
    } else if (strncmp(word, "rot", 3) == 0) {
      kind = 1;
      if (!read_float(fp, &values[3])) {
        values[3] = 0.0f;
        read_failed = 1;
        printf("Trouble reading the periodic match file rotate delta\n");
      }
    } else if (strncmp(word, "tra", 3) == 0) {
      kind = 2;
      int n = 0;
      while (n < 3 && read_float(fp, &values[n])) ++n;
      // Deltas read before the failure are kept: if only the first is readable, the reply carries
      // dx, 0, 0.
      for (int k = n; k < 3; ++k) values[k] = 0.0f;
      if (n < 3) {
        read_failed = 1;
        printf("Trouble reading the periodic match file translate deltas\n");
      }
    } else {
      unknown = 1;
    }
    fclose(fp);
    // An unknown type word leaves kind at 0, so it also counts as a mismatch when the client
    // expected 1 or 2.
    if (!read_failed && kind != expected) mismatch = 1;
  }
  fflush(stdout);
  // The reply has the same five integers and four floats in all outcomes, even when the file did
  // not open, so the client can read a fixed sequence.
  const int ints[5] = {open_failed, read_failed, unknown, mismatch, kind};
  for (int v : ints)
    if (ccsint(Isockt, v) != 0) return -1;
  for (float v : values)
    if (ccsflt(Isockt, v) != 0) return -1;
  return 0;
}
