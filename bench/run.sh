#!/usr/bin/env bash
# Times the updater's work against its floor, side by side in one run, and
# writes the table to BENCHMARKS.md. Every figure is a median over repeated
# runs; the folders it lays out are under build/bench.
source "$(dirname "$0")/../tools/common.sh"
need_packages hyperfine time gcc libc6-dev
build_host >/dev/null

root=$PWD/build/bench
rm -rf "$root"
mkdir -p "$root"
gcc -O2 -static -o "$root/floor" bench/floor.c
gcc -O2 -o "$root/paired" bench/paired.c
updater=$PWD/build/host/updater

# median seconds of each command in a hyperfine CSV, in order
medians() { awk -F, 'NR > 1 { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
# How long a user.ini must have been left alone before the updater trusts it.
quiet_ms=$(sed -n 's/.*Quiet = std::chrono::milliseconds(\([0-9]*\)).*/\1/p' settings/settings_waits.h)
[ -n "$quiet_ms" ] || { echo "bench: no Quiet in settings/settings_waits.h" >&2; exit 1; }
# Seconds to sleep so that a file just written is left alone for longer than that.
left_alone=$(awk -v q="$quiet_ms" 'BEGIN { printf "%.3f", (q + 10) / 1000 }')
well_left_alone=$(awk -v q="$quiet_ms" 'BEGIN { printf "%.3f", (2 * q + 100) / 1000 }')
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }

# 1. The typical swap run against the floor program making the same calls,
# timed in pairs (see bench/paired.c). Each run takes a settings folder from
# a pool laid out beforehand: a user.ini changed a moment ago is waited for
# until it has been left alone (Quiet), which row 1b times on its own.
typical=$root/typical
mkdir -p "$typical/install" "$typical/home" "$typical/pool"
cp "$updater" "$root/floor" "$typical/install/"
printf '[ui]\r\nlang=zh-CN\r\n\r\n[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n' \
  >"$typical/pristine.ini"
for n in $(seq 0 2029) fresh; do  # 10 warm-up pairs, 1000 timed, one for row 6
  mkdir -p "$typical/pool/$n/tolvimera"
  cp "$typical/pristine.ini" "$typical/pool/$n/tolvimera/user.ini"
done
echo 0 >"$typical/next"
# The program both start, as in a real run: one that ends at once, small as
# the other files, so that the flush of the staged file weighs no more.
printf '#!/bin/true\n' >"$typical/program"
chmod 755 "$typical/program"
sleep "$well_left_alone"
cat >"$typical/reset" <<RESET
cd "$typical/install"
for f in brelwick.exe brelwick.exe.old dorn.exe; do printf '%s\n' "\$f" > "\$f"; done
rm -f brelwick.exe~ && cp "$typical/program" brelwick.exe~
read -r n < "$typical/next"
echo \$((n + 1)) > "$typical/next"
ln -sfn "$typical/pool/\$n" "$typical/home/Documents"
RESET
read -r run floor ratio low high < <(cd "$typical/install" &&
  HOME="$typical/home" "$root/paired" 1000 "$typical/reset" "./updater brelwick" "./floor")
row "typical swap run (delete, 2 renames, flush, settings rewrite, start)" "$(ms "$run")" \
  "floor program, same system calls: $(ms "$floor")" \
  "$ratio (1000 pairs; 10th–90th percentile $low–$high)" "≤ 1.1"

# 1b. The same run with user.ini written just before it, as a program that
# saves its settings and hands over at once leaves it: the updater trusts its
# read at once where the system tells it that no program had the file open
# for writing (a lease, which the benchmark's user may take), and else waits
# for the file to be left alone for Quiet.
cat >"$typical/fresh" <<FRESH
cd "$typical/install"
for f in brelwick.exe brelwick.exe.old dorn.exe; do printf '%s\n' "\$f" > "\$f"; done
rm -f brelwick.exe~ && cp "$typical/program" brelwick.exe~
cp "$typical/pristine.ini" "$typical/pool/fresh/tolvimera/user.ini"
ln -sfn "$typical/pool/fresh" "$typical/home/Documents"
FRESH
read -r run floor ratio low high < <(cd "$typical/install" &&
  HOME="$typical/home" "$root/paired" 400 "$typical/fresh" "./updater brelwick" "./floor")
row "typical swap run, user.ini written just before" "$(ms "$run")" \
  "floor program (waits for nothing): $(ms "$floor")" \
  "$ratio (400 pairs; 10th–90th percentile $low–$high)" "≤ 1.15 (no wait: the lease)"

# 2. The recovery copy of a 256 MiB backup against cp on the same file system.
copy=$root/copy
mkdir -p "$copy/install" "$copy/home/Documents/tolvimera"
cp "$updater" "$copy/install/"
head -c $((256 << 20)) /dev/urandom >"$copy/install/brelwick.exe.old"
echo dorn >"$copy/install/dorn.exe"
(cd "$copy/install" && HOME="$copy/home" hyperfine -N -w 1 -r 10 \
  --prepare "rm -f brelwick.exe" --export-csv "$root/copy.csv" \
  "./updater" "cp brelwick.exe.old brelwick.exe" \
  "sh -c 'cp brelwick.exe.old brelwick.exe && sync brelwick.exe .'" >"$root/copy.txt")
