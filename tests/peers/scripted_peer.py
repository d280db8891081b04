#!/usr/bin/env python3
"""Scripted HTTP(S) peer for the tests: answers each path with the responses a JSON
script gives and records every request it receives.

  scripted_peer.py --script FILE --record FILE [--cert PEM --key PEM]

The script is a JSON object from a path (without the query string) to a response or a
list of responses (served in turn, the last one repeating). A response holds:
  status      HTTP status (default 200)
  headers     [[name, value], ...] or {name: value} sent as given (Content-Length is added)
  body        text of the body, or body_b64: the body in Base64
  raw_b64     the complete reply bytes in Base64, sent as they are (then the connection ends)
  stall       seconds to wait before answering
Unknown paths get 404. Every request is appended to the record file as one JSON line
(method, path, headers, body_b64) before it is answered; a multipart/form-data body is also
read by Python's email parser into "parts" (headers, content type, filename, transfer
encoding, the raw payload in Base64) and "defects".

Listens on 127.0.0.1 (ephemeral port) and prints "PORT <n>" once it accepts connections.
"""
import argparse
import base64
import email.parser
import email.policy
import http.server
import json
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_peer  # noqa: E402  (TLS accept and handshake, start-up and shutdown)


class Peer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    get_request = http_peer.Peer.get_request

    def __init__(self, args):
        super().__init__(("127.0.0.1", 0), Handler)
        self.args = argparse.Namespace(verbose=False)
        with open(args.script, encoding="utf-8") as f:
            self.script = json.load(f)
        self.record_file = args.record
        self.served = {}
        self.lock = threading.Lock()
        self.tls = None
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            self.tls = context

    def handle_error(self, request, client_address):
        pass

    def next_response(self, path):
        with self.lock:
            entry = self.script.get(path)
            if entry is None:
                return {"status": 404, "body": "not found"}
            if isinstance(entry, list):
                index = min(self.served.get(path, 0), len(entry) - 1)
                self.served[path] = index + 1
                return entry[index]
            return entry

    def record(self, entry):
        with self.lock:
            with open(self.record_file, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")


def multipart_parts(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    if message.is_multipart():
        for part in message.get_payload():
            # The payload as sent: Base64 text undecoded, other bytes as they are.
            if (part.get("Content-Transfer-Encoding") or "").lower() == "base64":
                raw = part.get_payload(decode=False).encode("ascii")
            else:
                raw = part.get_payload(decode=True) or b""
            parts.append({
                "headers": [[k, str(v)] for k, v in part.items()],
                "content_type": part.get("Content-Type"),
                "filename": part.get_filename(),
                "cte": part.get("Content-Transfer-Encoding"),
                "payload_b64": base64.b64encode(raw).decode(),
            })
    return parts, [type(d).__name__ for d in message.defects]


class Handler(http_peer.Handler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode(),
        }
        content_type = self.headers.get("Content-Type") or ""
        if content_type.lower().startswith("multipart/"):
            entry["parts"], entry["defects"] = multipart_parts(content_type, body)
        self.server.record(entry)

        response = self.server.next_response(self.path.split("?", 1)[0])
        if response.get("stall"):
            time.sleep(float(response["stall"]))
        if "raw_b64" in response:
            self.wfile.write(base64.b64decode(response["raw_b64"]))
            self.wfile.flush()
            self.close_connection = True
            return
        if "body_b64" in response:
            reply = base64.b64decode(response["body_b64"])
        else:
            reply = response.get("body", "").encode("utf-8")
        self.send_response(int(response.get("status", 200)))
        headers = response.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Peer(args)
    http_peer.announce(server)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
