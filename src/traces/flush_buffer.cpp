// Output slots: growth by whole steps of 512 points, the three flush forms and the records.
#include "traces/flush_buffer.h"

#include <cstdlib>
#include <cstring>

#include "ownformat/geom.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

// Rows below Many_trace_points[s] hold collected points, and Slot_size_array[s] is a row count
// that all arrays of the slot can hold. A slot without arrays has capacity 0.
float* Xyz_trace[TRACE_SLOTS];
float* Rot_trace[TRACE_SLOTS];
float* Time_trace[TRACE_SLOTS];
float** Scalar_trace[TRACE_SLOTS];
float** Vector_trace[TRACE_SLOTS];
int Many_trace_points[TRACE_SLOTS];
int Slot_size_array[TRACE_SLOTS];
int size_of_Scalar_trace = 0;
int size_of_Vector_trace = 0;
int Trace_slots_pending = 1;
int Trace_slot_busy[TRACE_SLOTS];

namespace {

// Grows one array from old to cap entries of `width` floats (a null array is made). False
// after the report; the array is then as it was.
bool grow(float*& a, int old, int cap, int width, const char* func) {
  // A null array counts as holding 0 floats, whatever `old` says.
  size_t o = a ? static_cast<size_t>(old) * width : 0;
  return D1REALLOC(a, o, static_cast<size_t>(cap) * width, func);
}

// Brings every array of slot s from its capacity to cap; the capacity moves only when all grew.
bool grow_slot(int s, int cap, const char* prefix) {
  // If one array fails, those before it are already longer. The old capacity still holds for all
  // of them, so a later try can start again from it.
  int old = Slot_size_array[s];
  char fx[40], fr[40], ft[40];
  snprintf(fx, sizeof fx, "%s-Xyz", prefix);
  snprintf(fr, sizeof fr, "%s-Rot", prefix);
  snprintf(ft, sizeof ft, "%s-Tim", prefix);
  if (!grow(Xyz_trace[s], old, cap, 3, fx) || !grow(Rot_trace[s], old, cap, 3, fr) ||
      !grow(Time_trace[s], old, cap, 1, ft))
    return false;
  for (int k = 0; k < size_of_Scalar_trace; ++k)
    if (!grow(Scalar_trace[s][k], old, cap, 1, prefix[0] == 'f' ? "flush-Scalar" : " ")) return false;
  for (int k = 0; k < size_of_Vector_trace; ++k)
    if (!grow(Vector_trace[s][k], old, cap, 3, prefix[0] == 'f' ? "flush-Vector" : " ")) return false;
  Slot_size_array[s] = cap;
  return true;
}

// Grows a per-variable table of every slot from `have` to `want` entries; new entries get arrays
// of the slot's capacity.
bool grow_tables(float** (&tables)[TRACE_SLOTS], int have, int want, int width) {
  for (int s = 0; s < TRACE_SLOTS; ++s) {
    if (!D1REALLOC(tables[s], tables[s] ? static_cast<size_t>(have) : 0, static_cast<size_t>(want), "do_traces"))
      return false;
    // A slot without capacity gets just the table here. grow_slot makes its arrays later, once the
    // variable count covers the new entries.
    if (Slot_size_array[s] == 0) continue;
    for (int k = have; k < want; ++k)
      if (!tables[s][k] && !grow(tables[s][k], 0, Slot_size_array[s], width, " ")) return false;
  }
  return true;
}

// Moves the listed values of rows c+1..c+n down to c..c+n-1 (a chunk that began at buffer row 1).
void shift_values(int s, int c, int n, int ns, int nv) {
  // Source and target overlap, hence memmove. With c = 0 and n = 3, rows 1..3 move to 0..2. Row
  // c+n is read, and the extra row that flush_alloc asks for makes room for it.
  for (int k = 0; k < ns; ++k) memmove(Scalar_trace[s][k] + c, Scalar_trace[s][k] + c + 1, sizeof(float) * n);
  for (int k = 0; k < nv; ++k)
    memmove(Vector_trace[s][k] + 3 * c, Vector_trace[s][k] + 3 * (c + 1), sizeof(float) * 3 * n);
}

// Copies buffer rows into slot rows from c on; ribbons are zero on a planar model.
void copy_rows(int s, int c, int first, int end, const TraceRow* pts, const TraceRow* rib, const float* times) {
  for (int j = first; j < end; ++j) {
    // With c = 512 and first = 1, buffer row 1 lands in slot row 512 and buffer row 2 in 513.
    int r = c + (j - first);
    for (int a = 0; a < 3; ++a) {
      Xyz_trace[s][3 * r + a] = pts[j][a];
      Rot_trace[s][3 * r + a] = (Zomp2d || !rib) ? 0.0f : rib[j][a];
    }
    Time_trace[s][r] = times ? times[j] : 0.0f;
  }
}

// Seed, count, points and, with full output, times and ribbon rows of slot 0.
void send_chunk_head(int seed, int n, int full) {
  ccsint(Isockt, seed);
  ccsint(Isockt, n);
  ccsfl2_s3(Isockt, Xyz_trace[0], n, 3);
  // Without full output the listed values follow the points directly in the record.
  if (full) {
    ccsfln(Isockt, Time_trace[0], n);
    ccsfl2_s3(Isockt, Rot_trace[0], n, 3);
  }
}

void send_values(int s, int n, int ns, int nv) {
  for (int k = 0; k < ns; ++k) ccsnscl(Isockt, Scalar_trace[s][k], n);
  for (int k = 0; k < nv; ++k) ccsnvec(Isockt, Vector_trace[s][k], n);
}

}  // namespace

