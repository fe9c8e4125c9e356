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
#   wine_run.sh ROOT --ended MARK   a run's own watcher (below)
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
wine_loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Every Wine process starts with its memory laid out the same each run.
# Debian's Wine loader has no preloader to hold the addresses a Windows
# process must have: with the kernel's randomization its heap may start
# anywhere in the gigabyte above the loader, now and then just below the
# shared data every Windows process maps at 0x7ffe0000, and that process
# fails to start ("failed to map the shared user data", seen once in a run
# of the test command).
wine() { setarch "$(uname -m)" -R "$wine_loader" "$@"; }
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
  [ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i </dev/null >"$root/wineboot.log" 2>&1 9>&-
  reg() { wine reg add "$@" /f </dev/null >/dev/null 2>&1 9>&-; }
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
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
}

# Ends every process of the prefix and starts its wineserver again, kept up
# on the display --up started (if it runs).
restart() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  if display_up; then
    DISPLAY=:$(cat "$root/display") "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-
  fi
}

# A run ended from outside leaves its mark (below), whose lock no run holds
# any more (a run holds its own alone, a watcher only shares it): its
# watcher ends the prefix's processes. Where the watcher has not had its
# turn yet, that is done here, before this run starts, so that the watcher
# never ends this run's program. Called with the prefix's lock held, as the
# watchers do their work.
sweep() {
  local mark
  for mark in "$root"/running.*; do
    case ${mark##*/} in running.*.*) continue ;; esac  # its lock or output
    if [ -e "$mark" ] && flock -n -s "$mark.lock" true; then
      rm -f "$mark" "$mark".*
      restart
    fi
  done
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
--ended)
  # A run's watcher (below): once the run has let go of its mark's lock, the
  # mark still there means it never came to its end itself.
  mark=$2
  flock -s "$mark.lock" true
  exec 9>"$root/lock" && flock 9
  if [ -e "$mark" ]; then restart; fi
  rm -f "$mark" "$mark".*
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
sweep
if [ "${2:-}" = --gtest_list_tests ]; then
  prepare
elif ! display_up; then
  up
  own=yes
fi
[ -f "$root/display" ] && export DISPLAY=:$(cat "$root/display")

# Ended from outside (ctest's time limit ends this script and its children,
# but what the program started through Wine is no child of it), this run
# takes every process of the prefix with it, so that nothing it left hangs
# the tests after it. A watcher outside our process tree waits for the lock
# this script alone holds; the run's mark still there then means it never
# came to its end here. The mark and its lock are made while the prefix's
# lock is held, and the watcher looks and ends under it: a run starting
# meanwhile never takes a mark half made for one left behind, and the
# watcher never ends the program of a run started after this one ended
# (that run's sweep did its work). A run beside this one (ctest runs the
# tests one at a time) would go with the prefix's processes.
mark=$(mktemp "$root/running.XXXXXX")
exec 8>"$mark.lock"
flock 8
setsid -f "${BASH_SOURCE[0]}" "$root" --ended "$mark" </dev/null >/dev/null 2>&1 8>&- 9>&-
flock -u 9

# Wine's own processes may outlive the program: they get files, not the
# caller's output, which is copied once the program has ended.
status=0
wine "$@" </dev/null >"$mark.out" 2>"$mark.err" 8>&- 9>&- || status=$?
rm -f "$mark"
cat "$mark.out"
cat "$mark.err" >&2
rm -f "$mark.out" "$mark.err"
if [ -n "$own" ]; then
  flock 9
  down
fi
exit $status
