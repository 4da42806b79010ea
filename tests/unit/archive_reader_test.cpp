#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_test_support.h"
#include "platform/charset.h"

using namespace archive_test;

namespace {

// Opens path and identifies it; the reader stays at the first block.
void OpenArchive(ArchiveReader& reader, const std::string& path, bool allowBroken = false) {
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(allowBroken));
}

// Reads blocks to the end; the types seen.
std::vector<uint8_t> Walk(ArchiveReader& reader) {
  std::vector<uint8_t> types;
  while (reader.ReadBlock() != 0) {
    types.push_back(reader.LastHeadType);
    reader.SkipToNext();
  }
  return types;
}

// The packed data of the current file entry.
Bytes EntryData(ArchiveReader& reader) {
  reader.Seek(reader.NextBlockStart - int64_t(reader.FileHead.FullPackedSize), SEEK_FROM_START);
  Bytes data(size_t(reader.FileHead.FullPackedSize));
  if (!data.empty()) reader.Read(data.data(), data.size());
  return data;
}

std::string Wide(const WideChar* text) {
  std::string s;
  for (; *text != 0; text++) {
    char hex[8];
    snprintf(hex, sizeof(hex), *text < 0x80 ? "%c" : "<%04x>", unsigned(*text));
    s += hex;
  }
  return s;
}

class ArchiveReaderTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;

  std::string Save(const Bytes& bytes, const std::string& name = "test.kiv") {
    std::string path = Dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
};

