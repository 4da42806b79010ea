#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// winuser.h keeps these old names as macros, which would rename the engine's.
#undef OemToAnsi
#undef AnsiToOem
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform_files_fixture.h"

namespace {

using namespace files_test;

DateTime Make(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
              int32_t second, int32_t remainder = 0) {
  DateTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.Remainder = remainder;
  return t;
}

std::string Fields(const DateTime& t) {
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%07d", t.Year, t.Month, t.Day, t.Hour,
           t.Minute, t.Second, t.Remainder);
  return text;
}

TEST(DateTime, DosTimeBothWays) {
  struct Case {
    uint32_t Dos;
    const char* Expected;
  } cases[] = {
      {0x3A2E6C9B, "2009-01-14 13:36:54.0000000"},
      {0x00210000, "1980-01-01 00:00:00.0000000"},  // the first DOS time
      {0xFF9FBF7D, "2107-12-31 23:59:58.0000000"},  // the last one
      // Damaged fields are passed on as they are.
      {0x4C3D7BBE, "2018-01-29 15:29:60.0000000"},
      {0x3BE0FFFF, "2009-15-00 31:63:62.0000000"},
  };
  for (const Case& c : cases) {
    DateTime t;
    t.WeekDay = 5;
    t.FromDos(c.Dos);
    EXPECT_EQ(Fields(t), c.Expected) << std::hex << c.Dos;
    EXPECT_EQ(t.WeekDay, 5);  // left alone
    EXPECT_EQ(t.ToDos(), c.Dos) << std::hex << c.Dos;
  }
  // Seconds are halved: an odd second is stored as the even one below.
  struct Second {
    int32_t In;
    uint32_t Field;
  } seconds[] = {{0, 0}, {1, 0}, {2, 1}, {31, 15}, {58, 29}, {59, 29}};
  for (const Second& s : seconds) {
    DateTime t = Make(2009, 1, 14, 13, 36, s.In);
    EXPECT_EQ(t.ToDos() & 0x1F, s.Field) << s.In;
    DateTime back;
    back.FromDos(t.ToDos());
    EXPECT_EQ(back.Second, s.In & ~1) << s.In;
  }
}

TEST(DateTime, LeapYearsAndDayOfYear) {
  struct Case {
    int32_t Year;
    bool Leap;
  } years[] = {{1900, false}, {2000, true},  {2001, false},
               {2004, true},  {2100, false}, {2400, true}};
  for (const Case& c : years) EXPECT_EQ(IsLeapYear(c.Year), c.Leap) << c.Year;

  struct Day {
    DateTime Time;
    int32_t YearDay;
    int32_t WeekDay;
  } days[] = {
      {Make(2001, 3, 1, 12, 0, 0), 59, 4},  {Make(2000, 3, 1, 12, 0, 0), 60, 3},
      {Make(2000, 1, 1, 12, 0, 0), 0, 6},   {Make(2000, 12, 31, 12, 0, 0), 365, 0},
      {Make(2009, 1, 14, 12, 0, 0), 13, 3}, {Make(1999, 12, 31, 12, 0, 0), 364, 5},
  };
  for (const Day& d : days) {
    // Through the file time: FromFileTime is what fills YearDay and WeekDay.
    DateTime t;
    t.FromFileTime(d.Time.ToFileTime64());
    EXPECT_EQ(Fields(t), Fields(d.Time));
    EXPECT_EQ(t.YearDay, d.YearDay) << Fields(d.Time);
    EXPECT_EQ(t.WeekDay, d.WeekDay) << Fields(d.Time);
    EXPECT_EQ(DayOfYear(d.Time), d.YearDay);
  }
}

