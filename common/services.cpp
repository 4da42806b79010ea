/*
 * Sends every engine-to-user call through one installed EngineServices object, falling back to a
 * silent default whose inherited methods do nothing or decline. SetEngineServices swaps the
 * pointer that each Ui wrapper reads at call time. The variadic wrappers pack their arguments into
 * a va_list for the virtual call. PercentOf turns progress counts into a percentage.
 */
#include "common/services.h"

namespace {
struct NoServices final : EngineServices {};
constinit NoServices SilentServices;
EngineServices* Installed = &SilentServices;
}  // namespace

void SetEngineServices(EngineServices* services) {
  // Null restores the default, so Installed is never null and the wrappers need no check.
  Installed = services != nullptr ? services : &SilentServices;
}

EngineServices& CurrentServices() { return *Installed; }

void UiMessage(int id, ...) {
  va_list args;
  va_start(args, id);
  Installed->Message(id, args);
  va_end(args);
}

void UiLogError(int id, ...) {
  va_list args;
  va_start(args, id);
  Installed->LogError(id, args);
  va_end(args);
}

void UiLog(const char* text) { Installed->Log(text); }
bool UiExtracting(const char* name, const char16_t* wideName, bool skipping) {
  return Installed->Extracting(name, wideName, skipping);
}
void UiProgress(uint64_t total, uint64_t done) { Installed->Progress(total, done); }
char UiAskReplace(char answer, char* name, uint64_t newSize, uint32_t newDosTime) {
  return Installed->AskReplace(answer, name, newSize, newDosTime);
}
bool UiAskNextVolume(char* volumeName) { return Installed->AskNextVolume(volumeName); }
bool UiAskPassword(int kind, const char* name, char* output, size_t size) {
  return Installed->AskPassword(kind, name, output, size);
}
void UiExtractingFrom(const char* volumeName) { Installed->ExtractingFrom(volumeName); }
bool UiAskRetryWrite(const char* name) { return Installed->AskRetryWrite(name); }
void CheckCancel() { Installed->CheckCancel(); }
void UiShutdown() { Installed->Shutdown(); }

int PercentOf(uint64_t done, uint64_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  // done * 100 / total by shifts and subtractions: the quotient has at most
  // seven bits, and a 32-bit build needs no 64-bit division (a library
  // call) for it. (rest >> bit) >= total says rest >= total << bit without
  // overflowing.
  uint64_t rest = done * 100;
  int percent = 0;
  for (int bit = 6; bit >= 0; bit--) {
    // Example: done 50, total 200 gives rest 5000; bits 4, 3 and 0 pass, so percent is 16+8+1 =
    // 25.
    if ((rest >> bit) >= total) {
      rest -= total << bit;
      percent |= 1 << bit;
    }
  }
  return percent;
}
