#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/charset.h"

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
  // Holds for the built-in table and for a Windows system with code page 1252.
  EXPECT_EQ(ToWide("\x80\x8A\x9F"), u"\u20AC\u0160\u0178");
  char back[16];
  ASSERT_TRUE(WideToAnsi(u"\u20AC\u2122", back, sizeof(back)));
  EXPECT_STREQ(back, "\x80\x99");
}

TEST(AnsiWide, UnmappableBecomesDefaultChar) {
  char back[16];
  ASSERT_TRUE(WideToAnsi(u"a\u4E2Db", back, sizeof(back)));
  EXPECT_STREQ(back, "a?b");
}

TEST(AnsiWide, ShortDestinationIsCutAndTerminated) {
  WideChar wide[4];
  EXPECT_FALSE(AnsiToWide("abcdef", wide, 4));
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char narrow[3];
  EXPECT_FALSE(WideToAnsi(u"abcdef", narrow, 3));
  EXPECT_EQ(narrow[2], 0);
  EXPECT_FALSE(AnsiToWide("a", wide, 0));
}

}  // namespace
