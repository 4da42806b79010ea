// CRC-32 against zlib's crc32(), AES-128-CBC against OpenSSL's EVP cipher,
// on the same buffers in the same run.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

#include "bench/bench_util.h"
#include "platform/cpu_features.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"

namespace {

// Decimal megabytes per second: 64 MiB (67,108,864 bytes) in 0.5 s gives about 134.2 MB/s; a zero
// time gives infinity.
double MegabytesPerSecond(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

uint32_t ZlibCrc(const uint8_t* data, size_t size) {
  // zlib's crc32 takes a uInt length; feed it in pieces.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t done = 0; done < size;) {
    // Pieces are capped at 1 GiB (1<<30 bytes) so each length fits uInt; the 64 MiB buffer here
    // goes in one call.
    uInt piece = uInt(size - done < (1u << 30) ? size - done : (1u << 30));
    crc = crc32(crc, data + done, piece);
    done += piece;
  }
  return uint32_t(crc);
}

// Our CRC of a whole buffer in pieces of chunk bytes, finished like zlib's.
uint32_t OurCrc(uint32_t (*fn)(uint32_t, const void*, size_t), const uint8_t* data, size_t size,
                size_t chunk) {
  // fn works on the raw register: starting from all ones and inverting at the end gives the same
  // finished value zlib returns, so the two compare directly.
  uint32_t crc = 0xFFFFFFFFu;
  // The last piece is the remainder: size 100 with chunk 64 makes calls of 64 and 36 bytes.
  for (size_t done = 0; done < size; done += chunk)
    crc = fn(crc, data + done, size - done < chunk ? size - done : chunk);
  return crc ^ 0xFFFFFFFFu;
}

// Uses the same piece sizes as OurCrc, so both sides pay the per-call cost for the same number of
// calls.
uint32_t ZlibCrcChunks(const uint8_t* data, size_t size, size_t chunk) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t done = 0; done < size; done += chunk)
    crc = crc32(crc, data + done, uInt(size - done < chunk ? size - done : chunk));
  return uint32_t(crc);
}

}  // namespace

void BenchCrc32() {
  const size_t size = 64u << 20;
  std::vector<uint8_t> data = bench::RandomBytes(size, 1);
  // Each timed result is added into a volatile, so the optimizer cannot drop the CRC work.
  volatile uint32_t sink = 0;

  // The check runs before any timing; a mismatch only prints a line, and the figures are still
  // reported.
  uint32_t zlibValue = ZlibCrc(data.data(), size);
  if (OurCrc(Crc32, data.data(), size, size) != zlibValue ||
      OurCrc(Crc32Portable, data.data(), size, size) != zlibValue)
    printf("# crc32: results differ from zlib\n");

  double zlibTime = bench::BestTime([&] { sink = sink + ZlibCrc(data.data(), size); });
  double fastTime = bench::BestTime([&] { sink = sink + OurCrc(Crc32, data.data(), size, size); });
  double portableTime =
      bench::BestTime([&] { sink = sink + OurCrc(Crc32Portable, data.data(), size, size); });
  double zlibRate = MegabytesPerSecond(size, zlibTime);
  bench::Report("crc32_64MB", MegabytesPerSecond(size, fastTime), "MB/s", zlibRate);
  bench::Report("crc32_portable_64MB", MegabytesPerSecond(size, portableTime), "MB/s", zlibRate);

  // Header-sized pieces: the cost of the per-call set-up.
  const size_t small = 4u << 20;
  // Over the 4 MiB prefix, 64-byte pieces make 65,536 calls and 4096-byte pieces make 1,024.
  for (size_t chunk : {size_t(64), size_t(4096)}) {
    double ours = bench::BestTime([&] { sink = sink + OurCrc(Crc32, data.data(), small, chunk); });
    double peer = bench::BestTime([&] { sink = sink + ZlibCrcChunks(data.data(), small, chunk); });
    char name[64];
    snprintf(name, sizeof(name), "crc32_calls_of_%zuB", chunk);
    bench::Report(name, MegabytesPerSecond(small, ours), "MB/s", MegabytesPerSecond(small, peer));
  }
}

void BenchAes() {
  const size_t size = 16u << 20;
  std::vector<uint8_t> key = bench::RandomBytes(16, 2), iv = bench::RandomBytes(16, 3);
  std::vector<uint8_t> original = bench::RandomBytes(size, 4);
  // Our side and OpenSSL's side each start from their own copy of the same random buffer.
  std::vector<uint8_t> ours(original), peer(original);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();

  // OpenSSL decrypts and encrypts the buffer in place, padding off, like we do.
  auto sslRun = [&](bool decrypt) {
    int outLength = 0;
    // The one context is set up again on every run with the same key and IV, so each run starts
    // from the same chaining state.
    if (decrypt) {
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      // With padding off the length must be a multiple of 16; 16 MiB is, and it fits in int.
      EVP_DecryptUpdate(ctx, peer.data(), &outLength, peer.data(), int(size));
    } else {
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, peer.data(), &outLength, peer.data(), int(size));
    }
  };
  auto decryptRun = [&] {
    Decryptor d;
    d.Init(key.data(), iv.data());
    d.DecryptInPlace(ours.data(), int(size));
  };
  auto encryptRun = [&] {
    Encryptor e;
    e.Init(key.data(), iv.data());
    e.EncryptInPlace(ours.data(), int(size));
  };

  decryptRun();
  sslRun(true);
  if (ours != peer) printf("# aes: decryption differs from OpenSSL\n");
  // Encrypting the decrypted buffers with the same key and IV must give back the original bytes,
  // so both sides are checked against original.
  encryptRun();
  sslRun(false);
  if (ours != original || peer != original) printf("# aes: encryption differs from OpenSSL\n");

  // Timed runs keep transforming the buffers in place; their contents are not checked after this
  // point.
  double sslDecrypt = MegabytesPerSecond(size, bench::BestTime([&] { sslRun(true); }));
  double sslEncrypt = MegabytesPerSecond(size, bench::BestTime([&] { sslRun(false); }));
  double decrypt = MegabytesPerSecond(size, bench::BestTime(decryptRun));
  double encrypt = MegabytesPerSecond(size, bench::BestTime(encryptRun));
  // The two _tables figures repeat the same runs with CpuSetPortableOnly(true); it is set back to
  // false afterwards so later benchmarks see the default.
  CpuSetPortableOnly(true);
  double decryptTables = MegabytesPerSecond(size, bench::BestTime(decryptRun));
  double encryptTables = MegabytesPerSecond(size, bench::BestTime(encryptRun));
  CpuSetPortableOnly(false);
  EVP_CIPHER_CTX_free(ctx);

  bench::Report("aes128cbc_decrypt_16MB", decrypt, "MB/s", sslDecrypt);
  bench::Report("aes128cbc_decrypt_tables_16MB", decryptTables, "MB/s", sslDecrypt);
  bench::Report("aes128cbc_encrypt_16MB", encrypt, "MB/s", sslEncrypt);
  bench::Report("aes128cbc_encrypt_tables_16MB", encryptTables, "MB/s", sslEncrypt);
}
