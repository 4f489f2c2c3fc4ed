#!/usr/bin/env bash
# Makes the release packages of the checked-out commit with CPack, into out/packages/:
#   QelFX-<version>-windows-x64.zip   both DLLs, INSTALL.txt, the licences, SHA256SUMS
#   qelfx_<version>_amd64.deb         fxhost, its media modules, both plugins, the man page (Debian 12)
# Reproducible: every file and archive member carries the commit's time (SOURCE_DATE_EPOCH), so two runs on one
# commit give the same bytes. The Linux package is built in build-package/ (Release, Debian's hardening flags,
# fxhost finding its plugins beside itself), the DLLs in build-windows/ by scripts/build-windows.sh.
#   scripts/package.sh            both packages
#   scripts/package.sh --deb      the Debian package only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
only=${1:-}
out=$root/out/packages
step() { echo "== package: $*"; }

./scripts/install-deps.sh
. scripts/apt-packages.sh
ensure_packages dpkg-dev strip-nondeterminism

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# The zip stores local times; umask fixes the modes of files made on the way.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "package: the work tree has uncommitted changes; the packages are not those of commit $(git rev-parse --short HEAD)" >&2
mkdir -p "$out"

# Debian's build flags (hardening, the source folder mapped to "."), as a Debian package of it would be built.
step "Debian package"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQEL_BUILD_TESTS=OFF \
  -DQEL_INSTALL_LAYOUT=ON -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-package -j 2
rm -rf build-package/packages
(cd build-package && cpack -G DEB >/dev/null)
cp build-package/packages/qelfx_*_amd64.deb "$out/"

if [ "$only" != "--deb" ]; then
  step "Windows zip"
  ./scripts/build-windows.sh --no-wine
  rm -rf build-windows/packages
  (cd build-windows && cpack -G ZIP >/dev/null)
  cp build-windows/packages/QelFX-*-windows-x64.zip "$out/"
fi
step "done"
(cd "$out" && sha256sum -- *)
