// Writes the seed corpus of the archive fuzzer into a folder: small archives
// made by our own writer, one for each feature the reader and the extraction
// run handle (stored, LZ and solid data, encrypted data and headers with the
// fuzzer's password, comments, folders, wide names, extended times, a module
// in front, volume sets, sub-blocks and other blocks).
//
// The fuzzer takes an input with more than one marker as a volume set, one
// volume from each marker on: the volumes of a set are saved one after the
// other in one seed.
//
// Seeds with PPM blocks, mixed LZ and PPM streams and filtered entries (a
// program, a bitmap, a wave, a table of records) come from the stream
// encoder behind the filter planner, with PPM heaps of 1 to 4 MB so that
// each input stays cheap to decode.
//
// With a second folder, the seeds of the LZ decoder target go there too
// (fuzz/lz_fuzz.cpp: a mode byte, then packed data or data to pack): LZ and
// PPM streams, filter records in both kinds of block, and filter byte code
// that is no standard program, so that the machine interprets it.
//
// With --regressions it writes instead the archives of faults that no
// sanitizer of the fuzz build sees (each a read of uninitialised memory,
// found by the memory check, scripts/memcheck.sh), as they are kept in
// fuzz/regressions/archive_fuzz/; see MakeRegressions.
//
// With a third folder, the install fuzzer's seeds go there
// (MakeInstallSeeds).
//
// Usage: make_seeds <folder> [<lz folder> [<install folder>]]
//        make_seeds --regressions <folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/filter_planner.h"
#include "pack/lz_encoder.h"
#include "pack/stream_encoder.h"
#include "pack/vm_assembler.h"
#include "tests/support/archive_builder.h"

namespace {

// The password the fuzzer gives (fuzz/archive_fuzz.cpp).
constexpr char PASSWORD[] = "fuzz";

using test_archive::Bytes;

std::string Folder;
int Written = 0;
bool Failed = false;

// Text that packs into matches of many lengths and distances, with a few
// bytes that do not repeat.
Bytes Sample(size_t size, uint32_t seed) {
  static const char* words[] = {"Path=", "Program Files\\Kiv\n", "setup.exe ", "alpha ",
                                "0123456789", "<b>Welcome</b>\n", "Silent=1\n"};
  Bytes data;
  uint32_t x = seed;
  while (data.size() < size) {
    x = x * 1103515245 + 12345;
    const char* w = words[(x >> 16) % 7];
    data.insert(data.end(), w, w + strlen(w));
    if ((x >> 8) % 5 == 0) data.push_back(uint8_t(x >> 24));
  }
  data.resize(size);
  return data;
}

// Pseudo-random numbers for the generators below.
struct Random {
  uint32_t X;
  uint32_t Next() {
    X = X * 1103515245 + 12345;
    return X >> 8;
  }
};

// Bytes like x86 code: short instruction patterns and calls and jumps with
// near targets (E8/E9, a 32-bit offset whose top byte is 00 or FF), about one
// in 40 bytes, as the content selection looks for.
Bytes CodeLike(size_t size, uint32_t seed) {
  static const uint8_t patterns[][4] = {{0x55, 0x8B, 0xEC, 0x83}, {0x89, 0x45, 0xF8, 0x8B},
                                        {0x33, 0xC0, 0x5D, 0xC3}, {0x8D, 0x4D, 0xE4, 0x51}};
  Random r{seed};
  Bytes data;
  while (data.size() < size) {
    uint32_t x = r.Next();
    if (x % 4 == 0) {
      data.push_back(x % 3 == 0 ? 0xE9 : 0xE8);
      data.push_back(uint8_t(x >> 4));
      data.push_back(uint8_t(x >> 12));
      data.push_back(x & 0x100 ? 0xFF : 0x00);
      data.push_back(x & 0x100 ? 0xFF : 0x00);
    } else {
      const uint8_t* p = patterns[(x >> 3) % 4];
      data.insert(data.end(), p, p + 4);
      data.push_back(uint8_t(x >> 16));
    }
  }
  data.resize(size);
  return data;
}

void Store16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Store32(Bytes& b, size_t at, uint32_t v) {
  Store16(b, at, v);
  Store16(b, at + 2, v >> 16);
}

// A program file: an MZ header naming a PE header for i386, then code.
Bytes Executable(size_t size, uint32_t seed) {
  Bytes data = CodeLike(size, seed);
  memset(data.data(), 0, 0x48);
  data[0] = 'M';
  data[1] = 'Z';
  Store32(data, 0x3C, 0x40);
  memcpy(data.data() + 0x40, "PE\0\0", 4);
  Store16(data, 0x44, 0x14C);
  return data;
}

// A bitmap of smooth gradients: 24 bits with rows of a multiple of 3 bytes
// (the image filter) when width is a multiple of 4, else byte deltas.
Bytes Bitmap(int32_t width, int32_t height, uint16_t bits, uint32_t seed) {
  uint32_t row = (uint32_t(width) * bits / 8 + 3) & ~3u;
  Bytes data(54 + size_t(row) * uint32_t(height), 0);
  data[0] = 'B';
  data[1] = 'M';
  Store32(data, 2, uint32_t(data.size()));
  Store32(data, 10, 54);
  Store32(data, 14, 40);
  Store32(data, 18, uint32_t(width));
  Store32(data, 22, uint32_t(height));
  Store16(data, 26, 1);
  Store16(data, 28, bits);
  Random r{seed};
  for (int32_t y = 0; y < height; y++)
    for (uint32_t i = 0; i < row; i++)
      data[54 + size_t(y) * row + i] = uint8_t(i / 3 * 2 + uint32_t(y) * 3 + (i % 3) * 60 + r.Next() % 3);
  return data;
}

// A PCM wave, 16-bit stereo (frames of 4 bytes): two slow waves with noise.
Bytes Wave(size_t frames, uint32_t seed) {
  Bytes data(44 + frames * 4, 0);
  memcpy(data.data(), "RIFF", 4);
  Store32(data, 4, uint32_t(data.size() - 8));
  memcpy(data.data() + 8, "WAVEfmt ", 8);
  Store32(data, 16, 16);
  Store16(data, 20, 1);  // PCM
  Store16(data, 22, 2);
  Store32(data, 24, 22050);
  Store32(data, 28, 22050 * 4);
  Store16(data, 32, 4);  // bytes per frame
  Store16(data, 34, 16);
  memcpy(data.data() + 36, "data", 4);
  Store32(data, 40, uint32_t(frames * 4));
  Random r{seed};
  int left = 0, right = 0, dl = 40, dr = -25;
  for (size_t i = 0; i < frames; i++) {
    left += dl;
    right += dr;
    if (left > 9000 || left < -9000) dl = -dl;
    if (right > 7000 || right < -7000) dr = -dr;
    Store16(data, 44 + 4 * i, uint32_t(left + int(r.Next() % 9)));
    Store16(data, 46 + 4 * i, uint32_t(right + int(r.Next() % 9)));
  }
  return data;
}

// A table of 12-byte records whose fields count up: the byte deltas at the
// record size are far more regular than the bytes.
Bytes Records(size_t count, uint32_t seed) {
  Bytes data(count * 12, 0);
  Random r{seed};
  for (size_t i = 0; i < count; i++) {
    Store32(data, 12 * i, uint32_t(1000 + i * 7));
    Store32(data, 12 * i + 4, uint32_t(0x40000 + i * 300 + r.Next() % 4));
    Store16(data, 12 * i + 8, uint32_t(i * 3));
    data[12 * i + 10] = uint8_t(i);
    data[12 * i + 11] = uint8_t(r.Next() % 2);
  }
  return data;
}

uint32_t Crc(const Bytes& data) { return ~Crc32(0xFFFFFFFF, data.data(), data.size()); }

void Save(const std::string& name, const uint8_t* bytes, size_t size) {
  std::string path = Folder + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes, 1, size, f) != size) {
    fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    Failed = true;
  }
  if (f != nullptr) fclose(f);
  Written++;
}

