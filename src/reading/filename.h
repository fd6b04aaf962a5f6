// The data path, name resolution against it and step file-name templates ('*' run = file number).
#pragma once

constexpr int FILENAME_BUF = 255;     // names of at most 254 characters
constexpr int MAX_ASTERISKS = 10;     // ten or more '*' is an error
constexpr int MAX_NUMBER_DIGITS = 9;  // widest file number tried

extern char Data_path[FILENAME_BUF];  // "set file path" and the archive restore write it

// mode 0: copy Data_path into buf; mode 1: store buf (after ~ expansion) as Data_path.
void which_path(char* buf, int mode);
// Resolves a name in place (FILENAME_BUF bytes). A result that would not fit is reported and
// leaves the name empty, so that no other file is opened in its place.
void fix_filename_path(char* name);
// The file name of a 0-based step; the file number, -2 without '*', -1 on error.
int fix_name(const char* templ, int step, char* result, int tset, int fset);
// Expansion with a known file number; `test_files` 0 takes the first candidate untested.
int expand_name_template(const char* templ, long long number, char* result, int test_files);

// Client command "set file path".
int set_file_path();
