// The PPM context model of method 29 (PPMd variant H family: contexts of up
// to 64 bytes, single-state contexts with binary probabilities, secondary
// escape estimation, information inheritance), shared by the decoder and
// the encoder.
//
// The symbol coding is one template, CodeSymbol, over the arithmetic coder:
// the range decoder finds the symbol from the count, the range encoder
// finds the interval of a given symbol, and everything else (every
// frequency update, escape estimate, allocation and restart) is the same
// code in both directions, so the two sides cannot drift apart. A coder
// offers:
//   static constexpr bool DECODING;
//   bool Divide(uint32_t total);  // Range /= total; false if that leaves nothing
//   void Divide14();              // Range >>= 14
//   uint32_t Count();             // decoder: (Code - Low) / Range
//   bool CountBelow(uint32_t n);  // decoder: Count() < n, without dividing
//   void Consume(uint32_t low, uint32_t high);
//   void Normalize();
//
// The model lives in a ModelHeap; records there (little-endian):
//   context, one unit:  StateCount u16 @0, FreqSum u16 @2, States @4,
//                       Suffix @8; with one state, that state sits at @2
//                       over FreqSum and States
//   state, 6 bytes:     Symbol u8 @0, Freq u8 @1, Successor @2 (unaligned)
// A Successor above TextPos is a context; at or below it, a position in the
// text area from which on the bytes that followed are stored (the context
// for them is built when it is first needed).
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unpack/model_heap.h"

constexpr uint32_t PPM_FREQ_LIMIT = 124;
constexpr uint32_t PPM_BIN_TOTAL = 0x4000;
constexpr int PPM_MAX_ORDER = 64;
constexpr int PPM_MIN_ORDER = 2;
constexpr uint32_t PPM_MAX_MEMORY_MB = 256;

struct SeeContext {
  uint16_t ScaledSum;
  uint8_t ScaleShift;
  uint8_t Countdown;

  uint32_t Mean() {
    uint32_t r = uint32_t(ScaledSum >> ScaleShift);
    ScaledSum = uint16_t(ScaledSum - r);
    return r != 0 ? r : 1;
  }
  void Update() {
    if (ScaleShift < 7 && --Countdown == 0) {
      ScaledSum = uint16_t(ScaledSum * 2);
      Countdown = uint8_t(3 << ScaleShift);
      ScaleShift++;
    }
  }
};

class PpmModel {
 public:
  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // A fresh model of the given order (2..64) in a heap of mb MB (1..256);
  // the heap is kept when its size is unchanged.
  void Start(int order, uint32_t mb) {
    Heap.Start(mb);
    NewModel(order);
  }
  void NewModel(int order);
  // The minimal model (1 MB, order 2) that the decoder falls back on.
  void Restart() {
    Heap.Stop();
    Heap.Start(1);
    NewModel(2);
  }
  void Release() { Heap.Stop(); }
  bool HasModel() const { return Heap.HeapSize != 0; }
  bool HasContext() const { return CurContext != HEAP_NONE; }

  // Codes one symbol: decoding (symbol ignored) returns the byte or -1 for
  // damaged data or a damaged model; encoding codes symbol (0..255) and
  // returns it.
  template <class Coder>
  int CodeSymbol(Coder& coder, int symbol);

  // A copy of the whole model (for trying a stretch and going back); false
  // when memory for it cannot be had.
  bool CopyTo(PpmModel& other) const;

  // Test hook: how often the model was built afresh (NewModel and restarts
  // when the heap ran out).
  uint64_t Resets = 0;

  ModelHeap Heap;
  int MaxOrder = 0;

