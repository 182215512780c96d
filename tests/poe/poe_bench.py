"""Bench of the PoE road on the simulated board (not part of the test run): the time from a JSON
set to the port switched in the chip's register log and to the new state in a get, over N
changes; snmpget and snmpwalk latency through snmpd; the guard's detection time (answers off
to the port off). Prints p50 and p99 in ms. Runs inside tv-sandbox (board type 1).
Usage: poe_bench.py [CHANGES]"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from poedaemon import Daemon, board, poe_log  # noqa: E402
from segments import Segment  # noqa: E402
from snmpagents import SnmpAgents  # noqa: E402
from switchtest import Server, request, wait_for  # noqa: E402

MIB = ".1.3.6.1.4.1.32473.1.1.1.40"
# Physical port 2 is the controller's third port: node 0x3f, channels 0 and 1.
NODE, OFF_BITS, ON_BITS = "0x3f", "0x30", "0x03"
# Physical port 1 (record 3) guards the loopback address.
GUARD_RECORD, GUARD_OFF_BITS, MAX_MISSES = 3, "0xc0", 2


def percentiles(name, samples):
    samples = sorted(samples)
    if not samples:
        print("%-34s no samples" % name)
        return
    pick = lambda q: samples[min(len(samples) - 1, int(round(q * (len(samples) - 1))))]
    print("%-34s n=%3d  p50 %8.1f ms  p99 %8.1f ms" % (name, len(samples), pick(0.5) * 1000, pick(0.99) * 1000))


def get_port(number):
    body = request("getPoeConfig")["body"]
    return next(p for p in body["ports"] if p["portNumber"] == number)


def switched(bits, since_ms):
    return any(ms > since_ms and node == NODE and kind == "w" and reg == "0x19" and value == bits
               for ms, node, kind, reg, value in poe_log())


def road(changes):
    to_chip, to_get = [], []
    for i in range(changes):
        active = i % 2 == 1
        since = time.monotonic()
        since_ms = since * 1000
        body = {"maxPower": 120000, "enableSnmp": False, "ports": [
            {"portNumber": 2, "isActive": active, "priority": 1}]}
        assert request("setPoeConfig " + json.dumps({"body": body}))["header"]["errorNumber"] == 0
        assert wait_for(lambda: switched(ON_BITS if active else OFF_BITS, since_ms), timeout=30, step=0.01)
        to_chip.append(time.monotonic() - since)
        want = "STATUS_POWERED" if active else "STATUS_DISABLED"
        assert wait_for(lambda: get_port(2)["status"] == want, timeout=30, step=0.01)
        to_get.append(time.monotonic() - since)
    percentiles("set to port switched (register log)", to_chip)
    percentiles("set to new state in a get", to_get)


def snmp(agents):
    gets, walks = [], []
    for _ in range(50):
        start = time.monotonic()
        agents.get(MIB + ".1.0")
        gets.append(time.monotonic() - start)
    for _ in range(10):
        start = time.monotonic()
        agents.walk(MIB)
        walks.append(time.monotonic() - start)
    percentiles("snmpget of a scalar (one process)", gets)
    percentiles("snmpwalk of the MIB (one process)", walks)


def guard(segment):
    """Loopback answers switched off with echo_ignore_all in the sandbox's own network namespace."""
    fields = {"guardEnabled": 1, "guardTarget": "127.0.0.1", "guardMaxMisses": MAX_MISSES, "guardPingInterval": 0,
              "guardOffTime": 1, "guardStartDelay": 0}
    for _ in range(10):
        segment.set("changeFlag", 1)
        for name, value in fields.items():
            segment.set(name, value, GUARD_RECORD)
        segment.set("changeFlag", 1)
        if wait_for(lambda: segment.get("changeFlag") == 0 and segment.get("guardTarget", GUARD_RECORD) == "127.0.0.1",
                    timeout=15):
            break
    detection = []
    for _ in range(5):
        wait_for(lambda: segment.get("guardState", GUARD_RECORD) == 3, timeout=60)
        since = time.monotonic()
        subprocess.run(["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"], check=True)
        found = wait_for(lambda: any(ms > since * 1000 and node == "0x3f" and kind == "w" and reg == "0x19"
                                     and value == GUARD_OFF_BITS for ms, node, kind, reg, value in poe_log()),
                         timeout=60, step=0.01)
        detection.append(time.monotonic() - since if found else float("inf"))
        subprocess.run(["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=0"], check=True)
    percentiles("guard: answers off to port off", detection)


def main():
    changes = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    agents = SnmpAgents(traps=False)
    server = Server()
    daemon = Daemon()
    segment = Segment("poe")
    try:
        assert wait_for(lambda: segment.exists() and segment.open().get("portCount") == 4, timeout=60)
        for board_port in ("3", "4"):
            board("poe", "attach", board_port, "4")
            board("poe", "load", board_port, "400", "54000")
        assert wait_for(lambda: get_port(2)["status"] == "STATUS_POWERED", timeout=60)
        road(changes)
        assert agents.wait_for_oid(MIB + ".1.0", timeout=30)
        snmp(agents)
        guard(segment)
    finally:
        daemon.stop(signal.SIGTERM)
        server.stop()
        agents.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
