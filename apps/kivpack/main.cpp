// kivpack: makes packages and archives, and lists, tests and extracts them,
// from the command line. The exit code of list, test and extract is the
// engine's.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "archive/headers.h"
#include "common/error_state.h"
#include "common/services.h"
#include "common/password.h"
#include "common/wipe.h"
#include "crypt/decryptor.h"
#include "extract/extractor.h"
#include "pack/module_identity.h"
#include "pack/package_builder.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/strings.h"
#include "shell/console/console_services.h"
#include "shell/core/messages.h"
#include "shell/core/translation_file.h"
#include "shell/console/sfx_system.h"
#include "shell/console/terminal.h"
#include "shell/console/terminal_text.h"

namespace {

// The version --version prints.
constexpr const char* KIVPACK_VERSION = "1.0";

// Footer of the top-level help, set in main. The codes it lists for list, test and extract are the
// engine's ErrorState code as Run adjusts it: Run only turns a success into 1 for an unmatched
// name, a kept file or a recorded problem, and into 255 for a cancel.
constexpr const char* EXIT_CODES_HELP =
    "Exit codes:\n"
    "  0    success\n"
    "  1    warning: an entry was not extracted (an existing file kept, a link\n"
    "       leading out skipped), a name given matched nothing, the archive is\n"
    "       incomplete or holds nothing to extract (also when the file is not an\n"
    "       archive)\n"
    "  2    fatal error: a read, seek or close failure, a next volume that is not\n"
    "       an archive, or a command line that cannot be understood\n"
    "  3    damaged data: a header or data CRC failed (the file is not kept)\n"
    "  5    a write failed\n"
    "  6    the archive cannot be opened\n"
    "  8    not enough memory\n"
    "  9    a file or folder cannot be created\n"
    "  255  cancelled by the user\n"
    "\n"
    "Without a terminal on standard input no question is asked: passwords come\n"
    "from --password or --password-file, existing files follow --overwrite (ask\n"
    "keeps them), and a missing volume is not waited for. An existing file kept\n"
    "without a question (no terminal, or --overwrite never) is told on a line\n"
    "of its own and ends the run with the warning code 1.\n"
    "\n"
    "list shows the archive's comment (a package's script) before the entries.\n"
    "Names, paths and the comment are printed with every control character\n"
    "shown as \\xHH, its code in hex (ESC as \\x1b, a tab as \\x09).";

// Footer of the create subcommand's help, set in AddCreateCommand. The exit codes listed at its
// end are those that Create maps from the build report and from its own checks of the options.
constexpr const char* CREATE_HELP =
    "Inputs are files and folders; a folder is stored under its own name with\n"
    "everything below it, a folder given with a trailing '/' stores only what is\n"
    "below it. Names are stored with backslashes. With --module the result is a\n"
    "package: the module, the --translation block, then the archive.\n"
    "\n"
    "A Windows module's copy in the package can carry the author's identity:\n"
    "--icon replaces its icon with every image of an .ico file; --version-info\n"
    "adds a version resource from KEY=VALUE pairs (CompanyName, FileDescription,\n"
    "FileVersion, ProductName, ProductVersion, LegalCopyright, OriginalFilename\n"
    "or any other key; FileVersion and ProductVersion are 1 to 4 numbers such as\n"
    "1.2.3.4), given as KEY=VALUE,KEY=VALUE with \\, for a comma and \\\\ for a\n"
    "backslash in a value, or as @FILE, a UTF-8 file of KEY=VALUE lines taken as\n"
    "they are ('#' starts a comment line); --execution-level sets the rights the\n"
    "package asks for when started. Without them the module is copied unchanged.\n"
    "\n"
    "On POSIX systems a name is kept byte for byte, also when it is not UTF-8\n"
    "or holds a backslash (which is then part of the name, not a separator), so\n"
    "that extraction on such a system gives the same name back.\n"
    "\n"
    "The output is written under a temporary name and renamed at the end; on any\n"
    "failure nothing is left behind. An existing output is replaced.\n"
    "\n"
    "Methods, from the quickest to the smallest: store (no compression), fastest,\n"
    "fast, normal (the default), good, best, ultra. Headers record which one packed\n"
    "an entry; all of them extract alike. best is the strongest LZ level and\n"
    "installs as fast as the others; ultra codes each stretch of a file with LZ or\n"
    "with the context model (PPM), whichever is smaller: a few percent smaller, but\n"
    "the model decodes at a few MB/s, so installing takes many times longer. ppm\n"
    "codes everything with the model (slower still, and seldom smaller). --ppm-order (2..64, default 12) and --ppm-memory (MB, 1..256,\n"
    "default 128) set the model; extraction needs that much memory.\n"
    "\n"
    "Filters prepare data for compression and are undone on extraction:\n"
    "x86 call targets (e8, e8e9: programs and libraries), byte deltas (delta:\n"
    "tables of fixed-size records, 32-bit bitmaps), image rows (rgb: 24-bit\n"
    "bitmaps) and sound (audio: PCM waves). --filters auto chooses them by\n"
    "content, none turns them off, a list allows only those named.\n"
    "\n"
    "A password given without a value (--password as the last option, or\n"
    "--password=) is asked twice on the terminal without echo; --password-file\n"
    "reads it from the first line of a file. Use --password=VALUE to give it in\n"
    "place: a value after a space is taken as the password only when it does not\n"
    "look like an option.\n"
    "\n"
    "A symbolic link is stored as a link (its target's text), also one to a\n"
    "folder, which is not walked; --dereference packs what links point to\n"
    "instead, as does a Windows module (whose entries have no links). An input\n"
    "given as link/ is followed. Extraction on POSIX makes a link only when its\n"
    "target stays inside the destination (relative, its '..' parts at its start\n"
    "and not climbing out); others are skipped with a warning.\n"
    "\n"
    "Pipes, devices and sockets among the inputs are left out with a warning:\n"
    "only files, folders and links are packed.\n"
    "\n"
    "SOURCE_DATE_EPOCH (seconds since 1970, UTC), when set, is the latest time\n"
    "stored: later file times are stored as it, so that the same files packed on\n"
    "another day give the same bytes (with TZ fixed: DOS times are local).\n"
    "\n"
    "Exit codes of create:\n"
    "  0    success\n"
    "  1    warning: an input was left out (a pipe, a device or a socket)\n"
    "  2    options that cannot be used (also: a volume size too small for the\n"
    "       headers, a bad script or translation file)\n"
    "  5    the output cannot be written\n"
    "  6    an input cannot be found or read\n"
    "  8    not enough memory\n"
    "  255  cancelled (Ctrl-C)";

// On POSIX hosts names are shown with '/' between folders: '\\' is the
// archive's separator, not the user's.
#ifdef _WIN32
constexpr bool SLASH_NAMES = false;
#else
// Read in three places: by ConsoleLister through NameForTerminal, by ExtractServices when it
// rewrites '\\' to '/', and as ConsoleSettings.SlashNames for both the extract and the create
// consoles.
constexpr bool SLASH_NAMES = true;
#endif

// UTF-8 text (a path from the command line or the file system, a message
// holding one) as the terminal shows it: control characters escaped.
std::string Shown(const std::string& utf8) {
  // The buffer starts as zero bytes and is sized for the fully escaped worst case. strlen then
  // finds where the escaped text ends, and resize drops the unused zero tail so the string holds
  // only the text.
  std::string shown(TerminalTextSize(utf8.size()), '\0');
  EscapeForTerminal(utf8.data(), utf8.size(), shown.data(), shown.size());
  shown.resize(strlen(shown.c_str()));
  return shown;
}

// The method byte by the name create takes for it; a byte no level writes
// as "m" and its value in hexadecimal.
const char* MethodName(const EntryHeader& entry) {
  // Static, so the returned pointer stays valid after the call; each call for an unknown method
  // overwrites it.
  static char other[8];
  if (entry.Method == METHOD_STORED) return "store";
  // The method byte counts up from METHOD_STORED. An offset inside the LZ range names that level,
  // so METHOD_STORED+3 gives the name of level 3 when 3 lies between LZ_LEVEL_MIN and
  // LZ_LEVEL_MAX.
  int level = entry.Method - METHOD_STORED;
  if (level >= LZ_LEVEL_MIN && level <= LZ_LEVEL_MAX) return LzLevelAt(level).Name;
  // Any other byte is shown raw, so a method byte of 0x3f prints as "m3f".
  snprintf(other, sizeof(other), "m%02x", entry.Method);
  return other;
}

// Prints the entries of a list run on standard output.
class ConsoleLister : public EntryLister {
 public:
  // The header is printed only before the first entry. Because of the post-increment, Count ends
  // up as the number of entries listed, and a run with no entries prints no header at all.
  void Entry(const char* name, const EntryHeader& entry) override {
    if (Count++ == 0)
      PrintText(stdout, "%14s %14s  %-7s  %-16s  %s\n", "Size", "Packed", "Method", "Modified",
                "Name");
    // Sized for the escaped form of the longest name the engine passes, since every control
    // character may grow into a \xHH sequence.
    char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
    // The Unicode name when the entry has one: the narrow name holds only
    // what the code page could express.
    NameForTerminal(name, entry.NameW, shown, sizeof(shown), SLASH_NAMES);
    const DateTime& t = entry.ModTime;
    bool folder = entry.IsDirectory();
    bool encrypted = (entry.HeadFlags & ENTRY_ENCRYPTED) != 0;
    bool split = (entry.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
    // The size column shows a marker for folders and links; only a file shows its full unpacked
    // size.
    char size[32];
    if (folder)
      snprintf(size, sizeof(size), "%s", "<folder>");
    else if (IsLinkEntry(entry))
      snprintf(size, sizeof(size), "%s", "<link>");
    else
      snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(entry.FullUnpackedSize));
    // A zero DOS time (month 0) is no date at all.
    char when[32] = "-";
    // The date stays "-" when the month is zero.
    if (t.Month != 0)
      snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d", t.Year, t.Month, t.Day, t.Hour,
               t.Minute);
    // Folders get an empty Method column. A '*' right before the name marks an encrypted entry,
    // and an entry split over volumes gets the continuation note after its name.
    PrintText(stdout, "%14s %14llu  %-7s  %-16s  %s%s%s\n", size,
              static_cast<unsigned long long>(entry.FullPackedSize),
              folder ? "" : MethodName(entry), when, encrypted ? "*" : "", shown,
              split ? " (continues in the next volume)" : "");
  }
  // Before the entries, as the script a package would run; its control
  // characters escaped like those of names.
  void Comment(const char* text, size_t length) override {
    // Written to stdout through PrintTextForTerminal with the given length, so the comment needs
    // no terminating zero and its control characters come out escaped.
    PrintText(stdout, "Comment:\n");
    PrintTextForTerminal(stdout, text, length);
    PrintText(stdout, "\n");
  }
  // Incremented on every Entry call, and its first value decides whether the header is printed.
  int Count = 0;
};

