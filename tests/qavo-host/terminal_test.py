#!/usr/bin/env python3
"""qavo-host on a terminal, as a person types at it: a pty drives the shell and run.

Ctrl-C at the prompt drops the line, during a command stops it and the prompt comes back; during a
call into the module it is acknowledged at once and the run ends with 130 once the module answers;
a second Ctrl-C exits at once; the history outlives the session and stays bounded; Tab completes.

Usage: terminal_test.py QAVO_HOST WORKDIR [CASE...]
Every wait below is for output to appear, bounded by a deadline; none sleeps.
"""
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import termios
import fcntl
import time

HOST = sys.argv[1]
WORK = sys.argv[2]
DEADLINE_S = 60
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\r")


class Terminal:
    """One qavo-host on a pty of its own: its controlling terminal, so Ctrl-C is the tty's SIGINT."""

    def __init__(self, args, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(HOST, [HOST] + args, env or os.environ.copy())
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.raw = b""
        self.seen = 0  # expect() looks only at what came after the last match
        self.status = None

    def text(self):
        return ANSI.sub(b"", self.raw).decode("utf-8", "replace")

    def _read(self, until):
        ready, _, _ = select.select([self.fd], [], [], max(0, until - time.monotonic()))
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the other end closed: the program ended
            data = b""
        if not data:
            raise EOFError
        self.raw += data
        return True

    def expect(self, pattern):
        """Waits for `pattern` after the previous match; returns the match."""
        until = time.monotonic() + DEADLINE_S
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.text(), self.seen)
            if match:
                self.seen = match.end()
                return match
            try:
                if not self._read(until):
                    break
            except EOFError:
                match = regex.search(self.text(), self.seen)
                if match:
                    self.seen = match.end()
                    return match
                break
        fail("never saw %r; the terminal shows:\n%s" % (pattern, self.text()[self.seen - 2000:]))

    def send(self, keys):
        os.write(self.fd, keys.encode() if isinstance(keys, str) else keys)

    def type_at_prompt(self, keys):
        """Types once the shell prompts again: keys typed while it is still printing a command's output
        may reach the terminal before the line editor has put it into its own mode."""
        self.expect(r"qavo> ")
        self.send(keys)

    def wait(self):
        """Reads to the end and returns the exit status."""
        until = time.monotonic() + DEADLINE_S
        try:
            while self._read(until):
                pass
        except EOFError:
            pass
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        self.status = os.waitstatus_to_exitcode(status)
        return self.status


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def environment(state):
    env = os.environ.copy()
    env.update({"TERM": "xterm", "NO_COLOR": "1", "XDG_STATE_HOME": state, "HOME": state})
    return env


