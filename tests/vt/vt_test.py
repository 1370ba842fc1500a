#!/usr/bin/env python3
"""The program on a real Linux console: Debian's kernel under qemu (TCG),
booted once per console configuration, the cases of that configuration run
one after another in it (the program started afresh for each).

The guest is driven through a shell on its virtio console (hvc0); keys are
typed with QMP send-key (a PS/2 keyboard, through the kernel's keyboard and
VT layers), the screen is read with QMP screendump and compared pixel by
pixel with the chart, and the VT's state and text are read in the guest
(vtstate: KDGETMODE, VT_GETMODE, VT_GETSTATE; /dev/vcsa1 and /dev/vcsu1).

  vt_test.py --build BUILD --config NAME [--case NAME]...

vt_setup.py prepares BUILD/vt. Each case prints one line: the pixels
differing from the chart, what the console shows afterwards, the exit
status, and the time from the last Enter to the chart on the screen.
"""
import argparse
import base64
import ctypes
import json
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

KD_TEXT, KD_GRAPHICS = 0, 1
VT_AUTO, VT_PROCESS = 0, 1
BLOCKS = "\u2588\u2580\u2584\u258c\u2590"
COUNT_ROW = "Bagannin uzinigin engiz:"
MARKER = "VT-MARKER"


class CaseFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def wait_for(probe, what, seconds=60):
    """The first true value of probe, polled; what failed after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CaseFailure(what)
        time.sleep(0.1)


# -- pictures ---------------------------------------------------------------

def read_ppm(data):
    """(width, height, RGB bytes) of a binary PPM with maxval 255."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a P6 picture with 255 levels")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("a short picture")
    return width, height, pixels


