/*
 * Reads the monotonic clock and reports milliseconds, cut to 32 bits.
 */
#include <ctime>

#include "platform/process.h"

uint32_t TickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}