// One instance is shared by the list, test and extract subcommands. All three bind their options
// to these fields, and only the one that was parsed is run.
struct Arguments {
  std::string Archive;
  std::string Dest;
  // Password and PasswordGiven are kept apart. Run passes a password to the engine only when
  // PasswordGiven is set, which -p sets through its each callback and a good --password-file sets
  // in Run.
  std::string Password;
  bool PasswordGiven = false;
  std::string PasswordFile;
  // Only ask, all, y, never and n pass the CLI check. Run maps all/y and never/n, and treats
  // everything else as ask.
  std::string Overwrite = "ask";
  // Names or masks of the entries to take; none: all of them.
  std::vector<std::string> Names;
};

// Declared ahead because ReadPasswordFile uses it, and its definition comes after CreateArguments.
bool ReadWholeFile(const std::string& utf8, std::string& bytes);

// The password of --password-file: the file's first line. EXIT_OK, or the
// exit code of the reason, which has been printed.
int ReadPasswordFile(const std::string& file, bool passwordGiven, std::string& password) {
  // Prints the reason with its control characters escaped and returns the code, so each check can
  // end with a single return fail(...).
  auto fail = [](int code, const std::string& text) {
    PrintText(stderr, "kivpack: %s\n", Shown(text).c_str());
    return code;
  };
  // -p and --password-file together are refused with EXIT_FATAL before the file is even read.
  if (passwordGiven) return fail(EXIT_FATAL, "give --password or --password-file, not both");
  if (!ReadWholeFile(file, password)) return fail(EXIT_OPEN, "cannot read " + file);
  // Keeps the text up to the first CR or LF. For a file holding "secret\r\nrest" the result is
  // "secret"; a file with no line break is taken whole, since npos as the length keeps everything.
  password = password.substr(0, password.find_first_of("\r\n"));
  // A file that begins with a line break, or is empty, gives an empty password, and that is
  // refused here.
  if (password.empty()) return fail(EXIT_FATAL, "the password file's first line is empty");
  return EXIT_OK;
}

