// Fuzzes the package's script: the input is a script (the archive comment a
// package carries), run through every pass in the order of a whole run, with
// a host that hands back texts at the edges of their buffers.
//
// The first byte chooses the run's circumstances (bit 0 a -d folder, bit 1
// -s2, bit 2 the TempMode question answered No, bit 3 a programs folder of
// 1023 characters, bit 4 a saved destination of 1023 characters, bit 5 the
// first 40 temporary names taken, bit 6 no environment expansion, bit 7 -sp); the rest is
// the script. The environment holds %L% (3000 characters) and %E% (empty), so
// that values expand past their buffers.
//
// The host sends Setup, Presetup, Delete and Shortcut through their rules
// (launch_rules.h). Every text the core hands to the host must be terminated within its
// bound and wholly initialised (fuzz/memory_check.h under valgrind).
//
// The package's other texts go through their helpers too: the Text and the
// licence through the viewer's conversions (text_format.h), and the script
// itself as a translation block (localizer.h), whose message translations
// must keep the English conversions and stay within their buffers.
//
// Seeds: fuzz/seeds/script_fuzz/, written by hand (the flag byte, then a
// script).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/memory_check.h"
#include "platform/memory.h"
#include "shell/core/command_line.h"
#include "shell/core/launch_rules.h"
#include "shell/core/localizer.h"
#include "shell/core/messages.h"
#include "shell/core/text_format.h"
#include "shell/core/script.h"

namespace {

void Check(const char* text, size_t bound, const char* what) {
  size_t length = strnlen(text, bound);
  if (length == bound) {
    fprintf(stderr, "script_fuzz: %s longer than %zu\n", what, bound - 1);
    abort();
  }
  RequireDefined(text, length + 1, what);
}

// Names exist when they are short and end in "e" (tool.exe, a b/c e).
struct FuzzFiles : LaunchHost {
  bool Exists(const char* name) override {
    Check(name, SCRIPT_LINE_SIZE, "name");
    size_t length = strlen(name);
    return length > 0 && length < 40 && name[length - 1] == 'e';
  }
  bool FullPath(const char* name, char* out, size_t size) override {
    Check(name, SCRIPT_LINE_SIZE, "name");
    snprintf(out, size, "C:\\Dest\\%s", name);
    return true;
  }
};

struct FuzzHost : ScriptHost {
  uint8_t Flags = 0;
  int TempTaken = 0;
  SfxSettings* Settings = nullptr;
  FuzzFiles Files;

