#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/huffman_builder.h"
#include "unpack/huffman.h"

namespace {

// Kraft sum scaled by 2^15 (exactly 32768 for a complete code).
uint64_t KraftSum(const std::vector<uint8_t>& lengths) {
  uint64_t sum = 0;
  for (uint8_t l : lengths) {
    if (l != 0) sum += uint64_t(1) << (15 - l);
  }
  return sum;
}

std::vector<uint8_t> Build(const std::vector<uint32_t>& freqs, int maxLength) {
  std::vector<uint8_t> lengths(freqs.size(), 0xEE);
  BuildCodeLengths(freqs.data(), int(freqs.size()), maxLength, lengths.data());
  return lengths;
}

uint64_t Cost(const std::vector<uint32_t>& freqs, const std::vector<uint8_t>& lengths) {
  uint64_t bits = 0;
  for (size_t i = 0; i < freqs.size(); i++) bits += uint64_t(freqs[i]) * lengths[i];
  return bits;
}

// Cost and depth of an unlimited Huffman code, by the textbook merge of the
// two lightest subtrees.
struct PlainHuffman {
  uint64_t Cost = 0;
  int Depth = 0;
};
PlainHuffman Unlimited(const std::vector<uint32_t>& freqs) {
  using Node = std::pair<uint64_t, int>;  // weight, depth of the subtree
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
  for (uint32_t f : freqs) {
    if (f != 0) heap.push({f, 0});
  }
  PlainHuffman result;
  while (heap.size() > 1) {
    Node a = heap.top();
    heap.pop();
    Node b = heap.top();
    heap.pop();
    result.Cost += a.first + b.first;  // every symbol below gains one bit
    heap.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  if (!heap.empty()) result.Depth = heap.top().second;
  return result;
}

uint32_t NextRandom(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return uint32_t(state >> 33);
}

TEST(HuffmanBuilder, FibonacciFrequenciesStayWithinFifteenBits) {
  // Fibonacci weights make an unlimited code as deep as the alphabet is
  // long; 47 of them fit in 32 bits, the remaining symbols repeat the cycle.
  std::vector<uint32_t> freqs(299);
  uint32_t a = 1, b = 1;
  for (size_t i = 0; i < freqs.size(); i++) {
    if (i % 47 == 0) a = b = 1;
    freqs[i] = a;
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  ASSERT_GT(Unlimited(freqs).Depth, 15);
  std::vector<uint8_t> lengths = Build(freqs, 15);
  EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 15);
  EXPECT_GE(*std::min_element(lengths.begin(), lengths.end()), 1);
  EXPECT_EQ(KraftSum(lengths), 32768u);

  // A pure Fibonacci sequence over 30 symbols, limited to 7 bits.
  std::vector<uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
  lengths = Build(fib, 7);
  EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 7);
  EXPECT_EQ(KraftSum(lengths), 32768u);
  // More frequent symbols never get longer codes.
  for (size_t i = 1; i < fib.size(); i++) EXPECT_LE(lengths[i], lengths[i - 1]) << i;
}

TEST(HuffmanBuilder, CompleteAndOptimalOnRandomAlphabets) {
  uint64_t state = 12345;
  for (int round = 0; round < 300; round++) {
    int count = 2 + int(NextRandom(state) % 298);
    std::vector<uint32_t> freqs(size_t(count), 0);
    int shape = round % 3;
    for (auto& f : freqs) {
      uint32_t r = NextRandom(state);
      if (shape == 0) f = r % 1000;                   // flat, with some zeros
      if (shape == 1) f = (r % 4 == 0) ? 0 : 1u << (r % 24);  // wildly skewed
      if (shape == 2) f = r % 3 == 0 ? r % 100000 : 0;        // sparse
    }
    freqs[0] = std::max<uint32_t>(freqs[0], 1);  // at least two used symbols
    freqs[size_t(count) - 1] = std::max<uint32_t>(freqs[size_t(count) - 1], 1);
    int maxLength = round % 2 == 0 ? 15 : 9;

    std::vector<uint8_t> lengths = Build(freqs, maxLength);
    SCOPED_TRACE(testing::Message() << "round " << round << " count " << count);
    for (int i = 0; i < count; i++) {
      EXPECT_EQ(lengths[size_t(i)] == 0, freqs[size_t(i)] == 0) << i;
      EXPECT_LE(lengths[size_t(i)], maxLength);
    }
    EXPECT_EQ(KraftSum(lengths), 32768u);
    PlainHuffman plain = Unlimited(freqs);
    if (plain.Depth <= maxLength) {
      EXPECT_EQ(Cost(freqs, lengths), plain.Cost);  // the limit did not bite: optimal
    } else {
      EXPECT_GE(Cost(freqs, lengths), plain.Cost);
    }
  }
}

TEST(HuffmanBuilder, SmallAlphabets) {
  // Nothing used: nothing coded.
  EXPECT_EQ(Build({0, 0, 0}, 15), (std::vector<uint8_t>{0, 0, 0}));
  // One used symbol: the one-bit code "0".
  EXPECT_EQ(Build({0, 0, 0, 0, 0, 0, 0, 9, 0}, 15), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0}));
  // Two used symbols: one bit each, whatever their weights.
  EXPECT_EQ(Build({1, 0, 1000000}, 15), (std::vector<uint8_t>{1, 0, 1}));
  // As many symbols as the limit allows: all of the same length.
  std::vector<uint8_t> lengths = Build(std::vector<uint32_t>(16, 5), 4);
  EXPECT_EQ(lengths, std::vector<uint8_t>(16, 4));
  lengths = Build({1, 1, 2, 4, 8, 16, 32, 64}, 3);
  EXPECT_EQ(lengths, std::vector<uint8_t>(8, 3));
}

