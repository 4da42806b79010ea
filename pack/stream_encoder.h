// The method-29 stream encoder the builder uses: LZ blocks only (the LZ
// levels), PPM blocks only, or both (AUTO), deciding per stretch of input
// which codes it smaller.
//
// Both kinds share the decoder's window and state, so the encoder keeps the
// other side's view in step across every switch:
//  - LZ to PPM: the LZ block ends with "a new block header follows", and
//    the next LZ block starts with a table header;
//  - bytes coded as PPM still enter the LZ encoder's window and finder
//    (matches may refer to them), and the recent distances and the repeat
//    match are left as they are, as the decoder leaves them;
//  - the PPM model never sees bytes it did not code: after an LZ stretch it
//    goes on from where it stopped.
// A stretch is tried as PPM on a copy of the model and packed by a second
// LZ encoder that packs the whole stream as LZ (so it has the history the
// live one has); the smaller wins, and a PPM trial that wins is kept as it
// is (its output continues the stream). A PPM stretch must also save more
// than its slower decoding costs at the link speed the options name
// (PpmDecodeCost).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "platform/memory.h"

enum StreamMode : uint8_t {
  STREAM_LZ,
  STREAM_PPM,
  STREAM_AUTO,
};

// The input decided at once: the unit of escape choice in PPM mode, and in
// AUTO mode the unit that is coded both ways and kept in the smaller. AUTO
// takes short stretches: programs and mixed text change character every
// few hundred KB (on 16 MB of programs, 128 KB packed 1.5% smaller than
// 1 MB, and 64 KB no smaller than 128 KB).
constexpr size_t STREAM_STRETCH_BYTES = size_t(1) << 20;
constexpr size_t STREAM_AUTO_STRETCH_BYTES = size_t(128) << 10;

// What decoding a stretch as PPM costs an installer, in bytes of download.
// The context model decodes at a few MB/s, LZ at hundreds: a PPM stretch
// of N bytes takes N * (1/PPM rate - 1/LZ rate) seconds longer to install,
// in which a link of L bytes/s downloads N * (1/PPM - 1/LZ) * L bytes. AUTO
// mode codes a stretch as PPM only when it is that much smaller than its LZ
// coding. The rates are the decoders' on source text, the model's best case
// (on programs it decodes about four times slower, the LZ decoder alike).
constexpr double PPM_DECODE_BYTES_PER_SECOND = 12e6;
constexpr double LZ_DECODE_BYTES_PER_SECOND = 400e6;
// The best method's link: 100 Mbit/s, a common home download rate. At it
// the model decodes slower than the link delivers (the cost per byte is
// above 1), so it can never save what it costs and best is LZ only.
constexpr double BEST_LINK_BYTES_PER_SECOND = 12.5e6;

// Bytes of download one input byte coded as PPM must save at this link
// speed (0: the decoding time is not counted).
constexpr double PpmDecodeCost(double linkBytesPerSecond) {
  return linkBytesPerSecond * (1 / PPM_DECODE_BYTES_PER_SECOND - 1 / LZ_DECODE_BYTES_PER_SECOND);
}

struct StreamOptions {
  StreamMode Mode = STREAM_LZ;
  int LzLevel = LZ_LEVEL_DEFAULT;
  int PpmOrder = PPM_DEFAULT_ORDER;
  uint32_t PpmMemoryMb = PPM_DEFAULT_MEMORY_MB;
  // 0: the mode's own (STREAM_AUTO_STRETCH_BYTES in AUTO, else
  // STREAM_STRETCH_BYTES).
  size_t StretchBytes = 0;
  // AUTO: a PPM stretch after an LZ one starts a new model instead of going
  // on with the old (which has not seen the LZ bytes).
  bool NewModelAfterLz = false;
  // AUTO: the installer's download rate in bytes/s at which the model's
  // slower decoding is weighed (PpmDecodeCost); 0: the smaller coding wins.
  // A rate at which no stretch can pay makes AUTO the LZ mode.
  double LinkBytesPerSecond = 0;
};

class StreamEncoder {
 public:
  explicit StreamEncoder(const StreamOptions& options);
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // As LzEncoder's: one whole entry, or BeginEntry / Feed / FinishEntry.
  // end is the LZ end pattern when the entry ends in an LZ block.
  void EncodeEntry(const uint8_t* data, size_t n, bool solid, EntryEnd end, ByteBuffer& out);
  void BeginEntry(bool solid);
  void Feed(const uint8_t* data, size_t n, ByteBuffer& out);
  void FinishEntry(EntryEnd end, ByteBuffer& out);
  // As LzEncoder's: a filter over the block that starts startAhead bytes
  // after the data fed so far; the caller then feeds the block transformed.
  // Its record goes into whichever kind of block codes the block's first
  // byte; LZ and PPM blocks plan their records with one catalog, as the
  // decoder keeps one.
  bool ScheduleFilter(const FilterRequest& request, uint32_t startAhead = 0);

  LzEncoder& Lz() { return LzCoder; }
  PpmEncoder& Ppm() { return PpmCoder; }
  const StreamOptions& Options() const { return Settings; }
  // Stretches coded each way (AUTO and PPM modes), and in AUTO those not
  // tried as PPM because their LZ coding is smaller than the model's cost.
  uint64_t LzStretches = 0;
  uint64_t UntriedStretches = 0;
  uint64_t PpmStretches = 0;

 private:
  enum OpenBlock : uint8_t { OPEN_NONE, OPEN_LZ, OPEN_PPM };
  void CodeStretch(const uint8_t* data, size_t n, ByteBuffer& out);
  void CodeAsPpm(const uint8_t* data, size_t n, ByteBuffer& out);
  void DropFilters(int32_t count);

  StreamOptions Settings;
  LzEncoder LzCoder;
  LzEncoder Probe;  // AUTO: packs every stretch as LZ, for its size
  bool ProbeFresh = true;
  PpmEncoder PpmCoder;
  ByteBuffer Stretch;
  ByteBuffer Trial;
  ByteBuffer ProbeOut;
  OpenBlock Open = OPEN_NONE;

  // Filters scheduled in PPM and AUTO modes, waiting for their stretch.
  struct StreamFilter {
    uint64_t Start;  // stream offset since the reset
    FilterRequest Request;
  };
  FilterRecordWriter Records;
  GrowableArray<StreamFilter> Filters;
  GrowableArray<PpmFilterRecord> StretchRecords;
  uint64_t CodedPos = 0;  // stream offset of the stretch being collected
};