// The console front end, with a line for every existing file that is kept
// without the user having been asked (no terminal, or --overwrite never):
// a file left as it was is not what the archive holds. It stands in front
// of the console's services (which are built without type information, so
// they are not derived from here) and hands every call on.
class ExtractServices : public EngineServices {
 public:
  // Unasked is fixed at construction: with no terminal, or with --overwrite never, an 'N' from the
  // console means a file was kept without any question being asked.
  ExtractServices(ConsoleServices& console, const ConsoleSettings& settings)
      : Console(console),
        Unasked(!settings.Interactive || settings.Overwrite == OVERWRITE_NEVER) {}
  void Message(int id, va_list args) override { Forward(false, id, args); }
  void LogError(int id, va_list args) override { Forward(true, id, args); }
  void Log(const char* text) override { Console.Log(text); }
  // Remembers the entry in work, truncated to the buffer, before passing the call on. Forward
  // compares each message's name against it.
  bool Extracting(const char* name, const char16_t* wideName, bool skipping) override {
    CopyTruncated(Entry, name, sizeof(Entry));
    return Console.Extracting(name, wideName, skipping);
  }
  void Progress(uint64_t total, uint64_t done) override { Console.Progress(total, done); }
  bool AskNextVolume(char* volumeName) override { return Console.AskNextVolume(volumeName); }
  bool AskPassword(int kind, const char* name, char* output, size_t size) override {
    return Console.AskPassword(kind, name, output, size);
  }
  void ExtractingFrom(const char* volumeName) override { Console.ExtractingFrom(volumeName); }
  bool AskRetryWrite(const char* name) override { return Console.AskRetryWrite(name); }
  void CheckCancel() override { Console.CheckCancel(); }
  void Shutdown() override { Console.Shutdown(); }
  // The console's answer is returned unchanged. Only an unasked 'N' adds the Skipping line, and
  // Kept grows by one for it, which Run later turns into exit code 1.
  char AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) override {
    char given = Console.AskReplace(answer, name, newSize, newDosTime);
    if (given == 'N' && Unasked) {
      char path[NAME_BUFFER_SIZE];
      // Works on a copy, so the name buffer the engine passed in stays as it was when '\\' is
      // turned into '/'.
      CopyTruncated(path, name, sizeof(path));
      if (SLASH_NAMES)
        for (char* c = path; *c != 0; c++)
          if (*c == '\\') *c = '/';
      char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
      AnsiForTerminal(path, shown, sizeof(shown));
      // Ends the progress bar's line first, so the Skipping line does not land in the middle of
      // the bar.
      Console.EndProgressLine();
      PrintText(stderr, "Skipping %s: it exists (see --overwrite)\n", shown);
      Kept++;
    }
    return given;
  }
  // Number of existing files kept without a question; Run reads it after the extraction.
  int Kept = 0;

 private:
  // The console shows the name of the entry in work with '/' (and in its
  // wide form); a name it was not told of first (the first encrypted entry,
  // asked for before anything is extracted) is given with '/' here.
  void Forward(bool log, int id, va_list args) {
    // A message qualifies for rewriting only when its format holds exactly one conversion and that
    // conversion is %s. "Cannot open %s" qualifies, while a format with a second '%' or with a %d
    // conversion is passed on as it is.
    const char* text = MessageText(id);
    const char* conversion = strchr(text, '%');
    // A skipped link's line holds its target, shown as it is stored.
    bool oneName = SLASH_NAMES && id != MSG_SKIPPING && conversion != nullptr &&
                   conversion[1] == 's' && strchr(conversion + 1, '%') == nullptr;
    if (oneName) {
      // The first argument is read from a copy, so args is still whole when it is handed on
      // unchanged below.
      va_list copy;
      va_copy(copy, args);
      const char* name = va_arg(copy, const char*);
      va_end(copy);
      size_t length = strlen(name), entry = strlen(Entry);
      // The name ends with the remembered entry, for example a path under the destination that
      // ends in it. The console already shows that entry with '/', so it is passed on untouched.
      bool inWork = entry != 0 && length >= entry && strcmp(name + length - entry, Entry) == 0;
      // Any other name that holds a '\\' is copied, its separators are turned into '/', and the
      // message is sent through Call with that copy.
      if (!inWork && strchr(name, '\\') != nullptr) {
        char slashed[NAME_BUFFER_SIZE];
        CopyTruncated(slashed, name, sizeof(slashed));
        for (char* c = slashed; *c != 0; c++)
          if (*c == '\\') *c = '/';
        Call(log, id, slashed);
        return;
      }
    }
    // The message takes the console's path matching the call that reached Forward: LogError for a
    // logged error, Message for a plain message.
    if (log)
      Console.LogError(id, args);
    else
      Console.Message(id, args);
  }
  // Variadic only to build a fresh va_list that holds the slashed name, since the console's
  // methods take a va_list.
  void Call(bool log, int id, ...) {
    va_list args;
    va_start(args, id);
    if (log)
      Console.LogError(id, args);
    else
      Console.Message(id, args);
    va_end(args);
  }

  ConsoleServices& Console;
  bool Unasked;
  // Zero-initialised, so Forward sees an empty name (and inWork false) until the first Extracting
  // call.
  char Entry[NAME_BUFFER_SIZE] = {};
};

