#!/usr/bin/python3
"""Runs a command and kills it with SIGKILL at one point of its work:

    kill_run.py LOG POINT -- COMMAND...

POINT is "size:PATH:BYTES", killed as soon as the file PATH holds at least
BYTES bytes (looked at every half millisecond), or "line:TEXT:N", killed
when the N-th line that holds TEXT has been printed. The command runs in the
current folder with its input closed; all it prints goes to LOG. Exits 0
when the command was killed at the point and 3 when it ended before it."""

import os
import signal
import subprocess
import sys
import threading
import time


def watch_size(process, path, least, killed):
    while process.poll() is None:
        try:
            if os.stat(path).st_size >= least:
                kill(process, killed)
                return
        except FileNotFoundError:
            pass
        time.sleep(0.0005)


def kill(process, killed):
    if not killed.is_set():
        killed.set()
        try:
            os.kill(process.pid, signal.SIGKILL)
        except ProcessLookupError:  # it ended a moment before
            pass


def main():
    log_path, point = sys.argv[1:3]
    if sys.argv[3] != "--":
        sys.exit("usage: kill_run.py LOG POINT -- COMMAND...")
    kind, _, rest = point.partition(":")
    subject, _, number = rest.rpartition(":")
    number = int(number)
    killed = threading.Event()
    with open(log_path, "wb") as log:
        process = subprocess.Popen(sys.argv[4:], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if kind == "size":
            threading.Thread(target=watch_size, args=(process, subject, number, killed),
                             daemon=True).start()
        seen = 0
        for line in process.stdout:
            if kind == "line" and subject.encode() in line:
                seen += 1
                if seen == number:
                    kill(process, killed)
            log.write(line)
        process.wait()
    sys.exit(0 if killed.is_set() else 3)


if __name__ == "__main__":
    main()
