#include "pack/package_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/headers.h"
#include "archive/volumes.h"
#include "common/wipe.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"
#include "pack/archive_writer.h"
#include "pack/filter_planner.h"
#include "pack/lz_encoder.h"
#include "pack/stream_encoder.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/match.h"
#include "platform/memory.h"
#include "platform/random.h"

namespace {

// UTF-8 names may take three bytes for every unit of a wide name.
constexpr size_t UTF8_NAME_SIZE = NAME_BUFFER_SIZE * 3;
// Input is read in pieces of this size.
constexpr size_t READ_CHUNK = 1 << 20;
// Packed data of one entry stays in memory up to this size, then goes to a
// temporary file beside the output.
constexpr uint64_t SPILL_MEMORY_LIMIT = 64u << 20;
// Folder nesting followed at most (a link loop would otherwise never end).
constexpr int MAX_DEPTH = 256;
// What the extractor takes into memory for a comment.
constexpr size_t SCRIPT_LIMIT = 16u << 20;
// The translation block: its marker and the most the module reads of it.
constexpr char TRANSLATION_MARKER[] = "***messages**";
constexpr size_t TRANSLATION_LIMIT = 65536;
// Temporary files beside the output: the volumes, and packed data too large
// for memory.
constexpr char TEMP_SUFFIX[] = ".kivtmp";
constexpr char SPILL_SUFFIX[] = ".kivtmp-data";
// Bytes a volume holds at least besides the module.
constexpr uint64_t MIN_VOLUME_DATA = 1024;
// The POSIX type of a symbolic link, as a folder scan shows one whose target
// is missing (a link to something is seen as what it points to).
constexpr uint32_t UNIX_TYPE_LINK = 0120000;

char* CopyOf(const char* text) {
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(Alloc(n));
  if (copy == nullptr) FailOutOfMemory();
  memcpy(copy, text, n);
  return copy;
}

WideChar* CopyOfW(const WideChar* text) {
  size_t n = LengthW(text) + 1;
  WideChar* copy = static_cast<WideChar*>(Alloc(n * sizeof(WideChar)));
  if (copy == nullptr) FailOutOfMemory();
  memcpy(copy, text, n * sizeof(WideChar));
  return copy;
}

int CompareW(const WideChar* a, const WideChar* b) {
  for (; *a != 0 && *a == *b; a++, b++) {
  }
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

bool IsSeparatorW(WideChar c) { return c == '/' || c == '\\'; }

// A unit of a surrogate pair's half standing alone: what a POSIX name's
// bytes that are not UTF-8 (or its backslash) become, which UTF-8 cannot
// carry; the compact wide form of the name field carries any unit.
bool HasLoneSurrogate(const WideChar* text) {
  for (const WideChar* p = text; *p != 0; p++) {
    if (*p >= 0xD800 && *p < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      p++;
      continue;
    }
    if (*p >= 0xD800 && *p < 0xE000) return true;
  }
  return false;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The header's method byte tells how hard the data was packed; every
// compressed method is decoded alike. One byte per level: 0x31 for the
// fastest .. 0x35 for the best (and for PPM, which packs at least as hard).
static_assert(METHOD_STORED + LZ_LEVEL_MIN == METHOD_FASTEST && METHOD_STORED + LZ_LEVEL_MAX == METHOD_BEST);
uint8_t MethodByte(PackMethod method) { return uint8_t(METHOD_STORED + LzLevelOf(method)); }

int EncoderLevel(PackMethod method) {
  int level = LzLevelOf(method);
  return level > 0 ? level : LZ_LEVEL_MIN;
}

static_assert(PPM_ORDER_DEFAULT == PPM_DEFAULT_ORDER && PPM_MEMORY_DEFAULT_MB == int(PPM_DEFAULT_MEMORY_MB));
static_assert(PPM_ORDER_MIN == PPM_MIN_ORDER && PPM_ORDER_MAX == PPM_MAX_ORDER && PPM_MEMORY_MAX_MB == int(PPM_MAX_MEMORY_MB));

StreamOptions StreamOptionsOf(const BuildOptions& options) {
  StreamOptions stream;
  stream.LzLevel = EncoderLevel(options.Method);
  stream.Mode = options.Method == PACK_PPM ? STREAM_PPM : options.Method == PACK_BEST ? STREAM_AUTO : STREAM_LZ;
  stream.PpmOrder = options.PpmOrder;
  stream.PpmMemoryMb = uint32_t(options.PpmMemoryMb);
  return stream;
}

struct Item {
  // As the system names it (platform/charset.h: UTF-8 on Windows, the
  // name's own bytes on POSIX), for opening and messages.
  char* DiskPath;
  // The archived name with backslashes: as stored (a POSIX name's bytes
  // that are not UTF-8, and its own backslashes, as the units that give
  // them back), and as UTF-8 for masks and progress.
  WideChar* NameW;
  char* Name;
  bool Folder;
  uint64_t Size;
  uint32_t Attributes;
  uint32_t UnixMode;  // 0 where the system has no POSIX modes
  DateTime Modified;
  DateTime Created;
  DateTime Accessed;
};

// Tries for a temporary name before giving up: each taken name is passed
// over for one with a fresh random number.
constexpr int TEMP_NAME_TRIES = 64;

// Creates a temporary file beside finalName: finalName + tag, or when that
// name is taken (maybe by a link planted to make us write elsewhere) a name
// with a random number before the tag. The file is made new, never opened
// through what is there. chosen gets the name; false when none could be made.
bool CreateTemp(DiskFile& file, const char* finalName, const char* tag, char* chosen,
                size_t size) {
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; attempt++) {
    if (attempt == 0) {
      snprintf(chosen, size, "%s%s", finalName, tag);
    } else {
      uint32_t number = 0;
      if (!SecureRandom(&number, sizeof(number))) number = uint32_t(attempt) * 2654435761u;
      snprintf(chosen, size, "%s.%08x%s", finalName, number, tag);
    }
    PlatformName name(chosen);
    bool exists = false;
    if (file.CreateNew(name.Ansi, name.Wide, &exists)) return true;
    if (!exists) return false;
  }
  return false;
}

// Packed bytes of one entry: in memory, then in a temporary file.
class Spill : public PackedSource {
 public:
  Spill(const char* finalName, uint64_t memoryLimit) : MemoryLimit(memoryLimit) {
    CopyTruncated(FinalName, finalName, sizeof(FinalName));
  }
  ~Spill() override { Clear(); }

  void Clear() {
    Memory.Truncate(0);
    if (File.IsOpen()) File.Delete();
    Size = 0;
  }
  bool Append(const uint8_t* data, size_t n) {
    if (n == 0) return true;
    if (!File.IsOpen() && Size + n > MemoryLimit) {
      char temp[UTF8_NAME_SIZE + 32];
      if (!CreateTemp(File, FinalName, SPILL_SUFFIX, temp, sizeof(temp))) return false;
      File.ReportErrors = false;
      if (!File.Write(Memory.Items, size_t(Memory.Size))) return false;
      Memory.Reset();
    }
    Size += n;
    if (File.IsOpen()) return File.Write(data, n);
    size_t at = size_t(Memory.Size);
    Memory.Add(int32_t(n));
    memcpy(Memory.Items + at, data, n);
    return true;
  }
  bool Read(uint64_t offset, void* data, size_t n) override {
    if (offset > Size || n > Size - offset) return false;
    if (!File.IsOpen()) {
      memcpy(data, Memory.Items + offset, n);
      return true;
    }
    if (!File.SeekRaw(int64_t(offset), SEEK_FROM_START)) return false;
    int32_t got = File.Read(data, n);
    return got == int32_t(n);
  }
  uint64_t Size = 0;

 private:
  char FinalName[UTF8_NAME_SIZE];
  uint64_t MemoryLimit;
  ByteBuffer Memory;
  DiskFile File;
};

// A stored, unencrypted file is written straight from its input.
class InputSource : public PackedSource {
 public:
  explicit InputSource(DiskFile& file) : File(file) {}
  bool Read(uint64_t offset, void* data, size_t n) override {
    if (!File.SeekRaw(int64_t(offset), SEEK_FROM_START)) return false;
    return File.Read(data, n) == int32_t(n);
  }

 private:
  DiskFile& File;
};

// The volumes under temporary names; Commit renames them into place.
class TempVolumes : public VolumeOutput {
 public:
  TempVolumes(const char* firstName, bool newNaming, BuildReport& report)
      : NewNaming(newNaming), Report(report) {
    CopyTruncated(Name, firstName, sizeof(Name));
  }
  ~TempVolumes() override { Discard(); }

  bool BeginVolume(int number) override {
    if (number > 0) AdvanceVolumeName(Name, !NewNaming);
    char temp[UTF8_NAME_SIZE + 32];
    // Only a name this build made is ever removed again.
    if (!CreateTemp(File, Name, TEMP_SUFFIX, temp, sizeof(temp))) {
      snprintf(Report.Message, sizeof(Report.Message), "cannot create %s", temp);
      return false;
    }
    Finals.Push(CopyOf(Name));
    Temps.Push(CopyOf(temp));
    Sizes.Push(0);
    File.ReportErrors = false;
    return true;
  }
  bool Write(const void* data, size_t size) override {
    Sizes[size_t(Sizes.Size - 1)] += size;
    if (File.Write(data, size)) return true;
    if (Report.Message[0] == 0)
      snprintf(Report.Message, sizeof(Report.Message), "write error in %s (disk full?)",
               Temps[size_t(Temps.Size - 1)]);
    return false;
  }
  bool EndVolume() override {
    bool closed = File.Close();
    if (!closed && Report.Message[0] == 0)
      snprintf(Report.Message, sizeof(Report.Message), "cannot complete %s",
               Temps[size_t(Temps.Size - 1)]);
    return closed;
  }

  int Count() const { return Finals.Size; }
  uint64_t SizeOf(int i) const { return Sizes[size_t(i)]; }
  const char* FinalName(int i) const { return Finals[size_t(i)]; }

  // Replaces the final names by the finished volumes.
  bool Commit() {
    for (int32_t i = 0; i < Temps.Size; i++) {
      PlatformName from(Temps[size_t(i)]);
      PlatformName to(Finals[size_t(i)]);
      if (FileExists(to.Ansi, to.Wide)) RemoveFile(to.Ansi, to.Wide);
      if (!RenameFile(from.Ansi, from.Wide, to.Ansi, to.Wide)) {
        snprintf(Report.Message, sizeof(Report.Message), "cannot rename %s to %s",
                 Temps[size_t(i)], Finals[size_t(i)]);
        return false;
      }
      Free(Temps[size_t(i)]);
      Temps[size_t(i)] = nullptr;
    }
    return true;
  }
  // Removes every temporary volume not yet renamed.
  void Discard() {
    if (File.IsOpen()) File.Delete();
    for (int32_t i = 0; i < Temps.Size; i++) {
      if (Temps[size_t(i)] == nullptr) continue;
      PlatformName name(Temps[size_t(i)]);
      RemoveFile(name.Ansi, name.Wide);
      Free(Temps[size_t(i)]);
      Temps[size_t(i)] = nullptr;
    }
    for (int32_t i = 0; i < Finals.Size; i++) Free(Finals[size_t(i)]);
    Finals.Reset();
    Temps.Reset();
  }

 private:
  char Name[UTF8_NAME_SIZE];
  bool NewNaming;
  BuildReport& Report;
  DiskFile File;
  GrowableArray<char*> Finals;
  GrowableArray<char*> Temps;
  GrowableArray<uint64_t> Sizes;
};

class Builder {
 public:
  Builder(const BuildOptions& options, BuildReport& report)
      : Options(options),
        Report(report),
        Encoder(StreamOptionsOf(options)),
        Planner(Encoder, FiltersOf(options.Method, options.Filters)) {
    static BuildProgress silent;
    Progress = options.Progress != nullptr ? options.Progress : &silent;
  }
  ~Builder() {
    for (int32_t i = 0; i < Items.Size; i++) {
      Free(Items[size_t(i)].DiskPath);
      Free(Items[size_t(i)].NameW);
      Free(Items[size_t(i)].Name);
    }
  }

  void Run();

 private:
  bool Fail(BuildResult result, const char* format, const char* detail = "") {
    if (Report.Result == BUILD_OK) {
      Report.Result = result;
      if (Report.Message[0] == 0 || result != BUILD_WRITE_FAILED)
        snprintf(Report.Message, sizeof(Report.Message), format, detail);
    }
    return false;
  }
  // Leaves an input out with a warning line.
  void Skip(const char* diskPath) {
    char text[sizeof(Report.Message)];
    snprintf(text, sizeof(text),
             "%s left out: not a regular file or folder (a pipe, a device or a socket)", diskPath);
    Report.Warnings++;
    Progress->Warning(text);
  }
  bool CheckOptions();
  // diskPath as the system names it, name the archived name (empty: the
  // input's contents only).
  bool Collect(const char* diskPath, const WideChar* name, int depth);
  bool CollectInput(const char* input);
  bool Excluded(const char* name) const;
  bool PrepareScript(ByteBuffer& text);
  bool WriteScript(ArchiveWriter& writer);
  bool WriteItem(ArchiveWriter& writer, const Item& item, bool solidFollower, bool* skipped);
  // *skipped: the input turned out to be no regular file and was left out.
  bool PackFile(ArchiveWriter& writer, const Item& item, EntryInfo& info, bool solidFollower,
                bool* skipped);
  bool StoreFile(ArchiveWriter& writer, DiskFile& file, const Item& item, EntryInfo& info);
  void FillInfo(const Item& item, EntryInfo& info, WideChar* nameW, char* narrow);
  bool Encrypting() const { return Options.Password != nullptr; }
  // Appends packed bytes to the spill, encrypting whole blocks as they come.
  bool SpillPacked(const uint8_t* data, size_t n, bool last);
  bool CheckCancel() {
    if (!Progress->Cancelled()) return true;
    return Fail(BUILD_CANCELLED, "cancelled");
  }
  // Starts the entry's encryption afresh with its salt; the key comes from
  // the process-wide cache, so starting again with the same salt derives
  // nothing.
  void StartCipher(const uint8_t* salt) {
    uint8_t key[16], vector[16];
    DeriveKeyCached(Options.Password, salt, Options.KeyVersion >= VERSION_NEWER_KEY, key,
                    vector);
    Cipher.Init(key, vector);
    CipherTail.Truncate(0);
    SecureWipe(key, sizeof(key));
    SecureWipe(vector, sizeof(vector));
  }
  // Reads the whole input from its current position in pieces, each given
  // to take (false stops), with its CRC and size and the progress.
  template <typename Take>
  bool ReadInput(DiskFile& file, const Item& item, uint32_t* crc, uint64_t* size, Take take) {
    ByteBuffer chunk;
    chunk.Add(int32_t(READ_CHUNK));
    uint64_t start = Done;
    for (;;) {
      if (!CheckCancel()) return false;
      int32_t got = file.Read(chunk.Items, READ_CHUNK);
      if (got < 0) return Fail(BUILD_READ_FAILED, "cannot read %s", item.DiskPath);
      if (got == 0) return true;
      *crc = Crc32(*crc, chunk.Items, size_t(got));
      *size += uint64_t(got);
      if (!take(chunk.Items, size_t(got))) return false;
      Progress->Advance(start + *size);
    }
  }

  const BuildOptions& Options;
  BuildReport& Report;
  BuildProgress* Progress;
  GrowableArray<Item> Items;
  StreamEncoder Encoder;
  FilterPlanner<StreamEncoder> Planner;  // in front of Encoder
  Spill* Packed = nullptr;
  Encryptor Cipher;
  ByteBuffer CipherTail;  // bytes waiting for a whole 16-byte block
  uint64_t Done = 0;
};

bool Builder::CheckOptions() {
  if (Options.Output == nullptr || Options.Output[0] == 0)
    return Fail(BUILD_BAD_OPTIONS, "no output name");
  if (Options.InputCount <= 0) return Fail(BUILD_BAD_OPTIONS, "no input");
  if (Options.KeyVersion != VERSION_29 && Options.KeyVersion != VERSION_36)
    return Fail(BUILD_BAD_OPTIONS, "the key mode is 29 or 36");
  if (Options.Password != nullptr && Options.Password[0] == 0)
    return Fail(BUILD_BAD_OPTIONS, "the password is empty");
  // The extractor takes at most 127 bytes of a password (as ANSI).
  if (Options.Password != nullptr && strlen(Options.Password) > 127)
    return Fail(BUILD_BAD_OPTIONS, "the password is longer than 127 bytes");
  if (Options.EncryptHeaders && Options.Password == nullptr)
    return Fail(BUILD_BAD_OPTIONS, "encrypted headers need a password");
  if (Options.PpmOrder < PPM_ORDER_MIN || Options.PpmOrder > PPM_ORDER_MAX)
    return Fail(BUILD_BAD_OPTIONS, "the PPM order is 2 to 64");
  if (Options.PpmMemoryMb < PPM_MEMORY_MIN_MB || Options.PpmMemoryMb > PPM_MEMORY_MAX_MB)
    return Fail(BUILD_BAD_OPTIONS, "the PPM memory is 1 to 256 MB");
  // A volume must hold the module and a useful amount of data besides the
  // headers; smaller sizes would make thousands of tiny files.
  uint64_t smallest = uint64_t(Options.ModuleSize) + Options.TranslationSize + MIN_VOLUME_DATA;
  if (Options.VolumeSize > 0 && Options.VolumeSize < smallest) {
    char size[32];
    snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(smallest));
    return Fail(BUILD_VOLUME_TOO_SMALL,
                "the volume size is too small to hold the headers (at least %s bytes)", size);
  }
  if (Options.TranslationSize > 0) {
    if (Options.ModuleSize == 0)
      return Fail(BUILD_BAD_OPTIONS, "a translation block goes into a package: give the module");
    size_t markerLength = sizeof(TRANSLATION_MARKER) - 1;
    if (Options.TranslationSize < markerLength ||
        memcmp(Options.Translation, TRANSLATION_MARKER, markerLength) != 0)
      return Fail(BUILD_BAD_OPTIONS, "the translation block does not begin with %s",
                  TRANSLATION_MARKER);
    if (Options.TranslationSize > TRANSLATION_LIMIT)
      return Fail(BUILD_BAD_OPTIONS, "the translation block is larger than 64 KiB");
    if (memchr(Options.Translation, 0, Options.TranslationSize) != nullptr)
      return Fail(BUILD_BAD_OPTIONS, "the translation block holds a zero byte");
  }
  return true;
}

bool Builder::Excluded(const char* name) const {
  const char* last = name;
  for (const char* p = name; *p != 0; p++)
    if (*p == '\\') last = p + 1;
  for (int i = 0; i < Options.ExcludeCount; i++) {
    char mask[UTF8_NAME_SIZE];
    CopyTruncated(mask, Options.Excludes[i], sizeof(mask));
    bool whole = false;
    for (char* p = mask; *p != 0; p++)
      if (IsSeparator(*p)) {
        *p = '\\';
        whole = true;
      }
    if (MatchWildcard(mask, whole ? name : last)) return true;
  }
  return false;
}

bool Builder::Collect(const char* diskPath, const WideChar* name, int depth) {
  if (depth > MAX_DEPTH) return Fail(BUILD_READ_FAILED, "folders nested too deep at %s", diskPath);
  PlatformName disk(diskPath);
  DirEntry entry;
  if (!DirScan::FindOne(disk.Ansi, disk.Wide, &entry))
    return Fail(BUILD_NO_INPUT, "cannot find %s", diskPath);
  char utf8Name[UTF8_NAME_SIZE];
  WideToUtf8(name, utf8Name, sizeof(utf8Name));
  // Only files, folders and links (followed, as they are found) are packed:
  // a pipe waits for a writer and a device may never end. Opening the file
  // checks again, on the handle, in case the name changes in between.
  uint32_t type = entry.UnixMode & UNIX_TYPE_MASK;
  if (entry.UnixMode != 0 && type != UNIX_TYPE_FILE && type != UNIX_TYPE_FOLDER &&
      type != UNIX_TYPE_LINK) {
    if (name[0] == 0 || !Excluded(utf8Name)) Skip(diskPath);
    return true;
  }
  if (name[0] != 0) {
    if (Excluded(utf8Name)) return true;
    Item item;
    item.DiskPath = CopyOf(diskPath);
    item.NameW = CopyOfW(name);
    item.Name = CopyOf(utf8Name);
    item.Folder = entry.IsFolder;
    item.Size = entry.IsFolder ? 0 : entry.FileSize;
    item.Attributes = entry.FileAttr;
    item.UnixMode = entry.UnixMode;
    item.Modified = entry.ModifiedAt;
    item.Created = entry.CreatedAt;
    item.Accessed = entry.AccessedAt;
    Items.Push(item);
  }
  if (!entry.IsFolder) return true;

  // The folder's names, sorted so that the archive does not depend on the
  // order the system lists them in. Separators are told in the wide form,
  // where a POSIX name's own backslash is a unit of its own.
  size_t diskLength = LengthW(disk.Wide);
  const char* glue = diskLength > 0 && !IsSeparatorW(disk.Wide[diskLength - 1]) ? "/" : "";
  char mask[UTF8_NAME_SIZE + 4];
  snprintf(mask, sizeof(mask), "%s%s*", diskPath, glue);
  PlatformName scanMask(mask);
  DirScan scan;
  scan.SetMaskW(scanMask.Ansi, scanMask.Wide);
  struct Child {
    char* Text;      // as the system names it
    WideChar* Part;  // the wide form
  };
  GrowableArray<Child> children;
  DirEntry found;
  bool ok = true;
  while (scan.Next(&found)) {
    const WideChar* w = found.FoundPathW;
    WideChar fromAnsi[NAME_BUFFER_SIZE];
    if (w[0] == 0) {
      AnsiToWide(found.FoundPath, fromAnsi, NAME_BUFFER_SIZE);
      w = fromAnsi;
    }
    const WideChar* part = w;
    for (const WideChar* p = w; *p != 0; p++)
      if (IsSeparatorW(*p)) part = p + 1;
    char text[UTF8_NAME_SIZE];
    if (!WideToNameText(part, text, sizeof(text))) {
      ok = Fail(BUILD_READ_FAILED, "name too long in %s", diskPath);
      break;
    }
    children.Push({CopyOf(text), CopyOfW(part)});
  }
  bool scanFailed = found.ScanError;
  std::sort(children.Items, children.Items + children.Size,
            [](const Child& a, const Child& b) { return strcmp(a.Text, b.Text) < 0; });
  ok = ok && (!scanFailed || Fail(BUILD_READ_FAILED, "cannot list %s", diskPath));
  size_t nameLength = LengthW(name);
  for (int32_t i = 0; i < children.Size && ok; i++) {
    const Child& child = children[size_t(i)];
    char childPath[UTF8_NAME_SIZE];
    int a = snprintf(childPath, sizeof(childPath), "%s%s%s", diskPath, glue, child.Text);
    size_t partLength = LengthW(child.Part);
    size_t childLength = nameLength + (nameLength > 0 ? 1 : 0) + partLength;
    if (a < 0 || size_t(a) >= sizeof(childPath) || childLength >= NAME_BUFFER_SIZE) {
      ok = Fail(BUILD_READ_FAILED, "name too long: %s", childPath);
      break;
    }
    WideChar childName[NAME_BUFFER_SIZE];
    memcpy(childName, name, nameLength * sizeof(WideChar));
    size_t at = nameLength;
    if (nameLength > 0) childName[at++] = '\\';
    memcpy(childName + at, child.Part, (partLength + 1) * sizeof(WideChar));
    ok = Collect(childPath, childName, depth + 1);
  }
  for (int32_t i = 0; i < children.Size; i++) {
    Free(children[size_t(i)].Text);
    Free(children[size_t(i)].Part);
  }
  return ok;
}

bool Builder::CollectInput(const char* input) {
  if (input[0] == 0) return Fail(BUILD_NO_INPUT, "an input name is empty");
  // Separators are told in the wide form: on POSIX a backslash is part of
  // a name there, not a separator.
  PlatformName given(input);
  WideChar path[NAME_BUFFER_SIZE];
  CopyTruncatedW(path, given.Wide, NAME_BUFFER_SIZE);
  size_t end = LengthW(path);
  // "dir/" stores what is below dir; "dir" stores dir itself.
  bool contentsOnly = end > 0 && IsSeparatorW(path[end - 1]);
  while (end > 1 && IsSeparatorW(path[end - 1])) path[--end] = 0;
  const WideChar* last = path;
  for (const WideChar* p = path; *p != 0; p++)
    if (IsSeparatorW(*p)) last = p + 1;
  static const WideChar DOT[] = {'.', 0};
  static const WideChar DOT_DOT[] = {'.', '.', 0};
  if (CompareW(last, DOT) == 0 || CompareW(last, DOT_DOT) == 0 || *last == 0) contentsOnly = true;
  char text[UTF8_NAME_SIZE];
  if (!WideToNameText(path, text, sizeof(text))) return Fail(BUILD_NO_INPUT, "name too long: %s", input);
  static const WideChar NONE[] = {0};
  return Collect(text, contentsOnly ? NONE : last, 0);
}

bool Builder::PrepareScript(ByteBuffer& text) {
  const uint8_t* bytes = Options.Script;
  size_t size = Options.ScriptSize;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  if (size == 0) return true;
  if (memchr(bytes, 0, size) != nullptr)
    return Fail(BUILD_BAD_OPTIONS, "the script holds a zero byte");
  if (size > SCRIPT_LIMIT / 2) return Fail(BUILD_BAD_OPTIONS, "the script is larger than 8 MB");
  char* utf8 = static_cast<char*>(Alloc(size + 1));
  WideChar* wide = static_cast<WideChar*>(Alloc((size + 1) * sizeof(WideChar)));
  if (utf8 == nullptr || wide == nullptr) FailOutOfMemory();
  memcpy(utf8, bytes, size);
  utf8[size] = 0;
  const char* stop = Utf8ToWide(utf8, wide, size + 1);
  bool valid = *stop == 0;
  if (Options.Utf16Script) {
    if (!valid) {
      Free(utf8);
      Free(wide);
      return Fail(BUILD_BAD_OPTIONS, "a UTF-16 script must be given as UTF-8 text");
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

bool Builder::WriteScript(ArchiveWriter& writer) {
  ByteBuffer text;
  if (!PrepareScript(text)) return false;
  if (text.Size == 0) return true;
  EntryInfo info;
  info.Type = HEAD_SUB;
  info.Name = "CMT";
  info.Attributes = Options.Utf16Script ? COMMENT_UTF16 : 0;
  info.Version = VERSION_29;
  info.UnpackedSize = text.Size;
  info.DataCrc = ~Crc32(0xFFFFFFFF, text.Items, size_t(text.Size));
  info.KeepDataCrc = true;
  // Sub-blocks are encrypted with the header password only.
  if (Options.EncryptHeaders) {
    info.Password = Options.Password;
    info.Version = uint8_t(Options.KeyVersion);
  }
  ByteBuffer packed;
  if (Options.Method != PACK_STORE) {
    LzEncoder encoder(EncoderLevel(Options.Method));
    encoder.EncodeEntry(text.Items, size_t(text.Size), false, END_NEW_TABLES, packed);
  }
  bool compress = Options.Method != PACK_STORE && packed.Size < text.Size;
  info.Method = compress ? MethodByte(Options.Method) : METHOD_STORED;
  const ByteBuffer& data = compress ? packed : text;
  if (!writer.AddEntry(info, data.Items, uint64_t(data.Size)))
    return Fail(BUILD_WRITE_FAILED, "cannot write the script");
  return true;
}

void Builder::FillInfo(const Item& item, EntryInfo& info, WideChar* nameW, char* narrow) {
  CopyTruncatedW(nameW, item.NameW, NAME_BUFFER_SIZE);
  bool ascii = IsPrintableAsciiW(nameW);
  if (ascii) {
    CopyTruncated(narrow, item.Name, NAME_BUFFER_SIZE);
    info.Name = narrow;
  } else {
    info.Name = "";  // the writer makes the narrow name from the wide one
    info.NameW = nameW;
    // Units standing for a POSIX name's own bytes have no UTF-8 form: such
    // a name goes in the compact form, which keeps every unit.
    bool utf8 = Options.Names == NAMES_UTF8 && !HasLoneSurrogate(nameW);
    info.WideForm = utf8 ? WIDE_NAME_UTF8 : WIDE_NAME_COMPRESSED;
  }
  if (item.Folder) info.Flags |= ENTRY_DIRECTORY;
  if (item.UnixMode != 0 && !Options.WindowsAttributes) {
    // A POSIX host records the mode, whose execute bits an installer on
    // such a system must give back. Whatever the input really is (a device,
    // a pipe), it is stored as the file or folder that it is read as.
    info.HostSystem = HOST_UNIX;
    info.Attributes = (item.Folder ? UNIX_TYPE_FOLDER : UNIX_TYPE_FILE) |
                      (item.UnixMode & UNIX_PERMISSION_MASK);
  } else {
    info.HostSystem = HOST_WINDOWS;
    info.Attributes =
        item.Attributes == INVALID_ATTRIBUTES ? FILE_ATTR_ARCHIVE : item.Attributes;
    if (item.Folder) info.Attributes |= FILE_ATTR_FOLDER;
  }
  // DOS times start in 1980; an older or unknown time is stored as the start.
  DateTime modified = item.Modified;
  if (!modified.IsSet() || modified.Year < 1980) {
    modified.Clear();
    modified.Year = 1980;
    modified.Month = 1;
    modified.Day = 1;
  } else if (modified.Year > 2107) {
    modified.Year = 2107;
  }
  info.DosTime = modified.ToDos();
  if (Options.AllTimes) {
    info.ExtTimes = EXT_MOD_TIME;
    info.ModTime = modified;
    if (item.Created.IsSet() && item.Created.Year >= 1980 && item.Created.Year <= 2107) {
      info.ExtTimes |= EXT_CREATE_TIME;
      info.CreateTime = item.Created;
    }
    if (item.Accessed.IsSet() && item.Accessed.Year >= 1980 && item.Accessed.Year <= 2107) {
      info.ExtTimes |= EXT_ACCESS_TIME;
      info.AccessTime = item.Accessed;
    }
  }
  info.Version = Encrypting() ? uint8_t(Options.KeyVersion) : VERSION_29;
  if (Encrypting()) info.Password = Options.Password;
}

bool Builder::SpillPacked(const uint8_t* data, size_t n, bool last) {
  if (!Encrypting()) {
    if (!Packed->Append(data, n)) return Fail(BUILD_WRITE_FAILED, "cannot write a temporary file");
    return true;
  }
  size_t at = size_t(CipherTail.Size);
  CipherTail.Add(int32_t(n));
  if (n > 0) memcpy(CipherTail.Items + at, data, n);
  size_t whole = size_t(CipherTail.Size) & ~size_t(15);
  if (last && whole < size_t(CipherTail.Size)) {
    // The last block is padded with zeros; the unpacked size tells the end.
    size_t padded = whole + 16;
    size_t old = size_t(CipherTail.Size);
    CipherTail.Add(int32_t(padded - old));
    memset(CipherTail.Items + old, 0, padded - old);
    whole = padded;
  }
  if (whole == 0) return true;
  Cipher.EncryptInPlace(CipherTail.Items, int(whole));
  bool ok = Packed->Append(CipherTail.Items, whole);
  size_t rest = size_t(CipherTail.Size) - whole;
  memmove(CipherTail.Items, CipherTail.Items + whole, rest);
  CipherTail.Truncate(int32_t(rest));
  if (!ok) return Fail(BUILD_WRITE_FAILED, "cannot write a temporary file");
  return true;
}

bool Builder::StoreFile(ArchiveWriter& writer, DiskFile& file, const Item& item, EntryInfo& info) {
  // First pass: the CRC (and the size actually there); with a password also
  // the encrypted copy.
  uint32_t crc = 0xFFFFFFFF;
  uint64_t size = 0;
  if (!file.SeekRaw(0, SEEK_FROM_START)) return Fail(BUILD_READ_FAILED, "cannot read %s", item.DiskPath);
  bool read = ReadInput(file, item, &crc, &size, [&](const uint8_t* data, size_t n) {
    return !Encrypting() || SpillPacked(data, n, false);
  });
  if (!read) return false;
  info.Method = METHOD_STORED;
  info.UnpackedSize = int64_t(size);
  info.DataCrc = ~crc;
  info.KeepDataCrc = true;
  if (Encrypting()) {
    if (!SpillPacked(nullptr, 0, true)) return false;
    info.DataEncrypted = true;
    if (!writer.AddEntryFrom(info, *Packed, Packed->Size))
      return Fail(BUILD_WRITE_FAILED, "cannot write %s", Report.FirstOutput);
    return true;
  }
  // The data is read a second time as it is written: a file that changed
  // in between would give an archive failing its own CRC.
  info.CheckSource = true;
  InputSource source(file);
  if (!writer.AddEntryFrom(info, source, size)) {
    if (writer.SourceFailed())
      return Fail(BUILD_READ_FAILED, "%s changed while it was read (its size or its bytes)",
                  item.DiskPath);
    return Fail(BUILD_WRITE_FAILED, "cannot write %s", Report.FirstOutput);
  }
  return true;
}

bool Builder::PackFile(ArchiveWriter& writer, const Item& item, EntryInfo& info,
                       bool solidFollower, bool* skipped) {
  PlatformName disk(item.DiskPath);
  DiskFile file;
  bool notRegular = false;
  if (!file.OpenRegular(disk.Ansi, disk.Wide, &notRegular)) {
    if (!notRegular) return Fail(BUILD_READ_FAILED, "cannot open %s", item.DiskPath);
    Skip(item.DiskPath);
    *skipped = true;
    return true;
  }
  file.ReportErrors = false;
  Packed->Clear();
  CipherTail.Truncate(0);
  uint8_t salt[SALT_SIZE];
  if (Encrypting()) {
    if (!writer.NextSalt(salt)) return Fail(BUILD_WRITE_FAILED, "the system gave no random bytes");
    info.Salt = salt;
    StartCipher(salt);
  }
  uint64_t start = Done;
  if (Options.Method == PACK_STORE) {
    bool ok = StoreFile(writer, file, item, info);
    Done = start + item.Size;
    return ok;
  }

  ByteBuffer out;
  uint32_t crc = 0xFFFFFFFF;
  uint64_t size = 0;
  Planner.BeginEntry(Options.Solid && solidFollower, item.Size);
  bool read = ReadInput(file, item, &crc, &size, [&](const uint8_t* data, size_t n) {
    Planner.Feed(data, n, out);
    bool spilled = SpillPacked(out.Items, size_t(out.Size), false);
    out.Truncate(0);
    return spilled;
  });
  if (!read) return false;
  Planner.FinishEntry(END_KEEP_TABLES, out);
  if (!SpillPacked(out.Items, size_t(out.Size), true)) return false;
  Done = start + size;

  // Data that does not shrink is stored instead, unless it is part of a
  // solid stream (the next entries need it in the decoder's window).
  if (!Options.Solid && Packed->Size >= size + (Encrypting() ? 16 : 0)) {
    Packed->Clear();
    if (Encrypting()) StartCipher(salt);
    Done = start;
    bool ok = StoreFile(writer, file, item, info);
    Done = start + size;
    return ok;
  }
  info.Method = MethodByte(Options.Method);
  info.UnpackedSize = int64_t(size);
  info.DataCrc = ~crc;
  info.KeepDataCrc = true;
  info.DataEncrypted = Encrypting();
  if (Options.Solid && solidFollower) info.Flags |= ENTRY_SOLID;
  if (!writer.AddEntryFrom(info, *Packed, Packed->Size))
    return Fail(BUILD_WRITE_FAILED, "cannot write %s", Report.FirstOutput);
  return true;
}

bool Builder::WriteItem(ArchiveWriter& writer, const Item& item, bool solidFollower,
                        bool* skipped) {
  *skipped = false;
  EntryInfo info;
  WideChar nameW[NAME_BUFFER_SIZE];
  char narrow[NAME_BUFFER_SIZE];
  FillInfo(item, info, nameW, narrow);
  Progress->Entry(item.Name);
  if (item.Folder) {
    info.Method = METHOD_STORED;
    info.Password = nullptr;  // a folder has no data to encrypt
    info.Version = VERSION_29;
    info.UnpackedSize = 0;
    if (!writer.AddEntry(info, nullptr, 0))
      return Fail(BUILD_WRITE_FAILED, "cannot write %s", Report.FirstOutput);
    return true;
  }
  return PackFile(writer, item, info, solidFollower, skipped);
}

void Builder::Run() {
  if (!CheckOptions()) return;
  for (int i = 0; i < Options.InputCount; i++)
    if (!CollectInput(Options.Inputs[i])) return;
  if (Items.Size == 0) {
    Fail(BUILD_NO_INPUT, "nothing to pack (every input is excluded or empty)");
    return;
  }
  // Two inputs may give the same name; sorted, equal names stand side by
  // side (a pairwise check would be quadratic in large trees).
  // Compared in the wide form, as stored (two names of bytes that are not
  // UTF-8 may look alike in UTF-8).
  GrowableArray<const Item*> names;
  for (int32_t i = 0; i < Items.Size; i++) names.Push(&Items[size_t(i)]);
  std::sort(names.Items, names.Items + names.Size,
            [](const Item* a, const Item* b) { return CompareW(a->NameW, b->NameW) < 0; });
  for (int32_t i = 1; i < names.Size; i++)
    if (CompareW(names[size_t(i)]->NameW, names[size_t(i - 1)]->NameW) == 0) {
      Fail(BUILD_BAD_OPTIONS, "two inputs give the same name %s", names[size_t(i)]->Name);
      return;
    }

  // The first volume's name: with new naming a number goes before the
  // extension ("setup.part1.exe") unless the name has one.
  char first[UTF8_NAME_SIZE];
  CopyTruncated(first, Options.Output, sizeof(first));
  if (Options.VolumeSize > 0 && !Options.OldNaming) {
    const char* base = first;
    for (const char* p = first; *p != 0; p++)
      if (IsSeparator(*p)) base = p + 1;
    bool hasDigit = strpbrk(base, "0123456789") != nullptr;
    if (!hasDigit) {
      const char* dot = strrchr(base, '.');
      size_t at = dot != nullptr ? size_t(dot - first) : strlen(first);
      char named[UTF8_NAME_SIZE];
      snprintf(named, sizeof(named), "%.*s.part1%s", int(at), first, first + at);
      CopyTruncated(first, named, sizeof(first));
    }
  }
  CopyTruncated(Report.FirstOutput, first, sizeof(Report.FirstOutput));

  uint64_t total = 0;
  for (int32_t i = 0; i < Items.Size; i++) total += Items[size_t(i)].Size;
  Progress->Begin(total, Items.Size);

  ByteBuffer module;
  module.Add(int32_t(Options.ModuleSize + Options.TranslationSize));
  if (Options.ModuleSize > 0) memcpy(module.Items, Options.Module, Options.ModuleSize);
  if (Options.TranslationSize > 0)
    memcpy(module.Items + Options.ModuleSize, Options.Translation, Options.TranslationSize);

  TempVolumes volumes(first, !Options.OldNaming, Report);
  Spill spill(first, Options.SpillMemory > 0 ? Options.SpillMemory : SPILL_MEMORY_LIMIT);
  Packed = &spill;

  WriterOptions writerOptions;
  writerOptions.MainFlags = Options.Solid && Options.Method != PACK_STORE ? MAIN_SOLID : 0;
  writerOptions.Module = module.Items;
  writerOptions.ModuleSize = size_t(module.Size);
  writerOptions.VolumeSize = Options.VolumeSize;
  writerOptions.NewNaming = Options.VolumeSize > 0 && !Options.OldNaming;
  writerOptions.SaltSeed = Options.SaltSeed;
  writerOptions.RandomSalts = Options.SaltSeed == 0;
  if (Options.EncryptHeaders) {
    writerOptions.HeaderPassword = Options.Password;
    if (Options.KeyVersion >= VERSION_NEWER_KEY) {
      writerOptions.WriteCryptVersion = true;
      writerOptions.CryptVersion = uint8_t(Options.KeyVersion);
    }
  }
  writerOptions.EndFlags = END_DATA_CRC | (Options.VolumeSize > 0 ? END_VOLUME_NUMBER : 0);

  ArchiveWriter writer(&volumes);
  bool ok = writer.Begin(writerOptions) || Fail(BUILD_WRITE_FAILED, "cannot write %s", first);
  ok = ok && WriteScript(writer);
  bool chained = false;
  for (int32_t i = 0; ok && i < Items.Size; i++) {
    const Item& item = Items[size_t(i)];
    bool skipped = false;
    ok = WriteItem(writer, item, chained, &skipped);
    if (skipped) continue;
    if (!item.Folder) chained = true;
    Report.Entries++;
  }
  ok = ok && (writer.Finish() || Fail(BUILD_WRITE_FAILED, "cannot write %s", first));
  spill.Clear();
  if (ok && Options.VolumeSize > 0) {
    for (int i = 0; i < volumes.Count(); i++)
      if (volumes.SizeOf(i) > Options.VolumeSize) {
        char size[32];
        snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(volumes.SizeOf(i)));
        ok = Fail(BUILD_VOLUME_TOO_SMALL,
                  "the volume size is too small to hold the headers (a volume needs %s bytes)",
                  size);
        break;
      }
  }
  if (ok && !volumes.Commit()) ok = Fail(BUILD_WRITE_FAILED, "cannot rename the output into place");
  if (!ok) {
    volumes.Discard();
    return;
  }
  Report.Volumes = volumes.Count();
  for (int i = 0; i < volumes.Count(); i++) Report.ArchiveBytes += volumes.SizeOf(i);
  Report.UnpackedBytes = total;
}

}  // namespace

uint32_t FiltersOf(PackMethod method, uint32_t setting) {
  if (method == PACK_STORE) return FILTERS_NONE;
  if (setting != FILTERS_BY_METHOD) return setting & FILTERS_ALL;
  return method >= PACK_FILTERS_FROM ? FILTERS_ALL : FILTERS_NONE;
}

int LzLevelOf(PackMethod method) {
  if (method == PACK_STORE) return 0;
  if (method == PACK_PPM) return LZ_LEVEL_BEST;
  if (method < LZ_LEVEL_MIN || method > LZ_LEVEL_MAX) return LZ_LEVEL_DEFAULT;
  return int(method);
}

BuildReport BuildPackage(const BuildOptions& options) {
  BuildReport report;
  Builder builder(options, report);
  builder.Run();
  return report;
}
