// Filter scheduling: filter records name a program (new byte code or one
// defined earlier), a range of the window and parameters; the range is run
// through the program when the window is flushed, and the program's output
// takes the range's place in the output stream. The window keeps the
// unfiltered bytes, which later matches refer to.
#include <cstring>

#include "unpack/filter_schedule.h"

#include "common/checks.h"
#include "common/endian.h"
#include "unpack/unpacker.h"

namespace {

// The record parser never looks beyond its input buffer: before each byte
// of code or data it stops once fewer than 3 bytes are left.
bool NearEnd(const BitReader& in) { return in.BytePos() + 3 >= INPUT_BUFFER_SIZE; }

}  // namespace

void FilterSchedule::Reset() {
  BlockLengthMemo.clear();
  LastIndex = 0;
  Catalog.clear();
  Pending.clear();
  PendingCount = 0;
  CatalogBytes = 0;
  PendingDataBytes = 0;
}

// First byte, size code in its low 3 bits (1..6 bytes; 7: 7 + a byte; 8: a
// 16-bit size), then the record's bytes. The main loop left at least
// INPUT_MARGIN bytes ahead for the first byte and the size; the record's
// bytes refill as they go.
bool Unpacker::ReadFilterRecord() {
  const uint32_t first = Input.TakeBits(8);
  int32_t size = int32_t(first & 7) + 1;
  if (size == 7) {
    size = 7 + int32_t(Input.TakeBits(8));
  } else if (size == 8) {
    size = int32_t(Input.TakeBits(16));
  }
  RecordBytes.resize(size_t(size));
  for (int32_t i = 0; i < size; i++) {
    // A failed refill leaves the reader where it was; the last byte may
    // still come from the bytes (and zeroed slack) the buffer holds.
    if (Input.BytePos() >= InputEnd - 1 && !RefillInput() && i != size - 1) return false;
    RecordBytes[size_t(i)] = uint8_t(Input.TakeBits(8));
  }
  return AddFilter(first, RecordBytes.data(), size);
}