TEST(DateTime, FileTimeConversions) {
  const uint64_t SECOND = 10000000;
  // Noon in mid-January keeps daylight saving out of the differences.
  DateTime noon = Make(2009, 1, 14, 12, 0, 0);
  uint64_t base = noon.ToFileTime64();
  ASSERT_NE(base, 0u);
  struct Case {
    DateTime Time;
    uint64_t Ticks;  // after base
  } cases[] = {
      {Make(2009, 1, 14, 12, 0, 0, 1), 1},
      {Make(2009, 1, 14, 12, 0, 1), SECOND},
      {Make(2009, 1, 14, 12, 0, 0, 9999999), SECOND - 1},
      {Make(2009, 1, 14, 13, 0, 0), 3600 * SECOND},
      {Make(2009, 1, 15, 12, 0, 0), 86400 * SECOND},
      {Make(2009, 1, 31, 12, 0, 0, 4321), 17 * 86400 * SECOND + 4321},
  };
  for (const Case& c : cases) {
    uint64_t ticks;
    ASSERT_TRUE(c.Time.ToFileTime(&ticks)) << Fields(c.Time);
    EXPECT_EQ(ticks - base, c.Ticks) << Fields(c.Time);
    DateTime back;
    back.FromFileTime(ticks);
    EXPECT_EQ(Fields(back), Fields(c.Time));
    EXPECT_TRUE(DateTime::IsSame(back, c.Time));
  }

  // Fields that no calendar has (from a damaged DOS time) are no time at all.
  DateTime invalid[] = {
      Make(2009, 0, 14, 12, 0, 0),  Make(2009, 13, 14, 12, 0, 0), Make(2009, 2, 29, 12, 0, 0),
      Make(2009, 4, 31, 12, 0, 0),  Make(2009, 1, 0, 12, 0, 0),   Make(2009, 1, 14, 24, 0, 0),
      Make(2009, 1, 14, 12, 60, 0), Make(2009, 1, 14, 12, 0, 60), Make(2009, 1, 14, 12, 0, 62),
  };
  for (const DateTime& t : invalid) {
    uint64_t ticks = 123;
    EXPECT_FALSE(t.ToFileTime(&ticks)) << Fields(t);
    EXPECT_EQ(ticks, 0u);
    EXPECT_EQ(t.ToFileTime64(), 0u);
  }
  uint64_t leapDay;
  EXPECT_TRUE(Make(2008, 2, 29, 12, 0, 0).ToFileTime(&leapDay));
}

TEST(DateTime, Ordering) {
  DateTime unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(unset.ToFileTime64(), 0u);
  DateTime early = Make(2009, 1, 14, 12, 0, 0);
  DateTime late = Make(2009, 1, 14, 12, 0, 0, 1);
  EXPECT_TRUE(DateTime::IsLater(early, unset));
  EXPECT_FALSE(DateTime::IsLater(unset, early));
  EXPECT_TRUE(DateTime::IsLater(late, early));
  EXPECT_FALSE(DateTime::IsLater(early, late));
  EXPECT_FALSE(DateTime::IsLater(early, early));
  EXPECT_TRUE(DateTime::IsNotEarlier(early, early));
  EXPECT_FALSE(DateTime::IsNotEarlier(early, late));
  EXPECT_FALSE(DateTime::IsSame(early, late));
}

TEST(FileSystem, TimesOfFilesAndFolders) {
  TempFolder folder;
  std::string name = folder.Name("timed.txt");
  DateTime modified = Make(2011, 1, 5, 8, 30, 17, 1234567);
  DateTime accessed = Make(2012, 2, 6, 9, 40, 27, 7654321);
  DateTime created = Make(2010, 3, 7, 10, 50, 37);
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(name.c_str(), nullptr));
    file.Write("t", 1);
    file.SetTimes(&modified, &created, &accessed);
    ASSERT_TRUE(file.Close());
  }
  DirEntry entry;
  ASSERT_TRUE(DirScan::FindOne(name.c_str(), nullptr, &entry));
  EXPECT_EQ(Fields(entry.ModifiedAt), Fields(modified));
  EXPECT_EQ(Fields(entry.AccessedAt), Fields(accessed));
  EXPECT_EQ(entry.DosModTime, modified.ToDos());
  EXPECT_EQ(entry.RawTimes[RAW_MODIFIED], modified.ToFileTime64());
  // Wine keeps no creation time of its own and reports the modification time.
  if (WindowsNtMajor() != 0) {
    EXPECT_TRUE(DateTime::IsSame(entry.CreatedAt, created) ||
                DateTime::IsSame(entry.CreatedAt, modified))
        << Fields(entry.CreatedAt);
  }

  // An absent or unset time leaves the file's own.
  {
    DiskFile file;
    ASSERT_TRUE(file.Open(name.c_str(), nullptr, false, true));
    DateTime unset;
    DateTime later = Make(2013, 1, 1, 0, 0, 0);
    file.SetTimes(&later, nullptr, &unset);
  }
  ASSERT_TRUE(DirScan::FindOne(name.c_str(), nullptr, &entry));
  EXPECT_EQ(Fields(entry.ModifiedAt), "2013-01-01 00:00:00.0000000");
  EXPECT_EQ(Fields(entry.AccessedAt), Fields(accessed));

  std::string sub = folder.Name("sub");
  ASSERT_EQ(MakeDir(sub.c_str(), nullptr, 0), DIR_CREATED);
  SetFolderTimes(sub.c_str(), &modified, nullptr, nullptr);
  ASSERT_TRUE(DirScan::FindOne(sub.c_str(), nullptr, &entry));
  EXPECT_TRUE(entry.IsFolder);
  EXPECT_EQ(Fields(entry.ModifiedAt), Fields(modified));
}

