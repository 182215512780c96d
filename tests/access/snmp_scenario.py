"""The SNMP agent's access rights end to end: the real server writes the agent's files, the
simulated switch's snmpd (platform/snmp-agent/tv-snmpd) reloads them on SIGHUP, and Debian's
snmpget, snmpset and snmpwalk ask it on 127.0.0.1. Runs inside tv-sandbox (root)."""
import glob
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import SOURCE, Server, request, wait_for  # noqa: E402

TV_SNMPD = os.path.join(SOURCE, "platform", "snmp-agent", "tv-snmpd")
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
SYS_LOCATION = ".1.3.6.1.2.1.1.6.0"
PERSISTENT = "/data/etc/snmp/persistent/snmpd.conf"
SECRETS = ("auth-phrase-1", "priv-phrase-1", "md5-phrase-1", "writer-community")


def snmp(tool, *args):
    """One request with a short time-out; the completed process."""
    return subprocess.run([tool, "-t", "1", "-r", "0", *args], capture_output=True, text=True, timeout=20)


def v2c(tool, community, *rest):
    return snmp(tool, "-v2c", "-c", community, "127.0.0.1", *rest)


def v3(tool, user, level, *rest, auth=("SHA", "auth-phrase-1"), priv=("AES", "priv-phrase-1")):
    args = ["-v3", "-u", user, "-l", level]
    if level != "noAuthNoPriv":
        args += ["-a", auth[0], "-A", auth[1]]
    if level == "authPriv":
        args += ["-x", priv[0], "-X", priv[1]]
    return snmp(tool, *args, "127.0.0.1", *rest)


def entry(number, name, version=0, rw=False, level="none", auth=("none", "none"), priv=("none", "none")):
    return {"listenerNumber": number, "username": name, "version": version, "readAccess": True,
            "readWriteAccess": rw, "entryActivated": True, "secLevel": level, "authProtocol": auth[0],
            "privProtocol": priv[0], "authKey": auth[1], "privKey": priv[1]}


def set_object(name, body):
    reply = request("set%s %s" % (name, json.dumps({"body": body})))
    assert reply["header"]["errorNumber"] == 0, reply["header"]
    return reply


def logs_and_console():
    texts = []
    for path in glob.glob("/tmp/logs/*") + ["/tmp/server.out"]:
        with open(path, errors="replace") as f:
            texts.append(f.read())
    return "\n".join(texts)


class SnmpAgent(unittest.TestCase):
    """Cases run in name order on one agent and one server."""

    @classmethod
    def setUpClass(cls):
        subprocess.run([TV_SNMPD, "start"], check=True, timeout=30)
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.stop()
        subprocess.run([TV_SNMPD, "stop"], timeout=30)

    def test_1_factory_community_reads_only(self):
        # snmpd reloads on the server's SIGHUP in its own time.
        wait_for(lambda: v2c("snmpget", "public", SYS_NAME).returncode == 0, timeout=15)
        got = v2c("snmpget", "public", SYS_NAME)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertIn("STRING", got.stdout)
        walk = v2c("snmpwalk", "public", ".1.3.6.1.2.1.1")
        self.assertEqual(walk.returncode, 0, walk.stderr)
        self.assertGreater(len(walk.stdout.splitlines()), 3)
        self.assertNotEqual(v2c("snmpset", "public", SYS_LOCATION, "s", "x").returncode, 0)
        self.assertNotEqual(v2c("snmpget", "nobody", SYS_NAME).returncode, 0)

    def test_2_communities_and_users_as_configured(self):
        set_object("SnmpGlobalConfig", {"snmpV1V2c": True, "snmpV3": True, "snmpMaxIndex": 1})
        set_object("SnmpListenerConfig", [
            entry(2, "writer-community", rw=True),
            entry(3, "secure", version=3, level="authPriv", auth=("SHA", "auth-phrase-1"), priv=("AES", "priv-phrase-1")),
            entry(4, "signed", version=3, level="authNoPriv", auth=("MD5", "md5-phrase-1")),
        ])
        wait_for(lambda: v2c("snmpget", "writer-community", SYS_NAME).returncode == 0, timeout=10)
        done = v2c("snmpset", "writer-community", SYS_LOCATION, "s", "rack 7")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("rack 7", v2c("snmpget", "public", SYS_LOCATION).stdout)
        self.assertNotEqual(v2c("snmpset", "public", SYS_LOCATION, "s", "no").returncode, 0)

        secure = v3("snmpget", "secure", "authPriv", SYS_NAME)
        self.assertEqual(secure.returncode, 0, secure.stderr)
        signed = v3("snmpget", "signed", "authNoPriv", SYS_NAME, auth=("MD5", "md5-phrase-1"))
        self.assertEqual(signed.returncode, 0, signed.stderr)
        self.assertNotEqual(v3("snmpget", "secure", "authPriv", SYS_NAME, priv=("AES", "wrong-phrase")).returncode, 0)
        self.assertNotEqual(v3("snmpget", "signed", "authNoPriv", SYS_NAME, auth=("MD5", "wrong-phrase")).returncode, 0)
        # Read only: a user without read-write access cannot set.
        self.assertNotEqual(v3("snmpset", "secure", "authPriv", SYS_LOCATION, "s", "no").returncode, 0)

    def test_3_removed_ones_are_refused_after_the_reload(self):
        reply = request("removeSnmpListenerConfig [2, 4]")
        self.assertTrue(reply["header"]["success"], reply["header"])
        wait_for(lambda: v2c("snmpget", "writer-community", SYS_NAME).returncode != 0, timeout=15)
        self.assertNotEqual(v2c("snmpget", "writer-community", SYS_NAME).returncode, 0)
        self.assertNotEqual(v3("snmpget", "signed", "authNoPriv", SYS_NAME, auth=("MD5", "md5-phrase-1")).returncode, 0)
        self.assertEqual(v3("snmpget", "secure", "authPriv", SYS_NAME).returncode, 0)
        self.assertEqual(v2c("snmpget", "public", SYS_NAME).returncode, 0)

    def test_4_no_secret_in_logs_or_console(self):
        text = logs_and_console()
        for secret in SECRETS:
            self.assertNotIn(secret, text)

    def test_5_agent_stores_its_users_at_its_stop(self):
        self.server.stop()
        type(self).server = None
        subprocess.run([TV_SNMPD, "stop"], check=True, timeout=30)
        with open(PERSISTENT) as f:
            lines = f.read().splitlines()
        self.assertTrue([l for l in lines if l.startswith("usmUser")], lines)
        self.assertFalse([l for l in lines if l.startswith("createUser")], lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
