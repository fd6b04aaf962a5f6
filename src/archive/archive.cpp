/*
 * Saves the session to one archive file and brings it back at the client's request. data_backup
 * receives the request and hands it to file_backup_exec, which opens the file and passes it to
 * exec_save or exec_restore; both walk named sections, and the handlers in Bkup_tbl read and write
 * the data. Handlers install data as they read it, so a restore first keeps the current sections
 * in a snapshot and undoes a failed walk from it. Progress goes back over Isockt as plain numbers,
 * so the order and count of the replies matter to the client.
 */
#include "archive/archive.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

#include "archive/maindata.h"
#include "archive/readdata.h"
#include "archive/resultsbkup.h"
#include "model/bndparts.h"
#include "ownformat/geom.h"
#include "plugins/userd_read.h"
#include "readers/abaqusread.h"
#include "readers/ansysread.h"
#include "readers/estetread.h"
#include "readers/fastunsread.h"
#include "readers/fidapread.h"
#include "readers/n3sread.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/measured.h"
#include "server/ccp.h"
#include "server/fileutil.h"
#include "server/hash.h"
#include "server/safesave.h"
#include "server/server.h"

// Set as soon as a header has been read, before it is checked, so a refused archive changes it
// too.
float Backup_version = 0.0f;

// A save writes the sections in this row order; a restore looks each name up, so it follows the
// order of the file instead. The empty name ends the table walks and has to stay last.
const BkupRow Bkup_tbl[BKUP_SECTIONS + 1] = {
    {"main_data", main_bkup, 1, 0, {0, 0}},
    {"block_data", block_bkup, 1, 0, {0, 0}},
    {"results_data", results_bkup, 1, 0, {0, 0}},
    {"read_data", read_bkup, 1, 0, {0, 0}},
    {"measured_data", measured_bkup, 1, 0, {0, 0}},
    {"n3sread_data", n3sread_bkup, 1, 1, {DF_N3S, 0}},
    {"estetread_data", estetread_bkup, 1, 1, {DF_ESTET, 0}},
    {"abaqusread_data", abaqusread_bkup, 1, 1, {DF_ABAQUS, 0}},
    {"fidapread_data", fidapread_bkup, 1, 1, {DF_FIDAP, 0}},
    {"ansysread_data", ansysread_bkup, 1, 1, {DF_ANSYS, 0}},
    {"plot3dread_data", plot3dread_bkup, 1, 1, {DF_PLOT3D, 0}},
    {"fastunsread_data", fastunsread_bkup, 1, 1, {DF_FASTUNS, 0}},
    {"geom_data", geom_bkup, 1, 2, {DF_OWN5, DF_CASE}},
    {"hash_data", hash_bkup, 1, 0, {0, 0}},
    {"userd_data", userd_bkup, 1, 1, {DF_USERD, 0}},
    {"endline_data", endline_bkup, 1, 0, {0, 0}},
    {"", nullptr, 0, 0, {0, 0}},
};

namespace {

constexpr const char* EXEC_PREFIX = "file_backup_exec(backend):";
constexpr const char* RECV_PREFIX = "data_backup(backend):";
constexpr int RECV_STRING_ROOM = 1024;  // received strings beyond this are drained unread

// A reply that cannot be sent is only printed: the save or restore carries on, and its result does
// not change.
void reply(int value) {
  if (ccsint(Isockt, value) != 0) fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Couldn't send message back to frontend.");
}

void system_error_line() { perror(EXEC_PREFIX); }

// The 25-byte field of a name: the name, then zero bytes.
void name_field(const char* name, char field[BKUP_NAME_FIELD]) {
  // At most 24 characters are copied, so the field ends in a zero: "hash_data" gives 9 characters
  // and 16 zero bytes.
  memset(field, 0, BKUP_NAME_FIELD);
  size_t n = strnlen(name, BKUP_NAME_FIELD - 1);
  memcpy(field, name, n);
}

bool test_section_selected(const char* test_sect, const char* name) {
  return test_sect == nullptr || strcmp(test_sect, name) == 0;
}

}  // namespace

