// The file system by name on POSIX: UTF-8 names, stat, mkdir, chmod, unlink,
// rename, directory streams, utimensat and the C library's local time.
// 64-bit file offsets and times also in 32-bit builds.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/charset.h"
#include "platform/file_backend.h"
#include "platform/file_system.h"
#include "platform/match.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/posix/native_name_posix.h"

namespace {

FileError LastError = FILE_ERROR_NONE;

// Remembers why the last operation failed (from errno) and returns false.
bool Failed() {
  switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
      LastError = FILE_ERROR_ACCESS_DENIED;
      break;
    case ENOENT:
    case ENOTDIR:
      LastError = FILE_ERROR_PATH_NOT_FOUND;
      break;
    default:
      LastError = FILE_ERROR_OTHER;
      break;
  }
  return false;
}

bool Succeeded() {
  LastError = FILE_ERROR_NONE;
  return true;
}

// The folder (native name) whose every part below the root (its first
// CheckedRootLength bytes) FindLink last found to be there and no link. Only
// a link made or a name moved by this process could turn one of them into a
// link, and both forget it.
char CheckedFolder[NATIVE_NAME_SIZE];
size_t CheckedFolderLength = 0;
size_t CheckedRootLength = 0;

void ForgetCheckedFolder() { CheckedFolderLength = 0; }

constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

uint32_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTR_FOLDER;
  uint32_t attr = FILE_ATTR_ARCHIVE;
  if ((st.st_mode & WRITE_BITS) == 0) attr |= FILE_ATTR_READONLY;
  return attr;
}

uint64_t TicksOf(const struct timespec& ts) {
  if (ts.tv_sec < -SECONDS_1601_TO_1970) return 0;
  return uint64_t(int64_t(ts.tv_sec) + SECONDS_1601_TO_1970) * TICKS_PER_SECOND +
         uint64_t(ts.tv_nsec) / 100;
}

