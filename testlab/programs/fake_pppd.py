#!/usr/bin/python3
"""pppd for the openfortivpn lab tests, where the kernel has no PPP.

Bind-mounted over /usr/sbin/pppd in a private mount namespace. It speaks
first (one HDLC flag byte on its terminal: openfortivpn forwards nothing to
pppd before pppd has written), reads the HDLC frames openfortivpn passes on
from the gateway, and on the first IPCP Configure-Ack that carries an address
creates the tun "ppp0" with that address (peer 169.254.2.1) and sets it up,
printing pppd's lines on standard error. On hang-up (end of input, EIO or
SIGHUP) it prints "Modem hangup" and "Connection terminated." and exits with
16; on SIGTERM it exits with 5. The tun goes with the process.
"""

import fcntl
import os
import signal
import struct
import subprocess
import sys

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
PEER = "169.254.2.1"

tun = None


def say(text):
    os.write(2, (text + "\n").encode())


def hang_up(*_):
    say("Modem hangup")
    say("Connection terminated.")
    os._exit(16)


def frames(data):
    """Unescaped frame bodies between 0x7E flags."""
    for raw in data.split(b"\x7e"):
        if not raw:
            continue
        body = bytearray()
        escaped = False
        for byte in raw:
            if escaped:
                body.append(byte ^ 0x20)
                escaped = False
            elif byte == 0x7D:
                escaped = True
            else:
                body.append(byte)
        yield bytes(body)


def address_of_ack(frame):
    """The address of an IPCP Configure-Ack frame, or None."""
    if frame.startswith(b"\xff\x03"):
        frame = frame[2:]
    if len(frame) < 6 or frame[0:2] != b"\x80\x21" or frame[2] != 2:
        return None
    options = frame[6:]
    at = 0
    while at + 2 <= len(options):
        kind, length = options[at], options[at + 1]
        if length < 2:
            return None
        if kind == 3 and length == 6 and at + 6 <= len(options):
            return ".".join(str(b) for b in options[at + 2:at + 6])
        at += length
    return None


def bring_up(address):
    global tun
    tun = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", b"ppp0", IFF_TUN | IFF_NO_PI))
    subprocess.run(["ip", "addr", "add", address, "peer", PEER, "dev", "ppp0"], check=False)
    subprocess.run(["ip", "link", "set", "ppp0", "up"], check=False)
    say("local  IP address " + address)
    say("remote IP address " + PEER)


def main():
    signal.signal(signal.SIGHUP, hang_up)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(5))
    os.write(1, b"\x7e")
    say("Using interface ppp0")
    pending = b""
    while True:
        try:
            chunk = os.read(0, 65536)
        except OSError:
            hang_up()
        if not chunk:
            hang_up()
        pending += chunk
        if tun is None:
            for frame in frames(pending):
                address = address_of_ack(frame)
                if address:
                    bring_up(address)
                    break
        pending = pending[-4096:]


if __name__ == "__main__":
    sys.exit(main())
