#!/usr/bin/env bash
# The main job on the built-in sample: builds kivpack and the modules, packs
# samples/demo with the sample script, lists, tests and extracts the archive
# and compares the tree; then makes the Windows package and runs it silently
# under Wine, and the Linux package and runs it here, comparing what each
# installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The module's cross compilers, Wine and Xvfb too: the main job makes a
# package and runs it.
bash scripts/deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"$(nproc 2>/dev/null || echo 2)" --target kivpack kivsfx-linux >/dev/null

kivpack=build/native/kivpack
out=build/demo
rm -rf "$out"
mkdir -p "$out"

# The module: the PE32 (the product) where the i686 cross compiler is
# installed, and the 64-bit build, which runs under 64-bit Wine here.
build_module() {  # build dir, toolchain file
  if ! cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$2" >"$1.configure.log" 2>&1; then
    cat "$1.configure.log"
    return 1
  fi
  # The build log prints the size only when the module is linked anew.
  if ! cmake --build "$1" -j"$(nproc 2>/dev/null || echo 2)" --target kivsfx >"$1.module.log" 2>&1; then
    grep -E -A5 'error|Error' "$1.module.log" | head -n 60
    return 1
  fi
  echo "module $1/kivsfx.exe: $(wc -c <"$1/kivsfx.exe") bytes"
}
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  build_module build/win32 cmake/mingw-i686.cmake
else
  echo "note: no i686 mingw compiler: the PE32 module is not built"
fi
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  build_module build/win64 cmake/mingw-x86_64.cmake
else
  echo "note: no x86_64 mingw compiler: the 64-bit module is not built"
fi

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

# The package run as a user would run it, silently, under 64-bit Wine (with
# the 64-bit module: this machine may run no 32-bit code), into a folder
# given with -d; then the installed tree is compared.
if [ -f build/win64/kivsfx.exe ] && [ -x /usr/lib/wine/wine64 ] && command -v xvfb-run >/dev/null; then
  package64="$out/demo-setup-win64.exe"
  "$kivpack" create "$package64" samples/demo/ --script samples/demo-script.txt --method best \
    --module build/win64/kivsfx.exe -q
  export WINEPREFIX="$root/build/wine-main" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINESERVER=/usr/lib/wine/wineserver64
  if [ ! -f "$WINEPREFIX/.kiv-ready" ]; then
    timeout -k 5 300 xvfb-run -a /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    "$WINESERVER" -w
    touch "$WINEPREFIX/.kiv-ready"
  fi
  installed="$out/installed by the package"
  echo "== wine64 $package64 -s -d\"$installed\""
  rc=0
  (cd "$out" && timeout -k 5 120 xvfb-run -a /usr/lib/wine/wine64 "$root/$package64" -s \
    "-dZ:$(echo "$root/$installed" | tr / '\\')" >/dev/null 2>&1) || rc=$?
  "$WINESERVER" -k 2>/dev/null || true
  echo "exit code $rc"
  [ "$rc" = 0 ]
  diff -r samples/demo "$installed"
  echo "the package installed a tree identical to samples/demo"
else
  echo "note: wine64, Xvfb or the 64-bit module is missing: the package is not run here"
fi

# The Linux package: the same sample with the Linux module, run as a user
# would run it (no terminal here: --quiet, and the sample's licence accepted
# by --accept), into a folder given with --target.
linux_package="$out/demo-setup.run"
echo "== kivpack create $linux_package samples/demo/ --script samples/demo-script.txt --method best --module build/native/kivsfx-linux"
"$kivpack" create "$linux_package" samples/demo/ --script samples/demo-script.txt --method best \
  --module build/native/kivsfx-linux -q
linux_installed="$out/installed by the Linux package"
echo "== ./$linux_package --quiet --accept --noexec --target \"$linux_installed\""
rc=0
"./$linux_package" --quiet --accept --noexec --target "$linux_installed" </dev/null || rc=$?
echo "exit code $rc"
[ "$rc" = 0 ]
diff -r samples/demo "$linux_installed"
echo "the Linux package installed a tree identical to samples/demo"
