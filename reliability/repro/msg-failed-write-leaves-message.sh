#!/usr/bin/env bash
# A *.MSG post whose write fails after the stored header (here the control
# lines hit a full disk) prints "ERROR: in writing message." yet leaves a
# new message file of 190 bytes or more: readers list a damaged message the
# poster said it did not write. Exit 1 while that happens.
# Usage: msg-failed-write-leaves-message.sh [build dir, default build-rel]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build-rel}" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir area
printf 'Hello\r\n' >body.txt
out=$(PLATFORM_FAULTS=write:2:ENOSPC "$build/testbin/quiller" -Darea -S1:234/5 -R1:234/6 \
  -Cbody.txt 2>/dev/null || true)
listed=$("$build/bin/reltool" list --msg area | grep -c -v '^count ' || true)
echo "quiller said: $(echo "$out" | tr -d '\a')"
echo "files: $(cd area && for f in *; do echo -n "$f ($(stat -c %s "$f") bytes) "; done)"
if [[ $out == *ERROR* && $listed -gt 0 ]]; then
  echo "FAULT: the area gained a message the poster reported as not written"
  exit 1
fi
echo ok