struct timespec TimespecOf(uint64_t ticks) {
  struct timespec ts;
  ts.tv_sec = time_t(int64_t(ticks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
  ts.tv_nsec = long(ticks % TICKS_PER_SECOND) * 100;
  return ts;
}

// The time to set from a DateTime, or "leave it" when absent or unusable.
struct timespec TimespecOrOmit(const DateTime* time) {
  uint64_t ticks;
  if (time != nullptr && time->IsSet() && time->ToFileTime(&ticks)) return TimespecOf(ticks);
  struct timespec omit;
  omit.tv_sec = 0;
  omit.tv_nsec = UTIME_OMIT;
  return omit;
}

// stat, or for a dangling symbolic link the link itself: the name is taken.
bool StatName(const char* native, struct stat* st) {
  return stat(native, st) == 0 || lstat(native, st) == 0;
}

// A running folder search: a directory stream, or a single looked-up name
// when the mask's name part has no wildcards.
struct Search {
  DIR* Stream;
  bool Done;
  size_t FolderLength;                 // of Folder, which ends in '/' when not empty
  char Folder[NATIVE_NAME_SIZE];       // then the found name is put behind it
  char Pattern[NATIVE_NAME_SIZE];      // UTF-8 name part of the mask
  WideChar MaskW[NAME_BUFFER_SIZE];    // the mask as given, for FoundPath
};

// Fills entry for the name in search->Folder (already put behind the folder
// part); false when the name does not fit the engine's buffers.
bool FillEntry(Search* search, const char* name, const struct stat& st, DirEntry* entry) {
  const WideChar* namePart = NamePartOfW(search->MaskW);
  size_t prefix = size_t(namePart - search->MaskW);
  WideChar wideName[NAME_BUFFER_SIZE];
  // Bytes that are not UTF-8, and backslashes, are kept as the units that
  // give them back (NameTextToWide).
  bool fits = NameTextToWide(name, wideName, NAME_BUFFER_SIZE);
  size_t nameLength = LengthW(wideName);
  // A name cut short would name some other file.
  if (!fits || prefix + nameLength >= NAME_BUFFER_SIZE) return false;
  memcpy(entry->FoundPathW, search->MaskW, prefix * sizeof(WideChar));
  memcpy(entry->FoundPathW + prefix, wideName, (nameLength + 1) * sizeof(WideChar));
  WideToAnsi(entry->FoundPathW, entry->FoundPath, NAME_BUFFER_SIZE);

  entry->FileSize = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  entry->FileAttr = AttributesOf(st);
  entry->UnixMode = uint32_t(st.st_mode & (S_IFMT | 07777));
  entry->IsFolder = S_ISDIR(st.st_mode);
  entry->ShortName[0] = 0;
  entry->RawTimes[RAW_CREATED] = 0;
  entry->RawTimes[RAW_ACCESSED] = TicksOf(st.st_atim);
  entry->RawTimes[RAW_MODIFIED] = TicksOf(st.st_mtim);
  entry->CreatedAt.Clear();
  entry->AccessedAt.FromFileTime(entry->RawTimes[RAW_ACCESSED]);
  entry->ModifiedAt.FromFileTime(entry->RawTimes[RAW_MODIFIED]);
  entry->DosModTime = entry->ModifiedAt.ToDos();
  if (IsPrintableAsciiW(entry->FoundPathW)) entry->FoundPathW[0] = 0;
  return true;
}

// The next match of a stream search: true with entry filled, false at the
// end (ScanError when the stream failed).
bool ReadMatch(Search* search, DirEntry* entry) {
  for (;;) {
    errno = 0;
    struct dirent* found = readdir(search->Stream);
    if (found == nullptr) {
      if (errno != 0) entry->ScanError = true;
      return false;
    }
    if (!MatchWildcard(search->Pattern, found->d_name)) continue;
    size_t length = strlen(found->d_name);
    if (search->FolderLength + length >= NATIVE_NAME_SIZE) continue;
    memcpy(search->Folder + search->FolderLength, found->d_name, length + 1);
    struct stat st;
    bool known = StatName(search->Folder, &st);
    search->Folder[search->FolderLength] = 0;
    // A name removed since the directory was read is passed over.
    if (!known) continue;
    if (FillEntry(search, found->d_name, st, entry)) return true;
  }
}

}  // namespace

bool NativeName(const char* name, const WideChar* nameW, char* native, size_t size) {
  WideChar converted[NAME_BUFFER_SIZE];
  const WideChar* wide = nameW;
  if (wide == nullptr || wide[0] == 0) {
    if (name == nullptr || name[0] == 0) {
      errno = ENOENT;
      return false;
    }
    AnsiToWide(name, converted, NAME_BUFFER_SIZE);
    wide = converted;
  }
  // '\\' separates in the engine's names; one that is part of a POSIX name
  // comes as its own unit (NameTextToWide) and goes back as the byte.
  if (!WideToNameText(wide, native, size)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

namespace {

bool IsControl(WideChar c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

void MakeNameSafeForSystem(char* name, WideChar* nameW) {
  if (name != nullptr) {
    // The ANSI code page here has characters of one byte only.
    for (char* p = name; *p != 0; p++) {
      char one[2] = {*p, 0};
      WideChar wide[2];
      AnsiToWide(one, wide, 2);
      if (IsControl(wide[0])) *p = '_';
    }
  }
  if (nameW != nullptr)
    for (WideChar* p = nameW; *p != 0; p++)
      if (IsControl(*p)) *p = u'_';
}

int WindowsNtMajor() { return 0; }

FileError LastFileError() { return LastError; }

bool SysLocalToFileTime(const DateTime& time, uint64_t* fileTime) {
  struct tm fields;
  memset(&fields, 0, sizeof(fields));
  fields.tm_year = time.Year - 1900;
  fields.tm_mon = time.Month - 1;
  fields.tm_mday = time.Day;
  fields.tm_hour = time.Hour;
  fields.tm_min = time.Minute;
  fields.tm_sec = time.Second;
  fields.tm_isdst = -1;  // the zone's rule for that date decides
  time_t seconds = mktime(&fields);
  if (seconds == time_t(-1)) {
    // -1 is also one second before 1970 in a zone at UTC.
    struct tm check;
    if (localtime_r(&seconds, &check) == nullptr || check.tm_year != time.Year - 1900 ||
        check.tm_mon != time.Month - 1 || check.tm_mday != time.Day ||
        check.tm_hour != time.Hour || check.tm_min != time.Minute || check.tm_sec != time.Second)
      return false;
  }
  int64_t since1601 = int64_t(seconds) + SECONDS_1601_TO_1970;
  if (since1601 < 0) return false;
  *fileTime = uint64_t(since1601) * TICKS_PER_SECOND + uint64_t(uint32_t(time.Remainder));
  return true;
}

bool SysFileTimeToLocal(uint64_t fileTime, DateTime* time) {
  time_t seconds = time_t(int64_t(fileTime / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
  struct tm fields;
  if (localtime_r(&seconds, &fields) == nullptr) return false;
  time->Year = fields.tm_year + 1900;
  time->Month = fields.tm_mon + 1;
  time->Day = fields.tm_mday;
  time->Hour = fields.tm_hour;
  time->Minute = fields.tm_min;
  // A leap second shown as :60 by some zone databases folds into :59.
  time->Second = fields.tm_sec > 59 ? 59 : fields.tm_sec;
  time->WeekDay = fields.tm_wday;
  time->Remainder = int32_t(fileTime % TICKS_PER_SECOND);
  return true;
}

void* DirScan::Step(void* handle, const char* mask, const WideChar* maskW, DirEntry* entry) {
  Search* search = static_cast<Search*>(handle);
  if (search != nullptr) {
    if (search->Stream == nullptr || search->Done) return nullptr;
    return ReadMatch(search, entry) ? search : nullptr;
  }

  search = static_cast<Search*>(Alloc(sizeof(Search)));
  if (search == nullptr) FailOutOfMemory();
  search->Stream = nullptr;
  search->Done = false;
  if (maskW != nullptr && maskW[0] != 0)
    CopyTruncatedW(search->MaskW, maskW, NAME_BUFFER_SIZE);
  else
    AnsiToWide(mask != nullptr ? mask : "", search->MaskW, NAME_BUFFER_SIZE);
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(nullptr, search->MaskW, native, sizeof(native))) {
    Free(search);
    return nullptr;
  }
  const char* slash = strrchr(native, '/');
  const char* pattern = slash != nullptr ? slash + 1 : native;
  search->FolderLength = size_t(pattern - native);
  memcpy(search->Folder, native, search->FolderLength);
  search->Folder[search->FolderLength] = 0;
  strcpy(search->Pattern, pattern);

  bool found = false;
  if (search->Pattern[0] == 0) {
    // "dir/" names no entry.
  } else if (strpbrk(search->Pattern, "*?") == nullptr) {
    struct stat st;
    if (StatName(native, &st))
      found = FillEntry(search, search->Pattern, st, entry);
    else if (errno != ENOENT && errno != ENOTDIR)
      entry->ScanError = true;
    search->Done = true;
  } else {
    search->Stream = opendir(search->FolderLength != 0 ? search->Folder : ".");
    if (search->Stream == nullptr) {
      if (errno != ENOENT && errno != ENOTDIR) entry->ScanError = true;
    } else {
      found = ReadMatch(search, entry);
    }
  }
  if (found) return search;
  CloseSearch(search);
  return nullptr;
}

void DirScan::CloseSearch(void* handle) {
  Search* search = static_cast<Search*>(handle);
  if (search->Stream != nullptr) closedir(search->Stream);
  Free(search);
}

MakeDirResult MakeDir(const char* name, const WideChar* nameW, uint32_t attributes) {
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native)) || mkdir(native, 0777) != 0) {
    Failed();
    return errno == ENOENT || errno == ENOTDIR ? DIR_NO_PARENT : DIR_FAILED;
  }
  Succeeded();
  WriteAttributes(name, nameW, attributes);
  return DIR_CREATED;
}

void SetFolderTimes(const char* name, const DateTime* modified, const DateTime* created,
                    const DateTime* accessed) {
  struct timespec times[2] = {TimespecOrOmit(accessed), TimespecOrOmit(modified)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return;
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nullptr, native, sizeof(native)) ||
      utimensat(AT_FDCWD, native, times, AT_SYMLINK_NOFOLLOW) != 0)
    Failed();
  else
    Succeeded();
}

bool FileExists(const char* name, const WideChar* nameW) {
  char native[NATIVE_NAME_SIZE];
  struct stat st;
  if (!NativeName(name, nameW, native, sizeof(native)) || lstat(native, &st) != 0)
    return Failed();
  return Succeeded();
}

uint32_t ReadAttributes(const char* name, const WideChar* nameW) {
  char native[NATIVE_NAME_SIZE];
  struct stat st;
  if (!NativeName(name, nameW, native, sizeof(native)) || !StatName(native, &st)) {
    Failed();
    return INVALID_ATTRIBUTES;
  }
  Succeeded();
  return AttributesOf(st);
}

bool WriteAttributes(const char* name, const WideChar* nameW, uint32_t attr) {
  char native[NATIVE_NAME_SIZE];
  struct stat st;
  if (!NativeName(name, nameW, native, sizeof(native)) || lstat(native, &st) != 0)
    return Failed();
  // A folder without write permission would refuse the files extracted into
  // it, which a read-only folder on Windows does not. A symbolic link has no
  // permissions of its own, and chmod would change what it points to.
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return Succeeded();
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if ((attr & FILE_ATTR_READONLY) != 0)
    wanted = mode & ~WRITE_BITS;
  else if ((mode & WRITE_BITS) == 0)
    wanted = mode | S_IWUSR;
  if (wanted != mode && chmod(native, wanted) != 0) return Failed();
  return Succeeded();
}

bool ApplyUnixMode(const char* name, const WideChar* nameW, uint32_t mode) {
  // umask can only be read by setting it: the first call sets it and puts
  // it back at once, and keeps what it was.
  static mode_t processMask = mode_t(-1);
  if (processMask == mode_t(-1)) {
    processMask = umask(022);
    umask(processMask);
  }
  char native[NATIVE_NAME_SIZE];
  struct stat st;
  if (!NativeName(name, nameW, native, sizeof(native)) || lstat(native, &st) != 0)
    return Failed();
  // Never through a symbolic link that stood in the destination (chmod would
  // change what it points to, maybe far outside), nor on a device or a pipe.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Succeeded();
  mode_t wanted = mode_t(mode) & 0777 & ~processMask;
  if (S_ISDIR(st.st_mode)) wanted |= S_IRWXU;
  if ((st.st_mode & 07777) != wanted && chmod(native, wanted) != 0) return Failed();
  return Succeeded();
}

LinkPlace FindLink(const char* root, const WideChar* rootW, const char* name,
                   const WideChar* nameW) {
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native))) return LINK_NONE;
  // The root in the form the name was made of: the wide one goes with a wide
  // name, and an ANSI root converts the same way either form does.
  bool wide = nameW != nullptr && nameW[0] != 0;
  const WideChar* rootWide = wide && rootW != nullptr && rootW[0] != 0 ? rootW : nullptr;
  size_t rootLength = 0;
  if (rootWide != nullptr || (root != nullptr && root[0] != 0)) {
    char nativeRoot[NATIVE_NAME_SIZE];
    if (!NativeName(rootWide != nullptr ? nullptr : root, rootWide, nativeRoot,
                    sizeof(nativeRoot)))
      return LINK_NONE;
    rootLength = strlen(nativeRoot);
    if (strncmp(native, nativeRoot, rootLength) != 0) return LINK_NONE;
  }
  // The folders of the last name whose whole path was looked at are not
  // looked at again: an extraction asks for every entry, mostly in the same
  // folder as the one before.
  char* start = native + rootLength;
  // (A root shorter than the one they were checked below leaves parts of
  // them unchecked.)
  if (CheckedFolderLength > rootLength && rootLength >= CheckedRootLength &&
      strncmp(native, CheckedFolder, CheckedFolderLength) == 0 && native[CheckedFolderLength] == '/')
    start = native + CheckedFolderLength + 1;
  char* lastSeparator = nullptr;
  for (char* p = start;; p++) {
    if (*p != '/' && *p != 0) continue;
    if (p != native) {
      char ended = *p;
      *p = 0;
      struct stat st;
      int result = lstat(native, &st);
      *p = ended;
      if (ended == 0 && lastSeparator != nullptr) {
        // Every folder above the name is there and none is a link.
        CheckedFolderLength = size_t(lastSeparator - native);
        CheckedRootLength = rootLength;
        memcpy(CheckedFolder, native, CheckedFolderLength);
      }
      if (result != 0) return LINK_NONE;
      if (S_ISLNK(st.st_mode)) return ended == 0 ? LINK_AT_NAME : LINK_ON_PATH;
    }
    if (*p == 0) return LINK_NONE;
    lastSeparator = p;
  }
}

