#!/usr/bin/python3
"""A decoy nscd for the openfortivpn adapter's tests.

Listens on the Unix socket SOCKET and answers every IPv4 host lookup
(glibc's nscd protocol, version 2: GETHOSTBYNAME, which getaddrinfo uses for
plain IPv4 queries, and GETAI) with ADDRESS, whatever the name: a program
that reaches it connects to the decoy. Every other request (the
shared-memory map among them) is closed unanswered, so glibc falls back to
asking by socket. The file READY is created once the socket listens.

  fake_nscd.py SOCKET ADDRESS READY
"""

import ctypes
import os
import signal
import socket
import struct
import sys
import threading

NSCD_VERSION = 2
GETHOSTBYNAME = 4
GETAI = 14


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def answer(connection, address):
    with connection:
        header = read_exactly(connection, 12)
        if header is None:
            return
        version, kind, key_length = struct.unpack("=iii", header)
        if version != NSCD_VERSION or not 0 < key_length <= 1024:
            return
        key = read_exactly(connection, key_length)
        if key is None:
            return
        addresses = socket.inet_aton(address)
        if kind == GETHOSTBYNAME:
            name = key.rstrip(b"\0") + b"\0"
            # version, found, name length, aliases, type, address length,
            # addresses, error; then the name and the addresses.
            reply = struct.pack("=iiiiiiii", NSCD_VERSION, 1, len(name), 0, socket.AF_INET, 4, 1, 0)
            connection.sendall(reply + name + addresses)
            return
        if kind != GETAI:
            return
        families = bytes([socket.AF_INET])
        canonical = b""
        reply = struct.pack("=iiiiii", NSCD_VERSION, 1, 1, len(addresses), len(canonical), 0)
        connection.sendall(reply + addresses + families + canonical)


def main():
    path, address, ready = sys.argv[1:4]
    # Ends with the process that started it (PR_SET_PDEATHSIG), and after
    # five minutes in any case.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)
    signal.alarm(300)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    listener.listen(16)
    open(ready, "w").close()
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(connection, address), daemon=True).start()


if __name__ == "__main__":
    main()
