#include "shell/core/script.h"

#include <cstring>

#include "common/error_state.h"
#include "common/message_ids.h"
#include "common/services.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "shell/core/install_flow.h"
#include "shell/core/launch_rules.h"
#include "shell/core/localizer.h"

namespace {

// The Setup program is the install's last step: a start that failed, or a
// program that was waited for and ended with a code other than 0, is the
// run's outcome (a deployment reads it), never a success.
void RecordSetupOutcome(const ProgramOutcome& outcome) {
  if (outcome.Failed)
    ErrorState::Record(EXIT_FATAL);
  else if (outcome.Waited && outcome.ExitCode != 0)
    ErrorState::Code = int(outcome.ExitCode);
}

enum Command : int {
  CMD_DELETE,
  CMD_TEXT,
  CMD_TITLE,
  CMD_PATH,
  CMD_SILENT,
  CMD_OVERWRITE,
  CMD_SETUP,
  CMD_TEMPMODE,
  CMD_LICENSE,
  CMD_PRESETUP,
  CMD_SHORTCUT,
  CMD_SAVEPATH,
  CMD_NONE,
};

// In this order; the first match wins. Names are compared ignoring case
// and untrimmed.
constexpr const char* KEYWORDS[] = {"Delete", "Text",     "Title",    "Path",
                                    "Silent", "Overwrite", "Setup",    "TempMode",
                                    "License", "Presetup", "Shortcut", "SavePath"};

Command FindCommand(const char* name) {
  for (int i = 0; i < CMD_NONE; i++)
    if (CompareNoCase(name, KEYWORDS[i]) == 0) return Command(i);
  return CMD_NONE;
}

// Appends text to the Text of the run, after "<br>" when it already holds
// some. Out of memory: the text is left out.
void AppendText(ScriptContext& context, const char* text) {
  size_t old = context.TextContent != nullptr ? strlen(context.TextContent) : 0;
  size_t added = strlen(text);
  size_t separator = old > 0 ? 4 : 0;
  char* grown = static_cast<char*>(Realloc(context.TextContent, old + separator + added + 1));
  if (grown == nullptr) return;
  if (context.TextContent == nullptr) grown[0] = 0;
  if (separator != 0) memcpy(grown + old, "<br>", 4);
  memcpy(grown + old + separator, text, added + 1);
  context.TextContent = grown;
}

// Path: the default destination, shown in the destination box.
void SetDefaultPath(ScriptContext& context, const char* value) {
  const char* p = value[0] == '"' ? value + 1 : value;
  size_t length = strlen(p);
  if (length >= NAME_BUFFER_SIZE) return;
  char folder[NAME_BUFFER_SIZE];
  if (p[0] == '.' && p[1] == '\\') {
    CopyTruncated(folder, p + 2, sizeof(folder));
  } else if (p[0] == '\\' || (p[0] != 0 && p[1] == ':')) {
    CopyTruncated(folder, p, sizeof(folder));
  } else if (context.Host->ReadProgramFilesDir(folder, sizeof(folder))) {
    folder[sizeof(folder) - 1] = 0;
    size_t base = strlen(folder);
    // The separator only where it fits: a programs folder of 1023
    // characters stays as it is.
    if (base > 0 && folder[base - 1] != '\\' && base + 1 < sizeof(folder)) {
      folder[base++] = '\\';
      folder[base] = 0;
    }
    if (base + length < NAME_BUFFER_SIZE - 1) memcpy(folder + base, p, length + 1);
  } else {
    CopyTruncated(folder, p, sizeof(folder));
  }
  char* quote = FindLastChar(folder, '"');
  if (quote != nullptr && quote[1] == 0) *quote = 0;

  SfxSettings& settings = *context.Settings;
  CopyTruncated(settings.ScriptPath, folder, sizeof(settings.ScriptPath));
  LoadSavedDestination(context, folder);
  context.Host->ShowDestination(folder);
  context.Host->AddDestinationChoice(settings.ScriptPath);
  if (strcmp(folder, settings.ScriptPath) != 0) context.Host->AddDestinationChoice(folder);
}

void SetOverwrite(SfxSettings& settings, const char* value) {
  switch (value[0]) {
    case 0:
    case '1':
      settings.OverwriteAll = true;
      settings.SkipAll = false;
      break;
    case '0':
      settings.OverwriteAll = false;
      settings.SkipAll = false;
      break;
    case '2':
      settings.SkipAll = true;
      settings.OverwriteAll = false;
      break;
    default:
      break;
  }
}

// TempMode cannot have a folder of its own: said, and the run ends before
// anything is extracted (never into a folder that was there before).
void FailTempMode(ScriptContext& context, const char* folder) {
  ErrorState::Record(EXIT_CREATE);
  char text[FORMAT_BUFFER_SIZE];
  FormatString(text, "\"%s\"\n%s", folder, LoadMessage(MSG_FOLDER_NOT_ACCESSIBLE));
  context.Host->ShowMessageBox(text, LoadMessage(MSG_ERROR), ERROR_BOX_FLAGS);
  context.State->ErrorCount++;
  context.State->Stop = STOP_CANCEL;
  context.Host->EndStartDialog(1);
}

// TempMode after the licence: a fresh temporary folder as the destination,
// and the package's question when it has one.
void PrepareTempFolder(ScriptContext& context, void* window, const char* value,
                       const ScriptFields& fields) {
  ScriptHost& host = *context.Host;
  char temp[NAME_BUFFER_SIZE] = {};
  bool made = host.TempFolder(temp, sizeof(temp));
  temp[sizeof(temp) - 1] = 0;
  if (!made) return FailTempMode(context, temp);
  size_t length = strlen(temp);
  if ((length == 0 || temp[length - 1] != '\\') && length + 1 < sizeof(temp)) {
    temp[length] = '\\';
    temp[length + 1] = 0;
  }
  char folder[FORMAT_BUFFER_SIZE];
  // Bounded so that a system where every name exists cannot hold us here;
  // a folder that exists is never taken (its files are not ours to
  // remove).
  bool unused = false;
  for (int n = 0; n < 100000 && !unused; n++) {
    FormatString(folder, "%s%s%d", temp, TEMP_FOLDER_PREFIX, n);
    unused = !host.NameExists(folder);
  }
  if (!unused) return FailTempMode(context, temp);
  host.ShowDestination(folder);

  if (value[0] == 0 || context.Settings->SilentFromCmdLine) return;
  static char question[SCRIPT_LINE_SIZE];
  static char title[SCRIPT_LINE_SIZE];
  const char* at = FindChar(value, '@');
  if (FindChar(value, ',') == nullptr && at != nullptr) {
    size_t before = size_t(at - value);
    memcpy(question, value, before);
    question[before] = 0;
    CopyTruncated(title, at + 1, sizeof(title));
  } else {
    CopyTruncated(question, fields.Field[0], sizeof(question));
    CopyTruncated(title, fields.Field[1], sizeof(title));
  }
  UnescapeText(question);
  question[TEMP_QUESTION_LIMIT] = 0;
  title[TEMP_TITLE_LIMIT] = 0;
  if (!host.AskYesNo(window, question, title)) {
    context.Settings->TempModeDeclined = true;
    context.State->Stop = STOP_CANCEL;
    host.EndStartDialog(1);
  }
}

// The buffers of one command line. Static: the loop runs on the dialog's
// stack, and a pass never runs inside another.
struct LineBuffers {
  char Name[SCRIPT_LINE_SIZE];
  char Value[SCRIPT_LINE_SIZE];
  ScriptFields Fields;
};

}  // namespace