// Runs list, test or extract. The order is: resolve the password, build the console and the
// ExtractServices front, install the front as the engine's services, run the engine, then assemble
// the exit code. The front and the console live on this stack frame, so they are uninstalled
// before Run returns.
int Run(char command, Arguments& args) {
  // A good password file makes the password a given one, so settings.Password below is not null.
  if (!args.PasswordFile.empty()) {
    int code = ReadPasswordFile(args.PasswordFile, args.PasswordGiven, args.Password);
    if (code != EXIT_OK) return code;
    args.PasswordGiven = true;
  }
  ConsoleSettings settings;
  // Null means no password was given, leaving the engine to ask for one through AskPassword when
  // an entry needs it.
  settings.Password = args.PasswordGiven ? args.Password.c_str() : nullptr;
  settings.Overwrite = args.Overwrite == "all" || args.Overwrite == "y"     ? OVERWRITE_ALL
                       : args.Overwrite == "never" || args.Overwrite == "n" ? OVERWRITE_NEVER
                                                                            : OVERWRITE_ASK;
  settings.Interactive = InputIsTerminal();
  // List prints its table on stdout, so it never gets a bar; the other commands get one only when
  // stderr is a terminal.
  settings.ProgressBar = ErrorIsTerminal() && command != COMMAND_LIST;
  // Test reports each checked entry on stdout.
  if (command == COMMAND_TEST) settings.EntryReport = stdout;
  settings.SlashNames = SLASH_NAMES;
  ConsoleServices services(settings);
  // The engine calls go to the front, which passes them on to services, so both must stay alive
  // until SetEngineServices(nullptr) below.
  ExtractServices front(services, settings);
  SetEngineServices(&front);
  CatchInterrupt();

  // Each path is converted to the engine's ANSI and wide forms. The destination fields stay as the
  // request's defaults when no --dest was given.
  PlatformName archive(args.Archive.c_str());
  PlatformName dest(args.Dest.c_str());
  ConsoleLister lister;
  ExtractRequest request;
  request.ArchivePath = archive.Ansi;
  request.ArchivePathW = archive.Wide;
  if (!args.Dest.empty()) {
    request.DestPath = dest.Ansi;
    request.DestPathW = dest.Wide;
  }
  request.Password = settings.Password;
  request.Command = command;
  request.Lister = &lister;
  // Masks as the engine matches them: ANSI, with the archive's separator.
  std::vector<std::string> masks;
  // The masks are converted the way the engine matches them, so "docs/a*.txt" becomes
  // "docs\\a*.txt".
  for (const std::string& name : args.Names) {
    PlatformName mask(name.c_str());
    std::string ansi = mask.Ansi;
    for (char& c : ansi)
      if (c == '/') c = '\\';
    masks.push_back(ansi);
  }
  // maskTexts points into masks, so masks must not change until RunExtraction returns. hits holds
  // one counter per mask in the same order, and is read after the run.
  std::vector<const char*> maskTexts;
  for (const std::string& mask : masks) maskTexts.push_back(mask.c_str());
  std::vector<int> hits(masks.size(), 0);
  request.Masks = maskTexts.data();
  request.MaskCount = int(maskTexts.size());
  request.MaskHits = hits.data();
  RunExtraction(request);
  // The entry report and the bar's line are ended before any further line is written to stderr.
  services.FinishEntryReport();
  services.EndProgressLine();
  if (request.NotArchive) UiMessage(MSG_NOT_VOLUME);

  // The engine's code comes first, and every later step only turns a success into something else.
  // An engine code of 3 together with an unmatched name stays 3, while an otherwise clean run with
  // one kept file ends with 1.
  int code = ErrorState::Code;
  // A name the user asked for that the archive does not hold is no success.
  for (size_t i = 0; i < hits.size(); i++)
    if (hits[i] == 0) {
      // A counter still at zero after the run is reported as matching no entry, using the name as
      // the user typed it.
      PrintText(stderr, "kivpack: no entry matches %s\n", Shown(args.Names[i]).c_str());
      if (code == EXIT_OK) code = EXIT_WARNING;
    }
  if (code == EXIT_OK && front.Kept != 0) code = EXIT_WARNING;
  // Cancelling counts only when nothing else was recorded, whether it came through the console
  // (services.Cancelled) or through Ctrl-C (Interrupted).
  if (code == EXIT_OK && (services.Cancelled || Interrupted())) code = EXIT_USER_BREAK;
  // A problem that was reported but recorded no code is still no success.
  if (code == EXIT_OK && services.ErrorCount != 0) code = EXIT_WARNING;
  // Printed only for test, and only when the final code is 0.
  if (command == COMMAND_TEST && code == EXIT_OK) PrintText(stderr, "All OK\n");
  // Uninstalled before front and services go out of scope, then the password is wiped from the
  // shared arguments.
  SetEngineServices(nullptr);
  SecureWipe(args.Password.data(), args.Password.size());
  return code;
}


// The fields of the create subcommand, bound to its options in AddCreateCommand.
struct CreateArguments {
  std::string Output;
  std::vector<std::string> Inputs;
  std::string Module;
  std::string Translation;
  std::string Icon, VersionInfo, ExecutionLevel;
  // Defaults to the name of the default LZ level, so MethodNamed maps it back to that level.
  std::string Method = LzLevelAt(LZ_LEVEL_DEFAULT).Name;
  std::string Filters;  // empty: as the method says
  int PpmOrder = PPM_ORDER_DEFAULT;
  int PpmMemoryMb = PPM_MEMORY_DEFAULT_MB;
  bool Solid = false;
  std::string Password;
  bool PasswordGiven = false;
  std::string PasswordFile;
  bool EncryptHeaders = false;
  // The CLI check allows only 29 or 36; the value becomes BuildOptions.KeyVersion.
  int KeyMode = 36;
  std::string VolumeSize;
  bool OldNaming = false;
  std::string Script;
  bool Utf16Script = false;
  std::vector<std::string> Excludes;
  bool Times = false;
  bool WindowsAttributes = false;
  bool Dereference = false;
  bool Quiet = false;
  // Passed on as BuildOptions.SaltSeed.
  uint32_t Seed = 0;
  std::string NameEncoding = "compact";
  // Kept so Create can tell whether -p appeared at all, including when it appeared without a
  // value.
  CLI::Option* PasswordOption = nullptr;
};

// The whole of a small file (module, translation, script, password).
bool ReadWholeFile(const std::string& utf8, std::string& bytes) {
  // Reads in 64 KiB chunks until Read returns 0. A negative Read result ends with false, and bytes
  // may then hold the part already read. Every caller prints its own message on false.
  PlatformName name(utf8.c_str());
  DiskFile file;
  if (!file.Open(name.Ansi, name.Wide)) return false;
  file.ReportErrors = false;
  bytes.clear();
  char chunk[1 << 16];
  for (;;) {
    int32_t got = file.Read(chunk, sizeof(chunk));
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(chunk, size_t(got));
  }
}

// "10M", "650k", "4G", "123456": bytes; 0 when the text is not a size.
uint64_t ParseSize(const std::string& text) {
  // Reads digits, then an optional k, M or G. "650k" gives 650<<10 = 665600, and "10M" gives
  // 10485760. "12x" and "k" (no digits) give 0, and so does "0", which Create then refuses like
  // any other text that is not a size.
  if (text.empty()) return 0;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    // Refuses a value that could no longer take one more digit, since value*10+9 must still fit in
    // 64 bits.
    if (value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + uint64_t(text[i] - '0');
  }
  if (i == 0) return 0;
  std::string unit = text.substr(i);
  int shift = 0;
  if (unit == "k" || unit == "K") shift = 10;
  else if (unit == "m" || unit == "M") shift = 20;
  else if (unit == "g" || unit == "G") shift = 30;
  else if (!unit.empty()) return 0;
  // Refuses a size whose shift would drop high bits, for example a value above 2^34 with G.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return 0;
  return value << shift;
}

