// kivpack: lists, tests and extracts archives and packages from the command
// line. The exit code is the engine's.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "archive/headers.h"
#include "extract/error_state.h"
#include "extract/extractor.h"
#include "extract/services.h"
#include "platform/charset.h"
#include "platform/strings.h"
#include "shell/console/console_services.h"
#include "shell/console/terminal.h"

namespace {

constexpr const char* EXIT_CODES_HELP =
    "Exit codes:\n"
    "  0    success\n"
    "  1    warning: an entry was not extracted, the archive is incomplete or holds\n"
    "       nothing to extract (also when the file is not an archive)\n"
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
    "from --password, existing files follow --overwrite (ask declines), and a\n"
    "missing volume is not waited for.";

// Prints the entries of a list run on standard output.
class ConsoleLister : public EntryLister {
 public:
  void Entry(const char* name, const EntryHeader& entry) override {
    if (Count++ == 0) printf("%14s %14s  %-16s  %s\n", "Size", "Packed", "Modified", "Name");
    char utf8[NAME_BUFFER_SIZE * 3];
    WideChar wide[NAME_BUFFER_SIZE];
    AnsiToWide(name, wide, NAME_BUFFER_SIZE);
    WideToUtf8(wide, utf8, sizeof(utf8));
    const DateTime& t = entry.ModTime;
    bool folder = entry.IsDirectory();
    bool encrypted = (entry.HeadFlags & ENTRY_ENCRYPTED) != 0;
    bool split = (entry.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
    char size[32];
    if (folder)
      snprintf(size, sizeof(size), "%s", "<folder>");
    else
      snprintf(size, sizeof(size), "%llu", static_cast<unsigned long long>(entry.FullUnpackedSize));
    // A zero DOS time (month 0) is no date at all.
    char when[32] = "-";
    if (t.Month != 0)
      snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d", t.Year, t.Month, t.Day, t.Hour,
               t.Minute);
    printf("%14s %14llu  %-16s  %s%s%s\n", size,
           static_cast<unsigned long long>(entry.FullPackedSize), when, encrypted ? "*" : "", utf8,
           split ? " (continues in the next volume)" : "");
  }
  int Count = 0;
};

// A UTF-8 path from the command line as the engine's pair of names.
struct EngineName {
  explicit EngineName(const std::string& utf8) {
    Utf8ToWide(utf8.c_str(), Wide, NAME_BUFFER_SIZE);
    WideToAnsi(Wide, Ansi, NAME_BUFFER_SIZE);
  }
  char Ansi[NAME_BUFFER_SIZE];
  WideChar Wide[NAME_BUFFER_SIZE];
};

struct Arguments {
  std::string Archive;
  std::string Dest;
  std::string Password;
  bool PasswordGiven = false;
  std::string Overwrite = "ask";
};

int Run(char command, const Arguments& args) {
  ConsoleSettings settings;
  settings.Password = args.PasswordGiven ? args.Password.c_str() : nullptr;
  settings.Overwrite = args.Overwrite == "all"     ? OVERWRITE_ALL
                       : args.Overwrite == "never" ? OVERWRITE_NEVER
                                                   : OVERWRITE_ASK;
  settings.Interactive = InputIsTerminal();
  settings.ProgressBar = ErrorIsTerminal() && command != COMMAND_LIST;
  ConsoleServices services(settings);
  SetEngineServices(&services);
  CatchInterrupt();

  EngineName archive(args.Archive);
  EngineName dest(args.Dest);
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
  RunExtraction(request);
  services.EndProgressLine();
  if (request.NotArchive) UiMessage(MSG_NOT_VOLUME);

  int code = ErrorState::Code;
  if (code == EXIT_OK && (services.Cancelled || Interrupted())) code = EXIT_USER_BREAK;
  if (command == COMMAND_TEST && code == EXIT_OK) fprintf(stderr, "All OK\n");
  SetEngineServices(nullptr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kivpack - lists, tests and extracts Kiv archives and packages"};
  app.footer(EXIT_CODES_HELP);
  app.require_subcommand(1);

  Arguments args;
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
  for (Command& c : commands) {
    c.Sub = app.add_subcommand(c.Name, c.Help);
    c.Sub->add_option("ARCHIVE", args.Archive, "The archive, or a package with one inside")
        ->required();
    if (c.Letter == COMMAND_EXTRACT)
      c.Sub->add_option("-d,--dest", args.Dest, "Destination folder (made when missing)");
    c.Sub->add_option("-p,--password", args.Password, "Password for encrypted entries and headers")
        ->each([&args](const std::string&) { args.PasswordGiven = true; });
    if (c.Letter == COMMAND_EXTRACT)
      c.Sub
          ->add_option("-o,--overwrite", args.Overwrite,
                       "Existing files: ask, all (replace) or never (keep)")
          ->check(CLI::IsMember({"ask", "all", "never"}));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    // Help is success; a command line that cannot be understood is fatal.
    return code == 0 ? EXIT_OK : EXIT_FATAL;
  }
  for (const Command& c : commands)
    if (c.Sub->parsed()) return Run(c.Letter, args);
  return EXIT_FATAL;
}
