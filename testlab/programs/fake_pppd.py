#!/usr/bin/python3
"""pppd for the openfortivpn lab tests, where the kernel has no PPP.

Bind-mounted over /usr/sbin/pppd in a private mount namespace. It speaks
first (one HDLC flag byte on its terminal: openfortivpn forwards nothing to
pppd before pppd has written), reads the HDLC frames openfortivpn passes on
from the gateway, and on the first IPCP Configure-Ack that carries an address
creates the tun "ppp0" with that address (peer 169.254.2.1) and sets it up,
printing pppd's lines on standard error. On hang-up (end of input, EIO or
SIGHUP) it prints "Modem hangup" and "Connection terminated." and exits with
16, also when nobody reads its output any more; on SIGTERM it exits with 5.
The tun goes with the process.

Its mode is the first word of /run/pelorin-test/fake-pppd.conf (openfortivpn
passes pppd no environment): "relay" also moves IPv4 packets between the tun
and HDLC frames (with their FCS-16), so that traffic crosses the real
openfortivpn to the gateway; "noif" never creates the interface.
"""

import fcntl
import os
import signal
import struct
import subprocess
import sys
import threading

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
PEER = "169.254.2.1"
MODE_FILE = "/run/pelorin-test/fake-pppd.conf"

tun = None
write_lock = threading.Lock()


def mode():
    try:
        with open(MODE_FILE, encoding="utf-8") as conf:
            words = conf.read().split()
            return words[0] if words else ""
    except OSError:
        return ""


def fcs16(data):
    fcs = 0xFFFF
    for byte in data:
        fcs ^= byte
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def hdlc_frame(ppp):
    """One HDLC frame (RFC 1662) of a PPP packet: address and control,
    the packet, the FCS, every flag, escape and control byte escaped."""
    body = b"\xff\x03" + ppp
    check = fcs16(body) ^ 0xFFFF
    body += bytes([check & 0xFF, check >> 8])
    out = bytearray(b"\x7e")
    for byte in body:
        if byte in (0x7E, 0x7D) or byte < 0x20:
            out += bytes([0x7D, byte ^ 0x20])
        else:
            out.append(byte)
    out.append(0x7E)
    return bytes(out)


def tun_to_line():
    """relay: every IPv4 packet from the tun goes to openfortivpn."""
    while True:
        try:
            packet = os.read(tun, 65536)
        except OSError:
            return
        if packet and packet[0] >> 4 == 4:
            with write_lock:
                os.write(1, hdlc_frame(b"\x00\x21" + packet))


def line_to_tun(frame):
    """relay: an IPv4 packet from openfortivpn goes to the tun."""
    if len(frame) < 4:
        return
    frame = frame[:-2]  # the FCS
    if frame.startswith(b"\xff\x03"):
        frame = frame[2:]
    if frame.startswith(b"\x00\x21"):
        packet = frame[2:]
    elif frame.startswith(b"\x21"):
        packet = frame[1:]
    else:
        return
    try:
        os.write(tun, packet)
    except OSError:
        pass


def say(text):
    # As pppd's own log: a line that cannot be written (openfortivpn has
    # stopped reading, as it does when it tears the tunnel down) is lost,
    # and pppd goes on to its usual end.
    try:
        os.write(2, (text + "\n").encode())
    except OSError:
        pass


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
    running = mode()
    try:
        os.write(1, b"\x7e")
    except OSError:
        hang_up()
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
        # Whole frames end at a flag; the rest waits for more bytes.
        last = pending.rfind(b"\x7e")
        if last < 0:
            pending = pending[-65536:]
            continue
        complete, pending = pending[:last], pending[last:]
        for frame in frames(complete):
            if tun is None:
                address = address_of_ack(frame)
                if address and running != "noif":
                    bring_up(address)
                    if running == "relay":
                        threading.Thread(target=tun_to_line, daemon=True).start()
            elif running == "relay":
                line_to_tun(frame)


if __name__ == "__main__":
    sys.exit(main())
