/*
 * Gives the system's millisecond tick count through GetTickCount.
 */
#include <windows.h>

#include "platform/process.h"

uint32_t TickCount() { return GetTickCount(); }
