/*
 * Builds and grows the PPM model in its heap. ResetModel lays down the order-0 context of all 256
 * symbols, and NewModel also fills the lookup tables. After a symbol, CodeSymbol calls
 * UpdateContexts, which raises the symbol in the suffix and adds it as a state to each context it
 * escaped from (TopContext down to CurContext). BuildSuccessors turns text positions into contexts
 * when they are first reached. A full heap or broken reference resets the model and leaves
 * MaskEpoch 0 for CodeSymbol to clear. CopyTo duplicates everything.
 */
#include "unpack/ppm_model.h"

namespace {

// Indexed by BinProbs column mod 8; row i starts at 16384 minus entry/(i+2), so rows of larger
// Freq start nearer PPM_BIN_TOTAL, the hit probability's scale.
constexpr uint16_t BIN_ESCAPE_INIT[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

// DummySee with ScaledSum 0 and ScaleShift 7 makes Mean return 1 and Update do nothing; it serves
// the order-0 context.
PpmModel::PpmModel() {
  memset(SeeContexts, 0, sizeof(SeeContexts));
  DummySee = {0, 7, 64};
  memset(SymbolMask, 0, sizeof(SymbolMask));
  memset(StatsToSee, 0, sizeof(StatsToSee));
  memset(StatsToBin, 0, sizeof(StatsToBin));
  memset(HighBitsTable, 0, sizeof(HighBitsTable));
  memset(BinProbs, 0, sizeof(BinProbs));
}

void PpmModel::NewModel(int order) {
  if (order < PPM_MIN_ORDER) order = PPM_MIN_ORDER;
  if (order > PPM_MAX_ORDER) order = PPM_MAX_ORDER;
  MaskEpoch = 1;
  MaxOrder = order;
  ResetModel();
  // StatsToBin, indexed by the suffix's state count minus 1, adds 0, 2, 4 or 6 to the column
  // beside LastHit (0/1), HighBitsFlag (0/8), twice HighBitsTable (0/16) and 32 for a negative
  // RunStreak: the largest column, 1+6+8+16+32, is 63.
  StatsToBin[0] = 0;
  StatsToBin[1] = 2;
  for (int i = 2; i < 11; i++) StatsToBin[i] = 4;
  for (int i = 11; i < 256; i++) StatsToBin[i] = 6;
  // 0, 1, 2, then 3 once, 4 twice, 5 three times, ...
  for (int i = 0; i < 3; i++) StatsToSee[i] = uint8_t(i);
  // Value v runs v-2 times, so 3..23 fill i=3..233 and 24 fills the last 22 entries, keeping every
  // index below SeeContexts' 25 rows.
  int value = 3, left = 1, run = 1;
  for (int i = 3; i < 256; i++) {
    StatsToSee[i] = uint8_t(value);
    if (--left == 0) {
      value++;
      run++;
      left = run;
    }
  }
  for (int i = 0; i < 64; i++) HighBitsTable[i] = 0;
  for (int i = 64; i < 256; i++) HighBitsTable[i] = 8;
  DummySee.ScaleShift = 7;
}

void PpmModel::ResetModel() {
  Resets++;
  memset(SymbolMask, 0, sizeof(SymbolMask));
  Heap.Reset();
  // Order 6 gives -7, order 20 gives -13.
  InitRunStreak = -(MaxOrder < 12 ? MaxOrder : 12) - 1;
  HeapRef c = Heap.TakeContextUnit();
  CurContext = TopContext = c;
  SetSuffix(c, HEAP_NONE);
  OrderDrop = MaxOrder;
  // The root holds 256 states of Freq 1 in 128 units, two 6-byte states per unit; FreqSum 257 is
  // one above their sum.
  SetStateCount(c, 256);
  SetFreqSum(c, 257);
  HeapRef states = Heap.TakeUnits(128);
  SetStates(c, states);
  Found = states;
  RunStreak = InitRunStreak;
  LastHit = 0;
  uint8_t* s = At(states);
  for (uint32_t i = 0; i < 256; i++, s += 6) {
    s[0] = uint8_t(i);
    s[1] = 1;
    Store32(s + 2, HEAP_NONE);
  }
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8) BinProbs[i][k + m] = uint16_t(16384 - BIN_ESCAPE_INIT[k] / (i + 2));
  // Mean first returns 5i+10: 10 for row 0, 130 for row 24.
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++) SeeContexts[i][k] = {uint16_t((5 * i + 10) << 3), 3, 4};
}

