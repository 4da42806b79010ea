// SHA-1 throughput and password key derivation time, beside OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Init & co: the plain peer API
#include <openssl/sha.h>

#include <cstring>

#include "bench/bench_util.h"
#include "platform/cpu_features.h"
#include "crypt/decryptor.h"
#include "crypt/sha1.h"

namespace {

// 32 updates of 65536 bytes make 2097152 bytes per run, counted as 2.10 decimal megabytes in the
// rates.
const size_t UPDATE_SIZE = 64 * 1024;
const int UPDATES_PER_RUN = 32;  // 2 MB per timed run

double OurSha1Seconds(std::vector<uint8_t>& data, bool keepInput) {
  return bench::BestTime([&] {
    Sha1Context context;
    Sha1::Init(context);
    for (int i = 0; i < UPDATES_PER_RUN; i++)
      Sha1::Update(context, data.data(), data.size(), keepInput);
    uint32_t digest[5];
    Sha1::Final(context, digest, keepInput);
    if (digest[0] == 0x12345678u) printf("#\n");  // keeps the work observable
  });
}

double PeerSha1Seconds(const std::vector<uint8_t>& data) {
  return bench::BestTime([&] {
    SHA_CTX context;
    SHA1_Init(&context);
    for (int i = 0; i < UPDATES_PER_RUN; i++) SHA1_Update(&context, data.data(), data.size());
    unsigned char digest[20];
    SHA1_Final(digest, &context);
    if (digest[0] == 0x12 && digest[1] == 0x34) printf("#\n");
  });
}

// The standard-SHA-1 form of the derivation (the newerKey mode) on OpenSSL,
// with the same buffer, rounds and vector sampling; ASCII passwords only.
void PeerDeriveKey(const char* password, const uint8_t* salt, uint8_t key[16],
                   uint8_t initVector[16]) {
  // Each character is followed by a zero byte, so 127 characters take 254 bytes; with the 8-byte
  // salt that is at most 262 bytes of the 264.
  uint8_t raw[2 * 128 + 8];
  size_t length = 0;
  for (size_t i = 0; password[i] != 0 && i < 127; i++) {
    raw[length++] = uint8_t(password[i]);
    raw[length++] = 0;
  }
  if (salt != nullptr) {
    memcpy(raw + length, salt, 8);
    length += 8;
  }
  SHA_CTX context;
  SHA1_Init(&context);
  // Each round appends the round number as three little-endian bytes, e.g. round 65537 gives 01 00
  // 01; rounds / 16 = 16384, so the vector gets bytes at rounds 0, 16384, … 245760, 16 in all.
  const uint32_t rounds = 0x40000;
  for (uint32_t i = 0; i < rounds; i++) {
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    SHA1_Update(&context, raw, length);
    SHA1_Update(&context, counter, 3);
    if (i % (rounds / 16) == 0) {
      // Finishing a copy leaves the running context untouched, so sampling does not disturb the
      // chain of rounds.
      SHA_CTX copy = context;
      unsigned char digest[20];
      SHA1_Final(digest, &copy);
      initVector[i / (rounds / 16)] = digest[19];  // low byte of H4
    }
  }
  unsigned char digest[20];
  SHA1_Final(digest, &context);
  // Reverses each group of four digest bytes, e.g. digest bytes a b c d become key bytes d c b a.
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) key[4 * w + b] = digest[4 * w + 3 - b];
}

}  // namespace

void BenchSha1() {
  std::vector<uint8_t> data = bench::RandomBytes(UPDATE_SIZE);
  double megabytes = double(UPDATE_SIZE) * UPDATES_PER_RUN / 1e6;
  double peer = megabytes / PeerSha1Seconds(data);

  bench::Report("sha1_64k_update", megabytes / OurSha1Seconds(data, true), "MB/s", peer);
  // The in-place mode keeps rewriting the same buffer; the work per block is
  // the same.
  std::vector<uint8_t> scratch = data;
  // The copy keeps data unchanged for the portable measurement that follows.
  bench::Report("sha1_64k_update_in_place", megabytes / OurSha1Seconds(scratch, false), "MB/s",
                peer);
  if (CpuHasShaNi()) {
    // The switch is restored afterwards so that later groups use the default path.
    CpuSetPortableOnly(true);
    bench::Report("sha1_64k_update_portable", megabytes / OurSha1Seconds(data, true), "MB/s",
                  peer);
    CpuSetPortableOnly(false);
  }
}

void BenchKeyDerivation() {
  const char* password = "Pa55word";
  const uint8_t salt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  uint8_t key[16], vector[16], peerKey[16], peerVector[16];

  double peer =
      1e3 * bench::BestTime([&] { PeerDeriveKey(password, salt, peerKey, peerVector); }, 1.0);
  double newer = 1e3 * bench::BestTime([&] { DeriveKey(password, salt, true, key, vector); }, 1.0);
  // Only the newer mode's output is compared; a mismatch prints a warning, but the figures are
  // still reported.
  if (memcmp(key, peerKey, 16) != 0 || memcmp(vector, peerVector, 16) != 0)
    printf("# warning: key derivation differs from the OpenSSL-based one\n");
  bench::Report("kdf_8char_salt_newer", newer, "ms", peer);
  double older =
      1e3 * bench::BestTime([&] { DeriveKey(password, salt, false, key, vector); }, 1.0);
  bench::Report("kdf_8char_salt_older", older, "ms", peer);
}
