#!/usr/bin/env bash
# The main job on the built-in sample: builds kivpack, packs samples/demo with
# the sample script, then lists, tests and extracts the result and compares
# the extracted tree with the sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
KIV_NO_WIN32=${KIV_NO_WIN32:-1} bash scripts/deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"$(nproc 2>/dev/null || echo 2)" --target kivpack >/dev/null

kivpack=build/native/kivpack
out=build/demo
rm -rf "$out"
mkdir -p "$out"
# A package once the module exists; until then the archive the package
# would carry, with the same script.
module=()
target="$out/demo.kiv"
if [ -f build/win32/kivsfx.exe ]; then
  module=(--module build/win32/kivsfx.exe)
  target="$out/demo-setup.exe"
fi

echo "== kivpack create $target samples/demo/ --script samples/demo-script.txt --method best"
"$kivpack" create "$target" samples/demo/ --script samples/demo-script.txt --method best "${module[@]}"
echo "== kivpack list"
"$kivpack" list "$target"
echo "== kivpack test"
"$kivpack" test "$target"
echo "== kivpack extract --dest $out/extracted"
"$kivpack" extract "$target" --dest "$out/extracted"
diff -r samples/demo "$out/extracted"
echo "extracted tree is identical to samples/demo"
