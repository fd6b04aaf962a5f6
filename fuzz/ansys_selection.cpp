// Selection-file parser over arbitrary text; the flags go back to their start-up values after
// every input.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "readers/ansysread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int dof[ANSYS_DOF_KINDS], scalar[ANSYS_SCALAR_KINDS], comp[ANSYS_ITEMS][ANSYS_CLASSES];
  static bool saved = false;
  if (!saved) {
    memcpy(dof, Dof_flags, sizeof dof);
    memcpy(scalar, Scalar_flags, sizeof scalar);
    memcpy(comp, Comp_flags, sizeof comp);
    saved = true;
  }
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  read_ansys_var_file(f);
  fclose(f);
  for (int v : Dof_flags)
    if (v != 0 && v != 1) __builtin_trap();
  memcpy(Dof_flags, dof, sizeof dof);
  memcpy(Scalar_flags, scalar, sizeof scalar);
  memcpy(Comp_flags, comp, sizeof comp);
  return 0;
}
