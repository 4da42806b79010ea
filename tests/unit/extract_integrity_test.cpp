// Every failure ends as one: archives cut short are refused before anything
// is written, entries whose data does not make their declared size are
// damaged whatever their CRC, a damaged main header and a password not given
// never end with success, and the destination must hold what the entries
// declare. The archives are made by the writer and then damaged by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_walk.h"
#include "extract/extractor.h"
#include "extract_test_support.h"
#include "platform/file_system.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

class IntegrityTest : public EngineTest {
 protected:
  int Run(const std::string& path, char command = COMMAND_EXTRACT, const char* password = nullptr) {
    std::string dest = Out("");
    ExtractRequest request;
    request.ArchivePath = path.c_str();
    request.DestPath = dest.c_str();
    request.Password = password;
    request.Command = command;
    RunExtraction(request);
    return ErrorState::Code;
  }
  std::string Out(const std::string& name) const { return Dir.File("out/" + name); }
  bool Exists(const std::string& name) const { return fs::exists(Out(name)); }
  // What the run left in the destination, relative and '/' separated.
  std::vector<std::string> Written() const {
    std::vector<std::string> paths;
    if (!fs::exists(Dir.Path / "out")) return paths;
    for (auto& e : fs::recursive_directory_iterator(Dir.Path / "out"))
      paths.push_back(fs::relative(e.path(), Dir.Path / "out").generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  void Clear() {
    fs::remove_all(Dir.Path / "out");
    Ui.Lines.clear();
    Ui.Extracted.clear();
    Ui.VolumeQuestions = 0;
    Ui.PasswordQuestions = 0;
    ErrorState::Reset();
  }
};

// The offset of the header of the entry named name (no ENTRY_LARGE: the
// name follows 32 bytes of fixed fields).
size_t HeaderOf(const Bytes& archive, const std::string& name) {
  size_t at = Find(archive, name);
  EXPECT_NE(at, std::string::npos) << name;
  return at - 32;
}

void Put32At(Bytes& archive, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) archive[at + i] = uint8_t(value >> (8 * i));
}

// Three entries (a folder, a stored and a packed file) and an end block.
Bytes ThreeEntries() {
  ArchiveBuilder b;
  b.Folder("dir");
  b.Stored("dir\\first.txt", TextBytes("first entry"));
  b.Packed("second.bin", SampleData(6000, 4));
  return b.Finish()[0];
}

// An archive cut at any offset after its main header is refused as damaged
// data before anything is made: not the entries before the cut, not the
// folder. Cuts on a block boundary (the end block lost, or everything after
// an entry) count too: the archive ends with an end block.
TEST_F(IntegrityTest, ArchiveCutAnywhereWritesNothing) {
  Bytes whole = ThreeEntries();
  ASSERT_EQ(Run(Save(whole)), EXIT_OK) << Ui.All();
  size_t second = HeaderOf(whole, "second.bin");
  for (size_t cut = FirstBlock(whole); cut < whole.size(); cut++) {
    SCOPED_TRACE(cut);
    Clear();
    Bytes archive(whole.begin(), whole.begin() + cut);
    EXPECT_EQ(Run(Save(archive)), EXIT_CRC) << Ui.All();
    EXPECT_EQ(Written(), std::vector<std::string>{});
    EXPECT_TRUE(Ui.Has(Said(MSG_UNEXPECTED_END)) || Ui.Has(Said(MSG_CORRUPT_HEADER, "second.bin")) || Ui.Has(Said(MSG_CORRUPT_HEADER, "dir\\first.txt")) ||
                Ui.Has(Said(MSG_CORRUPT_HEADER, "dir")))
        << Ui.All();
    EXPECT_TRUE(Ui.Extracted.empty());
    // A cut inside the last entry's data ends in a message that names the cut.
    if (cut > second + 32 + 10 && cut < whole.size() - 7) {
      EXPECT_TRUE(Ui.Has(Said(MSG_UNEXPECTED_END))) << Ui.All();
    }
  }
}

// Archives of older packers (entries below version 29) may end without an
// end block: the walk takes the file's end there, on a block boundary.
TEST_F(IntegrityTest, OldArchiveWithoutEndBlockIsWhole) {
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "old.txt";
  info.Version = 20;
  b.Stored(info, TextBytes("old text"));
  Bytes archive = b.Finish()[0];
  archive.resize(archive.size() - 7);
  EXPECT_EQ(Run(Save(archive)), EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(Out("old.txt")), TextBytes("old text"));
}

// The walk reads headers only: a header whose check fails (a flipped byte in
// the second entry's time) is refused before the first entry is written;
// test and list still report entry by entry.
TEST_F(IntegrityTest, HeaderCheckFailureRefusesTheArchive) {
  Bytes archive = ThreeEntries();
  archive[HeaderOf(archive, "second.bin") + 20] ^= 1;
  std::string path = Save(archive);
  EXPECT_EQ(Run(path), EXIT_CRC) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_CORRUPT_HEADER, "second.bin"))) << Ui.All();
  EXPECT_EQ(Written(), std::vector<std::string>{});
  Clear();
  EXPECT_EQ(Run(path, COMMAND_TEST), EXIT_WARNING) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_CORRUPT_HEADER, "second.bin"))) << Ui.All();
}