bool ReadSymbolicLink(const char* name, const WideChar* nameW, char* target, size_t size,
                      size_t* length) {
  char native[NATIVE_NAME_SIZE];
  struct stat st;
  if (size == 0 || !NativeName(name, nameW, native, sizeof(native)) || lstat(native, &st) != 0 ||
      !S_ISLNK(st.st_mode))
    return Failed();
  ssize_t got = readlink(native, target, size);
  // A target that fills the buffer may have been cut.
  if (got < 0 || size_t(got) >= size) return Failed();
  target[got] = 0;
  *length = size_t(got);
  return Succeeded();
}

bool MakeSymbolicLink(const char* target, const char* name, const WideChar* nameW) {
  ForgetCheckedFolder();
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native)) || symlink(target, native) != 0)
    return Failed();
  return Succeeded();
}

bool SymbolicLinksMade() { return true; }

bool NameTaken(const char* name, const WideChar* nameW) {
  char native[NATIVE_NAME_SIZE];
  struct stat st;
  return NativeName(name, nameW, native, sizeof(native)) && lstat(native, &st) == 0;
}

bool FreeDiskSpace(const char* path, const WideChar* pathW, uint64_t* freeBytes) {
  char native[NATIVE_NAME_SIZE];
  bool named = (pathW != nullptr && pathW[0] != 0) || (path != nullptr && path[0] != 0);
  if (!named) {
    native[0] = 0;
  } else if (!NativeName(path, pathW, native, sizeof(native))) {
    return Failed();
  }
  // A destination not made yet: the folder it will be made in tells.
  for (;;) {
    struct statvfs vfs;
    if (statvfs(native[0] != 0 ? native : ".", &vfs) == 0) {
      *freeBytes = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
      return Succeeded();
    }
    if ((errno != ENOENT && errno != ENOTDIR) || native[0] == 0) return Failed();
    size_t length = strlen(native);
    while (length > 0 && native[length - 1] == '/') length--;
    while (length > 0 && native[length - 1] != '/') length--;
    if (length == 0) {
      native[0] = 0;
    } else {
      // "/x" leaves the root itself.
      native[length > 1 ? length - 1 : 1] = 0;
    }
  }
}

