#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error_state.h"
#include "common/services.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform_files_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace files_test;

// Neither a descriptor nor a handle that the system knows: every call on it
// fails the way a broken file does.
constexpr FileHandle BROKEN_HANDLE = 0x3FFFFFF0;

// Reserve sets the length ahead on Windows; on POSIX it would only make a
// hole, and the length is left alone.
#ifdef _WIN32
constexpr bool RESERVE_SETS_LENGTH = true;
#else
constexpr bool RESERVE_SETS_LENGTH = false;
#endif

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + 7) & 0xFF);
  return s;
}

// A reservation leaves the volume max(64 MB, a tenth of its free space).
TEST(DiskFile, ReservationKeepsAMarginFree) {
  const uint64_t MB = uint64_t(1) << 20;
  struct Case {
    uint64_t Size, Free;
    bool Fits;
  } cases[] = {
      {0, 0, false},          {1, 64 * MB, false},         {1, 64 * MB + 1, true},
      {100 * MB, 164 * MB, true}, {100 * MB + 1, 164 * MB, false},
      {900 * MB, 1000 * MB, true}, {900 * MB + 1, 1000 * MB, false},
      {UINT64_MAX, UINT64_MAX, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReservationFits(c.Size, c.Free), c.Fits) << c.Size << " of " << c.Free;
}

// The free space is told for a folder, a file and a path not made yet (by
// the folder it would be made in); a size beyond it is never reserved, where
// a small one is (on Windows: POSIX reserves nothing).
TEST(DiskFile, ReserveNeverTakesTheFreeSpace) {
  TempFolder folder;
  std::string name = folder.Name("big.bin");
  uint64_t atFolder = 0, atMissing = 0;
  ASSERT_TRUE(FreeDiskSpace(folder.Name("").c_str(), nullptr, &atFolder));
  ASSERT_TRUE(FreeDiskSpace(folder.Name("not-made-yet\\").c_str(), nullptr, &atMissing));
  EXPECT_GT(atFolder, 0u);
  // Other programs write meanwhile: the same volume within a margin.
  EXPECT_LT(atMissing > atFolder ? atMissing - atFolder : atFolder - atMissing, uint64_t(1) << 30);
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  uint64_t atFile = 0;
  EXPECT_TRUE(FreeDiskSpace(name.c_str(), nullptr, &atFile));
  EXPECT_FALSE(file.Reserve(int64_t(atFolder)));
  EXPECT_EQ(file.Length(), 0);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Reserve(4096), RESERVE_SETS_LENGTH);
  EXPECT_EQ(file.Length(), RESERVE_SETS_LENGTH ? 4096 : 0);
  EXPECT_TRUE(file.Close());
}

TEST(DiskFile, WriteSeekReadTruncateRoundTrip) {
  TempFolder folder;
  std::string name = folder.Name("data.bin");
  std::string content = Pattern(100);
  const int64_t reserved = RESERVE_SETS_LENGTH ? 1000 : 60;
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(name.c_str(), nullptr));
    EXPECT_TRUE(file.Created);
    EXPECT_STREQ(file.Name, name.c_str());
    file.Write(content.data(), content.size());
    EXPECT_EQ(file.Tell(), 100);
    EXPECT_EQ(file.Length(), 100);
    EXPECT_EQ(file.Tell(), 100);  // Length keeps the position

    struct Case {
      int64_t Offset;
      int Origin;
      int64_t Expected;
    } cases[] = {
        {10, SEEK_FROM_START, 10},   {5, SEEK_FROM_CURRENT, 15}, {-3, SEEK_FROM_CURRENT, 12},
        {-10, SEEK_FROM_END, 90},    {0, SEEK_FROM_END, 100},    {-100, SEEK_FROM_END, 0},
        {150, SEEK_FROM_START, 150},  // past the end is a position, not an error
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(file.SeekRaw(c.Offset, c.Origin)) << c.Offset << " from " << c.Origin;
      EXPECT_EQ(file.Tell(), c.Expected) << c.Offset << " from " << c.Origin;
    }
    file.ReportErrors = false;
    EXPECT_FALSE(file.SeekRaw(-10, SEEK_FROM_START));
    EXPECT_FALSE(file.Seek(-1, SEEK_FROM_START));
    EXPECT_FALSE(file.SeekRaw(-101, SEEK_FROM_END));
    file.ReportErrors = true;

    ASSERT_TRUE(file.Seek(40, SEEK_FROM_START));
    char buffer[200];
    EXPECT_EQ(file.Read(buffer, 30), 30);
    EXPECT_EQ(std::string(buffer, 30), content.substr(40, 30));
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 30);  // the rest
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);   // end of file
    EXPECT_EQ(file.ReadByte(), 0);

    ASSERT_TRUE(file.Seek(60, SEEK_FROM_START));
    EXPECT_TRUE(file.Truncate());
    EXPECT_EQ(file.Length(), 60);
    file.Reserve(1000);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Length(), reserved);
    EXPECT_EQ(file.ReadByte(), uint8_t(content[0]));
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(fs::file_size(folder.Native("data.bin")), uint64_t(reserved));
  std::string back = ReadWholeFile(folder.Native("data.bin"));
  EXPECT_EQ(back.substr(0, 60), content.substr(0, 60));
  EXPECT_EQ(back.substr(60), std::string(size_t(reserved - 60), '\0'));

  // Open reads what Create wrote; update opens for writing too.
  DiskFile reader;
  ASSERT_TRUE(reader.Open(name.c_str(), nullptr, false, true));
  EXPECT_FALSE(reader.Created);
  reader.Write("xy", 2);
  ASSERT_TRUE(reader.Seek(0, SEEK_FROM_START));
  char two[2];
  EXPECT_EQ(reader.Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "xy");
}

