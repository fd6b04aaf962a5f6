// Record layer of the reader of ABAQUS results files (data format 8), and the element-type names.
//
// A results file is ASCII text or binary. ASCII: records begin with "*I" and hold fields without
// separators ("I" width digits, "D" 22-character reals with a D exponent, "A" 8-character texts);
// line breaks carry no meaning. Binary: Fortran-style blocks of 4096 data bytes framed by 4-byte
// markers; the data of all blocks form one stream of 8-byte words, addressed by data offsets. A
// record is a length word, a key word and length - 2 data words. Every other part of the reader
// reads the file only through next_abaqus_record / get_abaqus_record_data / seek_abaqus_record.
//
// In binary form a caller that gets -1 must end its pass: a record whose length word is broken is
// not skipped, so reading on would see it again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readers/byteword.h"

inline constexpr int ABAQUS_ASCII = 0;
inline constexpr int ABAQUS_BINARY = 2;
inline constexpr int ABAQUS_BLOCK_BYTES = 4096;       // data bytes of one binary block
inline constexpr int ABAQUS_BLOCK_FILE_BYTES = 4104;  // with both markers
inline constexpr int ABAQUS_MAX_WORDS = 512;          // data words of one record, and list entries
inline constexpr int ABAQUS_WINDOW = 5000;            // ASCII characters held at a time
inline constexpr int ABAQUS_REFILL_AT = 500;          // refill when this few characters remain
inline constexpr int ABAQUS_KEEP_BEHIND = 3;          // characters kept before the position on a refill
inline constexpr int ABAQUS_RECORD_CHARS = 4998;      // text of one ASCII record
inline constexpr int ABAQUS_TEXT_LEN = 9;             // 8 characters and the NUL
inline constexpr int ABAQUS_END_INCREMENT = 2001;

// Results of next_abaqus_record.
inline constexpr int ABAQUS_EOF = -11;
inline constexpr int ABAQUS_MALFORMED = -1;
inline constexpr int ABAQUS_BLOCK_FAILED = -99;

struct ABAQUS_RECORD_TEXT {
  char text[ABAQUS_RECORD_CHARS + 1];
  int len;
  int parse;  // position of the decode within text
};

// Field texts of the ASCII form, decoded in isolation: the integer digits after the two width
// characters (blanks, then an optional sign) and the 22 characters of a real (Fortran "D" exponent).
// The _general forms take the slow, fully general route the quick ones fall back to.
bool abaqus_int_text(const char* b, const char* e, int32_t* value);
bool abaqus_int_text_general(const char* b, const char* e, int32_t* value);
// A field of 1 to 8 digits only, ending at e; the eight characters before e must be readable.
// False for any other text (blanks, signs), which abaqus_int_text then judges.
bool abaqus_int_digits(const char* e, int width, int32_t* value);
bool abaqus_real_text(const char* f, double* value);
bool abaqus_real_text_general(const char* f, double* value);
// The written reals' digits gathered by the processor's wider instructions when it has them (the
// default), or by the plain ones when wanted is false; the same values either way. True when the
// wider ones are taken.
bool abaqus_wide_digits(bool wanted);

// Reader state of the open results file (one dataset at a time).
extern FILE* Abaqus_file;
extern int Abaqus_form;
extern int Abaqus_buf_loaded;
extern int Abaqus_buf_pos;
extern int64_t Abaqus_buf_start;
extern int Abaqus_seek_pending;
extern int Abaqus_last_key;
extern int Abaqus_rec_key;
extern int Abaqus_rec_nwords;

// Opens a results file and detects its form ("==> ASCII format" / "==> BINARY format" on standard
// output); 0, or 2 when it cannot be opened. Any earlier file is closed.
int open_abaqus_file(const char* path);
// The same on a file already open for reading (taken over; closed by close_abaqus_file).
void open_abaqus_stream(FILE* file);
void close_abaqus_file();
void rewind_abaqus_file();

int read_abaqus_block();
void fill_abaqus_window();
// 1 with the record's key and position; ABAQUS_EOF, ABAQUS_MALFORMED or ABAQUS_BLOCK_FAILED.
int next_abaqus_record(int* key, int64_t* position);
// Decodes the fields of the record last read into the three lists (ABAQUS_MAX_WORDS entries
// each); 1, or -1 for an ASCII record that is malformed, has no fields or overflows a list.
int get_abaqus_record_data(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                           char (*texts)[ABAQUS_TEXT_LEN]);
// Moves the file to a stored position (binary: a data offset); the result of the seek.
int seek_abaqus_record(FILE* file, int64_t position, int origin, int form);
// Binary form only: when the next record lies whole in the loaded block, has the key and at
// least min_words data words, it is read as next_abaqus_record reads it and its data words are
// given in place (in the file's byte order; see abaqus_word_int / abaqus_word_real). Null, with
// nothing read, for any other record and in ASCII form.
const unsigned char* abaqus_next_in_block(int key, int min_words);
// The same for a run of such records: up to max of them, their data words in words[]; the count.
int abaqus_run_in_block(int key, int min_words, const unsigned char** words, int max);
// The same run as one span: the records lie one after another, stride bytes apart, the first
// one's data words at *first; the count (0 sets neither).
int abaqus_run_span(int key, int min_words, int max, const unsigned char** first, int* stride);
inline int32_t abaqus_word_int(const unsigned char* w, bool swap) { return byteword_int(w, swap); }
inline double abaqus_word_real(const unsigned char* w, bool swap) { return byteword_real(w, swap); }
int64_t abaqus_data_offset(int64_t file_offset);
int64_t abaqus_file_offset(int64_t data_offset);
// The current position: where the next record read begins looking.
inline int64_t abaqus_position() { return Abaqus_buf_start + Abaqus_buf_pos; }

