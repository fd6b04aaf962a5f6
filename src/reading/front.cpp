/*
 * Answers the client's requests to pick a data format, read a geometry or case file and resend the
 * part list. Arguments come in over Isockt and replies go back on it in a fixed order, so each
 * extra or missing item would put both ends out of step. set_data_type() stores Data_format, which
 * read_geom(), send_geom_summary() and read_casefile() then use to choose their route, so it has
 * to run first. A geometry read sends an early go-ahead, then the summary and part list where the
 * format has them, and last the label settings and final status.
 */
#include "reading/front.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "model/activetime.h"
#include "model/timesets.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/geomnames.h"
#include "reading/matchfile.h"
#include "reading/qfiles.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"


int Data_format = 0;
int Userd_format = 0;
int Attach_waited = 0;

namespace {

constexpr const char* ATTACH_READY_FILE = "attach_ready";
constexpr int MODEL_GEOMETRY = 0;   // variable slot of the geometry in the time layer
constexpr int MODEL_SPAN = 0;
constexpr int PERIODIC_TRANSLATION = 1;
constexpr int PERIODIC_ROTATION = 2;

bool needs_model_step(int format) { return format == DF_OWN5 || format == DF_CASE || format == DF_USERD; }

// The || chain stops at the first send that fails, so nothing more of the row goes out after an
// error.
int send_pbuild_row(const PBUILD& row) {
  if (ccsint(Isockt, row.label) || ccsstr(Isockt, row.desc, 0) || ccsint(Isockt, row.kind) ||
      ccsinn(Isockt, row.count, PBUILD_SENT_COUNTS) || ccsint(Isockt, row.iblank))
    return -1;
  return 0;
}

// Rows of Pbuild are used from 1 up, which leaves 0 free to mean that the label has no row.
int row_of_label(int label) {
  int r = convert_part_num("file_lab_num", label, "file_seq_num");
  return r >= 1 && r <= Numparts_available ? r : 0;
}

// The leading 0 or 1 tells the client whether a periodic block follows. A translation adds every
// Pasper value, a rotation only the first, and any other kind nothing beyond Kperio.
void send_match_block() {
  if (!Model_match_file[0]) {
    ccsint(Isockt, 0);
    return;
  }
  read_periodic_match_file();
  ccsint(Isockt, 1);
  ccsint(Isockt, Kperio);
  if (Kperio == PERIODIC_TRANSLATION) {
    for (float v : Pasper) ccsflt(Isockt, v);
  } else if (Kperio == PERIODIC_ROTATION) {
    ccsflt(Isockt, Pasper[0]);
  }
}

}  // namespace

int current_model_step() {
  int step = 0;
  float frac = 0.0f;
  if (get_current_tstep(MODEL_GEOMETRY, MODEL_SPAN, &step, &frac) == STEP_UNDEFINED) return STEP_UNDEFINED;
  return step;
}

void count_pbuild_rows(int L, int* unstructured, int* structured) {
  *unstructured = *structured = 0;
  if (!Pbuild) return;
  for (int label = 1; label <= L; ++label) {
    int r = row_of_label(label);
    if (r < 1) continue;
    // Any kind other than PBUILD_UNSTRUCTURED counts as structured.
    if (Pbuild[r].kind == PBUILD_UNSTRUCTURED)
      ++*unstructured;
    else
      ++*structured;
  }
}

int send_pbuild_list(int L, bool in_label_order) {
  // A first pass that failed after raising the largest label has not remade the map; only the
  // entries the map holds can be listed.
  int room = Extpn_to_filepn ? Extpn_to_filepn_size - 1 : -1;
  // With a map of 6 entries, labels 0..5 exist and a request for 9 is cut to 5. Without a map L
  // becomes -1, no label is counted and two zeros are sent.
  if (L > room) L = room;
  int u = 0, s = 0;
  count_pbuild_rows(L, &u, &s);
  if (ccsint(Isockt, u) || ccsint(Isockt, s)) return -1;
  int total = u + s;
  // After two zero counts the client gets neither map nor rows.
  if (total == 0) return 0;
  if (ccsint(Isockt, L + 1) || ccsinn(Isockt, Extpn_to_filepn, L + 1)) return -1;
  if (in_label_order) {
    for (int label = 1; label <= L; ++label) {
      int r = row_of_label(label);
      if (r >= 1 && send_pbuild_row(Pbuild[r])) return -1;
    }
  } else {
    for (int r = 1; r <= total && r <= Numparts_available; ++r)
      if (send_pbuild_row(Pbuild[r])) return -1;
  }
  return 0;
}

