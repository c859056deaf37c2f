#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""forward.py HOST PORT: standard input and output to a TCP connection.

QEMU's user network starts one for each connection the guest opens to the
address of the kiosk test's apt repository (guestfwd=...-cmd:), so the guest
reaches the repository's web server on the host's loopback and nothing
else."""

import os
import socket
import sys
import threading


def main():
    # QEMU hands the guest's connection over as all three of standard input,
    # output and error: nothing but the server's bytes may reach it.
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    host, port = sys.argv[1], int(sys.argv[2])
    sock = socket.create_connection((host, port), timeout=30)
    sock.settimeout(None)

    def upstream():
        while True:
            data = os.read(0, 65536)
            if not data:
                break
            sock.sendall(data)
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=upstream, daemon=True).start()
    while True:
        data = sock.recv(65536)
        if not data:
            break
        while data:
            data = data[os.write(1, data):]
    return 0


if __name__ == "__main__":
    sys.exit(main())