// A regular file's position and a created file's end are kept by DiskFile
// rather than asked of the system each time. Random reads, writes, seeks,
// truncations and reservations, on a new file and then on the same file
// opened for update, must agree with a model of the file at every step;
// a kept position that differed from the system's would also put the next
// write in the wrong place, which the final content shows.
TEST(DiskFile, KeptPositionFollowsEveryOperation) {
  TempFolder folder;
  std::string name = folder.Name("moves.bin");
  std::string model;  // the file's content
  std::mt19937 random(2024);
  auto below = [&](size_t n) { return size_t(random() % n); };
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass == 0 ? "created" : "opened");
    DiskFile file;
    ASSERT_TRUE(pass == 0 ? file.Create(name.c_str(), nullptr)
                          : file.Open(name.c_str(), nullptr, false, true));
    int64_t position = 0, earlierEnd = 0;
    for (int step = 0; step < 600; step++) {
      int op = int(below(8));
      if (op <= 1) {  // write, at the end half of the time
        if (op == 1) {
          ASSERT_TRUE(file.Seek(0, SEEK_FROM_END));
          position = int64_t(model.size());
        }
        std::string data = Pattern(below(300));
        for (char& c : data) c = char(c + step);
        file.Write(data.data(), data.size());
        if (size_t(position) > model.size()) model.resize(size_t(position), '\0');
        model.replace(size_t(position), data.size(), data);
        position += int64_t(data.size());
      } else if (op == 2) {
        char buffer[300];
        size_t want = below(sizeof(buffer));
        int32_t got = file.Read(buffer, want);
        size_t left = size_t(position) < model.size() ? model.size() - size_t(position) : 0;
        ASSERT_EQ(got, int32_t(want < left ? want : left));
        if (got > 0) {
          EXPECT_EQ(std::string(buffer, size_t(got)), model.substr(size_t(position), size_t(got)));
        }
        position += got;
      } else if (op == 3) {
        // Where it is, where the last truncation ended the file (one there
        // again must cut what was written since), or anywhere, also past
        // the end.
        int choice = int(below(3));
        int64_t to = choice == 0   ? position
                     : choice == 1 ? earlierEnd
                                   : int64_t(below(model.size() + 50));
        ASSERT_TRUE(file.Seek(to, SEEK_FROM_START));
        position = to;
      } else if (op == 4) {
        int64_t by = int64_t(below(100)) - std::min<int64_t>(position, 50);
        ASSERT_TRUE(file.Seek(by, SEEK_FROM_CURRENT));
        position += by;
      } else if (op == 5) {
        int64_t back = int64_t(below(std::min<size_t>(model.size(), 80) + 1));
        ASSERT_TRUE(file.Seek(-back, SEEK_FROM_END));
        position = int64_t(model.size()) - back;
      } else if (op == 6) {
        EXPECT_TRUE(file.Truncate());
        model.resize(size_t(position), '\0');
        earlierEnd = position;
      } else {
        int64_t size = int64_t(model.size() + below(200));
        file.Reserve(size);
        if (RESERVE_SETS_LENGTH) model.resize(size_t(size), '\0');
        position = 0;
      }
      ASSERT_EQ(file.Tell(), position) << "step " << step << ", operation " << op;
      if (step % 16 == 0) {
        ASSERT_EQ(file.Length(), int64_t(model.size())) << "step " << step;
      }
    }
    EXPECT_TRUE(file.Close());
    ASSERT_EQ(ReadWholeFile(folder.Native("moves.bin")), model);
  }
}

