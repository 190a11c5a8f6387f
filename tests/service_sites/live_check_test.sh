#!/usr/bin/env bash
# scripts/live-check.sh against the site simulator: the simulator program runs with its proxy,
# the check's service goes out through it (https_proxy/http_proxy) and trusts its CA
# (VIDPARSE_CA_FILE); FILE is made from the simulator's own share texts. The table must show the
# resolved works with the routes the catalogue names, the deleted one with its error, and the
# exit status must say whether every line resolved.
#
#   bash live_check_test.sh SERVICE SITESIM
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: live_check_test.sh SERVICE SITESIM" >&2; exit 2; }
service=$1
sitesim=$2
script="$(dirname "$0")/../../scripts/live-check.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/live-check-test.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- live-check output:" >&2
  cat "$work/table" >&2 2>/dev/null || true
  exit 1
}

"$sitesim" --ca-file "$work/ca.pem" >"$work/sim" 2>"$work/sim-err" &
sim_pid=$!
for _ in $(seq 200); do
  grep -q '^ready$' "$work/sim" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q '^ready$' "$work/sim" || { cat "$work/sim-err" >&2; fail "the simulator did not start"; }
proxy=$(sed -n 's/^proxy //p' "$work/sim")

# share_text WORK FORM: the simulator's text for that input of that work.
"$sitesim" --share-texts >"$work/texts"
share_text() {
  awk -F '\t' -v work="$1" -v form="$2" '$1 == work && $2 == form { print $3; exit }' "$work/texts"
}
# site<TAB>link lines, a comment and a blank line among them.
{
  echo "# simulated share links"
  printf 'douyin\t%s\n' "$(share_text douyin-video share_text)"
  printf 'kuaishou\t%s\n' "$(share_text kuaishou-video short_link)"
  echo
  printf 'douyin\t%s\n' "$(share_text douyin-deleted short_link)"
  printf 'weishi\t%s\n' "$(share_text weishi-legacy share_text)"
} >"$work/links"
grep -v '^#' "$work/links" | grep -q . || fail "no share texts from the simulator"
grep -v -e '^#' -e '^$' "$work/links" | awk -F '\t' '$2 == "" { exit 1 }' || fail "a work's share text is missing"

run_check() {
  env -u HTTPS_PROXY -u ALL_PROXY -u all_proxy https_proxy="$proxy" http_proxy="$proxy" no_proxy=127.0.0.1,localhost \
    VIDPARSE_CA_FILE="$work/ca.pem" bash "$script" --service "$service" "$1" >"$work/table" 2>"$work/check-err"
}

status=0
run_check "$work/links" || status=$?
[ "$status" -eq 1 ] || { cat "$work/check-err" >&2; fail "exit status $status with a deleted work among the links, not 1"; }

# row SITE PATTERN: a row under SITE's heading matching PATTERN.
row() {
  awk -v site="$1" '/^[^ ]/ { current = $0; next } current == site' "$work/table" | grep -E -q -- "$2"
}
row douyin '^  resolved +D1 +[0-9]+  .*v\.douyin\.com' || fail "douyin's video: no resolved row by D1"
row kuaishou '^  resolved +K1 +[0-9]+  https://v\.kuaishou\.com/' || fail "kuaishou: no resolved row by K1"
row weishi '^  resolved +W2 +[0-9]+  ' || fail "weishi's legacy work: no resolved row by its fallback W2"
row douyin '^  error 410 work_unavailable: .* +- +[0-9]+  https://v\.douyin\.com/' ||
  fail "douyin's deleted work: no error row with 410 work_unavailable"
[ "$(grep -c '^  resolved' "$work/table")" -eq 3 ] || fail "not three resolved rows"
grep -q '^4 checked, 3 resolved, 1 failed$' "$work/table" || fail "no summary of 4 lines"
[ "$(grep -c '^douyin$' "$work/table")" -eq 1 ] || fail "douyin's rows not under one heading"

cp "$work/table" "$work/first"

# Without the deleted work every line resolves: exit status 0.
grep -v "$(share_text douyin-deleted short_link)" "$work/links" >"$work/good"
status=0
run_check "$work/good" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status when every line resolved"
grep -q '^3 checked, 3 resolved, 0 failed$' "$work/table" || fail "no summary of 3 resolved lines"

# A file that is not there: the check itself cannot run.
status=0
run_check "$work/none" || status=$?
[ "$status" -eq 2 ] || fail "exit status $status for a missing file, not 2"
cat "$work/first"
echo "live-check: tables as expected"
