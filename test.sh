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
# Two kinds of work share the processors. The tests under Wine wait, one at a
# time in each of their two groups, for Wine, for a display, for the
# updater's bounds: they run at the ordinary priority, each group as soon as
# what it runs is built. Everything that only keeps a processor busy (the
# builds, the POSIX program's tests, the sanitizers', the fuzzing) runs
# beside them at a lower priority, each of its processes weighing a third of
# an ordinary one: a window waiting to be drawn is not kept waiting by a
# compiler, and beside other work that keeps every processor busy the builds
# still get a fair part (at a tenth, the weight of nice 10, a pass took more
# than 90 minutes beside two processes spinning on two cores).
busy() { nice -n 5 "$@"; }
# Each run of tests in the background is a job of its own (a process group):
# where a step fails and ends the command, the test runs still going end
# with it, and none goes on working in the build folders (what Wine started
# for a test goes when the next test starts in its prefix). A job reads
# nothing: its input is /dev/null, as without job control.
set -m
end_jobs() {
  local job
  for job in $(jobs -p); do
    kill -- -"$job" 2>/dev/null || true
    kill -CONT -- -"$job" 2>/dev/null || true  # a stopped job ends too
  done
}
trap end_jobs EXIT
# Each ctest run ends a test that hangs: past a few times its longest test's
# time on a loaded machine (tests with a limit of their own keep it). A run
# that finds no test to run fails: a filter that matches nothing is no pass.
posix_limit=300  # the longest, EndToEnd.TwoUpdatersAtOnce: about a minute
wine_limit=600   # the longest, WineSpace.RandomSampleWithCuts: about three minutes

busy cmake --preset windows -DUPDATER_WERROR=ON >/dev/null
busy cmake --build --preset windows -j"$jobs"
# Each group of tests under Wine reports into a file of its own, shown once
# all have ended. First the Windows program's own tests (on Windows the same
# preset runs them as they are).
ctest --preset windows -j"$jobs" --timeout "$wine_limit" --no-tests=error \
  </dev/null >build/windows/ctest.log 2>&1 &
windows_tests=$!
# The 32-bit program cannot run here: it is built and checked as a file.
busy cmake --preset windows-x86 -DUPDATER_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
busy cmake --build --preset windows-x86 -j"$jobs" --target updater

# Then the Windows program driven from Linux, and the release checked beside it.
busy cmake --preset host -DUPDATER_WERROR=ON -DUPDATER_WINDOWS_BUILD="$PWD/build/windows" \
  -DUPDATER_WINDOWS_X86_BUILD="$PWD/build/windows-x86" \
  -DUPDATER_FUZZ_FINDS="$PWD/build/sanitize/fuzz-finds" >/dev/null
busy cmake --build --preset host -j"$jobs" --target wine_tests updater
under_wine='^(Wine|CodePages|Release)'
# (What the host reads back of the fuzzing run waits for that run, below.)
ctest --preset host -j"$jobs" --timeout "$wine_limit" --no-tests=error -R "$under_wine" \
  -E FuzzFinds </dev/null >build/host/wine.log 2>&1 &
wine_tests=$!
# Then the POSIX program's own tests, built and run beside the sanitizers',
# both at the lower priority.
{ busy cmake --build --preset host -j"$jobs" &&
  busy ctest --preset host -j"$jobs" --timeout "$posix_limit" --no-tests=error -E "$under_wine"; } \
  </dev/null >build/host/ctest.log 2>&1 &
host_tests=$!

failed=0
{ busy cmake --preset sanitize -DUPDATER_WERROR=ON >/dev/null &&
  busy cmake --build --preset sanitize -j"$jobs" &&
  busy ctest --preset sanitize -j"$jobs" --timeout "$posix_limit" --no-tests=error |
    tee build/sanitize/ctest.log; } ||
  failed=1

for run in "windows_tests build/windows/ctest.log" "wine_tests build/host/wine.log" \
  "host_tests build/host/ctest.log"; do
  set -- $run
  wait "${!1}" || failed=1
  cat "$2"
done
ctest --preset host -j"$jobs" --timeout "$wine_limit" --no-tests=error -R FuzzFinds ||
  failed=1
# A skipped test passes in ctest's count: which were skipped, said once.
skipped=$(grep -h '\*\*\*Skipped' build/{windows,sanitize}/ctest.log build/host/{wine,ctest}.log \
  2>/dev/null | sed -E 's/^.*Test +#[0-9]+: ([^ ]+).*$/\1/' || true)
echo "Skipped: $(grep -c . <<<"$skipped") tests${skipped:+: $(echo $skipped)}"
[ "$failed" -eq 0 ]
