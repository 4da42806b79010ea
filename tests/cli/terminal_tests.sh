#!/usr/bin/env bash
# kivpack on a terminal: a pseudo-terminal made by script(1), what is typed
# on it written to its input, what kivpack shows read back from its screen.
# On Windows (under Wine) the terminal is Wine's console, so this drives the
# console modes, the control handler and WriteConsoleW.
#
# usage: terminal_tests.sh WORK_FOLDER KIVPACK_COMMAND...
#   (the command may start with an emulator: wine-run.sh 64 kivpack.exe)
#
# Cases: a password typed twice without echo; Ctrl-C at the password
# question; Ctrl-C while create writes (nothing left behind); Ctrl-C at the
# next-volume question while a file is half written (it is removed); names
# beyond the code page shown on the terminal.
set -u
work=$1
shift
kivpack=("$@")
command -v script >/dev/null || { echo "skipped: script(1) (util-linux) is missing"; exit 77; }
"${kivpack[@]}" --help >/dev/null 2>&1
rc=$?
[ "$rc" = 77 ] && { echo "skipped: kivpack cannot run here"; exit 77; }
[ "$rc" = 0 ] || { echo "FAILED: kivpack --help ends with $rc"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# The screen as text: without escape sequences, carriage returns and blanks
# (Wine's console moves the cursor over blanks instead of writing them).
screen() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][A-Z0-9]//g' "$log" | tr -d ' \r\n'; }
shows() { screen | grep -qF -- "$(printf '%s' "$1" | tr -d ' ')"; }

# start NAME ARGS...: kivpack with ARGS on a terminal of its own; fd 3 types
# on it, its screen goes to NAME.screen.
start() {
  log=$work/$1.screen
  shift
  rm -f "$work/input.fifo"
  mkfifo "$work/input.fifo"
  local command
  # script(1) runs the command through $SHELL: bash, as printf %q quotes
  # for bash, and exec, so that no shell stays between the terminal and
  # kivpack (a shell that sees the Ctrl-C too may report 130 itself).
  command="exec $(printf '%q ' "${kivpack[@]}" "$@")"
  SHELL=$BASH timeout 600 script -qefc "$command" /dev/null <"$work/input.fifo" >"$log" 2>&1 &
  pid=$!
  exec 3>"$work/input.fifo"
}
# until_shown TEXT: waits (at most 5 minutes) for TEXT on the screen.
until_shown() {
  local i
  for ((i = 0; i < 1500; i++)); do
    shows "$1" && return 0
    kill -0 "$pid" 2>/dev/null || { shows "$1"; return; }
    sleep 0.2
  done
  return 1
}
# until_exists FILE: waits (at most 5 minutes) for FILE.
until_exists() {
  local i
  for ((i = 0; i < 1500; i++)); do
    [ -e "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
type_text() { printf '%s' "$1" >&3; }
# finish: the exit code of the run.
finish() {
  wait "$pid"
  local code=$?
  exec 3>&-
  rm -f "$work/input.fifo"
  return $code
}

mkdir -p src
head -c 20000 /dev/urandom >src/a.bin
printf 'plain text\n' >src/b.txt

# A password typed twice without echo makes an archive that opens with it.
secret=typed-S3cret
start password create pw.kiv src -q --password
if until_shown "Password:"; then
  type_text "$secret"$'\r'
  until_shown "Repeat password:" && type_text "$secret"$'\r'
fi
finish
rc=$?
if [ "$rc" != 0 ]; then
  fail "typed password: create ends with $rc"; cat "$log"
elif screen | grep -qF "$secret"; then
  fail "typed password: the password shows on the screen"
elif ! "${kivpack[@]}" test pw.kiv --password "$secret" >/dev/null 2>&1; then
  fail "typed password: the archive does not test OK with it"
elif "${kivpack[@]}" test pw.kiv --password other >/dev/null 2>&1; then
  fail "typed password: the archive tests OK with another password"
else
  ok "typed password"
fi

# Ctrl-C at the password question: exit 255, no archive.
start password-break create pw2.kiv src -q --password
until_shown "Password:" && type_text $'\003'
finish
rc=$?
if [ "$rc" != 255 ]; then
  fail "Ctrl-C at the password: exit $rc, not 255"; cat "$log"
elif compgen -G 'pw2.kiv*' >/dev/null; then
  fail "Ctrl-C at the password: left $(echo pw2.kiv*)"
else
  ok "Ctrl-C at the password question"
fi

# Ctrl-C while create writes: exit 255, and neither the archive nor its
# temporary file stays. The context model takes its time over random data.
mkdir -p big
head -c 16000000 /dev/urandom >big/random.bin
start create-break create big.kiv big --method ppm
if until_exists big.kiv.kivtmp; then
  sleep 1
  type_text $'\003'
fi
finish
rc=$?
left=$(ls -A | grep -v -e '^big$' -e '^src$' -e '^pw.kiv$' -e '\.screen$')
if [ "$rc" != 255 ]; then
  fail "Ctrl-C during create: exit $rc, not 255"; screen | tail -c 400; echo
elif [ -n "$left" ]; then
  fail "Ctrl-C during create: left $left"
elif ! shows "cancelled; nothing was written"; then
  fail "Ctrl-C during create: no word of the cancel"; screen | tail -c 400; echo
else
  ok "Ctrl-C during create leaves nothing"
fi

# Ctrl-C at the question for a missing volume, with the file split over the
# volumes half written: exit 255, and the half-written file is removed.
mkdir -p split
head -c 300000 /dev/urandom >split/part.bin
"${kivpack[@]}" create set.kiv split/ -q --method store --volume-size 100k >/dev/null 2>&1
last=$(ls set.part*.kiv 2>/dev/null | sort -V | tail -n 1)
if [ -z "$last" ] || [ "$last" = set.part1.kiv ]; then
  fail "volumes: create made no set of volumes"
else
  rm -f "$last"
  start volume-break extract set.part1.kiv -d out
  half=no
  if until_shown "give its path"; then
    [ -e out/part.bin ] && half=yes
    type_text $'\003'
  fi
  finish
  rc=$?
  if [ "$half" != yes ]; then
    fail "Ctrl-C at the volume question: no half-written file when asked (exit $rc)"; screen | tail -c 400; echo
  elif [ "$rc" != 255 ]; then
    fail "Ctrl-C at the volume question: exit $rc, not 255"; screen | tail -c 400; echo
  elif [ -e out/part.bin ]; then
    fail "Ctrl-C at the volume question: the half-written file stays"
  else
    ok "Ctrl-C at the volume question removes the half-written file"
  fi
fi

# Names beyond the code page as the terminal shows them.
# Names are shown with '/' on POSIX hosts, with the archive's '\' on Windows.
separator=/
case "${kivpack[*]}" in *.exe*) separator='\' ;; esac
mkdir -p names/東京
printf 'x' >names/Αθήνα.txt
printf 'y' >names/東京/データ.txt
"${kivpack[@]}" create names.kiv names/ -q >/dev/null 2>&1
start names list names.kiv
finish
rc=$?
if [ "$rc" != 0 ]; then
  fail "names on the terminal: list ends with $rc"
elif ! shows "Αθήνα.txt" || ! shows "東京${separator}データ.txt"; then
  fail "names on the terminal: not shown as they are"; screen; echo
else
  ok "names beyond the code page on the terminal"
fi

if [ "$failures" != 0 ]; then
  echo "$failures terminal case(s) FAILED"
  exit 1
fi
echo "all terminal cases passed"
