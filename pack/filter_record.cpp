/*
 * Writes filter records in two steps. Plan updates the catalog in stream order as the decoder
 * will, settling the program number, whether code is sent, and whether the length is sent. Emit
 * later encodes the record body through a BitWriter and prefixes the first byte and size code.
 * Write does both at once.
 */
#include "pack/filter_record.h"

#include <cstring>

#include "common/lz_tables.h"
#include "pack/bit_writer.h"

namespace {

// Body sizes of the size codes: 1..6 direct, 7..262 with one more byte.
constexpr uint32_t SIZE_DIRECT_MAX = 6;
// Code 6 stores size - 7 in one byte, so it reaches 7 + 255.
constexpr uint32_t SIZE_BYTE_MAX = 7 + 255;

}  // namespace

void FilterRecordWriter::Reset() {
  Count = 0;
  // Matches the decoder's previous index of 0 after a reset.
  LastIndex = 0;
}

bool FilterRecordWriter::Plan(const FilterRequest& request, FilterRecordPlan& plan) {
  int index = 0;
  while (index < Count && Programs[index] != request.Type) index++;
  const bool isNew = index == Count;
  // Failing here leaves the catalog untouched.
  if (isNew && (Count == MAX_PROGRAMS || !HasStandardFilterProgram(request.Type))) return false;
  plan.Request = request;
  plan.Index = index;
  plan.NewProgram = isNew;
  // A new program has number catalog size + 1; the previous record's
  // program needs no number, as long as the catalog is not empty (after a
  // reset the decoder's previous index is 0 with no program behind it).
  plan.SendIndex = isNew || index != LastIndex;
  // For example, a second block of the same type with an unchanged length omits the length field.
  plan.SendLength = request.BlockLength != (isNew ? 0 : LengthMemo[index]);
  if (isNew) {
    Programs[Count] = request.Type;
    Count++;
  }
  LengthMemo[index] = request.BlockLength;
  LastIndex = index;
  return true;
}

void FilterRecordWriter::Emit(const FilterRecordPlan& plan, uint32_t blockStart, ByteBuffer& out) {
  const FilterRequest& request = plan.Request;
  ByteBuffer code;
  if (plan.NewProgram) StandardFilterByteCode(request.Type, code);

  uint8_t first = 0;
  ByteBuffer body;
  BitWriter bits;
  if (plan.SendIndex) {
    first |= FILTER_RECORD_PROGRAM;
    // Sent as index + 1, because 0 means reset.
    PutVmNumber(bits, body, uint32_t(plan.Index) + 1);
  }
  uint32_t start = blockStart;
  // The 258 bias is taken only when it gives a shorter number; for example, start 300 is sent as
  // 42 with 0x40 set.
  if (start >= FILTER_RECORD_START_BIAS && VmNumberBits(start - FILTER_RECORD_START_BIAS) < VmNumberBits(start)) {
    first |= FILTER_RECORD_START_258;
    start -= FILTER_RECORD_START_BIAS;
  }
  PutVmNumber(bits, body, start);
  if (plan.SendLength) {
    first |= FILTER_RECORD_LENGTH;
    PutVmNumber(bits, body, request.BlockLength);
  }
  uint8_t mask = request.RegisterMask & 0x7F;
  if (mask != 0) {
    first |= FILTER_RECORD_REGISTERS;
    // The mask comes first, then one number per set bit, lowest register first.
    bits.Put(body, mask, 7);
    for (int k = 0; k < 7; k++)
      if ((mask >> k) & 1) PutVmNumber(bits, body, request.Registers[k]);
  }
  if (plan.NewProgram) {
    PutVmNumber(bits, body, uint32_t(code.Size));
    for (int32_t i = 0; i < code.Size; i++) bits.Put(body, code.Items[i], 8);
  }
  // Pads to a byte, so body.Size counts whole bytes.
  bits.Finish(body);

  uint32_t size = uint32_t(body.Size);
  // For example, a 4-byte body gets size code 3, and a 10-byte body gets code 6 followed by byte
  // 3.
  if (size <= SIZE_DIRECT_MAX) {
    out.Push(uint8_t(first | (size - 1)));
  } else if (size <= SIZE_BYTE_MAX) {
    out.Push(uint8_t(first | 6));
    out.Push(uint8_t(size - 7));
  } else {
    out.Push(uint8_t(first | 7));
    // High byte first.
    out.Push(uint8_t(size >> 8));
    out.Push(uint8_t(size));
  }
  int32_t at = out.Size;
  out.Add(body.Size);
  memcpy(out.Items + at, body.Items, size_t(body.Size));
}

bool FilterRecordWriter::Write(const FilterRequest& request, uint32_t blockStart, ByteBuffer& out) {
  FilterRecordPlan plan;
  if (!Plan(request, plan)) return false;
  Emit(plan, blockStart, out);
  return true;
}