TEST(HuffmanBuilder, CanonicalCodesByLengthThenSymbol) {
  uint16_t codes[3];
  const uint8_t lengths[3] = {2, 1, 2};
  AssignCanonicalCodes(lengths, 3, codes);
  EXPECT_EQ(codes[1], 0b0);
  EXPECT_EQ(codes[0], 0b10);
  EXPECT_EQ(codes[2], 0b11);

  // Over a realistic table: codes are prefix-free and, read as left-aligned
  // 16-bit values, increase with (length, symbol).
  std::vector<uint32_t> freqs(299);
  uint64_t state = 99;
  for (auto& f : freqs) f = NextRandom(state) % 5000;
  std::vector<uint8_t> built = Build(freqs, 15);
  std::vector<uint16_t> all(built.size());
  AssignCanonicalCodes(built.data(), int(built.size()), all.data());
  std::vector<std::pair<std::pair<int, int>, uint32_t>> order;
  for (size_t s = 0; s < built.size(); s++) {
    if (built[s] != 0) order.push_back({{built[s], int(s)}, uint32_t(all[s]) << (16 - built[s])});
  }
  std::sort(order.begin(), order.end());
  for (size_t i = 1; i < order.size(); i++) {
    uint32_t previousEnd = order[i - 1].second + (1u << (16 - order[i - 1].first.first));
    EXPECT_EQ(order[i].second, previousEnd) << "codes must follow each other without gaps or overlap";
  }
  EXPECT_EQ(order.back().second + (1u << (16 - order.back().first.first)), 0x10000u);
}


// Codes written with the builder's lengths and codes read back through the
// decoder's table: the two sides agree on the canonical order, also for a
// one-symbol alphabet (whose only code is the single bit 0).
TEST(HuffmanBuilder, DecoderReadsTheCodes) {
  uint64_t state = 4242;
  const int sizes[] = {1, 2, 17, 20, 28, 60, 299};
  for (int round = 0; round < 60; round++) {
    int count = sizes[round % 7];
    std::vector<uint32_t> freqs(size_t(count), 0);
    int used = round % 5 == 0 ? 1 : count;
    for (int i = 0; i < used; i++) {
      int symbol = used == 1 ? int(NextRandom(state) % uint32_t(count)) : i;
      freqs[size_t(symbol)] = round % 2 ? 1 + NextRandom(state) % 50 : 1u << (NextRandom(state) % 20);
    }
    std::vector<uint8_t> lengths = Build(freqs, 15);
    std::vector<uint16_t> codes(static_cast<size_t>(count));
    AssignCanonicalCodes(lengths.data(), count, codes.data());

    std::vector<int> symbols;
    for (int i = 0; i < count; i++) {
      if (freqs[size_t(i)] != 0) symbols.push_back(i);
    }
    std::vector<int> message;
    for (int i = 0; i < 500; i++) message.push_back(symbols[NextRandom(state) % symbols.size()]);
    ByteBuffer out;
    BitWriter bits;
    uint64_t codeBits = 0;
    for (int symbol : message) {
      bits.Put(out, codes[size_t(symbol)], lengths[size_t(symbol)]);
      codeBits += lengths[size_t(symbol)];
    }
    bits.Finish(out);
    std::vector<uint8_t> input(out.Items, out.Items + out.Size);
    input.resize(input.size() + 2 * sizeof(BitWord), 0xFF);  // what follows the codes must not matter

    HuffTable table;
    table.Build(lengths.data(), uint32_t(count));
    BitReader reader;
    reader.Start(input.data());
    for (size_t i = 0; i < message.size(); i++) {
      reader.Fill();
      ASSERT_EQ(int(table.Decode(reader)), message[i]) << "round " << round << " item " << i;
    }
    EXPECT_EQ(uint64_t(reader.Consumed()), codeBits);
  }
}

}  // namespace