class Expected:
    """The chart on a screen: the 640 x 480 picture at a whole scale and an
    offset, the rest black."""

    def __init__(self, chart, width, height, scale, left, top, depth=24):
        cw, ch, pixels = chart
        if depth == 16:
            pixels = as_rgb565(pixels)
        self.width, self.height, self.scale = width, height, scale
        black = b"\0\0\0"
        rows = []
        for y in range(height):
            sy = (y - top) // scale
            if y < top or sy >= ch:
                rows.append(black * width)
                continue
            row = pixels[sy * cw * 3:(sy + 1) * cw * 3]
            wide = b"".join(row[i:i + 3] * scale for i in range(0, len(row), 3))
            rows.append(black * left + wide + black * (width - left - len(wide) // 3))
        self.rows = rows
        self.pixels = b"".join(rows)

    def differing(self, dump):
        """Pixels of the screendump that differ (all where the size differs)."""
        width, height, pixels = dump
        if (width, height) != (self.width, self.height):
            return self.width * self.height
        if pixels == self.pixels:
            return 0
        stride = width * 3
        count = 0
        for y, want in enumerate(self.rows):
            got = pixels[y * stride:(y + 1) * stride]
            if got != want:
                count += sum(got[i:i + 3] != want[i:i + 3] for i in range(0, stride, 3))
        return count


def as_rgb565(pixels):
    """The chart as a 16-bit (RGB565) screen shows it in a screendump: each
    channel the nearest level it holds (0xAA as 21 of 31 and 42 of 63), and
    that level widened to 8 bits by repeating its top bits, as qemu does."""
    def level(value, bits):
        top = (1 << bits) - 1
        held = (value * top + 127) // 255
        return (held << (8 - bits)) | (held >> (2 * bits - 8))

    colours = {}
    out = bytearray(len(pixels))
    for i in range(0, len(pixels), 3):
        rgb = pixels[i:i + 3]
        if rgb not in colours:
            colours[rgb] = bytes((level(rgb[0], 5), level(rgb[1], 6), level(rgb[2], 5)))
        out[i:i + 3] = colours[rgb]
    return bytes(out)


def end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


# -- the guest --------------------------------------------------------------

class Guest:
    """A qemu guest with its QMP socket and the shell on its virtio console."""

    def __init__(self, vt, qemu_args, append):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="barchart-vt-"))
        self.serial = self.dir / "serial.log"
        qmp_path, hvc_path = self.dir / "qmp.sock", self.dir / "hvc.sock"
        args = ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-no-reboot", "-display", "none",
                "-kernel", str(vt / "vmlinuz"), "-initrd", str(vt / "initrd"),
                "-append", "console=tty0 console=ttyS0 panic=-1 quiet loglevel=3 " + append,
                "-serial", f"file:{self.serial}", "-monitor", "none",
                "-qmp", f"unix:{qmp_path},server=on,wait=off",
                "-device", "virtio-serial-pci",
                "-chardev", f"socket,id=hvc,path={hvc_path},server=on,wait=off",
                "-device", "virtconsole,chardev=hvc", *qemu_args]
        self.started = time.monotonic()
        # qemu ends with this process, however it ends (a ctest timeout).
        self.qemu = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, preexec_fn=end_with_parent)
        try:
            self.qmp = self._connect(qmp_path)
            self.qmp_buffer = b""
            self._qmp_read()  # the greeting
            self.command("qmp_capabilities")
            self.hvc = self._connect(hvc_path)
            self.hvc_buffer = b""
            self._hvc_until(b"@@READY", 180)
        except BaseException:
            self.close()
            raise
        self.boot_seconds = time.monotonic() - self.started

    def _connect(self, path):
        deadline = time.monotonic() + 30
        while True:
            if self.qemu.poll() is not None:
                raise CaseFailure("qemu ended at start: " + self.qemu.stdout.read().decode(errors="replace"))
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(str(path))
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise CaseFailure(f"no socket {path} from qemu")
                time.sleep(0.05)

    def _recv(self, sock, deadline):
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = sock.recv(65536)
        except socket.timeout:
            return None
        if not data:
            raise CaseFailure("qemu closed a socket; serial console:\n" + self.serial_tail())
        return data

    def _qmp_read(self, deadline_seconds=30):
        deadline = time.monotonic() + deadline_seconds
        while b"\n" not in self.qmp_buffer:
            data = self._recv(self.qmp, deadline)
            if data is None:
                raise CaseFailure("no answer from QMP")
            self.qmp_buffer += data
        line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.qmp.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._qmp_read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise CaseFailure(f"QMP {name}: {reply['error']}")
            return reply.get("return")

    def _hvc_until(self, end, seconds):
        deadline = time.monotonic() + seconds
        while end not in self.hvc_buffer:
            if time.monotonic() > deadline:
                raise CaseFailure(f"the guest's shell did not answer in {seconds} s; serial console:\n"
                                  + self.serial_tail() + "\nhvc: " + self.hvc_buffer[-2000:].decode(errors="replace"))
            data = self._recv(self.hvc, deadline)
            if data is not None:
                self.hvc_buffer += data
        before, self.hvc_buffer = self.hvc_buffer.split(end, 1)
        return before

    def sh(self, line, seconds=30):
        """Runs one line in the guest's shell: (status, output)."""
        self.hvc.sendall(line.encode() + b"\n")
        out = self._hvc_until(b"@@END ", seconds)
        status = self._hvc_until(b"\n", 5)
        return int(status), out.decode(errors="replace").replace("\r", "")

    def out(self, line, seconds=30):
        """The output of a line that must succeed."""
        status, out = self.sh(line, seconds)
        check(status == 0, f"`{line}` failed ({status}): {out}")
        return out

    def keys(self, *combos):
        """Types each combination (qcodes joined by +) in turn."""
        for combo in combos:
            self.command("send-key", keys=[{"type": "qcode", "data": k} for k in combo.split("+")])
            time.sleep(0.03)

    def type_text(self, text):
        names = {"\r": "ret", " ": "spc"}
        self.keys(*[names.get(c, c) for c in text])

    def screendump(self):
        path = self.dir / "screen.ppm"
        self.command("screendump", filename=str(path))
        return read_ppm(path.read_bytes())

    def vt_state(self, tty="/dev/tty1"):
        words = self.out(f"vtstate {tty}").split()
        return {k: int(v) for k, v in (w.split("=") for w in words)}

    def screen_text(self, tty=1):
        """The console's rows as text (from vcsa's size and vcsu's cells)."""
        out = self.out(f"base64 /dev/vcsa{tty}; echo @@; base64 /dev/vcsu{tty}")
        attributes, cells = (base64.b64decode(part.replace("\n", "")) for part in out.split("@@"))
        rows, cols = attributes[0], attributes[1]
        self.columns = cols
        # Cells on a colour: a background other than black.
        self.coloured = sum(a & 0x70 != 0 for a in attributes[5:4 + rows * cols * 2:2])
        chars = [chr(int.from_bytes(cells[i:i + 4], "little")) for i in range(0, rows * cols * 4, 4)]
        return ["".join(chars[r * cols:(r + 1) * cols]).rstrip() for r in range(rows)]

    def serial_tail(self):
        try:
            return self.serial.read_text(errors="replace")[-3000:]
        except OSError:
            return ""

    def close(self):
        try:
            if hasattr(self, "qmp_buffer"):
                self.command("quit")
        except (CaseFailure, OSError, ValueError):
            pass
        try:
            self.qemu.wait(10)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