// Each section goes out as its name field followed by whatever its handler writes. A failure stops
// the walk with a partly written file, which the caller has to throw away.
int bkup_save_sections(FILE* f, const char* test_sect, bool linked_only) {
  for (const BkupRow* row = Bkup_tbl; row->name[0] != '\0'; ++row) {
    if (!(row->flags & 1) || !test_section_selected(test_sect, row->name)) continue;
    if (linked_only && row->handler == nullptr) continue;
    char field[BKUP_NAME_FIELD];
    name_field(row->name, field);
    if (fwrite(field, 1, BKUP_NAME_FIELD, f) != static_cast<size_t>(BKUP_NAME_FIELD)) {
      system_error_line();
      return -1;
    }
    // Only -1 counts as a failure; a handler's other return values let the walk go on.
    if (bkup_call_section(row, f, BKUP_MODE_SAVE) == -1) {
      fprintf(stderr, "Backup save of section '%s' failed.\n", row->name);
      return -1;
    }
  }
  return 1;
}

// The names in the file drive the walk. Sections restored before a failure stay installed, so the
// caller needs its own way back.
int bkup_restore_sections(FILE* f, const char* test_sect) {
  for (;;) {
    // One byte more than the field, so a name that fills all 25 bytes still ends in a zero when it
    // is printed.
    char field[BKUP_NAME_FIELD + 1];
    memset(field, 0, sizeof field);
    size_t got = fread(field, 1, BKUP_NAME_FIELD, f);
    // Nothing left where a name would start is the normal end of the walk; 1 to 24 bytes are a
    // name cut short.
    if (got == 0) return 1;
    // A field cut short names no section; it is looked up like any other and not found.
    const BkupRow* row = got == static_cast<size_t>(BKUP_NAME_FIELD) ? bkup_find_section(field) : nullptr;
    if (row == nullptr) {
      fprintf(stderr, "Section name '%s' not found in backup table.\n", field);
      return -1;
    }
    if (test_sect != nullptr && strcmp(test_sect, row->name) != 0) {
      // The section's data cannot be passed over without its handler, and reading its data as
      // name fields could install garbage.
      fprintf(stderr, "Section '%s' comes before the chosen section '%s'.\n", row->name, test_sect);
      return -1;
    }
    if (bkup_call_section(row, f, BKUP_MODE_RESTORE) == -1) {
      fprintf(stderr, "Backup restore of section '%s' failed.\n", row->name);
      return -1;
    }
    // Under a chosen section the loop body runs once: the first name either matches or was refused
    // above. An archive of all sections starts with main_data, so from it only main_data can be
    // chosen; another section needs an archive saved with that same choice.
    if (test_sect != nullptr) return 1;
  }
}

namespace {

// The current session's sections in an unlinked temporary file, positioned at its start; null
// when it cannot be made or written.
FILE* take_snapshot(const char* test_sect) {
  // An unset and an empty TMPDIR both mean /tmp.
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  // The fixed part of the name takes 19 characters and the end zero one more, so a directory of up
  // to 268 characters fits the 288 bytes.
  char path[BKUP_PATH_LEN + 32];
  int n = snprintf(path, sizeof path, "%s/corvexa_bkupXXXXXX", dir);
  if (n < 0 || n >= static_cast<int>(sizeof path)) {
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Temporary directory name too long for the session snapshot.");
    return nullptr;
  }
  int fd = mkstemp(path);
  if (fd < 0) {
    system_error_line();
    return nullptr;
  }
  // The open descriptor keeps the data alive after the name is gone, so no later exit has a file
  // to remove; the space is freed at the last close.
  unlink(path);
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    system_error_line();
    // A failed fdopen does not take over the descriptor, so it is closed here; after a success,
    // fclose closes both.
    close(fd);
    return nullptr;
  }
  // The flush brings out write errors still held in the stream's buffer, so a snapshot that did
  // not reach the file is refused before the session is touched.
  if (bkup_save_sections(f, test_sect, true) != 1 || fflush(f) != 0) {
    fclose(f);
    return nullptr;
  }
  // A stream has to be repositioned between writing and reading. The snapshot has no archive
  // header, so its start is the first section's name.
  rewind(f);
  return f;
}

void roll_back(FILE* snapshot) {
  // No section is chosen here even when the restore had one: the snapshot holds only the sections
  // that were kept, and all of them go back.
  if (bkup_restore_sections(snapshot, nullptr) == 1)
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "The session was put back as it was before the restore.");
  else
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "The session could not be put back as it was before the restore.");
}

