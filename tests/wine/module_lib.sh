# Shared by the module's Wine test scripts (sourced, never run alone):
#   SCRIPT MODULE WORKDIR [SCREENSHOT]
# Sets up one X server (xvfb-run; none with KIV_WINE_NO_DISPLAY) and a
# private Wine prefix in WORKDIR, finds kivpack ($KIVPACK, else
# build/native/kivpack of this tree, built when missing) and gives the steps
# every case uses: start a package, wait for a window, press a key in it,
# take a screenshot, wait for the exit code. Exit 77 (skipped) without wine64
# or Xvfb. Every run is bounded by a timeout, which ends only what it
# started; the prefix's server is stopped at the end.
set -u
module=$(realpath "$1")
work=$(realpath -m "$2")
shot=${3:-$work/start-dialog.png}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# KIV_WINE and KIV_WINE_SERVER name another Wine (the 32-bit one of the
# emulated guest, for the PE32 module); KIV_WINE_PREFIX an existing prefix.
wine=${KIV_WINE:-/usr/lib/wine/wine64}
server=${KIV_WINE_SERVER:-/usr/lib/wine/wineserver64}
command -v "$server" >/dev/null || server=/usr/lib/wine/wineserver

# KIV_WINE_NO_DISPLAY=1: no X server at all (the unattended runs must need
# none); DISPLAY is taken away from Wine.
no_display=${KIV_WINE_NO_DISPLAY:-}
if [ -n "$no_display" ]; then
  unset DISPLAY WAYLAND_DISPLAY
  if ! command -v "$wine" >/dev/null; then
    echo "skipped: wine64 is missing" >&2
    exit 77
  fi
elif ! command -v "$wine" >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "skipped: wine64 or Xvfb is missing" >&2
  exit 77
fi
# One X server for the whole run: the dialog cases drive it with xdotool.
if [ -z "${KIV_WINE_DISPLAY_READY:-}" ] && [ -z "$no_display" ]; then
  command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing" >&2; exit 77; }
  export KIV_WINE_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

kivpack=${KIVPACK:-$root/build/native/kivpack}
if [ ! -x "$kivpack" ]; then
  echo "building kivpack (build/native)"
  cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$root/build/native" -j2 --target kivpack >/dev/null || exit 1
fi

export WINEPREFIX=${KIV_WINE_PREFIX:-$work/wineprefix} WINESERVER=$server WINEDEBUG=-all
# No Mono or Gecko downloads, and no menu entries in the user's home for the
# shortcuts the packages make. No browser control either (ieframe): Wine has
# no engine for it here, so the text viewer would wait out its 10 s for a
# document at every start; without the control it shows the plain rendering
# at once (module_viewer_tests.sh runs both ways).
export WINEDLLOVERRIDES="mscoree,mshtml,ieframe=;winemenubuilder.exe=d"
mkdir -p "$work"
if [ -z "${KIV_WINE_PREFIX:-}" ] && [ ! -f "$WINEPREFIX/.kiv-ready" ]; then
  timeout -k 5 300 "$wine" wineboot -i >/dev/null 2>&1
  "$server" -w
  touch "$WINEPREFIX/.kiv-ready"
fi
trap '"$server" -k 2>/dev/null' EXIT
# One server for the whole run, started before the first case: a first Wine
# start loads the prefix and its services, which on a slow machine (the
# emulated guest) took longer than a case's time limit.
"$server" -p
timeout -k 5 300 "$wine" cmd /c exit >/dev/null 2>&1
# Time limits are for a machine of this kind; KIV_WINE_TIME_FACTOR stretches
# them on a slower one.
slow=${KIV_WINE_TIME_FACTOR:-1}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# check "WHAT" CONDITION...: passes when the command CONDITION succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# The script's last line: the count and the exit status.
finish_tests() {
  echo "$failures failure(s)"
  [ "$failures" = 0 ]
}

# A Linux path as Wine's drive Z: sees it.
winpath() { printf 'Z:%s' "$(echo "$1" | tr / '\\')"; }

# run SECONDS FOLDER PACKAGE ARGS...: runs the package with FOLDER as the
# current folder and waits for it; sets rc.
run() {
  local seconds=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  (cd "$folder" && timeout -k 5 "$((seconds * slow))" "$wine" "$@" >/dev/null 2>&1)
  rc=$?
}

