/*
 * Checks the wildcard matcher and the path-aware name matcher against tables of expected answers.
 * It then checks MatchWildcard against Reference, a plain recursive walk over the same rules, for
 * every short mask and name built from small alphabets. Further cases use very long masks and
 * names, including many stars on a thousand-character name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/charset.h"
#include "platform/match.h"

namespace {

// One table row: a mask, a name, and whether the matcher must accept the pair.
struct MatchCase {
  const char* Mask;
  const char* Name;
  bool Result;
};

TEST(MatchWildcard, Table) {
  // Rows show that a mask dot may match the end of the name, so "abc." and "abc.*" take "abc";
  // that letters compare case-insensitively; and that a second star never matches an empty rest,
  // so "a**" refuses "a".
  const MatchCase cases[] = {
      {"*.txt", "a.b.txt", true},  {"*.", "readme", true},     {"*.", "a.txt", false},
      {"*.*", "readme", true},     {"?", "", false},           {"a?c", "ABC", true},
      {"abc.", "abc", true},       {"abc.*", "abc", true},     {"abc.txt", "abc", false},
      {"a*", "a", true},           {"a**", "a", false},        {"*", "", true},
      {"", "", true},              {"", "a", false},           {"a", "", false},
      {"*.txt", "A.TXT", true},    {"*.txt", "atxt", false},   {"*.txt", "a.txt.bak", false},
      {"*.t?t", "a.b.txt", true},  {"*.", "a.", true},         {"*.", "a.b.", false},
      {"*?", "", false},           {"*?", "a", true},          {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},  {"*b*", "abc", true},       {"*.TXT", "x.txt", true},
      {"*.tx", "a.txt", false},    {"a.b", "A.B", true},       {"caf\xE9", "CAF\xC9", true},
      {"*\\*.txt", "d\\a.txt", true}, {"?*", "", false},       {"*.*", "", true},
      {"x*.", "xyz", true},        {"x*.", "x.y", false},      {"*..", "a", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchWildcard(c.Mask, c.Name), c.Result) << c.Mask << " / " << c.Name;
}

TEST(MatchName, Table) {
  // A mask with folders must match the name's leading folders, a plain mask such as "docs" also
  // takes anything inside that folder, and "*" refuses a last component starting with "__KIV_" in
  // either case.
  const MatchCase cases[] = {
      {"*", "a.txt", true},
      {"*", "dir\\sub\\x", true},
      {"*", "dir\\__KIV_temp", false},
      {"*", "__kiv_x", false},
      {"*", "__kiv_dir\\x", true},  // only the last component counts
      {"*.txt", "docs\\a.txt", true},
      {"docs\\*.txt", "docs\\sub\\a.txt", true},
      {"docs\\*.txt", "other\\a.txt", false},
      {"docs", "docs\\sub\\a.txt", true},
      {"doc", "docs\\a.txt", false},
      {"a.txt", "sub\\a.txt", false},
      {"a.txt", "a.TXT", true},
      {"DOCS\\A.TXT", "docs\\a.txt", true},
      {"docs\\", "docs\\a.txt", true},
      {"d*\\a.txt", "docs\\a.txt", true},
      {"d*\\a.txt", "docs\\b.txt", false},
      {"sub\\a.txt", "sub\\a.txt", true},
      {"sub\\a.txt", "sub\\b.txt", false},
      {"docs\\a.*", "docs\\a", true},
      {"docs/a.txt", "docs/a.txt", true},
      {"longer\\name", "lon", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchName(c.Mask, c.Name), c.Result) << c.Mask << " / " << c.Name;
}

TEST(MatchName, OverlongInputIsDefined) {
  std::string mask(3000, 'm');
  std::string name(3000, 'm');
  EXPECT_TRUE(MatchName(mask.c_str(), name.c_str()));
  std::string deepMask = std::string(1500, 'd') + "\\*";
  std::string deepName = std::string(1500, 'd') + "\\x";
  // Folder parts are held in 1024-byte buffers; the answer is defined.
  MatchName(deepMask.c_str(), deepName.c_str());
  EXPECT_TRUE(MatchName("*", ""));
}

// The plain recursive walk over the same rules, without the record of tries:
// the bounded matcher must give the same answer for every pair.
bool Reference(const char* mask, const char* name) {
  for (;;) {
    char m = UpperCharAnsi(*mask++);
    char n = UpperCharAnsi(*name);
    if (m == 0) return n == 0;
    if (m == '*') break;
    if (m == '?') {
      if (n == 0) return false;
      name++;
    } else if (m == n) {
      name++;
    } else if (!(m == '.' && n == 0)) {
      return false;
    }
  }
  // A trailing star takes any rest, the empty rest included.
  if (*mask == 0) return true;
  if (*mask == '.') {
    if (strcmp(mask, ".*") == 0) return true;
    const char* dot = strchr(name, '.');
    // A mask ending in "*." accepts a rest with no dot, or whose first dot ends it: "a." matches,
    // "a.b." does not.
    if (mask[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot != nullptr) {
      name = dot;
      // With a wildcard-free extension and no second dot, the extensions are compared directly:
      // "*.txt" on "a.txt" compares "txt" with "txt".
      if (strpbrk(mask, "*?") == nullptr && strchr(dot + 1, '.') == nullptr)
        return CompareNoCase(mask + 1, dot + 1) == 0;
    }
  }
  // Otherwise every later start of the rest is tried, but never the empty rest at the terminator,
  // so "*?" refuses the empty name.
  for (; *name != 0; name++)
    if (Reference(mask, name)) return true;
  return false;
}

std::string FromIndex(int index, int length, const char* alphabet, int letters) {
  std::string s;
  // Writes index in base letters, lowest digit first: index 7, length 2, five letters gives
  // alphabet[2] then alphabet[1], ".?" for the mask alphabet.
  for (int i = 0; i < length; i++, index /= letters) s.push_back(alphabet[index % letters]);
  return s;
}

TEST(MatchWildcard, SameAnswersAsThePlainWalk) {
  const char maskAlphabet[] = "*?.aB";
  const char nameAlphabet[] = "a.b";
  // Masks of length 0 to 5 over five letters number 1+5+25+125+625+3125 = 3906, within the 4000
  // slots.
  std::string masks[4000];
  int maskCount = 0;
  for (int length = 0, total = 1; length <= 5; length++, total *= 5)
    for (int i = 0; i < total; i++) masks[maskCount++] = FromIndex(i, length, maskAlphabet, 5);
  // Names of length 0 to 4 over three letters, 121 in all; mask 'B' against name 'b' exercises
  // case folding.
  for (int length = 0, total = 1; length <= 4; length++, total *= 3) {
    for (int i = 0; i < total; i++) {
      std::string name = FromIndex(i, length, nameAlphabet, 3);
      for (int m = 0; m < maskCount; m++)
        ASSERT_EQ(MatchWildcard(masks[m].c_str(), name.c_str()),
                  Reference(masks[m].c_str(), name.c_str()))
            << masks[m] << " / " << name;
    }
  }
}

TEST(MatchWildcard, ManyAsterisksOnLongNames) {
  // The plain walk tries these in exponential time; the answers are plain.
  std::string name(1000, 'a');
  EXPECT_FALSE(MatchWildcard("*a*a*a*a*a*a*a*a*b", name.c_str()));
  EXPECT_TRUE(MatchWildcard("*a*a*a*a*a*a*a*a*b", (name + "b").c_str()));
  std::string stars;
  for (int i = 0; i < 200; i++) stars += "*a";
  stars += "*c";
  EXPECT_FALSE(MatchWildcard(stars.c_str(), name.c_str()));
  EXPECT_TRUE(MatchWildcard(stars.c_str(), (name + "c").c_str()));
  // One 'a' short of the 200 the mask needs.
  EXPECT_FALSE(MatchWildcard(stars.c_str(), (std::string(199, 'a') + "c").c_str()));
  // A mask of only stars matches any non-empty name but not the empty one, because the last star
  // never takes an empty rest.
  std::string onlyStars(1023, '*');
  EXPECT_TRUE(MatchWildcard(onlyStars.c_str(), name.c_str()));
  EXPECT_FALSE(MatchWildcard(onlyStars.c_str(), ""));
}

}  // namespace