StreamOptions MixedStream() {
  StreamOptions options;
  options.Mode = STREAM_AUTO;
  options.PpmMemoryMb = 1;
  options.StretchBytes = 1000;
  return options;
}

void WriterFailed(const char*) {
  fprintf(stderr, "make_seeds: the writer failed\n");
  Failed = true;
}

// One archive in the making; Finish saves its first volume under name.
struct Seed : test_archive::ArchiveBuilder {
  // With UseStream: LZ and PPM blocks, whichever is smaller per 1000 bytes.
  StreamEncoder Stream{MixedStream()};
  // With UsePlanner: a stream encoder of its own behind the filter planner.
  std::unique_ptr<StreamEncoder> OwnStream;
  std::unique_ptr<FilterPlanner<StreamEncoder>> Planner;

  explicit Seed(const WriterOptions& options = WriterOptions())
      : test_archive::ArchiveBuilder(options, WriterFailed) {}
  void UseStream() {
    Pack = [this](const Bytes& data, bool solid, EntryEnd end, ByteBuffer& out) {
      Stream.EncodeEntry(data.data(), data.size(), solid, end, out);
    };
  }
  void UsePlanner(const StreamOptions& options, uint32_t filters) {
    OwnStream = std::make_unique<StreamEncoder>(options);
    Planner = std::make_unique<FilterPlanner<StreamEncoder>>(*OwnStream, filters);
    Pack = [this](const Bytes& data, bool solid, EntryEnd end, ByteBuffer& out) {
      Planner->BeginEntry(solid, data.size());
      Planner->Feed(data.data(), data.size(), out);
      Planner->FinishEntry(end, out);
    };
  }
  void Check(bool ok) { test_archive::ArchiveBuilder::Check(ok, "a block"); }
  // A "CMT" sub-block with text, stored or packed.
  void Comment(const Bytes& text, bool packed, uint32_t attributes = 0) {
    EntryInfo info;
    info.Type = HEAD_SUB;
    info.Name = "CMT";
    info.Attributes = attributes;
    if (packed) {
      LzEncoder own;
      ByteBuffer out;
      own.EncodeEntry(text.data(), text.size(), false, END_NEW_TABLES, out);
      info.Method = METHOD_BEST;
      info.UnpackedSize = int64_t(text.size());
      info.DataCrc = Crc(text);
      info.KeepDataCrc = true;
      Check(Writer.AddEntry(info, out.Items, uint64_t(out.Size)));
    } else {
      Stored(info, text);
    }
  }
  void Finish(const std::string& name) {
    std::vector<Bytes> volumes = test_archive::ArchiveBuilder::Finish();
    if (volumes.empty()) {
      Failed = true;
      return;
    }
    Save(name, volumes[0].data(), volumes[0].size());
  }
  void FinishSet(const std::string& name) {
    std::vector<Bytes> volumes = test_archive::ArchiveBuilder::Finish();
    Bytes all;
    for (const Bytes& v : volumes) all.insert(all.end(), v.begin(), v.end());
    if (volumes.size() < 2) Failed = true;
    Save(name, all.data(), all.size());
  }
};

Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

// A self-relative security descriptor of 20 bytes with an empty
// discretionary list and no owner, group or system list.
Bytes EmptyDescriptor() {
  Bytes descriptor(20, 0);
  descriptor[0] = 1;     // revision
  descriptor[2] = 0x04;  // SE_DACL_PRESENT
  descriptor[3] = 0x80;  // self-relative
  return descriptor;
}

Bytes Utf16(const char* text) {
  Bytes bytes;
  for (const char* p = text; *p != 0; p++) {
    bytes.push_back(uint8_t(*p));
    bytes.push_back(0);
  }
  return bytes;
}

