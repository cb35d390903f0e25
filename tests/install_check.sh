#!/usr/bin/env bash
# The release build: make install puts the binary and the manual page below DESTDIR and
# PREFIX; the binary has none of the test build's hooks (TALY_FAULTS, TALY_CLOCK); the manual
# page renders without warnings (needs groff); make package builds a .deb that holds both
# (needs dpkg-deb). A missing tool skips its part, and the whole check then ends with exit
# code 77, which ctest shows as skipped, naming the tool.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
skipped=()

make -s -C "$src" install RELEASE_DIR="$work/build" DESTDIR="$work/dest" PREFIX=/usr >/dev/null
taly=$work/dest/usr/bin/taly
[ -x "$taly" ] || { echo "no usr/bin/taly below DESTDIR"; exit 1; }
[ -f "$work/dest/usr/share/man/man1/taly.1" ] || { echo "no manual page below DESTDIR"; exit 1; }
"$taly" --version | grep -q "Vers. 1.029" || { echo "installed taly does not run"; exit 1; }

# No hook of the test build: the variables are not even named in the binary, and a run that
# sets them creates TALY.LOG as usual, dated by the host clock.
for hook in TALY_FAULTS TALY_CLOCK; do
  if grep -q -a "$hook" "$taly"; then echo "the release binary reads $hook"; exit 1; fi
done
mkdir "$work/run"
(cd "$work/run" && TALY_FAULTS='create=EIO,write=EIO' TALY_CLOCK='2001-02-03 04:05:06+250ms' \
  "$taly" /c1 /f >"$work/out" 2>"$work/err") || { echo "taly failed under the hooks"; exit 1; }
[ ! -s "$work/err" ] || { echo "taly under the hooks: $(cat "$work/err")"; exit 1; }
header=$(head -c 30 "$work/run/TALY.LOG")
[ "$header" = "TALY Vers. 1.029 Log  Created " ] || { echo "TALY.LOG: $header"; exit 1; }
if grep -q "03 Feb 04:05" "$work/run/TALY.LOG"; then echo "TALY_CLOCK set the date"; exit 1; fi
(cd "$work/run" && TALY_CLOCK=tomorrow "$taly" /c1 >/dev/null 2>&1) ||
  { echo "a malformed TALY_CLOCK ended a release run"; exit 1; }

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$src/doc/taly.1" 2>&1)
  [ -z "$warnings" ] || { echo "taly.1: $warnings"; exit 1; }
else
  skipped+=("the manual page check needs groff (Debian: apt-get install groff-base)")
fi

if command -v dpkg-deb >/dev/null; then
  make -s -C "$src" package RELEASE_DIR="$work/build" >/dev/null
  deb=$(ls "$work"/build/*.deb)
  contents=$(dpkg-deb -c "$deb")
  grep -q ' ./usr/bin/taly$' <<<"$contents" || { echo "$deb lacks usr/bin/taly"; echo "$contents"; exit 1; }
  grep -q ' ./usr/share/man/man1/taly.1' <<<"$contents" || { echo "$deb lacks the manual page"; exit 1; }
  echo "installed and packaged: $(basename "$deb")"
else
  skipped+=("the package check needs dpkg-deb (Debian: apt-get install dpkg)")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
