"""Bench of the configuration server's cadence on a simulated switch, from the notify
listener's receive times: start to READY=1, the WATCHDOG=1 intervals (every 11th pass), and
the jitter of those pass starts against the 500 ms grid, at idle and under 2 requests/s.
Usage (inside tv-sandbox --with notify): startup_bench.py [WATCHDOGS_PER_PHASE]"""
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_scenario as s  # noqa: E402

PASS = 0.5
WATCHDOG_PASSES = 11


def watchdog_times(pid):
    return [r["_MONOTONIC"] for r in s.notify_records() if r.get("_PID") == pid and r.get("message") == "WATCHDOG=1"]


def phase(pid, count, load):
    stop = threading.Event()

    def requests():
        while not stop.is_set():
            try:
                s.request("getProgress")
            except OSError:
                pass
            stop.wait(0.5)

    worker = threading.Thread(target=requests) if load else None
    if worker:
        worker.start()
    first = len(watchdog_times(pid))
    s.wait_for(lambda: len(watchdog_times(pid)) >= first + count + 1, count * 6 + 10, step=0.2)
    if worker:
        stop.set()
        worker.join()
    times = watchdog_times(pid)[first:first + count + 1]
    intervals = [b - a for a, b in zip(times, times[1:])]
    grid = times[0]
    jitter = [((t - grid) % PASS + PASS / 2) % PASS - PASS / 2 for t in times]
    return intervals, jitter


def report(name, intervals, jitter):
    if not intervals:
        print("%-5s no watchdog intervals" % name)
        return
    print("%-5s watchdog interval mean %.4f s, spread %.2f ms (min %.4f, max %.4f); pass-start jitter max %.2f ms"
          % (name, statistics.mean(intervals), (max(intervals) - min(intervals)) * 1000, min(intervals),
             max(intervals), max(abs(j) for j in jitter) * 1000))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    s.clean_start_state()
    daemons = s.Daemons()
    started = time.monotonic()
    server = s.Server()
    try:
        assert server.ready(), "no READY=1"
        ready = next(r["_MONOTONIC"] for r in s.notify_records()
                     if r.get("_PID") == server.pid and r.get("message") == "READY=1")
        print("start to READY=1: %.3f s" % (ready - started))
        assert server.socket_up()
        report("idle", *phase(server.pid, count, False))
        report("load", *phase(server.pid, count, True))
    finally:
        server.stop()
        daemons.stop()


if __name__ == "__main__":
    main()
