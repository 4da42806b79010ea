// Makes the double-byte aware operations act as under a Shift-JIS-like ANSI
// code page (lead bytes 0x81-0x9F and 0xE0-0xFC), whatever the host's code
// page, and puts the previous table back afterwards.
#pragma once
#include <gtest/gtest.h>

#include "platform/charset.h"

class DoubleByteCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = DbcsTable;
    for (int c = 0; c < 256; c++)
      DbcsTable.LeadByte[c] = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    DbcsTable.MultiByteCodePage = true;
  }
  void TearDown() override { DbcsTable = Saved; }

  DbcsInfo Saved;
};
