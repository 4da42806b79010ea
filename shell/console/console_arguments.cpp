// The terminal front end's command line: makeself's and tar's options
// (--target, --list, --check, --quiet, ...) and the Windows module's switches
// (read by the shell core, as the module reads them), the path forms a
// script or a command line writes, and the parameter text of a program.
#include "shell/console/console_arguments.h"

#include <cstdio>
#include <cstring>

#include "common/wipe.h"
#include "platform/strings.h"
#include "shell/console/sfx_system.h"
#include "shell/core/command_line.h"

namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Only the first line of the file is the password, cut to size; the line buffer holds
// PASSWORD_LIMIT + 1 units plus the terminator, so a longer line is cut there.
bool ReadPasswordFile(const char* name, char* out, size_t size) {
  FILE* file = fopen(name, "rb");
  if (file == nullptr) return false;
  char line[PASSWORD_LIMIT + 2] = {};
  // An empty file makes fgets return null but sets end of file, so it counts as read and gives an
  // empty password.
  bool got = fgets(line, sizeof(line), file) != nullptr || feof(file);
  fclose(file);
  // The CR or LF ending is cut off, so a file written on Windows gives the same text.
  size_t length = strcspn(line, "\r\n");
  line[length] = 0;
  CopyTruncated(out, line, size);
  SecureWipe(line, sizeof(line));
  return got;
}

// The value of an option: "--name=value" or "--name value".
const char* OptionValue(const char* arg, const char* name, int& i, int argc, char** argv,
                        bool& matched) {
  size_t n = strlen(name);
  matched = false;
  // This is a prefix test: "--targets" passes it and is then turned away by the check for '=' or
  // the end of the argument.
  if (strncmp(arg, name, n) != 0) return nullptr;
  if (arg[n] == '=') {
    matched = true;
    return arg + n + 1;
  }
  if (arg[n] != 0) return nullptr;
  matched = true;
  // The separate form takes the next argument and moves i past it; at the end of argv matched
  // stays true with a null value, so the caller can tell a missing value from another option.
  return i + 1 < argc ? argv[++i] : nullptr;
}

// The parser's loop stops once the action is ACTION_ERROR; text and arg are joined and cut to the
// size of Error.
void SetError(ConsoleOptions& options, const char* text, const char* arg) {
  options.Action = ACTION_ERROR;
  snprintf(options.Error, sizeof(options.Error), "%s%s", text, arg);
}

}  // namespace

bool ExpandPathForms(const char* text, char* out, size_t size, EnvironmentLookup lookup) {
  // Size 0 leaves no room even for the terminator.
  if (size == 0) return false;
  size_t length = 0;
  // One unit always stays free for the terminator: with size 10 and 9 units written, even a 1-unit
  // part fails.
  auto put = [&](const char* part, size_t n) {
    if (length + n >= size) return false;
    memcpy(out + length, part, n);
    length += n;
    return true;
  };
  const char* p = text;
  // '~' is expanded only alone or before a separator, and only when HOME is set; "~/x" with HOME
  // "/home/u" gives "/home/u/x", otherwise '~' stays as written.
  if (p[0] == '~' && (p[1] == 0 || p[1] == '/' || p[1] == '\\')) {
    const char* home = lookup("HOME");
    if (home != nullptr) {
      if (!put(home, strlen(home))) return false;
      p++;
    }
  }
  while (*p != 0) {
    const char* start = p;
    const char* nameStart = nullptr;
    size_t nameLength = 0;
    const char* after = nullptr;
    // In "${NAME}", a missing or empty brace pair leaves the text to be copied as it is.
    if (p[0] == '$' && p[1] == '{') {
      const char* close = strchr(p + 2, '}');
      if (close != nullptr && close > p + 2) {
        nameStart = p + 2;
        nameLength = size_t(close - nameStart);
        after = close + 1;
      }
    } else if (p[0] == '$' && IsNameStart(p[1])) {
      nameStart = p + 1;
      const char* q = nameStart;
      while (IsNameChar(*q)) q++;
      nameLength = size_t(q - nameStart);
      after = q;
    } else if (p[0] == '%') {
      const char* close = strchr(p + 1, '%');
      if (close != nullptr && close > p + 1) {
        nameStart = p + 1;
        nameLength = size_t(close - nameStart);
        after = close + 1;
      }
    }
    const char* value = nullptr;
    // A name of 256 units or more, or one lookup does not know, is not replaced: only its '$' or
    // '%' is copied here and the rest is then read as plain text.
    if (nameStart != nullptr && nameLength < 256) {
      char name[256];
      memcpy(name, nameStart, nameLength);
      name[nameLength] = 0;
      value = lookup(name);
    }
    if (value != nullptr) {
      if (!put(value, strlen(value))) return false;
      // Scanning resumes after the name, so the text of a value is never expanded again.
      p = after;
    } else {
      if (!put(start, 1)) return false;
      p++;
    }
  }
  out[length] = 0;
  return true;
}

