// The install on a terminal: the console's host of the install flow (the
// start dialog's part with the script's system commands, and the info
// pane's), the launch rules' view of the file system, the engine services of
// an install, and the run that drives them.
#include "shell/console/console_hosts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/error_state.h"
#include "common/message_ids.h"
#include "common/services.h"
#include "common/wipe.h"
#include "crypt/crc32.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "shell/console/console_services.h"
#include "shell/console/sfx_system.h"
#include "shell/console/terminal.h"
#include "shell/console/terminal_prompts.h"
#include "shell/console/terminal_text.h"
#include "shell/core/install_flow.h"
#include "shell/core/launch_rules.h"
#include "shell/core/localizer.h"
#include "shell/core/messages.h"
#include "shell/core/shell_services.h"
#include "shell/core/text_format.h"

namespace {

// Room for an escaped message line.
constexpr size_t SHOWN_LINE_SIZE = TerminalTextSize(FORMAT_BUFFER_SIZE);

// Backslashes of a script's path are separators.
void ToNativePath(char* path) {
  for (char* p = path; *p != 0; p++)
    if (*p == '\\') *p = '/';
}

// path as this system writes it, into native (NAME_BUFFER_SIZE bytes).
void NativeCopy(const char* path, char* native) {
  CopyTruncated(native, path, NAME_BUFFER_SIZE);
  ToNativePath(native);
}

// A package text (Text, licence, a question; HTML or plain) as terminal
// text with its line breaks, in a block from Alloc (null when out of memory).
char* PackageTextForTerminal(const char* text) {
  char* plain = HtmlToPlain(text);
  if (plain == nullptr) return nullptr;
  size_t length = strlen(plain);
  char* utf8 = plain;
  // A package made on Linux writes its script in UTF-8, a Windows one in
  // its ANSI code page.
  if (!IsWellFormedUtf8(plain, length)) {
    WideChar* wide = static_cast<WideChar*>(Alloc((length + 1) * sizeof(WideChar)));
    utf8 = static_cast<char*>(Alloc(3 * length + 1));
    if (wide == nullptr || utf8 == nullptr) {
      Free(wide);
      Free(utf8);
      Free(plain);
      return nullptr;
    }
    AnsiToWide(plain, wide, length + 1);
    WideToUtf8(wide, utf8, 3 * length + 1);
    Free(wide);
    Free(plain);
    length = strlen(utf8);
  }
  size_t size = TerminalTextSize(length) + 1;
  char* shown = static_cast<char*>(Alloc(size));
  if (shown != nullptr) {
    // CR LF line ends become LF: the CR would be escaped.
    size_t kept = 0;
    for (size_t i = 0; i < length; i++)
      if (!(utf8[i] == '\r' && utf8[i + 1] == '\n')) utf8[kept++] = utf8[i];
    EscapeForTerminal(utf8, kept, shown, size, true);
  }
  Free(utf8);
  return shown;
}

// The run's console host: the start dialog's part (FlowHost, with the
// script's system commands) and the info pane's (PaneHost) on a terminal.
class ConsoleShell : public FlowHost, public PaneHost {
 public:
  ConsoleShell(SfxSettings& settings, ShellState& state, ConsoleOptions& options,
               const ConsoleSeams& seams)
      : Settings(settings), State(state), Options(options), Seams(seams) {
    Io.Interactive = !options.Quiet && (seams.Interactive || InputIsTerminal());
    Io.Output = seams.Output;
    Io.ProgressBar = !options.Quiet && !options.NoProgress && ErrorIsTerminal();
    Io.SlashNames = true;
    Entry.Slashes = true;
  }

  InstallFlow* Flow = nullptr;
  TerminalIo Io;
  bool Ended = false;
  bool InstallWanted = false;
  char InfoTitle[SCRIPT_LINE_SIZE] = {};
  // Where the archive starts in the package (after the module), for the
  // progress bar.
  uint64_t ArchiveStart = 0;

