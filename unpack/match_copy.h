// Copy of an LZ match inside the circular window.
//
// The meaning is the byte-at-a-time masked copy: for each of the length
// bytes, in increasing order, Window[pos] = Window[(pos - distance) & MASK]
// and pos advances modulo the window size; a distance below the length
// therefore repeats the last distance bytes. The fast paths below give the
// same bytes:
//  - when neither range crosses the window end and the source lies at least
//    8 bytes behind the destination (or at least 8 bytes ahead of it, for a
//    distance close to the window size), 8-byte blocks are copied in
//    increasing order: every block reads only bytes that are final already
//    (written at least 8 positions earlier, or not written by this copy at
//    all). The last block is placed to end exactly at the match end, so
//    nothing beyond the match is touched: the bytes ahead of the match are
//    history that later matches may still refer to, or output not yet
//    flushed. Matches shorter than 8 bytes are two overlapping blocks of 4
//    or of 2 bytes the same way;
//  - a distance of 1 is a run of the previous byte;
//  - a distance of 0 or of the window size copies each byte onto itself.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/lz_tables.h"

inline void CopyBlock8(uint8_t* d, const uint8_t* s) {
  uint64_t v;
  memcpy(&v, s, 8);
  memcpy(d, &v, 8);
}
inline void CopyBlock4(uint8_t* d, const uint8_t* s) {
  uint32_t v;
  memcpy(&v, s, 4);
  memcpy(d, &v, 4);
}
inline void CopyBlock2(uint8_t* d, const uint8_t* s) {
  uint16_t v;
  memcpy(&v, s, 2);
  memcpy(d, &v, 2);
}

// Copies a match of length bytes from distance bytes back; pos must be a
// window position (below WINDOW_SIZE). Returns the position after the match,
// masked.
inline uint32_t CopyMatchInWindow(uint8_t* window, uint32_t pos, uint32_t length, uint32_t distance) {
  uint32_t src = (pos - distance) & WINDOW_MASK;
  uint32_t gap = distance & WINDOW_MASK;
  if (pos + length <= WINDOW_SIZE && src + length <= WINDOW_SIZE) {
    uint8_t* d = window + pos;
    const uint8_t* s = window + src;
    if (gap >= 8 && gap <= WINDOW_SIZE - 8) {
      if (length >= 8) {
        uint32_t i = 0;
        do {
          CopyBlock8(d + i, s + i);
          i += 8;
        } while (i + 8 <= length);
        CopyBlock8(d + length - 8, s + length - 8);
      } else if (length >= 4) {  // two blocks of 4, overlapping for 4..7 bytes
        CopyBlock4(d, s);
        CopyBlock4(d + length - 4, s + length - 4);
      } else {  // 2 or 3 bytes
        CopyBlock2(d, s);
        CopyBlock2(d + length - 2, s + length - 2);
      }
      return (pos + length) & WINDOW_MASK;
    }
    if (gap == 1) {
      memset(d, d[-1], length);  // src = pos - 1 without wrap, so pos >= 1
      return (pos + length) & WINDOW_MASK;
    }
    if (gap == 0) return (pos + length) & WINDOW_MASK;
    for (uint32_t i = 0; i < length; i++) d[i] = s[i];
    return (pos + length) & WINDOW_MASK;
  }
  for (uint32_t i = 0; i < length; i++) {
    window[pos] = window[(pos - distance) & WINDOW_MASK];
    pos = (pos + 1) & WINDOW_MASK;
  }
  return pos;
}