// Overwrites the bytes before clear, since clear alone only sets the length to zero.
void Wipe(std::string& secret) {
  SecureWipe(secret.data(), secret.size());
  secret.clear();
}

// Progress of a build on the terminal, through the console front end's bar.
class CreateProgress : public BuildProgress {
 public:
  explicit CreateProgress(ConsoleServices& services) : Services(services) {}
  // Remembers the total so every Advance can hand the console both the total and the bytes done,
  // as its bar needs.
  void Begin(uint64_t totalBytes, int entries) override { Total = totalBytes; }
  // Reports each packed entry through the same Extracting call the extraction uses, converted to
  // the ANSI and wide forms the console expects.
  void Entry(const char* name) override {
    PlatformName engine(name);
    Services.Extracting(engine.Ansi, engine.Wide, false);
  }
  void Advance(uint64_t doneBytes) override { Services.Progress(Total, doneBytes); }
  // Follows the interrupt flag, which Create arms with CatchInterrupt before the build starts.
  bool Cancelled() override { return Interrupted(); }
  // Ends the bar's line first, so the warning stands on a line of its own.
  void Warning(const char* text) override {
    Services.EndProgressLine();
    PrintText(stderr, "kivpack: warning: %s\n", Shown(text).c_str());
  }

 private:
  ConsoleServices& Services;
  uint64_t Total = 0;
};

// The methods by name: store, the encoder's levels by their names, ultra;
// ppm codes everything with the context model (ultra is smaller and
// installs faster; ppm stays for what relies on a stream of the model alone).
std::vector<std::string> MethodNames() {
  // The list that the -m check accepts, in order: store, the LZ levels as LZ_LEVELS holds them,
  // then ultra and ppm.
  std::vector<std::string> names = {"store"};
  for (const LzLevel& level : LZ_LEVELS) names.push_back(level.Name);
  names.push_back("ultra");
  names.push_back("ppm");
  return names;
}

// An LZ level name maps to the level number as the PackMethod. Any other name gives store or
// PACK_NORMAL, but the -m check only lets the names from MethodNames through.
PackMethod MethodNamed(const std::string& name) {
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++)
    if (name == LzLevelAt(level).Name) return PackMethod(level);
  if (name == "ultra") return PACK_ULTRA;
  if (name == "ppm") return PACK_PPM;
  return name == "store" ? PACK_STORE : PACK_NORMAL;
}

// --icon, --version-info and --execution-level in the package's copy of
// the module. EXIT_OK, or the exit code of the reason, which is printed.
int SetModuleIdentity(const CreateArguments& args, size_t translationSize, std::string& module) {
  // Reads the icon and the version text, builds an IdentityRequest and lets ApplyIdentity rewrite
  // a byte copy of the module. The module string is replaced only when that succeeds.
  auto fail = [](int code, const std::string& text) {
    PrintText(stderr, "kivpack: %s\n", Shown(text).c_str());
    return code;
  };
  if (args.Module.empty()) return fail(EXIT_FATAL, "--icon, --version-info and --execution-level need --module");
  IdentityRequest request;
  std::string bytes, error;
  if (!args.Icon.empty()) {
    // The icon's path is kept in the request alongside its bytes.
    if (!ReadWholeFile(args.Icon, bytes)) return fail(EXIT_OPEN, "cannot read the icon " + args.Icon);
    request.IconFile = args.Icon;
    request.Icon.assign(bytes.begin(), bytes.end());
  }
  if (!args.VersionInfo.empty()) {
    // A leading '@' marks a file, so "@ver.txt" reads ver.txt. The file flag also tells
    // ParseVersionText which of the two forms it is reading.
    bool file = args.VersionInfo[0] == '@';
    if (file && !ReadWholeFile(args.VersionInfo.substr(1), bytes))
      return fail(EXIT_OPEN, "cannot read the version information " + args.VersionInfo.substr(1));
    if (!ParseVersionText(file ? bytes : args.VersionInfo, file, request.Version, error))
      return fail(EXIT_FATAL, "--version-info: " + error);
  }
  request.ExecutionLevel = args.ExecutionLevel;
  std::vector<uint8_t> image(module.begin(), module.end());
  // The translation's size is passed along with the request; a failure returns EXIT_FATAL with the
  // reason ApplyIdentity gave.
  if (!ApplyIdentity(image, request, translationSize, error)) return fail(EXIT_FATAL, error);
  module.assign(image.begin(), image.end());
  return EXIT_OK;
}

// Declared ahead because Create uses it, and it is defined after Create.
bool MakeTranslation(const std::string& path, std::string& bytes, bool quiet);