bool FilterSchedule::ReadRecord(uint32_t first, const uint8_t* bytes, int32_t size, Positions at, FilterVm& vm,
                                ParsedFilter& record) {
  // A record without bytes cannot name its block: damaged.
  if (size <= 0) return false;
  vm.AllocateMemory();

  // Fields read past a short record read zeros, the same every time: the
  // buffer is zeroed once, and afterwards only what a longer earlier record
  // left behind the copy.
  if (RecordInput.empty()) RecordInput.assign(size_t(INPUT_BUFFER_SIZE) + BIT_READER_SLACK, 0);
  const size_t copied = size < INPUT_BUFFER_SIZE ? size_t(size) : size_t(INPUT_BUFFER_SIZE);
  memcpy(RecordInput.data(), bytes, copied);
  if (RecordInputUsed > copied) memset(RecordInput.data() + copied, 0, RecordInputUsed - copied);
  RecordInputUsed = copied;
  BitReader in;
  in.Start(RecordInput.data());

  uint32_t index = LastIndex;
  if (first & FILTER_RECORD_PROGRAM) {
    uint32_t number = in.ReadNumber();
    if (number == 0) {
      Reset();
      index = 0;
    } else {
      index = number - 1;
    }
  }
  if (index > Catalog.size() || index > BlockLengthMemo.size()) return false;
  const bool newProgram = index == Catalog.size();
  if (newProgram && index >= FILTER_CATALOG_MAX) return false;
  if (PendingCount >= PENDING_FILTERS_MAX) return false;

  std::unique_ptr<FilterEntry> entry(new FilterEntry);
  entry->CatalogIndex = index;
  entry->RunCount = newProgram ? 0 : Catalog[index]->RunCount + 1;

  uint32_t offset = in.ReadNumber();
  if (first & FILTER_RECORD_START_258) offset += FILTER_RECORD_START_BIAS;
  entry->RangeStart = (at.Decode + offset) & WINDOW_MASK;
  if (first & FILTER_RECORD_LENGTH) {
    entry->RangeLength = in.ReadNumber();
  } else {
    entry->RangeLength = index < BlockLengthMemo.size() ? BlockLengthMemo[index] : 0;
  }
  if (entry->RangeLength > FILTER_BLOCK_MAX) return false;
  entry->DeferOnce = at.Flush != at.Decode && offset >= ((at.Flush - at.Decode) & WINDOW_MASK);

  FilterProgram& program = entry->Program;
  uint32_t* regs = program.InitRegs;
  regs[3] = VM_GLOBAL_BASE;
  regs[4] = entry->RangeLength;
  regs[5] = entry->RunCount;
  if (first & FILTER_RECORD_REGISTERS) {
    // Bit 0 of the mask is the last of its seven bits and stands for R0.
    uint32_t mask = in.TakeBits(7);
    for (int k = 0; k < 7; k++) {
      if (mask & (1u << k)) regs[k] = in.ReadNumber();
    }
  }

  std::unique_ptr<FilterEntry> defined;
  if (newProgram) {
    uint32_t codeSize = in.ReadNumber();
    if (codeSize == 0 || codeSize >= 0x10000) return false;
    CodeBytes.resize(codeSize);
    for (uint32_t i = 0; i < codeSize; i++) {
      if (NearEnd(in)) return false;
      CodeBytes[i] = uint8_t(in.TakeBits(8));
    }
    defined.reset(new FilterEntry);
    vm.Compile(CodeBytes.data(), codeSize, defined->Program);
    const size_t cost =
        defined->Program.Instructions.size() * sizeof(VmInstruction) + defined->Program.ConstData.size();
    if (CatalogBytes + cost > FILTER_CATALOG_BYTES_MAX) return false;
    CatalogBytes += cost;
  }
  FilterProgram& shared = newProgram ? defined->Program : Catalog[index]->Program;
  program.SharedInstructions = &shared.Instructions;
  program.InstructionCount = shared.InstructionCount;
  // The catalog's constant data never changes until both lists are
  // discarded together, so the filter reads it in place instead of a copy.
  if (!shared.ConstData.empty() && shared.ConstData.size() < VM_GLOBAL_BYTES) {
    program.SharedConstData = &shared.ConstData;
  }

  std::vector<uint8_t>& global = program.GlobalArea;
  global.assign(VM_FIXED_AREA, 0);
  for (int k = 0; k < 7; k++) StoreLe32(global.data() + VM_FIXED_REGS + 4 * k, regs[k]);
  StoreLe32(global.data() + VM_FIXED_BLOCK_LENGTH, entry->RangeLength);
  StoreLe32(global.data() + VM_FIXED_RUN_COUNT, entry->RunCount);
  if (first & FILTER_RECORD_DATA) {
    if (NearEnd(in)) return false;
    uint32_t n = in.ReadNumber();
    if (n > VM_KEPT_DATA_MAX) return false;
    if (PendingDataBytes + n > PENDING_DATA_BYTES_MAX) return false;
    global.resize(VM_FIXED_AREA + n);
    for (uint32_t i = 0; i < n; i++) {
      if (NearEnd(in)) return false;
      global[VM_FIXED_AREA + i] = uint8_t(in.TakeBits(8));
    }
    entry->DataBytes = n;
  }
  record.Entry = std::move(entry);
  record.Defined = std::move(defined);
  record.Index = index;
  return true;
}

void FilterSchedule::CommitRecord(ParsedFilter& record) {
  const uint32_t index = record.Index;
  std::unique_ptr<FilterEntry>& entry = record.Entry;
  if (record.Defined) {
    Catalog.push_back(std::move(record.Defined));
    BlockLengthMemo.push_back(0);
  } else {
    Catalog[index]->RunCount++;
  }
  LastIndex = index;
  BlockLengthMemo[index] = entry->RangeLength;
  PendingDataBytes += entry->DataBytes;

  // Waiting filters move to the front in their order; the new one goes
  // right behind them, into a freed slot or a new one.
  size_t used = 0;
  for (size_t i = 0; i < Pending.size(); i++) {
    if (Pending[i]) {
      if (i != used) Pending[used] = std::move(Pending[i]);
      used++;
    }
  }
  if (used == Pending.size()) Pending.emplace_back();
  Pending[used] = std::move(entry);
  PendingCount = used + 1;
  KIV_ASSERT(BlockLengthMemo.size() == Catalog.size() && PendingCount <= PENDING_FILTERS_MAX &&
             PendingDataBytes <= PENDING_DATA_BYTES_MAX && CatalogBytes <= FILTER_CATALOG_BYTES_MAX);
}

bool Unpacker::AddFilter(uint32_t first, const uint8_t* bytes, int32_t size) {
  ParsedFilter record;
  if (!Filters.ReadRecord(first, bytes, size, {DecodePos, FlushPos}, Vm, record)) return false;
  Filters.CommitRecord(record);
  return true;
}

