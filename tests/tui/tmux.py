"""A program in a real terminal: a private tmux server with one 80 x 25 pane
(no status line), keys sent as a user types them, the screen read back as
text or as cells with colours. Every wait has a time limit.

    with Terminal(command, cwd=dir) as term:
        term.wait_for("Main menu")
        term.send("Down", "Enter")
        rows = term.screen()

The pane stays after the program ends (remain-on-exit), so its last screen
and exit status can still be read.
"""

import itertools
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

_counter = itertools.count()

# tmux key names of the keys the screens use.
KEYS = {
    "up": "Up", "down": "Down", "left": "Left", "right": "Right", "home": "Home",
    "end": "End", "pgup": "PPage", "pgdn": "NPage", "del": "DC", "esc": "Escape",
    "enter": "Enter", "backspace": "BSpace", "f2": "F2",
}


# Under wine the terminal belongs to wine's console, a process of its own
# that gives the terminal its modes back only after the program's process
# has ended; on a busy machine the shell's next command comes first. Commands
# that look at the terminal after a Windows program wait for that (10 s at
# most) behind this.
WINE_CONSOLE_RETURNED = ("for _ in $(seq 100); do stty -a | grep -qE '(^|[ ;])icanon([ ;]|$)' && break; "
                         "sleep 0.1; done; ")


def shell_command(argv, env=None, keep_sigint=False):
    """One shell command line that runs argv with env set. Unless keep_sigint,
    the shell ignores SIGINT, so that a Ctrl+C that the terminal turns into a
    signal (wine's console keeps the terminal's signal keys) cannot end the
    shell that reports the program's end."""
    parts = [] if keep_sigint else ["trap '' INT;"]
    for k, v in (env or {}).items():
        parts.append("%s=%s" % (k, shlex.quote(v)))
    parts.extend(shlex.quote(a) for a in argv)
    return " ".join(parts)