// Every kind of block the writer makes is read back into its record, and
// each block's data is found where the reader says.
TEST_F(ArchiveReaderTest, ReadsEveryBlockType) {
  WriterOptions options;
  options.MainFlags = MAIN_SOLID | MAIN_LOCKED;
  options.AuthPosHigh = 0x1234;
  options.AuthPos = 0x89ABCDEF;
  options.WriteCryptVersion = true;
  options.CryptVersion = 29;
  options.EndFlags = END_DATA_CRC | END_VOLUME_NUMBER;
  ArchiveBuilder b(options);

  EntryInfo comment;
  comment.Type = HEAD_SUB;
  comment.Name = "CMT";
  comment.Attributes = COMMENT_UTF16;
  b.Stored(comment, {'a', 0, 'b', 0});

  EntryInfo file;
  file.Name = "dir\\one.txt";
  file.HostSystem = HOST_UNIX;
  file.Attributes = 0x81A4;
  file.DosTime = 0x5A8C6B21;
  file.Version = 29;
  file.Flags = ENTRY_SOLID;
  b.Stored(file, TextBytes("first file"));

  EntryInfo folder;
  folder.Name = "dir";
  folder.Flags = ENTRY_DIRECTORY;
  folder.Attributes = 0x10;
  b.Stored(folder, {});

  EntryInfo acl;
  acl.Type = HEAD_SUB;
  acl.Name = "ACL";
  const uint8_t subData[] = {1, 2, 3};
  acl.SubData = subData;
  acl.SubDataSize = sizeof(subData);
  b.Stored(acl, TextBytes("descriptor"));

  EntryInfo stream;
  stream.Type = HEAD_SUB;
  stream.Name = "STM";
  stream.SubData = subData;
  stream.SubDataSize = 2;
  b.Stored(stream, TextBytes("stream data"));

  const uint8_t oldComment[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(b.Writer.AddBlock(HEAD_OLD_COMMENT, 0, oldComment, sizeof(oldComment)));
  EXPECT_TRUE(b.Writer.AddBlock(HEAD_AUTH, 0, oldComment, 2));
  EXPECT_TRUE(b.Writer.AddBlock(HEAD_SIGN, 0, nullptr, 0, "sig", 3));
  EXPECT_TRUE(b.Writer.AddBlock(0x7E, 0, nullptr, 0, "unknown data", 12));
  b.Stored("last.bin", {9, 8, 7});
  Bytes archive = b.Finish()[0];

  ArchiveReader reader;
  OpenArchive(reader, Save(archive));
  EXPECT_EQ(reader.SfxOffset, 0u);
  EXPECT_TRUE(reader.Solid);
  EXPECT_TRUE(reader.HasComment);  // a CMT sub-block before the first file
  EXPECT_FALSE(reader.HeadersEncrypted);
  EXPECT_EQ(reader.MainHead.HeadFlags, MAIN_SOLID | MAIN_LOCKED | MAIN_CRYPT_VERSION);
  EXPECT_EQ(reader.MainHead.HeadSize, 14);
  EXPECT_EQ(reader.MainHead.AuthPosHigh, 0x1234);
  EXPECT_EQ(reader.MainHead.AuthPos, 0x89ABCDEFu);
  EXPECT_EQ(reader.MainHead.CryptVersion, 29);
  EXPECT_EQ(reader.Tell(), 21);

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(reader.LastHeadType, HEAD_SUB);
  EXPECT_STREQ(reader.SubHead.Name, "CMT");
  EXPECT_EQ(reader.SubHead.Attributes, COMMENT_UTF16);
  EXPECT_EQ(reader.SubHead.FullPackedSize, 4u);
  EXPECT_EQ(reader.SubHead.SubData.Size, 0);
  EXPECT_EQ(reader.ComputedHeadCrc, reader.SubHead.HeadCrc);
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(reader.LastHeadType, HEAD_FILE);
  const EntryHeader& f = reader.FileHead;
  EXPECT_STREQ(f.Name, "dir\\one.txt");
  EXPECT_EQ(f.NameW[0], 0);
  EXPECT_EQ(f.HostSystem, HOST_UNIX);
  EXPECT_EQ(f.Attributes, 0x81A4u);  // kept until FixAttributes
  EXPECT_EQ(f.DosTime, 0x5A8C6B21u);
  EXPECT_EQ(f.ModTime.Year, 1980 + (0x5A8C6B21 >> 25));
  EXPECT_FALSE(f.CreateTime.IsSet());
  EXPECT_EQ(f.HeadFlags, ENTRY_SOLID);
  EXPECT_EQ(f.Method, METHOD_STORED);
  EXPECT_EQ(f.FullUnpackedSize, 10u);
  EXPECT_EQ(f.DataCrc, ~Crc32(0xFFFFFFFF, "first file", 10));
  EXPECT_FALSE(f.IsDirectory());
  reader.FixAttributes();
  EXPECT_EQ(f.Attributes, 0x20u);
  EXPECT_EQ(f.UnixMode, 0x81A4u);  // the mode outlives the plain attributes
  EXPECT_EQ(EntryData(reader), TextBytes("first file"));
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_TRUE(reader.FileHead.IsDirectory());
  EXPECT_EQ(reader.FileHead.FullPackedSize, 0u);
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_STREQ(reader.SubHead.Name, "ACL");
  EXPECT_EQ(ToBytes(reader.SubHead.SubData), Bytes({1, 2, 3}));
  // The sub-block did not touch the file record.
  EXPECT_TRUE(reader.FileHead.IsDirectory());
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_STREQ(reader.SubHead.Name, "STM");
  EXPECT_EQ(ToBytes(reader.SubHead.SubData), Bytes({1, 2}));
  reader.SkipToNext();

  std::vector<uint8_t> rest = Walk(reader);
  EXPECT_EQ(rest, (std::vector<uint8_t>{HEAD_OLD_COMMENT, HEAD_AUTH, HEAD_SIGN, 0x7E, HEAD_FILE,
                                        HEAD_END}));
  EXPECT_EQ(reader.EndHead.HeadFlags, END_DATA_CRC | END_VOLUME_NUMBER);
  EXPECT_EQ(reader.EndHead.VolumeNumber, 0);
  EXPECT_NE(reader.EndHead.ArchiveDataCrc, 0u);
  EXPECT_STREQ(reader.FileHead.Name, "last.bin");
  EXPECT_TRUE(Ui.Lines.empty());
  EXPECT_EQ(ErrorState::Code, 0);
  EXPECT_FALSE(reader.BrokenHeader);
}

TEST_F(ArchiveReaderTest, SearchesTheMarkerInAModule) {
  struct Case {
    size_t ModuleSize;
    bool Found;
  } cases[] = {
      {0, true},
      {3, false},  // offsets 1 to 6 are never looked at
      {7, true},
      {100000, true},
      {size_t(MARKER_SEARCH_LIMIT - MARKER_SIZE), true},  // the last place that fits the window
      {size_t(MARKER_SEARCH_LIMIT - MARKER_SIZE + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ModuleSize);
    // A module that holds bytes of the marker but never the whole.
    Bytes module(c.ModuleSize);
    for (size_t i = 0; i < module.size(); i++) module[i] = i % 5 == 0 ? 0x4B : uint8_t(i * 7);
    WriterOptions options;
    options.Module = module.data();
    options.ModuleSize = module.size();
    ArchiveBuilder b(options);
    b.Stored("a.txt", TextBytes("payload"));
    std::string path = Save(b.Finish()[0]);

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
    ASSERT_EQ(reader.Identify(false), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(reader.SfxOffset, c.ModuleSize);
    EXPECT_EQ(Walk(reader), (std::vector<uint8_t>{HEAD_FILE, HEAD_END}));
    EXPECT_STREQ(reader.FileHead.Name, "a.txt");
  }
  EXPECT_TRUE(Ui.Lines.empty());
}

#if defined(__linux__)
// A package's module searches its own file for the marker: a program that
// reads archives (this one links the reader and the writer) must not hold
// the marker whole anywhere in its file, or the search stops at its copy.
TEST(ArchiveMarker, ProgramsThatSearchForTheMarkerNeverHoldItWhole) {
  FILE* self = fopen("/proc/self/exe", "rb");
  ASSERT_NE(self, nullptr);
  std::vector<uint8_t> image;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), self)) > 0) image.insert(image.end(), chunk, chunk + got);
  fclose(self);
  ASSERT_GT(image.size(), 100000u);
  size_t found = 0;
  for (size_t i = 0; i + MARKER_SIZE <= image.size(); i++)
    if (IsArchiveMarker(image.data() + i)) found++;
  EXPECT_EQ(found, 0u);
}
#endif

