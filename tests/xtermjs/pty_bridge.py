#!/usr/bin/env python3
"""Runs a program in a pseudo-terminal of its own and joins it to pipes, as a
terminal emulator's host does: what comes on standard input is typed at the
program, what the program writes comes out on standard output.

    pty_bridge.py COLUMNS ROWS XPIXELS YPIXELS FOLDER PROGRAM [ARG...]

The window size is set before the program starts (the pixels may be 0, as
some terminals leave them). The bridge ends when the program has ended and
everything it wrote has been passed on, with the program's exit code (128 +
the signal's number when a signal ended it). When its standard input ends
(the host has gone), the program's terminal hangs up.
"""

import errno
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import time


def open_terminal(columns, rows, xpixels, ypixels):
    master, slave = os.openpty()
    size = struct.pack("HHHH", rows, columns, xpixels, ypixels)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, size)
    return master, slave


def start(program, folder, master, slave):
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            os.chdir(folder)
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            os.execv(program[0], program)
        except OSError as error:
            os.write(2, f"pty_bridge: cannot start {program[0]}: {error}\n".encode())
        os._exit(127)
    os.close(slave)
    return pid


def write_all(fd, data):
    while data:
        try:
            data = data[os.write(fd, data):]
        except InterruptedError:
            continue


def hang_up(master, pid):
    """The host has gone, as a terminal window closes: the program's
    terminal hangs up; one that will not end is killed."""
    os.close(master)
    for _ in range(100):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return status
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    return os.waitpid(pid, 0)[1]


def relay(master, pid):
    """Passes bytes both ways until the program's side of the terminal is
    closed; returns the program's wait status."""
    host_in = sys.stdin.fileno()
    host_out = sys.stdout.fileno()
    status = None
    while True:
        watched = [master, host_in]
        ready, _, _ = select.select(watched, [], [], 0.2)
        if status is not None and master not in ready:
            break  # ended, and nothing more to pass on (a child of its own may keep the terminal open)
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                data = b""
            if not data:
                break  # every copy of the program's side is closed
            write_all(host_out, data)
        if host_in in ready:
            data = os.read(host_in, 65536)
            if not data:
                return hang_up(master, pid) if status is None else status
            try:
                write_all(master, data)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise  # EIO: the program has closed its terminal; what it was sent is lost with it
        if status is None:
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                status = wait_status
    if status is None:
        _, status = os.waitpid(pid, 0)
    return status


def main():
    if len(sys.argv) < 7:
        sys.stderr.write(__doc__)
        return 2
    columns, rows, xpixels, ypixels = (int(a) for a in sys.argv[1:5])
    folder, program = sys.argv[5], sys.argv[6:]
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    master, slave = open_terminal(columns, rows, xpixels, ypixels)
    pid = start(program, folder, master, slave)
    status = relay(master, pid)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main())
