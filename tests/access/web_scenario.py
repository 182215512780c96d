"""accessConfig end to end: the real server in a sandbox with the system bus, whose service
manager stand-in runs the real lighttpd for "lighttpd.service"; openssl s_client reads the
certificate it serves, a ping from a network namespace of its own shows the ping switch.
Runs inside tv-sandbox --with dbus (root)."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import CONFIG, Server, ping_from_a_peer_namespace, records, request, wait_for  # noqa: E402

BUILT_IN = "/etc/lighttpd/certs/lighttpd.pem"
UPLOAD = "/data/httpaccess/"
WEB = "/data/etc/lighttpd/"
SYSTEMD = "/run/tvSandbox/records/systemd.jsonl"


def fingerprint_of_file(path):
    out = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-fingerprint", "-sha256"],
                         capture_output=True, text=True, timeout=20, check=True)
    return out.stdout.strip()


def served_fingerprint():
    """The fingerprint of the certificate lighttpd serves on 127.0.0.1:443, or None."""
    hello = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:443"], input="", capture_output=True,
                           text=True, timeout=20)
    if "BEGIN CERTIFICATE" not in hello.stdout:
        return None
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=hello.stdout,
                         capture_output=True, text=True, timeout=20)
    return out.stdout.strip() or None


def make_certificate(path, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "30", "-subj", "/CN=" + name, "-keyout", path, "-out", path + ".crt"],
                   capture_output=True, timeout=30, check=True)
    with open(path, "a") as out, open(path + ".crt") as cert:
        out.write(cert.read())
    os.unlink(path + ".crt")


def access(ping=True, use_cert=False, name="none", http=2):
    return {"activateSsh": False, "activateWebApp": True, "webAppLoginTimeout": 10, "activatePing": ping,
            "activateConsole": False, "activateConfigMode": False, "activateUsb": True, "httpSetting": http,
            "useHttpsCert": use_cert, "httpsCertFilename": name}


def set_access(**fields):
    return request("setAccessConfig %s" % json.dumps({"body": access(**fields)}))


def restarts():
    return [r for r in records(SYSTEMD) if r["method"] == "RestartUnit" and r["args"][0] == "lighttpd.service"]


class WebAccess(unittest.TestCase):
    """Cases run in name order on one server."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(UPLOAD, exist_ok=True)
        cls.server = Server()
        cls.built_in = fingerprint_of_file(BUILT_IN)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_1_built_in_certificate_at_start(self):
        self.assertEqual(wait_for(served_fingerprint, timeout=20), self.built_in)

    def test_2_uploaded_certificate_is_served(self):
        make_certificate(UPLOAD + "site.pem", "uploaded")
        expected = fingerprint_of_file(UPLOAD + "site.pem")
        reply = set_access(use_cert=True, name="site.pem")
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        self.assertFalse(os.path.exists(UPLOAD + "site.pem"))
        self.assertTrue(os.path.exists(WEB + "site.pem"))
        self.assertEqual(wait_for(lambda: served_fingerprint() == expected and expected, timeout=20), expected)

    def test_3_same_name_and_content_restarts_nothing(self):
        before = len(restarts())
        shutil.copy(WEB + "site.pem", UPLOAD + "site.pem")
        reply = set_access(use_cert=True, name="site.pem")
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        self.assertFalse(os.path.exists(UPLOAD + "site.pem"))
        # A restart is a bus call the stand-in records before the server's reply.
        self.assertEqual(len(restarts()), before)

    def test_4_a_certificate_lighttpd_cannot_load_falls_back(self):
        with open(UPLOAD + "broken.pem", "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n")
        started = time.monotonic()
        reply = set_access(use_cert=True, name="broken.pem")
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        # The next reply after the fallback carries the key.
        header = wait_for(lambda: (lambda h: h if h["errorNumber"] == 12284 else None)(
            request("getAccessConfig")["header"]), timeout=15, step=0.3)
        self.assertTrue(header, "no KEY_RESET_LIGHTTPD")
        self.assertEqual(header["errorMessage"], "KEY_RESET_LIGHTTPD")
        self.assertLess(time.monotonic() - started, 12)
        with open(CONFIG + "accessConfig.json") as f:
            stored = json.load(f)
        self.assertEqual(stored["httpsCertFilename"], "none")
        self.assertFalse(stored["useHttpsCert"])
        self.assertEqual(wait_for(lambda: served_fingerprint() == self.built_in and self.built_in, timeout=20),
                         self.built_in)

    def test_5_refused_names(self):
        for name in ("a/b.pem", "..", 'a"b.pem', "a b.pem"):
            reply = set_access(use_cert=True, name=name)
            self.assertNotEqual(reply["header"]["errorNumber"], 0, name)

    def test_6_ping_follows_the_switch_without_profinet(self):
        self.assertEqual(set_access(ping=False)["header"]["errorNumber"], 0)
        self.assertFalse(ping_from_a_peer_namespace())
        self.assertEqual(set_access(ping=True)["header"]["errorNumber"], 0)
        self.assertTrue(ping_from_a_peer_namespace())


if __name__ == "__main__":
    unittest.main(verbosity=2)
