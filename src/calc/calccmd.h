// The exchange every "compute ..." command of a derived field variable follows, parametrised by
// the command's inputs, result class, location rule, companion turning, worker and words:
//   receive n; send 1 (-1: no part array); receive the parts; receive the inputs; receive
//   has_name and the name; receive the target; send 1 when the check passes, else -1; send -1
//   when storage or the variable cannot be had; send 1 when done.
#pragma once

#include "calc/compval.h"
#include "model/part.h"
#include "model/vars.h"

inline constexpr int CALC_NAME_BUF = 256;   // received name, with its terminator
inline constexpr int CALC_MAX_INPUTS = 4;   // variable inputs of one command
inline constexpr int CALC_LIST_MAX = 6;
inline constexpr int CALC_PART_LIST_MAX = 1 << 16;  // part numbers of one request, far above any model     // entries of an input list received as one array

// The inputs of one command as received.
struct CALC_INPUTS {
  int var[CALC_MAX_INPUTS] = {-1, -1, -1, -1};  // variable numbers, in the command's order
  float fconst = 0.0f;                          // the constant that stands in for an input
  float fconst2 = 0.0f;                         // a second constant, for commands that take one
  int code = 0;                                 // a function code received before the part list
  float freestream[4] = {};                     // free-stream values of the flow functions
  int list[CALC_LIST_MAX] = {-1, -1, -1, -1, -1, -1};  // an input list; entries not sent stay -1
  int form = 0;                                 // what the check chose, for the worker and words
  // The inputs the check accepted (naccepted -1: those of the roles); they give a new result its
  // location (the smallest code, earlier on a tie), undefined flag and time set.
  int accepted[CALC_LIST_MAX] = {};
  int naccepted = -1;
  bool refused = false;  // the inputs as received are refused at the check (e.g. a list too long)
};

// How an input variable is checked and used.
enum CalcInputRole : int {
  CI_NONE = 0,      // unused position
  CI_REQUIRED = 1,  // a variable in use and active
  CI_OPTIONAL = 2,  // negative: the constant stands in; else a variable in use and active
  CI_LOOSE = 3,     // never refused; takes part in the result's setup only when in use and active
};

struct CALC_COMMAND {
  const char* func;                       // handler name in reports
  int kind;                               // ncv_kind of the definition
  int result_class;                       // NCLASS_SCALAR, NCLASS_VECTOR or NCLASS_TENSOR
  int roles[CALC_MAX_INPUTS];             // CalcInputRole of each input
  bool has_const;                         // a float follows the int inputs
  bool turns_companion;                   // a companion target becomes computed and is computed
  bool composes_tset;                     // the time set is composed from the inputs (else copied)
  bool (*refused_early)(const CALC_INPUTS&);  // refusal right after the target, before the check
  void (*work)(const CALC_INPUTS&, int v, PART* part);
  void (*store)(NCV_DEF* def, const CALC_INPUTS&);
  // Reads the inputs in the command's own wire order, in place of the ints then the constant.
  void (*read_inputs)(CALC_INPUTS&) = nullptr;
  // A worker whose failure (true) ends the command with -1 before the definition is stored.
  bool (*work_fails)(const CALC_INPUTS&, int v, PART* part) = nullptr;
  // The command sends no reply after its check (it has nothing to check).
  bool no_check_reply = false;
  // Sets a new result variable's location, undefined flag and time set in place of the inputs'.
  void (*setup)(const CALC_INPUTS&, FVAR* result) = nullptr;
  // The result class taken from the inputs, in place of result_class.
  int (*class_of)(const CALC_INPUTS&) = nullptr;
  // The check of the inputs beside the roles' (true: passes), with the target as received; it
  // may record the form and the accepted inputs.
  bool (*check)(CALC_INPUTS&, int target) = nullptr;
  // A new result is a complex variable (imaginary storage beside the real one).
  bool complex_result = false;
  // The target is received before has_name and the name.
  bool target_first = false;
};

// Receives an input list of at most cap entries into in.list; a longer one is drained and the
// inputs are refused.
void calc_read_list(CALC_INPUTS& in, int cap);
// A variable slot in use and active.
bool calc_in_use_and_active(int v);

// Runs the whole exchange; returns the result of the last send.
int run_calc_command(const CALC_COMMAND& cmd);

// The storage record of variable v on the part in slot, or null.
PVAR* calc_storage(int slot, int v);
// Sets the scratch part's storage entry of v to none (the storage is not released).
void check_phantom_part(int v);
// Keeps only the parts that carry 2D elements (a structured part: quad cells), in order.
void cull_non_2d_from_plist(int* count, int* ids);

// Vector and speed commands.
int compute_speed();
int compute_velocity();
int compute_norm_vector();
int compute_merge();
int compute_rcyl();
// Gradient, divergence and element normals.
int compute_gradient();
int compute_divergence();
int compute_part_normal();
// "compute offset var": the source (its record existing and active), the distance.
int compute_offset_variable();
// Curl commands.
int compute_curl();
int compute_vorticity();
int compute_fluidshear();
int compute_max_fluid_shear();
// "compute plot3d scalar": the function code, then the pattern with the flow inputs.
int compute_plot3d_scalar_function();
// Tensor commands: the input list is a tensor or six component scalars (von Mises, Tresca,
// determinant), six component scalars (tensor), a tensor with row and column (component) or with
// an eigenvalue number 1 to 3 (eigenvalue, eigenvector).
int compute_von_mises();
int compute_tresca();
int compute_determinant();
int compute_tensor();
int compute_tensor_component();
int compute_eigenvalue();
int compute_eigenvector();
// Complex commands: a complex source (the real-part and imaginary-part variables and the
// frequency for "compute complex", the source and a phase angle in degrees for the transient
// response); the result's class is the source's.
int compute_complex_modulus();
int compute_complex_argument();
int compute_complex();
int compute_complex_real();
int compute_complex_imag();
int compute_complex_conjugate();
int compute_complex_transient_response();
// Gas-dynamics commands: density and ratio of specific heats as variables or constants.
int compute_kinenergy();
int compute_pressure();
int compute_temp();
int compute_tpressure();
// PLOT3D standard-function placeholders: 1 when more than two in-use variables match (a scalar
// of the first or second name, any scalar when the first is "constant_value", a vector of the
// third or fourth name; a null name matches nothing), else 0.
int plot3d_extended_funcs_avail(const char* first, const char* second, const char* third, const char* fourth);
int plot3d_extended_funcs_avail_comm();
int extend_variable_list_plot3d_funcs();
int remove_extended_plot3d_funcs_variables();
