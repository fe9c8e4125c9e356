#!/usr/bin/env bash
# Makes docs/*.png anew: the notices of the Windows program as a user sees
# them, in a Chinese Windows, taken by the display tests (Wine on Xvfb, in
# Wine's virtual desktop). Builds what it needs first. Run it as root: Wine
# then runs as the ordinary user nobody, whose profile the settings error
# shows; run as anyone else, the pictures show that user's own name.
source "$(dirname "${BASH_SOURCE[0]}")/../tools/common.sh"

need_packages "${WINDOWS_PACKAGES[@]}" "${WINDOWS_X86_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" \
  wine64 python3
for preset in windows windows-x86; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j"$(nproc)" >/dev/null
done
build_host -DUPDATER_WINDOWS_BUILD="$PWD/build/windows" \
  -DUPDATER_WINDOWS_X86_BUILD="$PWD/build/windows-x86" >/dev/null

pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
UPDATER_PICTURES=$pictures build/host/tests/wine_tests --gtest_filter='WineDisplay.*' >/dev/null
python3 tools/bmp_to_png.py docs "$pictures"/*.bmp
ls docs/*.png