  // The start screen: the destination, and the question before the install
  // (the title and the text are shown by then). Enter or y installs, n
  // cancels, anything else is another folder, shown and asked about again.
  // False when the install is not to start (declined, or no answer).
  bool AskStart() {
    for (;;) {
      char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
      EscapeForTerminal(Destination, strlen(Destination), shown, sizeof(shown), false);
      char line[sizeof(shown) + 32];
      snprintf(line, sizeof(line), "Destination: %s", shown);
      Io.PrintLine(line);
      char answer[NAME_BUFFER_SIZE];
      if (!Io.Ask("Install now? [Y]es, [n]o, or type another folder: ", answer, sizeof(answer),
                  true))
        return false;
      if (answer[0] == 0 || strcmp(answer, "y") == 0 || strcmp(answer, "Y") == 0 ||
          strcmp(answer, "yes") == 0)
        return true;
      if (strcmp(answer, "n") == 0 || strcmp(answer, "N") == 0 || strcmp(answer, "no") == 0)
        return false;
      char folder[NAME_BUFFER_SIZE];
      if (ExpandPathForms(answer, folder, sizeof(folder), EnvironmentValue))
        CopyTruncated(Destination, folder, sizeof(Destination));
      else
        Io.PrintLine("The folder's name is too long.");
    }
  }
  // The destination the install goes to (a system name).
  const char* CurrentDestination() const { return Destination; }
  void SetDestination(const char* folder) {
    CopyTruncated(Destination, folder, sizeof(Destination));
    ToNativePath(Destination);
  }

  // Shows a package text on standard output (when texts are shown).
  void PrintPackageText(const char* text) {
    char* shown = PackageTextForTerminal(text);
    if (shown == nullptr) return;
    Io.EndProgressLine();
    fprintf(stdout, "%s\n", shown);
    fflush(stdout);
    Free(shown);
  }

  // keepLineFeeds for the system's own texts, which break lines on purpose.
  void PrintError(const char* text, bool keepLineFeeds = false) {
    char shown[SHOWN_LINE_SIZE];
    AnsiForTerminal(text, shown, sizeof(shown), keepLineFeeds);
    Io.PrintLine(shown);
  }

  // ScriptHost
  bool ExpandEnvironment(const char* text, char* out, size_t size) override {
    return ExpandPathForms(text, out, size, EnvironmentValue);
  }
  // No programs folder: a relative Path stays relative to the current folder.
  bool ReadProgramFilesDir(char* out, size_t size) override { return false; }
  // No saved destinations on this system.
  bool ReadSavedDestination(const char* valueName, char* out, size_t size) override {
    return false;
  }
  void WriteSavedDestination(const char* valueName, const char* folder) override {}
  // One private folder for the run, made here (the script adds its own name
  // below it); without one TempMode fails: no folder of a fixed name, which
  // someone else may have made, is ever taken.
  bool TempFolder(char* out, size_t size) override {
    if (TempRoot[0] == 0) {
      char base[NAME_BUFFER_SIZE];
      if (!MakePrivateTempFolder(base, sizeof(base))) {
        char message[FORMAT_BUFFER_SIZE];
        FormatString(message, "Cannot make a temporary folder in %s: %s", base, strerror(errno));
        PrintError(message);
        CopyTruncated(out, base, size);
        return false;
      }
      CopyTruncated(TempRoot, base, sizeof(TempRoot));
    }
    CopyTruncated(out, TempRoot, size);
    return true;
  }
  bool NameExists(const char* name) override {
    char native[NAME_BUFFER_SIZE];
    NativeCopy(name, native);
    return NativeNameExists(native);
  }
  void SetTitle(void* window, const char* title) override {
    // --info keeps the package's title (not the licence's) for its report.
    if (Options.Action == ACTION_INFO) {
      if (window != nullptr) CopyTruncated(InfoTitle, title, sizeof(InfoTitle));
      return;
    }
    if (Options.Quiet || title[0] == 0 || Settings.SilentMode != 0) return;
    char* shown = PackageTextForTerminal(title);
    if (shown == nullptr) return;
    Io.EndProgressLine();
    fprintf(stdout, "== %s ==\n", shown);
    fflush(stdout);
    Free(shown);
  }
  void ShowDestination(const char* folder) override {
    CopyTruncated(Destination, folder, sizeof(Destination));
    ToNativePath(Destination);
  }
  void AddDestinationChoice(const char* folder) override {}
  bool AskYesNo(void* window, const char* question, const char* title) override {
    char* shown = PackageTextForTerminal(question);
    bool yes = false;
    bool answered = shown != nullptr && AskYesNoAtTerminal(Io, shown, true, yes);
    Free(shown);
    if (!answered)
      Io.PrintLine("The package asks a question that needs a terminal (--quiet answers it).");
    return answered && yes;
  }
  void EndStartDialog(int result) override { Ended = true; }
  // --noexec: nothing of the script acts on the system (Delete, Presetup,
  // Setup; shortcuts are not made here at all).
  void DeleteMatching(const char* mask) override {
    if (Options.NoExec || Interrupted()) return;
    char native[NAME_BUFFER_SIZE];
    NativeCopy(mask, native);
    DeleteMatchingNative(native);
  }
  ProgramOutcome RunProgram(char* commandLine, bool isPresetup) override;
  // --confirm: whether the Setup program (argv) is to run.
  bool ConfirmSetup(char* const* argv);
  void CreateShortcut(const ScriptFields& fields) override {}

