#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "extract_test_support.h"
#include "platform/charset.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

struct Lister : EntryLister {
  std::vector<std::string> Names;
  void Entry(const char* name, const EntryHeader& entry) override { Names.push_back(name); }
};

class ExtractRunTest : public EngineTest {
 protected:
  // Runs the extraction of path into dest ("out" in the scratch folder);
  // returns the exit code.
  int Run(const std::string& path, char command = COMMAND_EXTRACT, const char* password = nullptr,
          EntryLister* lister = nullptr) {
    std::string dest = Out("");
    ExtractRequest request;
    request.ArchivePath = path.c_str();
    request.DestPath = dest.c_str();
    request.Password = password;
    request.Command = command;
    request.Lister = lister;
    RunExtraction(request);
    NotArchive = request.NotArchive;
    return ErrorState::Code;
  }
  std::string Out(const std::string& name) const { return Dir.File("out/" + name); }
  bool Exists(const std::string& name) const { return fs::exists(Out(name)); }
  // Every path below the scratch folder, relative, '/' separated.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(Dir.Path))
      paths.push_back(fs::relative(e.path(), Dir.Path).generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  bool NotArchive = false;
};

TEST_F(ExtractRunTest, StoredPackedEmptyAndFoldersAreExtracted) {
  Bytes text = SampleData(70000, 3);
  Bytes binary = SampleData(5000, 9);
  ArchiveBuilder b;
  b.Folder("docs");
  b.Stored("docs\\stored.txt", binary);
  b.Packed("docs\\sub\\packed.txt", text);
  b.Stored("empty.txt", {});
  EntryInfo timed;
  timed.Name = "timed.txt";
  timed.DosTime = (uint32_t(2020 - 1980) << 25) | (6u << 21) | (15u << 16) | (12u << 11) |
                  (30u << 5) | 10u;  // 2020-06-15 12:30:20
  b.Stored(timed, TextBytes("t"));

  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK) << Ui.All();
  EXPECT_TRUE(Ui.Lines.empty()) << Ui.All();
  EXPECT_EQ(ReadFile(Out("docs/stored.txt")), binary);
  EXPECT_EQ(ReadFile(Out("docs/sub/packed.txt")), text);
  EXPECT_TRUE(Exists("empty.txt"));
  EXPECT_EQ(fs::file_size(Out("empty.txt")), 0u);
  DirEntry found;
  ASSERT_TRUE(DirScan::FindOne(Out("timed.txt").c_str(), nullptr, &found));
  EXPECT_EQ(found.ModifiedAt.Year, 2020);
  EXPECT_EQ(found.ModifiedAt.Minute, 30);
  EXPECT_EQ(found.ModifiedAt.Second, 20);
  EXPECT_EQ(Ui.Extracted, (std::vector<std::string>{"+docs", "+docs\\stored.txt",
                                                    "+docs\\sub\\packed.txt", "+empty.txt",
                                                    "+timed.txt"}));
}

#ifndef _WIN32
// An entry from a POSIX host gets its permission bits (less the umask, no
// set-uid, set-gid or sticky; a folder keeps its owner's rwx) when its mode
// is of its own kind. Any other mode (but a link's, which makes a link), and
// any Windows entry, leaves what the system gives a new file or folder.
TEST_F(ExtractRunTest, PosixModesOfTheirOwnKindAreApplied) {
  mode_t mask = umask(022);
  umask(mask);
  constexpr uint32_t FRESH = 0xFFFFFFFF;  // what a Windows entry of the kind gets
  struct Case {
    const char* Name;
    uint8_t Host;
    uint32_t Attributes;
    uint32_t Expected;
  } cases[] = {
      {"tool", HOST_UNIX, 0100750, 0750},
      {"suid", HOST_UNIX, 0106755, 0755},
      {"readonly", HOST_UNIX, 0100444, 0444},
      {"untyped", HOST_UNIX, 0000755, FRESH},
      {"folder", HOST_UNIX, 0040550, 0550},
      {"folder-as-file", HOST_UNIX, 0100600, FRESH},
      {"win-file", HOST_WINDOWS, 0x20, FRESH},
      {"win-folder", HOST_WINDOWS, 0x10, FRESH},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) {
    EntryInfo info;
    info.Name = c.Name;
    info.HostSystem = c.Host;
    info.Attributes = c.Attributes;
    if (strstr(c.Name, "folder") != nullptr) info.Flags = ENTRY_DIRECTORY;
    b.Stored(info, (info.Flags & ENTRY_DIRECTORY) != 0 ? Bytes() : TextBytes(c.Name));
  }
  ASSERT_EQ(Run(Save(b.Finish()[0])), EXIT_OK) << Ui.All();
  auto modeOf = [&](const char* name) {
    struct stat st;
    EXPECT_EQ(stat(Out(name).c_str(), &st), 0) << name;
    return uint32_t(st.st_mode & 07777);
  };
  for (const Case& c : cases) {
    bool folder = strstr(c.Name, "folder") != nullptr;
    uint32_t expected = c.Expected == FRESH ? modeOf(folder ? "win-folder" : "win-file")
                                            : (c.Expected & ~mask) | (folder ? 0700 : 0);
    EXPECT_EQ(modeOf(c.Name), expected) << c.Name;
  }
}
#endif

