/*
 * Fills a per-node result variable of one part with another variable's values at the same
 * positions, found by searching this model or by asking a peer server. The requesting side sends
 * the part's nodes as points in batches and stores the replies; the answering side locates each
 * point, interpolates there and returns a kind with rows of values. Both sides use the shared
 * buffers CompQ_pts and CompQ_vals, one column per point, which must be allocated first. The first
 * request prepares the search structures, and the answering side may move the model's time until
 * the query finishes. Both ends must keep the same message order.
 */
#include "query/compq.h"

#include <cerrno>
#include <cstdio>

#include "calc/compval.h"
#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/varvalues.h"
#include "elements/walk.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/all_local.h"
#include "query/pick.h"
#include "reading/casefile.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr const char* COMPQ_SRC = "query";
constexpr char COMPQ_COMMAND[] = "get compq points";
// Counts the 16 characters of the command text; the two constants have to change together.
constexpr int COMPQ_COMMAND_LEN = 16;             // sent without its terminating zero
constexpr int COMPQ_INTERP_FLAGS = COMPQ_NODE_VARS | COMPQ_ELEM_VARS;
// Bits of a received mode outside this mask are dropped by find_point_value.
constexpr int MODE_BITS = COMPQ_PREPARE | COMPQ_FINISH;
constexpr int TENSOR_FLOATS = 9;
constexpr const char* COMPQ_SEARCH_FAILED = "Error while initializing the search global structures...\n";

float Pts_block[COMPQ_POINT_ROWS * COMPQ_MAX_POINTS];
float Vals_block[COMPQ_VALUE_ROWS * COMPQ_MAX_POINTS];

// Where the last point of one side was found; a search starts from it while it is set.
struct CompqHit {
  int found;
  int part;
  int elem;
  int type;
};
// Local searches and searches for a peer keep separate hits, so one does not disturb the other's
// starting point.
CompqHit Local_hit;
CompqHit Answer_hit;
// Set when a local query starts and cleared after its first batch, so that preparation runs once
// per call.
int Local_first_batch = 0;

// The answering side's record of a request that moved the model's time, kept until the request
// that finishes the query.
struct CompqTime {
  float saved;
  bool moved;
  int items[1];
  int classes[1];
  int result[2 * NCV_ORDER_LEN];
  int nresult;
  int file_i[FILE_LIST_LEN];
  int file_c[FILE_LIST_LEN];
  int nfile;
};
CompqTime Answer_time;

int All_slots[MAXPART1];

// Every slot in use, in slot order.
int all_parts() {
  for (int s = 0; s < Numparts; ++s) All_slots[s] = s;
  return Numparts;
}

// The range is tested before the lookup, since the number may come from a peer. Variable numbers
// start at 1 here.
bool usable_var(int var) {
  const FVAR* f = var >= 1 && var <= MAX_MAXVARS ? vars_record(var) : nullptr;
  return f && f->used;
}

// Clears just the first count columns. Points that are not located keep this value, so it has to
// run before a batch is searched.
void undefined_values(int count) {
  for (int r = 0; r < COMPQ_VALUE_ROWS; ++r)
    for (int i = 0; i < count; ++i) CompQ_vals[r][i] = Undef_value;
}

// Neighbour maps and search structures over all parts, the hit cleared and the extents known.
void prepare_location(CompqHit& hit) {
  const int n = all_parts();
  for (int s = 0; s < n; ++s)
    if (Parts[s] && Parts[s]->structure == 0) build_map(Parts[s], 0, 0);
  prepare_point_search(n, All_slots, COMPQ_SEARCH_FAILED);
  hit.found = 0;
  // All six limits at zero is taken to mean that the extents have not been computed yet. They are
  // also renewed when the geometry changes over time.
  const bool no_extents =
      EXmin == 0.0f && EXmax == 0.0f && EYmin == 0.0f && EYmax == 0.0f && EZmin == 0.0f && EZmax == 0.0f;
  if (All_Local && (no_extents || Geom_change != 0)) al_get_extents();
}

// A point exactly on a limit counts as inside.
bool inside_extents(float x, float y, float z) {
  return !(x < EXmin || x > EXmax || y < EYmin || y > EYmax || z < EZmin || z > EZmax);
}

// A structured part holds cells of a single type, so any other type has none.
int element_count(const PART* p, int type) {
  if (p->structure != 0) return type == p->cell_type ? p->ncells : 0;
  return p->ne[type];
}

