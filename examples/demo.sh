#!/usr/bin/env bash
# Runs taly's main jobs on a scratch copy of the sample BBS and shows what changed.
#
#   examples/demo.sh            (make demo builds taly first and runs this)
#
# Environment: TALY_BIN names the program (default: the release build),
# DEMO_DIR the scratch directory (default: build/demo). The sample itself is never changed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
taly=$(realpath "${TALY_BIN:-$top/build/release/taly}")
sample=$here/sample-bbs
demo=${DEMO_DIR:-$top/build/demo}

rm -rf "$demo"
mkdir -p "$demo"
demo=$(realpath "$demo")
cp -R "$sample/." "$demo/"
export TALY_DRIVE_C=$demo/c
export TALY_DRIVE_D=$demo/d

show() { sed 's/\r$//'; }

run() {
  echo
  echo "==== taly $*"
  set +e
  (cd "$demo/bbs" && "$taly" "$@" </dev/null 2>&1) | show
  local status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "demo: taly $* ended with exit code $status" >&2
    exit 1
  fi
}

cat <<TEXT
The sample BBS (a scratch copy in $demo):
  AREA.DAT   $(grep -vc '^#' "$sample/bbs/areas.txt") areas, described in examples/sample-bbs/bbs/areas.txt
  drive C:   $TALY_DRIVE_C   (TALY_DRIVE_C)
  drive D:   $TALY_DRIVE_D   (TALY_DRIVE_D)
TEXT

run --check /mBINKLEY.LOG
cat <<'TEXT'

(No problem, so the exit code is 0. The warnings are the sample's odd areas: GAMES lacks
the backslash after its directory, DOCS keeps its counters in [] and has no download
directory on drive C, and MISC names an own list without a drive letter; taly handles each
by its rules. taly-areas dump AREA.DAT shows AREA.DAT as text; taly-areas build writes it
back.)
TEXT
run /w
run /i /f verbose
cat <<'TEXT'

(The DOCS area names its own list C:\MAX\LISTS\DOCS.LST in AREA.DAT. A rewritten list
keeps its name, so the BBS and the /u run below find it where AREA.DAT says; its backup
is DOCS.OLD.)
TEXT
run /u /mBINKLEY.LOG /f verbose
echo
echo "(the same run again: everything up to the new markers is counted already)"
run /u /mBINKLEY.LOG /f verbose
echo
echo "(the most downloaded files, as DOS text for a bulletin: taly --top 5 > TOPDL.BBS)"
run --top 5

echo
echo "==== What changed in the lists"
(cd "$sample" && find c d -type f | sort) | while read -r list; do
  new=$demo/$list
  echo
  echo "---- $list"
  diff -u --label "before" --label "after" <(show <"$sample/$list") <(show <"$new") || true
done

echo
echo "==== TALY.LOG"
show <"$demo/bbs/TALY.LOG"

for log in MAX.LOG BINKLEY.LOG; do
  echo
  echo "==== Lines appended to $log"
  cmp -s "$sample/bbs/$log" "$demo/bbs/$log" && { echo "(none)"; continue; }
  tail -c +"$(($(wc -c <"$sample/bbs/$log") + 1))" "$demo/bbs/$log" | show
done
