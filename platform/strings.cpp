#include "platform/strings.h"

void WideToRaw(const WideChar* wide, uint8_t* destination, size_t n) {
  for (size_t i = 0; i < n; i++) {
    WideChar c = wide[i];
    destination[2 * i] = uint8_t(c);
    destination[2 * i + 1] = uint8_t(c >> 8);
    if (c == 0) break;
  }
}

void RawToWide(const uint8_t* bytes, WideChar* destination, size_t n) {
  for (size_t i = 0; i < n; i++) {
    WideChar c = WideChar(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    destination[i] = c;
    if (c == 0) break;
  }
}
