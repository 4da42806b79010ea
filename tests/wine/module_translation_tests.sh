#!/usr/bin/env bash
# Translations written as text files (samples/translations: German, and
# Hebrew, which reads from right to left) made into packages by kivpack
# create --translation, shown by the module under 64-bit Wine: the dialog
# titles and a message box title read back from the X server, the layout
# mirrored for Hebrew, the German size line. Wine shows ANSI texts in its
# process's code page, which follows the locale: the Hebrew runs get a
# he_IL.UTF-8 locale of their own (localedef into WORKDIR, nothing of the
# system changed) so that their code page is 1255, the Hebrew file's.
#   module_translation_tests.sh MODULE WORKDIR
# The start dialogs are saved in WORKDIR/shots as translated-de.png and
# translated-he.png (the documentation's pictures).
source "$(dirname "$0")/module_lib.sh"

# xdotool's complaint about the focus under a bare X server says nothing.
exec 2> >(grep -v --line-buffered '^XGetInputFocus returned' >&2)

shots=$work/shots
rm -rf "$shots"
mkdir -p "$shots"
samples=$root/samples/translations

# The Hebrew locale for Wine, made once per work folder.
locales=$work/locale
if [ ! -d "$locales/he_IL.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i he_IL -f UTF-8 "$locales/he_IL.UTF-8" 2>/dev/null || rm -rf "$locales/he_IL.UTF-8"
fi
# in_hebrew COMMAND...: the command with the Hebrew locale.
in_hebrew() { LOCPATH=$locales LANG=he_IL.UTF-8 LC_ALL=he_IL.UTF-8 "$@"; }

package plain --method store
package de --method store --translation "$samples/de.txt"
package he --method store --translation "$samples/he.txt"

english_title='Ombrel self-extracting archive'
german_title='Selbstentpackendes Ombrel-Archiv'
hebrew_title='ארכיון Ombrel בחילוץ עצמי'

# 1. The start dialog of each package: its title as the X server has it,
#    its size and a picture.
declare -A title width height
for kind in plain de he; do
  runner=""
  [ "$kind" = he ] && runner=in_hebrew
  $runner start 90 "$work/runs/$kind" "$pkg/$kind.exe"
  dialog=$(wait_window 'Ombrel' 40)
  if [ -n "$dialog" ]; then
    xdotool windowactivate "$dialog" 2>/dev/null
    title[$kind]=$(xdotool getwindowname "$dialog" 2>/dev/null)
    width[$kind]=$(width_of "$dialog")
    height[$kind]=$(height_of "$dialog")
    window_shot "$dialog" "start-$kind"
    press "$dialog" Escape
  fi
  finish
done
[ -f "$shots/start-de.png" ] && cp "$shots/start-de.png" "$shots/translated-de.png"
[ -f "$shots/start-he.png" ] && cp "$shots/start-he.png" "$shots/translated-he.png"

check "the English package keeps the English title" [ "${title[plain]:-}" = "$english_title" ]
check "German: the start dialog's title is the file's ($german_title)" \
  [ "${title[de]:-}" = "$german_title" ]
if [ -d "$locales/he_IL.UTF-8" ]; then
  check "Hebrew: the title in code page 1255 comes back as the file's text" \
    [ "${title[he]:-}" = "$hebrew_title" ]
else
  echo "skipped: no he_IL locale could be made (localedef, package locales): the Hebrew title"
fi

# The German file's size line (110*100): the start dialog is wider, not higher.
w=${width[plain]:-0} h=${height[plain]:-0}
if [ "$w" -gt 0 ] && [ "$((${width[de]:-0} * 100))" -ge "$((w * 107))" ] &&
  [ "$((${height[de]:-0} * 100))" -le "$((h * 102))" ]; then
  pass "German: the size line widens the start dialog"
else
  fail "German size: ${width[de]:-?}x${height[de]:-?} against ${w}x${h}"
fi

# The Hebrew file's direction line mirrors the dialog: the side bitmap, the
# only colourful part, moves from the left quarter to the right one.
if [ "$w" -gt 0 ] && [ -f "$shots/start-he.png" ] && [ -f "$shots/start-plain.png" ]; then
  if shares=$(mirrored "$shots/start-plain.png" "$w" "$shots/start-he.png" "${width[he]:-$w}" "$h"); then
    pass "Hebrew: the start dialog is laid out from right to left"
  else
    fail "Hebrew layout: $shares"
  fi
else
  fail "Hebrew layout: the start dialogs were not shown"
fi

# 2. A message: a damaged German package ends with the summary box, whose
#    title is message 126 ("Error": "Fehler"), and exit code 3.
at=$(python3 - "$pkg/de.exe" "$src/tree/sub folder/b.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
print(data.find(open(sys.argv[2], "rb").read()[:64]))
PY
)
if [ "${at:--1}" -ge 0 ]; then
  python3 - "$pkg/de.exe" "$pkg/de-damaged.exe" "$((at + 30000))" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = int(sys.argv[3])
for i in range(at, at + 16):
    data[i] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
  dest=$work/runs/de-error
  rm -rf "$dest"
  start 90 "$work/runs/e" "$pkg/de-damaged.exe" "-d$(winpath "$dest")"
  dialog=$(wait_window "^$german_title\$" 40)
  press "$dialog" Return
  summary=$(wait_window '^Fehler$' 40)
  if [ -n "$summary" ]; then
    window_shot "$summary" error-box-de
    press "$summary" Return
    sleep 1
    press "$dialog" Return
  fi
  finish
  if [ -n "$summary" ] && [ "$rc" = 3 ]; then
    pass "German: the summary box's title is message 126's translation, exit code 3"
  else
    fail "German error run: box '${summary}', exit $rc"
  fi
else
  fail "the stored data of b.bin was not found in the German package"
fi

finish_tests
