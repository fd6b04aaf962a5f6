// Arbitrary time sets, span settings and times through the step conversion, the read step, the
// cycle wrap and the composition of variable time sets. Times may be unordered, repeated or not
// numbers; every call must stay inside the arrays.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzbytes.h"
#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/errors.h"

namespace {

// fill_set draws its length modulo 13, so a set holds 0 to 12 steps and the empty set occurs too.
constexpr int MAX_FUZZ_STEPS = 12;
constexpr int FUZZ_SETS = 4;  // sets 2..5, one variable on each

struct Bytes : FuzzBytes {
  float f32() {
    uint32_t w = 0;
    // The first byte ends up in the top bits, so 3F 80 00 00 becomes 1.0; memcpy then keeps the
    // bit pattern, NaN and infinities included.
    for (int i = 0; i < 4; ++i) w = (w << 8) | u8();
    float f;
    memcpy(&f, &w, sizeof f);
    return f;
  }
  // Mostly small, readable times; now and then any bit pattern.
  float time() {
    // One first byte value in sixteen leads to raw bits; the others give eighths from -16 to
    // 15.875.
    const uint8_t k = u8();
    if (k < 16) return f32();
    return static_cast<float>(static_cast<int8_t>(u8())) / 8.0f;
  }
};

void fill_span(TSPAN& s, Bytes& b) {
  s.before_def = b.u8() % 6;
  s.between_def = b.u8() % 6;
  s.after_def = b.u8() % 6;
  // One byte feeds both tables, the outside one starting three bits higher: 0x09 sets
  // between_allowed[0] by bit 0 and outside_allowed[0] by bit 3.
  const uint8_t allowed = b.u8();
  for (int i = 0; i < TSPAN_NDEFS; ++i) {
    s.between_allowed[i] = (allowed >> i) & 1;
    s.outside_allowed[i] = (allowed >> (i + 3)) & 1;
  }
  // The whole-number choice runs from 0 to 11 whatever the set's length, so the current step may
  // lie past its last step.
  s.cur_step = b.u8() < 32 ? b.f32() : static_cast<float>(b.u8() % MAX_FUZZ_STEPS);
}

void fill_set(int id, Bytes& b, bool sorted) {
  alloc_init_tsets(id, TSET_GIVEN);
  const int n = b.u8() % (MAX_FUZZ_STEPS + 1);
  alloc_sim_times(id, n);
  TSET* ts = Tym.set[id];
  float t = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (sorted) {
      // Each increment is 0.125 to 2, so sorted times strictly increase: bytes 0 and 15 give 0.125
      // and 2.125.
      t += 0.125f * static_cast<float>(1 + b.u8() % 16);
      ts->sim_times[i] = t;
    } else {
      ts->sim_times[i] = b.time();
    }
  }
  ts->n_steps = n;
  ts->cycles = 1 + b.u8() % 4;
  ts->flags = b.u8() & 15;
  fill_span(ts->modl_span, b);
  fill_span(ts->meas_span, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  Cx_err = 0;
  // The model is global and outlives a call, so what the previous input left is released before
  // sets 0 and 1 are made again.
  vars_free();
  free_tsets(1);
  alloc_init_tsets(1, TSET_GIVEN);
  alloc_init_tsets(0, TSET_GIVEN);
  const uint8_t mode = b.u8();
  const bool sorted = mode & 1;
  // The fields share bits of mode: 0x0A gives Geom_change 5 % 3 = 2 and Mgeom_change 1.
  Geom_change = (mode >> 1) % 3;
  Mgeom_change = (mode >> 3) % 3;
  Meas_geom_name[0] = (mode & 0x20) ? 'm' : '\0';
  Meas_geom_name[1] = '\0';

  fill_set(1, b, sorted);
  fill_set(0, b, sorted);
  fill_span(Tym.modl_geom_span, b);
  fill_span(Tym.meas_geom_span, b);
  int vars[FUZZ_SETS];
  for (int k = 0; k < FUZZ_SETS; ++k) {
    fill_set(2 + k, b, sorted);
    vars[k] = vars_assign_unused(0, 1);
    if (vars[k] < 0) return 0;
    FVAR* r = Vars[vars[k]];
    r->used = 1;
    r->origin = 1u + (b.u8() % 7);
    r->type = SCALAR;
    r->modl.tset = static_cast<uint32_t>(2 + k);
    // The measured side takes the next set in a ring, so the two sides of a variable differ: k = 3
    // has set 5 for the model and set 2 for measured data.
    r->meas.tset = static_cast<uint32_t>(2 + (k + 1) % FUZZ_SETS);
  }

  for (int round = 0; round < 8 && b.n; ++round) {
    const float x = b.time();
    const int v = vars[b.u8() % FUZZ_SETS];
    const int side = b.u8() & 1;
    set_tset_times(Tym.set[side ? Tym.meas_geom_tset : Tym.modl_geom_tset], 0, side, x);
    set_tset_times(get_tset_ptr(v, side), 1, side, x);
    float step;
    time_to_step(x, v, side, &step);
    step_to_time(b.f32(), v, side);
    int whole;
    float fraction;
    get_current_tstep(v, side, &whole, &fraction);
    cycle_step(v, side, b.u8());
    // The last argument ranges from -2 to 1, so negative values are tried as well.
    undef_time_span(v, side, static_cast<int>(b.u8() % 4) - 2);
    float begin[2] = {x, b.time()};
    adjust_begtime(begin, v, 2);
  }

  const int target = vars_assign_unused(0, 1);
  if (target > 0) {
    Vars[target]->used = 1;
    Vars[target]->origin = 1;
    const int n = 1 + b.u8() % FUZZ_SETS;
    int ops[FUZZ_SETS];
    // An operand is -1 for one byte value in sixteen, and the same variable may be drawn more than
    // once.
    for (int i = 0; i < n; ++i) ops[i] = b.u8() < 16 ? -1 : vars[b.u8() % FUZZ_SETS];
    compose_var_tset(b.u8() & 1, n, ops, target);
    float times[MAX_FUZZ_STEPS];
    // At most 11 times are passed, and none at all when the byte is a multiple of 12.
    const int m = b.u8() % MAX_FUZZ_STEPS;
    for (int i = 0; i < m; ++i) times[i] = b.time();
    from_case_compose_var_tset(b.u8() & 1, m, times, target);
  }
  init_tset_spans();
  return 0;
}