TEST(FileSystem, ReadOnlyFolderKeepsItsAttributeThroughSetFolderTimes) {
  if (WindowsNtMajor() == 0) GTEST_SKIP() << "folders carry no read-only attribute here";
  TempFolder folder;
  std::string sub = folder.Name("ro");
  ASSERT_EQ(MakeDir(sub.c_str(), nullptr, FILE_ATTR_READONLY), DIR_CREATED);
  if ((ReadAttributes(sub.c_str(), nullptr) & FILE_ATTR_READONLY) == 0)
    GTEST_SKIP() << "this file system keeps no read-only folders";
  DateTime when = Make(2005, 5, 5, 5, 5, 6);
  SetFolderTimes(sub.c_str(), &when, nullptr, nullptr);
  EXPECT_NE(ReadAttributes(sub.c_str(), nullptr) & FILE_ATTR_READONLY, 0u);
  DirEntry entry;
  ASSERT_TRUE(DirScan::FindOne(sub.c_str(), nullptr, &entry));
  EXPECT_EQ(Fields(entry.ModifiedAt), Fields(when));
  // A folder that cannot be opened is left read-only too.
  std::string gone = folder.Name("gone");
  SetFolderTimes(gone.c_str(), &when, nullptr, nullptr);
  WriteAttributes(sub.c_str(), nullptr, 0);
}