// Found moves to the front, the states before it shifting back; it and the sum gain 4 more, then
// every Freq is halved, rounded up below the top order and down at it, and the share of FreqSum
// beyond the frequencies is roughly halved too.
void PpmModel::HalveFrequencies() {
  const HeapRef c = CurContext;
  const uint32_t n = StateCount(c);
  const HeapRef first = States(c);
  for (HeapRef f = Found; f != first; f -= 6) SwapStates(f, f - 6);
  uint8_t* const s = At(first);
  s[1] = uint8_t(s[1] + 4);
  uint32_t sum = FreqSum(c) + 4;
  uint32_t esc = sum - s[1];
  const uint32_t a = OrderDrop != 0 ? 1 : 0;
  s[1] = uint8_t((s[1] + a) >> 1);
  sum = s[1];
  for (uint32_t k = 1; k < n; k++) {
    uint8_t* p = s + 6 * k;
    esc -= p[1];
    p[1] = uint8_t((p[1] + a) >> 1);
    sum += p[1];
    // Insertion keeps the array in descending Freq.
    if (p[1] > p[-5]) {
      uint8_t moved[6];
      memcpy(moved, p, 6);
      uint8_t* q = p;
      do {
        memcpy(q, q - 6, 6);
        q -= 6;
      } while (q != s && q[-5] < moved[1]);
      memcpy(q, moved, 6);
    }
  }
  // Only Freq 1 at the top order halves to 0; those states, last in the sorted array, are dropped
  // and their count joins the escape share.
  if (s[6 * (n - 1) + 1] == 0) {
    uint32_t z = 0;
    while (z < n && s[6 * (n - 1 - z) + 1] == 0) z++;
    esc += z;
    const uint32_t left = n - z;
    SetStateCount(c, left);
    // With one state left, its Freq and the escape share halve together until the share is at most
    // 1; the state moves over FreqSum and States, so FreqSum is not set.
    if (left == 1) {
      uint8_t t[6];
      memcpy(t, s, 6);
      do {
        t[1] = uint8_t(t[1] - (t[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      Heap.ReleaseBlock(first, (n + 1) / 2);
      memcpy(At(SingleState(c)), t, 6);
      Found = SingleState(c);
      return;
    }
  }
  SetFreqSum(c, sum + esc - (esc >> 1));
  const uint32_t left = StateCount(c);
  HeapRef states = first;
  // The block shrinks only when its unit count changes: 5 states to 3 frees a unit, 4 to 3 does
  // not.
  if ((n + 1) / 2 != (left + 1) / 2) {
    states = Heap.ShrinkBlock(first, (n + 1) / 2, (left + 1) / 2);
    SetStates(c, states);
  }
  Found = states;
}

// Collects, down the suffixes, the states for Found's symbol whose successor is still the text
// position up, stopping where one already leads to a context or at the root. It then makes one
// single-state context per collected state from the lowest order up, each the suffix of the next,
// and returns the highest. p1 is the suffix state UpdateContexts already found.
HeapRef PpmModel::BuildSuccessors(bool skip, HeapRef p1) {
  const HeapRef up = Successor(Found);
  // The text byte at up is wanted once the walk ends: its load starts now.
  Prefetch(up);
  HeapRef chain[PPM_MAX_ORDER];
  int count = 0;
  HeapRef pc = CurContext;
  HeapRef p = HEAP_NONE;
  bool loop = true;
  if (!skip) {
    chain[count++] = Found;
    if (Suffix(pc) == HEAP_NONE) loop = false;
  }
  if (loop) {
    bool entry = false;
    if (p1 != HEAP_NONE) {
      p = p1;
      pc = Suffix(pc);
      entry = true;
    }
    for (;;) {
      if (!entry) {
        pc = Suffix(pc);
        if (OutOfRange(pc)) return HEAP_NONE;
        // The next context down loads while this one's states are searched.
        Prefetch(Suffix(pc));
        const uint32_t n = StateCount(pc);
        if (n != 1) {
          const HeapRef states = States(pc);
          if (OutOfRange(states, (n + 1) / 2)) return HEAP_NONE;
          const uint32_t symbol = Symbol(Found);
          const uint32_t k = FindSymbol(At(states), n, symbol);
          if (k == n) return HEAP_NONE;  // only in a damaged model
          p = states + 6 * k;
        } else {
          p = SingleState(pc);
        }
      }
      entry = false;
      // Where the walk ends, the context met there is read next.
      Prefetch(Successor(p));
      if (Successor(p) != up) {
        pc = Successor(p);
        break;
      }
      if (count == PPM_MAX_ORDER) return HEAP_NONE;
      chain[count++] = p;
      if (Suffix(pc) == HEAP_NONE) break;
    }
  }
  if (count == 0) return pc;

  // The new contexts' single state: the symbol that followed in the text,
  // with a frequency inherited from pc.
  const uint8_t symbol = At(up)[0];
  const HeapRef successor = up + 1;
  uint32_t freq;
  const uint32_t n = StateCount(pc);
  if (n != 1) {
    if (pc <= Heap.TextPos) return HEAP_NONE;
    const HeapRef states = States(pc);
    if (OutOfRange(pc) || OutOfRange(states, (n + 1) / 2)) return HEAP_NONE;
    const uint32_t k = FindSymbol(At(states), n, symbol);
    if (k == n) return HEAP_NONE;  // only in a damaged model
    // s0 is FreqSum less one per state and less cf. E.g. cf 10, s0 10: 2cf > s0, so freq = 1 +
    // 49/20 = 3; cf 3, s0 20: 5cf is not above s0, so freq = 1.
    const uint32_t cf = Freq(states + 6 * k) - 1;
    const uint32_t s0 = FreqSum(pc) - n - cf;
    // (s0 is never 0 in a sound model; the guard keeps a damaged one from
    // dividing by zero)
    freq = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (2 * cf + 3 * s0 - 1) / (s0 != 0 ? 2 * s0 : 1));
  } else {
    freq = Freq(SingleState(pc));
  }
  while (count > 0) {
    const HeapRef c = Heap.TakeContextUnit();
    if (c == HEAP_NONE) return HEAP_NONE;
    SetStateCount(c, 1);
    uint8_t* single = At(SingleState(c));
    single[0] = symbol;
    single[1] = uint8_t(freq);
    Store32(single + 2, successor);
    SetSuffix(c, pc);
    SetSuccessor(chain[--count], c);
    pc = c;
  }
  return pc;
}

void PpmModel::UpdateContexts() {
  const uint32_t fsSymbol = Symbol(Found);
  const uint32_t fsFreq = Freq(Found);
  HeapRef fsSuccessor = Successor(Found);

  // "Restart": the heap is full (or, only in a damaged model, something
  // cannot be found); the model starts afresh at the next symbol.
  auto restart = [this] {
    ResetModel();
    // MaskEpoch 0 is also where CodeMasked's epoch counter wraps; CodeSymbol then calls ClearMask.
    MaskEpoch = 0;
  };

  HeapRef p = HEAP_NONE;
  const HeapRef suffix = Suffix(CurContext);
  // The suffix's state gains 2 (a single state 1), moving one place forward on a tie or better;
  // skipped once Found's Freq is 31 or more.
  if (fsFreq < 31 && suffix != HEAP_NONE) {
    const uint32_t n = StateCount(suffix);
    if (n != 1) {
      const HeapRef states = States(suffix);
      if (OutOfRange(suffix) || OutOfRange(states, (n + 1) / 2)) return restart();
      const uint32_t k = FindSymbol(At(states), n, fsSymbol);
      if (k == n) return restart();
      p = states + 6 * k;
      if (k > 0 && Freq(p) >= Freq(p - 6)) {
        SwapStates(p, p - 6);
        p -= 6;
      }
      if (Freq(p) < 115) {
        SetFreq(p, Freq(p) + 2);
        SetFreqSum(suffix, FreqSum(suffix) + 2);
      }
    } else {
      p = SingleState(suffix);
      if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
    }
  }

  if (OrderDrop == 0) {
    const HeapRef c = BuildSuccessors(true, p);
    SetSuccessor(Found, c);
    CurContext = TopContext = c;
    if (c == HEAP_NONE) restart();
    return;
  }

  // The symbol is appended to the text; succ, the position after it, is where the new states point
  // until their context is built. Text reaching the units area means the heap is full.
  Heap.Base[Heap.TextPos] = uint8_t(fsSymbol);
  Heap.TextPos++;
  HeapRef succ = Heap.TextPos;
  if (Heap.TextPos >= Heap.UnitsBase) return restart();

  if (fsSuccessor != HEAP_NONE) {
    if (fsSuccessor <= Heap.TextPos) {
      fsSuccessor = BuildSuccessors(false, p);
      if (fsSuccessor == HEAP_NONE) return restart();
    }
    // When OrderDrop reaches 0 the new states point at the real context, and the byte just written
    // is taken back if any state will be added.
    if (--OrderDrop == 0) {
      succ = fsSuccessor;
      if (TopContext != CurContext) Heap.TextPos--;
    }
  } else {
    SetSuccessor(Found, succ);
    fsSuccessor = CurContext;
  }

  const uint32_t ns = StateCount(CurContext);
  const uint32_t s0 = FreqSum(CurContext) - ns - (fsFreq - 1);
  int steps = 0;
  for (HeapRef pc = TopContext; pc != CurContext; pc = Suffix(pc)) {
    // Only a damaged model walks off the chain or round in circles.
    if (OutOfRange(pc) || ++steps > PPM_MAX_ORDER + 1) return restart();
    const uint32_t k = StateCount(pc);
    if (k != 1) {
      if (k >= 256) return restart();
      // k states fill (k+1)/2 units; an even k fills them exactly, so 4 states in 2 units grow to
      // 3 first.
      if ((k & 1) == 0) {
        const HeapRef grown = Heap.GrowBlock(States(pc), k / 2);
        if (grown == HEAP_NONE) return restart();
        SetStates(pc, grown);
      }
      const uint32_t sum = FreqSum(pc);
      SetFreqSum(pc, sum + (2 * k < ns ? 1 : 0) + 2 * ((4 * k <= ns && sum <= 8 * k) ? 1 : 0));
    } else {
      // The single state moves to its own unit, Freq doubled (capped at 120); FreqSum restarts
      // from it plus InitEscape, last set by CodeSingle.
      const HeapRef q = Heap.TakeUnits(1);
      if (q == HEAP_NONE) return restart();
      memcpy(At(q), At(SingleState(pc)), 6);
      SetStates(pc, q);
      uint32_t f = Freq(q);
      f = f < 30 ? 2 * f : 120;
      SetFreq(q, f);
      SetFreqSum(pc, f + uint32_t(InitEscape) + (ns > 3 ? 1 : 0));
    }
    // Example: fsFreq 1, FreqSum 10, s0 20 give cf 32, sf 30; 32 < 180, so Freq 2 and FreqSum +3.
    // At 6sf or more Freq is 4..7 and FreqSum grows by it.
    uint32_t cf = 2 * fsFreq * (FreqSum(pc) + 6);
    const uint32_t sf = s0 + FreqSum(pc);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetFreqSum(pc, FreqSum(pc) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetFreqSum(pc, FreqSum(pc) + cf);
    }
    uint8_t* added = At(States(pc) + 6 * k);
    added[0] = uint8_t(fsSymbol);
    added[1] = uint8_t(cf);
    Store32(added + 2, succ);
    SetStateCount(pc, k + 1);
  }
  TopContext = CurContext = fsSuccessor;
}

// HeapRefs are offsets from Heap.Base, so copied references hold in other's heap. When the heap
// copy fails, no field of other is set here.
bool PpmModel::CopyTo(PpmModel& other) const {
  if (!Heap.CopyTo(other.Heap)) return false;
  other.Resets = Resets;
  other.MaxOrder = MaxOrder;
  memcpy(other.SeeContexts, SeeContexts, sizeof(SeeContexts));
  other.DummySee = DummySee;
  other.CurContext = CurContext;
  other.TopContext = TopContext;
  other.Found = Found;
  other.MaskedCount = MaskedCount;
  other.InitEscape = InitEscape;
  other.OrderDrop = OrderDrop;
  other.RunStreak = RunStreak;
  other.InitRunStreak = InitRunStreak;
  other.MaskEpoch = MaskEpoch;
  other.LastHit = LastHit;
  other.HighBitsFlag = HighBitsFlag;
  memcpy(other.SymbolMask, SymbolMask, sizeof(SymbolMask));
  memcpy(other.StatsToSee, StatsToSee, sizeof(StatsToSee));
  memcpy(other.StatsToBin, StatsToBin, sizeof(StatsToBin));
  memcpy(other.HighBitsTable, HighBitsTable, sizeof(HighBitsTable));
  memcpy(other.BinProbs, BinProbs, sizeof(BinProbs));
  other.SubLow = SubLow;
  other.SubHigh = SubHigh;
  other.SubTotal = SubTotal;
  return true;
}
