#!/usr/bin/env bash
# Builds the Debian package and checks it with lintian.
#
#   scripts/package.sh            a Release build of its own in build-package/
#   scripts/package.sh DIR        the package of an already configured build DIR (the tests)
#
# The path of the package is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if [ $# -ge 1 ]; then
  dir=$1
else
  dir=build-package
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVIDPARSE_TESTS=OFF
fi
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/vidparse_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/vidparse_*.deb)
# Errors fail the build; warnings are printed for the reader.
lintian --fail-on error --no-tag-display-limit "$deb" >&2
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)" >&2
echo "$deb"