int trace_prepare_slots(int ns, int nv, const char* prefix) {
  // Tables come before the first arrays, because grow_slot walks as many table entries as the two
  // counts say. A count moves after all slots have grown, and a smaller request keeps the larger
  // tables.
  if (ns > size_of_Scalar_trace) {
    if (!grow_tables(Scalar_trace, size_of_Scalar_trace, ns, 1)) return -1;
    size_of_Scalar_trace = ns;
  }
  if (nv > size_of_Vector_trace) {
    if (!grow_tables(Vector_trace, size_of_Vector_trace, nv, 3)) return -1;
    size_of_Vector_trace = nv;
  }
  // The flag is cleared after the last slot, so a failure part way is taken up again by the next
  // request, which skips the slots already at 512 points.
  if (Trace_slots_pending) {
    for (int s = 0; s < TRACE_SLOTS; ++s)
      if (Slot_size_array[s] < TRACE_SLOT_GROW && !grow_slot(s, TRACE_SLOT_GROW, prefix)) return -1;
    Trace_slots_pending = 0;
  }
  return 1;
}

int flush_alloc(int n, int s) {
  if (n == 0) return 1;
  if (Slot_size_array[s] == 0 && !grow_slot(s, TRACE_SLOT_GROW, "flush")) return -1;
  // With 500 points held and n = 20, need is 521 and the capacity goes from 512 to 1024. The limit
  // is itself a multiple of the step, so cap cannot pass it.
  long need = static_cast<long>(Many_trace_points[s]) + n + 1;
  if (Slot_size_array[s] >= need) return 1;
  if (need > TRACE_MAX_POINTS) return -1;
  int cap = Slot_size_array[s];
  while (cap < need) cap += TRACE_SLOT_GROW;
  return grow_slot(s, cap, "flush") ? 1 : -1;
}

int flush_buffer(int first, int end, const TraceRow* pts, const TraceRow* rib, const float* times, int ns, int nv,
                 int s) {
  int n = end - first;
  if (n < 1) return 1;
  // Room comes first, since growing may move the arrays. A failure leaves the point count alone.
  // The listed values are not copied here: they must already lie in the slot, at c plus their
  // buffer row.
  if (flush_alloc(n, s) != 1) return -1;
  int c = Many_trace_points[s];
  copy_rows(s, c, first, end, pts, rib, times);
  if (first == 1) shift_values(s, c, n, ns, nv);
  Many_trace_points[s] = c + n;
  return 1;
}

void flush_buffer_trans(int first, int end, int seed, const TraceRow* pts, const TraceRow* rib, const float* times,
                        int ns, int nv, int full) {
  int n = end - first;
  if (n < 2) return;
  // Chunks overwrite slot 0 from row 0 and leave its point count as it is. When the slot cannot
  // grow, the chunk is dropped and no record is sent.
  if (flush_alloc(n, 0) != 1) return;
  copy_rows(0, 0, first, end, pts, rib, times);
  send_chunk_head(seed, n, full);
  if (first == 1) shift_values(0, 0, n, ns, nv);
  send_values(0, n, ns, nv);
}

void flush_buffer_skin(int first, int end, int seed, const TraceRow* pts, const float* times, int ns, int nv,
                       int full) {
  int n = end - first;
  if (n < 1) return;
  if (flush_alloc(n, 0) != 1) return;
  copy_rows(0, 0, first, end, pts, nullptr, times);
  // The normals are read at buffer row j and laid at row j - first, so the last vector needs no
  // shift and is left out of the values below. With nv = 0 the ribbon rows stay zero.
  if (nv > 0)
    for (int j = first; j < end; ++j)
      memcpy(Rot_trace[0] + 3 * (j - first), Vector_trace[0][nv - 1] + 3 * j, sizeof(float) * 3);
  send_chunk_head(seed, n, full);
  int values = nv > 0 ? nv - 1 : 0;
  if (first == 1) shift_values(0, 0, n, ns, values);
  send_values(0, n, ns, values);
}

void send_pass_record(int seed, int s, int n, int report, int ns, int nv) {
  ccsint(Isockt, seed);
  ccsint(Isockt, n);
  // An empty pass is still announced: its record is the seed and the count alone.
  if (n <= 0) return;
  ccsfl2_s3(Isockt, Xyz_trace[s], n, 3);
  if (report) {
    ccsfln(Isockt, Time_trace[s], n);
    ccsfl2_s3(Isockt, Rot_trace[s], n, 3);
  }
  send_values(s, n, ns, nv);
}

void send_result_record(int seed, int result) {
  ccsint(Isockt, seed);
  ccsint(Isockt, result);
}

void trace_slots_release() {
  for (int s = 0; s < TRACE_SLOTS; ++s) {
    free(Xyz_trace[s]);
    free(Rot_trace[s]);
    free(Time_trace[s]);
    Xyz_trace[s] = Rot_trace[s] = Time_trace[s] = nullptr;
    // The counts tell how many arrays each table holds, so they may be reset only after the loop
    // over the slots. No thread may be using a slot at this point.
    for (int k = 0; Scalar_trace[s] && k < size_of_Scalar_trace; ++k) free(Scalar_trace[s][k]);
    for (int k = 0; Vector_trace[s] && k < size_of_Vector_trace; ++k) free(Vector_trace[s][k]);
    free(Scalar_trace[s]);
    free(Vector_trace[s]);
    Scalar_trace[s] = Vector_trace[s] = nullptr;
    Many_trace_points[s] = Slot_size_array[s] = Trace_slot_busy[s] = 0;
  }
  size_of_Scalar_trace = size_of_Vector_trace = 0;
  // Makes the next trace_prepare_slots build the first arrays again.
  Trace_slots_pending = 1;
}