TEST(FileSystem, MakeDirResults) {
  TempFolder folder;
  std::string a = folder.Name("a");
  EXPECT_EQ(MakeDir(a.c_str(), nullptr, 0), DIR_CREATED);
  EXPECT_TRUE(fs::is_directory(folder.Native("a")));
  EXPECT_EQ(MakeDir(a.c_str(), nullptr, 0), DIR_FAILED);  // exists already
  std::string orphan = folder.Name("none\\child");
  EXPECT_EQ(MakeDir(orphan.c_str(), nullptr, 0), DIR_NO_PARENT);
  EXPECT_EQ(LastFileError(), FILE_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(MakeDir("", nullptr, 0), DIR_NO_PARENT);
  // Below a file there is no folder to make.
  WriteWholeFile(folder.Native("file"), "x");
  EXPECT_NE(MakeDir(folder.Name("file\\child").c_str(), nullptr, 0), DIR_CREATED);
}

TEST(FileSystem, MakeFolderPathCreatesEveryPart) {
  TempFolder folder;
  // The temp folder's own parts exist already: the result is false although
  // everything missing was made.
  std::string path = folder.Name("a\\b\\file.txt");
  EXPECT_FALSE(MakeFolderPath(path.c_str(), nullptr, true));
  EXPECT_TRUE(fs::is_directory(folder.Native("a/b")));
  EXPECT_FALSE(fs::exists(folder.Native("a/b/file.txt")));
  EXPECT_FALSE(MakeFolderPath(path.c_str(), nullptr, false));
  EXPECT_TRUE(fs::is_directory(folder.Native("a/b/file.txt")));

  // From the current folder every part is new, and then the result is true.
  fs::path saved = fs::current_path();
  fs::current_path(folder.Path);
  bool allNew = MakeFolderPath("x\\y\\z", nullptr, false);
  bool again = MakeFolderPath("x\\y\\z", nullptr, false);
  bool trailing = MakeFolderPath("p\\q\\", nullptr, false);
  fs::current_path(saved);
  EXPECT_TRUE(allNew);
  EXPECT_FALSE(again);
  EXPECT_TRUE(trailing);
  EXPECT_TRUE(fs::is_directory(folder.Native("x/y/z")));
  EXPECT_TRUE(fs::is_directory(folder.Native("p/q")));

  // Wide names with the ANSI twin walked in step; '/' separates as well.
  if (!StoresUnicodeNames(folder)) GTEST_SKIP() << "no names beyond ASCII on this system";
  std::u16string wide = folder.NameW(u"\u00e9t\u00e9\\\u65e5\u672c/\u0416\\leaf");
  std::string ansi(NAME_BUFFER_SIZE, 0);
  WideToAnsi(wide.c_str(), ansi.data(), ansi.size());
  EXPECT_FALSE(MakeFolderPath(ansi.c_str(), wide.c_str(), true));
  EXPECT_TRUE(fs::is_directory(folder.Path / fs::path(u"\u00e9t\u00e9/\u65e5\u672c/\u0416")));
  EXPECT_FALSE(fs::exists(folder.Path / fs::path(u"\u00e9t\u00e9/\u65e5\u672c/\u0416/leaf")));
}

TEST(FileSystem, DirScanFindsMatchesButNeverDots) {
  TempFolder folder;
  for (const char* name : {"a.txt", "b.txt", "c.dat", "noext"})
    WriteWholeFile(folder.Native(name), name);
  WriteWholeFile(folder.Native("a.txt"), "12345");
  fs::create_directory(folder.Native("sub.txt"));

  struct Case {
    const char* Mask;
    std::set<std::string> Expected;
  } cases[] = {
      {"*", {"a.txt", "b.txt", "c.dat", "noext", "sub.txt"}},
      {"*.txt", {"a.txt", "b.txt", "sub.txt"}},
      {"?.*", {"a.txt", "b.txt", "c.dat"}},
      {"*.none", {}},
      {"c.dat", {"c.dat"}},
  };
  for (const Case& c : cases) {
    std::string mask = folder.Name(c.Mask);
    DirScan scan;
    scan.SetMask(mask.c_str());
    std::set<std::string> found;
    DirEntry entry;
    while (scan.Next(&entry)) {
      std::string path = entry.FoundPath;
      std::string prefix = folder.Name("");
      ASSERT_EQ(path.substr(0, prefix.size()), prefix);
      std::string leaf = path.substr(prefix.size());
      found.insert(leaf);
      EXPECT_EQ(entry.IsFolder, leaf == "sub.txt") << leaf;
      EXPECT_EQ(entry.FoundPathW[0], 0);  // printable ASCII: the ANSI form serves
      if (leaf == "a.txt") {
        EXPECT_EQ(entry.FileSize, 5u);
      }
    }
    EXPECT_FALSE(entry.ScanError) << c.Mask;
    EXPECT_EQ(found, c.Expected) << c.Mask;
  }

  DirScan scan;
  DirEntry entry;
  EXPECT_FALSE(scan.Next(&entry));  // no mask
  scan.SetMask(folder.Name("missing\\*").c_str());
  EXPECT_FALSE(scan.Next(&entry));
  EXPECT_FALSE(entry.ScanError);
  // A new mask starts a new search.
  scan.SetMask(folder.Name("c.*").c_str());
  ASSERT_TRUE(scan.Next(&entry));
  EXPECT_EQ(std::string(entry.FoundPath), folder.Name("c.dat"));
  EXPECT_FALSE(scan.Next(&entry));
  EXPECT_FALSE(entry.ScanError);

  EXPECT_FALSE(DirScan::FindOne(folder.Name("*.txt").c_str(), nullptr, &entry));
  EXPECT_FALSE(DirScan::FindOne(folder.Name("a.tx?").c_str(), nullptr, &entry));
  EXPECT_FALSE(DirScan::FindOne(folder.Name("absent").c_str(), nullptr, &entry));
  EXPECT_FALSE(entry.ScanError);
  ASSERT_TRUE(DirScan::FindOne(folder.Name("a.txt").c_str(), nullptr, &entry));
  EXPECT_EQ(entry.FileSize, 5u);
  EXPECT_FALSE(entry.IsFolder);
}

TEST(FileSystem, AttributesExistenceRemovalAndRenaming) {
  TempFolder folder;
  std::string file = folder.Name("f.txt");
  std::string sub = folder.Name("sub");
  WriteWholeFile(folder.Native("f.txt"), "f");
  fs::create_directory(folder.Native("sub"));

  EXPECT_TRUE(FileExists(file.c_str(), nullptr));
  EXPECT_TRUE(FileExists(sub.c_str(), nullptr));
  EXPECT_FALSE(FileExists(folder.Name("nothing").c_str(), nullptr));
  EXPECT_EQ(ReadAttributes(folder.Name("nothing").c_str(), nullptr), INVALID_ATTRIBUTES);
  EXPECT_FALSE(IsFolderAttr(INVALID_ATTRIBUTES));
  EXPECT_TRUE(IsFolderAttr(ReadAttributes(sub.c_str(), nullptr)));
  uint32_t attributes = ReadAttributes(file.c_str(), nullptr);
  EXPECT_FALSE(IsFolderAttr(attributes));
  EXPECT_EQ(attributes & FILE_ATTR_READONLY, 0u);

  ASSERT_TRUE(WriteAttributes(file.c_str(), nullptr, FILE_ATTR_READONLY));
  EXPECT_NE(ReadAttributes(file.c_str(), nullptr) & FILE_ATTR_READONLY, 0u);
  auto perms = fs::status(folder.Native("f.txt")).permissions();
  EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  ASSERT_TRUE(ClearAttributes(file.c_str(), nullptr));
  EXPECT_EQ(ReadAttributes(file.c_str(), nullptr) & FILE_ATTR_READONLY, 0u);
  EXPECT_NE(fs::status(folder.Native("f.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_FALSE(WriteAttributes(folder.Name("nothing").c_str(), nullptr, 0));

  std::string moved = folder.Name("moved.txt");
  EXPECT_TRUE(RenameFile(file.c_str(), nullptr, moved.c_str(), nullptr));
  EXPECT_FALSE(FileExists(file.c_str(), nullptr));
  WriteWholeFile(folder.Native("other.txt"), "o");
  // An existing target is never replaced.
  EXPECT_FALSE(RenameFile(moved.c_str(), nullptr, folder.Name("other.txt").c_str(), nullptr));
  EXPECT_EQ(ReadWholeFile(folder.Native("other.txt")), "o");

  EXPECT_FALSE(RemoveFile(sub.c_str(), nullptr));  // files only
  EXPECT_TRUE(fs::exists(folder.Native("sub")));
  EXPECT_TRUE(RemoveFile(moved.c_str(), nullptr));
  EXPECT_FALSE(fs::exists(folder.Native("moved.txt")));
  EXPECT_FALSE(RemoveFile(moved.c_str(), nullptr));
}

TEST(FileSystem, UnicodeNamesLandAsTheirCharacters) {
  TempFolder folder;
  if (!StoresUnicodeNames(folder)) GTEST_SKIP() << "no names beyond ASCII on this system";
  struct Case {
    const char16_t* Leaf;  // wide name given with a lossy ANSI twin
  } cases[] = {{u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"},
               {u"\u65e5\u672c\u8a9e"},
               {u"emoji-\U0001F600.bin"},
               {u"caf\u00e9"}};
  for (const Case& c : cases) {
    std::u16string wide = folder.NameW(c.Leaf);
    std::string ansi(NAME_BUFFER_SIZE, 0);
    WideToAnsi(wide.c_str(), ansi.data(), ansi.size());
    DiskFile file;
    ASSERT_TRUE(file.Create(ansi.c_str(), wide.c_str()));
    file.Write("u", 1);
    ASSERT_TRUE(file.Close());
    fs::path expected = folder.Path / fs::path(std::u16string(c.Leaf));
    EXPECT_TRUE(fs::exists(expected));
    EXPECT_TRUE(FileExists(nullptr, wide.c_str()));

    DirEntry entry;
    ASSERT_TRUE(DirScan::FindOne(ansi.c_str(), wide.c_str(), &entry));
    bool ascii = true;
    for (const char16_t* p = c.Leaf; *p != 0; p++) ascii = ascii && *p < 0x80;
    if (!ascii) {
      EXPECT_EQ(std::u16string(entry.FoundPathW), wide);
    }
    EXPECT_TRUE(RemoveFile(ansi.c_str(), wide.c_str()));
    EXPECT_FALSE(fs::exists(expected));
  }

  // A scan finds the wide name and gives both forms.
  WriteWholeFile(folder.Path / fs::path(u"\u0416\u0416.txt"), "zh");
  DirScan scan;
  scan.SetMask(folder.Name("*").c_str());
  DirEntry entry;
  ASSERT_TRUE(scan.Next(&entry));
  EXPECT_EQ(std::u16string(entry.FoundPathW), folder.NameW(u"\u0416\u0416.txt"));
  EXPECT_FALSE(scan.Next(&entry));
}

TEST(FileSystem, AnsiNamesAndBackslashesOnPosix) {
  if (WindowsNtMajor() != 0) GTEST_SKIP() << "Windows takes these names as they are";
  TempFolder folder;
  // Windows-1252 bytes become their characters in UTF-8; '\' separates.
  fs::create_directory(folder.Native("dir"));
  std::string name = folder.Name("dir\\caf\xE9 \x80.txt");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  ASSERT_TRUE(file.Close());
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder.Native("dir")))
    names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"caf\xC3\xA9 \xE2\x82\xAC.txt"});
}

#ifndef _WIN32
// The scan reports the POSIX type and permission bits; ApplyUnixMode gives
// back the rwx bits less the umask (a folder keeps its owner's), and leaves
// a symbolic link and what it points to alone.
TEST(FileSystem, UnixModesAreScannedAndApplied) {
  TempFolder folder;
  mode_t mask = umask(022);
  umask(mask);
  auto modeOf = [](const fs::path& native) {
    struct stat st;
    EXPECT_EQ(lstat(native.c_str(), &st), 0) << native;
    return uint32_t(st.st_mode);
  };
  fs::create_directory(folder.Native("dir"));
  WriteWholeFile(folder.Native("tool"), "x");
  ASSERT_EQ(chmod(folder.Native("tool").c_str(), 04751), 0);
  DirEntry entry;
  ASSERT_TRUE(DirScan::FindOne(folder.Name("tool").c_str(), nullptr, &entry));
  EXPECT_EQ(entry.UnixMode, uint32_t(S_IFREG | 04751));
  ASSERT_TRUE(DirScan::FindOne(folder.Name("dir").c_str(), nullptr, &entry));
  EXPECT_EQ(entry.UnixMode & S_IFMT, uint32_t(S_IFDIR));

  struct Case {
    const char* Name;
    uint32_t Mode;
    uint32_t Expected;
  } cases[] = {
      {"tool", 06755, 0755 & ~mask},
      {"tool", 0600, 0600 & ~mask},
      {"dir", 01555, (0555 & ~mask) | 0700},
      {"dir", 0000, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Mode));
    EXPECT_TRUE(ApplyUnixMode(folder.Name(c.Name).c_str(), nullptr, c.Mode));
    EXPECT_EQ(modeOf(folder.Native(c.Name)) & 07777, c.Expected);
  }

  fs::create_symlink(folder.Native("tool"), folder.Native("link"));
  uint32_t before = modeOf(folder.Native("tool"));
  EXPECT_TRUE(ApplyUnixMode(folder.Name("link").c_str(), nullptr, 0777));
  EXPECT_EQ(modeOf(folder.Native("tool")), before);
  EXPECT_FALSE(ApplyUnixMode(folder.Name("missing").c_str(), nullptr, 0644));
}
#endif

