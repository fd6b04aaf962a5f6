// Variable table: one FVAR record per variable slot, the summary Vsum with the per-class lists of
// active slots, the file information FVIN of each model and measured section, and the per-step
// value lists of constants. Everything here is made, grown and released on the main thread only.
#pragma once

#include <cstdint>

#include "model/elemtables.h"

// Variable type codes.
constexpr int CONSTANT = -1;
constexpr int SCALAR = 0;
constexpr int VECTOR = 1;
constexpr int TENSOR = 4;

// Location codes (vref, and OR-ed in a storage's vloc).
constexpr int PER_CASE = 0;   // constants only
constexpr int PER_ELEM = 1;
constexpr int PER_ENOD = 2;
constexpr int PER_NODE = 4;

// Origin bits.
constexpr int VORIG_COMPUTED = 1;
constexpr int VORIG_MODEL = 2;
constexpr int VORIG_MEASURED = 4;
constexpr int VORIG_FIELD = 8;
constexpr int VORIG_COMPANION = 16;

constexpr int MAX_MAXVARS = 300;     // highest variable slot a case may use
constexpr int VARS_GROW = 10;        // the table and everything indexed by slot grow by at least this
constexpr int Vfindex = 0;           // slot of the field variable
constexpr int VAR_NAME_LEN = 80;     // 79 characters and the NUL
constexpr int VFIN_FNAME_LEN = 256;  // 255 characters and the NUL

constexpr const char* FIELD_VAR_NAME = "Field Variable";
constexpr const char* TIME_CONST_NAME = "Analysis_Time";
constexpr int TIME_CONST_PREFIX = 13;   // a name counts as the time constant on these characters

// Bits of FVIN.vf_flags.
constexpr uint32_t VF_PER_STEP = 1u;    // constant values are per step, in vc_lis
constexpr uint32_t VF_PREPARED = 2u;    // step and section offsets are known

// Per-step value list of a constant; never shrinks.
struct FLIS {
  int32_t nalloc;   // floats allocated
  int32_t n;        // floats in use
  float* a;
};

// Per element slot (types 0..15, 16 the per-node section), one array with an entry per step; the
// entry count each array was made with stands beside it, so clearing and growing stay in bounds.
template <class T>
struct ETYP_STEPS {
  T* a[DEFINED_TYPES1];
  int32_t n[DEFINED_TYPES1];
};

// What one part of the file gives.
struct VFLPART {
  int32_t fpart;                       // the part's number in the file
  int32_t found;                       // 1 when the model has a part with that number
  ETYP_STEPS<int32_t>* deloff;         // byte offset of the section from the step's begin offset
  ETYP_STEPS<int32_t>* any_fundef;     // 1 when the section gives an undefined-value marker
  ETYP_STEPS<float>* fundef_val;       // that marker
  ETYP_STEPS<int32_t>* n_partials;     // partial elements the section lists
};

// Where one part (real or imaginary) of one section of a variable is read from.
struct FVIN {
  FLIS* vc_lis;               // per-step constant values, null until first stored
  float vc_val;               // the constant's value (of the current step once loaded)
  char fname[VFIN_FNAME_LEN];
  int32_t* vf_begoff;         // per step: where the step's data begins in the file
  uint32_t vf_flags;          // VF_PER_STEP, VF_PREPARED
  uint32_t vf_nlparts;        // filled entries of vf_lparts
  VFLPART* vf_lparts;
  int32_t vf_nbegoff;         // entries vf_begoff was made with
  uint32_t vf_alparts;        // entries vf_lparts was made with
};

// The record a reader passes for the imaginary part of a complex variable.
struct FCPX {
  char fname[VFIN_FNAME_LEN];
  int32_t unused;
  int32_t count;       // per-step values of a constant
  float* values;
  float freq;
};

