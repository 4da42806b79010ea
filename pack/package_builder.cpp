// The package builder's orchestration (Builder::Run): options checked,
// inputs collected (pack/package_inputs.h), then the script
// (pack/package_script.h) and each entry packed, encrypted and written into
// temporary volumes (pack/package_volumes.h) that are renamed into place
// only when everything succeeded.
#include "pack/package_builder.h"

#include <cstdio>
#include <cstring>

#include "archive/headers.h"
#include "common/wipe.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"
#include "pack/archive_writer.h"
#include "pack/filter_planner.h"
#include "pack/package_inputs.h"
#include "pack/package_parts.h"
#include "pack/package_script.h"
#include "pack/package_volumes.h"
#include "pack/stream_encoder.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/memory.h"

namespace {

// Input is read in pieces of this size.
constexpr size_t READ_CHUNK = 1 << 20;
// Packed data of one entry stays in memory up to this size, then goes to a
// temporary file beside the output.
constexpr uint64_t SPILL_MEMORY_LIMIT = 64u << 20;
// The translation block: its marker and the most the module reads of it.
constexpr char TRANSLATION_MARKER[] = "***messages**";
constexpr size_t TRANSLATION_LIMIT = 65536;
// Bytes a volume holds at least besides the module.
constexpr uint64_t MIN_VOLUME_DATA = 1024;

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

static_assert(PPM_ORDER_DEFAULT == PPM_DEFAULT_ORDER && PPM_MEMORY_DEFAULT_MB == int(PPM_DEFAULT_MEMORY_MB));
static_assert(PPM_ORDER_MIN == PPM_MIN_ORDER && PPM_ORDER_MAX == PPM_MAX_ORDER && PPM_MEMORY_MAX_MB == int(PPM_MAX_MEMORY_MB));

StreamOptions StreamOptionsOf(const BuildOptions& options) {
  StreamOptions stream;
  stream.LzLevel = EncoderLevel(options.Method);
  stream.Mode = options.Method == PACK_PPM ? STREAM_PPM
                : options.Method == PACK_BEST || options.Method == PACK_ULTRA ? STREAM_AUTO
                                                                             : STREAM_LZ;
  // best weighs the model's decoding time (which makes it LZ only), ultra
  // takes the smaller coding of every stretch.
  stream.LinkBytesPerSecond = options.Method == PACK_BEST ? BEST_LINK_BYTES_PER_SECOND : 0;
  stream.PpmOrder = options.PpmOrder;
  stream.PpmMemoryMb = uint32_t(options.PpmMemoryMb);
  return stream;
}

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

class Builder {
 public:
  Builder(const BuildOptions& options, BuildReport& report)
      : Options(options),
        Report(report),
        Progress(ProgressOf(options)),
        Inputs(options, report, *Progress),
        Encoder(StreamOptionsOf(options)),
        Planner(Encoder, FiltersOf(options.Method, options.Filters)) {}

  void Run();

