#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive/name_decoder.h"
#include "pack/name_encoder.h"
#include "platform/charset.h"

namespace {

std::u16string Decode(const std::string& narrow, const std::vector<uint8_t>& encoded,
                      size_t capacity = NAME_BUFFER_SIZE) {
  std::vector<WideChar> out(capacity + 1, 0xEEEE);
  NameDecoder decoder;
  decoder.Decode(reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size(), encoded.data(),
                 encoded.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], 0xEEEE) << "wrote past the capacity";
  return std::u16string(out.data());
}

TEST(NameDecoder, ItemKinds) {
  struct Case {
    const char* What;
    std::string Narrow;
    std::vector<uint8_t> Encoded;
    std::u16string Expected;
  } cases[] = {
      {"high byte applied to one byte", "", {0x04, 0x40, 0x10}, u"\u0410"},
      {"low byte alone", "", {0x04, 0x00, 0x41}, u"A"},
      {"whole unit", "", {0x00, 0x80, 0x34, 0x12}, u"\u1234"},
      {"narrow run", "abcd", {0x00, 0xC0, 0x02}, u"abcd"},
      {"narrow run with correction",
       "\x80\x81\x82",
       {0x04, 0xC0, 0x81, 0x90},
       u"\u0410\u0411\u0412"},
      {"four items per flag byte, then a new one",
       "",
       {0x00, 0x00, 'a', 'b', 'c', 'd', 0x40, 0x05},
       u"abcd\u0005"},
      {"item cut off by the end of the input", "", {0x00, 0x80, 0x34}, u""},
      {"correction byte missing", "xy", {0x00, 0x30, 'a', 0x80}, u"a"},
      {"run past the narrow name reads zeros", "a", {0x00, 0xC0, 0x01}, std::u16string(u"a")},
      {"empty input", "", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Decode(c.Narrow, c.Encoded), c.Expected);
  }
}

TEST(NameDecoder, StopsAtTheCapacity) {
  // A run of 129 narrow bytes into room for 4 units and the terminator.
  std::string narrow(200, 'x');
  EXPECT_EQ(Decode(narrow, {0x00, 0xC0, 0x7F}, 5), u"xxxx");
  EXPECT_EQ(Decode("", {0x00, 0x00, 'a', 'b', 'c'}, 3), u"ab");
}

// Random names of several scripts, each with a narrow name that matches it
// to a different degree, survive the encoder and the decoder.
TEST(NameEncoder, RoundTripsThroughTheDecoder) {
  std::mt19937 random(12345);
  const std::vector<std::pair<WideChar, WideChar>> scripts = {
      {0x20, 0x7E},     {0xA0, 0xFF},     {0x0400, 0x04FF}, {0x0370, 0x03FF},
      {0x4E00, 0x4FFF}, {0x3040, 0x30FF}, {0x0590, 0x05FF}, {0xAC00, 0xAD00},
  };
  for (int round = 0; round < 2000; round++) {
    size_t length = 1 + random() % 60;
    std::u16string wide;
    for (size_t i = 0; i < length; i++) {
      // Mostly one script per name, with some units from elsewhere.
      const auto& range = scripts[(random() % 4 == 0 ? random() : round) % scripts.size()];
      wide.push_back(WideChar(range.first + random() % (range.second - range.first + 1)));
    }
    char narrow[NAME_BUFFER_SIZE];
    switch (round % 3) {
      case 0:  // what the writer stores: the name in the OEM code page
        WideToAnsi(reinterpret_cast<const WideChar*>(wide.c_str()), narrow, sizeof(narrow));
        AnsiToOem(narrow, narrow);
        break;
      case 1:  // bytes that are the low bytes of the units
        for (size_t i = 0; i < length; i++) narrow[i] = char(wide[i] & 0xFF ? wide[i] & 0xFF : 1);
        narrow[length] = 0;
        break;
      default:  // unrelated bytes, possibly shorter
        for (size_t i = 0; i < length / 2; i++) narrow[i] = char(1 + random() % 255);
        narrow[length / 2] = 0;
        break;
    }
    ByteBuffer encoded;
    EncodeWideName(narrow, reinterpret_cast<const WideChar*>(wide.c_str()), encoded);
    std::vector<uint8_t> bytes(encoded.Items, encoded.Items + encoded.Size);
    ASSERT_EQ(Decode(narrow, bytes), wide) << "round " << round;
  }
}

// The encoder takes what the narrow name offers: a Cyrillic name whose
// narrow form is its code page bytes costs little more than the narrow name.
TEST(NameEncoder, UsesNarrowRuns) {
  std::u16string wide = u"\u041F\u0440\u0438\u0432\u0435\u0442.txt";
  std::string narrow;
  for (WideChar c : wide) narrow.push_back(char(c < 0x100 ? c : (c - 0x0410 + 0xC0)));
  ByteBuffer encoded;
  EncodeWideName(narrow.c_str(), reinterpret_cast<const WideChar*>(wide.c_str()), encoded);
  EXPECT_LE(encoded.Size, 8);
  std::vector<uint8_t> bytes(encoded.Items, encoded.Items + encoded.Size);
  EXPECT_EQ(Decode(narrow, bytes), wide);
}

}  // namespace
