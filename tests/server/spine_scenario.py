"""Configuration server spine in a sandbox: requests over "/tmp/jsonSocket" from Python and
socat, the one-shot command line with and without a running server, the event-log files and
the system log. Runs inside tv-sandbox (root, private /tmp, /run, /data, syslog listener)."""
import collections
import csv
import grp
import io
import json
import os
import signal
import socket
import stat
import subprocess
import threading
import time
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import BUILD, CONFIG, PID_FILE, PRIVATE_LOG, PUBLIC_LOG, SERVER, SOCKET, Server, log_lines, parse_reply, read_all, records, request  # noqa: E402

SYSLOG_RECORDS = "/run/tvSandbox/records/syslog.jsonl"


def error_number(text):
    return request(text)["header"]["errorNumber"]


def read_text(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def log_entry(public, code, message, reference="scenario()", color=6):
    return json.dumps({"public": public, "eventCode": code, "message": message, "message2": reference,
                       "color": color})


class WithServer(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0
        assert not os.path.exists(PID_FILE)
        assert not os.path.exists(SOCKET)


class RequestTest(WithServer):
    def test_reply_layout(self):
        reply = request("getProgress")
        self.assertEqual(list(reply.keys()), ["header", "body"])
        self.assertEqual(list(reply["header"].keys()), ["success", "errorLevel", "errorNumber", "errorMessage"])
        self.assertEqual(reply["header"], {"success": True, "errorLevel": 0, "errorNumber": 0,
                                           "errorMessage": "Success"})
        self.assertEqual(list(reply["body"].keys()), ["status", "progress", "statusMessage", "ipAddress", "useDhcp"])

    def test_names_and_error_numbers(self):
        # Rows that other areas make real answer 0 once they land; a stub answers 200 + row
        # (400 + row for a command). Either way the name reached that row and no other.
        real_later = {203, 233, 234, 208, 419, 403}
        cases = [
            ("getBas", 203), ("getBasicSettings", 203), ("getbasicSettings", 203),
            ("gettopologyConfig", 13), ("getTopologyConfig", 233), ("getSystemTimeConfig", 234),
            ("getD", 208), ("getX", 13), ("dhcpUpdate", 419), ("deviceInformation", 419),
            ("maintenanceReboot", 408), ("getMaintenanceReboot", 238), ("sendTestEmail", 417),
            ("getProgress {}", 1), ("setBasicSettings", 1), ("setBasicSettings {", 2),
            ("noSuchRequest", 13), ("showFdbContents", 403),
            # ipConfig's set refuses a body without its members: 100 + row, nothing applied.
            ("setIpConfig {\"body\":{\"ipAddress\":\"1.2.3.4\"}}", 104),
        ]
        for text, number in cases:
            with self.subTest(text=text):
                reply = request(text)
                if number in real_later and reply["header"]["errorNumber"] == 0:
                    self.assertTrue(reply["header"]["success"])
                    continue
                self.assertEqual(reply["header"]["errorNumber"], number)
                self.assertFalse(reply["header"]["success"])
                self.assertEqual(reply["body"], {})
        private = read_text(PRIVATE_LOG)
        self.assertIn("maintenanceReboot: not available", private)
        self.assertIn("sendTestEmail: not available", private)
        self.assertNotIn("1.2.3.4", private)
        # Stubs store nothing; the refused IP request left the factory address.
        stored = os.listdir(CONFIG) if os.path.isdir(CONFIG) else []
        self.assertNotIn("maintenanceReboot.json", stored)
        self.assertEqual(json.loads(read_text(CONFIG + "ipConfig.json"))["ipAddress"], "192.168.10.1")

    def test_get_x_writes_no_event(self):
        before = len(log_lines(PRIVATE_LOG))
        self.assertEqual(error_number("getX"), 13)
        self.assertEqual(len(log_lines(PRIVATE_LOG)), before)

    def test_log_entry_body_is_checked(self):
        good = json.loads(log_entry(False, 5100, "ok"))
        extra = dict(good, extra=1)
        missing = {k: v for k, v in good.items() if k != "message2"}
        color9 = dict(good, color=9)
        for body in (extra, missing, color9):
            with self.subTest(body=body):
                self.assertEqual(error_number("logEntry " + json.dumps(body)), 415)
        self.assertEqual(error_number("logEntry " + json.dumps(good)), 0)

    def test_set_progress_writes_its_file(self):
        reply = request('setProgress {"body":{}}')
        self.assertTrue(reply["header"]["success"])
        with open(CONFIG + "progress.json") as f:
            text = f.read()
        self.assertTrue(text.startswith('{\n     "status": "OK"'), text)
        self.assertEqual(list(json.loads(text, object_pairs_hook=collections.OrderedDict).keys()),
                         ["status", "progress", "statusMessage", "ipAddress", "useDhcp"])


    def test_read_only_folder_keeps_the_old_file(self):
        self.assertTrue(request('setProgress {"body":{}}')["header"]["success"])
        path = CONFIG + "progress.json"
        before = read_text(path)
        subprocess.run(["mount", "--bind", CONFIG, CONFIG], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,bind,ro", CONFIG], check=True)
            reply = request('setProgress {"body":{}}')
        finally:
            subprocess.run(["umount", CONFIG], check=True)
        self.assertEqual(reply["header"], {"success": False, "errorLevel": 3, "errorNumber": 2199,
                                           "errorMessage": "KEY_ERROR_WRITING_CONFIG"})
        self.assertEqual(read_text(path), before)
        self.assertEqual([name for name in os.listdir(CONFIG) if name.endswith(".tmp")], [])
        self.assertIn("2012", [row[1] for row in log_lines(PRIVATE_LOG)])


class SocketTest(WithServer):
    def test_mode_and_group(self):
        st = os.stat(SOCKET)
        self.assertTrue(stat.S_ISSOCK(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o660)
        self.assertEqual(st.st_gid, grp.getgrnam("www-data").gr_gid)

    def test_two_clients_at_once_are_served_in_order(self):
        clients = []
        for text in (b"getProgress", b"getX"):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(20)
            sock.connect(SOCKET)
            sock.sendall(text)
            clients.append(sock)
        results = {}
        order = []

        def reader(index):
            results[index] = parse_reply(read_all(clients[index]))
            order.append(index)

        threads = [threading.Thread(target=reader, args=(i,)) for i in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for sock in clients:
            sock.close()
        self.assertEqual(order, [0, 1])
        self.assertEqual(results[0]["header"]["errorNumber"], 0)
        self.assertEqual(results[1]["header"]["errorNumber"], 13)

    def test_name_edges(self):
        self.assertEqual(error_number("getProgress "), 0)
        self.assertEqual(error_number("getProgress" + "x" * 49), 0)  # 60 characters, no blank
        self.assertEqual(error_number("getProgress" + "x" * 38 + " {}"), 0)  # blank at 50: text dropped
        self.assertEqual(error_number("getProgress" + "x" * 37 + " {}"), 1)

    def test_early_closing_and_silent_clients_do_not_block(self):
        early = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        early.connect(SOCKET)
        early.close()
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.connect(SOCKET)
        time.sleep(0.2)
        self.assertEqual(error_number("getProgress"), 0)
        silent.settimeout(10)
        self.assertEqual(read_all(silent), b"")  # dropped without a reply
        silent.close()

    def test_large_body_through_socat(self):
        body = json.dumps({"body": {"text": "y" * 900_000}})
        proc = subprocess.run(["socat", "-b", "8192", "-t", "20", "-", "UNIX-CONNECT:" + SOCKET],
                              input=("setBasicSettings " + body).encode(), capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # A cut request fails to parse (2); a whole one reaches the row's decoder.
        self.assertNotIn(parse_reply(proc.stdout)["header"]["errorNumber"], (1, 2, 13))

    def test_other_users_are_refused(self):
        client = ("import socket,sys\n"
                  "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
                  "try:\n s.connect('/tmp/jsonSocket')\n"
                  "except OSError: sys.exit(3)\n"
                  "d=b''\n"
                  "try:\n s.sendall(b'getProgress')\n while True:\n  c=s.recv(4096)\n  if not c: break\n  d+=c\n"
                  "except (BrokenPipeError, ConnectionResetError): pass\n"
                  "sys.exit(0 if d.endswith(b'\\0') else 4)\n")
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", client]
        self.assertEqual(subprocess.run(nobody, timeout=30).returncode, 3)  # the mode keeps it out
        web = grp.getgrnam("www-data").gr_gid
        member = ["setpriv", "--reuid=65534", "--regid=%d" % web, "--clear-groups", "/usr/bin/python3", "-c", client]
        self.assertEqual(subprocess.run(member, timeout=30).returncode, 0)
        os.chmod(SOCKET, 0o666)
        try:
            self.assertEqual(subprocess.run(nobody, timeout=30).returncode, 4)  # the credential check
        finally:
            os.chmod(SOCKET, 0o660)
        self.assertIn("Refused JSON client with uid 65534", read_text(PRIVATE_LOG))
        self.assertEqual(error_number("getProgress"), 0)


class ForwardingTest(WithServer):
    def test_log_entry_reaches_the_running_server(self):
        proc = subprocess.run([SERVER, "logEntry", log_entry(True, 5200, "from a daemon")], capture_output=True,
                              timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = proc.stdout.decode()
        self.assertTrue(out.endswith("'\n"))
        reply = json.loads(out.strip()[1:-1])
        self.assertTrue(reply["header"]["success"])
        for path in (PUBLIC_LOG, PRIVATE_LOG):
            self.assertIn(["5200", "from a daemon", "scenario()", "6"], [row[1:] for row in log_lines(path)])
        with open(PID_FILE) as f:
            self.assertEqual(int(f.read().strip()), self.server.proc.pid)

    def test_second_server_is_refused(self):
        proc = subprocess.run([SERVER, "--debug"], capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"Only one instance allowed", proc.stdout)
        with open(PID_FILE) as f:
            self.assertEqual(int(f.read().strip()), self.server.proc.pid)


class EventLogTest(WithServer):
    def syslog(self):
        return records(SYSLOG_RECORDS)

    def test_public_entries_reach_files_and_syslog(self):
        self.assertEqual(error_number("logEntry " + log_entry(True, 5301, "public six", color=6)), 0)
        self.assertEqual(error_number("logEntry " + log_entry(True, 5302, "public seven", color=7)), 0)
        for path in (PUBLIC_LOG, PRIVATE_LOG):
            codes = [row[1] for row in log_lines(path)]
            self.assertIn("5301", codes)
            self.assertIn("5302", codes)
        deadline = time.monotonic() + 20
        records = []
        while time.monotonic() < deadline:
            records = [r for r in self.syslog() if "Code: 5301" in r.get("message", "")]
            if records:
                break
            time.sleep(0.1)
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["ident"], "zul-Protocol-Daemon")
        self.assertEqual(records[0]["facility"], 3)  # daemon
        self.assertEqual(records[0]["level"], 6)
        self.assertIn('Description: "public six", Reference: "scenario()"', records[0]["message"])
        self.assertFalse([r for r in self.syslog() if "Code: 5302" in r.get("message", "")])

    def test_console_only_level(self):
        self.assertEqual(error_number("logEntry " + log_entry(True, 5303, "console only", color=8)), 0)
        for path in (PUBLIC_LOG, PRIVATE_LOG):
            self.assertNotIn("5303", [row[1] for row in log_lines(path)])
        time.sleep(0.2)
        self.assertIn(b'ZUL-APP-LOG (PUBLIC): 5303, "console only"', read_text("/tmp/server.out", "rb"))

    def test_quotes_commas_and_newlines_round_trip(self):
        message = 'say "hi", then\nleave'
        self.assertEqual(error_number("logEntry " + log_entry(False, 5304, message, 'ref "x", y')), 0)
        rows = [row for row in log_lines(PRIVATE_LOG) if len(row) > 1 and row[1] == "5304"]
        self.assertEqual(rows, [[rows[0][0], "5304", 'say "hi", then leave', 'ref "x", y', "6"]])

    def test_trim_keeps_a_complete_backup(self):
        line = "2024-01-01 00:00:00,1,\"%s\",\"f()\",6\n" % ("z" * 60)
        content = (line * (1_000_050 // len(line) + 1))[:1_000_049] + "\n"
        self.assertEqual(len(content), 1_000_050)
        with open(PUBLIC_LOG, "w") as f:
            f.write(content)
        self.assertEqual(error_number("logEntry " + log_entry(True, 5305, "after the limit")), 0)
        with open(PUBLIC_LOG) as f:
            trimmed = f.read()
        with open(PUBLIC_LOG + ".bak") as f:
            backup = f.read()
        self.assertTrue(backup.startswith(content))
        self.assertIn("5305", backup[len(content):])
        self.assertLessEqual(len(trimmed.encode()), 1_000_000)
        self.assertTrue(backup.endswith(trimmed))
        self.assertEqual(backup[len(backup) - len(trimmed) - 1], "\n")
        self.assertTrue(trimmed.rstrip("\n").endswith("\"after the limit\",\"scenario()\",6"))
        list(csv.reader(io.StringIO(trimmed)))


class NoServerTest(unittest.TestCase):
    def test_one_shot_answers_on_the_console(self):
        self.assertFalse(os.path.exists(SOCKET))
        proc = subprocess.run([SERVER, "logEntry", log_entry(True, 5400, "no server")], capture_output=True,
                              timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        text = proc.stdout.decode()
        start = text.rindex("'{")
        reply = json.loads(text[start + 1:text.rindex("}'") + 1])
        self.assertTrue(reply["header"]["success"])
        self.assertIn("5400", [row[1] for row in log_lines(PUBLIC_LOG)])
        self.assertEqual(os.path.getsize(PID_FILE), 0)
        self.assertEqual(stat.S_IMODE(os.stat(PID_FILE).st_mode), 0o600)
        # The next server replaces the empty pid file.
        server = Server()
        try:
            with open(PID_FILE) as f:
                self.assertEqual(int(f.read().strip()), server.proc.pid)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_live_pid_without_socket_fails_on_standard_error(self):
        holder = subprocess.Popen(["sleep", "60"])
        try:
            with open(PID_FILE, "w") as f:
                f.write("%d\n" % holder.pid)
            proc = subprocess.run([SERVER, "getProgress"], capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 1)
            self.assertIn(b"no reply from the running server", proc.stderr)
            self.assertEqual(proc.stdout, b"")
        finally:
            holder.kill()
            holder.wait()
            os.unlink(PID_FILE)

    def test_version_and_help(self):
        proc = subprocess.run([SERVER, "--version"], capture_output=True, timeout=30)
        self.assertEqual(proc.stdout, b"zul_application_layer_server Version: 1.0.0-14.01.2020\n")
        proc = subprocess.run([SERVER, "--help"], capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b" getBasicSettings\n", proc.stdout)
        self.assertIn(b" logEntry\n", proc.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
