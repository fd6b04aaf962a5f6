// Server flags set by small client commands, and the undefined value with its copies.
#pragma once

extern int SimpleGrid;              // "simple grid"; grid clip
extern int Do_degen_check;          // "degen_hex8_check"; part download
extern int Shared_border_removal;   // "shared border removal"; border builder
extern int Better_Border;           // "better_border"; border builder
extern int Surf;                    // "nonplanar"
extern int Data_check;              // "datacheck"; element cutter
extern int SwapBytes;               // "swapbytes"; binary file input and readers
extern int Doing_fidap_entities;    // "fidap_entities"; FIDAP reader
extern int Write_both_orders;       // "both orders"; writer
extern int Write_other_order;       // "other order"; writer
extern int Toggle_debug_node_ids;   // "toggle debug node ids"
extern int Toggle_moving_shock;     // "toggle moving shock"
extern int Toggle_raw_isos;         // "toggle raw isos"
extern int Replace;                 // "abaqus shell side"; ABAQUS and ANSYS readers
extern int Attach_to_simulation;    // "attach"; never cleared
extern int Front_animate;           // "front animate on/off"; PLOT3D reader

// Undefined value and its copies; written only by set_undef_value.
extern float Undef_value;
extern double Undef_value_dbl;
extern float Undef_sclr;
extern float Undef_vctr[3];
extern float Undef_tnsr[9];   // the six symmetric components; the last three stay 0
extern const float Null_sclr;
extern const float Null_vctr[3];
extern const float Null_tnsr[9];

constexpr float DEFAULT_UNDEF_VALUE = -1.2345e-10f;

void set_undef_value(float value);

// Handlers of the flag commands: each reads its value from the link and sets its flag.
int simple_grid_comm();
int degen_hex8_check_comm();
int shared_border_removal_comm();
int better_border_comm();
int nonplanar_comm();
int datacheck_comm();
int swapbytes_comm();
int fidap_entities_comm();
int both_orders_comm();
int other_order_comm();
int toggle_debug_node_ids_comm();
int toggle_moving_shock_comm();
int toggle_raw_isos_comm();
int abaqus_shell_side_comm();
int change_undef_value_comm();
int send_undef_value_comm();
