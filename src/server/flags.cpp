/*
 * Keeps process-wide switches as plain globals, together with the handlers that change them on
 * client commands. Most handlers take one int from Isockt through read_flag_value and return 0
 * even when the read fails, which leaves the flag at 0. The undefined value is handled more
 * strictly: a failed read returns -1 and changes nothing, and a good one updates all copies
 * together through set_undef_value.
 */
#include "server/flags.h"

#include <cstdio>

#include "server/ccp.h"
#include "server/server.h"

int SimpleGrid = 0;
int Do_degen_check = 0;
int Shared_border_removal = 1;
int Better_Border = 0;
int Surf = 0;
int Data_check = 0;
int SwapBytes = 1;
int Doing_fidap_entities = 1;
int Write_both_orders = 0;
int Write_other_order = 0;
int Toggle_debug_node_ids = 0;
int Toggle_moving_shock = 0;
int Toggle_raw_isos = 0;
int Replace = 0;
int Attach_to_simulation = 0;
int Front_animate = 0;

float Undef_value = DEFAULT_UNDEF_VALUE;
double Undef_value_dbl = DEFAULT_UNDEF_VALUE;
float Undef_sclr = DEFAULT_UNDEF_VALUE;
float Undef_vctr[3] = {DEFAULT_UNDEF_VALUE, DEFAULT_UNDEF_VALUE, DEFAULT_UNDEF_VALUE};
float Undef_tnsr[9] = {DEFAULT_UNDEF_VALUE, DEFAULT_UNDEF_VALUE, DEFAULT_UNDEF_VALUE,
                       DEFAULT_UNDEF_VALUE, DEFAULT_UNDEF_VALUE, DEFAULT_UNDEF_VALUE, 0, 0, 0};
const float Null_sclr = 0.0f;
const float Null_vctr[3] = {0, 0, 0};
const float Null_tnsr[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

void set_undef_value(float value) {
  Undef_value = value;
  // Widening the float keeps this copy exactly equal to Undef_value; a decimal parsed directly as
  // double could compare unequal.
  Undef_value_dbl = static_cast<double>(value);
  Undef_sclr = value;
  for (float& v : Undef_vctr) v = value;
  for (int i = 0; i < 6; ++i) Undef_tnsr[i] = value;
}

// Reads the one int every flag command carries; 0 when the read failed.
static int read_flag_value() {
  int v = 0;
  if (ccrint(Isockt, 1, &v) != 0) v = 0;
  return v;
}

// Only an exact 1 switches this on, so 2 or -1 gives 0; handlers without this test store the
// number as received.
int simple_grid_comm() { SimpleGrid = read_flag_value() == 1 ? 1 : 0; return 0; }
int degen_hex8_check_comm() { Do_degen_check = read_flag_value(); return 0; }
int shared_border_removal_comm() { Shared_border_removal = read_flag_value(); return 0; }
int better_border_comm() { Better_Border = read_flag_value(); return 0; }
int nonplanar_comm() { Surf = read_flag_value(); return 0; }
int datacheck_comm() { Data_check = read_flag_value(); return 0; }
int swapbytes_comm() { SwapBytes = read_flag_value() == 1 ? 1 : 0; return 0; }
int fidap_entities_comm() { Doing_fidap_entities = read_flag_value() == 1 ? 1 : 0; return 0; }
int both_orders_comm() { Write_both_orders = read_flag_value(); return 0; }
int other_order_comm() { Write_other_order = read_flag_value(); return 0; }

// The three debug toggles announce their new state on standard output.
static void set_toggle(int* flag, const char* on_text, const char* off_text) {
  *flag = read_flag_value();
  // Any nonzero value is announced as ON, and a failed read as OFF.
  fputs(*flag != 0 ? on_text : off_text, stdout);
  // Flushing shows the line at once even when standard output is buffered.
  fflush(stdout);
}

int toggle_debug_node_ids_comm() {
  set_toggle(&Toggle_debug_node_ids, "D> Toggle_debug_node_ids = ON\n", "D> Toggle_debug_node_ids = OFF\n");
  return 0;
}
int toggle_moving_shock_comm() {
  set_toggle(&Toggle_moving_shock, "D> Toggle moving shock = ON\n", "D> Toggle moving shock = OFF\n");
  return 0;
}
int toggle_raw_isos_comm() {
  set_toggle(&Toggle_raw_isos, "D> Toggle_raw_isos = ON\n", "D> Toggle_raw_isos = OFF\n");
  return 0;
}

int abaqus_shell_side_comm() {
  // Takes no value from the link: each call flips the flag, so two calls restore 0 or 1.
  Replace = Replace == 0 ? 1 : 0;
  return 0;
}

int change_undef_value_comm() {
  float v = 0.0f;
  if (ccrflt(Isockt, 1, &v) != 0) return -1;
  set_undef_value(v);
  return 0;
}

// Sends the float copy and passes the result of the send on to the caller.
int send_undef_value_comm() { return ccsflt(Isockt, Undef_value); }