// A hit kept from an earlier request may name a part or element that is gone.
bool hit_usable(const CompqHit& h) {
  if (!h.found || h.part < 0 || h.part >= Numparts || !Parts[h.part]) return false;
  if (h.type < 0 || h.type >= DEFINED_TYPES || h.elem < 0) return false;
  PART* p = Parts[h.part];
  if (h.elem >= element_count(p, h.type)) return false;
  // Searching onwards from an element of an unstructured part needs its neighbour map, so the hit
  // is refused if the map cannot be had. A structured part needs no map.
  return p->structure != 0 || build_map(p, 0, 0) == 1;
}

// Locates point i of the batch and fills its column; *kind takes the kind when it was located.
void locate_point(CompqHit& h, int nparts, int var, int i, int* kind) {
  const float x = CompQ_pts[0][i], y = CompQ_pts[1][i], z = CompQ_pts[2][i];
  if (!inside_extents(x, y, z)) {
    // Dropping the hit makes the next point inside the extents start with a global search.
    h.found = 0;
    return;
  }
  int part = -1, elem = -1, type = -1, hints[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
  double weights[QUERY_WEIGHTS] = {}, vec[3] = {};
  int found = 0;
  if (hit_usable(h)) {
    part = h.part;
    elem = h.elem;
    type = h.type;
    // Points in a batch follow node order and often lie close together, so walking on from the
    // last element saves a global search.
    found = search_from(x, y, z, nparts, All_slots, &part, 0, &elem, &type, weights, -1, vec, 1, 0, 0);
  } else {
    found = search_global(x, y, z, nparts, All_slots, &part, 0, &elem, &type, weights, -1, vec, hints, 0, 0);
  }
  found = found && part >= 0 && part < Numparts && Parts[part];
  // Stored before the variable is checked: a part that lacks the variable is still a good place to
  // start the next search.
  h = {found ? 1 : 0, part, elem, type};
  int loc = -1;
  if (!found || !var_and_pvar_exists(Parts[part], var, &loc)) return;
  int k = COMPQ_SCALAR;
  float values[COMPQ_VALUE_ROWS];
  interp_compq_value(part, elem, type, weights, COMPQ_INTERP_FLAGS, var, &k, values);
  const int rows = compq_kind_rows(k);
  for (int r = 0; r < rows; ++r) CompQ_vals[r][i] = values[r];
  *kind = k;
}

// The kind left behind is that of the last point that gave one; if none did, the caller's value
// stands.
void locate_batch(CompqHit& h, int var, int count, int* kind) {
  const int n = all_parts();
  for (int i = 0; i < count; ++i) locate_point(h, n, var, i, kind);
}

// Moves the active time and recomputes the results listed in Answer_time, so those lists must be
// filled first. A failed update is reported but does not stop the request.
void move_time(float t, const char* failure) {
  set_active_time_backside(t);
  CompqTime& r = Answer_time;
  if (update_some_results(r.nfile, r.file_i, r.file_c, r.nresult, r.result) != 0) fputs(failure, stderr);
}

void restore_time();

// The answering side's time step for a preparing request; a query left unfinished gives its
// time back first, so the saved time is always the model's own.
void take_requested_time(int var, float t) {
  CompqTime& r = Answer_time;
  restore_time();
  const float now = get_tspan_cur_time(var, 0);
  // With the time already right nothing is marked as moved, and the later restore does nothing.
  if (t == now) return;
  r.saved = now;
  r.items[0] = var;
  r.classes[0] = Vars[var]->type;
  r.nresult = r.nfile = 0;
  // Collects what depends on the variable once; the same lists serve both the move and the way
  // back.
  find_ncv_dependency(0, 1, r.items, r.classes, r.result, &r.nresult, r.file_i, r.file_c, &r.nfile);
  r.moved = true;
  move_time(t, "ERROR: updating some results from changed time");
}

// Does nothing unless the time was moved, so it may be called at any point.
void restore_time() {
  if (!Answer_time.moved) return;
  move_time(Answer_time.saved, "ERROR: updating some results from interval time");
  Answer_time.moved = false;
}

// Requester: stores batch values into the part by kind, flagging from row 0. A kind whose
// values do not fit the storage's type (a vector answered into a scalar) is stored undefined.
void store_batch(PART* part, int v, int kind, int n, const int* node_map) {
  PVAR* pv = part->va[v];
  FVAR* f = Vars[v];
  const int w = var_type_floats(f->type);
  float* re = pv->rn->v;
  float* im = pv->in ? pv->in->v : nullptr;
  const int rows = compq_kind_rows(kind);
  // Floats needed per node, real part only. A vector needs 3, so a scalar variable with w = 1 does
  // not fit and gets the undefined value instead of one stray component.
  const int need = kind == COMPQ_TENSOR ? TENSOR_FLOATS : kind >= COMPQ_VECTOR ? 3 : 1;
  const bool fits = rows > 0 && need <= w;
  const bool imaginary = kind == COMPQ_COMPLEX_SCALAR || kind == COMPQ_COMPLEX_VECTOR;
  // Complex kinds send the real rows first, then the imaginary ones: a complex vector has its real
  // part in rows 0 to 2 and its imaginary part in rows 3 to 5.
  const int comps = kind == COMPQ_COMPLEX_VECTOR ? 3 : kind == COMPQ_COMPLEX_SCALAR ? 1 : rows;
  for (int i = 0; i < n; ++i) {
    // Values lie together per node: node 5 of a vector starts at 5 * 3 = 15. Nodes count from 1,
    // so entry 0 is unused.
    const size_t at = static_cast<size_t>(node_map[i]) * static_cast<size_t>(w);
    bool undefined = CompQ_vals[0][i] == Undef_value;
    if (rows > 0 && !fits) {
      for (int c = 0; c < w; ++c) re[at + c] = Undef_value;
      undefined = true;
    } else if (fits) {
      for (int c = 0; c < comps; ++c) re[at + c] = CompQ_vals[c][i];
      if (imaginary && im)
        for (int c = 0; c < comps; ++c) im[at + c] = CompQ_vals[comps + c][i];
    }
    // Both flags are raised here and not lowered, so one undefined node marks the part's values
    // and the variable for the whole query.
    if (undefined) {
      pv->undef = 1;
      f->undef = 1;
    } else {
      pv->defined = 1;
    }
  }
}

// Sends the command, mode, variable and time in the order the other end expects, stopping at the
// first failure.
bool send_header(int conn, int mode, int other, float t) {
  return ccsstr(conn, COMPQ_COMMAND, COMPQ_COMMAND_LEN) == 0 && ccsint(conn, mode) == 0 &&
         ccsint(conn, other) == 0 && ccsflt(conn, t) == 0;
}

}  // namespace

