#!/usr/bin/env bash
# hangstat -KMAX on the example board, with the first BBS log failing to open
# once (EIO, as a flaky disk or network share gives): the scan skips the log
# as if it were missing, the pass saves statistics without its calls, and
# the deletion at the end, whose own open succeeds, removes the log. The
# calls in it are counted nowhere. Exit 1 while that happens.
# Usage: hangstat-deletes-uncounted-log.sh [build dir, default build-rel]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build-rel}" && pwd)
example=$(cd "$(dirname "$0")/../../example" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/clean" "$dir/board"
cp -r "$example/." "$dir/clean/"
cp -r "$example/." "$dir/board/"
(cd "$dir/clean" && PATH="$build/bin:$PATH" "$build/bin/hangstat" -KMAX >/dev/null 2>&1)
cd "$dir/board"
# Open 3 is the scan's test of LOGS\MAX0601.LOG (after HANGSTAT.CFG).
PATH="$build/bin:$PATH" PLATFORM_FAULTS=open:3:EIO "$build/testbin/hangstat" -KMAX >/dev/null 2>&1
if [[ ! -e LOGS/MAX0601.LOG ]] && ! cmp -s HANGSTAT.DAT "$dir/clean/HANGSTAT.DAT"; then
  echo "HANGSTAT.DAT now:"; tr -d '\r' <HANGSTAT.DAT
  echo "FAULT: LOGS/MAX0601.LOG was deleted, but its calls were never counted"
  exit 1
fi
echo ok
