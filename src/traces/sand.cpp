// Measured-particle replay.
#include "traces/sand.h"

#include <cstdint>
#include <cstring>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

// State shared by the replay calls, one step at a time. start_measured_trace_process opens the
// step's files and leaves the ids in TA.nid.p, values_for_measured_trace then reads on from the
// current file positions, and end_measured_trace_process closes the files and clears the counts.
// max_particle_id borrows geom too, so it must not run between start and end.
MEASURED_TRACE_FILES Measured_trace_files;

namespace {

constexpr int MEAS_LABEL_LEN = 82;   // label buffer of the header reader
constexpr int COUNT_LINE_REST = 81;  // rest of the ASCII count line
constexpr int FORTRAN_MARKER = 4;    // bytes of a record length marker
constexpr int NAME_LEN = 512;

// True until the first value of a file has been read. The flags belong to the step's open files:
// First_value[0] goes with scal and First_value[1] with vect, and start_measured_trace_process
// sets them again for every step.
bool First_position = true;
bool First_value[2][SAND_LIST_LEN];

const TSET* measured_tset() {
  int id = Tym.meas_geom_tset;
  // The range is tested before the id is used as an index. Null means there is no measured set,
  // and the loops over steps then do not run.
  if (id < 0 || id >= MAX_SETS || !tset_id_in_use(id)) return nullptr;
  return Tym.set[id];
}

void close_geom() {
  if (!Measured_trace_files.geom) return;
  meas_fclose(Measured_trace_files.geom);
  Measured_trace_files.geom = nullptr;
}

// Opens a step's geometry file at its ids; the particle count, 0 when the step gives none or
// cannot be read.
int open_step(int step) {
  Measured_trace_files.geom = nullptr;
  char label[MEAS_LABEL_LEN] = {};
  int n = 0;
  FILE* fp = nullptr;
  int rc = read_meas_headers(0, 1, &fp, step, label, &n);
  // Stored before the checks below, so that the caller can still close the file when the count is
  // rejected.
  Measured_trace_files.geom = fp;
  if (rc != 0 || !fp) return 0;
  if (n < 1) return 0;
  int64_t left = cx_remaining_bytes(fp);
  // Least number of bytes that n particles can take, in 64 bits so that a huge count cannot
  // overflow. For n = 1000 this is 1000 in ASCII and 16000 in binary. A damaged count is thus
  // refused before it sizes an allocation.
  int64_t need = MbinC == STORAGE_ASCII ? static_cast<int64_t>(n) : static_cast<int64_t>(n) * 16;
  if (n < 0 || need > left) {
    CX_FAIL(CXE_READ, "start_measured_trace_process", "particle count beyond the file");
    return 0;
  }
  return n;
}

bool read_float(FILE* fp, float* v) {
  if (MbinC == STORAGE_ASCII) return fscanf(fp, "%g", v) == 1;
  if (fread(v, 4, 1, fp) != 1) return false;
  if (SwapBytes) swap4(v);
  return true;
}

void skip_marker(FILE* fp, bool* first) {
  // The values follow one leading marker, so it is skipped once per file. Skipping it for each
  // particle would shift every later value by four bytes.
  if (*first && MbinC == STORAGE_FORTRAN_BINARY) cx_fseek(fp, FORTRAN_MARKER, SEEK_CUR);
  *first = false;
}

FILE* open_var_file(int v, int step) {
  const FVAR* f = vars_record(v);
  // Null is an accepted answer here: the variable then reads as 0 for the whole step.
  if (!f || !f->meas.r) return nullptr;
  char name[NAME_LEN];
  // the answer is the file number, -2 without '*', and -1 alone is a failure
  if (fix_name(f->meas.r->fname, step, name, f->meas.tset, f->meas.fset) == -1) return nullptr;
  fix_filename_path(name);
  int st = 0;
  FILE* fp = cx_fopen(name, 'r', &st);
  if (!fp) return nullptr;
  char line[EXTRA_LINE_BUF];
  // The first line is read and dropped, which leaves the file in front of its values.
  if (MbinC == STORAGE_ASCII)
    bufgets(fp, line);
  else
    bin_aline(fp, line, MbinC);
  return fp;
}

bool measured_listed(int v) {
  const FVAR* f = vars_record(v);
  return f && (f->origin & VORIG_MEASURED) && f->meas.r_info;
}

// The client reads these fields by position: id, point count 1, position, time, zero ribbon,
// scalars, vectors. It knows how many values follow from the ns and nv sent ahead of the records,
// so the order and the counts must stay in step.
void send_record(int id, const float* pos, float time, int ns, const float* s, int nv, const float* vv) {
  static const float zero[3] = {0.0f, 0.0f, 0.0f};
  ccsint(Isockt, id);
  ccsint(Isockt, 1);
  ccsfl2_s3(Isockt, pos, 1, 3);
  ccsfln(Isockt, &time, 1);
  ccsfl2_s3(Isockt, zero, 1, 3);
  for (int k = 0; k < ns; ++k) ccsnscl(Isockt, s + k, 1);
  for (int k = 0; k < nv; ++k) ccsnvec(Isockt, vv + 3 * k, 1);
}

}  // namespace

