"""lldpd as a neighbour for the scenarios: runs inside a sandbox (so its run folder, control
socket and privilege-separation chroot are the sandbox's private /run) on chosen interfaces,
sending every second. Stops when the object is closed or the sandbox ends."""
import os
import subprocess
import time

SANDBOX_TOOL = os.path.join(os.environ.get("TV_SOURCE_DIR", ""), "platform", "sandbox", "tv-sandbox")


class Lldpd:
    def __init__(self, sandbox, interfaces, system_name="tv-neighbour"):
        self.sandbox = sandbox
        self.proc = subprocess.Popen([SANDBOX_TOOL, "exec", sandbox, "--", "lldpd", "-d", "-I", ",".join(interfaces),
                                      "-S", system_name], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._configure()

    def cli(self, *args):
        return subprocess.run([SANDBOX_TOOL, "exec", self.sandbox, "--", "lldpcli"] + list(args),
                              capture_output=True, text=True)

    def _configure(self):
        # The control socket appears once the daemon runs; then a one-second interval.
        for _ in range(100):
            if self.proc.poll() is not None:
                raise RuntimeError("lldpd ended: " + self.proc.stderr.read().decode(errors="replace"))
            if self.cli("configure", "lldp", "tx-interval", "1").returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("lldpd did not come up")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
