// The few process services the engine needs.
#pragma once
#include <cstdint>

// Ends the process at once with the given exit status.
[[noreturn]] void EndProcess(int code);

// Milliseconds since some fixed moment; wraps around.
uint32_t TickCount();
