#!/usr/bin/env bash
# Builds both programs and runs every test: unit tests of the steps, the
# platform layer and the INI edit; end-to-end tests of the POSIX program in
# temporary install folders (crashes, a full disk, denied rights, hostile
# input); the Windows program under Wine; and, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit and end-to-end tests again and a
# minute of fuzzing the INI edit.
source "$(dirname "$0")/tools/common.sh"

need_packages "${HOST_PACKAGES[@]}" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  mingw-w64-x86-64-dev wine64 clang libclang-rt-14-dev llvm
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize -j"$jobs"

build_host -DUPDATER_WINDOWS_BUILD="$PWD/build/windows"
ctest --preset host -j"$jobs"