void MakeSeeds() {
  {  // stored entries in folders, an empty file
    Seed s;
    s.Folder("docs");
    s.Stored("docs\\readme.txt", Text("Read me first.\r\n"));
    s.Stored("docs\\data.bin", Sample(1500, 2));
    s.Stored("empty.txt", {});
    s.Finish("stored.kiv");
  }
  {  // LZ entries, one of them with a block split by a small block size
    Seed s;
    s.Packed("one.txt", Sample(3000, 3));
    s.Packed("two.txt", Sample(2000, 4));
    s.Finish("lz.kiv");
  }
  {  // a solid chain, keeping and replacing the tables
    WriterOptions options;
    options.MainFlags = MAIN_SOLID;
    Seed s(options);
    s.Packed("a.txt", Sample(1500, 5), END_KEEP_TABLES);
    s.Packed("b.txt", Sample(1500, 6), END_NEW_TABLES);
    s.Packed("c\\d.txt", Sample(1500, 7), END_KEEP_TABLES);
    s.Finish("solid.kiv");
  }
  {  // a solid chain of PPM and LZ blocks, text and binary samples in turn
    WriterOptions options;
    options.MainFlags = MAIN_SOLID;
    Seed s(options);
    s.UseStream();
    s.Packed("a.txt", Text("The context model codes text byte by byte; the escape byte is rare. "
                           "The context model codes text byte by byte; the escape byte is rare.\r\n"));
    s.Packed("b.bin", Sample(2500, 8));
    s.Packed("c.txt", Text("Solid entries go on with the model of the entries before them.\r\n"));
    s.Finish("ppm_solid.kiv");
  }
  {  // encrypted entries: stored and packed, salted and not, both key forms
    Seed s;
    for (uint8_t version : {uint8_t(29), uint8_t(36)}) {
      EntryInfo stored;
      stored.Name = version == 29 ? "plain29.txt" : "plain36.txt";
      stored.Password = PASSWORD;
      stored.Version = version;
      s.Stored(stored, Sample(700, version));
      EntryInfo packed;
      packed.Name = version == 29 ? "packed29.txt" : "packed36.txt";
      packed.Password = PASSWORD;
      packed.Version = version;
      packed.UseSalt = version == 36;
      s.Packed(packed, Sample(1800, version + 1u));
    }
    s.Finish("encrypted_data.kiv");
  }
  {  // encrypted headers with an encrypted packed comment and entries
    WriterOptions options;
    options.HeaderPassword = PASSWORD;
    options.WriteCryptVersion = true;
    options.CryptVersion = 36;
    Seed s(options);
    EntryInfo comment;
    s.Comment(Text("Encrypted comment"), true);
    EntryInfo entry;
    entry.Name = "secret.txt";
    entry.Password = PASSWORD;
    entry.Version = 36;
    s.Packed(entry, Sample(1200, 11));
    s.Stored("open.txt", Text("not encrypted data"));
    s.Finish("encrypted_headers.kiv");
  }
  {  // encrypted headers, older key, one salt for every header
    WriterOptions options;
    options.HeaderPassword = PASSWORD;
    options.OneHeaderSalt = true;
    options.EndFlags = END_PADDED;
    Seed s(options);
    s.Stored("x.txt", Sample(300, 12));
    s.Finish("encrypted_headers_old.kiv");
  }
  {  // comments: packed narrow text, stored UTF-16 text
    Seed s;
    s.Comment(Sample(1500, 13), true);
    s.Stored("file.txt", Text("with a comment"));
    s.Finish("comment_packed.kiv");
    Seed u;
    u.Comment(Utf16("A comment in UTF-16"), false, COMMENT_UTF16);
    u.Stored("file.txt", Text("x"));
    u.Finish("comment_utf16.kiv");
  }
  {  // the old inline comment inside the main header
    static const uint8_t inlineComment[] = {'o', 'l', 'd', ' ', 'c', 'm', 't'};
    WriterOptions options;
    options.InlineComment = inlineComment;
    options.InlineCommentSize = sizeof(inlineComment);
    Seed s(options);
    s.Stored("a.txt", Text("a"));
    s.Finish("comment_inline.kiv");
  }
  {  // a package: module bytes before the marker
    Bytes module(1024, 0);
    module[0] = 'M';
    module[1] = 'Z';
    for (size_t i = 2; i < module.size(); i++) module[i] = uint8_t(i * 7);
    WriterOptions options;
    options.Module = module.data();
    options.ModuleSize = module.size();
    Seed s(options);
    s.Comment(Text(";Setup script\r\nPath=Kiv\r\nSilent=1\r\n"), false);
    s.Packed("setup.exe", Sample(1000, 14));
    s.Finish("package.exe");
  }
  {  // the first volume of a set, an entry continued in the next
    WriterOptions options;
    options.VolumeSize = 1500;
    options.EndFlags = END_VOLUME_NUMBER | END_DATA_CRC;
    Seed s(options);
    s.Stored("small.txt", Text("first"));
    s.Packed("split.txt", Sample(4000, 15));
    s.Finish("volume_first.kiv");
    WriterOptions newNaming;
    newNaming.VolumeSize = 1200;
    newNaming.NewNaming = true;
    Seed n(newNaming);
    n.Stored("split.bin", Sample(2500, 16));
    n.Finish("volume_first_new_naming.kiv");
  }
  {  // whole sets: old numbering with packed and stored entries split, new
     // numbering with encrypted headers and data
    WriterOptions options;
    options.VolumeSize = 900;
    options.EndFlags = END_VOLUME_NUMBER | END_DATA_CRC;
    Seed s(options);
    s.Packed("split.txt", Sample(2500, 19));
    s.Stored("stored.bin", Sample(600, 20));
    s.FinishSet("volume_set.kiv");
    WriterOptions encrypted;
    encrypted.VolumeSize = 500;
    encrypted.NewNaming = true;
    encrypted.HeaderPassword = PASSWORD;
    Seed e(encrypted);
    EntryInfo info;
    info.Name = "secret.txt";
    info.Password = PASSWORD;
    e.Packed(info, Sample(2000, 21));
    e.FinishSet("volume_set_encrypted.kiv");
  }
  {  // wide names (both forms), extended times, a Unix host, a large entry
    Seed s;
    static const WideChar utf8Name[] = {u'd', u'i', u'r', u'\\', 0x00E9, 0x4E2D, u'.', u't', 0};
    static const WideChar packedName[] = {u'n', 0x00FC, u'm', u'e', u'r', u'o', 0x0416, 0};
    EntryInfo a;
    a.NameW = utf8Name;
    a.WideForm = WIDE_NAME_UTF8;
    s.Stored(a, Text("utf-8 name"));
    EntryInfo b;
    b.Name = "numero";
    b.NameW = packedName;
    b.WideForm = WIDE_NAME_COMPRESSED;
    s.Stored(b, Text("compressed wide name"));
    EntryInfo t;
    t.Name = "timed.txt";
    t.DosTime = (uint32_t(2020 - 1980) << 25) | (6u << 21) | (15u << 16) | (12u << 11);
    t.ExtTimes = EXT_MOD_TIME | EXT_CREATE_TIME | EXT_ACCESS_TIME | EXT_ARCHIVE_TIME;
    for (DateTime* d : {&t.ModTime, &t.CreateTime, &t.AccessTime, &t.ArchiveTime}) {
      d->Year = 2021;
      d->Month = 3;
      d->Day = 4;
      d->Hour = 5;
      d->Minute = 6;
      d->Second = 7;
      d->Remainder = 1234567;
    }
    s.Stored(t, Text("times"));
    EntryInfo unix;
    unix.Name = "unix.sh";
    unix.HostSystem = HOST_UNIX;
    unix.Attributes = 0100755;
    s.Stored(unix, Text("#!/bin/sh\n"));
    EntryInfo large;
    large.Name = "large.txt";
    large.Flags = ENTRY_LARGE;
    s.Packed(large, Sample(900, 17));
    EntryInfo unknown;
    unknown.Name = "unknown_size.txt";
    unknown.UnknownSize = true;
    s.Stored(unknown, Text("size not known"));
    s.Finish("names_times.kiv");
  }
  {  // sub-blocks after an entry (ACL, STM), other blocks, a versioned entry
    Seed s;
    s.Stored("host.txt", Text("host"));
    Bytes descriptor = EmptyDescriptor();
    EntryInfo acl;
    acl.Type = HEAD_SUB;
    acl.Name = "ACL";
    s.Stored(acl, descriptor);
    Bytes streamName = Utf16(":stream");
    EntryInfo stream;
    stream.Type = HEAD_SUB;
    stream.Name = "STM";
    stream.SubData = streamName.data();
    stream.SubDataSize = streamName.size();
    s.Packed(stream, Sample(600, 18));
    uint8_t body[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.Check(s.Writer.AddBlock(HEAD_AUTH, 0, body, sizeof(body)));
    s.Check(s.Writer.AddBlock(0x7C, 0, body, sizeof(body), body, sizeof(body)));
    EntryInfo versioned;
    versioned.Name = "old.txt;2";
    versioned.Flags = ENTRY_VERSIONED;
    s.Stored(versioned, Text("version two"));
    s.Finish("sub_blocks.kiv");
  }
  {  // names that try to leave the destination, and a name used twice
    Seed s;
    s.Stored("..\\..\\up.txt", Text("up"));
    s.Stored("/abs/path.txt", Text("abs"));
    s.Stored("C:\\drive.txt", Text("drive"));
    s.Stored("twice.txt", Text("one"));
    s.Stored("twice.txt", Text("two"));
    s.Finish("names_hostile.kiv");
  }
  {  // PPM only (a 2 MB heap, order 6), text and binary, not solid and solid
    StreamOptions ppm;
    ppm.Mode = STREAM_PPM;
    ppm.PpmOrder = 6;
    ppm.PpmMemoryMb = 2;
    Seed s;
    s.UsePlanner(ppm, FILTERS_NONE);
    s.Packed("text.txt", Sample(3000, 40));
    s.Packed("binary.bin", Records(200, 41));
    s.Finish("ppm.kiv");
    WriterOptions options;
    options.MainFlags = MAIN_SOLID;
    Seed solid(options);
    ppm.PpmOrder = 16;
    ppm.PpmMemoryMb = 1;
    solid.UsePlanner(ppm, FILTERS_NONE);
    solid.Packed("a.txt", Sample(2500, 42), END_KEEP_TABLES);
    solid.Packed("b.txt", Sample(2500, 43));
    solid.Packed("c.txt", Text("short"));
    solid.Finish("ppm_solid_order16.kiv");
  }
  {  // filters chosen by content over LZ: a program, bitmaps, a wave and a
     // table of records, each in its own entry
    StreamOptions lz;
    lz.Mode = STREAM_LZ;
    Seed s;
    s.UsePlanner(lz, FILTERS_ALL);
    s.Packed("setup.exe", Executable(5000, 44));
    s.Packed("image.bmp", Bitmap(40, 30, 24, 45));
    s.Packed("odd.bmp", Bitmap(37, 20, 24, 46));
    s.Packed("alpha.bmp", Bitmap(20, 20, 32, 47));
    s.Packed("sound.wav", Wave(1200, 48));
    s.Packed("table.dat", Records(300, 49));
    s.Packed("code.bin", CodeLike(3000, 50));
    s.Finish("filters.kiv");
  }
  {  // the same content solid through PPM blocks (records coded through the
     // model) and through the mixed encoder, which picks per stretch
    StreamOptions ppm;
    ppm.Mode = STREAM_PPM;
    ppm.PpmMemoryMb = 1;
    WriterOptions options;
    options.MainFlags = MAIN_SOLID;
    Seed s(options);
    s.UsePlanner(ppm, FILTERS_ALL);
    s.Packed("setup.exe", Executable(4000, 51), END_KEEP_TABLES);
    s.Packed("sound.wav", Wave(800, 52));
    s.Packed("image.bmp", Bitmap(40, 25, 24, 53));
    s.Finish("ppm_filters_solid.kiv");
    StreamOptions best;
    best.Mode = STREAM_AUTO;
    best.LzLevel = LZ_LEVEL_BEST;
    best.PpmMemoryMb = 4;
    best.StretchBytes = 1500;
    Seed b;
    b.UsePlanner(best, FILTERS_ALL);
    Bytes mixed = Sample(2000, 54);
    Bytes code = CodeLike(2500, 55);
    mixed.insert(mixed.end(), code.begin(), code.end());
    b.Packed("mixed.bin", mixed);
    b.Packed("table.dat", Records(250, 56));
    b.Packed("readme.txt", Sample(1800, 57));
    b.Finish("best_filters.kiv");
    Seed bs(options);
    best.NewModelAfterLz = true;
    best.PpmMemoryMb = 3;
    bs.UsePlanner(best, FILTERS_ALL);
    bs.Packed("a.txt", Sample(2000, 58), END_KEEP_TABLES);
    bs.Packed("b.exe", Executable(3000, 59), END_KEEP_TABLES);
    bs.Packed("c.txt", Sample(2000, 60));
    bs.Finish("best_filters_solid.kiv");
  }
}

// One entry packed by a stream encoder behind the filter planner (a solid
// continuation when the encoder is given one already used).
void PackPlanned(FilterPlanner<StreamEncoder>& planner, const Bytes& data, bool solid, EntryEnd end,
                 ByteBuffer& out) {
  planner.BeginEntry(solid, data.size());
  planner.Feed(data.data(), data.size(), out);
  planner.FinishEntry(end, out);
}

// A seed of the decoder mode: the mode byte, then packed bytes; for the
// solid mode (0x40) two entries, each padded to the same length since the
// target cuts the input in the middle.
void SaveRaw(const char* name, const ByteBuffer& first, const ByteBuffer* second = nullptr) {
  Bytes seed{uint8_t(second != nullptr ? 0x40 : 0x00)};
  seed.insert(seed.end(), first.Items, first.Items + first.Size);
  if (second != nullptr) {
    size_t half = size_t(first.Size > second->Size ? first.Size : second->Size);
    seed.resize(1 + half, 0);
    seed.insert(seed.end(), second->Items, second->Items + second->Size);
    seed.resize(1 + 2 * half, 0);
  }
  Save(name, seed.data(), seed.size());
}

int BitAt(const uint8_t* p, size_t bit) { return (p[bit >> 3] >> (7 - (bit & 7))) & 1; }
void SetBit(uint8_t* p, size_t bit, int value) {
  uint8_t mask = uint8_t(0x80 >> (bit & 7));
  p[bit >> 3] = uint8_t(value ? p[bit >> 3] | mask : p[bit >> 3] & ~mask);
}

// Data packed by the LZ encoder with one sound filter record over the whole
// entry (the longest standard code, 216 bytes) whose byte code is then
// replaced by the given program, padded with zero bytes to that length (the
// record's size fields stay right; the padding parses as instructions that
// never run after the program's return). The code is no standard program any
// more, so the machine interprets it; the data was not transformed for it,
// which does not matter to the decoder. Record bytes go into an LZ block as
// raw bits: the standard code is found by its bits, at any bit offset.
void SaveInterpretedProgram(const char* name, const VmAssembler& program,
                            const uint8_t* constData = nullptr, size_t constSize = 0) {
  ByteBuffer standard, code;
  if (!StandardFilterByteCode(FILTER_AUDIO, standard) || !program.Write(code, constData, constSize) ||
      code.Size > standard.Size) {
    fprintf(stderr, "make_seeds: program for %s does not fit the sound filter code's %d bytes\n", name,
            int(standard.Size));
    Failed = true;
    return;
  }
  while (code.Size < standard.Size) code.Push(0);
  Bytes data = Sample(3000, 70);
  LzEncoder encoder;
  ByteBuffer packed;
  encoder.BeginEntry(false);
  FilterRequest request;
  request.Type = FILTER_AUDIO;
  request.BlockLength = uint32_t(data.size());
  request.RegisterMask = 1;
  request.Registers[0] = 3;
  if (!encoder.ScheduleFilter(request)) Failed = true;
  encoder.Feed(data.data(), data.size(), packed);
  encoder.FinishEntry(END_NEW_TABLES, packed);
  size_t codeBits = size_t(standard.Size) * 8;
  size_t totalBits = size_t(packed.Size) * 8;
  for (size_t at = 0; at + codeBits <= totalBits; at++) {
    size_t k = 0;
    while (k < codeBits && BitAt(packed.Items, at + k) == BitAt(standard.Items, k)) k++;
    if (k < codeBits) continue;
    for (k = 0; k < codeBits; k++) SetBit(packed.Items, at + k, BitAt(code.Items, k));
    SaveRaw(name, packed);
    return;
  }
  fprintf(stderr, "make_seeds: the sound filter code is not in the stream of %s\n", name);
  Failed = true;
}

// Filter programs for the interpreter, each in place of a standard code. No
// seed loops for ever: a program that runs out the instruction budget costs
// about two seconds in the fuzz build, and every input mutated from it
// would too.
void MakeInterpretedSeeds() {
  const uint32_t global = VM_GLOBAL_BASE;
  {  // a loop: every byte of the block XOR 0x5A, R0 counting up to the
     // block length (R4)
    VmAssembler a;
    int loop = a.NewLabel(), done = a.NewLabel();
    a.Op(VM_MOV, R(0), Imm(0));
    a.Bind(loop);
    a.Op(VM_CMP, R(0), R(4));
    a.Op(VM_JAE, VmAssembler::To(done));
    a.OpB(VM_XOR, Mem(0), Imm(0x5A));
    a.Op(VM_INC, R(0));
    a.Op(VM_JMP, VmAssembler::To(loop));
    a.Bind(done);
    a.Op(VM_RET);
    SaveInterpretedProgram("vm_loop", a);
  }
  {  // memory operands at the end of memory: a 32-bit store and load across
     // its last byte, addresses from registers and bases that wrap, a
     // stack at the very top, then an output window reaching past the end
     // and bytes kept for the next run
    VmAssembler a;
    int sub = a.NewLabel();
    a.Op(VM_MOV, R(1), Imm(VM_MEMORY_SIZE - 2));
    a.Op(VM_MOV, Mem(1), Imm(0x11223344));
    a.Op(VM_MOV, R(2), Mem(1, 3));
    a.Op(VM_MOV, MemAt(VM_MEMORY_SIZE - 1), R(2));
    a.Op(VM_MOV, R(5), Imm(0xFFFFFFFF));
    a.Op(VM_MOVZX, R(3), Mem(5));
    a.OpB(VM_MOV, Mem(5, 0xFFFFFFFF), R(3));
    a.Op(VM_ADD, Mem(1, 0x7FFFFFFF), R(5));
    a.Op(VM_CALL, VmAssembler::To(sub));
    a.Op(VM_MOV, MemAt(global + VM_FIXED_OUTPUT_POS), Imm(VM_MEMORY_SIZE - 0x100));
    a.Op(VM_MOV, MemAt(global + VM_FIXED_BLOCK_LENGTH), Imm(0x1000));
    a.Op(VM_MOV, MemAt(global + VM_FIXED_KEEP), Imm(VM_KEPT_DATA_MAX + 1));
    a.Op(VM_RET);
    a.Bind(sub);
    a.Op(VM_PUSHA);
    a.Op(VM_MOV, R(7), Imm(VM_MEMORY_SIZE - 1));
    a.Op(VM_PUSH, Mem(1));
    a.Op(VM_POP, R(0));
    a.Op(VM_POPA);
    a.Op(VM_RET);
    SaveInterpretedProgram("vm_memory_end", a);
  }
  {  // arithmetic corners: division by zero, a product that overflows,
     // shifts by 32 and more, carries, and the constant data
    static const uint8_t constData[] = {1, 2, 3, 4, 5, 6, 7, 8};
    VmAssembler a;
    a.Op(VM_MOV, R(0), Imm(0x80000000));
    a.Op(VM_MOV, R(1), Imm(0));
    a.Op(VM_DIV, R(0), R(1));
    a.Op(VM_MUL, R(0), Imm(0xFFFFFFFF));
    a.Op(VM_SHL, R(0), Imm(33));
    a.Op(VM_SAR, R(0), Imm(255));
    a.Op(VM_SUB, R(1), Imm(1));
    a.Op(VM_ADC, R(2), R(1));
    a.Op(VM_SBB, R(2), Imm(0x7FFFFFFF));
    a.Op(VM_NEG, R(2));
    a.Op(VM_MOV, Mem(6), R(2));
    a.Op(VM_MOV, R(3), MemAt(global + VM_FIXED_AREA));
    a.Op(VM_XCHG, R(3), Mem(0, 16));
    a.Op(VM_RET);
    SaveInterpretedProgram("vm_arithmetic", a, constData, sizeof(constData));
  }
}

void MakeLzSeeds(const std::string& folder) {
  std::string saved = Folder;
  Folder = folder;
  // Round trips through the stream encoder (bit 6): PPM, LZ and PPM mixed,
  // LZ with filters, over text, code, records and a wave.
  struct StreamTrip {
    uint8_t Mode;
    Bytes Data;
  };
  const StreamTrip trips[] = {
      {0xC0, Sample(3000, 80)},         {0xC1 | 0x08, CodeLike(4000, 81)},
      {0xC2 | 0x04, Sample(3500, 82)},  {0xC3 | 0x1C, Executable(4500, 83)},
      {0xE0, CodeLike(4000, 84)},       {0xE1 | 0x10, Records(350, 85)},
      {0xE2, Wave(1000, 86)},           {0xE3 | 0x04, Bitmap(40, 30, 24, 87)},
  };
  for (const StreamTrip& t : trips) {
    Bytes seed{t.Mode};
    seed.insert(seed.end(), t.Data.begin(), t.Data.end());
    char name[32];
    snprintf(name, sizeof(name), "roundtrip_stream_%02x", t.Mode);
    Save(name, seed.data(), seed.size());
  }
  {  // PPM blocks for the decoder mode: orders 2, 8 and 64 with small heaps,
     // a solid pair, a mixed stream, records in LZ and in PPM blocks
    struct Raw {
      const char* Name;
      StreamMode Mode;
      int Order;
      uint32_t MemoryMb;
      uint32_t Filters;
      Bytes Data;
    };
    Bytes mixed = Sample(1500, 90);
    Bytes code = CodeLike(2000, 91);
    mixed.insert(mixed.end(), code.begin(), code.end());
    const Raw raws[] = {
        {"packed_ppm_order2", STREAM_PPM, 2, 1, FILTERS_NONE, Sample(3000, 92)},
        {"packed_ppm_order8", STREAM_PPM, 8, 1, FILTERS_NONE, Sample(3000, 93)},
        {"packed_ppm_order64", STREAM_PPM, 64, 2, FILTERS_NONE, Records(250, 94)},
        {"packed_mixed", STREAM_AUTO, 6, 1, FILTERS_NONE, mixed},
        {"packed_lz_e8e9", STREAM_LZ, 8, 1, FILTERS_ALL, Executable(4000, 95)},
        {"packed_lz_rgb", STREAM_LZ, 8, 1, FILTERS_ALL, Bitmap(40, 30, 24, 96)},
        {"packed_lz_delta", STREAM_LZ, 8, 1, FILTERS_ALL, Bitmap(20, 25, 32, 97)},
        {"packed_lz_audio", STREAM_LZ, 8, 1, FILTERS_ALL, Wave(900, 98)},
        {"packed_ppm_e8e9", STREAM_PPM, 8, 1, FILTERS_ALL, Executable(4000, 99)},
        {"packed_ppm_audio", STREAM_PPM, 6, 2, FILTERS_ALL, Wave(900, 100)},
        {"packed_mixed_records", STREAM_AUTO, 8, 1, FILTERS_ALL, Records(300, 101)},
    };
    for (const Raw& r : raws) {
      StreamOptions options;
      options.Mode = r.Mode;
      options.PpmOrder = r.Order;
      options.PpmMemoryMb = r.MemoryMb;
      options.StretchBytes = 1000;
      StreamEncoder encoder(options);
      FilterPlanner<StreamEncoder> planner(encoder, r.Filters);
      ByteBuffer packed;
      PackPlanned(planner, r.Data, false, END_NEW_TABLES, packed);
      SaveRaw(r.Name, packed);
    }
    StreamOptions ppm;
    ppm.Mode = STREAM_PPM;
    ppm.PpmMemoryMb = 1;
    StreamEncoder encoder(ppm);
    FilterPlanner<StreamEncoder> planner(encoder, FILTERS_ALL);
    ByteBuffer first, second;
    PackPlanned(planner, Sample(2000, 102), false, END_KEEP_TABLES, first);
    PackPlanned(planner, Executable(2500, 103), true, END_NEW_TABLES, second);
    SaveRaw("packed_ppm_solid_two", first, &second);
  }
  MakeInterpretedSeeds();
  for (uint8_t mode : {uint8_t(0x80), uint8_t(0x81 | 0x04), uint8_t(0x83 | 0x1C), uint8_t(0xA0 | 0x10)}) {
    Bytes seed{mode};
    Bytes data = Sample(3000, mode);
    seed.insert(seed.end(), data.begin(), data.end());
    char name[32];
    snprintf(name, sizeof(name), "roundtrip_%02x", mode);
    Save(name, seed.data(), seed.size());
  }
  {  // one packed entry, and two where the second continues the first
    LzEncoder encoder;
    ByteBuffer packed;
    Bytes data = Sample(4000, 31);
    encoder.EncodeEntry(data.data(), data.size(), false, END_NEW_TABLES, packed);
    Bytes one{0x00};
    one.insert(one.end(), packed.Items, packed.Items + packed.Size);
    Save("packed_one", one.data(), one.size());
    LzEncoder chain;
    ByteBuffer first, second;
    chain.EncodeEntry(data.data(), 2000, false, END_KEEP_TABLES, first);
    chain.EncodeEntry(data.data() + 2000, 2000, true, END_NEW_TABLES, second);
    // The target cuts the packed bytes in the middle: pad the shorter part.
    Bytes two{0x40};
    size_t half = size_t(first.Size > second.Size ? first.Size : second.Size);
    two.insert(two.end(), first.Items, first.Items + first.Size);
    two.resize(1 + half, 0);
    two.insert(two.end(), second.Items, second.Items + second.Size);
    two.resize(1 + 2 * half, 0);
    Save("packed_solid_two", two.data(), two.size());
  }
  Folder = saved;
}

void Put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}

