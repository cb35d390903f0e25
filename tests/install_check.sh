#!/usr/bin/env bash
# The release build: make install puts the binaries (taly, taly-areas) and their manual pages
# below DESTDIR and PREFIX; taly has none of the test build's hooks (TALY_FAULTS, TALY_CLOCK);
# the manual pages render without warnings (needs groff); make package builds a .deb that
# holds them all (needs dpkg-deb). A missing tool skips its part, and the whole check then ends with exit
# code 77, which ctest shows as skipped, naming the tool.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
skipped=()

make -s -C "$src" install RELEASE_DIR="$work/build" DESTDIR="$work/dest" PREFIX=/usr >/dev/null
taly=$work/dest/usr/bin/taly
for program in taly taly-areas; do
  [ -x "$work/dest/usr/bin/$program" ] || { echo "no usr/bin/$program below DESTDIR"; exit 1; }
  [ -f "$work/dest/usr/share/man/man1/$program.1" ] || { echo "no manual page $program.1 below DESTDIR"; exit 1; }
done
"$taly" --version | grep -q "Vers. 1.029" || { echo "installed taly does not run"; exit 1; }
"$work/dest/usr/bin/taly-areas" --version | grep -q "Vers. 1.029" ||
  { echo "installed taly-areas does not run"; exit 1; }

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
  for page in taly.1 taly-areas.1; do
    warnings=$(groff -man -ww -z "$src/doc/$page" 2>&1)
    [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  done
else
  skipped+=("the manual page check needs groff (Debian: apt-get install groff-base)")
fi

if command -v dpkg-deb >/dev/null; then
  make -s -C "$src" package RELEASE_DIR="$work/build" >/dev/null
  deb=$(ls "$work"/build/*.deb)
  contents=$(dpkg-deb -c "$deb")
  for program in taly taly-areas; do
    grep -q " ./usr/bin/$program\$" <<<"$contents" || { echo "$deb lacks usr/bin/$program"; echo "$contents"; exit 1; }
    grep -q " ./usr/share/man/man1/$program.1" <<<"$contents" || { echo "$deb lacks $program.1"; exit 1; }
  done
  echo "installed and packaged: $(basename "$deb")"
else
  skipped+=("the package check needs dpkg-deb (Debian: apt-get install dpkg)")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
