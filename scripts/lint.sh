#!/usr/bin/env bash
# Keeps the shape of the tree: every C++ file as clang-format writes it, and each folder
# including only the layers below it. Prints every offence; exits non-zero when there is one.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=0
mapfile -t sources < <(git ls-files '*.cpp' '*.h')

if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: run clang-format -i on the files above"
  failed=1
fi

# folder -> the project folders its #include "..." lines may name (besides the standard library
# and system headers, which use <...>).
declare -A allowed=(
  [net]="net"
  [script]="net script"
  [resolve]="net script resolve"
  [service]="net service"
  [tools]="net script resolve service tools"
)
for folder in "${!allowed[@]}"; do
  for file in $(git ls-files "$folder/*.cpp" "$folder/*.h"); do
    while IFS= read -r line; do
      target=${line#*\"}
      top=${target%%/*}
      case " ${allowed[$folder]} " in
        *" $top "*) ;;
        *) echo "lint: $file includes \"$target\": $folder may include only ${allowed[$folder]}"; failed=1 ;;
      esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
    # Only the window links Qt.
    if [ "$folder" != app ] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
      echo "lint: $file includes a Qt header: only app/ may"
      failed=1
    fi
  done
done

[ $failed -eq 0 ] && echo "lint: clean"
exit $failed