  // FlowHost
  // The comment, and where the archive starts (the progress counts from there).
  char* ReadComment(size_t& length) override {
    uint32_t start = 0;
    char* comment = ReadArchiveComment(Settings.ModulePath, length, &start);
    ArchiveStart = start;
    return comment;
  }
  void CurrentFolder(char* out, size_t size) override { CurrentFolderPath(out, size); }
  void ShowText(const char* text) override {
    // The dialog's default instructions speak of its buttons: not here.
    if (IsDefaultInstructions(text) || Options.Quiet) return;
    PrintPackageText(text);
  }
  int RunLicenseDialog() override;
  void EnableDestination(bool enable) override {}
  void EnableBrowse(bool enable) override {}
  void EnableInstall(bool enable) override {}
  void StartInstall(bool synchronous) override { InstallWanted = true; }
  void ReadDestination(char* out, size_t size) override {
    CopyTruncated(out, Destination, size);
  }
  void ClearPane() override {}
  void FocusPane() override {}
  uint32_t CreateFolderPath(const char* folder) override {
    char native[NAME_BUFFER_SIZE];
    NativeCopy(folder, native);
    return MakeFolderPathNative(native);
  }
  uint32_t SetCurrentFolder(const char* folder) override {
    char native[NAME_BUFFER_SIZE];
    NativeCopy(folder, native);
    return EnterFolder(native);
  }
  // The destination check's probe: whether files can be made here.
  uint32_t CreateProbe(const char* name) override {
    return CurrentFolderWritable() ? 0 : SYSTEM_ACCESS_DENIED;
  }
  // Not Windows; but the flow probes the destination only where this is not
  // 0, and a probe is what tells a read-only folder here too.
  int WindowsNtMajor() override { return 1; }
  uint32_t TickCount() override { return ::TickCount(); }
  // There is no elevation to ask for: the folder is reported as not
  // accessible (exit code 1).
  bool RelaunchElevated(const char* params) override { return false; }
  void ShowMessageBox(const char* text, const char* caption, unsigned flags) override {
    char line[FORMAT_BUFFER_SIZE];
    // The table's texts that name Windows in their POSIX form.
    FormatString(line, "%s: %s", caption, PosixMessageText(text));
    PrintError(line, true);
  }
  int RunExtraction(ExtractRequest& request) override {
    // The user's choice wins over the script's Overwrite.
    if (Options.Overwrite != SFX_OVERWRITE_ASK) {
      Settings.OverwriteAll = Options.Overwrite == SFX_OVERWRITE_ALL;
      Settings.SkipAll = Options.Overwrite == SFX_OVERWRITE_NEVER;
    }
    // The destination is a system name here (UTF-8): the engine takes its
    // ANSI and wide forms from it.
    PlatformName destination(request.DestPath != nullptr ? request.DestPath : "");
    if (request.DestPath != nullptr) {
      request.DestPath = destination.Ansi;
      request.DestPathW = destination.Wide;
    }
    int code = ::RunExtraction(request);
    // The bar follows the position in the archive, which a small archive's
    // last block may leave short of the end.
    if (ErrorState::Code == EXIT_OK && State.Stop == STOP_NONE) Io.DrawProgress(100);
    Io.EndProgressLine();
    return code;
  }
  void SetInstallLabel(const char* text) override {}
  // The private folder is this run's own (made by TempFolder): removed on
  // every way out, also after a declined TempMode question (empty then).
  // The removal never follows a link out of it.
  void RemoveTempFolder() override {
    if (TempRoot[0] == 0) return;
    EnterFolder("/");
    RemoveTree(TempRoot);
    TempRoot[0] = 0;
  }
  // The private folder made for a TempMode package that goes elsewhere: not
  // entered yet, so the current folder (that a relative destination is
  // taken from) stays.
  void DiscardTempFolder() {
    if (TempRoot[0] == 0) return;
    RemoveTree(TempRoot);
    TempRoot[0] = 0;
  }
  int WaitForChild() override { return -1; }

