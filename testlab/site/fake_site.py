#!/usr/bin/python3
"""A stand-in for the maker's site, on loopback only, for tests: the gateway
slot service and the direct-set catalogue.

One account. Devices are known by their P-256 public key (hex of the 65-byte
uncompressed point, from --key or POST /_test/device); a device's identifier
is the lower-case hex SHA-256 of that key. Every signed request (slot list and
claim) is checked on its own, independently of the client's code: the
signature over "METHOD\\nPATH\\nTIME\\nsha256hex(body)" with the device's key.
An unknown device gets 404 "unknown_device", a bad signature 401.

  GET  /api/v1/slots         signed: {"you", "slots": [slot...]}
  POST /api/v1/slots/claim   signed: {"name", "slot", "pause"?}: the device
                             takes the slot; with "pause" the holder it
                             displaces is paused for "seconds" (or manually)
  POST /api/v1/slots/hold    {"op", "token"}: beat, release, reclaim,
                             dismiss, check; an unknown token gives 404
                             "unknown_token"
  GET  /api/v1/direct-sets?country=XX   {"catalog": text} with its ETag;
                             304 when If-None-Match names it

A holder is alive while its last claim or beat is at most --alive seconds old.

Test controls (unsigned):
  POST /_test/next     {"status", "body"?}: the next /api/ request is
                       answered with this status and body (after its log line)
  POST /_test/device   {"key": hex}: links a device key to the account
  POST /_test/catalog  {"text", "etag"}: the catalogue served
  POST /_test/advance  {"seconds"}: moves the site's clock forward
  GET  /_test/log      the requests seen: method, path, headers, body, verified
The port is written to PORT_FILE once the server listens (--port, else a
free one); with --tls-cert and --tls-key it speaks HTTPS.
"""

import argparse
import base64
import binascii
import hashlib
import json
import os
import secrets
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

lock = threading.Lock()
devices = {}   # identifier -> public key
slots = {}     # slot -> {"holder", "name", "since", "seen", "pause"}
tokens = {}    # token -> (slot, device, name)
log = []
canned = []
catalog = {"text": None, "etag": None}
clock = {"offset": 0.0, "alive": 150.0}


def site_now():
    return time.time() + clock["offset"]


def add_device(key_hex):
    key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(key_hex))
    identifier = hashlib.sha256(bytes.fromhex(key_hex)).hexdigest()
    devices[identifier] = key
    return identifier


def verify(headers, method, path, body):
    device = headers.get("X-Pelorin-Device")
    if device not in devices:
        return device, "unknown_device"
    try:
        stamp = int(headers.get("X-Pelorin-Time", ""))
        signature = base64.b64decode(headers.get("X-Pelorin-Signature", ""), validate=True)
    except (ValueError, binascii.Error):
        return device, "bad_signature"
    payload = "\n".join([method, path, str(stamp), hashlib.sha256(body).hexdigest()])
    try:
        devices[device].verify(signature, payload.encode(), ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return device, "bad_signature"
    return device, None


def iso(stamp):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp))


