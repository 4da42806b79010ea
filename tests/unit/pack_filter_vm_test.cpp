#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crypt/crc32.h"
#include "pack/vm_assembler.h"
#include "unpack/bit_reader.h"

namespace {

// Every number form must come back through the decoder's reader, at the
// bit count the writer claims, also when the number starts mid-byte.
TEST(PackFilterVm, NumbersReadBackInEveryForm) {
  const uint32_t values[] = {0,      1,      15,         16,         0x13,       0xFF,       0x100,      0xFFFF,
                             0x10000, 0x3C000, 0x7FFFFFFF, 0xFFFFFF00, 0xFFFFFF03, 0xFFFFFFFF, 0xFFFFFEFF, 0x80000000};
  for (int lead = 0; lead < 8; lead++) {
    ByteBuffer out;
    BitWriter bits;
    bits.Put(out, 0, lead);
    for (uint32_t v : values) PutVmNumber(bits, out, v);
    bits.Finish(out);
    out.Add(16);  // the reader loads a word past the last field
    BitReader reader;
    reader.Start(out.Items, 0, 0);
    reader.TakeBits(lead == 0 ? 1 : lead);
    if (lead == 0) reader.Start(out.Items, 0, 0);
    for (uint32_t v : values) {
      uint32_t before = reader.Consumed();
      EXPECT_EQ(reader.ReadNumber(), v) << "lead " << lead;
      EXPECT_EQ(int(reader.Consumed() - before), VmNumberBits(v)) << std::hex << v;
    }
  }
}

// The short jump forms cover -128..127 around the instruction; others are
// absolute. Each value must map back to the target by the decoder's rule.
TEST(PackFilterVm, JumpValuesResolveToTheirTargets) {
  auto resolve = [](int i, uint32_t d) -> int {
    int32_t v = int32_t(d);
    if (v >= 256) return v - 256;
    if (v >= 136) return i + v - 264;
    if (v >= 16) return i + v - 8;
    if (v >= 8) return i + v - 16;
    return i + v;
  };
  for (int i : {0, 3, 40, 200, 1000})
    for (int t = 0; t < 1300; t++) EXPECT_EQ(resolve(i, VmJumpValue(i, t)), t) << i << " -> " << t;
}

TEST(PackFilterVm, StandardCodesHaveTheRecognisedLengthCrcAndCheckByte) {
  for (StandardFilter type : {FILTER_E8, FILTER_E8E9, FILTER_DELTA, FILTER_RGB, FILTER_AUDIO}) {
    ByteBuffer code;
    ASSERT_TRUE(StandardFilterByteCode(type, code)) << int(type);
    const StandardFilterCode* id = FindStandardFilter(type);
    ASSERT_EQ(uint32_t(code.Size), id->Length) << int(type);
    EXPECT_EQ(~Crc32(0xFFFFFFFF, code.Items, size_t(code.Size)), id->Crc) << int(type);
    uint8_t x = 0;
    for (int32_t i = 1; i < code.Size; i++) x ^= code.Items[i];
    EXPECT_EQ(code.Items[0], x) << int(type);
  }
}

}  // namespace
