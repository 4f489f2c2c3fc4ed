#!/usr/bin/env bash
# Makes the release packages (scripts/package.sh) and checks what a user gets: the Debian package's files,
# control fields and Depends (every library a shipped binary needs comes from a package it names), lintian without
# errors, fxhost run from the unpacked package (no system install) printing the version and rendering the demo;
# the zip's DLLs, INSTALL.txt, licences and SHA256SUMS, and each DLL's version resource against the project version.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/package.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
short=${version%.*}
deb=out/packages/qelfx_${version}_amd64.deb
zip=out/packages/QelFX-${version}-windows-x64.zip
libexec=usr/lib/x86_64-linux-gnu/qelfx
fail() {
  echo "check-packages: $*" >&2
  exit 1
}
check() { echo "== check-packages: $*"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check "$deb: files and control fields"
[ -f "$deb" ] || fail "$deb was not made"
dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' >"$tmp/contents"
for path in ./usr/bin/fxhost ./$libexec/fxhost ./$libexec/fxhost_media.so ./$libexec/fxhost_live.so \
  ./$libexec/plugin/QelGlimmerdrift.so ./$libexec/plugin/QelAlpha.so ./usr/share/man/man1/fxhost.1.gz \
  ./usr/share/doc/qelfx/copyright ./usr/share/doc/qelfx/changelog.gz; do
  grep -q "^$path\( \|$\)" "$tmp/contents" || fail "$deb lacks $path"
done
grep -q "^./usr/bin/fxhost -> ../lib/x86_64-linux-gnu/qelfx/fxhost$" "$tmp/contents" ||
  fail "/usr/bin/fxhost is not a link to $libexec/fxhost"
[ "$(dpkg-deb -f "$deb" Package)" = qelfx ] || fail "the package is not called qelfx"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "the package is not for amd64"

check "$deb: Depends names the package of every library the binaries need"
dpkg-deb -x "$deb" "$tmp/root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Each library once (dpkg -S is slow), with the binaries that need it.
for binary in "$tmp/root/$libexec"/fxhost "$tmp/root/$libexec"/*.so "$tmp/root/$libexec"/plugin/*.so; do
  readelf -d "$binary" | sed -n "s/.*Shared library: \[\(.*\)\]/\1 ${binary##*/}/p"
done | sort >"$tmp/needed"
paths=()
for library in $(cut -d' ' -f1 "$tmp/needed" | uniq); do
  # (Read to the end: an early exit would end ldconfig with SIGPIPE under pipefail.)
  path=$(ldconfig -p | awk -v l="$library" '$1 == l && /x86-64/ && !found {print $NF; found = 1}')
  [ -n "$path" ] || fail "$(grep "^$library " "$tmp/needed" | cut -d' ' -f2 | xargs) need $library, which is not installed here"
  paths+=("$(readlink -f "$path")")
done
# dpkg knows a library by the path its package installs it under (/lib or /usr/lib with Debian 12's merged /usr);
# one query for all of them.
dpkg -S "${paths[@]}" "${paths[@]#/usr}" >"$tmp/owners" 2>/dev/null || true
for path in "${paths[@]}"; do
  owner=$(awk -v p="$path" -v q="${path#/usr}" '($2 == p || $2 == q) && !found {sub(/:.*/, "", $1); print $1; found = 1}' \
    "$tmp/owners")
  [ -n "$owner" ] || fail "no installed package holds $path"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "${path##*/} comes from $owner, which Depends does not name"
done

check "$deb: lintian"
lintian --fail-on error "$deb" ||
  fail "lintian reports errors"

check "fxhost from the unpacked package"
fxhost=$tmp/root/usr/bin/fxhost
env -u QEL_PLUGIN_PATH "$fxhost" --version | tee "$tmp/version"
grep -qx "fxhost $version" "$tmp/version" || fail "fxhost --version does not print fxhost $version"
for plugin in "Qel Glimmerdrift:QelGlimmerdrift" "Qel Alpha:QelAlpha"; do
  grep -qx "${plugin%%:*} $short  $tmp/root/$libexec/plugin/${plugin#*:}.so" "$tmp/version" ||
    fail "fxhost --version does not find ${plugin%%:*} $short in the package"
done
env -u QEL_PLUGIN_PATH "$fxhost" render --frames 6 --size 96x54 --out "$tmp/demo.mp4" >/dev/null
[ -s "$tmp/demo.mp4" ] || fail "fxhost render wrote no demo.mp4"
env -u QEL_PLUGIN_PATH "$fxhost" render --matte neural --frames 2 --size 96x54 --out "$tmp/neural.png" >/dev/null
[ -s "$tmp/neural.png" ] || fail "fxhost render --matte neural wrote no picture"

check "$zip: DLLs, INSTALL.txt, licences, SHA256SUMS"
[ -f "$zip" ] || fail "$zip was not made"
top=QelFX-${version}-windows-x64
unzip -q "$zip" -d "$tmp/zip"
for member in QelGlimmerdrift.dll QelAlpha.dll INSTALL.txt SHA256SUMS licences/QelFX.txt \
  licences/selfie_segmentation-LICENSE.txt licences/selfie_segmentation-NOTICE.txt licences/GLEW.txt \
  licences/gcc-runtime.txt licences/mingw-w64-runtime.txt; do
  [ -s "$tmp/zip/$top/$member" ] || fail "$zip lacks $top/$member"
done
(cd "$tmp/zip/$top" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the zip's files"
[ "$(cd "$tmp/zip/$top" && find . -type f ! -name SHA256SUMS | wc -l)" = "$(wc -l <"$tmp/zip/$top/SHA256SUMS")" ] ||
  fail "SHA256SUMS does not list every file"

for dll in QelGlimmerdrift QelAlpha; do
  check "$dll.dll: version resource"
  scripts/dll-version.py "$tmp/zip/$top/$dll.dll" | tee "$tmp/$dll.version"
  for expected in "FixedFileVersion=$version.0" "FixedProductVersion=$version.0" "FileVersion=$version" \
    "ProductVersion=$version" "ProductName=QelFX" "OriginalFilename=$dll.dll"; do
    grep -qx "$expected" "$tmp/$dll.version" || fail "$dll.dll's version resource lacks $expected"
  done
  grep -q "^FileDescription=${dll/Qel/Qel }" "$tmp/$dll.version" || fail "$dll.dll's description does not name it"
  grep -q "^LegalCopyright=Copyright" "$tmp/$dll.version" || fail "$dll.dll carries no copyright"
done
check "packages as released: $deb, $zip"
