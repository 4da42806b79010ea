#!/bin/bash
# Runs inside the emulated Debian guest, started by scripts/win32_guest_tests.sh through
# the guest's `exec`: usage win32_guest_run.sh RUN_DIR (the shared run folder).
#
# RUN_DIR/bin holds the PE32 programs, RUN_DIR/plan one line per test program:
#   PROGRAM TIMEOUT_SECONDS GTEST_FILTER   ("-" for no filter)
# Every program is copied to the guest's own disk and run from there (a large PE32 started
# from the shared 9p folder can fault before main). For each program results/ receives
# NAME.rc (exit status; 124 or 137 when its time bound ran out), NAME.seconds and NAME.log.
# results/times has the guest's uptime at the start and the end, and the Wine set-up time.
set -u
share=$1
res=$share/results
work=/root/run
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

mkdir -p "$res" "$work"
echo "guest-start $(now)" >>"$res/times"
cp "$share"/bin/*.exe "$work/" || { echo "cannot copy the programs to $work"; exit 1; }
cd "$work" || exit 1

# A crashed program must end at once with a failure status. On an unhandled exception Wine
# starts the debugger named under AeDebug (winedbg when none is named), and winedbg's crash
# dialog waits under Xvfb for a click that never comes: the program would hang until its
# time bound. Without the dialog winedbg prints a backtrace, but under load the program
# then sometimes ended with status 0 (winedbg's exit taking it down). So AeDebug names a
# program that does not exist: Wine cannot start it and ends the process with the
# exception code (status 5 for an access violation), after one line with the faulting
# address in the log. Auto=1: no "debug it?" question either. A 32-bit process reads the
# 32-bit view (Wow6432Node), so both views are set; one regedit import, as every Wine start
# costs seconds under emulation. (For a backtrace: the guest's shell, winedbg.)
t=$(now)
cat >"$work/crash.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="no-debugger-here.exe %ld %ld"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="no-debugger-here.exe %ld %ld"
EOF
# No pipe from a Wine call here: the first one of a boot starts Wine's services, which
# keep its output open, so a reader of a pipe would wait for ever.
wine regedit /S crash.reg >/dev/null 2>&1
setup_rc=$?
echo "wine-setup $(since "$t") $setup_rc" >>"$res/times"

# Self-test of the harness: a program that writes through a null pointer, and one that
# calls abort(), must both end promptly with a non-zero status.
for how in null abort; do
  t=$(now)
  timeout -k 5 60 wine "$work/crash_probe.exe" "$how" >"$res/crash-$how.log" 2>&1
  echo "$?" >"$res/crash-$how.rc"
  since "$t" >"$res/crash-$how.seconds"
  echo "crash probe ($how): exit $(cat "$res/crash-$how.rc") in $(cat "$res/crash-$how.seconds") s"
done

while read -r prog tmo filter; do
  [ -n "$prog" ] || continue
  name=${prog%.exe}
  args=()
  [ "$filter" = - ] || args+=("--gtest_filter=$filter")
  t=$(now)
  # timeout signals its whole process group, so Wine's children go with the program.
  timeout -k 10 "$tmo" wine "$work/$prog" "${args[@]}" </dev/null >"$res/$name.log" 2>&1
  rc=$?
  since "$t" >"$res/$name.seconds"
  echo "$rc" >"$res/$name.rc"
  sed -i 's/\r$//' "$res/$name.log"
  echo "$prog: exit $rc in $(cat "$res/$name.seconds") s"
done <"$share/plan"

echo "guest-end $(now)" >>"$res/times"
wineserver -k >/dev/null 2>&1
exit 0
