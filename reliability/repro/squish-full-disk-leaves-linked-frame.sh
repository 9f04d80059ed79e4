#!/usr/bin/env bash
# A Squish post into a base holding one message, with the disk full from
# the 8th write on: the poster prints "ERROR: in writing message.", but the
# old last frame now links on to the new frame while the base header still
# counts one message. A reader stepping with NUMBER_NEXT meets a second
# message, and a later deletion of message 1 would splice the stray frame
# into the chain for good. Exit 1 while that happens.
# Usage: squish-full-disk-leaves-linked-frame.sh [build dir, default build-rel]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build-rel}" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf 'REL one\r\nHello\r\n' >body.txt
"$build/bin/reltool" create base
"$build/bin/quiller" -\$ -Dbase -S1:234/5 -Cbody.txt >/dev/null 2>&1
out=$(PLATFORM_FAULTS=write:8:ENOSPC:always "$build/testbin/quiller" -\$ -Dbase -S1:234/5 \
  -Cbody.txt 2>/dev/null || true)
mkdir look && cp base.sqd base.sqi look/
listing=$("$build/bin/reltool" list --squish look/base || true)
echo "quiller said: $(echo "$out" | tr -d '\a')"
echo "$listing" | grep -e '^count' -e '^problem' || true
echo "check: $("$build/bin/reltool" check base | tr '\n' ' ')"
if [[ $out == *ERROR* && $listing == *problem:* ]]; then
  echo "FAULT: the failed post left the base's chain and header disagreeing"
  exit 1
fi
echo ok