# -- the program in the guest ------------------------------------------------

class Run:
    """One run of the program on tty1, as its controlling terminal."""

    def __init__(self, guest, as_nobody=False, environment="TERM=linux"):
        self.guest = guest
        g = guest
        g.out("rm -f /tmp/rc /tmp/pid; chown root /dev/tty1; printf '\\033c' > /dev/tty1")
        if as_nobody:
            g.out("chown nobody /dev/tty1")
            program = f"exec su -s /bin/sh nobody -c \"cd /tmp/nobody && exec env {environment} ./barchart\""
        else:
            program = f"cd /barchart && exec env {environment} ./barchart"
        g.out(f"(setsid -c sh -c 'echo $$ > /tmp/pid; {program}' < /dev/tty1 > /dev/tty1 2>&1; "
              "echo $? > /tmp/rc) &")
        self.pid = int(wait_for(lambda: g.out("cat /tmp/pid 2>/dev/null || true").strip() or None,
                                "the program did not start"))

    def wait_text(self, wanted, seconds=60):
        """Waits for the console's text to hold wanted (a row or a part)."""
        last = []

        def probe():
            last[:] = self.guest.screen_text()
            return any(wanted in row for row in last)

        try:
            wait_for(probe, "")
        except CaseFailure:
            raise CaseFailure(f"not on the console: {wanted!r}; it shows:\n" + shown(last)) from None

    def dialogue(self):
        """The 2 / 40 / 75 dialogue; the time of the last Enter."""
        self.wait_text(COUNT_ROW)
        self.guest.type_text("2\r")
        self.wait_text("1-shi bagannin mani:")
        self.guest.type_text("40\r")
        self.wait_text("2-shi bagannin mani:")
        self.guest.type_text("75")
        self.wait_text("75")
        rows = [r for r in self.guest.screen_text() if r]
        check(rows[:5] == [COUNT_ROW, "2", "1-shi bagannin mani:", "40", "2-shi bagannin mani:"],
              "the dialogue is not as typed:\n" + shown(rows))
        enter = time.monotonic()
        self.guest.keys("ret")
        return enter

    def stopped(self):
        stat = self.guest.out(f"cat /proc/{self.pid}/stat 2>/dev/null || true")
        return stat.rsplit(")", 1)[1].split()[0] == "T" if ")" in stat else False

    def exit_status(self, seconds=30):
        return int(wait_for(lambda: self.guest.out("cat /tmp/rc 2>/dev/null || true").strip() or None,
                            f"the program did not end in {seconds} s", seconds))

    def signal(self, name):
        self.guest.out(f"kill -{name} {self.pid}")


def shown(rows):
    rows = list(rows)
    while rows and not rows[-1]:
        rows.pop()
    return "\n".join("  |" + r for r in rows)


# -- the checks every case shares --------------------------------------------

