#!/usr/bin/env bash
# The Linux module beside makeself (Debian's makeself, used as a black box:
# only its command and the packages it makes are run). Two payloads of
# 100 MB each: text from a seeded generator, and programs (ELF files from
# /usr/bin in name order). Each payload is packed by kivpack with
# kivsfx-linux (the default method, and best: solid and file by file) and by
# makeself with gzip, xz and zstd; then every package installs into an empty
# folder with no questions and no setup program (median of 3 runs, page
# cache warm for both sides). Lines `name value unit peer_value ratio`:
#   - module overhead: kivsfx-linux beside a makeself package of an empty
#     folder (its script header and an empty tar);
#   - package sizes, install time (start to installed tree), peak memory
#     (the largest process of the run, as GNU time reports it);
#   - the module's install beside `kivpack extract` of the same package (what
#     the module costs beside the engine), on each payload, and a third
#     payload of many small files in folders (Python's and Perl's libraries).
#   bench/linux_bench.sh [WORKDIR]      (KIV_BENCH_RUNS=N: N timed runs;
#                                       KIV_BENCH_BUILD=DIR: programs built there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$root/build/linux-bench}")
runs=${KIV_BENCH_RUNS:-3}
mkdir -p "$work"
cd "$root"

missing=()
command -v makeself >/dev/null || missing+=(makeself)
[ -x /usr/bin/time ] || missing+=(time)
command -v zstd >/dev/null || missing+=(zstd)
command -v xz >/dev/null || missing+=(xz-utils)
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# KIV_BENCH_BUILD: a build folder that already holds both programs.
build=${KIV_BENCH_BUILD:-}
if [ -z "$build" ]; then
  build=$root/build/native
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target kivpack kivsfx-linux >/dev/null
fi
kivpack=$build/kivpack
module=$build/kivsfx-linux

# --- the payloads ---
if [ ! -f "$work/.payloads-ready" ]; then
  rm -rf "$work/text" "$work/exec" "$work/tree"
  mkdir -p "$work/text" "$work/exec" "$work/tree"
  python3 bench/text_corpus.py "$work/text" 100
  total=0
  while IFS= read -r f; do
    size=$(stat -c %s "$f")
    { [ "$size" -gt $((16 << 20)) ] || [ $((total + size)) -gt $((100 << 20)) ]; } && continue
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    cp "$f" "$work/exec/"
    total=$((total + size))
  done < <(find /usr/bin -maxdepth 1 -type f | LC_ALL=C sort)
  # Many small files in folders: Python's and Perl's libraries as installed
  # here (links left out).
  for d in /usr/lib/python3 /usr/share/perl; do
    [ -d "$d" ] && cp -r "$d" "$work/tree/$(basename "$d")"
  done
  find "$work/tree" -type l -delete
  touch "$work/.payloads-ready"
fi

# --- the packages (made again when the module or kivpack changed) ---
pack_all() {  # CORPUS
  local c=$1
  "$kivpack" create "$work/$c-kiv.run" "$work/$c/" --module "$module" -q
  "$kivpack" create "$work/$c-kiv-best.run" "$work/$c/" --module "$module" -q -m best -s
  "$kivpack" create "$work/$c-kiv-best-files.run" "$work/$c/" --module "$module" -q -m best
  for z in gzip xz zstd; do
    makeself --$z --nox11 --quiet "$work/$c" "$work/$c-makeself-$z.run" "KivBench" true >/dev/null
  done
}
if [ ! -f "$work/.packages-ready" ] || [ "$module" -nt "$work/.packages-ready" ] ||
  [ "$kivpack" -nt "$work/.packages-ready" ]; then
  mkdir -p "$work/empty"
  makeself --gzip --nox11 --quiet "$work/empty" "$work/empty-makeself.run" "KivBench" true >/dev/null
  for c in text exec tree; do pack_all "$c"; done
  touch "$work/.packages-ready"
fi

. "$root/bench/report_lib.sh"

