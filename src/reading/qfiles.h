// Dataset file list: the data files of the current dataset with size, date and header lines, as
// "dataset info" reports them.
#pragma once

#include <cstdio>

constexpr int QFILE_PATH_LEN = 256;
constexpr int QFILE_DATE_LEN = 40;
constexpr int QFILE_DESC_LEN = 255;      // one description line
constexpr int QFILE_HEADER_CUT = 81;     // header lines keep 81 characters
constexpr int QFILE_MODEL_LINES = 6;     // header lines of a model geometry file
constexpr int QFILE_VESK_LINES = 8;      // ... of a Vesk geometry file
constexpr int QFILE_OTHER_LINES = 1;     // measured geometry and variable files

struct QFILES {
  char path[QFILE_PATH_LEN];   // name as the dataset gives it (template expanded)
  int size;                    // bytes
  char date[QFILE_DATE_LEN];   // modification time, no newline
  int num_desc;
  char** desc;                 // num_desc texts of QFILE_DESC_LEN bytes
};

extern QFILES* Q_files;    // built by every reader's geometry pass and the case reader
extern int Num_q_files;

int free_q_files();
// Entry `index` for a reader's data file, the table growing as needed, with `nlines` zeroed
// description lines (texts of QFILE_DESC_LEN bytes); null after a report when memory runs out.
QFILES* reader_q_file(int index, int nlines);
// The entry's size and date from its file; 1, or -1 with both left empty.
int q_file_size_date(QFILES* q);
int zero_q_files(int first, int end);
int set_case_query(const char* case_path);
int load_dataset_query(int slot, int meas, const char* templ, int storage, int* counter);
