#!/usr/bin/env bash
# Builds and runs the benchmark program; arguments select its groups
# (crc32 aes sha1 kdf extract compress filters compress_filters; none: all).
# `module [WORKDIR]`: the module beside NSIS instead (bench/module_bench.sh;
# it boots the emulated 32-bit guest, about 20 minutes).
# `linux [WORKDIR]`: the Linux module beside makeself (bench/linux_bench.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = module ]; then
  shift
  exec bash bench/module_bench.sh "$@"
fi
if [ "${1:-}" = linux ]; then
  shift
  KIV_NO_WIN32=${KIV_NO_WIN32:-1} bash scripts/deps.sh
  exec bash bench/linux_bench.sh "$@"
fi
KIV_NO_WIN32=${KIV_NO_WIN32:-1} bash scripts/deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_BENCH=ON >/dev/null
cmake --build build/native -j"$(nproc 2>/dev/null || echo 2)" --target kivbench >/dev/null
build/native/kivbench "$@"
