#!/usr/bin/env bash
# Which sites still resolve: starts a local vidparse-service, asks its /api/v1/parse for every
# share link in FILE and prints a table per site: resolved or which error, the route that
# answered and how long it took. A maintainer with internet runs it on real links to see which
# site changed; here it is tested against the site simulator.
#
#   bash scripts/live-check.sh [--service PROGRAM] FILE
#
# FILE: one link a line, "site<TAB>link" (the link may be a whole share text); lines starting
# with # and blank lines are skipped. The service goes out through the proxy settings of the
# environment (https_proxy, http_proxy, no_proxy) and trusts VIDPARSE_CA_FILE as well as the
# system's certificates, as it does when run by hand. PROGRAM defaults to the service in
# $BUILD_DIR (default build). Exit status: 0 when every line resolved, 1 when any failed, 2 when
# the check itself could not run.
set -euo pipefail

usage() {
  echo "usage: bash scripts/live-check.sh [--service PROGRAM] FILE" >&2
  exit 2
}

service="${BUILD_DIR:-$(dirname "$0")/../build}/service/vidparse-service"
file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --service)
      [ $# -ge 2 ] || usage
      service=$2
      shift 2
      ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
      [ -z "$file" ] || usage
      file=$1
      shift
      ;;
  esac
done
[ -n "$file" ] || usage
[ -r "$file" ] || { echo "live-check: cannot read $file" >&2; exit 2; }
[ -x "$service" ] || { echo "live-check: no service program at $service (build vidparse-service, or give --service)" >&2; exit 2; }
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "live-check: $tool is needed (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vidparse-live-check.XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The service on a free port of 127.0.0.1; its first line says where.
"$service" --listen 127.0.0.1:0 --quiet >"$work/out" 2>"$work/err" &
service_pid=$!
base=""
for _ in $(seq 200); do
  line=$(head -n 1 "$work/out" 2>/dev/null || true)
  case "$line" in
    "listening on http://"*)
      base=${line#listening on }
      break
      ;;
  esac
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$base" ]; then
  echo "live-check: the service did not start:" >&2
  cat "$work/err" >&2
  exit 2
fi

# One row per line of FILE, grouped by site in the order the sites first appear.
declare -A rows=()
sites=()
total=0
failed=0
number=0
while IFS= read -r entry || [ -n "$entry" ]; do
  number=$((number + 1))
  entry=${entry%$'\r'}
  case "$entry" in
    "" | "#"*) continue ;;
  esac
  if [[ "$entry" != *$'\t'* ]]; then
    site="(line $number)"
    row=$(printf '  %-44s %-14s %7s  %s' "malformed: no tab between site and link" "-" "-" "$entry")
    failed=$((failed + 1))
  else
    site=${entry%%$'\t'*}
    link=${entry#*$'\t'}
    # The local service is reached directly, whatever proxy the sites are reached through.
    reply=$(curl -sS --noproxy '*' --max-time 120 -G --data-urlencode "url=$link" \
      -w '\n%{time_total}' "$base/api/v1/parse" 2>"$work/curl") || reply=""
    if [ -z "$reply" ]; then
      result="no reply: $(head -c 80 "$work/curl")"
      route="-"
      ms="-"
      failed=$((failed + 1))
    else
      seconds=${reply##*$'\n'}
      body=${reply%$'\n'*}
      ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 + 0.5 }')
      # Fields joined by the unit separator: a tab would let read merge an empty field away.
      if ! fields=$(jq -r '[(.code // "" | tostring), (.error // ""), (.msg // ""), (.route // ""), (.site // "")]
        | map(gsub("[\u001f\n]"; " ")) | join("\u001f")' <<<"$body" 2>/dev/null); then
        fields=""
      fi
      IFS=$'\x1f' read -r code error msg route answered <<<"$fields" || true
      case "$code" in
        200) result="resolved" ;;
        201) result="resolved (picture post)" ;;
        "") result="not JSON: $(head -c 60 <<<"$body")" ;;
        *) result="error $code $error: $msg" ;;
      esac
      case "$code" in 200 | 201) ;; *) failed=$((failed + 1)) ;; esac
      [ -n "$route" ] || route="-"
      if [ -n "$answered" ] && [ "$answered" != "$site" ]; then result="$result (as $answered)"; fi
    fi
    row=$(printf '  %-44s %-14s %7s  %s' "$result" "$route" "$ms" "$link")
  fi
  total=$((total + 1))
  if [ -z "${rows[$site]+set}" ]; then
    sites+=("$site")
    rows[$site]=$row
  else
    rows[$site]+=$'\n'"$row"
  fi
done <"$file"

printf '  %-44s %-14s %7s  %s\n' "result" "route" "ms" "link"
for site in "${sites[@]}"; do
  echo "$site"
  echo "${rows[$site]}"
done
echo "$total checked, $((total - failed)) resolved, $failed failed"
[ "$failed" -eq 0 ]
