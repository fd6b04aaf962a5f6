// Surface traces: streamlines that keep to the skins of the listed parts. A trace moves by
// Runge-Kutta steps inside one skin wedge at a time, is cut back onto the wedge when a stage
// leaves it, crosses a side face onto the neighbouring wedge and, at the edge of one skin, jumps
// onto another listed part's skin. Points go to the client in chunks from output slot 0, with
// the surface normal in place of the ribbon. Main thread only.
#pragma once

#include "traces/do_traces.h"
#include "traces/streamline.h"

inline constexpr int SKIN_FACE_NONE = 3;        // face reached: no side face
inline constexpr int SKIN_RAN_OFF = -10;        // trace_skin: no wedge continues the trace
inline constexpr int SKIN_CHUNK_ROW = 509;      // a chunk goes out once the newest row passes this
inline constexpr int SKIN_STALL_LIMIT = 10;     // steps in a row against a face lying behind the point
inline constexpr int SKIN_PROGRESS_ROWS = 9;    // rows back over which time must have moved on
inline constexpr int SKIN_CUT_RETRIES = 64;     // shortenings of one step at side faces
inline constexpr float SKIN_SLOW_SPEED = 1e-05f;     // at or below: the wedge step is taken long
inline constexpr float SKIN_SLOW_LENGTH = 100000.0f;  // length factor of a slow wedge
inline constexpr float SKIN_STEP_FACTOR = 0.75f;      // share of the wedge step taken

// Side faces of a wedge as node pairs across the surface: first corner, then second.
inline constexpr int SKIN_FACE_CORNERS[3][4] = {{0, 3, 1, 4}, {1, 4, 2, 5}, {0, 3, 2, 5}};

// Volume element that last held an offset sample point (-1: none); kept between requests.
extern int Skin_hint_part;
extern int Skin_hint_element;
extern int Skin_hint_type;

// Velocity of the wedge scratch at the point (weights 1..6), without factors; zero where the
// skin does not hold var per node or per element.
void skin_scratch_velocity(int slot, int var, const double* w, double* v);
// dir x velocity x axis factor x step at the point of the current wedge.
void RK_step_skin(const TracePos& at, int var, float* out, const double* w, const float* fac, float step, float dir);
// Step length suiting the wedge for spe steps across it.
float step_size_skin(int slot, int type, int elem, int spe, int var);
// Cut of stage displacement D from X at the side face (normal N, point F): 0 the face lies
// behind X (nothing moves), 1 the step is shortened to end on the face, 2 D is taken whole.
int skin_intercept(const float* N, const float* X, const double* F, const float* D, float* step, float* d,
                   const float* fac);
// One step from row L of pts inside the wedge in *at: 1 full step, SKIN_RAN_OFF the step ends on
// side face *face, 0 no step possible (*code 0).
int step_dt_skin(TracePos* at, int L, int var, float* d, double* w, const float* fac, float* step, float dir,
                 const TraceRow* pts, int* code, float estep, int* face);
// Values of the listed variables at surface point idx from the wedge scratch; the field
// variable from the skin's node normals.
void attach_values_skin(int slot, int elem, int type, int idx, const double* w, int ns, const int* slis,
                        float** srows, int nv, const int* vlis, float** vrows);

// One surface trace as the driver hands it over.
struct SkinTraceArgs {
  int nparts = 0;
  const int* plist = nullptr;
  int var = 0;
  float chalve = 0.0f;
  int spe = 1;
  float maxt = 0.0f;
  int direction = 0;
  const float* fac = nullptr;
  int ns = 0;
  const int* slis = nullptr;
  int nv = 0;  // listed vectors plus the field variable, last
  const int* vlis = nullptr;
  int full = 1;
  int* hint_part = nullptr;
  int* hint_elem = nullptr;
  int* hint_type = nullptr;
  float offset = 0.0f;
  double vmin2 = 0.0;
};
// -2 the seed lies on no skin (nothing sent), -1 the speed fell to the minimum, 0 ended,
// SKIN_RAN_OFF ran off the surface. Every pass sends its rows.
int trace_skin(int seed, float x, float y, float z, const SkinTraceArgs& a);

// One request of surface traces; all results go to the client.
void do_traces_skin(TraceRequest& rq, float velocity_offset);
