// Trace output slots and the records of the trace stream. A slot is one set of growable arrays
// (points, ribbon vectors, times and the values of every listed variable) owned by one tracing
// thread at a time; streamline passes collect in their slot and go out whole, pathline and
// surface-trace chunks go out as they are made. Slot tables are resized on the main thread only,
// before any worker starts; a worker then writes only its own slot.
#pragma once

inline constexpr int TRACE_SLOTS = 128;        // one per possible pool thread
inline constexpr int TRACE_SLOT_GROW = 512;    // slot capacity step, in points
inline constexpr int TRACE_BUF_ROWS = 512;     // rows of an integrator's local buffer
inline constexpr int TRACE_CHUNK_LAST = 510;   // a chunk is handed over when the newest row passes this
inline constexpr int TRACE_MAX_POINTS = 4194304;  // points one pass may collect

// Per slot: flat arrays of Slot_size_array[s] points (triples for points, ribbons and vectors).
extern float* Xyz_trace[TRACE_SLOTS];
extern float* Rot_trace[TRACE_SLOTS];
extern float* Time_trace[TRACE_SLOTS];
extern float** Scalar_trace[TRACE_SLOTS];  // [k]: one float per point of listed scalar k
extern float** Vector_trace[TRACE_SLOTS];  // [k]: one triple per point of listed vector k
extern int Many_trace_points[TRACE_SLOTS];
extern int Slot_size_array[TRACE_SLOTS];
extern int size_of_Scalar_trace;
extern int size_of_Vector_trace;
extern int Trace_slots_pending;
extern int Trace_slot_busy[TRACE_SLOTS];

// Local buffer rows of the integrators.
using TraceRow = float[3];

// Gives every slot tables for ns scalars and nv vectors and, on the first request, its first
// arrays. prefix names the caller in the reports ("do_traces"). 1, or -1 after a report.
int trace_prepare_slots(int ns, int nv, const char* prefix);
// Room for Many_trace_points[s] + n + 1 points. 1, or -1 when the slot cannot grow (the old
// arrays and capacity are kept).
int flush_alloc(int n, int s);
// Appends buffer rows first..end-1 to slot s. 1, or -1 when the slot could not grow (nothing
// appended).
int flush_buffer(int first, int end, const TraceRow* pts, const TraceRow* rib, const float* times, int ns, int nv,
                 int s);
// Sends rows first..end-1 as one chunk record from slot 0 (chunks of fewer than 2 points are
// not sent).
void flush_buffer_trans(int first, int end, int seed, const TraceRow* pts, const TraceRow* rib, const float* times,
                        int ns, int nv, int full);
// The same for surface traces; the last listed vector holds the normals and goes out as the
// ribbon rows.
void flush_buffer_skin(int first, int end, int seed, const TraceRow* pts, const float* times, int ns, int nv,
                       int full);

// Pass record of the first n points of slot s, and the result record of a seed.
void send_pass_record(int seed, int s, int n, int report, int ns, int nv);
void send_result_record(int seed, int result);
// Frees every slot and returns the tables to the start-up state (tests and clean-up).
void trace_slots_release();