class Console:
    """What a case checks of the console, in one configuration."""

    def __init__(self, guest, expected, pixels_expected):
        self.guest, self.expected, self.pixels_expected = guest, expected, pixels_expected

    def wait_chart(self, since=None, seconds=60):
        """Waits for the chart on the screen: (pixels differing, ms from since)."""
        deadline = time.monotonic() + seconds
        best = None
        while True:
            dump = self.guest.screendump()
            diff = self.expected.differing(dump)
            if diff == 0:
                return 0, (time.monotonic() - since) * 1000 if since else None
            best = diff if best is None else min(best, diff)
            if time.monotonic() > deadline:
                return best, None
            time.sleep(0.02)

    def chart(self, since=None):
        """The chart as this configuration shows it: exact in the pixels, or
        the block characters with the labels as text."""
        if self.pixels_expected:
            diff, ms = self.wait_chart(since)
            check(diff == 0, f"the chart is not on the screen: {diff} pixels differ; the console's text:\n"
                  + shown(self.guest.screen_text()))
            state = self.guest.vt_state()
            check(state["kd"] == KD_GRAPHICS and state["vt"] == VT_PROCESS,
                  f"the chart up, the console is not in graphics mode under the program: {state}")
            return 0, ms
        deadline = time.monotonic() + 60
        while True:
            rows = self.guest.screen_text()
            text = "\n".join(rows)
            blocks = sum(text.count(b) for b in BLOCKS)
            if blocks > 10 and self.guest.coloured > 100 and "40%" in text and "75%" in text:
                break
            check(time.monotonic() < deadline, "no block characters with the labels:\n" + shown(rows))
            time.sleep(0.1)
        ms = (time.monotonic() - since) * 1000 if since else None
        diff = self.expected.differing(self.guest.screendump())
        check(diff > 0, "the exact chart, where the block characters were expected")
        state = self.guest.vt_state()
        check(state["kd"] == KD_TEXT, f"the block characters, the console in graphics mode: {state}")
        return diff, ms

    def text_back(self, run, status, first_row=None):
        """After the run: its exit status, the console in text mode and not
        the program's, a marker written to tty1 in the pixels."""
        got = run.exit_status()
        check(got == status, f"exit status {got}, not {status}")
        state = self.guest.vt_state()
        check(state == {"kd": KD_TEXT, "vt": VT_AUTO, "active": 1}, f"the console after the run: {state}")
        after = [r for r in self.guest.screen_text() if r]
        if first_row is not None:
            check(after and after[0].startswith(first_row),
                  f"the console after the run does not begin with {first_row!r}:\n" + shown(after))
        self.guest.marker_pixels = self.marker_shows()
        return after

    def marker_shows(self):
        """Writes the marker to tty1 and waits for its glyphs in the pixels
        (its cells lit); the pixels lit."""
        g = self.guest
        width, height, _ = g.screendump()
        g.out(f"printf '\\r\\n{MARKER}' > /dev/tty1")
        rows = g.screen_text()
        row = next((i for i, r in enumerate(rows) if MARKER in r), None)
        check(row is not None, "the marker is not in the console's text:\n" + shown(rows))
        cell_w, cell_h = width // g.columns, height // len(rows)
        col = rows[row].index(MARKER)

        def lit():
            _, _, pixels = g.screendump()
            count = 0
            for y in range(row * cell_h, (row + 1) * cell_h):
                start = (y * width + col * cell_w) * 3
                chunk = pixels[start:start + len(MARKER) * cell_w * 3]
                count += sum(chunk[i:i + 3] != b"\0\0\0" for i in range(0, len(chunk), 3))
            return count >= 10 * len(MARKER) and count

        return wait_for(lit, "the marker written to tty1 after the run does not show in the pixels", 20)


# -- the cases ----------------------------------------------------------------

def case_key(console, guest):
    """The dialogue, the chart, a key: exit 0 and the console back."""
    run = Run(guest)
    enter = run.dialogue()
    diff, ms = console.chart(enter)
    guest.type_text("k")
    after = console.text_back(run, 0)
    return diff, ms, 0, after


