#!/usr/bin/env bash
# The configuration server as the run command starts it: inside a simulated switch with its data
# plane, after the protocol-daemon stand-ins, with --service; READY=1, a one-shot request
# forwarded to it, and SIGTERM ending it with its pid file and socket removed.
# Usage: switch_run.sh HARDWARE_TYPE
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
export TV_BUILD_DIR=${TV_BUILD_DIR:-$src/build/default}
type=${1:-13}
name=zulrun$$
switch=$src/platform/switch/tv-switch
sandbox=$src/platform/sandbox/tv-sandbox
trap '"$switch" stop "$name"' EXIT

"$switch" start "$name" --type "$type" --with notify,journal,syslog
"$switch" plane "$name" >/dev/null
"$sandbox" exec "$name" -- /bin/bash -c '
    set -u
    fail() { echo "switch_run: $*" >&2; exit 1; }
    $TV_SOURCE_DIR/platform/protocol-daemons/tv-protocol-daemons >/dev/null 2>&1 &
    for i in $(seq 200); do [ -e /tmp/zebosInitDone ] && break; sleep 0.1; done
    [ -e /tmp/zebosInitDone ] || fail "stand-ins not ready"
    $TV_BUILD_DIR/bin/zul_application_layer --service >/tmp/server.out 2>&1 &
    server=$!
    for i in $(seq 600); do grep -q "\"READY=1\"" /run/tvSandbox/records/notify.jsonl 2>/dev/null && break; sleep 0.1; done
    grep -q "\"READY=1\"" /run/tvSandbox/records/notify.jsonl || fail "no READY=1"
    for i in $(seq 100); do [ -S /tmp/jsonSocket ] && break; sleep 0.1; done
    reply=$($TV_BUILD_DIR/bin/zul_application_layer getProgress) || fail "getProgress failed"
    case $reply in *"\"success\":true"*) ;; *) fail "getProgress: $reply" ;; esac
    kill -TERM $server
    wait $server; status=$?
    [ $status -le 1 ] || fail "exit status $status"
    [ ! -e /var/run/zul_application_layer_server.pid ] || fail "pid file left"
    [ ! -e /tmp/jsonSocket ] || fail "socket left"
    grep -q "Catched SIGINT-Signal" /tmp/logs/logfile.csv || fail "no stop event"
    echo "switch_run: type '"$type"' okay"
'
