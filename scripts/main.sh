#!/usr/bin/env bash
# Builds everything and runs the main job on built-in data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
KIV_NO_WIN32=${KIV_NO_WIN32:-} bash scripts/deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
# Until the package builder and the module exist, the main job is the
# benchmark program on its built-in data.
build/native/kivbench "$@"