# start SECONDS FOLDER PACKAGE ARGS...: the same in the background (the
# dialog cases); finish waits for it and sets rc.
start() {
  local seconds=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  (cd "$folder" && timeout -k 5 "$((seconds * slow))" "$wine" "$@" >/dev/null 2>&1) &
  job=$!
}
finish() {
  wait "$job"
  rc=$?
}

# wait_window NAME SECONDS: the id of the first visible window whose name
# matches (empty when none appears in time).
wait_window() {
  local id="" i
  for ((i = 0; i < $2 * 4 * slow; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && break
    sleep 0.25
  done
  # What there was instead, for the log.
  [ -n "$id" ] || echo "no window '$1' in $2 s; visible: $(xdotool search --onlyvisible --name . \
    getwindowname %@ 2>/dev/null | tr '\n' '|')" >&2
  echo "$id"
}

# press WINDOW KEY...: activates the window and sends the keys to it.
press() {
  local window=$1
  shift
  [ -n "$window" ] || return 1
  xdotool windowactivate "$window" 2>/dev/null
  sleep 0.5
  xdotool key --window "$window" "$@"
}

# screenshot FILE: the whole screen, after the window had time to paint.
screenshot() {
  sleep 0.5
  import -window root "$1" 2>/dev/null
}

# width_of WINDOW: the window's width in pixels.
width_of() {
  xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'
}

# height_of WINDOW: the window's height in pixels.
height_of() {
  xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p'
}

# window_shot WINDOW NAME: the window alone, after it had time to paint, as
# $shots/NAME.png.
window_shot() {
  [ -n "$1" ] || return 0
  sleep 0.5
  import -window "$1" "$shots/$2.png" 2>/dev/null
}

# colour_share PICTURE X Y W H: how colourful (mean saturation, 0-100) the
# region is; the side bitmap is colourful, the rest of a dialog grey.
colour_share() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace HSL -channel G -separate \
    -format '%[fx:int(100*mean)]' info: 2>/dev/null
}

# mirrored PLAIN WIDTH MIRRORED MIRRORED_WIDTH HEIGHT: the side bitmap, the
# only colourful part of the start dialog, is in the left quarter of the
# picture PLAIN and in the right quarter of MIRRORED; prints the four
# colour shares (left/right of each) for a failure's message.
mirrored() {
  local q=$(($2 / 4)) qm=$(($4 / 4)) a b c d
  a=$(colour_share "$1" 0 0 "$q" "$5")
  b=$(colour_share "$1" $(($2 - q)) 0 "$q" "$5")
  c=$(colour_share "$3" 0 0 "$qm" "$5")
  d=$(colour_share "$3" $(($4 - qm)) 0 "$qm" "$5")
  echo "colour left/right $a/$b (left to right), $c/$d (right to left)"
  [ "${a:-0}" -gt "${b:-0}" ] && [ "${d:-0}" -gt "${c:-0}" ]
}

# same_tree A B: the two trees hold the same files and contents.
same_tree() { diff -r "$1" "$2" >/dev/null; }

# make_tree DIR: the tree every package carries: text, an empty file, a
# binary, a folder with spaces in its name, an empty folder.
make_tree() {
  rm -rf "$1"
  mkdir -p "$1/sub folder" "$1/empty dir"
  printf 'hello\r\nworld\r\n' >"$1/a.txt"
  : >"$1/zero.txt"
  head -c 70000 /dev/urandom >"$1/sub folder/b.bin"
  local i
  for i in $(seq 1 200); do echo "line $i of a compressible text"; done >"$1/sub folder/c.txt"
}

# package NAME ARGS...: $pkg/NAME.exe made from $src/tree with the module and
# ARGS (kivpack create's options).
package() {
  local name=$1
  shift
  "$kivpack" create "$pkg/$name.exe" "$src/tree" --module "$module" -q "$@" ||
    fail "kivpack ($name)"
}

src=$work/src
pkg=$work/pkg
rm -rf "$work/runs"
mkdir -p "$src" "$pkg"
make_tree "$src/tree"
