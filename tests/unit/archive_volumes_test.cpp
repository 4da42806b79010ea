/*
 * Tests how ArchiveReader moves through multi-volume sets that the writer wrote to scratch files:
 * an entry split over volumes under both namings, folders outside the ANSI code page, the packed
 * CRC of each part, the fallback to old numbering, a missing volume, a next volume that is no
 * archive, and a switch driven by an end block. ReadAcrossVolumes plays the packed-data channel
 * and calls NextVolume each time a part runs out. VolumesTest installs the recording front end, so
 * each test compares what the engine said and asked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "archive_test_support.h"
#include "platform/charset.h"

using namespace archive_test;

namespace {

// Position-dependent bytes (0, 31, 62, ...), so data joined at the wrong place across a volume
// seam no longer compares equal.
Bytes Pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = uint8_t(i * 31 + i / 251);
  return data;
}

// Reads the current file entry's packed data through volume switches the
// way the packed-data channel does: the packed CRC of every part that
// continues, and NextVolume when a part is used up.
bool ReadAcrossVolumes(ArchiveReader& reader, Bytes& data) {
  // The part's data ends at NextBlockStart, so seeking PackedLeft bytes back from there lands on
  // its first byte.
  VolumeChannel channel;
  channel.PackedLeft = reader.FileHead.FullPackedSize;
  channel.ContinuesNext = (reader.FileHead.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
  reader.Seek(reader.NextBlockStart - int64_t(channel.PackedLeft), SEEK_FROM_START);
  uint8_t chunk[100];
  for (;;) {
    // Reads in chunks of at most 100 bytes. Once the part is used up, n is 0 and no read is made,
    // which leads to the end or switch checks below.
    size_t n = channel.PackedLeft < sizeof(chunk) ? size_t(channel.PackedLeft) : sizeof(chunk);
    int32_t got = n > 0 ? reader.Read(chunk, n) : 0;
    if (got < 0) return false;
    // Tests the flag of the current FileHead, which NextVolume replaces, so the last part (without
    // the flag) adds nothing to the packed CRC.
    if ((reader.FileHead.HeadFlags & ENTRY_CONTINUES_NEXT) != 0)
      channel.PackedCrc = Crc32(channel.PackedCrc, chunk, size_t(got));
    data.insert(data.end(), chunk, chunk + got);
    channel.PackedLeft -= uint64_t(got);
    channel.VolumeRead += uint64_t(got);
    // A read that returns nothing before the part ends stops the loop and returns true with the
    // data so far, which the caller's comparison then catches.
    if (channel.PackedLeft > 0 && got > 0) continue;
    if (channel.PackedLeft > 0 || !channel.ContinuesNext) return true;
    // After a successful switch, NextVolume has started the channel afresh for the new volume:
    // nothing read, CRC at its start value and VolumeSize equal to the new file's length.
    if (!reader.NextVolume(&channel)) return false;
    EXPECT_EQ(channel.VolumeRead, 0u);
    EXPECT_EQ(channel.PackedCrc, 0xFFFFFFFFu);
    EXPECT_EQ(channel.VolumeSize, uint64_t(reader.Length()));
  }
}

// Ui must stay declared after Scope, because it binds to Scope's services. Members are destroyed
// in reverse order, so Dir goes before the front end is removed.
class VolumesTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;

  // Writes the set as files with the writer's file form: big.bin, then
  // after.txt; the names made.
  std::vector<std::string> WriteSet(const std::string& first, const WriterOptions& options,
                                    bool newNamingFiles, const Bytes& big) {
    // big.bin comes first so it is the entry that gets split, and after.txt shows that reading
    // goes on in the last volume after the split entry.
    return WriteVolumeSet(Dir.File(first), options, newNamingFiles,
                          {{"big.bin", big}, {"after.txt", TextBytes("tail")}});
  }
};

// With 1500 bytes and a volume size of 700, the set takes three files, each no larger than 700
// bytes.
TEST_F(VolumesTest, EntrySplitOverThreeVolumesInBothNamingSchemes) {
  struct Case {
    const char* First;
    bool NewNaming;
    const char* Second;
    const char* Third;
  } cases[] = {
      {"setup.exe", false, "setup.k00", "setup.k01"},
      {"setup.part1.exe", true, "setup.part2.kiv", "setup.part3.kiv"},
  };
  Bytes big = Pattern(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.First);
    // Ui is shared by both cases, so its lines are cleared before each one.
    Ui.Lines.clear();
    WriterOptions options;
    options.VolumeSize = 700;
    options.NewNaming = c.NewNaming;
    std::vector<std::string> names = WriteSet(c.First, options, c.NewNaming, big);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[1], Dir.File(c.Second));
    EXPECT_EQ(names[2], Dir.File(c.Third));
    for (const std::string& name : names) {
      Bytes volume = ReadFile(name);
      EXPECT_FALSE(volume.empty()) << name;
      EXPECT_LE(volume.size(), 700u) << name;
    }

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(names[0].c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    EXPECT_NE(reader.MainHead.HeadFlags & MAIN_VOLUME, 0);
    // The first block is big.bin's first part, which continues in the next volume and does not
    // continue a previous one.
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_EQ(reader.FileHead.HeadFlags & (ENTRY_CONTINUES_PREV | ENTRY_CONTINUES_NEXT),
              ENTRY_CONTINUES_NEXT);
    Bytes data;
    ASSERT_TRUE(ReadAcrossVolumes(reader, data));
    EXPECT_EQ(data, big);
    // After the loop the reader sits on the third volume.
    EXPECT_STREQ(reader.Name, names[2].c_str());
    // The last part carries the CRC of the whole entry.
    EXPECT_EQ(reader.FileHead.HeadFlags & (ENTRY_CONTINUES_PREV | ENTRY_CONTINUES_NEXT),
              ENTRY_CONTINUES_PREV);
    EXPECT_EQ(reader.FileHead.DataCrc, ~Crc32(0xFFFFFFFF, big.data(), big.size()));
    reader.SkipToNext();
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_STREQ(reader.FileHead.Name, "after.txt");
    // One extracting-from line per switch and no questions, since each next name was found as
    // computed.
    EXPECT_EQ(Ui.Lines, (std::vector<std::string>{Said(MSG_EXTRACTING_FROM, names[1]), Said(MSG_EXTRACTING_FROM, names[2])}));
    EXPECT_TRUE(Ui.VolumeQuestions.empty());
    EXPECT_EQ(ErrorState::Code, 0);
  }
}

// A set kept in a folder whose name the ANSI code page cannot express is
// read through to its last volume: the next volumes are opened by their wide
// names, made from the wide name of the first.
TEST_F(VolumesTest, SetUnderAFolderBeyondTheAnsiCodePage) {
  // Greek, Cyrillic and Japanese: no single ANSI code page has all three.
  const std::u16string folderName = u"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u041f\u0430\u043f\u043a\u0430 \u65e5\u672c";
  struct Case {
    const char* First;
    bool NewNaming;
  } cases[] = {{"set.part1.exe", true}, {"set.exe", false}};
  Bytes big = Pattern(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.First);
    Ui.Lines.clear();
    // Written by the writer's file form under a plain folder, which then
    // takes the name.
    std::filesystem::create_directory(Dir.Path / "plain");
    WriterOptions options;
    options.VolumeSize = 700;
    options.NewNaming = c.NewNaming;
    std::vector<std::string> names =
        WriteSet(std::string("plain/") + c.First, options, c.NewNaming, big);
    ASSERT_EQ(names.size(), 3u);
    std::filesystem::path folder = Dir.Path / std::filesystem::path(folderName);
    // Removes anything left by the previous case so the rename can succeed.
    std::filesystem::remove_all(folder);
    std::filesystem::rename(Dir.Path / "plain", folder);

    std::u16string first = (folder / c.First).u16string();
    char ansi[NAME_BUFFER_SIZE];
    WideToAnsi(first.c_str(), ansi, NAME_BUFFER_SIZE);
    WideChar back[NAME_BUFFER_SIZE];
    AnsiToWide(ansi, back, NAME_BUFFER_SIZE);
    // When the name survives the round trip through ANSI, the wide path would not be exercised, so
    // the test stops here, which also skips the cases still left in the table.
    if (first == back) GTEST_SKIP() << "the ANSI code page expresses the folder";

    ArchiveReader reader;
    // The reader gets the lossy ANSI name and the exact wide one; later names must come from the
    // wide one, as NameW on the third volume confirms.
    ASSERT_TRUE(reader.Open(ansi, first.c_str()));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.ReadBlock(), 0u);
    Bytes data;
    ASSERT_TRUE(ReadAcrossVolumes(reader, data)) << Ui.VolumeQuestions.size();
    EXPECT_EQ(data, big);
    EXPECT_TRUE(Ui.VolumeQuestions.empty());
    ASSERT_EQ(Ui.Lines.size(), 2u);
    std::u16string third = (folder / std::filesystem::path(names[2]).filename()).u16string();
    EXPECT_TRUE(reader.NameW == third);
    reader.SkipToNext();
    ASSERT_NE(reader.ReadBlock(), 0u);
    EXPECT_STREQ(reader.FileHead.Name, "after.txt");
    // Closed first so that nothing stays open in the folder while it is removed.
    reader.Close();
    std::filesystem::remove_all(folder);
  }
}

TEST_F(VolumesTest, PackedCrcOfAPartIsChecked) {
  WriterOptions options;
  options.VolumeSize = 700;
  std::vector<std::string> names = WriteSet("crc.kiv", options, false, Pattern(1500));
  Bytes first = ReadFile(names[0]);
  // The byte flipped lies 30 bytes before the end of the first volume, inside the part's packed
  // data.
  first[first.size() - 30] ^= 0xFF;  // inside the first part's data
  WriteFile(names[0], first);

  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(names[0].c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  ASSERT_NE(reader.ReadBlock(), 0u);
  Bytes data;
  ASSERT_TRUE(ReadAcrossVolumes(reader, data));
  // The CRC failure is reported for big.bin before the switch, reading still goes on through both
  // switches, and no exit code is recorded.
  EXPECT_EQ(Ui.Lines, (std::vector<std::string>{Said(MSG_PACKED_CRC_FAILED, "big.bin"), Said(MSG_EXTRACTING_FROM, names[1]),
                                                Said(MSG_EXTRACTING_FROM, names[2])}));
  EXPECT_EQ(ErrorState::Code, 0);
}

// Volumes named the old way although the header says new numbering are
// found without a question.
TEST_F(VolumesTest, OldNumberingFallback) {
  WriterOptions options;
  options.VolumeSize = 700;
  options.NewNaming = true;
  Bytes big = Pattern(1000);
  // The header says new numbering, but the files are written with old names, so the second is
  // fallback.k00; 1000 bytes make two volumes.
  std::vector<std::string> names = WriteSet("fallback.kiv", options, false, big);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], Dir.File("fallback.k00"));

  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(names[0].c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_NE(reader.MainHead.HeadFlags & MAIN_NEW_NAMING, 0);
  ASSERT_NE(reader.ReadBlock(), 0u);
  Bytes data;
  ASSERT_TRUE(ReadAcrossVolumes(reader, data));
  EXPECT_EQ(data, big);
  EXPECT_TRUE(Ui.VolumeQuestions.empty());
}

TEST_F(VolumesTest, MissingVolume) {
  WriterOptions options;
  options.VolumeSize = 700;
  Bytes big = Pattern(1500);
  std::vector<std::string> names = WriteSet("gone.kiv", options, false, big);
  std::string moved = Dir.File("elsewhere.bin");
  // Moves the second volume away so that its computed name finds nothing.
  std::rename(names[1].c_str(), moved.c_str());

  {
    // Declined: the previous volume is open again where it was.
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(names[0].c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.ReadBlock(), 0u);
    // Placed past the first part, the position that the declined switch must restore.
    reader.Seek(reader.NextBlockStart, SEEK_FROM_START);
    int64_t position = reader.Tell();
    // No answers are set, so the question is declined.
    EXPECT_FALSE(reader.NextVolume(nullptr));
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_STREQ(reader.Name, names[0].c_str());
    EXPECT_EQ(reader.Tell(), position);
    EXPECT_EQ(Ui.VolumeQuestions, std::vector<std::string>{names[1]});
    EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_VOLUME_MISSING)});
    EXPECT_EQ(ErrorState::Code, 0);  // the caller records what follows
  }
  {
    // The user points at the file where it is now; the volume after it is
    // looked for under the name that follows the one given.
    std::string third = Dir.File("elsewhere.b00");
    // The third volume is renamed to the name that follows elsewhere.bin under the old numbering.
    std::rename(names[2].c_str(), third.c_str());
    Ui.Lines.clear();
    Ui.VolumeQuestions.clear();
    // Answers are used in order. The first points at nothing, so a second question comes and
    // carries the name that failed, as the expected questions show.
    Ui.VolumeAnswers = {Dir.File("still-wrong.kiv"), moved};
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(names[0].c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.ReadBlock(), 0u);
    Bytes data;
    ASSERT_TRUE(ReadAcrossVolumes(reader, data));
    EXPECT_EQ(data, big);
    EXPECT_EQ(Ui.VolumeQuestions, (std::vector<std::string>{names[1], Dir.File("still-wrong.kiv")}));
    // After the answer elsewhere.bin, the next volume is found as elsewhere.b00 without a
    // question.
    EXPECT_EQ(Ui.Lines, (std::vector<std::string>{Said(MSG_EXTRACTING_FROM, moved), Said(MSG_EXTRACTING_FROM, third)}));
  }
}

TEST_F(VolumesTest, NextVolumeThatIsNotAnArchiveIsFatal) {
  WriterOptions options;
  options.VolumeSize = 700;
  std::vector<std::string> names = WriteSet("bad.kiv", options, false, Pattern(1500));
  WriteFile(names[1], TextBytes("this is no volume at all"));
  // Runs in a child process. Echo copies each message to stderr, where the pattern expects message
  // 120 and then the front end's shutdown. A normal return would print not reached and fail the
  // exit-code check.
  EXPECT_EXIT(
      {
        ServicesScope scope;
        scope.Services.Echo = true;
        ArchiveReader reader;
        reader.Open(names[0].c_str(), nullptr);
        reader.Identify(false);
        reader.ReadBlock();
        Bytes data;
        ReadAcrossVolumes(reader, data);
        fprintf(stderr, "not reached\n");
      },
      testing::ExitedWithCode(EXIT_FATAL), "120\n.*shutdown");
}

// An end block that announces a next volume: the switch reads that volume's
// first block after its main header.
TEST_F(VolumesTest, EndBlockLeadsToTheNextVolume) {
  WriterOptions options;
  // Only the end block of the first archive announces a next volume; the second is a standalone
  // archive under the name that follows end.kiv.
  options.EndFlags = END_NEXT_VOLUME;
  ArchiveBuilder one(options);
  one.Stored("one.txt", TextBytes("1"));
  WriteFile(Dir.File("end.kiv"), one.Finish()[0]);
  ArchiveBuilder two;
  EntryInfo info;
  info.Name = "two.txt";
  info.HostSystem = HOST_UNIX;
  info.Attributes = 0x81A4;
  two.Stored(info, TextBytes("22"));
  WriteFile(Dir.File("end.k00"), two.Finish()[0]);

  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(Dir.File("end.kiv").c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  std::vector<uint8_t> types;
  while (reader.ReadBlock() != 0) {
    types.push_back(reader.LastHeadType);
    if (reader.LastHeadType == HEAD_END && (reader.EndHead.HeadFlags & END_NEXT_VOLUME) != 0) {
      VolumeChannel channel;
      // Set beforehand so the test can see NextVolume clear it, since no entry continues past an
      // end block.
      channel.ContinuesNext = true;
      ASSERT_TRUE(reader.NextVolume(&channel));
      EXPECT_FALSE(channel.ContinuesNext);
      // The switch has already read the first block after the new main header.
      EXPECT_EQ(reader.LastHeadType, HEAD_FILE);
      EXPECT_STREQ(reader.FileHead.Name, "two.txt");
      EXPECT_EQ(reader.FileHead.Attributes, 0x20u);  // fixed for the host
      char data[3] = {};
      reader.Read(data, 2);
      EXPECT_STREQ(data, "22");
      // Going back to the block start makes the loop's ReadBlock read two.txt again and record its
      // type, giving the file, end, file, end sequence expected below.
      reader.Seek(reader.BlockStart, SEEK_FROM_START);
      continue;
    }
    reader.SkipToNext();
  }
  EXPECT_EQ(types, (std::vector<uint8_t>{HEAD_FILE, HEAD_END, HEAD_FILE, HEAD_END}));
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_EXTRACTING_FROM, Dir.File("end.k00"))});
}

}  // namespace