// One section (model or measured data) of a variable.
struct FSECT {
  uint32_t tset : 9;     // time-set id
  uint32_t fset : 9;     // file-set id
  uint32_t r_info : 1;   // real file information set up
  uint32_t i_info : 1;   // imaginary file information set up: complex in this section
  uint32_t : 12;
  float freq;            // frequency of a complex variable
  FVIN* r;
  FVIN* i;
};

struct FVAR {
  uint32_t used : 1;
  uint32_t active : 1;
  uint32_t origin : 6;    // VORIG_* bits
  uint32_t vref : 4;      // location code
  uint32_t partial : 1;   // the variable's file gives partial element values
  uint32_t : 19;
  int32_t type;
  int32_t ncomp;          // tensor components that mean something: 6 symmetric, 9 asymmetric
  int32_t cmplx_kind;     // companion of a complex variable: 1 modulus, 2 argument
  int32_t parent;         // companion: slot of the variable it belongs to
  int32_t undef;          // nonzero when some part may hold undefined values
  char name[VAR_NAME_LEN];
  FSECT modl;
  FSECT meas;
};

struct VSUM {
  int32_t alloc;      // entries in Vars and in the four lists
  int32_t highest;    // highest slot handed out
  int32_t numfilcon, numcmpcon, numactcon, numliscon;
  int32_t* conlis;
  int32_t numfilsca, numcmpsca, numextsca, numactsca, numlissca;
  int32_t* scalis;
  int32_t numfilvec, numcmpvec, numextvec, numactvec, numlisvec;
  int32_t* veclis;
  int32_t numfilten, numcmpten, numextten, numactten, numlisten;
  int32_t* tenlis;
  int32_t maxfilvar;  // highest slot of a model-file variable, -1 until the file sets are laid out
  int32_t maxmeavar;  // the same for the measured files
};

extern FVAR** Vars;   // Vsum.alloc entries; every slot 1..highest holds a record
extern VSUM Vsum;

// Table, slots and lists.
int vars_assign_unused(int complex, int measured);
int vars_alloc_slot(int vindx, int reset);
int alloc_vars_related_ptrs(int vindx);
int alloc_init_fvar(int vindx, int reset);
int vars_cinch_into_lists(int directive);
int vars_add_time_const();
int vars_merge_field(int type, int vref, const FCPX* cpx);
int alloc_transient_const_lis(FVIN* info);
int alloc_assign_const_var_lis(int unused, int count, const float* values, FVIN* info);
void vars_free_one(int vindx);
void vars_free_all();
void vars_free();

// File variables and their file information.
int vars_merge_file(int type, const char* name, int origin, int vref, int tset, int fset, const char* fname,
                    int unused, int count, const float* values, const FCPX* cpx, int cmplx_kind, int parent,
                    int ncomp);
int vars_info_alloc_init(int vindx, int complex, int measured, int reset);
int vinfo_alloc_init(FVIN** info, int tset);
void vinfo_free(FVIN** info);
void deact_all_var_info_ptr_flags(int vindx);
// Make vf_lparts (Numparts_available entries) or vf_begoff (a step count of the section's time
// set); an existing array that is shorter than now needed is grown, keeping its entries.
int calloc_vf_lparts(FVIN* info);
int calloc_vf_begoff(int vindx, int measured, FVIN* info);
// Make (or grow, keeping the values) one element slot's per-step array of a VFLPART table.
int calloc_long_etyp_by_nsteps(ETYP_STEPS<int32_t>** table, int etyp, int nsteps);
int calloc_int_etyp_by_nsteps(ETYP_STEPS<int32_t>** table, int etyp, int nsteps);
int calloc_float_etyp_by_nsteps(ETYP_STEPS<float>** table, int etyp, int nsteps);

// The record of a slot, or null when the slot is out of the table or holds none.
inline FVAR* vars_record(int vindx) {
  if (!Vars || vindx < 0 || vindx >= Vsum.alloc) return nullptr;
  return Vars[vindx];
}
