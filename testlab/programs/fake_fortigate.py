#!/usr/bin/python3
"""A small FortiGate SSL VPN gateway for the openfortivpn lab tests.

Serves TLS on ADDRESS:PORT with the given certificate, or with --plain a TCP
port that answers "HTTP/1.1 400 Bad Request" (not TLS). Every request is
recorded as one JSON line (method, path, form fields) in the record file.
The password is "secret" for every user; users with special behaviour:
  otp       the login asks for a token
  noalloc   /remote/fortisslvpn is refused (403)
  noconf    /remote/fortisslvpn_xml fails (500)
  notunnel  /remote/sslvpn-tunnel is refused (403)
  kick      the gateway closes the tunnel 4 s after it started
After the tunnel request the connection carries PPP: the gateway sends one
IPCP Configure-Ack with the tunnel address 10.212.134.200. With --relay it
then answers ICMP echo requests and DNS A queries (every name is 10.0.0.80)
that come as PPP IPv4 packets.
The file READY is created once the port listens. With --hold FILE, the
answer that asks "otp" for its token waits until FILE exists (a minute at
most): the request is recorded first, so a test that sees it recorded knows
the client sits waiting for that answer for as long as the test needs.
"""

import argparse
import json
import os
import secrets
import socket
import ssl
import struct
import threading
import time
import urllib.parse

CONFIG_XML = (
    "<?xml version='1.0' encoding='utf-8'?><sslvpn-tunnel ver='2' patch='1'><ipv4>"
    "<dns ip='10.0.0.53' /><dns domain='corp.test' /><assigned-addr ipv4='10.212.134.200' />"
    "<split-tunnel-info><addr ip='10.0.0.0' mask='255.0.0.0' /></split-tunnel-info></ipv4>"
    "<idle-timeout val='300'/></sslvpn-tunnel>"
)

record_lock = threading.Lock()
sessions = {}


def record(path, entry):
    with record_lock:
        with open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")


def read_request(stream):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = stream.recv(1)
        if not chunk:
            return None
        head += chunk
        if len(head) > 65536:
            return None
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    body = b""
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = stream.recv(length - len(body))
        if not chunk:
            break
        body += chunk
    return method, target, headers, body


def respond(stream, status, body=b"", extra=()):
    head = [f"HTTP/1.1 {status}", f"Content-Length: {len(body)}", "Content-Type: text/html"]
    head.extend(extra)
    stream.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def answer_ipv4(packet):
    """The reply to an IPv4 packet from the tunnel, or None."""
    if len(packet) < 20 or packet[0] >> 4 != 4:
        return None
    header = (packet[0] & 0x0F) * 4
    ip, body = bytearray(packet[:header]), bytearray(packet[header:])
    if ip[9] == 1 and len(body) >= 8 and body[0] == 8:
        body[0] = 0
        body[2:4] = b"\0\0"
        body[2:4] = struct.pack(">H", checksum(bytes(body)))
    elif ip[9] == 17 and len(body) >= 8 + 12 and body[2:4] == b"\x00\x35":
        query = bytes(body[8:])
        end = 12
        while end < len(query) and query[end] != 0:
            end += 1 + query[end]
        if end + 5 > len(query):
            return None
        question = query[12:end + 5]
        wants_a = question[-4:-2] == b"\x00\x01"
        dns = query[:2] + b"\x81\x80" + struct.pack(">HHHH", 1, 1 if wants_a else 0, 0, 0)
        dns += question
        if wants_a:
            dns += b"\xc0\x0c\x00\x01\x00\x01" + struct.pack(">IH", 60, 4) + bytes([10, 0, 0, 80])
        body = bytearray(body[2:4] + body[0:2] + struct.pack(">HH", 8 + len(dns), 0) + dns)
    else:
        return None
    ip[12:16], ip[16:20] = packet[16:20], packet[12:16]
    ip[2:4] = struct.pack(">H", header + len(body))
    ip[8] = 64
    ip[10:12] = b"\0\0"
    ip[10:12] = struct.pack(">H", checksum(bytes(ip)))
    return bytes(ip + body)


