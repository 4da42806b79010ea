// What the engine tells and asks the user goes through these operations; a
// front end (dialog, terminal, test) installs its EngineServices. Without one,
// texts go nowhere, progress is ignored and every question is declined.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/message_ids.h"

// Kinds of password question.
enum PasswordKind : int { PASSWORD_ENTRY = 1, PASSWORD_HEADERS = 2 };

class EngineServices {
 public:
  // An error line for message id, formatted with args; counted.
  virtual void Message(int id, va_list args) {}
  // Like Message, also after a cancel; id 0 only counts an error.
  virtual void LogError(int id, va_list args) {}
  // A plain line, shown as it is.
  virtual void Log(const char* text) {}
  // The entry name is about to be worked on; wideName is its UTF-16 form
  // when the archive stores one (it may hold what the ANSI form cannot), or
  // null. Returns false when the user wants the run to stop.
  virtual bool Extracting(const char* name, const char16_t* wideName, bool skipping) {
    return true;
  }
  virtual void Progress(uint64_t total, uint64_t done) {}
  // answer: 'Y' replace, 'N' skip, 'R' renamed (name changed), 'C' cancel;
  // returns the answer, left unchanged when the question cannot be asked.
  virtual char AskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) {
    return answer;
  }
  // volumeName (1024 bytes) may be changed; true = try again.
  virtual bool AskNextVolume(char* volumeName) { return false; }
  // true = a password is in output.
  virtual bool AskPassword(int kind, const char* name, char* output, size_t size) { return false; }
  virtual void ExtractingFrom(const char* volumeName) {}
  // A write to name failed (the disk is probably full): true = try again,
  // false = give up, which ends the run with the write error.
  virtual bool AskRetryWrite(const char* name) { return false; }
  // May end the process when the user has cancelled.
  virtual void CheckCancel() {}
  // The front end's part of a fatal stop; the process ends after it returns.
  virtual void Shutdown() {}

 protected:
  // Never destroyed through this interface. Not virtual, so the default
  // object behind SetEngineServices(nullptr) is trivially destructible: it
  // needs no exit-time registration, which in the module (no C runtime
  // start-up, so no static constructors run) would be dead code and an
  // import.
  ~EngineServices() = default;
};

// Installs the front end (nullptr restores the silent default).
void SetEngineServices(EngineServices* services);
EngineServices& CurrentServices();

void UiMessage(int id, ...);
void UiLogError(int id, ...);
void UiLog(const char* text);
bool UiExtracting(const char* name, const char16_t* wideName, bool skipping);
void UiProgress(uint64_t total, uint64_t done);
char UiAskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime);
bool UiAskNextVolume(char* volumeName);
bool UiAskPassword(int kind, const char* name, char* output, size_t size);
void UiExtractingFrom(const char* volumeName);
bool UiAskRetryWrite(const char* name);
void CheckCancel();
void UiShutdown();

// Percentage for a progress bar; large values are scaled down first so that
// done * 100 cannot overflow.
int PercentOf(uint64_t done, uint64_t total);
