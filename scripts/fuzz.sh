#!/usr/bin/env bash
# Fuzzes the archive reading and extraction engine: builds the libFuzzer
# targets with clang in build/fuzz, writes the seed corpora (made by our own
# writer) into build/fuzz/corpus and build/fuzz/corpus-lz, replays every input
# kept in fuzz/regressions/<target>/ and then fuzzes for the given number of
# seconds (default 60): half to archive_fuzz (whole archives through the
# extraction runs), three tenths to lz_fuzz (the method-29 decoder alone:
# LZ and PPM blocks, filter records and filter programs, and encoder-decoder
# round trips), one tenth to script_fuzz (the package's script through every
# pass of the self-extractor's shell; its seeds are fuzz/seeds/script_fuzz),
# one tenth to install_fuzz (a whole install of a package by the Linux
# module's console front end: nothing written outside the destination; its
# seeds come from make_seeds too).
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
if ! cmake --build "$build" -j2 --target archive_fuzz lz_fuzz script_fuzz install_fuzz make_seeds >"$build.build.log" 2>&1; then
  grep -E -A5 'error|Error' "$build.build.log" | head -n 80
  exit 1
fi

# New inputs found by earlier runs stay in the corpus beside the seeds.
mkdir -p "$build/corpus" "$build/corpus-lz" "$build/corpus-script" "$build/corpus-install"
"$build/make_seeds" "$build/corpus" "$build/corpus-lz" "$build/corpus-install"
cp fuzz/seeds/script_fuzz/* "$build/corpus-script/"

artifacts=$(cd "$build" && pwd)/
# Runs a fuzz target with the given arguments and removes its scratch
# folder, which a crash leaves behind (named after the process id).
run_fuzzer() {  # target, arguments...
  local target=$1 rc=0
  shift
  "$artifacts$target" -artifact_prefix="$artifacts" -rss_limit_mb=2048 -timeout=10 "$@" &
  local pid=$!
  wait "$pid" || rc=$?
  rm -rf "/dev/shm/kivfuzz-$pid" "${TMPDIR:-/tmp}/kivfuzz-$pid" \
    "/dev/shm/kivinstall-$pid" "${TMPDIR:-/tmp}/kivinstall-$pid"
  return $rc
}

for target in archive_fuzz lz_fuzz script_fuzz install_fuzz; do
  regressions=()
  if [ -d "fuzz/regressions/$target" ]; then
    while IFS= read -r f; do regressions+=("$f"); done \
      < <(find "fuzz/regressions/$target" -type f | sort)
  fi
  [ ${#regressions[@]} -gt 0 ] || continue
  echo "=== fuzz: replaying ${#regressions[@]} regression input(s) of $target"
  if ! run_fuzzer "$target" "${regressions[@]}" >"$build/regressions-$target.log" 2>&1; then
    tail -n 60 "$build/regressions-$target.log"
    echo "fuzz: a regression input fails again (log: $build/regressions-$target.log)"
    exit 1
  fi
done

fuzz_for() {  # target, seconds, corpus
  local target=$1 time=$2 corpus=$3 log="$build/fuzz-$1.log"
  echo "=== fuzz: $target ${time}s over $corpus"
  if ! run_fuzzer "$target" -max_total_time="$time" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    grep -E -A40 '==ERROR|_fuzz:|ALARM|out-of-memory|Test unit written' "$log" | head -n 80
    echo "fuzz: finding (log: $log; input in $build)"
    return 1
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done )' "$log" | tail -n 2
}
script_seconds=$((seconds / 10))
[ "$script_seconds" -gt 0 ] || script_seconds=1
lz_seconds=$((seconds * 3 / 10))
[ "$lz_seconds" -gt 0 ] || lz_seconds=1
install_seconds=$((seconds / 10))
[ "$install_seconds" -gt 0 ] || install_seconds=1
archive_seconds=$((seconds - lz_seconds - script_seconds - install_seconds))
[ "$archive_seconds" -gt 0 ] || archive_seconds=1
fuzz_for archive_fuzz "$archive_seconds" "$build/corpus"
fuzz_for lz_fuzz "$lz_seconds" "$build/corpus-lz"
fuzz_for script_fuzz "$script_seconds" "$build/corpus-script"
fuzz_for install_fuzz "$install_seconds" "$build/corpus-install"
echo "fuzz: no finding in ${seconds}s"
