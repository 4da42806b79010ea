// Method-29 PPM blocks: the block header, then every byte through the
// context model (unpack/ppm_model.h, the decoder's own model) and the
// range encoder, with the escape sequences the decoder understands:
//   escape, 0         another block header follows (LZ or PPM)
//   escape, 2         the entry's data ends
//   escape, 4, d2, d1, d0, l   a match: l + 32 bytes from d + 2 back
//   escape, 5, r      a run: the previous byte r + 4 more times
//   escape, 1         the escape byte itself as a literal
// Block header: 0x80 | 0x20 (new model) | 0x40 (new escape) | order code,
// then the model's memory in MB - 1 with 0x20, the escape byte with 0x40,
// and 4 bytes that start the range decoder.
//
// The model lives on across blocks and the entries of a solid chain until a
// header with 0x20 replaces it; every non-solid entry starts a new one (it
// must decode on its own). For trying a stretch of data the encoder keeps a
// second model: Try codes on a copy of the live state, and Keep makes the
// copy live.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/filter_record.h"
#include "pack/range_encoder.h"
#include "platform/memory.h"
#include "unpack/ppm_model.h"

constexpr int PPM_DEFAULT_ORDER = 12;
constexpr uint32_t PPM_DEFAULT_MEMORY_MB = 128;
// The decoder's escape byte after a non-solid reset.
constexpr int PPM_RESET_ESCAPE = 2;
// Runs of the previous byte shorter than this are left to the model, which
// codes long runs cheaply once it has seen a few bytes of them.
constexpr int PPM_MIN_RUN = 32;
constexpr uint32_t PPM_MATCH_MIN = 32;
constexpr uint32_t PPM_MATCH_MAX = 255 + 32;
constexpr uint32_t PPM_MATCH_MIN_DISTANCE = 2;
constexpr uint32_t PPM_MATCH_MAX_DISTANCE = 0xFFFFFF + 2;

// The orders a block header can name: 2..16 and 19, 22, .. 64. Others are
// rounded down to one of them.
int PpmCodableOrder(int order);
// The header's order code (0..31) of a codable order.
uint32_t PpmOrderCode(int order);

// A filter record to code in front of the byte at Offset of the data given
// to Encode or Try (escape, 3, then the record's bytes as symbols). The
// block starts at that byte.
struct PpmFilterRecord {
  size_t Offset;
  FilterRecordPlan Plan;
};

class PpmEncoder {
 public:
  PpmEncoder(int order = PPM_DEFAULT_ORDER, uint32_t memoryMb = PPM_DEFAULT_MEMORY_MB);
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // A non-solid entry: the decoder's escape is 2 again and the first block
  // starts a new model.
  void BeginEntry(bool solid);
  // The next block starts a new model (also in the middle of a solid chain).
  void RequestNewModel() { Live.NeedNewModel = true; }

  // A rarely used byte of data (the current escape when it is as rare).
  int ChooseEscape(const uint8_t* data, size_t n) const;

  // Codes data as PPM: opens a block (header) unless one is open with this
  // escape; closes an open block with escape, 0 first when the escape
  // changes.
  // records (count of them, by increasing Offset) go in front of their
  // bytes.
  void Encode(const uint8_t* data, size_t n, int escape, ByteBuffer& out,
              const PpmFilterRecord* records = nullptr, size_t count = 0);
  // A match of 32..287 bytes from 2..2^24 + 1 bytes back, in the open
  // block; the caller knows the decoder's window holds what it copies
  // (lastByte is the last byte copied). The model does not see the bytes.
  void EncodeMatch(uint32_t distance, uint32_t length, uint8_t lastByte, ByteBuffer& out);
  // Ends the open block: escape, 0 (another block header follows) or
  // escape, 2 (the entry ends); the range encoder is flushed.
  void EndBlock(bool entryEnd, ByteBuffer& out);
  bool BlockOpen() const { return Live.Open; }

  // The same as Encode on a copy of the live state, into out; Keep makes
  // the copy live (its output then continues the stream), otherwise the
  // live state is as before. False when memory for the copy cannot be had
  // (nothing was coded then).
  bool Try(const uint8_t* data, size_t n, int escape, ByteBuffer& out,
           const PpmFilterRecord* records = nullptr, size_t count = 0);
  void Keep();

  // Bytes that reach the decoder's window in some other way (LZ blocks):
  // the model does not see them; a run may repeat their last byte.
  void AddUncoded(const uint8_t* data, size_t n) {
    if (n > 0) {
      Live.LastByte = data[n - 1];
      Live.HaveLastByte = true;
    }
  }

  int Order() const { return ModelOrder; }
  uint32_t MemoryMb() const { return ModelMemoryMb; }
  // Test hooks: the live model (its Resets count restarts), blocks opened,
  // runs coded.
  PpmModel& Model() { return *Live.Model; }
  uint64_t Blocks() const { return Live.Blocks; }
  uint64_t Runs() const { return Live.Runs; }

 private:
  struct State {
    PpmModel* Model;
    RangeEncoder Coder;
    bool Open;
    int Escape;
    bool NeedNewModel;
    bool HaveModel;
    bool HaveLastByte;  // the decoder's window holds a byte of this chain
    uint8_t LastByte;
    uint64_t Blocks;
    uint64_t Runs;
  };
  void EncodeWith(State& s, const uint8_t* data, size_t n, int escape, ByteBuffer& out,
                  const PpmFilterRecord* records, size_t count);
  void EndWith(State& s, bool entryEnd, ByteBuffer& out);
  static void Put(State& s, int symbol) { s.Model->CodeSymbol(s.Coder, symbol); }

  int ModelOrder;
  uint32_t ModelMemoryMb;
  PpmModel ModelA;
  PpmModel ModelB;
  State Live;
  State Trial;
  ByteBuffer RecordBytes;
};
