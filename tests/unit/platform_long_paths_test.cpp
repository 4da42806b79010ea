// Names far beyond the 260 characters of the plain Windows forms: every file
// system operation the engine uses, on a tree 600 characters deep below the
// test folder, and (on Windows) the conversion to the "\\?\" form.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/win32_names.h"
#endif

#include <functional>
#include <string>

#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform_files_fixture.h"

namespace {

using namespace files_test;

// 12 folders of 49 characters and their separators: 600 characters.
std::string DeepFolders() {
  // Each part is one letter, 'a' for the first through 'l' for the twelfth, followed by 48 'x';
  // the backslash goes only between parts, so the result has no leading or trailing separator and
  // can be appended after "\\".
  std::string path;
  for (int level = 0; level < 12; level++) {
    if (level != 0) path += '\\';
    path += std::string(1, char('a' + level)) + std::string(48, 'x');
  }
  return path;
}

// Each byte becomes one UTF-16 unit, which gives the right characters only for ASCII; that is why
// the test below checks that the folder name is ASCII before relying on this.
std::u16string Widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Whether path exists, asked of the system without the code under test.
bool ExistsOutside(const std::string& path) {
#ifdef _WIN32
  // The "\\?\" prefix passes the name to the system without parsing, so it escapes the
  // 260-character limit. It also means the path must already be absolute and use '\' only.
  std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  // The engine's names use '\' as their separator, as the tests do, so it is turned into '/'
  // before the name reaches the POSIX file system.
  std::string native = path;
  for (char& c : native)
    if (c == '\\') c = '/';
  // The error_code overload reports a failed query as false instead of throwing, so a missing or
  // unreadable name simply counts as absent.
  std::error_code error;
  return fs::exists(native, error);
#endif
}

// The test folder's deep trees go with it: on Windows through the "\\?\"
// form, which the plain removal cannot reach so deep.
struct DeepFolder : TempFolder {
  // This runs before TempFolder's own destructor, so the deep tree is already gone when the plain
  // removal runs. Any error is ignored, leaving the rest to the base.
  ~DeepFolder() {
#ifdef _WIN32
    std::error_code error;
    fs::remove_all(fs::path(L"\\\\?\\" + Path.wstring()), error);
#endif
  }
};

// One form of the names the engine passes: ANSI only, or with the wide twin.
struct Names {
  std::string Ansi;
  std::u16string Wide;
  // When this is false, W() hands out nullptr, so the operations see only the ANSI name, exactly
  // as a caller without a wide twin would pass it.
  bool WithWide;
  const char* A() const { return Ansi.c_str(); }
  const WideChar* W() const { return WithWide ? Wide.c_str() : nullptr; }
};

Names NameOf(const std::string& path, bool withWide) { return {path, Widened(path), withWide}; }

TEST(LongPaths, EveryOperationInATreeSixHundredCharactersDeep) {
  DeepFolder folder;
  // Widened and the "\\?\" prefix in ExistsOutside both assume a plain ASCII path, so any other
  // character stops the test here.
  ASSERT_EQ(folder.Name("").find_first_not_of(
                "\\/:_-.0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos)
      << "the test folder's name is taken as ASCII";
  for (bool withWide : {false, true}) {
    SCOPED_TRACE(withWide ? "ANSI and wide names" : "ANSI names only");
    // The two passes use separate tops, "a" and "w", so the second pass starts from nothing and
    // does not meet the first pass's files.
    std::string top = folder.Name(withWide ? "w" : "a");
    std::string deep = top + "\\" + DeepFolders();
    ASSERT_GT(deep.size(), 600u);
    Names tree = NameOf(deep, withWide);
    Names file = NameOf(deep + "\\file.txt", withWide);
    Names moved = NameOf(deep + "\\moved.txt", withWide);
    Names made = NameOf(deep + "\\made", withWide);
    Names mask = NameOf(deep + "\\*.txt", withWide);
    const std::string content = "deep content";
    DateTime stamp;
    stamp.Year = 2011;
    stamp.Month = 7;
    stamp.Day = 8;
    stamp.Hour = 9;
    stamp.Minute = 10;
    stamp.Second = 12;

    // The operations depend on one another in list order. The file is written before it is read,
    // searched, renamed and removed, and "made" exists before its time is set. A failed step is
    // reported, but the later steps still run.
    struct Operation {
      const char* What;
      std::function<bool()> Run;
    } operations[] = {
        // (False whatever happens: the test folder's own parts are there.)
        {"every folder of the path is made",
         [&] {
           // The result is not checked because it is false here, even on success; only the
           // folder's presence counts.
           MakeFolderPath(tree.A(), tree.W(), false);
           return ExistsOutside(deep) && FileExists(tree.A(), tree.W());
         }},
        {"one more folder is made",
         [&] { return MakeDir(made.A(), made.W(), 0) == DIR_CREATED && ExistsOutside(made.Ansi); }},
        {"a file is written",
         [&] {
           DiskFile out;
           return out.Create(file.A(), file.W()) && out.Write(content.data(), content.size()) &&
                  out.Close() && ExistsOutside(file.Ansi);
         }},
        {"the file reads back",
         [&] {
           DiskFile in;
           char back[64] = {};
           // back is zero-filled and longer than content, so after a read of exactly 12 bytes the
           // comparison sees a terminated string equal to "deep content".
           return in.Open(file.A(), file.W()) &&
                  in.Read(back, sizeof(back)) == int32_t(content.size()) && back == content;
         }},
        {"a new file is not made over it",
         [&] {
           DiskFile again;
           // A failure is the expected outcome here, so no error is reported for it.
           again.ReportErrors = false;
           bool exists = false;
           return !again.CreateNew(file.A(), file.W(), &exists) && exists;
         }},
        {"attributes are written and read",
         [&] {
           // The read-only bit is cleared again before the chain ends, so the later rename and
           // removal are not refused.
           return WriteAttributes(file.A(), file.W(), FILE_ATTR_READONLY) &&
                  (ReadAttributes(file.A(), file.W()) & FILE_ATTR_READONLY) != 0 &&
                  ClearAttributes(file.A(), file.W()) &&
                  ReadAttributes(file.A(), file.W()) != INVALID_ATTRIBUTES &&
                  (ReadAttributes(file.A(), file.W()) & FILE_ATTR_READONLY) == 0 &&
                  IsFolderAttr(ReadAttributes(tree.A(), tree.W()));
         }},
        {"the search finds the file under its whole name",
         [&] {
           DirScan scan;
           scan.SetMaskW(mask.A(), mask.W());
           DirEntry entry;
           if (!scan.Next(&entry) || entry.FileSize != content.size()) return false;
           // Comparing with the full ANSI name checks that the search gives back the whole long
           // path it found, not a shortened form.
           bool whole = entry.FoundPath == file.Ansi;
           return whole && !scan.Next(&entry) && !entry.ScanError;
         }},
        {"one name is looked up",
         [&] {
           DirEntry entry;
           return DirScan::FindOne(file.A(), file.W(), &entry) && !entry.IsFolder;
         }},
        {"a folder's time is set",
         [&] {
           SetFolderTimes(made.A(), &stamp, nullptr, nullptr);
           DirEntry entry;
           return DirScan::FindOne(made.A(), made.W(), &entry) &&
                  DateTime::IsSame(entry.ModifiedAt, stamp);
         }},
        {"no link stands on the way",
         [&] {
           // With the root just above the deep tree, every one of its twelve folders is a
           // component that FindLink walks.
           std::string root = top + "\\";
           return FindLink(root.c_str(), nullptr, file.A(), file.W()) == LINK_NONE;
         }},
        {"the free space is told",
         [&] {
           // free starts at 0, so a call that claims success without filling it in still fails the
           // check.
           uint64_t free = 0;
           return FreeDiskSpace(file.A(), file.W(), &free) && free > 0;
         }},
        {"the file is renamed",
         [&] {
           return RenameFile(file.A(), file.W(), moved.A(), moved.W()) &&
                  !ExistsOutside(file.Ansi) && ExistsOutside(moved.Ansi);
         }},
        {"the file is removed",
         [&] { return RemoveFile(moved.A(), moved.W()) && !ExistsOutside(moved.Ansi); }},
    };
    for (const Operation& operation : operations) EXPECT_TRUE(operation.Run()) << operation.What;
  }
}

#ifdef _WIN32
// The wide form of the current folder, for the relative cases.
std::u16string CurrentFolder() {
  wchar_t folder[NAME_BUFFER_SIZE];
  // On success the returned length leaves out the terminator, so the string built below holds the
  // folder without it.
  DWORD length = GetCurrentDirectoryW(NAME_BUFFER_SIZE, folder);
  return std::u16string(folder, folder + length);
}

TEST(LongPaths, OnlyALongPathTakesTheLongFormMadeFull) {
  const std::u16string deep = Widened(DeepFolders());
  std::u16string slashed = deep;
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  std::u16string here = CurrentFolder();
  ASSERT_LT(here.size(), 200u) << "the relative cases want a short current folder";
  // A drive root such as "C:\" already ends in a separator; any other folder gets one so that deep
  // can be appended directly.
  if (here.back() != u'\\') here += u'\\';
  struct Case {
    const char* What;
    std::u16string Path;
    std::u16string Expected;  // empty: the path stays as it is
  } cases[] = {
      {"a short drive path", u"C:\\kiv\\short.txt", u""},
      {"a long drive path", u"C:\\kiv\\" + deep, u"\\\\?\\C:\\kiv\\" + deep},
      {"a long path with '/'", u"C:/kiv/" + slashed, u"\\\\?\\C:\\kiv\\" + deep},
      {"'.' and '..' parts", u"C:\\kiv\\.\\gone\\..\\" + deep + u"\\x\\..",
       u"\\\\?\\C:\\kiv\\" + deep},
      {"'..' making it short", u"C:\\kiv\\" + deep + u"\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..",
       u""},
      {"a long share path", u"\\\\server\\share\\" + deep,
       u"\\\\?\\UNC\\server\\share\\" + deep},
      {"a long share path with '/'", u"//server/share/" + slashed,
       u"\\\\?\\UNC\\server\\share\\" + deep},
      {"a short share path", u"\\\\server\\share\\name.txt", u""},
      {"a short relative path", u"name.txt", u""},
      {"a long relative path", deep, u"\\\\?\\" + here + deep},
      {"a long relative path with '..'", u"sub\\..\\" + slashed, u"\\\\?\\" + here + deep},
      {"already in the long form", u"\\\\?\\C:\\kiv\\" + deep, u""},
      {"a device", u"\\\\.\\pipe\\" + deep, u""},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    WideChar out[LONG_NAME_SIZE];
    // The result is true only when the path was rewritten. An empty Expected means it must be
    // false and out left unchecked.
    bool converted = LongPathForm(c.Path.c_str(), out, LONG_NAME_SIZE);
    EXPECT_EQ(converted, !c.Expected.empty()) << c.What;
    if (converted) {
      EXPECT_EQ(std::u16string(out), c.Expected) << c.What;
    }
  }
  // A full path that does not fit is left as it is.
  WideChar small[300];
  // The long form of "C:\kiv\" plus the deep folders needs more than 300 units, so the conversion
  // is refused.
  EXPECT_FALSE(LongPathForm((u"C:\\kiv\\" + deep).c_str(), small, 300));
}

TEST(LongPaths, ShortNamesReachTheSystemAsTheyAre) {
  std::string shortName = "C:\\kiv\\short.txt";
  std::u16string shortWide = Widened(shortName);
  std::string longName = "C:\\kiv\\" + DeepFolders();
  std::u16string longWide = Widened(longName);
  std::wstring longForm = L"\\\\?\\" + std::wstring(longName.begin(), longName.end());
  {
    SystemName name(shortName.c_str(), nullptr);
    // A short name without a wide twin keeps its own ANSI pointer, with no wide copy made.
    EXPECT_EQ(name.Ansi, shortName.c_str()) << "a short ANSI name goes to the ANSI call";
    EXPECT_EQ(name.Wide, nullptr);
  }
  {
    SystemName name(shortName.c_str(), shortWide.c_str());
    EXPECT_EQ(name.Wide, reinterpret_cast<const wchar_t*>(shortWide.c_str()))
        << "a short wide name goes as given";
  }
  {
    // The third argument asks for a wide name even for a short path; it is widened but not given
    // the long prefix.
    SystemName name(shortName.c_str(), nullptr, true);
    ASSERT_NE(name.Wide, nullptr) << "a short ANSI name wanted wide";
    EXPECT_EQ(std::wstring(name.Wide), std::wstring(shortName.begin(), shortName.end()));
    EXPECT_FALSE(name.IsLong);
  }
  // The first pass gives no wide twin and the second gives one; either way the long name must
  // reach the wide call in the "\\?\" form.
  for (const WideChar* wide : {static_cast<const WideChar*>(nullptr), longWide.c_str()}) {
    SystemName name(longName.c_str(), wide);
    ASSERT_NE(name.Wide, nullptr) << "a long name goes to the wide call";
    EXPECT_TRUE(name.IsLong);
    EXPECT_EQ(std::wstring(name.Wide), longForm);
  }
}
#endif

}  // namespace
