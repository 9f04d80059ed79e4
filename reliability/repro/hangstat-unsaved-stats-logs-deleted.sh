#!/usr/bin/env bash
# hangstat -KMAX on the example board with HANGSTAT.DAT read-only for the
# user running it (run as nobody when started as root, since root may write
# anyway): the pass cannot save the statistics and says nothing, then
# deletes the BBS logs, so the day's calls are lost for good. Exit 1 while
# that happens.
# Usage: hangstat-unsaved-stats-logs-deleted.sh [build dir, default build-rel]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build-rel}" && pwd)
example=$(cd "$(dirname "$0")/../../example" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp -r "$example/." "$dir/"
chmod -R a+rwX "$dir"
chmod 444 "$dir/HANGSTAT.DAT"
cd "$dir"
before=$(md5sum <HANGSTAT.DAT)
as=()
[[ $(id -u) -eq 0 ]] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
out=$(PATH="$build/bin:$PATH" "${as[@]}" "$build/bin/hangstat" -KMAX 2>&1 || true)
if [[ $(md5sum <HANGSTAT.DAT) == "$before" && ! -e LOGS/MAX0601.LOG ]]; then
  echo "hangstat said (last lines):"; echo "$out" | tail -n 3
  echo "FAULT: HANGSTAT.DAT was not saved, yet the BBS logs were deleted"
  exit 1
fi
echo ok