TEST_F(ArchiveReaderTest, OpenCheckedReportsWhatIsNotAnArchive) {
  std::string path = Save(TextBytes("just some text, long enough to be searched"));
  ArchiveReader reader;
  EXPECT_FALSE(reader.OpenChecked(path.c_str(), nullptr));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(reader.OpenChecked(Dir.File("missing.kiv").c_str(), nullptr));
  EXPECT_EQ(Ui.Lines, (std::vector<std::string>{Said(MSG_NOT_VOLUME), Said(MSG_CANNOT_OPEN, Dir.File("missing.kiv"))}));
  // Shorter than a marker.
  EXPECT_FALSE(reader.OpenChecked(Save({0x4B, 0x69}, "short.kiv").c_str(), nullptr));
  EXPECT_EQ(ErrorState::Code, 0);
}

TEST_F(ArchiveReaderTest, MainHeaderDamage) {
  ArchiveBuilder b;
  b.Stored("a.txt", TextBytes("payload"));
  Bytes archive = b.Finish()[0];
  archive[MARKER_SIZE + 9] ^= 0x40;  // a bit of AuthPos
  std::string path = Save(archive);

  ArchiveReader strict;
  EXPECT_FALSE(strict.OpenChecked(path.c_str(), nullptr));
  EXPECT_EQ(Ui.Lines, (std::vector<std::string>{Said(MSG_CORRUPT_ARCHIVE_HEADER), Said(MSG_NOT_VOLUME)}));

  Ui.Lines.clear();
  ArchiveReader lenient;
  OpenArchive(lenient, path, true);
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_CORRUPT_ARCHIVE_HEADER)});
  EXPECT_EQ(Walk(lenient), (std::vector<uint8_t>{HEAD_FILE, HEAD_END}));
  // Going on is allowed; the damage is still damaged data.
  EXPECT_EQ(ErrorState::Code, EXIT_CRC);

  // A main header that cannot even be parsed is no archive.
  Bytes empty(archive.begin(), archive.begin() + MARKER_SIZE);
  empty.resize(40, 0);
  Ui.Lines.clear();
  ArchiveReader zero;
  EXPECT_FALSE(zero.OpenChecked(Save(empty, "zero.kiv").c_str(), nullptr));
  EXPECT_EQ(Ui.Lines, (std::vector<std::string>{Said(MSG_CORRUPT_HEADER, "???"), Said(MSG_NOT_VOLUME)}));
}

TEST_F(ArchiveReaderTest, CryptVersionAboveWhatIsKnown) {
  WriterOptions options;
  options.WriteCryptVersion = true;
  options.CryptVersion = 37;
  ArchiveBuilder b(options);
  std::string path = Save(b.Finish()[0]);
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  EXPECT_FALSE(reader.Identify(true));
  EXPECT_EQ(ErrorState::Code, EXIT_WARNING);
  EXPECT_TRUE(Ui.Lines.empty());
}

