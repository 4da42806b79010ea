#!/usr/bin/env bash
# Runs the 32-bit Windows unit tests under real 32-bit Wine inside the emulated Debian
# guest (qemu, see ../shared/win32-vm), for machines that execute no 32-bit code.
#
# usage: scripts/win32_guest_tests.sh [BUILD_DIR]   (default build/win32, built with
#        cmake/mingw-i686.cmake)
#
# Makes the guest image when it is missing (needs root and apt, about 7 minutes once),
# copies the test programs (and kivpack.exe, which the cli tests start) into
# build/win32-guest, boots the guest once and runs every program there with a time bound
# (scripts/win32_guest_run.sh), then prints one line per program and the suite's time.
# Exits non-zero when a program failed, crashed, timed out or did not run. Logs:
# build/win32-guest/results/NAME.log.
#
# Environment: KIV_WIN32_VM      folder of the guest's run.sh (default ../shared/win32-vm)
#              KIV_VM_DIR        the guest image's cache folder (run.sh's default otherwise)
#              KIV_WIN32_GUEST_TIMEOUT  seconds per program (default 900)
#              KIV_WIN32_GUEST_ALL=1    run the tests trimmed below as well
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/win32}
# The guest runner lives in the workplace's shared folder beside the checkout;
# a checkout made elsewhere (a clean clone in a temporary folder) finds it in
# the workplace's usual place.
if [ -n "${KIV_WIN32_VM:-}" ]; then
  vm=$KIV_WIN32_VM
else
  vm=$root/../shared/win32-vm
  for candidate in "$root/../shared/win32-vm" /work/shared/win32-vm; do
    if [ -f "$candidate/run.sh" ]; then vm=$candidate; break; fi
  done
fi
cache=${KIV_VM_DIR:-/var/tmp/kiv-win32-vm}
run=$root/build/win32-guest
per_program=${KIV_WIN32_GUEST_TIMEOUT:-900}
t_start=$(date +%s.%N)
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }
die() { echo "win32-guest: $*" >&2; exit 1; }

# Tests that emulation makes too slow to run on every test run, as gtest filters per
# program. They still run natively, under the sanitizers, on 32-bit Linux (32-bit widths)
# and under 64-bit Wine (the Windows backends).
# - PackageBuilder.EveryMethodSolidCryptAndVolumeCombinationRoundTrips: 48 package round
#   trips (every method, solid, encryption and volume setting, most with a password key
#   derivation); 13 s natively, 430 s in the guest (measured twice), 60 % of the whole
#   suite and more than one program's time bound. The guest keeps
#   LargeFilesAndFarRepeatsRoundTrip: every method, encryption mode, name form and key
#   mode once, with and without volumes and solid, through the Win32 file backend.
# - LzEncoderLevels.LongerThanTheWindowAndFedInPieces, EveryLevelRoundTripsEveryKindOfData
#   and PpmStream.TheEncodersOutputDidNotChange: the encoders alone on data in memory (no
#   system call), 117 s, 39 s and 33 s in the guest; their 32-bit widths are the linux32
#   suite's.
declare -A trim=(
  [pack_tests]=-PackageBuilder.EveryMethodSolidCryptAndVolumeCombinationRoundTrips:LzEncoderLevels.LongerThanTheWindowAndFedInPieces:LzEncoderLevels.EveryLevelRoundTripsEveryKindOfData:PpmStream.TheEncodersOutputDidNotChange
)
[ -z "${KIV_WIN32_GUEST_ALL:-}" ] || trim=()

if [ ! -f "$vm/run.sh" ]; then
  # No guest on this machine: nothing can run the PE32 here. Said in the
  # summary, not counted as a failure of the code.
  echo "win32-guest: SKIPPED, no guest runner at $vm/run.sh (set KIV_WIN32_VM)"
  exit 0
