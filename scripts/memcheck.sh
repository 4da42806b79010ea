#!/usr/bin/env bash
# The memory check: the fuzz targets replayed under valgrind's memcheck,
# which sees what the sanitizers of the fuzz build (scripts/fuzz.sh) cannot:
# a branch, an address or a system call that depends on memory never
# written, and what the targets hand to fuzz/memory_check.h's RequireDefined
# (the comment, the security descriptors, the names and the console's output
# that the engine hands out).
#
# Why valgrind and not MemorySanitizer: MemorySanitizer needs every
# instruction that writes memory instrumented, the C++ library included. The
# targets use libstdc++ (std::filesystem, std::string), which is not
# instrumented here: its writes would look uninitialised and the check would
# report false faults unless an instrumented C++ library were built and
# kept too. Valgrind runs the ordinary machine code of every library and
# needs nothing but the package; its price is speed (some 30 times slower),
# so this replays a bounded set of inputs instead of fuzzing:
#  - every regression input (fuzz/regressions/<target>/) and the seed
#    corpora made by fuzz/make_seeds.cpp (script_fuzz: fuzz/seeds/script_fuzz;
#    install_fuzz: make_seeds' third folder),
#    always;
#  - a random sample of the corpora that scripts/fuzz.sh grew in build/fuzz,
#    where they exist: [sample] inputs per target (default 60), and no input
#    begun after KIV_MEMCHECK_SECONDS (default 180) per target.
#
# The targets are built plain (no libFuzzer, no sanitizers, -O2 -g) in
# build/memcheck with a replay main (fuzz/replay_main.cpp) that takes all
# inputs of a target in one process, under
#   valgrind --error-exitcode=1 --track-origins=yes
# Any error of memcheck (an uninitialised value, an invalid read or write, a
# bad free) fails the check, and the input after which it showed is named;
# so does a target's own finding (it aborts). Leaks are not looked for: a
# fatal stop abandons what its run held, and the fuzz build checks leaks.
#
# usage: scripts/memcheck.sh [sample]
set -euo pipefail
sample=${1:-60}
seconds=${KIV_MEMCHECK_SECONDS:-180}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

build=build/memcheck
mkdir -p "$build"
echo "=== memcheck: build ($build)"
if ! cmake -S . -B "$build" -DKIV_FUZZ_REPLAY=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"
  exit 1
fi
if ! cmake --build "$build" -j2 --target archive_fuzz lz_fuzz script_fuzz install_fuzz make_seeds >"$build.build.log" 2>&1; then
  grep -E -A5 'error|Error' "$build.build.log" | head -n 80
  exit 1
fi

# The seeds afresh, so that they are exactly what make_seeds writes now.
rm -rf "$build/seeds" "$build/seeds-lz" "$build/seeds-install"
mkdir -p "$build/seeds" "$build/seeds-lz" "$build/seeds-install"
"$build/make_seeds" "$build/seeds" "$build/seeds-lz" "$build/seeds-install" >/dev/null

started=$SECONDS
replayed=0
failed=0
# Replays the given inputs (files or folders) through a target under
# memcheck, logging to the file given; on a finding shows the first reports
# and the inputs they came after.
replay() {  # target, log, replay options and inputs...
  local target=$1 log=$2 rc=0
  shift 2
  valgrind --error-exitcode=1 --track-origins=yes --leak-check=no --num-callers=30 \
    "$build/$target" "$@" >"$log" 2>&1 &
  local pid=$!
  wait "$pid" || rc=$?
  # A scratch folder that an aborted run left behind (named after its pid).
  rm -rf "/dev/shm/kivfuzz-$pid" "${TMPDIR:-/tmp}/kivfuzz-$pid" \
    "/dev/shm/kivinstall-$pid" "${TMPDIR:-/tmp}/kivinstall-$pid"
  local count
  count=$(grep -oE '^replay: [0-9]+ input' "$log" | grep -oE '[0-9]+' || echo 0)
  replayed=$((replayed + count))
  if [ "$rc" -ne 0 ]; then
    grep -v '^replay: errors after' "$log" | head -n 80
    grep -E '^replay: errors after' "$log" | head -n 20 || true
    echo "memcheck: $target fails (exit code $rc; log: $log)"
    failed=$((failed + 1))
    return 1
  fi
  grep -E '^replay: ' "$log" | tail -n 1
}

corpus_of() {  # target
  case $1 in
    archive_fuzz) echo build/fuzz/corpus ;;
    lz_fuzz) echo build/fuzz/corpus-lz ;;
    script_fuzz) echo build/fuzz/corpus-script ;;
    install_fuzz) echo build/fuzz/corpus-install ;;
  esac
}
seeds_of() {  # target
  case $1 in
    archive_fuzz) echo "$build/seeds" ;;
    lz_fuzz) echo "$build/seeds-lz" ;;
    script_fuzz) echo fuzz/seeds/script_fuzz ;;
    install_fuzz) echo "$build/seeds-install" ;;
  esac
}

for target in archive_fuzz lz_fuzz script_fuzz install_fuzz; do
  fixed=()
  [ -d "fuzz/regressions/$target" ] && fixed+=("fuzz/regressions/$target")
  fixed+=("$(seeds_of "$target")")
  echo "=== memcheck: $target over its regression inputs and seeds"
  replay "$target" "$build/$target-fixed.log" "${fixed[@]}" || true

  corpus=$(corpus_of "$target")
  if [ -d "$corpus" ] && [ "$sample" -gt 0 ]; then
    picked=()
    while IFS= read -r f; do picked+=("$f"); done \
      < <(find "$corpus" -type f | shuf -n "$sample")
    if [ ${#picked[@]} -gt 0 ]; then
      echo "=== memcheck: $target over ${#picked[@]} input(s) of $corpus (at most ${seconds}s)"
      replay "$target" "$build/$target-sample.log" -max_total_time="$seconds" "${picked[@]}" || true
    fi
  fi
done

elapsed=$((SECONDS - started))
if [ "$failed" -ne 0 ]; then
  echo "memcheck: FAILED after $replayed input(s) in ${elapsed}s (logs in $build)"
  exit 1
fi
echo "memcheck: no error in $replayed input(s) under valgrind (${elapsed}s)"
