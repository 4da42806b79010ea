// The extraction run: opens an archive, walks its blocks and extracts every
// entry into the destination (or only tests or lists them), asking the user
// through the engine services and recording problems in the error state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/headers.h"
#include "extract/data_io.h"
#include "platform/strings.h"
#include "platform/memory.h"
#include "platform/text_list.h"

struct Unpacker;

// Whether a symbolic link's target, resolved from the folder of the link
// (folders below the destination: 0 for a link at its top), stays inside
// the destination: relative and not empty, with its ".." parts only at its
// start and no more of them than folders to climb. A ".." after a name is
// refused, since that name may itself be a link that leads elsewhere. Both
// '/' and '\' separate (a backslash that only names a file is refused at
// worst). target is length bytes, a zero byte among them is refused.
bool LinkTargetStaysInside(int depth, const char* target, size_t length);
// The folders above an archived name (its separators, runs counted once).
int FolderDepth(const char* name, const WideChar* nameW);
// Whether an entry is a symbolic link recorded by a POSIX host.
inline bool IsLinkEntry(const EntryHeader& h) {
  return h.HostSystem == HOST_UNIX && (h.UnixMode & UNIX_TYPE_MASK) == UNIX_TYPE_LINK &&
         !h.IsDirectory();
}

// What a run does with the entries that match.
enum RunCommand : char {
  COMMAND_EXTRACT = 'X',  // write them with their folders
  COMMAND_TEST = 'T',     // decode them and check their CRCs, write nothing
  COMMAND_LIST = 'L',     // tell their headers to the lister, decode nothing
};

// Receives each listed entry: its name as it would be extracted and its
// header record. Before the entries it is given the archive's comment (the
// script a package runs), when there is one: ANSI text of length bytes, no
// terminator.
class EntryLister {
 public:
  virtual void Entry(const char* name, const EntryHeader& entry) = 0;
  virtual void Comment(const char* text, size_t length) {}

 protected:
  ~EntryLister() = default;
};

struct ExtractOptions : ReaderOptions {
  ExtractOptions();

  char Command = COMMAND_EXTRACT;
  TextList FileMasks;
  char ArchiveName[NAME_BUFFER_SIZE] = {};
  WideChar ArchiveNameW[NAME_BUFFER_SIZE] = {};
  // Prefix of every destination name: empty, or a folder ending in a
  // separator.
  char ExtractPath[NAME_BUFFER_SIZE] = {};
  WideChar ExtractPathW[NAME_BUFFER_SIZE] = {};
  bool RestoreSecurity = true;
  // 0: that time is not restored.
  int ModTimeMode = 4;
  int CreateTimeMode = 4;
  int AccessTimeMode = 4;
  EntryLister* Lister = nullptr;
  // Set by the run when the file was opened but holds no archive.
  bool NotArchive = false;
  // Null, or one count per mask of FileMasks: the entries each one matched
  // (every mask that matches counts, not only the first).
  int* MaskHits = nullptr;

