#include "pack/package_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/headers.h"
#include "pack/package_parts.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/match.h"

namespace {

// Folder nesting followed at most (a link loop would otherwise never end).
constexpr int MAX_DEPTH = 256;

}  // namespace

InputList::~InputList() {
  for (int32_t i = 0; i < Items.Size; i++) {
    Free(Items[size_t(i)].DiskPath);
    Free(Items[size_t(i)].NameW);
    Free(Items[size_t(i)].Name);
    Free(Items[size_t(i)].LinkTarget);
  }
}

bool InputList::CollectAll() {
  for (int i = 0; i < Options.InputCount; i++)
    if (!CollectInput(Options.Inputs[i])) return false;
  if (Items.Size == 0)
    return FailBuild(Report, BUILD_NO_INPUT, "nothing to pack (every input is excluded or empty)");
  return CheckNamesDiffer();
}

// Two inputs may give the same name; sorted, equal names stand side by side
// (a pairwise check would be quadratic in large trees). Compared in the wide
// form, as stored (two names of bytes that are not UTF-8 may look alike in
// UTF-8).
bool InputList::CheckNamesDiffer() {
  GrowableArray<const InputItem*> names;
  for (int32_t i = 0; i < Items.Size; i++) names.Push(&Items[size_t(i)]);
  std::sort(names.Items, names.Items + names.Size,
            [](const InputItem* a, const InputItem* b) { return CompareW(a->NameW, b->NameW) < 0; });
  for (int32_t i = 1; i < names.Size; i++)
    if (CompareW(names[size_t(i)]->NameW, names[size_t(i - 1)]->NameW) == 0)
      return FailBuild(Report, BUILD_BAD_OPTIONS, "two inputs give the same name %s", names[size_t(i)]->Name);
  return true;
}

bool InputList::Excluded(const char* name) const {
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

// Times later than latest (seconds since 1970) become latest. The raw
// times are UTC file times (100 ns from 1601); an unknown one stays unknown.
static void ClampTimes(DirEntry& entry, int64_t latest) {
  constexpr uint64_t UNIX_EPOCH_FILE_TIME = 116444736000000000ull;
  constexpr int64_t MAX_SECONDS = int64_t((~uint64_t(0) - UNIX_EPOCH_FILE_TIME) / 10000000u);
  uint64_t limit = UNIX_EPOCH_FILE_TIME + uint64_t(latest < MAX_SECONDS ? latest : MAX_SECONDS) * 10000000u;
  DateTime* times[3] = {&entry.CreatedAt, &entry.AccessedAt, &entry.ModifiedAt};
  for (int i = RAW_CREATED; i <= RAW_MODIFIED; i++)
    if (entry.RawTimes[i] > limit) {
      entry.RawTimes[i] = limit;
      times[i]->FromFileTime(limit);
    }
}

bool InputList::Collect(const char* diskPath, const WideChar* name, int depth) {
  if (depth > MAX_DEPTH) return FailBuild(Report, BUILD_READ_FAILED, "folders nested too deep at %s", diskPath);
  PlatformName disk(diskPath);
  DirEntry entry;
  if (!DirScan::FindOne(disk.Ansi, disk.Wide, &entry))
    return FailBuild(Report, BUILD_NO_INPUT, "cannot find %s", diskPath);
  char utf8Name[UTF8_NAME_SIZE];
  WideToUtf8(name, utf8Name, sizeof(utf8Name));
  // A link is kept as a link, its target never read or walked: an absolute
  // link would otherwise pull the building machine's own files in. An input
  // given as "link/" asks for what is below it, and is followed.
  char target[NAME_BUFFER_SIZE];
  size_t targetLength = 0;
  bool link = name[0] != 0 && !Options.Dereference && !Options.WindowsAttributes &&
              ReadSymbolicLink(disk.Ansi, disk.Wide, target, sizeof(target), &targetLength);
  // Only files, folders and links are packed: a pipe waits for a writer and
  // a device may never end. Opening the file checks again, on the handle, in
  // case the name changes in between.
  uint32_t type = entry.UnixMode & UNIX_TYPE_MASK;
  if (!link && entry.UnixMode != 0 && type != UNIX_TYPE_FILE && type != UNIX_TYPE_FOLDER &&
      type != UNIX_TYPE_LINK) {
    if (name[0] == 0 || !Excluded(utf8Name)) WarnLeftOut(Report, Progress, diskPath);
    return true;
  }
  if (name[0] != 0) {
    if (Excluded(utf8Name)) return true;
    InputItem item;
    item.LinkTarget = link ? CopyOf(target) : nullptr;
    if (link) {
      entry.IsFolder = false;
      entry.FileSize = targetLength;
      entry.UnixMode = UNIX_TYPE_LINK | 0777;
    }
    item.DiskPath = CopyOf(diskPath);
    item.NameW = CopyOfW(name);
    item.Name = CopyOf(utf8Name);
    item.Folder = entry.IsFolder;
    item.Size = entry.IsFolder ? 0 : entry.FileSize;
    item.Attributes = entry.FileAttr;
    item.UnixMode = entry.UnixMode;
    if (Options.LatestTime >= 0) ClampTimes(entry, Options.LatestTime);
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
      ok = FailBuild(Report, BUILD_READ_FAILED, "name too long in %s", diskPath);
      break;
    }
    children.Push({CopyOf(text), CopyOfW(part)});
  }
  bool scanFailed = found.ScanError;
  std::sort(children.Items, children.Items + children.Size,
            [](const Child& a, const Child& b) { return strcmp(a.Text, b.Text) < 0; });
  ok = ok && (!scanFailed || FailBuild(Report, BUILD_READ_FAILED, "cannot list %s", diskPath));
  size_t nameLength = LengthW(name);
  for (int32_t i = 0; i < children.Size && ok; i++) {
    const Child& child = children[size_t(i)];
    char childPath[UTF8_NAME_SIZE];
    int a = snprintf(childPath, sizeof(childPath), "%s%s%s", diskPath, glue, child.Text);
    size_t partLength = LengthW(child.Part);
    size_t childLength = nameLength + (nameLength > 0 ? 1 : 0) + partLength;
    if (a < 0 || size_t(a) >= sizeof(childPath) || childLength >= NAME_BUFFER_SIZE) {
      ok = FailBuild(Report, BUILD_READ_FAILED, "name too long: %s", childPath);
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

bool InputList::CollectInput(const char* input) {
  if (input[0] == 0) return FailBuild(Report, BUILD_NO_INPUT, "an input name is empty");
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
  if (!WideToNameText(path, text, sizeof(text))) return FailBuild(Report, BUILD_NO_INPUT, "name too long: %s", input);
  static const WideChar NONE[] = {0};
  return Collect(text, contentsOnly ? NONE : last, 0);
}
