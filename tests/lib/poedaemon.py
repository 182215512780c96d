"""The PoE controller daemon in a scenario: the program with its console collected line by line,
the board's PoE controllers through tv-board, and "Poe-Config.json". Imported by the scripts
under tests/poe."""

import json
import os
import selectors
import subprocess
import time

BUILD = os.environ.get("TV_BUILD_DIR", "")
DAEMON = os.path.join(BUILD, "bin", "poe-controller")
BOARD = os.path.join(BUILD, "bin", "tvBoardCtl")
CONFIG_FILE = "/data/etc/zulServer/config/Poe-Config.json"


class Daemon:
    """poe-controller with these words; its standard output and error in .text."""

    def __init__(self, *words):
        self.proc = subprocess.Popen([DAEMON, *words], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.text = ""
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.proc.stdout, selectors.EVENT_READ)

    def read(self, timeout=0.0):
        """What the program wrote meanwhile (waiting up to timeout for it)."""
        if self.sel.select(timeout=timeout):
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            self.text += chunk.decode(errors="replace")
            return bool(chunk)
        return False

    def wait_for(self, what, timeout=60):
        end = time.monotonic() + timeout
        while what not in self.text and time.monotonic() < end:
            if not self.read(max(0.0, end - time.monotonic())) and self.proc.poll() is not None:
                break
        return what in self.text

    def stop(self, sig, timeout=10):
        """Sends sig; the exit status (the bound only catches a hang)."""
        self.proc.send_signal(sig)
        code = self.proc.wait(timeout=timeout)
        self.text += self.proc.stdout.read().decode(errors="replace")
        self.sel.close()
        return code


def board(*args):
    """tv-board's answer to one command."""
    return subprocess.run([BOARD, *args], check=True, capture_output=True, text=True, timeout=30).stdout


def poe_log():
    """tv-board poe log as (ms, node, kind, register, value) of the transfers."""
    out = []
    for line in board("poe", "log").splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[2] in ("w", "r", "s"):
            out.append((int(parts[0]), parts[1], parts[2], parts[3], parts[4]))
    return out


def saved_config():
    """The daemon's configuration file, or None."""
    try:
        with open(CONFIG_FILE) as f:
            return json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return None