read -r -d '' run cp cpsync < <(medians "$root/copy.csv") || true
row "recovery copy, 256 MiB" "$(ms "$run")" "cp: $(ms "$cp")" "$(ratio "$run" "$cp")" \
  "(not flushed: no floor)"
row "recovery copy, 256 MiB" "$(ms "$run")" \
  "cp, then sync of the copy and its folder: $(ms "$cpsync")" "$(ratio "$run" "$cpsync")" "≤ 1.05"

# 3. The settings write into a large user.ini whose [update] section is last
# (laid out, then left alone for longer than the updater waits for a file
# changed a moment ago).
for size in 1 10 100; do
  ini=$root/ini-$size
  mkdir -p "$ini/install" "$ini/home/Documents/tolvimera"
  cp "$updater" "$ini/install/"
  echo brelwick >"$ini/install/brelwick.exe"
  { printf '[ui]\r\n'
    head -c $((size << 20)) < <(yes 'recent=C:\\Users\\user\\Documents\\selection\\project-0000000000.sel')
    printf '\r\n[update]\r\nbrelwick_restart=Y\r\n'; } >"$ini/pristine.ini"
  settings=$ini/home/Documents/tolvimera
  (cd "$ini/install" && HOME="$ini/home" hyperfine -N -w 2 -r $((size == 100 ? 5 : 20)) \
    --prepare "sh -c 'cp $ini/pristine.ini $settings/user.ini && sleep $left_alone'" \
    --export-csv "$root/ini-$size.csv" \
    "./updater brelwick" "cp $settings/user.ini $settings/copy.ini" \
    "sh -c 'cp $settings/user.ini $settings/copy.ini && sync $settings/copy.ini'" \
    >"$root/ini-$size.txt")
  read -r -d '' run cp cpsync < <(medians "$root/ini-$size.csv") || true
  row "settings write, $size MiB user.ini" "$(ms "$run")" "cp: $(ms "$cp")" "$(ratio "$run" "$cp")" \
    "(not flushed: no floor)"
  row "settings write, $size MiB user.ini" "$(ms "$run")" "cp, then sync of the copy: $(ms "$cpsync")" \
    "$(ratio "$run" "$cpsync")" "$([ $size = 10 ] && echo "≤ 2" || echo "linear in size")"
done

# 4. The Windows settings write, under Wine, against Wine's own profile
# writer on the same file: the time of the write and how far it raises the
# process's peak resident memory (bench/settings_write_win32.cpp), medians of
# five runs each, in a Wine prefix of the benchmark's own.
need_packages "${WINDOWS_PACKAGES[@]}" wine64
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)" --target settings_write_bench updater floor_win32 \
  >/dev/null
loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wine_run() {
  WINEPREFIX=$root/wine HOME=$root/wine-home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
mkdir -p "$root/wine-home" "$root/wine-ini"
wine_run "$loader" wineboot -i >/dev/null 2>&1
# No debugger for a program that crashes (Wine's default starts winedbg, which
# can hang the runs after it): none named, and Auto set, so it ends at once.
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
wine_run "$loader" reg add "$aedebug" /v Debugger /d "" /f >/dev/null 2>&1
wine_run "$loader" reg add "$aedebug" /v Auto /d 1 /f >/dev/null 2>&1
wine_run "$server" -p || true  # (already running after the boot)
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
median_of() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for size in 1 16 64; do
  for writer in updater profile; do
    for run in 1 2 3 4 5; do
      wine_run "$loader" build/windows/bench/settings_write_bench.exe $writer $size \
        "Z:${root//\//\\}\\wine-ini\\user.ini"
    done >"$root/wine-$writer-$size.txt"
  done
  ours=$(awk '{ print $1 }' "$root/wine-updater-$size.txt" | median_of)
  ours_peak=$(awk '{ print $2 }' "$root/wine-updater-$size.txt" | median_of)
  wines=$(awk '{ print $1 }' "$root/wine-profile-$size.txt" | median_of)
  wines_peak=$(awk '{ print $2 }' "$root/wine-profile-$size.txt" | median_of)
  row "Windows settings write under Wine, $size MiB user.ini" \
    "$(ms "$ours"), peak memory +$(mib "$ours_peak")" \
    "Wine's profile writer: $(ms "$wines"), peak memory +$(mib "$wines_peak")" \
    "time $(ratio "$ours" "$wines"); memory $(ratio "$ours_peak" $((size << 20))) × the file" \
    "time ≤ 1; memory ≤ 2 × the file"
done

# 5. The Windows typical run under Wine against its floor program, which
# makes the same Win32 calls in C with the same manifest
# (bench/floor_win32.c), timed in pairs as row 1 under the one wineserver kept
# up. As in row 1, each run takes a settings folder from a pool laid out
# beforehand: the reset points the prefix user's Documents at the next one.
# The program either one starts is a copy of the floor program, which started
# without an argument only looks for the two executables; the reset waits for
# it to end, so that it never runs beside a timed run.
windows_typical=$root/wine-typical
mkdir -p "$windows_typical/install" "$windows_typical/pool"
cp build/windows/Updater.exe build/windows/bench/floor_win32.exe "$windows_typical/install/"
for n in $(seq 0 819); do  # 10 warm-up pairs, 400 timed
  mkdir -p "$windows_typical/pool/$n/tolvimera"
  cp "$typical/pristine.ini" "$windows_typical/pool/$n/tolvimera/user.ini"
done
echo 0 >"$windows_typical/next"
documents=$root/wine/drive_c/users/$(ls "$root/wine/drive_c/users" | grep -vx Public)/Documents
rm -rf "$documents"
started=$(printf 'Z:%s/brelwick.exe' "$windows_typical/install" | tr / '\\')
sleep "$well_left_alone"
cat >"$windows_typical/reset" <<RESET
while ps -ww -eo args= | grep -Fxq '$started'; do sleep 0.01; done
cd "$windows_typical/install"
for f in brelwick.exe brelwick.exe.old dorn.exe; do printf '%s\n' "\$f" > "\$f"; done
cp floor_win32.exe brelwick.exe~
read -r n < "$windows_typical/next"
echo \$((n + 1)) > "$windows_typical/next"
ln -sfn "$windows_typical/pool/\$n" "$documents"
RESET
read -r run floor ratio low high < <(cd "$windows_typical/install" &&
  wine_run "$root/paired" 400 "$windows_typical/reset" "$loader Updater.exe brelwick" \
    "$loader floor_win32.exe brelwick")
row "Windows typical run under Wine (recovery checks, delete, 2 renames, settings rewrite, start through the shell)" \
  "$(ms "$run")" "floor program, same Win32 calls: $(ms "$floor")" \
  "$ratio (400 pairs; 10th–90th percentile $low–$high)" "≤ 1.02"

# 5b. The same with user.ini written just before each run, from a folder of
# its own written afresh by the reset.
mkdir -p "$windows_typical/pool/fresh/tolvimera"
cat >"$windows_typical/fresh" <<FRESH
while ps -ww -eo args= | grep -Fxq '$started'; do sleep 0.01; done
cd "$windows_typical/install"
for f in brelwick.exe brelwick.exe.old dorn.exe; do printf '%s\n' "\$f" > "\$f"; done
cp floor_win32.exe brelwick.exe~
cp "$typical/pristine.ini" "$windows_typical/pool/fresh/tolvimera/user.ini"
ln -sfn "$windows_typical/pool/fresh" "$documents"
FRESH
read -r run floor ratio low high < <(cd "$windows_typical/install" &&
  wine_run "$root/paired" 100 "$windows_typical/fresh" "$loader Updater.exe brelwick" \
    "$loader floor_win32.exe brelwick")
row "Windows typical run under Wine, user.ini written just before" \
  "$(ms "$run")" "floor program (waits for nothing): $(ms "$floor")" \
  "$ratio (100 pairs; 10th–90th percentile $low–$high)" "≤ 1.02"
wine_run "$server" -k || true

# 6. Peak memory of the typical run, and program sizes.
echo 2029 >"$typical/next"
bash "$typical/reset"
rss=$(cd "$typical/install" && HOME="$typical/home" /usr/bin/time -f %M ./updater brelwick 2>&1 >/dev/null | tail -1)
row "peak memory, typical run" "$rss KiB" "" "" "≤ 4096 KiB"
row "size of build/host/updater (static)" "$(stat -c %s "$updater") bytes" "" "" "≤ 1048576 bytes"
if [ -f build/windows/Updater.exe ]; then
  row "size of build/windows/Updater.exe (stripped)" "$(stat -c %s build/windows/Updater.exe) bytes" \
    "" "" "≤ 409600 bytes"
fi

machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, \
$(free -g | awk '/Mem:/ { print $2 }') GiB, Linux $(uname -r), $(df -T "$root" | awk 'NR == 2 { print $2 }') \
file system"
{
  echo "# Benchmarks"
  echo
  echo "Made by \`bench/run.sh\` on $(date -u +%Y-%m-%d): $machine."
  echo "Medians over repeated runs; each ratio is against a floor measured in the same run: the"
  echo "typical runs in interleaved pairs (\`bench/paired.c\`, the median of the per-pair ratios; on"
  echo "Windows under Wine against \`bench/floor_win32.c\`, one wineserver kept up), the"
  echo "copies and Linux settings writes with hyperfine, the Windows settings write under Wine in"
  echo "five runs of each writer (\`bench/settings_write_win32.cpp\`; peak memory is the rise of the"
  echo "process's peak resident memory during the write alone)."
  echo
  echo "| what | updater | floor | ratio | target |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} >BENCHMARKS.md
cat BENCHMARKS.md
