#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/charset.h"
#include "platform_dbcs_fixture.h"

// Expectations hold for the built-in tables and for a Windows system whose
// ANSI and OEM code pages are 1252 and 437; the few that rest on the built-in
// tables alone are marked.

namespace {

std::u16string ToWide(const char* text) {
  WideChar buffer[1024];
  EXPECT_TRUE(AnsiToWide(text, buffer, 1024));
  return std::u16string(buffer);
}

TEST(AnsiWide, AsciiAndLatin1RoundTrip) {
  EXPECT_EQ(ToWide("abc"), u"abc");
  EXPECT_EQ(ToWide(""), u"");
  EXPECT_EQ(ToWide("caf\xE9"), u"caf\u00E9");
  char back[16];
  ASSERT_TRUE(WideToAnsi(u"caf\u00E9", back, sizeof(back)));
  EXPECT_STREQ(back, "caf\xE9");
}

TEST(AnsiWide, Windows1252HighBlock) {
  EXPECT_EQ(ToWide("\x80\x8A\x9F"), u"\u20AC\u0160\u0178");
  char back[16];
  ASSERT_TRUE(WideToAnsi(u"\u20AC\u2122", back, sizeof(back)));
  EXPECT_STREQ(back, "\x80\x99");
}

TEST(AnsiWide, EveryByteSurvivesARoundTrip) {
  // Including the five bytes 1252 leaves undefined.
  for (int c = 1; c < 256; c++) {
    char text[2] = {char(c), 0};
    WideChar wide[2];
    ASSERT_TRUE(AnsiToWide(text, wide, 2));
    char back[4];
    ASSERT_TRUE(WideToAnsi(wide, back, sizeof(back)));
    EXPECT_EQ(std::string(back), std::string(text)) << c;
  }
}

TEST(AnsiWide, UnmappableBecomesDefaultChar) {
  char back[16];
  ASSERT_TRUE(WideToAnsi(u"a\u4E2Db", back, sizeof(back)));
  EXPECT_STREQ(back, "a?b");
#ifndef _WIN32
  // A surrogate pair is one character: one default character.
  ASSERT_TRUE(WideToAnsi(std::u16string{u'x', 0xD83D, 0xDE00, u'y'}.c_str(), back, sizeof(back)));
  EXPECT_STREQ(back, "x?y");
#endif
}

TEST(AnsiWide, ShortDestinationIsCutAndTerminated) {
  WideChar wide[4];
  EXPECT_FALSE(AnsiToWide("abcdef", wide, 4));
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char narrow[3];
  EXPECT_FALSE(WideToAnsi(u"abcdef", narrow, 3));
  EXPECT_EQ(narrow[2], 0);
  wide[0] = u'#';
  EXPECT_FALSE(AnsiToWide("a", wide, 0));
  EXPECT_EQ(wide[0], u'#');
  // The "no limit" size callers pass with 1024-character destinations.
  WideChar big[1024];
  EXPECT_TRUE(AnsiToWide("name", big, 0x1000000));
  EXPECT_EQ(std::u16string(big), u"name");
}

TEST(OemAnsi, ConversionsBothWays) {
  char out[16];
  OemToAnsi("a\x82\x90\x81", out);  // é É ü in code page 437
  EXPECT_STREQ(out, "a\xE9\xC9\xFC");
  AnsiToOem("a\xE9\xC9\xFC", out);
  EXPECT_STREQ(out, "a\x82\x90\x81");

  char inPlace[] = "x\x82y";
  OemToAnsi(inPlace, inPlace);
  EXPECT_STREQ(inPlace, "x\xE9y");

  // The conversion keeps the length, whatever a byte maps to.
  char all[256];
  for (int c = 1; c < 256; c++) all[c - 1] = char(c);
  all[255] = 0;
  OemToAnsi(all, all);
  EXPECT_EQ(strlen(all), 255u);
  AnsiToOem(all, all);
  EXPECT_EQ(strlen(all), 255u);
#ifndef _WIN32
  // Without a 1252 form a character becomes '?': box drawing, Greek.
  OemToAnsi("\xC4\xE0", out);
  EXPECT_STREQ(out, "??");
#endif
}

TEST(OemAnsi, TempBufferIsSharedAndBounded) {
  const char* first = OemToAnsiTemp("\x82t\x82");
  EXPECT_STREQ(first, "\xE9t\xE9");
  const char* second = OemToAnsiTemp("x");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "x");
  std::string longText(3000, 'o');
  EXPECT_EQ(strlen(OemToAnsiTemp(longText.c_str())), 1023u);
}

TEST(CompareNoCase, EqualForCapitalsAndOrdered) {
  EXPECT_EQ(CompareNoCase("ReadMe.TXT", "README.txt"), 0);
  EXPECT_EQ(CompareNoCase("caf\xE9", "CAF\xC9"), 0);  // é / É
  EXPECT_EQ(CompareNoCase("\xFF", "\x9F"), 0);        // ÿ / Ÿ
  EXPECT_EQ(CompareNoCase("\x9A\x9C\x9E", "\x8A\x8C\x8E"), 0);  // š œ ž
  EXPECT_EQ(CompareNoCase("", ""), 0);
  EXPECT_EQ(CompareNoCase("a", "b"), -1);
  EXPECT_EQ(CompareNoCase("B", "a"), 1);
  EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
  EXPECT_EQ(CompareNoCase("abc", "ab"), 1);
  EXPECT_NE(CompareNoCase("a", "\xE1"), 0);

  EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 4), -1);
  EXPECT_EQ(CompareNoCaseN("ab", "AB", 1000), 0);  // stops at the terminators
  EXPECT_NE(CompareNoCaseN("ab", "abc", 3), 0);
  EXPECT_EQ(CompareNoCaseN("x", "y", 0), 0);
}

