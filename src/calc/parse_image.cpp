// Archive images of the compiled-expression records: NCV_MATH (15324 bytes), MATH_INSTR (20) and
// MATH_OPERAND (28), field by field in native byte order. Pointer words are written as 0; a
// restore gives the record pointers to its own restored instructions and operands.
#include "calc/parse.h"
#include "server/wordimage.h"

namespace {

// The words of each record's image in field order, for either cursor.
template <class Io, class Rec>
void ncv_math_fields(Io&& io, Rec& rec) {
  io.bytes(rec.text, MATH_TEXT_LEN);
  words(io, rec.result_reg, rec.result_class, rec.result_loc, rec.result_var, rec.ninstr, rec.noperand,
        rec.time_indep);
  for (int k = 0; k < MATH_MAX_INSTR + MATH_MAX_OPERAND; ++k) io.zero();
  for (auto& table : rec.step)
    for (auto& row : table)
      for (auto& e : row) io.word(e);
  for (auto& n : rec.nstep) io.word(n);
}

template <class Io, class Rec>
void math_instr_fields(Io&& io, Rec& in) {
  words(io, in.nops, in.op1, in.op2, in.opcode, in.result);
}

template <class Io, class Rec>
void math_operand_fields(Io&& io, Rec& op) {
  words(io, op.cls, op.kind, op.var, op.label, op.comp, op.number, op.reg);
}

}  // namespace

void ncv_math_image_write(const NCV_MATH* rec, uint8_t* out) { ncv_math_fields(ImageOut(out), *rec); }

void ncv_math_image_read(const uint8_t* in, NCV_MATH* rec) {
  ncv_math_fields(ImageIn(in), *rec);
  rec->text[MATH_TEXT_LEN - 1] = '\0';
}

void math_instr_image_write(const MATH_INSTR* in, uint8_t* out) { math_instr_fields(ImageOut(out), *in); }

void math_instr_image_read(const uint8_t* in, MATH_INSTR* out) { math_instr_fields(ImageIn(in), *out); }

void math_operand_image_write(const MATH_OPERAND* in, uint8_t* out) { math_operand_fields(ImageOut(out), *in); }

void math_operand_image_read(const uint8_t* in, MATH_OPERAND* out) { math_operand_fields(ImageIn(in), *out); }
