#include <gtest/gtest.h>

#include <string>

#include "archive/volumes.h"
#include "platform/strings.h"

namespace {

std::string Advance(const std::string& name, bool oldNumbering) {
  char buffer[NAME_BUFFER_SIZE];
  snprintf(buffer, sizeof(buffer), "%s", name.c_str());
  AdvanceVolumeName(buffer, oldNumbering);
  return buffer;
}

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

// Names at the end of the buffer stay within it.
TEST(VolumeNames, LongNamesStayInTheBuffer) {
  for (const char* tail : {"", ".exe", ".part9", ".part9.kiv", ".k99"}) {
    std::string name(NAME_BUFFER_SIZE - 1 - strlen(tail), 'n');
    name += tail;
    for (bool old : {true, false}) {
      std::string next = Advance(name, old);
      EXPECT_LE(next.size(), NAME_BUFFER_SIZE - 1) << tail << " old=" << old;
    }
  }
}

}  // namespace