int max_particle_id() {
  const TSET* ts = measured_tset();
  int best = 0;
  for (int k = 0; ts && k < ts->n_steps; ++k) {
    int n = open_step(k);
    if (n > 0) {
      // The buffer is the one start_measured_trace_process uses, so ids held there are lost.
      if (temp_alloc(T_NID, n, 0, 0) != 1) {
        CX_ERROR("max_particle_id", "Allocing T_NID for (temp nodeids)");
        close_geom();
        return Cx_err;
      }
      // A step whose ids cannot be read adds nothing to the maximum, and the scan goes on.
      if (read_meas_node_ids(Measured_trace_files.geom, n, TA.nid.p) == 0)
        for (int i = 0; i < n; ++i) best = TA.nid.p[i] > best ? TA.nid.p[i] : best;
    }
    close_geom();
  }
  return best;
}

// The count stays 0 on every early return, but the geometry file may be open by then, so
// end_measured_trace_process has to follow in any case.
void start_measured_trace_process(int step, int ns, const int* slis, int nv, const int* vlis, int* count) {
  MEASURED_TRACE_FILES& m = Measured_trace_files;
  m.ns = ns;
  m.nv = nv;
  m.count = 0;
  *count = 0;
  int n = open_step(step);
  if (n < 1) return;
  // In ASCII the id and the coordinates share a line, so reading all ids also passes the
  // coordinates. The position is kept to come back for a second pass.
  int64_t after_header = cx_ftell(m.geom);
  if (temp_alloc(T_NID, n, 0, 0) != 1) {
    CX_ERROR("start_measured_trace_process", "Allocing T_NID for (temp nodeids");
    return;
  }
  if (read_meas_node_ids(m.geom, n, TA.nid.p) != 0) return;
  if (MbinC == STORAGE_ASCII) {
    char rest[COUNT_LINE_REST + 1];
    cx_fseek(m.geom, after_header, SEEK_SET);
    // Finishes the line that holds the count, so that the next read begins at the first particle's
    // line.
    if (!fgets(rest, sizeof rest, m.geom)) return;
  }
  for (int k = 0; k < ns; ++k) {
    m.scal[k] = open_var_file(slis[k], step);
    First_value[0][k] = true;
  }
  for (int k = 0; k < nv; ++k) {
    m.vect[k] = open_var_file(vlis[k], step);
    First_value[1][k] = true;
  }
  First_position = true;
  m.count = n;
  *count = n;
}