// Builds an archive or package. The steps run in order: fill BuildOptions, read SOURCE_DATE_EPOCH,
// get the password, read the volume size, read the module, translation and script, apply the
// module identity, build with the console, then map the result. Every pointer placed in options
// refers to a string in args or in this frame, all of which outlive BuildPackage.
int Create(CreateArguments& args) {
  // The count is taken from the option itself, so a bare -p counts as given even though Password
  // stays empty, and that case leads to the prompt below.
  args.PasswordGiven = args.PasswordOption->count() > 0;
  auto fail = [](int code, const std::string& text) {
    PrintText(stderr, "kivpack: %s\n", Shown(text).c_str());
    return code;
  };
  BuildOptions options;
  options.Output = args.Output.c_str();
  std::vector<const char*> inputs;
  for (const std::string& input : args.Inputs) inputs.push_back(input.c_str());
  options.Inputs = inputs.data();
  options.InputCount = int(inputs.size());
  std::vector<const char*> excludes;
  for (const std::string& mask : args.Excludes) excludes.push_back(mask.c_str());
  options.Excludes = excludes.data();
  options.ExcludeCount = int(excludes.size());
  options.Method = MethodNamed(args.Method);
  // Only a given list is parsed, since the CLI check already accepted it; otherwise
  // options.Filters keeps its default.
  if (!args.Filters.empty()) ParseFilterList(args.Filters.c_str(), &options.Filters);
  options.PpmOrder = args.PpmOrder;
  options.PpmMemoryMb = args.PpmMemoryMb;
  options.Solid = args.Solid;
  options.Names = args.NameEncoding == "utf8" ? NAMES_UTF8 : NAMES_COMPACT;
  options.AllTimes = args.Times;
  options.WindowsAttributes = args.WindowsAttributes;
  options.Dereference = args.Dereference;
  options.KeyVersion = args.KeyMode;
  options.SaltSeed = args.Seed;
  options.EncryptHeaders = args.EncryptHeaders;
  options.OldNaming = args.OldNaming;
  options.Utf16Script = args.Utf16Script;
  // An unset or empty variable is ignored. "86400" is accepted. " 12" and "+12" are refused
  // because the first character must be a digit, "12abc" because strtoll stops before its end, and
  // a value too large for long long because errno is set.
  if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0) {
    char* end = nullptr;
    errno = 0;
    long long seconds = strtoll(epoch, &end, 10);
    if (*end != 0 || errno != 0 || seconds < 0 || !isdigit(static_cast<unsigned char>(*epoch)))
      return fail(EXIT_FATAL, std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch);
    options.LatestTime = seconds;
  }

  // The password comes from one of three places, checked in order: the file, the value given to
  // -p, or the terminal prompt.
  std::string password;
  if (!args.PasswordFile.empty()) {
    int code = ReadPasswordFile(args.PasswordFile, args.PasswordGiven, password);
    if (code != EXIT_OK) return code;
  } else if (args.PasswordGiven && !args.Password.empty()) {
    // The value is copied, and the copy in the arguments is wiped at once.
    password = args.Password;
    Wipe(args.Password);
  } else if (args.PasswordGiven) {
    if (!InputIsTerminal())
      return fail(EXIT_FATAL, "--password without a value needs a terminal (or --password-file)");
    // Ctrl-C at the question ends it as a cancel.
    CatchInterrupt();
    // Both answers are read without echo. The second is read only when the first succeeded, and a
    // failed read ends with the cancel code.
    char first[128] = {}, second[128] = {};
    PrintText(stderr, "Password: ");
    bool got = ReadAnswer(first, sizeof(first), false);
    PrintText(stderr, "\nRepeat password: ");
    got = got && ReadAnswer(second, sizeof(second), false);
    PrintText(stderr, "\n");
    bool same = got && strcmp(first, second) == 0;
    // Copied before the checks, so both buffers are wiped on every path that follows.
    password = first;
    SecureWipe(first, sizeof(first));
    SecureWipe(second, sizeof(second));
    if (!got) return fail(EXIT_USER_BREAK, "no password given");
    if (!same) {
      Wipe(password);
      return fail(EXIT_FATAL, "the passwords differ");
    }
    if (password.empty()) return fail(EXIT_FATAL, "the password is empty");
  }
  // The engine keeps passwords as ANSI text.
  PasswordText ansiPassword;
  // The UTF-8 text goes to wide and then to ANSI, since the engine keeps passwords as ANSI. The
  // stack copies are wiped whether or not the length check passes.
  if (!password.empty()) {
    WideChar wide[NAME_BUFFER_SIZE];
    char ansi[NAME_BUFFER_SIZE];
    Utf8ToWide(password.c_str(), wide, NAME_BUFFER_SIZE);
    WideToAnsi(wide, ansi, NAME_BUFFER_SIZE);
    ansiPassword.Set(ansi);
    bool tooLong = strlen(ansi) >= PASSWORD_LIMIT;
    SecureWipe(wide, sizeof(wide));
    SecureWipe(ansi, sizeof(ansi));
    if (tooLong) {
      Wipe(password);
      return fail(EXIT_FATAL, "the password is longer than 127 bytes");
    }
    // Points into ansiPassword, which is cleared right after BuildPackage.
    options.Password = ansiPassword.Text();
  }
  // Reached on every path that did not return early, so the UTF-8 copy never outlives this point.
  Wipe(password);
  // options.Password is set only when a password was given, so null here means there is none.
  if (args.EncryptHeaders && options.Password == nullptr)
    return fail(EXIT_FATAL, "--encrypt-headers needs a password");

  if (!args.VolumeSize.empty()) {
    // A result of 0 means the text was not a size, so "0" itself is refused too.
    options.VolumeSize = ParseSize(args.VolumeSize);
    if (options.VolumeSize == 0)
      return fail(EXIT_FATAL, "not a volume size: " + args.VolumeSize + " (bytes, or with k, M, G)");
  }

  std::string module, translation, script;
  if (!args.Module.empty() && !ReadWholeFile(args.Module, module))
    return fail(EXIT_OPEN, "cannot read the module " + args.Module);
  // A Windows module (a program with the MZ header) installs on Windows,
  // which reads the Windows attributes (read-only, hidden) and not modes.
  if (module.size() >= 2 && module[0] == 'M' && module[1] == 'Z') options.WindowsAttributes = true;
  if (!args.Translation.empty() && !ReadWholeFile(args.Translation, translation))
    return fail(EXIT_OPEN, "cannot read the translation " + args.Translation);
  // A text file of translations is made into the block here.
  if (!translation.empty() && !IsTranslationBlock(translation) &&
      !MakeTranslation(args.Translation, translation, args.Quiet))
    return EXIT_FATAL;
  if (!args.Script.empty() && !ReadWholeFile(args.Script, script))
    return fail(EXIT_OPEN, "cannot read the script " + args.Script);
  // ApplyIdentity runs only when at least one of the three identity options was given, so
  // otherwise the module bytes stay as read.
  if (!args.Icon.empty() || !args.VersionInfo.empty() || !args.ExecutionLevel.empty()) {
    int code = SetModuleIdentity(args, translation.size(), module);
    if (code != EXIT_OK) return code;
  }
  // The pointers refer into the module, translation and script strings, which stay alive until
  // Create returns.
  options.Module = reinterpret_cast<const uint8_t*>(module.data());
  options.ModuleSize = module.size();
  options.Translation = reinterpret_cast<const uint8_t*>(translation.data());
  options.TranslationSize = translation.size();
  options.Script = reinterpret_cast<const uint8_t*>(script.data());
  options.ScriptSize = script.size();

  ConsoleSettings settings;
  settings.ProgressBar = !args.Quiet && ErrorIsTerminal();
  settings.SlashNames = SLASH_NAMES;
  ConsoleServices services(settings);
  // Here the console itself serves the engine, without an ExtractServices front.
  SetEngineServices(&services);
  CatchInterrupt();
  CreateProgress progress(services);
  options.Progress = &progress;
  BuildReport report = BuildPackage(options);
  // The password and the derived keys are cleared right after the build, before any result is
  // looked at, so every return below finds them gone.
  ansiPassword.Clear();
  // The keys derived for the archive do not outlive the run.
  ClearKeyCache();
  services.EndProgressLine();
  SetEngineServices(nullptr);

  // The report's result decides the code: bad options and a too-small volume give 2, a read
  // failure or no input gives 6, a write failure gives 5, and a cancel gives 255.
  switch (report.Result) {
    case BUILD_OK:
      break;
    case BUILD_BAD_OPTIONS:
    case BUILD_VOLUME_TOO_SMALL:
      return fail(EXIT_FATAL, report.Message);
    case BUILD_NO_INPUT:
    case BUILD_READ_FAILED:
      return fail(EXIT_OPEN, report.Message);
    case BUILD_WRITE_FAILED:
      return fail(EXIT_WRITE, report.Message);
    case BUILD_CANCELLED:
      return fail(EXIT_USER_BREAK, "cancelled; nothing was written");
  }
