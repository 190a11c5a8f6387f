#!/usr/bin/env bash
# Builds the Debian package (build-package/vidparse_*.deb) and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

dir=build-package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVIDPARSE_TESTS=OFF
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/vidparse_*.deb)
echo "package: $deb"
# Errors fail the build; warnings are printed for the reader.
lintian --fail-on error --no-tag-display-limit "$deb"
