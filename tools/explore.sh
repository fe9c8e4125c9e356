#!/usr/bin/env bash
# Open-ended exploration, outside the test command: fuzzes the INI edit for
# as long as asked (in seconds; ten minutes unless told) from a fresh random
# seed each time, keeping every find in build/explore/finds from one run to
# the next, then has the system read every find back under Wine in each code
# page the differential test uses (1252, 936, 950, 932).
#
#   tools/explore.sh [SECONDS]
#
# What it turns up is a fault until shown otherwise: a crash (saved as
# build/explore/crash-*) or a find that reads back differently from the
# system's own edit (printed escaped) becomes a committed seed in
# tests/fuzz/corpus or a row of the differential test's table, so that the
# test command checks it from then on.
source "$(dirname "$0")/common.sh"
seconds=${1:-600}

need_packages "${HOST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WINDOWS_X86_PACKAGES[@]}" \
  "${DISPLAY_PACKAGES[@]}" wine64 clang llvm locales
need_packages "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
cmake --preset windows-x86 -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset windows-x86 -j"$jobs" --target updater
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs" --target ini_edit_fuzz
build_host -DUPDATER_WINDOWS_BUILD="$PWD/build/windows" \
  -DUPDATER_WINDOWS_X86_BUILD="$PWD/build/windows-x86"

explore=$PWD/build/explore
mkdir -p "$explore/finds"
status=0
build/sanitize/tests/ini_edit_fuzz -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$explore/" "$explore/finds" tests/fuzz/corpus || status=1
UPDATER_FUZZ_FINDS=$explore/finds \
  build/host/tests/wine_tests --gtest_filter='CodePages/WineIniFuzzTest.*' || status=1
echo "$(ls "$explore/finds" | wc -l) finds in $explore/finds"
exit $status
