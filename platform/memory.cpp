#include "platform/memory.h"

#include "extract/error_state.h"

[[noreturn]] void FailOutOfMemory() {
  ErrorState::ReportMemoryFailure();
}
