#!/usr/bin/env bash
# Ships lorvan logs through a real syslog-ng: the example source
# (examples/syslog-ng/lorvan-source.conf) runs "lorvan tail -f --json
# --cursor-file" on five logs in a scratch folder while a host writes them,
# and every record must come out of the daemon as one JSON line, once.
# The daemon runs in the foreground with its own control socket, pid file
# and persist file in the scratch folder, its log path with flow control as
# in the example; nothing needs root or a system path.  Exit 77 (skipped)
# when syslog-ng is not installed outside CI.
#
# Scenarios, each a few seconds of writing into fresh logs (written,
# shipped, lost, repeated and told lost are printed per log; "written" is
# the number the log reached: the packet queue of a 64 KiB Packet log holds
# only 24 records, and overwrites the oldest queued when it is full):
#   demo     the records of two "lorvan demo" runs, field by field
#   steady   1,000 records/s of each kind into 64 KiB logs: nothing lost or repeated
#   restart  200 records/s of each kind; syslog-ng stopped (SIGTERM) and started
#            again meanwhile: nothing lost, at most a handful repeated
#   kill     the same with kill -9 of syslog-ng and its tails: nothing lost but
#            what syslog-ng held in memory, at most a handful repeated
#   burst    50,000 System records as fast as they go into a 512 KiB log: what the
#            log lost before it was read is told in the stream, exactly
#
#   syslog_ng_test.sh LORVAN_BINARY REPO_ROOT SHIPPING_WRITER
set -euo pipefail

tool="$1"
repo="$2"
writer="$3"
deadline_seconds=60  # for the tails to start
logs=(system security traffic packet audit)

if ! command -v syslog-ng >/dev/null 2>&1; then
  echo "syslog-ng is not installed (scripts/setup.sh installs syslog-ng-core)"
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
fi
if ! command -v jq >/dev/null 2>&1; then
  echo "jq is not installed (scripts/setup.sh installs it)"
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
fi