TEST_F(ExtractRunTest, FoldersOnlySucceedAndSubBlocksOnlyWarn) {
  {
    ArchiveBuilder b;
    b.Folder("a");
    b.Folder("a\\b");
    EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK) << Ui.All();
    EXPECT_TRUE(fs::is_directory(Out("a/b")));
  }
  {
    ArchiveBuilder b;
    EntryInfo sub;
    sub.Type = HEAD_SUB;
    sub.Name = "CMT";
    b.Stored(sub, TextBytes("comment"));
    EXPECT_EQ(Run(Save(b.Finish()[0], "subs.kiv")), EXIT_WARNING);
  }
}

// In a solid archive every entry continues one stream: entries that are not
// extracted (here a __kiv_ entry) are still decoded, and the tables carry
// over the "00" end pattern and are replaced after "01".
TEST_F(ExtractRunTest, SolidChainDecodesSkippedEntries) {
  WriterOptions options;
  options.MainFlags = MAIN_SOLID;
  ArchiveBuilder b(options);
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < 5; i++) data.push_back(SampleData(20000 + i * 3000, 100 + i));
  const char* names[] = {"one.txt", "dir\\__kiv_hidden", "two.txt", "three.txt", "four.txt"};
  for (int i = 0; i < 5; i++) {
    EntryInfo info;
    info.Name = names[i];
    b.Packed(info, data[size_t(i)], i % 2 == 0 ? END_KEEP_TABLES : END_NEW_TABLES);
  }
  EXPECT_GT(b.Encoder.Stats.EndsKeep, 0u);
  EXPECT_GT(b.Encoder.Stats.EndsNew, 0u);
  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(Out("one.txt")), data[0]);
  EXPECT_FALSE(Exists("dir/__kiv_hidden"));
  EXPECT_EQ(ReadFile(Out("two.txt")), data[2]);
  EXPECT_EQ(ReadFile(Out("three.txt")), data[3]);
  EXPECT_EQ(ReadFile(Out("four.txt")), data[4]);
  EXPECT_EQ(Ui.Extracted[1], "-dir\\__kiv_hidden");
}

TEST_F(ExtractRunTest, KivEntryOfAPlainArchiveIsNeverWritten) {
  ArchiveBuilder b;
  b.Stored("__KIV_setup.ini", TextBytes("x"));
  b.Stored("kept.txt", TextBytes("y"));
  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"out", "out/kept.txt", "test.kiv"}));
}

// An authenticity block ends the walk at the next file entry, quietly.
TEST_F(ExtractRunTest, AuthenticityBlockStopsTheWalk) {
  for (bool subBlock : {false, true}) {
    SCOPED_TRACE(subBlock);
    fs::remove_all(Dir.Path / "out");
    ArchiveBuilder b;
    b.Stored("before.txt", TextBytes("a"));
    if (subBlock) {
      EntryInfo av;
      av.Type = HEAD_SUB;
      av.Name = "AV";
      b.Stored(av, TextBytes("signature"));
    } else {
      const uint8_t body[4] = {1, 2, 3, 4};
      EXPECT_TRUE(b.Writer.AddBlock(HEAD_AUTH, 0, body, sizeof(body)));
    }
    b.Stored("after.txt", TextBytes("b"));
    EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK);
    EXPECT_TRUE(Exists("before.txt"));
    EXPECT_FALSE(Exists("after.txt"));
    EXPECT_TRUE(Ui.Lines.empty()) << Ui.All();
  }
}

