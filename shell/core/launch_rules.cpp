/*
 * Turns the fields of Setup, Presetup, Shortcut and Delete lines into plans and yes/no answers
 * that the front end then carries out, asking LaunchHost only whether names exist and what their
 * full paths are. PlanProgram splits a command line and chooses the file, parameters, verb, wait
 * and pause. SplitShortcutTarget and PlanShortcut build a link's target, working folder, folder
 * and file name. The Delete helpers check a mask, build its pattern and decide where a wildcard
 * delete stops. The rest name a free spot for a file in use and decide whether the temporary
 * folder is removed.
 */
#include "shell/core/launch_rules.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

// Only a to z are folded, so bytes of other code pages must match exactly. A terminator met in
// both texts before n characters ends the match as equal.
bool EqualsNoCaseAscii(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

// Appends text to out (size bytes); false when it does not fit.
bool Append(char* out, size_t size, const char* text) {
  size_t length = strlen(out), added = strlen(text);
  // ">=" keeps a byte for the terminator: with length 10, added 5 and size 16 the text fits, and
  // with size 15 it does not.
  if (length + added >= size) return false;
  memcpy(out + length, text, added + 1);
  return true;
}

}  // namespace

void PlanProgram(const char* commandLine, bool isPresetup, const SfxSettings& settings,
                 LaunchHost& host, ProgramLaunch& out) {
  // Resetting first means every early return leaves Start false, so nothing is started.
  out = ProgramLaunch();
  size_t length = strlen(commandLine);
  if (length >= PROGRAM_COMMAND_LIMIT) return;
  // The scan below changes the line; it works on a copy.
  char line[PROGRAM_COMMAND_LIMIT];
  memcpy(line, commandLine, length + 1);
  size_t split = length;
  const char* parameters = "";
  for (size_t i = 0; i < length;) {
    // The closing quote becomes a space, and the next pass splits there. For "\"a b.exe\" -q" the
    // split is at 8, giving WrittenFile "\"a b.exe" and parameters "-q". Without a closing quote,
    // the whole line is the name.
    if (line[i] == '"') {
      const char* close = FindChar(line + i + 1, '"');
      if (close == nullptr) break;
      i = size_t(close - line);
      line[i] = ' ';
      continue;
    }
    if (line[i] == ' ') {
      split = i;
      parameters = line + i + 1;
      break;
    }
    // For "setup.exe/s" the split falls before the '/', and the parameters, taken from the
    // untouched line, keep it: "/s".
    if (line[i + 1] == '/') {
      split = i + 1;
      parameters = commandLine + i + 1;
      break;
    }
    i++;
  }
  // The name as written, a leading quote with it.
  memcpy(out.WrittenFile, line, split);
  out.WrittenFile[split] = 0;
  const char* file = out.WrittenFile[0] == '"' ? out.WrittenFile + 1 : out.WrittenFile;
  CopyTruncated(out.File, file, sizeof(out.File));
  // The settings' SetupParams, when set, replace whatever parameters the line carried.
  CopyTruncated(out.Parameters, settings.SetupParams[0] != 0 ? settings.SetupParams : parameters,
                sizeof(out.Parameters));
  if (HasExtension(out.File, "inf")) out.Verb = "Install";
  bool isExe = HasExtension(out.File, "exe");

  bool exists = host.Exists(out.File);
  if (exists) {
    char full[NAME_BUFFER_SIZE];
    if (host.FullPath(out.File, full, sizeof(full))) CopyTruncated(out.File, full, sizeof(out.File));
  } else if (isPresetup) {
    char withExe[NAME_BUFFER_SIZE];
    CopyTruncated(withExe, out.File, sizeof(withExe));
    if (!Append(withExe, sizeof(withExe), ".exe") || !host.Exists(withExe)) return;
  }
  out.Start = true;
  // Unattended, the caller reads the program's outcome as the run's.
  out.Wait = settings.TempMode || isPresetup || settings.Unattended;
  // Only files that are not ".exe" pause: 200 ms after a Presetup, 7000 in TempMode, otherwise
  // 1000.
  if (!isExe) out.PauseMs = isPresetup ? 200 : settings.TempMode ? 7000 : 1000;
}

int ShortcutFolderId(const char* kind) {
  switch (UpperChar(kind[0])) {
    case 'P':
      return FOLDER_PROGRAMS;
    case 'S':
      return FOLDER_START_MENU;
    case 'T':
      return FOLDER_STARTUP;
    default:
      return FOLDER_DESKTOP;
  }
}