// Call with p = 0, 1, 2 and so on up to the count. p selects the id alone; position and values
// come from wherever the files stand, so a skipped or repeated p would pair an id with another
// particle's data.
void values_for_measured_trace(int p, int* id, float* pos, float* svals, float* vvals) {
  MEASURED_TRACE_FILES& m = Measured_trace_files;
  *id = TA.nid.p[p];
  pos[0] = pos[1] = pos[2] = 0.0f;
  if (MbinC == STORAGE_ASCII) {
    int line_id = 0;
    // The id on the line is read just to get past it. If any coordinate fails to parse, the whole
    // position becomes zero, while the binary branch zeroes the failing component alone.
    if (fscanf(m.geom, "%d", &line_id) != 1 || fscanf(m.geom, "%g%g%g", &pos[0], &pos[1], &pos[2]) != 3)
      pos[0] = pos[1] = pos[2] = 0.0f;
  } else {
    skip_marker(m.geom, &First_position);
    for (int a = 0; a < 3; ++a)
      if (!read_float(m.geom, &pos[a])) pos[a] = 0.0f;
  }
  for (int k = 0; k < m.ns; ++k) {
    svals[k] = 0.0f;
    if (!m.scal[k]) continue;
    skip_marker(m.scal[k], &First_value[0][k]);
    if (!read_float(m.scal[k], &svals[k])) svals[k] = 0.0f;
  }
  for (int k = 0; k < m.nv; ++k) {
    for (int a = 0; a < 3; ++a) vvals[3 * k + a] = 0.0f;
    if (!m.vect[k]) continue;
    skip_marker(m.vect[k], &First_value[1][k]);
    for (int a = 0; a < 3; ++a)
      if (!read_float(m.vect[k], &vvals[3 * k + a])) vvals[3 * k + a] = 0.0f;
  }
}

void end_measured_trace_process() {
  MEASURED_TRACE_FILES& m = Measured_trace_files;
  // Runs also for steps without particles, where the geometry file may still have been opened.
  close_geom();
  for (int k = 0; k < m.ns; ++k) {
    cx_fclose(m.scal[k]);
    m.scal[k] = nullptr;
  }
  for (int k = 0; k < m.nv; ++k) {
    cx_fclose(m.vect[k]);
    m.vect[k] = nullptr;
  }
  // With the counts at 0 a further call finds nothing to close.
  m.ns = m.nv = m.count = 0;
}

int sand_particle_trace() {
  // The client expects this number before it sends its part list.
  ccsint(Isockt, max_particle_id());
  int npart = 0, got = 0;
  static int parts[MAXPART];
  ccrint(Isockt, 1, &npart);
  ccrinn(Isockt, 1, parts, MAXPART, &got);
  int kept = 0;
  for (int i = 0; i < got; ++i)
    if (valid_part_number(parts[i]) && Part_cross[parts[i]] != -1) ++kept;
  static int slis[SAND_LIST_LEN], vlis[SAND_LIST_LEN];
  int ns = 0, nv = 0;
  // The part list decides just whether the request is refused, and does not filter particles.
  // After a refusal the code goes on with ns = nv = 0, so the client still gets a complete answer,
  // with records that carry no variables.
  if (kept == 0) {
    CX_FAIL(CXE_CONDITION, "sand_particle_trace", "Can't do traces on a copy part");
  } else if (vars_cinch_into_lists(0) == -1) {
    // Nothing to replay, but the client still gets the header and the end marker.
    ccsint(Isockt, 0);
    ccsint(Isockt, 0);
    ccsint(Isockt, -1);
    return 0;
  } else {
    // The bound keeps slis, the file table and the flags, all of SAND_LIST_LEN entries, from being
    // overrun; further variables are left out.
    for (int k = 0; k < Vsum.numlissca && ns < SAND_LIST_LEN; ++k)
      if (measured_listed(Vsum.scalis[k])) slis[ns++] = Vsum.scalis[k];
    for (int k = 0; k < Vsum.numlisvec && nv < SAND_LIST_LEN; ++k)
      if (measured_listed(Vsum.veclis[k])) vlis[nv++] = Vsum.veclis[k];
  }
  ccsint(Isockt, ns);
  ccsint(Isockt, nv);
  if (ns) ccsinn(Isockt, slis, ns);
  if (nv) ccsinn(Isockt, vlis, nv);
  static float svals[SAND_LIST_LEN], vvals[3 * SAND_LIST_LEN];
  // The readers of the steps answer through Cx_err: a refused part list must not fail them.
  PendingCxErr pending;
  const TSET* ts = measured_tset();
  for (int k = 0; ts && k < ts->n_steps; ++k) {
    float time = ts->sim_times[k];
    int n = 0;
    start_measured_trace_process(k, ns, slis, nv, vlis, &n);
    for (int p = 0; p < n; ++p) {
      int id = 0;
      float pos[3];
      values_for_measured_trace(p, &id, pos, svals, vvals);
      send_record(id, pos, time, ns, svals, nv, vvals);
    }
    end_measured_trace_process();
  }
  // Stands where the id of another record would, which is how the client sees the end.
  ccsint(Isockt, -1);
  return 0;
}
