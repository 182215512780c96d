"""Bench of the device objects on a simulated switch of board type 1: the socket round trip of
get systemInformation and systemOverview (p50, p99; the main loop answers one request per 500 ms
pass), and the time from a DHCP set to the lease address in get, with busybox udhcpd on front
port 1's far end. Run on the host as root:
    /usr/bin/python3 device_bench.py [SAMPLES]
The measurements run inside the switch (device_bench.py --inside SAMPLES), next to the socket."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

LEASES = ["10.99.0.%d" % n for n in range(50, 61)]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def inside(samples):
    from switchtest import request, wait_for

    print("%-22s %10s %10s" % ("request", "p50 ms", "p99 ms"))
    for name in ("getSystemInformation", "getSystemOverview"):
        times = []
        for _ in range(samples):
            began = time.monotonic()
            assert request(name)["header"]["errorNumber"] == 0
            times.append(time.monotonic() - began)
        print("%-22s %10.2f %10.2f" % (name, 1000 * percentile(times, 50), 1000 * percentile(times, 99)))

    def set_ip(dhcp, address):
        body = '{"body":{"useDhcp":%s,"ipAddress":"%s","subnetMask":"255.255.255.0","gateway":"0.0.0.0"}}' % (
            "true" if dhcp else "false", address)
        # An earlier setter may still run (a static one pauses 3 s).
        return wait_for(lambda: request("setIpConfig " + body)["header"]["errorNumber"] == 0, timeout=60, step=0.2)

    def address():
        return request("getIpConfig")["body"]["ipAddress"]

    leases = []
    for _ in range(max(1, samples // 10)):
        assert set_ip(False, "10.99.0.9")
        assert wait_for(lambda: address() == "10.99.0.9", timeout=30)
        began = time.monotonic()
        assert set_ip(True, "0.0.0.0")
        assert wait_for(lambda: address() in LEASES, timeout=60, step=0.02)
        leases.append(time.monotonic() - began)
    print("%-22s %10.0f %10.0f   (%d sets)" % ("DHCP set to lease ms", 1000 * percentile(leases, 50),
                                              1000 * percentile(leases, 99), len(leases)))


def main():
    from switchhost import Switch

    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    switch = Switch("zulbench%d" % os.getpid())
    folder = tempfile.mkdtemp(prefix="zulbench-dhcp.")
    udhcpd = None
    try:
        conf = os.path.join(folder, "udhcpd.conf")
        open(os.path.join(folder, "leases"), "w").close()
        with open(conf, "w") as f:
            f.write("start %s\nend %s\ninterface p1\nlease_file %s/leases\npidfile %s/pid\n"
                    "option subnet 255.255.255.0\noption lease 600\n" % (LEASES[0], LEASES[-1], folder, folder))
        subprocess.run(["ip", "-n", switch.far, "addr", "add", "10.99.0.1/24", "dev", "p1"], check=True)
        udhcpd = subprocess.Popen(["ip", "netns", "exec", switch.far, "busybox", "udhcpd", "-f", conf],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = switch.run("/usr/bin/python3", os.path.abspath(__file__), "--inside", str(samples), timeout=540)
        sys.stdout.write(out.stdout)
        sys.stderr.write(out.stderr)
        return out.returncode
    finally:
        if udhcpd:
            udhcpd.send_signal(signal.SIGTERM)
            udhcpd.wait(timeout=10)
        switch.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--inside":
        inside(int(sys.argv[2]))
    else:
        sys.exit(main())