// The entry password: asked once for all entries; a wrong one fails each
// entry's CRC (MSG_WRONG_PASSWORD_CRC) and leaves no file; a declined
// question ends the walk.
TEST_F(ExtractRunTest, EncryptedEntries) {
  struct Case {
    const char* Given;     // through the request
    const char* Answer;    // to the question
    int Code;
    bool Written;
    int Questions;
    std::string Line;  // empty: none
  };
  const Case cases[] = {
      {nullptr, "secret", EXIT_OK, true, 1, ""},
      {"secret", "", EXIT_OK, true, 0, ""},
      {nullptr, "wrong", EXIT_CRC, false, 1, Said(MSG_WRONG_PASSWORD_CRC, "a.txt")},
      {nullptr, "", EXIT_WARNING, false, 1, Said(MSG_WRONG_PASSWORD, "a.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    fs::remove_all(Dir.Path / "out");
    Ui.Lines.clear();
    Ui.PasswordQuestions = 0;
    Ui.Password = c.Answer;
    ArchiveBuilder b;
    for (const char* name : {"a.txt", "b.txt"}) {
      EntryInfo info;
      info.Name = name;
      info.Password = "secret";
      info.Version = 36;
      b.Packed(info, SampleData(3000));
    }
    EXPECT_EQ(Run(Save(b.Finish()[0]), COMMAND_EXTRACT, c.Given), c.Code) << Ui.All();
    EXPECT_EQ(Exists("a.txt"), c.Written);
    EXPECT_EQ(Exists("b.txt"), c.Written);
    EXPECT_EQ(Ui.PasswordQuestions, c.Questions);
    if (!c.Line.empty()) {
      EXPECT_TRUE(Ui.Has(c.Line)) << Ui.All();
    }
  }
}

TEST_F(ExtractRunTest, EncryptedHeadersShareThePasswordWithEntries) {
  for (uint8_t version : {29, 36}) {
    SCOPED_TRACE(int(version));
    fs::remove_all(Dir.Path / "out");
    Ui.PasswordQuestions = 0;
    Ui.Password = "pw";
    WriterOptions options;
    options.HeaderPassword = "pw";
    options.WriteCryptVersion = true;
    options.CryptVersion = version;
    options.EndFlags = END_PADDED;
    ArchiveBuilder b(options);
    EntryInfo info;
    info.Name = "inside.txt";
    info.Password = "pw";
    info.Version = version;
    b.Stored(info, TextBytes("hidden text"));
    EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK) << Ui.All();
    EXPECT_EQ(ReadFile(Out("inside.txt")), TextBytes("hidden text"));
    EXPECT_EQ(Ui.PasswordQuestions, 1);
  }
}

// Encrypted headers each under a salt of their own (legal, and every header
// then costs a key derivation): the walk lets the user cancel between every
// two derivations, also over blocks that are not files.
TEST_F(ExtractRunTest, EncryptedHeaderWalkChecksForCancel) {
  WriterOptions options;
  options.HeaderPassword = "pw";
  ArchiveBuilder b(options);
  for (int i = 0; i < 3; i++) {
    b.Stored(("f" + std::to_string(i)).c_str(), TextBytes("data"));
    EntryInfo sub;
    sub.Type = HEAD_SUB;
    sub.Name = "XYZ";
    b.Stored(sub, TextBytes("sub"));
    b.Stored(sub, TextBytes("sub"));
    EXPECT_TRUE(b.Writer.AddBlock(0x7E, 0, nullptr, 0));
  }
  std::string path = Save(b.Finish()[0]);
  ClearKeyCache();
  uint32_t first = KeyDerivationCount;
  EXPECT_EQ(Run(path, COMMAND_TEST, "pw"), EXIT_OK) << Ui.All();
  uint32_t last = KeyDerivationCount;
  // The walk reads 13 headers; the comment scan has read the first one
  // already, and the walk takes its key from the cache.
  EXPECT_EQ(last - first, 13u);
  std::vector<uint32_t> unchecked;
  for (uint32_t k = first + 1; k < last; k++)
    if (std::find(Ui.CancelChecks.begin(), Ui.CancelChecks.end(), k) == Ui.CancelChecks.end())
      unchecked.push_back(k);
  EXPECT_EQ(unchecked, std::vector<uint32_t>{});
}

// A run keeps no key past its end: the same archive and password derive
// their keys again on the next run, for entries and headers alike.
TEST_F(ExtractRunTest, KeysDoNotOutliveTheRun) {
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "encrypted headers" : "encrypted entry");
    WriterOptions options;
    if (headers) options.HeaderPassword = "pw";
    ArchiveBuilder b(options);
    EntryInfo info;
    info.Name = "secret.txt";
    if (!headers) info.Password = "pw";
    b.Stored(info, TextBytes("hidden"));
    std::string path = Save(b.Finish()[0]);
    ClearKeyCache();  // of the writer's keys
    uint32_t before = KeyDerivationCount;
    EXPECT_EQ(Run(path, COMMAND_TEST, "pw"), EXIT_OK) << Ui.All();
    uint32_t first = KeyDerivationCount - before;
    EXPECT_GT(first, 0u);
    EXPECT_EQ(Run(path, COMMAND_TEST, "pw"), EXIT_OK) << Ui.All();
    EXPECT_EQ(KeyDerivationCount - before, 2 * first);
  }
}

