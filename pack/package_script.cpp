/*
 * Turns the builder's script into the bytes the module reads and writes them into the archive as a
 * "CMT" sub-block. PrepareScript drops a leading UTF-8 mark, refuses zero bytes and oversized
 * text, and converts valid UTF-8 either to UTF-16 units or to the ANSI code page; bytes that are
 * not valid UTF-8 pass through unchanged as ANSI. WritePackageScript then checksums the result,
 * packs it when packing shrinks it, adds the header password when headers are encrypted, and hands
 * it to the writer.
 */
#include "pack/package_script.h"

#include <cstring>

#include "archive/headers.h"
#include "crypt/crc32.h"
#include "pack/lz_encoder.h"
#include "pack/package_parts.h"
#include "platform/charset.h"
#include "platform/memory.h"

namespace {

// What the extractor takes into memory for a comment.
constexpr size_t SCRIPT_LIMIT = 16u << 20;

// The script's bytes as the module reads them (a UTF-8 mark left out).
bool PrepareScript(const BuildOptions& options, BuildReport& report, ByteBuffer& text) {
  const uint8_t* bytes = options.Script;
  size_t size = options.ScriptSize;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  if (size == 0) return true;
  if (memchr(bytes, 0, size) != nullptr)
    return FailBuild(report, BUILD_BAD_OPTIONS, "the script holds a zero byte");
  // The cap is half the extractor's limit because the UTF-16 form takes two bytes for each unit,
  // and a unit needs at least one input byte: 8 MB of input gives at most 16 MB. The ANSI buffer
  // below is also sized at twice the input.
  if (size > SCRIPT_LIMIT / 2) return FailBuild(report, BUILD_BAD_OPTIONS, "the script is larger than 8 MB");
  char* utf8 = static_cast<char*>(Alloc(size + 1));
  WideChar* wide = static_cast<WideChar*>(Alloc((size + 1) * sizeof(WideChar)));
  if (utf8 == nullptr || wide == nullptr) FailOutOfMemory();
  memcpy(utf8, bytes, size);
  utf8[size] = 0;
  // The conversion stops at the terminator only when every byte formed valid UTF-8, so any earlier
  // stop marks the text as not UTF-8.
  const char* stop = Utf8ToWide(utf8, wide, size + 1);
  bool valid = *stop == 0;
  if (options.Utf16Script) {
    if (!valid) {
      Free(utf8);
      Free(wide);
      return FailBuild(report, BUILD_BAD_OPTIONS, "a UTF-16 script must be given as UTF-8 text");
    }
    size_t units = LengthW(wide);
    text.Add(int32_t(units * 2));
    WideToRaw(wide, text.Items, units);
  } else if (valid) {
    // The module reads the script in the ANSI code page.
    char* ansi = static_cast<char*>(Alloc(size * 2 + 1));
    if (ansi == nullptr) FailOutOfMemory();
    WideToAnsi(wide, ansi, size * 2 + 1);
    size_t n = strlen(ansi);
    text.Add(int32_t(n));
    memcpy(text.Items, ansi, n);
    Free(ansi);
  } else {
    // Not UTF-8: taken as ANSI bytes already.
    text.Add(int32_t(size));
    memcpy(text.Items, bytes, size);
  }
  Free(utf8);
  Free(wide);
  return true;
}

}  // namespace

bool WritePackageScript(const BuildOptions& options, BuildReport& report, ArchiveWriter& writer) {
  ByteBuffer text;
  if (!PrepareScript(options, report, text)) return false;
  // An empty script, or one that held only the UTF-8 mark, writes no sub-block at all.
  if (text.Size == 0) return true;
  EntryInfo info;
  info.Type = HEAD_SUB;
  info.Name = "CMT";
  info.Attributes = options.Utf16Script ? COMMENT_UTF16 : 0;
  info.Version = VERSION_29;
  info.UnpackedSize = text.Size;
  // CRC-32 as usual: started at all ones and inverted at the end.
  info.DataCrc = ~Crc32(0xFFFFFFFF, text.Items, size_t(text.Size));
  info.KeepDataCrc = true;
  // Sub-blocks are encrypted with the header password only.
  if (options.EncryptHeaders) {
    info.Password = options.Password;
    info.Version = uint8_t(options.KeyVersion);
  }
  ByteBuffer packed;
  if (options.Method != PACK_STORE) {
    LzEncoder encoder(EncoderLevel(options.Method));
    encoder.EncodeEntry(text.Items, size_t(text.Size), false, END_NEW_TABLES, packed);
  }
  // Store is kept whenever packing does not shrink the text, e.g. 100 bytes that pack to 104 are
  // written stored with METHOD_STORED.
  bool compress = options.Method != PACK_STORE && packed.Size < text.Size;
  info.Method = compress ? MethodByte(options.Method) : METHOD_STORED;
  const ByteBuffer& data = compress ? packed : text;
  if (!writer.AddEntry(info, data.Items, uint64_t(data.Size)))
    return FailBuild(report, BUILD_WRITE_FAILED, "cannot write the script");
  return true;
}
