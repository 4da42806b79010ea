/*
 * Ends the process on exhausted memory by passing the failure to the shared error state.
 */
#include "platform/memory.h"

#include "common/error_state.h"

[[noreturn]] void FailOutOfMemory() {
  ErrorState::ReportMemoryFailure();
}
