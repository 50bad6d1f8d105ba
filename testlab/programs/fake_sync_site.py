#!/usr/bin/python3
"""A stand-in for the maker's sync endpoint, on loopback only, for tests.

Keeps one blob and revision per account; each device is known by its id and
its P-256 public key (given as hex of the 65-byte uncompressed point), all
devices on one account. Every request to /api/v1/sync is checked on its own:
the signature over "METHOD\\n/api/v1/sync\\nTIME\\nsha256hex(body)" with the
device's public key, and the time header against the signature.

  GET     {"revision", "ciphertext"?, "updatedAt"?, "device"?}
  PUT     If-Match "\\"N\\"" must name the current revision (else 412 with the
          revision); a blob over 1 MiB gives 413; the revision rises by one
  DELETE  drops the blob; the revision rises by one
  unknown device: 404 {"error": "unknown_device"}; a bad signature: 401

Test controls (unsigned, loopback only):
  POST /_test/next  {"status", "body"?, "holdSeconds"?}: the next sync request
                    is held that long, then answered with this status and body
                    (no status: handled normally after the hold)
  GET  /_test/log   the requests seen: method, headers, body, verified
The port is written to PORT_FILE once the server listens.
"""

import argparse
import base64
import binascii
import hashlib
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

MAX_BLOB = 1048576
lock = threading.Lock()
state = {"revision": 0, "blob": None, "updatedAt": None, "device": None}
devices = {}
log = []
canned = []


def verify(handler, method, body):
    device = handler.headers.get("X-Pelorin-Device")
    if device not in devices:
        return "unknown_device"
    try:
        stamp = int(handler.headers.get("X-Pelorin-Time", ""))
        signature = base64.b64decode(handler.headers.get("X-Pelorin-Signature", ""), validate=True)
    except (ValueError, binascii.Error):
        return "bad_signature"
    payload = "\n".join([method, "/api/v1/sync", str(stamp), hashlib.sha256(body).hexdigest()])
    try:
        devices[device].verify(signature, payload.encode(), ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return "bad_signature"
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, payload):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        self.handle_any("GET")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        body = self.body()
        if self.path == "/_test/next" and method == "POST":
            with lock:
                canned.append(json.loads(body))
            return self.reply(200, {})
        if self.path == "/_test/log" and method == "GET":
            with lock:
                return self.reply(200, log)
        if self.path != "/api/v1/sync":
            return self.reply(404, {"error": "not_found"})
        problem = verify(self, method, body)
        with lock:
            log.append({"method": method, "headers": dict(self.headers.items()),
                        "body": body.decode("utf-8", "replace"), "verified": problem is None})
            next_reply = canned.pop(0) if canned else None
        if next_reply and next_reply.get("holdSeconds"):
            time.sleep(next_reply["holdSeconds"])
        if next_reply and "status" in next_reply:
            body_text = next_reply.get("body", "")
            return self.reply(next_reply["status"], body_text.encode())
        if problem == "unknown_device":
            return self.reply(404, {"error": "unknown_device",
                                    "message": "Устройство не привязано к аккаунту"})
        if problem:
            return self.reply(401, {"error": problem, "message": "Подпись не сходится"})
        with lock:
            if method == "GET":
                reply = {"revision": state["revision"]}
                if state["blob"] is not None:
                    reply["ciphertext"] = base64.b64encode(state["blob"]).decode()
                    reply["updatedAt"] = state["updatedAt"]
                    reply["device"] = state["device"]
                return self.reply(200, reply)
            if method == "PUT":
                if self.headers.get("If-Match") != '"%d"' % state["revision"]:
                    return self.reply(412, {"error": "stale", "revision": state["revision"]})
                try:
                    blob = base64.b64decode(json.loads(body)["ciphertext"], validate=True)
                except (ValueError, KeyError, binascii.Error):
                    return self.reply(400, {"error": "bad_body"})
                if len(blob) > MAX_BLOB:
                    return self.reply(413, {"error": "too_large"})
                state["blob"] = blob
                state["revision"] += 1
                state["updatedAt"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
                state["device"] = self.headers.get("X-Pelorin-Device")
                return self.reply(200, {"revision": state["revision"]})
            if method == "DELETE":
                state["blob"] = None
                state["revision"] += 1
                return self.reply(200, {"revision": state["revision"]})
        return self.reply(405, {"error": "method"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--device", action="append", default=[], help="ID=HEX_PUBLIC_KEY")
    args = parser.parse_args()
    for entry in args.device:
        device_id, key_hex = entry.split("=", 1)
        devices[device_id] = ec.EllipticCurvePublicKey.from_encoded_point(
            ec.SECP256R1(), bytes.fromhex(key_hex))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
