#!/usr/bin/python3
"""Times one update of a game folder and prints "seconds peak_kib":

    time_run.py FOLDER LINE -- COMMAND...

Starts COMMAND (in the current folder, input closed) under GNU time and
reads what it prints. The time runs from the start until the first line that
ends with LINE, or, when LINE is empty, until the command ends; then FOLDER
is synced to disk (sync -f) and that is counted too. A command that ends
without printing LINE, or with a failure when LINE is empty, is an error
that shows its output. The peak is the largest resident size of the command
or any program it ran, in KiB, measured over its whole run."""

import subprocess
import sys
import tempfile
import time


def main():
    folder, line = sys.argv[1:3]
    if sys.argv[3] != "--":
        sys.exit("usage: time_run.py FOLDER LINE -- COMMAND...")
    command = sys.argv[4:]
    with tempfile.NamedTemporaryFile("r") as peak_file:
        start = time.monotonic()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file.name] + command,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        output = []
        done = None
        for raw in process.stdout:
            text = raw.decode("latin-1").rstrip("\r\n")
            output.append(text)
            if line and done is None and text.endswith(line):
                # What the program does after the line (such as its offer of
                # optional content) is not counted.
                subprocess.run(["sync", "-f", folder], check=True)
                done = time.monotonic()
        status = process.wait()
        if not line and status == 0:
            subprocess.run(["sync", "-f", folder], check=True)
            done = time.monotonic()
        if done is None:
            sys.stderr.write("\n".join(output) + f"\n(exit status {status})\n")
            sys.exit(f"time_run.py: {command[0]} did not finish its update")
        peak = int(peak_file.read().split()[-1])
    print(f"{done - start:.3f} {peak}")


if __name__ == "__main__":
    main()
