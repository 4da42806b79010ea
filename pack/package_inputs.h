// The package builder's inputs: the files and folders named on the command
// line, walked into a list of entries with their archived names, sizes,
// modes and times. A symbolic link is an entry of its own holding its target
// (not walked, also when it points to a folder), unless links are followed.
//
// The list is sorted within each folder by name, so that the archive does
// not depend on the order the system lists a folder in; no two entries have
// the same archived name; excluded names and what is below them are left
// out, and so is anything that is no regular file or folder (with a warning).
#pragma once
#include <cstdint>

#include "pack/package_options.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/strings.h"

struct InputItem {
  // As the system names it (platform/charset.h: UTF-8 on Windows, the
  // name's own bytes on POSIX), for opening and messages.
  char* DiskPath;
  // The archived name with backslashes: as stored (a POSIX name's bytes
  // that are not UTF-8, and its own backslashes, as the units that give
  // them back), and as UTF-8 for masks and progress.
  WideChar* NameW;
  char* Name;
  bool Folder;
  // A symbolic link stored as such: its target's bytes (Size of them);
  // null for anything else.
  char* LinkTarget;
  uint64_t Size;
  uint32_t Attributes;
  uint32_t UnixMode;  // 0 where the system has no POSIX modes
  DateTime Modified;
  DateTime Created;
  DateTime Accessed;
};

class InputList {
 public:
  InputList(const BuildOptions& options, BuildReport& report, BuildProgress& progress)
      : Options(options), Report(report), Progress(progress) {}
  ~InputList();
  InputList(const InputList&) = delete;
  InputList& operator=(const InputList&) = delete;

  // Every input of the options; false after a failure recorded in the
  // report (also when nothing is left to pack or two names are the same).
  bool CollectAll();

  GrowableArray<InputItem> Items;

 private:
  // diskPath as the system names it, name the archived name (empty: the
  // input's contents only).
  bool Collect(const char* diskPath, const WideChar* name, int depth);
  bool CollectInput(const char* input);
  bool Excluded(const char* name) const;
  bool CheckNamesDiffer();

  const BuildOptions& Options;
  BuildReport& Report;
  BuildProgress& Progress;
};
