// libFuzzer target over the method-29 decoder alone (LZ and PPM blocks,
// filter records, the filter machine), faster than going through archives.
// The first input byte chooses the mode:
//  - bit 7 clear: the rest is packed data, decoded as one entry or, with
//    bit 6, as two (the second half a solid continuation of the first);
//    nothing may read or write outside its buffers.
//  - bit 7 set: the rest is data, packed into a solid chain of up to three
//    entries (their end patterns from bits 2-4) and decoded again: it must
//    come back byte for byte. With bit 6 clear the LZ encoder packs it
//    (level from bits 0-1 and 5, see LevelOf); with bit 6 set the stream
//    encoder behind the filter planner (all filters, chosen by content):
//    PPM, LZ and PPM mixed, or LZ with filters, by bits 0-1 and 5 (see
//    STREAM_CONFIGS), in plain PPM the order from the data's length.
// In the plain build run under memcheck, every byte decoded must also be
// initialised (fuzz/memory_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/memory_check.h"
#include "pack/filter_planner.h"
#include "pack/lz_encoder.h"
#include "pack/stream_encoder.h"
#include "unpack/unpacker.h"

namespace {

// Output of an entry beyond this is not asked for: every item consumes
// input, but a match can give 260 bytes for a few bits.
constexpr uint64_t RAW_OUTPUT_LIMIT = 1 << 20;

struct MemoryChannel : UnpackChannel {
  const uint8_t* In = nullptr;
  size_t InSize = 0;
  size_t ReadAt = 0;
  std::vector<uint8_t> Out;