// Control characters of archived names: '_' on POSIX (C0, DEL and C1, the
// latter decided on characters: in the ANSI form the Windows-1252 bytes that
// stand for C1, not 0x80..0x9F as such), everything else as it was. Windows
// refuses them itself, and the names pass unchanged here.
TEST(FileSystem, NamesAreMadeSafeForTheSystem) {
  struct Case {
    const char* Name;
    const char* Posix;
  } narrow[] = {
      {"a\x1b[2K\x1b[1Ab.txt", "a_[2K_[1Ab.txt"},
      {"tab\there\nline\r", "tab_here_line_"},
      {"\x01\x1f\x7f", "___"},
      // 0x81 and 0x9D are C1 in Windows-1252; 0x80 (euro) and 0x9B are not.
      {"\x81x\x9dy", "_x_y"},
      {"\x80\x9b\xa0\xe9", "\x80\x9b\xa0\xe9"},
      // What only Windows refuses stays: POSIX creates it as it is.
      {"dir\\q?a*b<c>|\":.txt ", "dir\\q?a*b<c>|\":.txt "},
  };
  for (const Case& c : narrow) {
    char name[NAME_BUFFER_SIZE];
    snprintf(name, sizeof(name), "%s", c.Name);
    MakeNameSafeForSystem(name, nullptr);
    EXPECT_STREQ(name, WindowsNtMajor() != 0 ? c.Name : c.Posix) << c.Name;
  }
  struct WideCase {
    const char16_t* Name;
    const char16_t* Posix;
  } wide[] = {
      {u"a\x1b[2Kb", u"a_[2Kb"},
      {u"c\u009b1m\u0085\u0080\u009f", u"c_1m___"},
      {u"\u00a0\u00e9\u20ac\u203a\u65e5 ok", u"\u00a0\u00e9\u20ac\u203a\u65e5 ok"},
      {u"d\x7f\\e\x0a", u"d_\\e_"},
  };
  for (const WideCase& c : wide) {
    WideChar name[NAME_BUFFER_SIZE];
    CopyTruncatedW(name, c.Name, NAME_BUFFER_SIZE);
    MakeNameSafeForSystem(nullptr, name);
    EXPECT_TRUE(std::u16string(name) == (WindowsNtMajor() != 0 ? c.Name : c.Posix))
        << "wide case " << &c - wide;
  }
}

