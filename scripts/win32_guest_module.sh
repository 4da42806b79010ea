#!/usr/bin/env bash
# The PE32 module (the product) under real 32-bit Wine, in the emulated
# Debian guest of ../shared/win32-vm (this machine runs no 32-bit code):
# tests/wine/module_tests.sh, module_unattended_tests.sh (no display) and
# module_identity_tests.sh (the package's own icon, version, level) and
# module_long_path_tests.sh (a tree 600 characters deep) with
# build/win32/kivsfx.exe and the guest's Wine, in one boot. Results (a log
# and an exit code per script, screenshots) in build/win32-guest-module/.
#   scripts/win32_guest_module.sh [MODULE]
# KIV_GUEST_MODULE_TESTS names the scripts to run (default: all four).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
module=$(realpath "${1:-build/win32/kivsfx.exe}")
# The guest runner lives in the workplace's shared folder beside the checkout;
# a checkout made elsewhere (a clean clone in a temporary folder) finds it in
# the workplace's usual place.
vm=${KIV_VM_RUN:-}
if [ -z "$vm" ]; then
  vm=$root/../shared/win32-vm/run.sh
  for candidate in "$root/../shared/win32-vm/run.sh" /work/shared/win32-vm/run.sh; do
    if [ -f "$candidate" ]; then vm=$candidate; break; fi
  done
fi
[ -f "$vm" ] || { echo "skipped: no guest runner ($vm)"; exit 77; }
[ -x build/native/kivpack ] || { echo "build/native/kivpack is missing (scripts/main.sh builds it)"; exit 1; }
tests=${KIV_GUEST_MODULE_TESTS:-module_tests module_unattended_tests module_identity_tests module_long_path_tests}
share=$root/build/win32-guest-module
rm -rf "$share"
mkdir -p "$share"
cp "$module" "$share/kivsfx.exe"
cp build/native/kivpack tests/wine/*.sh tests/wine/*.py "$share/"
# Programs run from the guest's own disk: large ones started from the
# shared folder can fault.
cat >"$share/inside.sh" <<INSIDE
set -u
rm -rf /root/run && mkdir -p /root/run && cp "$share"/kivsfx.exe "$share"/kivpack "$share"/*.sh "$share"/*.py /root/run/
cd /root/run
for tests in $tests; do
  started=\$(date +%s)
  KIVPACK=/root/run/kivpack KIV_WINE=wine KIV_WINE_SERVER=wineserver KIV_WINE_PREFIX=/root/.wine \\
    KIV_WINE_DISPLAY_READY=1 KIV_WINE_TIME_FACTOR=3 bash \$tests.sh kivsfx.exe /root/run/work-\$tests \\
    >"$share/log-\$tests" 2>&1
  echo \$? >"$share/rc-\$tests"
  echo \$((\$(date +%s) - started)) >"$share/seconds-\$tests"
  cp /root/run/work-\$tests/*.png "$share/" 2>/dev/null || true
done
INSIDE
bash "$vm" exec "$share" -- bash "$share/inside.sh" || true
# One log of all, as the test run reads it. (The loops name their variable
# apart from the list: a loop over $tests into tests left only the last
# script for the next loop, whose exit code alone then counted.)
for script in $tests; do cat "$share/log-$script" 2>/dev/null; done >"$share/log"
rc=0
for script in $tests; do
  echo "== $script"
  grep -vE 'XGetInputFocus' "$share/log-$script" 2>/dev/null | tail -n 20 || true
  one=$(cat "$share/rc-$script" 2>/dev/null || echo 1)
  echo "$script: exit $one in $(cat "$share/seconds-$script" 2>/dev/null || echo '?') s"
  [ "$one" = 0 ] || rc=$one
done
echo "win32-guest-module: exit $rc (logs and screenshots in $share)"
exit "$rc"
