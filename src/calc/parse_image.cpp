// Archive images of the compiled-expression records: NCV_MATH (15324 bytes), MATH_INSTR (20) and
// MATH_OPERAND (28), field by field in native byte order. Pointer words are written as 0; a
// restore gives the record pointers to its own restored instructions and operands.
#include <cstring>

#include "calc/parse.h"

namespace {

class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void i32(int32_t v) { put(&v, 4); }
  void f32(float v) { put(&v, 4); }
  void zero_word() { i32(0); }
  void bytes(const void* p, size_t n) { put(p, n); }

 private:
  void put(const void* p, size_t n) {
    memcpy(out_ + pos_, p, n);
    pos_ += n;
  }
  uint8_t* out_;
  size_t pos_ = 0;
};

class Reader {
 public:
  explicit Reader(const uint8_t* in) : in_(in) {}
  int32_t i32() {
    int32_t v;
    get(&v, 4);
    return v;
  }
  float f32() {
    float v;
    get(&v, 4);
    return v;
  }
  void skip(size_t n) { pos_ += n; }
  void bytes(void* p, size_t n) { get(p, n); }

 private:
  void get(void* p, size_t n) {
    memcpy(p, in_ + pos_, n);
    pos_ += n;
  }
  const uint8_t* in_;
  size_t pos_ = 0;
};

}  // namespace

void ncv_math_image_write(const NCV_MATH* rec, uint8_t out[NCV_MATH_IMAGE_BYTES]) {
  Writer w(out);
  w.bytes(rec->text, MATH_TEXT_LEN);
  w.i32(rec->result_reg);
  w.i32(rec->result_class);
  w.i32(rec->result_loc);
  w.i32(rec->result_var);
  w.i32(rec->ninstr);
  w.i32(rec->noperand);
  w.i32(rec->time_indep);
  for (int k = 0; k < MATH_MAX_INSTR + MATH_MAX_OPERAND; ++k) w.zero_word();
  for (int t = 0; t < MATH_STEP_TABLES; ++t)
    for (int row = 0; row < 3; ++row)
      for (int e = 0; e < MATH_STEP_ENTRIES; ++e) w.i32(rec->step[t][row][e]);
  for (int t = 0; t < MATH_STEP_TABLES; ++t) w.i32(rec->nstep[t]);
}

void ncv_math_image_read(const uint8_t in[NCV_MATH_IMAGE_BYTES], NCV_MATH* rec) {
  Reader r(in);
  r.bytes(rec->text, MATH_TEXT_LEN);
  rec->text[MATH_TEXT_LEN - 1] = '\0';
  rec->result_reg = r.i32();
  rec->result_class = r.i32();
  rec->result_loc = r.i32();
  rec->result_var = r.i32();
  rec->ninstr = r.i32();
  rec->noperand = r.i32();
  rec->time_indep = r.i32();
  r.skip(4 * (MATH_MAX_INSTR + MATH_MAX_OPERAND));
  for (int t = 0; t < MATH_STEP_TABLES; ++t)
    for (int row = 0; row < 3; ++row)
      for (int e = 0; e < MATH_STEP_ENTRIES; ++e) rec->step[t][row][e] = r.i32();
  for (int t = 0; t < MATH_STEP_TABLES; ++t) rec->nstep[t] = r.i32();
}

void math_instr_image_write(const MATH_INSTR* in, uint8_t out[MATH_INSTR_IMAGE_BYTES]) {
  Writer w(out);
  w.i32(in->nops);
  w.i32(in->op1);
  w.i32(in->op2);
  w.i32(in->opcode);
  w.i32(in->result);
}

void math_instr_image_read(const uint8_t in[MATH_INSTR_IMAGE_BYTES], MATH_INSTR* out) {
  Reader r(in);
  out->nops = r.i32();
  out->op1 = r.i32();
  out->op2 = r.i32();
  out->opcode = r.i32();
  out->result = r.i32();
}

void math_operand_image_write(const MATH_OPERAND* in, uint8_t out[MATH_OPERAND_IMAGE_BYTES]) {
  Writer w(out);
  w.i32(in->cls);
  w.i32(in->kind);
  w.i32(in->var);
  w.i32(in->label);
  w.i32(in->comp);
  w.f32(in->number);
  w.i32(in->reg);
}

void math_operand_image_read(const uint8_t in[MATH_OPERAND_IMAGE_BYTES], MATH_OPERAND* out) {
  Reader r(in);
  out->cls = r.i32();
  out->kind = r.i32();
  out->var = r.i32();
  out->label = r.i32();
  out->comp = r.i32();
  out->number = r.f32();
  out->reg = r.i32();
}
