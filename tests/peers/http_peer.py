#!/usr/bin/env python3
"""HTTP(S) peer for the tests: a time-stamp authority behind `openssl ts -reply`, with
knobs in the query string to force what a client must cope with.

Listens on 127.0.0.1 (port 0 = ephemeral) and prints "PORT <n>" on the first line of
its standard output once it accepts connections.

Paths:
  /tsa           POST a TimeStampReq; the reply comes from `openssl ts -reply`
  /echo          answers (any method) with a JSON description of the request
  /redirect      answers ?code= (302) with Location ?to=
  /loop          redirects to itself
  anything else  200 with an empty body (the knobs still apply)
Knobs (query string): status=N, ctype=TEXT (ctype=none omits the header),
  stall=SECONDS (before answering), trickle=SECONDS (the body one byte after each such
  pause; piece=N bytes instead), size=N (a body of N bytes instead), replay=1 (/tsa: answer with the previous
  reply), auth=basic|digest (credentials from --user/--password), length=N (Content-Length
  announces N whatever the body is; the connection closes after the body), chunked=1 (the
  body in chunked encoding, one chunk per trickled piece). A trickle sends the body it has
  and ends, so even a 10 GiB announcement ends once `size` bytes are out.
Hostile /tsa knobs: forge=self (the token signed by a self-signed time-stamping key of the
  peer's own), forge=swap (signed by another key whose certificate names the authority's
  issuer and serial number, then carrying the authority's certificate in its place),
  flip=1 (one bit of the token's signature value changed), nocert=1 (the request's certReq
  dropped, so the token carries no certificate).
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


class Peer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many clients may connect at once (hosts started together).
    request_queue_size = 128

    def __init__(self, args):
        super().__init__(("127.0.0.1", args.port), Handler)
        self.args = args
        self.tls = None
        self.last_reply = None
        self.lock = threading.Lock()
        # A folder the starter owns and removes, else one of the peer's own that it removes when it ends.
        self.own_scratch = args.scratch is None
        self.scratch = tempfile.mkdtemp(prefix="mrv-peer-") if self.own_scratch else args.scratch
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            if args.client_ca:
                context.verify_mode = ssl.CERT_REQUIRED
                context.load_verify_locations(args.client_ca)
            self.tls = context

    def openssl(self, *arguments):
        return subprocess.run(["openssl", *arguments], cwd=self.scratch, env=dict(os.environ, OPENSSL_CONF="/dev/null"),
                              capture_output=True, check=True, text=True).stdout

    def forger(self):
        """A self-signed time-stamping certificate and key of the peer's own, made once."""
        cert = os.path.join(self.scratch, "forger.pem")
        key = os.path.join(self.scratch, "forger.key")
        if not os.path.exists(cert):
            self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30",
                         "-subj", "/CN=Forged Test TSA", "-addext", "extendedKeyUsage=critical,timeStamping")
        return cert, key

    def impostor(self):
        """A time-stamping certificate and key of the peer's own whose issuer name and serial
        number are those of the authority's certificate (issued by a look-alike CA), made once."""
        cert = os.path.join(self.scratch, "impostor.pem")
        key = os.path.join(self.scratch, "impostor.key")
        if not os.path.exists(cert):
            facts = self.openssl("x509", "-in", self.signer_certificate(), "-noout", "-issuer", "-serial",
                                 "-nameopt", "compat")
            fields = dict(line.split("=", 1) for line in facts.splitlines() if "=" in line)
            self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "lookalike.key", "-out",
                         "lookalike.pem", "-days", "30", "-subj", fields["issuer"])
            self.openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", "impostor.csr",
                         "-subj", "/CN=Impostor Test TSA")
            with open(os.path.join(self.scratch, "impostor.ext"), "w") as f:
                f.write("extendedKeyUsage=critical,timeStamping\n")
            self.openssl("x509", "-req", "-in", "impostor.csr", "-CA", "lookalike.pem", "-CAkey", "lookalike.key",
                         "-set_serial", "0x" + fields["serial"].strip(), "-days", "30", "-extfile", "impostor.ext",
                         "-out", cert)
        return cert, key

    def signer_certificate(self):
        """The signer_cert of the authority's configuration."""
        with open(self.args.tsa_config) as f:
            for line in f:
                name, _, value = line.partition("=")
                if name.strip() == "signer_cert":
                    return value.strip()
        raise ValueError("no signer_cert in the configuration")

    def handle_error(self, request, client_address):
        if self.args.verbose:
            super().handle_error(request, client_address)

    def get_request(self):
        conn, address = self.socket.accept()
        if self.tls is not None:
            # The handshake runs in the handler's thread (see Handler.setup).
            conn = self.tls.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, address


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if self.server.args.verbose:
            sys.stderr.write("peer: " + (fmt % args) + "\n")

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.request.close()
                raise
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ssl.SSLError, OSError, ValueError):
            pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, ctype, extra=()):
        self.send_response(status)
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        for name, value in extra:
            self.send_header(name, value)
        chunked = self.chunked
        announced = self.announced
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body) if announced is None else announced))
            if announced is not None and announced != len(body):
                self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return

        def piece(data):
            return b"%x\r\n%s\r\n" % (len(data), data) if chunked and data else data

        pause = self.trickle
        if pause <= 0:
            self.wfile.write(piece(body))
        else:
            self.wfile.flush()
            for i in range(0, len(body), self.piece):
                time.sleep(pause)
                self.wfile.write(piece(body[i:i + self.piece]))
                self.wfile.flush()
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def authorized(self, kind):
        args = self.server.args
        header = self.headers.get("Authorization") or ""
        if kind == "basic":
            expected = base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
            return header == "Basic " + expected
        if kind == "digest" and header.startswith("Digest "):
            fields = {}
            for part in parse_list(header[7:]):
                name, _, value = part.partition("=")
                fields[name.strip()] = value.strip().strip('"')
            ha1 = hashlib.md5(f"{args.user}:{args.realm}:{args.password}".encode()).hexdigest()
            ha2 = hashlib.md5(f"{self.command}:{fields.get('uri', '')}".encode()).hexdigest()
            if "qop" in fields:
                seed = f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:{fields.get('qop')}:{ha2}"
            else:
                seed = f"{ha1}:{fields.get('nonce')}:{ha2}"
            return fields.get("username") == args.user and hashlib.md5(seed.encode()).hexdigest() == fields.get("response")
        return False

    def challenge(self, kind):
        args = self.server.args
        if kind == "basic":
            value = f'Basic realm="{args.realm}"'
        else:
            nonce = base64.b64encode(os.urandom(12)).decode()
            value = f'Digest realm="{args.realm}", qop="auth", nonce="{nonce}", algorithm=MD5'
        self.send(401, b"unauthorized", "text/plain", [("WWW-Authenticate", value)])

    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        # Knobs hold for this request only, not for later ones on the same connection.
        self.trickle, self.piece, self.chunked, self.announced = 0, 1, False, None
        body = self.read_body()
        auth = query.get("auth")
        if auth and not self.authorized(auth):
            self.challenge(auth)
            return
        stall = float(query.get("stall", "0"))
        if stall > 0:
            time.sleep(stall)
        self.trickle = float(query.get("trickle", "0"))
        self.piece = max(1, int(query.get("piece", "1")))
        self.chunked = query.get("chunked") == "1"
        self.announced = int(query["length"]) if "length" in query else None
        status = int(query.get("status", "200"))
        ctype = query.get("ctype")
        if url.path == "/loop":
            self.send(302, b"", "text/plain", [("Location", "/loop")])
            return
        if url.path == "/redirect":
            self.send(int(query.get("code", "302")), b"", "text/plain", [("Location", query.get("to", "/"))])
            return
        if url.path == "/echo":
            reply = json.dumps({
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_length": len(body),
                "body_sha256": hashlib.sha256(body).hexdigest(),
            }).encode()
            self.send(status, reply, ctype or "application/json")
            return
        if "size" in query:
            reply = b"x" * int(query["size"])
            default_type = "application/timestamp-reply" if url.path == "/tsa" else "application/octet-stream"
        elif url.path == "/tsa":
            reply = self.time_stamp(body, query.get("replay") == "1", query)
            if reply is None:
                self.send(500, b"openssl ts -reply failed", "text/plain")
                return
            default_type = "application/timestamp-reply"
        else:
            reply = b""
            default_type = "application/octet-stream"
        self.send(status, reply, None if ctype == "none" else (ctype or default_type))

    def time_stamp(self, query_der, replay, knobs):
        server = self.server
        with server.lock:
            if replay and server.last_reply is not None:
                return server.last_reply
            if server.args.tsa_config is None:
                return None
            forge = knobs.get("forge")
            if knobs.get("nocert") == "1":
                query_der = without_cert_req(query_der)
            qfile = os.path.join(server.scratch, "query.tsq")
            rfile = os.path.join(server.scratch, "reply.tsr")
            with open(qfile, "wb") as f:
                f.write(query_der)
            command = ["openssl", "ts", "-reply", "-config", server.args.tsa_config, "-queryfile", qfile, "-out", rfile]
            if server.args.section:
                command[3:3] = ["-section", server.args.section]
            if forge in ("self", "swap"):
                forger_cert, forger_key = server.forger() if forge == "self" else server.impostor()
                command += ["-signer", forger_cert, "-inkey", forger_key]
            if server.args.faketime:
                command = ["faketime", "-f", server.args.faketime] + command
            env = dict(os.environ, OPENSSL_CONF="/dev/null")
            done = subprocess.run(command, cwd=server.scratch, env=env, capture_output=True)
            if done.returncode != 0 or not os.path.exists(rfile):
                sys.stderr.write(done.stderr.decode(errors="replace"))
                return None
            with open(rfile, "rb") as f:
                reply = f.read()
            os.unlink(rfile)
            if forge == "swap":
                reply = swap_certificate(reply, pem_file_to_der(server.impostor()[0]),
                                         pem_file_to_der(server.signer_certificate()))
            if knobs.get("flip") == "1":
                reply = flip_signature(reply)
            server.last_reply = reply
            return reply


