/*
 * Tests CreateOutput and FreeShortName against a scratch folder, with the user's answers replayed
 * by recording services. Each test sets Ui.ReplaceAnswers, whose letters are taken one per replace
 * question, and optionally Ui.RenameTo. It then calls CreateOutput through the Create helper or
 * directly. Checks cover the return value, the rejected flag, which file ends up holding "new",
 * and how many questions were asked, read from Ui.ReplaceNames.
 */
#include <gtest/gtest.h>

#include <string>

#include "extract/collisions.h"
#include "extract_test_support.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"

using namespace extract_test;

namespace {

class CollisionsTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;

  // CreateOutput on a fresh DiskFile; writes "new" into what it created.
  bool Create(char* name, WideChar* nameW, bool* rejected) {
    DiskFile file;
    // On failure nothing is written. On success the file is open for writing, and the result of
    // Close becomes the helper's result.
    if (!CreateOutput(&file, name, nameW, rejected, 3, 0)) return false;
    file.Write("new", 3);
    return file.Close();
  }
  std::string Text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
  }
};

TEST_F(CollisionsTest, MissingFoldersAreMadeWithoutAQuestion) {
  char name[NAME_BUFFER_SIZE];
  // The name sits in a writable buffer because CreateOutput may rewrite it after a rename;
  // ReplaceAnswers checks this against CreatedAs.
  snprintf(name, sizeof(name), "%s", Dir.File("a/b/c.txt").c_str());
  // Starts true so the test shows CreateOutput clears the flag when nothing existed.
  bool rejected = true;
  ASSERT_TRUE(Create(name, nullptr, &rejected));
  EXPECT_FALSE(rejected);
  EXPECT_EQ(Text(Dir.File("a/b/c.txt")), "new");
  EXPECT_TRUE(Ui.ReplaceNames.empty());
}

// The answers to the replace question, one existing file each time.
TEST_F(CollisionsTest, ReplaceAnswers) {
  struct Case {
    const char* Answers;
    const char* RenameTo;     // for 'R'
    bool Created;
    bool Rejected;
    const char* CreatedAs;    // where "new" ends up
    int Questions;
  };
  // Each row is one run, starting from old.txt and taken.txt both present. For "RY", the rename
  // target dir/taken.txt already exists, so a second question is asked; its "Y" replaces
  // taken.txt, giving 2 questions.
  const Case cases[] = {
      {"Y", "", true, false, "dir/old.txt", 1},
      {"N", "", false, true, nullptr, 1},
      {"", "", false, true, nullptr, 1},            // no answer at all: a skip
      {"R", "new.txt", true, false, "dir/new.txt", 1},  // bare name: same folder
      {"R", "@other/typed.txt", true, false, "other/typed.txt", 1},  // a path: as typed
      {"RY", "dir/taken.txt", true, false, "dir/taken.txt", 2},  // renamed onto another file
      {"AY", "", true, false, "dir/old.txt", 2},    // unknown letters ask again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answers + std::string(" ") + c.RenameTo);
    std::filesystem::remove_all(Dir.Path / "dir");
    std::filesystem::remove_all(Dir.Path / "other");
    std::filesystem::create_directories(Dir.Path / "dir");
    WriteFile(Dir.File("dir/old.txt"), TextBytes("old"));
    WriteFile(Dir.File("dir/taken.txt"), TextBytes("taken"));
    Ui.ReplaceAnswers = c.Answers;
    Ui.ReplaceNames.clear();
    Ui.RenameTo.clear();
    std::string renameTo = c.RenameTo;
    // A leading '@' or any '/' puts the rename target under the scratch folder. A bare name such
    // as new.txt is passed as typed, and CreateOutput places it beside the original.
    if (!renameTo.empty() && renameTo[0] == '@') renameTo = Dir.File(renameTo.substr(1));
    else if (renameTo.find('/') != std::string::npos) renameTo = Dir.File(renameTo);
    if (!renameTo.empty()) Ui.RenameTo.push_back(renameTo);

    char name[NAME_BUFFER_SIZE];
    snprintf(name, sizeof(name), "%s", Dir.File("dir/old.txt").c_str());
    // Pre-filled so the later nameW[0] == 0 check proves a rename cleared the wide name rather
    // than leaving it empty from the start.
    WideChar nameW[NAME_BUFFER_SIZE] = {u'x', 0};
    Utf8ToWide(name, nameW, NAME_BUFFER_SIZE);
    bool rejected = false;
    EXPECT_EQ(Create(name, nameW, &rejected), c.Created);
    EXPECT_EQ(rejected, c.Rejected);
    EXPECT_EQ(int(Ui.ReplaceNames.size()), c.Questions);
    if (c.CreatedAs != nullptr) {
      EXPECT_EQ(Text(Dir.File(c.CreatedAs)), "new");
      EXPECT_EQ(std::string(name), Dir.File(c.CreatedAs));
    }
    if (c.Answers[0] == 'R') {
      EXPECT_EQ(nameW[0], 0) << "the wide name is dropped after a rename";
      EXPECT_EQ(Text(Dir.File("dir/old.txt")), "old");
    }
    if (c.Rejected) {
      EXPECT_EQ(Text(Dir.File("dir/old.txt")), "old");
    }
  }
}

