// The terminal front end's command line: what a run is asked to do
// (ConsoleOptions) and the settings it fills, the path forms of a script or a
// command line, and the arguments of a program's parameter text.
#pragma once
#include <cstddef>

#include "shell/core/sfx_settings.h"

enum SfxAction : int {
  ACTION_INSTALL = 0,
  ACTION_LIST = 1,
  ACTION_CHECK = 2,
  ACTION_HELP = 3,
  ACTION_VERSION = 4,
  // The command line cannot be understood (Error tells why).
  ACTION_ERROR = 5,
  // What the package is and would do; nothing is extracted or run.
  ACTION_INFO = 6,
};

enum SfxOverwrite : int { SFX_OVERWRITE_ASK = 0, SFX_OVERWRITE_ALL = 1, SFX_OVERWRITE_NEVER = 2 };

struct ConsoleOptions {
  SfxAction Action = ACTION_INSTALL;
  // No progress, no texts, no questions.
  bool Quiet = false;
  // Nothing of the script acts on the system: Setup, Presetup and Delete
  // are not run.
  bool NoExec = false;
  // The package's licence counts as accepted.
  bool Accept = false;
  // A TempMode package's files stay after the run (where the run says).
  bool Keep = false;
  // The Setup program runs only after a yes on the terminal.
  bool Confirm = false;
  // No progress bar, even on a terminal.
  bool NoProgress = false;
  // --target or -d named the destination (a TempMode package goes there).
  bool TargetGiven = false;
  // Answers the replace question; wins over the script's Overwrite.
  SfxOverwrite Overwrite = SFX_OVERWRITE_ASK;
  // The arguments after "--": given to the setup program after its own
  // parameters, each as it stands (pointers into argv).
  char** SetupArguments = nullptr;
  int SetupArgumentCount = 0;
  char Error[256] = {};
};

// Fills options and settings from argv (argv[0], the program, is skipped).
// --password-file is read here (its first line is the password).
void ParseSfxArguments(int argc, char** argv, ConsoleOptions& options, SfxSettings& settings);

// Looks up an environment variable: its value, or null when it is not set.
typedef const char* (*EnvironmentLookup)(const char* name);

// The forms of a path a script or a command line writes, expanded into out
// (size bytes): a leading "~" before a separator or the end is $HOME;
// $NAME, ${NAME} and %NAME% are the variable's value. A variable that is not
// set is left as written. False when the result does not fit.
bool ExpandPathForms(const char* text, char* out, size_t size, EnvironmentLookup lookup);

// The arguments of a program's parameter text, in place: split at unquoted
// spaces and tabs; double quotes group and are dropped. At most max - 1
// pointers into params, then a null. Returns the count.
int SplitParameters(char* params, char** argv, int max);