TEST(UpperChar, Table) {
  EXPECT_EQ(UpperChar('i'), 'I');
  EXPECT_EQ(UpperChar('a'), 'A');
  EXPECT_EQ(UpperChar('z'), 'Z');
  EXPECT_EQ(UpperChar('1'), '1');
  EXPECT_EQ(UpperChar(':'), ':');
  EXPECT_EQ(UpperCharOem('\x82'), '\x90');  // é -> É, both in code page 437
  EXPECT_EQ(UpperCharOem('\x87'), '\x80');  // ç -> Ç
  EXPECT_EQ(UpperCharAnsi('q'), 'Q');
  EXPECT_EQ(UpperCharAnsi('\xE9'), '\xC9');
  EXPECT_EQ(UpperCharAnsi('\xFF'), '\x9F');
  EXPECT_EQ(UpperCharAnsi('\xF7'), '\xF7');  // division sign
  EXPECT_EQ(UpperCharAnsi('\xDF'), '\xDF');  // ß has no single capital
  EXPECT_EQ(UpperCharAnsi(0), 0);
}

TEST(Dbcs, HostTableFromInit) {
  DbcsInfo saved = DbcsTable;
  InitDbcs();
#ifndef _WIN32
  EXPECT_FALSE(DbcsTable.MultiByteCodePage);
#endif
  if (!DbcsTable.MultiByteCodePage) {
    // Single-byte code page: every step is one byte.
    const char* text = "\x95\x5C";
    EXPECT_EQ(NextChar(text), text + 1);
    EXPECT_EQ(FindCharDbcs(text, '\\'), text + 1);
  }
  DbcsTable = saved;
}

using DbcsStep = DoubleByteCodePage;

TEST_F(DbcsStep, NextCharTakesLeadAndTrailTogether) {
  const char* pair = "\x95\x5Cz";  // a character whose trail byte is '\'
  EXPECT_EQ(NextChar(pair), pair + 2);
  const char* cut = "\x95";  // lead byte just before the terminator
  EXPECT_EQ(NextChar(cut), cut + 1);
  const char* ascii = "ab";
  EXPECT_EQ(NextChar(ascii), ascii + 1);
}

TEST_F(DbcsStep, FindSkipsTrailBytes) {
  const char* name = "\x95\x5C" "a\\b\x83\x5C";
  EXPECT_EQ(FindCharDbcs(name, '\\'), name + 3);
  EXPECT_EQ(FindLastCharDbcs(name, '\\'), name + 3);
  EXPECT_EQ(FindLastCharDbcs("\x95\x5C", '\\'), nullptr);
  EXPECT_EQ(FindCharDbcs("\x95\x5C", '\\'), nullptr);
  const char* cut = "a\x95";
  EXPECT_EQ(FindCharDbcs(cut, '\x95'), cut + 1);  // a lone lead byte is a character
  EXPECT_EQ(FindCharDbcs(cut, 0), nullptr);
  EXPECT_EQ(FindLastCharDbcs(cut, 0), nullptr);
}

}  // namespace

#ifndef _WIN32
namespace {

std::u16string NameWide(const std::string& text) {
  WideChar wide[NAME_BUFFER_SIZE];
  EXPECT_TRUE(NameTextToWide(text.c_str(), wide, NAME_BUFFER_SIZE));
  return std::u16string(reinterpret_cast<const char16_t*>(wide));
}

std::string NameText(const std::u16string& wide) {
  char text[3 * NAME_BUFFER_SIZE + 1];
  EXPECT_TRUE(WideToNameText(reinterpret_cast<const WideChar*>(wide.c_str()), text, sizeof(text)));
  return text;
}

}  // namespace

// POSIX names are bytes: UTF-8 decodes as itself, anything else (and the
// backslash, which separates in the engine's names) becomes units of its
// own that give the bytes back, and no two byte strings share a wide form.
TEST(NameText, PosixBytesSurviveTheWideForm) {
  struct Case {
    const char* What;
    std::string Text;
    std::u16string Wide;
  } cases[] = {
      {"ascii", "plain.txt", u"plain.txt"},
      {"utf-8", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", u"caf\u00E9 \u65E5 \U0001F600"},
      {"latin-1 byte", "caf\xE9.txt", u"caf\xDCE9.txt"},
      {"backslash", "a\\b", u"a\xDC5C" u"b"},
      {"cut sequence", "x\xC3", u"x\xDCC3"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"encoded surrogate", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"stray continuation", "\x80\xBF", u"\xDC80\xDCBF"},
      {"U+FFFD itself", "\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(NameWide(c.Text), c.Wide);
    EXPECT_EQ(NameText(c.Wide), c.Text);
  }
  // Every byte alone and beside each other one comes back.
  for (int a = 1; a < 256; a++)
    for (int b : {0x41, 0x5C, 0x80, 0xA9, 0xC3, 0xE6, 0xFF}) {
      std::string text = {char(a), char(b), char(a)};
      ASSERT_EQ(NameText(NameWide(text)), text) << a << " " << b;
    }
  // The engine's own separators both go to the system as '/'; units of
  // other lone surrogates (no name read from the disk gives them) as U+FFFD.
  EXPECT_EQ(NameText(u"dir\\sub/x"), "dir/sub/x");
  EXPECT_EQ(NameText(u"a\xD800" u"b\xDC10"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Bounds: a result that does not fit says so.
  WideChar small[3];
  EXPECT_FALSE(NameTextToWide("abc", small, 3));
  char tiny[3];
  EXPECT_FALSE(WideToNameText(reinterpret_cast<const WideChar*>(u"\xDCE9\xDCE9\xDCE9"), tiny, 3));
}
#endif