int send_geom_summary(const char* name, int first, int model_step) {
  int status;
  if (Data_format == DF_USERD) {
    status = userd_geometry_summary(name, first);
  } else if (vesk_geometry()) {
    status = al_corvexa_geometry_summary(name, first, model_step);
  } else {
    status = corvexa_geometry_summary(name, first, model_step);
  }
  ccsint(Isockt, status);
  if (status != 0) return status;
  int L = Largest_ext_part_number;
  // A label above the cap sends 1 and the true largest label before the shortened list; otherwise
  // a single 0 precedes it.
  if (L > MAX_OFFERED_LABEL) {
    ccsint(Isockt, 1);
    ccsint(Isockt, L);
    L = MAX_OFFERED_LABEL;
  } else {
    ccsint(Isockt, 0);
  }
  send_pbuild_list(L, false);
  return status;
}

// A limit of 3 gives four checks with three sleeps between them. Attach_waited stays 0 after
// giving up, so the next read_geom() waits again.
int wait_for_attach_ready(int poll_limit) {
  int polls = 0;
  while (access(ATTACH_READY_FILE, R_OK) != 0) {
    if (polls >= poll_limit) {
      fprintf(stderr, "gave up waiting for attach_ready file after %d seconds\n", polls);
      return -1;
    }
    fprintf(stderr, "waiting for attach_ready file to become available...\n");
    sleep(1);
    ++polls;
  }
  Attach_waited = 1;
  unlink(ATTACH_READY_FILE);
  return 0;
}

int set_data_type() {
  int format = 0;
  if (ccrint(Isockt, 1, &format)) return -1;
  Data_format = format;
  if (format == DF_USERD) {
    int index = 0;
    // The plug-in index is on the stream for DF_USERD only.
    if (ccrint(Isockt, 1, &index)) return -1;
    Userd_format = index;
    userd_load_reader(index);
  }
  return 0;
}

int read_geom() {
  static const char* const fn = "read_geom";
  char name[FILENAME_BUF] = {};
  int reserved = 0;
  // A name longer than the buffer is refused and drained; it then names no file, and the
  // exchange goes on so that the client gets its reply.
  if (ccrtext(Isockt, name, FILENAME_BUF)) name[0] = '\0';
  // The value is not used, but it must be taken off the stream to reach the next request.
  if (ccrint(Isockt, 1, &reserved)) return -1;

  if (Attach_to_simulation && !Attach_waited) wait_for_attach_ready(ATTACH_POLL_LIMIT);

  int step = 0;
  if (needs_model_step(Data_format)) {
    step = current_model_step();
    if (step == STEP_UNDEFINED) {
      CX_FAIL(CXE_CONDITION, fn, "Time step must be defined for this data format");
      // The error code stands where the go-ahead 0 would be, and no further reply follows it.
      ccsint(Isockt, CXE_CONDITION);
      return CXE_CONDITION;
    }
  }
  ccsint(Isockt, 0);
  ccflush();  // the client learns at once that the read has begun

  int status = 0;
  const FormatReader* f = current_format();
  if (Data_format == DF_OWN5 || Data_format == DF_USERD) {
    snprintf(Modl_geom_name, FILENAME_BUF, "%s", name);
    status = send_geom_summary(name, 1, step);
  } else if (Data_format == DF_CASE) {
    char expanded[FILENAME_BUF] = {};
    snprintf(expanded, sizeof expanded, "%s", name);
    fix_name(name, step, expanded, get_tset_index(0, 0), T1file.modl_geom_set);
    status = send_geom_summary(expanded, 1, step);
    // The match block goes out even when the summary failed.
    send_match_block();
  } else if (f) {
    status = fmt_geometry_read(name, 1);
    if (f->label_kind >= 0) {
      Node_labels = Element_labels = f->label_kind;
      // an ignore flag left by an earlier own-format dataset must not hide these ids
      Ignore_node = Ignore_element = 0;
    }
  }

  ccsint(Isockt, Geom_change);
  // An ignored label set is reported as 0, the same as having no labels.
  ccsint(Isockt, Ignore_node ? 0 : Node_labels);
  ccsint(Isockt, Ignore_element ? 0 : Element_labels);
  ccsint(Isockt, status);
  if (status != 0) free_q_files();
  return status;
}

int refresh_part_build_info() {
  // Unlike the geometry summary, this list has no label cap and comes in label order.
  send_pbuild_list(Largest_ext_part_number, true);
  return 0;
}

int read_casefile() {
  char name[FILENAME_BUF] = {};
  // a refused (over-long) name names no case file; the client still gets its status
  if (ccrtext(Isockt, name, FILENAME_BUF)) name[0] = '\0';
  int status = -1;
  if (Data_format == DF_CASE) {
    // a new dataset's storage is its own: a code detected for an earlier one must not decide it
    Binc_set = 0;
    Mbinc_set = 0;
    status = readcorvexa_casefile(name);
  }
  ccsint(Isockt, status);
  // The two names follow every status except -1, which is also the answer for formats other than
  // DF_CASE.
  if (status != -1) {
    ccsstr(Isockt, Modl_geom_name, FILENAME_BUF);
    ccsstr(Isockt, Meas_geom_name, FILENAME_BUF);
  }
  return status;
}