 private:
  // --- records in the heap ---
  uint8_t* At(HeapRef r) const { return Heap.Base + r; }
  // Starts loading the record at r. Any reference will do (none, text,
  // a damaged one): a prefetch never faults, and the address is formed
  // without pointer arithmetic that could leave the block.
  void Prefetch(HeapRef r) const { __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(Heap.Base) + r)); }
  static uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  static void Store16(uint8_t* p, uint32_t v) {
    uint16_t w = uint16_t(v);
    memcpy(p, &w, 2);
  }
  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  static void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

  uint32_t StateCount(HeapRef c) const { return Load16(At(c)); }
  void SetStateCount(HeapRef c, uint32_t n) { Store16(At(c), n); }
  uint32_t FreqSum(HeapRef c) const { return Load16(At(c) + 2); }
  void SetFreqSum(HeapRef c, uint32_t v) { Store16(At(c) + 2, v); }
  HeapRef States(HeapRef c) const { return Load32(At(c) + 4); }
  void SetStates(HeapRef c, HeapRef s) { Store32(At(c) + 4, s); }
  HeapRef Suffix(HeapRef c) const { return Load32(At(c) + 8); }
  void SetSuffix(HeapRef c, HeapRef s) { Store32(At(c) + 8, s); }
  static HeapRef SingleState(HeapRef c) { return c + 2; }

  uint32_t Symbol(HeapRef s) const { return At(s)[0]; }
  uint32_t Freq(HeapRef s) const { return At(s)[1]; }
  void SetFreq(HeapRef s, uint32_t f) { At(s)[1] = uint8_t(f); }
  HeapRef Successor(HeapRef s) const { return Load32(At(s) + 2); }
  void SetSuccessor(HeapRef s, HeapRef r) { Store32(At(s) + 2, r); }
  // The index of the first of the n states at s that holds symbol; n when
  // none does. The update and the successor walk search low orders' long
  // arrays for every symbol: eight states (48 bytes, three vectors) are
  // compared at once, and a mask keeps the symbol bytes (every sixth). Only
  // whole groups of eight inside the array are read that way.
  static uint32_t FindSymbol(const uint8_t* s, uint32_t n, uint32_t symbol) {
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(char(symbol));
    for (; k + 8 <= n; k += 8) {
      const uint8_t* p = s + 6 * k;
      auto match = [want](const uint8_t* q) {
        return uint64_t(uint32_t(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), want))));
      };
      const uint64_t m = (match(p) | match(p + 16) << 16 | match(p + 32) << 32) & 0x041041041041ull;
      if (m != 0) return k + uint32_t(__builtin_ctzll(m)) / 6;
    }
#endif
    while (k < n && s[6 * k] != symbol) k++;
    return k;
  }
  void SwapStates(HeapRef a, HeapRef b) {
    uint8_t t[6];
    memcpy(t, At(a), 6);
    memcpy(At(a), At(b), 6);
    memcpy(At(b), t, 6);
  }

  // A reference the model may follow: a context or state array above the
  // text area and inside the heap (n units from it).
  // One unsigned compare: r - TextPos - 1 wraps above the bound when r is at
  // or below TextPos (the bound itself never wraps: the text area ends far
  // below the last 128 units).
  bool OutOfRange(HeapRef r, uint32_t units = 1) const {
    return r - Heap.TextPos - 1 > Heap.HeapLimit + UNIT_BYTES - units * UNIT_BYTES - Heap.TextPos - 1;
  }

  // --- model operations ---
  void ResetModel();
  // RunStreak counts hits for as long as they come (a long file of one
  // byte value): it wraps as a 32-bit value would.
  static int32_t AddStreak(int32_t streak, uint32_t n) { return int32_t(uint32_t(streak) + n); }
  void ClearMask() {
    MaskEpoch = 1;
    memset(SymbolMask, 0, sizeof(SymbolMask));
  }
  void HalveFrequencies();
  void UpdateContexts();
  HeapRef BuildSuccessors(bool skip, HeapRef p1);
  // The three ways of coding in a context; false for damaged data.
  template <class Coder>
  bool CodeSingle(Coder& coder, int symbol);
  template <class Coder>
  bool CodeMulti(Coder& coder, int symbol);
  template <class Coder>
  bool CodeMasked(Coder& coder, int symbol);

  SeeContext SeeContexts[25][16];
  SeeContext DummySee;
  HeapRef CurContext = HEAP_NONE;
  HeapRef TopContext = HEAP_NONE;
  HeapRef Found = HEAP_NONE;
  int32_t MaskedCount = 0;
  int32_t InitEscape = 0;
  int32_t OrderDrop = 0;
  int32_t RunStreak = 0;
  int32_t InitRunStreak = 0;
  uint8_t MaskEpoch = 1;
  uint8_t LastHit = 0;
  uint8_t HighBitsFlag = 0;
  uint8_t SymbolMask[256];
  uint8_t StatsToSee[256];
  uint8_t StatsToBin[256];
  uint8_t HighBitsTable[256];
  uint16_t BinProbs[128][64];
  // The interval of the symbol or escape just coded.
  uint32_t SubLow = 0;
  uint32_t SubHigh = 0;
  uint32_t SubTotal = 0;
};

