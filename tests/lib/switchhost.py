"""A simulated switch driven from the host (root): its sandbox with eth0, the far ends of its
front ports in netns tvpt-NAME, the data plane, the protocol-daemon stand-ins and the server.
Requests go through the server's one-shot command line inside the sandbox. Imported by the
scenario and bench scripts that need the network around a switch."""

import collections
import json
import os
import re
import subprocess

from switchtest import wait_for  # noqa: F401  (for the scripts that import this module)

SOURCE = os.environ.get("TV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TV_BUILD_DIR") or os.path.join(SOURCE, "build", "default")
SANDBOX = os.path.join(SOURCE, "platform", "sandbox", "tv-sandbox")
SWITCH = os.path.join(SOURCE, "platform", "switch", "tv-switch")
SERVER = os.path.join(BUILD, "bin", "zul_application_layer")
PEER = os.path.join(BUILD, "tests", "pn-peer", "bin", "pn-device")


class Switch:
    def __init__(self, name, hardware_type=1, peer=False):
        self.name = name
        self.netns = "tvsb-" + name
        self.far = "tvpt-" + name
        self.peer = None
        env = dict(os.environ, TV_BUILD_DIR=BUILD)
        self.env = env
        subprocess.run([SANDBOX, "start", name, "--type", str(hardware_type), "--build", BUILD,
                        "--with", "dbus,notify,journal,syslog"], check=True, env=env)
        try:
            subprocess.run([SWITCH, "attach", name, str(hardware_type)], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            if peer:
                self.peer = subprocess.Popen([SANDBOX, "exec", name, "--", PEER], stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, text=True, bufsize=1, env=env)
                assert self.peer.stdout.readline().strip() == "ready"
            subprocess.run([SWITCH, "programs", name], check=True, env=env)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.peer:
            self.peer.stdin.close()
            self.peer.wait(timeout=10)
            self.peer.stdout.close()
            self.peer = None
        subprocess.run([SWITCH, "end-programs", self.name], env=self.env)
        subprocess.run([SWITCH, "stop", self.name], env=self.env)
        subprocess.run([SWITCH, "detach", self.name], env=self.env)

    def run(self, *argv, check=False, timeout=120):
        """A command inside the sandbox."""
        return subprocess.run([SANDBOX, "exec", self.name, "--", *argv], capture_output=True, text=True,
                              timeout=timeout, check=check, env=self.env)

    def request(self, name, body=None):
        """One request through the running server: its reply, header and body."""
        argv = [SERVER, name] + ([json.dumps({"body": body})] if body is not None else [])
        out = self.run(*argv, check=True).stdout.strip()
        assert out[0] == "'" and out[-1] == "'", out[:80]
        return json.loads(out[1:-1], object_pairs_hook=collections.OrderedDict)

    def read(self, path):
        return self.run("cat", path, check=True).stdout

    def addresses(self):
        """eth0's IPv4 addresses as "a.b.c.d/len"."""
        out = subprocess.run(["ip", "-n", self.netns, "-o", "-4", "addr", "show", "eth0"], capture_output=True,
                             text=True, check=True).stdout
        return [line.split()[3] for line in out.splitlines()]

    def default_gateways(self):
        out = subprocess.run(["ip", "-n", self.netns, "-4", "route", "show", "default"], capture_output=True,
                             text=True, check=True).stdout
        return [line.split()[2] for line in out.splitlines() if line.startswith("default via ")]

    def chip(self, *args):
        return self.run(os.path.join(BUILD, "bin", "tv-chip"), *args, check=True).stdout

    def ask_peer(self, line):
        self.peer.stdin.write(line + "\n")
        self.peer.stdin.flush()
        return self.peer.stdout.readline().strip()

    def arp_filter(self):
        """Whether the CPU port's ARP filter is on (bit 0x10 of the filter device's register 0) and
        the address it was last loaded with (data registers 1 to 4 before selector 4), from the
        chip's call log."""
        enabled = int(self.chip("reg", "30", "0").strip(), 16) & 0x10 != 0
        data, address = {}, None
        for m in re.finditer(r"miiWrite \S+ smi=30 reg=(\d+) value=0x([0-9a-f]+)", self.chip("log")):
            reg, value = int(m.group(1)), int(m.group(2), 16)
            if 1 <= reg <= 4:
                data[reg] = value
            elif reg == 21 and value == 4:
                address = ".".join(str(data.get(r, 0)) for r in (1, 2, 3, 4))
        return enabled, address