float* CompQ_pts[COMPQ_POINT_ROWS];
float* CompQ_vals[COMPQ_VALUE_ROWS];
int CompQ_allocated = 0;

void alloc_compq_buffers() {
  for (float& v : Pts_block) v = 0.0f;
  for (float& v : Vals_block) v = 0.0f;
  // Row r starts r * COMPQ_MAX_POINTS floats into its block, so each row is contiguous and a batch
  // uses its first entries.
  for (int r = 0; r < COMPQ_POINT_ROWS; ++r) CompQ_pts[r] = Pts_block + static_cast<size_t>(r) * COMPQ_MAX_POINTS;
  for (int r = 0; r < COMPQ_VALUE_ROWS; ++r) CompQ_vals[r] = Vals_block + static_cast<size_t>(r) * COMPQ_MAX_POINTS;
  CompQ_allocated = 1;
}

// Marks the real values of the nodes from "from" to the last as undefined, leaving earlier nodes
// as stored. A start below 1 is raised to 1. The flags are set even when no node remains.
void compq_undefined_from(PART* part, int v, int from) {
  const FVAR* f = vars_record(v);
  PVAR* pv = part && part->va && f && v < Vsum.alloc ? part->va[v] : nullptr;
  if (!pv || !pv->rn || !pv->rn->v) return;
  const int w = var_type_floats(f->type);
  for (int node = from < 1 ? 1 : from; node <= part->nnode; ++node)
    for (int c = 0; c < w; ++c) pv->rn->v[static_cast<size_t>(node) * w + c] = Undef_value;
  pv->defined = 1;
  pv->undef = 1;
  Vars[v]->undef = 1;
}

// For scalars, vectors and their complex forms the kind's own number is its row count; the tensor
// is the exception. An unknown kind, as a peer might send, gives 0 rows.
int compq_kind_rows(int kind) {
  switch (kind) {
    case COMPQ_SCALAR:
    case COMPQ_COMPLEX_SCALAR:
    case COMPQ_VECTOR:
    case COMPQ_COMPLEX_VECTOR: return kind;
    case COMPQ_TENSOR: return COMPQ_VALUE_ROWS;
    default: return 0;
  }
}

