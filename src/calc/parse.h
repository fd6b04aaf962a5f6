// Math expressions: the compiler that rewrites a client formula into register instructions and
// operands, the records that keep a compiled expression per derived variable, the evaluator that
// runs the instructions over the registers, and the "compute_math" command.
//
// Compilation is text rewriting in place over bounded buffers: names become 4-character tokens
// ("#003" scalar 3), step operands step-table tokens ("C000"), every operand a 3-digit register,
// and groups are reduced one instruction at a time until the text is the result register alone.
// Evaluation runs the instruction list per node or element (and per component of a vector) over
// blocks of nodes: each instruction sweeps the whole block before the next one, which gives the
// same values and flags as running the list node by node, at a fraction of the dispatch cost.
// Everything runs on the command thread over one static set of working tables.
#pragma once

#include <cstddef>
#include <cstdint>

struct PART;
struct PVAR;

constexpr int MATH_MAX_INSTR = 100;      // instructions of one expression
constexpr int MATH_MAX_OPERAND = 100;    // operands of one expression
constexpr int MATH_MAX_REGS = 300;       // registers (three digits each)
constexpr int MATH_MAX_RECORDS = 300;    // entries of How_NCV_math
constexpr int MATH_STEP_ENTRIES = 300;   // entries of one step table
constexpr int MATH_STEP_TABLES = 4;      // scalar, vector, constant, coordinates
constexpr int MATH_TEXT_LEN = 80;        // final text of a record, with its terminator
constexpr int MATH_EXPR_MAX = 251;       // expression characters, also after the name rewriting
constexpr int MATH_EXPR_CAP = MATH_EXPR_MAX + 1;  // expression buffer with its terminator
constexpr int MATH_NAME_MAX = 79;        // result name characters
// Compile buffer: operand scanning may grow a 1-character number into a 3-digit register, so
// the compiled text needs room for 2 more characters per operand.
constexpr int MATH_WORK_CAP = MATH_EXPR_CAP + 2 * MATH_MAX_OPERAND + 1;

// Step tables: row 0 the variable, row 1 the step, row 2 the value-at-step slot.
enum MathStepTable : int { MSTEP_SCALAR = 0, MSTEP_VECTOR = 1, MSTEP_CONSTANT = 2, MSTEP_COORDS = 3 };

// Opcodes.
enum MathOpcode : int32_t {
  MOP_SQRT = 0, MOP_SIN = 1, MOP_COS = 2, MOP_TAN = 3, MOP_ASIN = 4, MOP_ACOS = 5, MOP_ATAN = 6,
  MOP_ABS = 7, MOP_POWER = 8, MOP_MULTIPLY = 9, MOP_DIVIDE = 10, MOP_ADD = 11, MOP_SUBTRACT = 12,
  MOP_CROSS = 15, MOP_DOT = 16, MOP_RMS = 17, MOP_EXP = 18, MOP_LOG = 19, MOP_LOG10 = 20,
};

// Operand kinds.
enum MathOperandKind : int32_t {
  MKIND_SCALAR = 0, MKIND_VECTOR = 1, MKIND_COORDS = 2,
  MKIND_SCALAR_STEP = 10, MKIND_VECTOR_STEP = 11, MKIND_COORDS_STEP = 12,
  MKIND_CONSTANT = -1, MKIND_CONSTANT_STEP = -11, MKIND_NUMBER = -2,
};

// One instruction: 20 bytes in the archive.
struct MATH_INSTR {
  int32_t nops;     // 1 or 2
  int32_t op1;      // first operand register
  int32_t op2;      // second operand register, 0 for one operand
  int32_t opcode;
  int32_t result;   // result register
};
constexpr size_t MATH_INSTR_IMAGE_BYTES = 20;

// One operand: 28 bytes in the archive.
struct MATH_OPERAND {
  int32_t cls;      // -1 constant, 0 scalar, 1 vector
  int32_t kind;     // MathOperandKind
  int32_t var;      // variable (0, 1, -1), step-table entry (10, 11, -11), 0 otherwise
  int32_t label;    // node or element label, 0 none
  int32_t comp;     // component 0, 1, 2
  float number;     // value of a number
  int32_t reg;      // register holding the value
};
constexpr size_t MATH_OPERAND_IMAGE_BYTES = 28;

// A compiled expression kept for a derived variable; 15324 bytes in the archive.
struct NCV_MATH {
  char text[MATH_TEXT_LEN];
  int32_t result_reg;
  int32_t result_class;   // -1 constant, 0 scalar, 1 vector
  int32_t result_loc;     // 4 per node, 1 per element, 2 per element node
  int32_t result_var;
  int32_t ninstr;
  int32_t noperand;
  int32_t time_indep;     // 1 when every operand is a number or taken at a fixed step
  MATH_INSTR* instr[MATH_MAX_INSTR];
  MATH_OPERAND* operand[MATH_MAX_OPERAND];
  int32_t step[MATH_STEP_TABLES][3][MATH_STEP_ENTRIES];  // scalar, vector, constant, coordinates
  int32_t nstep[MATH_STEP_TABLES];
};
constexpr size_t NCV_MATH_IMAGE_BYTES = 15324;