def slot_reply(slot_id):
    slot = slots.get(slot_id)
    reply = {"slot": slot_id}
    if not slot:
        return reply
    now = site_now()
    pause = slot.get("pause")
    if pause and pause.get("until") is not None and pause["until"] <= now:
        slot["pause"] = pause = None
    if slot.get("holder"):
        reply["holder"] = {"device": slot["holder"], "name": slot["name"],
                           "since": iso(slot["since"]), "seenAgo": int(now - slot["seen"]),
                           "alive": now - slot["seen"] <= clock["alive"]}
    if pause:
        reply["pause"] = {"by": pause["by"], "byName": pause["byName"],
                          "remaining": None if pause["until"] is None else int(pause["until"] - now),
                          "manual": pause["manual"]}
    return reply


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, payload, headers=()):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 304:
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if status != 304:
            self.wfile.write(data)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        if url.path.startswith("/_test/"):
            return self.control(method, url.path, body)
        signed = url.path in ("/api/v1/slots", "/api/v1/slots/claim")
        device, problem = verify(self.headers, method, url.path, body) if signed else (None, None)
        with lock:
            log.append({"method": method, "path": url.path, "query": url.query,
                        "headers": dict(self.headers.items()),
                        "body": body.decode("utf-8", "replace"),
                        "verified": signed and problem is None})
            next_reply = canned.pop(0) if canned else None
        if next_reply:
            return self.reply(next_reply["status"], next_reply.get("body", "").encode())
        if problem == "unknown_device":
            return self.reply(404, {"error": "unknown_device",
                                    "message": "Устройство не привязано к аккаунту"})
        if problem:
            return self.reply(401, {"error": problem, "message": "Подпись не сходится"})
        with lock:
            if url.path == "/api/v1/slots" and method == "GET":
                return self.reply(200, {"you": device, "slots": [slot_reply(s) for s in sorted(slots)]})
            if url.path == "/api/v1/slots/claim" and method == "POST":
                return self.claim(device, body)
            if url.path == "/api/v1/slots/hold" and method == "POST":
                return self.hold(body)
            if url.path == "/api/v1/direct-sets" and method == "GET":
                return self.direct_sets(url)
        return self.reply(404, {"error": "not_found"})

    def claim(self, device, body):
        try:
            request = json.loads(body)
            slot_id, name = request["slot"], request["name"]
        except (ValueError, KeyError, TypeError):
            return self.reply(400, {"error": "bad_body"})
        now = site_now()
        slot = slots.setdefault(slot_id, {"holder": None, "pause": None})
        choice = request.get("pause")
        if choice is not None and slot.get("holder") and slot["holder"] != device:
            seconds = choice.get("seconds")
            slot["pause"] = {"by": device, "byName": name, "manual": bool(choice.get("manual")),
                             "until": None if seconds is None else now + seconds}
        elif slot.get("holder") != device:
            slot["pause"] = None
        slot.update({"holder": device, "name": name, "since": now, "seen": now})
        token = secrets.token_urlsafe(16)
        tokens[token] = (slot_id, device, name)
        return self.reply(200, {"you": device, "slot": slot_reply(slot_id), "token": token})

    def hold(self, body):
        try:
            request = json.loads(body)
            op, token = request["op"], request["token"]
        except (ValueError, KeyError, TypeError):
            return self.reply(400, {"error": "bad_body"})
        if token not in tokens:
            return self.reply(404, {"error": "unknown_token", "message": "Ключ не найден"})
        slot_id, device, name = tokens[token]
        slot = slots[slot_id]
        now = site_now()
        if op == "beat":
            if slot.get("holder") == device:
                slot["seen"] = now
        elif op == "release":
            if slot.get("holder") == device:
                slot.update({"holder": None, "pause": None})
            del tokens[token]
        elif op == "reclaim":
            slot.update({"holder": device, "name": name, "since": now, "seen": now, "pause": None})
        elif op == "dismiss":
            slot["pause"] = None
        elif op != "check":
            return self.reply(400, {"error": "bad_op"})
        return self.reply(200, {"you": device, "slot": slot_reply(slot_id)})

    def direct_sets(self, url):
        country = parse_qs(url.query).get("country", [""])[0]
        if catalog["text"] is None or len(country) != 2:
            return self.reply(404, {"error": "no_catalog"})
        etag = catalog["etag"]
        if etag is not None and self.headers.get("If-None-Match") == etag:
            return self.reply(304, b"", [("ETag", etag)])
        headers = [("ETag", etag)] if etag is not None else []
        return self.reply(200, {"catalog": catalog["text"]}, headers)

    def control(self, method, path, body):
        with lock:
            if path == "/_test/log" and method == "GET":
                return self.reply(200, log)
            request = json.loads(body or b"{}")
            if path == "/_test/next":
                canned.append(request)
            elif path == "/_test/device":
                return self.reply(200, {"device": add_device(request["key"])})
            elif path == "/_test/catalog":
                catalog.update({"text": request["text"], "etag": request.get("etag")})
            elif path == "/_test/advance":
                clock["offset"] += float(request["seconds"])
            else:
                return self.reply(404, {"error": "not_found"})
        return self.reply(200, {})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--key", action="append", default=[], help="HEX_PUBLIC_KEY")
    parser.add_argument("--alive", type=float, default=150.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate chain (PEM)")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    for key in args.key:
        add_device(key)
    clock["alive"] = args.alive
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
