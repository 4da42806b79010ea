// Operations on the file system by name: local date and time with the DOS and
// file-time conversions, folder scans, folder creation, attributes, existence
// tests, deletion, renaming and absolute paths.
//
// Names. Every operation takes an ANSI name and an optional wide (UTF-16)
// twin; a wide name that is non-null and non-empty is preferred.
//  - Windows: the wide interface is used when WindowsNtMajor() is non-zero and
//    a wide name is given, otherwise the ANSI interface with the ANSI name.
//  - POSIX: the system gets UTF-8, made from the wide name when one is given,
//    else from the ANSI name through the built-in Windows-1252 table. Names are
//    in the engine's Windows form: '\' and '/' both separate, and every '\' is
//    handed to the system as '/'. A POSIX name's own backslash, and bytes that
//    are not UTF-8, are units of their own in the wide form (NameTextToWide,
//    platform/charset.h); a caller holding such text passes it as the wide
//    name, since the ANSI form is taken as Windows-1252.
//
// Times. A file time is a count of 100-nanosecond ticks since 1601-01-01 UTC
// on every target (on POSIX converted from and to the nanosecond timespec of
// the system); DateTime is a local time, as the archive's DOS times are.
//
// Attributes are the Windows bits below. On POSIX only two have a meaning:
// FILE_ATTR_FOLDER comes from the file type, and FILE_ATTR_READONLY of a file
// is the absence of every write permission bit (setting it clears them all,
// clearing it gives the owner write permission back). Other names read as
// FILE_ATTR_ARCHIVE, as new files on Windows do. Writing the other bits, and
// read-only on a folder (which would refuse the files extracted into it), is
// accepted and has no effect.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

constexpr uint32_t FILE_ATTR_READONLY = 0x01;
constexpr uint32_t FILE_ATTR_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTR_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTR_FOLDER = 0x10;
constexpr uint32_t FILE_ATTR_ARCHIVE = 0x20;
// What ReadAttributes answers for a name that does not exist.
constexpr uint32_t INVALID_ATTRIBUTES = 0xFFFFFFFF;

// The major version of an NT-family Windows, 0 on any other Windows and on
// POSIX. It selects the wide-character interfaces and the NT-only features.
int WindowsNtMajor();

bool IsLeapYear(int32_t year);

// A broken-down local time. Year 0 means unset.
struct DateTime {
  int32_t Year;
  int32_t Month;      // 1..12
  int32_t Day;        // 1..31
  int32_t Hour;       // 0..23
  int32_t Minute;     // 0..59
  int32_t Second;     // 0..59
  int32_t Remainder;  // below the second, in 100-ns units (0..9999999)
  int32_t WeekDay;    // 0 = Sunday; filled only by FromFileTime
  int32_t YearDay;    // from 0; filled only by FromFileTime

  DateTime() { Clear(); }
  void Clear() { Year = Month = Day = Hour = Minute = Second = Remainder = WeekDay = YearDay = 0; }
  bool IsSet() const { return Year != 0; }

  // UTC file time to local calendar fields, WeekDay, YearDay and Remainder.
  void FromFileTime(uint64_t fileTime);
  // Local calendar fields plus Remainder to a UTC file time. Fields out of
  // range (a damaged DOS time: month 0 or 13, day 31 of April, second 60 and
  // above...) or a time the system cannot represent give false and a file time
  // of 0; callers take that as "no time".
  bool ToFileTime(uint64_t* fileTime) const;
  // 0 when unset or not representable.
  uint64_t ToFileTime64() const;

  // Packed DOS date and time; seconds are halved, so an odd second is stored
  // as the even one below. Year must be 1980..2107.
  uint32_t ToDos() const;
  // WeekDay and YearDay are left as they are.
  void FromDos(uint32_t dos);

  // Year to Remainder all equal.
  static bool IsSame(const DateTime& a, const DateTime& b);
  // Compares ToFileTime64 as signed numbers: any set time is later than an
  // unset one.
  static bool IsLater(const DateTime& a, const DateTime& b);
  static bool IsNotEarlier(const DateTime& a, const DateTime& b) {
    return IsLater(a, b) || IsSame(a, b);
  }
};

// Day of the year from 0 for the calendar fields of t.
int32_t DayOfYear(const DateTime& t);

