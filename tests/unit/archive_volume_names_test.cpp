/*
 * Checks how the name of the next volume is made from the current one: under the old numbering the
 * extension becomes a counter such as .k00, and under the new numbering a number in the name
 * counts up. It also checks where VolumeNumberPart finds that number. Advance runs every ASCII
 * case through both the ANSI and the wide function and fails when they differ. Cases with
 * non-ASCII names go through the wide function alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/volumes.h"
#include "platform/strings.h"

namespace {

// Copies the name into a fixed buffer of NAME_BUFFER_SIZE wide characters, truncating when longer,
// advances it in place and returns the text up to its terminator.
std::u16string AdvanceW(const std::u16string& name, bool oldNumbering) {
  WideChar buffer[NAME_BUFFER_SIZE];
  CopyTruncatedW(buffer, name.c_str(), NAME_BUFFER_SIZE);
  AdvanceVolumeNameW(buffer, oldNumbering);
  return buffer;
}

// The ASCII cases are checked in both forms: the wide twin of a name must
// advance exactly as the ANSI name does.
std::string Advance(const std::string& name, bool oldNumbering) {
  char buffer[NAME_BUFFER_SIZE];
  snprintf(buffer, sizeof(buffer), "%s", name.c_str());
  AdvanceVolumeName(buffer, oldNumbering);
  // Widening char by char keeps the text only for ASCII names, which is why the non-ASCII cases
  // call AdvanceW directly.
  std::u16string wide = AdvanceW(std::u16string(name.begin(), name.end()), oldNumbering);
  EXPECT_EQ(wide, std::u16string(buffer, buffer + strlen(buffer))) << name;
  return buffer;
}

// Among the cases, .k99 goes to .l00 and .999 to .A00 once the two digits overflow. The extensions
// .exe, .kiv and .SFX become .k00, while .tar and .x keep their first letter. A dot in a folder
// name is never taken for the extension.
TEST(VolumeNames, OldNumbering) {
  struct Case {
    const char* Name;
    const char* Next;
  } cases[] = {
      {"setup.exe", "setup.k00"},     {"setup.kiv", "setup.k00"},
      {"setup.k00", "setup.k01"},     {"setup.k09", "setup.k10"},
      {"setup.k99", "setup.l00"},     {"setup.999", "setup.A00"},
      {"setup", "setup.k00"},         {"setup.", "setup.k00"},
      {"SETUP.SFX", "SETUP.k00"},     {"dir.v1\\setup", "dir.v1\\setup.k00"},
      {"a/b.c/arc.x", "a/b.c/arc.x00"}, {"arc.tar", "arc.t00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Advance(c.Name, true), c.Next) << c.Name;
}

// The number carries and may grow a digit (part99 to part100, 9.kiv to 10.kiv). A first volume's
// .exe becomes .kiv, in part1of3 only the 1 counts up, and digits in a folder name stay.
TEST(VolumeNames, NewNumbering) {
  struct Case {
    const char* Name;
    const char* Next;
  } cases[] = {
      {"setup.part01.exe", "setup.part02.kiv"},
      {"setup.part99.kiv", "setup.part100.kiv"},
      {"a.part1.kiv", "a.part2.kiv"},
      {"a.part9.kiv", "a.part10.kiv"},
      {"x.part1of3.kiv", "x.part2of3.kiv"},
      {"vol5.kiv", "vol6.kiv"},
      {"2019\\a.part9.kiv", "2019\\a.part10.kiv"},
      {"9.kiv", "10.kiv"},
  };
  for (const Case& c : cases) EXPECT_EQ(Advance(c.Name, false), c.Next) << c.Name;
}

// Position is the offset of the character VolumeNumberPart points at, the last digit of the
// number: 7 in a.part12.kiv (the 2), 6 in x.part1of3.kiv. With no number it is the start of the
// name, also for the empty name.
TEST(VolumeNames, NumberPart) {
  struct Case {
    const char* Name;
    size_t Position;
  } cases[] = {
      {"a.part12.kiv", 7},
      {"x.part1of3.kiv", 6},
      {"x1of3.kiv", 4},  // no dot before the 1: the last number counts
      {"a.kiv", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(size_t(VolumeNumberPart(c.Name) - c.Name), c.Position) << c.Name;
}

// Wide names with folders and names that no ANSI code page of the West can
// express: the next name keeps them, in both numberings.
TEST(VolumeNames, WideNamesBeyondTheAnsiCodePage) {
  // These names cannot pass through the char buffer of Advance, so they test the wide function
  // alone, including folder names that hold a dot and a digit.
  struct Case {
    const char16_t* Name;
    bool OldNumbering;
    const char16_t* Next;
  } cases[] = {
      {u"C:\\\u0395\u03bb\u03bb\u03ac\u03b4\u03b1\\\u65e5\u672c.part1.exe", false,
       u"C:\\\u0395\u03bb\u03bb\u03ac\u03b4\u03b1\\\u65e5\u672c.part2.kiv"},
      {u"\u041f\u0430\u043f\u043a\u0430/set.part09.kiv", false,
       u"\u041f\u0430\u043f\u043a\u0430/set.part10.kiv"},
      {u"\u0418\u0433\u0440\u0430.v2/\u0418\u0433\u0440\u0430.part1of3.kiv", false,
       u"\u0418\u0433\u0440\u0430.v2/\u0418\u0433\u0440\u0430.part2of3.kiv"},
      {u"\u65e5\u672c\\setup.exe", true, u"\u65e5\u672c\\setup.k00"},
      {u"\u65e5\u672c\\\u30bb\u30c3\u30c8.k09", true, u"\u65e5\u672c\\\u30bb\u30c3\u30c8.k10"},
      {u"\u0395\u03bb.1\\\u03c3\u03b5\u03c4", true, u"\u0395\u03bb.1\\\u03c3\u03b5\u03c4.k00"},
      {u"\u65e5.k99", true, u"\u65e5.l00"},
      {u"\u65e5.SFX", true, u"\u65e5.k00"},
  };
  for (const Case& c : cases) {
    std::u16string name(c.Name);
    // The failure message names the case by its index in the table.
    EXPECT_TRUE(AdvanceW(name, c.OldNumbering) == c.Next)
        << "case " << &c - cases << " old=" << c.OldNumbering;
  }
  // Offsets count WideChar units; each of the two Japanese characters is one unit, so the 1 after
  // .part sits at 7.
  const char16_t* numbered = u"\u65e5\u672c.part1of3.kiv";
  EXPECT_EQ(VolumeNumberPartW(reinterpret_cast<const WideChar*>(numbered)) -
                reinterpret_cast<const WideChar*>(numbered),
            7);
}

// Names at the end of the buffer stay within it.
TEST(VolumeNames, LongNamesStayInTheBuffer) {
  // Each name fills the buffer up to the terminator, so tails that would lengthen it (an added
  // .k00, .part9 to .part10) have no room. Only the bound is checked, not the resulting text.
  for (const char* tail : {"", ".exe", ".part9", ".part9.kiv", ".k99"}) {
    std::string name(NAME_BUFFER_SIZE - 1 - strlen(tail), 'n');
    name += tail;
    for (bool old : {true, false}) {
      std::string next = Advance(name, old);
      EXPECT_LE(next.size(), NAME_BUFFER_SIZE - 1) << tail << " old=" << old;
      std::u16string wide = AdvanceW(std::u16string(name.begin(), name.end()), old);
      EXPECT_LE(wide.size(), NAME_BUFFER_SIZE - 1) << tail << " old=" << old;
    }
  }
}

}  // namespace
