#!/usr/bin/env python3
"""A test HTTP server for the reference downloader: files from a folder, with faults by path.

    kz_http_server.py --root DIR --port-file FILE [--log FILE] [--lifetime SECONDS]
                      [--tls-cert PEM --tls-key PEM]

Listens on 127.0.0.1 at a free port (HTTPS with the certificate given), writes "<port> <control
port>" to the port file once it accepts connections, and appends one line per request to the log:
"<path>\t<If-None-Match>\t<If-Modified-Since>" (a "-" for a missing header). A connection to the
control port (plain TCP) ends the process at once, between two log lines; the connection closes
with it, so the client that made it knows when the server has gone. It also stops by itself after
the lifetime, when its parent process has gone, or when the file "<port file>.stop" appears.

The first path segment chooses what the answer is; the rest names a file below the root (its
segments percent-decoded):
    /ok/F                  200 with ETag and Last-Modified; 304 to a matching If-None-Match, or,
                           without one, to an If-Modified-Since not older than the file
    /redirect/N/F          302 to /redirect/N-1/F, and to /ok/F from N = 1 (N redirects in all);
                           the Location is an absolute URL for even N, an absolute path for odd N
    /status/CODE/F         that status with a short body
    /short/F               Content-Length 64 bytes more than the body it sends, then a close
    /reset/F               the headers and half the body, then a connection reset
    /hang/F                reads the request and never answers
    /drip/MS/F             200 with the length, then the body one byte every MS milliseconds
    /big/N/F               200 with Content-Length N: the file padded with spaces to N bytes
    /bigchunked/N/F        the same body without a length, in chunks
    /etag/F                200 every time with a new ETag "<count>", the file's "@N@" replaced by
                           the count of requests for this path; no Last-Modified
    /blackhole/F           302 to a port that takes no connection (its backlog is full)
    /trickle/MS/F          a status line, then one header line every MS milliseconds, for good
    /endless/F             a status line, then 1 KB header lines as fast as they are taken
    /badchunk/KIND/F       the file as a chunked body with one fault, KIND: "nothex" (a size
                           that is no number), "longhex" (a size of 17 hex digits), "negative"
                           (a size of -5), "overrun" (a chunk 8 bytes longer than its size),
                           "truncated" (the connection closed before the last chunk)
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import socket
import socketserver
import struct
import sys
import ssl
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kz-test"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        inm = self.headers.get("If-None-Match", "-")
        ims = self.headers.get("If-Modified-Since", "-")
        with server.lock:
            server.counts[self.path] = server.counts.get(self.path, 0) + 1
            count = server.counts[self.path]
            if server.log_path:
                with open(server.log_path, "a", encoding="utf-8") as log:
                    log.write("%s\t%s\t%s\n" % (self.path, inm, ims))
        parts = self.path.lstrip("/").split("/")
        mode = parts[0]
        try:
            if mode == "ok":
                self.serve_file(parts[1:], inm, ims)
            elif mode == "redirect":
                left = int(parts[1])
                rest = "/".join(parts[2:])
                target = "/ok/" + rest if left <= 1 else "/redirect/%d/%s" % (left - 1, rest)
                if left % 2 == 0:
                    target = "http://127.0.0.1:%d%s" % (server.server_address[1], target)
                self.answer(302, b"moved", [("Location", target)])
            elif mode == "status":
                self.answer(int(parts[1]), b"no document here\n")
            elif mode == "short":
                body = self.read_file(parts[1:])
                self.head(200, [("Content-Length", str(len(body) + 64))])
                self.wfile.write(body)
            elif mode == "reset":
                body = self.read_file(parts[1:])
                self.head(200, [("Content-Length", str(len(body)))])
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
            elif mode == "hang":
                server.stopping.wait()
            elif mode == "drip":
                body = self.read_file(parts[2:])
                self.head(200, [("Content-Length", str(len(body)))])
                for i in range(len(body)):
                    if server.stopping.wait(int(parts[1]) / 1000.0):
                        break
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
            elif mode in ("big", "bigchunked"):
                size = int(parts[1])
                body = self.read_file(parts[2:])
                body = body + b" " * max(0, size - len(body))
                if mode == "big":
                    self.head(200, [("Content-Length", str(len(body)))])
                    self.wfile.write(body)
                else:
                    self.head(200, [("Transfer-Encoding", "chunked")])
                    for at in range(0, len(body), 65536):
                        chunk = body[at:at + 65536]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.write(b"0\r\n\r\n")
            elif mode == "etag":
                body = self.read_file(parts[1:]).replace(b"@N@", str(count).encode())
                self.answer(200, body, [("ETag", '"%d"' % count)])
            elif mode == "blackhole":
                target = "http://127.0.0.1:%d/ok/%s" % (server.blackhole_port, "/".join(parts[1:]))
                self.answer(302, b"moved", [("Location", target)])
            elif mode == "trickle":
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                self.wfile.flush()
                line = 0
                while not server.stopping.wait(int(parts[1]) / 1000.0):
                    self.wfile.write(b"X-Trickle-%d: %d\r\n" % (line, line))
                    self.wfile.flush()
                    line += 1
            elif mode == "endless":
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                lines = b"".join(b"X-Endless-%d: %s\r\n" % (i, b"e" * 1000) for i in range(64))
                while not server.stopping.is_set():
                    self.wfile.write(lines)
            elif mode == "badchunk":
                self.bad_chunks(parts[1], self.read_file(parts[2:]))
            else:
                self.answer(400, b"unknown mode\n")
        except FileNotFoundError:
            self.answer(404, b"no such file\n")
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            pass
        self.close_connection = True

    def bad_chunks(self, kind, body):
        self.head(200, [("Transfer-Encoding", "chunked")])
        half = len(body) // 2
        good = b"%x\r\n%s\r\n" % (half, body[:half])
        rest = body[half:]
        if kind == "nothex":
            self.wfile.write(good + b"zz\r\n%s\r\n0\r\n\r\n" % rest)
        elif kind == "longhex":
            self.wfile.write(good + b"%017x\r\n%s\r\n0\r\n\r\n" % (len(rest), rest))
        elif kind == "negative":
            self.wfile.write(good + b"-5\r\n%s\r\n0\r\n\r\n" % rest)
        elif kind == "overrun":
            self.wfile.write(good + b"%x\r\n%s\r\n0\r\n\r\n" % (len(rest), rest + b"12345678"))
        elif kind == "truncated":
            self.wfile.write(good)
        self.wfile.flush()

    def read_file(self, parts):
        path = os.path.join(self.server.root, *[urllib.parse.unquote(p) for p in parts])
        with open(path, "rb") as f:
            return f.read()

    def head(self, code, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def answer(self, code, body, headers=()):
        self.head(code, list(headers) + [("Content-Length", str(len(body)))])
        self.wfile.write(body)

    def serve_file(self, parts, inm, ims):
        path = os.path.join(self.server.root, *[urllib.parse.unquote(p) for p in parts])
        with open(path, "rb") as f:
            body = f.read()
        etag = '"%s"' % hashlib.sha1(body).hexdigest()[:16]
        mtime = int(os.stat(path).st_mtime)
        headers = [("ETag", etag), ("Last-Modified", email.utils.formatdate(mtime, usegmt=True))]
        if inm != "-":
            fresh = inm.strip() == "*" or etag in [t.strip() for t in inm.split(",")]
        elif ims != "-":
            since = email.utils.parsedate_to_datetime(ims).timestamp()
            fresh = mtime <= since
        else:
            fresh = False
        if fresh:
            self.head(304, headers)
        else:
            self.answer(200, body, headers)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        pass  # a client that refuses the certificate, or goes away, is part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.root = args.root
    server.log_path = args.log
    server.lock = threading.Lock()
    server.counts = {}
    server.stopping = threading.Event()
    # A listener that never accepts, its backlog filled by two connections of its own: further
    # connection attempts get no answer at all.
    blackhole = socket.socket()
    blackhole.bind(("127.0.0.1", 0))
    blackhole.listen(0)
    fillers = []
    for _ in range(2):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(blackhole.getsockname())
        fillers.append(filler)
    server.blackhole_port = blackhole.getsockname()[1]

    parent = os.getppid()
    stop_file = args.port_file + ".stop"
    deadline = time.monotonic() + args.lifetime

    def watch():
        while time.monotonic() < deadline and os.getppid() == parent and \
                not os.path.exists(stop_file):
            time.sleep(0.1)
        server.stopping.set()
        server.shutdown()

    # The control port: whoever connects ends the process, never in the middle of a log line.
    control = socket.socket()
    control.bind(("127.0.0.1", 0))
    control.listen(4)

    def stop_on_connection():
        control.accept()
        server.lock.acquire()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    threading.Thread(target=stop_on_connection, daemon=True).start()
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d %d\n" % (server.server_address[1], control.getsockname()[1]))
    os.replace(temporary, args.port_file)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    # Handler threads still blocked in a hanging answer end with the process.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
