#!/usr/bin/env bash
# Builds both programs and runs every test: unit tests of the steps, the
# platform layer and the INI edit; end-to-end tests of the POSIX program in
# temporary install folders; and the Windows program under Wine.
source "$(dirname "$0")/tools/common.sh"

need_packages "${HOST_PACKAGES[@]}" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  mingw-w64-x86-64-dev wine64
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"
build_host -DUPDATER_WINDOWS_BUILD="$PWD/build/windows"
ctest --preset host -j"$(nproc)"