bool write_header(FILE* f, float version, const int header[BKUP_HEADER_WORDS], const char* archive_name) {
  if (fwrite(&version, 4, 1, f) != 1) return false;
  for (int k = 0; k < BKUP_HEADER_WORDS; ++k) {
    // The copy fixes the word at 4 bytes, whatever the width of int.
    int32_t w = header[k];
    if (fwrite(&w, 4, 1, f) != 1) return false;
  }
  char name[BKUP_ARCHIVE_NAME_FIELD];
  memset(name, 0, sizeof name);
  memcpy(name, archive_name, strnlen(archive_name, BKUP_ARCHIVE_NAME_FIELD - 1));
  return fwrite(name, 1, sizeof name, f) == sizeof name;
}

bool read_header(FILE* f, float* version, int32_t header[BKUP_HEADER_WORDS], char name[BKUP_ARCHIVE_NAME_FIELD + 1]) {
  // Zeroing one byte beyond the field ends a name that uses all 30 bytes, which the strcmp in
  // header_matches relies on.
  memset(name, 0, BKUP_ARCHIVE_NAME_FIELD + 1);
  if (fread(version, 4, 1, f) != 1) return false;
  for (int k = 0; k < BKUP_HEADER_WORDS; ++k)
    if (fread(&header[k], 4, 1, f) != 1) return false;
  return fread(name, 1, BKUP_ARCHIVE_NAME_FIELD, f) == static_cast<size_t>(BKUP_ARCHIVE_NAME_FIELD);
}

// The four header checks, each printing its text; true when all hold.
bool header_matches(float file_version, const int32_t* file_header, const char* file_name, float version,
                    const int* header, const char* archive_name) {
  // All the checks run even after one fails, so the user sees every mismatch at once. Versions 8.1
  // and 8.9 both truncate to 8 and match; 7.9 and 8.1 do not.
  bool ok = true;
  auto fails = [&](const char* text) {
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, text);
    ok = false;
  };
  // Integer parts, truncated toward zero; a version that is not a number matches nothing.
  if (std::trunc(static_cast<double>(file_version)) != std::trunc(static_cast<double>(version)))
    fails("Major version #'s of backup files must match on the frontend and backend.");
  if (file_header[0] != header[0]) fails("Backup type must match on the frontend and backend.");
  // Words 3 to 6 are compared as one date, and the break keeps its message to a single line. Words
  // 1 and 2 are not compared.
  for (int k = 3; k <= 6; ++k)
    if (file_header[k] != header[k]) {
      fails("Backup file dates must match on frontend and backend.");
      break;
    }
  if (strcmp(file_name, archive_name) != 0) fails("Backup archive name must match on the frontend and backend.");
  return ok;
}

// The archive is written to its temporary and replaces the file at its path only when complete:
// a failed save keeps the previous archive there.
int exec_save(FILE* f, SafeSave& out, const char* test_sect, const char* archive_name, const int* header,
              float version) {
  // The client gets two replies from a save: this one once the file is open, then the result after
  // the file has been closed and put in place.
  reply(1);
  int rc = 1;
  if (!write_header(f, version, header, archive_name)) {
    system_error_line();
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Could not write backup file header");
    rc = -1;
  } else {
    rc = bkup_save_sections(f, test_sect, false);
  }
  // Closing writes out what is still buffered, so a full disk may show only here. After an earlier
  // failure the file is closed all the same, but no second system error is printed.
  if (fclose(f) != 0 && rc == 1) {
    system_error_line();
    rc = -1;
  }
  // The commit comes after the close, so the file that takes over the path has all its bytes.
  if (rc == 1 && !out.commit()) {
    system_error_line();
    rc = -1;
  }
  if (rc != 1) {
    out.discard();
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "The archive was not saved; a file at its path is as it was.");
  }
  reply(rc);
  return rc;
}