TEST_F(CollisionsTest, ReadOnlyFileIsReplaced) {
  std::string path = Dir.File("ro.txt");
  WriteFile(path, TextBytes("old"));
  ASSERT_TRUE(WriteAttributes(path.c_str(), nullptr, FILE_ATTR_READONLY));
  Ui.ReplaceAnswers = "Y";
  char name[NAME_BUFFER_SIZE];
  snprintf(name, sizeof(name), "%s", path.c_str());
  bool rejected = false;
  ASSERT_TRUE(Create(name, nullptr, &rejected));
  EXPECT_EQ(Text(path), "new");
}

// Without a file: the folder case, where a replace deletes what is there.
TEST_F(CollisionsTest, FolderCaseDeletesOnlyWhenReplaced) {
  std::string path = Dir.File("blocker");
  for (const char* answers : {"N", "Y"}) {
    WriteFile(path, TextBytes("old"));
    Ui.ReplaceAnswers = answers;
    char name[NAME_BUFFER_SIZE];
    snprintf(name, sizeof(name), "%s", path.c_str());
    bool rejected = false;
    // With no file, CreateOutput only settles the collision. True here means the existing file was
    // deleted on a "Y" answer.
    bool removed = CreateOutput(nullptr, name, nullptr, &rejected, 0, 0);
    EXPECT_EQ(removed, answers[0] == 'Y');
    EXPECT_EQ(rejected, answers[0] == 'N');
    EXPECT_EQ(FileExists(path.c_str(), nullptr), answers[0] == 'N');
  }
}

TEST_F(CollisionsTest, CancelEndsTheProcessWithUserBreak) {
  std::string path = Dir.File("old.txt");
  WriteFile(path, TextBytes("old"));
  // EXPECT_EXIT runs the block in a child process, so the answer is set inside it. A cancel must
  // exit with code 255 and leave old.txt untouched.
  EXPECT_EXIT(
      {
        Ui.ReplaceAnswers = "C";
        char name[NAME_BUFFER_SIZE];
        snprintf(name, sizeof(name), "%s", path.c_str());
        bool rejected = false;
        Create(name, nullptr, &rejected);
      },
      testing::ExitedWithCode(255), "");
  EXPECT_EQ(Text(path), "old");
}

TEST_F(CollisionsTest, NothingToFreeWithoutShortNames) {
  std::string path = Dir.File("LONGFI~1.TXT");
  WriteFile(path, TextBytes("x"));
  // False both for a real file whose name merely looks like a short name and for a path that does
  // not exist.
  EXPECT_FALSE(FreeShortName(path.c_str(), nullptr));
  EXPECT_FALSE(FreeShortName(Dir.File("absent").c_str(), nullptr));
}

}  // namespace
