// Link entries (a POSIX host's symbolic links, whose data is the target's
// text): which targets stay inside the destination, and what a run makes of
// archives, hostile ones among them, that hold links.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "extract_test_support.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

struct TargetCase {
  int Depth;
  const char* Target;
  bool Inside;
};

const TargetCase TARGET_CASES[] = {
    {0, "f.txt", true},
    {0, "sub/f.txt", true},
    {0, "./f.txt", true},
    {0, "sub/", true},
    {0, ".", true},
    {1, "..", true},  // the destination itself
    {1, "../f.txt", true},
    {2, "../../a/b", true},
    {2, "../.././x", true},
    {0, "..", false},
    {0, "../x", false},
    {1, "../../x", false},
    {2, "../../../x", false},
    {0, "/etc/hostname", false},
    {3, "/x", false},
    {0, "\\x", false},
    {1, "..\\..\\x", false},
    {0, "", false},
    // A ".." after a name: the name may be a link (one of the same archive,
    // to "."), and climbing out of it lands elsewhere than the text says.
    {0, "a/../b", false},
    {2, "d/../x", false},
    {1, "./a/..", false},
};

TEST(LinkTargetTest, StaysInsideOnlyWhenResolvedBelowTheDestination) {
  for (const TargetCase& c : TARGET_CASES)
    EXPECT_EQ(LinkTargetStaysInside(c.Depth, c.Target, strlen(c.Target)), c.Inside)
        << c.Depth << " " << c.Target;
  // A zero byte inside the data would cut the target short.
  EXPECT_FALSE(LinkTargetStaysInside(0, "a\0/../..", 8));
  EXPECT_TRUE(LinkTargetStaysInside(0, "ab", 2));
}

TEST(LinkTargetTest, DepthCountsTheFoldersAboveTheName) {
  EXPECT_EQ(FolderDepth("l", nullptr), 0);
  EXPECT_EQ(FolderDepth("a\\l", nullptr), 1);
  EXPECT_EQ(FolderDepth("a/b\\l", nullptr), 2);
  EXPECT_EQ(FolderDepth("a\\\\l", nullptr), 1);
  EXPECT_EQ(FolderDepth("", u"a\\b\\l"), 2);
}

#ifndef _WIN32

// 2020-06-15 12:30:20.
constexpr uint32_t ENTRY_TIME = (uint32_t(2020 - 1980) << 25) | (6u << 21) | (15u << 16) |
                                (12u << 11) | (30u << 5) | 10u;

enum Kind { FILE_ENTRY, FOLDER_ENTRY, LINK_ENTRY, BAD_CRC_LINK };

struct Entry {
  Kind What;
  const char* Name;  // archived name
  const char* Data;  // a file's contents or a link's target
};

// What a name below the destination must be after the run.
enum Outcome { ABSENT, REGULAR, FOLDER, LINK };

struct Expect {
  const char* Path;  // '/' separated, below the destination
  Outcome Is;
  const char* Text;  // a file's contents or a link's target ("" for folders)
};

struct LinkRunCase {
  const char* Label;
  std::vector<Entry> Entries;
  const char* Answers;  // to the replace questions
  int Code;
  std::string Message;  // a line the run must show, or ""
  std::vector<Expect> After;
};

void PrintTo(const LinkRunCase& c, std::ostream* os) { *os << c.Label; }

// Files of the user's that the destination holds before every run: a link
// of the archive written through would change them.
const char* const KEEP_NAME = "keep.txt";
const char* const KEEP_TEXT = "the user's";