// Damage of single headers: what is reported, what is recorded, and whether
// the walk goes on.
TEST_F(ArchiveReaderTest, DamagedHeaders) {
  ArchiveBuilder b;
  EntryInfo comment;
  comment.Type = HEAD_SUB;
  comment.Name = "CMT";
  b.Stored(comment, TextBytes("hello"));
  b.Stored("first.txt", TextBytes("one"));
  b.Stored("second.txt", TextBytes("two"));
  Bytes good = b.Finish()[0];
  size_t sub = FirstBlock(good);
  size_t file = sub + (good[sub + 5] | good[sub + 6] << 8) + 5;

  struct Case {
    const char* What;
    void (*Damage)(Bytes& archive, size_t sub, size_t file);
    std::vector<uint8_t> Types;
    std::vector<std::string> Lines;
    int Code;
    bool HasComment;
  } cases[] = {
      {"file header CRC: reported, block still returned",
       [](Bytes& a, size_t, size_t file) { a[file + 32] ^= 1; },
       {HEAD_SUB, HEAD_FILE, HEAD_FILE, HEAD_END},
       {Said(MSG_CORRUPT_HEADER, "girst.txt")},
       EXIT_WARNING,
       true},
      {"sub-block CRC: its name is spoiled, so it is no comment",
       [](Bytes& a, size_t sub, size_t) { a[sub + 20] ^= 1; },
       {HEAD_SUB, HEAD_FILE, HEAD_FILE, HEAD_END},
       {Said(MSG_CORRUPT_HEADER, "CMT- ???")},
       EXIT_WARNING,
       false},
      {"HeadSize below 7 ends the walk",
       [](Bytes& a, size_t, size_t file) {
         a[file + 5] = 5;
         a[file + 6] = 0;
       },
       {HEAD_SUB},
       {Said(MSG_CORRUPT_HEADER, "???")},
       EXIT_CRC,
       true},
      {"a block that does not advance ends the walk",
       [](Bytes& a, size_t, size_t file) {
         // A high packed-size word that takes the next block start below
         // this one.
         a[file + 4] |= ENTRY_LARGE >> 8;
         a.insert(a.begin() + long(file) + 32, {0, 0, 0, 0x80, 0, 0, 0, 0});
         a[file + 5] += 8;
         Reseal(a, file);
       },
       {HEAD_SUB},
       {Said(MSG_CORRUPT_HEADER, "???")},
       EXIT_CRC,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes archive = good;
    c.Damage(archive, sub, file);
    Ui.Lines.clear();
    ErrorState::Reset();
    ArchiveReader reader;
    OpenArchive(reader, Save(archive));
    // The comment scan of the identification has read the damaged block
    // already and said the same.
    EXPECT_EQ(Ui.Lines, c.Lines);
    Ui.Lines.clear();
    EXPECT_EQ(reader.HasComment, c.HasComment);
    EXPECT_EQ(Walk(reader), c.Types);
    EXPECT_EQ(Ui.Lines, c.Lines);
    EXPECT_EQ(ErrorState::Code, c.Code);
    EXPECT_TRUE(reader.BrokenHeader);
  }
}

// The end of the file right after a block is a clean end; the end of the
// file inside a block's data is an unexpected end.
TEST_F(ArchiveReaderTest, TruncatedArchive) {
  WriterOptions options;
  options.WriteEnd = false;
  ArchiveBuilder b(options);
  b.Stored("a.txt", TextBytes("0123456789"));
  b.Stored("b.txt", TextBytes("abcdefghij"));
  Bytes whole = b.Finish()[0];

  ArchiveReader clean;
  OpenArchive(clean, Save(whole));
  EXPECT_EQ(Walk(clean), (std::vector<uint8_t>{HEAD_FILE, HEAD_FILE}));
  EXPECT_TRUE(Ui.Lines.empty());
  EXPECT_EQ(ErrorState::Code, 0);

  Bytes cut(whole.begin(), whole.end() - 4);
  ArchiveReader truncated;
  OpenArchive(truncated, Save(cut, "cut.kiv"));
  EXPECT_EQ(Walk(truncated), (std::vector<uint8_t>{HEAD_FILE, HEAD_FILE}));
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_UNEXPECTED_END)});
  EXPECT_EQ(ErrorState::Code, EXIT_WARNING);
}

// The size and attribute rules of file records.
TEST_F(ArchiveReaderTest, EntryRules) {
  ArchiveBuilder b;
  EntryInfo unknown;
  unknown.Name = "unknown-size";
  unknown.UnknownSize = true;
  b.Stored(unknown, TextBytes("x"));
  EntryInfo large;
  large.Name = "large";
  large.Flags = ENTRY_LARGE;
  large.UnpackedSize = (int64_t(5) << 32) + 7;
  large.DataCrc = 0x12345678;
  large.KeepDataCrc = true;
  large.Method = METHOD_BEST;
  b.Stored(large, TextBytes("packed"));
  EntryInfo old;
  old.Name = "old/style/dir";
  old.Version = 15;
  old.Attributes = 0x10;
  b.Stored(old, {});
  EntryInfo host6;
  host6.Name = "far";
  host6.HostSystem = 6;
  host6.Attributes = 0xFFFF;
  b.Stored(host6, {});
  EntryInfo host6dir = host6;
  host6dir.Flags = ENTRY_DIRECTORY;
  b.Stored(host6dir, {});
  EntryInfo label;
  label.Name = "LABEL";
  label.HostSystem = HOST_DOS;
  label.Attributes = 0x08;
  b.Stored(label, {});
  EntryInfo unixDir;
  unixDir.Name = "udir";
  unixDir.HostSystem = HOST_UNIX;
  unixDir.Attributes = 0x41ED;
  unixDir.Flags = ENTRY_DIRECTORY;
  b.Stored(unixDir, {});
  EntryInfo dosFile;
  dosFile.Name = "dos";
  dosFile.HostSystem = HOST_DOS;
  dosFile.Attributes = 0x21;
  b.Stored(dosFile, {});
  ArchiveReader reader;
  OpenArchive(reader, Save(b.Finish()[0]));

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(reader.FileHead.UnpackedSize, 0u);
  EXPECT_EQ(reader.FileHead.UnpackedSizeHigh, 0x7FFFFFFFu);
  EXPECT_EQ(reader.FileHead.FullUnpackedSize, uint64_t(0x7FFFFFFF) << 32);
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(reader.FileHead.FullUnpackedSize, (uint64_t(5) << 32) + 7);
  EXPECT_EQ(reader.FileHead.UnpackedSizeHigh, 5u);
  EXPECT_EQ(reader.FileHead.FullPackedSize, 6u);
  EXPECT_EQ(reader.FileHead.Method, METHOD_BEST);
  EXPECT_EQ(reader.FileHead.DataCrc, 0x12345678u);
  EXPECT_EQ(EntryData(reader), TextBytes("packed"));
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_TRUE(reader.FileHead.IsDirectory());  // version 15 with attribute 0x10
  EXPECT_STREQ(reader.FileHead.Name, "old\\style\\dir");
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(reader.FileHead.Attributes, 0x20u);
  reader.SkipToNext();
  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(reader.FileHead.Attributes, 0x10u);
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_TRUE(reader.FileHead.IsVolumeLabel());
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_FALSE(reader.FileHead.IsVolumeLabel());
  reader.FixAttributes();
  EXPECT_EQ(reader.FileHead.Attributes, 0x10u);
  reader.SkipToNext();

  ASSERT_NE(reader.ReadBlock(), 0u);
  reader.FixAttributes();
  EXPECT_EQ(reader.FileHead.Attributes, 0x21u);
  EXPECT_TRUE(Ui.Lines.empty());
}

