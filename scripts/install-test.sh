#!/usr/bin/env bash
# The package as a user gets it: built from the build DIR (default build/, configured with the
# window and the tests), checked by lintian, unpacked into a fresh root, and the black-box and
# command-line suites of DIR run against the installed programs instead of the built ones.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
began=$(date +%s)

deb=$(bash scripts/package.sh "$dir" | tail -n 1)
root=$(mktemp -d "${TMPDIR:-/tmp}/vidparse-root-XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# What the package lays out, and that every library it depends on is on this machine.
for file in usr/bin/vidparse usr/bin/vidparse-cli usr/bin/vidparse-service \
  usr/lib/vidparse/vidparse_web_engine.so usr/lib/vidparse/vidparse_network.so usr/share/applications/vidparse.desktop \
  usr/share/icons/hicolor/scalable/apps/vidparse.svg usr/share/icons/hicolor/48x48/apps/vidparse.png \
  usr/share/man/man1/vidparse.1.gz usr/share/man/man1/vidparse-cli.1.gz usr/share/man/man1/vidparse-service.1.gz \
  usr/share/doc/vidparse/copyright usr/share/doc/vidparse/README.md; do
  [ -e "$root/$file" ] || { echo "install test: the package has no /$file" >&2; exit 1; }
done
for program in bin/vidparse bin/vidparse-cli bin/vidparse-service lib/vidparse/vidparse_web_engine.so \
  lib/vidparse/vidparse_network.so; do
  if ldd "$root/usr/$program" | grep -q 'not found'; then
    echo "install test: /usr/$program misses a library:" >&2
    ldd "$root/usr/$program" >&2
    exit 1
  fi
done
"$root/usr/bin/vidparse-cli" --version
"$root/usr/bin/vidparse-service" --help | head -n 1

VIDPARSE_PROGRAM="$root/usr/bin/vidparse" VIDPARSE_CLI="$root/usr/bin/vidparse-cli" \
  ctest --test-dir "$dir" --output-on-failure -L '^(blackbox|cli)$' --timeout 300
echo "install test: passed in $(($(date +%s) - began)) s"