#ifndef _WIN32
  // A module that can be run makes a package that can be run (./pkg.run).
  if (!args.Module.empty()) CopyExecuteBits(args.Module.c_str(), report.FirstOutput);
#endif
  if (!args.Quiet) {
    // The ratio is the archive's: the module (and translation) in front of
    // it is not packed data.
    uint64_t packed = report.ArchiveBytes - report.ModuleBytes;
    // With nothing unpacked the ratio is shown as 0.0 instead of dividing by zero.
    double ratio = report.UnpackedBytes > 0
                       ? 100.0 * double(packed) / double(report.UnpackedBytes)
                       : 0.0;
    std::string tail;
    if (report.ModuleBytes > 0)
      tail += ", package " + std::to_string(report.ArchiveBytes) + " bytes with the module";
    if (report.Volumes > 1) tail += ", " + std::to_string(report.Volumes) + " volumes";
    PrintText(stderr, "%s: %d entries, %llu bytes in %llu bytes (%.1f%%)%s\n",
              Shown(report.FirstOutput).c_str(), report.Entries,
              static_cast<unsigned long long>(report.UnpackedBytes),
              static_cast<unsigned long long>(packed), ratio, tail.c_str());
  }
  // Any warning, such as a pipe left out, ends a successful build with exit code 1.
  return report.Warnings > 0 ? EXIT_WARNING : EXIT_OK;
}

// Makes the block of the translation file path (its text in bytes, the
// block after it); its errors and the texts it leaves English are printed.
bool MakeTranslation(const std::string& path, std::string& bytes, bool quiet) {
  // Every error is printed as file:line. Any error returns false and leaves bytes untouched. On
  // success bytes is replaced by the block, and unless quiet the texts left English are listed
  // first.
  TranslationBuild build = BuildTranslation(bytes);
  for (const TranslationProblem& problem : build.Errors)
    PrintText(stderr, "kivpack: %s:%d: %s\n", Shown(path).c_str(), problem.Line,
              Shown(problem.Text).c_str());
  if (!build.Errors.empty()) return false;
  if (!quiet && !build.Untranslated.empty()) {
    PrintText(stderr, "kivpack: warning: %s leaves %d texts English:\n", Shown(path).c_str(),
              int(build.Untranslated.size()));
    for (const std::string& text : build.Untranslated)
      PrintText(stderr, "  %s\n", Shown(text).c_str());
  }
  bytes = build.Block;
  return true;
}

// kivpack translation make FILE -o BLOCK
int MakeTranslationBlock(const std::string& input, const std::string& output, bool quiet) {
  // Read, build, write: a failed read gives 6, a bad translation 2, and a failed create, write or
  // close 5.
  std::string bytes;
  if (!ReadWholeFile(input, bytes)) {
    PrintText(stderr, "kivpack: cannot read %s\n", Shown(input).c_str());
    return EXIT_OPEN;
  }
  if (!MakeTranslation(input, bytes, quiet)) return EXIT_FATAL;
  PlatformName name(output.c_str());
  DiskFile file;
  // The three steps are chained with ||, so a failed Create skips the write and the close, and any
  // failure prints the single message below.
  file.ReportErrors = false;
  if (!file.Create(name.Ansi, name.Wide) || !file.Write(bytes.data(), bytes.size()) ||
      !file.Close()) {
    PrintText(stderr, "kivpack: cannot write %s\n", Shown(output).c_str());
    return EXIT_WRITE;
  }
  return EXIT_OK;
}