// An entry whose data makes fewer or more bytes than its header says is
// damaged data (113, code 3, no file), also when the header's CRC was made
// to match the bytes that do come out. The header is changed and resealed.
TEST_F(IntegrityTest, EntrySizeMustMatchItsData) {
  Bytes data = SampleData(5000, 7);
  struct Case {
    const char* Label;
    bool Packed;
    int64_t Delta;  // added to the unpacked size in the header
  };
  const Case cases[] = {
      {"stored, claims 2000 times more", false, 5000 * 1999},
      {"stored, claims one byte more", false, 1},
      {"stored, claims one byte less", false, -1},
      {"packed, claims 2000 times more", true, 5000 * 1999},
      {"packed, claims one byte more", true, 1},
      {"packed, claims 100 bytes less", true, -100},
  };
  for (const Case& c : cases) {
    for (char command : {COMMAND_EXTRACT, COMMAND_TEST}) {
      SCOPED_TRACE(std::string(c.Label) + (command == COMMAND_TEST ? ", test" : ", extract"));
      Clear();
      ArchiveBuilder b;
      b.Stored("good.txt", TextBytes("good"));
      if (c.Packed)
        b.Packed("sized.bin", data);
      else
        b.Stored("sized.bin", data);
      Bytes archive = b.Finish()[0];
      size_t header = HeaderOf(archive, "sized.bin");
      uint32_t claimed = uint32_t(int64_t(data.size()) + c.Delta);
      Put32At(archive, header + 11, claimed);
      // The CRC of what a run of that size writes: only the size is wrong.
      size_t made = std::min<size_t>(claimed, data.size());
      Put32At(archive, header + 16, DataCrc(Bytes(data.begin(), data.begin() + made)));
      Reseal(archive, header);
      EXPECT_EQ(Run(Save(archive), command), EXIT_CRC) << Ui.All();
      EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "sized.bin"))) << Ui.All();
      EXPECT_FALSE(Exists("sized.bin"));
      EXPECT_EQ(Exists("good.txt"), command == COMMAND_EXTRACT);
    }
  }
}