  int ReadPacked(uint8_t* buffer, int n) override {
    if (n <= 0 || n % 16 != 0) {
      fprintf(stderr, "lz_fuzz: read request of %d bytes\n", n);
      abort();
    }
    size_t count = InSize - ReadAt < size_t(n) ? InSize - ReadAt : size_t(n);
    memcpy(buffer, In + ReadAt, count);
    ReadAt += count;
    return int(count);
  }
  void WriteUnpacked(const uint8_t* buffer, size_t n) override {
    Out.insert(Out.end(), buffer, buffer + n);
  }
  void Start(const uint8_t* data, size_t size) {
    In = data;
    InSize = size;
    ReadAt = 0;
    Out.clear();
  }
};

void Decode(Unpacker& unpacker, MemoryChannel& channel, const uint8_t* packed, size_t size,
            uint64_t expected, bool solid) {
  channel.Start(packed, size);
  unpacker.SetExpectedSize(expected);
  unpacker.Decode(29, solid);
  if (channel.Out.size() > expected) {
    fprintf(stderr, "lz_fuzz: %zu bytes out where %llu were expected\n", channel.Out.size(),
            static_cast<unsigned long long>(expected));
    abort();
  }
  RequireDefined(channel.Out.data(), channel.Out.size(), "the decoded output");
}

// Interpreted filter programs work in proportion to the input, whatever it
// defines: the run's allowance, the steps its packed bytes earn, and what a
// run may overshoot (its straight-line steps, at most one per byte of code)
// once at each of the few refills.
void RequireBoundedSteps(const Unpacker& unpacker, size_t size) {
  uint64_t bound = VM_RUN_STEPS + (VM_STEPS_PER_PACKED_BYTE + 16) * uint64_t(size) + 1024;
  if (unpacker.Vm.StepsRun <= bound) return;
  fprintf(stderr, "lz_fuzz: %llu interpreted steps for %zu bytes (bound %llu)\n",
          static_cast<unsigned long long>(unpacker.Vm.StepsRun), size,
          static_cast<unsigned long long>(bound));
  abort();
}

void RawDecode(uint8_t mode, const uint8_t* data, size_t size) {
  MemoryChannel channel;
  Unpacker unpacker(&channel);
  unpacker.Init();
  if ((mode & 0x40) == 0) {
    Decode(unpacker, channel, data, size, RAW_OUTPUT_LIMIT, false);
    return;
  }
  size_t half = size / 2;
  Decode(unpacker, channel, data, half, RAW_OUTPUT_LIMIT, false);
  Decode(unpacker, channel, data + half, size - half, RAW_OUTPUT_LIMIT, true);
  RequireBoundedSteps(unpacker, size);
}

// One encoder per level for the whole process: setting up the match finder
// costs far more than a small input, and a non-solid first entry starts the
// encoder from scratch anyway.
LzEncoder* Encoders[LZ_LEVEL_MAX + 1];

// Bits 0-1 choose the levels that came first (so that kept inputs still
// mean the level they were found at), bit 5 the good level.
int LevelOf(uint8_t mode) {
  static const int LEVELS[4] = {LZ_LEVEL_FASTEST, LZ_LEVEL_FAST, LZ_LEVEL_NORMAL, LZ_LEVEL_BEST};
  return mode & 0x20 ? LZ_LEVEL_GOOD : LEVELS[mode & 3];
}

// Compares an entry decoded with the data it was packed from.
void RequireSame(const MemoryChannel& channel, const uint8_t* part, size_t partSize, int entry,
                 const char* how, int setting) {
  if (channel.Out.size() == partSize &&
      (partSize == 0 || memcmp(channel.Out.data(), part, partSize) == 0))
    return;
  size_t at = 0;
  while (at < partSize && at < channel.Out.size() && channel.Out[at] == part[at]) at++;
  fprintf(stderr, "lz_fuzz: entry %d (%zu bytes, %s %d) comes back as %zu bytes, first "
          "difference at %zu\n", entry, partSize, how, setting, channel.Out.size(), at);
  abort();
}

// Packs the data as a solid chain of up to three entries (cut at a third
// and at two thirds; their end patterns from bits 2-4 of mode) with pack,
// decodes each with one decoder and requires it back byte for byte.
template <class Pack>
void PackChainAndCompare(uint8_t mode, const uint8_t* data, size_t size, const char* what, int number, Pack pack) {
  MemoryChannel channel;
  Unpacker unpacker(&channel);
  unpacker.Init();
  size_t cuts[4] = {0, size / 3, size * 2 / 3, size};
  for (int i = 0; i < 3; i++) {
    const uint8_t* part = data + cuts[i];
    size_t partSize = cuts[i + 1] - cuts[i];
    EntryEnd end = (mode >> (2 + i)) & 1 ? END_NEW_TABLES : END_KEEP_TABLES;
    ByteBuffer packed;
    pack(part, partSize, i > 0, end, packed);
    Decode(unpacker, channel, packed.Items, size_t(packed.Size), partSize, i > 0);
    RequireSame(channel, part, partSize, i, what, number);
  }
}

void RoundTrip(uint8_t mode, const uint8_t* data, size_t size) {
  int level = LevelOf(mode);
  LzEncoder*& kept = Encoders[level];
  if (kept == nullptr) kept = new LzEncoder(level);
  LzEncoder& encoder = *kept;
  PackChainAndCompare(mode, data, size, "level", level,
                      [&](const uint8_t* part, size_t partSize, bool solid, EntryEnd end, ByteBuffer& packed) {
                        encoder.EncodeEntry(part, partSize, solid, end, packed);
                      });
}

// The stream encoder's settings of the bit-6 round trips, by bits 0-1 and 5.
// The PPM heaps are small, so that inputs of a few kilobytes fill them and
// the model restarts; the short stretches make the mixed modes switch
// between LZ and PPM blocks within small inputs.
struct StreamConfig {
  StreamMode Mode;
  int LzLevel;
  uint32_t PpmMemoryMb;
  size_t StretchBytes;
  bool NewModelAfterLz;
};
constexpr StreamConfig STREAM_CONFIGS[8] = {
    {STREAM_PPM, LZ_LEVEL_NORMAL, 1, STREAM_STRETCH_BYTES, false},
    {STREAM_PPM, LZ_LEVEL_NORMAL, 1, 700, false},  // data stretched: see HEAP_FILL_BYTES
    {STREAM_AUTO, LZ_LEVEL_FAST, 1, 300, false},
    {STREAM_AUTO, LZ_LEVEL_BEST, 2, 1500, true},
    {STREAM_LZ, LZ_LEVEL_FASTEST, 1, STREAM_STRETCH_BYTES, false},
    {STREAM_LZ, LZ_LEVEL_NORMAL, 1, STREAM_STRETCH_BYTES, false},
    {STREAM_LZ, LZ_LEVEL_BEST, 1, STREAM_STRETCH_BYTES, false},
    {STREAM_AUTO, LZ_LEVEL_GOOD, 1, 4000, false},
};
// Configuration 1 packs the data stretched to this many bytes, each copy
// with its bytes shifted by the copy's number so that the copies make new
// contexts, at order 40: so the 1 MB heap fills and the model restarts in
// every input (inputs of a few kilobytes alone never fill it). It costs
// some 0.2 s per input in the fuzz build.
constexpr size_t HEAP_FILL_BYTES = 24000;
constexpr int HEAP_FILL_CONFIG = 1;

// Orders the PPM configurations take by the data's length: the smallest,
// a middle one, the default and one of the long orders.
constexpr int PPM_ORDERS[4] = {2, 5, PPM_DEFAULT_ORDER, 40};

// As for LZ: one stream encoder (and its planner) per configuration and
// order, kept for the process.
struct KeptStream {
  StreamEncoder* Encoder;
  FilterPlanner<StreamEncoder>* Planner;
};
KeptStream Streams[8][4];

void StreamRoundTrip(uint8_t mode, const uint8_t* data, size_t size) {
  int config = (mode & 3) | ((mode >> 3) & 4);
  const StreamConfig& c = STREAM_CONFIGS[config];
  // Only configuration 0 (plain PPM) takes the order from the length: the
  // mixed ones hold two LZ encoders each (the probe), which kept four times
  // would cost hundreds of megabytes; configuration 1 fills its heap at
  // order 40.
  int orderIndex = config == HEAP_FILL_CONFIG ? 3 : c.Mode == STREAM_PPM ? int(size % 4) : config % 4;
  KeptStream& kept = Streams[config][orderIndex];
  if (kept.Encoder == nullptr) {
    StreamOptions options;
    options.Mode = c.Mode;
    options.LzLevel = c.LzLevel;
    options.PpmOrder = PPM_ORDERS[orderIndex];
    options.PpmMemoryMb = c.PpmMemoryMb;
    options.StretchBytes = c.StretchBytes;
    options.NewModelAfterLz = c.NewModelAfterLz;
    kept.Encoder = new StreamEncoder(options);
    kept.Planner = new FilterPlanner<StreamEncoder>(*kept.Encoder, FILTERS_ALL);
  }
  FilterPlanner<StreamEncoder>& planner = *kept.Planner;
  std::vector<uint8_t> stretched;
  if (config == HEAP_FILL_CONFIG && size != 0) {
    stretched.resize(HEAP_FILL_BYTES);
    for (size_t i = 0; i < HEAP_FILL_BYTES; i++) stretched[i] = uint8_t(data[i % size] + i / size);
    data = stretched.data();
    size = stretched.size();
  }
  PackChainAndCompare(mode, data, size, "stream configuration", config * 10 + orderIndex,
                      [&](const uint8_t* part, size_t partSize, bool solid, EntryEnd end, ByteBuffer& packed) {
                        planner.BeginEntry(solid, partSize);
                        planner.Feed(part, partSize, packed);
                        planner.FinishEntry(end, packed);
                      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  if ((mode & 0x80) == 0)
    RawDecode(mode, data + 1, size - 1);
  else if ((mode & 0x40) == 0)
    RoundTrip(mode, data + 1, size - 1);
  else
    StreamRoundTrip(mode, data + 1, size - 1);
  return 0;
}