  // PaneHost
  bool HasWindow() override { return true; }
  void BeginLog() override {}
  void AppendLine(bool isError, const char* text) override {
    if (isError)
      PrintError(text);
    else
      Io.SetLabel(text);
  }
  // The bar names the entry alone, in its wide form when there is one.
  void AppendEntryLine(const char* text, const char* name, const char16_t* wideName) override {
    Io.SetLabel(name, wideName);
    Entry.Set(name, wideName);
  }
  // Names the entry in work as the bar does.
  void AppendErrorMessage(const char* format, va_list args) override {
    char shown[SHOWN_LINE_SIZE];
    FormatForTerminal(shown, sizeof(shown), format, args, &Entry);
    Io.PrintLine(shown);
  }
  void SetProgress(int percent) override { Io.DrawProgress(percent); }
  void PumpMessages() override {
    // Ctrl-C is the dialog's Cancel; after a fatal stop nothing is left to
    // wait for (the dialog would wait for Close).
    if (Interrupted() && State.Stop == STOP_NONE) State.Stop = STOP_CANCEL;
    if (State.FatalStop) State.Stop = STOP_CLOSE;
  }
  uint32_t LastError() override { return 0; }
  void SetLastError(uint32_t code) override {}
  int RunReplaceDialog(const char* name, uint64_t newSize, uint32_t newDosTime) override {
    int choice = AskReplaceChoice(Io, name, newSize, newDosTime, &Entry);
    if (choice == REPLACE_NOT_SHOWN && !Interrupted() && !WarnedReplace) {
      WarnedReplace = true;
      Io.PrintLine("Existing files are kept (--overwrite replaces them).");
    }
    return choice;
  }
  bool RunRenameDialog(char* name) override { return AskNewName(Io, name); }
  bool RunNextVolumeDialog(char* volumeName) override { return AskVolumePath(Io, volumeName); }
  bool RunPasswordDialog(bool owned, const char* name, char* typed) override {
    if (AskTypedPassword(Io, name, typed, PasswordText::SIZE)) return true;
    if (!Interrupted())
      Io.PrintLine("A password is needed: give it with --password-file FILE or -pPASSWORD.");
    return false;
  }
  bool MainWindowVisible() override { return true; }
  void ClearAttributes(const char* name) override { ::ClearAttributes(name, nullptr); }
  bool AskRetryWrite(const char* name) override {
    return AskRetryWriteAtTerminal(Io, name, &Entry);
  }
  void ShowMainWindow() override { Io.EndProgressLine(); }
  void PressInstall() override {}