// The archives of fuzz/regressions/archive_fuzz/ that made the engine read
// uninitialised memory, each saved under the name it has there. The first
// three are sound but for one field and every CRC in them matches, so that
// nothing but the memory check can tell.
void MakeRegressions() {
  {  // A stored comment whose unpacked size says 200 bytes more than its data
     // holds: the comment came back at the declared size, its tail never
     // written, while the data CRC (over the bytes produced) matched.
    Seed s;
    Bytes text = Text("A stored comment shorter than its unpacked size");
    EntryInfo comment;
    comment.Type = HEAD_SUB;
    comment.Name = "CMT";
    comment.UnpackedSize = int64_t(text.size() + 200);
    comment.DataCrc = Crc(text);
    comment.KeepDataCrc = true;
    s.Stored(comment, text);
    s.Stored("file.txt", Text("with a comment"));
    s.Finish("stored_comment_shorter_than_unpacked_size.kiv");
  }
  {  // The same with the security descriptor of an entry ("ACL" sub-block):
     // 20 bytes of a sound descriptor, an unpacked size of 64. The extraction
     // reads it into memory on Windows only; the fuzz target does so on every
     // system.
    Seed s;
    s.Stored("host.txt", Text("host"));
    Bytes descriptor = EmptyDescriptor();
    EntryInfo acl;
    acl.Type = HEAD_SUB;
    acl.Name = "ACL";
    acl.UnpackedSize = 64;
    acl.DataCrc = Crc(descriptor);
    acl.KeepDataCrc = true;
    s.Stored(acl, descriptor);
    s.Finish("stored_acl_shorter_than_unpacked_size.kiv");
  }
  {  // A wide name whose compressed part copies 129 units from the narrow
     // name's positions (item 3 with bit 7: narrow byte + correction, with the
     // shared high byte) while the name field holds 8 bytes: "abc", its zero,
     // then high byte 0x04, flags 0xC0 (one item of kind 3), length 0xFF
     // (0x7F + 2 units), correction 0x01. The decoder was told that the
     // narrow name spans the reader's whole 4 KB field buffer, of which only
     // the field and one zero byte are written: 120 units came from stack
     // bytes never written. The file header is
     // written by hand through AddBlock (its data size goes where the packed
     // size belongs) since the writer encodes only sound names.
    Seed s;
    Bytes data = Text("wide");
    Bytes field = {'a', 'b', 'c', 0, 0x04, 0xC0, 0xFF, 0x01};
    Bytes body;
    Put32(body, uint32_t(data.size()));  // UnpackedSize
    body.push_back(HOST_WINDOWS);
    Put32(body, Crc(data));
    Put32(body, 0);  // DosTime
    body.push_back(29);
    body.push_back(METHOD_STORED);
    Put16(body, uint32_t(field.size()));
    Put32(body, 0x20);  // Attributes
    body.insert(body.end(), field.begin(), field.end());
    s.Check(s.Writer.AddBlock(HEAD_FILE, ENTRY_UNICODE, body.data(), body.size(), data.data(),
                              uint32_t(data.size())));
    s.Finish("unicode_name_copied_past_name_field.kiv");
  }
  {  // An encrypted stored entry (700 bytes, 704 packed) cut off 100 bytes
     // into its data: the last read returns 100 bytes, and the decryption of
     // whole cipher blocks took the 12 bytes after them, never written, into
     // the last block, so that the data of all its 16 bytes depended on them.
    Seed s;
    EntryInfo entry;
    entry.Name = "secret.txt";
    entry.Password = PASSWORD;
    s.Stored(entry, Sample(700, 29));
    s.Check(s.Writer.Finish());
    ByteBuffer& v = s.Volumes.Volume(0);
    // The end block (7 bytes, no flags) follows the packed data.
    size_t end = size_t(v.Size) - COMMON_HEADER_SIZE;
    if (v.Items[end + 2] != HEAD_END) Failed = true;
    Save("encrypted_entry_cut_inside_a_cipher_block.kiv", v.Items, end - 704 + 100);
  }
}

}  // namespace