const LinkRunCase LINK_RUN_CASES[] = {
    {"links inside are made after the files",
     {{LINK_ENTRY, "to-file", "d/f.txt"},
      {FOLDER_ENTRY, "d", ""},
      {FILE_ENTRY, "d\\f.txt", "data"},
      {LINK_ENTRY, "d\\up", "../keep.txt"},
      {LINK_ENTRY, "to-folder", "d"}},
     "", EXIT_OK, "",
     {{"to-file", LINK, "d/f.txt"},
      {"d/up", LINK, "../keep.txt"},
      {"to-folder", LINK, "d"},
      {"d/f.txt", REGULAR, "data"}}},
    {"an absolute link is skipped",
     {{LINK_ENTRY, "abs", "/etc/hostname"}, {FILE_ENTRY, "f.txt", "data"}},
     "", EXIT_WARNING, Said(MSG_SKIPPING, "abs -> /etc/hostname"),
     {{"abs", ABSENT, ""}, {"f.txt", REGULAR, "data"}}},
    {"a link climbing out is skipped",
     {{LINK_ENTRY, "d\\out", "../../x"}, {FILE_ENTRY, "f.txt", "data"}},
     "", EXIT_WARNING, Said(MSG_SKIPPING, "d/out -> ../../x"),
     {{"d/out", ABSENT, ""}}},
    {"a link with an empty target is skipped",
     {{LINK_ENTRY, "empty", ""}, {FILE_ENTRY, "f.txt", "data"}},
     "", EXIT_WARNING, Said(MSG_SKIPPING, "empty -> "), {{"empty", ABSENT, ""}}},
    // A link to "." and one climbing out of it: the second resolves above the
    // destination although its text does not climb past the root.
    {"a climb through a link of the same archive is skipped",
     {{LINK_ENTRY, "self", "."}, {LINK_ENTRY, "esc", "self/.."}},
     "", EXIT_WARNING, Said(MSG_SKIPPING, "esc -> self/.."),
     {{"self", LINK, "."}, {"esc", ABSENT, ""}}},
    // The link comes first in the archive, the file of its name after it:
    // the file is written as a file, never through the link to keep.txt.
    {"a link before a file of the same name, kept",
     {{LINK_ENTRY, "a", KEEP_NAME}, {FILE_ENTRY, "a", "payload"}},
     "N", EXIT_OK, "", {{"a", REGULAR, "payload"}}},
    {"a link before a file of the same name, replacing it",
     {{LINK_ENTRY, "a", KEEP_NAME}, {FILE_ENTRY, "a", "payload"}},
     "Y", EXIT_OK, "", {{"a", LINK, KEEP_NAME}}},
    // A link to a folder, then an entry that names the link as its folder:
    // the entry makes a folder of its own, and the link is refused there.
    {"a link named as the folder of a later entry",
     {{FOLDER_ENTRY, "real", ""}, {LINK_ENTRY, "d", "real"}, {FILE_ENTRY, "d\\f.txt", "data"}},
     "Y", EXIT_CREATE, Said(MSG_CANNOT_CREATE, "d"),
     {{"d", FOLDER, ""}, {"d/f.txt", REGULAR, "data"}, {"real/f.txt", ABSENT, ""}}},
    // Two links, the second below the first: made through the first, it
    // would land wherever that one points.
    {"a link below a link",
     {{FOLDER_ENTRY, "real", ""}, {LINK_ENTRY, "l", "real"}, {LINK_ENTRY, "l\\m", "x"}},
     "", EXIT_CREATE, Said(MSG_CANNOT_CREATE, "l\\m"),
     {{"l", LINK, "real"}, {"real/m", ABSENT, ""}}},
    {"a link whose target fails its CRC is not made",
     {{BAD_CRC_LINK, "l", KEEP_NAME}},
     "", EXIT_CRC, Said(MSG_CRC_FAILED, "l"), {{"l", ABSENT, ""}}},
    {"a link replacing a link of the user's",
     {{LINK_ENTRY, "old", KEEP_NAME}},
     "Y", EXIT_OK, "", {{"old", LINK, KEEP_NAME}}},
};

class LinkRunTest : public EngineTest, public testing::WithParamInterface<LinkRunCase> {};

