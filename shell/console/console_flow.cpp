/*
 * Runs the self-extractor on a terminal. RunConsoleSfx builds the run's records in static storage
 * and hands them to RunWith, which parses the command line and answers --help, --version and bad
 * options at once. Otherwise RunWith records the package path and the sfxcmd and sfxname
 * variables, then passes the run to the list or check path, the info report or the install.
 * RunListOrCheck drives the extraction engine directly through ConsoleServices and an SfxLister.
 * Each path sets the engine services before extracting and clears them afterwards, and the exit
 * code comes from ErrorState.
 */
#include "shell/console/console_flow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/error_state.h"
#include "common/message_ids.h"
#include "common/services.h"
#include "common/wipe.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "shell/console/console_hosts.h"
#include "shell/console/console_services.h"
#include "shell/console/sfx_system.h"
#include "shell/console/terminal.h"
#include "shell/console/terminal_prompts.h"
#include "shell/console/terminal_text.h"
#include "shell/core/install_flow.h"
#include "shell/core/launch_rules.h"
#include "shell/core/localizer.h"
#include "shell/core/shell_services.h"
#include "shell/core/text_format.h"

namespace {

constexpr char VERSION_TEXT[] = "kivsfx-linux 1.0\n";

// The single %s is the program's name, filled in by printf in RunWith.
constexpr char HELP_TEXT[] =
    "Usage: %s [OPTION]...\n"
    "A self-extracting package: extracts the files it carries into a folder and\n"
    "runs the package's setup program there, if it has one.\n"
    "\n"
    "  --target DIR         extract into DIR (made when missing) instead of the\n"
    "                       package's own choice or the current folder\n"
    "  --list               list the files in the package; extract nothing\n"
    "  --check              test every file in the package; extract nothing\n"
    "  --info               show the title, text, destination, sizes and script;\n"
    "                       extract nothing\n"
    "  --quiet, -q          no progress, no texts, no questions: each question is\n"
    "                       answered by the options below or declined\n"
    "  --noexec             do not run the package's setup programs, nor its\n"
    "                       commands that delete files (a package that installs\n"
    "                       from a temporary folder keeps it and says where)\n"
    "  --keep               keep the files of a package that installs from a\n"
    "                       temporary folder (said where); other packages keep\n"
    "                       theirs anyway\n"
    "  --confirm            ask before running the setup program (without a\n"
    "                       terminal it is not run)\n"
    "  --noprogress         no progress bar\n"
    "  --nox11, --nochown, --nodiskspace\n"
    "                       accepted for makeself's scripts; they change nothing\n"
    "  --accept             accept the package's licence without showing it\n"
    "  --overwrite          replace existing files without asking\n"
    "  --skip-existing      keep existing files without asking\n"
    "  --password-file FILE read the password from the first line of FILE\n"
    "  -- ARG...            give the arguments after -- to the setup program\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "The switches of the Windows packages work too: -dDIR (as --target),\n"
    "-pPASSWORD, -s or -s1 (silent: no texts; a licence needs --accept),\n"
    "-s2 (no texts), -spPARAMS (replaces the setup program's parameters).\n"
    "\n"
    "On a terminal the package shows its title, text and destination and asks\n"
    "before installing (Enter installs, n cancels, or type another folder).\n"
    "Questions (replace a file, password, next volume, licence) are asked only\n"
    "when standard input is a terminal. Without one nothing waits: the install\n"
    "starts at once, a licence without --accept is declined, and so is a\n"
    "missing password.\n"
    "\n"
    "Exit status: 0 success, 1 warning, 2 fatal error or bad option, 3 damaged\n"
    "data or wrong password, 5 write error, 6 open error, 8 out of memory,\n"
    "9 a file could not be created, 255 cancelled or declined.\n";

// Prints the entries of a --list run on standard output.
class SfxLister : public EntryLister {
 public:
  void Entry(const char* name, const EntryHeader& entry) override {
    // Count starts at 0 and is incremented after the test, so the column header is printed once,
    // before the first entry only.
    if (Count++ == 0) printf("%14s  %-16s  %s\n", "Size", "Modified", "Name");
    // Sized for the escaped form of a full name buffer, so the terminal-safe name is not cut
    // short.
    char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
    // Shown as paths are written here.
    NameForTerminal(name, entry.NameW, shown, sizeof(shown), true);
    char size[32];
    // Folders show a marker in the size column instead of a byte count.
    if (entry.IsDirectory())
      snprintf(size, sizeof(size), "%s", "<folder>");
    else
      snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(entry.FullUnpackedSize));
    const DateTime& t = entry.ModTime;
    char when[32] = "-";
    // A zero month is taken as no recorded date, and the column keeps "-".
    if (t.Month != 0)
      snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d", t.Year, t.Month, t.Day, t.Hour,
               t.Minute);
    // Encrypted entries carry a leading "*" before their name.
    printf("%14s  %-16s  %s%s\n", size, when, (entry.HeadFlags & ENTRY_ENCRYPTED) != 0 ? "*" : "",
           shown);
  }
  int Count = 0;
};

