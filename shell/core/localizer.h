// Translation of the shell's texts. A package may carry a translation block
// in the module's file in front of the attached archive: a marker line, then
// lines  key="text"  where key is the CRC-32 (eight lower-case hex digits)
// of a kind prefix, a context and the English text. Without a block, or for
// a key it lacks, every text stays English.
#pragma once
#include <cstddef>

// The block's bytes from its marker on, at most.
constexpr size_t TRANSLATION_BLOCK_LIMIT = 65536;
// A translation is cut at this many characters.
constexpr size_t TRANSLATION_LIMIT = 255;
// LoadMessage's texts: this many buffers in turn, of this size.
constexpr int MESSAGE_BUFFERS = 8;
constexpr size_t MESSAGE_BUFFER_SIZE = 256;
// Only the first this many reads of the search, of READ_SIZE bytes each.
constexpr int TRANSLATION_SEARCH_ROUNDS = 64;
constexpr size_t TRANSLATION_SEARCH_READ = 8192;

enum TranslationKind : int { TRANSLATE_MESSAGE = 0, TRANSLATE_DIALOG = 1 };

// Plain on purpose (constant-initialised, no destructor): the module's one
// instance needs no static constructor; its owner calls Release.
class Localizer {
 public:
  constexpr Localizer() = default;
  Localizer(const Localizer&) = delete;
  Localizer& operator=(const Localizer&) = delete;

  // Finds the block in the file at modulePath: the first 64 reads of 8,192
  // bytes (each overlapping the last by 16), stopping at the attached
  // archive's marker. Then decides RightToLeft: hasRtlTemplate (the module
  // holds a dialog named "RTL"), or the block translates the direction
  // "LTR" as "RTL". False when no block was found (nothing is reported).
  bool Load(const char* modulePath, bool hasRtlTemplate = false);
  // Takes bytes that start with the block's marker as the block (decoded
  // like a loaded one); for the tests.
  void SetBlock(const char* bytes, size_t length);
  void Release();
  bool HasBlock() const { return Block != nullptr; }

  // destination (size bytes) gets the translation of source, or a copy of
  // it; they may be the same buffer. context may be null. A message's
  // translation (TRANSLATE_MESSAGE) is used only when its conversions (%s,
  // %d, %u, %c, %x with flags and widths, and %%) are the English text's, in
  // order: it is formatted against the engine's arguments.
  void Translate(const char* source, char* destination, size_t size, const char* context,
                 int kind) const;

  bool RightToLeft = false;

 private:
  // The decoded block: escapes replaced, raw line ends turned into 0x0C.
  char* Block = nullptr;
  size_t Length = 0;
};

// The key of a text in the block: "%08x" of the CRC-32 of the kind's prefix
// ('s' for a message, '$' for a dialog text), the context (when not null)
// and the English text. key receives eight digits and a terminator.
void TranslationKey(const char* source, const char* context, int kind, char key[9]);

// The module's translations (one process-wide object).
Localizer& ModuleLocalizer();

// The text of message id, translated, in the next of eight rotating
// 256-byte buffers: it stays valid during the next seven calls.
const char* LoadMessage(int id);

// A dialog's size change from the block: "H*V" for the template's key gives
// H and V percent; otherwise both are 100.
struct DialogScaling {
  int Horizontal;
  int Vertical;
  // Either differs from 100.
  bool Scaled;
};
DialogScaling DialogScale(const char* templateName);

// Whether the conversions of a printf format (%s, %d, %u, %c, %x with their
// flags and widths, and %%) are the same, in order, in both texts.
bool SameConversions(const char* a, const char* b);