// Every encrypted header has a salt of its own and an extraction reads the
// headers twice (the walk before writing, then the entries): still each key
// is derived once, as many as a listing derives.
TEST_F(ExtractRunTest, EncryptedHeadersDeriveEachKeyOnceInAnExtraction) {
  WriterOptions options;
  options.HeaderPassword = "pw";
  ArchiveBuilder b(options);
  for (int i = 0; i < 6; i++)
    b.Stored(("file" + std::to_string(i) + ".txt").c_str(), TextBytes("text"));
  std::string path = Save(b.Finish()[0]);
  ClearKeyCache();  // of the writer's keys
  uint32_t before = KeyDerivationCount;
  EXPECT_EQ(Run(path, COMMAND_LIST, "pw"), EXIT_OK) << Ui.All();
  uint32_t listed = KeyDerivationCount - before;
  EXPECT_GE(listed, 6u);
  before = KeyDerivationCount;
  EXPECT_EQ(Run(path, COMMAND_EXTRACT, "pw"), EXIT_OK) << Ui.All();
  EXPECT_EQ(KeyDerivationCount - before, listed);
  EXPECT_TRUE(Exists("file5.txt"));
}

// Encrypted headers: a wrong password fails the first header's check (112,
// code 3, nothing extracted); a declined question is a cancel that ends the
// process with 255.
TEST_F(ExtractRunTest, EncryptedHeadersWithoutTheRightPassword) {
  WriterOptions options;
  options.HeaderPassword = "pw";
  options.WriteCryptVersion = true;
  options.CryptVersion = 36;
  ArchiveBuilder b(options);
  b.Stored("inside.txt", TextBytes("hidden"));
  std::string path = Save(b.Finish()[0]);

  EXPECT_EQ(Run(path, COMMAND_EXTRACT, "wrong"), EXIT_CRC) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_WRONG_PASSWORD_CRC, path))) << Ui.All();
  EXPECT_FALSE(Exists("inside.txt"));

  Ui.Password = "";
  EXPECT_EXIT(Run(path), testing::ExitedWithCode(EXIT_USER_BREAK), "");
}

class VolumeRunTest : public ExtractRunTest {
 protected:
  Bytes Data = SampleData(3000);
  // A set of at least three volumes holding one split entry and a small one.
  std::string MakeSet(bool newNaming) {
    std::string first = Dir.File(newNaming ? "set.part1.kiv" : "set.kiv");
    WriterOptions options;
    options.VolumeSize = 1200;
    options.NewNaming = newNaming;
    std::vector<std::string> names =
        WriteVolumeSet(first, options, newNaming, {{"split.bin", Data}, {"last.txt", TextBytes("end")}});
    EXPECT_GE(names.size(), 3u);
    return first;
  }
};

TEST_F(VolumeRunTest, SplitEntryIsJoinedUnderBothNamings) {
  for (bool newNaming : {false, true}) {
    SCOPED_TRACE(newNaming);
    fs::remove_all(Dir.Path / "out");
    EXPECT_EQ(Run(MakeSet(newNaming)), EXIT_OK) << Ui.All();
    EXPECT_EQ(ReadFile(Out("split.bin")), Data);
    EXPECT_EQ(ReadFile(Out("last.txt")), TextBytes("end"));
  }
}

