"""Round trip of the JSON socket, connect to NUL, against a running configuration server in a
sandbox: p50, p95 and p99 at 1 and 2 requests per second with 1 KB, 100 KB and 900 KB bodies.
Run with: tv-sandbox run -- /usr/bin/python3 roundtrip_bench.py [SAMPLES]"""
import json
import os
import signal
import socket
import subprocess
import sys
import time

BUILD = os.environ["TV_BUILD_DIR"]
SERVER = os.path.join(BUILD, "bin", "zul_application_layer")
SOCKET = "/tmp/jsonSocket"


def round_trip(text):
    start = time.monotonic()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.connect(SOCKET)
        sock.sendall(text)
        data = b""
        while not data.endswith(b"\0"):
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    return time.monotonic() - start


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    with open("/tmp/server.out", "wb") as out:
        server = subprocess.Popen([SERVER, "--debug"], stdout=out, stderr=subprocess.STDOUT)
        while not os.path.exists(SOCKET):
            time.sleep(0.05)
        print("%-8s %-6s %10s %10s %10s" % ("rate", "body", "p50 ms", "p95 ms", "p99 ms"))
        for rate in (1, 2):
            for size in (1 << 10, 100 << 10, 900 << 10):
                # A logEntry body of the given size: parsed whole, refused as an entry.
                body = json.dumps({"public": False, "eventCode": 1, "message": "x" * size, "message2": "b()",
                                   "color": 7, "pad": 0})
                text = ("logEntry " + body).encode()
                times = []
                for _ in range(samples):
                    began = time.monotonic()
                    times.append(round_trip(text))
                    time.sleep(max(0.0, 1.0 / rate - (time.monotonic() - began)))
                print("%-8s %-6s %10.1f %10.1f %10.1f" % ("%d/s" % rate, "%dK" % (size >> 10),
                                                          1000 * percentile(times, 50), 1000 * percentile(times, 95),
                                                          1000 * percentile(times, 99)))
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=20)


if __name__ == "__main__":
    main()
