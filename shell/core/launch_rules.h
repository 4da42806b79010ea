// The decisions behind the commands that act on the machine (Setup,
// Presetup, Shortcut, Delete) and the clean-up of the temporary folder,
// without the system calls: the front end asks these what to start, which
// link to make and what to delete, then does it. What they need to know of
// the file system comes through LaunchHost.
#pragma once
#include <cstddef>

#include "platform/strings.h"
#include "shell/core/script.h"
#include "shell/core/sfx_settings.h"

class LaunchHost {
 public:
  virtual ~LaunchHost() = default;
  // A file or folder of that name exists (relative names: in the current
  // folder, the destination).
  virtual bool Exists(const char* name) = 0;
  // The full path of name into out (size bytes); false when it cannot be
  // made (name is used as it is then).
  virtual bool FullPath(const char* name, char* out, size_t size) = 0;
};

// A program command line of this many characters or more is not started.
constexpr size_t PROGRAM_COMMAND_LIMIT = 1014;

// How to start the program of a Setup or Presetup line.
struct ProgramLaunch {
  // Start it at all.
  bool Start = false;
  // The file to start: the full path when it exists.
  char File[NAME_BUFFER_SIZE] = {};
  // The file name as the line wrote it (a leading quote stays): the second
  // try, which lets the system show its own error, starts this.
  char WrittenFile[NAME_BUFFER_SIZE] = {};
  char Parameters[NAME_BUFFER_SIZE] = {};
  // "Install" for a setup information file (".inf"), else null (the
  // default action).
  const char* Verb = nullptr;
  // Wait until it has ended (a Presetup, anything in TempMode or in the
  // unattended mode), with the start dialog hidden meanwhile.
  bool Wait = false;
  // Milliseconds to pause after it was started (and waited for): only for
  // files that are no ".exe".
  int PauseMs = 0;
};

// Splits commandLine (a file name, maybe quoted, then its parameters; after
// a quoted name, at the first space, or before a '/' that follows a
// character) and decides how to start it.
void PlanProgram(const char* commandLine, bool isPresetup, const SfxSettings& settings,
                 LaunchHost& host, ProgramLaunch& out);

// Shell folder ids of the Shortcut kinds.
enum ShellFolderId : int {
  FOLDER_PROGRAMS = 2,
  FOLDER_STARTUP = 7,
  FOLDER_START_MENU = 11,
  FOLDER_DESKTOP = 16,
};
// P the programs folder, S the Start menu, T the startup folder, anything
// else the desktop (the first character of kind, upper-cased).
int ShortcutFolderId(const char* kind);

// The link that a Shortcut line makes.
struct ShortcutPlan {
  // The target as resolved (its full path) and its arguments.
  char TargetPath[NAME_BUFFER_SIZE] = {};
  char Arguments[SCRIPT_LINE_SIZE] = {};
  // The target's folder (empty when it has none): the working folder.
  char WorkingFolder[NAME_BUFFER_SIZE] = {};
  // The folder the link goes into (created when missing; the shell is told
  // of its change) and the link's file.
  char Folder[NAME_BUFFER_SIZE] = {};
  char Link[NAME_BUFFER_SIZE] = {};
};

// Splits field 2 of a Shortcut into target and arguments (target and
// arguments hold SCRIPT_LINE_SIZE bytes): a quoted target ends at its
// closing quote; an unquoted one that does not exist is cut at the last
// space or '/' before which an existing name stands.
void SplitShortcutTarget(const char* field, LaunchHost& host, char* target, char* arguments);

// The whole plan for the fields of a Shortcut line, given the path of the
// special folder its kind names. False when the link's name does not fit its
// buffer (nothing is made then).
bool PlanShortcut(const ScriptFields& fields, const char* specialFolder, LaunchHost& host,
                  ShortcutPlan& out);

// Delete's mask names what to delete in the destination, and nothing
// beyond it: after the expansion of variables it must not be absolute (a
// leading '\\' or '/', which also starts a UNC name, or a drive letter and
// ':') nor hold a ".." component. Both separators count: either module reads
// packages made on the other system. A component of dots and spaces only
// with two dots or more is refused as well (Windows drops a name's trailing
// dots and spaces, so ".. " or "..." may reach the parent). False: the
// command is refused and deletes nothing.
bool DeleteMaskAllowed(const char* mask);
// Delete: pattern is the current folder, a separator and mask (false when
// it does not fit NAME_BUFFER_SIZE).
bool DeletePattern(const char* currentFolder, const char* mask, char* pattern);
// Whether a folder met by a Delete of mask in currentFolder ends that
// Delete: a wildcard Delete never removes folders at the root of a drive or
// share. (The shell asks only on systems other than NT 4.)
bool DeleteStopsAtFolder(const char* currentFolder, const char* mask);
// A file in use is moved out of the way to name.N.tmp with the first N
// whose name is free (out holds FORMAT_BUFFER_SIZE bytes).
void InUseName(const char* name, LaunchHost& host, char* out);

// Whether the clean-up removes currentFolder: the TempMode question was not
// declined and the folder's name starts with "KivSFX" (any case).
bool RemovesTempFolder(const char* currentFolder, bool tempModeDeclined);