// A header that is unreadable or does not match gets the single reply -1. A good one gets 1, then
// a second reply with the outcome, so a failure after the header check reaches the client as 1 and
// then -1.
int exec_restore(FILE* f, const char* test_sect, const char* archive_name, const int* header, float version) {
  float file_version = 0.0f;
  int32_t file_header[BKUP_HEADER_WORDS] = {};
  char file_name[BKUP_ARCHIVE_NAME_FIELD + 1];
  if (!read_header(f, &file_version, file_header, file_name)) {
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Could not read backup file header");
    fclose(f);
    reply(-1);
    return -1;
  }
  Backup_version = file_version;
  if (!header_matches(file_version, file_header, file_name, version, header, archive_name)) {
    system_error_line();
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Could not read backup file header");
    fclose(f);
    reply(-1);
    return -1;
  }
  reply(1);
  // Has to come before the first handler runs, as handlers overwrite the session while they read.
  // With a chosen section only that section is kept.
  FILE* snapshot = take_snapshot(test_sect);
  if (snapshot == nullptr) {
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Could not keep the session before the restore; nothing was restored.");
    fclose(f);
    reply(-1);
    return -1;
  }
  int rc = bkup_restore_sections(f, test_sect);
  fclose(f);
  // The roll-back does not change rc: the client still hears -1 when the session was put back in
  // full.
  if (rc != 1) roll_back(snapshot);
  fclose(snapshot);
  reply(rc);
  return rc;
}

// Receives a string of at most max_chars characters into buf (room for max_chars + 1). 0 done,
// 1 too long (drained, buf empty), -1 the link failed.
int recv_bounded_text(char* buf, int max_chars) {
  // Emptied first, so buf is a valid string on each way out, including a failed link.
  buf[0] = '\0';
  int n = 0;
  if (ccrint(Isockt, 1, &n) != 0) return -1;
  if (n <= 0) return 0;
  char room[RECV_STRING_ROOM];
  // Each chunk overwrites the start of room. A length of 2500 is taken as 1024, 1024 and 452
  // bytes, which leaves only the tail there; that is why a length above 1024 is refused after the
  // loop and not copied.
  for (int left = n; left > 0;) {
    int chunk = left < RECV_STRING_ROOM ? left : RECV_STRING_ROOM;
    if (ReadData(Isockt, 1, room, chunk) != 0) return -1;
    left -= chunk;
  }
  if (n > RECV_STRING_ROOM) return 1;
  // The text ends at its first zero or after its received length.
  size_t len = strnlen(room, static_cast<size_t>(n));
  if (len > static_cast<size_t>(max_chars)) return 1;
  memcpy(buf, room, len);
  buf[len] = '\0';
  return 0;
}

// Receives an array of at most cap 4-byte words; missing entries stay 0. 0 done, 1 too many
// (drained), -1 the link failed.
template <class T>
int recv_bounded_words(T* values, int cap) {
  int n = 0;
  if (ccrint(Isockt, 1, &n) != 0) return -1;
  // A negative count has nothing behind it to drain, so it is refused at once.
  if (n < 0) return 1;
  // With 9 words sent for 7 places all 9 are read and none is stored: values is left as the caller
  // set it.
  bool too_many = n > cap;
  for (int k = 0; k < n; ++k) {
    T v{};
    int rc;
    if constexpr (std::is_same_v<T, float>)
      rc = ccrflt(Isockt, 1, &v);
    else
      rc = ccrint(Isockt, 1, &v);
    if (rc != 0) return -1;
    if (!too_many) values[k] = v;
  }
  return too_many ? 1 : 0;
}

}  // namespace

const BkupRow* bkup_find_section(const char* name) {
  // The comparison covers the whole 25-byte field, so a name with extra characters after a known
  // one is not found.
  for (const BkupRow* row = Bkup_tbl; row->name[0] != '\0'; ++row)
    if (strncmp(row->name, name, BKUP_NAME_FIELD) == 0) return row;
  return nullptr;
}

int bkup_row_active(const BkupRow* row) {
  // Sections without a format list belong to every session; geom_data, with two formats, is active
  // in either.
  if (row->nformats == 0) return 1;
  for (int k = 0; k < row->nformats; ++k)
    if (row->formats[k] == Data_format) return 1;
  return 0;
}

int bkup_call_section(const BkupRow* row, FILE* file, int mode) {
  // A handler is called whatever the session's data format is, so a reader's section is written
  // and read in other sessions too. Only a row without a handler looks at the format.
  if (row->handler != nullptr) return row->handler(file, mode);
  if (!bkup_row_active(row)) return 1;
  fprintf(stderr, "%s Section '%s' has no handler in this server.\n", EXEC_PREFIX, row->name);
  return -1;
}

// The section has no data; its name field alone stands in the file. It does not stop a restore,
// which goes on to the end of the file.
int endline_bkup(FILE*, int) { return 1; }

