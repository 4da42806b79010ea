#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/paths.h"
#include "platform_dbcs_fixture.h"

namespace {

std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (char c : s) w.push_back(char16_t(uint8_t(c)));
  return w;
}

TEST(Paths, CharacterClasses) {
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator(':'));
  EXPECT_TRUE(IsDriveSeparator(':'));
  EXPECT_FALSE(IsDriveSeparator('\\'));
  EXPECT_TRUE(IsPathSeparatorW(u'/'));
  EXPECT_TRUE(IsDriveSeparatorW(u':'));
}

TEST(Paths, NamePartOf) {
  struct Case {
    const char* Path;
    size_t Offset;
  } cases[] = {
      {"C:name", 2}, {"dir\\", 4}, {"name", 0},   {"", 0},     {"a/b\\c", 4},
      {"C:", 2},     {"\\", 1},    {":", 0},      {"x", 0},    {"C:\\a", 3},
      {"a:b:c", 2},  {"//", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamePartOf(c.Path), c.Path + c.Offset) << c.Path;
    std::u16string w = Widen(c.Path);
    EXPECT_EQ(NamePartOfW(w.c_str()), w.c_str() + c.Offset) << c.Path;
  }
}

TEST(Paths, PointToLastCharAndGetPathPart) {
  const char* abc = "abc";
  EXPECT_EQ(PointToLastChar(abc), abc + 2);
  const char* empty = "";
  EXPECT_EQ(PointToLastChar(empty), empty);

  char buffer[16];
  GetPathPart("dir\\sub/name", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "dir\\sub/");
  GetPathPart("name", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
  GetPathPart("C:name", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "C:");
  GetPathPart("dir\\name", buffer, 3);
  EXPECT_STREQ(buffer, "di");  // cut and terminated
  buffer[0] = '#';
  GetPathPart("dir\\name", buffer, 0);
  EXPECT_EQ(buffer[0], '#');
}

TEST(Paths, RemoveName) {
  struct Case {
    const char* Path;
    const char* Result;
  } cases[] = {
      {"C:\\name", "C:\\"}, {"dir\\name", "dir"}, {"\\name", "\\"}, {"name", ""},
      {"C:name", "C:"},     {"a\\b/c", "a\\b"},   {"dir\\", "dir"}, {"", ""},
      {"C:\\", "C:\\"},     {"x", ""},
  };
  for (const Case& c : cases) {
    char buffer[32];
    strcpy(buffer, c.Path);
    RemoveName(buffer);
    EXPECT_STREQ(buffer, c.Result) << c.Path;
  }
}

TEST(Paths, Extensions) {
  struct Case {
    const char* Name;
    const char* Extension;  // null when there is none
  } cases[] = {
      {"a.txt", ".txt"}, {"dir.x\\name", nullptr}, {"a.b.c", ".c"}, {"name.", "."},
      {"", nullptr},     {".hidden", ".hidden"},   {"d.x/y.z", ".z"},
  };
  for (const Case& c : cases) {
    const char* found = GetExtension(c.Name);
    if (c.Extension == nullptr)
      EXPECT_EQ(found, nullptr) << c.Name;
    else
      EXPECT_STREQ(found, c.Extension) << c.Name;
  }
  EXPECT_TRUE(HasExtension("setup.EXE", "exe"));
  EXPECT_TRUE(HasExtension("a.b.txt", "TXT"));
  EXPECT_FALSE(HasExtension("setup", "exe"));
  EXPECT_FALSE(HasExtension("setup.exe", "ex"));
  EXPECT_FALSE(HasExtension("exe.d\\setup", "d\\setup"));
  EXPECT_TRUE(HasExtension("name.", ""));
}

TEST(Paths, HasWildcards) {
  EXPECT_TRUE(HasWildcards("*.txt", nullptr));
  EXPECT_TRUE(HasWildcards("a?", nullptr));
  EXPECT_FALSE(HasWildcards("abc", nullptr));
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
  EXPECT_FALSE(HasWildcards("*", u"plain"));  // a non-empty wide name decides
  EXPECT_TRUE(HasWildcards("plain", u"a*"));
  EXPECT_TRUE(HasWildcards("a?", u""));  // an empty wide name does not
  EXPECT_FALSE(HasWildcards(nullptr, u""));
}

TEST(Paths, DriveLetterAndRoot) {
  EXPECT_TRUE(IsDriveLetter("c:"));
  EXPECT_TRUE(IsDriveLetter("C:\\x"));
  EXPECT_TRUE(IsDriveLetter("i:"));
  EXPECT_FALSE(IsDriveLetter("1:"));
  EXPECT_FALSE(IsDriveLetter("c"));
  EXPECT_FALSE(IsDriveLetter(""));
  EXPECT_FALSE(IsDriveLetter(":c"));

  struct Case {
    const char* Path;
    const char* Root;
  } cases[] = {
      {"c:\\x\\y", "c:\\"},
      {"D:rel", "D:\\"},
      {"\\\\server\\share\\x\\y", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server", ""},
      {"\\single", ""},
      {"x\\y", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char root[64];
    strcpy(root, "garbage");
    PathRootOf(c.Path, root, sizeof(root));
    EXPECT_STREQ(root, c.Root) << c.Path;
  }
  char small[6];
  PathRootOf("\\\\server\\share\\x", small, sizeof(small));
  EXPECT_STREQ(small, "\\\\ser");
}

TEST(Paths, SplitVersion) {
  char name[32] = "file.txt;12";
  EXPECT_EQ(SplitVersion(name, nullptr, true), 12);
  EXPECT_STREQ(name, "file.txt");

  char keep[32] = "a;3;7";
  EXPECT_EQ(SplitVersion(keep, nullptr, false), 7);
  EXPECT_STREQ(keep, "a;3;7");

  char plain[32] = "plain";
  WideChar wide[32];
  CopyW(wide, u"plain;9");
  EXPECT_EQ(SplitVersion(plain, wide, true), 9);
  EXPECT_EQ(std::u16string(wide), u"plain");

  // The narrow version wins; the wide name is still cut.
  char both[32] = "n;4";
  CopyW(wide, u"n;5");
  EXPECT_EQ(SplitVersion(both, wide, true), 4);
  EXPECT_STREQ(both, "n");
  EXPECT_EQ(std::u16string(wide), u"n");

  char none[32] = "x;abc";
  EXPECT_EQ(SplitVersion(none, nullptr, true), 0);
  EXPECT_STREQ(none, "x");
  EXPECT_EQ(SplitVersion(nullptr, nullptr, true), 0);
}

TEST(Paths, NameValidity) {
  struct Case {
    const char* Name;
    bool Valid;
    const char* Repaired;
  } cases[] = {
      {"C:x", true, "C:x"},
      {"ab:c", false, "ab_c"},
      {"x \\y", false, "x_\\y"},
      {"x /y", false, "x_/y"},
      {"x y", true, "x y"},
      {"", false, ""},
      {"a\x01" "b", false, "a_b"},
      {"a<b>:c", false, "a_b__c"},
      {"q?*|\"", false, "q____"},
      {"caf\xE9", true, "caf\xE9"},
      {"a:", true, "a:"},
      {":", true, ":"},
      {"C:\\dir\\x:y", false, "C:\\dir\\x_y"},
      {"trailing ", true, "trailing "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNameValid(c.Name), c.Valid) << c.Name;
    char buffer[32];
    strcpy(buffer, c.Name);
    MakeNameValid(buffer);
    EXPECT_STREQ(buffer, c.Repaired) << c.Name;
    if (c.Name[0] != 0) {
      EXPECT_TRUE(IsNameValid(buffer)) << c.Name;
    }
  }
}

TEST(Paths, ConvertSlashes) {
  char path[] = "a/b\\c//d";
  ConvertSlashes(path);
  EXPECT_STREQ(path, "a\\b\\c\\\\d");
}

using PathsDbcs = DoubleByteCodePage;

TEST_F(PathsDbcs, TrailBytesAreNotSeparators) {
  // 0x95 0x5C and 0x83 0x5C are characters whose trail byte is a backslash.
  const char* name = "dir\\\x95\x5C";
  EXPECT_EQ(NamePartOf(name), name + 4);
  const char* whole = "\x95\x5C" "a";
  EXPECT_EQ(NamePartOf(whole), whole);
  const char* leadColon = "\x95:x";  // the colon is a trail byte: no drive
  EXPECT_EQ(NamePartOf(leadColon), leadColon);

  const char* last = "a\x95\x5C";
  EXPECT_EQ(PointToLastChar(last), last + 1);
  const char* cut = "a\x95";
  EXPECT_EQ(PointToLastChar(cut), cut + 1);

  // The dot before the trail byte is in the name part, as is everything.
  EXPECT_STREQ(GetExtension("x.y\x95\x5Cname"), ".y\x95\x5Cname");

  char path[32] = "a\\b\x83\x5C";
  RemoveName(path);
  EXPECT_STREQ(path, "a");

  // The first ';' is a trail byte; only the last one counts.
  char version[32] = "\x95;x;9";
  EXPECT_EQ(SplitVersion(version, nullptr, true), 9);
  EXPECT_STREQ(version, "\x95;x");
  char trailOnly[32] = "a\x95;5";
  EXPECT_EQ(SplitVersion(trailOnly, nullptr, true), 0);
  EXPECT_STREQ(trailOnly, "a\x95;5");
}

TEST_F(PathsDbcs, ValidityStepsOverDoubleByteCharacters) {
  // 0x81 0x7C is a character whose trail byte is '|'.
  EXPECT_TRUE(IsNameValid("\x81\x7C"));
  char name[16] = "\x81\x7C|\x95\x5C";
  MakeNameValid(name);
  EXPECT_STREQ(name, "\x81\x7C_\x95\x5C");
  char slashes[16] = "\x95/x/";
  ConvertSlashes(slashes);
  EXPECT_STREQ(slashes, "\x95/x\\");
  // A lead byte before the terminator is a character of one byte.
  EXPECT_TRUE(IsNameValid("a\x95"));
}

TEST(Paths, SameResultsWithoutDoubleByteTable) {
  // Single-byte code page: the trail bytes above are ordinary bytes.
  DbcsInfo saved = DbcsTable;
  DbcsTable.MultiByteCodePage = false;
  const char* name = "\x95\x5C" "a";
  EXPECT_EQ(NamePartOf(name), name + 2);
  EXPECT_FALSE(IsNameValid("\x81\x7C"));
  DbcsTable = saved;
}

// ---- Making archived names safe ------------------------------------------

// The result can be created below the destination folder and nowhere else:
// relative (no leading separator, no drive), and no component is ".." on
// either separator.
// A copied result (copied true) also has no "." component; one given as a
// pointer into the source may keep them after its first component, but never
// names the destination itself.
template <typename C>
::testing::AssertionResult StaysInside(const C* result, bool copied = true) {
  auto sep = [](C c) { return c == C('\\') || c == C('/'); };
  if (sep(result[0])) return ::testing::AssertionFailure() << "leading separator";
  if (result[0] != 0 && result[1] == C(':')) return ::testing::AssertionFailure() << "drive";
  const C* component = result;
  for (const C* p = result;; p++) {
    if (*p == 0 || sep(*p)) {
      if (p - component == 2 && component[0] == C('.') && component[1] == C('.'))
        return ::testing::AssertionFailure() << "parent component";
      if (p - component == 1 && component[0] == C('.') && (copied || component == result))
        return ::testing::AssertionFailure() << "current-folder component";
      if (*p == 0) break;
      component = p + 1;
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Sanitized(const std::string& source) {
  char destination[NAME_BUFFER_SIZE];
  const char* result = SanitizePath(source.c_str(), destination);
  EXPECT_EQ(result, destination) << source;
  // Without a copy the start is the same; only "." parts further in stay.
  const char* start = SanitizePath(source.c_str(), nullptr);
  EXPECT_EQ(strncmp(start, destination, strcspn(destination, "\\/")), 0) << source;
  return destination;
}

std::u16string SanitizedW(const std::string& source) {
  std::u16string wide = Widen(source);
  WideChar destination[NAME_BUFFER_SIZE];
  const WideChar* result = SanitizePathW(wide.c_str(), destination);
  EXPECT_EQ(result, destination) << source;
  return destination;
}

TEST(SanitizePath, KnownResults) {
  struct Case {
    const char* Source;
    const char* Result;
  } cases[] = {
      {"C:\\a\\b", "a\\b"},
      {"\\\\server\\share\\x\\y", "x\\y"},
      {"..\\..\\x", "x"},
      {"a\\..\\..\\b", "b"},
      {".\\.hidden", ".hidden"},
      {"...", "..."},
      {"/x", "x"},
      {"C:..\\x", "x"},
      {"..", ""},
      {"plain\\name.txt", "plain\\name.txt"},
      {"a\\.\\b", "a\\b"},
      {"", ""},
      {".", ""},
      {"\\x", "x"},
      {"C:\\x", "x"},
      {"c:x", "x"},
      {"C:", ""},
      {"....\\x", "x"},
      {"..\\/..//x", "x"},
      {"x\\..\\..\\..\\y", "y"},
      {"\\\\?\\C:\\x", "x"},
      {"\\\\.\\pipe\\x", "x"},
      {"\\\\?\\UNC\\server\\share\\x", "server\\share\\x"},
      {"//server/share/x", "server/share/x"},
      {"\\\\server", "server"},
      {". ", ""},
      {".\\..", ""},
      {"a:b", "b"},
      {"a..\\b", "a..\\b"},
      {"..a\\b", "..a\\b"},
      // Trailing parent references are not framed by separators: dropping
      // everything before them keeps the result inside.
      {"a\\..", ""},
      {"a/../..", ""},
      {"a\\b\\..", ""},
      {"a\\..\\b\\..", ""},
      // Names Windows may trim to "." before a trailing "..": still inside.
      {". \\..", ""},
      {"... \\..", ""},
      // Windows trims trailing spaces from names: ".. " would be "..".
      {".. \\x", "x"},
      {"a\\.. \\b", "b"},
      {"a\\.. ", ""},
      {"a\\.. .\\b", "b"},
      {"a\\...\\b", "a\\...\\b"},  // three dots alone stay a name
      {"a\\... \\b", "b"},
      // Current-folder components name nothing: a name made only of them
      // would be the destination itself.
      {"./.", ""},
      {".\\.\\", ""},
      {"./", ""},
      {". \\. .", ""},
      {"a/./b", "a/b"},
      {"a\\.", "a"},
      {"a\\.\\", "a\\"},
      {"a\\.\\.\\b\\.\\c", "a\\b\\c"},
      {"a\\. \\b", "a\\b"},
      {"a\\.b\\c.", "a\\.b\\c."},
      {"a\\.\\..\\b", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sanitized(c.Source), c.Result) << c.Source;
    EXPECT_EQ(SanitizedW(c.Source), Widen(c.Result)) << c.Source;
  }
}

TEST(SanitizePath, WideSkipsShareAfterDriveInOnePass) {
  // The narrow form looks for a share only where there is no drive letter, so
  // after the drive the backslashes are mere separators.
  EXPECT_EQ(Sanitized("C:\\\\server\\share\\x"), "server\\share\\x");
  EXPECT_EQ(SanitizedW("C:\\\\server\\share\\x"), u"x");
}

TEST(SanitizePath, HostileNamesStayInside) {
  const char* hostile[] = {
      "..",          "..\\",         "../",          "\\..",       "/..",
      "a\\..",       "a/..",         "a/../..",      "....\\x",    "..\\/..//x",
      "x\\..\\..\\..\\y", "C:..\\x", "C:\\x",        "c:x",        "C:..",
      "C:\\..",      "C:/../x",      "\\\\server\\share\\x",       "\\\\server\\share\\..\\x",
      "\\\\?\\C:\\x", "\\\\?\\C:\\..\\..\\x",        "\\\\.\\pipe\\x",
      "\\\\?\\UNC\\server\\share\\x", "//server/share/x",          "//server/share/../x",
      "...",         ". ",           ".\\..",        "/x",         "\\x",
      "\\\\",        "\\\\\\",       "\\\\a\\\\b\\\\..", "::..",   "a:..",
      "..:",         ".. ",          ". .",          "a\\.\\..",   "a\\..\\",
      "C:C:\\..\\x", "\\\\a\\b\\C:\\..", "x/./../y",  "..\\..",     "a\\b\\..\\..\\..",
      ".",           "./.",          ".\\.\\",     "a/./.",      "./a/./..",
  };
  for (const char* source : hostile) {
    EXPECT_TRUE(StaysInside(Sanitized(source).c_str())) << source;
    EXPECT_TRUE(StaysInside(SanitizedW(source).c_str())) << source;
  }
}

// Every string of up to six characters from an alphabet of separators, dots,
// colons, letters and '?', then random longer ones: none may leave.
TEST(SanitizePath, NoShortNameLeaves) {
  const char alphabet[] = {'.', '\\', '/', ':', 'a', 'C', '?'};
  const int letters = int(sizeof(alphabet));
  char text[32];
  for (int length = 0; length <= 6; length++) {
    int total = 1;
    for (int i = 0; i < length; i++) total *= letters;
    for (int n = 0; n < total; n++) {
      int v = n;
      for (int i = 0; i < length; i++, v /= letters) text[i] = alphabet[v % letters];
      text[length] = 0;
      ASSERT_TRUE(StaysInside(SanitizePath(text, nullptr), false)) << text;
      char copy[NAME_BUFFER_SIZE];
      ASSERT_TRUE(StaysInside(SanitizePath(text, copy))) << text;
      WideChar wide[32];
      for (int i = 0; i <= length; i++) wide[i] = WideChar(uint8_t(text[i]));
      ASSERT_TRUE(StaysInside(SanitizePathW(wide, nullptr), false)) << text;
      WideChar copyW[NAME_BUFFER_SIZE];
      ASSERT_TRUE(StaysInside(SanitizePathW(wide, copyW))) << text;
    }
  }

  std::mt19937 random(20240611);
  for (int round = 0; round < 100000; round++) {
    int length = 7 + int(random() % 18);
    for (int i = 0; i < length; i++) text[i] = alphabet[random() % letters];
    text[length] = 0;
    char destination[NAME_BUFFER_SIZE];
    ASSERT_TRUE(StaysInside(SanitizePath(text, destination))) << text;
    ASSERT_TRUE(StaysInside(destination)) << text;
    WideChar wide[32];
    for (int i = 0; i <= length; i++) wide[i] = WideChar(uint8_t(text[i]));
    WideChar wideDestination[NAME_BUFFER_SIZE];
    ASSERT_TRUE(StaysInside(SanitizePathW(wide, wideDestination))) << text;
    ASSERT_TRUE(StaysInside(wideDestination)) << text;
  }
}

TEST(SanitizePath, InPlaceAndLongNames) {
  char inPlace[] = "C:\\..\\dir\\name";
  const char* result = SanitizePath(inPlace, inPlace);
  EXPECT_EQ(result, inPlace);
  EXPECT_STREQ(inPlace, "dir\\name");

  WideChar inPlaceW[32];
  CopyW(inPlaceW, u"\\\\s\\t\\x\\..\\y");
  EXPECT_EQ(SanitizePathW(inPlaceW, inPlaceW), inPlaceW);
  EXPECT_EQ(std::u16string(inPlaceW), u"y");

  // The copy holds at most 1023 characters.
  std::string longName(3000, 'n');
  char destination[NAME_BUFFER_SIZE + 8];
  memset(destination, '#', sizeof(destination));
  EXPECT_EQ(SanitizePath(longName.c_str(), destination), destination);
  EXPECT_EQ(strlen(destination), NAME_BUFFER_SIZE - 1);
  EXPECT_EQ(destination[NAME_BUFFER_SIZE], '#');

  // Cutting at 1023 would end the copy in "\..": the copy is cleaned again.
  std::string cutName = std::string(1020, 'a') + "\\..x\\more";
  char cutDestination[NAME_BUFFER_SIZE];
  SanitizePath(cutName.c_str(), cutDestination);
  EXPECT_TRUE(StaysInside(cutDestination)) << cutDestination;
  std::u16string cutWide = Widen(cutName);
  WideChar cutWideDestination[NAME_BUFFER_SIZE];
  SanitizePathW(cutWide.c_str(), cutWideDestination);
  EXPECT_TRUE(StaysInside(cutWideDestination));

  std::string manyParents;
  for (int i = 0; i < 2000; i++) manyParents += "../";
  manyParents += "x";
  EXPECT_EQ(Sanitized(manyParents), "x");
}

}  // namespace
