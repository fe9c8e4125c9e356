#!/usr/bin/env bash
# Builds both programs and runs every test: unit tests of the steps, the
# platform layer and the INI edit; end-to-end tests of the POSIX program in
# temporary install folders (crashes, a full disk, denied rights, hostile
# input, another program writing user.ini meanwhile, an exFAT file system
# through FUSE); the Windows program's own tests, a Windows program run under
# Wine as it runs on Windows; the Windows program driven from Linux under
# Wine where only Linux can set the case up, the 32-bit one checked as a
# file, and a signed release built
# from a copy of the tree; and, built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the unit and end-to-end
# tests again and fuzzing the INI edit (100,000 inputs from a fixed seed: the
# same inputs on every run). Every build treats a compiler warning as an error.
source "$(dirname "$0")/tools/common.sh"

need_packages "${HOST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WINDOWS_X86_PACKAGES[@]}" \
  "${DISPLAY_PACKAGES[@]}" wine64 osslsigncode openssl git clang llvm strace exfat-fuse exfatprogs \
  googletest python3-yaml
# The sanitizers' runtime belongs to the clang that is installed, whichever it is.
need_packages "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
jobs=$(nproc)

cmake --preset windows -DUPDATER_WERROR=ON >/dev/null
cmake --build --preset windows -j"$jobs"
# Most tests under Wine wait, for Wine, for a display, for the updater's
# bounds: each group starts as soon as what it runs is built, beside the
# builds and tests that keep the processors busy, into a report of its own,
# shown once all have ended. First the Windows program's own tests (on
# Windows the same preset runs them as they are).
ctest --preset windows -j"$jobs" >build/windows/ctest.log 2>&1 &
windows_tests=$!
# The 32-bit program cannot run here: it is built and checked as a file.
cmake --preset windows-x86 -DUPDATER_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset windows-x86 -j"$jobs" --target updater

# Then the Windows program driven from Linux, and the release checked beside it.
cmake --preset host -DUPDATER_WERROR=ON -DUPDATER_WINDOWS_BUILD="$PWD/build/windows" \
  -DUPDATER_WINDOWS_X86_BUILD="$PWD/build/windows-x86" \
  -DUPDATER_FUZZ_FINDS="$PWD/build/sanitize/fuzz-finds" >/dev/null
cmake --build --preset host -j"$jobs" --target wine_tests updater
under_wine='^(Wine|CodePages|Release)'
# (What the host reads back of the fuzzing run waits for that run, below.)
ctest --preset host -j"$jobs" -R "$under_wine" -E FuzzFinds >build/host/wine.log 2>&1 &
wine_tests=$!
# Then the POSIX program's own tests, built and run beside the sanitizers'.
{ cmake --build --preset host -j"$jobs" && ctest --preset host -j"$jobs" -E "$under_wine"; } \
  >build/host/ctest.log 2>&1 &
host_tests=$!

failed=0
{ cmake --preset sanitize -DUPDATER_WERROR=ON >/dev/null &&
  cmake --build --preset sanitize -j"$jobs" &&
  ctest --preset sanitize -j"$jobs" | tee build/sanitize/ctest.log; } || failed=1

for run in "windows_tests build/windows/ctest.log" "wine_tests build/host/wine.log" \
  "host_tests build/host/ctest.log"; do
  set -- $run
  wait "${!1}" || failed=1
  cat "$2"
done
ctest --preset host -j"$jobs" -R FuzzFinds || failed=1
# A skipped test passes in ctest's count: which were skipped, said once.
skipped=$(grep -h '\*\*\*Skipped' build/{windows,sanitize}/ctest.log build/host/{wine,ctest}.log \
  2>/dev/null | sed -E 's/^.*Test +#[0-9]+: ([^ ]+).*$/\1/' || true)
echo "Skipped: $(grep -c . <<<"$skipped") tests${skipped:+: $(echo $skipped)}"
[ "$failed" -eq 0 ]
