#!/usr/bin/env bash
# Builds the updater and runs it on a sample install folder under build/demo:
# dorn.exe is missing (restored from its backup copy) and brelwick has a staged
# update (rotated into place); the Documents folder is build/demo/home/Documents.
source "$(dirname "$0")/tools/common.sh"
build_host >/dev/null

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/install" "$demo/home/Documents/tolvimera"
demo=$(cd "$demo" && pwd)
cp build/host/updater "$demo/install/updater"

# Each sample program records which version started, and where.
program() {
  printf '#!/bin/sh\n# %s\necho "%s started in $(pwd)" >> %s/started.txt\n' "$1" "$1" "$demo" \
    >"$demo/install/$2"
  chmod 755 "$demo/install/$2"
}
program "brelwick 1.0" brelwick.exe.old
program "brelwick 2.0" brelwick.exe
program "brelwick 3.0" "brelwick.exe~"
program "dorn 1.0" dorn.exe.old
printf '[ui]\r\nlang=zh-CN\r\n\r\n[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n' \
  >"$demo/home/Documents/tolvimera/user.ini"

show() {
  echo "== $1"
  echo "-- install folder"
  (cd "$demo/install" && for f in *; do
    case "$f" in updater) what="the updater" ;; *) what=$(sed -n '2s/^# //p' "$f") ;; esac
    printf '  %-18s %s\n' "$f" "$what"
  done)
  echo "-- user.ini"
  sed 's/\r$//; s/^/  /' "$demo/home/Documents/tolvimera/user.ini"
}

show "before"
echo
echo "== updater brelwick"
status=0
(cd "$demo/install" && HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" ./updater brelwick 2>&1) || status=$?
echo "exit status $status"
# The updater does not wait for the program it starts: give it a few seconds to show.
for _ in $(seq 100); do
  [ -s "$demo/started.txt" ] && break
  sleep 0.1
done
echo
show "after"
echo "-- started"
if [ -s "$demo/started.txt" ]; then sed 's/^/  /' "$demo/started.txt"; else echo "  nothing"; fi
