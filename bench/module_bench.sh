#!/usr/bin/env bash
# The module beside NSIS (Debian's makensis, used as a black box: only its
# command and the packages it makes are run). Makes a 100 MB payload (text
# from a seeded generator, binaries from /usr/bin in name order), packs it
# with kivpack and the module and with makensis (default zlib, and /SOLID
# lzma), and prints `name value unit peer_value ratio` lines:
#   - sizes: the PE32 module beside an NSIS package with no files, and the
#     packages beside each other;
#   - start-up to a visible dialog (median of 5) and the silent install of
#     the 100 MB (median of 3), both PE32 programs under 32-bit Wine.
# NSIS packages are PE32 only, and this machine runs no 32-bit code, so the
# timed runs happen in the emulated 32-bit guest (../shared/win32-vm): one
# boot for all of them. Times there are under software emulation, the same
# for both sides; the win64 module is also timed here under wine64 (no peer).
#   bench/module_bench.sh [WORKDIR]       (KIV_BENCH_NO_GUEST=1: sizes only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$root/build/module-bench}")
vm=${KIV_VM_RUN:-$root/../shared/win32-vm/run.sh}
mkdir -p "$work"
cd "$root"

command -v makensis >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y nsis >/dev/null

# --- builds: kivpack, the PE32 module (the product), the win64 module ---
build() {  # DIR TARGET [cmake args]
  local dir=$1 target=$2
  shift 2
  [ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j2 --target "$target" >/dev/null
}
build build/native kivpack
build build/w32 kivsfx -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
build build/w64 kivsfx -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
build build/w64 kivpack
kivpack=$root/build/native/kivpack
module32=$root/build/w32/kivsfx.exe
module64=$root/build/w64/kivsfx.exe

# --- the payload: 50 MB of text, then /usr/bin's files up to 100 MB ---
payload=$work/payload
if [ ! -f "$work/.payload-ready" ]; then
  rm -rf "$payload"
  mkdir -p "$payload/text" "$payload/bin"
  python3 bench/text_corpus.py "$payload/text" 50
  total=0
  for f in $(find /usr/bin -maxdepth 1 -type f | LC_ALL=C sort); do
    size=$(stat -c %s "$f")
    [ $((total + size)) -gt $((50 << 20)) ] && continue
    cp "$f" "$payload/bin/"
    total=$((total + size))
  done
  touch "$work/.payload-ready"
fi
payload_mb=$(du -sb "$payload" | awk '{printf "%.1f", $1 / 1e6}')

# --- the packages ---
# Both installers show a window whose name starts "KivBench Setup" (NSIS
# adds its page's name) and install into a folder given on the command line.
printf 'Title=KivBench Setup\r\n' >"$work/script.txt"
make_nsi() {  # NAME COMPRESSOR-LINE WITH-FILES
  {
    echo "Name \"KivBench\""
    echo "OutFile \"$work/$1.exe\""
    echo "$2"
    echo 'InstallDir "$TEMP\KivBench"'
    echo "RequestExecutionLevel user"
    echo "Page directory"
    echo "Page instfiles"
    echo "Section"
    echo 'SetOutPath "$INSTDIR"'
    [ "$3" = yes ] && echo "File /r \"$payload/*\""
    echo "SectionEnd"
  } >"$work/$1.nsi"
  makensis -V1 "$work/$1.nsi" >/dev/null
}
if [ ! -f "$work/.packages-ready" ] || [ "$module32" -nt "$work/.packages-ready" ]; then
  "$kivpack" create "$work/kiv.exe" "$payload/" --module "$module32" -q --script "$work/script.txt"
  "$kivpack" create "$work/kiv-solid.exe" "$payload/" --module "$module32" -q -s \
    --script "$work/script.txt"
  "$kivpack" create "$work/kiv64.exe" "$payload/" --module "$module64" -q --script "$work/script.txt"
  make_nsi nsis "" yes
  make_nsi nsis-lzma "SetCompressor /SOLID lzma" yes
  make_nsi nsis-empty "" no
  make_nsi nsis-lzma-empty "SetCompressor /SOLID lzma" no
  touch "$work/.packages-ready"
fi

. "$root/bench/report_lib.sh"

echo "# payload $payload_mb MB; peer: NSIS $(makensis -VERSION)"
report module_pe32_size "$(kb "$module32")" KB "$(kb "$work/nsis-empty.exe")"
report module_win64_size "$(kb "$module64")" KB "$(kb "$work/nsis-empty.exe")"
report module_pe32_size_vs_lzma_stub "$(kb "$module32")" KB "$(kb "$work/nsis-lzma-empty.exe")"
report package_size "$(mb "$work/kiv.exe")" MB "$(mb "$work/nsis.exe")"
report package_size_solid "$(mb "$work/kiv-solid.exe")" MB "$(mb "$work/nsis-lzma.exe")"

# --- timed runs: one script, run by wine64 here and by 32-bit Wine in the guest ---
cat >"$work/timed_runs.sh" <<'GUEST'
#!/usr/bin/env bash
# timed_runs.sh WORK OUT WINE PACKAGE...: start-up to a visible "KivBench
# Setup..." window (5 runs) and the silent install (3 runs) of every package,
# run from a copy outside WORK; lines "package kind seconds" into OUT.
set -u
work=$1 out=$2 wine=$3
shift 3
run=/tmp/kivbench-run
rm -rf "$run"
mkdir -p "$run"
: >"$out"
# No Mono or Gecko downloads. ieframe too: the module's text viewer then
# finds no browser control and shows its plain rendering at once (with the
# control but no engine it would wait out its time limit, which measures
# Wine, not the module).
export WINEDLLOVERRIDES="mscoree,mshtml,ieframe=;winemenubuilder.exe=d" WINEDEBUG=-all
"$wine" cmd /c exit >/dev/null 2>&1  # Wine's services start once
target_unix=$WINEPREFIX/drive_c/kivbench-target
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
for p in "$@"; do
  cp "$work/$p.exe" "$run/"
  for ((i = 0; i < ${KIV_BENCH_STARTS:-5}; i++)); do
    t0=$(now)
    (cd "$run" && exec "$wine" "$p.exe") >/dev/null 2>&1 &
    job=$!
    id=""
    # At most 90 s (an emulated start can take 20).
    while [ -z "$id" ] && [ "$(since "$t0" | cut -d. -f1)" -lt 90 ]; do
      id=$(xdotool search --onlyvisible --name '^KivBench Setup' 2>/dev/null | head -n 1)
      [ -z "$id" ] && sleep 0.05
    done
    t=$(since "$t0")
    if [ -n "$id" ]; then
      echo "$p startup $t" >>"$out"
    else
      echo "# $p: no window in 90 s; visible: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')" >>"$out"
    fi
    kill "$job" 2>/dev/null
    wait "$job" 2>/dev/null
    sleep 1
  done
  for ((i = 0; i < ${KIV_BENCH_INSTALLS:-3}; i++)); do
    rm -rf "$target_unix"
    case $p in
      nsis*) args=(/S "/D=C:\\kivbench-target") ;;
      *) args=(-s "-dC:\\kivbench-target") ;;
    esac
    t0=$(now)
    (cd "$run" && "$wine" "$p.exe" "${args[@]}") >/dev/null 2>&1
    t=$(since "$t0")
    echo "$p install $t $(du -sb "$target_unix" 2>/dev/null | cut -f1)" >>"$out"
  done
  rm -rf "$target_unix" "$run/$p.exe"
