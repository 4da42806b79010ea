#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_test_support.h"
#include "crypt/decryptor.h"

using namespace archive_test;

namespace {

// Long enough (more than 32 characters) that the two key modes give
// different keys.
const char* const PASSWORD = "a password of more than thirty-two characters";

std::vector<uint8_t> Walk(ArchiveReader& reader) {
  std::vector<uint8_t> types;
  while (reader.ReadBlock() != 0) {
    types.push_back(reader.LastHeadType);
    reader.SkipToNext();
  }
  return types;
}

// An archive with every header after the main one encrypted: a comment, a
// 13-byte old comment block, a file, and the end block.
Bytes MakeArchive(bool newerKey, uint16_t endFlags = 0) {
  WriterOptions options;
  options.HeaderPassword = PASSWORD;
  options.WriteCryptVersion = newerKey;
  options.CryptVersion = newerKey ? 36 : 0;
  options.OneHeaderSalt = true;
  options.EndFlags = endFlags;
  ArchiveBuilder b(options);
  EntryInfo comment;
  comment.Type = HEAD_SUB;
  comment.Name = "CMT";
  b.Stored(comment, TextBytes("script"));
  const uint8_t body[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(b.Writer.AddBlock(HEAD_OLD_COMMENT, 0, body, sizeof(body)));
  b.Stored("secret.txt", TextBytes("not encrypted data"));
  return b.Finish()[0];
}

class EncryptedHeadersTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;

  std::string Save(const Bytes& bytes, const std::string& name = "enc.kiv") {
    std::string path = Dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(EncryptedHeadersTest, RightPasswordInBothKeyModes) {
  for (bool newerKey : {false, true}) {
    SCOPED_TRACE(newerKey);
    std::string path = Save(MakeArchive(newerKey));
    Ui.Password = PASSWORD;
    Ui.PasswordQuestions = 0;
    ReaderOptions options;
    ArchiveReader reader(&options);
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    EXPECT_TRUE(reader.HeadersEncrypted);
    EXPECT_TRUE(reader.HasComment);  // found by the scan, which asked
    EXPECT_EQ(Ui.PasswordQuestions, 1);
    EXPECT_EQ(Ui.LastPasswordKind, PASSWORD_HEADERS);
    EXPECT_EQ(Ui.LastPasswordName, path);
    EXPECT_STREQ(options.Password.Text(), PASSWORD);  // kept for the entries

    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_STREQ(reader.SubHead.Name, "CMT");
    reader.SkipToNext();
    // A 13-byte header takes the salt and one cipher block.
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(reader.LastHeadType, HEAD_OLD_COMMENT);
    EXPECT_EQ(reader.NextBlockStart - reader.BlockStart, 8 + 16);
    reader.SkipToNext();
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_STREQ(reader.FileHead.Name, "secret.txt");
    reader.Seek(reader.NextBlockStart - int64_t(reader.FileHead.FullPackedSize), SEEK_FROM_START);
    char data[19] = {};
    reader.Read(data, 18);
    EXPECT_STREQ(data, "not encrypted data");
    reader.SkipToNext();
    EXPECT_EQ(Walk(reader), std::vector<uint8_t>{HEAD_END});
    EXPECT_EQ(Ui.PasswordQuestions, 1);
    EXPECT_TRUE(Ui.Lines.empty());
    EXPECT_EQ(ErrorState::Code, 0);
  }
}

// The key mode follows the main header's CryptVersion: the same bytes read
// under the other mode do not decrypt.
TEST_F(EncryptedHeadersTest, KeyModeFollowsCryptVersion) {
  Bytes archive = MakeArchive(true);
  archive[MARKER_SIZE + 13] = 29;
  Reseal(archive, MARKER_SIZE);
  std::string path = Save(archive);
  ReaderOptions options;
  options.Password.Set(PASSWORD);
  ArchiveReader reader(&options);
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  EXPECT_TRUE(reader.Identify(false));
  EXPECT_EQ(Ui.PasswordQuestions, 0);  // the options had it
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_WRONG_PASSWORD_CRC, path)});
}

TEST_F(EncryptedHeadersTest, WrongPasswordClosesTheArchive) {
  std::string path = Save(MakeArchive(false));
  Ui.Password = "wrong";
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  // The scan for a comment meets the first encrypted header.
  EXPECT_TRUE(reader.Identify(false));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(reader.HasComment);
  EXPECT_TRUE(reader.BrokenHeader);
  EXPECT_EQ(reader.ReadBlock(), 0u);
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_WRONG_PASSWORD_CRC, path)});
  EXPECT_EQ(ErrorState::Code, EXIT_CRC);
}

TEST_F(EncryptedHeadersTest, DeclinedPasswordEndsTheProcess) {
  std::string path = Save(MakeArchive(false));
  EXPECT_EXIT(
      {
        ServicesScope scope;  // no password to give
        ArchiveReader reader;
        reader.Open(path.c_str(), nullptr);
        reader.Identify(false);
      },
      testing::ExitedWithCode(255), "shutdown");
}