def relay(stream):
    """Reads the PPP packets of the tunnel and answers the IPv4 ones."""
    pending = b""
    while True:
        chunk = stream.recv(65536)
        if not chunk:
            return
        pending += chunk
        while len(pending) >= 6:
            total, magic, length = struct.unpack(">HHH", pending[:6])
            if magic != 0x5050 or total != length + 6:
                return
            if len(pending) < total:
                break
            ppp, pending = pending[6:total], pending[total:]
            if ppp.startswith(b"\xff\x03"):
                ppp = ppp[2:]
            if ppp.startswith(b"\x00\x21"):
                packet = ppp[2:]
            elif ppp.startswith(b"\x21"):
                packet = ppp[1:]
            else:
                continue
            reply = answer_ipv4(packet)
            if reply:
                out = b"\x00\x21" + reply
                stream.sendall(struct.pack(">HHH", 6 + len(out), 0x5050, len(out)) + out)


def wait_for(path, limit=60):
    deadline = time.monotonic() + limit
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def user_of(headers):
    cookie = headers.get("cookie", "")
    for part in cookie.split(";"):
        part = part.strip()
        if part.startswith("SVPNCOOKIE="):
            return sessions.get(part[len("SVPNCOOKIE="):], "")
    return ""


def serve(stream, record_path, relaying=False, hold=None):
    while True:
        request = read_request(stream)
        if request is None:
            return
        method, target, headers, body = request
        path = target.split("?", 1)[0]
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode("utf-8", "replace")).items()}
        record(record_path, {"method": method, "path": path, "form": form})
        user = user_of(headers)
        if path == "/remote/logincheck":
            name = form.get("username", "")
            if name == "otp" and "code" not in form:
                if hold:
                    wait_for(hold)
                respond(stream, "200 OK",
                        b"ret=2,reqid=7,polid=1-1-1,grp=g,portal=p,magic=1-2,tokeninfo=email,chal_msg=Code")
            elif form.get("credential") == "secret":
                cookie = secrets.token_hex(16)
                sessions[cookie] = name
                respond(stream, "200 OK", b"ret=1,redir=/remote/index",
                        [f"Set-Cookie: SVPNCOOKIE={cookie}; path=/; secure; httponly"])
            else:
                respond(stream, "200 OK",
                        b"ret=0,redir=/remote/login?&err=sslvpn_login_permission_denied&lang=en")
        elif path == "/remote/fortisslvpn":
            respond(stream, "403 Permission denied" if user == "noalloc" else "200 OK")
        elif path == "/remote/fortisslvpn_xml":
            if user == "noconf":
                respond(stream, "500 Internal Server Error")
            else:
                respond(stream, "200 OK", CONFIG_XML.encode())
        elif path == "/remote/sslvpn-tunnel":
            if user == "notunnel":
                respond(stream, "403 Forbidden")
                continue
            # The PPP stream: the gateway's IPCP Configure-Ack with the
            # tunnel address, then whatever comes until the line closes
            # (for "kick", until the gateway closes it 4 s later).
            time.sleep(0.3)
            ack = bytes.fromhex("80210201000a03060ad486c8")
            stream.sendall(struct.pack(">HHH", 6 + len(ack), 0x5050, len(ack)) + ack)
            if user == "kick":
                time.sleep(4)
                return
            try:
                if relaying:
                    relay(stream)
                while stream.recv(4096):
                    pass
            except (ssl.SSLError, OSError):
                pass
            return
        else:
            respond(stream, "200 OK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--relay", action="store_true")
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--hold")
    options = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((options.address, options.port))
    listener.listen(16)
    context = None
    if not options.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.certificate, options.key)
    open(options.ready, "w").close()

    def handle(connection):
        try:
            if options.plain:
                connection.recv(4096)
                connection.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            with context.wrap_socket(connection, server_side=True) as stream:
                serve(stream, options.record, options.relay, options.hold)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            connection.close()

    while True:
        connection, _ = listener.accept()
        threading.Thread(target=handle, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    main()