void Unpacker::RunFilter(FilterEntry& entry) {
  FilterProgram& p = entry.Program;
  FilterProgram& c = Filters.Catalog[entry.CatalogIndex]->Program;
  // Data the program kept from its last run replaces the record's data.
  if (c.GlobalArea.size() > VM_FIXED_AREA) {
    p.GlobalArea.resize(c.GlobalArea.size());
    memcpy(p.GlobalArea.data() + VM_FIXED_AREA, c.GlobalArea.data() + VM_FIXED_AREA,
           c.GlobalArea.size() - VM_FIXED_AREA);
  }
  if (!p.GlobalArea.empty()) {
    // R6 and the fixed area tell the program where its block lies in the
    // entry's output.
    p.InitRegs[6] = uint32_t(WrittenSize);
    StoreLe32(p.GlobalArea.data() + VM_FIXED_FILE_POS, uint32_t(WrittenSize));
    StoreLe32(p.GlobalArea.data() + VM_FIXED_FILE_POS + 4, uint32_t(WrittenSize >> 32));
    Vm.RunProgram(p);
  }
  if (p.GlobalArea.size() > VM_FIXED_AREA) {
    if (c.GlobalArea.size() < p.GlobalArea.size()) c.GlobalArea.resize(p.GlobalArea.size());
    memcpy(c.GlobalArea.data() + VM_FIXED_AREA, p.GlobalArea.data() + VM_FIXED_AREA,
           p.GlobalArea.size() - VM_FIXED_AREA);
  } else {
    c.GlobalArea.clear();
  }
}

void Unpacker::FlushWindow() {
  if (Filters.PendingCount == 0) {
    WriteRange(FlushPos, DecodePos);
    FlushPos = DecodePos;
    return;
  }
  uint32_t written = FlushPos;
  uint32_t avail = (DecodePos - written) & WINDOW_MASK;
  const size_t slots = Filters.Pending.size();
  for (size_t i = 0; i < slots; i++) {
    FilterEntry* f = Filters.Pending[i].get();
    if (f == nullptr) continue;
    if (f->DeferOnce) {
      f->DeferOnce = false;
      continue;
    }
    const uint32_t start = f->RangeStart;
    const uint32_t length = f->RangeLength;
    if (((start - written) & WINDOW_MASK) >= avail) continue;  // not in this flush's range
    if (written != start) {
      WriteRange(written, start);
      written = start;
      avail = (DecodePos - written) & WINDOW_MASK;
    }
    if (length > avail) {
      // Not whole yet: everything from its start waits for a later flush,
      // and later filters are no longer deferred past it.
      for (size_t j = i; j < slots; j++) {
        if (Filters.Pending[j]) Filters.Pending[j]->DeferOnce = false;
      }
      FlushPos = written;
      return;
    }
    // The block reaches the machine as one piece, also when it wraps
    // around the window end; WriteMemory cuts what does not fit.
    const uint32_t end = (start + length) & WINDOW_MASK;
    if (start < end || end == 0) {
      Vm.WriteMemory(0, Window + start, length);
    } else {
      Vm.WriteMemory(0, Window + start, WINDOW_SIZE - start);
      Vm.WriteMemory(WINDOW_SIZE - start, Window, end);
    }
    RunFilter(*f);
    uint32_t outPos = f->Program.OutputPos;
    uint32_t outSize = f->Program.OutputSize;
    Filters.PendingDataBytes -= f->DataBytes;
    Filters.Pending[i].reset();
    Filters.PendingCount--;
    // Filters on the same block that take the previous one's output run on
    // it in turn; only the last output is written.
    while (i + 1 < slots) {
      FilterEntry* next = Filters.Pending[i + 1].get();
      if (next == nullptr || next->RangeStart != start || next->RangeLength != outSize || next->DeferOnce) break;
      Vm.WriteMemory(0, Vm.Memory + outPos, outSize);
      RunFilter(*next);
      outPos = next->Program.OutputPos;
      outSize = next->Program.OutputSize;
      Filters.PendingDataBytes -= next->DataBytes;
      Filters.Pending[i + 1].reset();
      Filters.PendingCount--;
      i++;
    }
    // The machine reports an output inside its memory (RunProgram).
    KIV_ASSERT(outPos + outSize <= VM_MEMORY_SIZE);
    // Clipped to the entry's size like window data; WrittenSize counts all.
    EmitBytes(Vm.Memory + outPos, outSize);
    written = end;
    avail = (DecodePos - written) & WINDOW_MASK;
  }
  WriteRange(written, DecodePos);
  FlushPos = DecodePos;
}