// Binds every create option to a field of args. The checks attached here reject bad values during
// parsing, before Create runs.
void AddCreateCommand(CLI::App& app, CreateArguments& args) {
  CLI::App* create = app.add_subcommand("create", "Make an archive, or with --module a package");
  create->footer(CREATE_HELP);
  create->add_option("OUTPUT", args.Output, "The archive or package to write")->required();
  create->add_option("INPUT", args.Inputs, "Files and folders to pack")->required();
  create->add_option("--module", args.Module, "The module (kivsfx.exe) that makes a package");
  create->add_option("--translation", args.Translation,
                     "Translation placed between the module and the archive: a block, or a\n"
                     "translation text file (see kivpack translation make)");
  create->add_option("--icon", args.Icon, "The package's icon (.ico file; needs a Windows module)");
  create->add_option("--version-info", args.VersionInfo,
                     "Version resource: KEY=VALUE,... (\\, for a comma) or @FILE of KEY=VALUE lines");
  create->add_option("--execution-level", args.ExecutionLevel,
                     "Rights the package asks for: asInvoker (as the module), highestAvailable\n"
                     "or requireAdministrator")
      ->check(CLI::IsMember({"asInvoker", "highestAvailable", "requireAdministrator"}));
  create->add_option("-m,--method", args.Method,
                     "store, fastest, fast, normal (default), good, best, ultra or ppm")
      ->check(CLI::IsMember(MethodNames()));
  create->add_option("--filters", args.Filters,
                     "auto (default), none, or a list of e8,e8e9,delta,rgb,audio")
      ->check([](const std::string& text) {
        uint32_t filters;
        return ParseFilterList(text.c_str(), &filters) ? std::string() : "not auto, none or a list of filters";
      });
  create->add_option("--ppm-order", args.PpmOrder,
                     "Context model order for ultra: 2..16, 19, 22, .. 64 (default 12)")
      ->check(CLI::Range(PPM_ORDER_MIN, PPM_ORDER_MAX));
  create->add_option("--ppm-memory", args.PpmMemoryMb,
                     "Context model memory in MB for ultra: 1..256 (default 128)")
      ->check(CLI::Range(PPM_MEMORY_MIN_MB, PPM_MEMORY_MAX_MB));
  create->add_flag("-s,--solid", args.Solid, "One compressed stream over all files");
  // expected(0, 1) makes the value optional. The option's pointer is kept so Create can tell a
  // bare -p, which prompts, from no -p at all.
  args.PasswordOption =
      create
          ->add_option("-p,--password", args.Password,
                       "Encrypt the file data; without a value it is asked on the terminal")
          ->expected(0, 1);
  create->add_option("--password-file", args.PasswordFile,
                     "Read the password from the first line of this file");
  create->add_flag("--encrypt-headers", args.EncryptHeaders,
                   "Encrypt the names and every header too (needs a password)");
  create->add_option("--key-mode", args.KeyMode,
                     "36 (default): the current key; 29: the older key, for compatibility")
      ->check(CLI::IsMember({29, 36}));
  create->add_option("-v,--volume-size", args.VolumeSize,
                     "Split into volumes of at most this size (bytes, or k, M, G)");
  create->add_flag("--old-naming", args.OldNaming,
                   "Volumes named .k00, .k01 ... instead of .part1, .part2 ...");
  create->add_option("--script", args.Script, "The package's script (UTF-8 text file)");
  create->add_flag("--utf16-script", args.Utf16Script, "Store the script as UTF-16");
  create->add_option("-x,--exclude", args.Excludes,
                     "Leave out names matching this mask (repeatable)");
  create->add_flag("--times", args.Times,
                   "Store creation and access times and sub-second precision");
  create->add_flag("--windows-attributes", args.WindowsAttributes,
                   "Store Windows attributes, not POSIX modes (no effect on Windows;\n"
                   "always so with a Windows module)");
  create->add_flag("-L,--dereference", args.Dereference,
                   "Follow symbolic links: pack what they point to, not the links");
  create->add_option("--name-encoding", args.NameEncoding,
                     "Unicode names: compact (default) or utf8")
      ->check(CLI::IsMember({"compact", "utf8"}));
  create->add_option("--seed", args.Seed, "Reproducible salts from this seed (tests only)");
  create->add_flag("-q,--quiet", args.Quiet, "No progress and no summary");
}

}  // namespace

// Turns the arguments into UTF-8 and declares the list, test, extract, create and translation make
// subcommands. It then parses the command line and runs the one subcommand that was given,
// returning its exit code.
int main(int argc, char** argv) {
  Utf8Arguments(&argc, &argv);
  CLI::App app{"kivpack - makes, lists, tests and extracts Kiv archives and packages"};
  app.footer(EXIT_CODES_HELP);
  app.set_version_flag("--version", std::string("kivpack ") + KIVPACK_VERSION,
                       "Print the version and end");
  // Exactly one subcommand is required, so a bare kivpack or two subcommands is a parse error.
  app.require_subcommand(1);

  Arguments args;
  // The table builds the three reading subcommands with one loop. Sub is filled in by that loop
  // and used again for the dispatch after parsing.
  struct Command {
    const char* Name;
    const char* Help;
    char Letter;
    CLI::App* Sub;
  } commands[] = {
      {"list", "List the entries of ARCHIVE", COMMAND_LIST, nullptr},
      {"test", "Decode every entry and check its CRC; write nothing", COMMAND_TEST, nullptr},
      {"extract", "Extract ARCHIVE into --dest (default: the current folder)", COMMAND_EXTRACT,
       nullptr},
  };
  // Every one of the three gets ARCHIVE, NAMES, -p and --password-file; only extract also gets -d
  // and -o.
  for (Command& c : commands) {
    c.Sub = app.add_subcommand(c.Name, c.Help);
    c.Sub->add_option("ARCHIVE", args.Archive, "The archive, or a package with one inside")
        ->required();
    c.Sub->add_option("NAMES", args.Names,
                      "Only these entries: names or masks (* and ?); a folder's name takes\n"
                      "everything below it; '/' separates folders");
    if (c.Letter == COMMAND_EXTRACT)
      c.Sub->add_option("-d,--dest", args.Dest, "Destination folder (made when missing)");
    c.Sub->add_option("-p,--password", args.Password, "Password for encrypted entries and headers")
        ->each([&args](const std::string&) { args.PasswordGiven = true; });
    c.Sub->add_option("--password-file", args.PasswordFile,
                      "Read the password from the first line of this file");
    if (c.Letter == COMMAND_EXTRACT)
      c.Sub
          ->add_option("-o,--overwrite", args.Overwrite,
                       "Existing files: ask, all or y (replace), never or n (keep)")
          ->check(CLI::IsMember({"ask", "all", "never", "y", "n"}));
  }

  CreateArguments create;
  AddCreateCommand(app, create);
  std::string translationInput, translationOutput;
  bool translationQuiet = false;
  CLI::App* translation =
      app.add_subcommand("translation", "Translations of the module's texts")->require_subcommand(1);
  CLI::App* make = translation->add_subcommand(
      "make", "Make the translation block of a text file of lines 'English text = translation'");
  make->footer("See docs/translations.md. Errors name the file and line (exit code 2); texts\n"
               "the file leaves English are listed as a warning (exit code 0).");
  make->add_option("FILE", translationInput, "The translation (UTF-8 text)")->required();
  make->add_option("-o,--output", translationOutput, "The block to write")->required();
  make->add_flag("-q,--quiet", translationQuiet, "No list of the texts left English");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and errors through WriteText: they may hold names.
    std::ostringstream out, err;
    // app.exit writes the help, the version or the error into the two streams and returns its
    // code, which is 0 for help and --version.
    int code = app.exit(e, out, err);
    WriteText(stdout, out.str().data(), out.str().size());
    WriteText(stderr, err.str().data(), err.str().size());
    // Help is success; a command line that cannot be understood is fatal.
    return code == 0 ? EXIT_OK : EXIT_FATAL;
  }
  // Only one subcommand can have been parsed, so the first match decides which routine runs.
  for (const Command& c : commands)
    if (c.Sub->parsed()) return Run(c.Letter, args);
  if (app.got_subcommand("create")) return Create(create);
  if (make->parsed()) return MakeTranslationBlock(translationInput, translationOutput, translationQuiet);
  // Reached only when none of the known subcommands was parsed.
  return EXIT_FATAL;
}