// Interpolates a variable inside one element and reports the kind with the values. An invalid slot
// leaves both outputs untouched; every later exit has at least set the scalar kind and undefined
// values.
void interp_compq_value(int slot, int elem, int type, const double* weights, int flags, int var, int* kind,
                        float values[COMPQ_VALUE_ROWS]) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  for (int r = 0; r < COMPQ_VALUE_ROWS; ++r) values[r] = Undef_value;
  *kind = COMPQ_SCALAR;
  const FVAR* f = var == -1 ? nullptr : vars_record(var);
  if (!f) return;
  const PART* p = Parts[slot];
  const int vref = static_cast<int>(f->vref);
  const bool node_var = vref == PER_NODE && (flags & COMPQ_NODE_VARS);
  const bool elem_var = vref == PER_ELEM && (flags & COMPQ_ELEM_VARS);
  if (!node_var && !elem_var) return;
  int loc = -1;
  const bool stored = var_and_pvar_exists(p, var, &loc) != 0;
  const PVAR* pv = stored ? p->va[var] : nullptr;
  // Whether a variable is complex depends on the part: it is so when imaginary values are stored
  // there, per node or per element as the variable requires.
  const bool cplx = pv && (node_var ? pv->in && pv->in->v : pv->ie != nullptr);
  if (f->type == TENSOR) *kind = COMPQ_TENSOR;
  else if (f->type == VECTOR) *kind = cplx ? COMPQ_COMPLEX_VECTOR : COMPQ_VECTOR;
  else if (f->type == SCALAR) *kind = cplx ? COMPQ_COMPLEX_SCALAR : COMPQ_SCALAR;
  // Comes after the kind is settled, so a variable without values in this part still reports its
  // proper kind along with undefined values.
  if (!stored || get_tspan_cur_step(var, 0) == Undef_value) return;
  const int mask = node_var ? PER_NODE : PER_ELEM;
  float out[VALUES_VECTOR];
  if (f->type == TENSOR) {
    get_var_values(slot, elem, type, weights, mask, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, &var, out);
    for (int r = 0; r < VALUES_TENSOR; ++r) values[r] = out[r];
  } else if (f->type == VECTOR) {
    get_var_values(slot, elem, type, weights, mask, 0, nullptr, nullptr, 1, &var, out, 0, nullptr, nullptr);
    // One undefined first component makes the whole value undefined, the imaginary part included,
    // so no half-valid vector is passed on.
    const bool undefined = out[0] == Undef_value;
    for (int r = 0; r < (cplx ? VALUES_VECTOR : 3); ++r) values[r] = undefined ? Undef_value : out[r];
  } else if (f->type == SCALAR) {
    get_var_values(slot, elem, type, weights, mask, 1, &var, out, 0, nullptr, nullptr, 0, nullptr, nullptr);
    const bool undefined = out[0] == Undef_value;
    for (int r = 0; r < (cplx ? VALUES_SCALAR : 1); ++r) values[r] = undefined ? Undef_value : out[r];
  }
}

// The local counterpart of find_point_value. A count of 0 is allowed and does just the
// preparation; a larger count than the buffers hold is cut to their size.
void search_compq_points(int mode, int first_batch, int var, int count, int* kind) {
  if ((mode & COMPQ_PREPARE) && first_batch) prepare_location(Local_hit);
  if (count <= 0) return;
  if (count > COMPQ_MAX_POINTS) count = COMPQ_MAX_POINTS;
  undefined_values(count);
  if (usable_var(var)) locate_batch(Local_hit, var, count, kind);
}