def case_switch(console, guest):
    """tty2 while the chart is up, and back; text written to tty1 and a
    kernel message during the chart stay off it."""
    guest.out("printf '\\033c\\033[?25lTTY2 TEXT ON ITS OWN CONSOLE' > /dev/tty2")
    run = Run(guest)
    enter = run.dialogue()
    diff, ms = console.chart(enter)
    guest.out("timeout 20 chvt 2", 40)
    state = guest.vt_state()
    check(state["active"] == 2, f"chvt 2 left the console at {state['active']}")
    rows = guest.screen_text(2)
    check(rows and rows[0].startswith("TTY2 TEXT"), "tty2's text is not there:\n" + shown(rows))
    deadline = time.monotonic() + 20
    while console.expected.differing(guest.screendump()) == 0 or not top_row_lit(guest.screendump()):
        check(time.monotonic() < deadline, "tty2's text does not show in the pixels")
        time.sleep(0.05)
    guest.out("timeout 20 chvt 1", 40)
    check(guest.vt_state()["active"] == 1, "chvt 1 did not come back")
    diff, _ = console.chart()
    # A kernel message too: the foreground console is one of the kernel's
    # consoles (console=tty0), and a critical message passes loglevel=3.
    guest.out("echo 'TEXT WRITTEN DURING THE CHART' > /dev/tty1; echo '<2>A KERNEL MESSAGE DURING THE CHART' > /dev/kmsg")
    rows = guest.screen_text()
    check(any("TEXT WRITTEN" in r for r in rows), "the text written to tty1 is not in its text:\n" + shown(rows))
    time.sleep(0.5)
    diff, _ = console.wait_chart(seconds=1)
    check(diff == 0, f"text written to tty1 came onto the chart: {diff} pixels differ")
    guest.type_text("k")
    after = console.text_back(run, 0)
    return diff, ms, 0, after


def case_not_active(console, guest):
    """The program's console not the one on the screen when the chart opens
    (the last Enter typed into it while tty2 shows): the block characters,
    there when tty1 comes back; a key ends the run."""
    run = Run(guest)
    run.wait_text(COUNT_ROW)
    guest.type_text("2\r")
    run.wait_text("1-shi bagannin mani:")
    guest.type_text("40\r")
    run.wait_text("2-shi bagannin mani:")
    guest.type_text("75")
    run.wait_text("75")
    guest.out("timeout 20 chvt 2", 40)
    before = steady_screen(guest)
    guest.out("typein /dev/tty1 '\\r'")
    blocks = Console(guest, console.expected, False)
    diff, _ = blocks.chart()
    check(guest.vt_state()["active"] == 2, "the program's chart took the screen from tty2")
    check(steady_screen(guest) == before, "the screen changed while tty2 showed")
    guest.out("timeout 20 chvt 1", 40)
    diff, _ = blocks.chart()
    guest.type_text("k")
    after = blocks.text_back(run, 0)
    return diff, None, 0, after


def steady_screen(guest, seconds=20):
    """The screen once two dumps 0.3 s apart agree (a console switch is
    drawn a little after chvt returns)."""
    deadline = time.monotonic() + seconds
    last = guest.screendump()
    while True:
        time.sleep(0.3)
        now = guest.screendump()
        if now == last:
            return now
        check(time.monotonic() < deadline, f"the screen does not settle in {seconds} s")
        last = now


def top_row_lit(dump):
    width, _, pixels = dump
    return any(pixels[i:i + 3] != b"\0\0\0" for i in range(0, width * 16 * 3, 3))


def case_stop(console, guest):
    """SIGTSTP at the chart: the console the shell's while stopped; SIGCONT:
    the chart again; a key ends the run."""
    run = Run(guest)
    enter = run.dialogue()
    diff, ms = console.chart(enter)
    run.signal("TSTP")
    wait_for(run.stopped, "the program did not stop at SIGTSTP", 20)
    state = guest.vt_state()
    check(state["kd"] == KD_TEXT and state["vt"] == VT_AUTO, f"stopped, the console is not given back: {state}")
    console.marker_shows()
    run.signal("CONT")
    diff, _ = console.chart()
    guest.type_text("k")
    after = console.text_back(run, 0)
    return diff, ms, 0, after


def way_out(name, action, status, first_row=None):
    def case(console, guest):
        run = Run(guest)
        enter = run.dialogue()
        diff, ms = console.chart(enter)
        action(run, guest)
        after = console.text_back(run, status, first_row)
        return diff, ms, status, after

    case.__doc__ = name
    return case


