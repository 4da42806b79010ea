/*
 * Checks the shell core's planning rules against a fake file host. The rules covered are how a
 * launch line splits into program and parameters and how it is waited for, how a shortcut's
 * target, arguments and link name are derived, and which delete requests and temporary folders are
 * acted on. FakeFiles stands in for the destination, so each case can set which names exist. Every
 * table row is traced with SCOPED_TRACE or a streamed message, so a failure names its input.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/core/launch_rules.h"

namespace {

// A destination "C:\Dest" holding the names given.
struct FakeFiles : LaunchHost {
  std::set<std::string> Names;
  bool Exists(const char* name) override { return Names.count(name) != 0; }
  // Resolves every name to C:\Dest\name and never fails, present or not, so a bare File in a
  // result means the rule chose not to resolve it.
  bool FullPath(const char* name, char* out, size_t size) override {
    snprintf(out, size, "C:\\Dest\\%s", name);
    return true;
  }
};

TEST(PlanProgram, SplitsAndDecides) {
  // A quoted name keeps its opening quote in Written but not in File, and the space after the
  // closing quote stays in Parameters (" /silent"). Unquoted, the split is at the first space or
  // slash, and the space is dropped. A name is made full only when it exists. Presetup with no
  // setup.exe present starts nothing, and SetupParams replaces the written parameters.
  struct Case {
    const char* Line;
    bool Presetup;
    bool TempMode;
    const char* SetupParams;
    std::set<std::string> Existing;
    bool Start;
    const char* File;
    const char* Written;
    const char* Parameters;
    const char* Verb;
    bool Wait;
    int Pause;
  } cases[] = {
      {"\"my setup.exe\" /silent", false, false, "", {"my setup.exe"}, true,
       "C:\\Dest\\my setup.exe", "\"my setup.exe", " /silent", nullptr, false, 0},
      {"\"my setup.exe\" /silent", false, false, "", {}, true, "my setup.exe", "\"my setup.exe",
       " /silent", nullptr, false, 0},
      {"setup.exe/silent", false, false, "", {}, true, "setup.exe", "setup.exe", "/silent",
       nullptr, false, 0},
      {"setup.exe -a -b", false, false, "", {}, true, "setup.exe", "setup.exe", "-a -b", nullptr,
       false, 0},
      {"driver.INF", false, false, "", {}, true, "driver.INF", "driver.INF", "", "Install",
       false, 1000},
      {"readme.txt", false, true, "", {}, true, "readme.txt", "readme.txt", "", nullptr, true,
       7000},
      {"setup", true, false, "", {"setup.exe"}, true, "setup", "setup", "", nullptr, true, 200},
      {"setup /q", true, false, "", {}, false, "", "", "", nullptr, false, 0},
      {"setup.exe /q", false, false, "/new", {}, true, "setup.exe", "setup.exe", "/new", nullptr,
       false, 0},
      {"\"unclosed name", false, false, "", {}, true, "unclosed name", "\"unclosed name", "",
       nullptr, false, 1000},
      {"", false, false, "", {}, true, "", "", "", nullptr, false, 1000},
  };
  // Each case gets a fresh host and fresh settings. The fields after Start are compared only for
  // programs that start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    FakeFiles files;
    files.Names = c.Existing;
    SfxSettings settings;
    settings.TempMode = c.TempMode;
    strcpy(settings.SetupParams, c.SetupParams);
    ProgramLaunch launch;
    PlanProgram(c.Line, c.Presetup, settings, files, launch);
    EXPECT_EQ(launch.Start, c.Start);
    if (!c.Start) continue;
    EXPECT_STREQ(launch.File, c.File);
    EXPECT_STREQ(launch.WrittenFile, c.Written);
    EXPECT_STREQ(launch.Parameters, c.Parameters);
    EXPECT_STREQ(launch.Verb, c.Verb);
    EXPECT_EQ(launch.Wait, c.Wait);
    EXPECT_EQ(launch.PauseMs, c.Pause);
  }
  // 1014 characters or more: nothing is started.
  FakeFiles files;
  SfxSettings settings;
  ProgramLaunch launch;
  // Unattended, every program is waited for (its exit code is the run's),
  // the pauses as they are.
  settings.Unattended = true;
  // launch is reused without a reset, so each call must set Wait itself. The PauseMs checked after
  // the loop is readme.txt's, 1000 here, where temp mode gave 7000.
  for (const char* line : {"setup.exe /q", "readme.txt"}) {
    PlanProgram(line, false, settings, files, launch);
    EXPECT_TRUE(launch.Wait) << line;
  }
  EXPECT_EQ(launch.PauseMs, 1000);
  settings.Unattended = false;
  // The length limit lies between 1013 and 1014 characters and is checked from both sides.
  PlanProgram(std::string(1013, 'a').c_str(), false, settings, files, launch);
  EXPECT_TRUE(launch.Start);
  PlanProgram(std::string(1014, 'a').c_str(), false, settings, files, launch);
  EXPECT_FALSE(launch.Start);
}

TEST(PlanShortcut, TargetsArgumentsAndLinks) {
  // An empty letter gets the same id as D.
  EXPECT_EQ(ShortcutFolderId("P"), 2);
  EXPECT_EQ(ShortcutFolderId("s"), 11);
  EXPECT_EQ(ShortcutFolderId("t"), 7);
  EXPECT_EQ(ShortcutFolderId("D"), 16);
  EXPECT_EQ(ShortcutFolderId(""), 16);

  // Field 1 is the command, field 2 a subfolder under the base and field 4 an optional link name.
  // Without field 4, the link is named after the last component of field 1. TargetPath is resolved
  // even when the file is absent, and a given .LNK name is not extended again.
  struct Case {
    std::vector<const char*> Fields;
    std::set<std::string> Existing;
    const char* TargetPath;
    const char* Arguments;
    const char* Folder;
    const char* Link;
  } cases[] = {
      {{"D", "tool.exe", "", "My tool", "Tool"}, {"tool.exe"}, "C:\\Dest\\tool.exe", "",
       "C:\\Desk\\", "C:\\Desk\\Tool.lnk"},
      {{"P", "tool.exe -x", "Group"}, {"tool.exe"}, "C:\\Dest\\tool.exe", "-x", "C:\\Desk\\Group\\",
       "C:\\Desk\\Group\\tool.exe -x.lnk"},
      {{"D", "\"my tool.exe\" -a \"b\"", "", "", "x\\Named.LNK"}, {}, "C:\\Dest\\my tool.exe",
       " -a \"b\"", "C:\\Desk\\", "C:\\Desk\\Named.LNK"},
      // The link is named after the last component of field 2 as written.
      {{"D", "tool.exe/s  more"}, {"tool.exe"}, "C:\\Dest\\tool.exe", "/s  more", "C:\\Desk\\",
       "C:\\Desk\\s  more.lnk"},
      {{"D", "a b/c d"}, {"a", "a b/c"}, "C:\\Dest\\a b/c", "d", "C:\\Desk\\",
       "C:\\Desk\\c d.lnk"},
      {{"D", "a b/c d"}, {"a b"}, "C:\\Dest\\a b", "/c d", "C:\\Desk\\", "C:\\Desk\\c d.lnk"},
      {{"D", "run me   now"}, {"run"}, "C:\\Dest\\run", "me   now", "C:\\Desk\\",
       "C:\\Desk\\run me   now.lnk"},
  };
  // For "a b/c d", the target is the longest existing prefix ending before a space or slash. With
  // both "a" and "a b/c" present, "a b/c" wins and "d" is left as the argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fields[1]);
    ScriptFields fields = {};
    // Fields not listed stay empty from the zero initialisation above.
    for (size_t i = 0; i < c.Fields.size(); i++) strcpy(fields.Field[i], c.Fields[i]);
    FakeFiles files;
    files.Names = c.Existing;
    ShortcutPlan plan;
    ASSERT_TRUE(PlanShortcut(fields, "C:\\Desk", files, plan));
    EXPECT_STREQ(plan.TargetPath, c.TargetPath);
    EXPECT_STREQ(plan.Arguments, c.Arguments);
    EXPECT_STREQ(plan.Folder, c.Folder);
    EXPECT_STREQ(plan.Link, c.Link);
  }
  // The working folder is the target's.
  ScriptFields fields = {};
  strcpy(fields.Field[1], "tool.exe");
  FakeFiles files;
  ShortcutPlan plan;
  // A base with a trailing backslash gives the same folder and link as one without.
  ASSERT_TRUE(PlanShortcut(fields, "C:\\Desk\\", files, plan));
  EXPECT_STREQ(plan.WorkingFolder, "C:\\Dest");
  // A link name that does not fit is not made.
  strcpy(fields.Field[2], std::string(1100, 'g').c_str());
  // A 1100-character subfolder does not fit the link buffer, so planning returns false.
  EXPECT_FALSE(PlanShortcut(fields, "C:\\Desk", files, plan));
}

TEST(DeleteRules, RootsNamesAndTemporaryFolders) {
  struct Case {
    const char* Folder;
    const char* Mask;
    bool Stops;
  } cases[] = {
      {"C:\\", "*.*", true},         {"C:\\", "old.txt", false},
      {"C:\\Dest", "*.*", false},    {"C:\\Dest", "a?", false},
      {"\\\\srv\\share", "*", true}, {"\\\\srv\\share\\dir", "*", false},
      {"C:\\a", "x*", false},        {"C:", "*", true},
  };
  // Only an everything mask (* or *.*) at a drive or share root stops, including the bare drive
  // "C:". A named mask at a root, or any mask deeper down, does not.
  for (const Case& c : cases)
    EXPECT_EQ(DeleteStopsAtFolder(c.Folder, c.Mask), c.Stops) << c.Folder << " " << c.Mask;

  char pattern[NAME_BUFFER_SIZE];
  // One backslash joins folder and mask, and a root already ending in one gets no second.
  ASSERT_TRUE(DeletePattern("C:\\Dest", "*.tmp", pattern));
  EXPECT_STREQ(pattern, "C:\\Dest\\*.tmp");
  ASSERT_TRUE(DeletePattern("C:\\", "*.tmp", pattern));
  EXPECT_STREQ(pattern, "C:\\*.tmp");
  // A mask close to the buffer size is refused with false.
  EXPECT_FALSE(DeletePattern("C:\\Dest", std::string(1020, 'm').c_str(), pattern));

  FakeFiles files;
  files.Names = {"locked.dll.0.tmp"};
  char name[FORMAT_BUFFER_SIZE];
  // The first free number counting from 0 is taken: .0.tmp exists, so .1.tmp is used.
  InUseName("locked.dll", files, name);
  EXPECT_STREQ(name, "locked.dll.1.tmp");
  InUseName("free.dll", files, name);
  EXPECT_STREQ(name, "free.dll.0.tmp");

  struct Temp {
    const char* Folder;
    bool Declined;
    bool Removes;
  } temps[] = {
      {"C:\\Temp\\KivSFX0", false, true},   {"C:\\Temp\\kivsfx12", false, true},
      {"C:\\Temp\\KivSFX0", true, false},   {"C:\\Temp\\KivSF", false, false},
      {"C:\\Users\\Dest", false, false},    {"C:\\KivSFX\\Dest", false, false},
  };
  // Removal needs the fixed prefix, matched in any case, at the start of the last folder name, and
  // no decline. A shortened prefix, or the prefix only in a parent folder, does not count.
  for (const Temp& t : temps)
    EXPECT_EQ(RemovesTempFolder(t.Folder, t.Declined), t.Removes) << t.Folder;
}

// Delete names what to delete in the destination: nothing that could reach
// beyond it, in the form of either system.
TEST(DeleteRules, MasksBeyondTheDestinationAreRefused) {
  struct Case {
    const char* Mask;
    bool Allowed;
  } cases[] = {
      {"old*.txt", true},         {"*.*", true},
      {"sub\\*.tmp", true},      {"sub/cache/*", true},
      {"..old", true},            {"a..b\\c..", true},
      {".hidden", true},          {".\\x", true},
      {"", true},
      {"../victim/*", false},     {"..\\victim\\*", false},
      {"sub/../../x", false},     {"sub\\..", false},
      {"..", false},              {"/home/ann/*", false},
      {"\\Windows\\*", false},  {"\\\\srv\\share\\*", false},
      {"C:\\Users\\*", false},   {"c:*", false},
      {"...\\x", false},         {".. \\x", false},
      {"sub/. ./x", false},
  };
  // Only relative masks pass, with either separator. A leading slash, a UNC path and a drive
  // letter (even "c:" with no slash) are refused, as is any component of dots and spaces alone
  // other than a single ".". Dots inside a name, such as "..old", are allowed, and an empty mask
  // passes.
  for (const Case& c : cases) EXPECT_EQ(DeleteMaskAllowed(c.Mask), c.Allowed) << c.Mask;
}

}  // namespace
