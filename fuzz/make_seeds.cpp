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
// With a second folder, the seeds of the LZ decoder target go there too
// (fuzz/lz_fuzz.cpp: a mode byte, then packed data or data to pack).
//
// With --regressions it writes instead the archives of faults that no
// sanitizer of the fuzz build sees (each a read of uninitialised memory,
// found by the memory check, scripts/memcheck.sh), as they are kept in
// fuzz/regressions/archive_fuzz/; see MakeRegressions.
//
// Usage: make_seeds <folder> [<lz folder>]
//        make_seeds --regressions <folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/lz_encoder.h"
#include "pack/stream_encoder.h"

namespace {

// The password the fuzzer gives (fuzz/archive_fuzz.cpp).
constexpr char PASSWORD[] = "fuzz";

using Bytes = std::vector<uint8_t>;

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

// One archive in the making; Finish saves its first volume under name.
StreamOptions MixedStream() {
  StreamOptions options;
  options.Mode = STREAM_AUTO;
  options.PpmMemoryMb = 1;
  options.StretchBytes = 1000;
  return options;
}

struct Seed {
  MemoryVolumes Volumes;
  ArchiveWriter Writer{&Volumes};
  LzEncoder Encoder;
  // With UseStream: LZ and PPM blocks, whichever is smaller per 1000 bytes.
  StreamEncoder Stream{MixedStream()};
  bool UseStream = false;
  bool Solid = false;
  bool FirstPacked = true;

  explicit Seed(const WriterOptions& options = WriterOptions()) {
    Solid = (options.MainFlags & MAIN_SOLID) != 0;
    Check(Writer.Begin(options));
  }
  void Check(bool ok) {
    if (!ok) {
      fprintf(stderr, "make_seeds: the writer failed\n");
      Failed = true;
    }
  }
  void Stored(EntryInfo info, const Bytes& data) {
    Check(Writer.AddEntry(info, data.data(), data.size()));
  }
  void Stored(const char* name, const Bytes& data) {
    EntryInfo info;
    info.Name = name;
    Stored(info, data);
  }
  void Packed(EntryInfo info, const Bytes& data, EntryEnd end = END_NEW_TABLES) {
    bool solid = Solid && !FirstPacked;
    FirstPacked = false;
    ByteBuffer out;
    if (UseStream)
      Stream.EncodeEntry(data.data(), data.size(), solid, end, out);
    else
      Encoder.EncodeEntry(data.data(), data.size(), solid, end, out);
    info.Method = METHOD_BEST;
    info.UnpackedSize = int64_t(data.size());
    info.DataCrc = Crc(data);
    info.KeepDataCrc = true;
    if (solid && info.Type == HEAD_FILE) info.Flags |= ENTRY_SOLID;
    Check(Writer.AddEntry(info, out.Items, uint64_t(out.Size)));
  }
  void Packed(const char* name, const Bytes& data, EntryEnd end = END_NEW_TABLES) {
    EntryInfo info;
    info.Name = name;
    Packed(info, data, end);
  }
  void Folder(const char* name) {
    EntryInfo info;
    info.Name = name;
    info.Flags = ENTRY_DIRECTORY;
    info.Attributes = 0x10;
    Check(Writer.AddEntry(info, nullptr, 0));
  }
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
    Check(Writer.Finish());
    if (Volumes.Count() == 0) {
      Failed = true;
      return;
    }
    ByteBuffer& v = Volumes.Volume(0);
    Save(name, v.Items, size_t(v.Size));
  }
  void FinishSet(const std::string& name) {
    Check(Writer.Finish());
    Bytes all;
    for (int i = 0; i < Volumes.Count(); i++) {
      ByteBuffer& v = Volumes.Volume(i);
      all.insert(all.end(), v.Items, v.Items + v.Size);
    }
    if (Volumes.Count() < 2) Failed = true;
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
    s.UseStream = true;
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
}

void MakeLzSeeds(const std::string& folder) {
  std::string saved = Folder;
  Folder = folder;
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

int main(int argc, char** argv) {
  InitCrcTable();
  if (argc == 3 && strcmp(argv[1], "--regressions") == 0) {
    Folder = argv[2];
    MakeRegressions();
    if (Failed) return 1;
    printf("%d regression inputs written\n", Written);
    return 0;
  }
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: make_seeds <folder> [<lz folder>]\n       make_seeds --regressions <folder>\n");
    return 2;
  }
  Folder = argv[1];
  MakeSeeds();
  if (argc == 3) MakeLzSeeds(argv[2]);
  if (Failed) return 1;
  printf("%d seeds written\n", Written);
  return 0;
}
