#!/usr/bin/env python3
"""forward.py HOST PORT: standard input and output to a TCP connection.

QEMU's user network starts one for each connection the guest opens to the
address of the kiosk test's apt repository (guestfwd=...-cmd:), so the guest
reaches the repository's web server on the host's loopback and nothing
else."""

import socket
import sys
import threading


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    sock = socket.create_connection((host, port), timeout=30)
    sock.settimeout(None)
    stdin, stdout = sys.stdin.buffer.raw, sys.stdout.buffer.raw

    def upstream():
        while True:
            data = stdin.read(65536)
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
            n = stdout.write(data)
            data = data[n:]
    return 0


if __name__ == "__main__":
    sys.exit(main())
