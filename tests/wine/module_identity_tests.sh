#!/usr/bin/env bash
# A package with the author's identity: kivpack create --icon, --version-info
# and --execution-level rebuild the resource section of the package's copy of
# the module (the relocations move behind it). The package must show the new
# resources to a PE reader, still find its archive, install, sign with
# osslsigncode and install signed, and show its icon in the dialog's title
# bar (screenshot). With requireAdministrator the installing process holds
# an elevated token from the start: the destination check's relaunch (-el)
# is not taken.
#   module_identity_tests.sh MODULE WORKDIR [SCREENSHOT]
# (set-up and steps in module_lib.sh).
source "$(dirname "$0")/module_lib.sh"
# A name of its own: the guest gathers every script's screenshots in one folder.
[ -n "${3:-}" ] || shot=$work/own-icon.png

# le16 / le32 VALUE: little-endian bytes on standard output.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# make_icon FILE: an .ico of 16x16 and 32x32 32-bit images, four quadrants
# (red, green above; blue, yellow below): unlike any icon Wine draws.
make_icon() {
  local sizes=(16 32) offset=$((6 + 16 * 2)) n row half
  {
    le16 0; le16 1; le16 2
    for n in "${sizes[@]}"; do
      local bytes=$((40 + n * n * 4 + n * 4))
      printf "\\x$(printf %02x "$n")\\x$(printf %02x "$n")\\x00\\x00"
      le16 1; le16 32; le32 "$bytes"; le32 "$offset"
      offset=$((offset + bytes))
    done
    for n in "${sizes[@]}"; do
      le32 40; le32 "$n"; le32 $((2 * n)); le16 1; le16 32; le32 0; le32 $((n * n * 4))
      le32 0; le32 0; le32 0; le32 0
      half=$((n / 2))
      # Rows bottom up, pixels as blue, green, red, alpha.
      row=$(for ((i = 0; i < half; i++)); do printf '\\xff\\x00\\x00\\xff'; done
            for ((i = 0; i < half; i++)); do printf '\\x00\\xff\\xff\\xff'; done)
      for ((y = 0; y < half; y++)); do printf "$row"; done
      row=$(for ((i = 0; i < half; i++)); do printf '\\x00\\x00\\xff\\xff'; done
            for ((i = 0; i < half; i++)); do printf '\\x00\\xff\\x00\\xff'; done)
      for ((y = 0; y < half; y++)); do printf "$row"; done
      head -c $((n * 4)) /dev/zero  # the AND mask: all drawn
    done
  } >"$1"
}
make_icon "$src/own.ico"
cat >"$src/version.txt" <<'EOF'
# the package's version resource
CompanyName=Ombrel Test, Inc.
FileDescription=Kiv identity test setup
FileVersion=3.1.4.15
ProductName=Kiv Identity
ProductVersion=3.1
LegalCopyright=(c) 2026 Ombrel, all rights reserved
OriginalFilename=identity.exe
EOF
printf 'Title=Kiv identity test\r\nText=A package with its own icon\r\n' >"$src/title.txt"

package plain --script "$src/title.txt"
package identity --script "$src/title.txt" --icon "$src/own.ico" --version-info "@$src/version.txt" \
  --execution-level requireAdministrator
package inline --script "$src/title.txt" \
  --version-info 'CompanyName=Ombrel\, Inc.,FileVersion=2.0,ProductName=Inline'