TEST_F(VolumeRunTest, MissingVolumeWarnsAndRemovesThePart) {
  std::string first = MakeSet(false);
  fs::remove(Dir.File("set.k01"));
  EXPECT_EQ(Run(first), EXIT_CRC) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_VOLUME_MISSING))) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "split.bin"))) << Ui.All();
  EXPECT_FALSE(Exists("split.bin"));
  EXPECT_FALSE(Exists("last.txt"));
}

// The missing volume at a block boundary: the end block points on, nothing
// is damaged, the walk ends with a warning.
TEST_F(VolumeRunTest, MissingVolumeBetweenEntriesWarns) {
  // The first entry's size is chosen so that it ends its volume whole and
  // the second begins the next one.
  const uint64_t volumeSize = 200;
  auto build = [&](VolumeOutput* output, size_t firstSize) {
    ArchiveWriter writer(output);
    WriterOptions options;
    options.VolumeSize = volumeSize;
    EXPECT_TRUE(writer.Begin(options));
    EntryInfo info;
    info.Name = "a.txt";
    Bytes a = SampleData(firstSize);
    EXPECT_TRUE(writer.AddEntry(info, a.data(), a.size()));
    info.Name = "b.txt";
    EXPECT_TRUE(writer.AddEntry(info, Data.data(), 100));
    EXPECT_TRUE(writer.Finish());
  };
  size_t firstSize = 0;
  for (size_t n = 60; n < 200 && firstSize == 0; n++) {
    MemoryVolumes memory;
    build(&memory, n);
    ByteBuffer& v0 = memory.Volume(0);
    Bytes first(v0.Items, v0.Items + v0.Size);
    size_t at = Find(first, "a.txt");
    if (Find(first, "b.txt") == std::string::npos && at != std::string::npos &&
        (first[at - 32 + 3] & ENTRY_CONTINUES_NEXT) == 0)
      firstSize = n;
  }
  ASSERT_NE(firstSize, 0u);
  std::string first = Dir.File("set.kiv");
  {
    FileVolumes files(first.c_str(), false);
    build(&files, firstSize);
  }
  fs::remove(Dir.File("set.k00"));
  EXPECT_EQ(Run(first), EXIT_WARNING) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_VOLUME_MISSING))) << Ui.All();
  EXPECT_EQ(ReadFile(Out("a.txt")), SampleData(firstSize));
}

// Volumes whose end blocks are lost: the walk still follows an entry that
// goes on in the next volume (here one that is passed over), and reads on
// from the block the switch found there.
TEST_F(VolumeRunTest, VolumesWithoutEndBlocks) {
  std::string first = Dir.File("set.kiv");
  WriterOptions options;
  options.VolumeSize = 1200;
  std::vector<std::string> names =
      WriteVolumeSet(first, options, false, {{"__kiv_big", Data}, {"after.txt", TextBytes("after")}});
  ASSERT_GE(names.size(), 3u);
  for (size_t i = 0; i + 1 < names.size(); i++) {
    const std::string& name = names[i];
    Bytes volume = ReadFile(name);
    ASSERT_EQ(volume[volume.size() - 5], HEAD_END) << name;
    volume.resize(volume.size() - 7);
    WriteFile(name, volume);
  }
  EXPECT_EQ(Run(first), EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(Out("after.txt")), TextBytes("after"));
  EXPECT_FALSE(Exists("__kiv_big"));
}

TEST_F(VolumeRunTest, NextVolumeThatIsNoArchiveIsFatal) {
  std::string first = MakeSet(false);
  WriteFile(Dir.File("set.k00"), TextBytes("not an archive at all"));
  EXPECT_EXIT(Run(first), testing::ExitedWithCode(EXIT_FATAL), "");
}

TEST_F(ExtractRunTest, DataCrcDamageRemovesTheFile) {
  ArchiveBuilder b;
  b.Stored("good.txt", TextBytes("good"));
  b.Packed("bad.txt", SampleData(5000));
  Bytes archive = b.Finish()[0];
  size_t at = Find(archive, "bad.txt");
  archive[at + 100] ^= 0x20;
  EXPECT_EQ(Run(Save(archive)), EXIT_CRC);
  EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "bad.txt"))) << Ui.All();
  EXPECT_FALSE(Exists("bad.txt"));
  EXPECT_TRUE(Exists("good.txt"));
}

