"""A read-only anonymous FTP server for the network tests.

    ftp_server.py ADDRESS PORT FOLDER [--no-rest] [--rate=BYTES]

Serves FOLDER to the anonymous user on ADDRESS:PORT, in active and passive
mode, and prints "ftp server ready on ADDRESS:PORT" once it listens.
--no-rest refuses REST, as a server that cannot start a transfer in the
middle of a file does; --rate=BYTES sends at most BYTES a second. SIGTERM
and SIGINT stop it. Runs under Debian's /usr/bin/python3 with
python3-pyftpdlib.
"""

import logging
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: ftp_server.py ADDRESS PORT FOLDER [--no-rest] [--rate=BYTES]")
    address, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    refuse_rest = False
    rate = 0
    for option in sys.argv[4:]:
        if option == "--no-rest":
            refuse_rest = True
        elif option.startswith("--rate="):
            rate = int(option[len("--rate="):])
        else:
            sys.exit("unknown option: " + option)

    # Debug level shows every command and reply: a test can tell the
    # transfer modes apart, and a failure message shows the whole dialogue.
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,
                        format="ftp server: %(message)s")
    authorizer = DummyAuthorizer()
    # e: change folder, l: list, r: download; nothing that writes.
    authorizer.add_anonymous(folder, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    # Active mode connects to the client's data port, whatever its number.
    handler.permit_privileged_ports = True
    if refuse_rest:
        handler.proto_cmds = {name: command for name, command in FTPHandler.proto_cmds.items()
                              if name != "REST"}
    if rate > 0:
        throttled = ThrottledDTPHandler
        throttled.write_limit = rate
        handler.dtp_handler = throttled

    server = FTPServer((address, port), handler)

    # serve_forever() ends cleanly on SystemExit as on SIGINT's interrupt.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(0))
    print("ftp server ready on %s:%d" % (address, port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
