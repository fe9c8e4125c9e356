# Shared by demo.sh and test.sh: run from the project root, install what is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Installs the Debian packages among "$@" that are not installed yet.
need_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

HOST_PACKAGES=(cmake make g++ libgtest-dev)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev)
WINDOWS_X86_PACKAGES=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev)
# A real display for Wine, a font that has the notices' characters, Wine's own
# fonts for its window frames (Marlett draws the caption's buttons; the tests
# name their folder to Wine, which does not find it by itself), and the data
# to build a Chinese locale from.
DISPLAY_PACKAGES=(xvfb xauth fonts-wqy-microhei fonts-wine locales)

build_host() {
  need_packages "${HOST_PACKAGES[@]}"
  cmake --preset host "$@" >/dev/null
  cmake --build --preset host -j"$(nproc)"
}