// A file header whose check fails: test reports it and goes on (a
// warning); extract refuses the archive before writing (damaged data).
TEST_F(ExtractRunTest, HeaderCrcDamage) {
  ArchiveBuilder b;
  b.Stored("entry.txt", TextBytes("abc"));
  Bytes archive = b.Finish()[0];
  archive[FirstBlock(archive) + 20] ^= 1;  // DosTime: covered by the check value only
  std::string path = Save(archive);
  EXPECT_EQ(Run(path, COMMAND_TEST), EXIT_WARNING);
  EXPECT_TRUE(Ui.Has(Said(MSG_CORRUPT_HEADER, "entry.txt"))) << Ui.All();
  Ui.Lines.clear();
  EXPECT_EQ(Run(path), EXIT_CRC);
  EXPECT_TRUE(Ui.Has(Said(MSG_CORRUPT_HEADER, "entry.txt"))) << Ui.All();
  EXPECT_FALSE(Exists("entry.txt"));
}

// Cut inside an entry's data: test decodes up to the cut (113 for that
// entry, 103 after it); extract writes nothing, also when the cut lies in
// data that would only be passed over.
TEST_F(ExtractRunTest, TruncatedArchive) {
  for (const char* name : {"cut.bin", "__kiv_cut"}) {
    SCOPED_TRACE(name);
    Ui.Lines.clear();
    ArchiveBuilder b;
    b.Stored("first.txt", TextBytes("first"));
    b.Stored(name, SampleData(4000));
    Bytes archive = b.Finish()[0];
    archive.resize(Find(archive, name) + 1000);
    std::string path = Save(archive);
    bool skipped = name[0] == '_';
    EXPECT_EQ(Run(path, COMMAND_TEST), skipped ? EXIT_WARNING : EXIT_CRC);
    EXPECT_EQ(Ui.Has(Said(MSG_CRC_FAILED, "cut.bin")), !skipped) << Ui.All();
    EXPECT_TRUE(Ui.Has(Said(MSG_UNEXPECTED_END))) << Ui.All();
    Ui.Lines.clear();
    EXPECT_EQ(Run(path), EXIT_CRC);
    EXPECT_TRUE(Ui.Has(Said(MSG_UNEXPECTED_END))) << Ui.All();
    EXPECT_FALSE(Exists(name));
    EXPECT_FALSE(Exists("first.txt"));
  }
}

TEST_F(ExtractRunTest, UnknownVersionIsReported) {
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "old.bin";
  info.Version = 20;
  info.Method = METHOD_BEST;
  b.Stored(info, SampleData(100));
  info.Name = "stored20.txt";
  info.Method = METHOD_STORED;
  b.Stored(info, TextBytes("any version"));
  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_WARNING);
  EXPECT_TRUE(Ui.Has(Said(MSG_UNKNOWN_METHOD, "old.bin"))) << Ui.All();
  EXPECT_FALSE(Exists("old.bin"));
  EXPECT_EQ(ReadFile(Out("stored20.txt")), TextBytes("any version"));
}

TEST_F(ExtractRunTest, OpenFailuresAndForeignFiles) {
  EXPECT_EQ(Run(Dir.File("absent.kiv")), EXIT_OPEN);
  EXPECT_TRUE(Ui.Has(Said(MSG_CANNOT_OPEN, Dir.File("absent.kiv")))) << Ui.All();
  Ui.Lines.clear();
  std::string text = Save(TextBytes("just some text"), "notes.txt");
  EXPECT_EQ(Run(text), EXIT_WARNING);
  EXPECT_TRUE(NotArchive);
  // Only the silent "nothing extracted" report (an id without a text).
  EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_NOTHING_EXTRACTED)});
}