void SplitShortcutTarget(const char* field, LaunchHost& host, char* target, char* arguments) {
  arguments[0] = 0;
  if (field[0] == '"') {
    CopyTruncated(target, field + 1, SCRIPT_LINE_SIZE);
    if (target[0] == 0) return;
    char* close = FindCharDbcs(target + 1, '"');
    if (close != nullptr) {
      *close = 0;
      CopyTruncated(arguments, close + 1, SCRIPT_LINE_SIZE);
    }
    return;
  }
  CopyTruncated(target, field, SCRIPT_LINE_SIZE);
  if (host.Exists(target)) return;
  char* cut = nullptr;
  static char prefix[SCRIPT_LINE_SIZE];
  // NextChar steps over double-byte characters, so a trail byte is never taken for a separator.
  // Each existing prefix overwrites the earlier cut, so the last one wins. For "C:\Program
  // Files\app.exe -x", only "C:\Program Files\app.exe" exists, so the arguments are "-x".
  for (char* p = target; *p != 0; p = NextChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    size_t before = size_t(p - target);
    memcpy(prefix, target, before);
    prefix[before] = 0;
    if (!host.Exists(prefix)) continue;
    cut = p;
    if (*p == '/') {
      arguments[0] = '/';
      CopyTruncated(arguments + 1, p + 1, SCRIPT_LINE_SIZE - 1);
    } else {
      const char* rest = p;
      while (*rest == ' ') rest++;
      CopyTruncated(arguments, rest, SCRIPT_LINE_SIZE);
    }
  }
  if (cut != nullptr) *cut = 0;
}

bool PlanShortcut(const ScriptFields& fields, const char* specialFolder, LaunchHost& host,
                  ShortcutPlan& out) {
  out = ShortcutPlan();
  static char target[SCRIPT_LINE_SIZE];
  SplitShortcutTarget(fields.Field[1], host, target, out.Arguments);
  // When no full path can be made, the target stays as written.
  if (!host.FullPath(target, out.TargetPath, sizeof(out.TargetPath)))
    CopyTruncated(out.TargetPath, target, sizeof(out.TargetPath));
  CopyTruncated(out.WorkingFolder, out.TargetPath, sizeof(out.WorkingFolder));
  RemoveName(out.WorkingFolder);

  CopyTruncated(out.Folder, specialFolder, sizeof(out.Folder));
  size_t length = strlen(out.Folder);
  if ((length == 0 || out.Folder[length - 1] != '\\') && !Append(out.Folder, sizeof(out.Folder), "\\"))
    return false;
  if (fields.Field[2][0] != 0 && (!Append(out.Folder, sizeof(out.Folder), fields.Field[2]) ||
                                  !Append(out.Folder, sizeof(out.Folder), "\\")))
    return false;
  // The link is named after field 5 when it is set, otherwise after the target field's name part.
  const char* named = fields.Field[4][0] != 0 ? fields.Field[4] : fields.Field[1];
  memcpy(out.Link, out.Folder, strlen(out.Folder) + 1);
  if (!Append(out.Link, sizeof(out.Link), NamePartOf(named))) return false;
  if (!HasExtension(out.Link, "lnk") && !Append(out.Link, sizeof(out.Link), ".lnk")) return false;
  return true;
}

bool DeletePattern(const char* currentFolder, const char* mask, char* pattern) {
  CopyTruncated(pattern, currentFolder, NAME_BUFFER_SIZE);
  size_t length = strlen(pattern);
  if ((length == 0 || pattern[length - 1] != '\\') && !Append(pattern, NAME_BUFFER_SIZE, "\\"))
    return false;
  // The length test rejects a folder that CopyTruncated had to cut, so the pattern never names a
  // shorter path.
  return strlen(currentFolder) < NAME_BUFFER_SIZE && Append(pattern, NAME_BUFFER_SIZE, mask);
}

bool DeleteMaskAllowed(const char* mask) {
  if (mask[0] == '\\' || mask[0] == '/') return false;
  // OR-ing with 0x20 folds an upper-case drive letter to lower case.
  if (((mask[0] | 0x20) >= 'a' && (mask[0] | 0x20) <= 'z') && mask[1] == ':') return false;
  for (const char* p = mask; *p != 0;) {
    int dots = 0;
    bool other = false;
    for (; *p != 0 && *p != '\\' && *p != '/'; p++) {
      if (*p == '.')
        dots++;
      else if (*p != ' ')
        other = true;
    }
    // A component of dots and spaces only, such as ".. " or "...", is refused. A single "." or a
    // name like "..x" passes.
    if (!other && dots >= 2) return false;
    if (*p != 0) p++;
  }
  return true;
}

bool DeleteStopsAtFolder(const char* currentFolder, const char* mask) {
  if (FindAnyOf(mask, "*?") == nullptr) return false;
  char root[NAME_BUFFER_SIZE];
  PathRootOf(currentFolder, root, sizeof(root));
  size_t rootLength = strlen(root);
  // rootLength counts a separator the root lacks. A folder no longer than that is the root itself,
  // where a wildcard delete stops.
  if (rootLength == 0 || root[rootLength - 1] != '\\') rootLength++;
  size_t folderLength = strlen(currentFolder);
  return folderLength < 4 || rootLength >= folderLength;
}

void InUseName(const char* name, LaunchHost& host, char* out) {
  // Bounded: after that many taken names the last is tried anyway (the
  // move then fails and the entry stays).
  for (int n = 0; n < 100000; n++) {
    FormatString(out, "%s.%d.tmp", name, n);
    if (!host.Exists(out)) return;
  }
}

bool RemovesTempFolder(const char* currentFolder, bool tempModeDeclined) {
  if (tempModeDeclined) return false;
  const char* name = NamePartOf(currentFolder);
  size_t prefix = strlen(TEMP_FOLDER_PREFIX);
  // The length test comes first, so a name shorter than the prefix never matches.
  return strlen(name) >= prefix && EqualsNoCaseAscii(name, TEMP_FOLDER_PREFIX, prefix);
}