 private:
  bool IsDefaultInstructions(const char* text) {
    for (int id = 150; id <= 155; id++) {
      if (*text++ != ' ') return false;
      const char* line = LoadMessage(id);
      size_t n = strlen(line);
      if (strncmp(text, line, n) != 0) return false;
      text += n;
    }
    return *text == 0;
  }

  SfxSettings& Settings;
  ShellState& State;
  ConsoleOptions& Options;
  const ConsoleSeams& Seams;
  char Destination[NAME_BUFFER_SIZE] = {};
  char TempRoot[NAME_BUFFER_SIZE] = {};
  // The entry in work, for the error lines and questions that name it.
  TerminalEntryName Entry;
  bool WarnedReplace = false;
};

// The launch rules' view of the file system: relative names are in the
// destination (the current folder); a bare name it does not hold is a
// command looked up in PATH.
class ConsoleLaunchHost : public LaunchHost {
 public:
  bool Exists(const char* name) override {
    char native[NAME_BUFFER_SIZE];
    return Resolve(name, native, sizeof(native));
  }
  bool FullPath(const char* name, char* out, size_t size) override {
    char native[NAME_BUFFER_SIZE];
    if (!Resolve(name, native, sizeof(native))) NativeCopy(name, native);
    if (native[0] == '/') {
      CopyTruncated(out, native, size);
      return strlen(native) < size;
    }
    char folder[NAME_BUFFER_SIZE];
    if (!CurrentFolderPath(folder, sizeof(folder))) return false;
    return size_t(snprintf(out, size, "%s/%s", folder, native)) < size;
  }

 private:
  static bool Resolve(const char* name, char* native, size_t size) {
    CopyTruncated(native, name, size);
    ToNativePath(native);
    if (NativeNameExists(native)) return true;
    char found[NAME_BUFFER_SIZE];
    if (!FindInPath(native, found, sizeof(found))) return false;
    CopyTruncated(native, found, size);
    return true;
  }
};

ProgramOutcome ConsoleShell::RunProgram(char* commandLine, bool isPresetup) {
  ProgramOutcome outcome;
  // A run that is being stopped starts nothing more.
  if (Options.NoExec || Interrupted()) return outcome;
  // The rules split a program's name before a '/' (Windows switches follow
  // names so); here '/' separates folders: the name's slashes are given to
  // the rules as backslashes, which they keep.
  static char line[SCRIPT_LINE_SIZE];
  CopyTruncated(line, commandLine, sizeof(line));
  bool quoted = false;
  for (char* p = line; *p != 0; p++) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && (*p == ' ' || *p == '\t')) break;
    if (*p == '/') *p = '\\';
  }
  ConsoleLaunchHost host;
  static ProgramLaunch plan;
  PlanProgram(line, isPresetup, Settings, host, plan);
  if (!plan.Start) return outcome;
  char file[NAME_BUFFER_SIZE];
  CopyTruncated(file, plan.File, sizeof(file));
  ToNativePath(file);
  // Only a program the package brought (a name inside the destination)
  // gets the execute bit it may lack.
  char written[NAME_BUFFER_SIZE];
  CopyTruncated(written, plan.WrittenFile[0] == '"' ? plan.WrittenFile + 1 : plan.WrittenFile,
                sizeof(written));
  ToNativePath(written);
  if (written[0] != '/' && strstr(written, "..") == nullptr) MakeRunnableBelow(written);
  static char params[NAME_BUFFER_SIZE];
  CopyTruncated(params, plan.Parameters, sizeof(params));
  constexpr int MAX_ARGUMENTS = 64;
  char* argv[2 * MAX_ARGUMENTS + 1];
  argv[0] = file;
  int count = 1 + SplitParameters(params, argv + 1, MAX_ARGUMENTS);
  // The Setup program also gets the arguments given after "--".
  for (int i = 0; !isPresetup && i < Options.SetupArgumentCount && count < 2 * MAX_ARGUMENTS; i++)
    argv[count++] = Options.SetupArguments[i];
  argv[count] = nullptr;
  Io.EndProgressLine();
  if (!isPresetup && Options.Confirm && !ConfirmSetup(argv)) return outcome;
  int status = Seams.RunProgram != nullptr ? Seams.RunProgram(file, argv) : RunAndWait(file, argv);
  if (status < 0) {
    char message[FORMAT_BUFFER_SIZE];
    FormatString(message, "Cannot run %s: %s", file, strerror(errno));
    PrintError(message);
    outcome.Failed = true;
  } else if (!Interrupted()) {
    // A program that a signal to us ended (passed on to it) ends with the
    // signal's status; the run's own stop is its outcome then.
    outcome.Waited = true;
    outcome.ExitCode = uint32_t(status);
  }
  return outcome;
}