// Raw file times in the order the system keeps them.
enum RawTimeIndex : int { RAW_CREATED = 0, RAW_ACCESSED = 1, RAW_MODIFIED = 2 };

struct DirEntry {
  char FoundPath[NAME_BUFFER_SIZE];        // the mask with its name part replaced
  WideChar FoundPathW[NAME_BUFFER_SIZE];   // empty when FoundPath is printable ASCII
  uint64_t FileSize;
  uint32_t FileAttr;
  uint32_t DosModTime;                     // ModifiedAt.ToDos()
  bool IsFolder;
  DateTime ModifiedAt;
  DateTime CreatedAt;                      // unset on POSIX: the system keeps no creation time
  DateTime AccessedAt;
  char ShortName[NAME_BUFFER_SIZE];        // 8.3 alias, empty when none (always on POSIX)
  uint64_t RawTimes[3];                    // by RawTimeIndex, UTC file times; 0 = unknown
  uint32_t UnixMode;                       // POSIX type and permission bits; 0 on Windows
  bool ScanError;                          // the last step failed for a reason other than "no more"
};

// A search over the names matching a mask: a folder part and a name part with
// '*' and '?' ("dir\*.txt"). "." and ".." are never returned. On POSIX the
// name part is matched without regard to case, as Windows does (MatchWildcard,
// byte by byte over UTF-8), and a name part without wildcards is looked up
// directly, with the system's own case rules.
class DirScan {
 public:
  DirScan();
  ~DirScan();
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;

  // Stores mask and its wide conversion; the next Next starts a new search.
  void SetMask(const char* mask);
  // The same with a wide twin, which is preferred as for every name; the
  // ANSI mask must still be non-empty.
  void SetMaskW(const char* mask, const WideChar* maskW);
  // The next match; false at the end, for an empty mask, or on a failure
  // (then entry->ScanError is set unless the failure was "nothing found").
  bool Next(DirEntry* entry);
  // Reads one name's size, attributes and times without keeping a search.
  // False when the name does not exist or has wildcards (then without
  // touching the file system).
  static bool FindOne(const char* name, const WideChar* nameW, DirEntry* entry);

 private:
  // One search step: starts a search when handle is null, else continues it.
  // Returns the handle to keep, or null when the step failed (a continued
  // search's handle stays open and is closed by its owner).
  static void* Step(void* handle, const char* mask, const WideChar* maskW, DirEntry* entry);
  static void CloseSearch(void* handle);

  char Mask[NAME_BUFFER_SIZE];
  WideChar MaskW[NAME_BUFFER_SIZE];
  bool FirstCall;
  void* Handle;
};

enum MakeDirResult : int { DIR_CREATED = 0, DIR_FAILED = 1, DIR_NO_PARENT = 2 };

// Creates one folder and gives it attributes. DIR_FAILED also when the folder
// already exists; DIR_NO_PARENT when a folder above it is missing.
MakeDirResult MakeDir(const char* name, const WideChar* nameW, uint32_t attributes);

// Creates every folder the path passes through: each prefix ending before a
// '\' (only the backslash counts), and unless skipLast the whole path when it
// does not end in a separator. True only when every MakeDir created its
// folder, so a path whose first folders exist gives false although the
// missing ones were made; LastFileError() tells the last MakeDir's reason.
bool MakeFolderPath(const char* path, const WideChar* pathW, bool skipLast);

// Sets a folder's times; a null or unset time stays as it is. On Windows only
// on the NT family, by the ANSI name, passing over a read-only attribute. On
// POSIX the modification and access times are set (the system keeps no
// creation time). A symbolic link (a junction on Windows) of that name gets
// the times itself: what it points to is never changed.
void SetFolderTimes(const char* name, const DateTime* modified, const DateTime* created,
                    const DateTime* accessed);