TEST_F(ArchiveReaderTest, WideNames) {
  const std::u16string cyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442/\u0444.txt";
  const std::u16string mixed = u"\u65E5\u672C/caf\u00E9 \U0001F600.txt";
  struct Case {
    const char* What;
    std::u16string Wide;
    WideNameForm Form;
    const char* Narrow;
  } cases[] = {
      {"utf-8", cyrillic, WIDE_NAME_UTF8, ""},
      {"compressed", cyrillic, WIDE_NAME_COMPRESSED, ""},
      {"utf-8 beyond the BMP", mixed, WIDE_NAME_UTF8, ""},
      {"compressed with an unrelated narrow name", mixed, WIDE_NAME_COMPRESSED, "plain.txt"},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) {
    EntryInfo info;
    info.Name = c.Narrow;
    info.NameW = reinterpret_cast<const WideChar*>(c.Wide.c_str());
    info.WideForm = c.Form;
    b.Stored(info, TextBytes(c.What));
  }
  Bytes archive = b.Finish()[0];
  ArchiveReader reader;
  OpenArchive(reader, Save(archive));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_NE(reader.ReadBlock(), 0u);
    std::u16string expected = c.Wide;
    for (auto& unit : expected)
      if (unit == u'/') unit = u'\\';
    EXPECT_EQ(Wide(reader.FileHead.NameW), Wide(reinterpret_cast<const WideChar*>(expected.c_str())));
    EXPECT_NE(reader.FileHead.HeadFlags & ENTRY_UNICODE, 0);
    if (c.Form == WIDE_NAME_UTF8) {
      // The narrow name is made from the wide one, in the OEM code page.
      char narrow[NAME_BUFFER_SIZE];
      WideToAnsi(reinterpret_cast<const WideChar*>(expected.c_str()), narrow, sizeof(narrow));
      AnsiToOem(narrow, narrow);
      EXPECT_STREQ(reader.FileHead.Name, narrow);
    } else if (c.Narrow[0] != 0) {
      EXPECT_STREQ(reader.FileHead.Name, c.Narrow);
    }
    EXPECT_EQ(EntryData(reader), TextBytes(c.What));
    reader.SkipToNext();
  }
  EXPECT_TRUE(Ui.Lines.empty());
}

// A name field without a zero byte is UTF-8 (the UTF-8 of "Ab" and U+0416
// here); the same bytes followed by a zero and an encoding are a narrow name
// and a compressed wide name.
TEST_F(ArchiveReaderTest, NameFieldForms) {
  ArchiveBuilder b;
  b.Stored("x", {});
  Bytes archive = b.Finish()[0];
  size_t entry = FirstBlock(archive);
  auto setField = [&](const Bytes& field) {
    Bytes a = archive;
    a.erase(a.begin() + long(entry) + 32, a.begin() + long(entry) + 33);
    a.insert(a.begin() + long(entry) + 32, field.begin(), field.end());
    a[entry + 26] = uint8_t(field.size());
    a[entry + 3] |= ENTRY_UNICODE & 0xFF;
    a[entry + 4] |= ENTRY_UNICODE >> 8;
    size_t size = 32 + field.size();
    a[entry + 5] = uint8_t(size);
    Reseal(a, entry);
    return a;
  };
  const Bytes utf8 = {'A', 'b', 0xD0, 0x96, '!'};
  {
    ArchiveReader reader;
    OpenArchive(reader, Save(setField(utf8), "utf8.kiv"));
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(Wide(reader.FileHead.NameW), "Ab<0416>!");
    EXPECT_STREQ(reader.FileHead.Name, "Ab?!");
  }
  {
    Bytes field = utf8;
    // high 0x04, flags: narrow run of 2, one unit with the high byte
    field.insert(field.end(), {0, 0x04, 0xD0, 0x00, 0x16});
    ArchiveReader reader;
    OpenArchive(reader, Save(setField(field), "compressed.kiv"));
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(Wide(reader.FileHead.NameW), "Ab<0416>");
    EXPECT_EQ(std::string(reader.FileHead.Name), std::string("Ab\xD0\x96!"));
  }
  {
    // Invalid UTF-8 from the first byte: no wide name, and no flag.
    ArchiveReader reader;
    OpenArchive(reader, Save(setField({0xFF, 'a'}), "invalid.kiv"));
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(reader.FileHead.NameW[0], 0);
    EXPECT_EQ(reader.FileHead.HeadFlags & ENTRY_UNICODE, 0);
  }
  EXPECT_TRUE(Ui.Lines.empty());
}