bool RemoveFile(const char* name, const WideChar* nameW) {
  ForgetCheckedFolder();
  char native[NATIVE_NAME_SIZE];
  if (!NativeName(name, nameW, native, sizeof(native)) || unlink(native) != 0) return Failed();
  return Succeeded();
}

bool RenameFile(const char* oldName, const WideChar* oldNameW, const char* newName,
                const WideChar* newNameW) {
  ForgetCheckedFolder();
  char from[NATIVE_NAME_SIZE];
  char to[NATIVE_NAME_SIZE];
  if (!NativeName(oldName, oldNameW, from, sizeof(from)) ||
      !NativeName(newName, newNameW, to, sizeof(to)))
    return Failed();
  // rename() would replace an existing file silently.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return Failed();
  }
  if (rename(from, to) != 0) return Failed();
  return Succeeded();
}

void GetFullPath(const char* source, char* destination) {
  char full[NAME_BUFFER_SIZE * 2];
  size_t length = 0;
  if (!IsPathSeparator(source[0])) {
    char cwd[NATIVE_NAME_SIZE];
    WideChar cwdW[NAME_BUFFER_SIZE];
    if (getcwd(cwd, sizeof(cwd)) == nullptr || !NameTextToWide(cwd, cwdW, NAME_BUFFER_SIZE) ||
        !WideToAnsi(cwdW, full, NAME_BUFFER_SIZE)) {
      Failed();
      if (destination != source) CopyTruncated(destination, source, NAME_BUFFER_SIZE);
      return;
    }
    length = strlen(full);
    while (length > 0 && full[length - 1] == '/') length--;
  }
  // Appends source part by part: empty and "." parts go, ".." takes the part
  // before it away (never above the root).
  const char* p = source;
  bool fits = true;
  while (*p != 0) {
    while (IsPathSeparator(*p)) p++;
    const char* start = p;
    while (*p != 0 && !IsPathSeparator(*p)) p++;
    size_t partLength = size_t(p - start);
    if (partLength == 0 || (partLength == 1 && start[0] == '.')) continue;
    if (partLength == 2 && start[0] == '.' && start[1] == '.') {
      while (length > 0 && full[length - 1] != '/') length--;
      if (length > 0) length--;
      continue;
    }
    if (length + 1 + partLength >= NAME_BUFFER_SIZE) {
      fits = false;
      break;
    }
    full[length++] = '/';
    memcpy(full + length, start, partLength);
    length += partLength;
  }
  if (!fits) {
    errno = ENAMETOOLONG;
    Failed();
    if (destination != source) CopyTruncated(destination, source, NAME_BUFFER_SIZE);
    return;
  }
  if (length == 0) full[length++] = '/';
  full[length] = 0;
  Succeeded();
  memcpy(destination, full, length + 1);
}