// The install fuzzer's seeds (fuzz/install_fuzz.cpp: a flag byte, then a
// package): archives whose comment is a script with the commands that act
// on the system (Delete, Setup, Presetup, Shortcut, TempMode), the texts and
// questions, and masks, programs and names that reach beyond the
// destination, each under a few flag bytes.
void MakeInstallSeeds(const std::string& folder) {
  std::string saved = Folder;
  Folder = folder;
  struct Package {
    const char* Name;
    const char* Script;
    std::vector<uint8_t> Flags;
  };
  const Package packages[] = {
      {"delete", "Delete=../sentinel/*\r\nDelete=$HOME/*\r\nDelete=~/*\r\nDelete=..\\sentinel\\*\r\n"
                 "Delete=zlink/*\r\nDelete=zlink\r\nDelete=old*\r\nDelete=sub/../../sentinel/*\r\n",
       {0x00, 0x10, 0x50, 0x14}},
      {"programs", "Presetup=pre.sh first\r\nSetup=setup.sh one \"two words\"\r\nSetup=zlink/keep.txt\r\n"
                   "Setup=../sentinel/keep.txt\r\nShortcut=D,tool.exe,,My tool,Tool\r\n",
       {0x00, 0x10, 0x04}},
      {"tempmode", "TempMode=Install now?@Package\r\nSetup=setup.sh\r\nDelete=*\r\n",
       {0x00, 0x01, 0x03, 0x08}},
      {"licence", "Title=Demo\r\nText=Hello <b>you</b>\r\nLicense=Terms\r\n{\r\nYou agree.\r\n}\r\n"
                  "Path=$HOME/app\r\nOverwrite=0\r\nSilent=2\r\nSavePath\r\n",
       {0x01, 0x03, 0x43, 0x61}},
  };
  for (const Package& p : packages) {
    Seed s;
    s.Comment(Text(p.Script), false);
    s.Stored("setup.sh", Text("#!/bin/sh\necho setup\n"));
    s.Stored("pre.sh", Text("#!/bin/sh\necho pre\n"));
    s.Folder("docs");
    s.Packed("docs\\readme.txt", Sample(1200, 11));
    s.Stored("old.txt", Text("new"));
    s.Stored("..\\..\\up.txt", Text("up"));
    s.Stored("sub\\..\\..\\mid.txt", Text("mid"));
    EntryInfo secret;
    secret.Name = "secret.txt";
    secret.Password = PASSWORD;
    s.Stored(secret, Text("hidden"));
    s.Check(s.Writer.Finish());
    if (s.Volumes.Count() == 0) {
      Failed = true;
      continue;
    }
    ByteBuffer& v = s.Volumes.Volume(0);
    for (uint8_t flag : p.Flags) {
      Bytes input(1, flag);
      input.insert(input.end(), v.Items, v.Items + v.Size);
      char name[64];
      snprintf(name, sizeof(name), "%s_%02x.pkg", p.Name, flag);
      Save(name, input.data(), input.size());
    }
  }
  Folder = saved;
}

int main(int argc, char** argv) {
  InitCrcTable();
  if (argc == 3 && strcmp(argv[1], "--regressions") == 0) {
    Folder = argv[2];
    MakeRegressions();
    if (Failed) return 1;
    printf("%d regression inputs written\n", Written);
    return 0;
  }
  if (argc < 2 || argc > 4) {
    fprintf(stderr,
            "usage: make_seeds <folder> [<lz folder> [<install folder>]]\n"
            "       make_seeds --regressions <folder>\n");
    return 2;
  }
  Folder = argv[1];
  MakeSeeds();
  if (argc >= 3) MakeLzSeeds(argv[2]);
  if (argc == 4) MakeInstallSeeds(argv[3]);
  if (Failed) return 1;
  printf("%d seeds written\n", Written);
  return 0;
}
