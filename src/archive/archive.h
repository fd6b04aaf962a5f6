// The archive folder: the session archive and the sections it owns itself.
//
// Session archive: the "data backup" command, the archive file and the section table.
//
// The file is a 62-byte header (version float, 7 header ints, 30-byte archive name) followed by
// sections, each a 25-byte zero-padded name and the data its handler writes. There are no
// lengths, so the section contract is strict:
//   - a restore reads back exactly the bytes the save wrote, no more and no fewer;
//   - records are written field by field in fixed-width 4-byte words, pointer words as 0;
//   - every count read back is checked before it sizes or indexes anything (error 11 with a
//     detail naming the item), and a 64-bit value that does not fit its 4-byte word fails the
//     save with error 8;
//   - a restore leaves exactly the archived state: what the archive does not hold is cleared, so
//     the driver can roll a failed restore back by restoring a snapshot.
// A subsystem adds its section with a row in Bkup_tbl naming the handler its header declares.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int BKUP_MODE_SAVE = 0;
constexpr int BKUP_MODE_RESTORE = 2;
constexpr int BKUP_SECTIONS = 16;          // rows of Bkup_tbl before the end row
constexpr int BKUP_NAME_FIELD = 25;        // section name field, at most 24 characters
constexpr int BKUP_HEADER_WORDS = 7;       // header ints
constexpr int BKUP_ARCHIVE_NAME_FIELD = 30;  // archive name, at most 29 characters
constexpr int BKUP_HEADER_BYTES = 4 + 4 * BKUP_HEADER_WORDS + BKUP_ARCHIVE_NAME_FIELD;  // 62
constexpr int BKUP_PATH_LEN = 256;         // file name and data directory: at most 255 characters
constexpr int BKUP_MAX_FORMATS = 2;        // data formats one reader row serves

using BkupHandler = int (*)(FILE* file, int mode);

// One section: name, handler (never null in Bkup_tbl), flags (always 1) and, for a
// reader's section, the data formats it serves (nformats 0 for the sections of every session).
struct BkupRow {
  const char* name;
  BkupHandler handler;
  int flags;
  int nformats;
  int formats[BKUP_MAX_FORMATS];
};

// The 16 sections in archive order and the end row (empty name, no handler).
extern const BkupRow Bkup_tbl[BKUP_SECTIONS + 1];

extern float Backup_version;  // header version of the last restore

// The end-of-archive section; every other row's handler is declared in its owner's header.
int endline_bkup(FILE* file, int mode);

// Row of a section name, or null.
const BkupRow* bkup_find_section(const char* name);
// 1 when the row's section holds data in the current session's data format (every non-reader
// row does), else 0.
int bkup_row_active(const BkupRow* row);
// Calls the row's handler. A row without one (only a row built outside Bkup_tbl) has no data when
// it is an inactive reader's (1) and fails otherwise (-1).
int bkup_call_section(const BkupRow* row, FILE* file, int mode);

// Writes every row's section that takes part (all rows, or the one named test_sect when it is not
// null); `linked_only` passes over rows without a handler. 1, or -1 after the failure
// was printed.
int bkup_save_sections(FILE* file, const char* test_sect, bool linked_only);
// Reads name fields and restores their sections up to the end of the file; under a chosen
// test_sect the walk ends right after that section. 1, or -1 after the failure was printed.
int bkup_restore_sections(FILE* file, const char* test_sect);

// Opens the archive, writes or checks the header, walks the sections and sends the replies.
// 1 when the walk completed, -1 on every failure.
int file_backup_exec(const char* file_name, int mode, const char* archive_name, const int header[BKUP_HEADER_WORDS],
                     float version);

// Handler of "data backup".
int data_backup();