# 1. A PE reader sees the new resources: objdump's dump of the resource
#    tree as TYPE/NAME lines in hex (3: images, 0xe: icon groups, 0x10:
#    version, 0x18: manifest).
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v i686-w64-mingw32-objdump || true)
resources() {
  "$objdump" -p "$1" | sed -n '/Resource Directory section/,$p' | awk '
    /^[0-9a-f]+   Entry: ID:/ { type = substr($4, 1, length($4) - 1) }
    /^[0-9a-f]+     Entry: ID:/ { print type "/" substr($4, 1, length($4) - 1) }
    /^[0-9a-f]+     Entry: name:/ { print type "/name" }'
}
if [ -n "$objdump" ]; then
  resources "$pkg/identity.exe" >"$work/identity.resources"
  resources "$pkg/plain.exe" >"$work/plain.resources"
  check "the dump shows icon group 100, a version resource and the manifest" \
    bash -c "grep -qx 0x00000e/0x000064 '$work/identity.resources' &&
             grep -qx 0x000010/0x000001 '$work/identity.resources' &&
             grep -qx 0x000018/0x000001 '$work/identity.resources'"
  check "the icon group's two images, and the module's other resources kept" \
    bash -c "[ \$(grep -c '^0x000003/' '$work/identity.resources') = 2 ] &&
             diff <(grep -v '^0x000003/\|^0x000010/' '$work/identity.resources') \\
               <(grep -v '^0x000003/' '$work/plain.resources')"
  check "the plain package has no version resource" bash -c "! grep -q '^0x000010/' '$work/plain.resources'"
  check "the dump's relocations directory names the moved .reloc" \
    bash -c "'$objdump' -p '$pkg/identity.exe' | grep -q 'Base Relocation Directory \\[.reloc\\]'"
else
  echo "note: no objdump for PE files: the dump is not checked"
fi
# The resource bytes themselves: the version strings in UTF-16, the
# manifest's level, the icon's pixels.
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
holds_utf16() { LC_ALL=C grep -qaP "$(utf16 "$2" | od -An -tx1 | tr -s ' \n' ' ' | sed 's/ $//; s/ /\\x/g')" "$1"; }
check "version strings in the package" holds_utf16 "$pkg/identity.exe" "Kiv identity test setup"
check "a comma given as \\, in --version-info" holds_utf16 "$pkg/inline.exe" "Ombrel, Inc."
check "the manifest asks for requireAdministrator" \
  bash -c "grep -qa 'requestedExecutionLevel level=\"requireAdministrator\"' '$pkg/identity.exe'"
check "the plain package asks for asInvoker" bash -c "grep -qa 'level=\"asInvoker\"' '$pkg/plain.exe'"
# The 32x32 image (after the 16x16 one) byte for byte.
if command -v python3 >/dev/null; then
  check "the icon's 32x32 image is in the package" python3 -c '
import sys
ico, exe = (open(f, "rb").read() for f in sys.argv[1:3])
sys.exit(0 if ico[6 + 32 + 1128:] in exe else 1)' "$src/own.ico" "$pkg/identity.exe"
fi

# 2. The packages install silently and compare equal: the archive is found
#    behind the rebuilt module.
for name in identity inline; do
  dest="$work/runs/$name"
  run 120 "$work/runs" "$pkg/$name.exe" -s "-d$(winpath "$dest")"
  if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
    pass "$name: installs silently (exit 0, same tree)"
  else
    fail "$name: exit $rc, tree $(same_tree "$src/tree" "$dest/tree" && echo same || echo differs)"
  fi
done

# 3. Signed with a throwaway key, the package still installs.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kiv identity test" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
  rm -f "$pkg/signed.exe"
  if osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Kiv Identity" \
    -in "$pkg/identity.exe" -out "$pkg/signed.exe" >"$work/sign.log" 2>&1; then
    pass "osslsigncode signs the package"
    check "osslsigncode verifies the signature against its certificate" \
      bash -c "osslsigncode verify -CAfile '$work/cert.pem' -in '$pkg/signed.exe' >'$work/verify.log' 2>&1"
    dest="$work/runs/signed"
    run 120 "$work/runs" "$pkg/signed.exe" -s "-d$(winpath "$dest")"
    if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
      pass "the signed package installs silently"
    else
      fail "signed package: exit $rc"
    fi
  else
    fail "osslsigncode sign: $(tail -n 3 "$work/sign.log")"
  fi
else
  echo "note: no osslsigncode or openssl: signing is not checked"
fi

# 4. requireAdministrator: the process is elevated from its start. A small
#    program, the package's Setup, writes whether its token (inherited from
#    the module) is elevated; and the installing copy was not relaunched.
cc=$(command -v x86_64-w64-mingw32-gcc || true)
if [ -n "$cc" ] && file "$module" | grep -q 'x86-64'; then
  cat >"$work/elevated.c" <<'EOF'
