// The method-29 decoder (versions 29 and 36): a bit stream of blocks, each
// with a set of Huffman tables followed by literals, matches against the
// last 4 MB of output and control symbols, decoded into a circular window
// that is handed to the channel from time to time.
//
// LZ blocks and context-model (PPM) blocks may follow each other inside an
// entry and across the entries of a solid chain; the PPM model lives on
// until a PPM block header asks for a new one. Filter records (main symbol
// 257, PPM escape 3) schedule filter programs over window ranges; their
// output replaces the range in the output stream when the window is
// flushed (unpack/filter_schedule.cpp).
//
// Nothing is reported to the user and no status is returned: a damaged or
// truncated stream simply ends decoding early. Every read stays inside the
// input buffer (see RefillInput) and every item consumes input, so a
// hostile stream ends once its bytes are used up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/lz_tables.h"
#include "unpack/bit_reader.h"
#include "unpack/channel.h"
#include "unpack/filter_schedule.h"
#include "unpack/filter_vm.h"
#include "unpack/huffman.h"
#include "unpack/ppm_model.h"
#include "unpack/range_decoder.h"
#include "platform/memory.h"

constexpr uint32_t KIND_LZ = 0;
constexpr uint32_t KIND_PPM = 1;

// The longest LZ match: length slot 27 with all 5 extra bits set, plus the
// two added for a distance of at least 0x40000.
constexpr uint32_t MAX_LZ_MATCH = 260;
// The main loop refills the input once fewer than this many valid bytes
// remain ahead of the read position; no single item reads more.
constexpr int32_t INPUT_MARGIN = 30;
// The longest PPM item: a match of 255 + 32 bytes.
constexpr uint32_t MAX_PPM_MATCH = 287;

// How a run of one block kind's items ended.
enum ItemsEnd : int {
  ITEMS_STOP,      // end of the entry or a failure: flush what was decoded
  ITEMS_OVERSIZE,  // more than ExpectedSize bytes: no final flush
  ITEMS_SWITCH,    // a block of the other kind follows
};

struct Unpacker final : private ByteRefill {
  explicit Unpacker(UnpackChannel* channel);
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Takes window (WINDOW_SIZE bytes, kept by the caller) or, given none,
  // allocates one (or keeps the one it allocated before); clears it and
  // resets everything for a non-solid entry, and starts the allowance of
  // interpreted filter steps that every entry decoded from now on shares
  // (VM_RUN_STEPS). Running out of memory is fatal.
  void Init(uint8_t* window = nullptr);
  // A decoder made for one small piece of data (a sub-block) that a hostile
  // archive may repeat at will: its filter programs earn steps only from the
  // packed bytes it reads, without the run's starting allowance.
  void LimitStepsToInput() { Vm.StepAllowance = 0; }
  // Unpacked size of the next entry; only that many bytes reach the channel.
  void SetExpectedSize(uint64_t size) { ExpectedSize = size; }
  // Decodes one entry's packed data. Versions other than 29 and 36 are not
  // decoded (nothing is read or written). A solid entry continues the
  // window, the tables and the recent distances of the previous one.
  void Decode(int version, bool solid);

  // --- state, in the order of the stream's needs ---
  InputBuffer InputData;
  BitReader Input;  // over InputData, restarted at every refill
  UnpackChannel* Channel;
  int32_t InputEnd = 0;    // valid bytes in InputData
  int32_t InputLimit = 0;  // InputEnd - INPUT_MARGIN

  uint8_t* Window = nullptr;
  bool WindowBorrowed = false;
  uint32_t DecodePos = 0;  // next window position to decode into
  uint32_t FlushPos = 0;   // window position up to which output was handed on
  uint64_t ExpectedSize = 0;
  uint64_t WrittenSize = 0;  // bytes produced for this entry (also those beyond ExpectedSize)

  uint32_t BlockKind = KIND_LZ;
  int32_t PpmEscape = 2;
  bool TablesValid = false;  // a table set is in force for a solid entry

  HuffTable MainTable;
  HuffTable DistTable;
  HuffTable LowOffsetTable;
  HuffTable RepeatTable;
  HuffTable LengthsTable;
  uint8_t PrevLengths[TABLE_SET_SIZE];  // lengths of the last table set, for delta headers

  uint32_t RecentDistances[4];  // [0] most recent
  uint32_t RepeatLength = 0;    // the match that symbol 258 repeats
  uint32_t RepeatDistance = 0;
  int32_t LastLowOffset = 0;
  int32_t LowOffsetRepeats = 0;  // long distances still to reuse LastLowOffset

  // Filters (unpack/filter_schedule.cpp): the machine that runs them and
  // the programs and waiting filters of the entry.
  FilterVm Vm;
  FilterSchedule Filters;
  std::vector<uint8_t> RecordBytes;  // a record's bytes as read from the stream
  PpmModel Ppm;
  // Reads PPM blocks from InputData; Input is started again at its position
  // when an LZ block follows.
  RangeDecoder PpmInput;
  ByteBuffer PpmRecord;  // a filter record read through the model

  // --- operations ---
  void ResetState(bool solid);
  // Moves the unread bytes to the front when more than half the buffer is
  // used, then asks the channel for as much as fits (a multiple of 16), and
  // restarts Input at its position. Fails when the read position is already
  // beyond the valid bytes (the input is exhausted) or the channel fails.
  bool RefillInput();
  void DecodeMethod29(bool solid);
  // The items of LZ (PPM) blocks up to the end of the entry, a failure, or
  // a block of the other kind.
  ItemsEnd DecodeLzItems();
  ItemsEnd DecodePpmItems();
  // The PPM branch of a block header: the header byte (its bit 7 seen by
  // ReadBlockHeader), the model's memory and the escape when they are
  // given, the range decoder's start.
  bool ReadPpmBlockHeader();
  // Escape 3 of a PPM block: a filter record through the model.
  bool ReadFilterRecordPpm();
  // ByteRefill for PpmInput.
  bool Refill(RangeDecoder& decoder) override;
  // Symbol 256. False ends the entry (normally or through a failure).
  bool HandleBlockEnd();
  // A block header: the table set of an LZ block or the start of a PPM
  // block (BlockKind tells which). False on a failure.
  bool ReadBlockHeader();
  // Symbol 257 of an LZ block: a filter record. False on a damaged record.
  bool ReadFilterRecord();
  // Reads a filter record (first byte first, then size bytes) and, when it
  // is whole and within the limits, commits it: its filter is scheduled
  // relative to DecodePos (a caller decoding into locals stores its
  // position first). False on a damaged or refused record, which leaves the
  // filter lists as they were (a catalog number 0 has emptied them
  // already).
  bool AddFilter(uint32_t first, const uint8_t* bytes, int32_t size);
  // Runs a waiting filter's program with the data its catalog entry kept.
  void RunFilter(FilterEntry& entry);
  // Hands the window from FlushPos to DecodePos on, with the output of the
  // filters whose blocks are whole in place of those blocks.
  void FlushWindow();
  void WriteRange(uint32_t start, uint32_t end);
  void EmitBytes(const uint8_t* data, size_t n);
};