// Element-type code (0..14) of an ABAQUS element type name, by its prefix; -1 (with a message)
// for a type the server does not take.
int abaqus_element_type(int element_id, const char* name);

// ---- Model reading ("read geom" of data format 8) ----

inline constexpr int ABAQUS_MAX_SETS = 5000;       // set table slots; 4999 are read
inline constexpr int ABAQUS_SET_NAME_LEN = 11;     // 10 characters and the NUL
inline constexpr int ABAQUS_SET_GROW = 500;        // member list growth of the listing
inline constexpr int ABAQUS_DAT_LINE = 133;        // characters of a printed-output line
inline constexpr float ABAQUS_SET_RECORDS_RELEASE = 5.59f;  // from here sets are in the results file
inline constexpr int ABAQUS_DESC_LINES = 4;

extern char Abaqus_fil_path[];
extern float Abaqus_version;
extern char Abaqus_dat_name[];
extern char Abaqus_dat_path[];
extern FILE* Abaqus_dat_file;
extern int Abaqus_use_sets;
extern int Abaqus_max_elemid;
extern int Abaqus_num_sets;
extern char Abaqus_set_names[ABAQUS_MAX_SETS][ABAQUS_SET_NAME_LEN];
extern int Abaqus_set_count[ABAQUS_MAX_SETS];
extern int Abaqus_set_size[ABAQUS_MAX_SETS];
// Member element ids of set s: Abaqus_set_count[s] of them.
const int32_t* abaqus_set_members(int s);

// Geometry hook: reads the model and builds every part at once. 0; 2 the file cannot be opened;
// 7 bad data; 1 memory; 5 no nodes or elements, or a node id without a node.
int read_abaqus(const char* name, int first);
int count_abaqus_model(int* nodes, int* elements);
int build_abaqus_model();
int read_dat_element_sets();
int read_fil_element_sets();
int get_single_geometry();
int get_multiple_geometry();
// Empties the set table.
void clear_abaqus_sets();

// Node positions by node label as hash table 2 holds them after a model build. While that table
// has not changed since the build, a direct table of the build answers in its place; take a
// lookup afresh after anything that can change the hash table.
struct AbaqusNodeLookup {
  const int32_t* direct = nullptr;   // position by label, 0 none; null: ask the hash table
  size_t size = 0;
  bool find(int32_t label, int* pos) const {
    if (!direct) return hash_lookup(label, pos);
    if (label < 1 || static_cast<size_t>(label) >= size || direct[label] == 0) return false;
    *pos = direct[label];
    return true;
  }
  static bool hash_lookup(int32_t label, int* pos);
};
AbaqusNodeLookup abaqus_node_lookup();

// The decoded fields of the record last read.
struct AbaqusDecode {
  int ni = 0, nr = 0, nt = 0;
  int32_t ints[ABAQUS_MAX_WORDS];
  double reals[ABAQUS_MAX_WORDS];
  char texts[ABAQUS_MAX_WORDS][ABAQUS_TEXT_LEN];
  bool run() { return get_abaqus_record_data(&ni, &nr, &nt, ints, reals, texts) == 1; }
};

// ---- Results: increments as time steps, variables and their values ----

struct FVIN;

inline constexpr int ABAQUS_SEEN_FLAGS = 100;
inline constexpr int ABAQUS_MAX_MODES = 70;      // eigen modes the flag table has room for
inline constexpr int ABAQUS_STEP_GROW = 200;     // time steps added at a time

// Where each step's increment data begins (the position after its increment-start record).
extern int64_t* Times_offsets;
extern int Times_offsets_count;
extern int Abaqus_var_seen[ABAQUS_SEEN_FLAGS];
extern int Abaqus_contact_out;
extern int Abaqus_contact_ncomp;
extern int Abaqus_mode_count;
extern int64_t Abaqus_mode_stride;
extern int64_t Abaqus_mode_disp_offset;

// Results scan of "read result": 0, -10 time storage or times out of order, -1 time constant.
int readabaqus_resu(const char* name);
// Reads on to the next record of the key: 1 found (decoded into the lists when decode is 1), 0 none.
int find_abaqus_record(int key, int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                       char (*texts)[ABAQUS_TEXT_LEN], int decode, int64_t* position);
// Registers the variables of the rest of an increment: 1, or -1 when a registration failed.
int register_abaqus_variables(int warned, int64_t* increment_length, int* single_increment, int64_t start);

int prepabaqus_fvar(int var, FVIN* info, int* all_comps);
int readabaqus_scal(const char* key, float* values, char* desc, int step, float frac);
int readabaqus_vect(const char* key, float* values, char* desc, int step, float frac);
int readabaqus_scalperelem(int var, const char* key, char* desc, int step, float frac);
int readabaqus_vectperelem(int var, const char* key, char* desc, int step, float frac);
// One value at a node label and a step (queries over time, calculator operands at a step).
float get_abaqus_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file);
// The archive section "abaqusread_data": mode 0 writes, 2 reads; 1 or -1.
int abaqusread_bkup(FILE* file, int mode);
