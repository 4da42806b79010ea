/*
 * Unit tests pin down the platform string helpers and TextList. The helpers covered are
 * comparisons that return only 0 or -1, bounded and truncating copies of narrow and wide text,
 * decimal formatting and parsing, a printf-like formatter limited to FORMAT_BUFFER_SIZE,
 * conversions between wide text and little-endian bytes or UTF-8, and a store of strings with
 * optional wide forms. Many tests pre-fill their buffers with '#' or 0xEE, so a write past the
 * expected end shows up as a changed sentinel. The local helpers Format, Decode and Encode wrap
 * the varargs formatter and the two UTF-8 converters so that table-driven cases can call them.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/strings.h"
#include "platform/text_list.h"

namespace {

// Every mismatch gives -1 whichever side is greater, so a caller can only test the result for
// zero, never use it to sort.
TEST(StringPrimitives, EqualityGivesZeroOrMinusOne) {
  EXPECT_EQ(CompareText("abc", "abc"), 0);
  EXPECT_EQ(CompareText("abc", "abd"), -1);
  EXPECT_EQ(CompareText("abd", "abc"), -1);  // no ordering
  EXPECT_EQ(CompareText("ab", "abc"), -1);
  // The N variants compare at most n units: "abcX" and "abcY" first differ at index 3, so n=3
  // gives 0.
  EXPECT_EQ(CompareTextN("abcX", "abcY", 3), 0);
  EXPECT_EQ(CompareTextN("ab", "ab", 10), 0);  // stops at the common terminator
  EXPECT_EQ(CompareTextN("b", "a", 1), -1);
  // CompareBytes compares raw bytes and does not stop at a zero byte; a count of 0 compares
  // nothing and reports equal.
  EXPECT_EQ(CompareBytes("\x01\xFF", "\x01\x00", 2), -1);
  EXPECT_EQ(CompareBytes("\x01\x00", "\x01\xFF", 2), -1);
  EXPECT_EQ(CompareBytes("x", "y", 0), 0);
  EXPECT_EQ(CompareTextW(u"ab", u"ab"), 0);
  EXPECT_EQ(CompareTextW(u"ab", u"a"), -1);
  EXPECT_EQ(CompareTextW(u"a", u"ab"), -1);
  EXPECT_EQ(CompareTextNW(u"abX", u"abY", 2), 0);
  EXPECT_EQ(CompareTextNW(u"a", u"a", 5), 0);
  EXPECT_EQ(CompareTextNW(u"\xFFFF", u"\x0001", 1), -1);
}

// CopyBounded writes at most n units and stops right after the terminator. Unlike strncpy it does
// not zero-fill the rest of the room, which the '#' sentinels show.
TEST(StringPrimitives, BoundedCopiesNeverPad) {
  char narrow[6];
  memset(narrow, '#', sizeof(narrow));
  CopyBounded(narrow, "ab", 5);
  EXPECT_EQ(std::string(narrow, 6), std::string("ab\0###", 6));
  memset(narrow, '#', sizeof(narrow));
  CopyBounded(narrow, "abcdefgh", 4);  // fills n, no terminator
  EXPECT_EQ(std::string(narrow, 6), "abcd##");

  // The wide copy keeps the same rule. Copying "xy" with room 4 writes x, y, 0 and leaves the last
  // two units '#'.
  WideChar wide[5] = {u'#', u'#', u'#', u'#', u'#'};
  CopyBoundedW(wide, u"xy", 4);
  EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"xy\0##", 5));
  // Copying three units of "abcdef" overwrites the earlier terminator at index 2 with 'c' and
  // writes no new one, giving "abc##".
  CopyBoundedW(wide, u"abcdef", 3);
  EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"abc##", 5));
}

// The cases straddle the 16-bit and 32-bit boundaries (65535/65536, 4294967295/4294967296), where
// a value held in a narrower type would come out wrong.
TEST(StringPrimitives, FormatDecimal64) {
  struct Case {
    uint64_t Value;
    const char* Text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {65535, "65535"},
      {65536, "65536"},
      {4294967295u, "4294967295"},
      {4294967296ull, "4294967296"},
      {5000000000ull, "5000000000"},
      {1000000000000000000ull, "1000000000000000000"},
      {~0ull, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    // 21 bytes hold the 20 digits of 18446744073709551615 plus the terminator.
    char out[21];
    FormatDecimal64(c.Value, out);
    EXPECT_STREQ(out, c.Text);
  }
}

// CopyTruncated counts n as the whole room, terminator included. n=4 copies "abc" and writes 0 at
// index 3, leaving index 4 as '#'. n=1 writes only the terminator.
TEST(StringPrimitives, CopyTruncatedAlwaysTerminates) {
  char out[5];
  memset(out, '#', sizeof(out));
  CopyTruncated(out, "abcdefgh", 4);
  EXPECT_EQ(std::string(out, 5), std::string("abc\0#", 5));
  CopyTruncated(out, "", 4);
  EXPECT_EQ(out[0], 0);
  out[0] = '#';
  CopyTruncated(out, "abc", 0);  // nothing at all
  EXPECT_EQ(out[0], '#');
  CopyTruncated(out, "abc", 1);
  EXPECT_EQ(out[0], 0);

  WideChar wide[4];
  CopyTruncatedW(wide, u"abcdef", 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
}

TEST(StringPrimitives, WideLengthCopyAppend) {
  WideChar buffer[16];
  EXPECT_EQ(LengthW(u""), 0u);
  EXPECT_EQ(LengthW(u"abc"), 3u);
  CopyW(buffer, u"ab");
  AppendW(buffer, u"cd");
  AppendW(buffer, u"");
  EXPECT_EQ(std::u16string(buffer), u"abcd");
}

// The terminator is never a match, so searching for 0 gives nullptr, unlike strchr. In "a/b/c" the
// slashes are at 1 and 3, and the last one is at text+3.
TEST(StringPrimitives, FindNeverFindsTheTerminator) {
  const char* text = "a/b/c";
  EXPECT_EQ(FindChar(text, '/'), text + 1);
  EXPECT_EQ(FindLastChar(text, '/'), text + 3);
  EXPECT_EQ(FindChar(text, 'x'), nullptr);
  EXPECT_EQ(FindChar(text, 0), nullptr);
  EXPECT_EQ(FindLastChar(text, 0), nullptr);
  // FindAnyOf returns the first position holding any character of the set: 'b' at index 2 comes
  // before 'c' at 4. An empty set matches nothing.
  EXPECT_EQ(FindAnyOf(text, "cb"), text + 2);
  EXPECT_EQ(FindAnyOf(text, ""), nullptr);

  const WideChar* wide = u"a/b/c";
  EXPECT_EQ(FindCharW(wide, u'/'), wide + 1);
  EXPECT_EQ(FindLastCharW(wide, u'/'), wide + 3);
  EXPECT_EQ(FindCharW(wide, 0), nullptr);
  EXPECT_EQ(FindLastCharW(wide, 0), nullptr);
  EXPECT_EQ(FindLastCharW(u"", u'a'), nullptr);
}

// ParseDecimal reads leading ASCII digits and stops at any other character, so "12ab" gives 12 and
// a sign or leading space gives 0. The value grows in unsigned 32-bit arithmetic, so 4294967296
// wraps to 0 and 4294967297 to 1.
TEST(ParseDecimal, DigitsOnlyAndWrapsAround) {
  struct Case {
    const char* Text;
    int32_t Value;
  } cases[] = {
      {"12ab", 12},       {"-5", 0},          {" 7", 0},          {"", 0},
      {"0", 0},           {"007", 7},         {"2147483647", 2147483647},
      // One past the largest: unsigned wrap-around, never undefined.
      {"4294967296", 0},  {"4294967297", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.Text), c.Value) << c.Text;
    // Each byte is widened into one unit, so the wide parser is checked against the same table.
    std::u16string wide(c.Text, c.Text + strlen(c.Text));
    EXPECT_EQ(ParseDecimalW(wide.c_str()), c.Value) << c.Text;
  }
  // Long runs of digits are defined (the sanitizer build checks that too).
  std::string many(5000, '9');
  // Only that a 5000-digit run finishes is checked; its wrapped value is not.
  ParseDecimal(many.c_str());
  EXPECT_EQ(ParseDecimalW(u"\xFF11"), 0);  // a full-width digit is no digit
}

// The return value counts the characters stored, without the terminator. "%.*s" takes the
// precision 2 from the arguments, so only "ab" of "abcdef" is printed.
TEST(FormatString, ConversionsAndLength) {
  char buffer[FORMAT_BUFFER_SIZE];
  int n = FormatString(buffer, "%s=%d,%u,%c,%08x,%.*s", "k", -3, 4000000000u, 'Z', 0xBEEFu, 2,
                       "abcdef");
  EXPECT_STREQ(buffer, "k=-3,4000000000,Z,0000beef,ab");
  EXPECT_EQ(n, int(strlen(buffer)));
  EXPECT_EQ(FormatString(buffer, "%s", ""), 0);
  EXPECT_EQ(buffer[0], 0);
}

// Formats without the compiler's format checks, so that odd formats can be
// tried too.
std::string Format(const char* format, ...) {
  // Each call also checks the returned length against strlen, so every expectation below tests the
  // return value as well.
  char buffer[FORMAT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  int length = FormatStringV(buffer, format, args);
  va_end(args);
  EXPECT_EQ(size_t(length), strlen(buffer)) << format;
  return buffer;
}

// In "%5.3d" with -7, the precision pads the digits to "007", the sign makes "-007", and width 5
// right-aligns it as " -007". "%#X" of 171 gives "0XAB", with the prefix in the conversion's case.
TEST(FormatString, WsprintfRules) {
  EXPECT_EQ(Format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
  EXPECT_EQ(Format("%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647");
  EXPECT_EQ(Format("%i %u %u", -1, 0u, 0xFFFFFFFFu), "-1 0 4294967295");
  EXPECT_EQ(Format("%x %X %#x %#X %08X", 255u, 255u, 255u, 171u, 0xABCu), "ff FF 0xff 0XAB 00000ABC");
  EXPECT_EQ(Format("%.3d %.3x %5.3d", 7, 10u, -7), "007 00a  -007");
  EXPECT_EQ(Format("%c%3c%-3c|", 'A', 'B', 'C'), "A  BC  |");
  EXPECT_EQ(Format("%s|%.2s|%5.1s|%-4s|", "abc", "abc", "abc", "ab"), "abc|ab|    a|ab  |");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%*d|%-*d|%.*s|%.*s|", 4, 1, 3, 2, 2, "abc", 0, "abc"), "   1|2  |ab||");
  EXPECT_EQ(Format("%*d|", -3, 5), "5  |");  // a negative width aligns left
  EXPECT_EQ(Format("%ld %lu %lx %hd", 5L, 6UL, 15UL, 7), "5 6 f 7");
  EXPECT_EQ(Format("100%% %q done"), "100% q done");  // unknown: the character
  // A lone '%' at the end of the format prints nothing.
  EXPECT_EQ(Format("end%"), "end");
  EXPECT_EQ(Format(""), "");
  EXPECT_EQ(Format("%99999d", 1).size(), 1023u);  // a huge width is cut
}

// The buffer has 16 bytes to spare past FORMAT_BUFFER_SIZE, all '#', so an overrun would change
// buffer[FORMAT_BUFFER_SIZE]. The 3000-character argument forces the cut, and the returned length
// must still match what was stored.
TEST(FormatString, CutAt1024BytesWithTerminator) {
  char buffer[FORMAT_BUFFER_SIZE + 16];
  memset(buffer, '#', sizeof(buffer));
  std::string longText(3000, 'x');
  int n = FormatString(buffer, "%s%s", longText.c_str(), "tail");
  EXPECT_LE(n, 1023);
  EXPECT_EQ(size_t(n), strlen(buffer));
  EXPECT_EQ(buffer[FORMAT_BUFFER_SIZE], '#');  // nothing written past the buffer
}

// EmptyIfNull turns nullptr into an empty string and returns any other pointer unchanged.
// IsPrintableAscii accepts space through 0x7F, DEL included, rejects tabs and anything above 0x7F,
// and counts the empty string as printable.
TEST(StringPrimitives, EmptyIfNullAndPrintable) {
  EXPECT_EQ(EmptyIfNull(nullptr)[0], 0);
  const WideChar* w = u"x";
  EXPECT_EQ(EmptyIfNull(w), w);

  EXPECT_TRUE(IsPrintableAscii(""));
  EXPECT_TRUE(IsPrintableAscii(" ~\x7F"));
  EXPECT_FALSE(IsPrintableAscii("a\tb"));
  EXPECT_FALSE(IsPrintableAscii("caf\xE9"));
  EXPECT_TRUE(IsPrintableAsciiW(u" ~\x7F"));
  EXPECT_FALSE(IsPrintableAsciiW(u"\x1F"));
  EXPECT_FALSE(IsPrintableAsciiW(u"\x80"));
  EXPECT_FALSE(IsPrintableAsciiW(u"\x0141"));  // not cut to its low byte
}

// WideToRaw writes each unit as two bytes, low byte first, and stops after the first zero unit
// although the count allows five; bytes from offset 8 keep 0xEE. RawToWide reverses this with the
// same stopping rule.
TEST(RawWide, LittleEndianPairsStopAfterZero) {
  const WideChar wide[] = {0x0041, 0x20AC, 0xD83D, 0, 0x1234};
  uint8_t raw[12];
  memset(raw, 0xEE, sizeof(raw));
  WideToRaw(wide, raw, 5);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(raw, expected, sizeof(expected)), 0);

  WideChar back[5] = {9, 9, 9, 9, 9};
  RawToWide(raw, back, 5);
  EXPECT_EQ(back[0], 0x0041);
  EXPECT_EQ(back[1], 0x20AC);
  EXPECT_EQ(back[2], 0xD83D);
  EXPECT_EQ(back[3], 0);
  EXPECT_EQ(back[4], 9);  // nothing after the zero unit
}

// When the count runs out first, no terminator is added: two units fill bytes 0 to 3 and byte 4
// keeps 0xEE.
TEST(RawWide, CountLimitsWithoutTerminator) {
  uint8_t raw[6];
  memset(raw, 0xEE, sizeof(raw));
  WideToRaw(u"abc", raw, 2);
  EXPECT_EQ(raw[0], 'a');
  EXPECT_EQ(raw[2], 'b');
  EXPECT_EQ(raw[4], 0xEE);
}

// Decodes bytes with the given room and returns the units and the offset where
// decoding stopped.
std::u16string Decode(const char* bytes, size_t size = NAME_BUFFER_SIZE - 1,
                      size_t* stopped = nullptr) {
  // The room passed to Utf8ToWide counts the terminator (room 2 yields one unit), so the default
  // leaves one unit of out unused.
  WideChar out[NAME_BUFFER_SIZE];
  const char* end = Utf8ToWide(bytes, out, size);
  if (stopped != nullptr) *stopped = size_t(end - bytes);
  return std::u16string(out);
}

// A malformed sequence ends decoding at its first byte and keeps what came before. Valid four-byte
// forms become a surrogate pair.
TEST(Utf8ToWide, DecodingTable) {
  struct Case {
    const char* Bytes;
    std::u16string Units;
  } cases[] = {
      {"A\xC3\xA9", u"A\u00E9"},
      {"A\xC3" "A", u"A"},  // a missing continuation ends the text
      {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
      {"\xE2\x82\xAC!", u"\u20AC!"},
      {"\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},  // U+10FFFF
      {"a\xF4\x90\x80\x80z", u"a"},                          // above U+10FFFF ends
      {"a\x80z", u"a"},                                      // stray continuation
      {"a\xF8\x88\x80\x80\x80z", u"a"},                      // five-byte lead
      {"a\xFFz", u"a"},
      {"a\xE2\x82", u"a"},  // cut at the terminator
      {"a\xF0", u"a"},
      // Overlong forms and encoded surrogates are stored as decoded.
      {"\xC1\x81x", u"Ax"},
      {"\xED\xA0\x80", std::u16string{0xD800}},
      {"x\xC0\x80y", u"x"},  // an overlong zero ends the wide string
      {"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.Bytes), c.Units) << c.Bytes;
}

TEST(Utf8ToWide, RoomEndsBeforeTheCharacter) {
  EXPECT_EQ(Decode("AB", 2), u"A");
  size_t stopped = 0;
  // Two units of room left for one: the pair does not fit and is not split.
  EXPECT_EQ(Decode("ab\xF0\x9F\x98\x80", 4, &stopped), u"ab");
  // The returned pointer marks the first byte not decoded, here the lead byte of the four-byte
  // sequence at offset 2.
  EXPECT_EQ(stopped, 2u);
  EXPECT_EQ(Decode("ab\xF0\x9F\x98\x80", 5), (std::u16string{u'a', u'b', 0xD83D, 0xDE00}));
  EXPECT_EQ(Decode("abc", 1), u"");

  WideChar untouched[2] = {u'#', u'#'};
  const char* text = "abc";
  // With room 0 the input pointer itself comes back.
  EXPECT_EQ(Utf8ToWide(text, untouched, 0), text);
  EXPECT_EQ(untouched[0], u'#');  // size 0 writes nothing

  // 1023 units of room for a longer text: cut exactly there.
  std::string longText(2000, 'x');
  WideChar out[NAME_BUFFER_SIZE];
  Utf8ToWide(longText.c_str(), out, NAME_BUFFER_SIZE - 1);
  EXPECT_EQ(LengthW(out), NAME_BUFFER_SIZE - 2);
}

// WideToUtf8 reports whether the whole text fit. out is fixed at 64 bytes, so size must not exceed
// 64.
std::string Encode(const std::u16string& wide, size_t size = 64, bool* fit = nullptr) {
  char out[64];
  bool ok = WideToUtf8(wide.c_str(), out, size);
  if (fit != nullptr) *fit = ok;
  return std::string(out);
}

TEST(WideToUtf8, EncodesAndRoundTrips) {
  EXPECT_EQ(Encode(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Encode(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Encode(std::u16string{0x07FF, 0x0800, 0xFFFF}), "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");

  const std::u16string samples[] = {u"plain", u"\u00E9t\u00E9", u"\u65E5\u672C",
                                    std::u16string{0xDBFF, 0xDFFF, u'x'}};
  // Decoding what was encoded must give back the same units, including a surrogate pair followed
  // by 'x'.
  for (const std::u16string& s : samples) EXPECT_EQ(Decode(Encode(s).c_str()), s);
}

// A high surrogate with no low one after it, or a lone low surrogate, becomes U+FFFD, and encoding
// goes on with the next unit.
TEST(WideToUtf8, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(Encode(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Encode(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Encode(std::u16string{0xD83D}), "\xEF\xBF\xBD");  // high one at the end
}

// Encoding stops before any character whose bytes plus the terminator would not fit, and returns
// false. Size 0 writes nothing, not even a terminator.
TEST(WideToUtf8, NeverCutsACharacter) {
  bool fit = true;
  EXPECT_EQ(Encode(u"a\u20AC", 4, &fit), "a");  // 1 + 3 bytes need 5 with the terminator
  EXPECT_FALSE(fit);
  EXPECT_EQ(Encode(u"a\u20AC", 5, &fit), "a\xE2\x82\xAC");
  EXPECT_TRUE(fit);
  char untouched = '#';
  EXPECT_FALSE(WideToUtf8(u"a", &untouched, 0));
  EXPECT_EQ(untouched, '#');
}

// Append returns each narrow string's start offset, advancing by length plus one, so the offsets
// are 0, 2, 4 and 6. Next hands the strings out in order, with null where there is no wide form.
// At the end it returns false with text set to nullptr and keeps doing so until Rewind.
TEST(TextList, HandsOutStringsWithTheirWideForms) {
  TextList list;
  EXPECT_EQ(list.Append("a"), 0u);
  EXPECT_EQ(list.Append("b", u"B"), 2u);
  EXPECT_EQ(list.Append("c", u""), 4u);  // an empty wide form is no wide form
  EXPECT_EQ(list.Append("dd", u"DD"), 6u);
  EXPECT_EQ(list.StringCount, 4);

  const char* text;
  const WideChar* wide;
  const char* expectText[] = {"a", "b", "c", "dd"};
  const WideChar* expectWide[] = {nullptr, u"B", nullptr, u"DD"};
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(list.Next(&text, &wide));
    EXPECT_STREQ(text, expectText[i]);
    if (expectWide[i] == nullptr)
      EXPECT_EQ(wide, nullptr) << i;
    else
      EXPECT_EQ(std::u16string(wide), std::u16string(expectWide[i])) << i;
  }
  EXPECT_FALSE(list.Next(&text, &wide));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(list.Next(&text, &wide));  // stays at the end

  // Read copies into caller buffers instead and shares the position with the argument-free Read().
  // A missing wide form is written as an empty wide string, and a null wide buffer skips the wide
  // copy.
  list.Rewind();
  char buffer[NAME_BUFFER_SIZE];
  WideChar wideBuffer[NAME_BUFFER_SIZE];
  ASSERT_TRUE(list.Read(buffer, wideBuffer, NAME_BUFFER_SIZE));
  EXPECT_STREQ(buffer, "a");
  EXPECT_EQ(wideBuffer[0], 0);  // no wide form: the empty wide string
  ASSERT_TRUE(list.Read(buffer, wideBuffer, NAME_BUFFER_SIZE));
  EXPECT_EQ(std::u16string(wideBuffer), u"B");
  ASSERT_TRUE(list.Read(buffer, nullptr, NAME_BUFFER_SIZE));
  EXPECT_STREQ(buffer, "c");
  EXPECT_STREQ(list.Read(), "dd");
  EXPECT_EQ(list.Read(), nullptr);
  EXPECT_FALSE(list.Read(buffer, wideBuffer, NAME_BUFFER_SIZE));

  // Clear empties the count and the character data and resets the position, so the same list can
  // be filled again.
  list.Clear();
  EXPECT_EQ(list.StringCount, 0);
  EXPECT_EQ(list.CharData.Size, 0);
  EXPECT_EQ(list.Read(), nullptr);
  list.Append("again", u"AGAIN");
  EXPECT_TRUE(list.Next(&text, &wide));
  EXPECT_STREQ(text, "again");
  EXPECT_EQ(std::u16string(wide), u"AGAIN");
}

// 3000 strings force the storage to grow many times, and each must come back with its own wide
// form or null.
TEST(TextList, ManyStringsAndOverlongRead) {
  TextList list;
  for (int i = 0; i < 3000; i++) {
    std::string s = "name" + std::to_string(i);
    std::u16string w(s.begin(), s.end());
    list.Append(s.c_str(), i % 3 == 0 ? w.c_str() : nullptr);
  }
  const char* text;
  const WideChar* wide;
  for (int i = 0; i < 3000; i++) {
    ASSERT_TRUE(list.Next(&text, &wide));
    std::string s = "name" + std::to_string(i);
    ASSERT_EQ(text, s);
    ASSERT_EQ(wide != nullptr, i % 3 == 0) << i;
    if (wide != nullptr) {
      ASSERT_EQ(std::u16string(wide), std::u16string(s.begin(), s.end()));
    }
  }

  // A string longer than the room is cut and still terminated.
  TextList longList;
  std::string longText(2000, 'q');
  std::u16string longWide(2000, u'Q');
  longList.Append(longText.c_str(), longWide.c_str());
  char buffer[16];
  WideChar wideBuffer[16];
  // With room 16 both forms keep 15 units plus a terminator.
  ASSERT_TRUE(longList.Read(buffer, wideBuffer, 16));
  EXPECT_EQ(std::string(buffer), std::string(15, 'q'));
  EXPECT_EQ(std::u16string(wideBuffer), std::u16string(15, u'Q'));
}

TEST(TextList, AppendingAStringOfTheListItself) {
  TextList list;
  list.Append("first", u"FIRST");
  const char* text;
  const WideChar* wide;
  ASSERT_TRUE(list.Next(&text, &wide));
  // Growing the arrays may move them; the copy must still be right.
  for (int i = 0; i < 200; i++) {
    list.Rewind();
    ASSERT_TRUE(list.Next(&text, &wide));
    list.Append(text, wide);
  }
  list.Rewind();
  int count = 0;
  while (list.Next(&text, &wide)) {
    ASSERT_STREQ(text, "first");
    ASSERT_EQ(std::u16string(wide), u"FIRST");
    count++;
  }
  // The first string plus 200 appended copies gives 201 entries.
  EXPECT_EQ(count, 201);
}

}  // namespace
