#include <gtest/gtest.h>

#include "pack/ppm_encoder.h"
#include "pack_ppm_test_support.h"

namespace {

using namespace ppm_test;

Bytes EncodePpm(PpmEncoder& encoder, const Bytes& data, bool solid) {
  ByteBuffer out;
  encoder.BeginEntry(solid);
  encoder.Encode(data.data(), data.size(), encoder.ChooseEscape(data.data(), data.size()), out);
  encoder.EndBlock(true, out);
  return Bytes(out.Items, out.Items + out.Size);
}

TEST(PpmRoundTrip, TextAtDefaultOrder) {
  Random rng(1);
  Bytes data = TextLike(rng, 300000);
  PpmEncoder encoder;
  Bytes packed = EncodePpm(encoder, data, false);
  ChainDecoder decoder;
  Bytes back = decoder.Decode(packed, data.size(), false);
  ASSERT_EQ(FirstDifference(back, data), data.size());
  ASSERT_EQ(back.size(), data.size());
  EXPECT_EQ(decoder.Channel.ReadPos, packed.size());
  printf("packed %zu of %zu\n", packed.size(), data.size());
}

}  // namespace
