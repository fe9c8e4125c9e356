#!/usr/bin/env bash
# Builds the release from the committed tree: the Windows program for 64-bit
# and 32-bit Windows, in fresh build folders of a fresh export of HEAD, into
# dist/windows-x64/Updater.exe and dist/windows-x86/Updater.exe, with
# dist/SHA256SUMS. The same commit always gives the same unsigned bytes.
#
# Signing (Authenticode, with osslsigncode) happens before the sums are taken
# when UPDATER_SIGNING_PFX names a PKCS#12 certificate file:
#   UPDATER_SIGNING_PFX        the certificate and its private key (.pfx/.p12)
#   UPDATER_SIGNING_PASSWORD   its password, if it has one
#   UPDATER_TIMESTAMP_URL      an RFC 3161 time-stamp server, if wanted
# The password is handed to the signer in a private file, never on a command line.
source "$(dirname "$0")/tools/common.sh"

need_packages cmake make git "${WINDOWS_PACKAGES[@]}" "${WINDOWS_X86_PACKAGES[@]}"
pfx=${UPDATER_SIGNING_PFX:-}
if [ -n "$pfx" ]; then
  need_packages osslsigncode
  if [ ! -r "$pfx" ]; then
    echo "release.sh: cannot read the certificate $pfx" >&2
    exit 1
  fi
  pfx=$(cd "$(dirname "$pfx")" && pwd)/$(basename "$pfx")
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the work tree has uncommitted changes; a release is built from a commit" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive --format=tar HEAD | tar -x -C "$work"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH

rm -rf dist
for arch in x64 x86; do
  preset=windows
  [ $arch = x86 ] && preset=windows-x86
  (cd "$work" && cmake --preset $preset -DBUILD_TESTING=OFF -DUPDATER_WERROR=ON >/dev/null &&
    cmake --build --preset $preset -j"$(nproc)" --target updater >/dev/null)
  mkdir -p dist/windows-$arch
  cp "$work/build/$preset/Updater.exe" dist/windows-$arch/Updater.exe
done

if [ -n "$pfx" ]; then
  sign=(sign -pkcs12 "$pfx" -h sha256 -n Updater)
  if [ -n "${UPDATER_SIGNING_PASSWORD+set}" ]; then
    (umask 077 && printf '%s' "$UPDATER_SIGNING_PASSWORD" >"$work/password")
    sign+=(-readpass "$work/password")
  fi
  [ -n "${UPDATER_TIMESTAMP_URL:-}" ] && sign+=(-ts "$UPDATER_TIMESTAMP_URL")
  for exe in dist/windows-*/Updater.exe; do
    osslsigncode "${sign[@]}" -in "$exe" -out "$exe.signed" >/dev/null
    mv "$exe.signed" "$exe"
  done
fi

(cd dist && sha256sum windows-x64/Updater.exe windows-x86/Updater.exe >SHA256SUMS)
echo "Release of $(git rev-parse --short HEAD)$([ -n "$pfx" ] && echo ", signed"):"
sed 's/^/  /' dist/SHA256SUMS