ScriptContext::~ScriptContext() {
  ReleaseText();
  ReleaseLicense();
}

void ScriptContext::ReleaseText() {
  Free(TextContent);
  TextContent = nullptr;
}

void ScriptContext::ReleaseLicense() {
  Free(LicenseText);
  LicenseText = nullptr;
}

const char* ReadScriptLine(const char* position, char* name, char* value, size_t size,
                           bool& overflow, bool& hasValue, ScriptHost* host) {
  overflow = false;
  hasValue = false;
  if (position == nullptr || *position == 0) return nullptr;
  size_t length = 0;
  size_t equals = 0;
  const char* p = position;
  while (*p != 0 && *p != '\r' && *p != '\n') {
    if (value != nullptr && !hasValue && *p == '=') {
      hasValue = true;
      equals = length;
      p++;
      continue;
    }
    if (length >= size - 1) {
      overflow = true;
      break;
    }
    name[length++] = *p++;
  }
  name[length] = 0;
  if (!overflow) {
    // A CR takes the LF of a CR LF pair with it; a lone CR or LF ends the
    // line alone.
    if (*p == '\r') {
      p++;
      if (*p == '\n') p++;
    } else if (*p == '\n') {
      p++;
    }
  }
  if (value != nullptr) {
    value[0] = 0;
    if (hasValue) {
      const char* raw = name + equals;
      static char expanded[SCRIPT_LINE_SIZE];
      if (host != nullptr && host->ExpandEnvironment(raw, expanded, sizeof(expanded))) {
        expanded[sizeof(expanded) - 1] = 0;
        CopyTruncated(value, expanded, size);
      } else {
        CopyTruncated(value, raw, size);
      }
      name[equals] = 0;
    }
  }
  return p;
}