  bool ExpandEnvironment(const char* text, char* out, size_t size) override {
    if (Flags & 0x40) return false;
    std::string result;
    for (const char* p = text; *p != 0; p++) {
      if (p[0] == '%' && p[1] == 'L' && p[2] == '%') {
        result.append(3000, 'L');
        p += 2;
      } else if (p[0] == '%' && p[1] == 'E' && p[2] == '%') {
        p += 2;
      } else {
        result += *p;
      }
    }
    // As the system does: a result that does not fit is no result.
    if (result.size() + 1 > size) return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
  }
  bool ReadProgramFilesDir(char* out, size_t size) override {
    std::string dir = Flags & 0x08 ? std::string(size - 1, 'P') : "C:\\Program Files";
    memcpy(out, dir.c_str(), dir.size() + 1);
    return true;
  }
  bool ReadSavedDestination(const char* name, char* out, size_t size) override {
    Check(name, NAME_BUFFER_SIZE, "registry value name");
    if ((Flags & 0x10) == 0) return false;
    // Filled to the end without a terminator, as a registry value may be.
    memset(out, 'S', size);
    return true;
  }
  void WriteSavedDestination(const char* name, const char* folder) override {
    Check(name, NAME_BUFFER_SIZE, "registry value name");
    Check(folder, NAME_BUFFER_SIZE, "saved folder");
  }
  bool TempFolder(char* out, size_t size) override {
    snprintf(out, size, "%s", Flags & 0x08 ? std::string(size - 1, 'T').c_str() : "C:\\Temp");
    return true;
  }
  void ShowMessageBox(const char* text, const char* caption, unsigned) override {
    Check(text, FORMAT_BUFFER_SIZE, "message box");
    Check(caption, MESSAGE_BUFFER_SIZE, "message box caption");
  }
  bool NameExists(const char* name) override {
    Check(name, FORMAT_BUFFER_SIZE, "temporary name");
    return (Flags & 0x20) != 0 && TempTaken++ < 40;
  }
  void SetTitle(void*, const char* title) override {
    Check(title, SCRIPT_LINE_SIZE, "title");
  }
  void ShowDestination(const char* folder) override {
    Check(folder, NAME_BUFFER_SIZE, "destination");
  }
  void AddDestinationChoice(const char* folder) override {
    Check(folder, NAME_BUFFER_SIZE, "destination choice");
  }
  bool AskYesNo(void*, const char* question, const char* title) override {
    Check(question, TEMP_QUESTION_LIMIT + 1, "question");
    Check(title, TEMP_TITLE_LIMIT + 1, "question title");
    return (Flags & 0x04) == 0;
  }
  void EndStartDialog(int) override {}
  // The commands that act on the machine go through their rules.
  void DeleteMatching(const char* mask) override {
    Check(mask, SCRIPT_LINE_SIZE, "mask");
    char pattern[NAME_BUFFER_SIZE];
    if (DeletePattern("C:\\Dest", mask, pattern)) Check(pattern, NAME_BUFFER_SIZE, "pattern");
    DeleteStopsAtFolder("C:\\", mask);
    char moved[FORMAT_BUFFER_SIZE];
    InUseName(mask, Files, moved);
    Check(moved, FORMAT_BUFFER_SIZE, "moved name");
  }
  ProgramOutcome RunProgram(char* commandLine, bool isPresetup) override {
    Check(commandLine, SCRIPT_LINE_SIZE, "command line");
    ProgramLaunch launch;
    PlanProgram(commandLine, isPresetup, *Settings, Files, launch);
    Check(launch.File, NAME_BUFFER_SIZE, "program");
    Check(launch.WrittenFile, NAME_BUFFER_SIZE, "program as written");
    Check(launch.Parameters, NAME_BUFFER_SIZE, "parameters");
    return ProgramOutcome();
  }
  void CreateShortcut(const ScriptFields& fields) override {
    for (const auto& field : fields.Field) Check(field, SCRIPT_LINE_SIZE, "shortcut field");
    ShortcutFolderId(fields.Field[0]);
    ShortcutPlan plan;
    if (!PlanShortcut(fields, "C:\\Users\\Desktop", Files, plan)) return;
    Check(plan.TargetPath, NAME_BUFFER_SIZE, "link target");
    Check(plan.Arguments, SCRIPT_LINE_SIZE, "link arguments");
    Check(plan.WorkingFolder, NAME_BUFFER_SIZE, "working folder");
    Check(plan.Folder, NAME_BUFFER_SIZE, "link folder");
    Check(plan.Link, NAME_BUFFER_SIZE, "link");
  }
};

// What the viewer makes of a text: the document, and the plain fallback.
void ShowText(const char* text) {
  size_t length = strlen(text);
  size_t size = HtmlBufferSize(length);
  char* document = static_cast<char*>(Alloc(size));
  size_t charset = BuildHtmlDocument(text, true, document, size);
  Check(document, size, "document");
  if (strncmp(document + charset, "utf-8", 5) != 0) {
    fprintf(stderr, "script_fuzz: the character set is not at %zu\n", charset);
    abort();
  }
  memcpy(document, text, length + 1);
  if (!IsHtml(document)) PlainToHtml(document, size);
  Check(document, size, "plain text as HTML");
  char* plain = HtmlToPlain(document);
  if (plain != nullptr) {
    Check(plain, strlen(document) + 1, "plain rendering");
    Free(plain);
  }
  Free(document);
}

// The script as a translation block.
void Translate(const uint8_t* data, size_t size) {
  static const char marker[] = "***messages**\n";
  char* block = static_cast<char*>(Alloc(sizeof(marker) - 1 + size));
  memcpy(block, marker, sizeof(marker) - 1);
  memcpy(block + sizeof(marker) - 1, data, size);
  ModuleLocalizer().SetBlock(block, sizeof(marker) - 1 + size);
  Free(block);
  for (int id = 100; id <= 155; id++) {
    const char* text = LoadMessage(id);
    Check(text, MESSAGE_BUFFER_SIZE, "message");
    if (!SameConversions(text, MessageText(id))) {
      fprintf(stderr, "script_fuzz: message %d translated with other conversions\n", id);
      abort();
    }
  }
  DialogScale("STARTDLG");
  char title[1024];
  ModuleLocalizer().Translate("Install", title, sizeof(title), "STARTDLG", TRANSLATE_DIALOG);
  Check(title, TRANSLATION_LIMIT + 1, "dialog text");
  ModuleLocalizer().Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzHost host;
  host.Flags = data[0];
  SfxSettings settings;
  host.Settings = &settings;
  // The comment copy the shell runs: the bytes and a terminator (a NUL
  // inside ends the script there, as it does for the shell).
  char* script = static_cast<char*>(Alloc(size));
  memcpy(script, data + 1, size - 1);
  script[size - 1] = 0;

  ShellState state;
  ParseCommandLine(host.Flags & 0x02 ? "sfx -s2" : "sfx", settings);
  if (host.Flags & 0x01) strcpy(settings.DestPath, "D:\\Given");
  if (host.Flags & 0x80) strcpy(settings.SetupParams, "/given");
  {
    ScriptContext context;
    context.Settings = &settings;
    context.State = &state;
    context.Host = &host;
    for (ScriptPhase phase : {PHASE_EARLY, PHASE_INIT, PHASE_LICENSE, PHASE_AFTER_LICENSE}) {
      RunScript(context, nullptr, script, phase);
    }
    if (context.TextContent != nullptr) {
      RequireDefined(context.TextContent, strlen(context.TextContent) + 1, "text");
      ShowText(context.TextContent);
    }
    if (context.LicenseText != nullptr) {
      Check(context.LicenseText, SCRIPT_BLOCK_SIZE, "licence");
      ShowText(context.LicenseText);
    }
    SaveDestination(context, "C:\\Chosen");
    for (ScriptPhase phase :
         {PHASE_PRESETUP, PHASE_BEFORE_EXTRACT, PHASE_AFTER_EXTRACT, PHASE_SETUP}) {
      RunScript(context, nullptr, script, phase);
    }
  }
  Free(script);
  Translate(data + 1, size - 1);
  return 0;
}