TEST(FileSystem, FullPathResolvesRelativeParts) {
  char full[NAME_BUFFER_SIZE];
  char same[NAME_BUFFER_SIZE];
  GetFullPath("name.txt", full);
  GetFullPath("sub\\..\\.\\name.txt", same);
  EXPECT_STREQ(full, same);
  std::string result = full;
  ASSERT_GT(result.size(), 9u);
  std::string suffix = result.substr(result.size() - 9);
  EXPECT_TRUE(suffix == "/name.txt" || suffix == "\\name.txt") << result;
  char self[NAME_BUFFER_SIZE];
  GetFullPath(full, self);
  EXPECT_STREQ(self, full);  // already absolute
  // In place.
  char buffer[NAME_BUFFER_SIZE] = "name.txt";
  GetFullPath(buffer, buffer);
  EXPECT_STREQ(buffer, full);
}

// FindLink looks at the components after the trusted root, each by itself:
// the first link found tells where it stands; what is missing ends the walk.
// Links are POSIX symbolic links here (Windows needs rights to make them).
TEST(FileSystem, FindLinkLooksBelowTheRootOnly) {
  TempFolder folder;
  fs::create_directories(folder.Native("real\\deeper"));
  fs::create_directories(folder.Native("elsewhere"));
  std::string root = folder.Name("");
  struct Case {
    const char* Name;
    LinkPlace Expected;
  } cases[] = {
      {"real\\deeper\\file.txt", LINK_NONE},
      {"real\\missing\\more\\file.txt", LINK_NONE},
      {"new.txt", LINK_NONE},
      {"real/deeper/", LINK_NONE},
#ifndef _WIN32
      {"link\\file.txt", LINK_ON_PATH},
      {"real\\inner\\x\\file.txt", LINK_ON_PATH},
      {"real/inner/", LINK_ON_PATH},
      {"filelink", LINK_AT_NAME},
      {"dangling", LINK_AT_NAME},
      {"real\\inner", LINK_AT_NAME},
#endif
  };
#ifndef _WIN32
  fs::create_directory_symlink(folder.Native("elsewhere"), folder.Native("link"));
  fs::create_directory_symlink(folder.Native("elsewhere"), folder.Native("real\\inner"));
  WriteWholeFile(folder.Native("elsewhere\\target"), "x");
  fs::create_symlink(folder.Native("elsewhere\\target"), folder.Native("filelink"));
  fs::create_symlink(folder.Native("nowhere"), folder.Native("dangling"));
#endif
  for (const Case& c : cases) {
    std::string name = root + c.Name;
    EXPECT_EQ(FindLink(root.c_str(), nullptr, name.c_str(), nullptr), c.Expected) << c.Name;
    std::u16string rootW = folder.NameW(u"");
    WideChar nameW[NAME_BUFFER_SIZE];
    AnsiToWide(name.c_str(), nameW, NAME_BUFFER_SIZE);
    EXPECT_EQ(FindLink(root.c_str(), rootW.c_str(), name.c_str(), nameW), c.Expected) << c.Name;
    // With the ANSI root for a wide name: the same root in either form.
    EXPECT_EQ(FindLink(root.c_str(), nullptr, name.c_str(), nameW), c.Expected) << c.Name;
  }
#ifdef _WIN32
  // A folder symbolic link, where the system lets this user make one.
  fs::create_directories(folder.Native("elsewhere"));
  DWORD made = CreateSymbolicLinkW(folder.Native("wlink").wstring().c_str(),
                                   folder.Native("elsewhere").wstring().c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */)
                   ? GetFileAttributesW(folder.Native("wlink").wstring().c_str())
                   : INVALID_FILE_ATTRIBUTES;
  if (made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::string through = root + "wlink\\file.txt";
    EXPECT_EQ(FindLink(root.c_str(), nullptr, through.c_str(), nullptr), LINK_ON_PATH);
    std::string at = root + "wlink";
    EXPECT_EQ(FindLink(root.c_str(), nullptr, at.c_str(), nullptr), LINK_AT_NAME);
  } else {
    std::printf("no symbolic link made here: Windows links not tried\n");
  }
#else
  // The root itself may be a link: it is the user's own.
  std::string viaLink = folder.Name("link\\");
  std::string inside = viaLink + "sub\\file.txt";
  EXPECT_EQ(FindLink(viaLink.c_str(), nullptr, inside.c_str(), nullptr), LINK_NONE);
  // A name outside the root (one the user typed) is not looked at; with an
  // empty root every component is.
  EXPECT_EQ(FindLink(folder.Name("real\\").c_str(), nullptr, inside.c_str(), nullptr), LINK_NONE);
  EXPECT_EQ(FindLink("", nullptr, inside.c_str(), nullptr), LINK_ON_PATH);
#endif
}