done
GUEST

median() {  # PACKAGE KIND FILE: the median of the package's times
  awk -v p="$1" -v k="$2" '$1 == p && $2 == k { print $3 }' "$3" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Here: the win64 module under wine64 (NSIS's PE32 does not run here).
if command -v xvfb-run >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  export WINEPREFIX=$work/wineprefix64
  [ -f "$WINEPREFIX/.ready" ] || { /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.ready"; }
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/timed_runs.sh" "$work" "$work/times64.txt" \
    /usr/lib/wine/wine64 kiv64 >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  report module_win64_startup_wine64 "$(median kiv64 startup "$work/times64.txt")" s 0
  report module_win64_silent_install_wine64 "$(median kiv64 install "$work/times64.txt")" s 0
fi

# Many small files, under wine64: the module's -s install beside kivpack.exe
# extract of the same package (3 runs each, taken in turn), then Cancel's
# response: Install pressed, Cancel clicked a second later, the time until
# the last file was written (5 runs; the click itself, sent by xdotool, is
# inside that time). The Cancel button's place is the start dialog's in a
# 1024x768 Xvfb screen.
small=$work/small
if [ ! -f "$work/.small-ready" ]; then
  rm -rf "$small"
  python3 - "$small" <<'SMALL'
import os, random, sys
rng = random.Random(21)
words = b"alpha beta gamma delta install setup file module engine window progress cancel".split()
for d in range(100):
    folder = os.path.join(sys.argv[1], "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        size = rng.randint(50, 3000)
        with open(os.path.join(folder, "f%03d.txt" % f), "wb") as out:
            out.write(b" ".join(rng.choice(words) for _ in range(size // 6)))
SMALL
  touch "$work/.small-ready"
fi
"$kivpack" create "$work/kiv64-small.exe" "$small/" --module "$module64" -q --script "$work/script.txt"
cat >"$work/small_runs.sh" <<'SMALLRUNS'
#!/usr/bin/env bash
# small_runs.sh WORK OUT: lines "kind seconds" into OUT.
set -u
work=$1 out=$2
wine=/usr/lib/wine/wine64
export WINEDLLOVERRIDES="mscoree,mshtml,ieframe=;winemenubuilder.exe=d" WINEDEBUG=-all
"$wine" cmd /c exit >/dev/null 2>&1
: >"$out"
cd "$work"
target=$WINEPREFIX/drive_c/kivbench-small
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
for ((i = 0; i < 3; i++)); do
  rm -rf "$target"
  t0=$(now)
  "$wine" kiv64-small.exe -s "-dC:\\kivbench-small" >/dev/null 2>&1
  echo "module $(since "$t0") $(find "$target" -type f | wc -l)" >>"$out"
  rm -rf "$target"
  t0=$(now)
  "$wine" "$work/kivpack.exe" extract kiv64-small.exe -d "C:\\kivbench-small" >/dev/null 2>&1
  echo "kivpack $(since "$t0") $(find "$target" -type f | wc -l)" >>"$out"
done
for ((i = 0; i < 5; i++)); do
  rm -rf "$target"
  "$wine" kiv64-small.exe "-dC:\\kivbench-small" >/dev/null 2>&1 &
  job=$!
  id=""
  for ((w = 0; w < 600 && ${#id} == 0; w++)); do
    id=$(xdotool search --onlyvisible --name '^KivBench Setup' 2>/dev/null | head -n 1)
    [ -z "$id" ] && sleep 0.05
  done
  if [ -n "$id" ]; then
    xdotool key --window "$id" Return
    sleep 1
    # Cancel is clicked (during the extraction Escape reaches the info pane,
    # not the dialog); the run has stopped when no file is written any
    # more: the last one's change time, taken from the click.
    t0=$(now)
    xdotool mousemove --window "$id" 539 347 click 1
    for ((w = 0; w < 200; w++)); do kill -0 "$job" 2>/dev/null || break; sleep 0.05; done
    last=$(find "$target" -type f -printf '%C@\n' 2>/dev/null | sort -g | tail -n 1)
    [ -n "$last" ] && awk -v a="$t0" -v b="$last" 'BEGIN { d = b - a; printf "cancel %.3f\n", (d > 0 ? d : 0) }' >>"$out"
  fi
  # The package ends by itself after a cancel; a bound all the same.
  kill "$job" 2>/dev/null
  wait "$job" 2>/dev/null
done
rm -rf "$target"
SMALLRUNS
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  export WINEPREFIX=$work/wineprefix64
  [ -f "$WINEPREFIX/.ready" ] || { /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.ready"; }
  cp "$root/build/w64/kivpack.exe" "$work/kivpack.exe"
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/small_runs.sh" "$work" "$work/small64.txt" \
    >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  small_median() { awk -v k="$1" '$1 == k { print $2 }' "$work/small64.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  report small_files_10000_install_wine64 "$(small_median module)" s "$(small_median kivpack)"
  report cancel_response_wine64 "$(awk -v v="$(small_median cancel)" 'BEGIN { print v * 1000 }')" ms 100
fi

# The guest: both PE32 sides under 32-bit Wine.
if [ -z "${KIV_BENCH_NO_GUEST:-}" ] && [ -f "$vm" ]; then
  start=$(date +%s)
  bash "$vm" exec "$work" -- bash -c "bash '$work/timed_runs.sh' '$work' '$work/times32.txt' wine kiv nsis kiv-solid nsis-lzma" \
    >"$work/guest.log" 2>&1 || echo "# the guest run failed: see $work/guest.log"
  echo "# guest run (boot, 4 packages): $(($(date +%s) - start)) s"
  t=$work/times32.txt
  report startup_to_dialog "$(median kiv startup "$t")" s "$(median nsis startup "$t")"
  report startup_to_dialog_solid "$(median kiv-solid startup "$t")" s "$(median nsis-lzma startup "$t")"
  report silent_install_100mb "$(median kiv install "$t")" s "$(median nsis install "$t")"
  report silent_install_100mb_solid "$(median kiv-solid install "$t")" s "$(median nsis-lzma install "$t")"
fi
