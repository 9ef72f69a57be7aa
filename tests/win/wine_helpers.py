"""What the Wine session scripts share: Windows paths of Unix files, checks
that are counted, the protocol lines, one server session through pipes, and
the Windows programs Wine runs.

The caller sets Wine up (WINEPREFIX, WINEDEBUG, a running wineserver).
"""
import json
import os
import re
import select
import subprocess
import time

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
failures = []

# Wine now and then cannot start a process at all: the new process finds the
# address of the page every Windows process shares already taken and ends
# before it runs ("wine: failed to map the shared user data: c0000018" on
# standard error; the Wine of Debian starts without the preloader that would
# have kept the address free). The CreateProcessW of its parent then fails
# with ERROR_INTERNAL_ERROR; a program started from here ends with status 1
# and no output. A check that met this has no answer to judge and runs once
# more, said so in the log; a check whose answer came back never does.
ERROR_INTERNAL_ERROR = 1359
WINE_NO_ROOM = re.compile(rb"wine: failed to map the shared user data: ([0-9a-f]{8})")


def wine_start_failure(text):
    """ERROR_INTERNAL_ERROR when `text`, a tool's answer or a program's output,
    says Wine failed to start the program it ran; None otherwise."""
    found = re.search(r"CreateProcessW failed \(code (\d+)\)", text)
    return ERROR_INTERNAL_ERROR if found and int(found.group(1)) == ERROR_INTERNAL_ERROR else None


def wine_never_ran(status, out, err):
    """Wine's status when a program started here ended before it ran; None otherwise."""
    found = WINE_NO_ROOM.search(err or b"")
    return "0x" + found.group(1).decode() if found and status == 1 and not out else None


def retried(code, what):
    print("Wine failed to start a process (code %s); retried: %s" % (code, what), flush=True)


def run_wine(args, **kw):
    """A Windows program's run under Wine, its output captured; once more when
    Wine failed to start it or a program it started."""
    def once():
        return subprocess.run([WINE] + args, capture_output=True, **kw)
    r = once()
    code = wine_never_ran(r.returncode, r.stdout, r.stderr) or wine_start_failure(r.stdout.decode(errors="replace"))
    if code:
        retried(code, " ".join(os.path.basename(a) for a in args))
        r = once()
    return r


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
        self.exe, self.env = exe, env
        self.raw = []
        # Lines read while waiting for another answer: notifications, and
        # answers that came first.
        self.others = []
        self.sent = []
        self.restarted = False
        self.start()

    def start(self):
        self.proc = subprocess.Popen([WINE, self.exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=self.env)

    def send(self, text):
        self.sent.append(text)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def restart_if_never_ran(self):
        """Starts the server once more, with what was sent, when Wine failed to
        start it: nothing came back from it yet. Whether it did."""
        if self.raw or self.restarted:
            return False
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        err = self.proc.stderr.read()
        code = wine_never_ran(self.proc.wait(60), b"", err)
        if not code:
            self.err_at_end = err
            return False
        retried(code, "the server")
        self.restarted = True
        self.start()
        sent, self.sent = self.sent, []
        for text in sent:
            self.send(text)
        return True

    def call(self, id_, tool, args, progress_token=None):
        """Calls a tool and waits for its answer; once more when Wine failed to
        start the program it ran."""
        self.send(call(id_, tool, args, progress_token))
        answer, line = self.answer(id_)
        code = wine_start_failure(line.decode(errors="replace"))
        if code:
            retried(code, tool)
            self.send(call(id_, tool, args, progress_token))
            answer, line = self.answer(id_)
        return answer, line

    def answer(self, id_):
        """Reads lines until the answer with this id; the others are kept in `others`."""
        for i, (msg, line) in enumerate(self.others):
            if msg.get("id") == id_ and "method" not in msg:
                del self.others[i]
                return msg, line
        while True:
            line = self.proc.stdout.readline()
            if not line and self.restart_if_never_ran():
                continue
            if not line:
                raise RuntimeError("standard output ended before the answer to %r (stderr %r)" %
                                   (id_, getattr(self, "err_at_end", b"")[-400:]))
            self.raw.append(line)
            msg = json.loads(line)
            if msg.get("id") == id_ and "method" not in msg:
                return msg, line
            self.others.append((msg, line))

    def read_waiting(self):
        """Reads the lines that are waiting, without blocking, into `others`."""
        while select.select([self.proc.stdout], [], [], 0)[0]:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.raw.append(line)
            self.others.append((json.loads(line), line))

    def retry_if_never_started(self, id_, text, ready, timeout=30):
        """After `text`, a call of `id_`, was sent: waits until `ready()` or an
        answer; when that answer says Wine failed to start the program the call
        ran, takes it and sends the call once more. Whether `ready()` came."""
        if wait_until(lambda: self.read_waiting() or ready() or self.early_answer(id_), timeout) and ready():
            return True
        early = self.early_answer(id_)
        code = wine_start_failure(early[1].decode(errors="replace")) if early else None
        if not code:
            return ready()
        retried(code, "call %s" % id_)
        # The answer of the attempt Wine could not start is no part of the session.
        self.others.remove(early)
        self.raw.remove(early[1])
        self.send(text)
        return wait_until(ready, timeout)

    def early_answer(self, id_):
        """The answer to `id_` among the lines read so far, or None."""
        return next(((m, line) for m, line in self.others if m.get("id") == id_ and "method" not in m), None)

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