bool ConsoleShell::ConfirmSetup(char* const* argv) {
  char command[FORMAT_BUFFER_SIZE] = {};
  size_t used = 0;
  for (int i = 0; argv[i] != nullptr && used < sizeof(command); i++) {
    int n = snprintf(command + used, sizeof(command) - used, i > 0 ? " %s" : "%s", argv[i]);
    if (n < 0) break;
    used += size_t(n);
  }
  char shown[SHOWN_LINE_SIZE];
  EscapeForTerminal(command, strlen(command), shown, sizeof(shown), false);
  char question[SHOWN_LINE_SIZE + 32];
  snprintf(question, sizeof(question), "Run %s?", shown);
  bool yes = false;
  if (!AskYesNoAtTerminal(Io, question, true, yes)) {
    if (!Interrupted()) Io.PrintLine("The setup program was not run: --confirm needs a terminal.");
    return false;
  }
  if (!yes) Io.PrintLine("The setup program was not run.");
  return yes;
}

int ConsoleShell::RunLicenseDialog() {
  const char* text = Flow->RunLicensePass(this);
  if (text == nullptr) return 1;
  int result = 0;
  if (Options.Accept) {
    result = 1;
  } else if (!Io.Interactive) {
    Io.PrintLine("The package has a licence to accept: read it with a terminal, or give --accept.");
  } else {
    char* shown = PackageTextForTerminal(text);
    if (shown != nullptr) {
      Io.EndProgressLine();
      if (!OutputIsTerminal() || !ShowWithPager(shown, strlen(shown))) {
        fprintf(stdout, "%s\n", shown);
        fflush(stdout);
      }
      Free(shown);
      bool yes = false;
      if (AskYesNoAtTerminal(Io, "Do you accept the licence?", false, yes) && yes) result = 1;
    }
  }
  Flow->ReleaseLicense();
  return result;
}

// The engine services of an install: after a fatal stop's clean-up (the
// temporary folder removed) a run that SIGTERM or SIGHUP stopped ends as the
// signal ends a process; a fuzzer's seam may take the end over.
class ConsoleShellServices : public ShellServices {
 public:
  ConsoleShellServices(SfxSettings& settings, ShellState& state, ConsoleShell& host,
                       const ConsoleSeams& seams)
      : ShellServices(settings, state, host), Shell(host), Seams(seams) {}
  // The engine reports its position in the volume it reads; the package's
  // first volume holds the module before the archive, which the bar leaves
  // out (a small package would start near its end).
  void Progress(uint64_t total, uint64_t done) override {
    uint64_t start = Shell.ArchiveStart;
    if (start != 0 && total > start && done >= start) {
      total -= start;
      done -= start;
    }
    ShellServices::Progress(total, done);
  }
  // A next volume is an archive from its first byte.
  void ExtractingFrom(const char* volumeName) override {
    Shell.ArchiveStart = 0;
    ShellServices::ExtractingFrom(volumeName);
  }
  void Shutdown() override {
    ShellServices::Shutdown();
    if (Seams.AfterFatalStop != nullptr) Seams.AfterFatalStop();
    EndAsSignalled();
  }