def case_foreign_environment(console, guest):
    """An environment that names a kitty terminal and a desktop, inherited
    on the console: the chart in the console's pixels all the same."""
    run = Run(guest, environment="TERM=xterm-kitty KITTY_WINDOW_ID=1 DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 "
                                 "COLORTERM=truecolor")
    enter = run.dialogue()
    diff, ms = console.chart(enter)
    guest.type_text("k")
    after = console.text_back(run, 0)
    return diff, ms, 0, after


def case_master_taken_away(console, guest):
    """Master taken by another program while the chart's console is away:
    back on it, the block characters from then on; a key ends the run."""
    run = Run(guest)
    enter = run.dialogue()
    diff, ms = console.chart(enter)
    guest.out("timeout 20 chvt 2", 40)
    hold_master(guest)
    try:
        guest.out("timeout 20 chvt 1", 40)
        blocks = Console(guest, console.expected, False)
        diff, _ = blocks.chart()
        check(top_row_lit(steady_screen(guest)), "the block characters do not show in the pixels")
        guest.type_text("k")
        after = blocks.text_back(run, 0)
    finally:
        release_master(guest)
    return diff, ms, 0, after


def hold_master(guest):
    """holdmaster started in the background; waits for its log to be made
    and to say it holds master."""
    guest.out("rm -f /tmp/hold.log; holdmaster > /tmp/hold.log 2>&1 & echo $! > /tmp/hold.pid")

    def log():
        return guest.out("cat /tmp/hold.log 2>/dev/null || true")

    try:
        wait_for(lambda: "held" in log(), "", 20)
    except CaseFailure:
        text = log()
        release_master(guest)
        raise CaseFailure("holdmaster did not take master in 20 s; its log:\n" + text) from None


def release_master(guest):
    """holdmaster ended and waited for, so that master is free for the next case."""
    guest.sh("p=$(cat /tmp/hold.pid) && kill $p; wait $p")


def case_master_held(console, guest):
    """Another program holds DRM master: the block characters."""
    hold_master(guest)
    try:
        blocks = Console(guest, console.expected, False)
        run = Run(guest)
        enter = run.dialogue()
        diff, ms = blocks.chart(enter)
        guest.type_text("k")
        after = blocks.text_back(run, 0)
    finally:
        release_master(guest)
    return diff, ms, 0, after


def case_nobody(console, guest):
    """A user who may open neither /dev/dri/card0 nor /dev/fb0: the block
    characters."""
    out = guest.out("ls -l /dev/dri/card0 /dev/fb0 2>&1; su -s /bin/sh nobody -c "
                    "'cat /dev/dri/card0 /dev/fb0 </dev/null >/dev/null 2>&1 && echo OPENED || echo REFUSED'")
    check("REFUSED" in out, "nobody may open the devices:\n" + out)
    blocks = Console(guest, console.expected, False)
    try:
        run = Run(guest, as_nobody=True)
        enter = run.dialogue()
        diff, ms = blocks.chart(enter)
        guest.type_text("k")
        after = blocks.text_back(run, 0)
    finally:
        guest.sh("chown root /dev/tty1")
    return diff, ms, 0, after


CASES = {
    "key": case_key,
    "switch": case_switch,
    "stop": case_stop,
    "break": way_out("Break at the chart: 255, ^C on the console", lambda r, g: g.keys("ctrl+backslash"), 255, "^C"),
    "sigterm": way_out("SIGTERM at the chart: 255", lambda r, g: r.signal("TERM"), 255),
    "sigsegv": way_out("SIGSEGV at the chart: killed, the console back", lambda r, g: r.signal("SEGV"), 128 + 11),
    "not-active": case_not_active,
    "foreign-environment": case_foreign_environment,
    "master-held": case_master_held,
    "master-taken-away": case_master_taken_away,
    "nobody": case_nobody,
}