#include <windows.h>
#include <stdio.h>
int main(void) {
  HANDLE token;
  TOKEN_ELEVATION elevation = {0};
  DWORD size = 0;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  FILE* out = fopen("elevated.txt", "w");
  fprintf(out, "%d %s\n", (int)elevation.TokenIsElevated, getenv("sfxcmd") ? getenv("sfxcmd") : "");
  fclose(out);
  return 0;
}
EOF
  mkdir -p "$src/probe"
  "$cc" -O1 -o "$src/probe/elevated.exe" "$work/elevated.c" || fail "building the token probe"
  printf 'Title=Kiv identity test\r\nSetup=elevated.exe\r\n' >"$src/setup.txt"
  for level in asInvoker requireAdministrator; do
    "$kivpack" create "$pkg/level-$level.exe" "$src/probe/" --module "$module" -q \
      --script "$src/setup.txt" --execution-level "$level" || fail "kivpack ($level)"
    dest="$work/runs/level-$level"
    run 120 "$work/runs" "$pkg/level-$level.exe" -s2 "-d$(winpath "$dest")"
    for ((i = 0; i < 40; i++)); do
      [ -s "$dest/elevated.txt" ] && break
      sleep 0.25
    done
    read -r elevated line <"$dest/elevated.txt" 2>/dev/null || elevated=missing
    eval "elevated_$level=\$elevated"
    case "$line" in *" -el "*) relaunched=yes ;; *) relaunched=no ;; esac
    echo "$level: exit $rc, elevated token: $elevated, relaunched: $relaunched"
    [ "$relaunched" = no ] || fail "$level: the installing copy was a relaunch"
  done
  # Wine gives a process started from the Unix side a full administrator
  # token whatever its manifest says, so asInvoker is no contrast here: the
  # check is that the elevated start needs no relaunch.
  if [ "$elevated_requireAdministrator" = 1 ]; then
    pass "requireAdministrator: the installing copy is elevated from its start, not relaunched"
  else
    fail "requireAdministrator: elevated token '$elevated_requireAdministrator'"
  fi
else
  echo "note: no x86_64 mingw compiler or not the 64-bit module: the token is not checked"
fi

# 5. The start dialog with the author's icon in its title bar. With no
#    window manager under Xvfb, Wine draws the frames itself only for
#    windows it does not hand to one (Managed=N).
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
start 60 "$work/runs" "$pkg/identity.exe" "-d$(winpath "$work/runs/dialog")"
dialog=$(wait_window '^Kiv identity test$' 40)
if [ -n "$dialog" ]; then
  sleep 1
  import -window root "$shot" 2>/dev/null
  # The icon's red and green quadrants in the window's top strip: Wine's
  # own title bar and icon hold no pure red or green.
  eval "$(xdotool getwindowgeometry --shell "$dialog" 2>/dev/null)"
  strip=$(convert "$shot" -crop "220x80+$((X > 10 ? X - 10 : 0))+$((Y > 40 ? Y - 40 : 0))" +repage -format %c histogram:info:- 2>/dev/null)
  if grep -qi '#FF0000' <<<"$strip" && grep -qi '#00FF00' <<<"$strip"; then
    pass "the title bar shows the package's icon (screenshot $shot)"
  else
    fail "no red and green icon pixels at the window's top left (screenshot $shot)"
  fi
  press "$dialog" Escape
fi
[ -n "$dialog" ] || fail "no start dialog"
finish
"$wine" reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1

# 6. A file that is not an icon is refused before anything is written.
printf 'not an icon' >"$src/bad.ico"
"$kivpack" create "$pkg/bad.exe" "$src/tree" --module "$module" -q --icon "$src/bad.ico" 2>"$work/bad.log"
code=$?
if [ "$code" = 2 ] && grep -q 'bad.ico is not an icon file' "$work/bad.log" && [ ! -e "$pkg/bad.exe" ]; then
  pass "a bad icon file is refused (exit 2, named, no output)"
else
  fail "bad icon: exit $code, $(cat "$work/bad.log")"
fi

finish_tests
