#!/usr/bin/env bash
# Fuzzes the archive reading and extraction engine: builds the libFuzzer
# target with clang in build/fuzz, writes the seed corpus (made by our own
# writer) into build/fuzz/corpus, replays every input kept in fuzz/regressions
# and then fuzzes for the given number of seconds (default 60).
# Exits non-zero on any finding; the input that shows it is left in
# build/fuzz (crash-*, leak-*, timeout-*, oom-*).
#
# usage: scripts/fuzz.sh [seconds]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

build=build/fuzz
mkdir -p "$build"
echo "=== fuzz: build ($build)"
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -DKIV_FUZZ=ON -DKIV_BUILD_TESTS=OFF \
  -DKIV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"
  exit 1
fi
if ! cmake --build "$build" -j2 --target archive_fuzz make_seeds >"$build.build.log" 2>&1; then
  grep -E -A5 'error|Error' "$build.build.log" | head -n 80
  exit 1
fi

# New inputs found by earlier runs stay in the corpus beside the seeds.
mkdir -p "$build/corpus"
"$build/make_seeds" "$build/corpus"

fuzzer=$(cd "$build" && pwd)/archive_fuzz
artifacts=$(cd "$build" && pwd)/
# Runs the fuzzer with the given arguments and removes its scratch folder,
# which a crash leaves behind (the fuzzer names it after its process id).
run_fuzzer() {
  local rc=0
  "$fuzzer" -artifact_prefix="$artifacts" -rss_limit_mb=2048 -timeout=10 "$@" &
  local pid=$!
  wait "$pid" || rc=$?
  rm -rf "/dev/shm/kivfuzz-$pid" "${TMPDIR:-/tmp}/kivfuzz-$pid"
  return $rc
}

regressions=()
if [ -d fuzz/regressions ]; then
  while IFS= read -r f; do regressions+=("$f"); done \
    < <(find fuzz/regressions -type f ! -name '*.md' | sort)
fi
if [ ${#regressions[@]} -gt 0 ]; then
  echo "=== fuzz: replaying ${#regressions[@]} regression input(s)"
  if ! run_fuzzer "${regressions[@]}" >"$build/regressions.log" 2>&1; then
    tail -n 60 "$build/regressions.log"
    echo "fuzz: a regression input fails again (log: $build/regressions.log)"
    exit 1
  fi
fi

echo "=== fuzz: ${seconds}s over $build/corpus"
if ! run_fuzzer -max_total_time="$seconds" -print_final_stats=1 "$build/corpus" \
  >"$build/fuzz.log" 2>&1; then
  grep -E -A40 '==ERROR|^archive_fuzz:|ALARM|out-of-memory|Test unit written' "$build/fuzz.log" \
    | head -n 80
  echo "fuzz: finding (log: $build/fuzz.log; input in $build)"
  exit 1
fi
grep -E '^(#[0-9]+[[:space:]]+DONE|Done )' "$build/fuzz.log" | tail -n 2
echo "fuzz: no finding in ${seconds}s"