TEST_P(LinkRunTest, MakesOnlyLinksThatStayInside) {
  const LinkRunCase& c = GetParam();
  fs::path out = Dir.Path / "out";
  fs::create_directories(out);
  WriteFile((out / KEEP_NAME).string(), TextBytes(KEEP_TEXT));
  // A link of the user's, to be replaced by one of the archive.
  fs::create_symlink("elsewhere", out / "old");

  ArchiveBuilder b;
  for (const Entry& e : c.Entries) {
    EntryInfo info;
    info.Name = e.Name;
    info.HostSystem = HOST_UNIX;
    info.DosTime = ENTRY_TIME;
    if (e.What == FOLDER_ENTRY) {
      info.Flags = ENTRY_DIRECTORY;
      info.Attributes = 0040755;
      b.Stored(info, Bytes());
      continue;
    }
    info.Attributes = e.What == FILE_ENTRY ? 0100644 : 0120777;
    if (e.What == BAD_CRC_LINK) {
      info.DataCrc = DataCrc(TextBytes(e.Data)) ^ 1;
      info.KeepDataCrc = true;
    }
    b.Stored(info, TextBytes(e.Data));
  }
  std::string archive = Save(b.Finish()[0]);
  Ui.ReplaceAnswers = c.Answers;
  ExtractRequest request;
  request.ArchivePath = archive.c_str();
  std::string dest = out.string() + "/";
  request.DestPath = dest.c_str();
  RunExtraction(request);

  EXPECT_EQ(ErrorState::Code, c.Code) << Ui.All();
  if (!c.Message.empty()) {
    size_t colon = c.Message.find(':');
    // A name that could not be created carries the destination; the others
    // are named as stored.
    bool withDest = c.Message.substr(0, colon) == std::to_string(MSG_CANNOT_CREATE);
    std::string line = c.Message.substr(0, colon + 1) + (withDest ? dest : "") +
                       c.Message.substr(colon + 1);
    EXPECT_TRUE(Ui.Has(line)) << line << "\n" << Ui.All();
  }
  for (const Expect& e : c.After) {
    fs::path path = out / e.Path;
    fs::file_status status = fs::symlink_status(path);
    switch (e.Is) {
      case ABSENT:
        EXPECT_FALSE(fs::exists(status)) << e.Path;
        break;
      case REGULAR:
        EXPECT_TRUE(fs::is_regular_file(status)) << e.Path;
        EXPECT_EQ(ReadFile(path.string()), TextBytes(e.Text)) << e.Path;
        break;
      case FOLDER:
        EXPECT_TRUE(fs::is_directory(status)) << e.Path;
        break;
      case LINK:
        EXPECT_TRUE(fs::is_symlink(status)) << e.Path;
        if (fs::is_symlink(status)) {
          EXPECT_EQ(fs::read_symlink(path).string(), e.Text) << e.Path;
        }
        break;
    }
  }
  // Nothing was written through a link: the user's file is as it was.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / KEEP_NAME)));
  EXPECT_EQ(ReadFile((out / KEEP_NAME).string()), TextBytes(KEEP_TEXT));
  // Nothing was made beside the destination.
  for (auto& e : fs::directory_iterator(Dir.Path))
    EXPECT_TRUE(e.path() == out || e.path().extension() == ".kiv") << e.path();
}

INSTANTIATE_TEST_SUITE_P(Links, LinkRunTest, testing::ValuesIn(LINK_RUN_CASES),
                         [](const testing::TestParamInfo<LinkRunCase>& info) {
                           std::string name;
                           for (const char* p = info.param.Label; *p != 0; p++)
                             name += isalnum(uint8_t(*p)) ? *p : '_';
                           return name;
                         });

// Testing a link entry checks its target's CRC and makes nothing; an
// encrypted link is decrypted like a file's data.
class LinkEntryTest : public EngineTest {
 protected:
  std::string Archive(bool badCrc, const char* password) {
    ArchiveBuilder b;
    EntryInfo info;
    info.Name = "l";
    info.HostSystem = HOST_UNIX;
    info.DosTime = ENTRY_TIME;
    info.Attributes = 0120777;
    info.Password = password;
    if (badCrc) {
      info.DataCrc = DataCrc(TextBytes("target")) ^ 1;
      info.KeepDataCrc = true;
    }
    b.Stored(info, TextBytes("target"));
    return Save(b.Finish()[0]);
  }
  int Run(const std::string& archive, char command, const char* password = nullptr) {
    ExtractRequest request;
    request.ArchivePath = archive.c_str();
    dest = (Dir.Path / "out").string() + "/";
    request.DestPath = dest.c_str();
    request.Command = command;
    request.Password = password;
    return RunExtraction(request);
  }
  std::string dest;
};

TEST_F(LinkEntryTest, TestChecksTheTargetsCrcAndMakesNothing) {
  EXPECT_EQ(Run(Archive(false, nullptr), COMMAND_TEST), EXIT_OK) << Ui.All();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir.Path / "out" / "l")));
  EXPECT_EQ(Run(Archive(true, nullptr), COMMAND_TEST), EXIT_CRC) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_CRC_FAILED, "l"))) << Ui.All();
}

TEST_F(LinkEntryTest, AnEncryptedLinkIsMadeWithItsTarget) {
  fs::create_directories(Dir.Path / "out");
  EXPECT_EQ(Run(Archive(false, "secret"), COMMAND_EXTRACT, "secret"), EXIT_OK) << Ui.All();
  EXPECT_EQ(fs::read_symlink(Dir.Path / "out" / "l").string(), "target");
}

#endif

}  // namespace
