#include "common/error_state.h"

#include <cstdio>
#include <cstdlib>

#include "common/services.h"

int ErrorState::Code = EXIT_OK;
void (*ErrorState::CloseAllHook)() = nullptr;
bool ErrorState::Ending = false;

void ErrorState::Record(int code) {
  switch (code) {
    case EXIT_WARNING:
    case EXIT_USER_BREAK:
      if (Code == EXIT_OK) Code = code;
      break;
    case EXIT_FATAL:
      if (Code == EXIT_OK || Code == EXIT_WARNING) Code = code;
      break;
    default:
      Code = code;
      break;
  }
}

void ErrorState::Fail(int code) {
  // A failure while closing files or inside the front end's shutdown must not
  // start a second fatal end: the nested call only ends the process.
  Record(code);
  if (!Ending) {
    Ending = true;
    if (CloseAllHook != nullptr) CloseAllHook();
    UiShutdown();
  }
  // Output still buffered (a message on a terminal) goes out; no destructor
  // or exit handler runs: the engine may be anywhere in its work.
  std::fflush(nullptr);
  std::_Exit(code);
}

void ErrorState::ReportMemoryFailure() {
  UiLogError(MSG_NOT_ENOUGH_MEMORY);
  Fail(EXIT_MEMORY);
}

void ErrorState::ReportReadFailure(const char* name) {
  UiMessage(MSG_READ_ERROR, name);
  Fail(EXIT_FATAL);
}

void ErrorState::ReportWriteFailure(const char* name) {
  UiMessage(MSG_WRITE_ERROR, name);
  Fail(EXIT_WRITE);
}

void ErrorState::ReportCloseFailure() {
  UiMessage(MSG_CLOSE_ERROR);
  Fail(EXIT_FATAL);
}

void ErrorState::ReportSeekFailure(const char* name) {
  UiMessage(MSG_SEEK_ERROR, name);
  Fail(EXIT_FATAL);
}

void ErrorState::ReportOpenFailure(const char* name) {
  UiMessage(MSG_CANNOT_OPEN, name);
}

void ErrorState::ReportCreateFailure(const char* name) {
  UiMessage(MSG_CANNOT_CREATE, name);
}
