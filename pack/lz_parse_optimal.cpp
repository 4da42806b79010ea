// The price-based levels: the optimal parser (pack/lz_optimal.h) run over
// the chains or the trees one stretch at a time, its result added to the
// block being collected with the decoder's recent distances carried over.
#include "pack/lz_encoder.h"

void LzEncoder::ParseOptimal(int32_t limit, bool final, ByteBuffer& out) {
  if (Level.Finder == FINDER_TREES) {
    ParseOptimalWith(Trees, limit, final, out);
  } else {
    ParseOptimalWith(Chains, limit, final, out);
  }
}

template <class Finder>
void LzEncoder::ParseOptimalWith(Finder& finder, int32_t limit, bool final, ByteBuffer& out) {
  while (Pos < limit) {
    int32_t end = Pos + Level.Segment;
    if (end > limit) {
      if (!final) return;  // only whole stretches until the input ends
      end = limit;
    }
    Parser.FindMatches(Window, finder, Pos, end, Level.NiceLength, Level.Depth);
    LzParseState state;
    memcpy(state.RecentDistances, RecentDistances, sizeof(RecentDistances));
    state.RepeatLength = RepeatLength;
    LzPrices prices;
    prices.Build(HavePriceFreq ? &PriceFreq : nullptr);
    // Without statistics the first pass only serves to price a second.
    int passes = Level.Passes < 2 && !HavePriceFreq ? 2 : Level.Passes;
    for (int pass = 1; pass < passes; pass++) {
      LzParseState trialState = state;
      Trial.Truncate(0);
      Parser.Parse(Window, Pos, end, prices, Level.NiceLength, trialState, Trial);
      LzFrequencies freq = PendingFreq;
      freq.AddItems(Trial.Items, Trial.Size);
      prices.Build(&freq);
    }
    int32_t first = Items.Size;
    Pos = Parser.Parse(Window, Pos, end, prices, Level.NiceLength, state, Items);
    memcpy(RecentDistances, state.RecentDistances, sizeof(RecentDistances));
    RepeatLength = state.RepeatLength;
    RepeatDistance = RecentDistances[0];
    CloseSegment(first, out);
  }
}
