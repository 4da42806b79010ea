#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_test_support.h"
#include "crypt/decryptor.h"
#include "extract/comment.h"
#include "pack/lz_encoder.h"

using namespace archive_test;

namespace {

// Text that the LZ encoder turns into matches of every length.
Bytes ScriptText(size_t size) {
  static const char* lines[] = {"Path=Program Files\\Kiv\n", "Silent=1\n", "Overwrite=2\n",
                                "Title=Kiv set-up\n", "Text\n{\n<b>Welcome</b>\n}\n",
                                "Setup=setup.exe /q\n"};
  Bytes text;
  uint32_t x = 7;
  while (text.size() < size) {
    x = x * 1103515245 + 12345;
    const char* line = lines[(x >> 16) % 6];
    text.insert(text.end(), line, line + strlen(line));
  }
  text.resize(size);
  return text;
}

// UTF-16 little-endian units of an ASCII string.
Bytes Utf16(const std::string& text) {
  Bytes bytes;
  for (char c : text) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(0);
  }
  return bytes;
}

// A comment sub-block holding data, stored or packed by the LZ encoder.
void AddComment(ArchiveBuilder& b, EntryInfo info, const Bytes& data, bool packed) {
  info.Type = HEAD_SUB;
  info.Name = COMMENT_SUB_NAME;
  if (!packed) {
    b.Stored(info, data);
    return;
  }
  LzEncoder encoder;
  ByteBuffer out;
  encoder.EncodeEntry(data.data(), data.size(), false, END_NEW_TABLES, out);
  if (info.Method == METHOD_STORED) info.Method = METHOD_BEST;
  info.UnpackedSize = int64_t(data.size());
  if (!info.KeepDataCrc) info.DataCrc = ~Crc32(0xFFFFFFFF, data.data(), data.size());
  info.KeepDataCrc = true;
  EXPECT_TRUE(b.Writer.AddEntry(info, out.Items, uint64_t(out.Size)));
}

void AddComment(ArchiveBuilder& b, const Bytes& data, bool packed, uint32_t attributes = 0) {
  EntryInfo info;
  info.Attributes = attributes;
  AddComment(b, info, data, packed);
}

class CommentTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;

  std::string Save(const Bytes& bytes) {
    std::string path = Dir.File("test.kiv");
    WriteFile(path, bytes);
    return path;
  }
  // Opens and identifies the archive; the reader stays at the first block.
  void Open(ArchiveReader& reader, const Bytes& archive) {
    ASSERT_TRUE(reader.Open(Save(archive).c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
  }
};

// Stored and packed comments, narrow and UTF-16, come back as the narrow
// text; nothing is reported and the reader stays where it was.
TEST_F(CommentTest, CommentForms) {
  struct Case {
    const char* Label;
    Bytes Data;
    bool Packed;
    bool Utf16;
    Bytes Expected;
  };
  Bytes script = ScriptText(20000);
  std::string longText(9000, 'x');
  for (size_t i = 0; i < longText.size(); i += 37) longText[i] = char('a' + i % 26);
  const Case cases[] = {
      {"stored", TextBytes("hello"), false, false, TextBytes("hello")},
      {"packed", script, true, false, script},
      {"stored utf16", {0x61, 0x00, 0x62, 0x00}, false, true, TextBytes("ab")},
      {"packed utf16", Utf16(longText), true, true, TextBytes(longText)},
      // Half a unit at the end is dropped; a zero unit ends the text.
      {"odd utf16", {0x61, 0x00, 0x62, 0x00, 0x63}, false, true, TextBytes("ab")},
      {"utf16 zero unit", {0x61, 0x00, 0x00, 0x00, 0x62, 0x00}, false, true, TextBytes("a")},
      // Characters the ANSI code page lacks become its default character.
      {"utf16 no ansi form", {0x2D, 0x4E, 0x61, 0x00}, false, true, TextBytes("?a")},
      // Narrow text is taken byte for byte, zero bytes included.
      {"narrow with zero", {0x61, 0x00, 0x62}, false, false, {0x61, 0x00, 0x62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ArchiveBuilder b;
    AddComment(b, c.Data, c.Packed, c.Utf16 ? COMMENT_UTF16 : 0);
    b.Stored("a.txt", TextBytes("a"));
    ArchiveReader reader;
    Open(reader, b.Finish()[0]);
    ASSERT_TRUE(reader.HasComment);
    int64_t position = reader.Tell();
    ByteBuffer text;
    ASSERT_TRUE(FetchComment(reader, text));
    EXPECT_EQ(ToBytes(text), c.Expected);
    EXPECT_EQ(reader.Tell(), position);
    EXPECT_TRUE(Ui.Lines.empty());
    EXPECT_EQ(ErrorState::Code, 0);
    // The walk goes on from where it was: the comment, then the file.
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(reader.LastHeadType, HEAD_SUB);
  }
}

// The comment of an archive inside a module, fetched in the middle of a walk:
// the position and the block positions are those of before.
TEST_F(CommentTest, FetchInAModuleMidWalk) {
  Bytes module(100000);
  for (size_t i = 0; i < module.size(); i++) module[i] = uint8_t(i * 31 + (i >> 9));
  WriterOptions options;
  options.Module = module.data();
  options.ModuleSize = module.size();
  ArchiveBuilder b(options);
  Bytes script = ScriptText(3000);
  AddComment(b, script, true);
  b.Stored("a.txt", TextBytes("first"));
  b.Stored("b.txt", TextBytes("second"));
  ArchiveReader reader;
  Open(reader, b.Finish()[0]);
  EXPECT_EQ(reader.SfxOffset, module.size());
  ASSERT_NE(reader.FindBlock(HEAD_FILE), 0u);
  ASSERT_STREQ(reader.FileHead.Name, "a.txt");
  int64_t position = reader.Tell();
  int64_t start = reader.BlockStart;
  int64_t next = reader.NextBlockStart;
  ByteBuffer text;
  ASSERT_TRUE(FetchComment(reader, text));
  EXPECT_EQ(ToBytes(text), script);
  EXPECT_EQ(reader.Tell(), position);
  EXPECT_EQ(reader.BlockStart, start);
  EXPECT_EQ(reader.NextBlockStart, next);
  reader.SkipToNext();
  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_STREQ(reader.FileHead.Name, "b.txt");
}

// Archives without a comment for the shell: false, an empty buffer, and
// nothing reported.
TEST_F(CommentTest, NoComment) {
  struct Case {
    const char* Label;
    bool InlineComment;
    bool EmptyComment;
    bool CommentAfterFile;
    bool EncryptedHeaders;
  };
  const Case cases[] = {
      {"none", false, false, false, false},
      {"empty sub-block", false, true, false, false},
      {"after a file", false, false, true, false},
      // An old comment inside the main header is not unpacked. Its bytes are
      // not read as a block either: with encrypted headers that would fail
      // the header check, close the archive and record a CRC error.
      {"inline only", true, false, false, false},
      {"inline, encrypted headers", true, false, false, true},
  };
  // Bytes of an old comment block: type 0x75, 13 bytes, 2 bytes of text.
  const uint8_t inlineComment[] = {0x00, 0x00, 0x75, 0x00, 0x00, 0x0D, 0x00,
                                   0x02, 0x00, 0x0F, 0x30, 0x00, 0x00, 'h', 'i'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    WriterOptions options;
    if (c.InlineComment) {
      options.InlineComment = inlineComment;
      options.InlineCommentSize = sizeof(inlineComment);
    }
    if (c.EncryptedHeaders) options.HeaderPassword = "secret";
    Ui.Password = "secret";
    ArchiveBuilder b(options);
    if (c.EmptyComment) AddComment(b, {}, false);
    b.Stored("a.txt", TextBytes("a"));
    if (c.CommentAfterFile) AddComment(b, TextBytes("late"), false);
    ArchiveReader reader;
    Open(reader, b.Finish()[0]);
    int64_t position = reader.Tell();
    ByteBuffer text;
    EXPECT_FALSE(FetchComment(reader, text));
    EXPECT_EQ(text.Size, 0);
    EXPECT_TRUE(Ui.Lines.empty());
    EXPECT_EQ(ErrorState::Code, 0);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Tell(), position);
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(reader.LastHeadType, c.EmptyComment ? HEAD_SUB : HEAD_FILE);
  }
}

// Comments whose data is encrypted with the header password, in both key
// modes; without that password there is no comment and nothing is said.
TEST_F(CommentTest, EncryptedComment) {
  Bytes script = ScriptText(5000);
  for (uint8_t version : {29, 36}) {
    for (bool packed : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(version) << (packed ? " packed" : " stored"));
      WriterOptions options;
      options.HeaderPassword = "secret";
      options.WriteCryptVersion = true;
      options.CryptVersion = version;
      Ui.Password = "secret";
      ArchiveBuilder b(options);
      EntryInfo info;
      info.Attributes = 0;
      info.Version = version;
      info.Password = "secret";
      AddComment(b, info, script, packed);
      ArchiveReader reader;
      Open(reader, b.Finish()[0]);
      ByteBuffer text;
      ASSERT_TRUE(FetchComment(reader, text));
      EXPECT_EQ(ToBytes(text), script);
      EXPECT_EQ(Ui.PasswordQuestions, 1);
      EXPECT_EQ(ErrorState::Code, 0);
      Ui.PasswordQuestions = 0;
    }
  }
}

// The failures of a comment that is there: what is reported, the code
// recorded, and always an empty buffer.
TEST_F(CommentTest, Failures) {
  enum Damage { DATA_CRC, SUB_HEADER_CRC, HEADER_CRC, METHOD, VERSION, NO_PASSWORD, SHORT_DATA };
  struct Case {
    const char* Label;
    Damage Kind;
    bool Packed;
    std::string Line;  // empty: nothing reported
    int Code;
  };
  const Case cases[] = {
      {"stored data crc", DATA_CRC, false, Said(MSG_SUB_DATA_CRC), EXIT_CRC},
      {"packed data crc", DATA_CRC, true, Said(MSG_SUB_DATA_CRC), EXIT_CRC},
      // The header passes the reader's check, which stops at the bytes it
      // parsed, but not the check over all of its bytes.
      {"sub-block header crc", SUB_HEADER_CRC, true, Said(MSG_SUB_HEADER_CRC), EXIT_CRC},
      // The reader renames the damaged sub-block, so no comment is found.
      {"header crc", HEADER_CRC, false, Said(MSG_CORRUPT_HEADER, "CMT- ???"), EXIT_WARNING},
      {"unknown method", METHOD, false, Said(MSG_SUB_UNSUPPORTED), EXIT_OK},
      {"unknown version", VERSION, true, Said(MSG_SUB_UNSUPPORTED), EXIT_OK},
      {"encrypted without header password", NO_PASSWORD, true, "", EXIT_OK},
      // The header claims more text than the data holds; the CRC matches
      // what the data gives, so only the size tells.
      {"stored, larger than its data", SHORT_DATA, false, Said(MSG_SUB_DATA_CRC), EXIT_CRC},
      {"packed, larger than its data", SHORT_DATA, true, Said(MSG_SUB_DATA_CRC), EXIT_CRC},
  };
  Bytes script = ScriptText(4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ArchiveBuilder b;
    EntryInfo info;
    info.Attributes = 0;
    if (c.Kind == DATA_CRC) {
      info.DataCrc = ~Crc32(0xFFFFFFFF, script.data(), script.size()) ^ 0x100;
      info.KeepDataCrc = true;
    }
    // Made into a name field longer than the reader takes (see below).
    Bytes longName(NAME_FIELD_LIMIT + 8, 'n');
    longName[0] = 0;
    if (c.Kind == SUB_HEADER_CRC) {
      info.Flags = ENTRY_INLINE_COMMENT;
      info.SubData = longName.data();
      info.SubDataSize = longName.size();
    }
    if (c.Kind == METHOD) info.Method = METHOD_BEST + 1;
    if (c.Kind == VERSION) info.Version = 37;
    if (c.Kind == NO_PASSWORD) info.Password = "secret";
    AddComment(b, info, script, c.Packed);
    b.Stored("a.txt", TextBytes("a"));
    Bytes archive = b.Finish()[0];
    size_t sub = FirstBlock(archive);
    size_t headSize = archive[sub + 5] | archive[sub + 6] << 8;
    if (c.Kind == SUB_HEADER_CRC) {
      // The sub-data joins the name: "CMT", a zero, and more name bytes than
      // the reader takes. The bytes left over are not parsed, and with
      // ENTRY_INLINE_COMMENT the stored check covers the parsed bytes only.
      size_t nameLength = 3 + longName.size();
      archive[sub + 26] = uint8_t(nameLength);
      archive[sub + 27] = uint8_t(nameLength >> 8);
      size_t parsed = ENTRY_HEADER_SIZE + NAME_FIELD_LIMIT;
      ASSERT_LT(parsed, headSize);
      uint32_t crc = ~Crc32(0xFFFFFFFF, archive.data() + sub + 2, parsed - 2);
      archive[sub] = uint8_t(crc);
      archive[sub + 1] = uint8_t(crc >> 8);
    }
    if (c.Kind == HEADER_CRC) archive[sub] ^= 0x01;
    if (c.Kind == SHORT_DATA) {
      Put32At(archive, sub + 11, uint32_t(script.size() + 1000));
      Reseal(archive, sub);
    }

    ArchiveReader reader;
    Open(reader, archive);
    ByteBuffer text;
    EXPECT_FALSE(FetchComment(reader, text));
    EXPECT_EQ(text.Size, 0);
    std::vector<std::string> expected;
    if (!c.Line.empty()) expected.push_back(c.Line);
    EXPECT_EQ(Ui.Lines, expected);
    EXPECT_EQ(ErrorState::Code, c.Code);
    Ui.Lines.clear();
    ErrorState::Reset();
  }
}

// Damaged packed comment data, and packed data that is plain noise, end in
// "no comment" or the right text, never in a crash or a read outside the
// data (the sanitizer build watches the second).
TEST_F(CommentTest, DamagedPackedDataNeverEscapes) {
  Bytes script = ScriptText(30000);
  ArchiveBuilder b;
  AddComment(b, script, true);
  b.Stored("a.txt", TextBytes("a"));
  Bytes archive = b.Finish()[0];
  size_t sub = FirstBlock(archive);
  size_t dataStart = sub + (archive[sub + 5] | archive[sub + 6] << 8);
  size_t packedSize = archive[sub + 7] | archive[sub + 8] << 8 | archive[sub + 9] << 16;
  ASSERT_LT(packedSize, script.size());

  uint32_t x = 12345;
  auto next = [&x]() {
    x = x * 1103515245 + 12345;
    return x >> 8;
  };
  int recovered = 0;
  for (int round = 0; round < 120; round++) {
    SCOPED_TRACE(round);
    Bytes damaged = archive;
    if (round < 80) {
      for (int flips = 1 + round % 4; flips > 0; flips--)
        damaged[dataStart + next() % packedSize] ^= uint8_t(1 + next() % 255);
    } else {
      // Noise for packed data, with the header claiming up to 64 KB.
      for (size_t i = 0; i < packedSize; i++) damaged[dataStart + i] = uint8_t(next());
      Put32At(damaged, sub + 11, next() % 65536);
      Reseal(damaged, sub);
    }
    ArchiveReader reader;
    Open(reader, damaged);
    ByteBuffer text;
    if (FetchComment(reader, text)) {
      EXPECT_EQ(ToBytes(text), script);
      recovered++;
    } else {
      EXPECT_EQ(text.Size, 0);
      EXPECT_EQ(ErrorState::Code, EXIT_CRC);
    }
    ErrorState::Reset();
    Ui.Lines.clear();
  }
  EXPECT_LT(recovered, 10);

  // Cut inside the comment's data: the data check fails.
  Bytes cut(archive.begin(), archive.begin() + std::ptrdiff_t(dataStart + packedSize / 2));
  ArchiveReader reader;
  Open(reader, cut);
  ByteBuffer text;
  EXPECT_FALSE(FetchComment(reader, text));
  EXPECT_EQ(text.Size, 0);
  EXPECT_EQ(ErrorState::Code, EXIT_CRC);
}

// Many sub-blocks under one salt: the key cache serves every header after
// the first, in every walk.
TEST_F(CommentTest, OneHeaderSaltDerivesOnceInEveryWalk) {
  std::string path = Save(ManySubBlocks(60, true, "a password"));
  ClearKeyCache();
  uint32_t before = KeyDerivationCount;
  ReaderOptions options;
  options.Password.Set("a password");
  ArchiveReader reader(&options);
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_TRUE(reader.HasComment);
  ByteBuffer text;
  EXPECT_TRUE(FetchComment(reader, text));
  EXPECT_NE(reader.FindBlock(HEAD_END), 0u);  // from the first block, where the fetch left us
  EXPECT_EQ(KeyDerivationCount - before, 1u);
  EXPECT_EQ(ErrorState::Code, 0);
}

}  // namespace