top="$(mktemp -d)"
work=""
daemon=""
writer_pid=""
# The daemon's program sources and everything below them.
descendants() {
  local pid child
  for pid in "$@"; do
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do
      echo "$child"
      descendants "$child"
    done
  done
}
# Stops the daemon with SIGTERM; one that has not ended after
# stop_seconds is killed, and killed_daemon says so (what it held in
# memory then is lost, as with kill -9).
stop_seconds=30
killed_daemon=""
stop_daemon() {
  killed_daemon=""
  if [[ -n "$daemon" ]] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon" 2>/dev/null || true
    for _ in $(seq $(( stop_seconds * 10 ))); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    if kill -KILL "$daemon" 2>/dev/null; then
      killed_daemon="syslog-ng did not stop within ${stop_seconds}s of SIGTERM and was killed"
      echo "$killed_daemon"
    fi
  fi
  [[ -n "$daemon" ]] && wait "$daemon" 2>/dev/null || true
  daemon=""
}
cleanup() {
  local tails
  tails="$( [[ -n "$daemon" ]] && descendants "$daemon" || true)"
  stop_daemon
  [[ -n "$tails" ]] && kill -KILL $tails 2>/dev/null || true
  [[ -n "$writer_pid" ]] && kill -KILL "$writer_pid" 2>/dev/null || true
  rm -rf "$top"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "---- daemon output:"
  cat "$work/daemon.log" 2>/dev/null | tail -n 40 || true
  if compgen -G "$work/stopped/*.cursor" >/dev/null; then
    echo "---- the tails' cursors when syslog-ng was stopped:"
    grep -H . "$work"/stopped/*.cursor || true
  fi
  echo "---- the end of the shipped lines:"
  tail -n 20 "$work/shipped.jsonl" 2>/dev/null || true
  exit 1
}

config_version="$(syslog-ng --version | sed -n 's/^Config version: *//p')"

# A fresh scratch folder for one scenario: logs/, state/, the configuration.
new_scenario() {
  work="$top/$1"
  mkdir -p "$work/logs" "$work/state"
  : >"$work/shipped.jsonl"
  cat >"$work/syslog-ng.conf" <<CONF
@version: ${config_version:-3.38}
@define lorvan_tool "$tool"
@define lorvan_dir "$work/logs"
@define lorvan_backlog "${2:-0}"
@define lorvan_state_dir "$work/state"
@include "$repo/examples/syslog-ng/lorvan-source.conf"

destination d_shipped { file("$work/shipped.jsonl" template(t_lorvan_json)); };
log { source(s_lorvan); destination(d_shipped); flags(flow-control); };
CONF
  syslog-ng --syntax-only --cfgfile="$work/syslog-ng.conf" || fail "the configuration does not parse"
}

start_daemon() {
  rm -f "$work"/state/*.cursor
  [[ "${1:-}" == again ]] || true
  syslog-ng --foreground --no-caps --cfgfile="$work/syslog-ng.conf" --persist-file="$work/persist" \
    --pidfile="$work/syslog-ng.pid" --control="$work/syslog-ng.ctl" >>"$work/daemon.log" 2>&1 &
  daemon=$!
}
# Starts the daemon again, the tails' cursors kept.
restart_daemon() {
  syslog-ng --foreground --no-caps --cfgfile="$work/syslog-ng.conf" --persist-file="$work/persist" \
    --pidfile="$work/syslog-ng.pid" --control="$work/syslog-ng.ctl" >>"$work/daemon.log" 2>&1 &
  daemon=$!
}

# Polls until every tail has taken its place (its cursor file exists).
wait_for_tails() {
  local start=$SECONDS log
  for log in "${logs[@]}"; do
    until [[ -f "$work/state/$log.cursor" ]]; do
      (( SECONDS - start < deadline_seconds )) || fail "the $log tail did not start"
      kill -0 "$daemon" 2>/dev/null || fail "syslog-ng ended early"
      sleep 0.05
    done
  done
}

# "lines distinct top told" of one log's shipped lines: record lines,
# distinct record numbers, the highest number, the records told lost.
account() {
  jq -rs --arg log "$1" '
    [.[] | select(.log == $log)] as $all
    | [$all[] | select(has("number")) | .number] as $numbers
    | "\($numbers | length) \($numbers | unique | length) \($numbers | max // 0) \([$all[] | select(has("gap")) | .lost] | add // 0)"
  ' "$work/shipped.jsonl"
}

# The numbers 1..$2 of log $1 neither shipped nor told lost, as ranges
# ("7 12-15"), at most the first 20 of them.
missing() {
  jq -rs --arg log "$1" --argjson last "$2" '
    [.[] | select(.log == $log)] as $all
    | ([$all[] | select(has("number")) | .number]
       + [$all[] | select(has("gap")) | range(.first; .last + 1)]) as $had
    | ($had | map({key: tostring, value: true}) | from_entries) as $set
    | [range(1; $last + 1) | select($set[tostring] | not)]
    | reduce .[] as $n ([]; if length > 0 and .[-1][1] == $n - 1 then .[-1][1] = $n else . + [[$n, $n]] end)
    | .[:20] | map(if .[0] == .[1] then "\(.[0])" else "\(.[0])-\(.[1])" end) | join(" ")
  ' "$work/shipped.jsonl"
}

# Polls until every log's records up to its written number are shipped or
# told lost.  A loaded machine ships late, so the wait goes on while lines
# keep coming; it ends when nothing more has come for stall_seconds, or
# after most_seconds in all.  $1: the scenario, $2: the file of "log
# last-number" lines the writer printed.
stall_seconds=30
most_seconds=180
wait_for_all() {
  local scenario="$1" start=$SECONDS log last lines distinct top told short="" why=""
  local seen=-1 now moved=$SECONDS
  while read -r log last; do
    while [[ -z "$why" ]]; do
      read -r lines distinct top told < <(account "$log")
      (( distinct + told >= last )) && break
      now=$(wc -l <"$work/shipped.jsonl")
      (( now != seen )) && { seen=$now; moved=$SECONDS; }
      (( SECONDS - moved < stall_seconds )) || why="nothing more shipped for ${stall_seconds}s"
      (( SECONDS - start < most_seconds )) || why="not all shipped in ${most_seconds}s"
      [[ -z "$why" ]] && sleep 0.1
    done
  done <"$2"
  if [[ -n "$why" ]]; then
    while read -r log last; do
      read -r lines distinct top told < <(account "$log")
      (( distinct + told >= last )) && continue
      short+=" $log"
      echo "$scenario: $log: $distinct of $last records shipped and $told told lost; missing: $(missing "$log" "$last")"
    done <"$2"
    fail "$scenario: $why:$short"
  fi
  sleep 0.3  # time for a stray repeat to show
}

# Prints one row a log and checks it: $1 scenario, $2 writer's numbers,
# $3 most lost (not shipped, not told), $4 most repeated, $5 told lost:
# "none" or "some".
report() {
  local scenario="$1" numbers="$2" most_lost="$3" most_repeated="$4" told_rule="$5"
  local log last lines distinct top told lost repeated
  while read -r log last; do
    read -r lines distinct top told < <(account "$log")
    lost=$(( last - distinct - told ))
    repeated=$(( lines - distinct ))
    printf '%-8s %-9s written %6d  shipped %6d  lost %5d  repeated %4d  told lost %6d\n' \
      "$scenario" "$log" "$last" "$distinct" "$lost" "$repeated" "$told"
    (( top <= last )) || fail "$scenario: $log shipped record $top, but only $last were written"
    (( lost <= most_lost )) || fail "$scenario: $log lost $lost records (at most $most_lost)"
    (( lost >= 0 )) || fail "$scenario: $log told more lost than were"
    (( repeated <= most_repeated )) || fail "$scenario: $log repeated $repeated records (at most $most_repeated)"
    if [[ "$told_rule" == none ]]; then
      (( told == 0 )) || fail "$scenario: $log told $told records lost"
    fi
  done <"$numbers"
  [[ $(grep -cv '^{"log":".*}$' "$work/shipped.jsonl") -eq 0 ]] || fail "$scenario: a line is not one JSON object"
}

# The tails outlive no daemon.
check_tails_ended() {
  for _ in $(seq 50); do
    pgrep -f -- "--cursor-file $work/state/" >/dev/null || return 0
    sleep 0.1
  done
  fail "a lorvan tail outlived the daemon"
}

# ---- demo: every field of the demo's records ------------------------------------
new_scenario demo 100
"$tool" demo "$work/logs" >"$work/demo1.txt" || fail "the first demo run failed"
start_daemon
wait_for_tails
"$tool" demo "$work/logs" >"$work/demo2.txt" || fail "the second demo run failed"
printf '%s\n' "system 2" "security 2" "traffic 2" "packet 6" "audit 2" >"$work/numbers"
wait_for_all demo "$work/numbers"
report demo "$work/numbers" 0 0 none
count() { grep -c -- "$1" "$work/shipped.jsonl" || true; }
[[ $(wc -l <"$work/shipped.jsonl") -eq 14 ]] || fail "more lines shipped than records written"
[[ $(count '"message":"a security event",.*"repeat_count":2,') -eq 2 ]] || fail "the security records"
[[ $(count '^{"log":"packet",.*"address1":"192.168.0.10","address2":"203.0.113.7"}$') -eq 6 ]] || fail "the packet addresses"
stop_daemon
check_tails_ended

# ---- steady: 1,000 records/s of each kind into 64 KiB logs ----------------------
new_scenario steady
"$writer" "$work/logs" 65536 0 0 01234 >/dev/null || fail "the logs cannot be made"
start_daemon
wait_for_tails
"$writer" "$work/logs" 65536 3000 1000 01234 >"$work/numbers" || fail "the writer failed"
wait_for_all steady "$work/numbers"
report steady "$work/numbers" 0 0 none
stop_daemon
check_tails_ended

# ---- restart: syslog-ng stopped with SIGTERM and started again --------------------
new_scenario restart
"$writer" "$work/logs" 524288 0 0 01234 >/dev/null || fail "the logs cannot be made"
start_daemon
wait_for_tails
"$writer" "$work/logs" 524288 1200 200 01234 >"$work/numbers" &
writer_pid=$!
sleep 2
stop_daemon
[[ -z "$killed_daemon" ]] || fail "restart: $killed_daemon"
check_tails_ended
mkdir -p "$work/stopped" && cp "$work"/state/*.cursor "$work/stopped/"
sleep 1
restart_daemon
wait "$writer_pid" || fail "the writer failed"
writer_pid=""
wait_for_all restart "$work/numbers"
report restart "$work/numbers" 0 5 none
stop_daemon
check_tails_ended

# ---- kill: kill -9 of syslog-ng and its tails --------------------------------------
new_scenario kill
"$writer" "$work/logs" 524288 0 0 01234 >/dev/null || fail "the logs cannot be made"
start_daemon
wait_for_tails
"$writer" "$work/logs" 524288 1200 200 01234 >"$work/numbers" &
writer_pid=$!
sleep 2
tails="$(descendants "$daemon")"
kill -KILL "$daemon" $tails 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
daemon=""
mkdir -p "$work/stopped" && cp "$work"/state/*.cursor "$work/stopped/"
sleep 1
restart_daemon
wait "$writer_pid" || fail "the writer failed"
writer_pid=""
wait_for_all kill "$work/numbers"
# What syslog-ng had read but not yet written out died with it; its
# window (log-iw-size) bounds that.
report kill "$work/numbers" 10000 100 none
stop_daemon
check_tails_ended

# ---- burst: 50,000 System records as fast as they go --------------------------------
new_scenario burst
"$writer" "$work/logs" 524288 0 0 0 >/dev/null || fail "the logs cannot be made"
start_daemon
wait_for_tails
"$writer" "$work/logs" 524288 50000 0 0 | grep '^system ' >"$work/numbers" || fail "the writer failed"
wait_for_all burst "$work/numbers"
report burst "$work/numbers" 0 0 some
stop_daemon
check_tails_ended
echo "syslog-ng shipped every record once, and told every record the logs lost"
