// What an archive may do to the destination and around it: links that stand
// in the destination are never written through, and names made of "." parts
// or naming a folder that is already there change nothing that was there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#endif

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "extract_test_support.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// 2001-09-09 01:46:40 UTC: a time no extraction sets.
constexpr time_t OLD_TIME = 1000000000;
// 2020-06-15 12:30:20, the time every entry carries.
constexpr uint32_t ENTRY_TIME = (uint32_t(2020 - 1980) << 25) | (6u << 21) | (15u << 16) |
                                (12u << 11) | (30u << 5) | 10u;

// The mode, modification time and (for a file) contents of a name, not
// following a link at the name itself.
struct Snapshot {
  bool Present = false;
  bool Link = false;
  mode_t Mode = 0;
  int64_t MTimeNs = 0;
  Bytes Content;

  static Snapshot Of(const fs::path& path) {
    Snapshot s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.Present = true;
    s.Link = S_ISLNK(st.st_mode);
    s.Mode = st.st_mode;
    s.MTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) s.Content = ReadFile(path.string());
    return s;
  }
  bool operator==(const Snapshot& o) const {
    return Present == o.Present && Link == o.Link && Mode == o.Mode && MTimeNs == o.MTimeNs &&
           Content == o.Content;
  }
};

void SetOld(const fs::path& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  struct timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What stands in the destination before the run.
enum Planted {
  NOTHING,
  FILE_LINK,        // Where: a link to the file outside
  FOLDER_LINK,      // Where: a link to the folder outside
  EXISTING_FOLDER,  // Where: a folder of the user's, mode 0700, old time
};

struct HostileCase {
  const char* Label;
  Planted Plant;
  const char* Where;       // below the destination, '/' separated
  const char* Entry;       // the entry's name in the archive
  bool Folder;             // a folder entry
  const char* Answers;     // to the replace questions
  int Code;                // the exit code
  std::string Message;     // a line the run must show ("id:" + destination + name), or ""
  const char* MadeFile;    // a regular file the entry must have made (its data), or ""
  bool RootUntouched;      // nothing made or removed directly in the destination
};

// Every entry has the POSIX mode 0777 of its kind and ENTRY_TIME: applied
// anywhere it must not be, they would show. The destination and what is
// outside it are mode 0700 and OLD_TIME before the run; afterwards nothing
// outside has changed, nor the destination's own mode (nor its time where
// nothing was made in it).
const HostileCase HOSTILE_CASES[] = {
    {"file link replaced", FILE_LINK, "f.txt", "f.txt", false, "Y", EXIT_OK, "", "f.txt", false},
    // Skipped, the only entry: nothing was extracted.
    {"file link kept", FILE_LINK, "f.txt", "f.txt", false, "N", EXIT_WARNING, "", "", true},
    {"file link in a folder", FILE_LINK, "d/f.txt", "d\\f.txt", false, "Y", EXIT_OK, "",
     "d/f.txt", true},
    {"folder link on the path", FOLDER_LINK, "d", "d\\f.txt", false, "Y", EXIT_CREATE,
     Said(MSG_CANNOT_CREATE, "d\\f.txt"), "", true},
    {"folder link deeper on the path", FOLDER_LINK, "a/l", "a\\l\\b\\f.txt", false, "Y",
     EXIT_CREATE, Said(MSG_CANNOT_CREATE, "a\\l\\b\\f.txt"), "", true},
    {"folder entry through a folder link", FOLDER_LINK, "d", "d\\sub", true, "Y", EXIT_CREATE,
     Said(MSG_CANNOT_CREATE_FOLDER, "d\\sub"), "", true},
    {"folder entry at a folder link, kept", FOLDER_LINK, "d", "d", true, "N", EXIT_CREATE,
     Said(MSG_CANNOT_CREATE_FOLDER, "d"), "", true},
    {"folder entry at a folder link, replaced", FOLDER_LINK, "d", "d", true, "Y", EXIT_OK, "", "",
     false},
    {"folder entry at a file link, replaced", FILE_LINK, "d", "d", true, "Y", EXIT_OK, "", "",
     false},
    // A name of "." parts only is passed over: nothing was extracted.
    {"folder entry .", NOTHING, "", ".", true, "", EXIT_WARNING, "", "", true},
    {"folder entry ./.", NOTHING, "", "./.", true, "", EXIT_WARNING, "", "", true},
    {"folder entry .\\.\\", NOTHING, "", ".\\.\\", true, "", EXIT_WARNING, "", "", true},
    {"folder entry a/..", NOTHING, "", "a/..", true, "", EXIT_WARNING, "", "", true},
    {"file entry .", NOTHING, "", ".", false, "Y", EXIT_WARNING, "", "", true},
    {"folder entry for an existing folder", EXISTING_FOLDER, "e", "e", true, "", EXIT_OK, "", "",
     true},
    {"folder entry for an existing folder, with ./", EXISTING_FOLDER, "e", "e/./", true, "",
     EXIT_OK, "", "", true},
    {"file in a . part of an existing folder", EXISTING_FOLDER, "e", "./e/./f.txt", false, "",
     EXIT_OK, "", "e/f.txt", true},
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.Label; }

class DestinationSafetyTest : public EngineTest,
                              public testing::WithParamInterface<HostileCase> {};

TEST_P(DestinationSafetyTest, NothingOutsideNorTheRootChanges) {
  const HostileCase& c = GetParam();
  fs::path out = Dir.Path / "out";
  fs::path outside = Dir.Path / "outside";
  fs::path victim = outside / "victim.txt";
  fs::path victimDir = outside / "dir";
  fs::create_directories(out);
  fs::create_directories(victimDir);
  WriteFile(victim.string(), TextBytes("outside"));
  SetOld(victim, 0600);
  SetOld(victimDir, 0700);
  SetOld(outside, 0700);

  fs::path where = out / c.Where;
  if (c.Plant != NOTHING) fs::create_directories(where.parent_path());
  if (c.Plant == FILE_LINK) fs::create_symlink(victim, where);
  if (c.Plant == FOLDER_LINK) fs::create_directory_symlink(victimDir, where);
  if (c.Plant == EXISTING_FOLDER) {
    fs::create_directory(where);
    SetOld(where, 0700);
  }
  SetOld(out, 0700);
  Snapshot rootBefore = Snapshot::Of(out);
  Snapshot whereBefore = Snapshot::Of(where);
  Snapshot victimBefore = Snapshot::Of(victim);
  Snapshot victimDirBefore = Snapshot::Of(victimDir);
  Snapshot outsideBefore = Snapshot::Of(outside);

  ArchiveBuilder b;
  EntryInfo info;
  info.Name = c.Entry;
  info.HostSystem = HOST_UNIX;
  info.DosTime = ENTRY_TIME;
  if (c.Folder) {
    info.Flags = ENTRY_DIRECTORY;
    info.Attributes = 0040777;
    b.Stored(info, Bytes());
  } else {
    info.Attributes = 0100777;
    b.Stored(info, TextBytes("entry"));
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
    const std::string& message = c.Message;
    size_t colon = message.find(':');
    EXPECT_TRUE(Ui.Has(message.substr(0, colon + 1) + dest + message.substr(colon + 1)))
        << Ui.All();
  }
  // Outside: the file, the folder (and what is in it), their folder.
  EXPECT_TRUE(Snapshot::Of(victim) == victimBefore);
  EXPECT_TRUE(Snapshot::Of(victimDir) == victimDirBefore);
  EXPECT_TRUE(Snapshot::Of(outside) == outsideBefore);
  EXPECT_TRUE(fs::is_empty(victimDir));
  for (auto& e : fs::directory_iterator(outside))
    EXPECT_TRUE(e.path() == victim || e.path() == victimDir) << e.path();
  // The destination keeps its mode always, its time when nothing was made
  // or removed in it.
  Snapshot rootAfter = Snapshot::Of(out);
  EXPECT_EQ(rootAfter.Mode, rootBefore.Mode);
  if (c.RootUntouched) {
    EXPECT_EQ(rootAfter.MTimeNs, rootBefore.MTimeNs);
  }
  // A folder of the user's gets neither the entry's mode nor its time.
  if (c.Plant == EXISTING_FOLDER) {
    EXPECT_EQ(Snapshot::Of(where).Mode, whereBefore.Mode);
  }
  if (c.Plant == EXISTING_FOLDER && c.Folder) {
    EXPECT_TRUE(Snapshot::Of(where) == whereBefore);
  }
  if (c.MadeFile[0] != 0) {
    Snapshot made = Snapshot::Of(out / c.MadeFile);
    EXPECT_TRUE(made.Present && !made.Link && S_ISREG(made.Mode)) << c.MadeFile;
    EXPECT_EQ(made.Content, TextBytes("entry"));
  }
  // A link replaced by the entry is gone; one kept, or one on the path of a
  // refused entry, is still there.
  if (c.Plant == FILE_LINK || c.Plant == FOLDER_LINK) {
    bool replaced = c.Answers[0] == 'Y' && c.Code == EXIT_OK;
    EXPECT_EQ(Snapshot::Of(where).Link, !replaced);
    if (replaced && c.Folder) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(where)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, DestinationSafetyTest, testing::ValuesIn(HOSTILE_CASES),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           std::string name;
                           for (const char* p = info.param.Label; *p != 0; p++)
                             name += isalnum(uint8_t(*p)) ? *p : '_';
                           return name;
                         });

#endif

}  // namespace