#ifndef _WIN32
// A device or a pipe keeps no position the way a file does (/dev/null stays
// at 0 however much is written; a pipe has none): what Tell says there is
// the system's answer, for a file opened as for one created.
TEST(DiskFile, NoPositionIsKeptForDevicesAndPipes) {
  DiskFile device;
  if (!device.Open("/dev/null", nullptr, false, true)) {
    GTEST_SKIP() << "no /dev/null";
  }
  EXPECT_TRUE(device.IsDevice());
  device.Write("twelve bytes", 12);
  EXPECT_EQ(device.Tell(), 0);
  device.Write("more", 4);
  EXPECT_EQ(device.Tell(), 0);
  EXPECT_TRUE(device.Close());

  TempFolder folder;
  ASSERT_EQ(mkfifo(folder.Native("pipe").c_str(), 0600), 0);
  DiskFile pipe;
  // Created over the pipe's name: reading and writing, so no open waits.
  ASSERT_TRUE(pipe.Create(folder.Name("pipe").c_str(), nullptr));
  pipe.ReportErrors = false;
  EXPECT_TRUE(pipe.IsDevice());
  EXPECT_EQ(pipe.Tell(), -1);
  pipe.Write("abc", 3);
  EXPECT_EQ(pipe.Tell(), -1);
  char back[3];
  EXPECT_EQ(pipe.Read(back, 3), 3);
  EXPECT_EQ(pipe.Tell(), -1);
  EXPECT_TRUE(pipe.Close());
}
#endif

// CreateNew makes only a name nothing has yet: a file, a folder or a link
// (to a file, or to nowhere) already there is left alone and told apart
// from other failures.
TEST(DiskFile, CreateNewNeverOpensWhatIsThere) {
  TempFolder folder;
  WriteWholeFile(folder.Native("old.txt"), "old bytes");
  fs::create_directories(folder.Native("dir"));
  std::vector<std::string> taken = {"old.txt", "dir"};
#ifndef _WIN32
  fs::create_symlink(folder.Native("old.txt"), folder.Native("link"));
  fs::create_symlink(folder.Native("made-through-link"), folder.Native("dangling"));
  taken.push_back("link");
  taken.push_back("dangling");
#endif
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    DiskFile file;
    bool exists = false;
    EXPECT_FALSE(file.CreateNew(folder.Name(name).c_str(), nullptr, &exists));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadWholeFile(folder.Native("old.txt")), "old bytes");
  EXPECT_FALSE(fs::exists(folder.Native("made-through-link")));

  DiskFile fresh;
  bool exists = true;
  ASSERT_TRUE(fresh.CreateNew(folder.Name("new.txt").c_str(), nullptr, &exists));
  EXPECT_FALSE(exists);
  fresh.Write("abc", 3);
  EXPECT_EQ(fresh.Tell(), 3);
  EXPECT_TRUE(fresh.Close());
  EXPECT_EQ(ReadWholeFile(folder.Native("new.txt")), "abc");
  // Created: one destroyed while still open is removed.
  {
    DiskFile unfinished;
    ASSERT_TRUE(unfinished.CreateNew(folder.Name("gone.txt").c_str(), nullptr, &exists));
  }
  EXPECT_FALSE(fs::exists(folder.Native("gone.txt")));
  DiskFile missing;
  EXPECT_FALSE(missing.CreateNew(folder.Name("no-dir\\x.txt").c_str(), nullptr, &exists));
  EXPECT_FALSE(exists);
}