#ifndef _WIN32
// Folders found whole by one call are not looked at again by the next, but
// never below a shorter root than they were checked under, and not after this
// process made a link or moved a name (either may now stand on the path).
TEST(FileSystem, FindLinkSeesLinksMadeSinceTheLastCall) {
  TempFolder folder;
  fs::create_directories(folder.Native("real\\sub"));
  fs::create_directories(folder.Native("elsewhere\\sub"));
  fs::create_directory_symlink(folder.Native("real"), folder.Native("link"));
  std::string root = folder.Name("");
  std::string viaLink = folder.Name("link\\sub\\file.txt");
  // Under the link as the (user's own) root, then under the real root.
  EXPECT_EQ(FindLink(folder.Name("link\\").c_str(), nullptr, viaLink.c_str(), nullptr), LINK_NONE);
  EXPECT_EQ(FindLink(root.c_str(), nullptr, viaLink.c_str(), nullptr), LINK_ON_PATH);

  std::string inside = folder.Name("real\\sub\\file.txt");
  std::string sub = folder.Name("real\\sub");
  std::string other = folder.Name("elsewhere");
  EXPECT_EQ(FindLink(root.c_str(), nullptr, inside.c_str(), nullptr), LINK_NONE);
  fs::remove(folder.Native("real\\sub"));
  ASSERT_TRUE(MakeSymbolicLink(other.c_str(), sub.c_str(), nullptr));
  EXPECT_EQ(FindLink(root.c_str(), nullptr, inside.c_str(), nullptr), LINK_ON_PATH);

  fs::remove(folder.Native("real\\sub"));
  fs::create_directories(folder.Native("real\\sub"));
  EXPECT_EQ(FindLink(root.c_str(), nullptr, inside.c_str(), nullptr), LINK_NONE);
  fs::remove(folder.Native("real\\sub"));
  fs::create_directory_symlink(folder.Native("elsewhere"), folder.Native("moved"));
  std::string moved = folder.Name("moved");
  ASSERT_TRUE(RenameFile(moved.c_str(), nullptr, sub.c_str(), nullptr));
  EXPECT_EQ(FindLink(root.c_str(), nullptr, inside.c_str(), nullptr), LINK_ON_PATH);
}
#endif