// An encrypted end block marked as padded may have lost its last 7 bytes to
// zeros; any other damage there is a wrong password.
TEST_F(EncryptedHeadersTest, PaddedEndBlock) {
  struct Case {
    const char* What;
    uint16_t EndFlags;
    uint8_t LastByte;
    bool Excused;
  } cases[] = {
      {"padded, zeroed", END_PADDED | END_DATA_CRC | END_VOLUME_NUMBER, 0, true},
      {"padded, not all zero", END_PADDED | END_DATA_CRC | END_VOLUME_NUMBER, 1, false},
      {"not padded, zeroed", END_DATA_CRC | END_VOLUME_NUMBER, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes archive = MakeArchive(true, c.EndFlags);
    {
      // Intact, every form reads cleanly.
      ArchiveReader reader;
      reader.Options->Password.Set(PASSWORD);
      ASSERT_TRUE(reader.Open(Save(archive, "intact.kiv").c_str(), nullptr));
      ASSERT_TRUE(reader.Identify(false));
      EXPECT_EQ(Walk(reader).back(), HEAD_END);
      EXPECT_EQ(reader.EndHead.HeadFlags, c.EndFlags);
    }
    for (size_t i = archive.size() - 7; i < archive.size(); i++) archive[i] = 0;
    archive.back() = c.LastByte;
    Ui.Lines.clear();
    ErrorState::Reset();
    std::string path = Save(archive);
    ArchiveReader reader;
    reader.Options->Password.Set(PASSWORD);
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    std::vector<uint8_t> types = Walk(reader);
    if (c.Excused) {
      EXPECT_EQ(types.back(), HEAD_END);
      EXPECT_TRUE(Ui.Lines.empty());
      EXPECT_EQ(ErrorState::Code, 0);
    } else {
      EXPECT_EQ(types.size(), 3u);
      EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_WRONG_PASSWORD_CRC, path)});
      EXPECT_EQ(ErrorState::Code, EXIT_CRC);
    }
  }
}

// A salt that cannot be read whole is the end of the archive, without a
// message.
TEST_F(EncryptedHeadersTest, ShortSaltIsASilentEnd) {
  Bytes archive = MakeArchive(false);
  // Cut the end block down to 5 bytes of its salt.
  archive.resize(archive.size() - 16 - 3);
  ArchiveReader reader;
  reader.Options->Password.Set(PASSWORD);
  ASSERT_TRUE(reader.Open(Save(archive).c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_EQ(Walk(reader), (std::vector<uint8_t>{HEAD_SUB, HEAD_OLD_COMMENT, HEAD_FILE}));
  EXPECT_TRUE(Ui.Lines.empty());
  EXPECT_EQ(ErrorState::Code, 0);
}

// A cipher block cut short by the end of the file decrypts as if padded
// with zeros and fails its check.
TEST_F(EncryptedHeadersTest, CutCipherBlockFailsItsCheck) {
  Bytes archive = MakeArchive(false);
  archive.resize(archive.size() - 6);
  std::string path = Save(archive);
  ArchiveReader reader;
  reader.Options->Password.Set(PASSWORD);
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_EQ(Walk(reader), (std::vector<uint8_t>{HEAD_SUB, HEAD_OLD_COMMENT, HEAD_FILE}));
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_WRONG_PASSWORD_CRC, path)});
  EXPECT_EQ(ErrorState::Code, EXIT_CRC);
}

// A salt of its own for every header is legal, and makes every header cost
// a key derivation: each walk lets the user cancel between every two.
TEST_F(EncryptedHeadersTest, WalksCheckForCancelBetweenDerivations) {
  const int subBlocks = 6;
  std::string path = Save(ManySubBlocks(subBlocks, false, PASSWORD));
  struct Walk {
    const char* What;
    uint32_t Blocks;  // headers read, each with a derivation
    // The walk after the identification; none: the identification's comment
    // scan, which reads up to the file.
    void (*Run)(ArchiveReader& reader);
  } walks[] = {
      {"comment scan", subBlocks + 1, nullptr},
      {"sub-block search", subBlocks + 2,
       [](ArchiveReader& reader) { EXPECT_EQ(reader.FindSubBlock("none"), 0u); }},
      {"block search", subBlocks + 2,
       [](ArchiveReader& reader) { EXPECT_NE(reader.FindBlock(HEAD_END), 0u); }},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.What);
    ReaderOptions options;
    options.Password.Set(PASSWORD);
    ArchiveReader reader(&options);
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
    if (w.Run != nullptr) {
      ASSERT_TRUE(reader.Identify(false));
    }
    // More salts than the cache has slots: nothing is left of the last walk.
    ClearKeyCache();
    Ui.CancelChecks.clear();
    uint32_t first = KeyDerivationCount;
    if (w.Run == nullptr) {
      ASSERT_TRUE(reader.Identify(false));
    } else {
      w.Run(reader);
    }
    uint32_t last = KeyDerivationCount;
    EXPECT_EQ(last - first, w.Blocks);
    EXPECT_EQ(UncheckedDerivations(Ui.CancelChecks, first, last), std::vector<uint32_t>{});
  }
  EXPECT_EQ(ErrorState::Code, 0);
}

// A cancel during the comment scan ends the process there, after as many
// derivations as checks.
TEST_F(EncryptedHeadersTest, CancelDuringTheCommentScan) {
  std::string path = Save(ManySubBlocks(6, false, PASSWORD));
  EXPECT_EXIT(
      {
        ClearKeyCache();
        KeyDerivationCount = 0;
        ServicesScope scope;
        scope.Services.StopAtCheck = 2;
        ReaderOptions options;
        options.Password.Set(PASSWORD);
        ArchiveReader reader(&options);
        reader.Open(path.c_str(), nullptr);
        reader.Identify(false);
      },
      testing::ExitedWithCode(255), "cancelled at check 2 after 2 derivations");
}

}  // namespace