# name: (qemu arguments, kernel command line, vtmods, the screen's mode, the
# chart's scale and place on it and the bits of a pixel, fbdev's name to
# check, cases)
CONFIGS = {
    "bochs-1024": (["-vga", "std"], "video=1024x768", "bochs", (1024, 768, 1, 192, 144, 24), None,
                   ["key", "switch", "stop", "break", "sigterm", "sigsegv", "not-active",
                   "foreign-environment", "master-held", "master-taken-away", "nobody"]),
    "bochs-1280": (["-vga", "std"], "video=1280x1024", "bochs", (1280, 1024, 2, 0, 32, 24), None, ["key", "sigterm"]),
    "virtio-gpu": (["-vga", "none", "-device", "virtio-gpu-pci,xres=1280,yres=960"], "video=1280x960", "virtio",
                   (1280, 960, 2, 0, 0, 24), None, ["key", "switch", "stop", "sigsegv", "master-taken-away"]),
    "fbdev": (["-vga", "std"], "vga=0x318", "none", (1024, 768, 1, 192, 144, 24), "VESA VGA",
              ["key", "stop", "sigterm", "nobody"]),
    "fbdev-16": (["-vga", "std"], "vga=0x317", "none", (1024, 768, 1, 192, 144, 16), "VESA VGA", ["key"]),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--config", required=True, choices=sorted(CONFIGS))
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    options = parser.parse_args()
    vt = options.build.resolve() / "vt"
    if not (vt / "initrd").exists():
        print(f"vt_test: {vt}/initrd is missing: vt_setup.py (the Vt.Setup case) did not run or failed")
        return 1
    qemu_args, append, mods, mode, fb_name, cases = CONFIGS[options.config]
    if shutil.which("qemu-system-x86_64") is None:
        print("vt_test: qemu-system-x86_64 is not installed (scripts/deps.sh test installs it)")
        return 1
    width, height, scale, left, top, depth = mode
    expected = Expected(read_ppm((vt / "chart.ppm").read_bytes()), width, height, scale, left, top, depth)
    begun = time.monotonic()
    try:
        guest = Guest(vt, qemu_args, f"{append} vtmods={mods}")
    except CaseFailure as e:
        print(f"FAIL {options.config}: the guest did not come up: {e}")
        return 1
    failures = 0
    try:
        print(f"{options.config}: the guest's shell up in {guest.boot_seconds:.1f} s")
        check_mode(guest, width, height, fb_name)
        console = Console(guest, expected, True)
        for name in options.case or cases:
            started = time.monotonic()
            try:
                guest.marker_pixels = 0
                diff, ms, status, after = CASES[name](console, guest)
                chart = f"; {ms:.0f} ms from the last Enter to the chart" if ms is not None else ""
                text = [r[:40] for r in after[:2]] if after else "empty"
                print(f"PASS {options.config}/{name}: {diff} pixels differing from the chart, exit {status}, "
                      f"the console after: {text}, the marker after it {guest.marker_pixels} pixels lit{chart} "
                      f"({time.monotonic() - started:.1f} s)")
            except CaseFailure as e:
                failures += 1
                print(f"FAIL {options.config}/{name}: {e}")
                recover(guest)
    except CaseFailure as e:
        failures += 1
        print(f"FAIL {options.config}: {e}")
    finally:
        guest.close()
    print(f"{options.config}: {time.monotonic() - begun:.1f} s in all, {failures} failing")
    return 1 if failures else 0


def check_mode(guest, width, height, fb_name):
    """The console's mode and framebuffer as this configuration means them."""
    w, h, _ = guest.screendump()
    check((w, h) == (width, height), f"the screen is {w}x{h}, not {width}x{height}")
    print("fb0: " + guest.out("cat /sys/class/graphics/fb0/name /sys/class/graphics/fb0/bits_per_pixel 2>&1; "
                              "true").replace("\n", " ").strip())
    if fb_name is not None:
        name = guest.out("cat /sys/class/graphics/fb0/name").strip()
        check(name == fb_name, f"fb0 is {name!r}, not {fb_name!r}")
        dri = guest.out("ls /dev/dri 2>/dev/null; true").split()
        check(not dri, f"a DRM device is there: {dri}")


def recover(guest):
    """After a failed case: the program ended and tty1 given back, so that
    the next case starts clean."""
    guest.sh("[ -f /tmp/pid ] && kill -KILL $(cat /tmp/pid) 2>/dev/null; "
             "n=0; while [ -f /tmp/pid ] && [ ! -f /tmp/rc ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done; "
             "vtstate /dev/tty1 reset; chvt 1; printf '\\033c' > /dev/tty1; true")


if __name__ == "__main__":
    sys.exit(main())