TEST_F(ArchiveReaderTest, ExtendedTimes) {
  DateTime mod;
  mod.Year = 2021;
  mod.Month = 6;
  mod.Day = 15;
  mod.Hour = 13;
  mod.Minute = 45;
  mod.Second = 31;  // odd: one second on top of the DOS time (group 0xC)
  DateTime create = mod;
  create.Second = 10;
  create.Remainder = 0x123456;  // three remainder bytes
  DateTime access = mod;
  access.Second = 11;
  access.Remainder = 0x120000;  // one byte
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "timed";
  info.ExtTimes = EXT_MOD_TIME | EXT_CREATE_TIME | EXT_ACCESS_TIME;
  info.ModTime = mod;
  info.CreateTime = create;
  info.AccessTime = access;
  b.Stored(info, {});
  Bytes archive = b.Finish()[0];
  size_t entry = FirstBlock(archive);
  size_t name = entry + 32;
  // The flags word: modification 0xC, creation 0xB, access 0xD, archive 0.
  EXPECT_EQ(archive[name + 5] | archive[name + 6] << 8, 0xCBD0);

  ArchiveReader reader;
  OpenArchive(reader, Save(archive));
  ASSERT_NE(reader.ReadBlock(), 0u);
  const EntryHeader& f = reader.FileHead;
  EXPECT_EQ(f.DosTime & 0x1F, 15u);
  EXPECT_TRUE(DateTime::IsSame(f.ModTime, mod));
  EXPECT_TRUE(DateTime::IsSame(f.CreateTime, create));
  EXPECT_TRUE(DateTime::IsSame(f.AccessTime, access));
  EXPECT_FALSE(f.ArchiveTime.IsSet());
  EXPECT_EQ(ErrorState::Code, 0);
}

// ENTRY_INLINE_COMMENT keeps bytes after the parsed fields out of the
// header check.
TEST_F(ArchiveReaderTest, InlineCommentFlagLimitsTheCheck) {
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    ArchiveBuilder b;
    EntryInfo info;
    info.Name = "a";
    info.Flags = flag ? ENTRY_INLINE_COMMENT : 0;
    info.TrailingBytes = 4;
    b.Stored(info, TextBytes("data"));
    Bytes archive = b.Finish()[0];
    size_t entry = FirstBlock(archive);
    archive[entry + 33 + 2] = 0x55;  // a trailing byte
    Ui.Lines.clear();
    ErrorState::Reset();
    ArchiveReader reader;
    OpenArchive(reader, Save(archive));
    Ui.Lines.clear();
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(EntryData(reader), TextBytes("data"));
    EXPECT_EQ(Ui.Lines.size(), flag ? 0u : 1u);
    // The value kept for the data checks covers the whole header.
    EXPECT_NE(reader.ComputedHeadCrc, reader.FileHead.HeadCrc);
  }
}

TEST_F(ArchiveReaderTest, FindBlockAndSubBlock) {
  ArchiveBuilder b;
  b.Stored("a", {});
  EntryInfo sub;
  sub.Type = HEAD_SUB;
  sub.Name = "ACL";
  b.Stored(sub, {});
  sub.Name = "CMT";
  b.Stored(sub, TextBytes("comment"));
  b.Stored("b", {});
  Bytes archive = b.Finish()[0];
  ArchiveReader reader;
  OpenArchive(reader, Save(archive));
  EXPECT_FALSE(reader.HasComment);  // the comment comes after a file
  int64_t first = reader.Tell();
  EXPECT_NE(reader.FindSubBlock("CMT"), 0u);
  EXPECT_EQ(reader.SubHead.FullPackedSize, 7u);
  reader.Seek(first, SEEK_FROM_START);
  EXPECT_EQ(reader.FindSubBlock("cmt"), 0u);  // exact names only
  reader.Seek(first, SEEK_FROM_START);
  EXPECT_NE(reader.FindBlock(HEAD_SUB), 0u);
  EXPECT_STREQ(reader.SubHead.Name, "ACL");
  reader.Seek(first, SEEK_FROM_START);
  EXPECT_EQ(reader.FindBlock(HEAD_AUTH), 0u);
  EXPECT_EQ(reader.LastHeadType, HEAD_END);
  reader.Seek(first, SEEK_FROM_START);
  EXPECT_NE(reader.FindBlock(HEAD_END), 0u);
}

}  // namespace