#ifndef _WIN32
// A symbolic link where a file is created is replaced by the file, and the
// attribute and folder-time operations leave a link's target alone.
TEST(FileSystem, LinksAreNeverWrittenThrough) {
  TempFolder folder;
  WriteWholeFile(folder.Native("target"), "outside");
  ASSERT_EQ(chmod(folder.Native("target").c_str(), 0444), 0);
  fs::create_directory(folder.Native("dir"));
  fs::create_symlink(folder.Native("target"), folder.Native("link"));
  fs::create_directory_symlink(folder.Native("dir"), folder.Native("dirlink"));
  struct stat before;
  ASSERT_EQ(stat(folder.Native("dir").c_str(), &before), 0);

  // Read-only cleared through the link would make the target writable.
  EXPECT_TRUE(ClearAttributes(folder.Name("link").c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(stat(folder.Native("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  DateTime old = Make(2001, 2, 3, 4, 5, 6);
  SetFolderTimes(folder.Name("dirlink").c_str(), &old, nullptr, &old);
  ASSERT_EQ(stat(folder.Native("dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);

  {
    DiskFile file;
    ASSERT_TRUE(file.Create(folder.Name("link").c_str(), nullptr));
    EXPECT_TRUE(file.Write("new", 3));
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(ReadWholeFile(folder.Native("target")), "outside");
  EXPECT_FALSE(fs::is_symlink(folder.Native("link")));
  EXPECT_EQ(ReadWholeFile(folder.Native("link")), "new");
  // A dangling link is replaced too, and nothing is made where it pointed.
  fs::create_symlink(folder.Native("made-through"), folder.Native("dangling"));
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(folder.Name("dangling").c_str(), nullptr));
    EXPECT_TRUE(file.Close());
  }
  EXPECT_FALSE(fs::exists(folder.Native("made-through")));
  EXPECT_FALSE(fs::is_symlink(folder.Native("dangling")));
}
#endif

}  // namespace

#ifndef _WIN32
// Symbolic links read and made by name: a link's own target text (a dangling
// one too), never what it points to; nothing else reads as a link, and a
// link is never made over a name that is taken.
TEST(FileSystem, SymbolicLinksAreReadAndMadeAsThemselves) {
  TempFolder folder;
  WriteWholeFile(folder.Native("file"), "data");
  fs::create_directory(folder.Native("dir"));
  fs::create_symlink("file", folder.Native("link"));
  fs::create_symlink("../nowhere/x", folder.Native("dangling"));
  EXPECT_TRUE(SymbolicLinksMade());

  struct ReadCase {
    const char* Name;
    bool IsLink;
    const char* Target;
  };
  const ReadCase reads[] = {
      {"link", true, "file"},
      {"dangling", true, "../nowhere/x"},
      {"file", false, ""},
      {"dir", false, ""},
      {"missing", false, ""},
  };
  for (const ReadCase& c : reads) {
    char target[64] = "unchanged";
    size_t length = 0;
    EXPECT_EQ(ReadSymbolicLink(folder.Name(c.Name).c_str(), nullptr, target, sizeof(target),
                               &length),
              c.IsLink)
        << c.Name;
    if (c.IsLink) {
      EXPECT_STREQ(target, c.Target) << c.Name;
      EXPECT_EQ(length, strlen(c.Target)) << c.Name;
    }
  }
  // A target that does not fit whole is no answer (a cut target would lead
  // elsewhere).
  char small[5];
  size_t length = 0;
  EXPECT_FALSE(ReadSymbolicLink(folder.Name("dangling").c_str(), nullptr, small, sizeof(small),
                                &length));

  EXPECT_TRUE(MakeSymbolicLink("dir/sub", folder.Name("new").c_str(), nullptr));
  EXPECT_EQ(fs::read_symlink(folder.Native("new")).string(), "dir/sub");
  for (const char* taken : {"file", "dir", "link", "dangling", "new"}) {
    EXPECT_TRUE(NameTaken(folder.Name(taken).c_str(), nullptr)) << taken;
    EXPECT_FALSE(MakeSymbolicLink("elsewhere", folder.Name(taken).c_str(), nullptr)) << taken;
  }
  EXPECT_FALSE(NameTaken(folder.Name("missing").c_str(), nullptr));
  EXPECT_EQ(ReadWholeFile(folder.Native("file")), "data");
  EXPECT_FALSE(fs::exists(folder.Native("dir") / "sub"));
}
#endif