int SplitParameters(char* params, char** argv, int max) {
  int count = 0;
  char* read = params;
  // One slot of argv stays free for the closing null, so at most max - 1 words are taken and the
  // rest is dropped.
  while (count < max - 1) {
    while (*read == ' ' || *read == '\t') read++;
    if (*read == 0) break;
    // Words are rewritten in place with their quotes taken out, e.g. a"b c"d becomes the one word
    // "ab cd".
    char* write = read;
    argv[count++] = write;
    bool quoted = false;
    // Inside quotes blanks belong to the word; an unclosed quote runs to the end of the text.
    while (*read != 0 && (quoted || (*read != ' ' && *read != '\t'))) {
      if (*read == '"')
        quoted = !quoted;
      else
        *write++ = *read;
      read++;
    }
    // The end is read before the terminator is written, since write may stand on the very blank
    // that read is at.
    bool end = *read == 0;
    *write = 0;
    if (end) break;
    read++;
  }
  argv[count] = nullptr;
  return count;
}

void ParseSfxArguments(int argc, char** argv, ConsoleOptions& options, SfxSettings& settings) {
  // Each error branch returns from here, so no argument after an error is read.
  for (int i = 1; i < argc && options.Action != ACTION_ERROR; i++) {
    const char* arg = argv[i];
    bool matched = false;
    const char* value;
    // Everything after "--" goes to the setup program without being read here.
    if (strcmp(arg, "--") == 0) {
      options.SetupArguments = argv + i + 1;
      options.SetupArgumentCount = argc - i - 1;
      return;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      options.Action = ACTION_HELP;
      return;
    } else if (strcmp(arg, "--version") == 0) {
      options.Action = ACTION_VERSION;
      return;
    } else if (strcmp(arg, "--list") == 0) {
      // A later action option replaces an earlier one; only --help and --version end the reading
      // at once.
      options.Action = ACTION_LIST;
    } else if (strcmp(arg, "--check") == 0) {
      options.Action = ACTION_CHECK;
    } else if (strcmp(arg, "--info") == 0) {
      options.Action = ACTION_INFO;
    } else if (strcmp(arg, "--keep") == 0) {
      options.Keep = true;
    } else if (strcmp(arg, "--confirm") == 0) {
      options.Confirm = true;
    } else if (strcmp(arg, "--noprogress") == 0) {
      options.NoProgress = true;
    } else if (strcmp(arg, "--nox11") == 0 || strcmp(arg, "--nochown") == 0 ||
               strcmp(arg, "--nodiskspace") == 0) {
      // makeself's own: no terminal window is ever opened, files are made
      // by whoever runs the package, and the engine's space check stays
      // (it reads the sizes the archive declares, not a disk scan).
    } else if (strcmp(arg, "--quiet") == 0 || strcmp(arg, "-q") == 0) {
      // --quiet is also recorded in settings as a silent mode chosen on the command line.
      options.Quiet = true;
      settings.SilentMode = 1;
      settings.SilentFromCmdLine = true;
    } else if (strcmp(arg, "--noexec") == 0) {
      options.NoExec = true;
    } else if (strcmp(arg, "--accept") == 0) {
      options.Accept = true;
    } else if (strcmp(arg, "--overwrite") == 0) {
      options.Overwrite = SFX_OVERWRITE_ALL;
    } else if (strcmp(arg, "--skip-existing") == 0) {
      options.Overwrite = SFX_OVERWRITE_NEVER;
    } else if ((value = OptionValue(arg, "--target", i, argc, argv, matched)) != nullptr ||
               matched) {
      // An empty --target is refused; the folder is stored with its '~', $NAME and %NAME% forms
      // expanded.
      if (value == nullptr || value[0] == 0) return SetError(options, "--target needs a folder", "");
      if (!ExpandPathForms(value, settings.DestPath, sizeof(settings.DestPath), EnvironmentValue))
        return SetError(options, "folder name too long: ", value);
      options.TargetGiven = true;
    } else if ((value = OptionValue(arg, "--password-file", i, argc, argv, matched)) != nullptr ||
               matched) {
      if (value == nullptr) return SetError(options, "--password-file needs a file", "");
      if (!ReadPasswordFile(value, settings.Password.Data(), PasswordText::SIZE))
        return SetError(options, "cannot read the password file ", value);
    } else if (arg[0] == '-' && arg[1] != '-' && arg[1] != 0) {
      // The Windows module's switches (the letters in any case), but for -el
      // (no relaunch here); -s1 and -s2 only as they stand.
      ModuleSwitch read = ReadModuleSwitch(arg);
      if (read.Kind == SWITCH_NONE || read.Kind == SWITCH_ELEVATED || !read.Whole)
        return SetError(options, "unknown option ", arg);
      if (read.Kind == SWITCH_DEST) {
        if (!ExpandPathForms(read.Value, settings.DestPath, sizeof(settings.DestPath),
                             EnvironmentValue))
          return SetError(options, "folder name too long: ", arg);
        // TargetGiven follows the expanded folder, so a destination switch whose folder comes out
        // empty leaves it false.
        options.TargetGiven = settings.DestPath[0] != 0;
      } else {
        ApplyModuleSwitch(read, settings);
      }
    } else {
      return SetError(options, "unknown option ", arg);
    }
  }
}

