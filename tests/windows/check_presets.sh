#!/usr/bin/env bash
# What a maintainer meets in the first hour on Windows, checked here where
# it can be: each Windows preset stops, naming its MSYS2 shell, when started
# in another (MSYSTEM says which) or with a compiler of the other width; and
# a checkout has LF line endings in its text files, the pictures and the
# fuzzing corpus as bytes, whatever Git's own setting (.gitattributes).
#
# Usage: check_presets.sh SOURCE_FOLDER SCRATCH_FOLDER
set -uo pipefail
source=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
failed=0

# expect_stop NAME TEXT COMMAND...: the command fails, saying TEXT.
expect_stop() {
  local name=$1 text=$2
  shift 2
  if (cd "$source" && "$@") >"$scratch/$name.log" 2>&1; then
    echo "$name: configured, where it should have stopped" >&2
    failed=1
  elif ! tr '\n' ' ' <"$scratch/$name.log" | tr -s ' ' | grep -qF "$text"; then
    echo "$name: stopped without saying \"$text\":" >&2
    cat "$scratch/$name.log" >&2
    failed=1
  else
    echo "$name: stops, saying \"$text\""
  fi
}

expect_stop msys-shell 'open "MSYS2 MINGW64"' \
  env MSYSTEM=MSYS cmake --preset windows -B "$scratch/msys"
expect_stop ucrt64-shell 'open "MSYS2 MINGW32"' \
  env MSYSTEM=UCRT64 cmake --preset windows-x86 -B "$scratch/ucrt64"
expect_stop x86-preset-64-bit-compiler 'makes 64-bit code' \
  env -u MSYSTEM cmake --preset windows-x86 -B "$scratch/x86" -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake"

# The attributes a checkout gets, by file.
attributes() { git -C "$source" check-attr text eol -- "$1" | sed 's/^[^:]*: //' | tr '\n' ' ' | sed 's/ $//'; }
while read -r file wanted; do
  got=$(attributes "$file")
  if [ "$got" != "$wanted" ]; then
    echo "$file: checked out with \"$got\", not \"$wanted\"" >&2
    failed=1
  fi
done <<'TABLE'
test.sh text: set eol: lf
tests/windows/wine_run.sh text: set eol: lf
app/run.cpp text: auto eol: lf
app/updater.rc text: auto eol: lf
docs/settings-error.png text: unset eol: lf
tests/fuzz/corpus/cr.ini text: unset eol: lf
TABLE
exit $failed
