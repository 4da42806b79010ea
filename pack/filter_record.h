// Filter records: what the decoder reads after symbol 257 of an LZ block
// (or escape 3 of a PPM block) to schedule a filter over a range of the
// decoded data.
//
// A record is a first byte, an optional size extension, and a body of
// fields through the machine's variable-length numbers:
//   First  0x80 catalog number follows (0 resets, n selects program n - 1,
//               catalog size + 1 defines a new one); without it the program
//               of the previous record
//          0x40 258 is added to the block start
//          0x20 block length follows; without it the last length of that
//               program
//          0x10 a 7-bit register mask and a number per register set
//          0x08 global data follow (a count and that many bytes)
//          0x07 size code: body size - 1 for 1..6 bytes, 6: 7 + one more
//               byte, 7: a 16-bit size
//   Body   [catalog number] block start, [length], [mask, registers],
//          [code size, code: new programs only], [count, data]
// The block start is counted from the decode position at the record.
//
// FilterRecordWriter mirrors the decoder's catalog, so each standard program
// is sent once per stream and named by its number afterwards. It knows
// nothing of the coder that carries the bytes: the LZ encoder writes them as
// 8-bit fields, a PPM encoder as symbols.
#pragma once
#include <cstdint>

#include "pack/vm_assembler.h"
#include "platform/memory.h"

// One filter to schedule.
struct FilterRequest {
  StandardFilter Type = FILTER_NONE;
  uint32_t BlockLength = 0;
  // Registers R0..R6 given by the record: bit k of RegisterMask sends
  // Registers[k]. The standard filters read R0 (channels, row parameter)
  // and R1 (RGB colour correction start).
  uint8_t RegisterMask = 0;
  uint32_t Registers[7] = {};
};

// What a record says apart from its block start: the program (by number,
// new, or the previous record's) and whether the length goes with it. The
// catalog decides it, and the decoder's catalog follows the records in
// stream order; the block start is known only where the record is placed.
struct FilterRecordPlan {
  FilterRequest Request;
  int Index = 0;            // catalog index of the program
  bool NewProgram = false;  // the record carries the byte code
  bool SendIndex = false;   // the record names the program
  bool SendLength = false;  // the block length differs from the one remembered
};

// Copyable: an encoder trying a stretch two ways plans records on a copy
// and keeps the copy of the way it chose.
class FilterRecordWriter {
 public:
  // The decoder's catalog is emptied at every non-solid entry.
  void Reset();

  // Plans the next record in stream order and updates the catalog as the
  // decoder will. Fails for a type without standard code (the catalog is
  // unchanged then).
  bool Plan(const FilterRequest& request, FilterRecordPlan& plan);
  // Appends the bytes of a planned record (First, size extension, body)
  // whose block starts blockStart bytes after the decode position at the
  // record.
  static void Emit(const FilterRecordPlan& plan, uint32_t blockStart, ByteBuffer& out);

  // Plan and Emit in one: appends the record bytes (First, size extension, body) scheduling the
  // request's filter over the block that starts blockStart bytes after the
  // decode position at the record, and updates the catalog as the decoder
  // will. Fails for a type without standard code; nothing is appended then.
  bool Write(const FilterRequest& request, uint32_t blockStart, ByteBuffer& out);

  int ProgramCount() const { return Count; }

 private:
  static constexpr int MAX_PROGRAMS = 8;
  StandardFilter Programs[MAX_PROGRAMS] = {};
  uint32_t LengthMemo[MAX_PROGRAMS] = {};
  int Count = 0;
  int LastIndex = 0;
};
