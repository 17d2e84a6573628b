#!/usr/bin/env bash
# Ships lorvan logs through a real syslog-ng: the example source
# (examples/syslog-ng/lorvan-source.conf) runs "lorvan tail -f --json" on
# five logs in a scratch folder, the library writes records into them
# ("lorvan demo"), and every record must come out of the daemon as one JSON
# line.  The daemon runs in the foreground with its own control socket,
# pid file and persist file in the scratch folder; nothing needs root or a
# system path.  Exit 77 (skipped) when syslog-ng is not installed outside CI.
#
#   syslog_ng_test.sh LORVAN_BINARY REPO_ROOT
set -euo pipefail

tool="$1"
repo="$2"
deadline_seconds=60

if ! command -v syslog-ng >/dev/null 2>&1; then
  echo "syslog-ng is not installed (scripts/setup.sh installs syslog-ng-core)"
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
fi

work="$(mktemp -d)"
daemon=""
cleanup() {
  if [[ -n "$daemon" ]] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "---- daemon output:"
  cat "$work/daemon.log" 2>/dev/null || true
  echo "---- shipped lines:"
  cat "$work/shipped.jsonl" 2>/dev/null || true
  exit 1
}

# Polls until the daemon has shipped at least $1 lines.
wait_for_lines() {
  local want="$1" start=$SECONDS
  until [[ -f "$work/shipped.jsonl" && $(wc -l <"$work/shipped.jsonl") -ge $want ]]; do
    (( SECONDS - start < deadline_seconds )) || fail "fewer than $want lines shipped in ${deadline_seconds}s"
    kill -0 "$daemon" 2>/dev/null || fail "syslog-ng ended early"
    sleep 0.05
  done
}

count() { grep -c -- "$1" "$work/shipped.jsonl" || true; }

mkdir "$work/logs"
"$tool" demo "$work/logs" >"$work/demo1.txt" || fail "the first demo run failed"

config_version="$(syslog-ng --version | sed -n 's/^Config version: *//p')"
cat >"$work/syslog-ng.conf" <<CONF
@version: ${config_version:-3.38}
@define lorvan_tool "$tool"
@define lorvan_dir "$work/logs"
@define lorvan_backlog "100"
@include "$repo/examples/syslog-ng/lorvan-source.conf"

destination d_shipped { file("$work/shipped.jsonl" template(t_lorvan_json)); };
log { source(s_lorvan); destination(d_shipped); };
CONF
syslog-ng --syntax-only --cfgfile="$work/syslog-ng.conf" || fail "the configuration does not parse"

syslog-ng --foreground --no-caps --cfgfile="$work/syslog-ng.conf" --persist-file="$work/persist" \
  --pidfile="$work/syslog-ng.pid" --control="$work/syslog-ng.ctl" >"$work/daemon.log" 2>&1 &
daemon=$!

# The first run's records (1 system, 1 security, 1 traffic, 3 packets,
# 1 audit) come from the backlog; the second run's only by following.
wait_for_lines 7
"$tool" demo "$work/logs" >"$work/demo2.txt" || fail "the second demo run failed"
wait_for_lines 14

[[ $(wc -l <"$work/shipped.jsonl") -eq 14 ]] || fail "more lines shipped than records written"
for kind in system security traffic audit; do
  for number in 1 2; do
    [[ $(count "^{\"log\":\"$kind\",\"number\":$number,") -eq 1 ]] || fail "$kind record $number"
  done
done
for number in 1 2 3 4 5 6; do
  [[ $(count "^{\"log\":\"packet\",\"number\":$number,") -eq 1 ]] || fail "packet record $number"
done
[[ $(count '^{"log":".*}$') -eq 14 ]] || fail "a line is not one JSON object"
[[ $(count '"message":"a security event",.*"repeat_count":2,') -eq 2 ]] || fail "the security records"
[[ $(count '^{"log":"packet",.*"address1":"192.168.0.10","address2":"203.0.113.7"}$') -eq 6 ]] || fail "the packet addresses"

# Stopping the daemon stops its tails too.
kill -TERM "$daemon"
for _ in $(seq 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
kill -0 "$daemon" 2>/dev/null && fail "syslog-ng did not stop on SIGTERM"
wait "$daemon" || true
daemon=""
for _ in $(seq 50); do
  pgrep -f -- "tail -f --json -n 100 $work/logs" >/dev/null || break
  sleep 0.1
done
pgrep -f -- "tail -f --json -n 100 $work/logs" >/dev/null && fail "a lorvan tail outlived the daemon"
echo "syslog-ng shipped all 14 records as JSON lines"