# Just enough DER for the hostile knobs: single-byte tags, definite lengths. A node is
# (tag, children) when constructed, else (tag, content bytes).
def der_read(data):
    nodes, pos = [], 0
    while pos < len(data):
        tag, size = data[pos], data[pos + 1]
        head = 2
        if size & 0x80:
            count = size & 0x7F
            size = int.from_bytes(data[pos + 2:pos + 2 + count], "big")
            head += count
        content = data[pos + head:pos + head + size]
        nodes.append((tag, der_read(content) if tag & 0x20 else content))
        pos += head + size
    return nodes


def der_write(node):
    tag, value = node
    content = b"".join(der_write(child) for child in value) if isinstance(value, list) else value
    size = len(content)
    if size < 0x80:
        length = bytes([size])
    else:
        raw = size.to_bytes((size.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def pem_file_to_der(path):
    with open(path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def without_cert_req(query_der):
    tag, fields = der_read(query_der)[0]
    return der_write((tag, [field for field in fields if field[0] != 0x01]))


def replace_node(node, old_der, new_node):
    if der_write(node) == old_der:
        return new_node
    tag, value = node
    if isinstance(value, list):
        return (tag, [replace_node(child, old_der, new_node) for child in value])
    return node


def swap_certificate(reply, old_der, new_der):
    response = der_read(reply)[0]
    return der_write(replace_node(response, old_der, der_read(new_der)[0]))


def flip_signature(reply):
    # TimeStampResp -> token ContentInfo -> [0] -> SignedData -> signerInfos -> last SignerInfo
    tag, (status, token) = der_read(reply)[0]
    signed_data = token[1][1][1][0]
    signer_info = signed_data[1][-1][1][-1]
    fields = signer_info[1]
    at = max(i for i, field in enumerate(fields) if field[0] == 0x04)
    value = bytearray(fields[at][1])
    value[len(value) // 2] ^= 0x01
    fields[at] = (0x04, bytes(value))
    return der_write((tag, [status, token]))


def parse_list(text):
    """Splits a Digest header's comma list, keeping commas inside quotes."""
    parts, current, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == "," and not quoted:
            parts.append(current)
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current)
    return parts


def announce(server):
    """Ends the peer on SIGTERM or when the test process that started it is gone, then
    prints the port line the test waits for."""
    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=watch_parent, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca", help="demand a client certificate issued under this CA file")
    parser.add_argument("--tsa-config")
    parser.add_argument("--section", help="TSA section of the configuration")
    parser.add_argument("--faketime", help="run openssl under faketime with this offset, e.g. +310s")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--realm", default="mrv-test")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--scratch", help="an existing folder for the peer's files, removed by the caller")
    args = parser.parse_args()
    server = Peer(args)
    announce(server)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        if server.own_scratch:
            shutil.rmtree(server.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