 private:
  static BuildProgress* ProgressOf(const BuildOptions& options) {
    static BuildProgress silent;
    return options.Progress != nullptr ? options.Progress : &silent;
  }
  bool Fail(BuildResult result, const char* format, const char* detail = "") {
    return FailBuild(Report, result, format, detail);
  }
  bool CheckOptions();
  // The module and the translation block: what goes before the archive.
  void ModuleBytes(ByteBuffer& module) const;
  WriterOptions WriterOptionsOf(const ByteBuffer& module) const;
  // The script, then every input, through the writer to its end block.
  bool WriteAll(ArchiveWriter& writer, const WriterOptions& writerOptions, const char* first);
  bool CheckVolumeSizes(const TempVolumes& volumes);
  bool WriteItem(ArchiveWriter& writer, const InputItem& item, bool solidFollower, bool* skipped);
  // *skipped: the input turned out to be no regular file and was left out.
  bool PackFile(ArchiveWriter& writer, const InputItem& item, EntryInfo& info, bool solidFollower,
                bool* skipped);
  bool StoreFile(ArchiveWriter& writer, DiskFile& file, const InputItem& item, EntryInfo& info);
  void FillInfo(const InputItem& item, EntryInfo& info, WideChar* nameW, char* narrow);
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
  bool ReadInput(DiskFile& file, const InputItem& item, uint32_t* crc, uint64_t* size, Take take) {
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
  InputList Inputs;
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

void Builder::FillInfo(const InputItem& item, EntryInfo& info, WideChar* nameW, char* narrow) {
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
    uint32_t type = item.LinkTarget != nullptr ? UNIX_TYPE_LINK
                    : item.Folder              ? UNIX_TYPE_FOLDER
                                               : UNIX_TYPE_FILE;
    info.Attributes = type |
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

bool Builder::StoreFile(ArchiveWriter& writer, DiskFile& file, const InputItem& item, EntryInfo& info) {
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

bool Builder::PackFile(ArchiveWriter& writer, const InputItem& item, EntryInfo& info,
                       bool solidFollower, bool* skipped) {
  PlatformName disk(item.DiskPath);
  DiskFile file;
  bool notRegular = false;
  if (!file.OpenRegular(disk.Ansi, disk.Wide, &notRegular)) {
    if (!notRegular) return Fail(BUILD_READ_FAILED, "cannot open %s", item.DiskPath);
    WarnLeftOut(Report, *Progress, item.DiskPath);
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

bool Builder::WriteItem(ArchiveWriter& writer, const InputItem& item, bool solidFollower,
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
  if (item.LinkTarget != nullptr) {
    // A link's data is its target's text, stored (encrypted like a file's
    // data); it takes no part in a solid stream.
    info.Method = METHOD_STORED;
    if (!writer.AddEntry(info, item.LinkTarget, item.Size))
      return Fail(BUILD_WRITE_FAILED, "cannot write %s", Report.FirstOutput);
    Done += item.Size;
    Progress->Advance(Done);
    return true;
  }
  return PackFile(writer, item, info, solidFollower, skipped);
}

void Builder::ModuleBytes(ByteBuffer& module) const {
  module.Add(int32_t(Options.ModuleSize + Options.TranslationSize));
  if (Options.ModuleSize > 0) memcpy(module.Items, Options.Module, Options.ModuleSize);
  if (Options.TranslationSize > 0)
    memcpy(module.Items + Options.ModuleSize, Options.Translation, Options.TranslationSize);
}

WriterOptions Builder::WriterOptionsOf(const ByteBuffer& module) const {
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
  return writerOptions;
}

bool Builder::WriteAll(ArchiveWriter& writer, const WriterOptions& writerOptions, const char* first) {
  bool ok = writer.Begin(writerOptions) || Fail(BUILD_WRITE_FAILED, "cannot write %s", first);
  ok = ok && WritePackageScript(Options, Report, writer);
  bool chained = false;
  for (int32_t i = 0; ok && i < Inputs.Items.Size; i++) {
    const InputItem& item = Inputs.Items[size_t(i)];
    bool skipped = false;
    ok = WriteItem(writer, item, chained, &skipped);
    if (skipped) continue;
    if (!item.Folder && item.LinkTarget == nullptr) chained = true;
    Report.Entries++;
  }
  return ok && (writer.Finish() || Fail(BUILD_WRITE_FAILED, "cannot write %s", first));
}

bool Builder::CheckVolumeSizes(const TempVolumes& volumes) {
  if (Options.VolumeSize == 0) return true;
  for (int i = 0; i < volumes.Count(); i++)
    if (volumes.SizeOf(i) > Options.VolumeSize) {
      char size[32];
      snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(volumes.SizeOf(i)));
      return Fail(BUILD_VOLUME_TOO_SMALL,
                  "the volume size is too small to hold the headers (a volume needs %s bytes)",
                  size);
    }
  return true;
}

void Builder::Run() {
  if (!CheckOptions() || !Inputs.CollectAll()) return;
  char first[UTF8_NAME_SIZE];
  FirstVolumeName(Options, first, sizeof(first));
  CopyTruncated(Report.FirstOutput, first, sizeof(Report.FirstOutput));

  uint64_t total = 0;
  for (int32_t i = 0; i < Inputs.Items.Size; i++) total += Inputs.Items[size_t(i)].Size;
  Progress->Begin(total, Inputs.Items.Size);

  ByteBuffer module;
  ModuleBytes(module);
  TempVolumes volumes(first, !Options.OldNaming, Report);
  Spill spill(first, Options.SpillMemory > 0 ? Options.SpillMemory : SPILL_MEMORY_LIMIT);
  Packed = &spill;
  ArchiveWriter writer(&volumes);
  bool ok = WriteAll(writer, WriterOptionsOf(module), first);
  spill.Clear();
  ok = ok && CheckVolumeSizes(volumes);
  if (ok && !volumes.Commit()) ok = Fail(BUILD_WRITE_FAILED, "cannot rename the output into place");
  if (!ok) {
    volumes.Discard();
    return;
  }
  Report.Volumes = volumes.Count();
  Report.ModuleBytes = uint64_t(module.Size);
  for (int i = 0; i < volumes.Count(); i++) Report.ArchiveBytes += volumes.SizeOf(i);
  Report.UnpackedBytes = total;
}

}  // namespace

BuildReport BuildPackage(const BuildOptions& options) {
  BuildReport report;
  Builder builder(options, report);
  builder.Run();
  return report;
}