# One install: into an empty folder, no questions, no setup program.
# Prints "seconds peak-KB".
install_once() {  # PACKAGE
  local target=$work/target
  rm -rf "$target"
  local run=("$1")
  case $1 in
    *makeself*) run+=(--quiet --noexec --nox11 --target "$target") ;;
    # The same package through kivpack: the engine without the module.
    *-kivpack-extract) run=("$kivpack" extract "${1%-kivpack-extract}" -d "$target") ;;
    *) run+=(--quiet --noexec --target "$target") ;;
  esac
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "${run[@]}" </dev/null >/dev/null 2>&1 || {
    echo "# $1 failed" >&2
    return 1
  }
  cat "$work/time.txt"
}
# The median of runs installs: "seconds peak-KB" (the peak is the largest
# of the runs).
measure() {  # PACKAGE
  local i
  for ((i = 0; i < runs; i++)); do install_once "$1"; done | sort -g |
    awk '{ t[NR] = $1; if ($2 > m) m = $2 } END { print t[int((NR + 1) / 2)], m }'
}
same_tree() {  # DIR1 DIR2
  diff -r -q "$1" "$2" >/dev/null
}

echo "# peer: $(dpkg-query -W -f='makeself ${Version}' makeself 2>/dev/null); $runs runs each"
report module_overhead "$(kb "$module")" KB "$(kb "$work/empty-makeself.run")"
for c in text exec tree; do
  echo "# $c payload $(du -sb "$work/$c" | awk '{printf "%.1f", $1 / 1e6}') MB, $(find "$work/$c" -type f | wc -l) files"
  for z in gzip xz zstd; do
    report "${c}_package_size_vs_$z" "$(mb "$work/$c-kiv.run")" MB "$(mb "$work/$c-makeself-$z.run")"
  done
  report "${c}_package_size_best_vs_xz" "$(mb "$work/$c-kiv-best.run")" MB "$(mb "$work/$c-makeself-xz.run")"
  declare -A time_of=() peak_of=()
  for p in kiv kiv-best kiv-best-files makeself-gzip makeself-xz makeself-zstd kiv.run-kivpack-extract; do
    case $p in *-kivpack-extract) package=$work/$c-$p ;; *) package=$work/$c-$p.run ;; esac
    read -r t m < <(measure "$package")
    time_of[$p]=$t
    peak_of[$p]=$m
    # Every package must have installed the payload as it is.
    same_tree "$work/$c" "$work/target" || echo "# $c-$p: installed tree differs"
  done
  for z in gzip xz zstd; do
    report "${c}_install_vs_$z" "${time_of[kiv]}" s "${time_of[makeself-$z]}"
  done
  report "${c}_install_best_vs_xz" "${time_of[kiv-best]}" s "${time_of[makeself-xz]}"
  # What the module costs beside the engine alone (the same package, the
  # same files written by kivpack extract).
  report "${c}_install_vs_kivpack_extract" "${time_of[kiv]}" s "${time_of[kiv.run-kivpack-extract]}"
  # best packed file by file (no solid stream) beside best solid.
  report "${c}_package_size_best_files_vs_solid" "$(mb "$work/$c-kiv-best-files.run")" MB "$(mb "$work/$c-kiv-best.run")"
  report "${c}_install_best_files_vs_solid" "${time_of[kiv-best-files]}" s "${time_of[kiv-best]}"
  for z in gzip xz zstd; do
    report "${c}_peak_memory_vs_$z" "$(awk -v k="${peak_of[kiv]}" 'BEGIN { print k / 1024 }')" MB \
      "$(awk -v k="${peak_of[makeself-$z]}" 'BEGIN { print k / 1024 }')"
  done
  report "${c}_peak_memory_best_vs_xz" "$(awk -v k="${peak_of[kiv-best]}" 'BEGIN { print k / 1024 }')" MB \
    "$(awk -v k="${peak_of[makeself-xz]}" 'BEGIN { print k / 1024 }')"
  unset time_of peak_of
done
rm -rf "$work/target"