// OpenRegular opens files (and links to them) and refuses the rest without
// waiting: a pipe with no writer would block a plain open for ever.
TEST(DiskFile, OpenRegularRefusesPipesAndDevicesWithoutWaiting) {
  TempFolder folder;
  WriteWholeFile(folder.Native("file.txt"), "content");
  bool notRegular = true;
  DiskFile file;
  ASSERT_TRUE(file.OpenRegular(folder.Name("file.txt").c_str(), nullptr, &notRegular));
  EXPECT_FALSE(notRegular);
  char back[7];
  EXPECT_EQ(file.Read(back, sizeof(back)), 7);
  EXPECT_TRUE(file.Close());

  DiskFile missing;
  EXPECT_FALSE(missing.OpenRegular(folder.Name("missing").c_str(), nullptr, &notRegular));
  EXPECT_FALSE(notRegular);
  DiskFile dir;
  fs::create_directories(folder.Native("dir"));
  EXPECT_FALSE(dir.OpenRegular(folder.Name("dir").c_str(), nullptr, &notRegular));
#ifndef _WIN32
  fs::create_symlink(folder.Native("file.txt"), folder.Native("link"));
  DiskFile linked;
  EXPECT_TRUE(linked.OpenRegular(folder.Name("link").c_str(), nullptr, &notRegular));
  EXPECT_TRUE(linked.Close());
  ASSERT_EQ(mkfifo(folder.Native("pipe").c_str(), 0600), 0);
  for (const std::string& name : {folder.Name("pipe"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    DiskFile special;
    EXPECT_FALSE(special.OpenRegular(name.c_str(), nullptr, &notRegular));
    EXPECT_TRUE(notRegular);
    EXPECT_FALSE(special.IsOpen());
  }
#endif
  EXPECT_EQ(DiskFile::OpenFileCount(), 0);
}

TEST(DiskFile, FilesBeyondFourGigabytes) {
  TempFolder folder;
  std::string name = folder.Name("big.bin");
  const int64_t FAR_OFFSET = (int64_t(5) << 30) + 12345;  // 5 GiB and an odd tail
  const char MARK[] = "far away";
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(name.c_str(), nullptr));
    file.ReportErrors = false;
    if (!file.Seek(FAR_OFFSET, SEEK_FROM_START)) GTEST_SKIP() << "no seek past 4 GiB here";
    file.Write(MARK, sizeof(MARK));
    if (file.Length() != FAR_OFFSET + int64_t(sizeof(MARK)))
      GTEST_SKIP() << "the file system holds no sparse file of 5 GiB";
    file.ReportErrors = true;
    // The low half of the offset alone would land below 4 GiB.
    ASSERT_TRUE(file.Seek(-int64_t(sizeof(MARK)), SEEK_FROM_END));
    EXPECT_EQ(file.Tell(), FAR_OFFSET);
    char back[sizeof(MARK)];
    EXPECT_EQ(file.Read(back, sizeof(back)), int32_t(sizeof(back)));
    EXPECT_STREQ(back, MARK);
    ASSERT_TRUE(file.Seek(int64_t(1) << 32, SEEK_FROM_START));
    EXPECT_EQ(file.Tell(), int64_t(1) << 32);
    EXPECT_EQ(file.ReadByte(), 0);  // the hole reads as zeros
    ASSERT_TRUE(file.Seek((int64_t(4) << 30) + 7, SEEK_FROM_START));
    EXPECT_TRUE(file.Truncate());
    EXPECT_EQ(file.Length(), (int64_t(4) << 30) + 7);
    EXPECT_TRUE(file.Close());
  }
  DirEntry entry;
  ASSERT_TRUE(DirScan::FindOne(name.c_str(), nullptr, &entry));
  EXPECT_EQ(entry.FileSize, (uint64_t(4) << 30) + 7);
}

TEST(DiskFile, ClosedFileRules) {
  DiskFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.CloseCount, 2u);  // counted although nothing was open
  EXPECT_TRUE(file.SeekRaw(10, SEEK_FROM_START));
  EXPECT_TRUE(file.Seek(-10, SEEK_FROM_START));
  EXPECT_FALSE(file.IsDevice());
  file.Write("abc", 0);  // nothing to write: no system call, no failure

  TempFolder folder;
  std::string missing = folder.Name("missing.txt");
  file.Created = true;
  EXPECT_FALSE(file.Open(missing.c_str(), nullptr));
  EXPECT_FALSE(file.Created);  // cleared even by a failed open
  EXPECT_STREQ(file.Name, "");
  // A folder is not a file to open.
  EXPECT_FALSE(file.Open(folder.Path.string().c_str(), nullptr));
}

TEST(DiskFile, WideOnlyNameKeepsAnsiFormForMessages) {
  TempFolder folder;
  if (!StoresUnicodeNames(folder)) GTEST_SKIP() << "no names beyond ASCII on this system";
  std::u16string wide = folder.NameW(u"caf\u00e9.txt");
  WriteWholeFile(folder.Path / fs::path(u"caf\u00e9.txt"), "x");
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, wide.c_str()));
  std::string expected(NAME_BUFFER_SIZE, 0);
  WideToAnsi(wide.c_str(), expected.data(), expected.size());
  EXPECT_STREQ(file.Name, expected.c_str());
  EXPECT_EQ(std::u16string(file.NameW), wide);
}

