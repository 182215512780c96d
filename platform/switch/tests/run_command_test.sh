#!/usr/bin/env bash
# The run command as a user would try it: one switch starts and prints its ports, tshark on a
# far end sees traffic the switch floods, a cut link shows in the counters, and stopping it
# leaves no namespace, sandbox or process behind.
set -euo pipefail
tool=$TV_SOURCE_DIR/platform/switch/tv-switch
name=rc$$
out=$(mktemp)
cleanup() {
    [ -z "${pid:-}" ] || kill -TERM -- "-$pid" 2>/dev/null || true
    sleep 1
    "$tool" stop "$name" || true
    ip netns del "tvpt-$name" 2>/dev/null || true
    rm -f "$out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

setsid "$tool" run --name "$name" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 300); do grep -q "Ctrl-C stops" "$out" && break; sleep 0.1; done
grep -q "Ctrl-C stops" "$out" || fail "no switch"
grep -q "front port 1: switch port" "$out" || fail "no port table"

# Something from the programs' side (the kernel's IPv6 on eth0, or ours) is flooded to p1.
ip netns exec "tvpt-$name" timeout 5 tshark -i p1 -c 1 -w /dev/null >/dev/null 2>&1 &
cap=$!
sleep 1.5
"$TV_SOURCE_DIR/platform/sandbox/tv-sandbox" exec "$name" -- /usr/bin/python3 -c '
from scapy.all import Ether, sendp
sendp(Ether(dst="ff:ff:ff:ff:ff:ff", type=0x88B5) / (b"x" * 46), iface="eth0", verbose=False)' || fail "no send"
wait "$cap" || fail "tshark on p1 saw nothing"

ip -n "tvpt-$name" link set p1 down
for _ in $(seq 1 100); do "$tool" stats "$name" | grep -q '^link.p1 0$' && break; sleep 0.05; done
"$tool" stats "$name" | grep -q '^link.p1 0$' || fail "cut link not seen"

kill -TERM -- "-$pid"
wait "$pid" || true
pid=
grep -q "Switch $name stopped." "$out" || fail "no stop message"
! ip netns list | grep -q -- "$name" || fail "namespace left behind"
[ ! -e "/tmp/tv-sandbox.$name" ] || fail "sandbox left behind"
echo "ok"