// A failure before the file is open sends one reply: -2 for the mode or the name, -3 when chkfil
// does not return 1, -4 when the open fails. After that exec_save or exec_restore sends the
// replies.
int file_backup_exec(const char* file_name, int mode, const char* archive_name, const int header[BKUP_HEADER_WORDS],
                     float version) {
  // The environment variable limits both directions to one section; unset, it leaves the pointer
  // null and all sections take part.
  const char* test_sect = getenv("BACKUP_TEST_SECT");
  if (mode != BKUP_MODE_SAVE && mode != BKUP_MODE_RESTORE) {
    fprintf(stderr, "%s Backup mode %d is neither save (0) nor restore (2).\n", EXEC_PREFIX, mode);
    reply(-2);
    return -1;
  }
  char path[EXPFNAM_FIELD_LEN];
  int len = static_cast<int>(strlen(file_name));
  int cap = static_cast<int>(sizeof path);
  int got = expfnam(file_name, &len, path, &cap);
  // The limit is 255, so an expanded name of 254 characters is the longest accepted, although the
  // buffer has its own size.
  if (got < 0 || got >= BKUP_PATH_LEN - 1) {
    fprintf(stderr, "%s %s\n", EXEC_PREFIX, "Error expanding file name.");
    reply(-2);
    return -1;
  }
  int create = mode == BKUP_MODE_SAVE ? 1 : 0;
  int report = 1;
  if (chkfil(path, &create, &report) != 1) {
    reply(-3);
    return -1;
  }
  SafeSave out;
  FILE* f = mode == BKUP_MODE_SAVE ? out.open(path, false) : fopen(path, "rb");
  if (f == nullptr) {
    fprintf(stderr, "Could not open file %s.\n", path);
    reply(-4);
    return -1;
  }
  // From here the called function owns f and closes it on each of its paths.
  if (mode == BKUP_MODE_SAVE) return exec_save(f, out, test_sect, archive_name, header, version);
  return exec_restore(f, test_sect, archive_name, header, version);
}

// The items arrive in a fixed order: mode, file name, archive name, header words, version,
// directory. An item that is too long only sets refused, while a failed link ends the request
// without a reply.
int data_backup() {
  int mode = 0;
  char file_name[BKUP_PATH_LEN];
  char archive_name[BKUP_ARCHIVE_NAME_FIELD];
  char dir[BKUP_PATH_LEN];
  int header[BKUP_HEADER_WORDS] = {};
  float version = 0.0f;

  if (ccrint(Isockt, 1, &mode) != 0) {
    fprintf(stderr, "%s %s\n", RECV_PREFIX, "Could not receive the backup type.");
    return -1;
  }
  // Every item is received before anything is refused, so the link stays in step.
  int refused = 0;
  int rc = recv_bounded_text(file_name, BKUP_PATH_LEN - 1);
  if (rc < 0) {
    fprintf(stderr, "%s %s\n", RECV_PREFIX, "Receive of restore file name failed.\n");
    return -1;
  }
  refused |= rc;
  int rcs[4] = {recv_bounded_text(archive_name, BKUP_ARCHIVE_NAME_FIELD - 1), 0, 0, 0};
  if (rcs[0] >= 0) rcs[1] = recv_bounded_words(header, BKUP_HEADER_WORDS);
  if (rcs[1] >= 0) rcs[2] = recv_bounded_words(&version, 1);
  if (rcs[2] >= 0) rcs[3] = recv_bounded_text(dir, BKUP_PATH_LEN - 1);
  for (int r : rcs) {
    if (r < 0) {
      fprintf(stderr, "%s %s\n", RECV_PREFIX, "Receive of header from frontend failed.");
      return -1;
    }
    refused |= r;
  }
  if (refused) {
    fprintf(stderr, "%s %s\n", RECV_PREFIX, "Request item too long; nothing was done.");
    reply(-2);
    return -1;
  }
  if (mode != BKUP_MODE_SAVE && mode != BKUP_MODE_RESTORE) {
    fprintf(stderr, "%s Backup mode %d is neither save (0) nor restore (2).\n", RECV_PREFIX, mode);
    reply(-2);
    return -1;
  }
  which_path(dir, 1);
  return file_backup_exec(file_name, mode, archive_name, header, version);
}