// The size is that of the whole entry: a solid entry claiming more is
// damaged while the entries around it come out; an entry split over volumes
// is checked once, joined.
TEST_F(IntegrityTest, SizeCheckOfSolidAndSplitEntries) {
  WriterOptions options;
  options.MainFlags = MAIN_SOLID;
  ArchiveBuilder b(options);
  Bytes one = SampleData(4000, 1), two = SampleData(4000, 2), three = SampleData(4000, 3);
  b.Packed("one.txt", one);
  b.Packed("two.txt", two);
  b.Packed("three.txt", three);
  Bytes archive = b.Finish()[0];
  size_t header = HeaderOf(archive, "two.txt");
  Put32At(archive, header + 11, 4001);
  Reseal(archive, header);
  EXPECT_EQ(Run(Save(archive)), EXIT_CRC) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "two.txt"))) << Ui.All();
  EXPECT_EQ(ReadFile(Out("one.txt")), one);
  EXPECT_FALSE(Exists("two.txt"));
  EXPECT_EQ(ReadFile(Out("three.txt")), three);

  Clear();
  Bytes split = SampleData(3000, 5);
  std::string first = Dir.File("set.kiv");
  WriterOptions volumes;
  volumes.VolumeSize = 1200;
  ASSERT_GE(WriteVolumeSet(first, volumes, false, {{"split.bin", split}}).size(), 3u);
  EXPECT_EQ(Run(first), EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(Out("split.bin")), split);
}

class VolumeIntegrityTest : public IntegrityTest {
 protected:
  Bytes Data = SampleData(3000);
  int Count = 0;
  std::vector<std::string> Names;
  // set.kiv, set.k00, ...: a split entry and a small one after it.
  std::string MakeSet() {
    std::string first = Dir.File("set.kiv");
    WriterOptions options;
    options.VolumeSize = 1200;
    Names = WriteVolumeSet(first, options, false, {{"split.bin", Data}, {"last.txt", TextBytes("end")}});
    Count = int(Names.size());
    EXPECT_GE(Count, 3);
    return first;
  }
  std::string VolumeName(int i) const { return i >= 0 && i < Count ? Names[size_t(i)] : std::string(); }
};

