// The shell's two process-wide records: the settings of the run (command
// line, then the script) and the run state shared by the start dialog, the
// script runner and the engine services. Both start zero, false and empty.
#pragma once
#include <cstddef>

#include "common/password.h"
#include "platform/strings.h"

struct SfxSettings {
  // The module's own file: the archive is read from it.
  char ModulePath[NAME_BUFFER_SIZE] = {};
  // -d; when not empty the script's Path command is ignored.
  char DestPath[NAME_BUFFER_SIZE] = {};
  // -p, or a password typed at a prompt.
  PasswordText Password;
  // -sp: replaces the parameters of Setup and Presetup programs.
  char SetupParams[NAME_BUFFER_SIZE] = {};
  // 0 interactive; 1 no dialog unless errors are shown at the end; 2 the
  // dialog is shown and starts by itself. The script may store 3..9, which
  // act like 2 except where a test asks for exactly 2.
  int SilentMode = 0;
  // A silent switch was given (no TempMode question then).
  bool SilentFromCmdLine = false;
  // -u: nobody is at the screen. No window, box or question waits for a
  // person: each question is answered by the command line or the script,
  // or declined, and the run ends by itself (SilentMode is 1).
  bool Unattended = false;
  // -accept: the licence counts as accepted in the unattended mode.
  bool AcceptLicense = false;
  // -l: the file the pane's lines and the summary go to (UTF-8); empty
  // without one.
  char LogPath[NAME_BUFFER_SIZE] = {};
  // This is the copy started by the elevated relaunch: it never relaunches.
  bool Elevated = false;
  // Set by the script.
  bool TempMode = false;
  bool SavePath = false;
  // The folder the script's Path resolved to (the key of a saved folder).
  char ScriptPath[NAME_BUFFER_SIZE] = {};
  // Remembered answers of the replace question (also the script's Overwrite).
  bool OverwriteAll = false;
  bool SkipAll = false;
  // The TempMode question was answered No: the folder is not removed.
  bool TempModeDeclined = false;
};

// Any value but STOP_NONE makes the engine services report a stop.
enum StopState : int { STOP_NONE = 0, STOP_CANCEL = 1, STOP_CLOSE = 2 };

struct ShellState {
  StopState Stop = STOP_NONE;
  // Error lines reported so far; only grows.
  int ErrorCount = 0;
  // The Install sequence is between its start and its end.
  bool Extracting = false;
  // The run is over with errors (or a fatal stop): Install reads "Close".
  bool CloseOnly = false;
  // The engine stopped on a fatal error.
  bool FatalStop = false;
  // A line has been written into the info pane.
  bool PaneHasLog = false;
  // What the password dialog returned; wiped at exit.
  PasswordText TypedPassword;
  // The elevated copy started by the relaunch is running.
  bool ChildProcess = false;
};

// The passes of the script. The numbers are the values the passes have
// always been given; only their order matters to the flow:
// EARLY, INIT, LICENSE, AFTER_LICENSE, then at Install PRESETUP,
// BEFORE_EXTRACT, the extraction, AFTER_EXTRACT and SETUP.
enum ScriptPhase : int {
  PHASE_INIT = 0,
  PHASE_AFTER_LICENSE = 1,
  PHASE_BEFORE_EXTRACT = 2,
  PHASE_LICENSE = 3,
  PHASE_SETUP = 4,
  PHASE_PRESETUP = 5,
  PHASE_AFTER_EXTRACT = 6,
  PHASE_EARLY = 7,
};