// --list and --check: the archive read as kivpack reads it.
int RunListOrCheck(const ConsoleOptions& options, SfxSettings& settings) {
  ConsoleSettings console;
  // An empty password is passed to the engine as null rather than as an empty string.
  console.Password = !settings.Password.Empty() ? settings.Password.Text() : nullptr;
  // Questions are asked only when input is a terminal, and the bar is drawn only for --check with
  // standard error on a terminal.
  console.Interactive = !options.Quiet && InputIsTerminal();
  console.ProgressBar =
      !options.Quiet && !options.NoProgress && ErrorIsTerminal() && options.Action == ACTION_CHECK;
  // With --check the per-entry report goes to standard output unless the run is quiet.
  if (options.Action == ACTION_CHECK && !options.Quiet) console.EntryReport = stdout;
  console.SlashNames = true;
  ConsoleServices services(console);
  SetEngineServices(&services);
  SfxLister lister;
  ExtractRequest request;
  request.ArchivePath = settings.ModulePath;
  request.Password = console.Password;
  request.Command = options.Action == ACTION_CHECK ? COMMAND_TEST : COMMAND_LIST;
  request.Lister = &lister;
  RunExtraction(request);
  services.FinishEntryReport();
  services.EndProgressLine();
  int code = ErrorState::Code;
  // A clean engine result still becomes the user-break code when the run was cancelled or
  // interrupted.
  if (code == EXIT_OK && (services.Cancelled || Interrupted())) code = EXIT_USER_BREAK;
  if (options.Action == ACTION_CHECK && code == EXIT_OK && !options.Quiet)
    fprintf(stderr, "All OK\n");
  // The services object is local to this function, so the engine must not keep a pointer to it
  // after the return.
  SetEngineServices(nullptr);
  return code;
}

// The run once its records are in place; returns the exit code.
int RunWith(int argc, char** argv, const ConsoleSeams& use, SfxSettings& settings,
            ShellState& state, ConsoleOptions& options) {
  ParseSfxArguments(argc, argv, options, settings);
  // A run with an empty argv still has a name for the help and error lines.
  const char* program = argc > 0 ? argv[0] : "kivsfx";
  switch (options.Action) {
    case ACTION_HELP:
      printf(HELP_TEXT, program);
      return EXIT_OK;
    case ACTION_VERSION:
      fputs(VERSION_TEXT, stdout);
      return EXIT_OK;
    case ACTION_ERROR:
      fprintf(stderr, "%s: %s (see --help)\n", program, options.Error);
      return EXIT_FATAL;
    default:
      break;
  }
  // A seam's package path wins; otherwise the path of the running program is found from argv[0].
  if (use.PackagePath != nullptr)
    CopyTruncated(settings.ModulePath, use.PackagePath, sizeof(settings.ModulePath));
  else
    SelfPath(program, settings.ModulePath, sizeof(settings.ModulePath));
  // For the programs the package starts, as on Windows.
  char line[FORMAT_BUFFER_SIZE] = {};
  size_t used = 0;
  // snprintf returns the length it wanted, so used can pass the buffer's size on truncation. The
  // loop test stops the loop before sizeof(line) - used could wrap. For example, with 8 bytes left
  // and " abcdefghij", 7 characters are kept and used grows by 11.
  for (int i = 0; i < argc && used < sizeof(line); i++) {
    int n = snprintf(line + used, sizeof(line) - used, i > 0 ? " %s" : "%s", argv[i]);
    if (n < 0) break;
    used += size_t(n);
  }
  // The whole command line goes into the environment, as the package's programs would see it on
  // Windows.
  SetEnvironment("sfxcmd", line);
  char self[NAME_BUFFER_SIZE];
  // The resolved path of the running program is used only when no seam names the package and the
  // lookup succeeds; otherwise the module path is used.
  SetEnvironment("sfxname", use.PackagePath == nullptr && SelfRealPath(self, sizeof(self))
                                ? self
                                : settings.ModulePath);
  // Termination signals are caught unless a seam asks for the handlers to be left alone.
  if (!use.KeepSignals) CatchTermination();

  int code;
  if (options.Action == ACTION_LIST || options.Action == ACTION_CHECK) {
    code = RunListOrCheck(options, settings);
  } else if (options.Action == ACTION_INFO) {
    code = RunConsoleInfo(settings, state, options, use);
  } else {
    code = RunConsoleInstall(settings, state, options, use);
  }
  // The module's localizer is released on every path that gets this far, whatever the action.
  ModuleLocalizer().Release();
  return code;
}

}  // namespace

int RunConsoleSfx(int argc, char** argv, const ConsoleSeams* seams) {
  // When no seams are given, a default-built set is used, with every member at its null or false
  // default.
  static const ConsoleSeams none;
  const ConsoleSeams& use = seams != nullptr ? *seams : none;
  // Static for their size and built afresh by each run in rooms that are
  // never destroyed: a static record whose members wipe themselves on
  // destruction would bring the C library's exit-time destructors into the
  // module. The passwords they hold are wiped here when the run ends.
  alignas(SfxSettings) static unsigned char settingsRoom[sizeof(SfxSettings)];
  alignas(ShellState) static unsigned char stateRoom[sizeof(ShellState)];
  static ConsoleOptions options;
  // Placement new rebuilds both records at the start of every run. Their destructors never run, so
  // nothing is registered for process exit.
  SfxSettings& settings = *new (settingsRoom) SfxSettings();
  ShellState& state = *new (stateRoom) ShellState();
  // Options are reset by assignment, so a second run in the same process starts from the defaults.
  options = ConsoleOptions();
  int code = RunWith(argc, argv, use, settings, state, options);
  // The passwords are wiped explicitly because the records are never destroyed.
  settings.Password.Clear();
  state.TypedPassword.Clear();
  return code;
}