const char* NextField(const char* position, char* out, size_t size) {
  if (position == nullptr || *position == 0) {
    if (size > 0) out[0] = 0;
    return nullptr;
  }
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 < size) out[length++] = c;
  };
  const char* start = position;
  const char* p = position;
  bool quoted = false;
  for (; *p != 0; p++) {
    char c = *p;
    if (c == '"') {
      // "" is a quote, except the empty quoted field "" standing alone.
      // (p[2] is read only after p[1] was seen to be a quote.)
      if (p[1] == '"' && !(p == start && (p[2] == ',' || p[2] == 0))) {
        put('"');
        p++;
      } else if (quoted) {
        quoted = false;
      } else if (FindChar(p + 1, '"') != nullptr) {
        quoted = true;
      } else {
        put('"');
      }
      continue;
    }
    if (c == ',' && !quoted) {
      out[length] = 0;
      p++;
      while (*p == ' ' || *p == '\t') p++;
      return p;
    }
    put(c);
  }
  out[length] = 0;
  return p;
}

char* ReadScriptBlock(const char* position) {
  char* block = static_cast<char*>(Alloc(SCRIPT_BLOCK_SIZE));
  if (block == nullptr) return nullptr;
  size_t length = 0;
  block[0] = 0;
  static char line[SCRIPT_LINE_SIZE];
  bool overflow = false, hasValue = false;
  while ((position = ReadScriptLine(position, line, nullptr, sizeof(line), overflow, hasValue)) !=
         nullptr) {
    if (length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    size_t lineLength = strlen(line);
    size_t counted = length;
    if (counted >= 2 && block[counted - 2] == '\r' && block[counted - 1] == '\n') counted -= 2;
    // 65,531 leaves room for this line's CR LF and the terminator.
    if (counted + lineLength > SCRIPT_BLOCK_SIZE - 5) break;
    memcpy(block + length, line, lineLength);
    length += lineLength;
    if (!overflow) {
      while (length > 0 && block[length - 1] == ' ') length--;
      block[length++] = '\r';
      block[length++] = '\n';
    }
    block[length] = 0;
  }
  return block;
}

void UnescapeText(char* text) {
  char* out = text;
  for (const char* p = text; *p != 0; p++) {
    if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      p++;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      p++;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

void RunScript(ScriptContext& context, void* window, const char* script, ScriptPhase phase) {
  if (script == nullptr) return;
  static LineBuffers buffers;
  SfxSettings& settings = *context.Settings;
  ScriptHost& host = *context.Host;
  const char* position = script;
  bool overflow = false, hasValue = false;
  while ((position = ReadScriptLine(position, buffers.Name, buffers.Value, SCRIPT_LINE_SIZE,
                                    overflow, hasValue, &host)) != nullptr) {
    const char* field = buffers.Value;
    for (int i = 0; i < SCRIPT_FIELDS; i++)
      field = NextField(field, buffers.Fields.Field[i], SCRIPT_LINE_SIZE);
    char* value = buffers.Value;
    switch (FindCommand(buffers.Name)) {
      case CMD_DELETE:
        if (phase != PHASE_BEFORE_EXTRACT) break;
        if (DeleteMaskAllowed(value)) {
          host.DeleteMatching(value);
        } else {
          // The package is at fault: said, and not a clean run.
          UiMessage(MSG_DELETE_REFUSED, value);
          ErrorState::Record(EXIT_WARNING);
          context.Refused++;
        }
        break;
      case CMD_TEXT:
        if (phase != PHASE_INIT) break;
        if (hasValue) {
          AppendText(context, value);
        } else if (char* block = ReadScriptBlock(position)) {
          AppendText(context, block);
          Free(block);
        }
        break;
      case CMD_TITLE:
        if (phase == PHASE_INIT) host.SetTitle(window, value);
        break;
      case CMD_PATH:
        if (phase == PHASE_INIT && settings.DestPath[0] == 0) SetDefaultPath(context, value);
        break;
      case CMD_SILENT:
        if (settings.SilentMode != 1)
          settings.SilentMode = value[0] >= '0' && value[0] <= '9' ? value[0] - '0' : 2;
        break;
      case CMD_OVERWRITE:
        SetOverwrite(settings, value);
        break;
      case CMD_SETUP:
        if (phase == PHASE_SETUP) RecordSetupOutcome(host.RunProgram(value, false));
        break;
      case CMD_TEMPMODE:
        if (phase == PHASE_EARLY) {
          if (settings.SilentMode == 0) settings.SilentMode = 2;
          settings.TempMode = true;
        } else if (phase == PHASE_AFTER_LICENSE) {
          PrepareTempFolder(context, window, value, buffers.Fields);
        }
        break;
      case CMD_LICENSE:
        if (phase != PHASE_LICENSE) break;
        if (value[0] != 0) host.SetTitle(window, value);
        // A second License line replaces the first's text.
        context.ReleaseLicense();
        context.LicenseText = ReadScriptBlock(position);
        break;
      case CMD_PRESETUP:
        if (phase == PHASE_PRESETUP) host.RunProgram(value, true);
        break;
      case CMD_SHORTCUT:
        if (phase == PHASE_AFTER_EXTRACT) host.CreateShortcut(buffers.Fields);
        break;
      case CMD_SAVEPATH:
        if (phase == PHASE_EARLY) settings.SavePath = true;
        break;
      case CMD_NONE:
        break;
    }
  }
}

void RegistryValueName(const char* path, char* out) {
  size_t i = 0;
  for (; path[i] != 0 && i < NAME_BUFFER_SIZE - 1; i++) {
    char c = path[i];
    out[i] = c == ':' || c == '\\' || c == '/' ? '%' : c;
  }
  out[i] = 0;
}

void LoadSavedDestination(ScriptContext& context, char* path) {
  if (!context.Settings->SavePath) return;
  char name[NAME_BUFFER_SIZE];
  RegistryValueName(path, name);
  char saved[NAME_BUFFER_SIZE];
  if (!context.Host->ReadSavedDestination(name, saved, sizeof(saved))) return;
  saved[sizeof(saved) - 1] = 0;
  CopyTruncated(path, saved, NAME_BUFFER_SIZE);
}

void SaveDestination(ScriptContext& context, const char* destination) {
  const SfxSettings& settings = *context.Settings;
  if (!settings.SavePath || settings.ScriptPath[0] == 0) return;
  char name[NAME_BUFFER_SIZE];
  RegistryValueName(settings.ScriptPath, name);
  context.Host->WriteSavedDestination(name, destination);
}