 private:
  ConsoleShell& Shell;
  const ConsoleSeams& Seams;
};

// Sums up the entries of the package for --info.
class SizeLister : public EntryLister {
 public:
  void Entry(const char* name, const EntryHeader& entry) override {
    if (entry.IsDirectory()) {
      Folders++;
      return;
    }
    Files++;
    Unpacked += entry.FullUnpackedSize;
    Packed += entry.FullPackedSize;
  }
  unsigned long long Files = 0, Folders = 0, Unpacked = 0, Packed = 0;
};

// A package text for the report, each line after an indent.
void PrintIndented(const char* shown) {
  fputs("  ", stdout);
  for (const char* p = shown; *p != 0; p++) {
    fputc(*p, stdout);
    if (*p == '\n' && p[1] != 0) fputs("  ", stdout);
  }
  if (shown[0] == 0 || shown[strlen(shown) - 1] != '\n') fputc('\n', stdout);
}

}  // namespace

int RunConsoleInfo(SfxSettings& settings, ShellState& state, ConsoleOptions& options,
                   const ConsoleSeams& use) {
  ConsoleSettings console;
  console.Password = !settings.Password.Empty() ? settings.Password.Text() : nullptr;
  console.SlashNames = true;
  ConsoleServices services(console);
  SetEngineServices(&services);
  ConsoleShell shell(settings, state, options, use);
  size_t length = 0;
  char* comment = shell.ReadComment(length);
  int code = ErrorState::Code;
  if (code != EXIT_OK) {
    Free(comment);
    SetEngineServices(nullptr);
    return code;
  }
  // The passes that only read the script: title, text, destination,
  // licence. Nothing of them acts on the system.
  if (settings.DestPath[0] != 0) {
    shell.ShowDestination(settings.DestPath);
  } else {
    char folder[NAME_BUFFER_SIZE];
    CurrentFolderPath(folder, sizeof(folder));
    shell.ShowDestination(folder);
  }
  const char* script = length != 0 ? comment : nullptr;
  {
    ScriptContext context;
    context.Settings = &settings;
    context.State = &state;
    context.Host = &shell;
    RunScript(context, &shell, script, PHASE_EARLY);
    RunScript(context, &shell, script, PHASE_INIT);
    RunScript(context, nullptr, script, PHASE_LICENSE);
    char* title = PackageTextForTerminal(shell.InfoTitle);
    printf("Title: %s\n", title != nullptr ? title : "");
    Free(title);
    if (context.TextContent != nullptr) {
      char* text = PackageTextForTerminal(context.TextContent);
      if (text != nullptr) {
        printf("Text:\n");
        PrintIndented(text);
      }
      Free(text);
    }
    char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
    const char* folder = shell.CurrentDestination();
    EscapeForTerminal(folder, strlen(folder), shown, sizeof(shown), false);
    if (settings.TempMode && !options.TargetGiven)
      printf("Destination: a temporary folder, removed after the run (--target DIR keeps the "
             "files in DIR)\n");
    else
      printf("Destination: %s\n", shown);
    printf("Licence: %s\n", context.LicenseText != nullptr ? "yes, to accept before installing" : "none");
  }
  SizeLister sizes;
  ExtractRequest request;
  request.ArchivePath = settings.ModulePath;
  request.Password = console.Password;
  request.Command = COMMAND_LIST;
  request.Lister = &sizes;
  RunExtraction(request);
  code = ErrorState::Code;
  unsigned long long packageSize = 0;
  if (FILE* file = fopen(settings.ModulePath, "rb")) {
    if (fseek(file, 0, SEEK_END) == 0) packageSize = static_cast<unsigned long long>(ftell(file));
    fclose(file);
  }
  printf("Size: %llu files, %llu folders, %llu bytes unpacked, %llu bytes packed; the package "
         "%llu bytes\n",
         sizes.Files, sizes.Folders, sizes.Unpacked, sizes.Packed, packageSize);
  if (script != nullptr) {
    size_t size = TerminalTextSize(length) + 1;
    char* shown = static_cast<char*>(Alloc(size));
    if (shown != nullptr) {
      size_t kept = 0;
      for (size_t i = 0; i < length; i++)
        if (comment[i] != '\r') comment[kept++] = comment[i];
      EscapeForTerminal(comment, kept, shown, size, true);
      printf("Script:\n");
      PrintIndented(shown);
    }
    Free(shown);
  } else {
    printf("Script: none\n");
  }
  fflush(stdout);
  Free(comment);
  SetEngineServices(nullptr);
  return code;
}

