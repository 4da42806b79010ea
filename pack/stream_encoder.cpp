#include "pack/stream_encoder.h"

#include <cstring>

StreamEncoder::StreamEncoder(const StreamOptions& options)
    : Settings(options),
      LzCoder(options.LzLevel),
      Probe(options.LzLevel),
      PpmCoder(options.PpmOrder, options.PpmMemoryMb) {
  // The model cannot save more than a stretch's LZ coding, which is about
  // as long as the stretch at most: at a cost of a byte per byte it never
  // pays, and the trials (and the probe) would be wasted time.
  if (Settings.Mode == STREAM_AUTO && PpmDecodeCost(Settings.LinkBytesPerSecond) >= 1) Settings.Mode = STREAM_LZ;
  if (Settings.StretchBytes == 0)
    Settings.StretchBytes = Settings.Mode == STREAM_AUTO ? STREAM_AUTO_STRETCH_BYTES : STREAM_STRETCH_BYTES;
  LzCoder.UseRecordWriter(&Records);
}

bool StreamEncoder::ScheduleFilter(const FilterRequest& request, uint32_t startAhead) {
  if (Settings.Mode == STREAM_LZ) return LzCoder.ScheduleFilter(request, startAhead);
  if (request.BlockLength == 0 || !HasStandardFilterProgram(request.Type)) return false;
  Filters.Push(StreamFilter{CodedPos + uint64_t(Stretch.Size) + startAhead, request});
  return true;
}

void StreamEncoder::EncodeEntry(const uint8_t* data, size_t n, bool solid, EntryEnd end, ByteBuffer& out) {
  BeginEntry(solid);
  Feed(data, n, out);
  FinishEntry(end, out);
}

void StreamEncoder::BeginEntry(bool solid) {
  Open = OPEN_NONE;
  Stretch.Truncate(0);
  if (Settings.Mode != STREAM_PPM) LzCoder.BeginEntry(solid);
  if (Settings.Mode != STREAM_LZ) PpmCoder.BeginEntry(solid);
  if (!solid) {
    ProbeFresh = true;
    Records.Reset();
    CodedPos = 0;
  }
  Filters.Truncate(0);
}

void StreamEncoder::Feed(const uint8_t* data, size_t n, ByteBuffer& out) {
  if (Settings.Mode == STREAM_LZ) {
    LzCoder.Feed(data, n, out);
    return;
  }
  while (n > 0) {
    size_t room = Settings.StretchBytes - size_t(Stretch.Size);
    size_t take = n < room ? n : room;
    int32_t at = Stretch.Size;
    Stretch.Add(int32_t(take));
    memcpy(Stretch.Items + at, data, take);
    data += take;
    n -= take;
    if (size_t(Stretch.Size) == Settings.StretchBytes) {
      CodeStretch(Stretch.Items, size_t(Stretch.Size), out);
      Stretch.Truncate(0);
    }
  }
}

void StreamEncoder::FinishEntry(EntryEnd end, ByteBuffer& out) {
  if (Settings.Mode == STREAM_LZ) {
    LzCoder.FinishEntry(end, out);
    return;
  }
  if (Stretch.Size > 0 || Open == OPEN_NONE) CodeStretch(Stretch.Items, size_t(Stretch.Size), out);
  Stretch.Truncate(0);
  if (Open == OPEN_LZ) {
    LzCoder.FinishEntry(end, out);
  } else {
    PpmCoder.EndBlock(true, out);
  }
  Open = OPEN_NONE;
}

void StreamEncoder::CodeAsPpm(const uint8_t* data, size_t n, ByteBuffer& out) {
  // An LZ block in force ends with "a new block header follows" (in a solid
  // entry that may be the previous entry's tables, ended by this entry's
  // first symbol).
  if (Settings.Mode == STREAM_AUTO && Open != OPEN_PPM) LzCoder.EndBlockForSwitch(out);
}

void StreamEncoder::CodeStretch(const uint8_t* data, size_t n, ByteBuffer& out) {
  const int escape = PpmCoder.ChooseEscape(data, n);
  // The filters whose blocks start in this stretch, planned for PPM on a
  // copy of the catalog (kept if PPM codes the stretch).
  int32_t filters = 0;
  while (filters < Filters.Size && Filters[size_t(filters)].Start < CodedPos + n) filters++;
  FilterRecordWriter ppmRecords = Records;
  StretchRecords.Truncate(0);
  for (int32_t i = 0; i < filters; i++) {
    PpmFilterRecord record{size_t(Filters[size_t(i)].Start - CodedPos), {}};
    if (ppmRecords.Plan(Filters[size_t(i)].Request, record.Plan)) StretchRecords.Push(record);
  }
  const PpmFilterRecord* records = StretchRecords.Items;
  const size_t recordCount = size_t(StretchRecords.Size);
  CodedPos += n;
  if (Settings.Mode == STREAM_PPM) {
    PpmCoder.Encode(data, n, escape, out, records, recordCount);
    Records = ppmRecords;
    DropFilters(filters);
    Open = OPEN_PPM;
    PpmStretches++;
    return;
  }
  // AUTO. An empty entry needs something that ends it: an LZ block does.
  bool ppm = false;
  if (n > 0) {
    // The probe packs everything, stretch after stretch as the entries of
    // one solid chain: it sees the same history the live LZ encoder has.
    ProbeOut.Truncate(0);
    Probe.EncodeEntry(data, n, !ProbeFresh, END_KEEP_TABLES, ProbeOut);
    ProbeFresh = false;
    const double cost = PpmDecodeCost(Settings.LinkBytesPerSecond) * double(n);
    if (cost < double(ProbeOut.Size)) {
      if (Open == OPEN_LZ && Settings.NewModelAfterLz) PpmCoder.RequestNewModel();
      Trial.Truncate(0);
      bool tried = PpmCoder.Try(data, n, escape, Trial, records, recordCount);
      ppm = tried && double(Trial.Size) + cost < double(ProbeOut.Size);
    } else {
      UntriedStretches++;
    }
  }
  if (ppm) {
    CodeAsPpm(data, n, out);
    PpmCoder.Keep();
    Records = ppmRecords;
    int32_t at = out.Size;
    out.Add(Trial.Size);
    memcpy(out.Items + at, Trial.Items, size_t(Trial.Size));
    LzCoder.AddUncoded(data, n);
    Open = OPEN_PPM;
    PpmStretches++;
  } else {
    if (Open == OPEN_PPM) PpmCoder.EndBlock(false, out);
    // The LZ encoder has been fed up to this stretch: its blocks start
    // where the stretch does.
    const uint64_t first = CodedPos - n;
    for (int32_t i = 0; i < filters; i++)
      LzCoder.ScheduleFilter(Filters[size_t(i)].Request, uint32_t(Filters[size_t(i)].Start - first));
    LzCoder.Feed(data, n, out);
    PpmCoder.AddUncoded(data, n);
    Open = OPEN_LZ;
    LzStretches++;
  }
  DropFilters(filters);
}

void StreamEncoder::DropFilters(int32_t count) {
  if (count == 0) return;
  memmove(Filters.Items, Filters.Items + count, sizeof(StreamFilter) * size_t(Filters.Size - count));
  Filters.Truncate(Filters.Size - count);
}
