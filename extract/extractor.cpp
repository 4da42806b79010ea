#include "extract/extractor.h"

#include <cstring>
#include <new>

#include "archive/archive_walk.h"
#include "common/error_state.h"
#include "common/services.h"
#include "common/wipe.h"
#include "crypt/crc32.h"
#include "extract/collisions.h"
#include "extract/comment.h"
#include "extract/sub_blocks.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/match.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "unpack/unpacker.h"

namespace {

// An output file is allocated in one piece when its data is not packed
// tighter than this (a denser claim is not trusted)...
constexpr uint64_t RESERVE_RATIO = 2048;
// ...and, above this size, only when the archive is larger than the data.
constexpr uint64_t RESERVE_LIMIT = 100000000;

// Encrypted data is stored in whole AES blocks.
constexpr uint64_t CIPHER_BLOCK_SIZE = 16;

const DateTime* TimeIf(int mode, const DateTime& time) { return mode != 0 ? &time : nullptr; }

// Gives what was just made the permissions an entry from a POSIX host
// carries. Only a mode of the entry's own kind counts: a device, a mode
// without a type, or a link where the system makes no links, is made here as
// a plain file or folder, and keeps the permissions it was created with.
void ApplyEntryMode(const char* name, const WideChar* nameW, const EntryHeader& h) {
  uint32_t type = h.IsDirectory() ? UNIX_TYPE_FOLDER : UNIX_TYPE_FILE;
  if ((h.UnixMode & UNIX_TYPE_MASK) == type)
    ApplyUnixMode(name, nameW, h.UnixMode & UNIX_PERMISSION_MASK);
}

// Appends text to name (NAME_BUFFER_SIZE units), cutting what does not fit.
void AppendBoundedW(WideChar* name, const WideChar* text) {
  size_t length = LengthW(name);
  CopyTruncatedW(name + length, text, NAME_BUFFER_SIZE - length);
}

void AppendBounded(char* name, const char* text) {
  size_t length = strlen(name);
  CopyTruncated(name + length, text, NAME_BUFFER_SIZE - length);
}

// Asks for the password of the entry named name when there is none yet.
// Declined (or empty), the walk ends there: reported, and a warning
// recorded, since what follows stays unwritten.
bool HavePassword(const char* name, PasswordText& password) {
  if (!password.Empty()) return true;
  bool given = UiAskPassword(PASSWORD_ENTRY, name, password.Data(), PasswordText::SIZE);
  password.Terminate();
  if (given && !password.Empty()) return true;
  password.Clear();
  UiLogError(0);
  UiLogError(MSG_WRONG_PASSWORD, name);
  ErrorState::Record(EXIT_WARNING);
  return false;
}

// Before an extraction writes anything: the archive must reach its end (a
// download cut short would otherwise install the files before the cut), the
// destination must hold what the entries declare, and a password that the
// entries need must be there (asked now, so that a declined question leaves
// nothing half done). False when the run must not write; the reason has
// been reported and recorded.
bool ReadyToWrite(ExtractOptions& options, ArchiveReader& archive, PasswordText& password) {
  ArchiveWalk walk;
  WalkResult result = WalkArchive(archive, walk);
  if (result != WALK_COMPLETE) {
    // A damaged header has been reported by the walk's reader.
    if (result == WALK_CUT_SHORT) UiMessage(MSG_UNEXPECTED_END);
    ErrorState::Record(EXIT_CRC);
    return false;
  }
  uint64_t freeBytes = 0;
  const WideChar* destW = options.ExtractPathW[0] != 0 ? options.ExtractPathW : nullptr;
  if (FreeDiskSpace(options.ExtractPath, destW, &freeBytes) && walk.UnpackedTotal > freeBytes) {
    // In whole megabytes, rounded up (and held to what the message takes).
    uint64_t megabytes = walk.UnpackedTotal / 1048576 + (walk.UnpackedTotal % 1048576 != 0);
    UiMessage(MSG_NOT_ENOUGH_SPACE, unsigned(megabytes < UINT32_MAX ? megabytes : UINT32_MAX));
    // A full disk is what the write error reports too.
    ErrorState::Record(EXIT_WRITE);
    return false;
  }
  if (walk.FirstEncrypted[0] == 0) return true;
  char name[NAME_BUFFER_SIZE];
  OemToAnsi(walk.FirstEncrypted, name);
  return HavePassword(name, password);
}

// A link target longer than this is not made (a system's own limit on a
// path is about as long).
constexpr size_t LINK_TARGET_LIMIT = NAME_BUFFER_SIZE - 1;

bool IsLinkSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool LinkTargetStaysInside(int depth, const char* target, size_t length) {
  if (length == 0 || memchr(target, 0, length) != nullptr) return false;
  if (IsLinkSeparator(target[0])) return false;
  bool descended = false;
  for (size_t i = 0; i < length;) {
    size_t end = i;
    while (end < length && !IsLinkSeparator(target[end])) end++;
    size_t n = end - i;
    bool dot = n == 1 && target[i] == '.';
    bool dotDot = n == 2 && target[i] == '.' && target[i + 1] == '.';
    if (dotDot) {
      if (descended || --depth < 0) return false;
    } else if (n != 0 && !dot) {
      descended = true;
    }
    i = end + 1;
  }
  return true;
}

int FolderDepth(const char* name, const WideChar* nameW) {
  // The wide form tells a POSIX name's own backslash (a unit of its own)
  // from a separator; the ANSI form takes both as the system does.
  int depth = 0;
  bool inName = false;
  if (nameW != nullptr && nameW[0] != 0) {
    for (const WideChar* p = nameW; *p != 0; p++) {
      if (IsPathSeparatorW(*p)) {
        if (inName) depth++;
        inName = false;
      } else {
        inName = true;
      }
    }
    return depth;
  }
  for (const char* p = name; *p != 0; p++) {
    if (IsPathSeparator(*p)) {
      if (inName) depth++;
      inName = false;
    } else {
      inName = true;
    }
  }
  return depth;
}

ExtractOptions::ExtractOptions() { FileMasks.Append("*"); }

int ExtractOptions::Matches(const char* name, bool* equalsMask) {
  *equalsMask = false;
  FileMasks.Rewind();
  int number = 0;
  while (const char* mask = FileMasks.Read()) {
    number++;
    if (MatchName(mask, name)) {
      *equalsMask = CompareNoCase(mask, name) == 0;
      return number;
    }
  }
  return 0;
}

void ExtractOptions::CountHits(const char* name) {
  if (MaskHits == nullptr) return;
  FileMasks.Rewind();
  for (int number = 0; const char* mask = FileMasks.Read(); number++)
    if (MatchName(mask, name)) MaskHits[number]++;
}

Extractor::Extractor() {
  DestName[0] = 0;
  DestNameW[0] = 0;
  Unpack = new (std::nothrow) Unpacker(&IO);
  if (Unpack == nullptr) FailOutOfMemory();
  Unpack->Init();
}

Extractor::~Extractor() {
  delete Unpack;
  for (int32_t i = 0; i < Links.Size; i++) {
    Free(Links[size_t(i)].Name);
    Free(Links[size_t(i)].NameW);
    Free(Links[size_t(i)].Target);
  }
}

void Extractor::RunArchive(ExtractOptions& options) {
  ArchiveReader archive(&options);
  const WideChar* nameW = options.ArchiveNameW[0] != 0 ? options.ArchiveNameW : nullptr;
  if (!archive.OpenOrReport(options.ArchiveName, nameW)) {
    ErrorState::Record(EXIT_OPEN);
    return;
  }
  if (!archive.Identify(true)) {
    options.NotArchive = archive.IsOpen();
    if (HasExtension(options.ArchiveName, "kiv")) ErrorState::Record(EXIT_WARNING);
    return;
  }
  // A damaged encrypted header closes the archive.
  if (!archive.IsOpen()) return;
  if (options.Command == COMMAND_LIST && options.Lister != nullptr) {
    ByteBuffer comment;
    if (FetchComment(archive, comment))
      options.Lister->Comment(reinterpret_cast<const char*>(comment.Items), size_t(comment.Size));
  }

  IO.VolumeSize = uint64_t(archive.Length());
  MatchedCount = 0;
  // The password asked for the headers serves the entries too.
  if (!options.Password.Empty()) Password.Set(options.Password.Text());
  IO.ContinuesNext = false;
  LastEntryDone = false;
  StopAtNextFile = false;
  AllMatchesExact = true;
  if (options.Command == COMMAND_EXTRACT &&
      !ReadyToWrite(options, archive, Password))
    return;
  while (ProcessBlock(options, archive, archive.ReadBlock())) archive.CheckCancelInWalk();
  MakeLinks(options);
}

void Extractor::KeepLink(const EntryName& name, const EntryHeader& h, const char* target,
                         size_t length) {
  int depth = FolderDepth(name.Ansi, name.HasWide ? name.Wide : nullptr);
  if (length > LINK_TARGET_LIMIT || !LinkTargetStaysInside(depth, target, length)) {
    // "name -> target": the target is the reason. Links are made only where
    // '/' separates folders: the name is shown so. (No printf here: the
    // module carries no formatting of the C library.)
    char shown[NAME_BUFFER_SIZE];
    CopyTruncated(shown, name.Ansi, NAME_BUFFER_SIZE);
    for (char* c = shown; *c != 0; c++)
      if (*c == '\\') *c = '/';
    AppendBounded(shown, " -> ");
    size_t at = strlen(shown);
    size_t n = length < NAME_BUFFER_SIZE - 1 - at ? length : NAME_BUFFER_SIZE - 1 - at;
    memcpy(shown + at, target, n);
    shown[at + n] = 0;
    UiMessage(MSG_SKIPPING, shown);
    ErrorState::Record(EXIT_WARNING);
    return;
  }
  PendingLink link;
  link.Name = CopyOf(DestName);
  link.NameW = DestNameW[0] != 0 ? CopyOfW(DestNameW) : nullptr;
  char text[LINK_TARGET_LIMIT + 1];
  memcpy(text, target, length);
  text[length] = 0;
  link.Target = CopyOf(text);
  link.Size = h.FullUnpackedSize;
  link.DosTime = h.DosTime;
  Links.Push(link);
}

void Extractor::MakeLinks(const ExtractOptions& options) {
  for (int32_t i = 0; i < Links.Size; i++) MakeLink(options, Links[size_t(i)]);
}

void Extractor::MakeLink(const ExtractOptions& options, PendingLink& link) {
  char name[NAME_BUFFER_SIZE];
  WideChar nameW[NAME_BUFFER_SIZE];
  CopyTruncated(name, link.Name, NAME_BUFFER_SIZE);
  nameW[0] = 0;
  if (link.NameW != nullptr) CopyTruncatedW(nameW, link.NameW, NAME_BUFFER_SIZE);
  const WideChar* wide = nameW[0] != 0 ? nameW : nullptr;
  // A link on the way (one made just before, or the user's own) would put
  // this one wherever it points.
  LinkPlace place = FindLink(options.ExtractPath, options.ExtractPathW, name, wide);
  bool made = place != LINK_ON_PATH;
  if (made && NameTaken(name, wide)) {
    if (place != LINK_AT_NAME && IsFolderAttr(ReadAttributes(name, wide))) {
      made = false;
    } else {
      // A file or a link of that name: replaced (the link itself is removed,
      // never what it points to) as the user's answer says.
      bool rejected = false;
      bool freed = CreateOutput(nullptr, name, nameW, &rejected, link.Size, link.DosTime);
      if (rejected) return;
      wide = nameW[0] != 0 ? nameW : nullptr;
      // A rename answer gives a new name, which is free.
      made = freed || !NameTaken(name, wide);
      if (made && !freed) made = FindLink(options.ExtractPath, options.ExtractPathW, name, wide) != LINK_ON_PATH;
    }
  } else if (made) {
    MakeFolderPath(name, wide, true);
  }
  if (made && MakeSymbolicLink(link.Target, name, wide)) return;
  ErrorState::ReportCreateFailure(name);
  ErrorState::Record(EXIT_CREATE);
}

bool Extractor::ProcessBlock(ExtractOptions& options, ArchiveReader& archive, size_t size) {
  if (size == 0) {
    if (!IO.ContinuesNext) return false;
    // The volume ended without an end block while an entry goes on: take
    // the next one and read again from the block the switch stopped at (a
    // volume that ends there too then ends the walk).
    IO.ContinuesNext = false;
    return ContinueInNextVolume(archive);
  }
  switch (archive.LastHeadType) {
    case HEAD_FILE:
      return ExtractFile(options, archive);
    case HEAD_AUTH:
    case HEAD_SIGN:
      StopAtNextFile = true;
      archive.SkipToNext();
      return true;
    case HEAD_SUB:
      if (strcmp(archive.SubHead.Name, "AV") == 0) StopAtNextFile = true;
      if (LastEntryDone)
        ApplySubBlock(options, archive, DestName, DestNameW[0] != 0 ? DestNameW : nullptr);
      archive.SkipToNext();
      return true;
    case HEAD_END:
      if ((archive.EndHead.HeadFlags & END_NEXT_VOLUME) == 0) return false;
      return ContinueInNextVolume(archive);
    default:
      archive.SkipToNext();
      return true;
  }
}

bool Extractor::ContinueInNextVolume(ArchiveReader& archive) {
  // The walk goes on from the block the switch stopped at in the next
  // volume; a missing volume ends it with a warning.
  if (!archive.NextVolume(nullptr)) {
    ErrorState::Record(EXIT_WARNING);
    return false;
  }
  StopAtNextFile = false;
  archive.Seek(archive.BlockStart, SEEK_FROM_START);
  return true;
}

void Extractor::MakeDestName(const ExtractOptions& options, const char* arcName,
                             const WideChar* arcNameW, bool wideName) {
  // Only the archived part is made safe: the destination is the user's own.
  CopyTruncated(DestName, options.ExtractPath, NAME_BUFFER_SIZE);
  size_t prefix = strlen(DestName);
  AppendBounded(DestName, arcName);
  MakeNameSafeForSystem(DestName + prefix, nullptr);
  DestNameW[0] = 0;
  // A destination given in wide form is kept wide for every entry, so that a
  // folder name the ANSI code page cannot hold still works.
  if (!wideName && options.ExtractPathW[0] == 0) return;
  if (options.ExtractPathW[0] != 0)
    CopyTruncatedW(DestNameW, options.ExtractPathW, NAME_BUFFER_SIZE);
  else
    AnsiToWide(options.ExtractPath, DestNameW, NAME_BUFFER_SIZE);
  size_t prefixW = LengthW(DestNameW);
  if (wideName) {
    AppendBoundedW(DestNameW, arcNameW);
  } else {
    WideChar converted[NAME_BUFFER_SIZE];
    AnsiToWide(arcName, converted, NAME_BUFFER_SIZE);
    AppendBoundedW(DestNameW, converted);
  }
  MakeNameSafeForSystem(nullptr, DestNameW + prefixW);
}

LinkPlace Extractor::DestLink(const ExtractOptions& options, bool repaired) const {
  if (!repaired)
    return FindLink(options.ExtractPath, options.ExtractPathW, DestName,
                    DestNameW[0] != 0 ? DestNameW : nullptr);
  char root[NAME_BUFFER_SIZE];
  CopyTruncated(root, options.ExtractPath, NAME_BUFFER_SIZE);
  MakeNameValid(root);
  return FindLink(root, nullptr, DestName, nullptr);
}

void Extractor::ExtractFolder(const ExtractOptions& options, const EntryHeader& h) {
  ExtractedCount++;
  if (options.Command != COMMAND_EXTRACT) return;
  LinkPlace link = DestLink(options, false);
  if (link == LINK_ON_PATH) {
    // Made through a link that stands in the destination, the folder would be
    // wherever the link points.
    UiMessage(MSG_CANNOT_CREATE_FOLDER, DestName);
    ErrorState::Record(EXIT_CREATE);
    return;
  }
  bool done = MakeDir(DestName, DestNameW, h.Attributes) == DIR_CREATED;
  bool exists = false;
  if (!done) {
    exists = FileExists(DestName, DestNameW);
    if (exists && (link == LINK_AT_NAME || !IsFolderAttr(ReadAttributes(DestName, DestNameW)))) {
      // A file, or a link, stands where the folder goes: the user may have it
      // removed (a link is removed itself, never what it points to).
      bool rejected = false;
      CreateOutput(nullptr, DestName, DestNameW, &rejected, h.FullUnpackedSize, h.DosTime);
      exists = false;
    }
    MakeFolderPath(DestName, DestNameW, true);
    done = MakeDir(DestName, DestNameW, h.Attributes) == DIR_CREATED;
  }
  if (done) {
    LastEntryDone = true;
    ApplyEntryMode(DestName, DestNameW, h);
    SetFolderTimes(DestName, TimeIf(options.ModTimeMode, h.ModTime),
                   TimeIf(options.CreateTimeMode, h.CreateTime),
                   TimeIf(options.AccessTimeMode, h.AccessTime));
  } else if (!exists) {
    UiMessage(MSG_CANNOT_CREATE_FOLDER, DestName);
    ErrorState::Record(EXIT_CREATE);
  }
  // A folder that was already there counts as extracted but is left as it
  // is: it may be the user's own (or the destination itself), whose
  // attributes, mode, times and security are not the archive's to change.
  // The sub-blocks that follow (LastEntryDone false) are not applied to it.
}

bool Extractor::ExtractFile(ExtractOptions& options, ArchiveReader& archive) {
  EntryHeader& h = archive.FileHead;
  LastEntryDone = false;
  if (StopAtNextFile || (MatchedCount >= options.MaskCount() && AllMatchesExact)) return false;

  EntryName name;
  DecodeEntryName(h, name);
  bool matched = MatchEntry(options, h, name);
  if (h.IsVolumeLabel()) {
    archive.SkipToNext();
    return true;
  }
  StartEntryData(archive);

  bool listing = options.Command == COMMAND_LIST;
  // Later parts of an entry split over volumes are the same entry.
  if (matched && listing && (h.HeadFlags & ENTRY_CONTINUES_PREV) == 0) {
    if (options.Lister != nullptr) options.Lister->Entry(name.Ansi, h);
    ExtractedCount++;
  }
  // An entry of a solid stream that is not wanted is still decoded, for the
  // ones after it.
  bool skipSolid = !matched && archive.Solid && !listing;
  if (!listing && (matched || skipSolid)) {
    EntryStep step = WriteEntry(options, archive, name, skipSolid);
    if (step != ENTRY_DONE) return step == ENTRY_FOLDER;
  }

  if (matched) MatchedCount++;
  if (IO.VolumeMissing || !archive.IsOpen()) return false;
  archive.SkipToNext();
  return true;
}

void Extractor::DecodeEntryName(EntryHeader& h, EntryName& name) {
  OemToAnsi(h.Name, h.Name);
  CopyTruncated(name.Ansi, h.Name, NAME_BUFFER_SIZE);
  name.Wide[0] = 0;
  name.HasWide = (h.HeadFlags & ENTRY_UNICODE) != 0;
  if (name.HasWide) {
    SanitizePathW(h.NameW, name.Wide);
    char converted[NAME_BUFFER_SIZE];
    if (WideToAnsi(name.Wide, converted, NAME_BUFFER_SIZE) && IsNameValid(converted))
      CopyTruncated(name.Ansi, converted, NAME_BUFFER_SIZE);
  }
  SanitizePath(name.Ansi, name.Ansi);
}

bool Extractor::MatchEntry(ExtractOptions& options, const EntryHeader& h, const EntryName& name) {
  // Masks match the stored name as it is; whether every match so far was
  // exact decides when the walk may end early.
  bool equalsMask = false;
  bool matched = options.Matches(h.Name, &equalsMask) != 0;
  if (matched && !equalsMask) AllMatchesExact = false;
  if ((h.HeadFlags & ENTRY_VERSIONED) != 0) return false;
  // A name that was nothing but parent references, separators or a drive has
  // no place in the destination: the entry is passed over.
  if (name.Ansi[0] == 0 || (name.HasWide && name.Wide[0] == 0)) return false;
  if (matched && (h.HeadFlags & ENTRY_CONTINUES_PREV) == 0) options.CountHits(h.Name);
  return matched;
}

void Extractor::StartEntryData(ArchiveReader& archive) {
  EntryHeader& h = archive.FileHead;
  archive.FixAttributes();
  IO.ContinuesNext = (h.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
  IO.VolumeMissing = false;
  // Unsigned: the reader made NextBlockStart from the header's end plus the
  // packed size, so this is the end of the header whatever the size says.
  archive.Seek(int64_t(uint64_t(archive.NextBlockStart) - h.FullPackedSize), SEEK_FROM_START);
}

Extractor::EntryStep Extractor::WriteEntry(ExtractOptions& options, ArchiveReader& archive,
                                           const EntryName& name, bool skipSolid) {
  const EntryHeader& h = archive.FileHead;
  if (!UiExtracting(name.Ansi, name.HasWide ? name.Wide : nullptr, skipSolid))
    return ENTRY_ENDS_WALK;
  bool encrypted = (h.HeadFlags & ENTRY_ENCRYPTED) != 0;
  if (encrypted && !HavePassword(name.Ansi, Password)) return ENTRY_ENDS_WALK;

  MakeDestName(options, name.Ansi, name.Wide, name.HasWide);
  bool extract = !skipSolid && (h.HeadFlags & ENTRY_CONTINUES_PREV) == 0;
  if (!IsMethod29Version(h.Version) && h.Method != METHOD_STORED) {
    UiMessage(MSG_UNKNOWN_METHOD, name.Ansi);
    extract = false;
    ErrorState::Record(EXIT_WARNING);
  }
  if (h.IsDirectory()) {
    if (extract) ExtractFolder(options, h);
    archive.SkipToNext();
    return ENTRY_FOLDER;
  }

  bool testing = options.Command == COMMAND_TEST;
  // A link entry is made a link where the system makes them, after the
  // walk; elsewhere it is a file holding the target's text.
  bool link = !testing && !skipSolid && IsLinkEntry(h) && SymbolicLinksMade() &&
              (h.HeadFlags & ENTRY_CONTINUES_PREV) == 0;
  DiskFile outFile;
  if (extract && !testing && !link) extract = OpenOutput(options, h, outFile);
  // A solid stream is decoded through every entry, written or not.
  bool testMode = false;
  if (!extract && archive.Solid) skipSolid = testMode = extract = true;
  if (!extract) return ENTRY_DONE;

  if (!skipSolid) {
    if (!testing && outFile.IsDevice()) {
      UiMessage(MSG_OUTPUT_IS_DEVICE);
      ErrorState::ReportWriteFailure(DestName);
    }
    ExtractedCount++;
  }
  IO.UnpackedCrc = 0xFFFFFFFF;
  IO.VolumeRead = 0;
  IO.UnpackedWritten = 0;
  IO.PackedCrc = 0xFFFFFFFF;
  IO.EnableDecryption(encrypted ? h.Version : 0, Password.Text(),
                      (h.HeadFlags & ENTRY_SALT) != 0 ? h.Salt : nullptr,
                      h.Version >= VERSION_NEWER_KEY);
  IO.PackedLeft = h.FullPackedSize;
  IO.SetFiles(&archive, &outFile);
  IO.TestMode = testMode || testing || link;
  IO.SkipCrc = skipSolid;
  uint8_t target[LINK_TARGET_LIMIT + 1];
  if (link) IO.SetMemoryOutput(target, sizeof(target));

  bool reserved = !IO.TestMode && ReserveOutput(archive, outFile);
  outFile.DeleteAllowed = true;
  uint64_t produced = DecodeData(archive);
  if (archive.IsOpen()) archive.SkipToNext();
  bool broken = !skipSolid && !DataIsWhole(h, name.Ansi, produced);
  if (link) {
    IO.MemoryOutput = false;
    if (!broken) KeepLink(name, h, reinterpret_cast<const char*>(target), size_t(produced));
  }
  if (!IO.TestMode && !broken) FinishOutput(options, h, outFile, reserved);
  // A broken output is still open here: destroying outFile removes it.
  return ENTRY_DONE;
}

bool Extractor::OpenOutput(const ExtractOptions& options, const EntryHeader& h,
                           DiskFile& outFile) {
  bool rejected = false;
  // A link that stands in the destination on the entry's path would take
  // the data wherever it points: such an entry cannot be created.
  bool throughLink = DestLink(options, false) == LINK_ON_PATH;
  if (!throughLink &&
      CreateOutput(&outFile, DestName, DestNameW, &rejected, h.FullUnpackedSize, h.DosTime))
    return true;
  if (rejected) return false;
  ErrorState::ReportCreateFailure(DestName);
  ErrorState::Record(EXIT_CREATE);
  if (throughLink || IsNameValid(DestName)) return false;

  // A name the system refuses is repaired and tried once more, ANSI only.
  UiMessage(MSG_NAME_REPAIRED);
  MakeNameValid(DestName);
  DestNameW[0] = 0;
  if (DestLink(options, true) == LINK_ON_PATH) {
    ErrorState::ReportCreateFailure(DestName);
    return false;
  }
  MakeFolderPath(DestName, nullptr, true);
  if (CreateOutput(&outFile, DestName, nullptr, &rejected, h.FullUnpackedSize, h.DosTime))
    return true;
  if (!rejected) ErrorState::ReportCreateFailure(DestName);
  return false;
}

bool Extractor::ReserveOutput(ArchiveReader& archive, DiskFile& outFile) {
  const EntryHeader& h = archive.FileHead;
  // Reserve also leaves out any size that would not leave the disk a
  // margin of free space.
  if (archive.BrokenHeader || h.FullPackedSize <= h.FullUnpackedSize / RESERVE_RATIO) return false;
  if (h.FullUnpackedSize >= RESERVE_LIMIT && uint64_t(archive.Length()) <= h.FullPackedSize)
    return false;
  return outFile.Reserve(int64_t(h.FullUnpackedSize));
}

uint64_t Extractor::DecodeData(ArchiveReader& archive) {
  const EntryHeader& h = archive.FileHead;
  // The bytes the entry's data makes, beyond its unpacked size too. A later
  // part of a split entry was decoded with the first.
  if ((h.HeadFlags & ENTRY_CONTINUES_PREV) != 0) return h.FullUnpackedSize;
  if (h.Method != METHOD_STORED) {
    Unpack->SetExpectedSize(h.FullUnpackedSize);
    Unpack->Decode(h.Version, (h.HeadFlags & ENTRY_SOLID) != 0);
    return Unpack->WrittenSize;
  }
  uint64_t read = CopyStored(IO, h.FullUnpackedSize);
  // Encrypted data is padded to whole cipher blocks.
  uint64_t padding = (h.HeadFlags & ENTRY_ENCRYPTED) != 0 ? CIPHER_BLOCK_SIZE - 1 : 0;
  if (read < h.FullUnpackedSize || read - h.FullUnpackedSize > padding) return read;
  return h.FullUnpackedSize;
}

bool Extractor::DataIsWhole(const EntryHeader& h, const char* name, uint64_t produced) {
  // After a volume switch the record is the last part's, which carries the
  // CRC and the size of the whole entry. Data that ends early (or runs on)
  // is damaged whatever its CRC says: a header can be made to match a cut
  // entry's bytes.
  bool sizeWrong = !UnknownUnpackedSize(h) && produced != h.FullUnpackedSize;
  if (IO.UnpackedCrc == ~h.DataCrc && !sizeWrong) return true;
  bool encrypted = (h.HeadFlags & ENTRY_ENCRYPTED) != 0;
  UiMessage(encrypted ? MSG_WRONG_PASSWORD_CRC : MSG_CRC_FAILED, name);
  if (encrypted) EncryptedCrcFailures++;
  ErrorState::Record(EXIT_CRC);
  return false;
}

void Extractor::FinishOutput(const ExtractOptions& options, const EntryHeader& h,
                             DiskFile& outFile, bool reserved) {
  // Data shorter than its header said must not leave the reserved length
  // behind it.
  if (reserved) outFile.Truncate();
  outFile.SetTimes(TimeIf(options.ModTimeMode, h.ModTime),
                   TimeIf(options.CreateTimeMode, h.CreateTime),
                   TimeIf(options.AccessTimeMode, h.AccessTime));
  outFile.Close();
  outFile.ApplyAttributes(h.Attributes);
  // After the attributes: a read-only attribute cannot undo the mode.
  ApplyEntryMode(outFile.Name, outFile.NameW, h);
  LastEntryDone = true;
}

int RunExtraction(ExtractRequest& request) {
  ErrorState::Reset();
  InitCrcTable();
  ExtractOptions* options = new (std::nothrow) ExtractOptions;
  if (options == nullptr) FailOutOfMemory();
  options->Command = request.Command;
  options->Lister = request.Lister;
  if (request.MaskCount > 0) {
    options->FileMasks.Clear();
    for (int i = 0; i < request.MaskCount; i++) options->FileMasks.Append(request.Masks[i]);
    options->MaskHits = request.MaskHits;
  }
  if (request.ArchivePath != nullptr)
    CopyTruncated(options->ArchiveName, request.ArchivePath, NAME_BUFFER_SIZE);
  if (request.ArchivePathW != nullptr)
    CopyTruncatedW(options->ArchiveNameW, request.ArchivePathW, NAME_BUFFER_SIZE);
  if (request.DestPath != nullptr)
    CopyTruncated(options->ExtractPath, request.DestPath, NAME_BUFFER_SIZE);
  if (request.DestPathW != nullptr)
    CopyTruncatedW(options->ExtractPathW, request.DestPathW, NAME_BUFFER_SIZE);
  options->Password.Set(request.Password);
  // The destination is a prefix of every name: it ends in a separator.
  size_t length = strlen(options->ExtractPath);
  if (length != 0 && !IsPathSeparator(*PointToLastChar(options->ExtractPath)))
    AppendBounded(options->ExtractPath, "\\");
  size_t lengthW = LengthW(options->ExtractPathW);
  if (lengthW != 0 && !IsPathSeparatorW(options->ExtractPathW[lengthW - 1]))
    AppendBoundedW(options->ExtractPathW, u"\\");

  Extractor* extractor = new (std::nothrow) Extractor;
  if (extractor == nullptr) FailOutOfMemory();
  extractor->RunArchive(*options);
  if (extractor->ExtractedCount == 0) {
    UiMessage(MSG_NOTHING_EXTRACTED);
    ErrorState::Record(EXIT_WARNING);
  }
  request.NotArchive = options->NotArchive;
  request.EncryptedCrcFailures = extractor->EncryptedCrcFailures;
  delete extractor;
  delete options;
  // Keys derived for this run do not outlive it.
  ClearKeyCache();
  return ErrorState::Code;
}