int RunConsoleInstall(SfxSettings& settings, ShellState& state, ConsoleOptions& options,
                      const ConsoleSeams& use) {
  ConsoleShell shell(settings, state, options, use);
  InstallFlow flow(settings, state, shell);
  ConsoleShellServices services(settings, state, shell, use);
  shell.Flow = &flow;
  SetEngineServices(&services);
  flow.SetUp(&shell);
  services.CommentLength = flow.CommentLength();
  // With -s or --quiet the flow shows no licence: it counts as accepted
  // only with --accept.
  if (!shell.Ended && settings.SilentMode == 1 && settings.SilentFromCmdLine &&
      !options.Accept && state.Stop == STOP_NONE) {
    if (flow.RunLicensePass(&shell) != nullptr) {
      shell.Io.PrintLine("The package has a licence to accept: give --accept.");
      state.Stop = STOP_CANCEL;
    }
    flow.ReleaseLicense();
  }
  // A TempMode package given a destination (--target, -d) extracts there,
  // runs its Setup there and leaves it: the run's private folder, still
  // empty, goes. Without one, --keep and --noexec keep the temporary folder
  // (--noexec: the files would otherwise go unseen) and say where it is.
  bool keepTemp = false;
  if (!shell.Ended && settings.TempMode && state.Stop == STOP_NONE) {
    if (options.TargetGiven) {
      shell.DiscardTempFolder();
      settings.TempMode = false;
      shell.SetDestination(settings.DestPath);
    } else {
      keepTemp = options.Keep || options.NoExec;
    }
  }
  // On a terminal, without a silent mode, the start dialog's part: the
  // title and text are shown, the destination is asked about.
  if (!shell.Ended && state.Stop == STOP_NONE && settings.SilentMode == 0 && shell.Io.Interactive &&
      !Interrupted() && !shell.AskStart())
    state.Stop = STOP_CANCEL;
  // The dialog would wait for Install; here it starts at once.
  if (Interrupted() && state.Stop == STOP_NONE) state.Stop = STOP_CANCEL;
  bool installed = false;
  if (!shell.Ended && state.Stop == STOP_NONE) {
    flow.Install();
    installed = true;
  }
  shell.Io.EndProgressLine();
  if (keepTemp && installed && state.Stop == STOP_NONE && !Interrupted()) {
    settings.TempMode = false;
    char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
    const char* folder = shell.CurrentDestination();
    EscapeForTerminal(folder, strlen(folder), shown, sizeof(shown), false);
    char line[sizeof(shown) + 32];
    snprintf(line, sizeof(line), "The files are kept in %s", shown);
    shell.Io.PrintLine(line);
  }
  // A signal that came after the engine's last check still stops the run
  // (the cancel's exit code, unless one is recorded).
  if (Interrupted() && state.Stop == STOP_NONE) state.Stop = STOP_CANCEL;
  // Removes the temporary folder whatever ended the run.
  int code = flow.Finish();
  SetEngineServices(nullptr);
  EndAsSignalled();
  return code;
}
