"""What the Wine session scripts share: Windows paths of Unix files, checks
that are counted, the protocol lines, one server session through pipes, and
the Windows programs Wine runs.

The caller sets Wine up (WINEPREFIX, WINEDEBUG, a running wineserver).
"""
import json
import os
import subprocess
import time

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
failures = []


def winpath(path):
    """A Unix path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def request(id_, method, params=None):
    msg = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        msg["params"] = params
    return json.dumps(msg, ensure_ascii=False) + "\n"


def call(id_, tool, args, progress_token=None):
    params = {"name": tool, "arguments": args}
    if progress_token is not None:
        params["_meta"] = {"progressToken": progress_token}
    return request(id_, "tools/call", params)


def result_of(answer):
    """The JSON text a tool answered, parsed."""
    return json.loads(answer["result"]["content"][0]["text"])


def initialize(session):
    session.send(request(0, "initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                           "clientInfo": {"name": "wine-session", "version": "1"}}))
    answer, _ = session.answer(0)
    session.send('{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    return answer


class Session:
    """reelwright.exe under Wine, its standard streams on pipes."""

    def __init__(self, exe, env):
        self.proc = subprocess.Popen([WINE, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.raw = []
        # Lines read while waiting for another answer: notifications, and
        # answers that came first.
        self.others = []

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def answer(self, id_):
        """Reads lines until the answer with this id; the others are kept in `others`."""
        for i, (msg, line) in enumerate(self.others):
            if msg.get("id") == id_ and "method" not in msg:
                del self.others[i]
                return msg, line
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("standard output ended before the answer to %r" % id_)
            self.raw.append(line)
            msg = json.loads(line)
            if msg.get("id") == id_ and "method" not in msg:
                return msg, line
            self.others.append((msg, line))

    def notifications(self, method):
        """The notifications of this method read so far, taken out of `others`."""
        taken = [msg for msg, _ in self.others if msg.get("method") == method]
        self.others = [(msg, line) for msg, line in self.others if msg.get("method") != method]
        return taken

    def close(self, timeout=60):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        self.raw.extend(rest.splitlines(keepends=True))
        err = self.proc.stderr.read().decode(errors="replace")
        return self.proc.wait(timeout), err


def windows_processes(marker):
    """Linux processes that Wine runs for programs whose command line holds `marker`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().decode(errors="replace")
        except OSError:
            continue
        if marker in cmd:
            found.append(int(pid))
    return found


def wait_until(pred, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return pred()