// Names that try to leave the destination stay inside it.
TEST_F(ExtractRunTest, HostileNamesStayInside) {
  ArchiveBuilder b;
  const char* narrow[] = {"..\\..\\up.txt", "\\rooted.txt", "C:\\drive.txt",
                          "\\\\server\\share\\share.txt", "a\\..\\..\\b\\mid.txt", "..",
                          "/slash.txt", "dir/../../x.txt"};
  for (const char* name : narrow) b.Stored(name, TextBytes(name));
  // Wide names: look-alikes of separators and dots are plain characters.
  const WideChar fullwidth[] = {0xFF0E, 0xFF0E, 0xFF0F, u'f', u'w', 0};  // ．．／fw
  const WideChar division[] = {u'.', u'.', 0x2215, u'd', u'v', 0};       // ..∕dv
  const WideChar wideUp[] = {u'.', u'.', u'\\', u'w', u'u', 0};
  for (const WideChar* name : {fullwidth, division, wideUp}) {
    EntryInfo info;
    info.NameW = name;
    info.WideForm = WIDE_NAME_UTF8;
    b.Stored(info, TextBytes("wide"));
  }
  Run(Save(b.Finish()[0]));
  for (const std::string& path : Tree())
    EXPECT_TRUE(path == "test.kiv" || path.rfind("out", 0) == 0) << path;
  EXPECT_TRUE(Exists("up.txt"));
  EXPECT_TRUE(Exists("rooted.txt"));
  EXPECT_TRUE(Exists("wu"));
  EXPECT_FALSE(fs::exists(Dir.Path.parent_path() / "up.txt"));
}

// Control characters of archived names never reach the names created: they
// become '_', on POSIX before the file is made, on Windows (which refuses
// them) by the repair after the refusal. The destination is not touched.
TEST_F(ExtractRunTest, ControlCharactersInNamesBecomeUnderscores) {
  ArchiveBuilder b;
  b.Stored("a\x1b[2K\x1b[1Ab.txt", TextBytes("esc"));
  b.Folder("d\x07ir");
  b.Stored("d\x07ir\\t\tab.txt", TextBytes("tab"));
  const WideChar wideName[] = {u'w', u'\x1b', u'[', u'1', u'A', u'.', u't', u'x', u't', 0};
  EntryInfo info;
  info.NameW = wideName;
  info.WideForm = WIDE_NAME_UTF8;
  b.Stored(info, TextBytes("wide"));
#ifndef _WIN32
  // Windows takes C1 and DEL in names; POSIX gets '_' for them too.
  const WideChar c1[] = {u'c', 0x9B, u'1', u'm', 0x7F, 0x85, u'\u00e9', 0};
  info.NameW = c1;
  b.Stored(info, TextBytes("c1"));
  b.Stored("q?a*b<c>|.txt", TextBytes("kept"));
#endif
  int code = Run(Save(b.Finish()[0]));
  EXPECT_EQ(ReadFile(Out("a_[2K_[1Ab.txt")), TextBytes("esc"));
  EXPECT_EQ(ReadFile(Out("d_ir/t_ab.txt")), TextBytes("tab"));
  EXPECT_EQ(ReadFile(Out("w_[1A.txt")), TextBytes("wide"));
#ifndef _WIN32
  EXPECT_EQ(code, EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(Out("c_1m__\xc3\xa9")), TextBytes("c1"));
  EXPECT_EQ(ReadFile(Out("q?a*b<c>|.txt")), TextBytes("kept"));
  for (const std::string& path : Tree())
    for (char ch : path) EXPECT_FALSE(uint8_t(ch) < 0x20 || ch == 0x7F) << path;
#else
  (void)code;
#endif
}

// The user's destination keeps its name whatever it holds; only what comes
// from the archive is made safe.
TEST_F(ExtractRunTest, DestinationNameIsTheUsers) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes no control characters in a folder name";
#else
  ArchiveBuilder b;
  b.Stored("a\x01.txt", TextBytes("a"));
  std::string dest = Dir.File("to\x01here/");
  ExtractRequest request;
  std::string path = Save(b.Finish()[0]);
  request.ArchivePath = path.c_str();
  request.DestPath = dest.c_str();
  RunExtraction(request);
  EXPECT_EQ(ErrorState::Code, EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(dest + "a_.txt"), TextBytes("a"));
#endif
}

TEST_F(ExtractRunTest, TestModeWritesNothing) {
  ArchiveBuilder b;
  b.Folder("d");
  b.Packed("d\\p.txt", SampleData(9000));
  b.Stored("s.txt", TextBytes("s"));
  Bytes archive = b.Finish()[0];
  EXPECT_EQ(Run(Save(archive), COMMAND_TEST), EXIT_OK) << Ui.All();
  EXPECT_FALSE(fs::exists(Dir.Path / "out"));

  archive[Find(archive, "p.txt") + 200] ^= 0x40;
  EXPECT_EQ(Run(Save(archive), COMMAND_TEST), EXIT_CRC);
  EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "d\\p.txt"))) << Ui.All();
  EXPECT_FALSE(fs::exists(Dir.Path / "out"));
}

