#!/usr/bin/env bash
# The manual page renders without warnings; make install puts the binary and the page below
# DESTDIR and PREFIX; make package builds a .deb that holds both.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

warnings=$(groff -man -ww -z "$src/doc/taly.1" 2>&1)
[ -z "$warnings" ] || { echo "taly.1: $warnings"; exit 1; }

make -s -C "$src" install RELEASE_DIR="$work/build" DESTDIR="$work/dest" PREFIX=/usr >/dev/null
[ -x "$work/dest/usr/bin/taly" ] || { echo "no usr/bin/taly below DESTDIR"; exit 1; }
[ -f "$work/dest/usr/share/man/man1/taly.1" ] || { echo "no manual page below DESTDIR"; exit 1; }
"$work/dest/usr/bin/taly" --version | grep -q "Vers. 1.029" || { echo "installed taly does not run"; exit 1; }

make -s -C "$src" package RELEASE_DIR="$work/build" >/dev/null
deb=$(ls "$work"/build/*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/taly$' <<<"$contents" || { echo "$deb lacks usr/bin/taly"; echo "$contents"; exit 1; }
grep -q ' ./usr/share/man/man1/taly.1' <<<"$contents" || { echo "$deb lacks the manual page"; exit 1; }
echo "installed and packaged: $(basename "$deb")"