def fresh(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def shell_ctrl_c():
    """Ctrl-C drops a half-typed line and stops a running wait; the session goes on."""
    t = Terminal(["shell", "--modem"], environment(fresh("ctrl_c")))
    t.expect(r"qavo> ")
    t.send("get _TM")
    t.expect(r"get _TM")
    t.send("\x03")
    t.expect(r"\^C\n")
    t.expect(r"qavo> ")
    t.send("wait event PARTICIPANT_RESUME 600000\r")
    t.expect(r"waiting up to 600000 ms")
    t.send("\x03")
    t.expect(r"wait event PARTICIPANT_RESUME 600000: interrupted after \d+ ms")
    t.expect(r"qavo> ")
    t.send("get PPPS\r")
    t.expect(r"radio on \(1\)")
    t.type_at_prompt("quit\r")
    status = t.wait()
    if status != 0:
        fail("the shell exited %d after quit" % status)
    text = t.text()
    if "_TM'" in text or "ActionDestroy" not in text:
        fail("the dropped line ran, or the module was not closed:\n" + text)


def silent_modem_run(name):
    """`run` of a get that the modem never answers (the module gives up after 5 s), at the get."""
    script = os.path.join(fresh(name), "silent.qh")
    with open(script, "w") as f:
        f.write("modem add\nmodem fault query never\nget _TMP\necho never reached\n")
    t = Terminal(["run", script], environment(os.path.dirname(script)))
    t.expect(r"->   get _TMP")
    return t


def run_ctrl_c_during_get():
    """Acknowledged at once while the module has not answered; 130 once it has; nothing runs after."""
    t = silent_modem_run("get")
    pressed = time.monotonic()
    t.send("\x03")
    t.expect(r"qavo-host: interrupting: waiting up to 5 s for the module's answer")
    acknowledged = time.monotonic() - pressed
    t.expect(r"<-   QAVO_OK \(0\), no value written")
    t.expect(r"ActionDestroy")
    status = t.wait()
    lines = [line for line in t.text().splitlines() if line.strip()]
    if status != 130 or "never reached" in t.text():
        fail("exit %d; the terminal shows:\n%s" % (status, t.text()))
    if not re.search(r"silent.qh: 0 checks passed, 0 failed, [0-9.]+ s; interrupted at line 3$", lines[-1]):
        fail("the summary is not the last line: " + lines[-1])
    print("acknowledged %.0f ms after Ctrl-C" % (acknowledged * 1000))


def run_second_ctrl_c():
    """The second Ctrl-C does not wait for the module."""
    t = silent_modem_run("twice")
    t.send("\x03")
    t.expect(r"interrupting: ")
    t.send("\x03")
    t.expect(r"interrupted again, exiting without closing the module")
    status = t.wait()
    if status != 130 or "ActionDestroy" in t.text() or "<-   QAVO_OK (0), no value" in t.text():
        fail("exit %d; the terminal shows:\n%s" % (status, t.text()))


def history():
    """Kept in $XDG_STATE_HOME/qavo-host/history (or ~/.local/state), recalled, and bounded."""
    state = fresh("history")
    t = Terminal(["shell"], environment(state))
    t.expect(r"qavo> ")
    t.send("echo from-the-first-session\r")
    t.expect(r"##   from-the-first-session")
    t.type_at_prompt("\x04")  # Ctrl-D, so the line before it is the latest in the history
    t.wait()
    path = os.path.join(state, "qavo-host", "history")
    if not os.path.exists(path):
        fail("no history at " + path)
    t = Terminal(["shell"], environment(state))
    t.expect(r"qavo> ")
    t.send("\x1b[A\r")  # arrow up, Enter
    t.expect(r"##   from-the-first-session")
    t.type_at_prompt("exit\r")
    if t.wait() != 0:
        fail("exit did not leave cleanly")

    # Without XDG_STATE_HOME: ~/.local/state; a long history keeps its latest lines only.
    home = fresh("home")
    env = environment(home)
    del env["XDG_STATE_HOME"]
    path = os.path.join(home, ".local", "state", "qavo-host", "history")
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write("_HiStOrY_V2_\n" + "".join("echo\\040old-%d\n" % i for i in range(3000)))
    t = Terminal(["shell"], env)
    t.expect(r"qavo> ")
    t.send("echo newest\r")
    t.expect(r"##   newest")
    t.type_at_prompt("\x04")
    t.wait()
    with open(path) as f:
        kept = f.read().splitlines()
    if len(kept) > 1001 or kept[-1] != "echo\\040newest" or kept[-2] != "echo\\040old-2999":
        fail("the history holds %d lines, ending %r" % (len(kept), kept[-2:]))
    leftovers = [name for name in os.listdir(os.path.dirname(path)) if name != "history"]
    if leftovers:
        fail("left beside the history: %r" % leftovers)


def completion():
    """Tab completes subcommands, opcodes, modem subcommands and event names."""
    t = Terminal(["shell", "--modem"], environment(fresh("completion")))
    t.expect(r"qavo> ")
    t.send("ge\t rf\t\r")
    t.expect(r"->   get RFCI")
    t.type_at_prompt("modem no\tth\t\r")
    t.expect(r"sim  modem reports a crossed thermal threshold")
    t.type_at_prompt("set SPPC 1\r")
    t.expect(r"<-   QAVO_OK")
    t.type_at_prompt("wait event participant_su\t 5000\r")
    t.expect(r"ok   QAVO_EVENT_PARTICIPANT_SUSPEND \(5\) after")
    t.type_at_prompt("quit\r")
    if t.wait() != 0:
        fail("the shell did not end cleanly:\n" + t.text())


def failure_once_on_a_terminal():
    """A failure shows once where both streams are the one terminal; the summary repeats no FAIL."""
    script = os.path.join(fresh("once"), "failing.qh")
    with open(script, "w") as f:
        f.write("modem add\nget _TMP\nexpect value 99\n")
    t = Terminal(["run", script], environment(os.path.dirname(script)))
    status = t.wait()
    text = t.text()
    if status != 1 or text.count("expected 99, got 35") != 1 or re.search(r"FAIL .*checks passed", text):
        fail("exit %d; the terminal shows:\n%s" % (status, text))


def shell_sigterm():
    """SIGTERM at the prompt ends the session as Ctrl-C ends a run: module closed, exit 143."""
    t = Terminal(["shell"], environment(fresh("sigterm")))
    t.expect(r"qavo> ")
    os.kill(t.pid, signal.SIGTERM)
    status = t.wait()
    if status != 143 or "ActionDestroy" not in t.text():
        fail("exit %d; the terminal shows:\n%s" % (status, t.text()))


CASES = {
    "shell_ctrl_c": shell_ctrl_c,
    "run_ctrl_c_during_get": run_ctrl_c_during_get,
    "run_second_ctrl_c": run_second_ctrl_c,
    "history": history,
    "completion": completion,
    "failure_once_on_a_terminal": failure_once_on_a_terminal,
    "shell_sigterm": shell_sigterm,
}

for name in sys.argv[3:] or CASES:
    CASES[name]()
    print("ok " + name)