fi
mapfile -t programs < <(cd "$build" 2>/dev/null && ls *_tests.exe 2>/dev/null)
[ ${#programs[@]} -gt 0 ] || die "no test programs in $build (build it with cmake/mingw-i686.cmake)"

# The guest image: made once per machine. A build already running elsewhere holds the
# cache's lock; wait for it rather than start a second one.
if [ "$(id -u)" = 0 ]; then
  [ -f "$cache/.lock" ] && flock -w 7200 "$cache/.lock" true
  t=$(date +%s.%N)
  bash "$vm/run.sh" build || die "the guest image cannot be built"
  image_seconds=$(elapsed "$t")
elif [ -f "$cache/.ready" ]; then
  image_seconds=0
else
  die "no guest image in $cache, and making one needs root"
fi

# The run folder, shared with the guest: programs, the guest script, the plan, results.
rm -rf "$run"
mkdir -p "$run/bin" "$run/results"
for p in "${programs[@]}"; do cp "$build/$p" "$run/bin/"; done
# The cli tests start kivpack.exe from their own folder.
[ -f "$build/kivpack.exe" ] && cp "$build/kivpack.exe" "$run/bin/"
cp scripts/win32_guest_run.sh "$run/"
# The harness's own check: Wine must end a crashing program instead of waiting in its
# crash dialog.
cat >"$run/crash_probe.c" <<'EOF'
/* Crashes on purpose: "abort" calls abort(), anything else writes through a null pointer. */
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  /* Both volatile: with a plain pointer to int, gcc drops the store through null. */
  volatile int* volatile target = 0;
  if (argc > 1 && strcmp(argv[1], "abort") == 0) abort();
  *target = 1;
  return 0;
}
EOF
i686-w64-mingw32-gcc -O1 -o "$run/bin/crash_probe.exe" "$run/crash_probe.c" ||
  die "cannot compile the crash probe"
timeouts=0
for p in "${programs[@]}"; do
  echo "$p $per_program ${trim[${p%.exe}]:--}" >>"$run/plan"
  timeouts=$((timeouts + per_program))
done

# One boot for everything; the whole run's bound leaves room for the boot, the copies
# and the crash probes.
echo "win32-guest: ${#programs[@]} programs, one guest boot"
t=$(date +%s.%N)
KIV_VM_TIMEOUT=$((timeouts + 600)) bash "$vm/run.sh" exec "$run" -- bash "$run/win32_guest_run.sh" "$run"
exec_rc=$?
exec_seconds=$(elapsed "$t")

# Results.
res=$run/results
failed=()
value() { [ -f "$1" ] && cat "$1"; }
guest_start=$(awk '$1 == "guest-start" { print $2 }' "$res/times" 2>/dev/null)
guest_end=$(awk '$1 == "guest-end" { print $2 }' "$res/times" 2>/dev/null)
setup=$(awk '$1 == "wine-setup" { print $2, $3 }' "$res/times" 2>/dev/null)
echo "--- win32-guest results (logs: $res)"
for how in null abort; do
  rc=$(value "$res/crash-$how.rc")
  secs=$(value "$res/crash-$how.seconds")
  if [ -z "$rc" ]; then
    echo "crash probe ($how): did not run"; failed+=("crash-probe-$how")
  elif [ "$rc" = 0 ] || [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "crash probe ($how): FAILED, exit $rc in $secs s (a crash must end the program at once)"
    failed+=("crash-probe-$how")
  else
    echo "crash probe ($how): ends with exit $rc in $secs s"
  fi
done
tests_total=0
for p in "${programs[@]}"; do
  name=${p%.exe}
  log=$res/$name.log
  rc=$(value "$res/$name.rc")
  secs=$(value "$res/$name.seconds")
  ran=$(grep -E '^\[==========\] [0-9]+ tests? from .* ran\.' "$log" 2>/dev/null | tail -n1 | awk '{ print $2 }')
  passed=$(grep -E '^\[  PASSED  \] [0-9]+' "$log" 2>/dev/null | tail -n1 | awk '{ print $4 }')
  skipped=$(grep -E '^\[  SKIPPED \] [0-9]+' "$log" 2>/dev/null | tail -n1 | awk '{ print $4 }')
  filter=${trim[$name]:-}
  note=""
  [ -z "$filter" ] || note=", trimmed: $filter"
  if [ -z "$rc" ]; then
    echo "$name: NOT RUN (the guest run ended first)"; failed+=("$name"); continue
  fi
  tests_total=$((tests_total + ${ran:-0}))
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "$name: TIMED OUT after $secs s (bound $per_program s)"
    tail -n 5 "$log" | sed 's/^/    /'
    failed+=("$name")
  elif [ "$rc" = 0 ] && [ -n "$ran" ]; then
    echo "$name: passed, ${passed:-0} tests${skipped:+ ($skipped skipped)}, $secs s$note"
  elif [ "$rc" = 0 ]; then
    echo "$name: FAILED, exit 0 without GoogleTest's summary, $secs s"
    tail -n 20 "$log" | sed 's/^/    /'
    failed+=("$name")
  elif [ -n "$ran" ]; then
    echo "$name: FAILED, exit $rc, $secs s$note"
    # The output of each failed test (its first 40 lines), at most 150 lines in all.
    awk '/^\[ RUN      \]/ { buf = $0; n = 1; next }
         n && n < 40 { buf = buf "\n" $0; n++ }
         /^\[  FAILED  \] .* \([0-9]+ ms\)$/ && n { print buf; n = 0 }' "$log" |
      head -n 150 | sed 's/^/    /'
    failed+=("$name")
  else
    # No summary: the program ended in the middle (a crash, or abort()).
    echo "$name: CRASHED, exit $rc after $secs s; last lines:"
    tail -n 20 "$log" | sed 's/^/    /'
    failed+=("$name")
  fi
done
[ -n "$guest_start" ] && [ -n "$guest_end" ] &&
  echo "times: boot ${guest_start%.*} s, Wine set-up ${setup% *} s, guest work" \
    "$(awk -v a="$guest_start" -v b="$guest_end" 'BEGIN { printf "%.0f", b - a }') s," \
    "guest round trip $exec_seconds s, image check/build $image_seconds s"
if [ -n "$setup" ] && [ "${setup#* }" != 0 ]; then
  echo "Wine set-up (crash handling in the registry): FAILED, regedit exit ${setup#* }"
  failed+=(wine-setup)
fi
total=$(elapsed "$t_start")
if [ ${#failed[@]} -eq 0 ] && [ "$exec_rc" = 0 ]; then
  echo "win32-guest: ${#programs[@]} programs passed ($tests_total tests) in $total s"
  exit 0
fi
[ "$exec_rc" = 0 ] || echo "the guest run ended with status $exec_rc"
echo "win32-guest: FAILED ${failed[*]} ($total s)"
exit 1
