#!/usr/bin/env bash
# The ring tool: three switches come up with the first one's port 2 blocking, a cut link shows
# at both of its ends and comes back on restore, and stopping leaves nothing behind.
set -euo pipefail
tool=$TV_SOURCE_DIR/platform/switch/tv-switch
name=rg$$
out=$(mktemp)
cleanup() {
    [ -z "${pid:-}" ] || kill -TERM -- "-$pid" 2>/dev/null || true
    sleep 1
    for i in 1 2 3; do "$tool" stop "$name-$i" || true; done
    rm -f "$out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }
link_is() { "$tool" stats "$1" | grep -q "^link.$2 $3\$"; }
wait_link() {
    for _ in $(seq 1 400); do link_is "$@" && return 0; sleep 0.05; done
    return 1
}

setsid "$tool" ring 3 --name "$name" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 900); do grep -q "Ctrl-C stops" "$out" && break; sleep 0.1; done
grep -q "$name-1 p2 blocking" "$out" || fail "no ring"
for i in 1 2 3; do wait_link "$name-$i" p1 1 && wait_link "$name-$i" p2 1 || fail "ring links of $name-$i not up"; done

"$tool" cut "$name-1" 1
wait_link "$name-1" p1 0 || fail "cut end still up"
wait_link "$name-2" p2 0 || fail "far end of the cut still up"
link_is "$name-3" p1 1 || fail "an uncut link went down"
"$tool" restore "$name-1" 1
wait_link "$name-1" p1 1 && wait_link "$name-2" p2 1 || fail "restore did not bring the link back"

kill -TERM -- "-$pid"
wait "$pid" || true
pid=
grep -q "Ring stopped." "$out" || fail "no stop message"
! ip netns list | grep -q -- "$name" || fail "namespace left behind"
! ls -d /tmp/tv-sandbox."$name"-* >/dev/null 2>&1 || fail "sandbox left behind"
echo "ok"
