#!/usr/bin/env bash
# Builds the Linux updater alone and runs it once on a sample install folder
# under build/demo, saying at each step what it does and what it shows.
source "$(dirname "$0")/tools/common.sh"

demo=$PWD/build/demo
sample=$demo/sample
need_packages cmake make g++

echo "Building the updater alone into build/demo/build (the first build takes about 15 seconds)..."
cmake -S . -B "$demo/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
# make's own progress, one line per file compiled
cmake --build "$demo/build" -j"$(nproc)" --target updater | sed -n 's/^\[ *\([0-9]*%\)\] Building CXX object .*\/\(.*\)\.o$/  \1  compiling \2/p; s/^\[100%\] Linking.*/  100%  linking/p'
echo

rm -rf "$sample"
mkdir -p "$sample/install" "$sample/home/Documents/tolvimera"
cp "$demo/build/updater" "$sample/install/updater"
ini=$sample/home/Documents/tolvimera/user.ini

# Each sample program is a small script that records which version started, and where.
program() {
  printf '#!/bin/sh\n# %s\necho "%s started in $(pwd)" >> %s/started.txt\n' "$1" "$1" "$sample" \
    >"$sample/install/$2"
  chmod 755 "$sample/install/$2"
}
program "brelwick 1.0" brelwick.exe.old
program "brelwick 2.0" brelwick.exe
program "brelwick 3.0" "brelwick.exe~"
program "dorn 1.0" dorn.exe.old
printf '[ui]\r\nlang=zh-CN\r\n\r\n[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n' >"$ini"

# What each name in the install folder is.
role() {
  case "$1" in
    updater) echo "the updater" ;;
    *.exe) echo "$2, the version in place" ;;
    *.exe.old) echo "$2, the backup copy kept by the last update" ;;
    *.exe~) echo "$2, the new version its program staged before handing over" ;;
  esac
}
show_folder() {
  echo "The install folder, build/demo/sample/install, $1:"
  (cd "$sample/install" && for f in *; do
    printf '  %-18s %s\n' "$f" "$(role "$f" "$(sed -n '2s/^# //p' "$f")")"
  done)
}
show_ini() {
  echo "user.ini, $1 (the per-user settings file, <Documents>/tolvimera/user.ini;"
  echo "here build/demo/sample/home/Documents/tolvimera/user.ini):"
  sed 's/\r$//; s/^/  /' "$ini"
}

show_folder "before"
echo "  (dorn.exe is missing: the updater restores it from dorn.exe.old on any start.)"
echo
show_ini "before"
echo

echo "Running 'updater brelwick' in the install folder, as brelwick starts it when it hands over:"
status=0
errors=$( (cd "$sample/install" && HOME="$sample/home" XDG_CONFIG_HOME="$sample/home/.config" \
  ./updater brelwick) 2>&1) || status=$?
# The notices are Chinese; each is shown with what it says.
while IFS= read -r line; do
  [ -n "$line" ] || continue
  echo "  notice: $line"
  case "$line" in
    *已恢复到上版本选型管理后台*) gloss="brelwick (the selection management back end) was restored to its previous version" ;;
    *已恢复到上版本选型前台*) gloss="dorn (the selection front end) was restored to its previous version" ;;
    *删除*失败*) gloss="the old backup copy could not be deleted: check that this user has administrator rights" ;;
    *"Unable to write to"*) gloss="the settings file could not be written: the program is not started" ;;
    *) gloss="" ;;
  esac
  case "$line" in
    *已恢复到上版本*) gloss="$gloss. Once it has been opened, has run and has updated itself, if security software warns, trust brelwick.exe and let it through. (Both programs' notices name brelwick.exe.)" ;;
  esac
  [ -z "$gloss" ] || echo "in English: $gloss" | fold -s -w 88 | sed 's/^/          /'
done <<<"$errors"
echo "  (On Windows each notice is a box the user closes; on Linux a line on standard error.)"
echo "  exit status $status"
echo

# The updater does not wait for the program it starts: give it a few seconds to show.
for _ in $(seq 100); do
  [ -s "$sample/started.txt" ] && break
  sleep 0.1
done
show_folder "after"
echo
show_ini "after"
echo "  brelwick_restart=N tells brelwick, when it starts, that its update is in place: it"
echo "  need not hand over to the updater again. dorn_restart is dorn's, and stays."
echo
echo "Started:"
if [ -s "$sample/started.txt" ]; then sed 's/^/  /' "$sample/started.txt"; else echo "  nothing"; fi
