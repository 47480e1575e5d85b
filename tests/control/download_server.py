#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests.

Usage: download_server.py FOLDER

Prints "PORT <n>" on its first line once it listens, then serves until its standard input
closes or it is killed. Paths:
  /files/NAME    the file FOLDER/NAME with its Content-Length (404 when missing)
  /slow/NAME     the same, 4096 bytes every 0.2 s
  /chunked/NAME  the file in chunks of 1000 bytes, with no Content-Length
  /short         announces 1 MiB, sends 100 KiB over half a second and closes the
                 connection
  /huge          announces 50 GiB and sends zeros until the client goes
  /loop/N        a redirection to /loop/N+1, without end
"""

import http.server
import os
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, *args):
        pass

    def body_of(self, name):
        path = os.path.join(self.folder, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Length", "9")
        self.end_headers()
        self.wfile.write(b"not found")

    def do_GET(self):
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def answer(self):
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        name = parts[2] if len(parts) > 2 else ""
        if kind == "short":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.send_header("Connection", "close")
            self.end_headers()
            for _ in range(25):
                self.wfile.write(b"\x55" * 4096)
                self.wfile.flush()
                time.sleep(0.02)
            self.close_connection = True
            return
        if kind == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(50 << 30))
            self.end_headers()
            block = b"\0" * 65536
            while True:
                self.wfile.write(block)
        if kind == "loop":
            self.send_response(302)
            self.send_header("Location", "/loop/%d" % (int(name or "0") + 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.body_of(name) if kind in ("files", "slow", "chunked") else None
        if body is None:
            self.not_found()
            return
        if kind == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 1000):
                piece = body[at:at + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if kind == "slow":
            for at in range(0, len(body), 4096):
                self.wfile.write(body[at:at + 4096])
                self.wfile.flush()
                time.sleep(0.2)
        else:
            self.wfile.write(body)


def main():
    Handler.folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()  # until the test lets go of us
    server.shutdown()


if __name__ == "__main__":
    main()
