#!/usr/bin/env bash
# Builds everything and runs every test: native x86-64, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, 32-bit x86 Linux, and the
# Windows builds under Wine (64-bit always, 32-bit where the machine can);
# then fuzzing, and the fuzz inputs replayed under valgrind's memcheck.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Where the time goes: each stage's seconds, one summary line at the end.
stage_name="" stage_start=$SECONDS times=()
stage() {
  [ -z "$stage_name" ] || times+=("$stage_name $((SECONDS - stage_start)) s")
  stage_name=$1 stage_start=$SECONDS
}
stage deps
bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
failed=()
summary=()
run_suite() {  # name, cmake options...
  local name=$1
  shift
  echo "=== $name"
  if ! cmake -S . -B "build/$name" "$@" >"build/$name.configure.log" 2>&1; then
    cat "build/$name.configure.log"
    return 1
  fi
  if ! cmake --build "build/$name" -j"$jobs" >"build/$name.build.log" 2>&1; then
    grep -E -A5 'error|Error' "build/$name.build.log" | head -n 80
    return 1
  fi
  if [ -n "${KIV_BUILD_ONLY:-}" ]; then
    summary+=("$name: built, tests not run here")
    return 0
  fi
  local log="build/$name.ctest.log" rc=0
  (cd "build/$name" && ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log" || rc=1
  summary+=("$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  # The failed checks themselves, so that a cut log still names them.
  while IFS= read -r line; do summary+=("  $line"); done \
    < <(grep -E '^(FAILED|FAIL): |^\[  FAILED  \] [^ ]+\.' "$log" | sort -u | head -n 20)
  # The Wine dialog tests drive windows by timing (a window that has not
  # appeared yet, a key sent too early): when only they failed, they run once
  # more on their own, and the suite passes if that run passes. Their first
  # failures stay in the summary above.
  local failed_list="build/$name/Testing/Temporary/LastTestsFailed.log"
  if [ "$rc" = 1 ] && [ -s "$failed_list" ] && ! grep -qv '^[0-9]*:wine_' "$failed_list"; then
    local again
    again=$(cut -d: -f2 "$failed_list" | tr '\n' ' ')
    echo "=== $name: the failed Wine tests once more: $again"
    if (cd "build/$name" && ctest --output-on-failure --rerun-failed) 2>&1 | tee "$log.again"; then
      summary+=("  passed when run again: $again")
      rc=0
    fi
  fi
  return $rc
}
mkdir -p build
# The 32-bit Windows build first: on a machine that runs no 32-bit code it is
# only compiled, and the suites that do run come after it.
stage win32
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  run_suite win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake || failed+=(win32)
else
  echo "note: this machine executes no 32-bit code: the 32-bit Windows build is compiled, its tests run elsewhere"
  if KIV_BUILD_ONLY=1 run_suite win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake; then
    # The PE32 test programs under real 32-bit Wine in an emulated guest,
    # all in one boot (the guest image is made once per machine).
    echo "=== win32-guest"
    stage win32-guest
    if bash scripts/win32_guest_tests.sh build/win32 2>&1 | tee build/win32-guest.log; then
      summary+=("$(grep -E '^win32-guest: ' build/win32-guest.log | tail -n 1)")
    else
      summary+=("win32-guest: FAILED (logs in build/win32-guest/results)")
      failed+=(win32-guest)
    fi
  else
    failed+=(win32)
  fi
fi
# The native suite also packs and extracts an entry above 4 GiB (about 9 GB
# of disk, skipped when the disk has less).
stage native
KIV_LARGE_FILES=1 run_suite native -DCMAKE_BUILD_TYPE=Release || failed+=(native)
# The product itself, the PE32 module, under real 32-bit Wine in the guest:
# packages made by the native kivpack, installed silently, through the
# dialogs, with a password and with errors (one more boot, about 5 minutes).
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 && [ -f build/win32/kivsfx.exe ] &&
  [ -x build/native/kivpack ]; then
  echo "=== win32-guest-module"
  stage win32-guest-module
  # The failed checks of its last run, as summary lines.
  guest_failed_checks() { grep -E '^FAIL: ' build/win32-guest-module/log 2>/dev/null | head -n 20 | sed 's/^/  /'; }
  rc=0
  bash scripts/win32_guest_module.sh build/win32/kivsfx.exe 2>&1 | tee build/win32-guest-module.log || rc=$?
  first_failures=()
  if [ "$rc" != 0 ] && [ "$rc" != 77 ]; then
    # Its checks drive dialogs by timing in an emulated machine: a failed
    # run is made once more (the first run's files are kept beside it), and
    # its failed checks stay in the summary.
    mapfile -t first_failures < <(guest_failed_checks)
    rm -rf build/win32-guest-module.first
    cp -r build/win32-guest-module build/win32-guest-module.first 2>/dev/null || true
    echo "=== win32-guest-module once more"
    rc=0
    bash scripts/win32_guest_module.sh build/win32/kivsfx.exe 2>&1 | tee -a build/win32-guest-module.log || rc=$?
  fi
  if [ "$rc" = 0 ]; then
    summary+=("win32-guest-module: $(grep -cE '^ok: ' build/win32-guest-module/log) checks passed")
    if [ ${#first_failures[@]} -ne 0 ]; then
      summary+=("${first_failures[@]}" "  passed when run again (first run in build/win32-guest-module.first)")
    fi
  elif [ "$rc" = 77 ]; then
    summary+=("win32-guest-module: skipped (no guest runner)")
  else
    summary+=("win32-guest-module: FAILED (log and screenshots in build/win32-guest-module)")
    mapfile -t -O "${#summary[@]}" summary < <(guest_failed_checks)
    failed+=(win32-guest-module)
  fi
fi
stage asan
run_suite asan -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF || failed+=(asan)
stage linux32
run_suite linux32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake \
  -DKIV_BUILD_BENCH=OFF || failed+=(linux32)
stage win64
run_suite win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake || failed+=(win64)

# The archive engine under libFuzzer for a bounded time (KIV_FUZZ_SECONDS).
stage fuzz
if bash scripts/fuzz.sh "${KIV_FUZZ_SECONDS:-60}"; then
  summary+=("fuzz: no finding in ${KIV_FUZZ_SECONDS:-60}s")
else
  summary+=("fuzz: FAILED (logs and input in build/fuzz)")
  failed+=(fuzz)
fi

# Reads of uninitialised memory, which the fuzz build's sanitizers do not
# see: the regression inputs, the seeds and a sample of the corpus the fuzz
# run grew, replayed under valgrind (a few minutes).
stage memcheck
if bash scripts/memcheck.sh 2>&1 | tee build/memcheck.log; then
  summary+=("$(grep -E '^memcheck: ' build/memcheck.log | tail -n 1)")
else
  summary+=("memcheck: FAILED (logs in build/memcheck)")
  failed+=(memcheck)
fi

# The module's size, the figure the package's download carries on top of the
# archive (the build fails above its limit).
for build in win32 win64; do
  [ -f "build/$build/kivsfx.exe" ] &&
    summary+=("kivsfx.exe ($build): $(stat -c %s "build/$build/kivsfx.exe") bytes")
done
[ -f build/native/kivsfx-linux ] &&
  summary+=("kivsfx-linux: $(stat -c %s build/native/kivsfx-linux) bytes")
stage ""
summary+=("times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g') (all $SECONDS s)")
echo "=== summary"
for line in "${summary[@]}"; do echo "$line"; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
