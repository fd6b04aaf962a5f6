#include "reading/measured.h"

BETWEEN_INFO Between_info = {nullptr, nullptr, nullptr};
int Between_alloc = 0;
int Meas_number_between = 0;
float Between_step = -1.0f;
int Nn_meas_left = 0;
int Nn_meas_right = 0;
int Meas_left_only = 0;
int Number_mnodes = 0;
