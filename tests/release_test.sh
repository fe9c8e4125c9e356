#!/usr/bin/env bash
# Checks ./release.sh on a copy of the tree as it stands, committed in a
# repository of its own in another folder (so built at another path, at
# another time):
#   - it refuses a work tree with uncommitted changes;
#   - signed with a throwaway certificate made here, each program's signature
#     verifies against that certificate, and SHA256SUMS matches the files;
#   - without its signature, each program is byte for byte the one the test
#     command built (REF_X64, REF_X86), and the POSIX program built in the copy
#     is byte for byte REF_HOST: the same source gives the same bytes.
# The signed programs are left in OUT for the caller to run.
# Usage: release_test.sh SOURCE REF_X64 REF_X86 REF_HOST OUT
set -euo pipefail
source=$1 ref_x64=$2 ref_x86=$3 ref_host=$4 out=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/another/place/for/the/tree
mkdir -p "$tree" "$work/key"

(cd "$source" && git ls-files -z --cached --others --exclude-standard) |
  while IFS= read -r -d '' file; do
    [ -e "$source/$file" ] && printf '%s\0' "$file"
  done | (cd "$source" && tar --null -T - -cf -) | tar -xf - -C "$tree"
cd "$tree"
git init -q
git add -A
git -c user.name=test -c user.email=test@example.invalid commit -q -m "tree under test"

echo "# a change" >>README.md
if ./release.sh >"$work/refused" 2>&1; then
  echo "release.sh built from a work tree with uncommitted changes" >&2
  exit 1
fi
grep -q "uncommitted changes" "$work/refused"
git checkout -q README.md

# A throwaway code-signing certificate: nothing of it outlives this test.
password=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Updater test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key/key.pem" -out "$work/key/cert.pem" \
  2>/dev/null
openssl pkcs12 -export -inkey "$work/key/key.pem" -in "$work/key/cert.pem" \
  -out "$work/key/signing.pfx" -passout "pass:$password"

UPDATER_SIGNING_PFX=$work/key/signing.pfx UPDATER_SIGNING_PASSWORD=$password ./release.sh
(cd dist && sha256sum --quiet -c SHA256SUMS)
for arch in x64 x86; do
  exe=dist/windows-$arch/Updater.exe
  osslsigncode verify -CAfile "$work/key/cert.pem" -in "$exe" >"$work/verify-$arch" 2>&1 ||
    { cat "$work/verify-$arch" >&2; exit 1; }
  osslsigncode remove-signature -in "$exe" -out "$work/unsigned-$arch.exe" >/dev/null
done
cmp "$work/unsigned-x64.exe" "$ref_x64"
cmp "$work/unsigned-x86.exe" "$ref_x86"

cmake --preset host -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset host -j"$(nproc)" --target updater >/dev/null
cmp build/host/updater "$ref_host"

mkdir -p "$out"
cp -r dist/. "$out"
echo "release verified, signed and reproducible"
