// The state of filter scheduling, owned by the unpacker: the catalog of
// programs the stream defined, the filters waiting for a flush, and the
// limits a hostile stream meets. A record is read in full (ReadRecord)
// before the lists change; only a whole record within every limit is
// committed (CommitRecord). Two things happen while reading: a catalog
// number 0 empties both lists, and every program compiled counts towards
// CatalogBytes, also one whose record is then refused.
//
// Invariants: BlockLengthMemo has one entry per catalog entry; PendingCount
// counts the non-empty slots of Pending, which keep the records' order;
// CatalogBytes and PendingDataBytes stay within their maxima.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/lz_tables.h"
#include "unpack/filter_vm.h"

// Filters the scheduler keeps at most (hostile streams are refused beyond
// these, as damaged data): programs in the catalog, the memory their parsed
// code and constant data take together, filters waiting for a flush, and
// the data blocks those carry together.
constexpr uint32_t FILTER_CATALOG_MAX = 1025;
constexpr size_t FILTER_CATALOG_BYTES_MAX = size_t(16) << 20;
constexpr size_t PENDING_FILTERS_MAX = 8192;
constexpr size_t PENDING_DATA_BYTES_MAX = size_t(4) << 20;
// The longest filter block. A longer one could never be whole at a flush
// (the decoder flushes once fewer than a longest match's bytes separate it
// from the flushed position), so it would hold back all later output.
constexpr uint32_t FILTER_BLOCK_MAX = WINDOW_SIZE - 0x1000;

// One record type for the catalog (one per distinct program: its parsed
// code, constant data and the data it keeps between runs) and for filters
// waiting for a flush (a range of the window and the program to run over
// it, borrowing the catalog entry's code).
struct FilterEntry {
  uint32_t RangeStart = 0;   // window position of the block
  uint32_t RangeLength = 0;  // bytes in the block
  // Catalog: records that used the program after the one that defined it;
  // pending: that count when the record came.
  uint32_t RunCount = 0;
  // Pending: the block starts beyond what the next flush covers, which
  // passes over it once.
  bool DeferOnce = false;
  uint32_t CatalogIndex = 0;   // pending: the program it runs
  uint32_t DataBytes = 0;      // pending: size of the record's data block
  FilterProgram Program;
};

// A record as read, before it changes the schedule.
struct ParsedFilter {
  std::unique_ptr<FilterEntry> Entry;    // the filter that will wait
  std::unique_ptr<FilterEntry> Defined;  // the new program's catalog entry, or none
  uint32_t Index = 0;                    // the catalog entry it runs
};

struct FilterSchedule {
  // Where the record's block lies: the decoder's next and flushed window
  // positions when the record came.
  struct Positions {
    uint32_t Decode;
    uint32_t Flush;
  };

  // Discards every program and every waiting filter.
  void Reset();
  // Parses a record (first byte first, then size bytes) into record,
  // compiling a new program with vm. False on a damaged record or one
  // beyond the limits; the lists are then as they were (but see above).
  bool ReadRecord(uint32_t first, const uint8_t* bytes, int32_t size, Positions at, FilterVm& vm,
                  ParsedFilter& record);
  // Enters a record that ReadRecord accepted: the program into the
  // catalog, the filter behind those waiting.
  void CommitRecord(ParsedFilter& record);

  std::vector<std::unique_ptr<FilterEntry>> Catalog;
  std::vector<uint32_t> BlockLengthMemo;  // per catalog entry: its last block length
  // Waiting filters; empty slots after runs.
  std::vector<std::unique_ptr<FilterEntry>> Pending;
  size_t PendingCount = 0;
  uint32_t LastIndex = 0;
  size_t CatalogBytes = 0;
  size_t PendingDataBytes = 0;
  std::vector<uint8_t> RecordInput;  // the parser's copy of a record, with zeroed slack
  size_t RecordInputUsed = 0;        // bytes of RecordInput that may be non-zero
  std::vector<uint8_t> CodeBytes;    // byte code of a new program
};