namespace {

// The high size words of a large sub-block come before its name, so they do
// not belong to its SubData; the salt after SubData stays in place.
TEST_F(ArchiveReaderTest, LargeSubBlockKeepsItsSalt) {
  ArchiveBuilder b;
  EntryInfo stream;
  stream.Type = HEAD_SUB;
  stream.Name = "STM";
  stream.Flags = ENTRY_LARGE;
  const uint8_t subData[] = {'s', 't', 'r', 'e', 'a', 'm'};
  stream.SubData = subData;
  stream.SubDataSize = sizeof(subData);
  stream.Password = "pw";
  const uint8_t salt[SALT_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};
  stream.Salt = salt;
  b.Stored(stream, TextBytes("data"));
  ArchiveReader reader;
  OpenArchive(reader, Save(b.Finish()[0]));
  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_EQ(ToBytes(reader.SubHead.SubData), Bytes(subData, subData + sizeof(subData)));
  EXPECT_EQ(Bytes(reader.SubHead.Salt, reader.SubHead.Salt + SALT_SIZE), Bytes(salt, salt + SALT_SIZE));
  EXPECT_EQ(reader.SubHead.FullPackedSize, 16u);
  EXPECT_EQ(reader.ComputedHeadCrc, reader.SubHead.HeadCrc);
}

// Damaged archives of every kind stop the walk with a message at worst:
// random byte changes, with the header checks made to match half of the
// time so that the changed values are acted on.
TEST_F(ArchiveReaderTest, RandomDamageNeverEscapes) {
  WriterOptions options;
  options.EndFlags = END_DATA_CRC | END_VOLUME_NUMBER;
  ArchiveBuilder b(options);
  EntryInfo comment;
  comment.Type = HEAD_SUB;
  comment.Name = "CMT";
  b.Stored(comment, TextBytes("comment"));
  static const char16_t wide[] = u"\u0436\u0437/x.txt";
  EntryInfo named;
  named.NameW = reinterpret_cast<const WideChar*>(wide);
  named.WideForm = WIDE_NAME_COMPRESSED;
  named.ExtTimes = EXT_MOD_TIME | EXT_ACCESS_TIME;
  named.AccessTime.Year = 2020;
  named.AccessTime.Month = 1;
  named.AccessTime.Day = 1;
  named.AccessTime.Remainder = 12345;
  b.Stored(named, TextBytes("some data here"));
  b.Stored("plain", TextBytes("x"));
  EXPECT_TRUE(b.Writer.AddBlock(0x7E, 0, nullptr, 0, "abc", 3));
  Bytes good = b.Finish()[0];
  // Header starts, for resealing.
  std::vector<size_t> starts;
  {
    ArchiveReader reader;
    OpenArchive(reader, Save(good, "good.kiv"));
    starts.push_back(MARKER_SIZE);
    while (reader.ReadBlock() != 0) {
      starts.push_back(size_t(reader.BlockStart));
      reader.SkipToNext();
    }
  }
  Ui.Password = "anything";  // a flipped encryption flag asks for one
  uint32_t state = 2024;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 400; round++) {
    Bytes archive = good;
    int changes = 1 + int(next() % 4);
    for (int i = 0; i < changes; i++) {
      size_t at = next() % archive.size();
      archive[at] = next() % 3 == 0 ? uint8_t(next()) : uint8_t(archive[at] ^ (1u << (next() % 8)));
    }
    if (round % 2 == 0) {
      for (size_t start : starts) {
        size_t size = archive[start + 5] | archive[start + 6] << 8;
        if (size >= 7 && start + size <= archive.size()) Reseal(archive, start);
      }
    }
    if (round % 5 == 0) archive.resize(next() % archive.size());
    ErrorState::Reset();
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(Save(archive, "damaged.kiv").c_str(), nullptr));
    if (!reader.Identify(true)) continue;
    int blocks = 0;
    while (reader.ReadBlock() != 0) {
      ASSERT_GT(reader.NextBlockStart, reader.BlockStart);
      ASSERT_LT(++blocks, 100) << "round " << round;
      reader.SkipToNext();
    }
  }
}

}  // namespace