// The walk goes through every volume without a question: a last volume cut
// short (inside its data, or its end block lost) or a middle one cut inside
// a part is refused before the first volume's data is written.
TEST_F(VolumeIntegrityTest, VolumeCutShortIsRefusedWithoutAQuestion) {
  struct Case {
    const char* Label;
    int Volume;  // -1: the last
    int Cut;     // bytes taken off the end
  };
  const Case cases[] = {
      {"last volume loses its end block", -1, 7},
      {"last volume cut inside its data", -1, 11},
      {"middle volume cut inside its part", 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Clear();
    std::string first = MakeSet();
    std::string name = VolumeName(c.Volume < 0 ? Count - 1 : c.Volume);
    Bytes volume = ReadFile(name);
    volume.resize(volume.size() - size_t(c.Cut));
    WriteFile(name, volume);
    EXPECT_EQ(Run(first), EXIT_CRC) << Ui.All();
    EXPECT_TRUE(Ui.Has(Said(MSG_UNEXPECTED_END))) << Ui.All();
    EXPECT_EQ(Written(), std::vector<std::string>{});
    EXPECT_EQ(Ui.VolumeQuestions, 0);
  }
}

// A volume that is not there stops the walk as complete: the run itself then
// asks for it (and here, declined, reports the part as damaged).
TEST_F(VolumeIntegrityTest, MissingVolumeIsLeftToTheRunsQuestion) {
  std::string first = MakeSet();
  fs::remove(VolumeName(Count - 1));
  EXPECT_EQ(Run(first), EXIT_CRC) << Ui.All();
  EXPECT_GE(Ui.VolumeQuestions, 1);
  EXPECT_TRUE(Ui.Has(Said(MSG_VOLUME_MISSING))) << Ui.All();
}

// A damaged main header is reported (MSG_CORRUPT_ARCHIVE_HEADER) and, though
// the run goes on, ends as damaged data for every command.
TEST_F(IntegrityTest, DamagedMainHeaderIsNeverSuccess) {
  ArchiveBuilder b;
  b.Stored("file.txt", TextBytes("text"));
  Bytes archive = b.Finish()[0];
  archive[MARKER_SIZE + 9] ^= 0x40;  // AuthPos: covered by the check value only
  std::string path = Save(archive);
  for (char command : {COMMAND_LIST, COMMAND_TEST, COMMAND_EXTRACT}) {
    SCOPED_TRACE(command);
    Clear();
    EXPECT_EQ(Run(path, command), EXIT_CRC) << Ui.All();
    EXPECT_TRUE(Ui.Has(Said(MSG_CORRUPT_ARCHIVE_HEADER))) << Ui.All();
  }
  EXPECT_EQ(ReadFile(Out("file.txt")), TextBytes("text"));
}

// A password not given: the question comes before anything is written, and
// declined it leaves nothing (not the folder, not the plain entry before the
// encrypted one) and ends with a warning, never 0. test stops at the first
// encrypted entry with the same warning.
TEST_F(IntegrityTest, PasswordNotGivenIsNeverSuccess) {
  ArchiveBuilder b;
  b.Folder("dir");
  b.Stored("plain.txt", TextBytes("plain"));
  for (const char* name : {"dir\\a.txt", "dir\\b.txt"}) {
    EntryInfo info;
    info.Name = name;
    info.Password = "secret";
    info.Version = 36;
    b.Packed(info, SampleData(3000));
  }
  std::string path = Save(b.Finish()[0]);
  struct Case {
    char Command;
    const char* Answer;
    int Code;
    std::vector<std::string> Written;
  };
  const std::vector<Case> cases = {
      {COMMAND_EXTRACT, "", EXIT_WARNING, {}},
      {COMMAND_TEST, "", EXIT_WARNING, {}},
      {COMMAND_EXTRACT, "secret", EXIT_OK, {"dir", "dir/a.txt", "dir/b.txt", "plain.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.Command) + c.Answer);
    Clear();
    Ui.Password = c.Answer;
    EXPECT_EQ(Run(path, c.Command), c.Code) << Ui.All();
    EXPECT_EQ(Written(), c.Written);
    EXPECT_EQ(Ui.PasswordQuestions, 1);
    if (c.Code != EXIT_OK) {
      EXPECT_TRUE(Ui.Has(Said(MSG_WRONG_PASSWORD, "dir\\a.txt"))) << Ui.All();
    }
  }
}

// The destination must hold the sum of the declared sizes: two entries that
// each fit but together do not are refused with 135 and the write-error
// code, nothing made.
TEST_F(IntegrityTest, DestinationWithoutRoomForTheEntries) {
  uint64_t freeBytes = 0;
  ASSERT_TRUE(FreeDiskSpace(Dir.Path.string().c_str(), nullptr, &freeBytes));
  // Each claim alone fits, the two together do not.
  uint64_t each = freeBytes / 2 + (uint64_t(256) << 20);
  ArchiveBuilder b;
  b.Folder("dir");
  for (const char* name : {"dir\\one.bin", "dir\\two.bin"}) {
    EntryInfo info;
    info.Name = name;
    info.UnpackedSize = int64_t(each);
    info.DataCrc = 0;
    info.KeepDataCrc = true;
    b.Stored(info, TextBytes("tiny"));
  }
  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_WRITE) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_NOT_ENOUGH_SPACE))) << Ui.All();
  EXPECT_EQ(Written(), std::vector<std::string>{});
}

// The walk's sum: each file once (not folders, not continued parts, not
// unknown sizes), and the first encrypted entry's name.
TEST_F(IntegrityTest, WalkAddsDeclaredSizes) {
  ArchiveBuilder b;
  b.Folder("dir");
  b.Stored("a.bin", SampleData(1000));
  EntryInfo unknown;
  unknown.Name = "unknown.bin";
  unknown.UnknownSize = true;
  b.Stored(unknown, SampleData(10));
  EntryInfo secret;
  secret.Name = "secret.bin";
  secret.Password = "pw";
  secret.Version = 36;
  b.Packed(secret, SampleData(2000));
  std::string path = Save(b.Finish()[0]);
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenChecked(path.c_str(), nullptr));
  int64_t position = reader.Tell();
  ArchiveWalk walk;
  EXPECT_EQ(WalkArchive(reader, walk), WALK_COMPLETE);
  EXPECT_EQ(walk.UnpackedTotal, 3000u);
  EXPECT_STREQ(walk.FirstEncrypted, "secret.bin");
  EXPECT_EQ(reader.Tell(), position);
}

}  // namespace