TEST(DiskFile, DestroyedWhileOpen) {
  TempFolder folder;
  WriteWholeFile(folder.Native("existing.txt"), "keep me");
  {
    DiskFile created;
    ASSERT_TRUE(created.Create(folder.Name("unfinished.txt").c_str(), nullptr));
    created.Write("partial", 7);
    DiskFile kept;
    ASSERT_TRUE(kept.Create(folder.Name("kept.txt").c_str(), nullptr));
    kept.DeleteAllowed = false;
    DiskFile opened;
    ASSERT_TRUE(opened.Open(folder.Name("existing.txt").c_str(), nullptr));
    EXPECT_TRUE(fs::exists(folder.Native("unfinished.txt")));
  }
  EXPECT_FALSE(fs::exists(folder.Native("unfinished.txt")));
  EXPECT_TRUE(fs::exists(folder.Native("kept.txt")));
  EXPECT_EQ(ReadWholeFile(folder.Native("existing.txt")), "keep me");
  EXPECT_EQ(DiskFile::OpenFileCount(), 0);
}

TEST(DiskFile, CloseAllRemovesOnlyUnfinishedOutput) {
  TempFolder folder;
  WriteWholeFile(folder.Native("archive.kiv"), "archive");
  ASSERT_EQ(DiskFile::OpenFileCount(), 0);

  DiskFile finished;
  ASSERT_TRUE(finished.Create(folder.Name("finished.txt").c_str(), nullptr));
  finished.Write("done", 4);
  ASSERT_TRUE(finished.Close());
  DiskFile unfinished;
  ASSERT_TRUE(unfinished.Create(folder.Name("unfinished.txt").c_str(), nullptr));
  unfinished.Write("half", 4);
  DiskFile archive;
  ASSERT_TRUE(archive.Open(folder.Name("archive.kiv").c_str(), nullptr));
  EXPECT_EQ(DiskFile::OpenFileCount(), 2);
  EXPECT_EQ(ErrorState::CloseAllHook, &DiskFile::CloseAll);

  DiskFile::CloseAll();
  EXPECT_EQ(DiskFile::OpenFileCount(), 0);
  EXPECT_FALSE(unfinished.IsOpen());
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_FALSE(unfinished.ReportErrors);
  EXPECT_FALSE(fs::exists(folder.Native("unfinished.txt")));
  EXPECT_EQ(ReadWholeFile(folder.Native("finished.txt")), "done");
  EXPECT_EQ(ReadWholeFile(folder.Native("archive.kiv")), "archive");
}

TEST(DiskFile, OpenFileTableHoldsTwoHundredFiftySix) {
  TempFolder folder;
  WriteWholeFile(folder.Native("shared.txt"), "s");
  std::string name = folder.Name("shared.txt");
  ASSERT_EQ(DiskFile::OpenFileCount(), 0);
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i <= OPEN_FILE_SLOTS; i++) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->Open(name.c_str(), nullptr)) << i;
  }
  EXPECT_EQ(DiskFile::OpenFileCount(), OPEN_FILE_SLOTS);
  DiskFile::CloseAll();
  for (int i = 0; i < OPEN_FILE_SLOTS; i++) EXPECT_FALSE(files[size_t(i)]->IsOpen()) << i;
  // The one without a slot still works and is not seen by CloseAll.
  DiskFile& last = *files.back();
  ASSERT_TRUE(last.IsOpen());
  EXPECT_EQ(last.ReadByte(), 's');
  // A slot freed by a close is taken by the next open.
  ASSERT_TRUE(files[0]->Open(name.c_str(), nullptr));
  EXPECT_EQ(DiskFile::OpenFileCount(), 1);
}

TEST(DiskFile, PositionGuardRestoresUnlessClosed) {
  TempFolder folder;
  WriteWholeFile(folder.Native("g.txt"), Pattern(50));
  std::string name = folder.Name("g.txt");
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  ASSERT_TRUE(file.Seek(20, SEEK_FROM_START));
  {
    FilePositionGuard guard(&file);
    ASSERT_TRUE(file.Seek(45, SEEK_FROM_START));
  }
  EXPECT_EQ(file.Tell(), 20);
  {
    FilePositionGuard guard(&file);
    file.Close();
    ASSERT_TRUE(file.Open(name.c_str(), nullptr));
    ASSERT_TRUE(file.Seek(33, SEEK_FROM_START));
  }
  EXPECT_EQ(file.Tell(), 33);  // reopened meanwhile: left alone
}

