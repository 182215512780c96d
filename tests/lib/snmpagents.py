"""The one SNMP test helper: Debian's snmpd as AgentX master on net-snmp's default socket
/var/agentx/master (a tmpfs in the sandbox) and snmptrapd, each with a private configuration
that reads no system file, plus the net-snmp command-line tools against them. Sub-agents under
test keep the library's defaults. Runs inside tv-sandbox (its own network namespace)."""

import os
import re
import shutil
import subprocess

from switchtest import wait_for

AGENTX_SOCKET = "/var/agentx/master"
AGENT = "127.0.0.1:161"
TRAPS = "127.0.0.1:162"
COMMUNITY = "public"
# Only for the tests that show a SET is refused by the sub-agent, not by the master's access.
WRITE_COMMUNITY = "private"
# A varbind as snmpget -On prints it: ".1.3.6.1 = TYPE: VALUE" or ".1.3.6.1 = No Such ...".
VARBIND = re.compile(r"^(\.[0-9.]+) = (?:([A-Za-z0-9-]+): )?(.*)$")


class SnmpAgents:
    """snmpd and snmptrapd under folder; stop() ends both. extra: more snmpd.conf lines."""

    def __init__(self, folder="/tmp/snmpagents", extra="", traps=True):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "persist"))
        os.makedirs(os.path.dirname(AGENTX_SOCKET), exist_ok=True)
        self.env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(folder, "persist"), SNMPCONFPATH=folder,
                        MIBS="", MIBDIRS=folder)
        conf = self._write("snmpd.conf", "master agentx\nagentXSocket %s\nagentAddress udp:%s\n"
                                         "rocommunity %s 127.0.0.1\nrwcommunity %s 127.0.0.1\n%s"
                                         % (AGENTX_SOCKET, AGENT, COMMUNITY, WRITE_COMMUNITY, extra))
        self.snmpd = self._start(["snmpd", "-f", "-C", "-c", conf, "-Lf", self.path("snmpd.log"),
                                  "-p", self.path("snmpd.pid")])
        self.snmptrapd = None
        if traps:
            trapconf = self._write("snmptrapd.conf", "disableAuthorization yes\n")
            self.snmptrapd = self._start(["snmptrapd", "-f", "-C", "-c", trapconf, "-Lf", self.path("traps.log"),
                                          "-On", "udp:" + TRAPS])
        if not wait_for(lambda: os.path.exists(AGENTX_SOCKET) and self.get("1.3.6.1.2.1.1.3.0")[0][1], 20):
            self.stop()
            raise RuntimeError("snmpd did not come up:\n" + self.log())

    def path(self, name):
        return os.path.join(self.folder, name)

    def _write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def _start(self, argv):
        return subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _read(self, name):
        try:
            with open(self.path(name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log(self):
        """What snmpd logged."""
        return self._read("snmpd.log")

    def traps(self):
        """The traps snmptrapd received, as it logs them (-On)."""
        return self._read("traps.log")

    def _tool(self, tool, *args, timeout=20, community=COMMUNITY):
        argv = [tool, "-v2c", "-c", community, "-On", "-Oe", "-t", "2", "-r", "1", AGENT, *args]
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        return r.returncode, r.stdout, r.stderr

    @staticmethod
    def parse(text):
        """[(oid, type, value)] of the tools' -On lines; type None for an exception."""
        out = []
        for line in text.splitlines():
            m = VARBIND.match(line)
            if m:
                kind, value = m.group(2), m.group(3)
                if value == '""':
                    kind = "STRING"     # an empty string has no type word
                if kind == "STRING" and len(value) >= 2 and value.startswith('"') and value.endswith('"'):
                    value = value[1:-1]
                out.append((m.group(1), kind, value))
        return out

    def get(self, *oids):
        """snmpget of the OIDs: [(oid, type, value)] (type None: noSuchObject or -Instance)."""
        return self.parse(self._tool("snmpget", *oids)[1]) or [(None, None, None)]

    def walk(self, oid):
        return self.parse(self._tool("snmpwalk", oid, timeout=60)[1])

    def set(self, oid, kind, value):
        """snmpset with the write community; returns (exit status, its standard error)."""
        code, _, err = self._tool("snmpset", oid, kind, str(value), community=WRITE_COMMUNITY)
        return code, err

    def wait_for_oid(self, oid, timeout=30):
        """True once oid answers with a value (a sub-agent registered it)."""
        return wait_for(lambda: self.get(oid)[0][1] is not None, timeout, step=0.2)

    def stop(self):
        for proc in (self.snmptrapd, self.snmpd):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
