// The text viewer's browser host decides a few things that need no window:
// whether the system's browser control may be tried at all, whether the
// document goes to it in UTF-8, and how long it is given to come up with a
// document before the plain rendering is used instead.
#pragma once
#include <cstdint>

// The browser is given this long to report a document.
inline constexpr uint32_t DOCUMENT_WAIT_MS = 10000;

// ntMajor as WindowsNtMajor gives it (0: a Windows outside the NT family).
// NT 3.x and 4 get no browser control: their shell's control does not host
// reliably, and the plain rendering serves them.
constexpr bool BrowserHostUsable(int ntMajor) { return ntMajor == 0 || ntMajor >= 5; }

// The document is converted to UTF-8 except on builds of the 95 family
// before 1998 (Windows 95), whose conversions do not know UTF-8 well
// enough; there the ANSI text goes as it is. Only the low 16 bits of the
// build number count: the 95 family keeps the version in the high ones.
constexpr bool DocumentInUtf8(int ntMajor, uint32_t buildNumber) {
  return ntMajor != 0 || (buildNumber & 0xFFFF) >= 1998;
}

// Asks ready() until it answers true, dispatching one waiting message
// (pump()) between two questions; gives up when limitMs milliseconds of
// tick() have passed since the start. The difference of two tick values is
// taken modulo 2^32, so a tick count that wraps (every 49.7 days) neither
// ends the wait early nor makes it endless. Returns whether ready() said
// yes. A template so that the module's build inlines the three calls.
template <class Tick, class Ready, class Pump>
bool WaitWithin(uint32_t limitMs, Tick tick, Ready ready, Pump pump) {
  const uint32_t start = tick();
  for (;;) {
    if (ready()) return true;
    if (uint32_t(tick() - start) >= limitMs) return false;
    pump();
  }
}