// Records by slot; written by "compute_math", freed by the variable-delete commands.
extern NCV_MATH* How_NCV_math[MATH_MAX_RECORDS];

// Working state: the expression being compiled or the one loaded for evaluation.
extern MATH_INSTR* Math_instruct_tbl[MATH_MAX_INSTR];
extern int Math_instruct_num;
extern MATH_OPERAND* Math_operand_tbl[MATH_MAX_OPERAND];
extern int Math_operand_num;
extern int Math_register_num;   // next register to hand out
extern int Math_step_tbl[MATH_STEP_TABLES][3][MATH_STEP_ENTRIES];
extern int Math_step_num[MATH_STEP_TABLES];

// Evaluator state (written by the evaluator, cleared by its callers).
extern float Math_registers[MATH_MAX_REGS];
extern int Math_register_var[MATH_MAX_REGS];  // variable of the operand in each register, 0 coordinates
extern int NCV_error_occured;                 // an undefined value occurred (defined by the server core)

// Status of change_variable_name_to_number when the rewritten text would not fit its buffer.
constexpr int MATH_TEXT_TOO_LONG = -2;

// Compiler stages, in the order "compute_math" runs them. `text` holds MATH_EXPR_CAP bytes
// unless said otherwise.
int change_variable_name_to_number(char* text, int* location, int* nsrc, int* srclist);
void strip_blanks_commas(char* text);
void lower_function_names(char* text);
int check_expression_syntax(const char* text, int* label_flag);
int rewrite_step_operands(char* text);
// 0, or -1 when step entries exist and their value-at-step slots could not be set up.
int setup_step_slots();
void strip_outer_parens(char* text);
// `text` holds `cap` bytes (MATH_WORK_CAP for a full expression).
int scan_operands(char* text, int cap, int* status);
int find_innermost_group(const char* text, int* start, int* end, char* group, int cap);
int compile_group(char* group, int* result_class);
// The whole group compilation over a scanned text: the compile status, with the result class and
// register.
int compile_expression(char* text, int* result_class, int* result_reg);
// Resets the working counts and pointers (the records they pointed to belong to their owner).
void math_reset_working_state();
// Frees the records the working tables point to that no kept record owns, and resets them.
void math_free_working_records();

// The slot of a record: v = -1 the first empty slot; else the first record of that class and
// variable; -1 none.
int find_math_function_slot(int cls, int v);
// Frees a record with its instructions and operands and empties the slot.
void free_math_function_slot(int slot);
// Readers of a stored record for the dependency closure and the re-evaluators: the operand
// count (0 without a record); 1 with operand k's kind and variable word, else 0; the record's
// time_indep and result_loc (-1 without a record).
int math_operand_count(int slot);
int math_operand_kind_var(int slot, int k, int* kind, int* var);
int math_time_indep(int slot);
int math_result_loc(int slot);

// Evaluator.
int load_up_existing_equation(int slot, int* result_reg, int* cls);
float compute_math_no_part(int ignored, int result_reg, int* status);
// 0; the result goes into v's storage on the part in `slot`.
int compute_math_one_part(int slot, int cls, int result_reg, int v, int location, int* status);
int execute_instructs(int slot, int index, int component, int element_type, int location);
void load_operands_at(int slot, int index, int component, int element_type, int location);
int load_constant_operands(int n, const int* client_part_ids);

// Entry points to the recompute order's expression rows (kind 22; cls 0, 1, 4 or -1), defined
// beside them. math_keeps_values is 1 when the preparation must keep (not clear) v's values: a
// time-independent expression under flag 0. re_compute_math evaluates the expression of v; 1 when
// it computed or kept the values, -1 when no record exists.
int math_keeps_values(int cls, int v, int flag);
int re_compute_math(int cls, int v, int flag);
// Test hook: off runs every per-node part through the node-by-node pass.
void math_set_block_pass(bool on);

// "compute_math".
int compute_equation();

// Archive images, native byte order; pointer words are written as 0 and not read back.
void ncv_math_image_write(const NCV_MATH* rec, uint8_t out[NCV_MATH_IMAGE_BYTES]);
void ncv_math_image_read(const uint8_t in[NCV_MATH_IMAGE_BYTES], NCV_MATH* rec);
void math_instr_image_write(const MATH_INSTR* in, uint8_t out[MATH_INSTR_IMAGE_BYTES]);
void math_instr_image_read(const uint8_t in[MATH_INSTR_IMAGE_BYTES], MATH_INSTR* out);
void math_operand_image_write(const MATH_OPERAND* in, uint8_t out[MATH_OPERAND_IMAGE_BYTES]);
void math_operand_image_read(const uint8_t in[MATH_OPERAND_IMAGE_BYTES], MATH_OPERAND* out);
