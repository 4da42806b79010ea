// The module's command line and the parameters of its elevated relaunch.
#pragma once
#include <cstddef>

#include "shell/core/sfx_settings.h"

// A token of the command line holds at most this many characters; the rest
// of a longer one is read and dropped.
constexpr size_t COMMAND_TOKEN_LIMIT = 1023;

enum ModuleSwitchKind : int {
  SWITCH_NONE = 0,  // not one of the module's switches
  SWITCH_DEST,      // -dFOLDER
  SWITCH_ELEVATED,  // -el: this is the elevated relaunch
  SWITCH_PASSWORD,  // -pPASSWORD
  SWITCH_SILENT,    // -s, -s1, -s2
  SWITCH_SETUP_PARAMS,  // -spPARAMETERS
  // The deployment switches of the Windows module (ReadDeploymentSwitch).
  SWITCH_UNATTENDED,      // -u
  SWITCH_ACCEPT_LICENSE,  // -accept
  SWITCH_LOG,             // -lFILE
};

// One of the module's switches as read from a token: "-" or "/", the
// letters in any case, the value right after them.
struct ModuleSwitch {
  ModuleSwitchKind Kind = SWITCH_NONE;
  // The value of -d, -p, -sp and -l: the rest of the token (for -d after an
  // '=' that starts it, as other installers write -d=FOLDER and /D=FOLDER).
  const char* Value = nullptr;
  // 1 or 2 for -s, -s1 (and -s) and -s2.
  int SilentMode = 0;
  // False when -s1 or -s2 has more characters after it (the Windows module
  // takes them as -s1 / -s2, the terminal front end refuses them).
  bool Whole = true;
};

// The switch a token is, read the same way by both front ends.
ModuleSwitch ReadModuleSwitch(const char* token);

// The switches only the Windows module knows, for runs with nobody at the
// screen: -u (unattended), -accept (the licence is accepted) and -lFILE
// (the log); '-' or '/', the letters in any case. SWITCH_NONE for others.
ModuleSwitch ReadDeploymentSwitch(const char* token);

// Puts what a switch says into settings (-d's folder as written).
void ApplyModuleSwitch(const ModuleSwitch& read, SfxSettings& settings);

// Fills settings from the switches of line (-d, -p, -s, -s1, -s2, -sp, -el,
// -u, -accept, -l, also with '/'); the first token, the program's name, is
// skipped. A later switch of a kind replaces an earlier one; unknown
// switches and tokens that are no switch are ignored.
void ParseCommandLine(const char* line, SfxSettings& settings);

// Room for the relaunch parameters: the fixed text, two names and a password.
constexpr size_t RELAUNCH_PARAMS_SIZE = 2 * NAME_BUFFER_SIZE + PASSWORD_LIMIT + 64;

// The parameters of the elevated copy: "-el -s2 " and the destination, the
// password and the setup parameters as "-d..." "-p..." "-sp...", each in
// double quotes. out holds RELAUNCH_PARAMS_SIZE bytes.
void RelaunchParameters(const char* destination, const char* password, const char* setupParams,
                        char* out);