inline constexpr uint8_t PPM_ESCAPE_INIT[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

template <class Coder>
bool PpmModel::CodeSingle(Coder& coder, int symbol) {
  // The previous symbol's high bit: without one (a failure left none), the
  // probability row cannot be chosen.
  if (Found == HEAP_NONE) return false;
  HighBitsFlag = HighBitsTable[Symbol(Found)];
  const HeapRef rs = SingleState(CurContext);
  uint8_t* const state = At(rs);
  // The only state is the symbol nineteen times in twenty: its successor,
  // the next symbol's context, starts loading now, beside the suffix.
  Prefetch(Load32(state + 2));
  // Rows exist for Freq 1..128; a larger Freq (not made by the model's own
  // rules) uses the last row.
  uint32_t row = state[1] != 0 ? state[1] - 1u : 0;
  if (row > 127) row = 127;
  const HeapRef suffix = Suffix(CurContext);
  // A context of one state always has a suffix; a reference outside the
  // heap (only in a damaged model) must not be followed.
  if (OutOfRange(suffix)) return false;
  // The suffix's states are searched by the update when this context is
  // not the last of the chain or the successor is still text, and walked
  // after an escape: they load while this symbol is decided.
  const bool update = OrderDrop != 0 || Load32(state + 2) <= Heap.TextPos;
  if (update) Prefetch(States(suffix));
  uint16_t& p = BinProbs[row][LastHit + StatsToBin[(StateCount(suffix) - 1) & 0xFF] + HighBitsFlag +
                              2 * HighBitsTable[state[0]] + (RunStreak < 0 ? 32 : 0)];
  coder.Divide14();
  bool hit;
  if constexpr (Coder::DECODING)
    hit = coder.CountBelow(p);
  else
    hit = uint32_t(symbol) == state[0];
  if (hit) {
    Found = rs;
    if (state[1] < 128) state[1]++;
    SubLow = 0;
    SubHigh = p;
    p = uint16_t(p + 128 - ((p + 32) >> 7));
    LastHit = 1;
    RunStreak = AddStreak(RunStreak, 1);
  } else {
    if (!update) Prefetch(States(suffix));
    SubLow = p;
    p = uint16_t(p - ((p + 32) >> 7));
    SubHigh = PPM_BIN_TOTAL;
    InitEscape = PPM_ESCAPE_INIT[p >> 10];
    MaskedCount = 1;
    SymbolMask[state[0]] = MaskEpoch;
    LastHit = 0;
    Found = HEAP_NONE;
  }
  return true;
}

template <class Coder>
bool PpmModel::CodeMulti(Coder& coder, int symbol) {
  const uint32_t n = StateCount(CurContext);
  const uint32_t total = FreqSum(CurContext);
  SubTotal = total;
  const HeapRef first = States(CurContext);
  uint8_t* s = At(first);
  // The first two states are the symbol nine times in ten: their
  // successors start loading before the divisions. (The second state is
  // read only where the array has one: a damaged count may be 0.)
  Prefetch(Load32(s + 2));
  Prefetch(Load32(s + (n >= 2 ? 8 : 2)));
  // Below the top order the update searches the suffix.
  if (OrderDrop != 0) Prefetch(Suffix(CurContext));
  if (!coder.Divide(total)) return false;
  bool hit;
  if constexpr (Coder::DECODING) {
    if (!coder.CountBelow(total)) return false;
    hit = coder.CountBelow(s[1]);
  } else {
    hit = uint32_t(symbol) == s[0];
  }
  if (hit) {
    SubHigh = s[1];
    LastHit = 2 * uint32_t(s[1]) > total ? 1 : 0;
    RunStreak = AddStreak(RunStreak, LastHit);
    Found = first;
    s[1] = uint8_t(s[1] + 4);
    SetFreqSum(CurContext, total + 4);
    if (s[1] > PPM_FREQ_LIMIT) HalveFrequencies();
    SubLow = 0;
    return true;
  }
  if (Found == HEAP_NONE) return false;
  LastHit = 0;
  uint32_t count = 0;
  if constexpr (Coder::DECODING) count = coder.Count();
  uint32_t hi = s[1];
  for (uint32_t k = 1; k < n; k++) {
    s += 6;
    hi += s[1];
    if constexpr (Coder::DECODING)
      hit = count < hi;
    else
      hit = uint32_t(symbol) == s[0];
    if (hit) {
      SubHigh = hi;
      SubLow = hi - s[1];
      s[1] = uint8_t(s[1] + 4);
      SetFreqSum(CurContext, total + 4);
      HeapRef found = first + 6 * k;
      if (s[1] > s[-5]) {
        SwapStates(found, found - 6);
        found -= 6;
        Found = found;
        if (At(found)[1] > PPM_FREQ_LIMIT) HalveFrequencies();
      } else {
        Found = found;
      }
      return true;
    }
  }
  // Escape: every symbol of this context is excluded below, where the
  // suffix loads meanwhile.
  Prefetch(Suffix(CurContext));
  HighBitsFlag = HighBitsTable[Symbol(Found)];
  SubLow = hi;
  SubHigh = total;
  s = At(first);
  for (uint32_t k = 0; k < n; k++, s += 6) SymbolMask[s[0]] = MaskEpoch;
  MaskedCount = int32_t(n);
  Found = HEAP_NONE;
  return true;
}

template <class Coder>
bool PpmModel::CodeMasked(Coder& coder, int symbol) {
  const uint32_t n = StateCount(CurContext);
  const uint32_t d = n - uint32_t(MaskedCount);
  // The suffix, for the update or another escape.
  Prefetch(Suffix(CurContext));
  SeeContext* see;
  if (n != 256) {
    // Only the order-0 context, which holds all 256 symbols, has no suffix.
    if (OutOfRange(Suffix(CurContext))) return false;
    int32_t suffixCount = int32_t(StateCount(Suffix(CurContext)));
    uint32_t e = (int32_t(d) < suffixCount - int32_t(n) ? 1u : 0u) +
                 2u * (FreqSum(CurContext) < 11 * n ? 1u : 0u) + 4u * (uint32_t(MaskedCount) > d ? 1u : 0u) +
                 HighBitsFlag;
    see = &SeeContexts[StatsToSee[(d - 1) & 0xFF]][e];
    SubTotal = see->Mean();
  } else {
    see = &DummySee;
    SubTotal = 1;
  }
  // The sum of the states not excluded, without a branch on the mask
  // (which is as good as random here); the walk ends once all d of them
  // are counted.
  const HeapRef first = States(CurContext);
  const uint8_t* const s0 = At(first);
  const uint8_t* const mask = SymbolMask;
  const uint8_t epoch = MaskEpoch;
  uint32_t hi = 0;
  uint32_t m = 0;
  const uint8_t* s = s0;
  const uint8_t* const end = s0 + 6 * n;
  auto kept = [mask, epoch](const uint8_t* t) { return mask[t[0]] != epoch ? 1u : 0u; };
  // Four at a time while four more cannot pass d (the walk must stop
  // exactly where the d-th state not excluded is counted), then one by one.
  while (end - s >= 24 && m + 4 <= d) {
    const uint32_t k0 = kept(s), k1 = kept(s + 6), k2 = kept(s + 12), k3 = kept(s + 18);
    hi += (s[1] & (0u - k0)) + (s[7] & (0u - k1)) + (s[13] & (0u - k2)) + (s[19] & (0u - k3));
    m += k0 + k1 + k2 + k3;
    s += 24;
  }
  for (; s != end && m < d; s += 6) {
    const uint32_t keep = kept(s);
    hi += s[1] & (0u - keep);
    m += keep;
  }
  // s is one past the last state counted: no state behind it takes part.
  const uint8_t* const last = s;
  SubTotal += hi;
  if (!coder.Divide(SubTotal)) return false;
  const uint8_t* hit = nullptr;
  uint32_t sum = 0;
  if constexpr (Coder::DECODING) {
    const uint32_t count = coder.Count();
    if (count >= SubTotal) return false;
    if (count < hi) {
      // The first state not excluded whose running sum passes count.
      // Four at a time up to the four that hold it, then one by one (count
      // < hi: it is found before last).
      for (s = s0; last - s >= 24; s += 24) {
        const uint32_t block = (s[1] & (0u - kept(s))) + (s[7] & (0u - kept(s + 6))) +
                               (s[13] & (0u - kept(s + 12))) + (s[19] & (0u - kept(s + 18)));
        if (sum + block > count) break;
        sum += block;
      }
      for (;; s += 6) {
        sum += s[1] & (0u - kept(s));
        if (sum > count) break;
      }
      hit = s;
    }
  } else {
    for (s = s0; s != last; s += 6) {
      if (mask[s[0]] == epoch) continue;
      sum += s[1];
      if (s[0] == uint32_t(symbol)) {
        hit = s;
        break;
      }
    }
  }
  if (hit != nullptr) {
    const HeapRef found = first + HeapRef(hit - s0);
    SubHigh = sum;
    SubLow = sum - hit[1];
    see->Update();
    // The update searches the suffix's states next (its unit was asked
    // for above and has had the walks' time to come).
    const HeapRef suffix = Suffix(CurContext);
    if (!OutOfRange(suffix)) Prefetch(States(suffix));
    Found = found;
    SetFreq(found, Freq(found) + 4);
    SetFreqSum(CurContext, FreqSum(CurContext) + 4);
    if (Freq(found) > PPM_FREQ_LIMIT) HalveFrequencies();
    MaskEpoch++;
    RunStreak = InitRunStreak;
    return true;
  }
  SubLow = hi;
  SubHigh = SubTotal;
  // Every state counted is excluded below (the others already are).
  for (s = s0; s != last; s += 6) SymbolMask[s[0]] = epoch;
  see->ScaledSum = uint16_t(see->ScaledSum + SubTotal);
  MaskedCount = int32_t(n);
  return true;
}

template <class Coder>
int PpmModel::CodeSymbol(Coder& coder, int symbol) {
  if (OutOfRange(CurContext)) return -1;
  if (StateCount(CurContext) != 1) {
    if (OutOfRange(States(CurContext), (StateCount(CurContext) + 1) / 2)) return -1;
    if (!CodeMulti(coder, symbol)) return -1;
  } else {
    if (!CodeSingle(coder, symbol)) return -1;
  }
  // Found in the first context (most symbols are): its successor is
  // usually the next symbol's context, a random place in a large heap;
  // the load starts while this symbol is finished.
  if (Found != HEAP_NONE) __builtin_prefetch(At(Successor(Found)));
  coder.Consume(SubLow, SubHigh);
  while (Found == HEAP_NONE) {
    coder.Normalize();
    do {
      OrderDrop++;
      CurContext = Suffix(CurContext);
      if (OutOfRange(CurContext)) return -1;
    } while (StateCount(CurContext) == uint32_t(MaskedCount));
    if (OutOfRange(States(CurContext), (StateCount(CurContext) + 1) / 2)) return -1;
    if (!CodeMasked(coder, symbol)) return -1;
    coder.Consume(SubLow, SubHigh);
  }
  const int sym = int(Symbol(Found));
  const HeapRef successor = Successor(Found);
  if (OrderDrop == 0 && successor > Heap.TextPos) {
    CurContext = TopContext = successor;
  } else {
    UpdateContexts();
    if (MaskEpoch == 0) ClearMask();
  }
  coder.Normalize();
  return sym;
}
