// The two ends of the decoder: where packed bytes come from and where
// unpacked bytes go. The extraction's packed-data channel implements it (with
// decryption, volumes, CRCs and progress); tests and the comment reader use
// memory channels.
#pragma once
#include <cstddef>
#include <cstdint>

class UnpackChannel {
 public:
  // Places up to n packed bytes (n is a multiple of 16) into buffer; returns
  // the count, 0 when the entry's packed data is exhausted, -1 on a failure.
  virtual int ReadPacked(uint8_t* buffer, int n) = 0;
  // Takes n unpacked bytes.
  virtual void WriteUnpacked(const uint8_t* buffer, size_t n) = 0;

 protected:
  ~UnpackChannel() = default;
};