class Terminal:
    def __init__(self, command, cwd=None, width=80, height=25, env=None):
        """command: a shell command line (see shell_command)."""
        self.socket = "zarvek-%d-%d" % (os.getpid(), next(_counter))
        self.dir = tempfile.mkdtemp(prefix="zarvek-tmux-")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\nset -g history-limit 0\n")
        environment = dict(os.environ)
        environment.update(env or {})
        environment.pop("TMUX", None)
        self._tmux_env = environment
        self._run("-f", conf, "new-session", "-d", "-x", str(width), "-y", str(height),
                  "-c", cwd or os.getcwd(), command)

    def _run(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket] + list(args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20,
                                env=self._tmux_env)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (args[0], result.stderr.decode(errors="replace")))
        return result.stdout.decode("utf-8", errors="replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    def kill(self):
        self._run("kill-server", check=False)
        shutil.rmtree(self.dir, True)

    # --- input ---------------------------------------------------------

    def send(self, *keys, pause=0.15):
        """tmux key names ("Up", "C-s", "Escape") or short names of KEYS,
        one at a time with a pause, as a person types."""
        for key in keys:
            self._run("send-keys", "-t", ":0.0", KEYS.get(key, key))
            time.sleep(pause)

    def type(self, text, pause=0.15):
        """Literal text, sent as typed bytes."""
        self._run("send-keys", "-t", ":0.0", "-l", text)
        time.sleep(pause)

    def resize(self, width, height):
        """Gives the window a new size, as a user dragging its corner does."""
        self._run("resize-window", "-t", ":0", "-x", str(width), "-y", str(height))

    # --- output --------------------------------------------------------

    def screen(self):
        """The pane's rows as text, trailing blanks removed."""
        out = self._run("capture-pane", "-p", "-t", ":0.0")
        rows = out.split("\n")[:self.height()]
        return [r.rstrip() for r in rows]

    def screen_with_colours(self):
        """capture-pane -e: the rows with their SGR sequences."""
        return self._run("capture-pane", "-p", "-e", "-N", "-t", ":0.0").split("\n")

    def cells(self):
        """The pane as rows of (char, fg, bg); colours as ANSI numbers 0-15,
        None for the terminal's default."""
        return parse_sgr_rows(self.screen_with_colours()[:self.height()])

    def height(self):
        return int(self._run("display", "-p", "-t", ":0.0", "#{pane_height}").strip())

    def cursor(self):
        """(column, row, visible), 0-based."""
        x, y, flag = self._run("display", "-p", "-t", ":0.0",
                               "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x), int(y), flag == "1"

    def pane_pid(self):
        """The process the pane runs (the shell of the command line)."""
        return int(self._run("display", "-p", "-t", ":0.0", "#{pane_pid}").strip())

    def dead(self):
        return self._run("display", "-p", "-t", ":0.0", "#{pane_dead}").strip() == "1"

    def exit_status(self):
        """The program's exit status once it ended, else None."""
        if not self.dead():
            return None
        return int(self._run("display", "-p", "-t", ":0.0", "#{pane_dead_status}").strip())

    def text(self):
        return "\n".join(self.screen())

    # --- waiting -------------------------------------------------------

    def wait_until(self, predicate, timeout=20, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %ss waiting for %s; screen:\n%s"
                                     % (timeout, what, self.text()))
            time.sleep(0.1)

    def wait_for(self, text, timeout=20):
        """Waits until `text` shows anywhere on the screen."""
        self.wait_until(lambda: text in self.text(), timeout, repr(text))

    def raw_mode(self):
        """Whether the pane's terminal is in raw mode (no echo, no line
        input), as a full-screen program sets it before reading keys."""
        tty = self._run("display", "-p", "-t", ":0.0", "#{pane_tty}").strip()
        result = subprocess.run(["stty", "-a", "-F", tty], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        flags = result.stdout.decode(errors="replace").split()
        return "-echo" in flags and "-icanon" in flags

    def wait_for_keyboard(self, timeout=20):
        """Waits until the program reads keys in raw mode. Wine's console sets
        the terminal up some moments after the first output; keys typed
        before that are echoed by the terminal and garble its screen."""
        self.wait_until(self.raw_mode, timeout, "raw mode")

    def wait_for_exit(self, timeout=20):
        self.wait_until(self.dead, timeout, "the program to end")
        return self.exit_status()


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_sgr_rows(rows):
    """Splits capture-pane -e rows into rows of (char, fg, bg) cells. The
    colours run on from one row to the next, as tmux writes them."""
    state = (None, None)
    out = []
    for row in rows:
        cells, state = parse_sgr_row(row, state)
        out.append(cells)
    return out


def parse_sgr_row(row, state=(None, None)):
    """One capture-pane -e row as (char, fg, bg) cells, and the colours at its end."""
    cells, (fg, bg) = [], state
    pos = 0
    while pos < len(row):
        m = _SGR.match(row, pos)
        if m:
            fg, bg = _apply_sgr(m.group(1), fg, bg)
            pos = m.end()
            continue
        if row[pos] == "\x1b":  # another sequence: skip to its final byte
            end = re.compile(r"\x1b[\[\]()][^A-Za-z]*[A-Za-z]?").match(row, pos)
            pos = end.end() if end else pos + 1
            continue
        cells.append((row[pos], fg, bg))
        pos += 1
    return cells, (fg, bg)


def _apply_sgr(params, fg, bg):
    codes = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            fg = bg = None
        elif 30 <= c <= 37:
            fg = c - 30
        elif 90 <= c <= 97:
            fg = c - 90 + 8
        elif 40 <= c <= 47:
            bg = c - 40
        elif 100 <= c <= 107:
            bg = c - 100 + 8
        elif c == 39:
            fg = None
        elif c == 49:
            bg = None
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            if c == 38:
                fg = codes[i + 2]
            else:
                bg = codes[i + 2]
            i += 2
        elif c in (38, 48) and i + 4 < len(codes) and codes[i + 1] == 2:
            i += 4  # true colour: not a console colour
        i += 1
    return fg, bg


def ansi_colour(windows_colour):
    """The ANSI number (0-15) of a Windows console colour number: blue and red
    bits swapped."""
    c = windows_colour
    return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) | (c & 8)