// Fills variable v of the part with values of variable "other" at its nodes. Link -1 searches this
// model, anything else names a peer. Returns 1, or -1 with Cx_err set; storage for v must already
// exist.
int query_points_in_case(int mode, int other, int v, PART* part, int link) {
  if (!CompQ_allocated) alloc_compq_buffers();
  const FVAR* f = vars_record(v);
  PVAR* pv = part && part->va && f && v < Vsum.alloc ? part->va[v] : nullptr;
  if (!pv || !pv->rn || !pv->rn->v || var_type_floats(f->type) == 0) {
    Cx_err = CXE_CONDITION;
    cx_report_error("query_points_in_case", COMPQ_SRC, __LINE__, "No per-node storage of the result variable", 0);
    return -1;
  }
  // The time comes from the result variable, and the peer is asked for values at that same time.
  const float t = get_tspan_cur_time(v, 0);
  const bool remote = link != -1;
  const int conn = remote ? peer_link(link) : -1;
  bool ok = !remote || (conn >= 0 && send_header(conn, mode, other, t));
  if (!remote) Local_first_batch = 1;
  static int node_map[COMPQ_MAX_POINTS];
  for (int& n : node_map) n = 0;
  int next = 1;   // first node not yet stored
  int local_kind = COMPQ_NONE;   // kept over the part's batches, as the answering side keeps it
  while (ok && next <= part->nnode) {
    const int left = part->nnode - next + 1;
    // The last batch takes what is left: 2500 nodes with a limit of 1000 would go as 1000, 1000
    // and 500.
    const int n = left < COMPQ_MAX_POINTS ? left : COMPQ_MAX_POINTS;
    for (int i = 0; i < n; ++i) {
      node_map[i] = next + i;
      for (int d = 0; d < COMPQ_POINT_ROWS; ++d) CompQ_pts[d][i] = part->coords[d][next + i];
    }
    undefined_values(COMPQ_MAX_POINTS);
    int kind = COMPQ_NONE;
    if (!remote) {
      search_compq_points(mode, Local_first_batch, other, n, &local_kind);
      Local_first_batch = 0;
      kind = local_kind;
    } else {
      // Count and points go out, then kind and values come back. find_point_value takes the same
      // steps in mirror image, so a change to one has to be made in the other.
      ok = ccsint(conn, n) == 0 && ccsfl2(conn, CompQ_pts, COMPQ_POINT_ROWS, n) == 0 && ccrint(conn, 1, &kind) == 0 &&
           ccrfl2(conn, 1, CompQ_vals, COMPQ_VALUE_ROWS, n) == 0;
      if (!ok) break;
    }
    store_batch(part, v, kind, n, node_map);
    // Advanced after storing, so if the link fails "next" is the first node without a value and
    // the clean-up below keeps the finished batches.
    next += n;
  }
  // A part without nodes still prepares the local search when it comes first.
  if (!remote && part->nnode < 1) {
    int kind = COMPQ_NONE;
    search_compq_points(mode, 1, other, 0, &kind);
  }
  // A count of 0 ends the peer's batch loop; without it the peer would go on waiting for another
  // batch.
  if (ok && remote) ok = ccsint(conn, 0) == 0;
  if (!ok) {
    // Saved before the clean-up and reporting calls, which could overwrite errno. Without a
    // connection no transfer failed, so 0 is reported.
    const int saved_errno = conn < 0 ? 0 : errno;
    compq_undefined_from(part, v, next);
    Cx_err = CXE_BUFFERED;
    cx_report_error("query_points_in_case", COMPQ_SRC, __LINE__,
                    conn < 0 ? "No open link to the peer server" : "Link to the peer server failed", saved_errno);
    return -1;
  }
  return 1;
}

// Answers one request from a peer, starting at the mode because the command text is not read here.
// Returns 1 when the batches end normally, -1 when the link fails or a count is refused.
int find_point_value(int link) {
  int mode = 0, var = 0;
  float t = 0.0f;
  if (ccrint(link, 1, &mode) != 0 || ccrint(link, 1, &var) != 0 || ccrflt(link, 1, &t) != 0) return -1;
  if (!CompQ_allocated) alloc_compq_buffers();
  mode &= MODE_BITS;
  // An unknown variable does not end the exchange: batches are still read and answered with
  // undefined values, which keeps both ends in step.
  const bool known = usable_var(var);
  if (known && (mode & COMPQ_PREPARE)) {
    // The time is moved before the search is prepared, so the structures are built for the
    // requested time.
    take_requested_time(var, t);
    prepare_location(Answer_hit);
  }
  int kind = COMPQ_NONE;
  int rc = 1;
  for (;;) {
    int count = 0;
    if (ccrint(link, 1, &count) != 0) {
      rc = -1;
      break;
    }
    if (count == 0) break;
    // The buffers hold COMPQ_MAX_POINTS columns, so the count is checked before any point is read
    // into them.
    if (count < 0 || count > COMPQ_MAX_POINTS) {
      fprintf(stderr, "servertoserver_cmd: batch of %d points refused.\n", count);
      rc = -1;
      break;
    }
    if (ccrfl2(link, 1, CompQ_pts, COMPQ_POINT_ROWS, count) != 0) {
      rc = -1;
      break;
    }
    undefined_values(count);
    if (known) locate_batch(Answer_hit, var, count, &kind);
    if (ccsint(link, kind) != 0 || ccsfl2(link, CompQ_vals, COMPQ_VALUE_ROWS, count) != 0) {
      rc = -1;
      break;
    }
  }
  // A requester that went away never finishes: its time is not left behind.
  if ((mode & COMPQ_FINISH) || rc < 0) restore_time();
  return rc;
}