TEST_F(ExtractRunTest, ListTellsEntriesOnceAndDecodesNothing) {
  Lister lister;
  ArchiveBuilder b;
  b.Folder("d");
  EntryInfo info;
  info.Name = "d\\locked.txt";
  info.Password = "x";
  b.Stored(info, TextBytes("secret"));
  b.Stored("__kiv_hidden", TextBytes("h"));
  b.Stored("plain.txt", TextBytes("p"));
  EXPECT_EQ(Run(Save(b.Finish()[0]), COMMAND_LIST, nullptr, &lister), EXIT_OK) << Ui.All();
  EXPECT_EQ(lister.Names, (std::vector<std::string>{"d", "d\\locked.txt", "plain.txt"}));
  EXPECT_EQ(Ui.PasswordQuestions, 0);
  EXPECT_FALSE(fs::exists(Dir.Path / "out"));
}

TEST_F(ExtractRunTest, ExistingFilesFollowTheReplaceAnswers) {
  ArchiveBuilder b;
  b.Stored("keep.txt", TextBytes("new"));
  b.Stored("replace.txt", TextBytes("new"));
  b.Stored("rename.txt", TextBytes("new"));
  std::string path = Save(b.Finish()[0]);
  fs::create_directories(Dir.Path / "out");
  for (const char* name : {"keep.txt", "replace.txt", "rename.txt"})
    WriteFile(Out(name), TextBytes("old"));
  Ui.ReplaceAnswers = "NYR";
  Ui.RenameTo.push_back("renamed.txt");
  EXPECT_EQ(Run(path), EXIT_OK);
  EXPECT_EQ(ReadFile(Out("keep.txt")), TextBytes("old"));
  EXPECT_EQ(ReadFile(Out("replace.txt")), TextBytes("new"));
  EXPECT_EQ(ReadFile(Out("rename.txt")), TextBytes("old"));
  EXPECT_EQ(ReadFile(Out("renamed.txt")), TextBytes("new"));
}

// A file where a folder entry goes is offered for replacement.
TEST_F(ExtractRunTest, FileInTheWayOfAFolder) {
  ArchiveBuilder b;
  b.Folder("blocked");
  std::string path = Save(b.Finish()[0]);
  for (const char* answer : {"N", "Y"}) {
    fs::remove_all(Dir.Path / "out");
    fs::create_directories(Dir.Path / "out");
    WriteFile(Out("blocked"), TextBytes("file"));
    Ui.ReplaceAnswers = answer;
    Ui.Lines.clear();
    int code = Run(path);
    if (answer[0] == 'Y') {
      EXPECT_EQ(code, EXIT_OK);
      EXPECT_TRUE(fs::is_directory(Out("blocked")));
    } else {
      EXPECT_EQ(code, EXIT_CREATE);
      EXPECT_TRUE(Ui.Has(Said(MSG_CANNOT_CREATE_FOLDER, Out("blocked")))) << Ui.All();
    }
  }
}

// Sizes above 4 GiB are carried in the high words; the entry's own sizes
// stay small so that the test needs no large file.
TEST_F(ExtractRunTest, ForcedLargeSizeWords) {
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "large.bin";
  info.Flags = ENTRY_LARGE;
  Bytes data = SampleData(777);
  b.Stored(info, data);
  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_OK) << Ui.All();
  EXPECT_EQ(ReadFile(Out("large.bin")), data);
}

// An entry whose header claims more than its data holds (with a CRC that
// matches the real data) is damaged: no file is left, neither with the
// length reserved for the claim nor with the data alone.
TEST_F(ExtractRunTest, ShorterDataThanClaimedLeavesNothing) {
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "short.bin";
  Bytes data = SampleData(1000);
  info.UnpackedSize = 50000;
  info.DataCrc = DataCrc(data);
  info.KeepDataCrc = true;
  b.Stored(info, data);
  EXPECT_EQ(Run(Save(b.Finish()[0])), EXIT_CRC) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "short.bin"))) << Ui.All();
  EXPECT_FALSE(Exists("short.bin"));
}

}  // namespace