namespace {

// A compressed wide name whose narrow run reaches past the name field reads
// zeros there, never what an earlier header left in the reader's name buffer
// (here the long name of the entry before). The run carries a correction, so
// that every unit it makes, zeros included, has the shared high byte and the
// name does not end at the field's end.
TEST_F(ArchiveReaderTest, WideNameRunStaysInsideItsField) {
  std::string staleName(600, 'S');
  for (size_t i = 0; i < staleName.size(); i += 10) staleName[i] = '/';
  ArchiveBuilder b;
  b.Stored(staleName.c_str(), {});
  b.Stored("x", {});
  Bytes archive = b.Finish()[0];
  size_t first = FirstBlock(archive);
  size_t second = first + (archive[first + 5] | archive[first + 6] << 8);
  ASSERT_EQ(archive[second + 32], 'x');
  // Narrow "ab", the zero, then high 0x04 and one item of kind 3 with bit 7
  // of its length set: 0x7F + 2 = 129 units of (narrow byte + 0) + 0x0400,
  // from a field of only 7 bytes.
  const Bytes field = {'a', 'b', 0, 0x04, 0xC0, 0xFF, 0x00};
  archive.erase(archive.begin() + long(second) + 32, archive.begin() + long(second) + 33);
  archive.insert(archive.begin() + long(second) + 32, field.begin(), field.end());
  archive[second + 26] = uint8_t(field.size());
  archive[second + 4] |= ENTRY_UNICODE >> 8;
  archive[second + 5] = uint8_t(32 + field.size());
  Reseal(archive, second);

  ArchiveReader reader;
  OpenArchive(reader, Save(archive));
  ASSERT_NE(reader.ReadBlock(), 0u);
  ASSERT_EQ(strlen(reader.FileHead.Name), staleName.size());
  reader.SkipToNext();
  ASSERT_NE(reader.ReadBlock(), 0u);
  WideChar expected[130] = {};
  for (size_t i = 0; i < 129; i++) expected[i] = WideChar(0x0400 + (i < field.size() ? field[i] : 0));
  EXPECT_EQ(Wide(reader.FileHead.NameW), Wide(expected));
  EXPECT_STREQ(reader.FileHead.Name, "ab");
  EXPECT_TRUE(Ui.Lines.empty());
}

// Packed sizes that take the next block's position beyond what a file
// position can hold, or around 2^64 back into the header just read, make a
// corrupt header: the walk ends there. With encrypted headers the padding
// and the salt are added on top of the size.
TEST_F(ArchiveReaderTest, PackedSizeBeyondAnyPosition) {
  const char* password = "pw";
  constexpr uint64_t INT64_TOP = uint64_t(INT64_MAX);
  // Plain headers carry a fake end block in their last 7 bytes, which the
  // header check does not cover (ENTRY_INLINE_COMMENT): a step wrapped
  // around to there would read it as the next block.
  const size_t FAKE_BLOCK = 7;
  struct Case {
    const char* What;
    bool Encrypted;
    // The packed size for a header of headSize bytes at start.
    uint64_t (*Size)(uint64_t start, uint64_t headSize);
  } cases[] = {
      {"wraps around 2^64 into its own header", false,
       [](uint64_t, uint64_t) { return 0 - uint64_t(7); }},
      {"one beyond the last position", false,
       [](uint64_t start, uint64_t headSize) { return INT64_TOP - start - headSize + 1; }},
      {"encrypted, wraps around 2^64", true, [](uint64_t, uint64_t) { return ~uint64_t(0); }},
      // The end of the header (salt and padding not counted) is a position;
      // adding those two passes the last one.
      {"encrypted, the padding passes the last position", true,
       [](uint64_t start, uint64_t headSize) { return INT64_TOP - start - headSize - 2; }},
      {"encrypted, 2^63", true, [](uint64_t, uint64_t) { return uint64_t(1) << 63; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriterOptions options;
    if (c.Encrypted) options.HeaderPassword = password;
    ArchiveBuilder b(options);
    b.Stored("first.txt", TextBytes("one"));
    EntryInfo second;
    second.Name = "second.txt";
    second.Flags = ENTRY_LARGE;
    if (!c.Encrypted) {
      second.Flags |= ENTRY_INLINE_COMMENT;
      second.TrailingBytes = FAKE_BLOCK;
    }
    b.Stored(second, TextBytes("two"));
    Bytes archive = b.Finish()[0];

    // Where the second header starts (its salt, when encrypted) and its size.
    ReaderOptions readerOptions;
    readerOptions.Password.Set(password);
    uint64_t start = 0, headSize = 0;
    {
      ArchiveReader reader(&readerOptions);
      OpenArchive(reader, Save(archive, "intact.kiv"));
      ASSERT_NE(reader.ReadBlock(), 0u);
      reader.SkipToNext();
      ASSERT_NE(reader.ReadBlock(), 0u);
      ASSERT_STREQ(reader.FileHead.Name, "second.txt");
      start = uint64_t(reader.BlockStart);
      headSize = reader.FileHead.HeadSize;
    }
    uint64_t size = c.Size(start, headSize);
    auto patch = [&](Bytes& header) {
      Put32At(header, 7, uint32_t(size));
      Put32At(header, 32, uint32_t(size >> 32));
    };
    if (c.Encrypted) {
      PatchEncryptedHeader(archive, size_t(start), password, false, patch);
    } else {
      Bytes header(archive.begin() + long(start), archive.begin() + long(start + headSize));
      patch(header);
      size_t fake = header.size() - FAKE_BLOCK;
      const uint8_t end[7] = {0, 0, HEAD_END, 0, 0, 7, 0};
      std::copy(end, end + 7, header.begin() + long(fake));
      uint32_t crc = ~Crc32(0xFFFFFFFF, end + 2, 5);
      header[fake] = uint8_t(crc);
      header[fake + 1] = uint8_t(crc >> 8);
      crc = ~Crc32(0xFFFFFFFF, header.data() + 2, fake - 2);
      header[0] = uint8_t(crc);
      header[1] = uint8_t(crc >> 8);
      std::copy(header.begin(), header.end(), archive.begin() + long(start));
    }

    Ui.Lines.clear();
    ErrorState::Reset();
    ArchiveReader reader(&readerOptions);
    OpenArchive(reader, Save(archive));
    EXPECT_EQ(Walk(reader), std::vector<uint8_t>{HEAD_FILE});
    EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_CORRUPT_HEADER, "???")});
    EXPECT_EQ(ErrorState::Code, EXIT_CRC);
    EXPECT_TRUE(reader.BrokenHeader);
  }
}

}  // namespace