bool FileExists(const char* name, const WideChar* nameW);
inline bool IsFolderAttr(uint32_t attr) {
  return attr != INVALID_ATTRIBUTES && (attr & FILE_ATTR_FOLDER) != 0;
}
// INVALID_ATTRIBUTES when the name does not exist.
uint32_t ReadAttributes(const char* name, const WideChar* nameW);
// On POSIX a symbolic link is left as it is (its target is never changed).
bool WriteAttributes(const char* name, const WideChar* nameW, uint32_t attr);
// Gives a file or folder the POSIX permission bits of mode (0777 of it: never
// set-uid, set-gid or sticky) less the process umask, which is read once. A
// folder keeps its owner's read, write and search permission, so that what
// is extracted into it can still be made. Only a plain file or folder is
// changed: a symbolic link (not followed), a device or a pipe stays as it is.
// Nothing happens on Windows.
bool ApplyUnixMode(const char* name, const WideChar* nameW, uint32_t mode);
inline bool ClearAttributes(const char* name, const WideChar* nameW) {
  return WriteAttributes(name, nameW, 0);
}
// Where a link stands on the path of name below root. root is the leading
// part of name that the caller trusts (the destination the user chose, ending
// in a separator; empty for the current folder): only the components after
// it are looked at, each by itself and not through what it points to, from
// the first down to the last or to the first that does not exist (what is
// missing is made fresh). A link is a symbolic link on POSIX; on Windows a
// reparse point that stands for another name (a symbolic link or a junction,
// not a cloud-file placeholder). A name that does not begin with root in the
// form the system is given (a path the user typed) is not looked at.
enum LinkPlace : int {
  LINK_NONE = 0,
  LINK_ON_PATH = 1,  // a folder on the way is a link: writing would land where it points
  LINK_AT_NAME = 2,  // the last component itself is a link
};
LinkPlace FindLink(const char* root, const WideChar* rootW, const char* name,
                   const WideChar* nameW);
// Symbolic links. ReadSymbolicLink gives the target text of the link name
// (its own bytes, as the system keeps them, NUL-terminated in target of size
// bytes) and its length; false when name is no symbolic link, or its target
// does not fit. MakeSymbolicLink creates the link name holding target as it
// is; it fails when anything of that name exists. Windows stores and makes
// no symbolic links here: there ReadSymbolicLink is always false and
// SymbolicLinksMade() false, so a link is packed as what it points to and a
// link entry is extracted as a file holding its target text.
bool ReadSymbolicLink(const char* name, const WideChar* nameW, char* target, size_t size,
                      size_t* length);
bool MakeSymbolicLink(const char* target, const char* name, const WideChar* nameW);
bool SymbolicLinksMade();
// Whether name exists by itself (a dangling symbolic link too), its type not
// followed.
bool NameTaken(const char* name, const WideChar* nameW);
// The bytes this user may still write on the volume that holds path (a file
// or a folder; a path that does not exist yet is looked up by the folder
// above it: on POSIX the nearest one that exists, on Windows the one
// directly above or, for a relative name, the current folder). False when
// the system does not tell.
bool FreeDiskSpace(const char* path, const WideChar* pathW, uint64_t* freeBytes);
// Deletes a file, not a folder.
bool RemoveFile(const char* name, const WideChar* nameW);
// Renames or moves a file or folder; fails when newName exists.
bool RenameFile(const char* oldName, const WideChar* oldNameW, const char* newName,
                const WideChar* newNameW);

// Makes, in place, an archived name (the part of a destination name that
// comes from the archive) one that this system is safe to create; either
// form may be null. Windows refuses names with control characters, and the
// extraction then repairs them with MakeNameValid (paths.h), which puts '_'
// for them; here nothing changes. POSIX takes any byte but '/' and NUL, so a
// name holding ESC [2K would be created as it is and rewrite the screen of
// whoever lists the folder: there every control character becomes the same
// '_', and nothing else of the name changes. Control characters are C0, DEL
// and C1 (U+0080..U+009F; in the ANSI form the bytes that stand for them).
void MakeNameSafeForSystem(char* name, WideChar* nameW);

// The absolute form of source (ANSI) into destination (NAME_BUFFER_SIZE
// bytes); on failure source is copied unless both are the same buffer.
// Relative names are taken from the current folder. On POSIX the result is
// made without touching the file system: "." and ".." parts are resolved by
// the text, and the current folder is converted to ANSI.
void GetFullPath(const char* source, char* destination);

// Why the last failed operation of this header failed, as far as callers
// need to tell (the destination check tells a denied folder from a missing
// one).
enum FileError : int {
  FILE_ERROR_NONE = 0,
  FILE_ERROR_ACCESS_DENIED = 1,
  FILE_ERROR_PATH_NOT_FOUND = 2,
  FILE_ERROR_OTHER = 3,
};
FileError LastFileError();