  // The number (from 1) of the first mask that matches the entry's name, or
  // 0; equalsMask tells whether the name is that mask itself.
  int Matches(const char* name, bool* equalsMask);
  int MaskCount() const { return FileMasks.StringCount; }
  // Adds the name to MaskHits of every mask that matches it.
  void CountHits(const char* name);
};

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void RunArchive(ExtractOptions& options);
  // size from ReadBlock; false ends the walk.
  bool ProcessBlock(ExtractOptions& options, ArchiveReader& archive, size_t size);
  // The current file record; false ends the walk.
  bool ExtractFile(ExtractOptions& options, ArchiveReader& archive);

  DataIO IO;
  Unpacker* Unpack;
  PasswordText Password;
  int ExtractedCount = 0;
  int EncryptedCrcFailures = 0;
  int MatchedCount = 0;
  bool AllMatchesExact = true;
  bool StopAtNextFile = false;
  bool LastEntryDone = false;
  char DestName[NAME_BUFFER_SIZE];
  WideChar DestNameW[NAME_BUFFER_SIZE];

 private:
  // A link entry's link, made after every other entry of the run so that
  // no entry can be written through a link of the same archive.
  struct PendingLink {
    char* Name;
    WideChar* NameW;  // null when the name has no wide form
    char* Target;
    uint64_t Size;
    uint32_t DosTime;
  };
  GrowableArray<PendingLink> Links;
  void MakeLinks(const ExtractOptions& options);
  void MakeLink(const ExtractOptions& options, PendingLink& link);
  void MakeDestName(const ExtractOptions& options, const char* arcName, const WideChar* arcNameW,
                    bool wideName);
  void ExtractFolder(const ExtractOptions& options, const EntryHeader& h);
  // Where a link already in the destination stands on DestName's path below
  // the destination; repaired: DestName went through MakeNameValid, the
  // destination part of it too.
  LinkPlace DestLink(const ExtractOptions& options, bool repaired) const;
  // The next volume, read from the block the switch stopped at; false (a
  // warning recorded) when there is none.
  bool ContinueInNextVolume(ArchiveReader& archive);

  // The steps of ExtractFile, in their order.
  // The entry's name as it is extracted: the stored name made ANSI, its
  // UTF-16 form when the record has one, both cleaned of parent references,
  // drives and leading separators.
  struct EntryName {
    char Ansi[NAME_BUFFER_SIZE];
    WideChar Wide[NAME_BUFFER_SIZE];
    bool HasWide;
  };
  static void DecodeEntryName(EntryHeader& h, EntryName& name);
  // Checks a decoded link entry's target and keeps the link for MakeLinks,
  // or reports it skipped.
  void KeepLink(const EntryName& name, const EntryHeader& h, const char* target, size_t length);
  // Whether the masks take the entry (and whether all matches stay exact);
  // versioned entries and names left empty by the cleaning never match.
  bool MatchEntry(ExtractOptions& options, const EntryHeader& h, const EntryName& name);
  // Positions the archive at the entry's data and readies the channel.
  void StartEntryData(ArchiveReader& archive);
  // What WriteEntry leaves to ExtractFile.
  enum EntryStep {
    ENTRY_DONE,       // tested, written, passed over or failed: the walk goes on
    ENTRY_FOLDER,     // a folder, already skipped and not counted as a match
    ENTRY_ENDS_WALK,  // cancelled, or no password given
  };
  // Extracts (or tests, or only decodes, for a solid stream) one file or
  // folder entry: the password question, the destination name, the output,
  // decryption and decoding, the CRC verdict, times and attributes.
  EntryStep WriteEntry(ExtractOptions& options, ArchiveReader& archive, const EntryName& name,
                       bool skipSolid);
  // Creates the output at DestName, trying once more under a repaired name
  // when the system refuses the name; false when there is none (reported
  // unless the user declined it).
  bool OpenOutput(const ExtractOptions& options, const EntryHeader& h, DiskFile& outFile);
  // Allocates the output in one piece where the entry's claim is trusted.
  bool ReserveOutput(ArchiveReader& archive, DiskFile& outFile);
  // Decodes the entry's data through IO; the bytes it made.
  uint64_t DecodeData(ArchiveReader& archive);
  // The CRC and size verdict; false (reported) for damaged data.
  bool DataIsWhole(const EntryHeader& h, const char* name, uint64_t produced);
  // A whole output: its length, times, attributes and mode.
  void FinishOutput(const ExtractOptions& options, const EntryHeader& h, DiskFile& outFile,
                    bool reserved);
};

// What a front end asks of a run. Null and empty fields take the defaults:
// the current folder, no password, extraction.
struct ExtractRequest {
  const char* ArchivePath = nullptr;
  const WideChar* ArchivePathW = nullptr;
  const char* DestPath = nullptr;
  const WideChar* DestPathW = nullptr;
  // Serves encrypted headers and entries without a question.
  const char* Password = nullptr;
  char Command = COMMAND_EXTRACT;
  EntryLister* Lister = nullptr;
  // Names or masks of the entries to take (ANSI, '\\' separated; a folder's
  // name takes what is below it); none: every entry. With masks, MaskHits
  // (when not null, MaskCount counts) gets the entries each one matched.
  const char* const* Masks = nullptr;
  int MaskCount = 0;
  int* MaskHits = nullptr;
  // Out: the file was opened but is not an archive.
  bool NotArchive = false;
  // Out: encrypted entries whose data failed its CRC (a wrong password,
  // most likely).
  int EncryptedCrcFailures = 0;
};

// One run as the request asks. Returns the run's exit code, which is also
// left in the error state.
int RunExtraction(ExtractRequest& request);
