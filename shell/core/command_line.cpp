/*
 * Splits a command line into blank-separated tokens, reads each as a ModuleSwitch (the module's
 * switches first, then the deployment ones) and applies it to SfxSettings, so a later switch
 * overwrites an earlier one of its kind. RelaunchParameters builds the reverse: a parameter string
 * that this parser reads back in the elevated copy.
 */
#include "shell/core/command_line.h"

#include "platform/charset.h"
#include "platform/strings.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one token from line into token (COMMAND_TOKEN_LIMIT characters and a
// terminator) and returns where the next one starts. Every double quote
// toggles quoting and is dropped; quoted blanks belong to the token.
const char* ReadToken(const char* line, char* token) {
  size_t length = 0;
  bool quoted = false;
  for (; *line != 0; line++) {
    char c = *line;
    // A quote may stand anywhere in a token, so "-dC:\My Files" and -d"C:\My Files" both give the
    // token -dC:\My Files.
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    // Characters past the limit are still consumed, so the next token starts after the whole long
    // one rather than in its middle.
    if (length < COMMAND_TOKEN_LIMIT) token[length++] = c;
  }
  token[length] = 0;
  return line;
}

}  // namespace

ModuleSwitch ReadModuleSwitch(const char* token) {
  ModuleSwitch read;
  // A lone "-" or "/", or a token with neither prefix, stays SWITCH_NONE.
  if ((token[0] != '-' && token[0] != '/') || token[1] == 0) return read;
  // third is 0 for a two-character token, which keeps the token[3] reads below from looking past
  // the terminator.
  char third = token[2] != 0 ? UpperChar(token[2]) : 0;
  switch (UpperChar(token[1])) {
    case 'D':
      read.Kind = SWITCH_DEST;
      // -d=C:\Out and -dC:\Out both give C:\Out; a bare -d gives an empty value.
      read.Value = token[2] == '=' ? token + 3 : token + 2;
      break;
    case 'E':
      if (third == 'L' && token[3] == 0) read.Kind = SWITCH_ELEVATED;
      break;
    case 'P':
      read.Kind = SWITCH_PASSWORD;
      read.Value = token + 2;
      break;
    case 'S':
      // -sp is tested before the silent forms, so -spX is setup parameters. -s2abc is read as
      // silent mode 2 with Whole false, and -sx is no switch at all.
      if (third == 'P') {
        read.Kind = SWITCH_SETUP_PARAMS;
        read.Value = token + 3;
      } else if (third == 0 || third == '1' || third == '2') {
        read.Kind = SWITCH_SILENT;
        read.SilentMode = third == '2' ? 2 : 1;
        read.Whole = third == 0 || token[3] == 0;
      }
      break;
    default:
      break;
  }
  return read;
}

ModuleSwitch ReadDeploymentSwitch(const char* token) {
  ModuleSwitch read;
  if ((token[0] != '-' && token[0] != '/') || token[1] == 0) return read;
  const char* rest = token + 1;
  switch (UpperChar(rest[0])) {
    case 'U':
      // Only the bare -u counts; -ux is no switch.
      if (rest[1] == 0) read.Kind = SWITCH_UNATTENDED;
      break;
    case 'A':
      // The whole rest is compared with "accept", ignoring case, so /ACCEPT matches but -acc does
      // not.
      if (CompareNoCase(rest, "accept") == 0) read.Kind = SWITCH_ACCEPT_LICENSE;
      break;
    case 'L':
      // A log needs a name: a bare -l is no switch.
      if (rest[1] != 0) {
        read.Kind = SWITCH_LOG;
        read.Value = rest + 1;
      }
      break;
    default:
      break;
  }
  return read;
}

void ApplyModuleSwitch(const ModuleSwitch& read, SfxSettings& settings) {
  switch (read.Kind) {
    case SWITCH_DEST:
      CopyTruncated(settings.DestPath, read.Value, sizeof(settings.DestPath));
      break;
    case SWITCH_ELEVATED:
      settings.Elevated = true;
      break;
    case SWITCH_PASSWORD:
      settings.Password.Set(read.Value);
      break;
    case SWITCH_SILENT:
      // The unattended mode is always the fully silent one.
      if (!settings.Unattended) settings.SilentMode = read.SilentMode;
      settings.SilentFromCmdLine = true;
      break;
    case SWITCH_UNATTENDED:
      // Unattended forces silent mode 1 at once, so an earlier -s2 is overridden as well.
      settings.Unattended = true;
      settings.SilentMode = 1;
      settings.SilentFromCmdLine = true;
      break;
    case SWITCH_ACCEPT_LICENSE:
      settings.AcceptLicense = true;
      break;
    case SWITCH_LOG:
      CopyTruncated(settings.LogPath, read.Value, sizeof(settings.LogPath));
      break;
    case SWITCH_SETUP_PARAMS:
      CopyTruncated(settings.SetupParams, read.Value, sizeof(settings.SetupParams));
      break;
    case SWITCH_NONE:
      break;
  }
}

void ParseCommandLine(const char* line, SfxSettings& settings) {
  if (line == nullptr) return;
  char token[COMMAND_TOKEN_LIMIT + 1];
  bool first = true;
  for (;;) {
    while (IsBlank(*line)) line++;
    if (*line == 0) return;
    line = ReadToken(line, token);
    // The first token is the program's name and is skipped even when it looks like a switch.
    if (first) {
      first = false;
      continue;
    }
    ModuleSwitch read = ReadModuleSwitch(token);
    // Deployment switches use letters that ReadModuleSwitch ignores (-u, -accept, -l), so reaching
    // here with SWITCH_NONE means the token is not a module switch.
    if (read.Kind == SWITCH_NONE) read = ReadDeploymentSwitch(token);
    ApplyModuleSwitch(read, settings);
  }
}

void RelaunchParameters(const char* destination, const char* password, const char* setupParams,
                        char* out) {
  // Each part is bounded by its buffer (destination and parameters 1023,
  // password 128), so the whole always fits RELAUNCH_PARAMS_SIZE.
  size_t length = 0;
  auto append = [&](const char* text, size_t limit) {
    // Stopping at RELAUNCH_PARAMS_SIZE - 1 keeps one byte for the terminator written at the end.
    for (size_t i = 0; text[i] != 0 && i < limit && length < RELAUNCH_PARAMS_SIZE - 1; i++)
      out[length++] = text[i];
  };
  // With destination C:\Out, password abc and empty parameters, the result is: -el -s2 "-dC:\Out"
  // "-pabc" "-sp".
  append("-el -s2 \"-d", 16);
  append(destination, NAME_BUFFER_SIZE - 1);
  append("\" \"-p", 8);
  append(password, PASSWORD_LIMIT);
  append("\" \"-sp", 8);
  append(setupParams, NAME_BUFFER_SIZE - 1);
  append("\"", 1);
  out[length] = 0;
}