// Answers the retry question by repairing the file once.
struct RepairingServices : EngineServices {
  DiskFile* File = nullptr;
  FileHandle Good = INVALID_FILE_HANDLE;
  std::vector<std::string> Asked;
  bool AskRetryWrite(const char* name) override {
    Asked.push_back(name);
    File->Handle = Good;
    return true;
  }
};

TEST(DiskFile, FailedWriteIsRetriedWhenTheUserSaysSo) {
  TempFolder folder;
  std::string name = folder.Name("retry.txt");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  file.Write("first ", 6);
  RepairingServices services;
  services.File = &file;
  services.Good = file.Handle;
  SetEngineServices(&services);
  file.Handle = BROKEN_HANDLE;
  file.Write("second", 6);
  SetEngineServices(nullptr);
  EXPECT_EQ(services.Asked, std::vector<std::string>{name});
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadWholeFile(folder.Native("retry.txt")), "first second");

  // Without error reports a failed write is silent.
  DiskFile quiet;
  ASSERT_TRUE(quiet.Create(folder.Name("quiet.txt").c_str(), nullptr));
  FileHandle good = quiet.Handle;
  quiet.ReportErrors = false;
  quiet.Handle = BROKEN_HANDLE;
  quiet.Write("lost", 4);
  EXPECT_EQ(quiet.Read(nullptr, 0), -1);
  EXPECT_EQ(quiet.Tell(), -1);
  quiet.Handle = good;
}

// The fatal failures end the process with their code and leave no partial
// output behind.
class DiskFileDeathTest : public ::testing::Test {
 protected:
  TempFolder Folder{
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  // Runs failing on a broken handle while an output file is half written.
  void Fail(void (*failing)(DiskFile&)) {
    DiskFile output;
    if (!output.Create(Folder.Name("partial.out").c_str(), nullptr)) return;
    output.Write("half", 4);
    DiskFile broken;
    WriteWholeFile(Folder.Native("input.bin"), "input");
    if (!broken.Open(Folder.Name("input.bin").c_str(), nullptr)) return;
    broken.Handle = BROKEN_HANDLE;
    failing(broken);
  }
};

TEST_F(DiskFileDeathTest, FatalFailuresEndTheProcess) {
  struct Case {
    const char* What;
    void (*Failing)(DiskFile&);
    int Code;
  } cases[] = {
      {"read",
       [](DiskFile& f) {
         char b[16];
         f.Read(b, sizeof(b));
       },
       EXIT_FATAL},
      {"seek", [](DiskFile& f) { f.Seek(100, SEEK_FROM_START); }, EXIT_FATAL},
      {"tell", [](DiskFile& f) { f.Tell(); }, EXIT_FATAL},
      {"write", [](DiskFile& f) { f.Write("x", 1); }, EXIT_WRITE},
      {"close", [](DiskFile& f) { f.Close(); }, EXIT_FATAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EXIT(Fail(c.Failing), ::testing::ExitedWithCode(c.Code), "");
    EXPECT_FALSE(fs::exists(Folder.Native("partial.out")));
    EXPECT_TRUE(fs::exists(Folder.Native("input.bin")));
  }
}

TEST_F(DiskFileDeathTest, SeekBeforeTheStartIsFatal) {
  EXPECT_EXIT(
      {
        DiskFile output;
        if (output.Create(Folder.Name("partial.out").c_str(), nullptr)) {
          output.Write("half", 4);
          output.Seek(-10, SEEK_FROM_START);
        }
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "");
  EXPECT_FALSE(fs::exists(Folder.Native("partial.out")));
}

TEST_F(DiskFileDeathTest, FailedCloseOfOutputRemovesIt) {
  // The test breaks the handle by swapping in a bogus one, so the real one
  // stays open, and Windows deletes no file that is open without delete
  // sharing.
  if (WindowsNtMajor() != 0) GTEST_SKIP() << "the real handle stays open";
  // The data of a failed close may never have reached the disk.
  EXPECT_EXIT(
      {
        DiskFile output;
        if (output.Create(Folder.Name("closing.out").c_str(), nullptr)) {
          output.Write("data", 4);
          output.Handle = BROKEN_HANDLE;
          output.Close();
        }
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "");
  EXPECT_FALSE(fs::exists(Folder.Native("closing.out")));
}

}  // namespace
