#!/usr/bin/env bash
# The emulator CMake puts before every command of the Windows tests when they
# are cross-built on Linux (CMAKE_CROSSCOMPILING_EMULATOR): runs a Windows
# program under Wine in a prefix of the build's own, never ~/.wine, on an X
# display of its own (Xvfb) inside Wine's virtual desktop, where a message box
# waits until the test presses its OK (without a display it returns at once).
#
#   wine_run.sh ROOT --up        make the prefix under ROOT if need be, start
#                                Xvfb and a wineserver kept up between runs
#   wine_run.sh ROOT --down      end what --up started
#   wine_run.sh ROOT PROGRAM [ARGUMENT...]
#
# A run between --up and --down shares what --up started (ctest's fixtures
# do that for a whole test run: a wineserver started once saves a second a
# test); a run without brings up its own and ends it. Listing the tests needs
# no display.
set -euo pipefail

root=$1
shift
mkdir -p "$root/home"
root=$(cd "$root" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# HOME too: Wine links the prefix user's folders to those of HOME.
export WINEPREFIX=$root/prefix HOME=$root/home WINEDEBUG=-all LANG=C.UTF-8
# No prompts to install Gecko or Mono.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# What the prefix is given, recorded in its ready mark: a prefix made before
# a line was added here gets what it lacks.
given="virtual desktop 1024x768; no debugger"

# The prefix, made once; every program runs inside the virtual desktop.
prepare() {
  [ "$(cat "$root/prefix-ready" 2>/dev/null)" = "$given" ] && return 0
  [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i </dev/null >"$root/wineboot.log" 2>&1 9>&-
  reg() { "$wine" reg add "$@" /f </dev/null >/dev/null 2>&1 9>&-; }
  reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
  reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768
  # No debugger for a program that crashes: Wine's default starts winedbg,
  # which can hang and hold every later test in the prefix. With no debugger
  # named and Auto set, the program ends at once, as on Windows with error
  # reporting off.
  reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d ""
  reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1
  "$wineserver" -w
  echo "$given" >"$root/prefix-ready"
}

xvfb=(Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp)

# Whether the Xvfb that --up recorded still runs (that one, not another
# that took its process id).
display_up() {
  [ -f "$root/xvfb.pid" ] && [ -f "$root/display" ] || return 1
  local pid
  pid=$(cat "$root/xvfb.pid")
  [ -r "/proc/$pid/cmdline" ] && [ "$(tr '\0' ' ' <"/proc/$pid/cmdline")" = "${xvfb[*]} " ]
}

up() {
  prepare
  display_up && return 0
  "$wineserver" -k 2>/dev/null || true  # one left by a listing, without the display
  "$wineserver" -w
  rm -f "$root/display" "$root/xvfb.pid"
  # Xvfb writes its display number once it takes clients. Nothing of it or
  # of Wine may hold the caller's output open (ctest waits for that to
  # close), nor the lock.
  setsid "${xvfb[@]}" 3>"$root/display.new" </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$root/xvfb.pid"
  for _ in $(seq 400); do
    grep -q '^[0-9]' "$root/display.new" 2>/dev/null && break
    sleep 0.05
  done
  grep -q '^[0-9]' "$root/display.new" || { echo "wine_run.sh: Xvfb did not start" >&2; exit 1; }
  mv "$root/display.new" "$root/display"
  export DISPLAY=:$(cat "$root/display")
  "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-
  # The desktop and Wine's services, started here with no output to hold.
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
}

down() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  if display_up; then kill "$(cat "$root/xvfb.pid")"; fi
  rm -f "$root/display" "$root/xvfb.pid"
}

case ${1:-} in
--up)
  exec 9>"$root/lock" && flock 9
  up
  exit 0
  ;;
--down)
  exec 9>"$root/lock" && flock 9
  down
  exit 0
  ;;
esac

own=""
exec 9>"$root/lock"
flock 9
if [ "${2:-}" = --gtest_list_tests ]; then
  prepare
elif ! display_up; then
  up
  own=yes
fi
flock -u 9
[ -f "$root/display" ] && export DISPLAY=:$(cat "$root/display")

# Wine's own processes may outlive the program: they get files, not the
# caller's output, which is copied once the program has ended.
out=$(mktemp "$root/out.XXXXXX")
err=$(mktemp "$root/err.XXXXXX")
# Ended from outside (ctest's time limit ends this script and its children,
# but what the program started through Wine is no child of it), this run
# takes every process of the prefix with it, so that nothing it left hangs
# the tests after it. A watcher outside our process tree waits for the lock
# this script alone holds; the run's mark still there then means it never
# came to its end here.
mark=$(mktemp "$root/running.XXXXXX")
exec 8>"$mark.lock"
flock 8
display=${DISPLAY:-}
setsid -f sh -c '
  flock "$1.lock" true
  rm -f "$1.lock"
  [ -e "$1" ] || exit 0
  rm -f "$1"
  "$0" -k
  "$0" -w
  if [ -n "$2" ]; then DISPLAY=$2 "$0" -p; fi
' "$wineserver" "$mark" "$display" </dev/null >/dev/null 2>&1 8>&- 9>&-
status=0
"$wine" "$@" </dev/null >"$out" 2>"$err" 8>&- 9>&- || status=$?
rm -f "$mark"
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
if [ -n "$own" ]; then
  flock 9
  down
fi
exit $status
