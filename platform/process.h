// The few process services the engine needs.
#pragma once
#include <cstdint>

// Milliseconds since some fixed moment; wraps around.
uint32_t TickCount();
